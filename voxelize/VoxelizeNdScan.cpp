#include "voxelize/VoxelizeNdScan.h"

#include <tbb/parallel_reduce.h>
#include <tbb/partitioner.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "voxelize/CloserWinsJoin.h"
#include "voxelize/ObjectWalk.h"

namespace {

// Corners farther than this from voxel (0, 0, 0), in voxel units, have no
// voxel position the grid can index once the band is added.
constexpr double kMaxVoxelCoord = double(1 << 29);
// Larger bands (in voxel units) would ask for candidate boxes of gigabytes.
constexpr double kMaxBand = 256.0;
// A piece of a triangle wider than this on its widest axis (voxel units) is
// split in four, so that the candidate box of one piece stays small.
constexpr double kMaxPieceSpan = 32.0;
// Consecutive sweep lines and consecutive samples of one line are at most one
// voxel apart on every axis, so every point of the triangle lies within one
// voxel (max-norm) of a sample: a voxel within the band of the triangle lies
// within band + 1 of a sample on every axis. The slack absorbs rounding.
constexpr double kSampleReach = 1.0;
constexpr double kSlack = 1e-4;
// Candidates farther than band + this beyond a bounding plane of the triangle
// are dropped unevaluated; the slack covers the kernel's float rounding
// (voxel units).
constexpr double kPlaneSlack = 1e-3;
// The sweep's step count for corners that coincide.
constexpr double kTinySpan = 1e-9;

bool UsableCorner(const Vector& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::fabs(q.x) <= kMaxVoxelCoord &&
         std::fabs(q.y) <= kMaxVoxelCoord && std::fabs(q.z) <= kMaxVoxelCoord;
}

// Whole voxel at or below / at or above x, for |x| well inside the int32 range.
inline std::int32_t FloorToInt(double x) {
  const std::int32_t i = std::int32_t(x);
  return i - (x < double(i));
}
inline std::int32_t CeilToInt(double x) {
  const std::int32_t i = std::int32_t(x);
  return i + (x > double(i));
}

Vector Cross(const Vector& u, const Vector& v) {
  return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

double MaxAbs(const Vector& v) { return std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z))); }

Vector Midpoint(const Vector& a, const Vector& b) { return (a + b) * 0.5; }

// Sets bits [from, to] of a row of 64-bit words.
void SetBits(std::uint64_t* row, std::int32_t from, std::int32_t to) {
  std::int32_t word = from >> 6;
  const std::int32_t last = to >> 6;
  std::uint64_t mask = ~std::uint64_t(0) << (from & 63);
  for (; word < last; ++word) {
    row[word] |= mask;
    mask = ~std::uint64_t(0);
  }
  row[last] |= mask & (~std::uint64_t(0) >> (63 - (to & 63)));
}

}  // namespace

NdScanVoxelizer::NdScanVoxelizer(BaseObject* input, BaseThreadInterrupter* interrupter, const Vector& offset,
                                 const Vector& scale, double band, bool edgesOnly, const DistIdF& background)
    : input_(input),
      tree_(std::make_unique<DistIdTree>(background)),
      accessor_(std::make_unique<openvdb::tree::ValueAccessor<DistIdTree>>(*tree_)),
      interrupter_(interrupter),
      offset_(offset),
      scale_(scale),
      band_(std::fabs(band)),
      edgesOnly_(edgesOnly) {}

NdScanVoxelizer::NdScanVoxelizer(NdScanVoxelizer& other, tbb::split)
    : input_(other.input_),
      current_(other.current_),
      polygonOffset_(other.polygonOffset_),
      tree_(std::make_unique<DistIdTree>(other.tree_->background())),
      accessor_(std::make_unique<openvdb::tree::ValueAccessor<DistIdTree>>(*tree_)),
      interrupter_(other.interrupter_),
      offset_(other.offset_),
      scale_(other.scale_),
      band_(other.band_),
      edgesOnly_(other.edgesOnly_) {}

