// Times the output stage of a build, stage by stage, on 512 small tori (about
// 100k triangles in 512 objects) at 512 voxels across:
//   default build (nd-scan voxelizer, voxel cloner with a cube): voxelize, tree
//   merge, walk and join into piece records, host allocation of the merged
//   object and its UVW tag, the fill, and the whole build through the host;
//   surface outputs 7 and 10 with 8 smoothing iterations: extraction, edge
//   table (mode 7), smoothing, and the whole build;
//   output mode 1 (a copy of the clone source at every kept voxel) at 256
//   voxels across (about 1.1M copies): the whole build, with the number of
//   copies and a hash of their places and names, which a speed-up must keep.
// Options: --runs N (5), --threads N (8), --cases default,7,10,1 (all four).
// Each figure is the median of several runs; peak_mb is the process's peak
// resident memory during one whole build (the peak is reset before it).
#include <sys/resource.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "output/CloneOntoVoxels.h"
#include "output/EdgeTable.h"
#include "output/EditableMesh.h"
#include "output/RelaxMesh.h"
#include "output/SurfaceExtraction.h"
#include "output/TaubinSmooth.h"
#include "support/GeneratorScene.h"
#include "voxelize/VoxelizeNdScan.h"

namespace {

constexpr double kWorldExtent = 100.0;  // world units across the shape
constexpr int kAcross = 512;            // voxels across
constexpr double kBand = 0.8;           // the default radius, voxel units
constexpr double kThreshold = 0.8;      // the default threshold
constexpr int kIterations = 8;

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

// Resets the kernel's record of the peak resident set (VmHWM).
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double PeakMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1.0;
}

// 8 x 8 x 8 small tori filling a 100-unit cube, each a separate object under a null.
struct Scene : fixture::GeneratorScene {
  explicit Scene(Int32 outputMode, int across = kAcross) : GeneratorScene(0, standin::NewObject(Onull, "Tori")) {
    const int perAxis = 8;
    const double cell = kWorldExtent / perAxis;
    const Vector jitter(0.0123, 0.0371, 0.0712);  // off the lattice: no run of exact ties
    for (int x = 0; x < perAxis; ++x)
      for (int y = 0; y < perAxis; ++y)
        for (int z = 0; z < perAxis; ++z) {
          const Vector centre =
              jitter + Vector((x + 0.5) * cell, (y + 0.5) * cell, (z + 0.5) * cell) - Vector(0.5 * kWorldExtent);
          standin::InsertObject(doc, fixture::NewTorus(12, 8, 0.3 * cell, 0.12 * cell, centre), input);
        }
    HostContainer params = Params();
    params.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(kWorldExtent / across));
    params.SetLong(VOLUMECLONER_OUTPUT_MODE, outputMode);
    params.SetLong(VOLUMECLONER_RELAX_ITERATIONS, kIterations);
  }
};

struct Stages {
  std::vector<double> voxelize, merge, walk, allocate, create, surface, edges, smooth, build, peak;
  Int64 voxels = 0, points = 0, polygons = 0;
};

DistIdGrid::Ptr VoxelizeAndMerge(Scene& scene, Stages& s) {
  const double voxelSize = kWorldExtent / kAcross;
  DistIdTree::Ptr fresh = std::make_shared<DistIdTree>(FreshTreeBackground());
  s.voxelize.push_back(Milliseconds([&] {
    VoxelizeRequest request;
    request.invVoxelSize = Vector(1.0 / voxelSize);
    request.band = kBand;
    request.threaded = true;
    VoxelizeNdScan(scene.input, request, fresh);
  }));
  DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());
  grid->setGridClass(openvdb::GRID_LEVEL_SET);
  s.merge.push_back(Milliseconds([&] { grid->tree().merge(*fresh, openvdb::MERGE_ACTIVE_STATES); }));
  s.voxels = Int64(grid->activeVoxelCount());
  return grid;
}

