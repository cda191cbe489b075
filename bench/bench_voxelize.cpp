// Times the nd-scan voxelizer against the grid library's own mesh to volume on
// generated meshes, and the whole default build through the stand-in host.
//
// Cases: a closed torus of about 10k and of about 100k triangles, and 512
// small tori (about 100k triangles in 512 objects), each at about 128, 256
// and 512 voxels across, band 0.8 voxels; then shapes that real scenes have:
// planar n-gons fanned into long thin triangles, a soup of long slivers, and
// wide bands (10 and 30 voxels); all on 8 threads and on 1. Every figure is
// the median of several runs. One line per case:
//   case=<name> voxels=<ours> peer_voxels=<openvdb> ours_ms=<t> peer_ms=<t> ratio=<peer/ours> build_ms=<t>
// build_ms is NA while the default build gives no "VoxelClones" object, and -
// for the added shapes, whose clone output would be millions of cubes.
#include <openvdb/tools/MeshToVolume.h>
#include <sys/resource.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/GeneratorScene.h"
#include "voxelize/VoxelizeNdScan.h"
#include "voxelize/VoxelizeScan.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBand = 0.8;          // voxel units, the default radius
// The voxelizer timed, as the voxelizer parameter numbers it (4 nd-scan, 1
// scan); --voxelizer.
Int32 gVoxelizer = 4;
double gBand = kBand;  // the band of the torus and pieces shapes; --band
bool (*gVoxelize)(BaseObject*, const VoxelizeRequest&, DistIdTree::Ptr&) = VoxelizeNdScan;
constexpr double kWorldExtent = 100.0;  // world units across every shape

struct Mesh {
  std::vector<Vector> points;  // world units
  std::vector<CPolygon> triangles;
};

struct Shape {
  std::string name;
  std::vector<Mesh> objects;
};

// A torus of rings x segments quads, each split into two triangles.
Mesh Torus(int rings, int segments, double major, double minor, const Vector& centre) {
  Mesh mesh;
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      const double u = 2.0 * kPi * i / rings, v = 2.0 * kPi * j / segments;
      const double w = major + minor * std::cos(v);
      mesh.points.push_back(centre + Vector(w * std::cos(u), minor * std::sin(v), w * std::sin(u)));
    }
  }
  auto at = [&](int i, int j) { return Int32((i % rings) * segments + (j % segments)); };
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < segments; ++j) {
      mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i + 1, j + 1)});
      mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1), at(i, j + 1)});
    }
  }
  return mesh;
}

// Off the voxel lattice, so that no case is a run of exact ties.
const Vector kCentre(0.0123, 0.0371, 0.0712);

Shape ClosedTorus(const char* name, int n) {
  return {name, {Torus(n, n, kWorldExtent / 3.0, kWorldExtent / 6.0, kCentre)}};
}

Shape ManyPieces() {
  Shape shape{"pieces100k", {}};
  const int perAxis = 8;
  const double cell = kWorldExtent / perAxis;
  for (int x = 0; x < perAxis; ++x)
    for (int y = 0; y < perAxis; ++y)
      for (int z = 0; z < perAxis; ++z) {
        const Vector centre = kCentre + Vector((x + 0.5) * cell, (y + 0.5) * cell, (z + 0.5) * cell) -
                              Vector(0.5 * kWorldExtent);
        shape.objects.push_back(Torus(12, 8, 0.3 * cell, 0.12 * cell, centre));
      }
  return shape;
}

// A planar polygon of n corners and the given radius (world units), fanned
// from its first corner into n - 2 long thin triangles, as the OBJ reader
// fans an n-gon.
Shape FannedPolygon(const std::string& name, int n, double radius) {
  Mesh mesh;
  for (int i = 0; i < n; ++i)
    mesh.points.push_back(kCentre + Vector(radius * std::cos(2 * kPi * i / n), radius * std::sin(2 * kPi * i / n), 0));
  for (int i = 1; i + 1 < n; ++i) mesh.triangles.push_back({0, i, i + 1, i + 1});
  return {name, {mesh}};
}