void NdScanVoxelizer::operator()(const tbb::blocked_range<std::int32_t>& range) {
  if (!input_ || Stop()) return;
  ScanObject(current_, range);
}

void NdScanVoxelizer::join(NdScanVoxelizer& other) {
  JoinCloserWins(*tree_, *other.tree_);
  accessor_->clear();
  skipped_ += other.skipped_;
  unscanned_ += other.unscanned_;
}

void NdScanVoxelizer::ScanObject(BaseObject* object, const tbb::blocked_range<std::int32_t>& range) {
  const std::int32_t polygonCount = HostTagElementCount(object, Tpolygon);
  const std::int32_t pointCount = HostTagElementCount(object, Tpoint);
  const auto* polygons = static_cast<const CPolygon*>(HostTagDataRead(object, Tpolygon));
  const auto* points = static_cast<const Vector*>(HostTagDataRead(object, Tpoint));
  const std::int32_t end = std::min(range.end(), polygonCount);
  if (!polygons) {
    skipped_ += std::max(0, end - range.begin());
    return;
  }
  const Matrix M = HostGetGlobalMatrix(object);
  auto inRange = [&](std::int32_t index) { return points && index >= 0 && index < pointCount; };
  // World units to voxel units.
  auto toVoxels = [&](std::int32_t index) { return Mul(M * points[index] - offset_, scale_); };

  for (std::int32_t i = range.begin(); i < end; ++i) {
    if (Stop()) return;
    const std::uint32_t id = std::uint32_t(i) + polygonOffset_;
    const CPolygon& polygon = polygons[i];
    const bool isTriangle = polygon.c == polygon.d;
    if (!inRange(polygon.a) || !inRange(polygon.b) || !inRange(polygon.c) || (!isTriangle && !inRange(polygon.d))) {
      ++skipped_;
      continue;
    }
    const Vector a = toVoxels(polygon.a), b = toVoxels(polygon.b), c = toVoxels(polygon.c);
    const Vector d = isTriangle ? c : toVoxels(polygon.d);
    if (!UsableCorner(a) || !UsableCorner(b) || !UsableCorner(c) || !UsableCorner(d)) {
      ++skipped_;
      continue;
    }
    pieceFailed_ = false;
    auto scan = [&](const Vector& A, const Vector& B, const Vector& C) {
      const openvdb::Coord origin(std::int32_t(std::lround(A.x)), std::int32_t(std::lround(A.y)),
                                  std::int32_t(std::lround(A.z)));
      const Vector o(origin.x(), origin.y(), origin.z());
      const Vector a0 = A - o, b0 = B - o, c0 = C - o;
      const float fa[3] = {float(a0.x), float(a0.y), float(a0.z)};
      const float fb[3] = {float(b0.x), float(b0.y), float(b0.z)};
      const float fc[3] = {float(c0.x), float(c0.y), float(c0.z)};
      ScanTriangle(A, B, C, MakeTriangleDistRecord(fa, fb, fc), origin, id);
    };
    scan(a, b, c);
    if (!isTriangle) scan(c, d, a);
    if (pieceFailed_) ++unscanned_;
  }
}

void NdScanVoxelizer::ScanTriangle(const Vector& A, const Vector& B, const Vector& C,
                                   const TriangleDistRecord& record, const openvdb::Coord& origin,
                                   std::uint32_t id) {
  // A voxel within the band lies within band of the triangle's plane, and on
  // the inner side of the plane through each edge across the triangle, or
  // within band beyond it. Each plane cuts every row of candidates to one
  // run. A triangle too flat for a trustworthy normal goes without them.
  boundCount_ = 0;
  const Vector n = Cross(B - A, C - A);
  const double nn = Dot(n, n);
  const double longest = std::max({Dot(B - A, B - A), Dot(C - A, C - A), Dot(C - B, C - B)});
  if (nn > 1e-16 * longest * longest) {
    const Vector unit = n * (1.0 / std::sqrt(nn));
    const double reach = band_ + kPlaneSlack;
    bounds_[boundCount_++] = {unit, A, -reach, reach};
    const Vector corners[3] = {A, B, C};
    for (int i = 0; i < 3; ++i) {
      const Vector& p = corners[i];
      Vector across = Cross(corners[(i + 1) % 3] - p, unit);
      across = across * (1.0 / std::sqrt(Dot(across, across)));
      if (Dot(across, corners[(i + 2) % 3] - p) > 0.0) across = -across;
      bounds_[boundCount_++] = {across, p, -std::numeric_limits<double>::infinity(), reach};
    }
  }
  ScanPiece(A, B, C, record, origin, id);
}

