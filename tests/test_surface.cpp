// The surface outputs: winding, the Taubin smoothing and the relaxation with
// its edge table, and whole surfaces extracted from a voxelized sphere.
#include <catch2/catch.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "output/DistanceLevelSet.h"
#include "output/EdgeTable.h"
#include "output/PolygonizeMesh.h"
#include "output/RelaxMesh.h"
#include "output/SurfaceExtraction.h"
#include "output/TaubinSmooth.h"
#include "support/GeometryCompare.h"
#include "support/GeneratorScene.h"
#include "support/PluginFixture.h"

namespace {

// A started plug-in with an empty console.
struct Started {
  fixture::StartedPlugin plugin;
  // Members are built before the constructor body runs, so the console is cleared only after the
  // plug-in has started; whatever start-up printed is dropped, and Lines() then shows just the
  // lines the case itself caused.
  Started() { standin::Host::Get().ClearLines(); }
  std::vector<std::string> Lines() const { return fixture::Lines(); }
};

// A triangle is a quad whose fourth corner repeats the third, so Tri(0, 1, 2) is {0, 1, 2, 2};
// Runs tells triangles apart by c == d.
CPolygon Tri(Int32 a, Int32 b, Int32 c) { return CPolygon{a, b, c, c}; }
// Corners are compared in order, so the same polygon started at another corner does not count as
// the same.
bool Same(const CPolygon& p, const CPolygon& q) { return p.a == q.a && p.b == q.b && p.c == q.c && p.d == q.d; }
// Each coordinate is compared on its own against an absolute tolerance, 1e-12 unless one is given.
bool Same(const Vector& p, const Vector& q, double eps = 1e-12) {
  return std::abs(p.x - q.x) <= eps && std::abs(p.y - q.y) <= eps && std::abs(p.z - q.z) <= eps;
}
double Length(const Vector& v) { return std::sqrt(Dot(v, v)); }

// A regular tetrahedron about the origin, outward-wound triangles.
const std::vector<Vector> kTetraPoints = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
// The four points sum to zero, so the other three of any point p add up to -p, and every pair of
// points is an edge of length 2 sqrt 2, e.g. (1, 1, 1) to (1, -1, -1) is (0, -2, -2); the Taubin
// and relaxation expectations below rest on these two facts.
const std::vector<CPolygon> kTetraPolygons = {Tri(0, 1, 2), Tri(0, 3, 1), Tri(0, 2, 3), Tri(1, 3, 2)};

using Object = fixture::OwnedObject;

// The band that a mesh voxelizer writes around a sphere: -d^2 (voxel units,
// d the distance to the sphere) at every voxel within `band` of it.
DistIdGrid::Ptr VoxelizedSphere(const openvdb::Vec3d& centre, double radius, double band) {
  // Voxels never set read as GridBackground(), the same background the extractors' grids start
  // from.
  DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());
  grid->setGridClass(openvdb::GRID_LEVEL_SET);
  auto acc = grid->getAccessor();
  // One voxel of margin beyond radius plus band covers the rounding of the centre: for radius 9
  // and band 0.8, reach is ceil(9.8) + 1 = 11, while a voxel 9.8 from the centre lies at most 9.8
  // + 0.5 from the rounded centre along any axis.
  const int reach = int(std::ceil(radius + band)) + 1;
  const openvdb::Coord c(openvdb::Coord::round(centre));
  for (int x = c.x() - reach; x <= c.x() + reach; ++x)
    for (int y = c.y() - reach; y <= c.y() + reach; ++y)
      for (int z = c.z() - reach; z <= c.z() + reach; ++z) {
        // d is signed: negative inside the sphere, positive outside, zero on it.
        const double d = (openvdb::Vec3d(x, y, z) - centre).length() - radius;
        // Squaring makes the value the same on both sides of the sphere and never above zero: a
        // voxel 0.5 inside or outside holds -0.25, one on the sphere holds 0. Voxels farther than
        // band stay inactive, so the active voxels form a shell about 2 * band thick.
        if (std::abs(d) <= band) acc.setValueOn(openvdb::Coord(x, y, z), DistIdF(float(-d * d), 7));
      }
  return grid;
}

using DirectedEdges = std::map<std::pair<Int32, Int32>, int>;

// The runs of a polygon's edges, the closing one included; a triangle has three.
std::vector<std::pair<Int32, Int32>> Runs(const CPolygon& p) {
  // A polygon whose first two corners are equal still yields the run {a, a}, a point joined to
  // itself.
  if (p.c == p.d) return {{p.a, p.b}, {p.b, p.c}, {p.c, p.a}};
  return {{p.a, p.b}, {p.b, p.c}, {p.c, p.d}, {p.d, p.a}};
}