// count slivers 5 to 60 long and under 0.25 wide, in any direction, with
// corners up to 200 from the origin (world units).
Shape Slivers(const std::string& name, int count) {
  std::mt19937 random(2024);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  auto direction = [&] {
    const Vector d(unit(random), unit(random), unit(random));
    return d * (1.0 / std::sqrt(Dot(d, d) + 1e-12));
  };
  Mesh mesh;
  for (int i = 0; i < count; ++i) {
    const double length = 5.0 + 27.5 * (unit(random) + 1.0);
    const Vector along = direction();
    const Vector a = Vector(unit(random), unit(random), unit(random)) * (200.0 - length);
    Vector across = direction();
    across = across - along * Dot(across, along);
    across = across * (0.125 * (unit(random) + 1.0) / std::sqrt(Dot(across, across) + 1e-12));
    const Int32 first = Int32(mesh.points.size());
    mesh.points.push_back(a);
    mesh.points.push_back(a + along * length);
    mesh.points.push_back(a + along * (0.5 * length * (unit(random) + 1.0)) + across);
    mesh.triangles.push_back({first, first + 1, first + 2, first + 2});
  }
  return {name, {mesh}};
}

// One triangle with legs of the given length (world units), tilted.
Shape OneTriangle(const std::string& name, double length) {
  Mesh mesh;
  mesh.points = {kCentre, kCentre + Vector(length, 0.3 * length, 0.1 * length),
                 kCentre + Vector(0.2 * length, length, -0.3 * length)};
  mesh.triangles = {{0, 1, 2, 2}};
  return {name, {mesh}};
}

