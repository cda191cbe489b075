// The generator object's life: made from host memory, and freed with every
// tree it refers to.
#include <catch2/catch.hpp>

#include <memory>

#include "source/RuverIdavid/RuverIdavid.h"
#include "support/PluginFixture.h"

// Live host blocks are counted around the object's life: Alloc must add exactly one block and
// Destroy(1) must return the count to where it started, while every field in between reads as
// empty, zero or false.
TEST_CASE("a new object starts empty and frees only its own memory", "[object]") {
  fixture::StartedPlugin plugin;
  const Int64 blocks = standin::Host::Get().LiveBlocks();
  auto* object = static_cast<BrickleObject*>(BrickleObject::Alloc());
  REQUIRE(object);
  CHECK(standin::Host::Get().LiveBlocks() == blocks + 1);
  CHECK_FALSE(object->grid);
  CHECK(object->ring.trees.Count() == 0);
  CHECK(object->ring.cursor == 0);
  CHECK(object->ring.lastFrame == 0);
  CHECK_FALSE(object->rebuildRequested);
  CHECK(object->voxelCount == 0);
  CHECK_FALSE(object->previewStale);
  object->Destroy(1);
  CHECK(standin::Host::Get().LiveBlocks() == blocks);
}

// Slots 0 and 2 of a three-slot ring and the grid are watched through weak pointers, and slot 1 is
// left empty. Expiry after Destroy shows the object dropped each reference, and the block count
// shows the preview's appended positions went back to the host too.
TEST_CASE("destroying an object releases every ring slot and the grid", "[object]") {
  fixture::StartedPlugin plugin;
  const Int64 blocks = standin::Host::Get().LiveBlocks();
  auto* object = static_cast<BrickleObject*>(BrickleObject::Alloc());
  REQUIRE(object);

  std::weak_ptr<DistIdTree> first, third;
  REQUIRE(object->ring.trees.Resize(3));
  object->ring.trees[0] = std::make_shared<DistIdTree>(FreshTreeBackground());
  object->ring.trees[2] = std::make_shared<DistIdTree>(FreshTreeBackground());
  first = object->ring.trees[0];
  third = object->ring.trees[2];
  object->grid = DistIdGrid::create(GridBackground());
  std::weak_ptr<DistIdGrid> grid = object->grid;
  REQUIRE(object->preview.positions.Append({1, 2, 3}));

  object->Destroy(1);
  CHECK(first.expired());
  CHECK(third.expired());
  CHECK(grid.expired());
  CHECK(standin::Host::Get().LiveBlocks() == blocks);
}

TEST_CASE("no host memory: no object", "[object]") {
  fixture::StartedPlugin plugin;
  // From here the host's allocations fail, so Alloc must answer null rather than a half-made
  // object; -1 below lifts the failure for the tests that follow.
  standin::Host::Get().FailAllocationAfter(0);
  CHECK(BrickleObject::Alloc() == nullptr);
  standin::Host::Get().FailAllocationAfter(-1);
}
