// The outputs that need no clone sources: point clouds, tetrahedra, sphere
// packings and the blocky voxel-cube mesh, on small grids whose answers are
// worked out by hand.
#include <catch2/catch.hpp>

#include <openvdb/tools/VolumeToSpheres.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "output/DistanceLevelSet.h"
#include "output/PolygonizePoints.h"
#include "output/PolygonizeSpheres.h"
#include "output/PolygonizeTetrahedra.h"
#include "output/VoxelCubeMesh.h"
#include "support/GeneratorScene.h"
#include "support/PluginFixture.h"
#include "support/RunnerProcess.h"
#include "support/TestMeshes.h"

namespace {

struct Started {
  fixture::StartedPlugin plugin;
  Int64 liveBlocks;
  Started() : liveBlocks(standin::Host::Get().LiveBlocks()) { standin::Host::Get().ClearLines(); }
};

using Owned = fixture::OwnedObject;

DistIdGrid::Ptr Grid(const std::vector<std::pair<openvdb::Coord, float>>& voxels) {
  DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());
  grid->setGridClass(openvdb::GRID_LEVEL_SET);
  for (const auto& v : voxels) grid->tree().setValueOn(v.first, DistIdF(v.second, 3));
  return grid;
}

// The voxel at the origin (0) and its 26 neighbours (value).
DistIdGrid::Ptr Shell(float value) {
  std::vector<std::pair<openvdb::Coord, float>> voxels;
  for (int x = -1; x <= 1; ++x)
    for (int y = -1; y <= 1; ++y)
      for (int z = -1; z <= 1; ++z) voxels.push_back({openvdb::Coord(x, y, z), (x || y || z) ? value : 0.0f});
  return Grid(voxels);
}

OutputParam Param(const Vector& voxelSize = Vector(1.0), const Vector& offset = Vector()) {
  OutputParam p;
  p.voxelSize = voxelSize;
  p.offset = offset;
  p.scale = Vector(1.0);
  p.rangeMin = -1.0;
  p.rangeMax = 1.0;
  return p;
}

bool Near(const Vector& a, const Vector& b, double eps = 1e-9) {
  return std::abs(a.x - b.x) <= eps && std::abs(a.y - b.y) <= eps && std::abs(a.z - b.z) <= eps;
}
// How often each directed edge (from a corner to the next) is used.
std::map<std::pair<Int32, Int32>, int> DirectedEdges(const std::vector<CPolygon>& polygons) {
  std::map<std::pair<Int32, Int32>, int> runs;
  for (const CPolygon& p : polygons) {
    const Int32 c[4] = {p.a, p.b, p.c, p.d};
    const int n = p.c == p.d ? 3 : 4;
    for (int i = 0; i < n; ++i) ++runs[{c[i], c[(i + 1) % n]}];
  }
  return runs;
}

// Each directed edge of a closed, consistently wound mesh appears once, and its
// reverse once.
bool ClosedAndConsistent(const std::vector<CPolygon>& polygons) {
  const auto runs = DirectedEdges(polygons);
  for (const auto& run : runs)
    if (run.second != 1 || runs.count({run.first.second, run.first.first}) != 1) return false;
  return true;
}

// Each directed edge appears as often as its reverse: closed and wound one
// way, also where solid voxels meet along an edge only (four faces at it).
bool Watertight(const std::vector<CPolygon>& polygons) {
  const auto runs = DirectedEdges(polygons);
  for (const auto& run : runs) {
    const auto back = runs.find({run.first.second, run.first.first});
    if (back == runs.end() || back->second != run.second) return false;
  }
  return true;
}

// The volume a closed polygon mesh encloses, positive when (b - a) x (c - a)
// points out of it.
double SignedVolume(const std::vector<Vector>& points, const std::vector<CPolygon>& polygons) {
  double sum = 0;
  for (const CPolygon& p : polygons) {
    sum += Dot(points[p.a], Cross(points[p.b], points[p.c]));
    if (p.c != p.d) sum += Dot(points[p.a], Cross(points[p.c], points[p.d]));
  }
  return sum / 6;
}

// A closed input wound outward, so that the clip voxelizer writes positive
// fractions inside it; frees made.
struct OutwardMesh {
  std::vector<Vector> points;
  std::vector<CPolygon> polygons;
  double volume;
};
OutwardMesh Outward(BaseObject* made) {
  OutwardMesh m{standin::PointsOf(made), standin::PolygonsOf(made), 0.0};
  standin::FreeObject(made);
  m.volume = SignedVolume(m.points, m.polygons);
  if (m.volume < 0) {
    for (CPolygon& q : m.polygons) q = q.c == q.d ? CPolygon{q.c, q.b, q.a, q.a} : CPolygon{q.d, q.c, q.b, q.a};
    m.volume = -m.volume;
  }
  return m;
}

BaseObject* NewSphere(double radius) {
  std::vector<Vector> points;
  std::vector<CPolygon> polygons;
  fixture::MakeSphere(32, 64, radius, Vector(0.3, -0.2, 0.1), &points, &polygons);
  return standin::NewPolygonObject(points, polygons, "Sphere");
}

