// The nd-scan voxelizer: whole scans against a brute-force oracle that visits
// every voxel near the triangles (its distance kernel is checked on its own in
// test_triangle_distance.cpp).
#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/GeneratorScene.h"
#include "support/BandOracle.h"
#include "support/PluginFixture.h"
#include "support/Requests.h"
#include "support/TestMeshes.h"
#include "voxelize/NdScanLeafSearch.h"
#include "voxelize/VoxelizeNdScan.h"

namespace {

// The two non-finite values feed the bad-corner and bad-band cases below; the scan must neither
// write a voxel for them nor fail as a whole.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The stored float against the double oracle, in voxel units squared, for distances up to band 10.
constexpr double kTolerance = 5e-5;

using fixture::AppendTriangles;
using fixture::CheckAgainstOracle;
using fixture::OracleTriangle;

// --- Scenes ------------------------------------------------------------------------
DistIdTree::Ptr Voxelize(BaseObject* input, double band, bool threaded = false, const Vector& offset = Vector(),
                         const Vector& invVoxelSize = Vector(1.0), BaseThreadInterrupter* interrupter = nullptr) {
  // Every call scans into a new tree with the fixture's background, so no voxel from an earlier
  // scan in the same test is counted again.
  auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
  // REQUIRE ends the test if the entry returns false, so the tests below only ever see a tree from
  // a scan that reported success.
  REQUIRE(VoxelizeNdScan(input, fixture::Request(band, false, threaded, offset, invVoxelSize, interrupter), tree));
  return tree;
}

// A planar polygon of n corners around its centre as the OBJ reader fans it:
// triangles (0, i, i + 1). Tilted and placed by the matrix, in world units.
void MakeFan(int n, double radius, const Matrix& placement, std::vector<Vector>* points,
             std::vector<CPolygon>* polygons) {
  const double pi = 3.14159265358979323846;
  // Corners lie evenly on a circle of the given radius in the local xy plane before placement;
  // with n = 4 and radius 1 they are (1,0,0), (0,1,0), (-1,0,0) and (0,-1,0).
  for (int i = 0; i < n; ++i)
    points->push_back(placement * Vector(radius * std::cos(2 * pi * i / n), radius * std::sin(2 * pi * i / n), 0));
  // A repeated last index marks a triangle; n corners give n - 2 triangles, so n = 5 gives
  // (0,1,2), (0,2,3) and (0,3,4).
  for (int i = 1; i + 1 < n; ++i) polygons->push_back({0, i, i + 1, i + 1});
}

// A tilt about two axes and a shift, in world units.
Matrix Tilted(const Vector& shift) {
  Matrix m;
  const double a = 0.37, b = 0.61;
  // The three rows are a turn by a about z followed by a tilt by b, and they are orthonormal, so
  // the fan keeps its radius and stays planar.
  m.v1 = Vector(std::cos(a), std::sin(a), 0);
  m.v2 = Vector(-std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), std::sin(b));
  m.v3 = Vector(std::sin(a) * std::sin(b), -std::cos(a) * std::sin(b), std::cos(b));
  m.off = shift;
  return m;
}

// count slivers: lengths 5 to 60, widths under a quarter, any direction,
// corners within spread of centre (world units = voxel units).
void MakeSlivers(int count, double spread, const Vector& centre, unsigned seed, std::vector<Vector>* points,
                 std::vector<CPolygon>* polygons) {
  // A fixed seed gives the same soup on every run, so a failing row can be repeated.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  auto direction = [&] {
    Vector d(unit(random), unit(random), unit(random));
    // The 1e-12 keeps the division finite if all three draws come out zero.
    return d * (1.0 / std::sqrt(Dot(d, d) + 1e-12));
  };
  for (int i = 0; i < count; ++i) {
    const Vector a = centre + Vector(unit(random), unit(random), unit(random)) * spread;
    // unit + 1 lies in [0, 2), so the length lies in [5, 60).
    const double length = 5.0 + 27.5 * (unit(random) + 1.0);
    const Vector along = direction();
    Vector across = direction();
    // Removing the part along the long edge leaves across perpendicular to it, so the width set
    // next is the sliver's true width.
    across = across - along * Dot(across, along);
    // The scale gives a length of 0.25 * (u + 1) * 0.5, which lies in [0, 0.25).
    across = across * (0.25 * (unit(random) + 1.0) * 0.5 / std::sqrt(Dot(across, across) + 1e-12));
    const Int32 first = Int32(points->size());
    points->push_back(a);
    points->push_back(a + along * length);
    // The third corner sits at a random fraction of the long edge and is pushed sideways by the
    // short across vector, which keeps the triangle thin.
    points->push_back(a + along * (length * 0.5 * (unit(random) + 1.0)) + across);
    polygons->push_back({first, first + 1, first + 2, first + 2});
  }
}

