// An empty build ends the run with exit 1 and its real cause, as the runner
// tells it from the scene, the settings and the console: an input of which the
// voxelizer reads nothing, particles all too small or too large for a sphere,
// geometry beyond the reach of 32-bit voxel indices (said alike by every
// voxelizer), and output settings that keep nothing of a volume that has
// voxels. A build that skipped part of its input says so in its frame line.
#include <catch2/catch.hpp>

#include <string>
#include <vector>

#include "support/RunnerProcess.h"

namespace {

struct Row {
  std::string arguments;
  int code;
  std::string says;
  std::string never = std::string();  // a text the run must not print; none when empty
};

void CheckRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const fixture::RunnerRun run = fixture::RunRunner(row.arguments);
    INFO(row.arguments << "\n" << run.output);
    CHECK(run.code == row.code);
    CHECK_THAT(run.output, Catch::Contains(row.says));
    if (!row.never.empty()) CHECK_THAT(run.output, !Catch::Contains(row.never));
  }
}

const char* const kVoxelizers[] = {"voxelizer 0 (Dual)",  "voxelizer 1 (Scan)",    "voxelizer 2 (Level Set)",
                                   "voxelizer 3 (Clip)",  "voxelizer 4 (Nd-Scan)", "voxelizer 5 (Particles)"};
const char* const kMeshes = " reads polygon objects, splines, line objects and particles, and the input holds none: ";
const char* const kScans = " reads polygon objects, and the input holds none: ";
const char* const kSpheres = " reads particles and point objects, and the input holds none: ";

}  // namespace

TEST_CASE("an input of which the voxelizer reads nothing is named, with the voxelizers that read it",
          "[runner][causes]") {
  fixture::TempFolder folder;
  const std::string points = folder.Write("points.obj", "v 0 0 0\nv 10 0 0\nv 0 10 0\n");
  const std::string spline = folder.Write("spline.obj", "v 0 0 0\nv 10 0 0\nv 10 10 0\nl 1 2 3\n");
  const std::string quad = folder.Write("quad.obj", "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nf 1 2 3 4\n");
  const std::string both = folder.Write("both.obj", "o P\nv 0 0 0\nv 9 0 0\no L\nv 0 0 0\nv 5 0 0\nl 3 4\n");
  const std::string particles = folder.Write("particles.txt", "0 0 0 30\n40 0 0 30\n");
  const std::string holdsPoints = "it holds 1 point object (read by voxelizer 5)";
  const std::string holdsSpline = "it holds 1 spline or line object (read by voxelizers 0, 2 and 3)";
  std::vector<Row> rows;
  // Output modes 0 and 8: the plug-in says the input gave no voxels, or (voxelizer 0) builds nothing silently.
  for (const char* mode : {"", " --set output_mode=8"}) {
    for (int v = 0; v <= 4; ++v)
      rows.push_back({points + " --set voxelizer=" + std::to_string(v) + mode, 1,
                      std::string("frame 0: nothing built: the input gave no voxels: ") + kVoxelizers[v] +
                          (v == 1 || v == 4 ? kScans : kMeshes) + holdsPoints});
  }
  for (int v : {1, 4})
    rows.push_back({spline + " --set voxelizer=" + std::to_string(v), 1, kVoxelizers[v] + (kScans + holdsSpline)});
  rows.push_back({spline + " --set voxelizer=5", 1, kVoxelizers[5] + (kSpheres + holdsSpline)});
  rows.push_back({quad + " --set voxelizer=5", 1,
                  kVoxelizers[5] + (kSpheres + std::string("it holds 1 polygon object (read by voxelizers 0 to 4)"))});
  rows.push_back({"--particles " + particles + " --set voxelizer=4", 1,
                  kVoxelizers[4] + (kScans + std::string("it holds 1 particle source (read by voxelizers 0, 2, 3 and 5)"))});
  rows.push_back({both + " --set voxelizer=1", 1, kVoxelizers[1] + (kScans + holdsSpline + " and 1 point object")});
  // What a voxelizer does read builds.
  rows.push_back({points + " --set voxelizer=5", 0, "frame 0: built \"VoxelClones\""});
  rows.push_back({spline + " --set voxelizer=0", 0, "frame 0: built \"VoxelClones\""});
  rows.push_back({"--particles " + particles + " --set voxelizer=2", 0, "frame 0: built \"VoxelClones\""});
  CheckRows(rows);
}