// Two spheres of one radius whose centres lie apart by distance on x.
BaseObject* TwoSpheres(double radius, double distance) {
  std::vector<Vector> points, more;
  std::vector<CPolygon> polygons, morePolygons;
  fixture::MakeSphere(16, 32, radius, Vector(-distance / 2, 0.3, 0.1), &points, &polygons);
  fixture::MakeSphere(16, 32, radius, Vector(distance / 2, -0.2, 0.4), &more, &morePolygons);
  const Int32 first = Int32(points.size());
  points.insert(points.end(), more.begin(), more.end());
  for (const CPolygon& q : morePolygons) polygons.push_back({q.a + first, q.b + first, q.c + first, q.d + first});
  return standin::NewPolygonObject(points, polygons, "Two spheres");
}

// How many pieces of polygons that share points the mesh falls into.
int Shells(const std::vector<CPolygon>& polygons, std::size_t pointCount) {
  std::vector<std::size_t> parent(pointCount);
  for (std::size_t i = 0; i < pointCount; ++i) parent[i] = i;
  auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::vector<bool> used(pointCount);
  for (const CPolygon& q : polygons) {
    for (Int32 corner : {q.a, q.b, q.c, q.d}) {
      used[std::size_t(corner)] = true;
      parent[root(std::size_t(corner))] = root(std::size_t(q.a));
    }
  }
  int shells = 0;
  for (std::size_t i = 0; i < pointCount; ++i) shells += used[i] && root(i) == i;
  return shells;
}

// A generator over the input, through the clip voxelizer at voxel size 1.
void ClipSettings(const fixture::GeneratorScene& s, Int32 out, Int32 combineFrames = 1) {
  HostContainer params = s.Params();
  params.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(1.0));
  params.SetLong(VOLUMECLONER_VOXELIZER, 3);
  params.SetLong(VOLUMECLONER_OUTPUT_MODE, out);
  params.SetLong(VOLUMECLONER_COMBINE_FRAMES, combineFrames);
  params.SetLong(VOLUMECLONER_ANIMATE, 1);  // every frame builds
}

}  // namespace

TEST_CASE("the range test keeps its closed bounds and no distance that is not a number", "[output][range]") {
  OutputParam p = Param();
  p.rangeMin = -0.25;
  p.rangeMax = 0.5;
  const struct {
    float d;
    bool kept;
  } rows[] = {{-0.25f, true}, {0.5f, true}, {0.0f, true}, {-0.2500001f, false}, {0.5000001f, false},
              {std::numeric_limits<float>::quiet_NaN(), false}, {std::numeric_limits<float>::infinity(), false}};
  for (const auto& row : rows) {
    INFO(row.d);
    CHECK(p.Keeps(row.d) == row.kept);
  }
}

TEST_CASE("point clouds put the first point on the voxel and jitter the others by the seeded sequence",
          "[output][points]") {
  Started started;
  DistIdGrid::Ptr grid = Grid({{openvdb::Coord(1, 2, 3), 0.0f}, {openvdb::Coord(-4, 0, 9), 0.1f},
                               {openvdb::Coord(0, 0, 0), 5.0f}});  // out of range
  OutputParam p = Param(Vector(0.5, 1.0, 2.0), Vector(10, 20, 30));

  SECTION("one point per kept voxel, at index x voxel size + offset") {
    p.pointsPerVoxel = 1;
    Owned cloud(PolygonizePoints(grid, nullptr, nullptr, p));
    REQUIRE(cloud.object);
    CHECK(standin::NameOf(cloud.object) == "PolygonizePoints");
    const std::vector<Vector> points = standin::PointsOf(cloud.object);
    REQUIRE(points.size() == 2);  // the out-of-range voxel's slot is given back
    CHECK(Near(points[0], Vector(-4 * 0.5 + 10, 20, 9 * 2.0 + 30)));
    CHECK(Near(points[1], Vector(0.5 + 10, 2 + 20, 6 + 30)));
    CHECK(standin::PolygonsOf(cloud.object).empty());
  }
  SECTION("three points per voxel: draws 1 to 6 of the sequence seeded with 100 go to the first voxel") {
    p.pointsPerVoxel = 3;
    p.pointSpread = Vector(0.5, 0.25, 1.0);
    Owned cloud(PolygonizePoints(grid, nullptr, nullptr, p));
    REQUIRE(cloud.object);
    const std::vector<Vector> points = standin::PointsOf(cloud.object);
    REQUIRE(points.size() == 6);
    // seed' = (seed * 69069 + 69069) mod 2^31, value = 2 seed' / 2147483649 - 1.
    unsigned long long seed = 100;
    auto draw = [&] {
      seed = (seed * 69069ull + 69069ull) % 2147483648ull;
      return 2.0 * double(seed) / 2147483649.0 - 1.0;
    };
    const Vector first(-4, 0, 9);
    CHECK(Near(points[0], Vector(-4 * 0.5 + 10, 20, 9 * 2.0 + 30)));
    for (int k = 1; k < 3; ++k) {
      const double rx = draw(), ry = draw(), rz = draw();
      CHECK(Near(points[k], Vector((first.x + rx * 0.5) * 0.5 + 10, (first.y + ry * 0.25) * 1.0 + 20,
                                   (first.z + rz * 1.0) * 2.0 + 30)));
    }
  }
  SECTION("no points per voxel, no grid, or more points than an object holds give nothing") {
    p.pointsPerVoxel = 0;
    CHECK_FALSE(PolygonizePoints(grid, nullptr, nullptr, p));
    p.pointsPerVoxel = 1;
    DistIdGrid::Ptr none;
    CHECK_FALSE(PolygonizePoints(none, nullptr, nullptr, p));
    p.pointsPerVoxel = 1 << 30;  // 3 voxels x 2^30 points
    CHECK_FALSE(PolygonizePoints(grid, nullptr, nullptr, p));
    CHECK_THAT(fixture::Lines().back(), Catch::Contains("Too many points"));
  }
  CHECK(standin::Host::Get().LiveBlocks() == started.liveBlocks);
}

