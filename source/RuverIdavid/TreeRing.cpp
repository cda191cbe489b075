/*
 * Keeps the trees of recent frames in a fixed number of slots, written in turn, and combines them
 * into a build's grid tree. Resize sets the slot count, Store fills the slot at cursor, and Clear
 * and KeepVoxelsOf empty every slot. CombineInto and Bytes read each filled slot. lastFrame is
 * written by the caller after Store, so Store compares against the previous build's frame.
 */
#include "source/RuverIdavid/TreeRing.h"

#include "source/common/InsideFractionUnion.h"
#include "source/common/SignedDistanceUnion.h"
#include "source/common/TreeMerge.h"
#include "source/common/TreeRelease.h"

bool TreeRing::Resize(Int32 n) {
  // Zero or a negative count still keeps one slot, so the current frame always has a place.
  if (n < 1) n = 1;
  if (trees.Count() == n) return true;
  for (Int64 k = n; k < trees.Count(); ++k) ReleaseTree(trees[k]);  // dropped slots, without allocating
  if (!trees.Resize(n)) return false;
  if (cursor >= n) cursor = 0;
  if (lastFilled >= n) lastFilled = -1;  // that frame's tree went with its slot
  return true;
}

void TreeRing::Clear() {
  for (DistIdTree::Ptr& tree : trees) ReleaseTree(tree);
  lastFilled = -1;
}

void TreeRing::KeepVoxelsOf(const RingVoxels& built) {
  if (built != voxels) Clear();
  voxels = built;
}

void TreeRing::Store(DistIdTree::Ptr tree, Int32 frame) {
  const Int32 n = static_cast<Int32>(trees.Count());
  if (n == 0) return;
  // Two builds at frame 7 in a row leave one slot holding the second tree, and cursor does not
  // move.
  if (frame == lastFrame && lastFilled >= 0) {
    ReleaseTree(trees[lastFilled]);
    trees[lastFilled] = std::move(tree);
    return;
  }
  ReleaseTree(trees[cursor]);
  trees[cursor] = std::move(tree);
  lastFilled = cursor;
  // With n = 3, cursor runs 0, 1, 2, 0, so the fourth new frame releases the first frame's tree.
  cursor = (cursor + 1) % n;
}

bool TreeRing::CombineInto(DistIdTree& target, FrameCombine rule, BaseThreadInterrupter* interrupter) const {
  switch (rule) {
    case FrameCombine::kSignedDistanceUnion:
      return UniteSignedDistances(target, trees, interrupter);
    case FrameCombine::kInsideFractionUnion:
      return UniteInsideFractions(target, trees, interrupter);
    case FrameCombine::kJoin:
      break;
  }
  // Empty slots are skipped, and a break is only seen between trees, never inside one merge.
  for (const DistIdTree::Ptr& tree : trees) {
    if (!tree) continue;
    if (interrupter && interrupter->wasInterrupted()) return false;
    MergeCachedTreeJoin(target, *tree);
  }
  return true;
}

Int64 TreeRing::Bytes() const {
  Int64 bytes = 0;
  for (const DistIdTree::Ptr& tree : trees)
    if (tree) bytes += static_cast<Int64>(tree->memUsage());
  return bytes;
}
