// The brickles runner as a user runs it: OBJ files in, an OBJ file out, and a
// clear error with a non-zero exit for every bad input.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "ObjFiles.h"
#include "OutputFile.h"
#include "source/common/FailureLines.h"
#include "source/RuverIdavid/BuiltModes.h"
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
  // The names of the files in the folder, hidden ones too, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

Run Brickles(const std::string& arguments) { return fixture::RunRunner(arguments); }

const char* kQuad = "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\n";

// One run of a table: its arguments, exit code and a fragment of what the runner says.
struct Expected {
  std::string arguments;
  int code;
  std::string says;
};

Run CheckRun(const Expected& row) {
  const Run run = Brickles(row.arguments);
  INFO(row.arguments << "\n" << run.output);
  CHECK(run.code == row.code);
  CHECK_THAT(run.output, Catch::Contains(row.says));
  return run;
}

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
    std::filesystem::remove(folder / "out.obj");
    const Run run = Brickles(input + " " + row.arguments + " --clone " + clone + " --frames 0:2 --tree -o " +
                             folder / "out.obj");
    INFO(run.output);
    CHECK_THAT(run.output, Catch::Contains(row.inputLine) &&
                               Catch::Contains("clone source \"clone\": 1 object, 3 points, 1 polygons") &&
                               Catch::Contains(std::string("frame 0: ") + row.built));
    if (row.nothing) {  // the first frame that builds nothing ends the run
      CHECK(run.code == 1);
      CHECK_THAT(run.output, Catch::Contains("nothing built: the input gave no voxels"));
      CHECK_FALSE(std::filesystem::exists(folder / "out.obj"));
      continue;
    }
    CHECK(run.code == 0);
    CHECK_THAT(run.output,
               Catch::Contains("frame 2: ") && Catch::Contains("output hierarchy") && Catch::Contains("wrote '"));
    std::vector<standin::ObjObject> objects;
    std::string error;
    CHECK(standin::ReadObjFile(folder / "out.obj", &objects, &error, standin::ObjGeometry::Optional));
    CHECK(error.empty());
    CHECK(objects.size() == 1);
  }
}

TEST_CASE("--move moves the input and its particles each frame, and combined frames hold them all", "[runner]") {
  TempFolder folder;
  // A box 20 units wide and a particle of radius 10 at the origin, level set
  // and particle roads: the solid's x extent, read back from the output.
  const std::string box = folder.Write("box.obj",
                                       "v -10 -10 -10\nv 10 -10 -10\nv 10 10 -10\nv -10 10 -10\n"
                                       "v -10 -10 10\nv 10 -10 10\nv 10 10 10\nv -10 10 10\n"
                                       "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n");
  const std::string particle = folder.Write("one.txt", "0 0 0 10\n");
  const struct {
    const char* what;
    std::string input;
    const char* frames;
    const char* combine;
    double low, high;  // the x extent expected, within a voxel
  } rows[] = {
      {"a box at frame 2", box + " --set voxelizer=2", "--frame 2", "1", 20, 40},
      {"a box over frames 0 to 2", box + " --set voxelizer=2", "--frames 0:2", "3", -10, 40},
      {"a particle at frame 2", "--particles " + particle + " --set voxelizer=5", "--frame 2", "1", 20, 40},
      {"a particle over frames 0 to 2", "--particles " + particle + " --set voxelizer=5", "--frames 0:2", "3", -10,
       40},
  };
  for (const auto& row : rows) {
    INFO(row.what);
    std::filesystem::remove(folder / "out.obj");
    const Run run = Brickles(row.input + " --set voxel_size=1 --output-mode 6 --move 15,0,0 " + row.frames +
                             " --set combine_frames=" + row.combine + " -o " + folder / "out.obj");
    INFO(run.output);
    REQUIRE(run.code == 0);
    std::vector<standin::ObjObject> objects;
    std::string error;
    REQUIRE(standin::ReadObjFile(folder / "out.obj", &objects, &error));
    REQUIRE(objects.size() == 1);
    double low = 1e30, high = -1e30;
    for (const Vector& p : objects[0].points) {
      low = std::min(low, p.x);
      high = std::max(high, p.x);
    }
    CHECK(low == Approx(row.low).margin(1.5));
    CHECK(high == Approx(row.high).margin(1.5));
  }
}