// The whole build through the host, in a fresh scene, with its peak memory.
void WholeBuild(Int32 mode, Stages& s) {
  Scene scene(mode);
  ResetPeak();
  BaseObject* result = nullptr;
  s.build.push_back(Milliseconds([&] { result = scene.Evaluate(); }));
  s.peak.push_back(PeakMb());
  if (!result) std::printf("note: mode %d built nothing\n", mode);
}

void DefaultStages(Stages& s) {
  Scene scene(0);
  DistIdGrid::Ptr grid = VoxelizeAndMerge(scene, s);
  const double voxelSize = kWorldExtent / kAcross;
  BaseObject* cube = standin::NewObject(Ocube, "UrCube");
  HostContainer(standin::Parameters(cube)).SetVector(PRIM_CUBE_LEN, Vector(voxelSize));
  standin::InsertObject(scene.doc, cube);
  CloneSourceArray sources;
  CloneSource record;
  record.object = cube;
  sources.Append(record);
  OutputParam param;
  param.doc = scene.doc;
  param.op = scene.generator;
  param.voxelSize = Vector(voxelSize);
  param.invVoxelSize = Vector(1.0 / voxelSize);
  param.rangeMax = kThreshold * kThreshold;
  param.rangeMin = -param.rangeMax;
  {
    CloneShapes shapes;
    shapes.Make(sources, scene.doc);
    MultiClonerWorker<DistIdGrid> worker(shapes, param);
    s.walk.push_back(Milliseconds([&] { PlaceClones(grid->constTree(), worker); }));
    const PolyMerger& merger = worker.merger;
    s.points = merger.PointCount();
    s.polygons = merger.PolygonCount();
    // The allocation alone, as the merger asks for it, then given back.
    s.allocate.push_back(Milliseconds([&] {
      BaseObject* object = HostAllocPolygonObject(Int32(s.points), Int32(s.polygons));
      BaseTag* uvw = HostAddTag(object, Tuvw, Int32(s.polygons));
      HostTagWrite(uvw);
      HostTagDataWrite(object, Tpoint);
      HostFreeObject(object);
    }));
    BaseObject* clones = nullptr;
    s.create.push_back(Milliseconds([&] { clones = merger.CreatePolygonObject(nullptr, true); }));
    HostFreeObject(clones);
  }
  sources.Free();
}

void SurfaceStages(Int32 mode, Stages& s) {
  Scene scene(mode);
  DistIdGrid::Ptr grid = VoxelizeAndMerge(scene, s);
  const Vector voxelSize(kWorldExtent / kAcross);
  const double iso = kThreshold * kThreshold + (mode == 10 ? 0.0001 : 0.0);
  BaseObject* mesh = nullptr;
  s.surface.push_back(Milliseconds([&] { mesh = ExtractSurfaceObject(grid, voxelSize, Vector(), iso, 0.0, 0); }));
  EditableMesh editable;
  OpenEditableMesh(mesh, &editable);
  s.points = editable.pointCount;
  s.polygons = editable.polygonCount;
  if (mode == 7) {
    s.edges.push_back(Milliseconds([&] {
      EdgeTable table;
      table.Build(editable.pointCount, editable.points, editable.polygonCount, editable.polygons, false);
    }));
    s.smooth.push_back(Milliseconds([&] { RelaxMesh(mesh, 0.7, 2.0, kIterations); }));
  } else {
    s.smooth.push_back(Milliseconds([&] { TaubinSmooth(mesh, 0.7, 0.05, kIterations); }));
  }
  HostFreeObject(mesh);
}

constexpr int kCopiesAcross = 256;

