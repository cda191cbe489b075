// The generator's viewport drawing: while the info parameter is on, the voxel
// preview of the last grid (point output only) and the overlay text, two
// centred lines of strokes that turn to face the camera.
//
// Everything here is drawn with the generator's own matrix, so positions and
// text anchors are in the generator's frame (world units); the camera's eye is
// brought into that frame before the text is turned towards it.
#include "source/common/BaseDrawInterface.h"
#include "source/RuverIdavid/BuildSettings.h"
#include "source/RuverIdavid/BuiltModes.h"
#include "source/RuverIdavid/Parameters.h"
#include "source/RuverIdavid/RuverIdavid.h"

namespace {

using VECTOR_FONT::BaseDrawInterface;

constexpr Int32 kObjectModeEditor = 2;
constexpr Int32 kDrawLineScale = 1000;  // the view's draw parameter the overlay's lines follow
constexpr double kOverlayLineScale = 2.0;
constexpr float kTextSize = 45.0f;
constexpr double kTextDepth = -10.0;    // towards the eye, so the text stays in front of the anchor
const Vector kProductPen(0.55, 0.94, 0.62);
const Vector kVoxelsPen(0.9, 0.42, 0.62);
const Vector kProductAnchor(0, -10, 0);
const Vector kVoxelsAnchor(0, -30, 0);

HostValue RealValue(double r) {
  HostValue value;
  value.type = HostValue::REAL;
  value.r = r;
  return value;
}

// The inverse of an affine placement; false when it has none (a flattened axis).
bool InverseOf(const Matrix& m, Matrix* inverse) {
  const Vector bc = Cross(m.v2, m.v3), ca = Cross(m.v3, m.v1), ab = Cross(m.v1, m.v2);
  const double det = Dot(m.v1, bc);
  if (!(det != 0.0) || !std::isfinite(det)) return false;
  const double f = 1.0 / det;
  // Rows of the inverse axes are bc, ca, ab (scaled); its columns become the new axes.
  const Vector v1(bc.x * f, ca.x * f, ab.x * f);
  const Vector v2(bc.y * f, ca.y * f, ab.y * f);
  const Vector v3(bc.z * f, ca.z * f, ab.z * f);
  const Matrix rotation(Vector(), v1, v2, v3);
  *inverse = Matrix(-rotation.Rotate(m.off), v1, v2, v3);
  return true;
}

// The text stands at anchor, square to the line from the eye, in the sink's 3D mode.
void PlaceText(BaseDrawInterface& sink, const Vector& anchor) {
  sink.use3D = true;
  sink.worldMatrix = VECTOR_FONT::FrameFromDirection(anchor - sink.cameraMatrix.off);
  sink.worldMatrix.off = anchor;
}

}  // namespace

Int32 BrickleObject::Draw(BaseObject* op, Int32 drawPass, BaseDraw* view, BaseDrawHelp* help) {
  if (drawPass != 0 || !HostGetObjectMode(op, kObjectModeEditor)) return DRAWRESULT_SKIP;
  const HostContainer data = HostGetParameterContainer(op);
  const Matrix objectMatrix = HostDrawHelpGetMatrix(help);
  HostDrawSetMatrix(view, op, objectMatrix);

  BaseDrawInterface sink;
  sink.view = view;
  sink.drawHelp = help;
  if (view) {
    BaseObject* camera = HostDrawGetSceneCamera(view, HostDrawHelpGetDocument(help));
    if (!camera) camera = HostDrawGetEditorCamera(view);
    if (camera) {
      // The lines are placed by the object's matrix; the eye must be in that frame too.
      Matrix toObject;
      const Matrix global = HostGetGlobalMatrix(camera);
      sink.cameraMatrix = InverseOf(objectMatrix, &toObject) ? toObject * global : global;
    }
  }

  if (data.GetBool(VOLUMECLONER_SHOW_INFO, false)) {
    if (previewStale) {
      // The points stand where the build places its voxels, with the voxel
      // size and offset as the build reads them, so the preview covers the
      // point output it previews.
      const BuildSettings placing = ReadBuildSettings(data, 0);
      // A rebuild that the view cut short is done again on the next redraw.
      if (preview.Rebuild(grid, view, placing.voxelSize, placing.offset) || !grid) previewStale = false;
    }
    if (data.GetLong(VOLUMECLONER_OUTPUT_MODE, 0) == built_modes::kOutputPoints) preview.Draw(view);

    const double keptScale = HostDrawGetParameter(view, kDrawLineScale).r;
    HostDrawSetParameter(view, kDrawLineScale, RealValue(kOverlayLineScale));
    sink.depth = kTextDepth;

    HostDrawSetPen(view, kProductPen, 0);
    PlaceText(sink, kProductAnchor);
    if (sink.font)
      sink.font->DrawText(kTextSize, true, "Ostrand Brickles");
    else
      HostPrint(HostStringFromCString(" !vf "));

    HostDrawSetPen(view, kVoxelsPen, 0);
    String voxels = HostStringFromLong(voxelCount);
    HostStringInsert(voxels, 0, HostStringFromCString("Voxels "));
    PlaceText(sink, kVoxelsAnchor);
    if (sink.font)
      sink.font->DrawString(kTextSize, true, voxels);
    else
      HostPrint(HostStringFromCString(" !vf "));

    HostDrawSetParameter(view, kDrawLineScale, RealValue(keptScale));
  }

  const Int32 answer = HostDrawHandles(op, drawPass, view, help);
  sink.ReleaseFont();
  return answer;
}
