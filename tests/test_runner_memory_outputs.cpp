// The runner under an address-space limit (ulimit -v) on the output roads,
// the particle voxelizer and the particle files: a build that does not fit
// ends with a line and exit 1, never an abort; one that fits is built.
#include <catch2/catch.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ParticleFiles.h"
#include "source/common/FailureLines.h"
#include "support/RunnerProcess.h"

namespace {

using Run = fixture::RunnerRun;
using Folder = fixture::TempFolder;

Run RunLimited(long kilobytes, const std::string& arguments) {
  return fixture::RunRunnerLimited(kilobytes, arguments);
}

// n bare vertices spread over a box of the given width.
std::string SpreadVertices(int n, double width) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> along(-0.5 * width, 0.5 * width);
  std::ostringstream text;
  for (int i = 0; i < n; ++i) text << "v " << along(random) << ' ' << along(random) << ' ' << along(random) << '\n';
  return text.str();
}

}  // namespace

TEST_CASE("under ulimit -v every road ends with a built result or a line and exit 1, never an abort",
          "[runner][memory]") {
  Folder folder;
  const std::string cloud = folder.Write("cloud500.obj", SpreadVertices(500, 1000.0));
  const std::string out = " -o " + (folder.path / "out.obj").string();
  const struct {
    std::string arguments;
    long kilobytes;
    int code;          // the exit code wanted; -2: 0 or 1, whichever the machine's threads and load give
    const char* line;  // a text the output holds
  } rows[] = {
      // The surface and sphere outputs beyond their library's reach at voxel size 0.1: refused beforehand.
      {"--set voxel_size=0.1 --set output_mode=7" + out, 2000000, 1, "Surface output: out of memory: it needs"},
      {"--set voxel_size=0.1 --set output_mode=10" + out, 2000000, 1, "Surface output: out of memory: it needs"},
      {"--set voxel_size=0.1 --set output_mode=11" + out, 2000000, 1, "Sphere output: out of memory: it needs"},
      // The level set's wide band: its surface takes far less than the band, and is built.
      {"--set voxelizer=2 --set voxel_size=0.5 --set output_mode=7" + out, 700000, 0, "wrote"},
      {"--set voxelizer=2 --set voxel_size=0.5 --set output_mode=11" + out, 700000, 0, "wrote"},
      // The runner's own work (the output's copy, the file) out of memory as well, at sizes no
      // thread count makes fit: a line, never an abort.
      {"--set voxel_size=0.2 --set output_mode=0" + out, 900000, 1, "out of memory"},
      {"--set voxel_size=0.2 --set output_mode=3" + out, 900000, 1, "out of memory"},
      {"--set voxel_size=0.15 --set output_mode=5" + out, 900000, 1, "out of memory"},
      {"--set voxel_size=0.2 --set output_mode=9" + out, 900000, 1, ""},
      // Spread particles take memory by the voxels they write.
      {cloud + " --set voxelizer=5 --set voxel_size=1 --set output_mode=8", 900000, 0, "built"},
      {cloud + " --set voxelizer=5 --set voxel_size=1 --set output_mode=8", 400000, 1, "out of memory"},
      {cloud + " --set voxelizer=5 --set voxel_size=1 --set output_mode=7" + out, 900000, -2, ""},
  };
  for (const auto& row : rows) {
    INFO(row.arguments << " under ulimit -v " << row.kilobytes);
    const Run run = RunLimited(row.kilobytes, row.arguments);
    INFO(run.output);
    REQUIRE(run.code >= 0);  // no abort
    if (row.code >= 0) {
      CHECK(run.code == row.code);
    } else {
      CHECK((run.code == 0 || run.code == 1));
    }
    // A failure is the frame's report, or the runner's own line when its own work ran out.
    if (run.code == 1)
      CHECK((run.output.find("brickles: frame 0: ") != std::string::npos ||
             run.output.find("brickles: out of memory") != std::string::npos));
    if (run.code == 1) fixture::CheckOneFailureLine(run);
    CHECK(run.output.find(row.line) != std::string::npos);
  }
}

TEST_CASE("a PLY file that declares more vertices than it holds is refused without reserving for them",
          "[runner][memory][particles]") {
  const std::string header =
      "ply\nformat binary_little_endian 1.0\nelement vertex 2147483647\nproperty float x\nproperty float y\n"
      "property float z\nend_header\n";
  const float record[3] = {1, 2, 3};
  const std::string ply = header + std::string(reinterpret_cast<const char*>(record), sizeof(record));

  std::vector<standin::EmitterParticle> particles;
  std::string error;
  std::istringstream in(ply);
  CHECK_FALSE(standin::ReadParticles(in, "big.ply", &particles, &error));
  CHECK(error.find("the file ends before its vertex 2") != std::string::npos);
  CHECK(particles.capacity() <= 1u);  // room for the one record the file holds

  Folder folder;
  const Run run = RunLimited(900000, "--particles " + folder.Write("big.ply", ply));
  INFO(run.output);
  CHECK(run.code == 1);
  CHECK(run.output.find("the file ends before its vertex 2") != std::string::npos);
}

TEST_CASE("under ulimit -v the first copy or instance the host cannot make ends the build with its line",
          "[runner][memory]") {
  // Some 880,000 cubes at voxel size 0.5 fit in no 900 MB, on any number of
  // CPUs. Each copy the host fails costs it a slow failed allocation: the
  // build stops at the first, frees what it made without asking for memory,
  // and the failure is said once, by the plug-in, and named by the runner.
  for (const int output : {1, 2}) {
    INFO("output mode " << output);
    const Run run = RunLimited(900000, "--set voxel_size=0.5 --output-mode " + std::to_string(output));
    INFO(run.output);
    CHECK(run.code == 1);
    fixture::CheckOneFailureLine(run);
    CHECK(run.output.find("objectFree") == std::string::npos);
    CHECK(run.output.find("brickles: frame 0: nothing built: ") != std::string::npos);
    CHECK(run.output.find("brickles: out of memory") == std::string::npos);
  }
}

TEST_CASE("under ulimit -v particles that do not fit end the build with one report, of the particle's allocation",
          "[runner][memory][particles]") {
  // Each particle takes its room when it is made: the request that fails is
  // allocParticle, never a setter. The host answers it by its null result,
  // the plug-in says the failure in one line, and the runner names both.
  // Some 880,000 particles at voxel size 0.5 take about 1 GB; the volume
  // alone about 100 MB, on any CPU count.
  const struct {
    const char* arguments;
    long kilobytes;
  } rows[] = {
      {"--set voxel_size=0.5 --output-mode 4", 600000},
      // The level set's road: its volume fits (on a machine of up to some
      // dozens of threads, whose trees and stacks take their share), the
      // particles do not.
      {"--set voxelizer=2 --set voxel_size=0.504 --output-mode 4", 614400},
  };
  for (const auto& row : rows) {
    INFO(row.arguments << " under ulimit -v " << row.kilobytes);
    const Run run = RunLimited(row.kilobytes, row.arguments);
    INFO(run.output);
    REQUIRE(run.code == 1);  // no abort
    std::vector<std::string> reports;  // the host's and the plug-in's failure lines
    std::string last;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line); last = line)
      if (line.rfind("brickles:", 0) != 0 && failure_lines::IsFailureLine(line)) reports.push_back(line);
    CHECK(run.output.find("setParticle") == std::string::npos);
    CHECK(reports == std::vector<std::string>{"Error: Can not make the clones, out of memory !!!"});
    CHECK(last ==
          "brickles: frame 0: build failed: Error: Can not make the clones, out of memory !!! (allocParticle: out of "
          "memory)");
  }
}
