// The point-to-triangle and point-to-segment distances every mesh voxelizer
// measures with: the record kernel and the closest-point form, against an
// exact reference in double, at points in every region around ordinary,
// sliver, flat and far-off triangles.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/RecordOracle.h"
#include "voxelize/TriangleDistance.h"

using fixture::P3;

namespace {

// A named test triangle; several entries repeat or line up their corners so that the kernels'
// degenerate paths (zero-length edges, zero area) are measured against the same exact reference as
// ordinary triangles.
struct Shape {
  const char* name;
  P3 a, b, c;
};

const P3 kA{0.2, 0.1, 0.3}, kB{4.7, 0.6, -0.2}, kC{1.1, 3.9, 0.8};
const P3 kFar{100000.3, -200000.7, 50000.2};

const Shape kShapes[] = {
    {"ordinary", kA, kB, kC},
    {"obtuse", {0, 0, 0}, {9, 0, 0}, {4.5, 0.4, 0}},
    {"sliver", {0, 0, 0}, {12, 1, 0.5}, {6, 0.52, 0.24}},
    {"sliver hundreds of voxels long", {0.3, 0.1, 0.2}, {300.3, 20.1, 7.2}, {150.1, 10.4, 3.9}},
    {"far from the origin", kFar + kA, kFar + kB, kFar + kC},
    {"collinear corners", kA, kB, (kA + kB) * 0.5},
    {"two corners equal", kA, kA, kC},
    {"all corners equal", kA, kA, kA},
    {"tiny", kA, kA + P3{1e-11, 0, 0}, kA + P3{0, 1e-11, 0}},
};

double Length(const P3& v) { return std::sqrt(fixture::Dot(v, v)); }
// Gives the zero vector for a zero-length input instead of dividing by zero, so probes around
// degenerate triangles still build.
P3 Unit(const P3& v) { return Length(v) > 0.0 ? v * (1.0 / Length(v)) : P3{0, 0, 0}; }

struct Probe {
  std::string where;
  P3 p;
};

// Points over the face, beside each edge, past each corner just outside one
// edge's line (where an unclamped edge would measure to the line), along each
// edge's line beyond both ends, and on the triangle.
std::vector<Probe> ProbesAround(const Shape& s) {
  const P3 corner[3] = {s.a, s.b, s.c};
  const P3 centre = (s.a + s.b + s.c) * (1.0 / 3.0);
  P3 up = Unit(fixture::Cross(s.b - s.a, s.c - s.a));
  // A collinear or single-point triangle has no normal, so a fixed offset and a fixed second
  // vector give some nonzero direction for the probes to leave the line or point along; for all
  // corners equal, b - a is zero and the offset alone is crossed.
  if (Length(up) == 0.0) up = Unit(fixture::Cross(s.b - s.a + P3{0.3, 0.7, 0.1}, P3{0.2, -0.5, 0.9}));
  std::vector<Probe> probes;
  for (const double h : {0.0, 0.7, -2.3}) probes.push_back({"over the face, height " + std::to_string(h), centre + up * h});
  for (int i = 0; i < 3; ++i) {
    const P3 from = corner[i], to = corner[(i + 1) % 3];
    const P3 along = Unit(to - from), mid = (from + to) * 0.5;
    // The part of mid - centre square to the edge, so it points away from the triangle within its
    // plane.
    const P3 out = Unit(mid - centre - along * fixture::Dot(mid - centre, along));
    const std::string edge = "edge " + std::to_string(i);
    probes.push_back({"beside " + edge, mid + out * 0.6 + up * 0.4});
    probes.push_back({"beside " + edge + ", far", mid + out * 3.1 - up * 1.2});
    probes.push_back({"past the end of " + edge, to + along * 1.2 + out * 0.3 + up * 0.5});
    probes.push_back({"before the start of " + edge, from - along * 0.9 + out * 0.2 - up * 0.3});
    // Exactly on the edge's infinite line, where a segment measured without clamping to its ends
    // would read zero.
    probes.push_back({"on the line of " + edge + " beyond its end", to + along * 2.5});
    probes.push_back({"on " + edge, from + (to - from) * 0.3});
  }
  return probes;
}

}  // namespace

TEST_CASE("the record kernel and the closest-point form measure the exact distance in every region", "[distance]") {
  for (const Shape& s : kShapes) {
    const double A[3] = {s.a.x, s.a.y, s.a.z}, B[3] = {s.b.x, s.b.y, s.b.z}, C[3] = {s.c.x, s.c.y, s.c.z};
    const TriangleDistRecord record = MakeTriangleDistRecord(A, B, C);
    const openvdb::Vec3d a(A), b(B), c(C);
    for (const Probe& probe : ProbesAround(s)) {
      INFO(s.name << ", " << probe.where);
      const P3& p = probe.p;
      const openvdb::Vec3d q(p.x, p.y, p.z);
      const double exact = fixture::ExactTriangleDistSq(p, s.a, s.b, s.c);
      const double exactSides = std::min({fixture::ExactSegmentDistSq(p, s.a, s.b),
                                          fixture::ExactSegmentDistSq(p, s.b, s.c),
                                          fixture::ExactSegmentDistSq(p, s.c, s.a)});
      // The relative 1e-10 alone would reject tiny errors at zero distance, so the absolute 1e-9
      // margin lets probes on the triangle and on its edges pass.
      auto close = [](double expected) { return Approx(expected).epsilon(1e-10).margin(1e-9); };
      CHECK(PointTriangleDistSq(record, {p.x, p.y, p.z}) == close(exact));
      CHECK(closest_point::TriangleDistSq(q, a, b, c) == close(exact));
      // SidesDistSq measures only the three edges, so over the face it must match the nearest
      // edge, not the face distance.
      CHECK(closest_point::SidesDistSq(q, a, b, c) == close(exactSides));
      CHECK(closest_point::SegmentDistSq(q, a, b) == close(fixture::ExactSegmentDistSq(p, s.a, s.b)));
    }
  }
}

// b lies 4e-6 along +x from a and p lies on the -x side, so a is the nearer end; the checks demand
// exact equality in both argument orders and for a zero-length segment.
TEST_CASE("a segment shorter than the tolerance is measured by its nearer end", "[distance]") {
  const openvdb::Vec3d a(1.0, 2.0, 3.0), b = a + openvdb::Vec3d(4e-6, 0.0, 0.0), p(-2.0, 6.0, 3.0);
  CHECK(closest_point::SegmentDistSq(p, a, b) == (p - a).lengthSqr());
  CHECK(closest_point::SegmentDistSq(p, b, a) == (p - a).lengthSqr());
  CHECK(closest_point::SegmentDistSq(p, a, a) == (p - a).lengthSqr());
}
