// Builds that voxelize: combining frames, user breaks, and the clone sources
// of the default output.
#include <catch2/catch.hpp>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <limits>
#include <set>

#include "support/SquareScene.h"

using fixture::GeneratorScene;

namespace {

// The default voxelizer and output at a coarse voxel size.
void Defaults(const GeneratorScene& s, Int32 n) {
  HostContainer p = s.Params();
  p.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(2, 2, 2));
  p.SetLong(VOLUMECLONER_VOXELIZER, 4);
  p.SetLong(VOLUMECLONER_OUTPUT_MODE, 0);
  p.SetLong(VOLUMECLONER_COMBINE_FRAMES, n);
}

// Places the input far apart per frame, so each frame's voxels are its own.
void MoveTo(const GeneratorScene& s, Int32 frame) {
  Matrix m;
  m.off = Vector(frame * 100.0, 0, 0);
  standin::SetLocalMatrix(s.input, m);
  s.SetFrame(frame);
}

Int64 BuildAt(const GeneratorScene& s, Int32 frame) {
  MoveTo(s, frame);
  s.Evaluate();
  return s.Data().voxelCount;
}

}  // namespace

TEST_CASE("combining frames through the ring", "[pipeline][ring]") {
  GeneratorScene s(1);
  Defaults(s, 1);
  const Int64 one = BuildAt(s, 1);
  REQUIRE(one > 0);

  SECTION("N = 3 over frames 1 to 4 holds frames 2, 3 and 4; frame 0 holds itself alone") {
    s.Params().SetLong(VOLUMECLONER_COMBINE_FRAMES, 3);
    for (Int32 frame = 1; frame <= 4; ++frame) BuildAt(s, frame);
    CHECK(s.Data().voxelCount == 3 * one);
    // The near face of the box at frame 1 (x = 90) is gone, the one at frame 2 (x = 190) kept.
    CHECK_FALSE(s.Data().grid->tree().isValueOn(openvdb::Coord(45, 0, 0)));
    CHECK(s.Data().grid->tree().isValueOn(openvdb::Coord(95, 0, 0)));
    CHECK(BuildAt(s, 0) == one);
  }
  SECTION("a parameter change at one frame replaces that frame's tree") {
    s.Params().SetLong(VOLUMECLONER_COMBINE_FRAMES, 3);
    BuildAt(s, 2);
    BuildAt(s, 3);
    s.Params().SetReal(VOLUMECLONER_RADIUS, 1.5);
    s.Evaluate();
    const Int64 wider = s.Data().voxelCount;
    s.Params().SetReal(VOLUMECLONER_RADIUS, 0.8);
    s.Evaluate();
    // Frame 1 was built with N = 1 and never kept: frames 2 and 3, one tree each.
    CHECK(s.Data().voxelCount == 2 * one);
    CHECK(wider > 2 * one);
  }
  SECTION("N = 1 never accumulates") {
    BuildAt(s, 2);
    CHECK(BuildAt(s, 3) == one);
  }
}

TEST_CASE("a user break discards the build and keeps what the last one left", "[pipeline]") {
  GeneratorScene s(1);
  Defaults(s, 3);
  const Int64 one = BuildAt(s, 1);
  REQUIRE(one > 0);
  const Int32 lastFrame = s.Data().ring.lastFrame;
  const auto kept = s.Data().ring.trees[0];

  standin::Host::Get().StopAfterPolls(0);
  standin::Host::Get().ClearLines();
  MoveTo(s, 2);
  CHECK(s.Evaluate() == nullptr);
  standin::Host::Get().StopAfterPolls(-1);

  CHECK(fixture::CountLines("< User Break !!! >") == 1);
  CHECK_FALSE(s.Data().grid);
  CHECK(s.Data().voxelCount == one);
  CHECK(s.Data().ring.lastFrame == lastFrame);
  CHECK(s.Data().ring.trees[0] == kept);
  CHECK(s.Data().ring.trees[1] == nullptr);
}

TEST_CASE("clone sources: the children after the input, or a generated cube", "[pipeline]") {
  GeneratorScene s;
  Defaults(s, 1);
  s.Params().SetBool(VOLUMECLONER_UNIFORM_SIZE, true);
  BaseObject* cubeClones = s.Evaluate();
  REQUIRE(cubeClones);
  CHECK(standin::NameOf(cubeClones) == "VoxelClones");
  const Int64 voxels = s.Data().voxelCount;
  CHECK(standin::PointsOf(cubeClones).size() == std::size_t(8 * voxels));

  // A triangle as the second child: three points per kept voxel.
  BaseObject* triangle = standin::NewPolygonObject({Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)}, {{0, 1, 2, 2}});
  standin::InsertObject(s.doc, triangle, s.generator);
  BaseObject* triangles = s.Evaluate();
  REQUIRE(triangles);
  CHECK(standin::PointsOf(triangles).size() == std::size_t(3 * voxels));
  CHECK(standin::PolygonsOf(triangles).size() == std::size_t(voxels));

  // Removing it brings the cube back.
  standin::FreeObject(triangle);
  BaseObject* cubesAgain = s.Evaluate();
  REQUIRE(cubesAgain);
  CHECK(standin::PointsOf(cubesAgain).size() == std::size_t(8 * voxels));
}

