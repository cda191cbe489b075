// What the polygon-scanning voxelizers' reduction bodies have in common: the
// object being scanned and its polygon offset, a private tree with one cached
// accessor, the break test, and the closer-wins join. A voxelizer's body
// derives from it (the scan and nd-scan voxelizers) and adds how it rasterizes
// one range of polygons.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/tbb.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/Host.h"
#include "source/common/TreeRelease.h"
#include "voxelize/BeyondReach.h"
#include "voxelize/CloserWinsJoin.h"
#include "voxelize/VoxelizeRequest.h"

class PolygonScanBody {
 public:
  using Accessor = openvdb::tree::ValueAccessor<DistIdTree>;
  using Range = tbb::blocked_range<std::int32_t>;

  // input: top of the hierarchy (null: every range call does nothing); the
  // request gives the voxel mapping, the band, edges-only and the break test.
  PolygonScanBody(BaseObject* input, const VoxelizeRequest& request, const DistIdF& background)
      : input_(input),
        tree_(std::make_unique<DistIdTree>(background)),
        accessor_(std::make_unique<Accessor>(*tree_)),
        interrupter_(request.interrupter),
        offset_(request.offset),
        invVoxelSize_(request.invVoxelSize),
        band_(std::fabs(request.band)),
        edgesOnly_(request.edgesOnly) {}

  // A split-off body scans another range of the same object with the same
  // ids, into an empty tree of its own.
  PolygonScanBody(PolygonScanBody& other, tbb::split)
      : input_(other.input_),
        current_(other.current_),
        polygonOffset_(other.polygonOffset_),
        tree_(std::make_unique<DistIdTree>(other.tree_->background())),
        accessor_(std::make_unique<Accessor>(*tree_)),
        interrupter_(other.interrupter_),
        offset_(other.offset_),
        invVoxelSize_(other.invVoxelSize_),
        band_(other.band_),
        edgesOnly_(other.edgesOnly_) {}

  // Frees the tree node by node: the tree's own destructor allocates, and a
  // body may be destroyed while a bad_alloc unwinds.
  ~PolygonScanBody() {
    accessor_.reset();
    if (tree_) ReleaseTreeNodes(*tree_);
  }
  PolygonScanBody(const PolygonScanBody&) = delete;
  PolygonScanBody& operator=(const PolygonScanBody&) = delete;

  // The closer value wins; on ties this body's (the earlier polygons') stays.
  // Never throws: memory that runs out is noted instead (OutOfMemory), and
  // the driver throws once the reduction has ended.
  void JoinTrees(PolygonScanBody& other) noexcept {
    outOfMemory_ = outOfMemory_ || other.outOfMemory_ || !TryJoinCloserWins(*tree_, *other.tree_);
    accessor_->clear();
  }
  // A join ran out of memory: the tree misses what it could not take.
  bool OutOfMemory() const { return outOfMemory_; }

  // What both bodies skipped, counted and boxed together.
  void JoinSkipped(const PolygonScanBody& other) {
    skipped_ += other.skipped_;
    reach_.Join(other.reach_);
  }

  void SetCurrentObject(BaseObject* object, std::uint32_t polygonOffset) {
    current_ = object;
    polygonOffset_ = polygonOffset;
  }
  DistIdTree& Tree() { return *tree_; }
  // Polygons skipped for a bad corner, and the box of those beyond the reach.
  std::int64_t SkippedPolygons() const { return skipped_; }
  const SkippedReach& Reach() const { return reach_; }

 protected:
  // Asks the host; the first stop is latched and reported once.
  bool Stop() const { return interrupter_ && interrupter_->wasInterrupted(); }

  BaseObject* input_;
  BaseObject* current_ = nullptr;
  std::uint32_t polygonOffset_ = 0;
  std::unique_ptr<DistIdTree> tree_;
  std::unique_ptr<Accessor> accessor_;
  BaseThreadInterrupter* interrupter_;
  Vector offset_;
  Vector invVoxelSize_;
  double band_;
  bool edgesOnly_;
  std::int64_t skipped_ = 0;
  SkippedReach reach_;
  bool outOfMemory_ = false;
};

// Moves everything the body wrote into the output tree: nodes move, nothing is
// copied voxel by voxel; active values the output already holds stay.
inline void MoveBodyTreeInto(DistIdTree& output, DistIdTree& bodyTree) {
  output.clearAllAccessors();
  bodyTree.clearAllAccessors();
  output.merge(bodyTree, openvdb::MERGE_ACTIVE_STATES);
}
