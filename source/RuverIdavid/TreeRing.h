// The trees of the last N frames, kept so that a build can combine them.
#pragma once

#include "source/common/DistId.h"
#include "source/common/HostArray.h"

struct TreeRing {
  HostArray<DistIdTree::Ptr> trees;  // one slot per kept frame; an empty pointer is a free slot
  Int32 cursor = 0;                  // slot that the next new frame's tree goes into
  Int32 lastFrame = 0;               // frame of the last build that reached the combine step
  Int32 lastFilled = -1;             // slot the last build filled; -1: none

  // Makes the ring hold n slots (n >= 1); dropped slots release their trees.
  // False, with the ring unchanged, when the host has no memory for it.
  bool Resize(Int32 n);
  // Releases every slot's tree; the slots stay.
  void Clear();
  // Keeps the tree of a build at frame: the same frame as the last build
  // replaces the tree that build kept, so one frame never holds two slots.
  void Store(DistIdTree::Ptr tree, Int32 frame);
  // Merges every kept tree, in slot order, into target (minimum or join rule)
  // and answers the bytes the kept trees use.
  Int64 MergeInto(DistIdTree& target, bool minimumRule) const;
};
