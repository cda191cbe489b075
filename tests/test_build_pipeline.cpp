// The build: cache decisions, settings, the report lines, the null outputs and
// what a build leaves behind.
#include <catch2/catch.hpp>

#include <cmath>
#include <limits>

#include "source/RuverIdavid/BuildPipeline.h"
#include "support/GeneratorScene.h"

using fixture::GeneratorScene;

namespace {

// Parameters every test sets, so that no build depends on defaults.
void Basic(const GeneratorScene& s, Int32 out = 12, Int32 voxelizer = 6) {
  HostContainer p = s.Params();
  p.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(5, 5, 5));
  p.SetLong(VOLUMECLONER_OUTPUT_MODE, out);
  p.SetLong(VOLUMECLONER_VOXELIZER, voxelizer);
  p.SetLong(VOLUMECLONER_COMBINE_FRAMES, 1);
  p.SetReal(VOLUMECLONER_THRESHOLD, 0.8);
  p.SetReal(VOLUMECLONER_RADIUS, 0.8);
}

}  // namespace

TEST_CASE("an unchanged scene answers the cache without building", "[pipeline]") {
  GeneratorScene s;
  Basic(s, 8);
  s.Params().SetBool(VOLUMECLONER_CONSOLE_LOG, true);
  BaseObject* first = s.Evaluate();
  REQUIRE(first);
  standin::Host::Get().ClearLines();
  CHECK(s.Evaluate() == first);
  CHECK(fixture::Lines().empty());

  SECTION("editing the input rebuilds") {
    standin::Touch(s.input);
    CHECK(s.Evaluate() != first);
  }
  SECTION("the rebuild button rebuilds once from a fresh clone") {
    s.Data().rebuildRequested = true;
    BaseObject* rebuilt = s.Evaluate();
    CHECK(rebuilt != first);
    CHECK_FALSE(s.Data().rebuildRequested);
    CHECK(s.Evaluate() == rebuilt);
  }
  SECTION("without an input nothing is built and the request stays") {
    BaseObject* input = s.input;
    standin::FreeObject(input);
    s.Data().rebuildRequested = true;
    CHECK(s.Evaluate() == nullptr);
    CHECK(s.Data().rebuildRequested);
  }
}

TEST_CASE("a new frame rebuilds when the input kind, output or animate asks for it", "[pipeline]") {
  struct Row {
    const char* name;
    Int32 kind, out, animate;
    bool otherFrame;
    bool rebuilds;
  };
  const Row rows[] = {
      {"kind 2, other frame", 2, 8, 0, true, true},   {"kind 2, same frame", 2, 8, 0, false, false},
      {"out 4, other frame", 0, 4, 0, true, true},    {"out 4, same frame", 0, 4, 0, false, false},
      {"animate, other frame", 0, 8, 1, true, true},  {"animate, same frame", 0, 8, 1, false, false},
      {"static, other frame", 0, 8, 0, true, false},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    GeneratorScene s(5);
    Basic(s, row.out);
    HostContainer p = s.Params();
    p.SetLong(VOLUMECLONER_INPUT_KIND, row.kind);
    p.SetLong(VOLUMECLONER_ANIMATE, row.animate);
    BaseObject* first = s.Evaluate();
    REQUIRE(first);
    if (row.otherFrame) s.SetFrame(6);
    CHECK((s.Evaluate() != first) == row.rebuilds);
  }
}

TEST_CASE("the null outputs name the voxel count", "[pipeline]") {
  GeneratorScene s;
  Basic(s, 8);
  standin::Touch(s.generator);
  BaseObject* named = s.Evaluate();
  REQUIRE(named);
  CHECK(standin::TypeOf(named) == Onull);
  CHECK(standin::NameOf(named) == standin::NameOf(s.generator) + "_0");

  s.Params().SetLong(VOLUMECLONER_OUTPUT_MODE, 4);
  BaseObject* particles = s.Evaluate();
  REQUIRE(particles);
  CHECK(standin::NameOf(particles) == "TP_0");

  s.Params().SetLong(VOLUMECLONER_OUTPUT_MODE, 12);
  CHECK(s.Evaluate() == nullptr);
}

TEST_CASE("the report lines of a logged build, in order", "[pipeline]") {
  GeneratorScene s;
  Basic(s, 12);
  HostContainer p = s.Params();
  p.SetBool(VOLUMECLONER_CONSOLE_LOG, true);
  p.SetLong(VOLUMECLONER_COMBINE_FRAMES, 2);
  standin::Host::Get().SetClock(1000.0);
  standin::Host::Get().ClearLines();
  s.Evaluate();
  const auto lines = fixture::Lines();
  REQUIRE(lines.size() == 5);
  CHECK(lines[0] == " --------------------------- ");
  CHECK(lines[1].rfind(" Voxelizer: : 0.0000 ms / ", 0) == 0);
  CHECK(lines[2].rfind(" Combine: : ", 0) == 0);
  CHECK(lines[3] == "  Voxels:  0");
  CHECK(lines[4].rfind(" Polygonize: : ", 0) == 0);
}