TEST_CASE("--set-at changes a setting before a frame; combined frames forget trees of another voxel grid", "[runner]") {
  // A build whose voxels mean something else (another voxelizer's values,
  // another voxel size or offset) starts a new trail: it makes what the
  // frame alone makes. A setting that leaves the voxels as they were keeps it.
  TempFolder folder;
  const std::string box = folder.Write("box.obj",
                                       "v -10 -10 -10\nv 10 -10 -10\nv 10 10 -10\nv -10 10 -10\n"
                                       "v -10 -10 10\nv 10 -10 10\nv 10 10 10\nv -10 10 10\n"
                                       "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n");
  const std::string common = box + " --set voxelizer=2 --set voxel_size=1.5 --set combine_frames=3 --move 7,3,-2 "
                                   "--output-mode 6 -o ";
  const struct {
    const char* setting;
    bool alone;  // frame 4 builds what it builds alone with the setting
  } rows[] = {
      {"voxelizer=3", true},
      {"voxel_size=2", true},
      {"offset=100,0,0", true},
      {"threshold=0.6", false},
  };
  for (const auto& row : rows) {
    INFO(row.setting);
    const Run changed = Brickles(common + folder / "changed.obj" + " --frames 0:4 --set-at 4:" + row.setting);
    INFO(changed.output);
    REQUIRE(changed.code == 0);
    CHECK_THAT(changed.output, Catch::Contains("brickles: at frame 4: VOLUMECLONER_"));
    const Run alone = Brickles(common + folder / "alone.obj" + " --frame 4 --set " + row.setting);
    REQUIRE(alone.code == 0);
    CHECK((folder.Read("changed.obj") == folder.Read("alone.obj")) == row.alone);
  }
}

TEST_CASE("bad input is a clear error and a non-zero exit", "[runner]") {
  TempFolder folder;
  const std::string quad = kQuad;
  const std::string good = folder.Write("good.obj", quad + "f 1 2 3\n");
  const Expected rows[] = {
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
      {good + " --texture 12", 2, "'12' is not a texture projection"},
      {good + " --texture planar", 2, "'planar' is not a texture projection"},
      {good + " --shader wood", 2, "'wood' is not a shader pattern (uvw or checker)"},
      {good + " --move 1,2", 2, "'1,2' is not a move DX,DY,DZ of three numbers"},
      {good + " --move 1,2,3,4", 2, "'1,2,3,4' is not a move"},
      {good + " --move 1,,3", 2, "'1,,3' is not a move"},
      {good + " --move x,0,0", 2, "'x,0,0' is not a move"},
      {good + " --move nan,0,0", 2, "'nan,0,0' is not a move"},
      {good + " --move 1e999,0,0", 2, "'1e999,0,0' is not a move"},
      {good + " --set-at voxelizer=3", 2, "'voxelizer=3' is not F:NAME=VALUE"},
      {good + " --set-at x:voxelizer=3", 2, "'x:voxelizer=3' is not F:NAME=VALUE"},
      {good + " --frames 0:4 --set-at 5:voxelizer=3", 2, "--set-at 5:voxelizer=3: frame 5 comes after the last frame"},
      {good + " --frames 0:4 --set-at 2:bogus=3", 2, "--set-at 2:bogus=3: unknown parameter 'bogus'"},
      {good + " --frames 0:4 --set-at 2:voxelizer=x", 2, "--set-at 2:voxelizer=x: "},
  };
  for (const Expected& row : rows) CheckRun(row);
  CHECK(Brickles(good + " --frame=-3 --tree").code == 0);
}

