#include "voxelize/NdScanLeafSearch.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "voxelize/TriangleBand.h"

namespace {

using LeafT = DistIdTree::LeafNodeType;
using Vec = TriangleDistRecord::Vec;
using triangle_distance::Dot;
using triangle_distance::Sub;

constexpr int kLeafDim = int(LeafT::DIM);

// A lower bound computed in double may exceed the exact distance computed in
// double by rounding; this margin covers it.
double Margin(double lowerBound) { return lowerBound - 1e-9 * (1.0 + lowerBound); }

// The smallest double that rounds to a float above v: a lower bound at or
// above it cannot give a stored distance equal to or below v.
double AboveStored(float v) { return double(std::nextafter(v, std::numeric_limits<float>::infinity())); }

// Multiples of the leaf size at or above / at or below x.
int LeafCeil(double x) { return int(std::ceil(x / kLeafDim)) * kLeafDim; }
int LeafFloor(double x) { return int(std::floor(x / kLeafDim)) * kLeafDim; }

bool LeafLess(const openvdb::Coord& a, const openvdb::Coord& b) {
  if (a.x() != b.x()) return a.x() < b.x();
  if (a.y() != b.y()) return a.y() < b.y();
  return a.z() < b.z();
}

// Leaves created for a run of leaves, deleted unless handed to the tree:
// deleting allocates nothing, so this may run while unwinding.
struct CreatedLeaves {
  std::vector<LeafT*> leaves;
  ~CreatedLeaves() {
    for (LeafT* leaf : leaves) delete leaf;
  }
};

}  // namespace

// A triangle near a leaf, with its distance terms at the leaf's first voxel.
struct NdScanLeafSearch::Candidate {
  double lowerBound;     // of the squared distance over the leaf
  double sideSq;         // over the leaf, of the in-plane part of the squared distance
  double h0;             // plane distance at the first voxel
  double e0[3];          // distances beyond the three edge lines there
  Vec normal, outward[3];  // zero for a flat triangle, whose bound is the leaf's
  Vec first;             // the first voxel, relative to the triangle's origin
  std::uint32_t triangle;
};

NdScanLeafSearch::NdScanLeafSearch(double band, std::size_t maxPairs)
    : band_(std::fabs(band)), bandSq_(band_ * band_), maxPairs_(maxPairs) {}

bool NdScanLeafSearch::Full() const { return pairs_.size() >= maxPairs_; }

void NdScanLeafSearch::Add(const Vector& A, const Vector& B, const Vector& C, std::uint32_t id) {
  const openvdb::Coord origin(std::int32_t(std::lround(A.x)), std::int32_t(std::lround(A.y)),
                              std::int32_t(std::lround(A.z)));
  const Vector o(origin.x(), origin.y(), origin.z());
  const Vector a0 = A - o, b0 = B - o, c0 = C - o;
  const double fa[3] = {a0.x, a0.y, a0.z}, fb[3] = {b0.x, b0.y, b0.z}, fc[3] = {c0.x, c0.y, c0.z};
  Triangle triangle{origin, MakeTriangleDistRecord(fa, fb, fc), id};
  TriangleBand band;
  if (!MakeTriangleBand(triangle.record, band_, band)) return;
  const std::uint32_t index = std::uint32_t(triangles_.size());
  triangles_.push_back(triangle);

  // The leaves whose box meets every half-space of the band, row of leaves by
  // row of leaves: along the row, each half-space leaves a run.
  const int s = band.slice, m = band.mid, r = band.row;
  int lo[3], hi[3];
  for (int axis = 0; axis < 3; ++axis) {
    lo[axis] = LeafFloor(origin[axis] + band.lo[axis]);
    hi[axis] = LeafFloor(origin[axis] + band.hi[axis]);
  }
  for (int ls = lo[s]; ls <= hi[s]; ls += kLeafDim) {
    for (int lm = lo[m]; lm <= hi[m]; lm += kLeafDim) {
      double first = lo[r], last = hi[r];
      bool empty = false;
      for (int i = 0; i < band.planeCount && !empty; ++i) {
        const HalfSpace& h = band.planes[i];
        const double ws = Component(h.w, s), wm = Component(h.w, m), wr = Component(h.w, r);
        // The smallest w . p over the leaf's voxels, less its row part.
        const double least = ws * (ls - origin[s]) + wm * (lm - origin[m]) +
                             (kLeafDim - 1) * (std::min(0.0, ws) + std::min(0.0, wm) + std::min(0.0, wr));
        const double room = h.k - least;
        if (wr > 1e-12) {
          last = std::min(last, room / wr + origin[r]);
        } else if (wr < -1e-12) {
          first = std::max(first, room / wr + origin[r]);
        } else {
          empty = room < 0.0;
        }
      }
      if (empty || first > last) continue;
      openvdb::Coord leaf;
      leaf[s] = ls;
      leaf[m] = lm;
      for (int lr = LeafCeil(first - 1e-6); lr <= LeafFloor(last + 1e-6); lr += kLeafDim) {
        leaf[r] = lr;
        pairs_.push_back({leaf, index});
      }
    }
  }
}