// A directed run counted twice means two polygons cross their shared edge in the same direction,
// which ClosedAndConsistent then rejects.
DirectedEdges CountRuns(const std::vector<CPolygon>& polygons) {
  DirectedEdges runs;
  for (const CPolygon& p : polygons)
    for (const auto& run : Runs(p)) ++runs[run];
  return runs;
}

// Closed and consistently wound: every edge is run once each way, so it lies
// on exactly two polygons that run it in opposite directions.
bool ClosedAndConsistent(const std::vector<CPolygon>& polygons) {
  const DirectedEdges runs = CountRuns(polygons);
  // Each run must occur once and its reverse once; an edge on three polygons, a run repeated in
  // one direction, or a border run with no reverse all fail.
  for (const auto& [run, count] : runs) {
    const auto back = runs.find({run.second, run.first});
    if (count != 1 || back == runs.end() || back->second != 1) return false;
  }
  // With no polygons the loop finds nothing wrong, so an empty mesh is refused here rather than
  // counted as closed.
  return !runs.empty();
}

// Population standard deviation, dividing by the count; values must not be empty, as the mean is
// then 0 / 0 and the result NaN.
double Spread(const std::vector<double>& values) {
  double mean = 0.0, sq = 0.0;
  for (double v : values) mean += v;
  mean /= double(values.size());
  for (double v : values) sq += (v - mean) * (v - mean);
  return std::sqrt(sq / double(values.size()));
}

}  // namespace

TEST_CASE("extracted polygons are wound by flip, triangles repeating a corner", "[surface]") {
  const UInt32 kAllOnes = 0xFFFFFFFFu;
  struct Row {
    const char* name;
    UInt32 w[4];
    Int32 flip;
    CPolygon written;
  };
  // Flip 0 writes the corners in reverse and flip 1 in the given order; a fourth index that names
  // none of the 10 points passed as the point count (all ones, equal to the count, negative as
  // Int32, or INVALID_IDX) makes a triangle, written with its last corner repeated, e.g. {0, 1, 2,
  // all ones} with flip 0 gives {2, 1, 0, 0}.
  const Row rows[] = {
      {"quad, flip 0", {0, 1, 2, 3}, 0, {3, 2, 1, 0}},
      {"quad, flip 1", {0, 1, 2, 3}, 1, {0, 1, 2, 3}},
      {"older extractor's triangle (fourth all ones), flip 0", {0, 1, 2, kAllOnes}, 0, {2, 1, 0, 0}},
      {"older extractor's triangle (fourth all ones), flip 1", {0, 1, 2, kAllOnes}, 1, {0, 1, 2, 2}},
      {"fourth index at the point count is no point, flip 0", {4, 5, 6, 10}, 0, {6, 5, 4, 4}},
      {"fourth index negative as Int32, flip 1", {4, 5, 6, 0x80000000u}, 1, {4, 5, 6, 6}},
      {"current extractor's triangle, flip 0", {7, 8, 9, INVALID_IDX}, 0, {9, 8, 7, 7}},
      {"current extractor's triangle, flip 1", {7, 8, 9, INVALID_IDX}, 1, {7, 8, 9, 9}},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    // The fifth argument, 10, is the point count, so an index of 10 or more is not a point.
    CHECK(Same(WindPolygon(row.w[0], row.w[1], row.w[2], row.w[3], 10, row.flip), row.written));
  }
}