TEST_CASE("geometry beyond the reach of 32-bit voxel indices is refused in one line by every voxelizer",
          "[runner][causes]") {
  fixture::TempFolder folder;
  // 4e9 voxels across at the default voxel size of 5.
  const std::string huge = folder.Write("huge.obj", "v -1e10 -1e10 0\nv 1e10 -1e10 0\nv 0 1e10 0\nf 1 2 3\n");
  const std::string hugePoints = folder.Write("hugepoints.obj", "v -1e10 -1e10 0\nv 1e10 -1e10 0\nv 0 1e10 0\n");
  // Past the largest float in voxels, where the voxelizers that read a float record hold no extent or centre.
  const std::string vast =
      folder.Write("vast.obj", "v -1e308 -1e308 -1e308\nv 1e308 1e308 1e308\nv 1e308 -1e308 0\nf 1 2 3\n");
  const std::string vastPoints = folder.Write("vastpoints.obj", "v -1e308 -1e308 -1e308\nv 1e308 1e308 1e308\n");
  const std::string triangle = folder.Write("triangle.obj", "v 0 0 0\nv 10 0 0\nv 0 10 0\nf 1 2 3\n");
  const std::string points = folder.Write("points.obj", "v 0 0 0\nv 10 0 0\nv 0 10 0\n");
  // One triangle beyond the reach beside one within it.
  const std::string mixed = folder.Write(
      "mixed.obj", "v -1e10 -1e10 0\nv 1e10 -1e10 0\nv 0 1e10 0\nv 0 0 0\nv 10 0 0\nv 0 10 0\nf 1 2 3\nf 4 5 6\n");
  const char* const names[] = {"Dual voxelizer", "Scan voxelizer", "Level-set voxelizer",
                               "Clip voxelizer", "Nd-scan voxelizer", "Particle voxelizer"};
  const std::string beyond = ", beyond the reach of 32-bit voxel indices; nothing voxelized";
  std::vector<Row> rows;
  for (int v = 0; v <= 5; ++v) {
    const std::string voxelizer = " --set voxelizer=" + std::to_string(v);
    const std::string far = v == 5 ? hugePoints : huge, near = v == 5 ? points : triangle;
    const std::string said = std::string("frame 0: nothing built: ") + names[v];
    rows.push_back({far + voxelizer, 1, said + ": the input spans 4000000000 voxels around (0, 0, 0)" + beyond});
    rows.push_back({near + voxelizer + " --set offset=1e30", 1,
                    said + ": the input spans 0 voxels around (-2e+29, -2e+29, -2e+29)" + beyond});
    rows.push_back({(v == 5 ? vastPoints : vast) + voxelizer, 1,
                    said + ": the input lies 3.4e+38 voxels or more from voxel (0, 0, 0)" + beyond});
  }
  // Beside geometry within the reach the far one is skipped and counted; the
  // clip voxelizer, which needs the whole input in one cell, refuses it all.
  for (int v : {0, 1, 2, 4})
    rows.push_back({mixed + " --set voxelizer=" + std::to_string(v), 0,
                    std::string(names[v]) + (v == 1 || v == 4 ? ": skipped 1 polygons" : ": skipped 1 records") +
                        " with a corner index out of range, or a corner that is not finite or too far from the "
                        "origin for the voxel size"});
  rows.push_back({mixed + " --set voxelizer=3", 1, "nothing built: Clip voxelizer: the input spans 4000000000 voxels"});
  CheckRows(rows);
}

TEST_CASE("a build that skipped input beyond the reach beside input within it says so in its frame line",
          "[runner][causes]") {
  fixture::TempFolder folder;
  // A closed cube of which one corner lies at 3.5e38, near the largest float.
  const std::string cube = folder.Write("cube.obj",
                                        "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nv 0 0 10\nv 10 0 10\nv 10 10 10\n"
                                        "v 3.5e38 10 10\nf 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\n"
                                        "f 4 1 5 8\n");
  const std::string whole = folder.Write("whole.obj", "v 0 0 0\nv 10 0 0\nv 0 10 0\nf 1 2 3\n");
  const std::string particles = folder.Write("particles.txt", "0 0 0 10\n1e30 0 0 10\n");
  const std::string noted = "polygons (part of the input was skipped, as said above)";
  std::vector<Row> rows;
  for (int v : {0, 1, 2, 4}) {
    const std::string voxelizer = " --set voxelizer=" + std::to_string(v) + " --output-mode 8";
    rows.push_back({cube + voxelizer, 0, noted});
    rows.push_back({whole + voxelizer, 0, "frame 0: built \"Brickles_", "skipped"});
  }
  // The particle voxelizer makes its spheres, the dual and level-set voxelizers their one-frame trails.
  for (int v : {0, 2, 5})
    rows.push_back({"--particles " + particles + " --set voxelizer=" + std::to_string(v) + " --output-mode 8", 0, noted});
  rows.push_back({cube + " --set voxelizer=3", 1, "nothing built: Clip voxelizer: the input spans "});
  CheckRows(rows);
}