TEST_CASE("a default build places one cube at every voxel of the band", "[pipeline]") {
  GeneratorScene s;
  Defaults(s, 1);
  BaseObject* result = s.Evaluate();
  REQUIRE(result);
  const auto points = standin::PointsOf(result);
  const auto polygons = standin::PolygonsOf(result);
  const Int64 voxels = s.Data().voxelCount;
  REQUIRE(voxels > 0);
  CHECK(points.size() == std::size_t(8 * voxels));
  CHECK(polygons.size() == std::size_t(6 * voxels));
  // Each cube's centre is a voxel position within the band around the box (half-size 10).
  for (std::size_t i = 0; i < points.size(); i += 8) {
    Vector centre;
    for (int k = 0; k < 8; ++k) centre += points[i + k] * 0.125;
    const double near = std::max({std::abs(centre.x), std::abs(centre.y), std::abs(centre.z)});
    INFO("cube centred at " << centre.x << ", " << centre.y << ", " << centre.z);
    CHECK(std::remainder(centre.x, 2.0) == Approx(0.0).margin(1e-9));
    CHECK(std::remainder(centre.y, 2.0) == Approx(0.0).margin(1e-9));
    CHECK(std::remainder(centre.z, 2.0) == Approx(0.0).margin(1e-9));
    CHECK(std::abs(near - 10.0) <= 1.6 + 1e-9);
  }
}

TEST_CASE("the threads setting: 2 keeps the voxelizers on the building thread, 1 lets workers help",
          "[pipeline][threads]") {
  // 128 x 96 quads: far more than the dual voxelizer's 64 records and the
  // scanning voxelizers' 2048 polygons, so that workers are asked to help.
  GeneratorScene s(0, fixture::NewTorus(128, 96, 20.0, 6.0, Vector(0.13, 0.27, 0.41)));
  HostContainer p = s.Params();
  p.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(0.5));
  p.SetLong(VOLUMECLONER_OUTPUT_MODE, 8);  // no output builder, which may use workers whatever the setting
  standin::Host& host = standin::Host::Get();
  // Four threads on any machine: on one CPU the scheduler has no worker, and
  // the two settings could not be told apart.
  const tbb::global_control allow(tbb::global_control::max_allowed_parallelism, 4);
  tbb::task_arena arena(4);
  Int64 helped = 0;
  for (const Int32 voxelizer : {0, 1, 4}) {
    for (const Int32 threads : {2, 1}) {
      INFO("voxelizer " << voxelizer << ", threads " << threads);
      p.SetLong(VOLUMECLONER_VOXELIZER, voxelizer);
      p.SetLong(VOLUMECLONER_THREADS, threads);
      host.StopAfterPolls(std::numeric_limits<Int64>::max());  // counts the polls, never stops
      arena.execute([&] { s.Evaluate(); });
      const Int64 polls = host.StopPolls(), fromWorkers = host.StopPollsFromOtherThreads();
      host.StopAfterPolls(-1);
      REQUIRE(s.Data().voxelCount > 0);
      CHECK(polls > 0);
      if (threads == 2) CHECK(fromWorkers == 0);
      else helped += fromWorkers;
    }
  }
  // Whether a worker takes a piece is the scheduler's choice; over three
  // large inputs one does.
  CHECK(helped > 0);
}

TEST_CASE("edges only reaches the voxelizers that measure to edges", "[pipeline]") {
  // A box of half-size 10 at voxel size 1: its faces' band holds far more
  // voxels than the tubes around its edges.
  GeneratorScene s;
  HostContainer p = s.Params();
  p.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(1.0));
  p.SetLong(VOLUMECLONER_OUTPUT_MODE, 8);
  for (const Int32 voxelizer : {0, 1, 2}) {
    INFO("voxelizer " << voxelizer);
    p.SetLong(VOLUMECLONER_VOXELIZER, voxelizer);
    p.SetBool(VOLUMECLONER_EDGES_ONLY, false);
    s.Evaluate();
    const Int64 faces = s.Data().voxelCount;
    p.SetBool(VOLUMECLONER_EDGES_ONLY, true);
    s.Evaluate();
    const Int64 edges = s.Data().voxelCount;
    CHECK(edges > 0);
    CHECK(edges < faces / 2);
  }
}

