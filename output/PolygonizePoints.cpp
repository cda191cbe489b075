/*
 * Fills a points-only polygon object with one point at each kept voxel's position, followed by
 * pointsPerVoxel − 1 jittered points drawn from a fixed-seed sequence, so equal inputs give an
 * equal cloud. The point array is sized up front from the active-voxel count. The walk writes into
 * it in order and stops once it is full. The array is then shrunk to what was written.
 */
#include "output/PolygonizePoints.h"

#include <limits>

#include "output/PointRandom.h"
#include "output/VoxelWalk.h"

BaseObject* PolygonizePoints(DistIdGrid::Ptr& grid, BaseObject* existing, const CloneSourceArray* /*sources*/,
                             const OutputParam& param) {
  if (!grid || grid->tree().empty()) return nullptr;
  if (param.pointsPerVoxel <= 0) return nullptr;
  // Active voxels times points per voxel, in 64 bits before the Int32 test; e.g. 3,000,000 voxels
  // at 1000 points each is 3×10^9, above 2^31 − 1, so it is refused.
  const Int64 wanted = static_cast<Int64>(grid->tree().activeVoxelCount()) * param.pointsPerVoxel;
  if (wanted > std::numeric_limits<Int32>::max()) {
    HostPrintF("Error: Too many points for a PolygonObject (%lld) !!!", static_cast<long long>(wanted));
    return nullptr;
  }
  BaseObject* cloud = HostAllocPolygonObject(0, 0);
  if (!cloud) return nullptr;
  const Int32 n = static_cast<Int32>(wanted);
  if (!HostResizeGeometry(cloud, n, 0)) {
    HostFreeObject(cloud);
    return nullptr;
  }
  Vector* points = static_cast<Vector*>(HostTagDataWrite(cloud, Tpoint));
  if (!points) {
    HostFreeObject(cloud);
    return nullptr;
  }

  // The generator is reseeded with 100 on every call, so the jitter depends only on the walk's
  // voxel order.
  PointRandom random(100);
  Int32 written = 0;
  const Vector& size = param.voxelSize;
  const Vector& spread = param.pointSpread;
  WalkKeptVoxels(grid->tree().cbeginLeaf(), param, RowOffsets::None,
                 [&](const openvdb::Coord& ijk, const Vector& position, const auto&) {
                   // The range test keeps at most the active voxels counted above.
                   if (written >= n) return true;
                   points[written++] = position;
                   // The written < n test stops mid-voxel once the array is full.
                   for (Int32 k = 1; k < param.pointsPerVoxel && written < n; ++k) {
                     const double rx = random.Signed(), ry = random.Signed(), rz = random.Signed();
                     // Index plus a signed offset of up to spread voxels, then scaled to world
                     // units; e.g. spread.x = 0.5 puts x within [i − 0.5, i + 0.5) before scaling.
                     points[written++] = Vector((ijk.x() + rx * spread.x) * size.x + param.offset.x,
                                                (ijk.y() + ry * spread.y) * size.y + param.offset.y,
                                                (ijk.z() + rz * spread.z) * size.z + param.offset.z);
                   }
                   return true;
                 });
  // Trims the array when the walk kept fewer voxels than were active, or ended early.
  if (written < n && !HostResizeGeometry(cloud, written, 0)) {
    HostFreeObject(cloud);
    return nullptr;
  }
  HostSetName(cloud, HostStringFromCString("PolygonizePoints"));
  if (!existing) HostSetSmoothingTag(cloud, true, kPhongAngle);
  HostSendMessage(cloud, MSG_UPDATE);
  return cloud;
}