TEST_CASE("the runner puts a texture tag with a procedural shader on the input", "[runner]") {
  TempFolder folder;
  const std::string good = folder.Write("good.obj", std::string(kQuad) + "f 1 2 3\n");
  struct Row {
    std::string arguments;
    std::string line;
  };
  const Row rows[] = {
      {" --texture flat", "texture tag on \"good\": projection 2 (flat), shader uvw"},
      {" --texture 7 --shader checker", "projection 7 (shrinkwrap), shader checker"},
      {" --shader checker", "projection 6 (uvw), shader checker"},
      {" --shader=checker --texture=cubic3", "projection 11 (cubic3), shader checker"},
  };
  for (const Row& row : rows) {
    const Run run = Brickles(good + row.arguments + " --set output_mode=8");
    INFO(row.arguments << "\n" << run.output);
    CHECK(run.code == 0);
    CHECK_THAT(run.output, Catch::Contains(row.line));
  }
  const Run plain = Brickles(good + " --set output_mode=8");
  CHECK_THAT(plain.output, !Catch::Contains("texture tag"));
}

// Each case: the arguments, the exit code, a fragment of what the runner says,
// and no file left behind: a failed run leaves the folder as it was (the
// earlier output "old.obj" unchanged, no temporary file).
TEST_CASE("the runner's exit code and message say what went wrong, and a failure writes no file", "[runner]") {
  TempFolder folder;
  const std::string quad = kQuad;
  const std::string good = folder.Write("good.obj", quad + "f 1 2 3\n");
  const std::string old = folder.Write("old.obj", "# an earlier output\n");
  const std::string out = " -o " + folder / "out.obj";
  const std::string keep = " -o " + old;
  // A voxelizer not built yet, if there is one.
  int missingVoxelizer = -1;
  for (int v = 5; v >= 0; --v)
    if (!built_modes::Voxelizer(v)) missingVoxelizer = v;
  struct Row {
    std::string arguments;
    int code;
    std::string fragment;
  };
  const Row rows[] = {
      // Output that cannot be written: the system's reason, before the build runs.
      {good + " -o /dev/full", 1, "cannot write '/dev/full': No space left on device"},
      {good + " -o " + folder / "no/such/out.obj", 1, "out.obj': No such file or directory"},
      {good + " -o " + folder.path.string(), 1, "cannot write '" + folder.path.string() + "': it is a folder"},
      {good + " -o ''", 2, "-o needs a file name"},
      // A build that reports an error, or builds nothing where it should.
      {good + " --set radius=1e9" + keep, 1, "frame 0: nothing built: Nd-scan voxelizer: a band radius of 1e+09"},
      {good + " --set combine_frames=2000000000" + keep, 1, "nothing built: Error: Can not keep the frames to combine"},
      // With every voxelizer built, -1 is the shader voxelizer without its link.
      {good + " --set voxelizer=" + std::to_string(missingVoxelizer) + keep, 1,
       missingVoxelizer >= 0 ? "frame 0: voxelizer " + std::to_string(missingVoxelizer) + " ("
                             : std::string("frame 0: nothing built: !texture_link")},
      {good + " --set input_kind=3" + keep, 1, "frame 0: nothing built: !texture_link"},
      {folder.Write("points.obj", quad) + keep, 1, "nothing built: the input gave no voxels"},
      {good + " --set output_mode=12" + keep, 1, "nothing to write to '" + old + "': the build made no output"},
      {good + " --set output_mode=12", 0, "frame 0: nothing built (output mode 12 (None) makes no output)"},
      {good + " --set voxelizer=6", 0, "frame 0: nothing built (voxelizer 6 (None) makes no output)"},
      // Messages that point the right way.
      {folder.Write("far.obj", "v 0 0 0\nv 1e12 0 0\nv 0 10 0\nf 1 2 3\n") + keep, 1,
       "nothing built: Nd-scan voxelizer: the input spans 200000000000 voxels around (100000000000, 1, 0), beyond the "
       "reach of 32-bit voxel indices; nothing voxelized"},
      {"/dev/zero" + keep, 1, "/dev/zero:1: line longer than 16 MiB: not OBJ text"},
      {good + " --set uniform_size=0 --set voxel_size=0.001,5,0", 0,
       "VOLUMECLONER_VOXEL_SIZE = 0.001,5,0 (the build uses 0.01,5,0.01: no voxel size below 0.01)"},
      {folder.Write("bom.obj", "\xEF\xBB\xBFv 0 0 0\rv 10 0 0\rv 1e-400 10 0\r\nf 1 2 3\r") + out, 0,
       "input \"bom\": 1 object, 3 points, 1 polygons"},
      {folder.Write("names.obj", quad + "o \x1b]0;title\x07" "a\\b\nf 1 2 3\n") + " --set output_mode=8 --tree", 0,
       "input \"\\x1b]0;title\\x07a\\\\b\": 1 object"},
  };
  // Under AddressSanitizer a failed allocation is answered with null, as the build expects of the host.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":allocator_may_return_null=1").c_str(), 1);
  const std::vector<std::string> before = folder.Names();
  for (const Row& row : rows) {
    const Run run = Brickles(row.arguments);
    INFO(row.arguments << "\n" << run.output);
    CHECK(run.code == row.code);
    CHECK_THAT(run.output, Catch::Contains(row.fragment));
    if (row.code != 0 && row.code != 2) CHECK_THAT(run.output, !Catch::Contains("wrote '"));
    // A path that cannot be opened fails before the build; a device fails when written.
    if (row.fragment.find("cannot write '/tmp") != std::string::npos) CHECK_THAT(run.output, !Catch::Contains("frame 0"));
    std::vector<std::string> after = folder.Names();
    if (std::find(after.begin(), after.end(), "out.obj") != after.end() && run.code == 0) {
      std::filesystem::remove(folder / "out.obj");
      after = folder.Names();
    }
    CHECK(after == before);
    CHECK(folder.Read("old.obj") == "# an earlier output\n");
  }

  // Standard output that cannot be written is a failure too.
  const Run full = fixture::RunRunner("--params", "/dev/full");
  CHECK(full.code == 1);
  CHECK_THAT(full.output, Catch::Contains("cannot write to standard output: No space left on device"));
}

