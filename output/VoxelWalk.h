// The walk over a grid's kept voxels that every per-voxel output shares: the
// leaves in the order of the leaf iterator given (the tree's own order, or a
// leaf range of it), the active voxels of a leaf in ascending offset, each
// voxel's world position, and the range test of the output settings. A user
// break is tested once per leaf and ends the walk; so does a visit that could
// not place what it makes (the host out of memory), since every later voxel
// would fail the same way, each after a slow failed allocation.
#pragma once

#include <openvdb/openvdb.h>

#include <cstdint>

#include "output/OutputParam.h"

enum class RowOffsets { Apply, None };

// World position of voxel ijk (voxel units): ijk * voxelSize + offset, plus
// rowOffsetOdd on rows of odd y (negative ones too) and rowOffsetEven on the
// others when rows is Apply.
inline Vector VoxelPosition(const openvdb::Coord& ijk, const OutputParam& param, RowOffsets rows) {
  Vector p(ijk.x() * param.voxelSize.x + param.offset.x, ijk.y() * param.voxelSize.y + param.offset.y,
           ijk.z() * param.voxelSize.z + param.offset.z);
  if (rows == RowOffsets::Apply) p += (ijk.y() & 1) ? param.rowOffsetOdd : param.rowOffsetEven;
  return p;
}

// Calls visit(ijk, position, value) for every active voxel of leaf whose
// distance passes param.Keeps, in ascending offset within the leaf, while it
// answers true. ijk in voxel units, position in world units. False when a
// visit answered false.
template <typename LeafT, typename VisitT>
bool WalkKeptVoxelsOfLeaf(const LeafT& leaf, const OutputParam& param, RowOffsets rows, VisitT& visit) {
  static_assert(LeafT::SIZE == 512, "offsets decode as 8 x 8 x 8 leaves");
  const openvdb::Coord origin = leaf.origin();
  const auto& mask = leaf.getValueMask();
  for (openvdb::Index w = 0; w < LeafT::NodeMaskType::WORD_COUNT; ++w) {
    for (std::uint64_t word = mask.template getWord<std::uint64_t>(w); word; word &= word - 1) {
      const openvdb::Index n = (w << 6) + static_cast<openvdb::Index>(__builtin_ctzll(word));
      const auto& value = leaf.getValue(n);
      if (!param.Keeps(value.distance)) continue;
      const openvdb::Coord ijk = origin.offsetBy(n >> 6, (n >> 3) & 7, n & 7);
      if (!visit(ijk, VoxelPosition(ijk, param, rows), value)) return false;
    }
  }
  return true;
}

// Walks the leaves from leafIter on (a leaf range's begin(), or a tree's
// cbeginLeaf()) until it runs out. False when a user break or a visit ended
// the walk.
template <typename LeafIterT, typename VisitT>
bool WalkKeptVoxels(LeafIterT leafIter, const OutputParam& param, RowOffsets rows, VisitT&& visit) {
  for (; leafIter; ++leafIter) {
    if (param.interrupter && param.interrupter->wasInterrupted()) return false;
    if (!WalkKeptVoxelsOfLeaf(*leafIter, param, rows, visit)) return false;
  }
  return true;
}