TEST_CASE("tetrahedra split the cube into outward pieces, by the parity of the voxel", "[output][tetrahedra]") {
  Started started;
  const struct {
    Int64 x, y, z;
    int set;
  } parity[] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {1, 1, 0, 0}, {0, 0, 0, 0}, {-3, -2, 0, 1}};
  for (const auto& row : parity) CHECK(TetrahedronSet(row.x, row.y, row.z) == row.set);

  // The host's cube: every piece's faces point away from its centroid, and
  // the five pieces of a set fill the cube.
  HostContainer settings = HostContainer::Alloc();
  settings.SetVector(PRIM_CUBE_LEN, Vector(2.0));
  Owned cube(HostMakePrimitive(nullptr, Ocube, settings, 1.0, false, nullptr));
  settings.Free();
  const std::vector<Vector> corners = standin::PointsOf(cube.object);
  REQUIRE(corners.size() == 8);
  const TetrahedronTables& t = Tetrahedra();
  for (int set = 0; set < 2; ++set) {
    double volume = 0;
    for (int k = 0; k < 5; ++k) {
      INFO("set " << set << " piece " << k);
      Vector c;
      for (int j = 0; j < 4; ++j) c += corners[t.corners[set][k][j]] * 0.25;
      for (int f = 0; f < 4; ++f) {
        const CPolygon& face = t.faces[set][k][f];
        const Vector a = corners[t.corners[set][k][face.a]], b = corners[t.corners[set][k][face.b]],
                     d = corners[t.corners[set][k][face.c]];
        CHECK(face.c == face.d);
        CHECK(Dot(Cross(b - a, d - a), a - c) > 0);
      }
      const Vector p0 = corners[t.corners[set][k][0]];
      volume += std::abs(Dot(Cross(corners[t.corners[set][k][1]] - p0, corners[t.corners[set][k][2]] - p0),
                             corners[t.corners[set][k][3]] - p0)) / 6;
    }
    CHECK(volume == Approx(8.0));
  }
}

TEST_CASE("tetrahedra are kept where the grid is near the surface, about their centroids", "[output][tetrahedra]") {
  Started started;
  // A kept voxel at the origin inside a shell that samples within 0.9 everywhere.
  DistIdGrid::Ptr grid = Shell(0.5f);
  OutputParam p = Param(Vector(2.0), Vector(100, 0, 0));
  p.rangeMin = -0.25;
  p.rangeMax = 0.25;  // only the origin is kept
  p.scale = Vector(0.5);

  Owned mesh(PolygonizeTetrahedra(grid, nullptr, p));
  REQUIRE(mesh.object);
  const std::vector<Vector> points = standin::PointsOf(mesh.object);
  REQUIRE(points.size() == 20);  // the even set's five pieces
  const TetrahedronTables& t = Tetrahedra();
  HostContainer settings = HostContainer::Alloc();
  settings.SetVector(PRIM_CUBE_LEN, Vector(2.0));
  Owned cube(HostMakePrimitive(nullptr, Ocube, settings, 1.0, false, nullptr));
  settings.Free();
  const std::vector<Vector> corners = standin::PointsOf(cube.object);
  for (int k = 0; k < 5; ++k) {
    INFO("piece " << k);
    Vector c;
    for (int j = 0; j < 4; ++j) c += corners[t.corners[0][k][j]] * 0.25;
    for (int j = 0; j < 4; ++j) {
      // Half the way from the centroid to the cube corner, around p + C.
      const Vector expected = Vector(100, 0, 0) + c + (corners[t.corners[0][k][j]] - c) * 0.5;
      CHECK(Near(points[4 * k + j], expected));
    }
  }

  SECTION("a grid that samples beyond 0.9 everywhere keeps nothing") {
    DistIdGrid::Ptr far = Grid({{openvdb::Coord(0, 0, 0), 0.0f}});  // neighbours read +infinity
    CHECK_FALSE(PolygonizeTetrahedra(far, nullptr, p));
  }
}

TEST_CASE("tetrahedra sample the grid at twice their centroid's offset in voxels", "[output][tetrahedra]") {
  Started started;
  // The kept voxel at the origin (0) amid neighbours of 1.2: a corner piece's
  // centroid lies half a voxel out on every axis at voxel size 2, where the
  // grid reads 1.05 and the piece is dropped; a quarter voxel out it would read
  // 0.69 and be kept. The middle piece (centroid at the voxel) is always kept.
  DistIdGrid::Ptr grid = Shell(1.2f);
  OutputParam p = Param(Vector(2.0));
  p.rangeMin = -0.25;
  p.rangeMax = 0.25;
  Owned mesh(PolygonizeTetrahedra(grid, nullptr, p));
  REQUIRE(mesh.object);
  CHECK(standin::PointsOf(mesh.object).size() == 4);
}