TEST_CASE("every output mode builds, or says it is not available in this build", "[runner]") {
  TempFolder folder;
  const std::string good = folder.Write("good.obj", std::string(kQuad) + "f 1 2 3\n");
  for (int mode = 0; mode <= 12; ++mode) {
    const Run run = Brickles(good + " --set output_mode=" + std::to_string(mode) + " -o " + folder / "out.obj");
    INFO("output mode " << mode << "\n" << run.output);
    // Mode 12 makes nothing by design. Of the flat triangle's band, mode 9
    // keeps no tetrahedron (the neighbours across the plane read as unset),
    // mode 6 no cube (nothing lies above the iso value) and mode 11 no sphere
    // (the band encloses nothing): each says so and fails.
    const bool nothing = mode == 12 || mode == 9 || mode == 6 || mode == 11;
    CHECK(run.code == (built_modes::OutputMode(mode) && !nothing ? 0 : 1));
    if (!built_modes::OutputMode(mode)) CHECK_THAT(run.output, Catch::Contains("is not available in this build"));
    CHECK(std::filesystem::exists(folder / "out.obj") == (run.code == 0));
    std::filesystem::remove(folder / "out.obj");
  }
}

TEST_CASE("an output file appears whole or not at all", "[runner]") {
  TempFolder folder;
  const std::string target = folder.Write("out.obj", "before\n");
  std::string error;
  {
    standin::OutputFile file;
    REQUIRE(file.Open(target, &error));
    REQUIRE(file.Write("half", 4, &error));
    CHECK(folder.Read("out.obj") == "before\n");
  }  // not committed: discarded
  CHECK(folder.Names() == std::vector<std::string>{"out.obj"});
  CHECK(folder.Read("out.obj") == "before\n");

  // Ctrl-C while the file is being written removes the temporary file, and the process ends by the signal.
  const pid_t child = fork();
  REQUIRE(child >= 0);
  if (child == 0) {
    standin::OutputFile file;
    std::string why;
    if (file.Open(target, &why) && file.Write("v 1 2 3\n", 8, &why)) std::raise(SIGINT);
    _exit(3);
  }
  int status = 0;
  REQUIRE(waitpid(child, &status, 0) == child);
  CHECK(WIFSIGNALED(status));
  CHECK((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT));
  CHECK(folder.Names() == std::vector<std::string>{"out.obj"});
  CHECK(folder.Read("out.obj") == "before\n");

  standin::OutputFile file;
  REQUIRE(file.Open(target, &error));
  REQUIRE(file.Write("after\n", 6, &error));
  REQUIRE(file.Commit(&error));
  CHECK(folder.Names() == std::vector<std::string>{"out.obj"});
  CHECK(folder.Read("out.obj") == "after\n");
}

