// Freeing trees when memory has run out. The grid library's tree destructor
// collects the nodes into vectors before it frees them, so destroying a tree
// allocates; a destructor that throws while unwinding from a bad_alloc ends the
// host process. These free every node without allocating.
#pragma once

#include <memory>

#include "source/common/DistId.h"

// Frees every node of the tree; the tree stays, empty. Accessors are cleared.
template <typename TreeT>
void ReleaseNodesOf(TreeT& tree) noexcept {
  tree.clearAllAccessors();
  tree.root().clear();  // deletes node by node; the tree's own clear gathers them first
}

void ReleaseTreeNodes(DistIdTree& tree) noexcept;
// Drops the holder's tree: freed node by node when the holder is its last owner.
void ReleaseTree(DistIdTree::Ptr& holder) noexcept;
// Drops the holder's grid likewise, with its tree when nothing else holds it.
void ReleaseGrid(DistIdGrid::Ptr& holder) noexcept;

// Frees a grid's tree node by node when the guard goes. Declared after the
// grid (or its holder), it goes first, and the grid's own destructor then
// finds no nodes to gather. The grid must be its tree's only holder.
template <typename GridT>
struct GridNodesRelease {
  GridT* grid;
  ~GridNodesRelease() {
    if (grid) ReleaseNodesOf(grid->tree());
  }
};

// Owns a tree of any kind and frees it node by node when it goes, so that it
// may go while a bad_alloc unwinds. The tree's destructor then has no nodes
// to gather.
template <typename TreeT>
class ReleasedTree {
 public:
  template <typename... Args>
  explicit ReleasedTree(Args&&... args) : tree_(std::forward<Args>(args)...) {}
  ~ReleasedTree() { ReleaseNodesOf(tree_); }
  ReleasedTree(const ReleasedTree&) = delete;
  ReleasedTree& operator=(const ReleasedTree&) = delete;

  TreeT& operator*() { return tree_; }
  TreeT* operator->() { return &tree_; }
  const TreeT& operator*() const { return tree_; }

 private:
  TreeT tree_;
};