TEST_CASE("sphere packings are named by their count, placed with the offset, in reverse order",
          "[output][spheres]") {
  Started started;
  const Vector voxelSize(0.5, 0.5, 0.5), offset(7, 0, -3);
  SECTION("an empty grid gives an empty null named spheres0") {
    DistIdGrid::Ptr grid = Grid({});
    Owned null(PolygonizeSpheres(grid, voxelSize, offset, 0, 0, 0));
    REQUIRE(null.object);
    CHECK(standin::NameOf(null.object) == "spheres0");
    CHECK_FALSE(HostFirstChild(null.object));
  }
  SECTION("a solid ball") {
    std::vector<std::pair<openvdb::Coord, float>> voxels;
    for (int x = -8; x <= 8; ++x)
      for (int y = -8; y <= 8; ++y)
        for (int z = -8; z <= 8; ++z) {
          const double d = std::sqrt(double(x * x + y * y + z * z)) - 6.0;
          if (std::abs(d) <= 2.0 || d < 0) voxels.push_back({openvdb::Coord(x, y, z), float(d)});
        }
    DistIdGrid::Ptr grid = Grid(voxels);
    std::vector<openvdb::Vec4s> expected;
    openvdb::tools::fillWithSpheres(*CopyDistancesAsLevelSet(*grid), expected, openvdb::Vec2i(0, 10000), false,
                                    1.0f, 10000.0f, 0.0f, 10000);
    REQUIRE(expected.size() >= 1);
    Owned null(PolygonizeSpheres(grid, voxelSize, offset, 0, 0, 0));
    REQUIRE(null.object);
    CHECK(standin::NameOf(null.object) == "spheres" + std::to_string(expected.size()));
    size_t i = expected.size();
    for (BaseObject* sphere = HostFirstChild(null.object); sphere; sphere = HostNextSibling(sphere)) {
      REQUIRE(i > 0);
      const openvdb::Vec4s& s = expected[--i];
      CHECK(Near(HostGetGlobalMatrix(sphere).off, Vector(s[0] * 0.5 + 7, s[1] * 0.5, s[2] * 0.5 - 3), 1e-6));
      // The sphere's points lie at the radius around its own origin.
      const std::vector<Vector> points = standin::PointsOf(sphere);
      REQUIRE_FALSE(points.empty());
      CHECK(std::sqrt(Dot(points[0], points[0])) == Approx(s[3] * 0.5).epsilon(1e-6));
    }
    CHECK(i == 0);
  }
}