// A document with the given objects at its top level; frees them on exit.
using Scene = fixture::DocumentScene;
using fixture::MakeSphere;
using fixture::SameTrees;
using fixture::Triangles;

}  // namespace

TEST_CASE("every voxel within the band gets its distance and id, and no other voxel", "[ndscan]") {
  fixture::StartedPlugin plugin;
  struct Row {
    const char* name;
    std::vector<Vector> points;
    std::vector<CPolygon> polygons;
  };
  // mid is the exact midpoint of the long edge used by the sliver and needle rows, from (0.1, 0.2,
  // 0.3) to (15.7, 1.3, 0.9); their third corners sit just off it.
  const Vector mid(7.9, 0.75, 0.6);
  const Row rows[] = {
      {"axis-aligned on whole voxels", {{0, 0, 0}, {6, 0, 0}, {0, 6, 0}}, Triangles(1)},
      {"axis-aligned quad at half voxels",
       {{0.5, 0.5, 2.5}, {5.5, 0.5, 2.5}, {5.5, 4.5, 2.5}, {0.5, 4.5, 2.5}},
       {{0, 1, 2, 3}}},
      {"diagonal", {{0.3, 0.2, 0.1}, {7.6, 3.1, 5.2}, {2.2, 8.4, 6.9}}, Triangles(1)},
      {"sliver", {{0.1, 0.2, 0.3}, {15.7, 1.3, 0.9}, mid + Vector(0.15, 0.04, 0.02)}, Triangles(1)},
      {"needle", {{0.1, 0.2, 0.3}, {15.7, 1.3, 0.9}, mid + Vector(0.0, 0.004, 0.003)}, Triangles(1)},
      {"all corners equal", {{2.3, 1.7, 0.4}, {2.3, 1.7, 0.4}, {2.3, 1.7, 0.4}}, Triangles(1)},
      {"collinear corners", {{0, 0, 0}, {5.5, 2.2, 1.1}, {11, 4.4, 2.2}}, Triangles(1)},
      {"two corners equal", {{1, 1, 1}, {1, 1, 1}, {4.2, 3.3, 0.7}}, Triangles(1)},
      {"large, scanned in pieces", {{0.4, 0.3, 0.2}, {80.3, 10.1, 20.6}, {30.2, 70.7, 5.5}}, Triangles(1)},
      {"a few hundred voxels across", {{0.4, 0.3, 0.2}, {300.3, 10.1, 20.6}, {30.2, 270.7, 5.5}}, Triangles(1)},
      {"far from the origin",
       {{1000.3, -2000.2, 500.1}, {1007.6, -1997.3, 505.2}, {1002.2, -1991.6, 506.9}},
       Triangles(1)},
      {"neighbours sharing an edge",
       {{0.2, 0.1, 0.3}, {6.1, 0.4, 1.2}, {3.3, 5.2, 0.6}, {7.4, 6.3, 3.9}},
       {{0, 1, 2, 2}, {1, 3, 2, 2}}},
  };
  // The bands run from under half a voxel up to 10, the widest that kTolerance is stated for.
  for (const double band : {0.3, 0.8, 2.5, 10.0}) {
    for (const Row& row : rows) {
      // The oracle visits the whole box of a triangle: a wide band only on the smaller ones.
      if (band > 5.0 && std::fabs(row.points[1].x - row.points[0].x) > 100.0) continue;
      INFO(row.name << ", band " << band);
      Scene scene;
      BaseObject* object = scene.Add(standin::NewPolygonObject(row.points, row.polygons));
      std::vector<OracleTriangle> triangles;
      // Identity placement, zero offset and one voxel per unit put the oracle's triangles in voxel
      // units equal to world units, with ids from 0.
      AppendTriangles(&triangles, row.points, row.polygons, Matrix(), Vector(), Vector(1.0), 0);
      CheckAgainstOracle(*Voxelize(object, band), triangles, band, kTolerance);
    }
  }
}

