// The generator's viewport drawing, as a recording view sees it: the voxel
// preview, the text overlay that faces the camera, and what is set back.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "source/common/VectorFont.h"
#include "support/GeneratorScene.h"

namespace {

using Call = standin::DrawCall;
using fixture::GeneratorScene;

// The calls' kinds, with each run of lines as one entry.
std::vector<Call::Kind> Kinds(const std::vector<Call>& calls) {
  // Collapses each run of consecutive 3D lines into one entry, so the expected sequences do not
  // depend on how many strokes the text makes.
  std::vector<Call::Kind> kinds;
  for (const Call& c : calls)
    if (kinds.empty() || c.kind != Call::Line3D || kinds.back() != Call::Line3D) kinds.push_back(c.kind);
  return kinds;
}

// The 3D lines drawn in one pen.
std::vector<Call> LinesIn(const std::vector<Call>& calls, const Vector& pen) {
  // The two text lines use different pens, so the colour separates their strokes.
  std::vector<Call> lines;
  for (const Call& c : calls)
    if (c.kind == Call::Line3D && c.colour == pen) lines.push_back(c);
  return lines;
}

const Call* Find(const std::vector<Call>& calls, Call::Kind kind) {
  for (const Call& c : calls)
    if (c.kind == kind) return &c;
  return nullptr;
}

// How many strokes a text makes in the embedded font.
std::size_t StrokesOf(const char* text) {
  // Counts DrawLine calls only; Begin and End are left to the interface's own versions.
  struct Counter final : VECTOR_FONT::VectorFontInterface {
    std::size_t lines = 0;
    void DrawLine(float, float, float, float) override { ++lines; }
    void DrawLines(const float*, Int32) override {}
  } counter;
  VECTOR_FONT::MyVectorFont* font = VECTOR_FONT::CreateVectorFont(&counter);
  REQUIRE(font);
  font->DrawText(1.0f, false, text);
  VECTOR_FONT::DeleteVectorFont(font);
  return counter.lines;
}

const Vector kProductPen(0.55, 0.94, 0.62);
const Vector kVoxelsPen(0.9, 0.42, 0.62);

struct DrawScene : GeneratorScene {
  standin::View view;
  // Draws the generator into the recording view for the given pass and returns the draw result.
  Int32 Draw(Int32 pass = 0) { return standin::DrawObject(view, generator, pass); }
  // Writes the generator's parameters: the info display switch and the output mode the tests pick
  // between 5 and 0.
  void Info(bool on, Int32 output = 0) {
    HostContainer p = Params();
    p.SetBool(VOLUMECLONER_SHOW_INFO, on);
    p.SetLong(VOLUMECLONER_OUTPUT_MODE, output);
  }
};

DistIdGrid::Ptr GridOf(const std::vector<std::pair<openvdb::Coord, float>>& voxels) {
  DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());
  auto access = grid->getAccessor();
  // Every voxel gets the id 7; only the distances differ.
  for (const auto& [c, d] : voxels) access.setValue(c, DistIdF(d, 7));
  return grid;
}

}  // namespace

TEST_CASE("Draw answers 2 and draws nothing for other passes and a switched-off object", "[draw]") {
  DrawScene scene;
  scene.Info(true, 5);
  scene.Evaluate();
  for (Int32 pass : {1, 2}) {
    INFO("pass " << pass);
    // Only pass 0 draws; any other pass answers with a skip.
    CHECK(scene.Draw(pass) == DRAWRESULT_SKIP);
  }
  standin::SetSwitchedOff(scene.generator, true);
  CHECK(scene.Draw(0) == DRAWRESULT_SKIP);
  CHECK(scene.view.Calls().empty());
  // A skipped draw leaves the preview marked stale for a later rebuild.
  CHECK(scene.Data().previewStale);
}

