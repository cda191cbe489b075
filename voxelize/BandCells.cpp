#include "voxelize/BandCells.h"

#include <openvdb/tree/LeafNodeMask.h>
#include <openvdb/tree/Tree.h>
#include <openvdb/tree/ValueAccessor.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "source/common/TreeRelease.h"

namespace {

using openvdb::Vec3d;

// Pieces and ranges of cells walked between two break tests: about a tenth
// of a second's work, so that a count over a few thousand cells asks nothing.
constexpr std::uint64_t kPollEvery = std::uint64_t(1) << 20;

double L1(const Vec3d& v) { return std::fabs(v.x()) + std::fabs(v.y()) + std::fabs(v.z()); }

// The rim of a box's shadow along a unit direction u, over the box's edge:
// the sum over the axes of sqrt(1 - u_axis^2), between 2 and 2.45, 2.36 on
// average over directions.
constexpr double kRim = 2.3;

}  // namespace

// Which boxes of voxel centres a triangle (or a segment, as the triangle
// a, b, b) comes within r of, the triangle measured once: a box is reached
// when no axis among the triangle's normal and the cross products of its sides
// with the box's axes separates them, the triangle's reach along each widened
// by r. (Near a box's edges and corners, where the band is round, a triangle
// a little farther may pass.) The box's own axes are left to the caller,
// which tries only boxes within the triangle's bounds. A degenerate normal or
// cross product separates nothing.
class BandCells::TriangleReach {
 public:
  // With sides false, the normal alone: a piece within a few cells has few
  // that its plane's band meets and its sides' would not.
  TriangleReach(const Vec3d& v0, const Vec3d& v1, const Vec3d& v2, double r, bool sides) {
    const double slack = 1e-9 * (r + 1.0);
    const Vec3d e[3] = {v1 - v0, v2 - v1, v0 - v2};
    auto add = [&](const Vec3d& a) {
      const double p0 = a.dot(v0), p1 = a.dot(v1), p2 = a.dot(v2);
      const double widen = r * a.length() + slack * (L1(a) + 1.0);
      axis_[count_] = a;
      size_[count_] = Vec3d(std::fabs(a.x()), std::fabs(a.y()), std::fabs(a.z()));
      lo_[count_] = std::min({p0, p1, p2}) - widen;
      hi_[count_] = std::max({p0, p1, p2}) + widen;
      ++count_;
    };
    add(e[0].cross(e[2]));
    if (!sides) return;
    for (const Vec3d& edge : e)
      for (int k = 0; k < 3; ++k) {
        Vec3d unit(0.0);
        unit[k] = 1.0;
        add(edge.cross(unit));
      }
  }

  // The box about centre with these half extents (voxel units).
  bool Reaches(const Vec3d& centre, const Vec3d& half) const {
    for (int k = 0; k < count_; ++k) {
      const double at = axis_[k].dot(centre), reach = size_[k].dot(half);
      if (at + reach < lo_[k] || at - reach > hi_[k]) return false;
    }
    return true;
  }

 private:
  Vec3d axis_[10], size_[10];
  double lo_[10], hi_[10];
  int count_ = 0;
};

// One bit per cell in a tree whose leaves hold 16^3 cells (a tree leaf's
// internal node, when the cells are leaves) and whose upper nodes are small,
// so that scattered cells cost little; and the groups of 512^3 cells apart.
struct BandCells::MarkSet {
  using Tree = openvdb::tree::Tree<
      openvdb::tree::RootNode<openvdb::tree::InternalNode<openvdb::tree::LeafNode<openvdb::ValueMask, 4>, 1>>>;
  Tree tree{false};
  openvdb::tree::ValueAccessor<Tree> accessor{tree};
  std::unordered_set<std::uint64_t> upper;

  // The grid library's tree gathers its nodes before freeing them: freed
  // node by node instead, so that the marks may go while a bad_alloc unwinds.
  ~MarkSet() { Clear(); }
  void Clear() noexcept {
    accessor.clear();
    ReleaseNodesOf(tree);
    upper.clear();
  }