TEST_CASE("the blocky mesh opens the faces of solid voxels toward voxels at or below the iso value",
          "[output][blocky]") {
  Started started;
  // Solid voxels (1.0) with every neighbour set to 0 (not solid).
  auto solidWithShell = [](const std::vector<openvdb::Coord>& solid) {
    DistIdGrid::Ptr grid = Grid({});
    for (const openvdb::Coord& c : solid)
      for (int k = 0; k < 6; ++k) {
        const Int32* n = CubeFaces().normals[k];
        grid->tree().setValueOn(c.offsetBy(n[0], n[1], n[2]), DistIdF(0.0f));
      }
    for (const openvdb::Coord& c : solid) grid->tree().setValueOn(c, DistIdF(1.0f));
    return grid;
  };
  PolygonizeParam p;
  p.isoValue = 0.5;
  const struct {
    const char* what;
    std::vector<openvdb::Coord> solid;
    size_t quads, points;
  } rows[] = {
      {"one voxel", {openvdb::Coord(0, 0, 0)}, 6, 8},
      {"two face neighbours", {openvdb::Coord(0, 0, 0), openvdb::Coord(1, 0, 0)}, 10, 12},
      {"two corner neighbours", {openvdb::Coord(0, 0, 0), openvdb::Coord(1, 1, 1)}, 12, 15},
  };
  for (const auto& row : rows) {
    INFO(row.what);
    DistIdGrid::Ptr grid = solidWithShell(row.solid);
    Owned mesh(VoxelCubeMesh(grid, nullptr, Vector(1.0), p));
    REQUIRE(mesh.object);
    CHECK(standin::PolygonsOf(mesh.object).size() == row.quads);
    CHECK(standin::PointsOf(mesh.object).size() == row.points);
  }

  SECTION("no face toward unset space, and a value equal to the iso value is not solid") {
    DistIdGrid::Ptr grid = Grid({{openvdb::Coord(0, 0, 0), 1.0f}, {openvdb::Coord(1, 0, 0), 0.5f}});
    Owned mesh(VoxelCubeMesh(grid, nullptr, Vector(1.0), p));
    REQUIRE(mesh.object);
    CHECK(standin::PolygonsOf(mesh.object).size() == 1);  // toward (1, 0, 0) only
  }
  SECTION("an inactive voxel that holds a value of its own is solid or not by it") {
    const struct {
      float inactive, active;
      size_t quads;
    } cases[] = {{1.0f, 0.0f, 1}, {0.0f, 1.0f, 1}, {0.5f, 0.0f, 0}};
    for (const auto& c : cases) {
      INFO("inactive " << c.inactive << " beside active " << c.active);
      DistIdGrid::Ptr grid = Grid({{openvdb::Coord(1, 0, 0), c.active}});
      grid->tree().setValueOff(openvdb::Coord(0, 0, 0), DistIdF(c.inactive));
      Owned mesh(VoxelCubeMesh(grid, nullptr, Vector(1.0), p));
      REQUIRE(mesh.object);
      CHECK(standin::PolygonsOf(mesh.object).size() == c.quads);
    }
  }
  SECTION("smoothing pulls the corners of one cube inward") {
    // One Taubin pass with the default strength and pass band: lambda 0.7
    // takes each corner to 0.5 (1 - 2 lambda / 3), mu then to that (1 - 2 mu / 3).
    DistIdGrid::Ptr grid = solidWithShell({openvdb::Coord(0, 0, 0)});
    p.iterations = 1;
    Owned mesh(VoxelCubeMesh(grid, nullptr, Vector(1.0), p));
    REQUIRE(mesh.object);
    const double mu = 1.0 / (0.05 - 1.0 / 0.7);
    const double corner = 0.5 * (1.0 - 2.0 * 0.7 / 3.0) * (1.0 - 2.0 * mu / 3.0);
    const std::vector<Vector> points = standin::PointsOf(mesh.object);
    REQUIRE(points.size() == 8);
    for (const Vector& q : points) CHECK(Near(Vector(std::abs(q.x), std::abs(q.y), std::abs(q.z)), Vector(corner), 1e-6));
  }
  SECTION("the +x face's corners, reversed unless flip; voxel size and offset place the points") {
    DistIdGrid::Ptr grid = Grid({{openvdb::Coord(0, 0, 0), 1.0f}, {openvdb::Coord(1, 0, 0), 0.0f}});
    p.offset = Vector(10, 0, 0);
    for (Int32 flip : {0, 1}) {
      p.flip = flip;
      Owned mesh(VoxelCubeMesh(grid, nullptr, Vector(2, 1, 1), p));
      REQUIRE(mesh.object);
      const std::vector<Vector> points = standin::PointsOf(mesh.object);
      const std::vector<CPolygon> quads = standin::PolygonsOf(mesh.object);
      REQUIRE(quads.size() == 1);
      const Int32 order[4] = {quads[0].a, quads[0].b, quads[0].c, quads[0].d};
      std::vector<Vector> expected = {{11, 0.5, -0.5}, {11, 0.5, 0.5}, {11, -0.5, 0.5}, {11, -0.5, -0.5}};
      if (!flip) expected = {expected[3], expected[2], expected[1], expected[0]};
      for (int j = 0; j < 4; ++j) CHECK(Near(points[order[j]], expected[j]));
    }
  }
  SECTION("the mesh is smooth-shaded, and relaxed when iterations are asked for") {
    DistIdGrid::Ptr grid = solidWithShell({openvdb::Coord(0, 0, 0), openvdb::Coord(1, 0, 0)});
    Owned plain(VoxelCubeMesh(grid, nullptr, Vector(1.0), p));
    p.iterations = 4;
    Owned relaxed(VoxelCubeMesh(grid, nullptr, Vector(1.0), p));
    REQUIRE(plain.object);
    REQUIRE(relaxed.object);
    CHECK(HostGetTag(plain.object, Tphong, 0) != nullptr);
    const std::vector<Vector> before = standin::PointsOf(plain.object), after = standin::PointsOf(relaxed.object);
    REQUIRE(before.size() == after.size());
    std::size_t moved = 0;
    for (std::size_t i = 0; i < before.size(); ++i) moved += Near(before[i], after[i], 1e-6) ? 0 : 1;
    CHECK(moved > 0);
  }
  SECTION("a ball gives one closed, consistently wound mesh") {
    std::vector<openvdb::Coord> solid;
    for (int x = -4; x <= 4; ++x)
      for (int y = -4; y <= 4; ++y)
        for (int z = -4; z <= 4; ++z)
          if (x * x + y * y + z * z <= 12) solid.push_back(openvdb::Coord(x, y, z));
    DistIdGrid::Ptr grid = solidWithShell(solid);
    Owned mesh(VoxelCubeMesh(grid, nullptr, Vector(1.0), p));
    REQUIRE(mesh.object);
    CHECK(ClosedAndConsistent(standin::PolygonsOf(mesh.object)));
  }
  CHECK(standin::Host::Get().LiveBlocks() == started.liveBlocks);
}

TEST_CASE("the blocky mesh of a closed input through the clip voxelizer is closed and wound one way",
          "[output][blocky][clip]") {
  // The clip voxelizer writes only the blocks the surface reaches, so the
  // mesh must learn from the voxels beyond them on which side they lie. With
  // flip off the quads face into the solid voxels, here the inside.
  const struct {
    const char* what;
    BaseObject* (*input)();
    double tolerance;  // of the enclosed volume against the input's, scaled as the voxelizer places it
  } rows[] = {
      {"sphere", [] { return NewSphere(40.0); }, 0.03},
      {"torus", [] { return fixture::NewTorus(48, 24, 20.0, 8.0, Vector(0.4, 0.0, -0.3)); }, 0.06},
      {"box with faces between voxels", [] { return fixture::NewBox(10.0); }, 1e-9},
      {"box with faces on block boundaries", [] { return fixture::NewBox(5.0); }, 1e-9},
  };
  for (const auto& row : rows) {
    INFO(row.what);
    const OutwardMesh input = Outward(row.input());
    const std::vector<Vector>& inputPoints = input.points;
    const double inputVolume = input.volume;
    fixture::GeneratorScene s(0, standin::NewPolygonObject(inputPoints, input.polygons, row.what));
    Vector lo(1e30), hi(-1e30);
    for (const Vector& q : inputPoints) {
      lo = Vector(std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z));
      hi = Vector(std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z));
    }
    const double extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});  // in voxels
    const double scale = std::trunc(extent + 2.0) / extent;  // the voxelizer's placement
    ClipSettings(s, 6);
    HostContainer params = s.Params();
    for (bool flip : {false, true}) {
      INFO("flip " << flip);
      params.SetBool(VOLUMECLONER_FLIP, flip);
      BaseObject* mesh = s.Evaluate();
      REQUIRE(mesh);
      const std::vector<CPolygon> quads = standin::PolygonsOf(mesh);
      REQUIRE_FALSE(quads.empty());
      CHECK(ClosedAndConsistent(quads));
      const double volume = SignedVolume(standin::PointsOf(mesh), quads);
      CHECK((flip ? volume : -volume) == Approx(inputVolume * scale * scale * scale).epsilon(row.tolerance));
    }
  }
}