// Every piece is swept and evaluated against the whole triangle's record: a
// voxel whose nearest point of the triangle lies on this piece is a candidate
// of this piece.
void NdScanVoxelizer::ScanPiece(const Vector& A, const Vector& B, const Vector& C,
                                const TriangleDistRecord& record, const openvdb::Coord& origin, std::uint32_t id) {
  const Vector lo(std::min({A.x, B.x, C.x}), std::min({A.y, B.y, C.y}), std::min({A.z, B.z, C.z}));
  const Vector hi(std::max({A.x, B.x, C.x}), std::max({A.y, B.y, C.y}), std::max({A.z, B.z, C.z}));
  if (MaxAbs(hi - lo) > kMaxPieceSpan) {
    // A large triangle takes long: ask for a break between its pieces too.
    if (Stop()) return;
    const Vector ab = Midpoint(A, B), bc = Midpoint(B, C), ca = Midpoint(C, A);
    ScanPiece(A, ab, ca, record, origin, id);
    ScanPiece(ab, B, bc, record, origin, id);
    ScanPiece(ca, bc, C, record, origin, id);
    ScanPiece(ab, bc, ca, record, origin, id);
    return;
  }

  // Voxels within the band of the piece lie in its box widened by the band.
  lo_ = openvdb::Coord(std::int32_t(std::ceil(lo.x - band_)), std::int32_t(std::ceil(lo.y - band_)),
                       std::int32_t(std::ceil(lo.z - band_)));
  const openvdb::Coord top(std::int32_t(std::floor(hi.x + band_)), std::int32_t(std::floor(hi.y + band_)),
                           std::int32_t(std::floor(hi.z + band_)));
  dims_ = top - lo_ + openvdb::Coord(1);
  if (dims_.x() <= 0 || dims_.y() <= 0 || dims_.z() <= 0) return;  // no voxel centre within the band
  wordsPerRow_ = (dims_.x() + 63) >> 6;
  const std::int64_t words = std::int64_t(wordsPerRow_) * dims_.y() * dims_.z();
  if (words > candidates_.Count() && !candidates_.Resize(words)) {
    pieceFailed_ = true;
    return;
  }
  std::memset(candidates_.Data(), 0, std::size_t(words) * sizeof(std::uint64_t));
  MarkSweepCandidates(A, B, C);
  EvaluateCandidates(record, origin, id);
}

// Sweep from edge AB towards C: line k joins A + k (C - A) / m and
// B + k (C - B) / m, samples along a line are one voxel apart on its longest
// axis. A last line through C and a last sample at each line's end cover what
// the whole steps fall short of.
void NdScanVoxelizer::MarkSweepCandidates(const Vector& A, const Vector& B, const Vector& C) {
  auto sweepLine = [this](const Vector& P, const Vector& Q) {
    const Vector u = Q - P;
    double m = MaxAbs(u);
    if (m == 0.0) m = kTinySpan;
    const Vector step = u * (1.0 / m);
    const std::int64_t count = std::int64_t(m);
    for (std::int64_t j = 0; j <= count; ++j) MarkBox(P + step * double(j));
    if (double(count) < m) MarkBox(Q);
  };
  const Vector CA = C - A, CB = C - B;
  double m = std::max(MaxAbs(CA), MaxAbs(CB));
  if (m == 0.0) m = kTinySpan;
  const Vector stepP = CA * (1.0 / m), stepQ = CB * (1.0 / m);
  const std::int64_t count = std::int64_t(m);
  for (std::int64_t k = 0; k <= count; ++k) sweepLine(A + stepP * double(k), B + stepQ * double(k));
  if (double(count) < m) sweepLine(C, C);
}

