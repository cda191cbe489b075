#include "output/DistanceLevelSet.h"

#include <openvdb/tree/LeafManager.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include "source/common/Host.h"
#include "source/common/TreeRelease.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <vector>

namespace {

// The surface extractor interpolates crossings and gradients between
// neighbouring values, so the copy must be finite, squares included, in float:
// 1e16 squared still fits. Against it a crossing between a band value (at
// most a few voxels squared) and the outside falls within float rounding of
// the band voxel, where the infinite background would put it exactly.
inline float FiniteDistance(float d) {
  if (std::isnan(d)) return kFarOutsideDistance;
  return std::max(-kFarOutsideDistance, std::min(kFarOutsideDistance, d));
}

}  // namespace

void ReleaseLevelSetCopy(openvdb::FloatGrid::Ptr& copy) noexcept {
  if (!copy) return;
  openvdb::FloatTree::Ptr tree = copy->treePtr();
  copy.reset();  // the grid goes; its tree lives on in `tree` alone unless others hold it
  if (tree.use_count() == 1) ReleaseNodesOf(*tree);
}

std::int64_t CountSurfaceCrossings(const DistIdTree& tree, double isoValue) {
  using Leaf = DistIdTree::LeafNodeType;
  std::vector<const Leaf*> leaves;
  tree.getNodes(leaves);
  auto inside = [isoValue](const DistIdF& value) { return value.distance < isoValue; };
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, leaves.size()), std::int64_t(0),
      [&](const tbb::blocked_range<std::size_t>& range, std::int64_t edges) {
        openvdb::tree::ValueAccessor<const DistIdTree> around(tree);
        for (std::size_t n = range.begin(); n < range.end(); ++n) {
          for (auto voxel = leaves[n]->cbeginValueOn(); voxel; ++voxel) {
            const openvdb::Coord xyz = voxel.getCoord();
            const bool in = inside(*voxel);
            for (int axis = 0; axis < 3; ++axis) {
              openvdb::Coord step(0, 0, 0);
              step[axis] = 1;
              edges += inside(around.getValue(xyz + step)) != in;
              // An edge to an inactive voxel below is this voxel's to count.
              const openvdb::Coord below = xyz - step;
              edges += !around.isValueOn(below) && inside(around.getValue(below)) != in;
            }
          }
        }
        return edges;
      },
      std::plus<std::int64_t>());
}

bool RefusedForMemory(const char* what, const DistIdGrid& grid, double isoValue, const SurfaceToolCost& cost) {
  const double bytes = cost.bytesPerCrossingEdge * double(CountSurfaceCrossings(grid.tree(), isoValue)) +
                       cost.bytesPerLeaf * double(grid.tree().leafCount()) +
                       cost.bytesPerThread * double(tbb::this_task_arena::max_concurrency());
  const double freeBytes = HostGetFreeMemory();
  if (bytes <= freeBytes) return false;
  HostPrintF("%s: out of memory: it needs about %.0f MB, more than the %.0f MB free; nothing built", what,
             bytes / 1048576.0, freeBytes / 1048576.0);
  return true;
}

namespace {

// The copy's tree while it is built: freed node by node if building it fails.
struct TreeUnderConstruction {
  openvdb::FloatTree::Ptr tree;
  ~TreeUnderConstruction() {
    if (tree && tree.use_count() == 1) ReleaseNodesOf(*tree);
  }
};

}  // namespace

openvdb::FloatGrid::Ptr CopyDistancesAsLevelSet(const DistIdGrid& grid) {
  using FloatTree = openvdb::FloatTree;
  const DistIdTree& source = grid.tree();
  TreeUnderConstruction building;
  building.tree.reset(new FloatTree(source, FiniteDistance(source.background().distance), openvdb::TopologyCopy()));
  FloatTree::Ptr& tree = building.tree;

  // Voxels, active or not, leaf by leaf: both trees have the same leaves.
  openvdb::tree::LeafManager<FloatTree> leaves(*tree);
  leaves.foreach([&source](FloatTree::LeafNodeType& leaf, size_t) {
    const DistIdTree::LeafNodeType* from = source.probeConstLeaf(leaf.origin());
    if (!from) return;
    for (openvdb::Index i = 0; i < FloatTree::LeafNodeType::SIZE; ++i)
      leaf.setValueOnly(i, FiniteDistance(from->getValue(i).distance));
  });

  // Tiles above leaf level; the depth limit keeps the walk off the voxels.
  DistIdTree::ValueAllCIter tile = source.cbeginValueAll();
  tile.setMaxDepth(DistIdTree::ValueAllCIter::LEAF_DEPTH - 1);
  for (; tile; ++tile)
    tree->addTile(tile.getLevel(), tile.getCoord(), FiniteDistance(tile.getValue().distance), tile.isValueOn());

  openvdb::FloatGrid::Ptr copy = openvdb::FloatGrid::create(tree);
  copy->setGridClass(openvdb::GRID_LEVEL_SET);
  tree.reset();  // the grid holds it now
  return copy;
}
