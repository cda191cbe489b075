// Refusing, before a voxelizer starts, a band that cannot fit in the memory
// the host has free, with one console line that says how much larger a voxel
// size would fit; and what the trees of the grid library take per node, which
// every mesh voxelizer's estimate weighs its band's cells with.
#pragma once

#include <cstddef>

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/HostArray.h"
#include "source/common/MeshInput.h"
#include "voxelize/BandCells.h"
#include "voxelize/MeshRecords.h"

// What a voxelizer's band takes at a voxel size some times the one asked for.
class BandEstimate {
 public:
  virtual ~BandEstimate() = default;
  // The bytes at a voxel size `scale` (1 or more) times the asked one, into
  // *bytes. The count may stop marking cells once it passes `enough` bytes
  // and estimate the rest (BandCells). False when the user broke off. Throws
  // std::bad_alloc when the count cannot get its memory, having freed it.
  virtual bool Bytes(double scale, double enough, double* bytes) const = 0;
};

// The factor, a tenth above 1 at least, by which the voxel size must grow so
// that the estimate fits in three quarters of freeBytes (what is free moves
// as the host works), into *factor: 1 when it fits in freeBytes already, 0
// when no voxel size makes it fit. False when the user broke off.
bool FittingVoxelSizeFactor(const BandEstimate& estimate, double freeBytes, double* factor);

enum class BandFit { kFits, kRefused, kStopped };

// Whether the band fits in the memory the host has free. When it does not,
// prints "<who>: the band needs about N MB, more than the F MB free; nothing
// voxelized." with the voxel-size advice, and answers kRefused; kStopped when
// the user broke off while it was estimated. The advice counts the voxelizer
// alone: with outputBuildsGeometry (an output that builds more than the
// volume) the line says so, since the output then needs memory of its own.
// Throws std::bad_alloc when the host has no memory even to report its
// memory, or the estimate none to count with.
BandFit BandFitsFreeMemory(const char* who, const BandEstimate& estimate, bool outputBuildsGeometry);

// The record's pieces into the count: a triangle or quad by its face (a quad
// as the triangles (a, b, c) and (a, d, c)), or with edgesOnly by its sides
// alone (not a quad's diagonal); a segment as itself.
void AddRecord(BandCells& cells, const RecordCorners& record, bool edgesOnly);

// What the trees of a band take whose pieces a reduction shares out over
// worker threads (BandCells::BeginShare at each share): on one thread the
// band's tree; on more, each thread's own tree of its share until they are
// joined, and the scheduler's state for each thread beyond the first.
double ReductionTreesBytes(const BandCells& band, int threads);

// What a tree of the grid library takes for each leaf and for each internal
// node of either level above it (BandCells' levels), in bytes, with what the
// allocator keeps beside each block.
template <typename TreeT>
struct TreeNodeBytes {
  static constexpr std::size_t kBlockOverhead = 16;
  using Leaf = typename TreeT::LeafNodeType;
  using Lower = typename TreeT::RootNodeType::ChildNodeType::ChildNodeType;
  using Upper = typename TreeT::RootNodeType::ChildNodeType;
  // The leaf's values lie in a block of their own.
  static constexpr double kLeaf =
      double(sizeof(Leaf) + kBlockOverhead + Leaf::SIZE * sizeof(typename TreeT::ValueType) + kBlockOverhead);
  static constexpr double kWeights[3] = {kLeaf, double(sizeof(Lower) + kBlockOverhead),
                                         double(sizeof(Upper) + kBlockOverhead)};
};