TEST_CASE("shapes of real scenes: sliver soups, fanned n-gons, far corners, anisotropic voxels", "[ndscan]") {
  fixture::StartedPlugin plugin;
  struct Row {
    const char* name;
    std::vector<Vector> points;  // world units
    std::vector<CPolygon> polygons;
    Vector offset, invVoxelSize;  // world position of voxel 0; voxels per world unit
    bool wide;                    // also at band 10
  };
  // Each row has a default offset and a unit voxel size unless it sets its own.
  std::vector<Row> rows(6);
  rows[0] = {"sliver soup", {}, {}, Vector(), Vector(1.0), true};
  MakeSlivers(24, 30.0, Vector(0.31, -0.17, 0.05), 7, &rows[0].points, &rows[0].polygons);
  rows[1] = {"sliver soup far from the origin", {}, {}, Vector(), Vector(1.0), false};
  // The corners lie within 200 units of a centre hundreds of thousands of units from the origin.
  MakeSlivers(40, 200.0, Vector(100000.3, -200000.7, 50000.2), 11, &rows[1].points, &rows[1].polygons);
  rows[2] = {"tilted off-centre fanned 200-gon", {}, {}, Vector(), Vector(1.0), false};
  MakeFan(200, 60.0, Tilted(Vector(13.3, -7.7, 5.1)), &rows[2].points, &rows[2].polygons);
  rows[3] = {"fanned 48-gon, wide band", {}, {}, Vector(), Vector(1.0), true};
  MakeFan(48, 20.0, Tilted(Vector(0.3, 0.45, -0.2)), &rows[3].points, &rows[3].polygons);
  // A non-zero offset puts voxel 0 away from the world origin, so the scan has to apply it.
  rows[4] = {"fanned 96-gon far from the origin", {}, {}, Vector(-0.25, 0.5, 0.125), Vector(1.0), false};
  MakeFan(96, 30.0, Tilted(Vector(50000.4, 30000.6, -70000.1)), &rows[4].points, &rows[4].polygons);
  // The voxel counts per unit are 1, 2 and 0.5 along x, y and z, which gives voxels 1, 0.5 and 2
  // units long.
  rows[5] = {"fan and slivers at voxel sizes 1, 0.5 and 2", {}, {}, Vector(0.1, 0.2, 0.3), Vector(1.0, 2.0, 0.5),
             true};
  MakeFan(64, 16.0, Tilted(Vector(2.3, -1.1, 0.7)), &rows[5].points, &rows[5].polygons);
  MakeSlivers(8, 20.0, Vector(1.1, 2.2, 3.3), 5, &rows[5].points, &rows[5].polygons);

  for (const Row& row : rows) {
    Scene scene;
    BaseObject* object = scene.Add(standin::NewPolygonObject(row.points, row.polygons));
    std::vector<OracleTriangle> triangles;
    // The oracle triangles are built once per row, with that row's offset and scale, and are
    // reused for every band.
    AppendTriangles(&triangles, row.points, row.polygons, Matrix(), row.offset, row.invVoxelSize, 0);
    for (const double band : {0.3, 0.8, 2.5, 10.0}) {
      if (band > 5.0 && !row.wide) continue;
      INFO(row.name << ", band " << band);
      // Every row here is scanned threaded, unlike the first test case, which scans serially.
      CheckAgainstOracle(*Voxelize(object, band, true, row.offset, row.invVoxelSize), triangles, band, kTolerance);
    }
  }
}