TEST_CASE("Taubin smoothing: lambda and mu steps with clamped settings", "[surface][smooth]") {
  Started started;
  // On the tetrahedron every point's neighbour mean is -p/3, so a step with
  // factor f scales the points by 1 - 4f/3.
  auto scaleOf = [](double lambda, double k) {
    // The pass band k and lambda give mu = 1 / (k - 1 / lambda); for the defaults that is 1 /
    // (0.05 - 1.4286) = -0.7254, the value checked at the end of this case.
    const double mu = 1.0 / (k - 1.0 / lambda);
    // One iteration is a lambda step and then a mu step; for the defaults 1 - 4 * 0.7 / 3 = 0.0667
    // and 1 - 4 * (-0.7254) / 3 = 1.9672, so each iteration scales the points by about 0.131.
    return (1.0 - 4.0 * lambda / 3.0) * (1.0 - 4.0 * mu / 3.0);
  };
  struct Row {
    const char* name;
    double strength, passBand;
    // The values the smoothing is expected to use after clamping: strength held within 0.01 and
    // 0.7, pass band within 0.01 and 0.99, as the rows show.
    double lambda, k;  // as they are used
  };
  const Row rows[] = {
      {"defaults", 0.7, 0.05, 0.7, 0.05},
      {"strength 5 smooths as 0.7", 5.0, 0.05, 0.7, 0.05},
      {"strength 0 smooths as 0.01", 0.0, 0.05, 0.01, 0.05},
      {"pass band 0 as 0.01", 0.7, 0.0, 0.7, 0.01},
      {"pass band 1 as 0.99", 0.7, 1.0, 0.7, 0.99},
      {"inside the ranges", 0.3, 0.5, 0.3, 0.5},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    // A fresh tetrahedron for each row, so no row smooths the output of an earlier one.
    Object tetra(standin::NewPolygonObject(kTetraPoints, kTetraPolygons));
    REQUIRE(TaubinSmooth(tetra.object, row.strength, row.passBand, 2));
    const double s = scaleOf(row.lambda, row.k);
    const std::vector<Vector> points = standin::PointsOf(tetra.object);
    // Two iterations were asked for, so the points are scaled by s twice.
    for (size_t i = 0; i < points.size(); ++i) CHECK(Same(points[i], kTetraPoints[i] * (s * s)));
  }
  // mu comes out negative, so the second step of each iteration pushes the points outward and
  // undoes part of the shrinking of the first.
  CHECK(std::abs(1.0 / (0.05 - 1.0 / 0.7) - (-0.7254)) < 1e-4);
}

TEST_CASE("relaxation: border points slide along the border, inner points weigh by length", "[surface][smooth]") {
  Started started;
  // A single quad leaves all four edges on the border, so each corner is pulled only along its two
  // border edges, weighted by the border factor.
  SECTION("a single open quad relaxed once") {
    const std::vector<Vector> quad = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}};
    Object object(standin::NewPolygonObject(quad, {CPolygon{0, 1, 2, 3}}));
    const double strength = 0.5, border = 2.0;
    REQUIRE(RelaxMesh(object.object, strength, border, 1));
    const std::vector<Vector> points = standin::PointsOf(object.object);
    for (int i = 0; i < 4; ++i) {
      INFO("point " << i);
      const Vector e1 = quad[(i + 1) % 4] - quad[i];
      const Vector e2 = quad[(i + 3) % 4] - quad[i];
      // The move is the sum of the two edge vectors over border times the sum of their lengths,
      // times strength: at point 0, e1 = (2, 0, 0) and e2 = (0, 1, 0), so the move is (2, 1, 0) *
      // 0.5 / (2 * 3) = (0.1667, 0.0833, 0).
      const Vector move = (e1 + e2) * (strength / (border * (Length(e1) + Length(e2))));
      CHECK(Same(points[i], quad[i] + move));
    }
  }
  // Every edge of the tetrahedron lies on two triangles, so none is a border edge and the border
  // factor plays no part.
  SECTION("a closed tetrahedron: inner edges only") {
    Object tetra(standin::NewPolygonObject(kTetraPoints, kTetraPolygons));
    REQUIRE(RelaxMesh(tetra.object, 0.5, 2.0, 1));
    // Sum of the three edge vectors -4p, over three edges of length 2 sqrt 2.
    const double s = 1.0 - 0.5 * 4.0 / (3.0 * 2.0 * std::sqrt(2.0));
    const std::vector<Vector> points = standin::PointsOf(tetra.object);
    // s = 1 - 2 / (6 sqrt 2), about 0.764: each point is pulled about 23.6 percent of the way
    // toward the centre.
    for (size_t i = 0; i < points.size(); ++i) CHECK(Same(points[i], kTetraPoints[i] * s));
  }
  // Neither relaxation may print to the console.
  CHECK(started.Lines().empty());
}