TEST_CASE("the per-voxel modes write their clones, spline and particles", "[runner][per-voxel]") {
  TempFolder folder;
  // A box 20 wide at voxel size 10 keeps a handful of voxels; the clone source is one triangle.
  const std::string box = folder.Write(
      "box.obj", "v -10 -10 -10\nv 10 -10 -10\nv 10 10 -10\nv -10 10 -10\nv -10 -10 10\nv 10 -10 10\nv 10 10 10\n"
                 "v -10 10 10\nf 1 2 3 4\nf 5 8 7 6\nf 1 5 6 2\nf 2 6 7 3\nf 3 7 8 4\nf 5 1 4 8\n");
  const std::string source = folder.Write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  struct Row {
    const char* mode;
    const char* element;  // what the written objects are made of
  };
  const Row rows[] = {{"--set output_mode=1", "f "}, {"--set output_mode=2", "f "}, {"--set output_mode=3", "l "},
                      {"--set output_mode=4", "v "}, {"--output-mode 13", "f "}};
  int clones = -1;
  for (const Row& row : rows) {
    const std::string out = folder / "out.obj";
    const Run run = Brickles(box + " --clone " + source + " --set voxel_size=10 " + row.mode + " -o " + out);
    INFO(row.mode << "\n" << run.output);
    REQUIRE(run.code == 0);
    const std::string text = folder.Read("out.obj");
    // Every kept voxel shows one triangle, one spline point or one particle.
    std::vector<standin::ObjObject> objects;
    std::string error;
    REQUIRE(standin::ReadObjFile(out, &objects, &error, standin::ObjGeometry::Optional));
    std::size_t elements = 0, points = 0;
    for (const standin::ObjObject& o : objects) {
      elements += o.polygons.size();
      points += o.points.size();
    }
    CHECK(text.find(std::string("\n") + row.element) != std::string::npos);
    const int kept = static_cast<int>(std::string(row.element) == "f " ? elements : points);
    if (clones < 0) clones = kept;
    CHECK(kept == clones);
    CHECK(kept > 0);
    if (std::string(row.element) == "v ") {
      const std::string table = folder.Read("out.obj.particles.tsv");
      CHECK(table.rfind("index\tgroup\tx\ty\tz\tlife\tage", 0) == 0);
      CHECK(std::count(table.begin(), table.end(), '\n') == clones + 1);
      std::filesystem::remove(folder / "out.obj.particles.tsv");
    }
    std::filesystem::remove(out);
  }
}

TEST_CASE("input kind 3 voxelizes the linked shader on its lattice", "[runner][shader]") {
  TempFolder folder;
  const std::string settings = " --set input_kind=3 --set voxel_size=5 --set radius=0.8 --set output_mode=5";
  const Run run = Brickles("--texture flat" + settings);
  INFO(run.output);
  CHECK(run.code == 0);
  CHECK_THAT(run.output, Catch::Contains("built \"PolygonizePoints\": 1 object, 15625 points"));  // 25 voxels an axis
  const Run unlinked = Brickles(settings);
  CHECK(unlinked.code == 1);
  CHECK_THAT(unlinked.output, Catch::Contains("!texture_link"));
}