TEST_CASE("ids number the polygons across objects in walk order", "[ndscan]") {
  fixture::StartedPlugin plugin;
  Scene scene;
  // World placement: voxels of 0.5 units, offset (-1, 2, 0.5); the second
  // object moved by its parent's matrix.
  const Vector offset(-1.0, 2.0, 0.5), invVoxelSize(2.0);
  std::vector<Vector> strip;
  std::vector<CPolygon> quads;
  for (int i = 0; i <= 10; ++i) {
    // The strip has 11 pairs of points, and consecutive pairs bound 10 quads, which take ids 0 to
    // 9.
    strip.push_back({0.7 * i, 2.1 + 0.05 * i, 0.3});
    strip.push_back({0.7 * i, 2.2, 1.4});
  }
  // The order 2i, 2i+2, 2i+3, 2i+1 walks around each quad rather than across it.
  for (int i = 0; i < 10; ++i) quads.push_back({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
  std::vector<Vector> fan = {{0, 0, 0}, {1.1, 0.2, 0.1}, {0.9, 1.2, 0.4}, {0.1, 1.3, 0.9}, {-0.8, 0.7, 0.5}};
  // Four triangles and one quad, so the fan's polygons take ids 10 to 14.
  const std::vector<CPolygon> fanPolygons = {{0, 1, 2, 2}, {0, 2, 3, 3}, {0, 3, 4, 4}, {0, 4, 1, 1}, {1, 2, 3, 4}};
  Matrix moved;
  moved.off = Vector(1.5, 4.0, 1.0);

  BaseObject* top = scene.Add(standin::NewObject(Onull, "Top"));
  scene.Add(standin::NewPolygonObject(strip, quads, "Ten"), top);
  // The spline sits between Top and Holder but adds no polygons: the fan's ids still start right
  // after the strip's 10.
  BaseObject* spline = scene.Add(standin::NewSplineObject({{0, 0, 0}, {3, 1, 0}, {5, 0, 2}}, {}, false), top);
  BaseObject* holder = scene.Add(standin::NewObject(Onull, "Holder"), spline);
  // Holder's shift reaches Five through the hierarchy; GlobalMatrixOf gives the oracle the same
  // composed placement.
  standin::SetLocalMatrix(holder, moved);
  BaseObject* five = scene.Add(standin::NewPolygonObject(fan, fanPolygons, "Five"), holder);

  std::vector<OracleTriangle> triangles;
  AppendTriangles(&triangles, strip, quads, Matrix(), offset, invVoxelSize, 0);
  // The fan's first id is 10, after the strip's ten quads.
  AppendTriangles(&triangles, fan, fanPolygons, standin::GlobalMatrixOf(five), offset, invVoxelSize, 10);
  const DistIdTree::Ptr tree = Voxelize(top, 0.8, false, offset, invVoxelSize);
  CheckAgainstOracle(*tree, triangles, 0.8, kTolerance);

  // lowest starts at INVALID_IDX so that any stored id lowers it.
  std::uint32_t lowest = INVALID_IDX, highest = 0;
  for (auto v = tree->cbeginValueOn(); v; ++v) {
    lowest = std::min(lowest, v->id);
    highest = std::max(highest, v->id);
  }
  CHECK(lowest == 0u);
  // 14 = 10 + 5 - 1: the fan's quad keeps one id for both of its triangles, and no voxel carries
  // an id past the last polygon.
  CHECK(highest == 14u);
}

TEST_CASE("a threaded scan gives the serial scan's voxels, values and ids", "[ndscan]") {
  fixture::StartedPlugin plugin;
  Scene scene;
  // 6000 quads go through the scheduler; the 2047 triangles beside them do not.
  std::vector<Vector> points, smallPoints;
  std::vector<CPolygon> polygons, smallPolygons;
  MakeSphere(60, 102, 40.0, Vector(0.3, 0.1, -0.2), &points, &polygons);
  MakeSphere(2, 2047, 10.0, Vector(20.3, 30.1, 10.7), &smallPoints, &smallPolygons);
  REQUIRE(polygons.size() > 2 * std::size_t(NdScanVoxelizer::kGrain));
  REQUIRE(smallPolygons.size() == 2u * 2047u);
  // resize keeps only the first 2047 of the 4094 polygons; the points of the dropped half stay in
  // the object unused.
  smallPolygons.resize(2047);
  BaseObject* top = scene.Add(standin::NewPolygonObject(points, polygons, "Sphere"));
  scene.Add(standin::NewPolygonObject(smallPoints, smallPolygons, "Cap"), top);
  for (const double band : {0.8, 2.5}) {
    INFO("band " << band);
    const DistIdTree::Ptr serial = Voxelize(top, band, false);
    const DistIdTree::Ptr threaded = Voxelize(top, band, true);
    CHECK(serial->activeVoxelCount() > 0);
    // SameTrees compares the two trees, so the serial and threaded scans must store the same
    // voxels with the same values and ids.
    CHECK(SameTrees(*serial, *threaded));
  }
}

TEST_CASE("wide bands over overlapping triangles, searched leaf by leaf", "[ndscan]") {
  fixture::StartedPlugin plugin;
  Scene scene;
  // A tilted fan whose polygons each come twice, and the same fan again as a
  // later object: every voxel ties between copies, and the first copy's id
  // must keep it, within the object and against what the tree holds.
  std::vector<Vector> points;
  std::vector<CPolygon> polygons;
  MakeFan(32, 16.0, Tilted(Vector(0.3, -0.45, 0.2)), &points, &polygons);
  // A 32-gon fans into 30 triangles, so once is 30 and each object holds 60 polygons after the
  // copies.
  const std::size_t once = polygons.size();
  for (std::size_t i = 0; i < once; ++i) polygons.push_back(polygons[i]);
  BaseObject* first = scene.Add(standin::NewPolygonObject(points, polygons, "First"));
  BaseObject* again = scene.Add(standin::NewPolygonObject(points, polygons, "Again"));
  // count is both the polygon count of each object and the first id of the second object, so
  // Again's ids run from 60 to 119.
  const std::int32_t count = std::int32_t(polygons.size());
  const double band = 6.0;
  std::vector<OracleTriangle> triangles;
  AppendTriangles(&triangles, points, polygons, Matrix(), Vector(), Vector(1.0), 0);

  auto search = [&](bool threaded) {
    // The voxelizer is driven directly: SetCurrentObject gives each object its first id before
    // ScanObjectByLeaves scans it, and the second call relies on the tree left by the first.
    auto voxelizer = std::make_unique<NdScanVoxelizer>(first, fixture::Request(band), FreshTreeBackground());
    voxelizer->SetCurrentObject(first, 0);
    voxelizer->ScanObjectByLeaves(first, count, threaded);
    voxelizer->SetCurrentObject(again, std::uint32_t(count));
    voxelizer->ScanObjectByLeaves(again, count, threaded);
    return voxelizer;
  };
  const auto serial = search(false);
  CheckAgainstOracle(serial->Tree(), triangles, band, kTolerance);
  std::uint32_t highest = 0;
  for (auto v = serial->Tree().cbeginValueOn(); v; ++v) highest = std::max(highest, v->id);
  // Every voxel ties between all four copies, so only ids 0 to 29, those of the first object's
  // first copy, may stay.
  CHECK(highest < std::uint32_t(once));
  CHECK(SameTrees(serial->Tree(), search(true)->Tree()));

  SECTION("applied in small batches: the same tree") {
    DistIdTree batched(FreshTreeBackground());
    openvdb::tree::ValueAccessor<DistIdTree> accessor(batched);
    // Add queues triangles until Full reports that the batch must be applied, so the tree below is
    // filled in many small batches rather than in one.
    NdScanLeafSearch leaves(band, 300);
    std::uint32_t id = 0;
    for (int copy = 0; copy < 2; ++copy) {
      for (const CPolygon& p : polygons) {
        // ids 0 to 119 match those of the two objects above: the second pass over polygons plays
        // the role of Again.
        leaves.Add(points[p.a], points[p.b], points[p.c], id++);
        if (leaves.Full()) leaves.Apply(batched, accessor, nullptr, copy == 1);
      }
    }
    // The last Apply writes the triangles still queued after the loop.
    leaves.Apply(batched, accessor, nullptr, false);
    CHECK(SameTrees(serial->Tree(), batched));
  }
}

TEST_CASE("polygons with a bad corner are skipped and counted", "[ndscan]") {
  fixture::StartedPlugin plugin;
  Scene scene;
  const std::vector<Vector> points = {{0.2, 0.1, 0.3}, {5.1, 0.4, 1.2}, {2.3, 4.2, 0.6},
                                      {kNaN, 1.0, 1.0}, {1.0, kInf, 1.0}, {3.0, 3.0, 1e12}};
  const std::vector<CPolygon> polygons = {
      {0, 1, 2, 2},    // kept: id 0
      {0, 1, 99, 99},  // index past the points
      {-1, 1, 2, 2},   // negative index
      {0, 1, 2, 3},    // a quad whose fourth corner is NaN
      {4, 1, 2, 2},    // an infinite corner
      {0, 5, 2, 2},    // a corner beyond the grid's reach
      {2, 1, 0, 7},    // a quad whose fourth index is past the points
      {1, 2, 0, 0},    // kept: id 7
  };
  BaseObject* object = scene.Add(standin::NewPolygonObject(points, polygons));
  // Clearing the console first means only lines written by this scan are counted below.
  standin::Host::Get().ClearLines();
  const DistIdTree::Ptr tree = Voxelize(object, 0.8);
  std::vector<OracleTriangle> triangles;
  // Skipped polygons still use up their ids: the second kept polygon has index 7 and keeps id 7.
  AppendTriangles(&triangles, points, {polygons[0]}, Matrix(), Vector(), Vector(1.0), 0);
  AppendTriangles(&triangles, points, {polygons[7]}, Matrix(), Vector(), Vector(1.0), 7);
  CheckAgainstOracle(*tree, triangles, 0.8, kTolerance);
  const std::vector<std::string> lines = fixture::Lines();
  // The six bad polygons must be reported in one console line, not one line each.
  CHECK(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
          return line.find("skipped 6 polygons") != std::string::npos;
        }) == 1);
}

