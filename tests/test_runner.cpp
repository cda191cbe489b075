// The brickles runner as a user runs it: OBJ files in, an OBJ file out, and a
// clear error with a non-zero exit for every bad input.
#include <catch2/catch.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ObjFiles.h"
#include "support/RunnerProcess.h"

namespace {

using Run = fixture::RunnerRun;

// A fresh folder for one case's files, removed afterwards.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    char name[] = "/tmp/brickles-runner-XXXXXX";
    REQUIRE(mkdtemp(name));
    path = name;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name) << text;
    return (path / name).string();
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

Run Brickles(const std::string& arguments) { return fixture::RunRunner(arguments); }

const char* kQuad = "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\n";

}  // namespace

TEST_CASE("the runner builds from each kind of input and writes an output that reads back", "[runner]") {
  TempFolder folder;
  // The default voxel size is 5 and the band 0.8 voxels, so the quad's 10 x 10
  // units hold 3 x 3 voxel centres and nothing beside them lies in the band;
  // the clone source is one triangle: 3 points and 1 polygon per voxel.
  struct Row {
    const char* what;
    std::string input;  // OBJ text, or empty for the built-in shape
    const char* arguments;
    const char* inputLine;
    const char* built;    // the frame's line after "frame 0: "
    const char* nothing;  // why the row builds nothing (built is then "nothing built")
  };
  const std::string quad = kQuad;
  const Row rows[] = {
      {"faces", quad + "f 1 2 3 4\n", "", "input \"in\": 1 object, 4 points, 1 polygons",
       "built \"VoxelClones\": 1 object, 27 points, 9 polygons", nullptr},
      // Seven voxel centres lie on the polyline (0,0)-(10,0)-(10,10)-(0,10).
      {"lines, dual voxelizer", quad + "l 1 2 3\nl 3 4\n", "--set voxelizer=0",
       "input \"in\": 1 object, 5 points, 0 polygons", "built \"VoxelClones\": 1 object, 21 points, 7 polygons",
       nullptr},
      {"lines, default voxelizer", quad + "l 1 2 3\nl 3 4\n", "", "input \"in\": 1 object, 5 points, 0 polygons",
       "nothing built", "the nd-scan voxelizer reads polygons only"},
      {"bare vertices", quad, "", "input \"in\": 1 object, 4 points, 0 polygons", "nothing built",
       "no voxelizer reads point objects yet"},
      // The triangle (0,0)-(10,0)-(10,10) holds six voxel centres, and two more
      // lie 0.71 voxels off its long side; the line of B is not read.
      {"groups", quad + "o A\nf 1 2 3\no B\nl 1 4\n", "", "input \"in\": 3 objects, 5 points, 1 polygons",
       "built \"VoxelClones\": 1 object, 24 points, 8 polygons", nullptr},
      {"built-in shape", "", "", "input \"Torus\": 1 object, 2048 points, 2048 polygons", "built \"VoxelClones\"",
       nullptr},
  };
  for (const Row& row : rows) {
    INFO(row.what << (row.nothing ? std::string(": builds nothing, ") + row.nothing : std::string()));
    const std::string input = row.input.empty() ? "" : folder.Write("in.obj", row.input);
    const std::string clone = folder.Write("clone.obj", quad + "f 1 2 3\n");
    const Run run = Brickles(input + " " + row.arguments + " --clone " + clone + " --frames 0:2 --tree -o " +
                             folder / "out.obj");
    INFO(run.output);
    CHECK_THAT(run.output, Catch::Contains(row.inputLine) &&
                               Catch::Contains("clone source \"clone\": 1 object, 3 points, 1 polygons") &&
                               Catch::Contains(std::string("frame 0: ") + row.built) &&
                               Catch::Contains("frame 2: "));
    if (row.nothing) continue;  // what such a run exits with is the exits table's matter
    CHECK(run.code == 0);
    CHECK_THAT(run.output, Catch::Contains("output hierarchy") && Catch::Contains("wrote '"));
    std::vector<standin::ObjObject> objects;
    std::string error;
    CHECK(standin::ReadObjFile(folder / "out.obj", &objects, &error, standin::ObjGeometry::Optional));
    CHECK(error.empty());
    CHECK(objects.size() == 1);
  }
}

TEST_CASE("bad input is a clear error and a non-zero exit", "[runner]") {
  TempFolder folder;
  const std::string quad = kQuad;
  const std::string good = folder.Write("good.obj", quad + "f 1 2 3\n");
  struct Row {
    std::string arguments;
    int code;
    std::string fragment;
  };
  const Row rows[] = {
      {folder / "missing.obj", 1, "cannot open '" + folder / "missing.obj" + "'"},
      {folder.Write("bad.obj", quad + "f 1 2\n"), 1, "bad.obj:5: malformed face"},
      {folder.Write("range.obj", quad + "f 1 2 9\n"), 1, "range.obj:5: vertex index 9 out of range"},
      {folder.Write("nan.obj", "v 0 nan 0\n"), 1, "nan.obj:1: non-finite coordinate"},
      {folder.Write("empty.obj", "# nothing\n"), 1, "no geometry"},
      {folder.Write("garbage.obj", std::string("\x7f" "ELF\x01\x02", 6)), 1, "garbage.obj:1: malformed line"},
      {good + " --clone " + folder / "missing.obj", 1, "cannot open"},
      {good + " -o " + folder / "no/such/folder/out.obj", 1, "cannot write"},
      {good + " --bogus", 2, "unknown option '--bogus'"},
      {good + " " + good, 2, "more than one input file"},
      {good + " --frame", 2, "missing value after '--frame'"},
      {good + " --frame x", 2, "'x' is not a frame number"},
      {good + " --frames 3", 2, "'3' is not a frame range"},
      {good + " --frames 3:1", 2, "ends before it starts"},
      {good + " --frame 1 --frames 1:2", 2, "give --frame or --frames once"},
  };
  for (const Row& row : rows) {
    const Run run = Brickles(row.arguments);
    INFO(row.arguments << "\n" << run.output);
    CHECK(run.code == row.code);
    CHECK_THAT(run.output, Catch::Contains(row.fragment));
  }
  CHECK(Brickles(good + " --frame=-3 --tree").code == 0);
}
