// The scan voxelizer: its integer walks, the voxels a triangle's walks reach
// and how they are written, whole scans against the exact distances on the
// shapes users have, its id numbering across objects, threads, breaks, and a
// build through the generator and the runner.
#include <catch2/catch.hpp>
#include <openvdb/tree/ValueAccessor.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/BandOracle.h"
#include "support/GeneratorScene.h"
#include "support/PluginFixture.h"
#include "support/Requests.h"
#include "support/RunnerProcess.h"
#include "support/TestMeshes.h"
#include "voxelize/ScanRasterize.h"
#include "voxelize/VoxelizeScan.h"

using fixture::OracleTriangle;
using openvdb::Coord;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
// Both sides measure in double; the tree keeps floats (voxel units squared).
double Tolerance(double band) { return 1e-6 + 1e-6 * band * band; }

struct ScanResult {
  DistIdTree::Ptr tree;
  std::int64_t evaluated;
};

DistIdTree::Ptr Voxelize(BaseObject* input, double band, bool edgesOnly = false, bool threaded = false,
                         const Vector& offset = Vector(), const Vector& invVoxelSize = Vector(1.0),
                         BaseThreadInterrupter* interrupter = nullptr) {
  auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
  REQUIRE(VoxelizeScan(input, fixture::Request(band, edgesOnly, threaded, offset, invVoxelSize, interrupter), tree));
  return tree;
}

// One object's polygons scanned by a body directly, keeping its count of
// voxel measurements.
ScanResult ScanOne(BaseObject* object, double band, bool edgesOnly = false) {
  ScanVoxelizer body(object, fixture::Request(band, edgesOnly), FreshTreeBackground());
  body.SetCurrentObject(object, 0);
  body(PolygonScanBody::Range(0, HostTagElementCount(object, Tpolygon)));
  auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
  MoveBodyTreeInto(*tree, body.Tree());
  return {tree, body.EvaluatedVoxels()};
}

std::set<Coord> ActiveVoxels(const DistIdTree& tree) {
  std::set<Coord> voxels;
  for (auto v = tree.cbeginValueOn(); v; ++v) voxels.insert(v.getCoord());
  return voxels;
}

// The distinct voxels the sphere shell of radius r around centre visits.
std::set<Coord> Shell(const Coord& centre, int r) {
  std::set<Coord> voxels;
  scan_walk::WalkSphereShell(centre, r, [&voxels](const Coord& v) { voxels.insert(v); });
  return voxels;
}

std::set<Coord> Block(const Coord& centre) {
  std::set<Coord> voxels;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int k = -1; k <= 1; ++k) voxels.insert(centre.offsetBy(i, j, k));
  return voxels;
}

Coord Rounded(const Vector& v) {
  return Coord(int(std::floor(v.x + 0.5)), int(std::floor(v.y + 0.5)), int(std::floor(v.z + 0.5)));
}

double ExactDistSq(const Vector& p, const OracleTriangle& t, bool edgesOnly) {
  return edgesOnly ? fixture::EdgesDistSq(p, t.a, t.b, t.c) : fixture::TriangleDistSq(p, t.a, t.b, t.c);
}

// Checks a scan's tree against exact double distances: every written voxel
// holds the squared distance to one of the triangles of its id and lies
// within the band, no nearer triangle exists than the exact nearest, and it
// lies where that id's walks can reach: within the box of the rounded corners
// widened by one voxel (thin band) or by trunc(band) (thick band). Counts how
// much of the exact band (the voxels within the band of some triangle) was
// written.
struct Written {
  std::int64_t inBand = 0;   // voxels of the exact band
  std::int64_t covered = 0;  // of them written
  double Share() const { return inBand ? double(covered) / double(inBand) : 1.0; }
};