TEST_CASE("voxelizer 0 with nothing to voxelize keeps the last grid", "[pipeline]") {
  GeneratorScene s;
  Defaults(s, 1);
  s.Evaluate();
  const Int64 voxels = s.Data().voxelCount;
  REQUIRE(voxels > 0);
  auto grid = s.Data().grid;

  BaseObject* input = s.input;
  standin::FreeObject(input);
  standin::InsertObject(s.doc, standin::NewPointObject({Vector(1, 2, 3)}), s.generator);
  s.Params().SetLong(VOLUMECLONER_VOXELIZER, 0);
  CHECK(s.Evaluate() == nullptr);
  CHECK(s.Data().voxelCount == voxels);
  CHECK(s.Data().grid == grid);
}

namespace {

// The centres of the cubes "VoxelClones" holds, eight points per cube.
std::multiset<std::array<double, 3>> CubeCentres(const BaseObject* clones) {
  const std::vector<Vector> points = standin::PointsOf(clones);
  std::multiset<std::array<double, 3>> centres;
  for (std::size_t i = 0; i + 8 <= points.size(); i += 8) {
    Vector c;
    for (int k = 0; k < 8; ++k) c += points[i + k] * 0.125;
    centres.insert({std::round(c.x * 1e6) / 1e6, std::round(c.y * 1e6) / 1e6, std::round(c.z * 1e6) / 1e6});
  }
  return centres;
}

}  // namespace

TEST_CASE("the cloner keeps the voxels within the threshold's range, placed by the build's settings", "[pipeline]") {
  using fixture::kOffset;
  using fixture::kVoxel;
  const auto band = fixture::SquareBand(fixture::kSquare, fixture::kRadius);
  const Vector even(0.5, 0, 0), odd(0, 0, -0.25), scale(0.5, 1, 1.5);
  // Every threshold lies below the band's radius, so the range decides; the
  // band holds the values 0, -1 and -2 (squared voxel distances).
  struct Row {
    double t;
    std::size_t kept;
  };
  const Row rows[] = {{0.8, 25}, {1.2, 25 + 70}, {1.45, 25 + 70 + 44}, {-1.2, 25 + 70}, {0.0, 25}};
  for (const Row& row : rows) {
    INFO("threshold " << row.t);
    GeneratorScene s(0, fixture::NewSquare());
    fixture::OnSquare(s, 0, row.t);
    HostContainer p = s.Params();
    p.SetVector(VOLUMECLONER_ROW_OFFSET_EVEN, even);
    p.SetVector(VOLUMECLONER_ROW_OFFSET_ODD, odd);
    p.SetVector(VOLUMECLONER_CLONE_SCALE, scale);
    BaseObject* clones = s.Evaluate();
    REQUIRE(clones);
    const std::vector<openvdb::Coord> kept = fixture::KeptVoxels(band, row.t);
    CHECK(kept.size() == row.kept);
    std::multiset<std::array<double, 3>> expected;
    for (const openvdb::Coord& c : kept) {
      const Vector at = Mul(Vector(c.x(), c.y(), c.z()), kVoxel) + kOffset + ((c.y() & 1) ? odd : even);
      expected.insert({std::round(at.x * 1e6) / 1e6, std::round(at.y * 1e6) / 1e6, std::round(at.z * 1e6) / 1e6});
    }
    CHECK(CubeCentres(clones) == expected);
    // The generated cube is a voxel times the clone scale.
    const std::vector<Vector> points = standin::PointsOf(clones);
    Vector lo = points[0], hi = points[0];
    for (int k = 1; k < 8; ++k) {
      lo = Vector(std::min(lo.x, points[k].x), std::min(lo.y, points[k].y), std::min(lo.z, points[k].z));
      hi = Vector(std::max(hi.x, points[k].x), std::max(hi.y, points[k].y), std::max(hi.z, points[k].z));
    }
    CHECK((hi - lo).x == Approx(kVoxel.x * scale.x));
    CHECK((hi - lo).y == Approx(kVoxel.y * scale.y));
    CHECK((hi - lo).z == Approx(kVoxel.z * scale.z));
  }
}