TEST_CASE("combined frames of the clip voxelizer build what one frame builds", "[output][clip][ring]") {
  // The frames' trees combine by their active voxels; the side values that
  // close the blocky mesh and the surfaces must come along.
  const OutwardMesh sphere = Outward(NewSphere(20.0));
  for (Int32 out : {6, 7, 9, 10}) {
    std::size_t points = 0, polygons = 0;  // of one frame alone
    for (Int32 n : {1, 2, 3}) {
      INFO("output mode " << out << ", COMBINE_FRAMES " << n);
      fixture::GeneratorScene s(0, standin::NewPolygonObject(sphere.points, sphere.polygons));
      ClipSettings(s, out, n);
      BaseObject* mesh = nullptr;
      for (Int32 frame = 0; frame <= 2; ++frame) {
        s.SetFrame(frame);
        mesh = s.Evaluate();
      }
      REQUIRE(mesh);
      const std::vector<CPolygon> built = standin::PolygonsOf(mesh);
      REQUIRE_FALSE(built.empty());
      if (out != 9) CHECK(ClosedAndConsistent(built));
      if (n == 1) points = standin::PointsOf(mesh).size(), polygons = built.size();
      CHECK(standin::PointsOf(mesh).size() == points);
      CHECK(built.size() == polygons);
    }
  }
}

TEST_CASE("surfaces of the clip voxelizer hold only the points their polygons use, and face inward unless flipped",
          "[output][clip][surface]") {
  // Beyond the band the extractor meets inactive side values beside the
  // background and places points there that no polygon takes up.
  const struct {
    const char* what;
    BaseObject* (*input)();
  } inputs[] = {
      {"sphere", [] { return NewSphere(20.0); }},
      {"torus", [] { return fixture::NewTorus(48, 24, 20.0, 8.0, Vector(0.4, 0.0, -0.3)); }},
  };
  for (const auto& input : inputs) {
    const OutwardMesh mesh = Outward(input.input());
    for (Int32 out : {7, 10}) {
      for (Int32 n : {1, 2}) {
        INFO(input.what << ", output mode " << out << ", COMBINE_FRAMES " << n);
        fixture::GeneratorScene s(0, standin::NewPolygonObject(mesh.points, mesh.polygons));
        ClipSettings(s, out, n);
        BaseObject* surface = s.Evaluate();
        REQUIRE(surface);
        const std::vector<CPolygon> polygons = standin::PolygonsOf(surface);
        REQUIRE_FALSE(polygons.empty());
        std::vector<bool> used(standin::PointsOf(surface).size());
        for (const CPolygon& p : polygons)
          for (Int32 corner : {p.a, p.b, p.c, p.d}) used.at(std::size_t(corner)) = true;
        CHECK(std::count(used.begin(), used.end(), false) == 0);
        CHECK(ClosedAndConsistent(polygons));
        // Facing the values above the iso value, the inside, unless flipped.
        CHECK(SignedVolume(standin::PointsOf(surface), polygons) < 0);
        s.Params().SetBool(VOLUMECLONER_FLIP, true);
        BaseObject* flipped = s.Evaluate();
        REQUIRE(flipped);
        CHECK(SignedVolume(standin::PointsOf(flipped), standin::PolygonsOf(flipped)) > 0);
      }
    }
  }
}

TEST_CASE("combined frames of a moving input through the clip voxelizer stay closed", "[output][clip][ring]") {
  // Where the frames differ, a voxel beyond one frame's band may lie outside
  // it and inside another, and a voxel of a united leaf may lie in no frame's
  // blocks at all: the union must say on which side each one lies. Blocky
  // meshes may meet along an edge only; surfaces use no edge more than twice.
  const struct {
    const char* what;
    OutwardMesh input;
    double voxelSize;  // world units
    Vector step;       // world units a frame
    int shells;        // the union's pieces: one per input piece, as the frames overlap
  } rows[] = {
      {"sphere", Outward(NewSphere(20.0)), 1.0, Vector(5.1, 2.55, -1.53), 1},
      {"torus", Outward(fixture::NewTorus(48, 24, 40.0, 12.0, Vector(0.4, 0.0, -0.3))), 2.0, Vector(0, 0, 10), 1},
      {"two spheres", Outward(TwoSpheres(12.0, 42.0)), 2.0, Vector(0, 0, 10), 2},
  };
  for (const auto& row : rows) {
    for (Int32 out : {6, 7, 10}) {
      for (Int32 n : {2, 3}) {
        fixture::GeneratorScene s(0, standin::NewPolygonObject(row.input.points, row.input.polygons));
        ClipSettings(s, out, n);
        s.Params().SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(row.voxelSize));
        for (Int32 frame = 0; frame <= 3; ++frame) {
          INFO(row.what << ", output mode " << out << ", COMBINE_FRAMES " << n << ", frame " << frame);
          Matrix moved;
          moved.off = row.step * frame;
          standin::SetLocalMatrix(s.input, moved);
          s.SetFrame(frame);
          BaseObject* mesh = s.Evaluate();
          REQUIRE(mesh);
          const std::vector<CPolygon> built = standin::PolygonsOf(mesh);
          REQUIRE_FALSE(built.empty());
          CHECK((out == 6 ? Watertight(built) : ClosedAndConsistent(built)));
          CHECK(Shells(built, standin::PointsOf(mesh).size()) == row.shells);
        }
      }
    }
  }
}