TEST_CASE("status text", "[pipeline]") {
  fixture::StartedPlugin plugin;
  CHECK(StatusText(3 << 20, UInt64(16384) << 20).Utf8() == "3 MB from 16384 MB ");
  CHECK(StatusText((1 << 20) - 1, UInt64(16384) << 20).Utf8() == "0 MB from 16384 MB ");

  GeneratorScene s;
  Basic(s, 8);
  standin::Host::Get().SetTotalMemory(UInt64(2048) << 20);
  s.Evaluate();
  CHECK(s.Params().GetString(VOLUMECLONER_STATUS).Utf8() == "0 MB from 2048 MB ");
}

TEST_CASE("settings: voxel size and offset are made safe to use", "[pipeline]") {
  fixture::StartedPlugin plugin;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    Vector size, offset;
    Vector expectSize, expectOffset;
  };
  const Row rows[] = {
      {"zero and negative edges", Vector(0, 5, -1), Vector(1, 2, 3), Vector(0.01, 5, 0.01), Vector(1, 2, 3)},
      {"non-finite edges and offset", Vector(nan, inf, 2), Vector(nan, -inf, 4), Vector(0.01, 0.01, 2),
       Vector(0, 0, 4)},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    HostContainer bc = HostContainer::Alloc();
    bc.SetVector(VOLUMECLONER_VOXEL_SIZE, row.size);
    bc.SetVector(VOLUMECLONER_OFFSET, row.offset);
    bc.SetLong(VOLUMECLONER_COMBINE_FRAMES, -4);
    bc.SetLong(VOLUMECLONER_VOXELIZER, 4);
    const BuildSettings s = ReadBuildSettings(bc, 0);
    CHECK(s.voxelSize == row.expectSize);
    CHECK(s.offset == row.expectOffset);
    CHECK(s.invVoxelSize.x == Approx(1.0 / row.expectSize.x));
    CHECK(s.combineFrames == 1);
    CHECK(s.voxelizer == 4);
    CHECK(ReadBuildSettings(bc, 3).voxelizer == -1);
    bc.Free();
  }
}

TEST_CASE("a build without a usable document or memory answers nothing", "[pipeline]") {
  SECTION("frame rate 0") {
    GeneratorScene s;
    Basic(s, 8);
    standin::SetDocumentFps(s.doc, 0);
    CHECK(s.Evaluate() == nullptr);
  }
  SECTION("no memory for the ring") {
    GeneratorScene s;
    Basic(s, 8);
    s.Params().SetLong(VOLUMECLONER_COMBINE_FRAMES, 4);
    standin::Host::Get().ClearLines();
    standin::Host::Get().FailAllocationAfter(0);
    CHECK(s.Evaluate() == nullptr);
    standin::Host::Get().FailAllocationAfter(-1);
    CHECK_FALSE(fixture::Lines().empty());
  }
}

TEST_CASE("a built generator leaves no host memory behind", "[pipeline]") {
  fixture::StartedPlugin plugin;
  const Int64 blocks = standin::Host::Get().LiveBlocks();
  {
    GeneratorScene s;
    Basic(s, 8);
    s.Params().SetLong(VOLUMECLONER_COMBINE_FRAMES, 3);
    s.Evaluate();
    s.SetFrame(1);
    standin::Touch(s.input);
    s.Evaluate();
  }
  CHECK(standin::Host::Get().LiveBlocks() == blocks);
}

TEST_CASE("the input is cloned in the form its kind and type ask for", "[pipeline]") {
  struct Row {
    Int32 kind;
    bool spline;
    Int32 form;
  };
  const Row rows[] = {
      {0, false, 2}, {0, true, 4}, {1, false, 4}, {1, true, 4}, {2, false, 1},
      {2, true, 1},  {3, false, 2}, {3, true, 4}, {7, false, 2},
  };
  for (const Row& row : rows) {
    INFO("kind " << row.kind << (row.spline ? ", spline" : ", polygon object"));
    BaseObject* input = row.spline ? standin::NewSplineObject({Vector(0, 0, 0), Vector(9, 0, 0)}, {}, false)
                                   : fixture::NewBox(5);
    GeneratorScene s(0, input);
    Basic(s, 8);
    s.Params().SetLong(VOLUMECLONER_INPUT_KIND, row.kind);
    s.Evaluate();
    CHECK(standin::LastCloneForm(s.generator) == row.form);
  }
}

TEST_CASE("the surface outputs are named by their builder", "[pipeline]") {
  struct Row {
    Int32 out;
    const char* name;
  };
  for (const Row& row : {Row{7, "Polygonize2Mesh"}, Row{10, "PolygonizeMesh"}}) {
    INFO("output mode " << row.out);
    GeneratorScene s;
    Basic(s, row.out);
    BaseObject* result = s.Evaluate();
    REQUIRE(result);
    CHECK(standin::NameOf(result) == row.name);
    CHECK(standin::TypeOf(result) == Opolygon);
  }
}