TEST_CASE("smoothings leave unused points, and refuse what they cannot smooth", "[surface][smooth]") {
  Started started;
  // Blocks still allocated before the loop; the count must match again at the end, so neither
  // successful nor failed smoothings may leave memory behind.
  const Int64 blocks = standin::Host::Get().LiveBlocks();
  using Smoothing = bool (*)(BaseObject*, double, double, Int32, BaseThreadInterrupter*);
  // Both smoothings share one signature; the two doubles are strength and pass band for Taubin,
  // and strength and border factor for the relaxation.
  const std::pair<const char*, Smoothing> smoothings[] = {{"Taubin", &TaubinSmooth}, {"relax", &RelaxMesh}};
  for (const auto& [name, smooth] : smoothings) {
    INFO(name);
    std::vector<Vector> points = kTetraPoints;
    // A point on no polygon has no neighbours and no edges, so both smoothings must leave it
    // exactly where it is.
    points.push_back({9, 9, 9});  // on no polygon
    Object tetra(standin::NewPolygonObject(points, kTetraPolygons));
    REQUIRE(smooth(tetra.object, 0.7, 0.5, 3, nullptr));
    CHECK(standin::PointsOf(tetra.object)[4] == Vector(9, 9, 9));

    Object empty(standin::NewPolygonObject({}, {}));
    // A null object and an object without points are both refused.
    CHECK_FALSE(smooth(nullptr, 0.7, 0.5, 1, nullptr));
    CHECK_FALSE(smooth(empty.object, 0.7, 0.5, 1, nullptr));

    const std::vector<Vector> before = standin::PointsOf(tetra.object);
    standin::Host::Get().ClearLines();
    // The next allocation fails; -1 lifts the failure again before anything else runs.
    standin::Host::Get().FailAllocationAfter(0);
    CHECK_FALSE(smooth(tetra.object, 0.7, 0.5, 1, nullptr));
    standin::Host::Get().FailAllocationAfter(-1);
    // A failed smoothing must leave every point as it was.
    CHECK(standin::PointsOf(tetra.object) == before);
    const std::vector<std::string> lines = started.Lines();
    REQUIRE(lines.size() == 2);
    // rfind from position 0 can only match at the start, so this checks that the line begins with
    // the given text.
    CHECK(lines[0].rfind("Alloc::Fail (nil), ", 0) == 0);
    CHECK(lines[1] == "AllocMem ERROR!!!");
  }
  // All blocks the smoothings took, including those around the forced failures, must be freed
  // again.
  CHECK(standin::Host::Get().LiveBlocks() == blocks);
}

TEST_CASE("the edge table: a third polygon on an edge, and growth", "[surface][edges]") {
  Started started;
  SECTION("three polygons on one edge print one line") {
    const std::vector<Vector> points(5);
    // Tri(0, 1, 2) and Tri(0, 1, 4) both run 0 to 1 and Tri(1, 0, 3) runs 1 to 0, so edge 0-1 has
    // three polygons; the other edges are 1-2, 2-0, 0-3, 3-1, 1-4 and 4-0, seven in all with 0-1
    // stored once.
    const std::vector<CPolygon> fan = {Tri(0, 1, 2), Tri(1, 0, 3), Tri(0, 1, 4)};
    EdgeTable table;
    REQUIRE(table.Build(5, points.data(), 3, fan.data(), false));
    // The one edge with a third polygon counts as invalid and is reported in a single line naming
    // its two points.
    CHECK(table.invalidEdgeCount == 1);
    CHECK(table.EdgeCount() == 7);
    CHECK(started.Lines() == std::vector<std::string>{"Invalid Edge:  0 1"});
  }
  SECTION("more edges than points and polygons suggest grow the array once") {
    // The 12 lines of the affine plane of order 3: every pair of its 9 points
    // on exactly one triangle, 36 border edges against a first capacity of 34.
    std::vector<CPolygon> lines;
    // The four directions of the 3 x 3 grid taken mod 3; each line p, p + d, p + 2d is reached
    // from each of its three points.
    const int directions[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, 2}};
    for (const auto& d : directions)
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) {
          // Point (r, s) has index 3r + s; the modulo keeps r and s below 3, as x + k * d[0] is at
          // most 6.
          auto at = [&](int k) { return ((x + k * d[0]) % 3) * 3 + (y + k * d[1]) % 3; };
          // Only the start that has the smallest of the three indices is kept, so each line
          // becomes one triangle: 3 lines per direction, 12 in all.
          if (at(0) < at(1) && at(0) < at(2)) lines.push_back(Tri(at(0), at(1), at(2)));
        }
    REQUIRE(lines.size() == 12);
    const std::vector<Vector> points(9);
    EdgeTable table;
    REQUIRE(table.Build(9, points.data(), 12, lines.data(), false));
    // The 36 edges exceed the first capacity of 34, so the edge array grows once, to 48, and says
    // so on the console.
    CHECK(started.Lines() == std::vector<std::string>{"## Resize  34 48"});
    CHECK(table.EdgeCount() == 36);
    CHECK(table.invalidEdgeCount == 0);
    // Each pair of points lies on exactly one line, so no edge has a second polygon.
    for (Int32 e = 0; e < table.EdgeCount(); ++e) CHECK(table.Edge(e).polygon2 == -1);
  }
  SECTION("no points or no polygons: no table") {
    EdgeTable table;
    const CPolygon one = Tri(0, 1, 2);
    // Build returns false when there are no points or no polygons, even though a polygon is
    // passed.
    CHECK_FALSE(table.Build(0, nullptr, 1, &one, false));
    CHECK_FALSE(table.Build(3, nullptr, 0, &one, false));
  }
}