Written CheckWritten(const DistIdTree& tree, const std::vector<OracleTriangle>& triangles, double band,
                    bool edgesOnly) {
  const double tol = Tolerance(band), bandSq = band * band;
  const int reach = band < 1.0 ? 1 : int(band);
  std::map<std::uint32_t, std::vector<const OracleTriangle*>> byId;
  std::map<std::uint32_t, openvdb::CoordBBox> reachOf;
  openvdb::FloatTree exact(std::numeric_limits<float>::infinity());
  openvdb::tree::ValueAccessor<openvdb::FloatTree> nearest(exact);
  for (const OracleTriangle& t : triangles) {
    byId[t.id].push_back(&t);
    openvdb::CoordBBox& box = reachOf.emplace(t.id, openvdb::CoordBBox()).first->second;
    for (const Vector& corner : {t.a, t.b, t.c}) box.expand(Rounded(corner));
    const Vector lo(std::min({t.a.x, t.b.x, t.c.x}), std::min({t.a.y, t.b.y, t.c.y}), std::min({t.a.z, t.b.z, t.c.z}));
    const Vector hi(std::max({t.a.x, t.b.x, t.c.x}), std::max({t.a.y, t.b.y, t.c.y}), std::max({t.a.z, t.b.z, t.c.z}));
    for (int z = int(std::ceil(lo.z - band)); z <= int(std::floor(hi.z + band)); ++z)
      for (int y = int(std::ceil(lo.y - band)); y <= int(std::floor(hi.y + band)); ++y)
        for (int x = int(std::ceil(lo.x - band)); x <= int(std::floor(hi.x + band)); ++x) {
          const double d2 = ExactDistSq(Vector(x, y, z), t, edgesOnly);
          const Coord xyz(x, y, z);
          if (d2 <= bandSq && d2 < nearest.getValue(xyz)) nearest.setValue(xyz, float(d2));
        }
  }
  for (auto& entry : reachOf) entry.second.expand(reach);

  Written result;
  result.inBand = std::int64_t(exact.activeVoxelCount());
  std::int64_t wrongValue = 0, outside = 0, unreachable = 0, closerThanExact = 0;
  std::string firstFault;
  auto fault = [&firstFault](std::int64_t* count, const char* what, const Coord& xyz, double expected, float got) {
    ++*count;
    if (firstFault.empty())
      firstFault = std::string(what) + " at " + std::to_string(xyz.x()) + "," + std::to_string(xyz.y()) + "," +
                   std::to_string(xyz.z()) + ": exact d2 " + std::to_string(expected) + ", written " +
                   std::to_string(-got);
  };
  for (auto v = tree.cbeginValueOn(); v; ++v) {
    const Coord xyz = v.getCoord();
    const double written = -double(v->distance);
    const auto own = byId.find(v->id);
    if (own == byId.end()) {
      fault(&wrongValue, "unknown id", xyz, 0.0, v->distance);
      continue;
    }
    double matching = std::numeric_limits<double>::infinity();
    for (const OracleTriangle* t : own->second) {
      const double d2 = ExactDistSq(Vector(xyz.x(), xyz.y(), xyz.z()), *t, edgesOnly);
      if (std::fabs(d2 - written) < std::fabs(matching - written)) matching = d2;
    }
    if (std::fabs(matching - written) > tol) fault(&wrongValue, "wrong value", xyz, matching, v->distance);
    if (written > bandSq + tol) fault(&outside, "beyond the band", xyz, matching, v->distance);
    if (!reachOf[v->id].isInside(xyz)) fault(&unreachable, "out of the walks' reach", xyz, matching, v->distance);
    const double best = nearest.getValue(xyz);
    if (written < best - tol && best <= bandSq) fault(&closerThanExact, "closer than exact", xyz, best, v->distance);
    if (best <= bandSq) ++result.covered;
  }
  INFO(firstFault);
  CHECK(wrongValue == 0);
  CHECK(outside == 0);
  CHECK(unreachable == 0);
  CHECK(closerThanExact == 0);
  return result;
}

// A planar n-gon of the given radius around centre in the plane of u and v,
// fanned from its first corner into n - 2 triangles.
void FannedPolygon(int n, double radius, const Vector& centre, const Vector& u, const Vector& v,
                   std::vector<Vector>* points, std::vector<CPolygon>* polygons) {
  for (int i = 0; i < n; ++i) {
    const double angle = 2.0 * kPi * i / n;
    points->push_back(centre + u * (radius * std::cos(angle)) + v * (radius * std::sin(angle)));
  }
  for (int i = 1; i + 1 < n; ++i) polygons->push_back({0, i, i + 1, i + 1});
}

// A closed torus of rings x segments quads, tilted, in voxel units.
void Torus(int rings, int segments, double major, double minor, const Vector& centre, std::vector<Vector>* points,
           std::vector<CPolygon>* polygons) {
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      const double u = 2.0 * kPi * i / rings, v = 2.0 * kPi * j / segments, w = major + minor * std::cos(v);
      const Vector p(w * std::cos(u), minor * std::sin(v), w * std::sin(u));
      points->push_back(centre + Vector(p.x, 0.8 * p.y - 0.6 * p.z, 0.6 * p.y + 0.8 * p.z));
    }
  auto at = [&](int i, int j) { return Int32((i % rings) * segments + (j % segments)); };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) polygons->push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
}

// count slivers 5 to 40 voxels long and under 0.3 wide, in any direction.
void Slivers(int count, std::vector<Vector>* points, std::vector<CPolygon>* polygons) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  auto direction = [&] {
    const Vector d(unit(random), unit(random), unit(random));
    return d * (1.0 / std::sqrt(Dot(d, d) + 1e-12));
  };
  for (int i = 0; i < count; ++i) {
    const double length = 5.0 + 17.5 * (unit(random) + 1.0);
    const Vector along = direction(), a = Vector(unit(random), unit(random), unit(random)) * 30.0;
    Vector across = direction();
    across = across - along * Dot(across, along);
    across = across * (0.15 * (unit(random) + 1.0) / std::sqrt(Dot(across, across) + 1e-12));
    const Int32 first = Int32(points->size());
    points->insert(points->end(), {a, a + along * length, a + along * (0.5 * length * (unit(random) + 1.0)) + across});
    polygons->push_back({first, first + 1, first + 2, first + 2});
  }
}

