// The two rules by which kept trees merge into the grid's tree.
#include <catch2/catch.hpp>
#include <tbb/task_arena.h>

#include <cmath>
#include <limits>
#include <optional>

#include "source/common/InsideFractionUnion.h"
#include "source/common/SignedDistanceUnion.h"
#include "source/common/TreeMerge.h"
#include "support/PluginFixture.h"

namespace {

// kInf and -kInf are distinct values the rules must order; kNaN compares false with everything.
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const openvdb::Coord kAt(3, -2, 17);

// What the grid holds at kAt after a merge: whether the voxel is active, and the distance and id
// of its value.
struct Outcome {
  bool active;
  float distance;
  std::uint32_t id;
};

// Merges a one-voxel source (id 2) into a target that holds nothing at the
// voxel or one value (id 1), as the build's grid does.
Outcome Merge(bool useMin, std::optional<float> target, float source) {
  DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());
  // The target voxel gets id 1 and the source id 2, so the id read back shows which side won.
  if (target) grid->tree().setValueOn(kAt, DistIdF(*target, 1));
  DistIdTree fresh(FreshTreeBackground());
  fresh.setValueOn(kAt, DistIdF(source, 2));
  if (useMin)
    MergeCachedTreeMin(grid->tree(), fresh);
  else
    MergeCachedTreeJoin(grid->tree(), fresh);
  // Where nothing was set, the grid's background comes back.
  const DistIdF v = grid->tree().getValue(kAt);
  return {grid->tree().isValueOn(kAt), v.distance, v.id};
}