void NdScanLeafSearch::SearchLeaf(const openvdb::Coord& leafOrigin, const LeafPair* firstPair,
                                  const LeafPair* lastPair, LeafT* leaf, LeafT** created, const DistIdF& background,
                                  std::vector<Candidate>& candidates) const {
  constexpr double kSpan = kLeafDim - 1;
  candidates.clear();
  for (const LeafPair* pair = firstPair; pair != lastPair; ++pair) {
    const Triangle& t = triangles_[pair->triangle];
    const TriangleDistRecord& rec = t.record;
    const openvdb::Coord q = leafOrigin - t.origin;
    Candidate c{};
    c.triangle = pair->triangle;
    c.first = {double(q.x()), double(q.y()), double(q.z())};
    // The gap between the leaf's box and the triangle's, squared.
    double gapSq = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
      const double c0 = Component(rec.corner[0], axis), c1 = Component(rec.corner[1], axis),
                   c2 = Component(rec.corner[2], axis);
      const double from = Component(c.first, axis);
      const double gap = std::max({0.0, from - std::max({c0, c1, c2}), std::min({c0, c1, c2}) - (from + kSpan)});
      gapSq += gap * gap;
    }
    double bound = gapSq;
    if (rec.flat) {
      c.sideSq = gapSq;
    } else {
      // h and the e are linear over the leaf: their least values sit at corners.
      const Vec& n = rec.normal;
      c.normal = n;
      c.h0 = Dot(n, Sub(c.first, rec.corner[0]));
      const double hLow = c.h0 + kSpan * (std::min(0.0, n.x) + std::min(0.0, n.y) + std::min(0.0, n.z));
      const double hHigh = c.h0 + kSpan * (std::max(0.0, n.x) + std::max(0.0, n.y) + std::max(0.0, n.z));
      const double hLeast = hLow > 0.0 ? hLow : hHigh < 0.0 ? -hHigh : 0.0;
      double side = 0.0;
      for (int i = 0; i < 3; ++i) {
        const Vec& w = rec.outward[i];
        c.outward[i] = w;
        c.e0[i] = Dot(w, c.first) - rec.outwardAt[i];
        side = std::max(side, c.e0[i] + kSpan * (std::min(0.0, w.x) + std::min(0.0, w.y) + std::min(0.0, w.z)));
      }
      c.sideSq = side * side;
      bound = std::max(bound, hLeast * hLeast + c.sideSq);
    }
    c.lowerBound = Margin(bound);
    if (c.lowerBound > bandSq_) continue;
    candidates.push_back(c);
  }
  if (candidates.empty()) return;
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.lowerBound < b.lowerBound; });

  const double beyondBand = std::nextafter(bandSq_, std::numeric_limits<double>::infinity());
  DistIdF* data = leaf ? leaf->buffer().data() : nullptr;
  const int count = int(candidates.size());
  int lastWinner = -1;  // neighbouring voxels mostly share their nearest triangle: try it first
  for (openvdb::Index offset = 0; offset < LeafT::SIZE; ++offset) {
    const double dx = double(offset >> 6), dy = double((offset >> 3) & 7), dz = double(offset & 7);
    const DistIdF& heldValue = data ? data[offset] : background;
    float best = std::fabs(heldValue.distance);
    std::uint32_t bestId = heldValue.id;
    // A candidate whose lower bound reaches this cannot take the voxel.
    double limit = std::min(beyondBand, AboveStored(best));
    int winner = -1;
    auto consider = [&](int i) {
      const Candidate& c = candidates[i];
      const double h = c.h0 + c.normal.x * dx + c.normal.y * dy + c.normal.z * dz;
      const double hSq = h * h;
      if (Margin(hSq + c.sideSq) >= limit) return;
      double beside = 0.0;
      for (int k = 0; k < 3; ++k)
        beside = std::max(beside, c.e0[k] + c.outward[k].x * dx + c.outward[k].y * dy + c.outward[k].z * dz);
      if (Margin(hSq + std::max(c.sideSq, beside * beside)) >= limit) return;
      const Triangle& t = triangles_[c.triangle];
      const double distSq = PointTriangleDistSq(t.record, {c.first.x + dx, c.first.y + dy, c.first.z + dz});
      if (distSq > bandSq_) return;
      const float value = float(distSq);
      if (value < best || (value == best && t.id < bestId)) {
        best = value;
        bestId = t.id;
        limit = std::min(beyondBand, AboveStored(best));
        winner = i;
      }
    };
    if (lastWinner >= 0) consider(lastWinner);
    for (int i = 0; i < count && candidates[i].lowerBound < limit; ++i)
      if (i != lastWinner) consider(i);
    if (winner < 0) continue;
    lastWinner = winner;
    if (!data) {
      *created = leaf = new LeafT(leafOrigin, background, false);
      data = leaf->buffer().data();
    }
    data[offset] = DistIdF(-best, bestId);
    leaf->setActiveState(offset, true);
  }
}

