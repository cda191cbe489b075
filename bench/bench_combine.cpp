// Times the combine step of combined frames: a sphere of radius 200 voxels
// (voxel size 1) moved by (7, 3, -2) voxels a frame, on the nd-scan road
// (the join of the unsigned band), the level-set road (the union of signed
// distances) and the clip road (the union of inside fractions), with the
// last N = 1, 2, 4 and 8 frames kept.
//
// For each road and N the frames are built through the stand-in host (output
// mode 12: no output), then the ring's kept trees are combined into an empty
// grid as the build combines them (N = 1: the library's move of the one tree
// into the grid). Beside it: the join of the same trees' active voxels alone
// (what merging their voxels costs), and one frame's whole build on the
// nd-scan road. Figures are medians of --runs runs (default 5). One line per
// road and N:
//   case=<road>_n<N> voxels=<combined active> kept_mb=<trees> combine_ms=<t> join_ms=<t> ndscan_frame_ms=<t>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "source/common/TreeMerge.h"
#include "source/common/TreeRelease.h"
#include "support/GeneratorScene.h"
#include "support/TestMeshes.h"

namespace {

constexpr double kRadius = 200.0;  // voxels, at voxel size 1
const Vector kStep(7.0, 3.0, -2.0);

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename F>
double Milliseconds(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

BaseObject* NewSphere() {
  std::vector<Vector> points;
  std::vector<CPolygon> polygons;
  fixture::MakeSphere(200, 400, kRadius, Vector(0.25, 0.5, -0.125), &points, &polygons);
  return standin::NewPolygonObject(points, polygons, "Sphere");
}

// A generator over the sphere on the road, its frames 0 to frames - 1 built.
struct MovedFrames {
  fixture::GeneratorScene scene{0, NewSphere()};
  MovedFrames(Int32 voxelizer, Int32 frames, Int32 kept) {
    HostContainer params = scene.Params();
    params.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(1.0));
    params.SetLong(VOLUMECLONER_VOXELIZER, voxelizer);
    params.SetLong(VOLUMECLONER_OUTPUT_MODE, 12);
    params.SetLong(VOLUMECLONER_COMBINE_FRAMES, kept);
    params.SetLong(VOLUMECLONER_ANIMATE, 1);
    for (Int32 frame = 0; frame < frames; ++frame) {
      Matrix moved;
      moved.off = kStep * frame;
      standin::SetLocalMatrix(scene.input, moved);
      scene.SetFrame(frame);
      scene.Evaluate();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));

  std::vector<double> frameTimes;
  {
    MovedFrames nd(4, 1, 1);
    for (int r = 0; r < runs; ++r) {
      standin::Touch(nd.scene.input);
      frameTimes.push_back(Milliseconds([&] { nd.scene.Evaluate(); }));
    }
  }
  const double ndscanFrame = Median(frameTimes);

  const struct {
    const char* name;
    Int32 voxelizer;
    FrameCombine rule;
  } roads[] = {{"ndscan", 4, FrameCombine::kJoin},
               {"levelset", 2, FrameCombine::kSignedDistanceUnion},
               {"clip", 3, FrameCombine::kInsideFractionUnion}};
  for (const auto& road : roads) {
    for (Int32 n : {1, 2, 4, 8}) {
      // N = 1 keeps no tree: the ring of two holds the one frame the build moves into its grid.
      MovedFrames frames(road.voxelizer, n, std::max(n, 2));
      const TreeRing& ring = frames.scene.Data().ring;
      std::vector<double> combine, join;
      openvdb::Index64 voxels = 0;
      for (int r = 0; r < runs; ++r) {
        DistIdTree target(GridBackground());
        if (n == 1) {
          DistIdTree moved(*ring.trees[0]);
          combine.push_back(Milliseconds([&] { target.merge(moved, openvdb::MERGE_ACTIVE_STATES); }));
        } else {
          combine.push_back(Milliseconds([&] { ring.CombineInto(target, road.rule); }));
        }
        voxels = target.activeVoxelCount();
        DistIdTree joined(GridBackground());
        join.push_back(Milliseconds([&] { ring.CombineInto(joined, FrameCombine::kJoin); }));
      }
      std::printf("case=%s_n%d voxels=%llu kept_mb=%.1f combine_ms=%.1f join_ms=%.1f ndscan_frame_ms=%.1f\n",
                  road.name, int(n), static_cast<unsigned long long>(voxels),
                  double(ring.Bytes()) / 1048576.0, Median(combine), Median(join),
                  ndscanFrame);
      std::fflush(stdout);
    }
  }
  return 0;
}
