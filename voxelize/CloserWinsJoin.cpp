#include "voxelize/CloserWinsJoin.h"

#include <vector>

#include "source/common/TreeMerge.h"

void JoinCloserWins(DistIdTree& target, DistIdTree& source) {
  using LeafT = DistIdTree::LeafNodeType;
  std::vector<LeafT*> leaves;
  leaves.reserve(source.leafCount());
  source.stealNodes(leaves);

  std::size_t next = 0;  // leaves before it are in the target or freed
  try {
    openvdb::tree::ValueAccessor<DistIdTree> accessor(target);
    for (; next < leaves.size(); ++next) {
      LeafT* leaf = leaves[next];
      LeafT* mine = accessor.probeLeaf(leaf->origin());
      if (!mine && !accessor.isValueOn(leaf->origin())) {
        // Nothing of the target here: the whole leaf moves over.
        accessor.addLeaf(leaf);
        continue;
      }
      if (!mine) mine = accessor.touchLeaf(leaf->origin());
      for (auto voxel = leaf->cbeginValueOn(); voxel; ++voxel) {
        const openvdb::Index offset = voxel.pos();
        const DistIdF& theirs = *voxel;
        if (JoinRuleTakesSource(mine->getValue(offset).distance, theirs.distance)) mine->setValueOn(offset, theirs);
      }
      delete leaf;
    }
  } catch (...) {
    // Out of memory for the target's nodes: the leaves not yet placed belong
    // to no tree now.
    for (; next < leaves.size(); ++next) delete leaves[next];
    throw;
  }
}

bool TryJoinCloserWins(DistIdTree& target, DistIdTree& source) noexcept {
  try {
    JoinCloserWins(target, source);
    return true;
  } catch (...) {
    return false;
  }
}
