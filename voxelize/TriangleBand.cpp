#include "voxelize/TriangleBand.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Every bound of a triangle's band is widened by this (voxel units), far
// beyond the double rounding of the bounds, so that no voxel within the band
// falls outside them.
constexpr double kBoundSlack = 1e-6;


using Vec = TriangleDistRecord::Vec;
using triangle_distance::Cross;
using triangle_distance::Dot;
using triangle_distance::Scaled;
using triangle_distance::Sub;

Vec Unit(const Vec& v) { return Scaled(v, 1.0 / std::sqrt(Dot(v, v))); }

// For any unit w, the triangle lies within w . p <= max over its corners of
// w . corner, so its band within that plus the band.
void AddSupport(TriangleBand& band, const TriangleDistRecord& r, const Vec& w, double reach) {
  const double top = std::max({Dot(w, r.corner[0]), Dot(w, r.corner[1]), Dot(w, r.corner[2])});
  band.Add(w, top + reach);
}

void ChooseAxes(TriangleBand& band, const Vec& across) {
  // Slices across the axis the triangle faces most, rows along the one it
  // faces least: rows then run long inside the band.
  const double a[3] = {std::fabs(across.x), std::fabs(across.y), std::fabs(across.z)};
  band.slice = int(std::max_element(a, a + 3) - a);
  band.row = int(std::min_element(a, a + 3) - a);
  if (band.row == band.slice) band.row = (band.slice + 1) % 3;
  band.mid = 3 - band.slice - band.row;
}

}  // namespace

// Bounds of the band: the box of the triangle widened by the band, the two
// sides of its plane, the outer side of each edge and of each corner, each
// widened by the band. A flat triangle (its corners on one line, or nearly)
// is bounded like its longest edge: a square tube around it.
bool MakeTriangleBand(const TriangleDistRecord& r, double radius, TriangleBand& band) {
  const double reach = radius + kBoundSlack;
  for (int axis = 0; axis < 3; ++axis) {
    const double c0 = Component(r.corner[0], axis), c1 = Component(r.corner[1], axis),
                 c2 = Component(r.corner[2], axis);
    band.lo[axis] = int(std::ceil(std::min({c0, c1, c2}) - reach));
    band.hi[axis] = int(std::floor(std::max({c0, c1, c2}) + reach));
    if (band.lo[axis] > band.hi[axis]) return false;
  }
  if (!r.flat) {
    AddSupport(band, r, r.normal, reach);
    AddSupport(band, r, Scaled(r.normal, -1.0), reach);
    for (int i = 0; i < 3; ++i) band.Add(r.outward[i], r.outwardAt[i] + reach);
    for (int i = 0; i < 3; ++i) {
      // Beyond a sharp corner the edge bounds meet far out; the plane across
      // the corner's bisector cuts them off.
      const Vec toNext = r.edge[i], toPrevious = Scaled(r.edge[(i + 2) % 3], -1.0);
      const Vec bisector = Sub(Unit(toNext), Scaled(Unit(toPrevious), -1.0));
      if (Dot(bisector, bisector) > 1e-6) AddSupport(band, r, Scaled(Unit(bisector), -1.0), reach);
    }
    ChooseAxes(band, r.normal);
    return true;
  }
  int longest = 0;
  for (int i = 1; i < 3; ++i)
    if (Dot(r.edge[i], r.edge[i]) > Dot(r.edge[longest], r.edge[longest])) longest = i;
  if (Dot(r.edge[longest], r.edge[longest]) == 0.0) return true;  // one point: its box
  const Vec along = Unit(r.edge[longest]);
  const Vec helper = std::fabs(along.x) < 0.6 ? Vec{1, 0, 0} : Vec{0, 1, 0};
  const Vec side = Unit(Cross(along, helper)), up = Cross(along, side);
  double width = 0.0;  // of the corners off the longest edge's line
  for (const Vec& corner : r.corner) {
    const Vec off = Sub(corner, r.corner[longest]);
    width = std::max(width, std::sqrt(std::max(0.0, Dot(off, off) - Dot(off, along) * Dot(off, along))));
  }
  for (const Vec& w : {along, side, up}) {
    AddSupport(band, r, w, reach + width);
    AddSupport(band, r, Scaled(w, -1.0), reach + width);
  }
  // Rows along the edge's main axis.
  const double a[3] = {std::fabs(along.x), std::fabs(along.y), std::fabs(along.z)};
  band.row = int(std::max_element(a, a + 3) - a);
  band.slice = int(std::min_element(a, a + 3) - a);
  if (band.slice == band.row) band.slice = (band.row + 1) % 3;
  band.mid = 3 - band.slice - band.row;
  return true;
}

bool MidExtent(const TriangleBand& band, int s, double* from, double* to) {
  struct P {
    double r, m;
  };
  P poly[16], next[16];
  int count = 4;
  const double r0 = band.lo[band.row], r1 = band.hi[band.row], m0 = band.lo[band.mid], m1 = band.hi[band.mid];
  poly[0] = {r0, m0}, poly[1] = {r1, m0}, poly[2] = {r1, m1}, poly[3] = {r0, m1};
  for (int i = 0; i < band.planeCount && count > 0; ++i) {
    const HalfSpace& h = band.planes[i];
    const double wr = Component(h.w, band.row), wm = Component(h.w, band.mid);
    const double k = h.k - Component(h.w, band.slice) * s;
    int n = 0;
    for (int j = 0; j < count; ++j) {
      const P& a = poly[j];
      const P& b = poly[(j + 1) % count];
      const double fa = wr * a.r + wm * a.m - k, fb = wr * b.r + wm * b.m - k;
      if (fa <= 0.0) next[n++] = a;
      if ((fa < 0.0 && fb > 0.0) || (fa > 0.0 && fb < 0.0)) {
        const double t = fa / (fa - fb);
        next[n++] = {a.r + t * (b.r - a.r), a.m + t * (b.m - a.m)};
      }
    }
    count = n;
    std::copy(next, next + n, poly);
  }
  if (count == 0) return false;
  *from = std::numeric_limits<double>::infinity();
  *to = -*from;
  for (int j = 0; j < count; ++j) {
    *from = std::min(*from, poly[j].m);
    *to = std::max(*to, poly[j].m);
  }
  return true;
}