TEST_CASE("--view writes a PNG picture of the overlay and the preview", "[runner]") {
  TempFolder folder;
  const Run help = Brickles("--help");
  CHECK(help.code == 0);
  CHECK(help.output.find("--view IMAGE.png") != std::string::npos);

  const std::string input = folder.Write("quad.obj", std::string(kQuad) + "f 1 2 3 4\n");
  const Run run = Brickles(input + " --set OUTPUT_MODE=5 --view " + folder / "view.png");
  INFO(run.output);
  REQUIRE(run.code == 0);
  CHECK(run.output.find("wrote '" + folder / "view.png" + "': the view drew ") != std::string::npos);
  const std::string png = folder.Read("view.png");
  REQUIRE(png.size() > 8);
  CHECK(png.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0);
  CHECK(folder.Names() == std::vector<std::string>{"quad.obj", "view.png"});

  // A picture that cannot be written fails before the build, and leaves nothing behind.
  const Run refused = Brickles(input + " --view " + folder / "missing/view.png");
  CHECK(refused.code == 1);
  CHECK(refused.output.find("missing/view.png") != std::string::npos);
  CHECK(refused.output.find("frame 0") == std::string::npos);
  CHECK(folder.Names() == std::vector<std::string>{"quad.obj", "view.png"});
}

TEST_CASE("-o writes where a link points, keeps hard links, and writes the standard output directly", "[runner][files]") {
  TempFolder folder;
  const std::string input = folder.Write("quad.obj", std::string(kQuad) + "f 1 2 3 4\n");
  namespace fs = std::filesystem;
  const std::string header = "# Brickles output\n";
  struct Row {
    const char* what;
    const char* target;  // the -o name
    std::function<void()> before;
    const char* written;  // the file that must hold the output
    std::function<void()> check;
  };
  const Row rows[] = {
      {"a symbolic link", "link.obj", [&] { fs::create_symlink("real.obj", folder / "link.obj"); }, "real.obj",
       [&] { CHECK(fs::is_symlink(folder / "link.obj")); }},
      {"a chain of links into a subfolder", "first.obj",
       [&] {
         fs::create_directory(folder / "sub");
         fs::create_symlink("sub/second.obj", folder / "first.obj");
         fs::create_symlink("end.obj", folder / "sub/second.obj");
       },
       "sub/end.obj", [&] { CHECK(fs::is_symlink(folder / "sub/second.obj")); }},
      {"a link to a file not made yet", "dangling.obj", [&] { fs::create_symlink("new.obj", folder / "dangling.obj"); },
       "new.obj", [&] { CHECK(fs::is_symlink(folder / "dangling.obj")); }},
      {"a file with a second hard link", "a.obj", [&] { fs::create_hard_link(folder / "a.obj", folder / "b.obj"); },
       "b.obj", [&] { CHECK(fs::hard_link_count(folder / "a.obj") == 2); }},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    folder.Write("real.obj", "old\n");
    folder.Write("a.obj", "old\n");
    row.before();
    const Run run = Brickles(input + " -o " + folder / row.target);
    INFO(run.output);
    CHECK(run.code == 0);
    CHECK(folder.Read(row.written).rfind(header, 0) == 0);
    row.check();
    for (const auto& entry : fs::directory_iterator(folder.path))
      CHECK(entry.path().filename().string().rfind(".", 0) == std::string::npos);  // no temporary file left
    for (const char* name : {"link.obj", "first.obj", "sub", "dangling.obj", "new.obj", "b.obj"})
      fs::remove_all(folder / name);
  }

  // The standard output, by /dev/stdout or by its own name: the file holds the output alone.
  for (const std::string& target : {std::string("/dev/stdout"), folder / "out.obj"}) {
    INFO(target);
    folder.Write("out.obj", "");
    struct stat before {};
    REQUIRE(stat((folder / "out.obj").c_str(), &before) == 0);
    const Run run = fixture::RunRunner(input + " -o " + target, folder / "out.obj");
    // Written through the file the shell opened, not put in its place.
    struct stat after {};
    REQUIRE(stat((folder / "out.obj").c_str(), &after) == 0);
    CHECK(after.st_ino == before.st_ino);
    CHECK(run.code == 0);
    CHECK_THAT(run.output, Catch::Contains("built \"VoxelClones\""));
    const std::string text = folder.Read("out.obj");
    CHECK(text.rfind(header, 0) == 0);
    CHECK(text.find("brickles") == std::string::npos);
    CHECK(fs::is_symlink("/dev/stdout"));
  }
}

