#include "source/common/TreeRelease.h"

void ReleaseTreeNodes(DistIdTree& tree) noexcept {
  tree.clearAllAccessors();
  tree.root().clear();  // deletes node by node; the tree's own clear gathers them first
}

void ReleaseTree(DistIdTree::Ptr& holder) noexcept {
  if (holder && holder.use_count() == 1) ReleaseTreeNodes(*holder);
  holder.reset();
}

void ReleaseGrid(DistIdGrid::Ptr& holder) noexcept {
  if (!holder) return;
  DistIdTree::Ptr tree = holder->treePtr();
  holder.reset();  // the grid goes; its tree now lives on in `tree` alone unless others hold it
  ReleaseTree(tree);
}
