// Times the dual voxelizer (0) and the level-set voxelizer (2) on hostile
// shapes against the grid library's own mesh to volume: long slivers of
// growing length, a big fanned n-gon, a torus far from the origin, and a
// torus at band 10. The cost should follow the band voxels: ns_per_voxel
// stays level as a sliver grows longer.
//
// One line per case and tool:
//   case=<name> tool=<dual|levelset> voxels=<ours> ms=<t> ns_per_voxel=<t> peer_voxels=<openvdb> peer_ms=<t> ratio=<peer/ours>
// The dual voxelizer's peer is the unsigned band of the same radius, the
// level set's the signed band of 3 voxels; each figure is the median of runs.
#include <openvdb/tools/MeshToVolume.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/PluginFixture.h"
#include "voxelize/MeshToDistIdGrid.h"
#include "voxelize/VoxelizerDistId.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Case {
  std::string name;
  MeshInput input;  // voxel units
  double band;
};

void Add(Case& c, double x, double y, double z) { c.input.points.Append({float(x), float(y), float(z)}); }

// count slivers of the given length (voxels), a few hundredths of a voxel wide.
void Slivers(Case& c, int count, double length) {
  for (int k = 0; k < count; ++k) {
    const auto first = std::uint32_t(c.input.points.Count());
    const double y = 3.1 * (k % 40) + 0.17, z = 3.3 * (k / 40) + 0.29;
    Add(c, 0.13, y, z);
    Add(c, length + 0.41, y + 0.37 * length / 100.0, z + 0.21);
    Add(c, 0.5 * length + 0.3, y + 0.185 * length / 100.0 + 0.03, z + 0.12);
    c.input.polygons.Append({first, first + 1, first + 2, INVALID_IDX});
  }
}

void Fan(Case& c, int n, double radius) {
  for (int k = 0; k < n; ++k) {
    const double t = 2 * kPi * k / n;
    Add(c, 0.37 + radius * std::cos(t) * 0.8, 0.21 + radius * std::cos(t) * 0.6, 0.13 + radius * std::sin(t));
  }
  for (std::uint32_t k = 1; k + 1 < std::uint32_t(n); ++k) c.input.polygons.Append({0, k, k + 1, INVALID_IDX});
}

void Torus(Case& c, int n, double major, double minor, double offset) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double u = 2 * kPi * i / n, v = 2 * kPi * j / n, w = major + minor * std::cos(v);
      Add(c, offset + 0.0123 + w * std::cos(u), offset + 0.0371 + minor * std::sin(v), offset + 0.0712 + w * std::sin(u));
    }
  auto at = [n](int i, int j) { return std::uint32_t((i % n) * n + (j % n)); };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) c.input.polygons.Append({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
}

template <typename F>
double Milliseconds(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

void Report(const Case& c, const char* tool, std::size_t voxels, double ms, std::size_t peerVoxels, double peerMs) {
  std::printf("case=%s tool=%s voxels=%zu ms=%.1f ns_per_voxel=%.0f peer_voxels=%zu peer_ms=%.1f ratio=%.2f\n",
              c.name.c_str(), tool, voxels, ms, voxels ? ms * 1e6 / double(voxels) : 0.0, peerVoxels, peerMs,
              peerMs / ms);
  std::fflush(stdout);
}

void Run(const Case& c, int runs) {
  std::vector<openvdb::Vec3s> points;
  for (const MeshPoint& p : c.input.points) points.emplace_back(p.x, p.y, p.z);
  std::vector<openvdb::Vec4I> polygons;
  for (const MeshPolygon& q : c.input.polygons) polygons.emplace_back(q.a, q.b, q.c, q.d);
  const openvdb::tools::QuadAndTriangleDataAdapter<openvdb::Vec3s, openvdb::Vec4I> mesh(points, polygons);
  const openvdb::math::Transform::Ptr voxelSpace = openvdb::math::Transform::createLinearTransform(1.0);
  auto peer = [&](float exterior, float interior, int flags, std::size_t* voxels) {
    openvdb::util::NullInterrupter interrupter;
    openvdb::Int32Grid closest{std::int32_t(INVALID_IDX)};
    const openvdb::FloatGrid::Ptr grid = openvdb::tools::meshToVolume<openvdb::FloatGrid>(
        interrupter, mesh, *voxelSpace, exterior, interior, flags, &closest);
    *voxels = grid->activeVoxelCount();
  };

  std::vector<double> dual, dualPeer, level, levelPeer;
  std::size_t dualVoxels = 0, dualPeerVoxels = 0, levelVoxels = 0, levelPeerVoxels = 0;
  for (int r = 0; r < runs; ++r) {
    dual.push_back(Milliseconds([&] {
      VoxelizerDistIdI* voxelizer = CreateVoxelizerDistId(nullptr);
      voxelizer->SetMaxDistSq(c.band * c.band);
      voxelizer->Voxelize(&c.input.points, &c.input.polygons, true);
      dualVoxels = voxelizer->GetTree().activeVoxelCount();
      ReleaseVoxelizer(voxelizer);
    }));
    dualPeer.push_back(Milliseconds(
        [&] { peer(float(c.band), float(c.band), openvdb::tools::UNSIGNED_DISTANCE_FIELD, &dualPeerVoxels); }));
    level.push_back(Milliseconds([&] {
      auto holder = std::make_shared<DistIdTree>(FreshTreeBackground());
      BaseThreadInterrupter never;
      VoxelizeRequest request;
      request.band = c.band;
      request.interrupter = &never;
      MeshToDistIdGrid(c.input.points, c.input.polygons, request, holder);
      levelVoxels = holder->activeVoxelCount();
    }));
    levelPeer.push_back(Milliseconds([&] { peer(3.0f, 3.0f, 0, &levelPeerVoxels); }));
  }
  Report(c, "dual", dualVoxels, Median(dual), dualPeerVoxels, Median(dualPeer));
  Report(c, "levelset", levelVoxels, Median(level), levelPeerVoxels, Median(levelPeer));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  fixture::StartedPlugin plugin;  // the host's allocator for the input record

  for (const double length : {100.0, 200.0, 400.0, 800.0}) {
    Case c{"slivers200_len" + std::to_string(int(length)), {}, 0.8};
    Slivers(c, 200, length);
    Run(c, runs);
  }
  {
    Case c{"fan256_radius100", {}, 0.8};
    Fan(c, 256, 100.0);
    Run(c, runs);
  }
  {
    Case c{"torus20k_far1e5", {}, 0.8};
    Torus(c, 100, 60.0, 20.0, 1.0e5);
    Run(c, runs);
  }
  {
    Case c{"torus20k_band10", {}, 10.0};
    Torus(c, 100, 60.0, 20.0, 0.0);
    Run(c, runs);
  }
  return 0;
}
