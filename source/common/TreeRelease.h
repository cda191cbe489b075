// Freeing trees when memory has run out. The grid library's tree destructor
// collects the nodes into vectors before it frees them, so destroying a tree
// allocates; a destructor that throws while unwinding from a bad_alloc ends the
// host process. These free every node without allocating.
#pragma once

#include "source/common/DistId.h"

// Frees every node of the tree; the tree stays, empty. Accessors are cleared.
void ReleaseTreeNodes(DistIdTree& tree) noexcept;
// Drops the holder's tree: freed node by node when the holder is its last owner.
void ReleaseTree(DistIdTree::Ptr& holder) noexcept;
// Drops the holder's grid likewise, with its tree when nothing else holds it.
void ReleaseGrid(DistIdGrid::Ptr& holder) noexcept;
