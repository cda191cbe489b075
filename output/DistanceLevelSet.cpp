#include "output/DistanceLevelSet.h"

#include <openvdb/tree/LeafManager.h>

#include <algorithm>
#include <cmath>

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

openvdb::FloatGrid::Ptr CopyDistancesAsLevelSet(const DistIdGrid& grid) {
  using FloatTree = openvdb::FloatTree;
  const DistIdTree& source = grid.tree();
  FloatTree::Ptr tree(new FloatTree(source, FiniteDistance(source.background().distance), openvdb::TopologyCopy()));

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
  return copy;
}