TEST_CASE("a voxelized sphere gives closed, consistently wound surfaces at the band's edges",
          "[surface][e2e]") {
  Started started;
  // The centre lies off the voxel lattice; centre, radius and band are all in voxel units.
  const openvdb::Vec3d centre(3.3, -2.6, 5.1);  // in voxel units
  const double radius = 9.0, band = 0.8;
  DistIdGrid::Ptr grid = VoxelizedSphere(centre, radius, band);
  // The relaxation moves points by up to `strength` world units, so the voxels
  // must not be much smaller than that for it to settle.
  const Vector voxelSize(2.0, 2.0, 2.0);

  using Builder = BaseObject* (*)(DistIdGrid::Ptr&, BaseObject*, const Vector&, const PolygonizeParam&);
  // The two extractors share a signature; each object they build must carry the extractor's name.
  const std::pair<const char*, Builder> builders[] = {{"Polygonize2Mesh", &Polygonize2Mesh},
                                                      {"PolygonizeMesh", &PolygonizeMesh}};
  for (const auto& [name, build] : builders) {
    INFO(name);
    PolygonizeParam param;
    // 0.64 is band squared.
    param.isoValue = 0.8 * 0.8;
    // Radii of the points from the centre, in voxel units, on the outer and inner sheets.
    auto radii = [&](BaseObject* object, std::vector<double>* outer, std::vector<double>* inner) {
      for (const Vector& p : standin::PointsOf(object)) {
        // Points come out in world units; dividing by voxelSize returns them to voxel units to
        // compare with centre and radius, and points farther than radius go to the outer sheet,
        // the rest to the inner.
        const double r = (openvdb::Vec3d(p.x / voxelSize.x, p.y / voxelSize.y, p.z / voxelSize.z) - centre).length();
        (r > radius ? outer : inner)->push_back(r);
      }
    };

    Object plain(build(grid, nullptr, voxelSize, param));
    REQUIRE(plain.object);
    CHECK(standin::NameOf(plain.object) == name);
    const std::vector<CPolygon> polygons = standin::PolygonsOf(plain.object);
    // Over 100 polygons keeps the closedness check from passing on a trivial mesh.
    REQUIRE(polygons.size() > 100);
    CHECK(ClosedAndConsistent(polygons));
    // The memory estimate counts the crossings the extractor makes a polygon of.
    if (build == &Polygonize2Mesh) CHECK(CountSurfaceCrossings(grid->tree(), param.isoValue) == Int64(polygons.size()));

    // The isovalue lies above every band value: the surfaces wrap the band.
    std::vector<double> outer, inner;
    radii(plain.object, &outer, &inner);
    REQUIRE(!outer.empty());
    REQUIRE(!inner.empty());
    // Each sheet must lie within one voxel of the band's edge: 9.8 from the centre outside, 8.2
    // inside.
    for (double r : outer) CHECK(std::abs(r - (radius + band)) < 1.0);
    for (double r : inner) CHECK(std::abs(r - (radius - band)) < 1.0);

    param.flip = 1;
    Object flipped(build(grid, nullptr, voxelSize, param));
    const std::vector<CPolygon> reversed = standin::PolygonsOf(flipped.object);
    REQUIRE(reversed.size() == polygons.size());
    bool allReversed = true;
    for (size_t i = 0; i < polygons.size(); ++i) {
      // These are the runs of polygon i alone; every run of its flipped counterpart must appear
      // here backwards, so flipping reverses each polygon and keeps the order of the polygons.
      const DirectedEdges there = CountRuns({polygons[i]});
      for (const auto& run : Runs(reversed[i])) allReversed &= there.count({run.second, run.first}) == 1;
    }
    CHECK(allReversed);

    param.flip = 0;
    // Smoothing runs only with iterations above zero; it may move points but must keep every
    // polygon.
    param.iterations = 4;
    Object smoothed(build(grid, nullptr, voxelSize, param));
    REQUIRE(smoothed.object);
    CHECK(standin::PolygonsOf(smoothed.object).size() == polygons.size());
    std::vector<double> outerSmoothed, innerSmoothed;
    radii(smoothed.object, &outerSmoothed, &innerSmoothed);
    // A smaller spread of radii means the points lie closer to a sphere after smoothing.
    CHECK(Spread(outerSmoothed) < Spread(outer));
    CHECK(Spread(innerSmoothed) < Spread(inner));
  }
  CHECK(started.Lines().empty());
}