struct Shape {
  const char* name;
  std::vector<Vector> points;  // voxel units
  std::vector<CPolygon> polygons;
};

std::vector<Shape> HostileShapes() {
  std::vector<Shape> shapes = {
      {"axis-aligned on whole voxels", {{0, 0, 0}, {6, 0, 0}, {0, 6, 0}}, fixture::Triangles(1)},
      {"diagonal", {{0.3, 0.2, 0.1}, {7.6, 3.1, 5.2}, {2.2, 8.4, 6.9}}, fixture::Triangles(1)},
      {"non-planar quad", {{0.2, 0.1, 0.3}, {6.1, 0.4, 1.2}, {7.4, 6.3, 3.9}, {0.3, 5.2, -0.6}}, {{0, 1, 2, 3}}},
      {"sliver 200 voxels long, 0.3 wide",
       {{0.1, 0.2, 0.3}, {200.4, 60.7, 35.2}, {100.3, 30.6, 17.9}},
       fixture::Triangles(1)},
      {"needle, its third corner near the middle",
       {{0.1, 0.2, 0.3}, {150.7, 41.3, 20.9}, {75.4 + 0.004, 20.75, 10.6 + 0.003}},
       fixture::Triangles(1)},
      {"inside one voxel", {{2.1, 1.9, 0.95}, {2.3, 2.2, 1.1}, {1.8, 2.05, 1.2}}, fixture::Triangles(1)},
      {"all corners equal", {{2.3, 1.7, 0.4}, {2.3, 1.7, 0.4}, {2.3, 1.7, 0.4}}, fixture::Triangles(1)},
      {"collinear corners", {{0, 0, 0}, {5.5, 2.2, 1.1}, {11, 4.4, 2.2}}, fixture::Triangles(1)},
      {"far from the origin",
       {{3000000.3, -1200000.2, 700000.1}, {3000007.6, -1199997.3, 700005.2}, {3000002.2, -1199991.6, 700006.9}},
       fixture::Triangles(1)},
      {"far sliver",
       {{-5000000.4, 2000000.1, 1000.7}, {-4999880.2, 2000040.6, 1020.3}, {-4999940.1, 2000020.5, 1010.9}},
       fixture::Triangles(1)},
  };
  Shape torus{"torus", {}, {}};
  Torus(24, 12, 14.0, 5.0, Vector(0.37, 0.21, 0.13), &torus.points, &torus.polygons);
  Shape fan{"fanned 40-gon, 30 voxels across, tilted", {}, {}};
  FannedPolygon(40, 15.0, Vector(0.37, 0.21, 0.13), Vector(0.8, 0.36, 0.48), Vector(-0.6, 0.48, 0.64), &fan.points,
                &fan.polygons);
  Shape slivers{"slivers", {}, {}};
  Slivers(30, &slivers.points, &slivers.polygons);
  for (Shape* shape : {&torus, &fan, &slivers}) shapes.push_back(*shape);
  return shapes;
}

}  // namespace

TEST_CASE("the sphere shell visits the signed orderings of the triples near its radius", "[scan][walk]") {
  const std::size_t distinct[] = {0, 6, 54, 90, 170, 278, 354, 546, 654, 830, 1074};
  const Coord centre(-3, 7, 2);
  for (int r = 0; r <= 10; ++r) {
    INFO("radius " << r);
    const std::set<Coord> shell = Shell(centre, r);
    CHECK(shell.size() == distinct[r]);
    CHECK(shell.count(centre) == 0);
  }
  // |offset| sorted ascending, per radius.
  const std::set<std::vector<int>> triples[] = {
      {},
      {{0, 0, 1}},
      {{0, 0, 2}, {0, 1, 2}, {1, 1, 2}},
      {{0, 0, 3}, {0, 1, 3}, {0, 2, 2}, {1, 1, 3}, {1, 2, 2}},
  };
  for (int r = 0; r <= 3; ++r) {
    INFO("radius " << r);
    std::set<std::vector<int>> seen;
    std::size_t orderings = 0;
    for (const Coord& v : Shell(centre, r)) {
      std::vector<int> t = {std::abs(v.x() - centre.x()), std::abs(v.y() - centre.y()), std::abs(v.z() - centre.z())};
      std::sort(t.begin(), t.end());
      seen.insert(t);
      ++orderings;
    }
    CHECK(seen == triples[r]);
    // Every signed ordering of each triple: (0, 0, a) 6, (0, a, b) 24, (a, a, b) 24, (0, a, a) 12.
    std::size_t expected = 0;
    for (const std::vector<int>& t : triples[r]) {
      const int zeros = int(t[0] == 0) + int(t[1] == 0);
      const bool pair = t[0] == t[1] || t[1] == t[2];
      expected += zeros == 2 ? 6 : (zeros == 1 ? (pair ? 12 : 24) : (pair ? 24 : 48));
    }
    CHECK(orderings == expected);
  }
}