// NaN never equals itself, so two NaNs count as the same here.
bool SameDistance(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

TEST_CASE("minimum and join rules over targets and sources", "[merge]") {
  struct Row {
    const char* name;
    std::optional<float> target;
    float source;
    bool minTakes;
    bool joinTakes;
  };
  // The rows agree with: min takes the source when source < target, an unset target counting as
  // +inf; join takes it when source > target, an unset target counting as -inf; any NaN or equal
  // value keeps the target. E.g. target -9, source -1: min keeps -9, join takes -1.
  const Row rows[] = {
      {"empty target, negative source", std::nullopt, -4.0f, true, true},
      {"empty target, positive source", std::nullopt, 0.3f, true, true},
      {"empty target, +inf source", std::nullopt, kInf, false, true},
      {"empty target, -inf source", std::nullopt, -kInf, true, false},
      {"empty target, NaN source", std::nullopt, kNaN, false, false},
      {"equal distances keep the target", -4.0f, -4.0f, false, false},
      {"closer source (d 1 over d 3)", -9.0f, -1.0f, false, true},
      {"farther source (d 3 over d 1)", -1.0f, -9.0f, true, false},
      {"positive source over negative target", -0.5f, 0.3f, false, true},
      {"zero source over zero target", 0.0f, 0.0f, false, false},
      {"zero source over nonzero target", -1.0f, 0.0f, false, true},
      {"NaN target keeps", kNaN, -1.0f, false, false},
      {"-inf target, finite source", -kInf, -1.0f, false, true},
  };
  for (const Row& row : rows) {
    for (bool useMin : {true, false}) {
      INFO(row.name << (useMin ? " [min]" : " [join]"));
      const bool takes = useMin ? row.minTakes : row.joinTakes;
      const Outcome out = Merge(useMin, row.target, row.source);
      if (takes) {
        CHECK(out.active);
        CHECK(SameDistance(out.distance, row.source));
        CHECK(out.id == 2u);
      } else if (row.target) {
        CHECK(out.active);
        CHECK(SameDistance(out.distance, *row.target));
        CHECK(out.id == 1u);
      } else {
        // Nothing taken into an unset target leaves the grid's background: inactive, +inf and
        // INVALID_IDX.
        CHECK_FALSE(out.active);
        CHECK(out.distance == kInf);
        CHECK(out.id == INVALID_IDX);
      }
    }
  }
}

TEST_CASE("merging leaves the source alone, skips its tiles, and is idempotent", "[merge]") {
  DistIdTree source(FreshTreeBackground());
  // 40 voxels at distinct coordinates (i, i % 7, -i), with distance -0.01 i and id i.
  for (int i = 0; i < 40; ++i) source.setValueOn(openvdb::Coord(i, i % 7, -i), DistIdF(-0.01f * i, i));
  // An active tile above leaf level is not visited.
  source.addTile(1, openvdb::Coord(800, 800, 800), DistIdF(-0.5f, 99), true);
  // This count includes the voxels of the active tile.
  const auto sourceVoxels = source.activeVoxelCount();

  for (bool useMin : {true, false}) {
    DistIdGrid::Ptr once = DistIdGrid::create(GridBackground());
    DistIdGrid::Ptr twice = DistIdGrid::create(GridBackground());
    // Both rules share a signature, so one pointer runs the same checks for each.
    auto merge = useMin ? MergeCachedTreeMin : MergeCachedTreeJoin;
    merge(once->tree(), source);
    merge(twice->tree(), source);
    // Merging the same source again meets equal values everywhere, which both rules keep, so twice
    // gives what once gave.
    merge(twice->tree(), source);
    // The source is left as it was.
    CHECK(source.activeVoxelCount() == sourceVoxels);
    // Only the 40 voxels arrive; those of the tile are not among them.
    CHECK(once->tree().activeVoxelCount() == 40);
    CHECK(twice->tree().activeVoxelCount() == 40);
    for (auto v = once->tree().cbeginValueOn(); v; ++v) {
      const DistIdF other = twice->tree().getValue(v.getCoord());
      CHECK(other.distance == v->distance);
      CHECK(other.id == v->id);
    }
    CHECK_FALSE(once->tree().isValueOn(openvdb::Coord(800, 800, 800)));

    // An empty source leaves the target unchanged.
    DistIdTree empty(FreshTreeBackground());
    merge(once->tree(), empty);
    CHECK(once->tree().activeVoxelCount() == 40);
  }
}

TEST_CASE("grid and fresh-tree backgrounds", "[merge]") {
  CHECK(GridBackground().distance == kInf);
  CHECK(GridBackground().id == INVALID_IDX);
  // Fresh trees read FLT_MAX where unset, grids +inf; both use INVALID_IDX.
  CHECK(FreshTreeBackground().distance == std::numeric_limits<float>::max());
  CHECK(FreshTreeBackground().id == INVALID_IDX);
}

namespace {

// A kept tree: active voxels hold a band's values, inactive ones side values.
struct Voxel {
  int x;
  float value;
  bool active;
  // y and z default to 0, so voxels given only x, value and state lie on the row y = z = 0.
  int y = 0;
  int z = 0;
};

// Active voxels take the band value, inactive ones are set off with the side value; every voxel
// gets id 7, which active results of the union must carry.
DistIdTree::Ptr KeptTree(const std::vector<Voxel>& voxels) {
  auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
  for (const Voxel& v : voxels) {
    if (v.active)
      tree->setValueOn(openvdb::Coord(v.x, v.y, v.z), DistIdF(v.value, 7));
    else
      tree->setValueOff(openvdb::Coord(v.x, v.y, v.z), DistIdF(v.value, 7));
  }
  return tree;
}

}  // namespace

TEST_CASE("inside fractions unite as the solids: the value of the frame most inside", "[merge]") {
  fixture::StartedPlugin plugin;
  // Every row asks for the voxel at x = 10; the frames unite in the order given.
  struct Row {
    const char* name;
    std::vector<std::vector<Voxel>> frames;
    bool active;
    float value;
  };
  // The rows agree with: a band voxel stays active only where no frame has a nonzero count there;
  // a nonzero count beats a band value, the larger magnitude wins between counts (-1 over 0, 2
  // over 1), the larger wins between band values; a frame with nothing at x = 10 gives the side
  // value first met going down x on the same row within its leaves, or 0 if there is none.
  const Row rows[] = {
      {"one frame's side value", {{{10, 1.0f, false}}}, false, 1.0f},
      {"a band value over a count outside", {{{10, 0.4f, true}}, {{10, 0.0f, false}}}, true, 0.4f},
      {"... also of a later frame", {{{10, 0.0f, false}}, {{10, 0.4f, true}}}, true, 0.4f},
      {"a band value of 0 over a count of 0", {{{10, 0.0f, false}}, {{10, 0.0f, true}}}, true, 0.0f},
      {"the larger of two band values", {{{10, 0.3f, true}}, {{10, 0.6f, true}}}, true, 0.6f},
      {"a band voxel inside another frame is inside", {{{10, 0.4f, true}}, {{10, 1.0f, false}}}, false, 1.0f},
      {"... also where the band is whole", {{{10, 1.0f, true}}, {{10, 1.0f, false}}}, false, 1.0f},
      {"... and where the other frame's count is met going down x",
       {{{10, 0.4f, true}}, {{5, 1.0f, false}, {20, 0.0f, false}}}, false, 1.0f},
      {"inside over outside", {{{10, 0.0f, false}}, {{10, 1.0f, false}}}, false, 1.0f},
      {"inside over outside, slots swapped", {{{10, 1.0f, false}}, {{10, 0.0f, false}}}, false, 1.0f},
      {"inside over outside, wound the other way", {{{10, 0.0f, false}}, {{10, -1.0f, false}}}, false, -1.0f},
      {"inside two solids over inside one", {{{10, 1.0f, false}}, {{10, 2.0f, false}}}, false, 2.0f},
      {"a frame without one there: the side value first met going down x",
       {{{10, 0.0f, false}}, {{5, 1.0f, false}, {20, 0.0f, false}}}, false, 1.0f},
      {"... not a farther one", {{{10, 0.0f, false}}, {{8, 0.0f, false}, {5, 1.0f, false}, {20, 0.0f, false}}}, false,
       0.0f},
      {"... across leaves without any", {{{10, 0.0f, false}}, {{-40, 1.0f, false}, {40, 0.0f, false}}}, false, 1.0f},
      {"... nor one of another row", {{{10, 0.0f, false}}, {{50, 1.0f, false}, {-50, 1.0f, false, 5}}}, false, 0.0f},
      {"... and 0 beyond the frame's leaves", {{{10, 0.0f, false}}, {{100, 1.0f, false}}}, false, 0.0f},
      {"a voxel no frame holds: the count of the frame it lies in",
       {{{5, 1.0f, false}, {20, 0.0f, false}}, {{12, 0.4f, true}}}, false, 1.0f},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    HostArray<DistIdTree::Ptr> ring;
    for (const auto& frame : row.frames) REQUIRE(ring.Append(KeptTree(frame)));
    // A null slot in the ring must be skipped.
    ring.Append(DistIdTree::Ptr());  // an empty slot
    DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());
    REQUIRE(UniteInsideFractions(grid->tree(), ring));
    const openvdb::Coord at(10, 0, 0);
    CHECK(grid->tree().isValueOn(at) == row.active);
    CHECK(grid->tree().getValue(at).distance == row.value);
    // Inactive results carry INVALID_IDX, not the frames' id.
    CHECK(grid->tree().getValue(at).id == (row.active ? 7u : INVALID_IDX));
    // A voxel of the same leaf that no frame holds, in a row where none has
    // a value: outside, but where the frames are alike, as each leaves it.
    const openvdb::Coord unheld(10, 2, 0);
    CHECK_FALSE(grid->tree().isValueOn(unheld));
    CHECK(grid->tree().getValue(unheld).distance == (row.frames.size() == 1 ? kInf : 0.0f));
  }
}