namespace {

// Everything an output hierarchy holds that a file of it would show: per
// object its type, name, placement, points and polygons, depth first.
std::vector<double> Fingerprint(const BaseObject* object) {
  std::vector<double> print;
  if (!object) return print;
  print.push_back(standin::TypeOf(object));
  for (char c : standin::NameOf(object)) print.push_back(c);
  const Matrix m = standin::GlobalMatrixOf(object);
  for (const Vector& v : {m.off, m.v1, m.v2, m.v3}) print.insert(print.end(), {v.x, v.y, v.z});
  for (const Vector& v : standin::PointsOf(object)) print.insert(print.end(), {v.x, v.y, v.z});
  for (const CPolygon& q : standin::PolygonsOf(object))
    print.insert(print.end(), {double(q.a), double(q.b), double(q.c), double(q.d)});
  for (const BaseObject* child : standin::ChildrenOf(object)) {
    const std::vector<double> below = Fingerprint(child);
    print.insert(print.end(), below.begin(), below.end());
  }
  return print;
}

// The centre of the volume a closed polygon mesh encloses.
Vector Centroid(const std::vector<Vector>& points, const std::vector<CPolygon>& polygons) {
  Vector sum;
  double volume = 0;
  auto add = [&](const Vector& a, const Vector& b, const Vector& c) {
    const double v = Dot(a, Cross(b, c));
    volume += v;
    sum = sum + (a + b + c) * v;
  };
  for (const CPolygon& q : polygons) {
    add(points[q.a], points[q.b], points[q.c]);
    if (q.c != q.d) add(points[q.a], points[q.c], points[q.d]);
  }
  return sum * (1.0 / (4.0 * volume));
}

// The volume of the union of balls of one radius, counted on a fine lattice.
double UnionOfBalls(const std::vector<Vector>& centres, double radius) {
  Vector low = centres[0], high = centres[0];
  for (const Vector& c : centres) {
    low = Vector(std::min(low.x, c.x), std::min(low.y, c.y), std::min(low.z, c.z));
    high = Vector(std::max(high.x, c.x), std::max(high.y, c.y), std::max(high.z, c.z));
  }
  const double h = radius / 40.0;
  std::int64_t inside = 0;
  for (double x = low.x - radius + h / 2; x < high.x + radius; x += h)
    for (double y = low.y - radius + h / 2; y < high.y + radius; y += h)
      for (double z = low.z - radius + h / 2; z < high.z + radius; z += h)
        for (const Vector& c : centres) {
          const Vector d = Vector(x, y, z) - c;
          if (Dot(d, d) <= radius * radius) {
            ++inside;
            break;
          }
        }
  return double(inside) * h * h * h;
}

}  // namespace

TEST_CASE("a still input builds the same output at every COMBINE_FRAMES on the signed roads",
          "[output][ring]") {
  // The level set and the particles keep their inside in inactive values and
  // tiles, the clip voxelizer beyond its blocks: combining frames must keep it.
  const OutwardMesh sphere = Outward(NewSphere(20.0));
  for (Int32 voxelizer : {2, 3, 5}) {
    for (Int32 out : {6, 7, 10, 11}) {
      std::vector<double> prints[2];
      std::vector<std::string> lines[2];
      for (int k = 0; k < 2; ++k) {
        const Int32 n = k == 0 ? 1 : 3;
        INFO("voxelizer " << voxelizer << ", output mode " << out << ", COMBINE_FRAMES " << n);
        std::vector<standin::EmitterParticle> cloud;
        for (int i = 0; i < 12; ++i)
          cloud.push_back({Vector(6.0 * i, 2.0 * (i % 3), -1.5 * (i % 4)), Vector(), 4.0 + i % 3, UInt32(i),
                           XP_PARTICLE_ALIVE});
        fixture::GeneratorScene s(0, voxelizer == 5 ? standin::NewEmitter(cloud)
                                                    : standin::NewPolygonObject(sphere.points, sphere.polygons));
        ClipSettings(s, out, n);
        s.Params().SetLong(VOLUMECLONER_VOXELIZER, voxelizer);
        for (Int32 frame = 0; frame <= 2; ++frame) {
          s.SetFrame(frame);
          standin::Host::Get().ClearLines();
          prints[k] = Fingerprint(s.Evaluate());
        }
        lines[k] = fixture::Lines();
        CHECK(s.Data().voxelCount > 0);
      }
      INFO("voxelizer " << voxelizer << ", output mode " << out);
      CHECK((voxelizer == 3 && out == 11) != !prints[0].empty());  // the clip road packs no spheres
      const bool same = prints[1] == prints[0];  // not printed: a whole hierarchy's numbers
      CHECK(same);
      CHECK(lines[1] == lines[0]);
    }
  }
}

