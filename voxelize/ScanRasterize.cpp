#include "voxelize/ScanRasterize.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Edges shorter than this (squared, voxel units) are measured as their nearer end.
constexpr double kShortEdgeSq = 1e-10;
// A triangle whose squared normal falls below this share of its squared
// longest edge to the fourth power has no usable plane: it is measured by its
// edges, which then hold its whole surface within rounding.
constexpr double kFlatRatio = 1e-20;
// Every bound of the visited region is widened by this much (voxel units), so
// that rounding never drops a voxel at exactly the band's distance.
constexpr double kReachSlack = 1e-6;
// Below this height over its longest edge (voxel units) a triangle is scanned
// by the capsule around that edge widened by the height: its plane's slab
// would be no cheaper and is less certain.
constexpr double kThinHeight = 1e-3;
// Double rounding of a normal, relative to |edge|² / |normal| as an angle.
constexpr double kNormalRounding = 1e-15;
// Past this widening the plane's slab is not trusted; the capsule is used.
constexpr double kMaxPlaneSlack = 1e-2;

inline std::int32_t Ceil(double v) { return std::int32_t(std::ceil(v)); }
inline std::int32_t Floor(double v) { return std::int32_t(std::floor(v)); }

int LargestAxis(const openvdb::Vec3d& v) {
  const double x = std::fabs(v[0]), y = std::fabs(v[1]), z = std::fabs(v[2]);
  return x >= y && x >= z ? 0 : (y >= z ? 1 : 2);
}

}  // namespace

ScanRasterizer::ScanRasterizer(Accessor& accessor, double band, BaseThreadInterrupter* interrupter)
    : accessor_(accessor), band_(std::fabs(band)), bandSq_(band * band), interrupter_(interrupter) {}

void ScanRasterizer::SetTriangle(const Vector& A, const Vector& B, const Vector& C, std::uint32_t id,
                                 bool edgesOnly) {
  id_ = id;
  origin_ = openvdb::Coord(std::int32_t(std::lround(A.x)), std::int32_t(std::lround(A.y)),
                           std::int32_t(std::lround(A.z)));
  const Vec3d o(origin_.x(), origin_.y(), origin_.z());
  corner_[0] = Vec3d(A.x, A.y, A.z) - o;
  corner_[1] = Vec3d(B.x, B.y, B.z) - o;
  corner_[2] = Vec3d(C.x, C.y, C.z) - o;
  double longestSq = 0.0;
  for (int i = 0; i < 3; ++i) {
    edge_[i] = corner_[(i + 1) % 3] - corner_[i];
    const double lenSq = edge_[i].lengthSqr();
    edgeInvLenSq_[i] = lenSq < kShortEdgeSq ? 0.0 : 1.0 / lenSq;
    longestSq = std::max(longestSq, lenSq);
  }
  normal_ = edge_[0].cross(corner_[2] - corner_[0]);
  const double normalSq = normal_.lengthSqr();
  planar_ = !edgesOnly && normalSq > kFlatRatio * longestSq * longestSq;
  normalInvLenSq_ = planar_ ? 1.0 / normalSq : 0.0;
  for (int i = 0; i < 3; ++i) inward_[i] = normal_.cross(edge_[i]);
}

double ScanRasterizer::EdgesDistSq(const Vec3d& p) const {
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i) {
    const Vec3d sp = p - corner_[i];
    double d2;
    if (edgeInvLenSq_[i] == 0.0) {
      d2 = std::min(sp.lengthSqr(), (p - corner_[(i + 1) % 3]).lengthSqr());
    } else {
      const double t = std::clamp(sp.dot(edge_[i]) * edgeInvLenSq_[i], 0.0, 1.0);
      d2 = (sp - edge_[i] * t).lengthSqr();
    }
    best = std::min(best, d2);
  }
  return best;
}

// Inside the prism over the triangle the nearest point is the foot on its
// plane; outside it, the nearest point lies on an edge.
double ScanRasterizer::DistSq(const Vec3d& p) const {
  if (planar_ && (p - corner_[0]).dot(inward_[0]) >= 0.0 && (p - corner_[1]).dot(inward_[1]) >= 0.0 &&
      (p - corner_[2]).dot(inward_[2]) >= 0.0) {
    const double h = (p - corner_[0]).dot(normal_);
    return h * h * normalInvLenSq_;
  }
  return EdgesDistSq(p);
}

void ScanRasterizer::EvalVoxel(const openvdb::Coord& xyz) {
  ++evaluated_;
  const Vec3d p(double(xyz.x() - origin_.x()), double(xyz.y() - origin_.y()), double(xyz.z() - origin_.z()));
  const double d2 = DistSq(p);
  if (!(d2 <= bandSq_)) return;
  const float distance = float(d2);
  if (std::fabs(accessor_.getValue(xyz).distance) > distance) accessor_.setValue(xyz, DistIdF(-distance, id_));
}

bool ScanRasterizer::ScanTriangle(const Vector& A, const Vector& B, const Vector& C, std::uint32_t id) {
  SetTriangle(A, B, C, id, false);
  int longest = 0;
  for (int i = 1; i < 3; ++i)
    if (edge_[i].lengthSqr() > edge_[longest].lengthSqr()) longest = i;
  const double longestLen = edge_[longest].length();
  const double normalLen = normal_.length();
  const double height = longestLen > 0.0 ? normalLen / longestLen : 0.0;
  if (planar_ && height >= kThinHeight) {
    // The plane's unit normal is off by about this angle; over the
    // triangle's reach that moves the slab by the slack.
    const double slack = kNormalRounding * longestLen * longestLen / normalLen * (longestLen + band_);
    if (slack <= kMaxPlaneSlack) return ScanColumns(band_ + kReachSlack + slack);
  }
  // Every point of the triangle lies within its height of the longest edge.
  return ScanCapsule(corner_[longest], corner_[(longest + 1) % 3], band_ + height + kReachSlack);
}

