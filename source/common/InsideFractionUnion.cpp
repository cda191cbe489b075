#include "source/common/InsideFractionUnion.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Leaf = DistIdTree::LeafNodeType;
// A leaf's voxels as 64 rows along x: offset = x * kRows + row.
constexpr openvdb::Index kRows = Leaf::DIM * Leaf::DIM;

// One leaf of one kept tree.
struct KeptLeaf {
  openvdb::Coord origin;
  std::uint32_t slot;
  const Leaf* leaf;
};

// Leaves along one row of leaves (same y and z) follow each other in x, and
// at one origin the kept trees in slot order.
bool AlongRows(const KeptLeaf& a, const KeptLeaf& b) {
  if (a.origin.z() != b.origin.z()) return a.origin.z() < b.origin.z();
  if (a.origin.y() != b.origin.y()) return a.origin.y() < b.origin.y();
  if (a.origin.x() != b.origin.x()) return a.origin.x() < b.origin.x();
  return a.slot < b.slot;
}

// The kept leaves [first, last) at one origin, and the union's leaf there.
struct Origin {
  std::size_t first, last;
  Leaf* into;
};

// A value one tree gives a voxel, as the union weighs it.
struct Pick {
  float value = 0.0f;
  std::uint32_t id = INVALID_IDX;
  bool active = false;
  bool set = false;
};

// Whether the union takes candidate over best.
bool Better(const Pick& candidate, const Pick& best) {
  if (!best.set) return true;
  const float a = std::fabs(candidate.value), b = std::fabs(best.value);
  if (a != b) return a > b;
  if (candidate.active == best.active) return false;  // the earlier tree keeps it
  return candidate.active ? best.value == 0.0f : candidate.value != 0.0f;
}

// Whether a tree holds a value of its own at a voxel of one of its leaves.
bool Holds(const Leaf& leaf, openvdb::Index offset, float background) {
  const float value = leaf.getValue(offset).distance;
  return !std::isnan(value) && (leaf.isValueOn(offset) || value != background);
}

// Whether the kept leaves [first, last) hold the same values and states.
bool SameLeaves(const std::vector<KeptLeaf>& kept, std::size_t first, std::size_t last) {
  const Leaf& a = *kept[first].leaf;
  for (std::size_t k = first + 1; k < last; ++k) {
    const Leaf& b = *kept[k].leaf;
    if (a.getValueMask() != b.getValueMask()) return false;
    for (openvdb::Index offset = 0; offset < Leaf::SIZE; ++offset) {
      const DistIdF va = a.getValue(offset), vb = b.getValue(offset);
      if (std::memcmp(&va, &vb, sizeof va) != 0) return false;
    }
  }
  return true;
}

// Unites the leaves of one row of leaves, in x order. counts[slot * kRows +
// row]: each tree's count along each row, carried from leaf to leaf; trees:
// how many slots hold a tree.
void UniteRowOfLeaves(const std::vector<KeptLeaf>& kept, const Origin* begin, const Origin* end,
                      const std::vector<float>& backgrounds, std::size_t trees, std::vector<float>& counts,
                      std::vector<char>& present) {
  const std::size_t slots = backgrounds.size();
  std::fill(counts.begin(), counts.end(), 0.0f);  // nothing further down x: beyond every tree's leaves
  Pick absent[kRows];
  for (const Origin* at = begin; at != end; ++at) {
    // The trees without a leaf here give every voxel of a row the same count.
    std::fill(present.begin(), present.end(), 0);
    for (std::size_t k = at->first; k < at->last; ++k) present[kept[k].slot] = 1;
    const bool alike = at->last - at->first == trees && SameLeaves(kept, at->first, at->last);
    for (openvdb::Index row = 0; row < kRows; ++row) {
      absent[row] = Pick();
      for (std::size_t slot = 0; slot < slots; ++slot) {
        if (present[slot]) continue;
        Pick count;
        count.value = counts[slot * kRows + row];
        count.set = true;
        if (Better(count, absent[row])) absent[row] = count;
      }
    }
    for (openvdb::Index offset = 0; offset < Leaf::SIZE; ++offset) {
      const openvdb::Index row = offset % kRows;
      Pick best = absent[row];
      bool held = false;
      for (std::size_t k = at->first; k < at->last; ++k) {
        const KeptLeaf& tree = kept[k];
        float& count = counts[tree.slot * kRows + row];
        Pick own;
        own.set = true;
        if (Holds(*tree.leaf, offset, backgrounds[tree.slot])) {
          const DistIdF value = tree.leaf->getValue(offset);
          held = true;
          count = value.distance;  // the count of the voxels after it along the row
          own.value = value.distance;
          own.active = tree.leaf->isValueOn(offset);
          own.id = own.active ? value.id : INVALID_IDX;
        } else {
          own.value = count;
        }
        if (Better(own, best)) best = own;
      }
      // Frames alike unite into what each makes: the voxels none holds stay
      // unwritten. Elsewhere such a voxel takes the counts: left at the
      // grid's background it would read as inside beside another frame's
      // outside.
      if (!held && alike) continue;
      at->into->setValueOnly(offset, DistIdF(best.value, best.id));
      at->into->setActiveState(offset, best.active);
    }
  }
}

}  // namespace

bool UniteInsideFractions(DistIdTree& target, const HostArray<DistIdTree::Ptr>& trees,
                          BaseThreadInterrupter* interrupter) {
  const std::size_t slots = std::size_t(trees.Count());
  std::vector<float> backgrounds(slots, 0.0f);
  std::vector<KeptLeaf> kept;
  std::size_t treeCount = 0;
  for (std::size_t slot = 0; slot < slots; ++slot) {
    if (!trees[Int64(slot)]) continue;
    ++treeCount;
    const DistIdTree& tree = *trees[Int64(slot)];
    backgrounds[slot] = tree.background().distance;
    for (auto leaf = tree.cbeginLeaf(); leaf; ++leaf)
      kept.push_back({leaf->origin(), std::uint32_t(slot), &*leaf});
  }
  std::sort(kept.begin(), kept.end(), AlongRows);

  // The union's leaves are made here, on one thread; the rows of leaves then
  // fill them apart from each other.
  std::vector<Origin> origins;
  std::vector<std::size_t> rowStarts;  // into origins
  openvdb::tree::ValueAccessor<DistIdTree> into(target);
  for (std::size_t k = 0; k < kept.size();) {
    std::size_t last = k + 1;
    while (last < kept.size() && kept[last].origin == kept[k].origin) ++last;
    const bool newRow = origins.empty() || kept[origins.back().first].origin.y() != kept[k].origin.y() ||
                        kept[origins.back().first].origin.z() != kept[k].origin.z();
    if (newRow) rowStarts.push_back(origins.size());
    origins.push_back({k, last, into.touchLeaf(kept[k].origin)});
    k = last;
  }
  rowStarts.push_back(origins.size());

  std::atomic<bool> stopped{false};
  const tbb::blocked_range<std::size_t> rows(0, rowStarts.size() - 1);
  tbb::parallel_for(rows, [&](const tbb::blocked_range<std::size_t>& range) {
    std::vector<float> counts(slots * kRows);
    std::vector<char> present(slots);
    for (std::size_t r = range.begin(); r < range.end(); ++r) {
      if (stopped.load(std::memory_order_relaxed)) return;
      if (interrupter && interrupter->wasInterrupted()) {
        stopped = true;
        return;
      }
      UniteRowOfLeaves(kept, origins.data() + rowStarts[r], origins.data() + rowStarts[r + 1], backgrounds,
                       treeCount, counts, present);
    }
  });
  return !stopped;
}
