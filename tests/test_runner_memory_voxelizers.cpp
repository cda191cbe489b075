// Every voxelizer's road through the runner under an address-space limit
// (ulimit -v), as a user meets a machine without the memory: never an abort,
// one line that says why nothing was built and a failing exit; and where the
// build is refused beforehand, the voxel size it advises builds under the
// same limit.
#include <catch2/catch.hpp>

#include <sys/wait.h>

#include <openvdb/math/Vec3.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/RunnerProcess.h"

namespace {

using LimitedRun = fixture::RunnerRun;

LimitedRun RunLimited(long kilobytes, const std::string& arguments) {
  return fixture::RunRunnerLimited(kilobytes, arguments);
}

// The plug-in's own console lines that match: the runner's begin with "brickles:".
int PlugInLines(const std::string& output, const std::regex& pattern) {
  int count = 0;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    count += line.rfind("brickles:", 0) != 0 && std::regex_search(line, pattern);
  return count;
}

constexpr long kLimit = 700000;  // KB: the runner itself takes about 150 MB of it

// n slivers 10,000 units long and a thousandth wide, 50 units apart in rows of 20.
std::string Slivers(int n) {
  std::ostringstream obj;
  for (int i = 0; i < n; ++i) {
    const int y = 50 * (i % 20), z = 50 * (i / 20);
    obj << "v 0 " << y << ' ' << z << "\nv 10000 " << y << ' ' << z << "\nv 10000 " << y << ".001 " << z << '\n';
  }
  for (int i = 0; i < n; ++i) obj << "f " << 3 * i + 1 << ' ' << 3 * i + 2 << ' ' << 3 * i + 3 << '\n';
  return obj.str();
}

// A 200 x 200 plane of 50 x 50 quads.
std::string Plane() {
  std::ostringstream obj;
  for (int j = 0; j <= 50; ++j)
    for (int i = 0; i <= 50; ++i) obj << "v " << 4 * i - 100 << " 0 " << 4 * j - 100 << '\n';
  for (int j = 0; j < 50; ++j)
    for (int i = 0; i < 50; ++i) {
      const int a = 51 * j + i + 1;
      obj << "f " << a << ' ' << a + 1 << ' ' << a + 52 << ' ' << a + 51 << '\n';
    }
  return obj.str();
}

// A sphere of the given radius: an icosahedron's faces split in four, levels
// times over (20 * 4^levels triangles).
std::string Icosphere(double radius, int levels) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<openvdb::math::Vec3d> points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                        {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  for (openvdb::math::Vec3d& p : points) p.normalize();
  std::vector<std::array<int, 3>> faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                           {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                           {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                           {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int level = 0; level < levels; ++level) {
    std::map<std::pair<int, int>, int> middles;
    auto middle = [&](int a, int b) {
      const auto key = std::minmax(a, b);
      const auto found = middles.find(key);
      if (found != middles.end()) return found->second;
      points.push_back((points[std::size_t(a)] + points[std::size_t(b)]).unit());
      return middles[key] = int(points.size()) - 1;
    };
    std::vector<std::array<int, 3>> split;
    for (const auto& f : faces) {
      const int ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
      split.insert(split.end(), {{f[0], ab, ca}, {f[1], bc, ab}, {f[2], ca, bc}, {ab, bc, ca}});
    }
    faces.swap(split);
  }
  std::ostringstream obj;
  obj.precision(9);
  for (const openvdb::math::Vec3d& p : points)
    obj << "v " << radius * p.x() << ' ' << radius * p.y() << ' ' << radius * p.z() << '\n';
  for (const auto& f : faces) obj << "f " << f[0] + 1 << ' ' << f[1] + 1 << ' ' << f[2] + 1 << '\n';
  return obj.str();
}

// The refusal's figures: what the band needs and what was free, in MB, and
// the advised factor; false when the output holds no refusal.
bool ReadRefusal(const std::string& output, double* needs, double* free, double* factor) {
  std::smatch match;
  const std::regex line("the band needs about ([0-9]+) MB, more than the ([0-9]+) MB free; nothing voxelized\\. "
                        "Try a voxel size about ([0-9.]+) times larger");
  if (!std::regex_search(output, match, line)) return false;
  *needs = std::stod(match[1]);
  *free = std::stod(match[2]);
  *factor = std::stod(match[3]);
  return true;
}

}  // namespace

TEST_CASE("under ulimit -v every voxelizer ends in one line and a failing exit, never an abort",
          "[runner][memory]") {
  struct Row {
    const char* road;
    const char* arguments;
    const char* line;  // what the one line says (a pattern)
  };
  // The built-in torus at voxel size 0.05: tens of millions of band voxels,
  // refused by every voxelizer's estimate before it starts.
  const Row rows[] = {
      {"dual", "--set VOXELIZER=0 --set VOXEL_SIZE=0.05 --set OUTPUT_MODE=8", "MB free; nothing voxelized"},
      {"scan", "--set VOXELIZER=1 --set VOXEL_SIZE=0.05 --set OUTPUT_MODE=8", "MB free; nothing voxelized"},
      {"level set", "--set VOXELIZER=2 --set VOXEL_SIZE=0.05 --set OUTPUT_MODE=8", "MB free; nothing voxelized"},
      {"clip", "--set VOXELIZER=3 --set VOXEL_SIZE=0.05 --set OUTPUT_MODE=8", "MB free; nothing voxelized"},
      {"nd-scan", "--set VOXELIZER=4 --set VOXEL_SIZE=0.05 --set OUTPUT_MODE=8", "MB free; nothing voxelized"},
  };
  for (const Row& row : rows) {
    INFO(row.road);
    const LimitedRun run = RunLimited(kLimit, row.arguments);
    INFO(run.output);
    CHECK(run.code == 1);
    CHECK(PlugInLines(run.output, std::regex(row.line)) == 1);
    fixture::CheckOneFailureLine(run);
    CHECK(run.output.find("terminate called") == std::string::npos);
  }
}

TEST_CASE("under ulimit -v the level set near what fits is built or refused beforehand, never aborted",
          "[runner][memory]") {
  // The library's conversion cannot run out of memory safely: what its band
  // and its threads' fixed part cannot fit in is refused before it starts,
  // whatever the machine's thread count.
  const struct {
    long kilobytes;
    const char* settings;
  } rows[] = {
      {614400, "--set VOXEL_SIZE=0.45 --set OUTPUT_MODE=8"},
      {614400, "--set VOXEL_SIZE=0.51 --set OUTPUT_MODE=0"},
      {614400, "--set VOXEL_SIZE=0.8 --set OUTPUT_MODE=7"},
      {563200, "--set VOXEL_SIZE=0.51 --set OUTPUT_MODE=4"},
  };
  for (const auto& row : rows) {
    INFO(row.settings << " under ulimit -v " << row.kilobytes);
    const LimitedRun run = RunLimited(row.kilobytes, std::string("--set VOXELIZER=2 ") + row.settings);
    INFO(run.output);
    REQUIRE(run.code >= 0);  // no abort
    CHECK(run.output.find("terminate called") == std::string::npos);
    CHECK((run.code == 0 || run.code == 1));
    // A failure is the frame's report, or the runner's own line when its own work ran out.
    if (run.code == 1)
      CHECK((run.output.find("brickles: frame 0: ") != std::string::npos ||
             run.output.find("brickles: out of memory") != std::string::npos));
    if (run.code == 1) fixture::CheckOneFailureLine(run);
  }
}

TEST_CASE("under ulimit -v the level set's surfaces and spheres build where they fit", "[runner][memory]") {
  // The level-set voxelizer frees its scratch trees before the output starts,
  // and the extraction reuses that memory: free is what can still be had, not
  // the limit less the space mapped. These builds peak near 350 MB and were
  // refused as "more than the 181 MB free".
  for (const char* mode : {"7", "10", "11"}) {
    INFO("output mode " << mode);
    const LimitedRun run =
        RunLimited(512000, std::string("--set VOXELIZER=2 --set VOXEL_SIZE=0.43 --set OUTPUT_MODE=") + mode);
    INFO(run.output);
    CHECK(run.code == 0);
    CHECK(run.output.find("out of memory") == std::string::npos);
  }
}

TEST_CASE("under ulimit -v the shader voxelizer builds at a fine voxel size: its samples stay one voxel apart",
          "[runner][memory]") {
  const LimitedRun run = RunLimited(kLimit,
                                    "--texture spherical --shader checker --set INPUT_KIND=3 --set RADIUS=0.9 "
                                    "--set VOXEL_SIZE=0.05 --set OUTPUT_MODE=8");
  INFO(run.output);
  CHECK(run.code == 0);
  CHECK(run.output.find("built \"Brickles_") != std::string::npos);
}

TEST_CASE("under ulimit -v the voxel size advised after a refusal builds", "[runner][memory]") {
  // With the null object the output adds nothing to the volume: the advice
  // covers the whole build and says nothing more.
  const std::regex advice("Try a voxel size about ([0-9.]+) times larger\n");
  for (const char* voxelizer : {"0", "1", "2", "3", "4"}) {
    INFO("voxelizer " << voxelizer);
    const std::string settings = std::string("--set OUTPUT_MODE=8 --set VOXELIZER=") + voxelizer;
    const LimitedRun refused = RunLimited(kLimit, settings + " --set VOXEL_SIZE=0.05");
    INFO(refused.output);
    fixture::CheckOneFailureLine(refused);
    std::smatch match;
    REQUIRE(std::regex_search(refused.output, match, advice));
    const double factor = std::stod(match[1]);
    CHECK(factor > 1.0);
    const LimitedRun advised = RunLimited(kLimit, settings + " --set VOXEL_SIZE=" + std::to_string(0.05 * factor));
    INFO(advised.output);
    CHECK(advised.code == 0);
    CHECK(advised.output.find("built \"Brickles_") != std::string::npos);
  }
  // Nor does the advice when the output builds nothing at all.
  const LimitedRun none = RunLimited(kLimit, "--set OUTPUT_MODE=12 --set VOXEL_SIZE=0.05");
  INFO(none.output);
  CHECK(none.code == 1);
  CHECK(std::regex_search(none.output, advice));
}

TEST_CASE("one wide triangle is refused by every mesh voxelizer before it starts, with the same line and advice",
          "[runner][memory]") {
  // Two million units wide at the default voxel size: petabytes of band. The
  // voxelizers that ran it used to grow for minutes, until memory ran out.
  fixture::TempFolder folder;
  const std::string wide =
      folder.Write("h.obj", "v -1e6 -1e6 -1e6\nv 1e6 1e6 1e6\nv 1e6 -1e6 0\nf 1 2 3\n") + " -o " +
      (folder.path / "o.obj").string();
  // The default output builds clones of its own beyond the volume: the
  // advice says that it counts the voxelizer alone.
  const std::regex line("^(Dual|Scan|Level-set|Clip|Nd-scan) voxelizer: the band needs about [0-9]+ MB, more than "
                        "the [0-9]+ MB free; nothing voxelized\\. Try a voxel size about [0-9.]+ times larger for the "
                        "voxelizer alone; the output needs memory of its own$");
  for (const char* voxelizer : {"0", "1", "2", "3", "4"}) {
    INFO("voxelizer " << voxelizer);
    const LimitedRun run = RunLimited(kLimit, wide + " --set VOXELIZER=" + voxelizer);
    INFO(run.output);
    CHECK(run.code == 1);
    int refusals = 0;
    std::istringstream lines(run.output);
    for (std::string text; std::getline(lines, text);) refusals += std::regex_match(text, line);
    CHECK(refusals == 1);
    fixture::CheckOneFailureLine(run);
    CHECK(std::filesystem::exists(folder.path / "o.obj") == false);
  }
}

TEST_CASE("thin slivers are refused up front with the band line, or built, never out of memory inside a voxelizer",
          "[runner][memory]") {
  // 200 slivers 2,000 voxels long at the default voxel size: their bands are
  // tubes, some hundreds of MB, that an estimate by area missed ten times
  // over; the voxelizers then ran out after minutes.
  fixture::TempFolder folder;
  const std::string slivers = folder.Write("slivers.obj", Slivers(200)) + " --set OUTPUT_MODE=8 --set VOXELIZER=";
  const std::regex outOfMemory("out of memory");
  for (const char* voxelizer : {"0", "1", "2", "3", "4"}) {
    INFO("voxelizer " << voxelizer);
    const LimitedRun refused = RunLimited(307200, slivers + voxelizer);
    INFO(refused.output);
    CHECK(refused.code == 1);
    CHECK(PlugInLines(refused.output, std::regex("MB free; nothing voxelized")) == 1);
    double needs = 0.0, free = 0.0, factor = 0.0;
    REQUIRE(ReadRefusal(refused.output, &needs, &free, &factor));
    // The scan voxelizer takes minutes over these slivers: its refusal alone.
    if (std::string(voxelizer) == "1") continue;
    // Just above what the estimate asks, the band fits: built, never out of
    // memory within. The runner takes what the refused run did not have free,
    // give or take some MB from run to run.
    const long fits = 307200 + long(std::ceil(needs - free + 16.0)) * 1024;
    const LimitedRun built = RunLimited(fits, slivers + voxelizer);
    INFO("under ulimit -v " << fits << ":\n" << built.output);
    CHECK(built.code == 0);
    CHECK(built.output.find("built \"Brickles_") != std::string::npos);
    CHECK(PlugInLines(built.output, outOfMemory) == 0);
  }
}

TEST_CASE("the voxel size advised for 2,000 slivers builds", "[runner][memory]") {
  // Their bands lie 10 voxels apart at the asked size and overlap at the
  // advised one: the advice counts what the tree holds, not each band alone.
  fixture::TempFolder folder;
  const std::string slivers = folder.Write("slivers.obj", Slivers(2000)) + " --set OUTPUT_MODE=8 --set VOXELIZER=";
  for (const char* voxelizer : {"0", "2", "3", "4"}) {
    INFO("voxelizer " << voxelizer);
    const LimitedRun refused = RunLimited(307200, slivers + voxelizer);
    INFO(refused.output);
    double needs = 0.0, free = 0.0, factor = 0.0;
    REQUIRE(ReadRefusal(refused.output, &needs, &free, &factor));
    const LimitedRun advised =
        RunLimited(307200, slivers + voxelizer + " --set VOXEL_SIZE=" + std::to_string(5.0 * factor));
    INFO(advised.output);
    CHECK(advised.code == 0);
    CHECK(advised.output.find("built \"Brickles_") != std::string::npos);
  }
}

TEST_CASE("a plane of large flat quads builds under a cap that fits it", "[runner][memory]") {
  // Its quads' bands meet along their sides: counted once, they take some
  // 600 MB at the peak, which an estimate that counted each quad's edges
  // apart put past 900 MB.
  fixture::TempFolder folder;
  const std::string plane = folder.Write("plane.obj", Plane()) + " --set VOXEL_SIZE=0.07071 --set OUTPUT_MODE=8";
  for (const char* voxelizer : {"0", "1"}) {
    INFO("voxelizer " << voxelizer);
    const LimitedRun run = RunLimited(921600, plane + " --set VOXELIZER=" + voxelizer);
    INFO(run.output);
    CHECK(run.code == 0);
    CHECK(run.output.find("built \"Brickles_8014557\"") != std::string::npos);
  }
}

TEST_CASE("the level set's spheres build under caps that fit them", "[runner][memory]") {
  // What the library's conversion holds, counted leaf by leaf: on 8 CPUs
  // these peak at 320 and 265 MB, and were refused as needing far more. On
  // no more than 8 CPUs, since each thread takes memory of its own.
  fixture::TempFolder folder;
  const struct {
    const char* name;
    std::string obj;
    const char* voxelSize;
    long kilobytes;
  } rows[] = {
      {"5,120 triangles", Icosphere(100.0, 4), "0.5", 430080},
      {"327,680 triangles", Icosphere(100.0, 7), "1", 307200},
  };
  for (const auto& row : rows) {
    INFO(row.name << " at voxel size " << row.voxelSize << " under ulimit -v " << row.kilobytes);
    const LimitedRun run = fixture::RunShell(
        "ulimit -v " + std::to_string(row.kilobytes) + " && exec taskset -c 0-7 \"$BRICKLES_RUNNER\" " +
        folder.Write("sphere.obj", row.obj) + " --set VOXELIZER=2 --set VOXEL_SIZE=" + row.voxelSize +
        " --set OUTPUT_MODE=11 -o " + folder / "spheres.obj");
    INFO(run.output);
    CHECK(run.code == 0);
    CHECK(run.output.find("out of memory") == std::string::npos);
  }
}