TEST_CASE("particles all too small or too large for a sphere are named as the cause", "[runner][causes]") {
  fixture::TempFolder folder;
  auto particles = [&](const char* name, const char* text) {
    return "--particles " + folder.Write(name, text) + " --set voxelizer=5";
  };
  const std::string noVoxels = "frame 0: nothing built: the input gave no voxels: the particle voxelizer ignored ";
  const std::string radii = ": it makes spheres of 1.5 to 100 voxels in radius (a radius in world units over the x "
                            "voxel size)";
  const std::vector<Row> rows = {
      {particles("zero.txt", "0 0 0 0\n30 0 0 0\n"), 1, noVoxels + "2 particles as too small" + radii},
      {particles("half.txt", "0 0 0 0.5\n") + " --set voxel_size=5", 1, noVoxels + "1 particle as too small" + radii},
      {particles("huge.txt", "0 0 0 1e12\n"), 1, noVoxels + "1 particle as too large" + radii},
      {particles("both.txt", "0 0 0 0\n40 0 0 1e12\n50 0 0 1e12\n"), 1,
       noVoxels + "1 particle as too small and 2 particles as too large" + radii},
      {folder.Write("points.obj", "v 0 0 0\nv 60 0 0\n") + " --set voxelizer=5 --set voxel_size=20", 1,
       noVoxels + "2 points as too small" + radii},
      // One sphere that fits builds; the others are only counted.
      {particles("some.txt", "0 0 0 0\n40 0 0 20\n"), 0, "frame 0: built \"VoxelClones\"", "the particle voxelizer ignored"},
  };
  CheckRows(rows);
}

TEST_CASE("output settings that keep nothing of a volume with voxels are named", "[runner][causes]") {
  fixture::TempFolder folder;
  const std::string triangle = folder.Write("triangle.obj", "v 0 0 0\nv 10 0 0\nv 0 10 0\nf 1 2 3\n");
  // A null holding two polygon objects: output mode 13 merges only polygon
  // sources with their children, while modes 1 and 2 copy anything.
  const std::string held = folder.Write(
      "held.obj", "o A\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\no B\nv 0 0 1\nv 1 0 1\nv 0 1 1\nf 4 5 6\n");
  const std::string points = folder.Write("points.obj", "v 0 0 0\nv 1 0 0\n");
  const std::string merges = "output mode 13 merges the clone sources that are polygon objects, each with its "
                             "direct children, and none of the clone sources is a polygon object that holds polygons";
  const std::vector<Row> rows = {
      {"--set output_mode=5 --set points_per_voxel=0", 1,
       "frame 0: nothing built: output mode 5 (Points) makes VOLUMECLONER_POINTS_PER_VOXEL points at each voxel, and "
       "it is 0"},
      {"--set output_mode=5 --set points_per_voxel=2", 0, "frame 0: built"},
      {triangle + " --clone " + held + " --output-mode 13", 1, merges + ": \"held\" is a null"},
      {triangle + " --clone " + points + " --output-mode 13", 1, merges + ": \"points\" is a point object"},
      {triangle + " --clone " + held + " --set output_mode=1", 0, "frame 0: built \"VoxelClones\""},
      {triangle + " --set output_mode=4 --set tp_mode=0 --frame 3", 1,
       "frame 3: nothing built: output mode 4 (Particles) with VOLUMECLONER_TP_MODE 0 emits at frame 0 only, and this "
       "is frame 3"},
      {triangle + " --set output_mode=4 --set tp_mode=1 --frame 3", 0, "frame 3: built \"TP_"},
      // Past frame 0 only particle mode 0 emits nothing: another mode's empty output has its own cause.
      {triangle + " --set output_mode=4 --set tp_mode=1 --frame 3 --set voxelizer=3 --set threshold=0.001", 1,
       "frame 3: nothing built: output mode 4 (Particles) kept no voxel: none lies in the threshold's range",
       "TP_MODE 0 emits at frame 0 only"},
      // The threshold's range is the cause where it is one.
      {triangle + " --set voxelizer=3 --set threshold=0.001", 1,
       "output mode 0 (Voxel Clones) kept no voxel: none lies in the threshold's range \u00b11e-06"},
  };
  CheckRows(rows);
}
