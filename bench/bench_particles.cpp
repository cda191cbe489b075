// The particle voxelizer's sphere rasterizer against the grid library's
// ParticlesToLevelSet (rasterize, finish, pack into a DistId tree) on clouds
// of n spheres:
//   dense   radius 2 voxels, 2 voxels apart on average: the spheres overlap
//   spread  radius 2 voxels, 40 voxels apart on average: each stands alone
// Each run is a child process of its own, its address space limited to
// --limit-mb (default 6144), so that its peak resident memory (VmHWM) is its
// own. One line per case:
//   case=<dense|spread> n=<spheres> voxels=<ours> ms=<t> peak_mb=<m> peer_voxels=<library> peer_ms=<t>
//   peer_peak_mb=<m> time_ratio=<peer/ours> memory_ratio=<peer/ours>
// A run that ran out of memory under the limit shows "oom".
// Usage: bench_particles [--limit-mb N] [case n]...   (default: every case)
#include <openvdb/tools/ParticlesToLevelSet.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "source/common/TreeRelease.h"
#include "voxelize/BuildDistIdTree.h"
#include "support/SphereCloud.h"
#include "voxelize/SphereBand.h"

namespace {

using Cloud = fixture::SphereCloud;

Cloud MakeCloud(std::size_t n, double spacing) {
  const double width = spacing * std::cbrt(double(n));
  std::mt19937 random(7);
  std::uniform_real_distribution<double> along(-0.5 * width, 0.5 * width);
  Cloud cloud;
  cloud.spheres.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    cloud.spheres.push_back({openvdb::Vec3d(along(random), along(random), along(random)), 2.0, std::uint32_t(i)});
  return cloud;
}

double PeakMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0.0;
}

struct Figures {
  double voxels = -1, ms = -1, peakMb = -1;
};

Figures RunOnce(const Cloud& cloud, bool library) {
  const double baseline = PeakMb();
  const auto start = std::chrono::steady_clock::now();
  auto tree = std::make_shared<DistIdTree>(DistIdF(0.0f));
  if (library) {
    openvdb::FloatGrid::Ptr distances = openvdb::FloatGrid::create(2.0f);
    distances->setGridClass(openvdb::GRID_LEVEL_SET);
    openvdb::tools::ParticlesToLevelSet<openvdb::FloatGrid, std::uint32_t> rasterizer(*distances);
    rasterizer.rasterizeSpheres(cloud);
    rasterizer.finalize();
    BuildDistIdTree(&tree, distances->tree(), rasterizer.attributeGrid()->tree());
  } else {
    SphereBand band(nullptr);
    SphereBand::Counts counts;
    band.Add(cloud, &counts);
    band.Finish(&tree);
  }
  Figures f;
  f.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  f.voxels = double(tree->activeVoxelCount());
  f.peakMb = PeakMb() - baseline;
  ReleaseTree(tree);
  return f;
}

// Runs one tool in a child process under the address-space limit.
Figures InChild(const Cloud& cloud, bool library, long limitMb) {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    rlimit limit{rlim_t(limitMb) << 20, rlim_t(limitMb) << 20};
    setrlimit(RLIMIT_AS, &limit);
    Figures f;
    try {
      f = RunOnce(cloud, library);
    } catch (const std::bad_alloc&) {
    }
    if (write(channel[1], &f, sizeof(f)) != ssize_t(sizeof(f))) _exit(1);
    _exit(0);
  }
  close(channel[1]);
  Figures f;
  if (read(channel[0], &f, sizeof(f)) != ssize_t(sizeof(f))) f = Figures();
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return f;
}

std::string Show(double v, const char* format) {
  if (v < 0) return "oom";
  char text[64];
  std::snprintf(text, sizeof(text), format, v);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  long limitMb = 6144;
  std::vector<std::pair<std::string, std::size_t>> cases;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--limit-mb") == 0 && i + 1 < argc) {
      limitMb = std::atol(argv[++i]);
    } else if (i + 1 < argc) {
      cases.emplace_back(argv[i], std::size_t(std::atoll(argv[i + 1])));
      ++i;
    }
  }
  if (cases.empty())
    cases = {{"dense", 10000}, {"dense", 100000}, {"dense", 1000000}, {"spread", 10000}, {"spread", 100000}};
  for (const auto& [name, n] : cases) {
    const Cloud cloud = MakeCloud(n, name == "spread" ? 40.0 : 2.0);
    const Figures ours = InChild(cloud, false, limitMb), peer = InChild(cloud, true, limitMb);
    const bool both = ours.ms > 0 && peer.ms > 0;
    std::printf("case=%s n=%zu voxels=%s ms=%s peak_mb=%s peer_voxels=%s peer_ms=%s peer_peak_mb=%s time_ratio=%s "
                "memory_ratio=%s\n",
                name.c_str(), n, Show(ours.voxels, "%.0f").c_str(), Show(ours.ms, "%.1f").c_str(),
                Show(ours.peakMb, "%.0f").c_str(), Show(peer.voxels, "%.0f").c_str(), Show(peer.ms, "%.1f").c_str(),
                Show(peer.peakMb, "%.0f").c_str(), both ? Show(peer.ms / ours.ms, "%.2f").c_str() : "-",
                both ? Show(peer.peakMb / std::max(ours.peakMb, 1.0), "%.2f").c_str() : "-");
    std::fflush(stdout);
  }
  return 0;
}