TEST_CASE("without smoothing the points are the extracted ones times the voxel size plus the offset", "[surface]") {
  Started started;
  DistIdGrid::Ptr grid = VoxelizedSphere(openvdb::Vec3d(0.4, 0.2, -0.3), 4.0, 1.2);
  using Builder = BaseObject* (*)(DistIdGrid::Ptr&, BaseObject*, const Vector&, const PolygonizeParam&);
  for (Builder build : {Builder(&PolygonizeMesh), Builder(&Polygonize2Mesh)}) {
    PolygonizeParam param;
    param.isoValue = 1.0;
    param.strength = 0.3;  // not used with iterations 0
    const Vector unit(1, 1, 1), size(2.0, 3.0, 0.37);
    Object a(build(grid, nullptr, unit, param));
    // a uses the default offset and unit voxels; the points of b must be a's scaled per axis by
    // size plus this offset, e.g. (1, 2, 4) becomes (2 + 7, 6 - 2.5, 1.48 + 1000) = (9, 3.5,
    // 1001.48).
    param.offset = Vector(7, -2.5, 1e3);
    Object b(build(grid, nullptr, size, param));
    const std::vector<Vector> pa = standin::PointsOf(a.object), pb = standin::PointsOf(b.object);
    REQUIRE(pa.size() == pb.size());
    REQUIRE(!pa.empty());
    // Exact equality, so the builder must compute each point as this same product and sum.
    for (size_t i = 0; i < pa.size(); ++i) CHECK(pb[i] == Mul(pa[i], size) + param.offset);
  }
}

TEST_CASE("empty grids give empty named objects; host failures give null", "[surface]") {
  Started started;
  standin::Host& host = standin::Host::Get();
  PolygonizeParam param;
  param.isoValue = 0.64;
  param.iterations = 3;
  // A grid with no voxels, and below it a null pointer; both must give an empty object rather than
  // null.
  DistIdGrid::Ptr empty = DistIdGrid::create(GridBackground());
  DistIdGrid::Ptr none;
  DistIdGrid::Ptr sphere = VoxelizedSphere(openvdb::Vec3d(0, 0, 0), 3.0, 0.8);

  using Builder = BaseObject* (*)(DistIdGrid::Ptr&, BaseObject*, const Vector&, const PolygonizeParam&);
  const std::pair<const char*, Builder> builders[] = {{"Polygonize2Mesh", &Polygonize2Mesh},
                                                      {"PolygonizeMesh", &PolygonizeMesh}};
  for (const auto& [name, build] : builders) {
    INFO(name);
    host.ClearLines();
    for (DistIdGrid::Ptr* grid : {&empty, &none}) {
      Object object(build(*grid, nullptr, Vector(1, 1, 1), param));
      REQUIRE(object.object);
      CHECK(standin::NameOf(object.object) == name);
      CHECK(standin::PointsOf(object.object).empty());
      CHECK(standin::PolygonsOf(object.object).empty());
      // Even an empty object gets a phong tag, with its limit on and its angle compared exactly.
      BaseTag* phong = HostGetTag(object.object, Tphong);
      REQUIRE(phong);
      const HostContainer settings(standin::TagSettings(phong));
      CHECK(settings.GetBool(standin::kPhongLimit));
      CHECK(settings.GetReal(standin::kPhongAngle) == 1.3962634015954636);
    }
    // Neither empty grid may print anything.
    CHECK(started.Lines().empty());

    struct Failure {
      Int64 after;
      const char* line;
    };
    // A geometry failure after 0 makes the first geometry request fail, after 1 the second; each
    // failure must turn the build into a null result with exactly one console line starting with
    // the given text.
    for (const Failure& failure : {Failure{0, "!new_poly"}, Failure{1, "!resize_poly "}}) {
      INFO(failure.line);
      host.ClearLines();
      host.FailGeometryAfter(failure.after);
      CHECK(build(sphere, nullptr, Vector(1, 1, 1), param) == nullptr);
      // -1 lifts the failure before the next builder runs.
      host.FailGeometryAfter(-1);
      const std::vector<std::string> lines = started.Lines();
      REQUIRE(lines.size() == 1);
      CHECK(lines[0].rfind(failure.line, 0) == 0);
    }
  }
}