void NdScanLeafSearch::Apply(DistIdTree& tree, openvdb::tree::ValueAccessor<DistIdTree>& accessor,
                             BaseThreadInterrupter* interrupter, bool threaded) {
  auto byLeaf = [](const LeafPair& a, const LeafPair& b) {
    return LeafLess(a.leaf, b.leaf) || (a.leaf == b.leaf && a.triangle < b.triangle);
  };
  if (threaded) {
    tbb::parallel_sort(pairs_.begin(), pairs_.end(), byLeaf);
  } else {
    std::sort(pairs_.begin(), pairs_.end(), byLeaf);
  }
  // Runs of pairs of one leaf, each with the tree's leaf there (or none yet).
  std::vector<std::size_t> starts;
  std::vector<LeafT*> leaves;
  for (std::size_t i = 0; i < pairs_.size(); ++i) {
    if (i > 0 && pairs_[i].leaf == pairs_[i - 1].leaf) continue;
    starts.push_back(i);
    leaves.push_back(accessor.probeLeaf(pairs_[i].leaf));
  }
  starts.push_back(pairs_.size());
  const std::size_t runs = leaves.size();
  CreatedLeaves created;
  created.leaves.assign(runs, nullptr);
  const DistIdF background = tree.background();

  auto searchRuns = [&](const tbb::blocked_range<std::size_t>& range) {
    std::vector<Candidate> candidates;
    for (std::size_t run = range.begin(); run != range.end(); ++run) {
      if (interrupter && interrupter->wasInterrupted()) return;
      const LeafPair* first = pairs_.data() + starts[run];
      SearchLeaf(first->leaf, first, pairs_.data() + starts[run + 1], leaves[run], &created.leaves[run], background,
                 candidates);
    }
  };
  if (threaded) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs, 4), searchRuns);
  } else {
    searchRuns(tbb::blocked_range<std::size_t>(0, runs));
  }
  for (LeafT*& leaf : created.leaves) {
    if (!leaf) continue;
    accessor.addLeaf(leaf);
    leaf = nullptr;
  }
  pairs_.clear();
  triangles_.clear();
}
