// The dual voxelizer's reduction body: for every record of a range of the
// input record, floods outward from the record's first corner over the 26
// neighbours of each voxel close enough to it, and writes minus the squared
// distance (voxel units squared) and the record's index into its own tree
// wherever that is closer than what the tree holds. The work per record thus
// follows the voxels within its band, not its bounding box.
//
// Each pass expands the voxels the last pass found (a list of coordinates,
// each voxel in it once per record thanks to the visit marks). The marks are
// a dense bitset over the record's reach (its box widened by the flood limit
// and one voxel), cleared for every record; a record whose reach is too large
// for one is marked in a sparse tree instead. Both give the same flood.
//
// The flood goes on from voxels nearer than max(limit, 0.75): every point of
// a record lies in some voxel whose centre is within sqrt(0.75) of it, so the
// voxels within that distance are one 26-connected set, and every voxel within
// a larger limit is joined to it by voxels that are no farther. Only voxels
// nearer than the limit itself are written, so a narrow band still gets every
// one of its voxels.
#pragma once

#include <openvdb/openvdb.h>
#include <openvdb/tree/ValueAccessor.h>
#include <openvdb/util/Util.h>
#include <tbb/blocked_range.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "source/common/HostArray.h"
#include "source/common/TreeRelease.h"
#include "voxelize/CloserWinsJoin.h"
#include "voxelize/MeshRecords.h"

template <typename TreeT, typename InterruptT>
class MeshDualVoxelizer {
 public:
  using ValueT = typename TreeT::ValueType;
  using VisitTree = openvdb::Int32Tree;
  // Voxels to expand: the visit marks put each voxel in at most once per record.
  using Pending = std::vector<openvdb::Coord>;
  using Range = tbb::blocked_range<std::uint64_t>;

  // The library's own flood limit, sqrt(3) / 2 squared: what a record floods
  // with at least (voxel units squared).
  static constexpr double kFloodFloor = 0.75;
  // Reaches of more voxels than this are marked in the sparse tree.
  static constexpr std::int64_t kMaxDenseMarks = std::int64_t(1) << 25;

  explicit MeshDualVoxelizer(InterruptT* interrupter)
      : distance_(std::make_unique<TreeT>(ValueT(float(std::numeric_limits<double>::max())))),
        distanceAccessor_(*distance_),
        interrupter_(interrupter) {}

  // A body for another thread: the same input and settings, its own trees.
  MeshDualVoxelizer(MeshDualVoxelizer& other, tbb::split)
      : points_(other.points_),
        polygons_(other.polygons_),
        distance_(std::make_unique<TreeT>(other.distance_->background())),
        distanceAccessor_(*distance_),
        interrupter_(other.interrupter_),
        bandSq_(other.bandSq_),
        edgesOnly_(other.edgesOnly_) {}

  // Frees the trees node by node: a body may go while a bad_alloc unwinds
  // (a cancelled reduction), and the trees' own destructors allocate.
  ~MeshDualVoxelizer() { Clear(); }

  MeshDualVoxelizer(const MeshDualVoxelizer&) = delete;
  MeshDualVoxelizer& operator=(const MeshDualVoxelizer&) = delete;

  void SetInput(const HostArray<MeshPoint>* points, const HostArray<MeshPolygon>* polygons) {
    points_ = points;
    polygons_ = polygons;
  }
  void SetMaxDistSq(double bandSq) { bandSq_ = bandSq; }
  double MaxDistSq() const { return bandSq_; }
  void SetEdgesOnly(bool edgesOnly) { edgesOnly_ = edgesOnly; }
  bool EdgesOnly() const { return edgesOnly_; }

  TreeT& Tree() { return *distance_; }
  // Records skipped for a corner index out of range or a corner not usable.
  std::int64_t Skipped() const { return skipped_; }
  const SkippedReach& Reach() const { return reach_; }

