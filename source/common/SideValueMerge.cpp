#include "source/common/SideValueMerge.h"

#include <cmath>
#include <vector>

namespace {

using ConstAccessor = openvdb::tree::ValueAccessor<const DistIdTree>;
using Leaf = DistIdTree::LeafNodeType;

// One kept tree as the count lookups read it.
struct KeptTree {
  const DistIdTree& tree;
  float background;
  openvdb::CoordBBox leaves;  // the box of its leaves; empty without any
  ConstAccessor accessor;

  explicit KeptTree(const DistIdTree& t) : tree(t), background(t.background().distance), accessor(t) {
    // Of every leaf: the library's own box counts only leaves with active voxels.
    for (auto leaf = t.cbeginLeaf(); leaf; ++leaf) leaves.expand(leaf->getNodeBoundingBox());
  }
};

// The tree's winding count at xyz, which no tree holds active.
float CountAt(KeptTree& kept, openvdb::Coord xyz) {
  if (!kept.leaves.isInside(xyz)) return 0.0f;
  while (xyz.x() >= kept.leaves.min().x()) {
    const Leaf* leaf = kept.accessor.probeConstLeaf(xyz);
    if (!leaf) {
      xyz.x() = (xyz.x() & ~int(Leaf::DIM - 1)) - 1;  // a whole row of the missing leaf holds nothing
      continue;
    }
    const openvdb::Index offset = Leaf::coordToOffset(xyz);
    const float value = leaf->getValue(offset).distance;
    // The first voxel that holds anything is a side value: an active voxel
    // has one on every face where its block ends.
    if (leaf->isValueOn(offset) || value != kept.background) return value;
    --xyz.x();
  }
  return 0.0f;
}

}  // namespace

bool MergeSideValues(DistIdTree& target, const HostArray<DistIdTree::Ptr>& trees,
                     BaseThreadInterrupter* interrupter) {
  // Reserved whole, so that no accessor moves once it is registered with its tree.
  std::vector<KeptTree> kept;
  kept.reserve(size_t(trees.Count()));
  for (const DistIdTree::Ptr& tree : trees)
    if (tree) kept.emplace_back(*tree);
  auto stopped = [interrupter] { return interrupter && interrupter->wasInterrupted(); };

  // First the side values the trees hold, the larger where two meet.
  const float unset = target.background().distance;
  float largest = 0.0f;
  openvdb::tree::ValueAccessor<DistIdTree> out(target);
  for (const KeptTree& source : kept) {
    for (auto leaf = source.tree.cbeginLeaf(); leaf; ++leaf) {
      if (stopped()) return false;
      const DistIdF* values = leaf->buffer().data();
      for (openvdb::Index offset = 0; offset < Leaf::SIZE; ++offset) {
        const float own = values[offset].distance;
        if (!(own != source.background) || std::isnan(own) || leaf->isValueOn(offset)) continue;
        const openvdb::Coord xyz = leaf->offsetToGlobalCoord(offset);
        if (out.isValueOn(xyz)) continue;  // a band's own value
        const float held = out.getValue(xyz).distance;
        if (held == unset || std::fabs(own) > std::fabs(held)) out.setValueOff(xyz, DistIdF(own, INVALID_IDX));
        largest = std::fmax(largest, std::fabs(own));
      }
    }
  }
  // Then the counts of the trees that hold none there, where one could be
  // larger: a count as large as any tree holds is the union's already.
  if (kept.size() < 2) return true;
  for (auto leaf = target.beginLeaf(); leaf; ++leaf) {
    if (stopped()) return false;
    DistIdF* values = leaf->buffer().data();
    for (openvdb::Index offset = 0; offset < Leaf::SIZE; ++offset) {
      float& count = values[offset].distance;
      if (!(count != unset) || leaf->isValueOn(offset)) continue;
      const openvdb::Coord xyz = leaf->offsetToGlobalCoord(offset);
      for (KeptTree& k : kept) {
        if (!(std::fabs(count) < largest)) break;
        const float other = CountAt(k, xyz);
        if (std::fabs(other) > std::fabs(count)) count = other;
      }
    }
  }
  return true;
}