TEST_CASE("a stop or a size limit leaves no temporary file, and the particle table commits with the OBJ",
          "[runner][files]") {
  TempFolder folder;
  const std::string old = folder.Write("out.obj", "before\n");
  // Ctrl-C with two files being written removes both temporary files.
  const pid_t child = fork();
  REQUIRE(child >= 0);
  if (child == 0) {
    standin::OutputFile obj, view;
    std::string why;
    if (obj.Open(old, &why) && view.Open(folder / "view.png", &why) && obj.Write("v 1 2 3\n", 8, &why))
      std::raise(SIGINT);
    _exit(3);
  }
  int status = 0;
  REQUIRE(waitpid(child, &status, 0) == child);
  CHECK((WIFSIGNALED(status) && WTERMSIG(status) == SIGINT));
  CHECK(folder.Names() == std::vector<std::string>{"out.obj"});

  const char* runner = std::getenv("BRICKLES_RUNNER");
  REQUIRE(runner);
  const std::string input = folder.Write("quad.obj", std::string(kQuad) + "f 1 2 3 4\n");
  // Past the file size limit the write fails as on a full disk.
  const std::string limited = "sh -c 'ulimit -f 1; exec \"$0\" \"$@\"' " + std::string(runner) + " " + input +
                              " --set voxel_size=0.5 -o " + old + " >/dev/null 2>&1";
  const int code = std::system(limited.c_str());
  CHECK((WIFEXITED(code) && WEXITSTATUS(code) == 1));
  // The particle table cannot be written: the OBJ is not replaced either.
  std::filesystem::create_directory(folder / "out.obj.particles.tsv");
  const Run particles = Brickles(input + " --set output_mode=4 -o " + old);
  CHECK(particles.code == 1);
  CHECK_THAT(particles.output, Catch::Contains("out.obj.particles.tsv': it is a folder"));
  // No table belongs beside a device.
  const Run device = Brickles(input + " --set output_mode=4 -o /dev/null");
  CHECK(device.code == 1);
  CHECK_THAT(device.output, Catch::Contains("cannot write the particles' data beside '/dev/null'"));
  CHECK(folder.Names() == std::vector<std::string>{"out.obj", "out.obj.particles.tsv", "quad.obj"});
  CHECK(folder.Read("out.obj") == "before\n");
}

TEST_CASE("failure lines are told apart by their form alone", "[runner][failures]") {
  const char* failures[] = {
      "Error: Can not keep the frames to combine !!!",
      "Error: Brickles build out of memory !!!",
      "!grid_ptr",
      "!volume_to_mesh std::bad_alloc",
      "param.doc!",
      "< User Break !!! >",
      "Scan voxelizer: a band radius of 1e+09 voxels is too wide; nothing voxelized",
      "Nd-scan voxelizer: the band needs about 900 MB, more than the 20 MB free; nothing voxelized. Try a voxel size",
      "Particle voxelizer: out of memory",
      "Nothing built: the input gave no voxels",
  };
  const char* reports[] = {
      "  Voxels:  12",
      " Voxelizer:  3 ms",
      "  Ignored Small Points:  3",
      "  Ignored Large Particles:  2",
      "Input: skipped 2 polygons with a corner outside their object's points",
      "// Ostrand: Brickles 2013  (Nov 25 2013)  loaded. ;)",
      "",
  };
  for (const char* line : failures) {
    INFO(line);
    CHECK(failure_lines::IsFailureLine(line));
  }
  for (const char* line : reports) {
    INFO(line);
    CHECK_FALSE(failure_lines::IsFailureLine(line));
  }
  CHECK(failure_lines::Reason("Nothing built: the input gave no voxels") == "the input gave no voxels");
}