TEST_CASE("the line walk visits one voxel per step of its driving axis, both ends included", "[scan][walk]") {
  struct Row {
    const char* name;
    Coord from, to;
    std::vector<Coord> voxels;
  };
  const Row rows[] = {
      {"one voxel", {3, -4, 5}, {3, -4, 5}, {{3, -4, 5}}},
      {"along -z", {0, 0, 0}, {0, 0, -3}, {{0, 0, 0}, {0, 0, -1}, {0, 0, -2}, {0, 0, -3}}},
      {"x drives, y and z step by their errors",
       {0, 0, 0},
       {5, 2, -1},
       {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, -1}, {4, 2, -1}, {5, 2, -1}}},
      {"z drives backwards", {2, 1, 4}, {0, 0, 0}, {{2, 1, 4}, {1, 1, 3}, {1, 0, 2}, {0, 0, 1}, {0, 0, 0}}},
      {"x and y tie: both step together", {0, 0, 0}, {3, -3, 1}, {{0, 0, 0}, {1, -1, 0}, {2, -2, 1}, {3, -3, 1}}},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    std::vector<Coord> voxels;
    CHECK(scan_walk::WalkLine(row.from, row.to, [&voxels](const Coord& v) {
      voxels.push_back(v);
      return true;
    }));
    CHECK(voxels == row.voxels);
  }
  SECTION("across the grid's whole reach the error terms do not overflow, and a visit can stop the walk") {
    const int far = (1 << 29) + 100;
    std::vector<Coord> voxels;
    CHECK_FALSE(scan_walk::WalkLine(Coord(-far, 0, 0), Coord(far, 1 << 30, 0), [&voxels](const Coord& v) {
      voxels.push_back(v);
      return voxels.size() < 3;
    }));
    CHECK(voxels == std::vector<Coord>{{-far, 0, 0}, {-far + 1, 1, 0}, {-far + 2, 2, 0}});
  }
}

TEST_CASE("a triangle within one voxel: the block around it (thin band) or the shell (thick band)", "[scan]") {
  fixture::StartedPlugin plugin;
  fixture::DocumentScene scene;
  // Rounds into voxel (5, 5, 5) with every corner; its corners lie 1 from
  // three face neighbours, so at band 1 those are written at the band's edge.
  const std::vector<Vector> points = {{5.0, 5.0, 5.0}, {5.01, 5.0, 5.0}, {5.0, 5.01, 5.005}};
  BaseObject* object = scene.Add(standin::NewPolygonObject(points, fixture::Triangles(1)));
  std::vector<OracleTriangle> triangles;
  fixture::AppendTriangles(&triangles, points, fixture::Triangles(1), Matrix(), Vector(), Vector(1.0), 0);
  const Coord centre(5, 5, 5);
  struct Row {
    double band;
    bool edgesOnly;
    std::set<Coord> visited;
    std::int64_t evaluations;  // one walk per edge or fan, each over the same voxels
    std::size_t written;
  };
  const Row rows[] = {
      {0.5, false, Block(centre), 27, 1},
      {0.5, true, Block(centre), 81, 1},
      {1.0, false, Shell(centre, 1), 18, 6},
      {1.8, false, Shell(centre, 1), 18, 6},
      {1.8, true, Shell(centre, 1), 18, 6},
      {2.5, false, Shell(centre, 2), 162, 54},
  };
  for (const Row& row : rows) {
    INFO("band " << row.band << (row.edgesOnly ? ", edges only" : ""));
    const ScanResult scan = ScanOne(object, row.band, row.edgesOnly);
    CHECK(scan.evaluated == row.evaluations);
    std::set<Coord> expected;
    for (const Coord& v : row.visited)
      if (ExactDistSq(Vector(v.x(), v.y(), v.z()), triangles[0], row.edgesOnly) <= row.band * row.band)
        expected.insert(v);
    CHECK(ActiveVoxels(*scan.tree) == expected);
    CHECK(expected.size() == row.written);
    // The thick walks never measure the voxel they stand on.
    CHECK(scan.tree->isValueOn(centre) == (row.band < 1.0));
  }
}

