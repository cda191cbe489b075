// Output mode 6: the blocky mesh. Every active voxel whose distance lies above
// the iso value is a solid unit cube; each cube face toward a voxel at or
// below it becomes a quad, with shared corners welded into one point.
#pragma once

#include <cstdint>

#include "output/CoordHash.h"
#include "output/OutputParam.h"
#include "source/common/DistId.h"

// The six face directions (-x, +x, -y, +y, -z, +z) and, per face, the four
// tangent directions whose corners run along the face's rim.
struct CubeFaceTables {
  Int32 normals[6][3];
  Int32 tangents[6][4][3];
};
const CubeFaceTables& CubeFaces();

// The unnamed polygon object in world units (voxel index × voxelSize +
// param.offset), Phong-tagged, quads reversed unless param.flip, then
// Taubin-smoothed when param.iterations > 0. Nothing solid gives an empty
// object. Null when the object cannot be made, an array cannot grow, or the
// user breaks (param.interrupter).
BaseObject* VoxelCubeMesh(DistIdGrid::Ptr& grid, BaseObject* existing, const Vector& voxelSize,
                          const PolygonizeParam& param);

// The mesher's state, for one call of VoxelCubeMesh.
class CubeMesher {
 public:
  static constexpr Int32 kNoFace = INT32_MIN;
  struct VoxelFaces {
    Int32 x, y, z;
    Int32 faces[6][4];  // point indices; faces[k][0] == kNoFace: no face k
  };
  struct Point {
    float x, y, z;
  };

  explicit CubeMesher(double isoValue, BaseThreadInterrupter* interrupter = nullptr)
      : isoValue_(static_cast<float>(isoValue)), interrupter_(interrupter) {}

  // Records the open faces of every active voxel of the tree (leaves in the
  // tree's order, voxels in ascending offset), then welds their corners.
  // False when an array or the weld table could not grow, or on a user break.
  bool CollectVoxels(const DistIdTree& tree);

  const SimdArray<VoxelFaces>& Records() const { return records_; }
  const SimdArray<Point>& Points() const { return points_; }
  Int32 QuadCount() const { return quadCount_; }

 private:
  bool AddVoxel(const openvdb::Coord& v, openvdb::tree::ValueAccessor<const DistIdTree>& accessor);
  bool WeldCorners();
  bool Interrupted() const { return interrupter_ && interrupter_->wasInterrupted(); }

  static constexpr Int32 kWeldScale = 100;
  float isoValue_;
  BaseThreadInterrupter* interrupter_;
  CoordHash cornerHash_;
  SimdArray<VoxelFaces> records_{1, 0};
  SimdArray<Point> points_{1, 0};
  Int32 quadCount_ = 0;
};
