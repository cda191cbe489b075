// Times writing a large build's output as an OBJ file, the way the runner's
// -o writes it: the host object collected as it is drawn, then formatted and
// written.
//
// The object stands in for the default build of 512 small tori at 512 voxels
// across: one polygon object of 4,532,736 separate cubes (36.3 M points, 27.2 M
// quads), each cube scaled by 0.9 about its voxel centre, voxel size 100/512
// world units, voxels on a thick spherical shell. One line per run:
//   case=write_obj points=<n> polygons=<n> bytes=<file size> ms=<t> mb_per_s=<MB/s>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/runner/ObjFiles.h"
#include "host/StandinHost.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Voxels of a spherical shell, in voxel units, until count are kept.
BaseObject* VoxelClones(std::size_t count) {
  const double voxelSize = 100.0 / 512.0, half = 0.45 * voxelSize;
  std::vector<Vector> points;
  std::vector<CPolygon> quads;
  points.reserve(count * 8);
  quads.reserve(count * 6);
  const int r = 256;
  for (int x = -r; x < r && quads.size() < count * 6; ++x)
    for (int y = -r; y < r && quads.size() < count * 6; ++y)
      for (int z = -r; z < r && quads.size() < count * 6; ++z) {
        const double d = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
        if (d < 138.0 || d > 156.0) continue;
        const Vector c(x * voxelSize + 0.0123, y * voxelSize + 0.0371, z * voxelSize + 0.0712);
        const Int32 b = Int32(points.size());
        for (int k = 0; k < 8; ++k)
          points.push_back(c + Vector(k & 1 ? half : -half, k & 2 ? half : -half, k & 4 ? half : -half));
        const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
        for (const auto& f : faces) quads.push_back({b + f[0], b + f[1], b + f[2], b + f[3]});
      }
  return standin::NewPolygonObject(points, quads, "VoxelClones");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::size_t voxels = 4532736;
  std::string path = "/tmp/bench_write_obj.obj";
  bool keep = false;  // --keep: leave the file to compare or look at
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--keep") == 0) keep = true;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--voxels") == 0) voxels = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--out") == 0) path = argv[i + 1];
  }
  BaseObject* object = VoxelClones(voxels);
  const Int64 points = standin::Host::Get().Table()->tagElementCount(object, Tpoint);
  const Int64 polygons = standin::Host::Get().Table()->tagElementCount(object, Tpolygon);
  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    standin::OutputFile file;
    const bool ok = file.Open(path, &error) && standin::WriteObjFile(file, standin::DrawnGeometry(object).Views(), &error);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!ok) {
      std::fprintf(stderr, "bench_write_obj: %s\n", error.c_str());
      return 1;
    }
  }
  struct stat written {};
  stat(path.c_str(), &written);
  const double median = Median(ms);
  std::printf("case=write_obj points=%lld polygons=%lld bytes=%lld ms=%.1f mb_per_s=%.1f\n",
              static_cast<long long>(points), static_cast<long long>(polygons),
              static_cast<long long>(written.st_size), median, written.st_size / 1048576.0 / (median / 1000.0));
  if (S_ISREG(written.st_mode) && !keep) std::remove(path.c_str());  // never a device such as /dev/null
  standin::FreeObject(object);
  return 0;
}