TEST_CASE("with info off only the default drawing runs, and the font is still made and freed once", "[draw]") {
  DrawScene scene;
  scene.Evaluate();
  standin::Host& host = standin::Host::Get();
  host.ClearLines();
  const Int64 blocks = host.LiveBlocks();
  CHECK(scene.Draw() == DRAWRESULT_OK);
  // Only the generator's global matrix is set before the default drawing, which shows up as the
  // Handles call.
  CHECK(Kinds(scene.view.Calls()) == std::vector<Call::Kind>{Call::SetMatrix, Call::Handles});
  CHECK(scene.view.Calls()[0].matrix == standin::GlobalMatrixOf(scene.generator));
  CHECK(scene.view.Parameter(1000) == 1.0);
  // The preview is not built with info off, so it stays stale.
  CHECK(scene.Data().previewStale);  // the next Draw with info on rebuilds
  CHECK(host.LiveBlocks() == blocks);
  CHECK(fixture::Lines().empty());
}

TEST_CASE("with info on: the preview points, then the two text lines, and draw parameter 1000 set back", "[draw]") {
  DrawScene scene;
  scene.Info(true, 5);
  scene.Evaluate();
  REQUIRE(scene.Data().voxelCount > 0);
  standin::Host& host = standin::Host::Get();
  host.ClearLines();
  // Two arrays held by the preview stay allocated after the draw, so the live count ends two above
  // the count before it.
  const Int64 blocks = host.LiveBlocks() + 2;  // the preview's two arrays stay with the object
  // Set away from 2 so the draw has to raise it for the text and set it back.
  scene.view.SetParameter(1000, 3.5);

  CHECK(scene.Draw() == DRAWRESULT_OK);
  const auto& calls = scene.view.Calls();
  CHECK(Kinds(calls) == std::vector<Call::Kind>{Call::SetMatrix, Call::SetPointSize, Call::Points,
                                                Call::SetPointSize, Call::SetParameter, Call::SetPen, Call::Line3D,
                                                Call::SetPen, Call::Line3D, Call::SetParameter, Call::Handles});
  CHECK(calls[1].size == 2.0);
  // The point size is set to 2 for the points, then back to the 3.5 from parameter 1000.
  CHECK(calls[3].size == 3.5);
  const Call& points = calls[2];
  CHECK(points.positions.size() == std::size_t(scene.Data().voxelCount) * 3);
  CHECK(points.colours.size() == points.positions.size());
  CHECK(points.flags == 3);
  CHECK_FALSE(points.normals);
  CHECK_FALSE(scene.Data().previewStale);

  const Call& raise = calls[4];
  CHECK((raise.id == 1000 && raise.value.r == 2.0));
  CHECK(scene.view.Parameter(1000) == 3.5);
  CHECK(LinesIn(calls, kProductPen).size() == StrokesOf("Ostrand Brickles"));
  const std::string voxels = "Voxels " + std::to_string(scene.Data().voxelCount);
  CHECK(LinesIn(calls, kVoxelsPen).size() == StrokesOf(voxels.c_str()));
  for (const Call& c : calls)
    if (c.kind == Call::Line3D) CHECK(c.flags == 0);
  CHECK(host.LiveBlocks() == blocks);
  CHECK(fixture::Lines().empty());

  SECTION("a redraw does not rebuild, and at point scale 2 the point size is left alone") {
    scene.view.ClearCalls();
    scene.view.SetParameter(1000, 2.0);
    // The tampered value survives only if the redraw reuses the preview.
    scene.Data().preview.positions[0].x = 1234.5f;  // a rebuild would overwrite it
    scene.Draw();
    const Call* again = Find(scene.view.Calls(), Call::Points);
    REQUIRE(again);
    CHECK(again->positions[0] == 1234.5f);
    // At 2.0 the point size needs no change, so it is not set at all.
    CHECK_FALSE(Find(scene.view.Calls(), Call::SetPointSize));
  }
  SECTION("any other output mode rebuilds a stale preview but draws no points") {
    scene.Info(true, 0);
    scene.Data().previewStale = true;
    scene.Data().preview.positions.Resize(0);
    scene.view.ClearCalls();
    scene.Draw();
    CHECK_FALSE(Find(scene.view.Calls(), Call::Points));
    // The rebuilt preview holds one position per voxel, while the Points call gets three floats
    // per point.
    CHECK(scene.Data().preview.positions.Count() == scene.Data().voxelCount);
    CHECK_FALSE(scene.Data().previewStale);
  }
}