namespace {

// An open, bumpy grid of n x n quads with every fifth cell split into two
// triangles and one quad folded onto a repeated corner: inner and border
// points, triangles and a degenerate edge.
std::pair<std::vector<Vector>, std::vector<CPolygon>> OpenSheet(int n) {
  std::vector<Vector> points;
  std::vector<CPolygon> polygons;
  // (n + 1)^2 points with x about i, z = j and y = 0.5 cos(ij) giving the bumps; for n = 150 that
  // is 22801 points.
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) points.push_back(Vector(i + 0.3 * std::sin(j), 0.5 * std::cos(i * j), j));
  // Point (i, j) has index i (n + 1) + j, row by row.
  auto at = [n](int i, int j) { return Int32(i * (n + 1) + j); };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // Cells whose running number i n + j is a multiple of 5 are cut along the diagonal from (i,
      // j) to (i + 1, j + 1) into two triangles wound the same way as the quads.
      if ((i * n + j) % 5 == 0) {
        polygons.push_back(Tri(at(i, j), at(i + 1, j), at(i + 1, j + 1)));
        polygons.push_back(Tri(at(i, j), at(i + 1, j + 1), at(i, j + 1)));
      } else {
        polygons.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    }
  // An extra quad over the cell at (1, 1) with its first corner repeated: its first run joins a
  // point to itself, and for n = 150, where that cell is a quad, its runs from (2, 2) to (1, 2)
  // and from (1, 2) to (1, 1) repeat the cell's in the same direction.
  polygons.push_back({at(1, 1), at(1, 1), at(2, 2), at(1, 2)});
  return {points, polygons};
}

// The smoothings written as plain serial passes over the polygons and edges.
void SerialTaubin(std::vector<Vector>& p, const std::vector<CPolygon>& polygons, double lambda, double mu, int n) {
  // Per point: the sums of the neighbours' x, y and z, and the number of neighbour entries.
  std::vector<std::array<double, 4>> acc(p.size());
  for (int it = 0; it < 2 * n; ++it) {
    std::fill(acc.begin(), acc.end(), std::array<double, 4>{0, 0, 0, 0});
    for (const CPolygon& q : polygons)
      for (const auto& [a, b] : Runs(q)) {
        // Each run adds its two ends to each other, so a neighbour counts once per run joining
        // them: twice across an edge that two polygons share, once on the border, and a degenerate
        // run adds a point to itself twice.
        acc[a][0] += p[b].x, acc[a][1] += p[b].y, acc[a][2] += p[b].z, acc[a][3] += 1.0;
        acc[b][0] += p[a].x, acc[b][1] += p[a].y, acc[b][2] += p[a].z, acc[b][3] += 1.0;
      }
    // Even passes use lambda and odd ones mu, so n iterations make 2n passes.
    const double f = it % 2 ? mu : lambda;
    for (size_t i = 0; i < p.size(); ++i) {
      const double w = acc[i][3];
      // Points on no polygon have no count and stay where they are.
      if (!(w > 0.0)) continue;
      // All sums are taken before any point moves, so each pass sees only the points of the pass
      // before.
      p[i].x += (acc[i][0] / w - p[i].x) * f;
      p[i].y += (acc[i][1] / w - p[i].y) * f;
      p[i].z += (acc[i][2] / w - p[i].z) * f;
    }
  }
}