TEST_CASE("inside fractions unite row of leaves by row of leaves, however the rows share the threads", "[merge]") {
  // Rows of leaves one above the other in z: in each lower row the first
  // frame ends inside (a side value of 1, carried to the row's end); the row
  // above holds only the second frame, and no count of the first may reach
  // it. On one thread the scheduler gives a range many rows (thousands of
  // rows: a few dozen do not make it).
  fixture::StartedPlugin plugin;
  // 1024 pairs make 2048 rows of leaves: z = 16 j for the lower and 16 j + 8 for the upper.
  constexpr int kPairs = 1024;
  std::vector<Voxel> lower, upper;
  for (int j = 0; j < kPairs; ++j) {
    // Lower rows: the first frame holds an inside value of 1 at x = 0, so x = 5 on that row must
    // read 1.
    lower.push_back({0, 1.0f, false, 0, 16 * j});
    // Upper rows: only the second frame, with 0 at x = 0; both x = 0 and x = 5 must read 0, not a
    // 1 carried from the row below.
    upper.push_back({0, 0.0f, false, 0, 16 * j + 8});
  }
  HostArray<DistIdTree::Ptr> ring;
  REQUIRE(ring.Append(KeptTree(lower)));
  REQUIRE(ring.Append(KeptTree(upper)));
  auto unite = [&ring] {
    DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());
    REQUIRE(UniteInsideFractions(grid->tree(), ring));
    int wrong = 0, first = -1;  // pairs of rows, and the lowest wrong one
    for (int j = 0; j < kPairs; ++j) {
      const bool right = grid->tree().getValue(openvdb::Coord(5, 0, 16 * j)).distance == 1.0f &&
                         grid->tree().getValue(openvdb::Coord(0, 0, 16 * j + 8)).distance == 0.0f &&
                         grid->tree().getValue(openvdb::Coord(5, 0, 16 * j + 8)).distance == 0.0f;
      // wrong++ == 0 is true only the first time, so first records the lowest wrong pair.
      if (!right && wrong++ == 0) first = j;
    }
    INFO(wrong << " pairs of rows wrong, the first at z = " << 16 * first);
    CHECK(wrong == 0);
  };
  SECTION("on the scheduler's threads") { unite(); }
  // A one-thread arena hands the union large ranges, the case where a value could leak from one
  // row to the next.
  SECTION("on one thread") { tbb::task_arena(1).execute(unite); }
}

