// The scan voxelizer: whole scans against a brute-force oracle on the shapes
// users have, its id numbering across objects, threads, breaks, and a build
// through the generator.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/BandOracle.h"
#include "support/TestMeshes.h"
#include "support/GeneratorScene.h"
#include "support/PluginFixture.h"
#include "support/RunnerProcess.h"
#include "voxelize/VoxelizeScan.h"

using fixture::OracleTriangle;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Both sides measure in double; the tree keeps floats (voxel units squared).
double Tolerance(double band) { return 1e-6 + 1e-6 * band * band; }

struct ScanResult {
  DistIdTree::Ptr tree;
  std::int64_t evaluated;
};

// Runs one body over the whole hierarchy the way the entry does, keeping its
// count of measured voxels.
DistIdTree::Ptr Voxelize(BaseObject* input, double band, bool edgesOnly = false, bool threaded = false,
                         const Vector& offset = Vector(), const Vector& scale = Vector(1.0),
                         BaseThreadInterrupter* interrupter = nullptr) {
  auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
  REQUIRE(VoxelizeScan(input, &tree, interrupter, offset, scale, band, edgesOnly, threaded));
  return tree;
}

// One object's polygons scanned by a body directly.
ScanResult ScanOne(BaseObject* object, double band, bool edgesOnly = false) {
  ScanVoxelizer body(object, nullptr, Vector(), Vector(1.0), band, edgesOnly, FreshTreeBackground());
  body.SetCurrentObject(object, 0);
  body(PolygonScanBody::Range(0, HostTagElementCount(object, Tpolygon)));
  auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
  MoveBodyTreeInto(*tree, body.Tree());
  return {tree, body.EvaluatedVoxels()};
}

// A planar n-gon of the given radius around centre in the plane of u and v,
// fanned from its first corner into n - 2 triangles.
void FannedPolygon(int n, double radius, const Vector& centre, const Vector& u, const Vector& v,
                   std::vector<Vector>* points, std::vector<CPolygon>* polygons) {
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < n; ++i) {
    const double angle = 2.0 * pi * i / n;
    points->push_back(centre + u * (radius * std::cos(angle)) + v * (radius * std::sin(angle)));
  }
  for (int i = 1; i + 1 < n; ++i) polygons->push_back({0, i, i + 1, i + 1});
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
  Shape fan{"fanned 40-gon, 30 voxels across, tilted", {}, {}};
  FannedPolygon(40, 15.0, Vector(0.37, 0.21, 0.13), Vector(0.8, 0.36, 0.48), Vector(-0.6, 0.48, 0.64), &fan.points,
                &fan.polygons);
  shapes.push_back(fan);
  return shapes;
}

}  // namespace

TEST_CASE("every voxel within the band gets its distance and id, and no other voxel", "[scan]") {
  fixture::StartedPlugin plugin;
  for (const bool edgesOnly : {false, true}) {
    for (const double band : {0.5, 1.0, 2.5, 10.0}) {
      for (const Shape& shape : HostileShapes()) {
        INFO(shape.name << ", band " << band << (edgesOnly ? ", edges only" : ""));
        fixture::DocumentScene scene;
        BaseObject* object = scene.Add(standin::NewPolygonObject(shape.points, shape.polygons));
        std::vector<OracleTriangle> triangles;
        fixture::AppendTriangles(&triangles, shape.points, shape.polygons, Matrix(), Vector(), Vector(1.0), 0);
        fixture::CheckAgainstOracle(*Voxelize(object, band, edgesOnly), triangles, band, Tolerance(band), edgesOnly);
      }
    }
  }
}

TEST_CASE("the work grows with the band's volume, not with a thin triangle's length squared", "[scan]") {
  fixture::StartedPlugin plugin;
  // A sliver and a needle ten times as long measure about ten times as many voxels.
  for (const double width : {0.3, 0.004}) {
    std::int64_t evaluated[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
      const double length = i ? 1000.0 : 100.0;
      fixture::DocumentScene scene;
      const Vector end(length, 0.31 * length, 0.17 * length);
      BaseObject* object = scene.Add(
          standin::NewPolygonObject({{0.1, 0.2, 0.3}, end, end * 0.5 + Vector(0.0, width, 0.0)}, fixture::Triangles(1)));
      evaluated[i] = ScanOne(object, 0.8).evaluated;
    }
    INFO("width " << width << ": " << evaluated[0] << " then " << evaluated[1]);
    CHECK(evaluated[1] < 12 * evaluated[0]);
  }
}

