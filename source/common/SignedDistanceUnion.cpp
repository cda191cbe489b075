#include "source/common/SignedDistanceUnion.h"

#include <memory>

namespace {

using Leaf = DistIdTree::LeafNodeType;
using Accessor = openvdb::tree::ValueAccessor<DistIdTree>;

bool Inside(const DistIdF& value) { return value.distance < 0.0f; }

// The tiles above leaf level that lie inside the source's solid replace what
// target holds there: their whole box is inside the union.
void UniteInsideTiles(Accessor& target, const DistIdTree& source) {
  const DistIdF inside = -target.tree().background();
  DistIdTree::ValueAllCIter tile = source.cbeginValueAll();
  tile.setMaxDepth(DistIdTree::ValueAllCIter::LEAF_DEPTH - 1);
  for (; tile; ++tile) {
    if (!Inside(tile.getValue())) continue;
    const DistIdF value = tile.getValue().distance == -source.background().distance ? inside : tile.getValue();
    target.addTile(tile.getLevel(), tile.getCoord(), value, tile.isValueOn());
  }
}

// A source leaf where target holds a leaf: every voxel the smaller distance,
// the source's inactive plus or minus background read as target's.
void UniteVoxels(Leaf& into, const Leaf& from, float fromBackground, const DistIdF& background) {
  DistIdF* values = into.buffer().data();
  const DistIdF* other = from.buffer().data();
  for (openvdb::Index i = 0; i < Leaf::SIZE; ++i) {
    DistIdF value = other[i];
    const bool active = from.isValueOn(i);
    if (!active && value.distance == fromBackground) value = background;
    if (!active && value.distance == -fromBackground) value = -background;
    if (!(value < values[i])) continue;
    values[i] = value;
    into.setActiveState(i, active);
  }
}

}  // namespace

bool UniteSignedDistances(DistIdTree& target, const HostArray<DistIdTree::Ptr>& trees,
                          BaseThreadInterrupter* interrupter) {
  auto stopped = [interrupter] { return interrupter && interrupter->wasInterrupted(); };
  Accessor into(target);
  const DistIdF background = target.background();
  for (const DistIdTree::Ptr& tree : trees) {
    if (!tree) continue;
    if (stopped()) return false;
    UniteInsideTiles(into, *tree);
    Int64 visited = 0;
    for (auto leaf = tree->cbeginLeaf(); leaf; ++leaf) {
      if ((++visited & 255) == 0 && stopped()) return false;
      if (Leaf* held = into.probeLeaf(leaf->origin())) {
        UniteVoxels(*held, *leaf, tree->background().distance, background);
        continue;
      }
      // Inside a tile of the union: nothing of this leaf lies outside it.
      if (Inside(into.getValue(leaf->origin()))) continue;
      auto copy = std::make_unique<Leaf>(*leaf);
      copy->resetBackground(tree->background(), background);
      into.addLeaf(copy.get());  // may throw before the tree holds the copy, which then goes with it
      copy.release();
    }
  }
  return true;
}