TEST_CASE("united inside fractions: the kept trees stay as they were, and a break stops the union", "[merge]") {
  fixture::StartedPlugin plugin;
  HostArray<DistIdTree::Ptr> ring;
  // Frame 0 holds an inside 1 at x = 1, a band value at 2 and 0 at 3; frame 1 holds 1 at -30 and 0
  // at 20, so going down x from 1, 2 or 3 it meets the 1 at -30.
  REQUIRE(ring.Append(KeptTree({{1, 1.0f, false}, {2, 0.5f, true}, {3, 0.0f, false}})));
  REQUIRE(ring.Append(KeptTree({{-30, 1.0f, false}, {20, 0.0f, false}})));
  DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());
  REQUIRE(UniteInsideFractions(grid->tree(), ring));
  CHECK(grid->tree().getValue(openvdb::Coord(3, 0, 0)).distance == 1.0f);  // inside the second frame
  CHECK_FALSE(grid->tree().isValueOn(openvdb::Coord(2, 0, 0)));          // and so is the band voxel
  // The first kept tree still holds its own 0 at x = 3 and its one active voxel: the union wrote
  // only into the grid.
  CHECK(ring[0]->getValue(openvdb::Coord(3, 0, 0)).distance == 0.0f);
  CHECK(ring[0]->activeVoxelCount() == 1);
  CHECK(ring[1]->activeVoxelCount() == 0);

  standin::Host& host = standin::Host::Get();
  // A stop at the first poll: given the interrupter, the union must return false.
  host.StopAfterPolls(0);
  BaseThreadInterrupter interrupter(standin::ThreadRecord());
  DistIdGrid::Ptr stopped = DistIdGrid::create(GridBackground());
  CHECK_FALSE(UniteInsideFractions(stopped->tree(), ring, &interrupter));
  host.StopAfterPolls(-1);
}

namespace {

// A signed-distance tree as the level-set and particle voxelizers leave it:
// band voxels active (id 10 + x), an inside of inactive -FLT_MAX values and
// tiles, FLT_MAX outside.
struct SignedVoxel {
  int x;
  float distance;
  // Voxels are band voxels unless marked otherwise.
  bool active = true;
};

DistIdTree::Ptr SignedTree(const std::vector<SignedVoxel>& voxels, std::uint32_t idBase,
                           std::optional<openvdb::Coord> insideTile = std::nullopt) {
  auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
  const float far = std::numeric_limits<float>::max();
  // An inactive level-1 tile of -FLT_MAX marks a block of inside, added before the voxels.
  if (insideTile) tree->addTile(1, *insideTile, DistIdF(-far), false);
  for (const SignedVoxel& v : voxels) {
    const openvdb::Coord at(v.x, 0, 0);
    // Band voxels get id idBase + x, so the id read back names both frame and voxel (base 100 at x
    // = 10 gives 110); inactive voxels carry only a distance, -FLT_MAX inside or FLT_MAX outside
    // in the rows below.
    if (v.active)
      tree->setValueOn(at, DistIdF(v.distance, idBase + std::uint32_t(v.x)));
    else
      tree->setValueOff(at, DistIdF(v.distance));
  }
  return tree;
}

}  // namespace

