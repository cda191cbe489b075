/*
 * Turns a grid's active voxels into world points, coloured by their distance, and draws them in
 * the viewport. Rebuild fills positions and colours together, and Draw draws only when their
 * lengths match, so Rebuild must run before anything shows.
 */
#include "source/RuverIdavid/VoxelPreview.h"

#include <algorithm>
#include <limits>

namespace {

constexpr Int32 kDrawPointScale = 1000;  // the view's draw parameter whose value the point size follows
constexpr float kPreviewPointSize = 2.0f;

// Below -0.5 the colour is red, growing with depth, and above 0.5 it is blue; between them it is
// green. For example, d = -3 gives red 0.5.
PreviewPoint ColourOf(float d) {
  if (d < -0.5f) return {(d / -3.0f) * 0.5f, 0.1f, 0.1f};
  if (d > 0.5f) return {0.1f, 0.1f, (d / 3.0f) * 0.5f};
  return {0.3f, 1.0f, 0.3f};
}

}  // namespace

bool VoxelPreview::Rebuild(DistIdGrid::Ptr grid, BaseDraw* view, const Vector& voxelSize, const Vector& offset) {
  if (!grid) return false;
  positions.Resize(0);
  colours.Resize(0);
  const float sx = float(voxelSize.x), sy = float(voxelSize.y), sz = float(voxelSize.z);
  const float ox = float(offset.x), oy = float(offset.y), oz = float(offset.z);
  const DistIdTree& tree = grid->constTree();
  if (tree.empty()) return true;

  // Both arrays in one step each, so that a lack of memory leaves them empty
  // and of equal length rather than half grown.
  const Int64 voxels = Int64(std::min<openvdb::Index64>(tree.activeLeafVoxelCount(),
                                                         std::numeric_limits<Int32>::max()));
  // Without memory the preview is left empty, yet the result is still true: only a draw break
  // gives false.
  if (!positions.Reserve(voxels) || !colours.Reserve(voxels)) {
    positions.Free();
    colours.Free();
    return true;
  }
  for (auto leaf = tree.cbeginLeaf(); leaf; ++leaf) {
    // After a break the arrays hold the leaves read so far, still of equal length.
    if (view && HostDrawTestBreak(view)) return false;
    for (auto voxel = leaf->cbeginValueOn(); voxel; ++voxel) {
      // The count was capped at the Int32 maximum, because HostDrawPoints takes an Int32 count.
      if (positions.Count() == voxels) return true;
      const openvdb::Coord c = voxel.getCoord();
      // Voxel x = 4 with sx = 0.5 and ox = 1 lands at world x = 3.
      positions.Append({float(c.x()) * sx + ox, float(c.y()) * sy + oy, float(c.z()) * sz + oz});
      colours.Append(ColourOf(voxel.getValue().distance));
    }
  }
  return true;
}

bool VoxelPreview::Draw(BaseDraw* view) {
  if (view && HostDrawTestBreak(view)) return false;
  const Int64 n = positions.Count();
  if (n <= 0 || colours.Count() != n) return true;
  const float scale = float(HostDrawGetParameter(view, kDrawPointScale).r);
  // The point size is set to 2 for these points only and set back afterwards.
  const bool resize = scale != kPreviewPointSize;
  if (resize) HostDrawSetPointSize(view, kPreviewPointSize);
  HostDrawPoints(view, Int32(n), &positions[0].x, &colours[0].x, 3, nullptr);
  if (resize) HostDrawSetPointSize(view, scale);
  return true;
}