std::size_t TriangleCount(const Shape& shape) {
  std::size_t count = 0;
  for (const Mesh& mesh : shape.objects) count += mesh.triangles.size();
  return count;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

template <typename F>
double Milliseconds(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The peer's input: every object's points in voxel units, one shared list.
struct PeerMesh {
  std::vector<openvdb::Vec3s> points;
  std::vector<openvdb::Vec3I> triangles;
};

PeerMesh ToPeer(const Shape& shape, double scale) {
  PeerMesh peer;
  for (const Mesh& mesh : shape.objects) {
    const auto first = std::uint32_t(peer.points.size());
    for (const Vector& p : mesh.points)
      peer.points.emplace_back(float(p.x * scale), float(p.y * scale), float(p.z * scale));
    for (const CPolygon& t : mesh.triangles)
      peer.triangles.emplace_back(first + std::uint32_t(t.a), first + std::uint32_t(t.b), first + std::uint32_t(t.c));
  }
  return peer;
}

openvdb::FloatGrid::Ptr PeerVoxelize(const PeerMesh& mesh, double band, openvdb::Int32Grid* closest) {
  openvdb::util::NullInterrupter interrupter;
  openvdb::tools::QuadAndTriangleDataAdapter<openvdb::Vec3s, openvdb::Vec3I> adapter(mesh.points, mesh.triangles);
  const openvdb::math::Transform::Ptr voxelSpace = openvdb::math::Transform::createLinearTransform(1.0);
  return openvdb::tools::meshToVolume<openvdb::FloatGrid>(interrupter, adapter, *voxelSpace, float(band),
                                                           float(band), openvdb::tools::UNSIGNED_DISTANCE_FIELD,
                                                           closest);
}

// Squared distance from p to triangle (a, b, c), in double: the plane inside
// the prism over the triangle, else the nearest edge.
double ExactDistSq(const openvdb::Vec3d& p, const openvdb::Vec3d& a, const openvdb::Vec3d& b,
                   const openvdb::Vec3d& c) {
  auto segment = [&p](const openvdb::Vec3d& s, const openvdb::Vec3d& t) {
    const openvdb::Vec3d st = t - s;
    const double len2 = st.lengthSqr();
    const double u = len2 > 0.0 ? std::clamp((p - s).dot(st) / len2, 0.0, 1.0) : 0.0;
    return (p - (s + st * u)).lengthSqr();
  };
  const double edges = std::min({segment(a, b), segment(b, c), segment(c, a)});
  const openvdb::Vec3d n = (b - a).cross(c - a);
  if (n.lengthSqr() == 0.0) return edges;
  const bool inside = (b - a).cross(p - a).dot(n) >= 0 && (c - b).cross(p - b).dot(n) >= 0 &&
                      (a - c).cross(p - c).dot(n) >= 0;
  if (!inside) return edges;
  const double h = (p - a).dot(n);
  return h * h / n.lengthSqr();
}

// Where the two voxel sets differ, how far each differing voxel lies from the
// band's edge, exactly (voxel units squared): float rounding at the edge
// shows as differences of about 1e-6.
void ExplainDifference(const DistIdTree& ours, const openvdb::FloatGrid& peer, const openvdb::Int32Grid& closest,
                       const PeerMesh& mesh, double band, const char* name) {
  auto edgeGap = [&](const openvdb::Coord& xyz, std::int32_t triangle) {
    if (triangle < 0 || std::size_t(triangle) >= mesh.triangles.size()) return -1.0;
    const openvdb::Vec3I& t = mesh.triangles[triangle];
    const double d2 = ExactDistSq(xyz.asVec3d(), openvdb::Vec3d(mesh.points[t[0]]), openvdb::Vec3d(mesh.points[t[1]]),
                                  openvdb::Vec3d(mesh.points[t[2]]));
    return std::fabs(d2 - band * band);
  };
  std::size_t onlyOurs = 0, onlyPeer = 0;
  double widest = 0.0;
  for (auto v = ours.cbeginValueOn(); v; ++v) {
    if (peer.tree().isValueOn(v.getCoord())) continue;
    ++onlyOurs;
    widest = std::max(widest, edgeGap(v.getCoord(), std::int32_t(v->id)));
  }
  for (auto v = peer.tree().cbeginValueOn(); v; ++v) {
    if (ours.isValueOn(v.getCoord())) continue;
    ++onlyPeer;
    widest = std::max(widest, edgeGap(v.getCoord(), closest.tree().getValue(v.getCoord())));
  }
  std::printf("note: case=%s only_ours=%zu only_peer=%zu largest_exact_gap_to_band_edge=%.3g\n", name, onlyOurs,
              onlyPeer, widest);
}

// One shape at one voxel size (world units) and band (voxel units): the
// generator scene holds the shape under a generator with those settings.
void RunShape(const Shape& shape, const std::string& caseName, double voxelSize, double band, bool withBuild,
              int runs) {
  // One object stands alone; many sit under a null.
  const bool single = shape.objects.size() == 1;
  BaseObject* root = single ? standin::NewPolygonObject(shape.objects[0].points, shape.objects[0].triangles, shape.name)
                            : standin::NewObject(Onull, shape.name);
  fixture::GeneratorScene scene(0, root);
  if (!single)
    for (const Mesh& mesh : shape.objects)
      standin::InsertObject(scene.doc, standin::NewPolygonObject(mesh.points, mesh.triangles), scene.input);
  VoxelizeRequest request;
  request.invVoxelSize = Vector(1.0 / voxelSize);
  request.band = band;
  request.threaded = true;
  scene.Params().SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(voxelSize));
  scene.Params().SetLong(VOLUMECLONER_VOXELIZER, gVoxelizer);
  scene.Params().SetReal(VOLUMECLONER_RADIUS, band);
  const PeerMesh peerMesh = ToPeer(shape, 1.0 / voxelSize);

  for (const int threads : {8, 1}) {
    tbb::global_control control(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
    std::vector<double> ours, peer, build;
    DistIdTree::Ptr ourTree;
    openvdb::FloatGrid::Ptr peerGrid;
    openvdb::Int32Grid::Ptr closest;
    bool built = withBuild;
    for (int run = 0; run < runs; ++run) {
      ourTree = std::make_shared<DistIdTree>(FreshTreeBackground());
      ours.push_back(Milliseconds(
          [&] { gVoxelize(scene.input, request, ourTree); }));
      closest = openvdb::Int32Grid::create(0);
      peer.push_back(Milliseconds([&] { peerGrid = PeerVoxelize(peerMesh, band, closest.get()); }));
      if (built) {
        standin::Touch(scene.input);
        BaseObject* result = nullptr;
        build.push_back(Milliseconds([&] { result = scene.Evaluate(); }));
        built = result && standin::NameOf(result) == "VoxelClones";
      }
    }
    const std::string name = caseName + "_t" + std::to_string(threads);
    const double oursMs = Median(ours), peerMs = Median(peer);
    char buildText[32] = "NA";
    if (!withBuild) std::snprintf(buildText, sizeof buildText, "-");
    if (built) std::snprintf(buildText, sizeof buildText, "%.1f", Median(build));
    std::printf("case=%s voxels=%llu peer_voxels=%llu ours_ms=%.1f peer_ms=%.1f ratio=%.2f build_ms=%s\n",
                name.c_str(), static_cast<unsigned long long>(ourTree->activeVoxelCount()),
                static_cast<unsigned long long>(peerGrid->activeVoxelCount()), oursMs, peerMs, peerMs / oursMs,
                buildText);
    if (ourTree->activeVoxelCount() != peerGrid->activeVoxelCount())
      ExplainDifference(*ourTree, *peerGrid, *closest, peerMesh, band, name.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  const char* only = nullptr;  // run only the cases whose name holds this text
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--band") == 0) gBand = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--voxelizer") == 0 && std::atoi(argv[i + 1]) == 1) {
      gVoxelizer = 1;
      gVoxelize = VoxelizeScan;
    }
  }
  auto wanted = [only](const std::string& name) { return !only || name.find(only) != std::string::npos; };
  auto peak = [](const std::string& after) {
    // The process's peak so far; the builds' output objects dominate it.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_mb=%.1f after=%s\n", usage.ru_maxrss / 1024.0, after.c_str());
  };

  const Shape shapes[] = {ClosedTorus("torus10k", 71), ClosedTorus("torus100k", 224), ManyPieces()};
  for (const Shape& shape : shapes) {
    if (!wanted(shape.name)) continue;
    std::printf("shape=%s objects=%zu triangles=%zu\n", shape.name.c_str(), shape.objects.size(),
                TriangleCount(shape));
    for (const int size : {128, 256, 512})
      RunShape(shape, shape.name + "_" + std::to_string(size), kWorldExtent / size, gBand, true, runs);
    peak(shape.name);
  }

  // Shapes of real scenes, in voxel units unless a voxel size is given.
  struct Case {
    Shape shape;
    double voxelSize;
    double band;
  };
  const Case cases[] = {
      {FannedPolygon("fan500_r300", 500, 300.0), 1.0, kBand},
      {FannedPolygon("fan500_r1000", 500, 1000.0), 1.0, kBand},
      {FannedPolygon("fan2000_r100_vs0.1", 2000, 100.0), 0.1, kBand},
      {Slivers("slivers300", 300), 1.0, kBand},
      {Slivers("slivers300_band10", 300), 1.0, 10.0},
      {Slivers("slivers300_band30", 300), 1.0, 30.0},
      {FannedPolygon("fan200_r100_band10", 200, 100.0), 1.0, 10.0},
      {FannedPolygon("fan200_r100_band30", 200, 100.0), 1.0, 30.0},
      {OneTriangle("triangle400_band30", 400.0), 1.0, 30.0},
  };
  for (const Case& c : cases) {
    if (!wanted(c.shape.name)) continue;
    std::printf("shape=%s objects=%zu triangles=%zu band=%g\n", c.shape.name.c_str(), c.shape.objects.size(),
                TriangleCount(c.shape), c.band);
    RunShape(c.shape, c.shape.name, c.voxelSize, c.band, false, runs);
    peak(c.shape.name);
  }
  return 0;
}
