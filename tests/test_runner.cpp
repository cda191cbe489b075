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
  struct Row {
    const char* what;
    std::string input;  // OBJ text, or empty for the built-in shape
    const char* inputLine;
  };
  const std::string quad = kQuad;
  const Row rows[] = {
      {"faces", quad + "f 1 2 3 4\n", "input \"in\": 1 object, 4 points, 1 polygons"},
      {"lines", quad + "l 1 2 3\nl 3 4\n", "input \"in\": 1 object, 5 points, 0 polygons"},
      {"bare vertices", quad, "input \"in\": 1 object, 4 points, 0 polygons"},
      {"groups", quad + "o A\nf 1 2 3\no B\nl 1 4\n", "input \"in\": 3 objects, 5 points, 1 polygons"},
      {"built-in shape", "", "input \"Torus\": 1 object, 2048 points, 2048 polygons"},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    const std::string input = row.input.empty() ? "" : folder.Write("in.obj", row.input);
    const std::string clone = folder.Write("clone.obj", quad + "f 1 2 3\n");
    const Run run = Brickles(input + " --clone " + clone + " --frames 0:2 --tree -o " + folder / "out.obj");
    INFO(run.output);
    CHECK(run.code == 0);
    CHECK_THAT(run.output, Catch::Contains(row.inputLine) &&
                               Catch::Contains("clone source \"clone\": 1 object, 3 points, 1 polygons") &&
                               Catch::Contains("frame 0: ") && Catch::Contains("frame 2: ") &&
                               Catch::Contains("output hierarchy") && Catch::Contains("wrote '"));
    std::vector<standin::ObjObject> objects;
    std::string error;
    CHECK(standin::ReadObjFile(folder / "out.obj", &objects, &error, standin::ObjGeometry::Optional));
    CHECK(error.empty());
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