  // Counts what the mark adds: a cell, a group of 16^3, a group of 512^3.
  void Mark(const openvdb::Coord& cell, double* marked) {
    auto* leaf = accessor.probeLeaf(cell);
    if (!leaf) {
      leaf = accessor.touchLeaf(cell);
      ++marked[1];
      constexpr std::uint64_t kMask = (std::uint64_t(1) << 21) - 1;
      const std::uint64_t key = (std::uint64_t(cell.x() >> 9) & kMask) << 42 |
                                (std::uint64_t(cell.y() >> 9) & kMask) << 21 | (std::uint64_t(cell.z() >> 9) & kMask);
      if (upper.insert(key).second) ++marked[2];
    }
    if (!leaf->isValueOn(cell)) {
      leaf->setValueOn(cell);
      ++marked[0];
    }
  }
};

// The cells of all pieces, and those of the share being walked.
struct BandCells::Marks {
  MarkSet all, share;
  bool sharing = false;
};

BandCells::BandCells(int cellEdge, double radius, double scale, const double (&weight)[3], double walkLimit,
                     BaseThreadInterrupter* interrupter)
    : edge_(cellEdge),
      radius_(std::max(radius, 0.0)),
      invScale_(1.0 / scale),
      walkLimit_(walkLimit),
      interrupter_(interrupter),
      marks_(new Marks),
      lo_(std::numeric_limits<double>::max()),
      hi_(-std::numeric_limits<double>::max()) {
  for (int level = 0; level < kGroupLevels; ++level) weight_[level] = weight[level];
}

BandCells::~BandCells() = default;

void BandCells::BeginShare() {
  marks_->share.Clear();
  marks_->sharing = true;
}

void BandCells::Mark(const openvdb::Coord& cell) {
  marks_->all.Mark(cell, marked_);
  if (marks_->sharing) marks_->share.Mark(cell, shareMarked_);
}

void BandCells::AddTriangle(const Vec3d& a, const Vec3d& b, const Vec3d& c) {
  const Vec3d corner[3] = {a * invScale_, b * invScale_, c * invScale_};
  Add(corner);
}

void BandCells::AddSegment(const Vec3d& a, const Vec3d& b) {
  const Vec3d corner[3] = {a * invScale_, b * invScale_, b * invScale_};
  Add(corner);
}

void BandCells::Add(const Vec3d* corner) {
  if (++boxes_ % kPollEvery == 0 && interrupter_ && interrupter_->wasInterrupted()) stopped_ = true;
  if (stopped_) return;
  for (int k = 0; k < 3; ++k) {
    lo_ = openvdb::math::minComponent(lo_, corner[k]);
    hi_ = openvdb::math::maxComponent(hi_, corner[k]);
  }
  const PieceSize size = SizeOf(corner);
  double mean[kGroupLevels];
  for (int level = 0; level < kGroupLevels; ++level) mean[level] = MeanCells(size, GroupEdge(level));
  double* into = restMean_;
  if (!(Weighed(mean) <= walkLimit_)) {
    into = largeMean_;  // would pass the limit alone: counted from its size
  } else if (walking_) {
    Walk(corner);
    if (stopped_) return;
    into = walkedMean_;
    walking_ = Weighed(marked_) <= walkLimit_;
  }
  for (int level = 0; level < kGroupLevels; ++level) into[level] += mean[level];
}

void BandCells::Walk(const Vec3d* corner) {
  Vec3d lo = corner[0], hi = corner[0];
  for (int k = 1; k < 3; ++k) {
    lo = openvdb::math::minComponent(lo, corner[k]);
    hi = openvdb::math::maxComponent(hi, corner[k]);
  }
  CellRange cells;
  for (int axis = 0; axis < 3; ++axis) {
    double from, to;
    CellsWithin(lo[axis], hi[axis], edge_, &from, &to);
    cells.from[axis] = std::int32_t(from);
    cells.to[axis] = std::int32_t(to);
  }
  // A band narrower than half a voxel may pass between the voxel centres of
  // two cells and reach none; a piece within one cell's reach reaches it.
  for (int axis = 0; axis < 3; ++axis)
    if (cells.from[axis] > cells.to[axis]) return;
  if (cells.from[0] == cells.to[0] && cells.from[1] == cells.to[1] && cells.from[2] == cells.to[2]) {
    Mark(openvdb::Coord(cells.from[0], cells.from[1], cells.from[2]));
    return;
  }
  bool few = true;
  for (int axis = 0; axis < 3; ++axis) few = few && cells.to[axis] - cells.from[axis] <= 1;
  const TriangleReach reach(corner[0], corner[1], corner[2], radius_, !few);
  WalkCells(reach, cells);
}