TEST_CASE("edge cases of the entry and of the band", "[ndscan]") {
  fixture::StartedPlugin plugin;
  Scene scene;
  // The triangle lies in the plane z = 0 with its right angle at the origin.
  BaseObject* object = scene.Add(standin::NewPolygonObject({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, Triangles(1)));

  SECTION("no output tree: false") {
    DistIdTree::Ptr none;
    CHECK_FALSE(VoxelizeNdScan(object, fixture::Request(0.8), none));
  }
  SECTION("no input: true, nothing written") { CHECK(Voxelize(nullptr, 0.8)->activeVoxelCount() == 0); }
  // Voxel (1,1,2) lies 2 above the triangle, exactly at the band; (1,1,3) lies 3 above it. Along
  // -x, (-2,0,0) is 2 from the corner at the origin and (-3,0,0) is 3 from it.
  SECTION("a voxel at exactly the band is written, one beyond is not") {
    const DistIdTree::Ptr tree = Voxelize(object, 2.0);
    CHECK(tree->isValueOn(openvdb::Coord(1, 1, 2)));
    // The stored value is -4, the negated square of the distance 2.
    CHECK(tree->getValue(openvdb::Coord(1, 1, 2)).distance == -4.0f);
    CHECK_FALSE(tree->isValueOn(openvdb::Coord(1, 1, 3)));
    CHECK(tree->isValueOn(openvdb::Coord(-2, 0, 0)));
    CHECK_FALSE(tree->isValueOn(openvdb::Coord(-3, 0, 0)));
  }
  SECTION("a band that is not finite or too wide: a console line, nothing written") {
    standin::Host::Get().ClearLines();
    CHECK(Voxelize(object, kNaN)->activeVoxelCount() == 0);
    CHECK(Voxelize(object, kInf)->activeVoxelCount() == 0);
    CHECK(Voxelize(object, 1e6)->activeVoxelCount() == 0);
    // Each of the three rejected bands writes exactly one console line.
    CHECK(fixture::Lines().size() == 3u);
  }
  SECTION("host memory running out: bad_alloc, an empty tree, no leak") {
    standin::Host& host = standin::Host::Get();
    // The count of live blocks before the loop is the level each failed or finished scan must
    // return to.
    const Int64 blocks = host.LiveBlocks();
    // The full voxel count from a scan that does not fail is what each scan that gets through must
    // also reach.
    const std::uint64_t full = Voxelize(object, 0.8)->activeVoxelCount();
    bool failed = false, passed = false;
    for (Int64 from = 0; from < 12; ++from) {
      INFO("allocations before the failure: " << from);
      auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
      // From the given allocation on, host allocations fail; trying 0 to 11 moves the failure
      // through the early stages of the scan.
      host.FailAllocationsFrom(from);
      bool threw = false;
      try {
        VoxelizeNdScan(object, fixture::Request(0.8, false, true), tree);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      // Allocation is restored before any check, so Catch's own bookkeeping cannot fail.
      host.FailAllocationsFrom(-1);
      failed = failed || threw;
      passed = passed || !threw;
      // A scan is all or nothing: one that throws leaves the tree empty, and one that gets through
      // writes every voxel.
      CHECK(tree->activeVoxelCount() == (threw ? 0u : full));
      CHECK(host.LiveBlocks() == blocks);
    }
    // At least one attempt must throw and at least one must get through, so the range of attempts
    // reaches past the scan's allocations.
    CHECK(failed);
    CHECK(passed);
  }
  SECTION("two triangles at the same distance: the first keeps the voxel") {
    BaseObject* twice = scene.Add(standin::NewPolygonObject({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}},
                                                            {{0, 1, 2, 2}, {0, 1, 2, 2}}));
    const DistIdTree::Ptr tree = Voxelize(twice, 0.8);
    CHECK(tree->activeVoxelCount() > 0);
    // Both polygons give every voxel the same distance, so only the first polygon's id 0 may
    // appear.
    for (auto v = tree->cbeginValueOn(); v; ++v) CHECK(v->id == 0u);
  }
}

TEST_CASE("a user break ends the scan early and keeps what was written", "[ndscan]") {
  fixture::StartedPlugin plugin;
  Scene scene;
  std::vector<Vector> points;
  std::vector<CPolygon> polygons;
  MakeSphere(60, 102, 40.0, Vector(0.3, 0.1, -0.2), &points, &polygons);
  BaseObject* top = scene.Add(standin::NewPolygonObject(points, polygons, "Sphere"));
  // The same sphere again, as a child of the first, gives a second object for the scan to reach or
  // not reach before the break.
  scene.Add(standin::NewPolygonObject(points, polygons, "Later"), top);
  fixture::CheckBreakKeepsPart(VoxelizeNdScan, top);
}

TEST_CASE("the default build voxelizes its input with the nd-scan voxelizer", "[ndscan]") {
  fixture::GeneratorScene scene;  // a box of half-size 10 under a generator with default settings
  // A voxel size of 2.5 makes the direct scan below use 1 / 2.5 voxels per unit to match the
  // generator.
  scene.Params().SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(2.5));
  BaseObject* clones = scene.Evaluate();
  REQUIRE(clones);
  CHECK(standin::NameOf(clones) == "VoxelClones");

  const DistIdTree::Ptr direct = Voxelize(scene.input, 0.8, true, Vector(), Vector(1.0 / 2.5));
  CHECK(direct->activeVoxelCount() > 0);
  // The generator's reported voxel count must equal the direct nd-scan count.
  CHECK(scene.Data().voxelCount == Int64(direct->activeVoxelCount()));
  // Each active voxel yields one clone of 8 points in the output.
  CHECK(standin::PointsOf(clones).size() == 8 * direct->activeVoxelCount());
}
