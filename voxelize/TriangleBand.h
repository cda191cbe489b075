// The band of a triangle (the points within a radius of it) bounded by a few
// half-spaces inside a box of whole voxels: the box of the triangle widened by
// the radius, the two sides of its plane, the outer side of each edge and of
// each corner. Every voxel centre within the band lies inside all of them;
// some voxels inside them lie beyond the band. All in voxel units, in the
// frame of the triangle's distance record (relative to a whole voxel near it).
#pragma once

#include <algorithm>
#include <cmath>

#include "voxelize/TriangleDistance.h"

inline double Component(const TriangleDistRecord::Vec& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// w . p <= k holds for every point p within the band of the triangle.
struct HalfSpace {
  TriangleDistRecord::Vec w;
  double k;
};

// The band of one triangle as a convex set of half-spaces inside a box of
// whole voxels, all relative to a whole voxel near the triangle, and the order
// in which to walk it: slices across `slice`, rows along `row`.
struct TriangleBand {
  HalfSpace planes[10];
  int planeCount = 0;
  int lo[3], hi[3];
  int slice = 2, mid = 1, row = 0;

  void Add(const TriangleDistRecord::Vec& w, double k) { planes[planeCount++] = {w, k}; }
};

// The band of radius `radius` around the triangle of r; false when its box
// holds no whole voxel.
bool MakeTriangleBand(const TriangleDistRecord& r, double radius, TriangleBand& band);

// The extent along `mid` of the band's cross-section at slice s: the box's
// rectangle in (row, mid) cut by every half-space. False when it is empty.
bool MidExtent(const TriangleBand& band, int s, double* from, double* to);

// The whole voxels along `row` inside every half-space at (slice s, mid m).
inline bool RowRun(const TriangleBand& band, int s, int m, int* from, int* to) {
  double first = band.lo[band.row], last = band.hi[band.row];
  for (int i = 0; i < band.planeCount; ++i) {
    const HalfSpace& h = band.planes[i];
    const double wr = Component(h.w, band.row);
    const double k = h.k - Component(h.w, band.slice) * s - Component(h.w, band.mid) * m;
    if (wr > 1e-12) {
      last = std::min(last, k / wr);
    } else if (wr < -1e-12) {
      first = std::max(first, k / wr);
    } else if (k < 0.0) {
      return false;
    }
  }
  if (first > last) return false;
  *from = int(std::ceil(first));
  *to = int(std::floor(last));
  return *from <= *to;
}