TEST_CASE("signed distances unite as the solids: the smallest distance, inside values and tiles kept",
          "[merge]") {
  fixture::StartedPlugin plugin;
  const float far = std::numeric_limits<float>::max();
  // Every row asks for the voxel at x = 10 after the frames unite in the order given.
  struct Row {
    const char* name;
    std::vector<DistIdTree::Ptr> frames;
    bool active;
    float distance;
    std::uint32_t id;
  };
  // The rows agree with: the smaller distance wins with its id and a tie keeps the earlier frame;
  // a band voxel inside any frame's inactive inside value or inside tile, in either order, becomes
  // inactive -inf with INVALID_IDX; an inactive FLT_MAX outside does not displace a band voxel.
  const Row rows[] = {
      {"one frame's band voxel", {SignedTree({{10, 0.5f}}, 100)}, true, 0.5f, 110},
      {"the smaller distance with its id", {SignedTree({{10, 0.5f}}, 100), SignedTree({{10, -0.5f}}, 200)}, true,
       -0.5f, 210},
      {"... of either frame", {SignedTree({{10, -0.5f}}, 100), SignedTree({{10, 0.5f}}, 200)}, true, -0.5f, 110},
      {"equal distances keep the earlier frame's id", {SignedTree({{10, 1.0f}}, 100), SignedTree({{10, 1.0f}}, 200)},
       true, 1.0f, 110},
      {"a band voxel inside another frame's inactive inside is inside",
       {SignedTree({{10, 0.5f}}, 100), SignedTree({{9, 0.0f}, {10, -far, false}}, 200)}, false, -kInf, INVALID_IDX},
      {"... and inside another frame's inside tile",
       {SignedTree({{10, 0.5f}}, 100), SignedTree({{20, 0.0f}}, 200, openvdb::Coord(8, 0, 0))}, false, -kInf,
       INVALID_IDX},
      {"... also when that frame comes first",
       {SignedTree({{20, 0.0f}}, 200, openvdb::Coord(8, 0, 0)), SignedTree({{10, 0.5f}}, 100)}, false, -kInf,
       INVALID_IDX},
      {"an inside value alone stays inside", {SignedTree({{9, 0.0f}, {10, -far, false}}, 100)}, false, -kInf,
       INVALID_IDX},
      {"outside both: the band voxel", {SignedTree({{10, 1.5f}}, 100), SignedTree({{9, 0.0f}, {10, far, false}}, 200)},
       true, 1.5f, 110},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    HostArray<DistIdTree::Ptr> ring;
    for (const DistIdTree::Ptr& frame : row.frames) REQUIRE(ring.Append(frame));
    // A null slot in the ring must be skipped.
    ring.Append(DistIdTree::Ptr());  // an empty slot
    std::vector<openvdb::Index64> before;
    for (const DistIdTree::Ptr& frame : row.frames) before.push_back(frame->activeVoxelCount());
    DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());
    REQUIRE(UniteSignedDistances(grid->tree(), ring));
    const openvdb::Coord at(10, 0, 0);
    CHECK(grid->tree().isValueOn(at) == row.active);
    CHECK(grid->tree().getValue(at).distance == row.distance);
    CHECK(grid->tree().getValue(at).id == row.id);
    // A voxel that no frame covers reads the grid's +inf.
    CHECK(grid->tree().getValue(openvdb::Coord(10, 300, 0)).distance == kInf);  // outside everything
    // Active counts unchanged: the union did not alter the frames.
    for (std::size_t k = 0; k < row.frames.size(); ++k) CHECK(row.frames[k]->activeVoxelCount() == before[k]);
  }

  standin::Host& host = standin::Host::Get();
  // The same break as for inside fractions: a stop at the first poll must make the union return
  // false.
  host.StopAfterPolls(0);
  BaseThreadInterrupter interrupter(standin::ThreadRecord());
  HostArray<DistIdTree::Ptr> ring;
  REQUIRE(ring.Append(SignedTree({{10, 0.5f}}, 100)));
  DistIdGrid::Ptr stopped = DistIdGrid::create(GridBackground());
  CHECK_FALSE(UniteSignedDistances(stopped->tree(), ring, &interrupter));
  host.StopAfterPolls(-1);
}