TEST_CASE("preview points sit at index times voxel size plus the offset, coloured by distance", "[draw]") {
  DrawScene scene;
  scene.Info(true, 5);
  HostContainer p = scene.Params();
  p.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(2, 2, 2));
  p.SetVector(VOLUMECLONER_OFFSET, Vector(100, 200, 300));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  scene.Data().grid = GridOf({{{-3, 0, 5}, -3.0f},
                              {{1, 1, 1}, 12.0f},
                              {{2, 1, 1}, -0.5f},
                              {{3, 1, 1}, 0.5f},
                              {{4, 1, 1}, nan},
                              {{5, 1, 1}, -6.5f},
                              {{6, 1, 1}, 0.51f}});
  scene.Data().previewStale = true;
  scene.Draw();
  const Call* points = Find(scene.view.Calls(), Call::Points);
  REQUIRE(points);
  std::vector<std::pair<Vector, Vector>> drawn;
  for (std::size_t i = 0; i + 2 < points->positions.size(); i += 3)
    drawn.emplace_back(Vector(points->positions[i], points->positions[i + 1], points->positions[i + 2]),
                       Vector(points->colours[i], points->colours[i + 1], points->colours[i + 2]));
  std::map<double, Vector> byX;
  for (const auto& [at, colour] : drawn) byX[at.x] = colour;
  // The preview keeps floats, so expected colours go through float before comparison.
  auto f = [](double v) { return double(float(v)); };
  const Vector green(f(0.3), 1.0, f(0.3));
  struct Case {
    double x;
    Vector colour;
  } cases[] = {{94, {0.5, f(0.1), f(0.1)}}, {102, {f(0.1), f(0.1), 2.0}},       {104, green},
               {106, green},                {108, green},                         {110, {f(6.5f / 3.0f * 0.5f), f(0.1), f(0.1)}},
               {112, {f(0.1), f(0.1), f(0.51f / 3.0f * 0.5f)}}};
  // Seven voxels make seven points, NaN included.
  REQUIRE(drawn.size() == 7);
  for (const Case& c : cases) {
    INFO("x " << c.x);
    REQUIRE(byX.count(c.x));
    CHECK(byX[c.x] == c.colour);
  }
  CHECK(std::count_if(drawn.begin(), drawn.end(), [](const auto& d) { return d.first == Vector(94, 200, 310); }) == 1);
  // Within a leaf, in value-mask order.
  std::vector<double> row;
  for (const auto& d : drawn)
    if (d.first.y == 202) row.push_back(d.first.x);
  // Indices 1 to 6 along x become x = 102 to 112, drawn in ascending order.
  CHECK(row == std::vector<double>{102, 104, 106, 108, 110, 112});

  SECTION("an empty grid empties the preview and draws no points") {
    scene.Data().grid = GridOf({});
    scene.Data().previewStale = true;
    scene.view.ClearCalls();
    scene.Draw();
    CHECK(scene.Data().preview.positions.Count() == 0);
    CHECK_FALSE(Find(scene.view.Calls(), Call::Points));
    // An empty result still counts as a finished rebuild.
    CHECK_FALSE(scene.Data().previewStale);
  }
  SECTION("no grid: the previous preview stays and the flag is cleared") {
    scene.Data().grid.reset();
    scene.Data().previewStale = true;
    scene.view.ClearCalls();
    scene.Draw();
    // The seven points built above stay and are drawn again.
    CHECK(scene.Data().preview.positions.Count() == 7);
    CHECK(Find(scene.view.Calls(), Call::Points));
    CHECK_FALSE(scene.Data().previewStale);
  }
}

