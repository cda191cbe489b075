// Times the clip voxelizer (serial) on generated closed meshes at several
// sizes, and reports what it wrote and how many pool chunks it took.
//
// Cases: a sphere of 40k triangles and a prism over a 2048-gon whose caps are
// fanned into long thin triangles, each about 128, 256 and 512 voxels across.
// Every time is the median of several runs. One line per case:
//   case=<name>_<voxels across> triangles=<n> voxels=<written> ms=<t> node_chunks=<n> leaf_chunks=<n>
//   volume_error=<relative error of the enclosed volume (the root's average, either winding)>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/PluginFixture.h"
#include "support/TestMeshes.h"
#include "voxelize/VoxelizeClip.h"

namespace {

struct Case {
  std::string name;
  std::vector<Vector> points;  // unit size, centred at the origin
  std::vector<CPolygon> polygons;
  double volume;  // of the unit-size mesh
};

Case Prism(int n) {
  Case c{"prism" + std::to_string(n), {}, {}, 0.0};
  const double pi = 3.14159265358979323846;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < n; ++j)
      c.points.push_back(Vector(0.5 * std::cos(2 * pi * j / n), 0.5 * std::sin(2 * pi * j / n), k * 0.25 - 0.125));
  for (int j = 0; j < n; ++j) {
    const int k = (j + 1) % n;
    c.polygons.push_back({j, k, n + k, n + j});
    if (j >= 1 && j + 1 < n) {
      c.polygons.push_back({0, j + 1, j, j});
      c.polygons.push_back({n, n + j, n + j + 1, n + j + 1});
    }
  }
  c.volume = 0.25 * 0.5 * n * 0.25 * std::sin(2 * pi / n);
  return c;
}

Case Sphere() {
  Case c{"sphere", {}, {}, 0.0};
  fixture::MakeSphere(100, 200, 0.5, Vector(), &c.points, &c.polygons);
  return c;
}

double SignedVolume(const Case& c) {
  double v = 0;
  auto add = [&](const Vector& a, const Vector& b, const Vector& d) {
    v += (a.x * (b.y * d.z - b.z * d.y) + a.y * (b.z * d.x - b.x * d.z) + a.z * (b.x * d.y - b.y * d.x)) / 6;
  };
  for (const CPolygon& p : c.polygons) {
    add(c.points[p.a], c.points[p.b], c.points[p.c]);
    if (p.c != p.d) add(c.points[p.c], c.points[p.d], c.points[p.a]);
  }
  return v;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  fixture::StartedPlugin plugin;

  for (const Case& shape : {Sphere(), Prism(2048)}) {
    const double unitVolume = std::fabs(SignedVolume(shape));
    for (int across : {128, 256, 512}) {
      // E = across - 2, so that the scaled mesh is `across` voxels wide.
      const double size = across - 2;
      HostArray<MeshPoint> points;
      HostArray<MeshPolygon> polygons;
      for (const Vector& p : shape.points)
        points.Append({float(p.x * size + 0.3), float(p.y * size - 0.7), float(p.z * size + 0.1)});
      Int64 triangles = 0;
      for (const CPolygon& p : shape.polygons) {
        const bool triangle = p.c == p.d;
        polygons.Append({std::uint32_t(p.a), std::uint32_t(p.b), std::uint32_t(p.c),
                         triangle ? INVALID_IDX : std::uint32_t(p.d)});
        triangles += triangle ? 1 : 2;
      }
      std::vector<double> ms;
      Int64 voxels = 0;
      std::int32_t nodeChunks = 0, leafChunks = 0;
      double volumeError = 0;
      for (int run = 0; run < runs; ++run) {
        auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
        const auto start = std::chrono::steady_clock::now();
        ClipVoxelizer* record = ClipVoxelizer::Create(nullptr);
        if (!record || !record->Build(points, polygons) || !record->FillTree(tree)) {
          std::printf("case=%s_%d failed\n", shape.name.c_str(), across);
          return 1;
        }
        const auto stop = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        nodeChunks = record->NodeChunks();
        leafChunks = record->LeafChunks();
        const double t = std::trunc(size + 2.0);
        const double expected = unitVolume * std::pow(t, 3) / std::pow(record->Size(), 3);
        volumeError = std::fabs(std::fabs(record->Volume()) - expected) / expected;
        ClipVoxelizer::Destroy(record);
        voxels = Int64(tree->activeVoxelCount());
      }
      std::printf("case=%s_%d triangles=%lld voxels=%lld ms=%.1f node_chunks=%d leaf_chunks=%d volume_error=%.2e\n",
                  shape.name.c_str(), across, static_cast<long long>(triangles), static_cast<long long>(voxels),
                  Median(ms), nodeChunks, leafChunks, volumeError);
      std::fflush(stdout);
    }
  }
  return 0;
}