void SerialRelax(std::vector<Vector>& p, const EdgeTable& table, double strength, double border, int n) {
  std::vector<std::array<double, 4>> acc(p.size());
  // The edge vector goes to a and its negation to b, so each end is pulled toward the other, and
  // both ends add the length times factor to their weight.
  auto pull = [&](const EdgeRecord& e, double factor) {
    const Vector d = p[e.b] - p[e.a];
    const double l = std::sqrt(Dot(d, d)) * factor;
    acc[e.a][0] += d.x, acc[e.a][1] += d.y, acc[e.a][2] += d.z, acc[e.a][3] += l;
    acc[e.b][0] -= d.x, acc[e.b][1] -= d.y, acc[e.b][2] -= d.z, acc[e.b][3] += l;
  };
  for (int it = 0; it < n; ++it) {
    std::fill(acc.begin(), acc.end(), std::array<double, 4>{0, 0, 0, 0});
    // Inner edges, those with a second polygon, pull first at factor 1.
    for (Int32 e = 0; e < table.EdgeCount(); ++e)
      if (table.Edge(e).polygon2 >= 0) pull(table.Edge(e), 1.0);
    // Then every point on a border edge drops what the inner edges gave it, so border points are
    // moved by border edges alone; this must come after the inner pass and before the border pass.
    for (Int32 e = 0; e < table.EdgeCount(); ++e)
      if (table.Edge(e).polygon2 < 0) acc[table.Edge(e).a] = acc[table.Edge(e).b] = {0, 0, 0, 0};
    // Border edges pull at the border factor, so a larger factor makes border points move less.
    for (Int32 e = 0; e < table.EdgeCount(); ++e)
      if (table.Edge(e).polygon2 < 0) pull(table.Edge(e), border);
    for (size_t i = 0; i < p.size(); ++i) {
      const double w = acc[i][3];
      if (!(w > 0.0)) continue;
      // The move is strength times the summed edge vectors over the summed weighted lengths;
      // points with no weight stay.
      p[i].x += acc[i][0] / w * strength, p[i].y += acc[i][1] / w * strength, p[i].z += acc[i][2] / w * strength;
    }
  }
}

}  // namespace

TEST_CASE("the parallel smoothings give exactly the points of serial passes", "[surface][smooth]") {
  Started started;
  // 150 x 150 cells, more points than one task takes, so the parallel code splits the work.
  const auto [points, polygons] = OpenSheet(150);  // above one task's worth of points
  for (const int iterations : {1, 2, 5}) {
    INFO(iterations << " iterations");
    std::vector<Vector> expected = points;
    // mu from lambda 0.6 and pass band 0.1: 1 / (0.1 - 1 / 0.6) = -0.638.
    SerialTaubin(expected, polygons, 0.6, 1.0 / (0.1 - 1.0 / 0.6), iterations);
    Object taubin(standin::NewPolygonObject(points, polygons));
    REQUIRE(TaubinSmooth(taubin.object, 0.6, 0.1, iterations));
    CHECK(fixture::Difference(standin::PointsOf(taubin.object), expected) == "same");

    expected = points;
    EdgeTable table;
    // The serial relaxation takes its inner and border edges from a table built over the same
    // points and polygons.
    REQUIRE(table.Build(Int32(points.size()), points.data(), Int32(polygons.size()), polygons.data(), false));
    SerialRelax(expected, table, 0.5, 3.0, iterations);
    Object relaxed(standin::NewPolygonObject(points, polygons));
    REQUIRE(RelaxMesh(relaxed.object, 0.5, 3.0, iterations));
    CHECK(fixture::Difference(standin::PointsOf(relaxed.object), expected) == "same");
  }
}

TEST_CASE("a user break stops the surface outputs at once and leaves nothing built", "[surface][break]") {
  for (const Int32 mode : {7, 10}) {
    fixture::GeneratorScene scene(0, fixture::NewTorus(24, 12, 10.0, 4.0, Vector(0.013, 0.027, 0.031)));
    standin::Host& host = standin::Host::Get();
    HostContainer params = scene.Params();
    params.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(0.25));
    params.SetLong(VOLUMECLONER_OUTPUT_MODE, mode);
    // Polls made up to the smoothing, counted on a build that does not smooth.
    host.StopAfterPolls(std::numeric_limits<Int64>::max());
    // A stop after the largest count never comes, so this build runs to its end and only counts
    // its polls.
    REQUIRE(scene.Evaluate());
    const Int64 beforeSmoothing = host.StopPolls();
    // Without a break this build would not end.
    params.SetLong(VOLUMECLONER_RELAX_ITERATIONS, std::numeric_limits<Int32>::max());
    // Stops from three polls before to 40 after that count land before, at and inside the
    // smoothing; max keeps the count from going below zero.
    for (const Int64 extra : {-3, -1, 0, 1, 2, 5, 40}) {
      INFO("mode " << mode << ", stop after " << extra << " polls more than a build without smoothing makes");
      host.ClearLines();
      host.StopAfterPolls(std::max<Int64>(0, beforeSmoothing + extra));
      // Each stopped build must give no object, keep no cache and print the break line exactly
      // once.
      CHECK(scene.Evaluate() == nullptr);
      CHECK(standin::Cache(scene.generator) == nullptr);
      const auto lines = fixture::Lines();
      CHECK(std::count(lines.begin(), lines.end(), std::string("< User Break !!! >")) == 1);
    }
    // -1 lifts the stop for the next mode.
    host.StopAfterPolls(-1);
  }
}
