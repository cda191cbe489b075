// Remeshing a closed model as a user does it through the runner: the
// level-set voxelizer (2) with a surface output (7 or 10) gives one closed,
// consistently wound surface within a voxel of the input. And the dual
// voxelizer (0) builds through the runner as well.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ObjFiles.h"
#include "support/RunnerProcess.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kVoxel = 2.0;  // world units

struct Folder {
  std::filesystem::path path;
  Folder() {
    char name[] = "/tmp/brickles-remesh-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX with a unique name and creates the directory. REQUIRE
    // stops the test if that fails.
    REQUIRE(mkdtemp(name));
    path = name;
  }
  ~Folder() {
    // The error_code form keeps cleanup in the destructor from throwing.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // A file name is joined onto the folder and returned as a string for the runner's command line.
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

struct Model {
  const char* name;
  std::string obj;                         // OBJ text, world units
  std::function<double(const Vector&)> distance;  // to the shape the mesh stands for
};

// A grid of (u, v) quads over a parametric closed surface; wrap in both directions.
std::string ParametricObj(int nu, int nv, const std::function<Vector(double, double)>& at, bool poles) {
  std::ostringstream out;
  out.precision(17);
  // With poles, the rings at v = 0 and v = 1 are left out because their nu samples all meet in one
  // point. Those two points are written once each at the end.
  const int rows = poles ? nv - 1 : nv;
  // The rings run j = 1 to nv - 1 with poles and 0 to nv - 1 without; each ring writes nu
  // vertices.
  for (int j = poles ? 1 : 0; j < (poles ? nv : nv); ++j)
    for (int i = 0; i < nu; ++i) {
      const Vector p = at(double(i) / nu, double(j) / nv);
      out << "v " << p.x << ' ' << p.y << ' ' << p.z << '\n';
    }
  // OBJ indices start at 1. i wraps modulo nu and j modulo rows, so for the torus (nu 96)
  // index(96, 0) is 1 again, and ring rows wraps to ring 0, closing the tube.
  auto index = [&](int i, int j) { return 1 + ((j % rows + rows) % rows) * nu + (i % nu); };
  // With poles the last ring has no ring after it, so the quads stop at rows - 1 and the pole fans
  // close both ends.
  for (int j = 0; j < (poles ? rows - 1 : rows); ++j)
    for (int i = 0; i < nu; ++i)
      out << "f " << index(i, j) << ' ' << index(i + 1, j) << ' ' << index(i + 1, j + 1) << ' ' << index(i, j + 1)
          << '\n';
  if (poles) {
    const Vector south = at(0.0, 0.0), north = at(0.0, 1.0);
    out << "v " << south.x << ' ' << south.y << ' ' << south.z << '\n';
    out << "v " << north.x << ' ' << north.y << ' ' << north.z << '\n';
    // The pole vertices follow the rows * nu ring vertices. For the sphere that is 31 * 64 = 1984,
    // so s = 1985 and n = 1986.
    const int s = rows * nu + 1, n = s + 1;
    // Each fan runs its ring edge opposite to the neighbouring quad, so every shared edge is used
    // once in each direction.
    for (int i = 0; i < nu; ++i) out << "f " << s << ' ' << index(i + 1, 0) << ' ' << index(i, 0) << '\n';
    for (int i = 0; i < nu; ++i) out << "f " << n << ' ' << index(i, rows - 1) << ' ' << index(i + 1, rows - 1) << '\n';
  }
  return out.str();
}

std::vector<Model> Models() {
  const Vector c(1.3, -0.7, 0.4);
  std::vector<Model> models;
  models.push_back({"sphere",
                    ParametricObj(64, 32,
                                  [c](double u, double v) {
                                    // The sphere has radius 30 round c. v = 0 gives -cos 0 = -1,
                                    // the south pole at c.y - 30.
                                    const double t = 2 * kPi * u, p = kPi * v;
                                    return c + Vector(std::sin(p) * std::cos(t), -std::cos(p), std::sin(p) * std::sin(t)) * 30.0;
                                  },
                                  true),
                    [c](const Vector& p) { return std::sqrt(Dot(p - c, p - c)) - 30.0; }});
  models.push_back({"torus",
                    ParametricObj(96, 32,
                                  [c](double u, double v) {
                                    // w is the distance from the y axis: 30 for the ring plus up
                                    // to 10 for the tube.
                                    const double t = 2 * kPi * u, s = 2 * kPi * v, w = 30.0 + 10.0 * std::cos(s);
                                    return c + Vector(w * std::cos(t), 10.0 * std::sin(s), w * std::sin(t));
                                  },
                                  false),
                    [c](const Vector& p) {
                      const Vector q = p - c;
                      // ring is the distance in the xz plane from the tube's centre circle.
                      const double ring = std::sqrt(q.x * q.x + q.z * q.z) - 30.0;
                      return std::sqrt(ring * ring + q.y * q.y) - 10.0;
                    }});
  std::ostringstream cube;
  for (int k = 0; k < 8; ++k)
    cube << "v " << c.x + (k & 1 ? 25 : -25) << ' ' << c.y + (k & 2 ? 25 : -25) << ' ' << c.z + (k & 4 ? 25 : -25) << '\n';
  cube << "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
  models.push_back({"cube", cube.str(), [c](const Vector& p) {
                      // The positive parts of q give the distance outside the box, and the largest
                      // component, clamped to at most 0, gives the depth inside. At c, q is (-25,
                      // -25, -25), giving 0 + (-25) = -25.
                      const double q[3] = {std::fabs(p.x - c.x) - 25, std::fabs(p.y - c.y) - 25, std::fabs(p.z - c.z) - 25};
                      double out = 0;
                      for (const double v : q) out += std::max(v, 0.0) * std::max(v, 0.0);
                      return std::sqrt(out) + std::min(std::max({q[0], q[1], q[2]}), 0.0);
                    }});
  return models;
}

// What a user checks of a remeshed model.
struct SurfaceReport {
  std::size_t polygons = 0;
  std::size_t openEdges = 0;      // used by one polygon
  std::size_t crowdedEdges = 0;   // used by three or more
  std::size_t misorientedEdges = 0;  // the same direction twice
  std::size_t pieces = 0;         // connected by shared edges
  double farthest = 0.0;          // from the input shape, world units
};

SurfaceReport Inspect(const standin::ObjObject& mesh, const std::function<double(const Vector&)>& distance) {
  SurfaceReport r;
  r.polygons = mesh.polygons.size();
  // Each directed edge (from, to) lists the polygons that run it.
  std::map<std::pair<Int32, Int32>, std::vector<std::size_t>> directed;
  std::vector<std::size_t> parent(mesh.polygons.size());
  std::iota(parent.begin(), parent.end(), 0);
  // This is union-find with path compression.
  std::function<std::size_t(std::size_t)> root = [&](std::size_t i) { return parent[i] == i ? i : parent[i] = root(parent[i]); };
  for (std::size_t f = 0; f < mesh.polygons.size(); ++f) {
    const CPolygon& p = mesh.polygons[f];
    std::vector<Int32> corners = {p.a, p.b, p.c};
    // d equal to c marks a triangle, which has three edges.
    if (p.c != p.d) corners.push_back(p.d);
    for (std::size_t k = 0; k < corners.size(); ++k) directed[{corners[k], corners[(k + 1) % corners.size()]}].push_back(f);
  }
  std::map<std::pair<Int32, Int32>, std::size_t> undirected;
  for (const auto& [edge, faces] : directed) {
    // Two polygons that run one edge in the same direction are wound against each other.
    r.misorientedEdges += faces.size() > 1;
    // Both directions are summed: an edge of a closed surface has 2 uses, an open edge 1, and a
    // crowded edge 3 or more.
    undirected[{std::min(edge.first, edge.second), std::max(edge.first, edge.second)}] += faces.size();
    const auto back = directed.find({edge.second, edge.first});
    // Faces are joined only through an edge that is also run the other way, so a piece holds only
    // faces linked by matching winding.
    if (back != directed.end())
      for (const std::size_t f : faces) parent[root(f)] = root(back->second.front());
  }
  for (const auto& [edge, uses] : undirected) {
    r.openEdges += uses == 1;
    r.crowdedEdges += uses > 2;
  }
  for (std::size_t f = 0; f < parent.size(); ++f) r.pieces += root(f) == f;
  // Distance is measured at the vertices only, as the absolute value of the signed distance.
  for (const Vector& v : mesh.points) r.farthest = std::max(r.farthest, std::fabs(distance(v)));
  return r;
}

}  // namespace

TEST_CASE("voxelizer 2 with a surface output remeshes a closed model into one closed surface", "[remesh][runner]") {
  Folder folder;
  for (const Model& model : Models()) {
    {
      // The stream is a temporary, so the text is written and the file closed before the runner
      // starts.
      std::ofstream(folder / "in.obj") << model.obj;
    }
    for (const int mode : {7, 10}) {
      INFO(model.name << ", output mode " << mode);
      const std::string out = folder / "out.obj";
      // The old output is removed so a failed run cannot pass by reading the file from the earlier
      // mode.
      std::filesystem::remove(out);
      // std::to_string(kVoxel) writes 2.000000.
      const fixture::RunnerRun run = fixture::RunRunner(folder / "in.obj" + " --set voxelizer=2 --set output_mode=" +
                                                        std::to_string(mode) + " --set voxel_size=" +
                                                        std::to_string(kVoxel) + " -o " + out);
      INFO(run.output);
      REQUIRE(run.code == 0);
      std::vector<standin::ObjObject> objects;
      std::string error;
      REQUIRE(standin::ReadObjFile(out, &objects, &error));
      REQUIRE(objects.size() == 1u);
      const SurfaceReport r = Inspect(objects[0], model.distance);
      INFO("polygons " << r.polygons << ", farthest " << r.farthest);
      CHECK(r.polygons > 100u);
      CHECK(r.openEdges == 0u);
      CHECK(r.crowdedEdges == 0u);
      CHECK(r.misorientedEdges == 0u);
      CHECK(r.pieces == 1u);
      // Every vertex must lie within one voxel, 2 units, of the true surface.
      CHECK(r.farthest <= kVoxel);
    }
  }
}

TEST_CASE("voxelizer 0 and voxelizer 2 build through the runner", "[remesh][runner]") {
  Folder folder;
  // Models()[2] is the cube.
  std::ofstream(folder / "in.obj") << Models()[2].obj;
  for (const char* settings : {"--set voxelizer=0", "--set voxelizer=0 --set threads=2 --set edges_only=1",
                               "--set voxelizer=2", "--set voxelizer=2 --set edges_only=1"}) {
    INFO(settings);
    // --tree is given with no -o, and only the exit code and the printed output are checked.
    const fixture::RunnerRun run = fixture::RunRunner(folder / "in.obj" + " " + settings + " --tree");
    INFO(run.output);
    CHECK(run.code == 0);
    CHECK(run.output.find("VoxelClones") != std::string::npos);
  }
}