TEST_CASE("the preview shows the point output where the build puts it", "[draw]") {
  DrawScene scene;
  scene.Info(true, 5);
  HostContainer p = scene.Params();
  p.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(2, 3, 2.5));
  p.SetVector(VOLUMECLONER_OFFSET, Vector(7.25, -3, 11));
  // A threshold of 100 takes in every voxel of the band; with one point per voxel the output
  // should list the same positions as the preview.
  p.SetReal(VOLUMECLONER_THRESHOLD, 100.0);  // every voxel of the band
  p.SetLong(VOLUMECLONER_POINTS_PER_VOXEL, 1);
  BaseObject* cloud = scene.Evaluate();
  REQUIRE(cloud);
  std::vector<Vector> output = standin::PointsOf(cloud);
  REQUIRE(!output.empty());
  scene.Draw();
  const Call* points = Find(scene.view.Calls(), Call::Points);
  REQUIRE(points);
  std::vector<Vector> shown;
  for (std::size_t i = 0; i + 2 < points->positions.size(); i += 3)
    shown.emplace_back(points->positions[i], points->positions[i + 1], points->positions[i + 2]);
  // A strict order by x, then y, then z, so both lists sort to the same sequence and compare
  // element by element.
  auto less = [](const Vector& a, const Vector& b) {
    return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
  };
  // The output's doubles rounded as the preview's floats are.
  for (Vector& v : output) v = Vector(float(v.x), float(v.y), float(v.z));
  // The preview's gather order need not match the build's, so both lists are sorted first.
  std::sort(output.begin(), output.end(), less);
  std::sort(shown.begin(), shown.end(), less);
  CHECK(shown == output);
}

TEST_CASE("a rebuild cut short by the view's break keeps the preview stale", "[draw]") {
  DrawScene scene;
  scene.Info(true, 5);
  scene.Params().SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(1, 1, 1));
  // Two voxels side by side and two far apart, so the gather is split and a break can stop it part
  // way.
  scene.Data().grid = GridOf({{{0, 0, 0}, 0.0f}, {{1, 0, 0}, 0.0f}, {{100, 0, 0}, 0.0f}, {{200, 0, 0}, 0.0f}});
  scene.Data().previewStale = true;

  scene.view.BreakAfterTests(1);  // the first leaf is gathered, then the view asks to stop
  CHECK(scene.Draw() == DRAWRESULT_OK);
  // A cut-short rebuild stays stale, so the next Draw starts it over.
  CHECK(scene.Data().previewStale);
  const Int64 partial = scene.Data().preview.positions.Count();
  CHECK(partial > 0);
  CHECK(partial < 4);
  CHECK_FALSE(Find(scene.view.Calls(), Call::Points));  // the preview's own break test skips the points

  scene.view.BreakAfterTests(-1);
  scene.view.ClearCalls();
  scene.Draw();
  CHECK_FALSE(scene.Data().previewStale);
  const Call* points = Find(scene.view.Calls(), Call::Points);
  REQUIRE(points);
  // Four voxels, three floats each.
  CHECK(points->positions.size() == 4 * 3);
}