  // Frees what the trees hold without allocating (after a failure, so that
  // nothing half-built is kept).
  void Clear() noexcept {
    distanceAccessor_.clear();
    ReleaseNodesOf(*distance_);
    if (visit_) {
      visitAccessor_.reset();
      ReleaseNodesOf(*visit_);
      visit_.reset();
    }
  }

  // Floods the records of the range, in increasing order.
  void operator()(const Range& range) {
    if (!points_ || !polygons_) return;
    const std::uint64_t end = std::min<std::uint64_t>(range.end(), std::uint64_t(polygons_->Count()));
    Pending current, next;
    for (std::uint64_t i = range.begin(); i < end; ++i) {
      if (Stop()) break;
      if (!ReadRecordCorners(points_->Data(), points_->Count(), (*polygons_)[std::int64_t(i)], &record_, &reach_)) {
        ++skipped_;
        continue;
      }
      Flood(std::uint32_t(i), current, next);
    }
  }

  // The right body's values where its record is strictly closer; on equal
  // distances this body (the lower indices) keeps its own. Never throws:
  // memory that runs out is noted instead (OutOfMemory), for the caller to
  // act on once the reduction has ended.
  void join(MeshDualVoxelizer& other) noexcept {
    distanceAccessor_.clear();
    other.distanceAccessor_.clear();
    outOfMemory_ = outOfMemory_ || other.outOfMemory_ || !TryJoinCloserWins(*distance_, *other.distance_);
    skipped_ += other.skipped_;
    reach_.Join(other.reach_);
  }
  // A join ran out of memory: the tree misses what it could not take.
  bool OutOfMemory() const { return outOfMemory_; }

  // Measures the record being flooded (index i) at the voxel: writes -d² and i
  // there when d² is below the limit and closer than the value held; true when
  // the flood goes on from the voxel. Values are compared as the tree stores
  // them (float), so that a join decides a tie exactly as a serial run does.
  bool PolygonDistance(const openvdb::Coord& xyz, std::uint32_t i) {
    const openvdb::Vec3d p(xyz.x(), xyz.y(), xyz.z());
    const double d2 = RecordDistSq(record_, p, edgesOnly_);
    if (d2 < bandSq_) {
      const float stored = float(d2);
      if (stored < std::fabs(distanceAccessor_.getValue(xyz).distance))
        distanceAccessor_.setValue(xyz, ValueT(-stored, i));
    }
    return d2 < std::max(bandSq_, kFloodFloor);
  }

 private:
  bool Stop() const { return interrupter_ && interrupter_->wasInterrupted(); }

  // Pass by pass: the voxels pending now are expanded into the next set, so
  // no set changes while it is walked. Both keep their memory from record to
  // record, so a pass costs only its own voxels.
  void Flood(std::uint32_t i, Pending& current, Pending& next) {
    const openvdb::Coord seed = openvdb::Coord::floor(record_.corner[0]);
    if (!MarkDense()) {
      FloodWith(i, seed, current, next, [this, i](const openvdb::Coord& n) { return MarkSparse(n, i); });
      return;
    }
    FloodWith(i, seed, current, next, [this](const openvdb::Coord& n) {
      const std::uint64_t k = std::uint64_t(((std::int64_t(n.x()) - marksLo_.x()) * marksSize_[1] +
                                             (std::int64_t(n.y()) - marksLo_.y())) * marksSize_[2] +
                                            (std::int64_t(n.z()) - marksLo_.z()));
      std::uint64_t& word = marks_[k >> 6];
      const std::uint64_t bit = std::uint64_t(1) << (k & 63);
      if (word & bit) return false;
      word |= bit;
      return true;
    });
  }

  // mark(n): true when voxel n is not yet marked for this record, marking it.
  template <typename Mark>
  void FloodWith(std::uint32_t i, const openvdb::Coord& seed, Pending& current, Pending& next, const Mark& mark) {
    PolygonDistance(seed, i);
    mark(seed);
    current.assign(1, seed);
    while (!current.empty()) {
      if (Stop()) return;
      next.clear();
      for (std::size_t k = 0; k < current.size(); ++k) {
        if ((k & 4095) == 4095 && Stop()) return;
        const openvdb::Coord xyz = current[k];
        for (int m = 0; m < 26; ++m) {
          const openvdb::Coord n = xyz + openvdb::util::COORD_OFFSETS[m];
          if (mark(n) && PolygonDistance(n, i)) next.push_back(n);
        }
      }
      current.swap(next);
    }
  }