// The exact voxels of one triangle per regime, worked out by the walks'
// rules alone: which voxels a walk reaches depends on details (a line walked
// from its other end, the regime's switch at band 1) that the distances
// written alone do not show.
TEST_CASE("one triangle's voxels in the thick regime, and edges only at band 1", "[scan]") {
  fixture::StartedPlugin plugin;
  fixture::DocumentScene scene;
  struct Row {
    const char* what;
    std::vector<Vector> corners;
    double band;
    bool edgesOnly;
    std::set<Coord> voxels;
  };
  const Row rows[] = {
      // Band 1.5: shells of radius 1 along the lines from each edge's voxels
      // to the opposite corner's; walked from the corner's end, (4, 1, 3),
      // (4, 2, 2) and (4, 3, 3) are lost and four others written.
      {"thick, band 1.5",
       {{2.5, 0.1, 4.7}, {2.7, 1.9, 3.2}, {3.5, 2.9, 2.7}},
       1.5,
       false,
       {{2, 0, 5}, {2, 1, 4}, {2, 2, 3}, {3, -1, 5}, {3, 0, 4}, {3, 0, 6}, {3, 1, 3}, {3, 1, 5}, {3, 2, 2}, {3, 2, 3},
        {3, 2, 4}, {3, 3, 3}, {4, 1, 3}, {4, 1, 4}, {4, 2, 2}, {4, 2, 3}, {4, 2, 4}, {4, 3, 2}, {4, 3, 3}, {4, 3, 4},
        {4, 4, 3}}},
      // Band 1.0 is thick: radius-1 shells, the face neighbours of the edges'
      // voxels. The 3 x 3 x 3 blocks of the thin walks would add eight more.
      {"edges only, band 1.0",
       {{0.1, 0.4, 0.2}, {3.7, 1.2, 2.1}, {1.4, 3.3, 1.6}},
       1.0,
       true,
       {{0, 0, 1}, {0, 1, 0}, {0, 2, 1}, {1, 0, 0}, {1, 1, 1}, {1, 2, 0}, {1, 2, 2}, {1, 3, 1}, {1, 4, 2}, {2, 0, 1},
        {2, 1, 2}, {2, 2, 1}, {2, 2, 2}, {2, 3, 2}, {3, 1, 1}, {3, 1, 2}, {3, 2, 1}, {3, 2, 2}, {3, 3, 2}, {4, 1, 2},
        {4, 1, 3}, {4, 2, 2}}},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    BaseObject* object = scene.Add(standin::NewPolygonObject(row.corners, fixture::Triangles(1)));
    const DistIdTree::Ptr tree = Voxelize(object, row.band, row.edgesOnly);
    CHECK(ActiveVoxels(*tree) == row.voxels);
  }
}

TEST_CASE("a large plane: the band's edge, voxels within it that no walk visits, and visited voxels beyond it",
          "[scan]") {
  fixture::StartedPlugin plugin;
  fixture::DocumentScene scene;
  // The plane's corners round to the voxel layer z = round(plane z); the thick
  // walks reach trunc(band) layers to either side of it and no further.
  struct Row {
    double band, planeZ;
    int z;
    bool written;
  };
  const Row rows[] = {
      {2.5, 0.5, 3, true},     // d = 2.5 exactly: the band is inclusive
      {2.5, 0.5, -1, true},    //
      {2.5, 0.5, -2, false},   // d = 2.5 but three layers from the walked one
      {2.5, 0.49, -2, true},   // d = 2.49, two layers
      {2.5, 0.49, 3, false},   // beyond the band
      {2.0, 0.4, -2, false},   // visited as with band 2.9 below, but d = 2.4
      {2.9, 0.4, -2, true},    //
      {1.0, 0.3, 1, true},     // d = 0.7, a face neighbour of the walked layer
      {0.5, 0.3, 0, true},     // the thin walks: the block around the walked layer
      {0.5, 0.3, 1, false},    // d = 0.7: measured, beyond the band
  };
  for (const Row& row : rows) {
    INFO("band " << row.band << ", plane z " << row.planeZ << ", voxel z " << row.z);
    BaseObject* object = scene.Add(standin::NewPolygonObject(
        {{-4, -4, row.planeZ}, {8, -4, row.planeZ}, {-4, 8, row.planeZ}}, fixture::Triangles(1)));
    const DistIdTree::Ptr tree = Voxelize(object, row.band);
    CHECK(tree->isValueOn(Coord(1, 1, row.z)) == row.written);
    const double d = row.z - row.planeZ;
    if (row.written) CHECK(tree->getValue(Coord(1, 1, row.z)).distance == -float(d * d));
  }
}