TEST_CASE("the text faces the camera, also on a moved and rotated generator", "[draw]") {
  DrawScene scene;
  scene.Info(true, 0);
  // Turned 40 degrees about y, then 25 about x, and moved far from the origin.
  const double a = 40 * M_PI / 180, b = 25 * M_PI / 180;
  const Matrix turnY(Vector(), Vector(std::cos(a), 0, -std::sin(a)), Vector(0, 1, 0), Vector(std::sin(a), 0, std::cos(a)));
  const Matrix turnX(Vector(), Vector(1, 0, 0), Vector(0, std::cos(b), std::sin(b)), Vector(0, -std::sin(b), std::cos(b)));
  // GENERATE runs the whole test case once for each scale.
  const double scale = GENERATE(1.0, 2.5);  // a scaled generator draws its text scaled as well
  INFO("scale " << scale);
  // Rotation, then scale on all three axes, then the far offset, so the text check covers a
  // general placement.
  Matrix placement = turnX * turnY;
  placement.v1 = placement.v1 * scale;
  placement.v2 = placement.v2 * scale;
  placement.v3 = placement.v3 * scale;
  placement.off = Vector(300, -40, 120);
  standin::SetLocalMatrix(scene.generator, placement);
  scene.Evaluate();

  fixture::OwnedObject sceneCamera(standin::NewObject(Onull, "Scene camera"));
  fixture::OwnedObject editorCamera(standin::NewObject(Onull, "Editor camera"));
  standin::SetLocalMatrix(sceneCamera.object, Matrix(Vector(-200, 150, -400)));
  standin::SetLocalMatrix(editorCamera.object, Matrix(Vector(500, 600, 700)));
  struct Case {
    const char* what;
    BaseObject* scene;
    BaseObject* editor;
    Vector eye;  // world
  } cases[] = {{"scene camera first", sceneCamera.object, editorCamera.object, Vector(-200, 150, -400)},
               {"else the view's own", nullptr, editorCamera.object, Vector(500, 600, 700)}};
  for (const Case& c : cases) {
    INFO(c.what);
    scene.view.SetSceneCamera(c.scene);
    scene.view.SetEditorCamera(c.editor);
    scene.view.ClearCalls();
    scene.Draw();
    struct Text {
      Vector pen, anchor;
    } texts[] = {{kProductPen, Vector(0, -10, 0)}, {kVoxelsPen, Vector(0, -30, 0)}};
    for (const Text& t : texts) {
      const auto lines = LinesIn(scene.view.Calls(), t.pen);
      REQUIRE(!lines.empty());
      const Vector anchor = placement * t.anchor;
      Vector sight = anchor - c.eye;
      sight = sight * (1.0 / std::sqrt(Dot(sight, sight)));
      for (const Call& line : lines) {
        // Strokes are given in the generator's space and mapped by its matrix.
        CHECK(line.matrix == placement);
        // Square to the line of sight, 10 units of the generator nearer the eye than the anchor.
        CHECK(Dot(line.matrix * line.start - anchor, sight) == Approx(-10 * scale).margin(1e-6));
        CHECK(Dot(line.matrix * line.end - anchor, sight) == Approx(-10 * scale).margin(1e-6));
      }
    }
  }

  // Without a camera the eye is the origin of the generator's frame: straight above the anchors.
  scene.view.SetSceneCamera(nullptr);
  // The eye falls to the generator's origin, straight above both anchors at (0, -10, 0), so the
  // text plane square to the -y sight line lies 10 units nearer at y = -10 + 10 = 0.
  scene.view.SetEditorCamera(nullptr);
  scene.view.ClearCalls();
  scene.Draw();
  const auto lines = LinesIn(scene.view.Calls(), kProductPen);
  REQUIRE(!lines.empty());
  for (const Call& line : lines) CHECK(line.start.y == Approx(0).margin(1e-9));
}

TEST_CASE("without memory for the font each text line prints \" !vf \" instead", "[draw]") {
  DrawScene scene;
  scene.Info(true, 5);
  scene.Evaluate();
  scene.Draw();  // the preview is built
  scene.view.ClearCalls();
  standin::Host& host = standin::Host::Get();
  host.ClearLines();
  const Int64 blocks = host.LiveBlocks();
  host.FailAllocationAfter(0);
  CHECK(scene.Draw() == DRAWRESULT_OK);
  host.FailAllocationAfter(-1);
  // One marker for each of the two text lines.
  CHECK(fixture::CountLines(" !vf ") == 2);
  // Both pens are still set, but no 3D lines follow them, and the preview points are drawn as
  // before.
  CHECK(Kinds(scene.view.Calls()) == std::vector<Call::Kind>{Call::SetMatrix, Call::SetPointSize, Call::Points,
                                                             Call::SetPointSize, Call::SetParameter, Call::SetPen,
                                                             Call::SetPen, Call::SetParameter, Call::Handles});
  // The failed font allocation leaves nothing allocated behind it.
  CHECK(host.LiveBlocks() == blocks);
}