  // Sets the bitset up, cleared, over the record's reach: every voxel the
  // flood goes on from lies within the flood limit of the record, so every
  // voxel it measures lies within that and one voxel of the record's box (two,
  // for rounding). False when the reach is too large for a bitset.
  bool MarkDense() {
    std::int32_t from[3];
    const std::int64_t count = ReachBox(record_, bandSq_, from, marksSize_);
    if (count > kMaxDenseMarks) return false;
    marksLo_ = openvdb::Coord(from[0], from[1], from[2]);
    marks_.assign(std::size_t((count + 63) >> 6), 0);
    return true;
  }

 public:
  // The record's reach: the box from `from` of `size` voxels that holds its
  // corners widened by the flood limit and two voxels; its voxel count, or
  // any count above kMaxDenseMarks once it is clear that it holds more.
  static std::int64_t ReachBox(const RecordCorners& record, double bandSq, std::int32_t from[3],
                               std::int64_t size[3]) {
    const double reach = std::sqrt(std::max(bandSq, kFloodFloor)) + 2.0;
    openvdb::Vec3d lo = record.corner[0], hi = record.corner[0];
    for (int k = 1; k < int(record.kind); ++k) {
      lo = openvdb::math::minComponent(lo, record.corner[k]);
      hi = openvdb::math::maxComponent(hi, record.corner[k]);
    }
    std::int64_t count = 1;
    for (int axis = 0; axis < 3; ++axis) {
      from[axis] = std::int32_t(std::floor(lo[axis] - reach));
      size[axis] = std::int64_t(std::floor(hi[axis] + reach)) - from[axis] + 1;
      count *= size[axis];
      if (count > kMaxDenseMarks) return count;
    }
    return count;
  }

 private:

  bool MarkSparse(const openvdb::Coord& n, std::uint32_t i) {
    using VisitLeaf = VisitTree::LeafNodeType;
    if (!visit_) visit_ = std::make_unique<VisitTree>(std::int32_t(INVALID_IDX));
    if (!visitAccessor_) visitAccessor_ = std::make_unique<openvdb::tree::ValueAccessor<VisitTree>>(*visit_);
    VisitLeaf* visited = visitAccessor_->touchLeaf(n);
    const openvdb::Index offset = VisitLeaf::coordToOffset(n);
    if (visited->getValue(offset) == std::int32_t(i)) return false;
    visited->setValueOnly(offset, std::int32_t(i));
    return true;
  }

  const HostArray<MeshPoint>* points_ = nullptr;
  const HostArray<MeshPolygon>* polygons_ = nullptr;
  std::unique_ptr<TreeT> distance_;
  openvdb::tree::ValueAccessor<TreeT> distanceAccessor_;
  // The dense marks of the record being flooded, over the box from marksLo_
  // of marksSize_ voxels, z fastest.
  std::vector<std::uint64_t> marks_;
  openvdb::Coord marksLo_;
  std::int64_t marksSize_[3] = {0, 0, 0};
  // For records of a large reach, made when first needed: for every voxel
  // such a flood has measured, the last record that did.
  std::unique_ptr<VisitTree> visit_;
  std::unique_ptr<openvdb::tree::ValueAccessor<VisitTree>> visitAccessor_;
  InterruptT* interrupter_;
  double bandSq_ = 0.8660254037844386;  // voxel units squared
  bool edgesOnly_ = false;
  RecordCorners record_{};  // the record being flooded
  std::int64_t skipped_ = 0;
  SkippedReach reach_;  // the box of the skipped records beyond the grid's reach
  bool outOfMemory_ = false;
};