bool ScanRasterizer::ScanTriangleEdges(const Vector& A, const Vector& B, const Vector& C, std::uint32_t id) {
  SetTriangle(A, B, C, id, true);
  for (int i = 0; i < 3; ++i)
    if (!ScanCapsule(corner_[i], corner_[(i + 1) % 3], band_ + kReachSlack)) return false;
  return true;
}

// A voxel V within reach of the triangle projects, along the axis w the
// normal leans to most, within reach of the projected triangle: its row v
// meets the projection within [v - reach, v + reach], and its column u lies
// within reach of that part. Along w, V lies in the slab |n.(V - A)| <= reach
// and within reach of the triangle's extent.
bool ScanRasterizer::ScanColumns(double reach) {
  const Vec3d unit = normal_ / normal_.length();
  const int w = LargestAxis(unit), u = (w + 1) % 3, v = (w + 2) % 3;
  const Vec3d& a = corner_[0];
  double vMin = a[v], vMax = a[v], wMin = a[w], wMax = a[w];
  for (const Vec3d& c : corner_) {
    vMin = std::min(vMin, c[v]);
    vMax = std::max(vMax, c[v]);
    wMin = std::min(wMin, c[w]);
    wMax = std::max(wMax, c[w]);
  }
  const double halfSlab = reach / std::fabs(unit[w]);
  openvdb::Coord xyz;
  const std::int32_t rowFirst = Ceil(vMin - reach), rowLast = Floor(vMax + reach);
  for (std::int32_t row = rowFirst; row <= rowLast; ++row) {
    if (StopAtRow(row - rowFirst)) return false;
    // The projected triangle's extent along u within the strip of this row.
    const double low = row - reach, high = row + reach;
    double uMin = std::numeric_limits<double>::infinity(), uMax = -uMin;
    for (int i = 0; i < 3; ++i) {
      const Vec3d& p = corner_[i];
      const Vec3d& q = corner_[(i + 1) % 3];
      if (p[v] >= low && p[v] <= high) {
        uMin = std::min(uMin, p[u]);
        uMax = std::max(uMax, p[u]);
      }
      for (const double bound : {low, high}) {
        if ((p[v] - bound) * (q[v] - bound) < 0.0) {
          const double at = p[u] + (bound - p[v]) / (q[v] - p[v]) * (q[u] - p[u]);
          uMin = std::min(uMin, at);
          uMax = std::max(uMax, at);
        }
      }
    }
    if (uMin > uMax) continue;
    xyz[v] = origin_[v] + row;
    for (std::int32_t column = Ceil(uMin - reach), last = Floor(uMax + reach); column <= last; ++column) {
      const double centre = a[w] - (unit[u] * (column - a[u]) + unit[v] * (row - a[v])) / unit[w];
      const std::int32_t first = Ceil(std::max(centre - halfSlab, wMin - reach));
      const std::int32_t end = Floor(std::min(centre + halfSlab, wMax + reach));
      xyz[u] = origin_[u] + column;
      for (std::int32_t depth = first; depth <= end; ++depth) {
        xyz[w] = origin_[w] + depth;
        EvalVoxel(xyz);
      }
    }
  }
  return true;
}

// A voxel V within reach of segment PQ, in the slice of its coordinate c along
// the segment's longest axis m, is within reach of the part of the segment
// with m in [c - reach, c + reach], on the other two axes too.
bool ScanRasterizer::ScanCapsule(const Vec3d& P, const Vec3d& Q, double reach) {
  const Vec3d d = Q - P;
  const int m = LargestAxis(d), s = (m + 1) % 3, t = (m + 2) % 3;
  openvdb::Coord xyz;
  const std::int32_t sliceFirst = Ceil(std::min(P[m], Q[m]) - reach);
  const std::int32_t sliceLast = Floor(std::max(P[m], Q[m]) + reach);
  for (std::int32_t slice = sliceFirst; slice <= sliceLast; ++slice) {
    if (StopAtRow(slice - sliceFirst)) return false;
    double from = 0.0, to = 1.0;
    if (d[m] != 0.0) {
      from = (slice - reach - P[m]) / d[m];
      to = (slice + reach - P[m]) / d[m];
      if (from > to) std::swap(from, to);
      from = std::max(from, 0.0);
      to = std::min(to, 1.0);
      if (from > to) continue;
    }
    const Vec3d Y0 = P + d * from, Y1 = P + d * to;
    xyz[m] = origin_[m] + slice;
    const std::int32_t sLast = Floor(std::max(Y0[s], Y1[s]) + reach);
    const std::int32_t tFirst = Ceil(std::min(Y0[t], Y1[t]) - reach);
    const std::int32_t tLast = Floor(std::max(Y0[t], Y1[t]) + reach);
    for (std::int32_t i = Ceil(std::min(Y0[s], Y1[s]) - reach); i <= sLast; ++i) {
      xyz[s] = origin_[s] + i;
      for (std::int32_t j = tFirst; j <= tLast; ++j) {
        xyz[t] = origin_[t] + j;
        EvalVoxel(xyz);
      }
    }
  }
  return true;
}
