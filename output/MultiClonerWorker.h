// The voxel cloner's reduction body: walks a range of leaves and records, for
// every kept voxel, the clone source's polygon shape placed at the voxel's
// position. Bodies join left to right, so the joined pieces stand in the
// order of the voxels, however the range was split.
#pragma once

#include <openvdb/tree/LeafManager.h>
#include <tbb/blocked_range.h>

#include "OrnLib/Merger/PolyMerger.h"
#include "output/CloneShapes.h"
#include "output/VoxelWalk.h"

template <typename GridT>
class MultiClonerWorker {
 public:
  using TreeT = typename GridT::TreeType;
  using LeafRange = typename openvdb::tree::LeafManager<const TreeT>::LeafRange;

  MultiClonerWorker(const CloneShapes& shapes, const OutputParam& param) : shapes(&shapes), param(&param) {}
  MultiClonerWorker(MultiClonerWorker& other, tbb::split) : shapes(other.shapes), param(other.param) {}

  void operator()(const LeafRange& range) { Walk(range.begin()); }
  void join(MultiClonerWorker& right) { merger.Join(right.merger); }

  // Walks the leaves from leafIter on; false when a user break ended the
  // walk, or a piece the host had no memory for (the merger then builds nothing).
  template <typename LeafIterT>
  bool Walk(LeafIterT leafIter) {
    return WalkKeptVoxels(leafIter, *param, RowOffsets::Apply,
                          [this](const openvdb::Coord& ijk, const Vector& position, const typename TreeT::ValueType&) {
                            // Placed unrotated and unscaled: the shape's own points shifted to the voxel.
                            Matrix placement;
                            placement.off = position;
                            const PolyMerger::Shape* shape = shapes->ForVoxel(ijk.x(), ijk.y(), ijk.z());
                            return !shape || merger.AddShape(*shape, placement);
                          });
  }

  PolyMerger merger;
  const CloneShapes* shapes;  // shared, read only
  const OutputParam* param;   // shared, read only
};