TEST_CASE("a moving sphere combines as the union of its frames' solids on the signed roads",
          "[output][ring]") {
  // Three frames of a sphere moved by a step that is no whole number of
  // voxels: a band voxel of one frame that lies inside another must become
  // inside, and the inside of every frame must stay inside.
  const OutwardMesh sphere = Outward(NewSphere(20.0));
  const Vector step(2.9, 1.3, -0.7);  // world units a frame
  for (Int32 voxelizer : {2, 3}) {
    for (Int32 out : {6, 7, 10}) {
      INFO("voxelizer " << voxelizer << ", output mode " << out);
      auto build = [&](Int32 combineFrames, Int32 firstFrame, Int32 lastFrame) {
        fixture::GeneratorScene s(0, standin::NewPolygonObject(sphere.points, sphere.polygons));
        ClipSettings(s, out, combineFrames);
        s.Params().SetLong(VOLUMECLONER_VOXELIZER, voxelizer);
        s.Params().SetBool(VOLUMECLONER_FLIP, voxelizer == 3);  // facing outward on both roads
        BaseObject* built = nullptr;
        for (Int32 frame = firstFrame; frame <= lastFrame; ++frame) {
          Matrix moved;
          moved.off = step * frame;
          standin::SetLocalMatrix(s.input, moved);
          s.SetFrame(frame);
          built = s.Evaluate();
        }
        REQUIRE(built);
        return std::make_pair(standin::PointsOf(built), standin::PolygonsOf(built));
      };
      // The solid the same road makes of each frame alone: its volume and centre.
      std::vector<Vector> centres;
      double single = 0;
      for (Int32 frame = 0; frame <= 2; ++frame) {
        const auto alone = build(1, frame, frame);
        single += SignedVolume(alone.first, alone.second) / 3;
        centres.push_back(Centroid(alone.first, alone.second));
      }
      const auto combined = build(3, 0, 2);
      const std::vector<CPolygon>& polygons = combined.second;
      CHECK(ClosedAndConsistent(polygons));  // closed, no edge used more than twice
      CHECK(Shells(polygons, combined.first.size()) == 1);
      const double expected = UnionOfBalls(centres, std::cbrt(single * 3 / (4 * M_PI)));
      CHECK(SignedVolume(combined.first, polygons) == Approx(expected).epsilon(0.02));
      CHECK(SignedVolume(combined.first, polygons) > single * 1.1);
    }
  }
}

TEST_CASE("the clip voxelizer's volume is packed with no sphere, and the build says why", "[output][spheres][clip]") {
  // Its values are 1 inside, which the packing, filling a signed distance
  // below 0, takes for outside: it would put its spheres around the input.
  // The level set of voxelizer 2 is a signed distance and packs inside it.
  const std::string why =
      "Nothing built: output mode 11 packs spheres into a signed distance, and the clip voxelizer's values are "
      "inside fractions, not a distance";
  const OutwardMesh sphere = Outward(NewSphere(20.0));
  for (Int32 voxelizer : {3, 2}) {
    for (Int32 n : {1, 2}) {
      INFO("voxelizer " << voxelizer << ", COMBINE_FRAMES " << n);
      fixture::GeneratorScene s(0, standin::NewPolygonObject(sphere.points, sphere.polygons));
      ClipSettings(s, 11, n);
      s.Params().SetLong(VOLUMECLONER_VOXELIZER, voxelizer);
      standin::Host::Get().ClearLines();
      BaseObject* spheres = s.Evaluate();
      CHECK(s.Data().voxelCount > 0);
      if (voxelizer == 3) {
        CHECK(spheres == nullptr);
        CHECK(fixture::Lines() == std::vector<std::string>{why});
        continue;
      }
      REQUIRE(spheres);
      CHECK(fixture::CountLines(why) == 0);
      const std::vector<BaseObject*> children = standin::ChildrenOf(spheres);
      REQUIRE_FALSE(children.empty());
      for (BaseObject* child : children) {
        const Vector c = HostGetGlobalMatrix(child).off - Vector(0.3, -0.2, 0.1);
        CHECK(std::sqrt(Dot(c, c)) < 20.0);
      }
    }
  }
}

TEST_CASE("the runner builds points, blocky meshes, tetrahedra and spheres", "[output][runner]") {
  // The signed level set (voxelizer 2) gives an inside to pack and a solid to mesh.
  const struct {
    const char* mode;
    const char* built;
  } rows[] = {
      {"5", "built \"PolygonizePoints\": 1 object, "},
      {"6", "built \"Polygon\": 1 object, "},
      {"9", "built \"Polygon\": 1 object, "},
      {"11", "built \"spheres"},
  };
  for (const auto& row : rows) {
    INFO("output mode " << row.mode);
    const fixture::RunnerRun run = fixture::RunRunner(std::string("--set OUTPUT_MODE=") + row.mode +
                                                      " --set VOXELIZER=2 --set VOXEL_SIZE=4 --tree");
    INFO(run.output);
    CHECK(run.code == 0);
    CHECK_THAT(run.output, Catch::Contains(row.built) && !Catch::Contains(" 0 points, 0 polygons") &&
                               !Catch::Contains("spheres0"));
  }
}