void BandCells::WalkCells(const TriangleReach& reach, const CellRange& cells) {
  if (++boxes_ % kPollEvery == 0 && interrupter_ && interrupter_->wasInterrupted()) stopped_ = true;
  if (stopped_) return;
  // The range's voxel centres, as a box.
  Vec3d centre, half;
  int widest = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const double from = double(cells.from[axis]) * edge_, to = double(cells.to[axis]) * edge_ + edge_ - 1.0;
    centre[axis] = 0.5 * (from + to);
    half[axis] = 0.5 * (to - from);
    if (cells.to[axis] - cells.from[axis] > cells.to[widest] - cells.from[widest]) widest = axis;
  }
  if (!reach.Reaches(centre, half)) return;
  if (cells.to[widest] == cells.from[widest]) {
    Mark(openvdb::Coord(cells.from[0], cells.from[1], cells.from[2]));
    return;
  }
  // Halved along its widest axis, so that the work follows the cells reached.
  const std::int32_t middle = cells.from[widest] + (cells.to[widest] - cells.from[widest]) / 2;
  CellRange low = cells, high = cells;
  low.to[widest] = middle;
  high.from[widest] = middle + 1;
  WalkCells(reach, low);
  WalkCells(reach, high);
}

BandCells::PieceSize BandCells::SizeOf(const Vec3d* corner) {
  PieceSize size;
  const Vec3d normal = (corner[1] - corner[0]).cross(corner[2] - corner[0]);
  size.twiceArea = normal.length();
  size.normalRun = L1(normal);
  for (int k = 0; k < 3; ++k) {
    const Vec3d side = corner[(k + 1) % 3] - corner[k];
    size.sideLength += side.length();
    size.sideRun += L1(side);
  }
  return size;
}

double BandCells::MeanCells(const PieceSize& size, double edge) const {
  // A piece's band met by the boxes of voxel centres of cells placed at
  // random: the volume the piece sweeps with such a box widened by the
  // radius, over the volume of one cell. That is the box's own volume, the
  // piece's area times the box's width across it, and half the box's shadow
  // along each side (a segment, as the triangle a, b, b, has two).
  const double b = edge - 1.0, r = radius_, pi = 3.14159265358979323846;
  const double box = b * b * b + 6.0 * b * b * r + 3.0 * pi * b * r * r + 4.0 / 3.0 * pi * r * r * r;
  const double face = 0.5 * (b * size.normalRun + 2.0 * r * size.twiceArea);
  // A side's shadow's rim runs about 2.3 times its length (2 to 2.45).
  const double sides =
      0.5 * (b * b * size.sideRun + 2.0 * b * r * kRim * size.sideLength + pi * r * r * size.sideLength);
  return (box + face + sides) / (edge * edge * edge);
}

double BandCells::GroupEdge(int level) const {
  double edge = edge_;
  for (int k = 1; k <= level; ++k) edge *= k == 1 ? 16.0 : 32.0;
  return edge;
}

void BandCells::CellsWithin(double lo, double hi, double edge, double* from, double* to) const {
  // Cell k's voxel centres span [k e, k e + e - 1].
  *from = std::ceil((lo - radius_ - (edge - 1.0)) / edge);
  *to = std::floor((hi + radius_) / edge);
}

double BandCells::Count(int level) const {
  const double edge = GroupEdge(level);
  const double shared = walkedMean_[level] > 0.0 ? marked_[level] / walkedMean_[level] : 1.0;
  const double count = marked_[level] + largeMean_[level] + restMean_[level] * shared;
  if (!(lo_.x() <= hi_.x())) return count;
  double box = 1.0;
  for (int axis = 0; axis < 3; ++axis) {
    double from, to;
    CellsWithin(lo_[axis], hi_[axis], edge, &from, &to);
    box *= to - from + 1.0;
  }
  return std::min(count, box);
}

double BandCells::SharedCount(int level) const {
  const double count = Count(level);
  return marks_->sharing && marked_[level] > 0.0 ? count * shareMarked_[level] / marked_[level] : count;
}

double BandCells::SharedBytes() const {
  double counts[kGroupLevels];
  for (int level = 0; level < kGroupLevels; ++level) counts[level] = SharedCount(level);
  return Weighed(counts);
}

double BandCells::Weighed(const double* counts) const {
  double bytes = 0.0;
  for (int level = 0; level < kGroupLevels; ++level) bytes += counts[level] * weight_[level];
  return bytes;
}

double BandCells::Bytes() const {
  double counts[kGroupLevels];
  for (int level = 0; level < kGroupLevels; ++level) counts[level] = Count(level);
  return Weighed(counts);
}