// Marks the voxels within band + one sample reach of a sample, on every axis.
void NdScanVoxelizer::MarkBox(const Vector& sample) {
  const double reach = band_ + kSampleReach + kSlack;
  const openvdb::Coord top = lo_ + dims_ - openvdb::Coord(1);
  const std::int32_t x0 = std::max(lo_.x(), CeilToInt(sample.x - reach)) - lo_.x();
  const std::int32_t x1 = std::min(top.x(), FloorToInt(sample.x + reach)) - lo_.x();
  const std::int32_t y0 = std::max(lo_.y(), CeilToInt(sample.y - reach)) - lo_.y();
  const std::int32_t y1 = std::min(top.y(), FloorToInt(sample.y + reach)) - lo_.y();
  const std::int32_t z0 = std::max(lo_.z(), CeilToInt(sample.z - reach)) - lo_.z();
  const std::int32_t z1 = std::min(top.z(), FloorToInt(sample.z + reach)) - lo_.z();
  if (x0 > x1 || y0 > y1 || z0 > z1) return;
  std::uint64_t* bits = candidates_.Data();
  if (wordsPerRow_ == 1) {
    const std::uint64_t mask = (~std::uint64_t(0) << x0) & (~std::uint64_t(0) >> (63 - x1));
    for (std::int32_t z = z0; z <= z1; ++z) {
      std::uint64_t* row = bits + std::int64_t(z) * dims_.y() + y0;
      for (std::int32_t y = y0; y <= y1; ++y) *row++ |= mask;
    }
    return;
  }
  for (std::int32_t z = z0; z <= z1; ++z)
    for (std::int32_t y = y0; y <= y1; ++y)
      SetBits(bits + (std::int64_t(z) * dims_.y() + y) * wordsPerRow_, x0, x1);
}

// Each candidate is evaluated once; the closer value wins, the first on ties.
void NdScanVoxelizer::EvaluateCandidates(const TriangleDistRecord& record, const openvdb::Coord& origin,
                                         std::uint32_t id) {
  using LeafT = DistIdTree::LeafNodeType;
  const double bandSq = band_ * band_;
  const std::uint64_t* bits = candidates_.Data();
  const openvdb::Coord rel = lo_ - origin;
  LeafT* leaf = nullptr;
  DistIdF* values = nullptr;
  openvdb::Coord leafOrigin;
  for (std::int32_t z = 0; z < dims_.z(); ++z) {
    for (std::int32_t y = 0; y < dims_.y(); ++y) {
      // The run of the row inside every bound, in box units.
      double first = 0.0, last = double(dims_.x() - 1);
      for (int b = 0; b < boundCount_; ++b) {
        const PlaneBound& bound = bounds_[b];
        const Vector& u = bound.normal;
        const double h = u.x * (lo_.x() - bound.point.x) + u.y * (lo_.y() + y - bound.point.y) +
                         u.z * (lo_.z() + z - bound.point.z);
        if (std::fabs(u.x) > 1e-9) {
          double x0 = (bound.below - h) / u.x, x1 = (bound.above - h) / u.x;
          if (x0 > x1) std::swap(x0, x1);
          first = std::max(first, x0);
          last = std::min(last, x1);
        } else if (h < bound.below || h > bound.above) {
          first = 1.0, last = 0.0;
        }
      }
      if (first > last) continue;
      const std::int32_t from = CeilToInt(first), to = FloorToInt(last);
      if (from > to) continue;
      const std::uint64_t* row = bits + (std::int64_t(z) * dims_.y() + y) * wordsPerRow_;
      for (std::int32_t w = from >> 6; w <= to >> 6; ++w) {
        std::uint64_t word = row[w];
        if (w == from >> 6) word &= ~std::uint64_t(0) << (from & 63);
        if (w == to >> 6) word &= ~std::uint64_t(0) >> (63 - (to & 63));
        for (; word; word &= word - 1) {
          const std::int32_t x = w * 64 + __builtin_ctzll(word);
          const float distSq = PointTriangleDistSq(
              record, MakeLane4(float(rel.x() + x), float(rel.y() + y), float(rel.z() + z)));
          if (double(distSq) > bandSq) continue;
          const openvdb::Coord xyz(lo_.x() + x, lo_.y() + y, lo_.z() + z);
          // Neighbours of a row share a leaf: keep it rather than descend again.
          if (!leaf || (xyz & ~openvdb::Int32(LeafT::DIM - 1)) != leafOrigin) {
            leaf = accessor_->touchLeaf(xyz);
            leafOrigin = leaf->origin();
            values = leaf->buffer().data();
          }
          const openvdb::Index offset = LeafT::coordToOffset(xyz);
          if (std::fabs(values[offset].distance) > distSq) {
            values[offset] = DistIdF(-distSq, id);
            leaf->setActiveState(offset, true);
          }
        }
      }
    }
  }
}