// The whole build of output mode 1; *copies (the objects without children)
// and *hash describe what it made: every object's name and place, in order
// (FNV-1a over their bytes).
void CopiesBuild(Stages& s, Int64* copies, std::uint64_t* hash) {
  Scene scene(1, kCopiesAcross);
  ResetPeak();
  BaseObject* result = nullptr;
  s.build.push_back(Milliseconds([&] { result = scene.Evaluate(); }));
  s.peak.push_back(PeakMb());
  *copies = 0;
  *hash = 1469598103934665603ull;
  auto mix = [hash](const void* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) *hash = (*hash ^ static_cast<const unsigned char*>(bytes)[i]) * 1099511628211ull;
  };
  if (!result) {
    std::printf("note: mode 1 built nothing\n");
    return;
  }
  // Depth first: the copies stand under one null per input object.
  std::vector<BaseObject*> stack = {result};
  while (!stack.empty()) {
    BaseObject* object = stack.back();
    stack.pop_back();
    const std::string name = standin::NameOf(object);
    const Vector at = HostGetGlobalMatrix(object).off;
    mix(name.data(), name.size());
    mix(&at, sizeof at);
    if (!HostFirstChild(object)) ++*copies;
    for (BaseObject* child = HostFirstChild(object); child; child = HostNextSibling(child)) stack.push_back(child);
  }
}

std::string Figure(const std::vector<double>& values) {
  if (values.empty()) return "NA";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", Median(values));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, threads = 8;
  std::string cases = "default,7,10,1";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--cases") == 0) cases = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[i + 1]));
  }
  tbb::global_control control(tbb::global_control::max_allowed_parallelism, std::size_t(threads));

  auto wanted = [&cases](const std::string& name) { return ("," + cases + ",").find("," + name + ",") != std::string::npos; };
  if (wanted("default")) {
  Stages clones;
  for (int run = 0; run < runs; ++run) DefaultStages(clones);
  for (int run = 0; run < runs; ++run) WholeBuild(0, clones);
  std::printf(
      "case=default_%d_t%d voxels=%lld points=%lld polygons=%lld voxelize_ms=%s merge_ms=%s walk_join_ms=%s "
      "alloc_ms=%s fill_ms=%.1f build_ms=%s peak_mb=%s\n",
      kAcross, threads, static_cast<long long>(clones.voxels), static_cast<long long>(clones.points),
      static_cast<long long>(clones.polygons), Figure(clones.voxelize).c_str(), Figure(clones.merge).c_str(),
      Figure(clones.walk).c_str(), Figure(clones.allocate).c_str(), Median(clones.create) - Median(clones.allocate),
      Figure(clones.build).c_str(), Figure(clones.peak).c_str());
  std::fflush(stdout);
  }

  for (const Int32 mode : {7, 10}) {
    if (!wanted(std::to_string(mode))) continue;
    Stages surface;
    for (int run = 0; run < runs; ++run) SurfaceStages(mode, surface);
    for (int run = 0; run < runs; ++run) WholeBuild(mode, surface);
    std::printf(
        "case=mode%d_%d_t%d iterations=%d points=%lld polygons=%lld extract_ms=%s edge_table_ms=%s smooth_ms=%s "
        "build_ms=%s peak_mb=%s\n",
        mode, kAcross, threads, kIterations, static_cast<long long>(surface.points),
        static_cast<long long>(surface.polygons), Figure(surface.surface).c_str(), Figure(surface.edges).c_str(),
        Figure(surface.smooth).c_str(), Figure(surface.build).c_str(), Figure(surface.peak).c_str());
    std::fflush(stdout);
  }

  if (wanted("1")) {
    Stages copies;
    Int64 count = 0;
    std::uint64_t hash = 0;
    for (int run = 0; run < runs; ++run) CopiesBuild(copies, &count, &hash);
    std::printf("case=mode1_%d_t%d copies=%lld output_hash=%016llx build_ms=%s us_per_copy=%.2f peak_mb=%s\n",
                kCopiesAcross, threads, static_cast<long long>(count), static_cast<unsigned long long>(hash),
                Figure(copies.build).c_str(), count ? Median(copies.build) * 1000.0 / double(count) : 0.0,
                Figure(copies.peak).c_str());
    std::fflush(stdout);
  }
  return 0;
}
