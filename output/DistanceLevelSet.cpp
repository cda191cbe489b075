#include "output/DistanceLevelSet.h"

#include <openvdb/tree/LeafManager.h>

#include "source/common/Host.h"
#include "source/common/TreeRelease.h"

#include <algorithm>
#include <cmath>
#include <new>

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

bool RefusedForMemory(const char* what, const DistIdGrid& grid, double bytesPerVoxel, double bytesPerLeaf) {
  const double bytes =
      bytesPerVoxel * double(grid.tree().activeVoxelCount()) + bytesPerLeaf * double(grid.tree().leafCount());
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
