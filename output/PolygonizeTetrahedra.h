// Output mode 9: the kept voxels filled with up to five tetrahedra each, those
// whose neighbourhood in the grid lies near the surface, merged into one mesh.
#pragma once

#include "output/OutputParam.h"
#include "source/common/DistId.h"

// Corner rows of the five tetrahedra that split the host's cube primitive,
// for voxels of even (set 0) and odd (set 1) x + y + z, and each tetrahedron's
// four faces over its own corners, wound outward.
struct TetrahedronTables {
  Int32 corners[2][5][4];
  CPolygon faces[2][5][4];
};
const TetrahedronTables& Tetrahedra();

// 0 for voxels whose x + y + z is even, 1 for odd (negative sums too).
inline int TetrahedronSet(Int64 x, Int64 y, Int64 z) { return static_cast<int>((x + y + z) & 1); }

// The merged, unnamed polygon object, or null: no or an empty grid, no
// tetrahedron kept, no memory ("!Even" / "!Odd" when a piece cannot be made),
// or a user break. Each piece is its tetrahedron of a cube of voxelSize scaled
// by `scale` about its centroid C; it is kept for voxel v (world position p)
// when the grid's trilinear distance at v + 2C / voxelSize (index space) is
// within ±0.9, and placed at p + C.
BaseObject* PolygonizeTetrahedra(DistIdGrid::Ptr& grid, BaseObject* existing, const OutputParam& param);

// The grid's distance at an index-space point, interpolated between the eight
// voxels around it (unset voxels read the background), through one cached
// accessor for a whole walk.
class DistanceSampler {
 public:
  explicit DistanceSampler(const DistIdTree& tree) : accessor_(tree) {}
  float operator()(const openvdb::Vec3d& indexPoint);

 private:
  openvdb::tree::ValueAccessor<const DistIdTree> accessor_;
};