bool VoxelizeNdScan(BaseObject* input, DistIdTree::Ptr* outputHolder, BaseThreadInterrupter* interrupter,
                    const Vector& offset, const Vector& scale, double band, bool edgesOnly, bool threaded) {
  if (!outputHolder || !*outputHolder) return false;
  if (!std::isfinite(band) || std::fabs(band) > kMaxBand) {
    HostPrintF("Nd-scan voxelizer: a band radius of %g voxels is not usable (finite, at most %g); nothing voxelized",
               band, kMaxBand);
    return true;
  }

  DistIdTree& output = **outputHolder;
  // The scratch trees share the output's background, so that their nodes move
  // over without a rewrite of their inactive values.
  NdScanVoxelizer root(input, interrupter, offset, scale, band, edgesOnly, output.background());
  if (input) {
    std::uint32_t polygonOffset = 0;
    bool visited = false;
    // The input object, then its descendants in pre-order. The walk keeps its
    // callback in host memory; without it nothing is visited.
    const bool walked = WalkObjectHierarchy(input, [&root, &polygonOffset, &visited, threaded](BaseObject* object) {
      visited = true;
      const std::int32_t count = HostTagElementCount(object, Tpolygon);
      if (count <= 0) return true;
      root.SetCurrentObject(object, polygonOffset);
      const tbb::blocked_range<std::int32_t> polygons(0, count, NdScanVoxelizer::kGrain);
      if (!threaded || count < NdScanVoxelizer::kGrain) {
        root(polygons);
      } else {
        tbb::affinity_partitioner partitioner;
        tbb::task_group_context context;
        tbb::parallel_reduce(polygons, root, partitioner, context);
      }
      polygonOffset += std::uint32_t(count);
      return true;
    }, true);
    if (!walked || !visited) HostPrint("Nd-scan voxelizer: out of memory while walking the input");
  }

  output.clearAllAccessors();
  root.Tree().clearAllAccessors();
  output.merge(root.Tree(), openvdb::MERGE_ACTIVE_STATES);

  if (root.SkippedPolygons() > 0)
    HostPrintF("Nd-scan voxelizer: skipped %lld polygons with a corner index out of range, or a corner that is not "
               "finite or too far from the origin for the voxel size",
               static_cast<long long>(root.SkippedPolygons()));
  if (root.UnscannedPolygons() > 0)
    HostPrintF("Nd-scan voxelizer: out of memory; %lld polygons not fully scanned",
               static_cast<long long>(root.UnscannedPolygons()));
  return true;
}