// Every failure the plug-in reports ends the run with exit 1 and is named in
// the frame's line; every empty output names its cause; notes say what a
// setting does when the build does something else with it.
TEST_CASE("every failure line and every empty output ends the run with exit 1 and its reason", "[runner][failures]") {
  TempFolder folder;
  const std::string quad = folder.Write("quad.obj", std::string(kQuad) + "f 1 2 3 4\n");
  const std::string points = folder.Write("points.obj", kQuad);
  const std::string old = folder.Write("old.obj", "before\n");
  // A closed box 3e9 voxels long at the default voxel size of 5.
  const std::string longBox = folder.Write(
      "long.obj", "v 0 0 0\nv 15e9 0 0\nv 15e9 10 0\nv 0 10 0\nv 0 0 10\nv 15e9 0 10\nv 15e9 10 10\nv 0 10 10\n"
                  "f 1 2 3 4\nf 5 8 7 6\nf 1 5 6 2\nf 2 6 7 3\nf 3 7 8 4\nf 5 1 4 8\n");
  const Expected rows[] = {
      // Refusals of the voxelizers.
      {quad + " --set voxelizer=0 --set radius=1e9", 1,
       "frame 0: nothing built: Dual voxelizer: a band radius of 1e+09 voxels is not usable"},
      {quad + " --set voxelizer=1 --set radius=1e9", 1,
       "frame 0: nothing built: Scan voxelizer: a band radius of 1e+09 voxels is not usable"},
      {quad + " --set radius=1e9 --set output_mode=8", 1, "frame 0: build failed: Nd-scan voxelizer: a band radius"},
      {longBox + " --set voxelizer=3 --set output_mode=8 -o " + old, 1,
       "frame 0: nothing built: Clip voxelizer: the input spans 3000000000 voxels"},
      // Volumes without voxels, and outputs that keep none of them.
      {points + " --set output_mode=8", 1, "frame 0: nothing built: the input gave no voxels"},
      {quad + " --set output_mode=6", 1,
       "nothing built: output mode 6 (Voxel Cubes) keeps the voxels above the iso value t\u00b2 = 0.64, and nothing "
       "lies above it (voxelizers 0, 1 and 4 write the band as -d\u00b2): try voxelizer 2 or 3"},
      {quad + " --set output_mode=9", 1, "every sample meets an unset neighbour"},
      {quad + " --set output_mode=11", 1, "output mode 11 (Spheres) fills the inside of a closed surface"},
      {quad + " --output-mode -1", 1, "nothing built: output mode -1 is no output mode"},
      {quad + " --output-mode 13 --clone " + points, 1,
       "nothing built: output mode 13 merges the clone sources that are polygon objects, each with its direct "
       "children, and none of the clone sources is a polygon object that holds polygons: \"points\" is a point object"},
      // Made nothing on purpose: a success, but nothing to write.
      {quad + " --set voxelizer=6 --set output_mode=1", 0, "frame 0: nothing built (voxelizer 6 (None) makes no output)"},
      {quad + " --set voxelizer=6 --set output_mode=1 -o " + old, 1, "nothing to write to '" + old + "'"},
      // What the build does with a setting it takes otherwise.
      {quad + " --set radius=-1 --set threshold=-2", 0,
       "VOLUMECLONER_RADIUS = -1 (the build uses 1: only its size counts)\nbrickles: VOLUMECLONER_THRESHOLD = -2 (the "
       "build uses 2: only its size counts)"},
      {quad + " --set combine_frames=-2", 0,
       "VOLUMECLONER_COMBINE_FRAMES = -2 (the build uses 1: no fewer than the frame it builds)"},
      {quad + " --set voxelizer=2 --set radius=1e6 --set output_mode=8", 0,
       "VOLUMECLONER_RADIUS = 1000000 (voxelizer 2 (Level Set) does not use it)"},
      // Messages that name the file once, with the real reason.
      {quad + " --view /dev/full", 1, "brickles: cannot write '/dev/full': No space left on device"},
  };
  for (const Expected& row : rows) {
    INFO(row.arguments);
    CHECK_THAT(CheckRun(row).output, !Catch::Contains("/dev/full: cannot write"));
    CHECK(folder.Read("old.obj") == "before\n");
  }
  // A file that takes no temporary file beside it is not "missing".
  const Run proc = Brickles(quad + " -o /proc/version");
  CHECK(proc.code == 1);
  CHECK_THAT(proc.output, Catch::Contains("cannot write '/proc/version'") && !Catch::Contains("No such file"));
}