TEST_CASE("a break during the output returns nothing and keeps no half-built output", "[pipeline]") {
  standin::Host& host = standin::Host::Get();
  // The voxel cloner polls before each leaf. (The surface outputs poll only in
  // their smoothing, which their own tests break.)
  for (Int32 out : {0}) {
    INFO("output mode " << out);
    GeneratorScene s(0, fixture::NewSquare());
    fixture::OnSquare(s, 12);
    // Count the polls of the input and the voxelizer alone: a build without output.
    host.StopAfterPolls(Int64(1) << 40);
    REQUIRE(s.Evaluate() == nullptr);
    const Int64 beforeOutput = host.StopPolls();

    s.Params().SetLong(VOLUMECLONER_OUTPUT_MODE, out);
    host.StopAfterPolls(beforeOutput);  // the first poll of the output stops
    host.ClearLines();
    CHECK(s.Evaluate() == nullptr);
    const Int64 polls = host.StopPolls();
    host.StopAfterPolls(-1);
    CHECK(polls > beforeOutput);  // the output was asked, and stopped
    CHECK(fixture::CountLines("< User Break !!! >") == 1);
    CHECK(s.Data().voxelCount == Int64(fixture::SquareBand(fixture::kSquare, fixture::kRadius).size()));

    // Nothing of the broken build was kept: the next one builds the whole output.
    BaseObject* whole = s.Evaluate();
    REQUIRE(whole);
    if (out == 0) CHECK(standin::PointsOf(whole).size() == 8 * 25);
    CHECK_FALSE(standin::PointsOf(whole).empty());
  }
}

TEST_CASE("editing a clone source or one of its children rebuilds, except for instances", "[pipeline]") {
  // Output 2 (instances) refers to its sources instead of copying them, so
  // they are no dependencies of it.
  for (Int32 out : {0, 8, 2}) {
    INFO("output mode " << out);
    GeneratorScene s(0, fixture::NewSquare());
    fixture::OnSquare(s, out);
    s.Params().SetBool(VOLUMECLONER_CONSOLE_LOG, true);
    BaseObject* source = standin::NewPolygonObject({Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)}, {{0, 1, 2, 2}});
    BaseObject* child = standin::NewObject(Onull, "Child");
    standin::InsertObject(s.doc, source, s.generator);
    standin::InsertObject(s.doc, child, source);
    s.Evaluate();
    const std::vector<BaseObject*> dependencies = standin::DependenciesOf(s.generator);
    auto depends = [&](BaseObject* o) { return std::count(dependencies.begin(), dependencies.end(), o) > 0; };
    CHECK(depends(source) == (out != 2));
    CHECK(depends(child) == (out != 2));
    if (out == 2) continue;  // no builder yet: without a cached output every evaluation builds

    for (BaseObject* edited : {source, child}) {
      INFO((edited == source ? "the source" : "its child"));
      standin::Host::Get().ClearLines();
      s.Evaluate();
      REQUIRE(fixture::Lines().empty());  // unchanged: the cache, no build
      standin::Touch(edited);
      s.Evaluate();
      CHECK(fixture::CountLines(" --------------------------- ") == 1);  // a build's first line
    }
  }
}

TEST_CASE("with every allocation failing from the n-th on a build answers one line and nothing, or all", "[pipeline][memory]") {
  fixture::StartedPlugin plugin;
  standin::Host& host = standin::Host::Get();
  struct Row {
    Int32 voxelizer, out;
  };
  for (const Row& row : {Row{4, 0}, Row{4, 7}, Row{4, 8}, Row{0, 0}, Row{0, 10}}) {
    const Int32 out = row.out;
    INFO("voxelizer " << row.voxelizer << ", output mode " << out);
    std::string name;
    std::size_t points = 0;
    {
      GeneratorScene s(0, fixture::NewSquare());
      fixture::OnSquare(s, out);
      s.Params().SetLong(VOLUMECLONER_VOXELIZER, row.voxelizer);
      BaseObject* whole = s.Evaluate();
      REQUIRE(whole);
      name = standin::NameOf(whole);
      points = standin::PointsOf(whole).size();
    }
    int failed = 0;
    for (Int64 n = 0; n < 64; ++n) {  // a build of the square makes a dozen allocations or so
      INFO("allocations from the " << n << "-th on fail");
      const Int64 blocks = host.LiveBlocks();
      {
        GeneratorScene s(0, fixture::NewSquare());
        fixture::OnSquare(s, out);
        s.Params().SetLong(VOLUMECLONER_VOXELIZER, row.voxelizer);
        host.ClearLines();
        host.FailAllocationsFrom(n);
        BaseObject* result = s.Evaluate();
        host.FailAllocationsFrom(-1);
        const auto lines = fixture::Lines();
        if (result) {
          CHECK(standin::NameOf(result) == name);
          CHECK(standin::PointsOf(result).size() == points);
          CHECK(lines.empty());
        } else {
          ++failed;
          for (const std::string& line : lines) UNSCOPED_INFO(line);
          CHECK(lines.size() == 1);
        }
        // Nothing half-built was kept: the next build makes the whole output.
        standin::Touch(s.input);
        BaseObject* again = s.Evaluate();
        REQUIRE(again);
        CHECK(standin::PointsOf(again).size() == points);
      }
      CHECK(host.LiveBlocks() == blocks);
    }
    CHECK(failed > 0);
  }
}
