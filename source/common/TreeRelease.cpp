#include "source/common/TreeRelease.h"

void ReleaseTreeNodes(DistIdTree& tree) noexcept { ReleaseNodesOf(tree); }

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
