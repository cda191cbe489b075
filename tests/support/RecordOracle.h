// A brute-force oracle for the mesh voxelizers: exact squared distances, in
// double, from voxel centres to the records of a flat input record, found by
// looking at every record, and scenes of records built directly.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "source/common/MeshInput.h"

namespace fixture {

struct P3 {
  double x, y, z;
  P3 operator+(const P3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  P3 operator-(const P3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  P3 operator*(double s) const { return {x * s, y * s, z * s}; }
};
inline double Dot(const P3& u, const P3& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }
inline P3 Cross(const P3& u, const P3& v) { return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x}; }

inline double ExactSegmentDistSq(const P3& p, const P3& s, const P3& t) {
  const P3 st = t - s;
  const double len2 = Dot(st, st);
  const double u = len2 > 0.0 ? std::clamp(Dot(p - s, st) / len2, 0.0, 1.0) : 0.0;
  const P3 q = p - (s + st * u);
  return Dot(q, q);
}

// Inside the prism over the triangle: the distance to its plane; otherwise
// the nearest edge. A triangle without area is its edges.
inline double ExactTriangleDistSq(const P3& p, const P3& a, const P3& b, const P3& c) {
  const P3 n = Cross(b - a, c - a);
  const double n2 = Dot(n, n);
  const double longest = std::max({Dot(b - a, b - a), Dot(c - a, c - a), Dot(c - b, c - b)});
  const bool inside = n2 > 1e-24 * longest * longest && Dot(Cross(b - a, p - a), n) >= 0 &&
                      Dot(Cross(c - b, p - b), n) >= 0 && Dot(Cross(a - c, p - c), n) >= 0;
  if (!inside) return std::min({ExactSegmentDistSq(p, a, b), ExactSegmentDistSq(p, b, c), ExactSegmentDistSq(p, c, a)});
  const double h = Dot(p - a, n);
  return h * h / n2;
}

// A flat input record built by hand (points in voxel units).
struct Records : MeshInput {
  std::uint32_t Point(double x, double y, double z) {
    points.Append({float(x), float(y), float(z)});
    return std::uint32_t(points.Count() - 1);
  }
  void Record(std::uint32_t a, std::uint32_t b, std::uint32_t c = INVALID_IDX, std::uint32_t d = INVALID_IDX) {
    polygons.Append({a, b, c, d});
  }
  P3 At(std::uint32_t i) const { return {points[i].x, points[i].y, points[i].z}; }
};

// Squared distance from p to record i, as a user expects it: a segment, a
// triangle, a quad as (a, b, c) and (a, d, c); with edgesOnly a polygon's sides.
inline double ExactRecordDistSq(const Records& r, std::int64_t i, const P3& p, bool edgesOnly) {
  const MeshPolygon& q = r.polygons[i];
  if (q.c == INVALID_IDX) return ExactSegmentDistSq(p, r.At(q.a), r.At(q.b));
  std::vector<P3> c = {r.At(q.a), r.At(q.b), r.At(q.c)};
  if (q.d != INVALID_IDX) c.push_back(r.At(q.d));
  if (edgesOnly) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < c.size(); ++k) best = std::min(best, ExactSegmentDistSq(p, c[k], c[(k + 1) % c.size()]));
    return best;
  }
  double best = ExactTriangleDistSq(p, c[0], c[1], c[2]);
  if (c.size() == 4) best = std::min(best, ExactTriangleDistSq(p, c[0], c[3], c[2]));
  return best;
}

// The closest record to p, and how far the closest other record is.
struct Nearest {
  double distSq = std::numeric_limits<double>::infinity();
  std::uint32_t id = INVALID_IDX;
  double runnerUp = std::numeric_limits<double>::infinity();
};

inline Nearest FindNearest(const Records& r, const P3& p, bool edgesOnly, const std::vector<bool>* skip = nullptr) {
  Nearest n;
  for (std::int64_t i = 0; i < r.polygons.Count(); ++i) {
    if (skip && (*skip)[std::size_t(i)]) continue;
    const double d2 = ExactRecordDistSq(r, i, p, edgesOnly);
    if (d2 < n.distSq) {
      n.runnerUp = n.distSq;
      n.distSq = d2;
      n.id = std::uint32_t(i);
    } else {
      n.runnerUp = std::min(n.runnerUp, d2);
    }
  }
  return n;
}

// Whole voxels around every point of the record, widened by margin voxels.
inline void RecordBox(const Records& r, double margin, int lo[3], int hi[3]) {
  double l[3] = {1e300, 1e300, 1e300}, h[3] = {-1e300, -1e300, -1e300};
  for (const MeshPoint& p : r.points) {
    const double v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(v[k]) || std::fabs(v[k]) > 1e7) continue;
      l[k] = std::min(l[k], v[k]);
      h[k] = std::max(h[k], v[k]);
    }
  }
  for (int k = 0; k < 3; ++k) {
    lo[k] = int(std::floor(l[k] - margin));
    hi[k] = int(std::ceil(h[k] + margin));
  }
}

}  // namespace fixture
