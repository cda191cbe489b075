// Every voxelizer's road through the runner under an address-space limit
// (ulimit -v), as a user meets a machine without the memory: never an abort,
// one line that says why nothing was built and a failing exit; and where the
// build is refused beforehand, the voxel size it advises builds under the
// same limit.
#include <catch2/catch.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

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