TEST_CASE("single voxels and the band's edge", "[scan]") {
  fixture::StartedPlugin plugin;
  fixture::DocumentScene scene;
  SECTION("a triangle inside one voxel, band 0.5: only the 27 voxels around it are measured") {
    BaseObject* object = scene.Add(
        standin::NewPolygonObject({{4.1, -2.2, 7.05}, {4.3, -1.8, 7.2}, {3.7, -2.1, 6.9}}, fixture::Triangles(1)));
    const ScanResult scan = ScanOne(object, 0.5);
    CHECK(scan.evaluated <= 27);
    CHECK(scan.tree->isValueOn(openvdb::Coord(4, -2, 7)));
    for (auto v = scan.tree->cbeginValueOn(); v; ++v)
      CHECK((v.getCoord() - openvdb::Coord(4, -2, 7)).asVec3i().lengthSqr() <= 3);
  }
  SECTION("a triangle at a voxel's centre, band 1.8: the voxel and all 26 neighbours") {
    BaseObject* object = scene.Add(
        standin::NewPolygonObject({{5.0, 5.0, 5.0}, {5.01, 5.0, 5.0}, {5.0, 5.01, 5.005}}, fixture::Triangles(1)));
    const DistIdTree::Ptr tree = Voxelize(object, 1.8);
    CHECK(tree->activeVoxelCount() == 27);
    CHECK(tree->isValueOn(openvdb::Coord(5, 5, 5)));
    CHECK(tree->isValueOn(openvdb::Coord(4, 6, 4)));
  }
  SECTION("band 2.5 writes d² up to 6.25 and nothing beyond") {
    struct Row {
      double planeZ;
      int z;
      bool written;
    };
    const Row rows[] = {{0.5, 3, true}, {0.5, -2, true}, {0.5, 4, false}, {0.49, 3, false}, {0.49, -2, true}};
    for (const Row& row : rows) {
      INFO("plane z " << row.planeZ << ", voxel z " << row.z);
      BaseObject* object = scene.Add(standin::NewPolygonObject(
          {{-4, -4, row.planeZ}, {8, -4, row.planeZ}, {-4, 8, row.planeZ}}, fixture::Triangles(1)));
      const DistIdTree::Ptr tree = Voxelize(object, 2.5);
      CHECK(tree->isValueOn(openvdb::Coord(1, 1, row.z)) == row.written);
      if (row.written && row.planeZ == 0.5) CHECK(tree->getValue(openvdb::Coord(1, 1, row.z)).distance == -6.25f);
    }
  }
  SECTION("edges only: a quad's diagonal is an edge like its sides") {
    BaseObject* object = scene.Add(
        standin::NewPolygonObject({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, {{0, 1, 2, 3}, {0, 1, 2, 3}}));
    const DistIdTree::Ptr tree = Voxelize(object, 0.5, true);
    for (const openvdb::Coord& onDiagonal : {openvdb::Coord(5, 5, 0), openvdb::Coord(3, 3, 0)}) {
      CHECK(tree->isValueOn(onDiagonal));
      CHECK(tree->getValue(onDiagonal).id == 0u);  // the first of two equal polygons keeps it
    }
    CHECK(tree->isValueOn(openvdb::Coord(5, 0, 0)));
    CHECK_FALSE(tree->isValueOn(openvdb::Coord(5, 3, 0)));
    CHECK_FALSE(tree->isValueOn(openvdb::Coord(0, 0, 1)));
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
    const DistIdTree::Ptr full = Voxelize(top, 0.8);
    for (const bool threaded : {false, true}) {
      INFO((threaded ? "threaded" : "serial"));
      host.ClearLines();
      host.StopAfterPolls(500);
      BaseThreadInterrupter interrupter(standin::ThreadRecord());
      const DistIdTree::Ptr partial = Voxelize(top, 0.8, false, threaded, Vector(), Vector(1.0), &interrupter);
      host.StopAfterPolls(-1);
      CHECK(interrupter.Stopped());
      CHECK(partial->activeVoxelCount() > 0);
      CHECK(partial->activeVoxelCount() < full->activeVoxelCount() / 2);
      bool subset = true;
      for (auto v = partial->cbeginValueOn(); v; ++v)
        subset = subset && full->isValueOn(v.getCoord()) && v->distance <= full->getValue(v.getCoord()).distance;
      CHECK(subset);
      const std::vector<std::string> lines = fixture::Lines();
      CHECK(std::count(lines.begin(), lines.end(), "< User Break !!! >") == 1);
    }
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
    CHECK_FALSE(VoxelizeScan(object, &none, nullptr, Vector(), Vector(1.0), 0.8, false, true));
    CHECK_FALSE(VoxelizeScan(object, nullptr, nullptr, Vector(), Vector(1.0), 0.8, false, true));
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
    fixture::CheckAgainstOracle(*tree, triangles, 0.8, Tolerance(0.8));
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
    const Vector offset(-1.0, 2.0, 0.5), scale(2.0, 2.5, 3.0);
    std::vector<OracleTriangle> triangles;
    fixture::AppendTriangles(&triangles, points, fixture::Triangles(1), standin::GlobalMatrixOf(placed), offset, scale, 0);
    fixture::CheckAgainstOracle(*Voxelize(placed, 1.5, false, false, offset, scale), triangles, 1.5,
                                Tolerance(1.5));
  }
  SECTION("two polygons at the same distance: the first keeps the voxel") {
    BaseObject* twice = scene.Add(
        standin::NewPolygonObject({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{0, 1, 2, 2}, {0, 1, 2, 2}}));
    const DistIdTree::Ptr tree = Voxelize(twice, 2.0);
    CHECK(tree->activeVoxelCount() > 0);
    for (auto v = tree->cbeginValueOn(); v; ++v) CHECK(v->id == 0u);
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

TEST_CASE("the runner builds with the scan voxelizer as the nd-scan builds the same torus", "[scan][runner]") {
  // The built-in torus at the default band: both voxelizers write every voxel
  // within the band, so the cloned cubes agree.
  const fixture::RunnerRun scan = fixture::RunRunner("--set VOXELIZER=1");
  const fixture::RunnerRun ndScan = fixture::RunRunner("--set VOXELIZER=4");
  INFO(scan.output);
  CHECK(scan.code == 0);
  CHECK_THAT(scan.output, Catch::Contains("VOLUMECLONER_VOXELIZER = 1 (Scan)") &&
                              Catch::Contains("frame 0: built \"VoxelClones\""));
  const auto built = [](const std::string& output) { return output.substr(output.find("frame 0: built")); };
  CHECK(built(scan.output) == built(ndScan.output));
}