TEST_CASE("edges only: a quad's diagonal is an edge like its sides", "[scan]") {
  fixture::StartedPlugin plugin;
  fixture::DocumentScene scene;
  // Two equal quads: the first keeps every voxel they both reach.
  BaseObject* object = scene.Add(
      standin::NewPolygonObject({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, {{0, 1, 2, 3}, {0, 1, 2, 3}}));
  struct Row {
    double band;
    Coord voxel;
    bool written;
    double distSq;
  };
  const Row rows[] = {
      {0.5, {5, 5, 0}, true, 0.0},   // on the diagonal
      {0.5, {3, 3, 0}, true, 0.0},   //
      {0.5, {5, 0, 0}, true, 0.0},   // on a side
      {0.5, {5, 3, 0}, false, 0},    // inside, far from every edge
      {0.5, {0, 0, 1}, false, 0},    // measured, beyond the band
      {1.5, {5, 4, 0}, true, 0.5},   // a face neighbour of the diagonal's walked voxels
      {1.5, {5, 0, 0}, true, 0.0},   // the side's walked voxels are face neighbours of each other
      {1.5, {5, 5, 0}, false, 0},    // the diagonal's are not: no shell of radius 1 visits them
      {1.5, {5, 3, 0}, false, 0},    // within the band (d² = 2), visited by no shell
      {1.5, {0, 0, 1}, true, 1.0},   //
  };
  for (const Row& row : rows) {
    INFO("band " << row.band << ", voxel " << row.voxel);
    const DistIdTree::Ptr tree = Voxelize(object, row.band, true);
    CHECK(tree->isValueOn(row.voxel) == row.written);
    if (!row.written) continue;
    CHECK(tree->getValue(row.voxel).id == 0u);
    CHECK(-tree->getValue(row.voxel).distance == Approx(row.distSq).margin(1e-6));
  }
}

TEST_CASE("whatever the walks write is the exact distance to the polygon written, within the band", "[scan]") {
  fixture::StartedPlugin plugin;
  for (const bool edgesOnly : {false, true}) {
    for (const double band : {0.5, 1.0, 2.5}) {
      for (const Shape& shape : HostileShapes()) {
        INFO(shape.name << ", band " << band << (edgesOnly ? ", edges only" : ""));
        fixture::DocumentScene scene;
        BaseObject* object = scene.Add(standin::NewPolygonObject(shape.points, shape.polygons));
        std::vector<OracleTriangle> triangles;
        fixture::AppendTriangles(&triangles, shape.points, shape.polygons, Matrix(), Vector(), Vector(1.0), 0);
        const DistIdTree::Ptr tree = Voxelize(object, band, edgesOnly);
        const Written written = CheckWritten(*tree, triangles, band, edgesOnly);
        // The walks reach nearly all of a larger shape's band; a voxel or two
        // of a tiny one decide its share.
        const double floor = written.inBand < 400 ? 0.5 : (band < 1.0 ? 0.999 : (band < 2.0 ? 0.75 : 0.9));
        CHECK(written.Share() >= floor);
      }
    }
  }
}

TEST_CASE("ids number the polygons across objects in walk order", "[scan]") {
  fixture::StartedPlugin plugin;
  fixture::DocumentScene scene;
  // One small triangle per polygon, 20 voxels apart along x in world order,
  // so that every voxel names the polygon that wrote it.
  auto row = [](int first, int count) {
    std::vector<Vector> points;
    for (int i = 0; i < count; ++i) {
      const double x = 20.0 * (first + i) + 0.3;
      points.insert(points.end(), {{x, 0.2, 0.1}, {x + 2.1, 0.4, 0.3}, {x + 0.5, 1.9, 0.6}});
    }
    return points;
  };
  // Root (10) with children P (5, with a child G of 3), a spline, and Q (4).
  BaseObject* root = scene.Add(standin::NewPolygonObject(row(0, 10), fixture::Triangles(10), "Root"));
  BaseObject* p = scene.Add(standin::NewPolygonObject(row(10, 5), fixture::Triangles(5), "P"), root);
  scene.Add(standin::NewPolygonObject(row(15, 3), fixture::Triangles(3), "G"), p);
  scene.Add(standin::NewSplineObject({{0, 0, 0}, {3, 1, 0}, {5, 0, 2}}, {}, false), root);
  scene.Add(standin::NewPolygonObject(row(18, 4), fixture::Triangles(4), "Q"), root);

  for (const bool threaded : {false, true}) {
    INFO((threaded ? "threaded" : "serial"));
    const DistIdTree::Ptr tree = Voxelize(root, 0.8, false, threaded);
    std::vector<std::uint32_t> seen;
    for (auto v = tree->cbeginValueOn(); v; ++v) {
      const std::uint32_t expected = std::uint32_t(std::lround(std::floor((v.getCoord().x() + 3) / 20.0)));
      CHECK(v->id == expected);
      seen.push_back(v->id);
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    CHECK(seen.size() == 22u);
  }
}

TEST_CASE("a threaded scan gives the serial scan's voxels, values and ids", "[scan]") {
  fixture::StartedPlugin plugin;
  fixture::DocumentScene scene;
  // 6000 quads go through the scheduler; the 2047 triangles beside them do not.
  std::vector<Vector> points, smallPoints;
  std::vector<CPolygon> polygons, smallPolygons;
  fixture::MakeSphere(60, 102, 40.0, Vector(0.3, 0.1, -0.2), &points, &polygons);
  fixture::MakeSphere(2, 2047, 10.0, Vector(20.3, 30.1, 10.7), &smallPoints, &smallPolygons);
  smallPolygons.resize(2047);
  BaseObject* top = scene.Add(standin::NewPolygonObject(points, polygons, "Sphere"));
  scene.Add(standin::NewPolygonObject(smallPoints, smallPolygons, "Cap"), top);
  for (const bool edgesOnly : {false, true}) {
    for (const double band : {0.8, 2.5}) {
      INFO("band " << band << (edgesOnly ? ", edges only" : ""));
      const DistIdTree::Ptr serial = Voxelize(top, band, edgesOnly, false);
      const DistIdTree::Ptr threaded = Voxelize(top, band, edgesOnly, true);
      CHECK(serial->activeVoxelCount() > 0);
      CHECK(fixture::SameTrees(*serial, *threaded));
    }
  }
}

TEST_CASE("a user break ends the scan early and keeps what was written", "[scan]") {
  fixture::StartedPlugin plugin;
  standin::Host& host = standin::Host::Get();
  fixture::DocumentScene scene;

  SECTION("between polygons, serial and threaded") {
    std::vector<Vector> points;
    std::vector<CPolygon> polygons;
    fixture::MakeSphere(60, 102, 40.0, Vector(0.3, 0.1, -0.2), &points, &polygons);
    BaseObject* top = scene.Add(standin::NewPolygonObject(points, polygons, "Sphere"));
    scene.Add(standin::NewPolygonObject(points, polygons, "Later"), top);
    fixture::CheckBreakKeepsPart(VoxelizeScan, top);
  }
  SECTION("a break found at a polygon's test ends the range; a stopped body scans and prints nothing more") {
    BaseObject* object = scene.Add(standin::NewPolygonObject(
        {{0.2, 0.3, 0.1}, {8.5, 2.1, 4.2}, {1.4, 9.7, 3.3}, {10.2, 3.3, 1.1}, {3.3, 12.1, 6.2}, {9.4, 11.3, 2.6}},
        fixture::Triangles(2)));
    host.ClearLines();
    host.StopAfterPolls(1);  // the second polygon's test finds the stop
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    ScanVoxelizer body(object, fixture::Request(0.8, false, false, Vector(), Vector(1.0), &interrupter),
                       FreshTreeBackground());
    body.SetCurrentObject(object, 0);
    CHECK_FALSE(body.ScanObject(object, PolygonScanBody::Range(0, 2)));
    const Int64 polls = host.StopPolls();
    const std::int64_t evaluated = body.EvaluatedVoxels();
    CHECK_FALSE(body.ScanObject(object, PolygonScanBody::Range(0, 2)));
    CHECK(polls == 2);
    CHECK(host.StopPolls() == polls);
    host.StopAfterPolls(-1);
    CHECK(body.EvaluatedVoxels() == evaluated);
    CHECK(body.Tree().activeVoxelCount() > 0);
    for (auto v = body.Tree().cbeginValueOn(); v; ++v) CHECK(v->id == 0u);
    CHECK(fixture::Lines() == std::vector<std::string>{"< User Break !!! >"});
  }
  SECTION("within one huge polygon, filled or edges only") {
    BaseObject* huge = scene.Add(standin::NewPolygonObject(
        {{0.2, 0.3, 0.1}, {3000.5, 200.1, 40.2}, {100.4, 2900.7, 80.3}, {-50.1, 1500.2, 20.6}}, {{0, 1, 2, 3}}));
    for (const bool edgesOnly : {false, true}) {
      INFO((edgesOnly ? "edges only" : "filled"));
      host.ClearLines();
      host.StopAfterPolls(3);
      BaseThreadInterrupter interrupter(standin::ThreadRecord());
      const DistIdTree::Ptr partial = Voxelize(huge, 2.5, edgesOnly, true, Vector(), Vector(1.0), &interrupter);
      const Int64 polls = host.StopPolls();
      host.StopAfterPolls(-1);
      CHECK(interrupter.Stopped());
      CHECK(polls <= 5);
      CHECK(partial->activeVoxelCount() > 0);
      CHECK(partial->activeVoxelCount() < (edgesOnly ? 5000u : 50000u));
      const std::vector<std::string> lines = fixture::Lines();
      CHECK(std::count(lines.begin(), lines.end(), "< User Break !!! >") == 1);
    }
  }
}

TEST_CASE("edge cases of the entry", "[scan]") {
  fixture::StartedPlugin plugin;
  fixture::DocumentScene scene;
  BaseObject* object = scene.Add(standin::NewPolygonObject({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, fixture::Triangles(1)));

  SECTION("no output tree: false") {
    DistIdTree::Ptr none;
    CHECK_FALSE(VoxelizeScan(object, VoxelizeRequest(), none));
  }
  SECTION("no input: true, nothing written") { CHECK(Voxelize(nullptr, 0.8)->activeVoxelCount() == 0); }
  SECTION("a band that is not finite or too wide: a console line, nothing written") {
    standin::Host::Get().ClearLines();
    CHECK(Voxelize(object, kNaN)->activeVoxelCount() == 0);
    CHECK(Voxelize(object, 1e6)->activeVoxelCount() == 0);
    CHECK(fixture::Lines().size() == 2u);
  }
  SECTION("polygons with a bad corner are skipped and counted") {
    const std::vector<Vector> points = {{0.2, 0.1, 0.3}, {5.1, 0.4, 1.2}, {2.3, 4.2, 0.6}, {kNaN, 1.0, 1.0},
                                        {3.0, 3.0, 1e12}};
    const std::vector<CPolygon> polygons = {{0, 1, 2, 2}, {0, 1, 99, 99}, {-1, 1, 2, 2}, {0, 1, 2, 3},
                                            {0, 4, 2, 2}, {1, 2, 0, 0}};
    BaseObject* bad = scene.Add(standin::NewPolygonObject(points, polygons));
    standin::Host::Get().ClearLines();
    const DistIdTree::Ptr tree = Voxelize(bad, 0.8);
    std::vector<OracleTriangle> triangles;
    fixture::AppendTriangles(&triangles, points, {polygons[0]}, Matrix(), Vector(), Vector(1.0), 0);
    fixture::AppendTriangles(&triangles, points, {polygons[5]}, Matrix(), Vector(), Vector(1.0), 5);
    CHECK(CheckWritten(*tree, triangles, 0.8, false).Share() > 0.9);
    const std::vector<std::string> lines = fixture::Lines();
    CHECK(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("skipped 4 polygons") != std::string::npos;
          }) == 1);
  }
  SECTION("world placement: offset, voxel size and the object's matrix") {
    Matrix moved;
    moved.off = Vector(1.5, 4.0, 1.0);
    moved.v1 = Vector(0.0, 1.0, 0.0);
    moved.v2 = Vector(-1.0, 0.0, 0.0);
    const std::vector<Vector> points = {{0.3, 0.2, 0.1}, {3.6, 1.1, 2.2}, {1.2, 4.4, 2.9}};
    BaseObject* placed = scene.Add(standin::NewPolygonObject(points, fixture::Triangles(1)));
    standin::SetLocalMatrix(placed, moved);
    const Vector offset(-1.0, 2.0, 0.5), invVoxelSize(2.0, 2.5, 3.0);
    std::vector<OracleTriangle> triangles;
    fixture::AppendTriangles(&triangles, points, fixture::Triangles(1), standin::GlobalMatrixOf(placed), offset, invVoxelSize, 0);
    CHECK(CheckWritten(*Voxelize(placed, 1.5, false, false, offset, invVoxelSize), triangles, 1.5, false).Share() > 0.5);
  }
  SECTION("host memory running out: bad_alloc, an empty tree, no leak") {
    fixture::CheckOutOfMemory(VoxelizeScan, object, 2.5, 40);
  }
  SECTION("two polygons at the same distance: the first keeps the voxel, thin or thick, filled or edges only") {
    BaseObject* twice = scene.Add(
        standin::NewPolygonObject({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{0, 1, 2, 2}, {0, 1, 2, 2}}));
    for (const bool edgesOnly : {false, true}) {
      for (const double band : {0.5, 2.0}) {
        INFO("band " << band << (edgesOnly ? ", edges only" : ""));
        const DistIdTree::Ptr tree = Voxelize(twice, band, edgesOnly);
        CHECK(tree->activeVoxelCount() > 0);
        for (auto v = tree->cbeginValueOn(); v; ++v) CHECK(v->id == 0u);
      }
    }
  }
}

TEST_CASE("a build with voxelizer 1 voxelizes its input with the scan voxelizer", "[scan]") {
  fixture::GeneratorScene scene;  // a box of half-size 10 under a generator with default settings
  scene.Params().SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(2.5));
  scene.Params().SetLong(VOLUMECLONER_VOXELIZER, 1);
  BaseObject* clones = scene.Evaluate();
  REQUIRE(clones);
  CHECK(standin::NameOf(clones) == "VoxelClones");
  const DistIdTree::Ptr direct = Voxelize(scene.input, 0.8, false, true, Vector(), Vector(1.0 / 2.5));
  CHECK(direct->activeVoxelCount() > 0);
  CHECK(scene.Data().voxelCount == Int64(direct->activeVoxelCount()));
  CHECK(standin::PointsOf(clones).size() == 8 * direct->activeVoxelCount());
}

TEST_CASE("the runner builds with the scan voxelizer", "[scan][runner]") {
  // The built-in torus at the default band, with threads and without: the
  // same voxels, so the same cloned cubes.
  const fixture::RunnerRun threaded = fixture::RunRunner("--set VOXELIZER=1");
  const fixture::RunnerRun serial = fixture::RunRunner("--set VOXELIZER=1 --set THREADS=2");
  INFO(threaded.output);
  CHECK(threaded.code == 0);
  CHECK(serial.code == 0);
  CHECK_THAT(threaded.output, Catch::Contains("VOLUMECLONER_VOXELIZER = 1 (Scan)") &&
                                  Catch::Contains("frame 0: built \"VoxelClones\""));
  const auto built = [](const std::string& output) { return output.substr(output.find("frame 0: built")); };
  CHECK(built(threaded.output) == built(serial.output));
}
