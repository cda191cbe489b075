// The runner's particle input: particle files become an emitter and an OBJ of
// bare vertices a point object, voxelized by the particle voxelizer; broken
// particle files are refused with the reason and a non-zero exit.
#include <catch2/catch.hpp>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/RunnerProcess.h"

namespace {

using fixture::RunRunner;

using Folder = fixture::TempFolder;

// A binary little-endian PLY of float x, y, z, radius per vertex.
std::string BinaryPly(const std::vector<std::array<float, 4>>& vertices) {
  std::string text = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices.size()) +
                     "\nproperty float x\nproperty float y\nproperty float z\nproperty float radius\nend_header\n";
  for (const auto& v : vertices) text.append(reinterpret_cast<const char*>(v.data()), sizeof(float) * 4);
  return text;
}

}  // namespace

TEST_CASE("particle files become an emitter and points a point object, voxelized as spheres", "[runner][particles]") {
  Folder folder;
  const struct {
    const char* what;
    std::string arguments;
    int code;
    const char* says;
  } rows[] = {
      {"a text list", "--particles " + folder.Write("list.txt", "# x y z radius\n0 0 0 20\n40 0 0\n\n0 40 0 12.5\n"), 0,
       "brickles: emitter of 3 particles"},
      {"an ascii PLY",
       "--particles " + folder.Write("a.ply",
                                     "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
                                     "property float z\nproperty uchar red\nend_header\n0 0 0 255\n30 0 0 7\n"
                                     "element face 0\n"),
       0, "brickles: emitter of 2 particles"},
      {"a binary PLY", "--particles " + folder.Write("b.ply", BinaryPly({{0, 0, 0, 15}, {50, 0, 0, 20}})), 0,
       "brickles: emitter of 2 particles"},
      {"particles under an OBJ input",
       folder.Write("q.obj", "v 0 0 0\nv 10 0 0\nv 10 10 0\nf 1 2 3\n") + " --particles " +
           folder.Write("one.txt", "100 0 0 20\n"),
       0, "brickles: emitter of 1 particles"},
      {"an OBJ of bare vertices", folder.Write("p.obj", "v 0 0 0\nv 60 0 0\nv 0 60 0\n"), 0,
       "input \"p\": 1 object, 3 points"},
      {"points too small for the voxels", folder.Write("s.obj", "v 0 0 0\nv 60 0 0\nv 0 60 0\n") + " --set VOXEL_SIZE=20",
       1, "  Ignored Small Points:  3"},
  };
  for (const auto& row : rows) {
    INFO(row.what);
    const fixture::RunnerRun run = RunRunner(row.arguments + " --set VOXELIZER=5 --set OUTPUT_MODE=5");
    INFO(run.output);
    CHECK(run.code == row.code);
    CHECK(run.output.find(row.says) != std::string::npos);
    if (row.code == 0) CHECK(run.output.find("frame 0: built \"PolygonizePoints\"") != std::string::npos);
  }
}

TEST_CASE("broken particle files are refused with the reason", "[runner][particles]") {
  Folder folder;
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } rows[] = {
      {"word.txt", "0 0 0\n1 2 x\n", "word.txt:2: 'x' is not a number"},
      // Bytes of a junk file are shown escaped: a stray byte and a C1 control (CSI) would reach the terminal.
      {"junk.txt", "0 0 \xff\xc2\x9b\n", "junk.txt:1: '\\xff\\xc2\\x9b' is not a number"},
      {"short.txt", "1 2\n", "short.txt:1: fewer than three numbers"},
      {"long.txt", "1 2 3 4 5\n", "long.txt:1: more than four numbers"},
      {"nan.txt", "nan 0 0\n", "nan.txt:1: a coordinate or radius that is not a finite number"},
      {"negative.txt", "0 0 0 -1\n", "negative.txt:1: a coordinate or radius that is not a finite number (or a negative"},
      {"empty.txt", "", "empty.txt: the file is empty"},
      {"comments.txt", "# nothing\n\n", "comments.txt: the file holds no particles"},
      {"noxyz.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float a\nend_header\n1\n", "no x, y and z"},
      {"big.ply", "ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty float x\nend_header\n",
       "PLY format 'binary_big_endian' is not read"},
      {"cut.ply", BinaryPly({{1, 2, 3, 4}}).substr(0, BinaryPly({{1, 2, 3, 4}}).size() - 3),
       "the file ends before its vertex 1"},
      {"face.ply", "ply\nformat ascii 1.0\nelement face 1\nend_header\n", "first element is not 'vertex'"},
  };
  for (const auto& row : rows) {
    INFO(row.name);
    const fixture::RunnerRun run = RunRunner("--particles " + folder.Write(row.name, row.bytes) + " --set VOXELIZER=5");
    INFO(run.output);
    CHECK(run.code == 1);
    CHECK(run.output.find(row.says) != std::string::npos);
  }
  // What is not a particle file is named as what it is. /dev/zero is one
  // endless line: reading stops at the line cap.
  const struct {
    fixture::RunnerRun run;
    const char* says;
  } others[] = {
      {RunRunner("--particles " + folder.path.string()), "cannot read '"},
      {RunRunner("--particles /dev/zero"), "/dev/zero:1: line longer than 16 MiB: not a particle file"},
  };
  for (const auto& other : others) {
    INFO(other.run.output);
    CHECK(other.run.code == 1);
    CHECK(other.run.output.find(other.says) != std::string::npos);
  }
  CHECK(others[0].run.output.find("': it is a folder") != std::string::npos);
  const fixture::RunnerRun missing = RunRunner("--particles " + (folder.path / "none.txt").string());
  CHECK(missing.code == 1);
  CHECK(missing.output.find("cannot open") != std::string::npos);
  const fixture::RunnerRun help = RunRunner("--help");
  CHECK(help.code == 0);
  CHECK(help.output.find("--particles FILE") != std::string::npos);
}
