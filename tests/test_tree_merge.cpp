// The two rules by which kept trees merge into the grid's tree.
#include <catch2/catch.hpp>

#include <cmath>
#include <limits>
#include <optional>

#include "source/common/TreeMerge.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const openvdb::Coord kAt(3, -2, 17);

struct Outcome {
  bool active;
  float distance;
  std::uint32_t id;
};

// Merges a one-voxel source (id 2) into a target that holds nothing at the
// voxel or one value (id 1), as the build's grid does.
Outcome Merge(bool useMin, std::optional<float> target, float source) {
  DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());
  if (target) grid->tree().setValueOn(kAt, DistIdF(*target, 1));
  DistIdTree fresh(FreshTreeBackground());
  fresh.setValueOn(kAt, DistIdF(source, 2));
  if (useMin)
    MergeCachedTreeMin(grid->tree(), fresh);
  else
    MergeCachedTreeJoin(grid->tree(), fresh);
  const DistIdF v = grid->tree().getValue(kAt);
  return {grid->tree().isValueOn(kAt), v.distance, v.id};
}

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
        CHECK_FALSE(out.active);
        CHECK(out.distance == kInf);
        CHECK(out.id == INVALID_IDX);
      }
    }
  }
}

TEST_CASE("merging leaves the source alone, skips its tiles, and is idempotent", "[merge]") {
  DistIdTree source(FreshTreeBackground());
  for (int i = 0; i < 40; ++i) source.setValueOn(openvdb::Coord(i, i % 7, -i), DistIdF(-0.01f * i, i));
  // An active tile above leaf level is not visited.
  source.addTile(1, openvdb::Coord(800, 800, 800), DistIdF(-0.5f, 99), true);
  const auto sourceVoxels = source.activeVoxelCount();

  for (bool useMin : {true, false}) {
    DistIdGrid::Ptr once = DistIdGrid::create(GridBackground());
    DistIdGrid::Ptr twice = DistIdGrid::create(GridBackground());
    auto merge = useMin ? MergeCachedTreeMin : MergeCachedTreeJoin;
    merge(once->tree(), source);
    merge(twice->tree(), source);
    merge(twice->tree(), source);
    CHECK(source.activeVoxelCount() == sourceVoxels);
    CHECK(once->tree().activeVoxelCount() == 40);
    CHECK(twice->tree().activeVoxelCount() == 40);
    for (auto v = once->tree().cbeginValueOn(); v; ++v) {
      const DistIdF other = twice->tree().getValue(v.getCoord());
      CHECK(other.distance == v->distance);
      CHECK(other.id == v->id);
    }
    CHECK_FALSE(once->tree().isValueOn(openvdb::Coord(800, 800, 800)));

    DistIdTree empty(FreshTreeBackground());
    merge(once->tree(), empty);
    CHECK(once->tree().activeVoxelCount() == 40);
  }
}

TEST_CASE("grid and fresh-tree backgrounds", "[merge]") {
  CHECK(GridBackground().distance == kInf);
  CHECK(GridBackground().id == INVALID_IDX);
  CHECK(FreshTreeBackground().distance == std::numeric_limits<float>::max());
  CHECK(FreshTreeBackground().id == INVALID_IDX);
}
