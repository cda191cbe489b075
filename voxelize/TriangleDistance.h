// Squared distances from a point to a segment and to a triangle: the one
// home of these kernels. Two forms live here, on purpose:
//
// - The closest-point form (namespace closest_point) finds the closest point
//   with OpenVDB's closestPointOnTriangleToPoint, or a clamped projection for
//   a segment, and measures to it. The dual, level-set repair and scan
//   voxelizers measure with it; their stored results follow its rounding to
//   the bit, so it must not be swapped for the record form.
// - The record form precomputes what depends on the triangle alone (its unit
//   normal, and per edge its direction and its in-plane outward normal) into
//   a TriangleDistRecord; a point then costs three dot products to tell
//   whether it lies over the triangle (its distance is the plane's) and
//   otherwise the distance to the nearest edge. The nd-scan measures with it.
//
// The record form is double, not float: on a long thin triangle (hundreds of
// voxels long, a few wide) the single-precision region method misplaces the
// closest point by tenths of a voxel, which moves voxels across the band's
// edge.
//
// All positions are in one frame of the caller's choosing (the voxelizers use
// voxel units; the nd-scan relative to a whole voxel near the triangle).
#pragma once

#include <openvdb/math/Proximity.h>
#include <openvdb/math/Vec3.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace closest_point {

// Squared distance from p to segment ab; a segment shorter than 1e-5 voxels
// counts as its nearer end.
inline double SegmentDistSq(const openvdb::Vec3d& p, const openvdb::Vec3d& a, const openvdb::Vec3d& b) {
  const openvdb::Vec3d ab = b - a;
  const double length2 = ab.lengthSqr();
  if (length2 < 1e-10) return std::min((p - a).lengthSqr(), (p - b).lengthSqr());
  const double t = std::clamp((p - a).dot(ab) / length2, 0.0, 1.0);
  return (p - (a + ab * t)).lengthSqr();
}

// Squared distance from p to triangle abc.
inline double TriangleDistSq(const openvdb::Vec3d& p, const openvdb::Vec3d& a, const openvdb::Vec3d& b,
                             const openvdb::Vec3d& c) {
  openvdb::Vec3d uvw;
  return (p - openvdb::math::closestPointOnTriangleToPoint(a, b, c, p, uvw)).lengthSqr();
}

// Squared distance from p to the nearest of the sides ab, bc and ca.
inline double SidesDistSq(const openvdb::Vec3d& p, const openvdb::Vec3d& a, const openvdb::Vec3d& b,
                          const openvdb::Vec3d& c) {
  return std::min({SegmentDistSq(p, a, b), SegmentDistSq(p, b, c), SegmentDistSq(p, c, a)});
}

}  // namespace closest_point

struct TriangleDistRecord {
  struct Vec {
    double x = 0.0, y = 0.0, z = 0.0;
  };
  Vec corner[3];      // A, B, C
  Vec edge[3];        // B - A, C - B, A - C: edge i runs from corner i
  double invLenSq[3]; // 1 / |edge i|^2; 0 for an edge of no length
  // Only for a triangle with a trustworthy normal (not flat):
  bool flat = true;
  Vec normal;         // unit
  Vec outward[3];     // unit, in the plane, perpendicular to edge i, away from the triangle
  double outwardAt[3];// outward[i] . corner[i]
};

namespace triangle_distance {
using Vec = TriangleDistRecord::Vec;
inline double Dot(const Vec& u, const Vec& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }
inline Vec Sub(const Vec& u, const Vec& v) { return {u.x - v.x, u.y - v.y, u.z - v.z}; }
inline Vec Cross(const Vec& u, const Vec& v) {
  return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}
inline Vec Scaled(const Vec& u, double s) { return {u.x * s, u.y * s, u.z * s}; }

// Squared distance from p to edge i of the record.
inline double EdgeDistSq(const TriangleDistRecord& r, int i, const Vec& p) {
  const Vec sp = Sub(p, r.corner[i]);
  const double t = std::min(std::max(Dot(sp, r.edge[i]) * r.invLenSq[i], 0.0), 1.0);
  const Vec q = Sub(sp, Scaled(r.edge[i], t));
  return Dot(q, q);
}
}  // namespace triangle_distance

// The record of triangle (A, B, C). A triangle whose normal is not
// trustworthy (collinear corners, or a needle thinner than 1e-10 of its
// length) counts as flat: its distance is that of its nearest edge, off by at
// most its width.
inline TriangleDistRecord MakeTriangleDistRecord(const double A[3], const double B[3], const double C[3]) {
  using namespace triangle_distance;
  TriangleDistRecord r;
  r.corner[0] = {A[0], A[1], A[2]};
  r.corner[1] = {B[0], B[1], B[2]};
  r.corner[2] = {C[0], C[1], C[2]};
  double longest = 0.0;
  for (int i = 0; i < 3; ++i) {
    r.edge[i] = Sub(r.corner[(i + 1) % 3], r.corner[i]);
    const double lenSq = Dot(r.edge[i], r.edge[i]);
    r.invLenSq[i] = lenSq > 0.0 ? 1.0 / lenSq : 0.0;
    longest = std::max(longest, lenSq);
  }
  const Vec n = Cross(r.edge[0], Sub(r.corner[2], r.corner[0]));
  const double nn = Dot(n, n);
  r.flat = !(nn > 1e-20 * longest * longest);
  if (r.flat) return r;
  r.normal = Scaled(n, 1.0 / std::sqrt(nn));
  for (int i = 0; i < 3; ++i) {
    const Vec out = Cross(r.edge[i], r.normal);  // points away from the triangle for a right-handed normal
    r.outward[i] = Scaled(out, 1.0 / std::sqrt(Dot(out, out)));
    r.outwardAt[i] = Dot(r.outward[i], r.corner[i]);
  }
  return r;
}

// Squared distance from p to the triangle of a record that is not flat, once
// its sides are known: h, the height of p over the triangle's plane
// (normal . (p - corner 0)), and e[i], how far p lies beyond the line of edge
// i (outward[i] . p - outwardAt[i]; positive beyond). A caller that walks a
// row steps h and e by additions and calls this for each voxel.
inline double DistSqFromSides(const TriangleDistRecord& r, const TriangleDistRecord::Vec& p, double h,
                              const double e[3]) {
  if (e[0] <= 0.0 && e[1] <= 0.0 && e[2] <= 0.0) return h * h;  // over the triangle: the plane's distance
  // Beside it: the nearest point is on an edge whose line p lies beyond.
  double distSq = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 3; ++i)
    if (e[i] > 0.0) distSq = std::min(distSq, triangle_distance::EdgeDistSq(r, i, p));
  return distSq;
}

// Squared distance from p to the triangle of the record.
inline double PointTriangleDistSq(const TriangleDistRecord& r, const TriangleDistRecord::Vec& p) {
  using namespace triangle_distance;
  // A flat triangle has no sides to tell: the nearest point is on an edge.
  if (r.flat) return std::min({EdgeDistSq(r, 0, p), EdgeDistSq(r, 1, p), EdgeDistSq(r, 2, p)});
  const double e[3] = {Dot(r.outward[0], p) - r.outwardAt[0], Dot(r.outward[1], p) - r.outwardAt[1],
                       Dot(r.outward[2], p) - r.outwardAt[2]};
  return DistSqFromSides(r, p, Dot(r.normal, Sub(p, r.corner[0])), e);
}
