// The ring of kept trees: which frames a build combines.
#include <catch2/catch.hpp>

#include <set>

#include "source/RuverIdavid/TreeRing.h"
#include "support/PluginFixture.h"

namespace {

// A tree that marks its frame by one voxel at (frame, 0, 0).
DistIdTree::Ptr FrameTree(Int32 frame) {
  auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
  tree->setValueOn(openvdb::Coord(frame, 0, 0), DistIdF(-1.0f, std::uint32_t(frame)));
  return tree;
}

// One build's combine step at frame with N slots, as the pipeline runs it:
// with N = 1 the tree goes straight into the grid and the ring keeps nothing.
void Build(TreeRing& ring, Int32 n, Int32 frame) {
  REQUIRE(ring.Resize(n));
  if (frame == 0) ring.Clear();
  if (n > 1) ring.Store(FrameTree(frame), frame);
  ring.lastFrame = frame;
}

// The frames the ring's trees hold, in slot order (with repeats, if any).
std::multiset<Int32> Frames(const TreeRing& ring) {
  std::multiset<Int32> frames;
  for (const auto& tree : ring.trees)
    if (tree)
      for (auto v = tree->cbeginValueOn(); v; ++v) frames.insert(v->id);
  return frames;
}

}  // namespace

TEST_CASE("the ring keeps the last N frames", "[ring]") {
  fixture::StartedPlugin plugin;
  TreeRing ring;
  ring.lastFrame = 1;  // a new object made while the document stands at frame 1
  for (Int32 frame = 1; frame <= 4; ++frame) Build(ring, 3, frame);
  CHECK(Frames(ring) == std::multiset<Int32>{2, 3, 4});

  Build(ring, 3, 0);
  CHECK(Frames(ring) == std::multiset<Int32>{0});

  DistIdTree grid(GridBackground());
  Build(ring, 3, 1);
  REQUIRE(ring.CombineInto(grid, FrameCombine::kJoin));
  CHECK(grid.activeVoxelCount() == 2);
}

TEST_CASE("a rebuild at the same frame replaces that frame's tree", "[ring]") {
  fixture::StartedPlugin plugin;
  TreeRing ring;
  for (Int32 frame = 1; frame <= 3; ++frame) Build(ring, 3, frame);
  Build(ring, 3, 3);
  Build(ring, 3, 3);
  CHECK(Frames(ring) == std::multiset<Int32>{1, 2, 3});
}

TEST_CASE("changing N never leaves two trees of one frame", "[ring]") {
  fixture::StartedPlugin plugin;
  struct Row {
    const char* name;
    Int32 before;
    Int32 after;
  };
  const Row rows[] = {{"lowered 3 -> 2", 3, 2}, {"raised 3 -> 5", 3, 5}, {"lowered 3 -> 1 -> 3", 3, 1}};
  for (const Row& row : rows) {
    INFO(row.name);
    TreeRing ring;
    for (Int32 frame = 1; frame <= 5; ++frame) Build(ring, row.before, frame);  // frame 5 sits in slot 1
    Build(ring, row.after, 5);
    if (row.after == 1) Build(ring, 3, 5);
    const auto frames = Frames(ring);
    CHECK(frames.count(5) == 1);
  }
}

TEST_CASE("lowering N keeps the first slots and resets the cursor", "[ring]") {
  fixture::StartedPlugin plugin;
  TreeRing ring;
  for (Int32 frame = 1; frame <= 2; ++frame) Build(ring, 3, frame);
  REQUIRE(ring.cursor == 2);
  REQUIRE(ring.Resize(2));
  CHECK(ring.trees.Count() == 2);
  CHECK(ring.cursor == 0);
  CHECK(Frames(ring) == std::multiset<Int32>{1, 2});
}

TEST_CASE("no memory for a larger ring leaves the ring as it was", "[ring]") {
  fixture::StartedPlugin plugin;
  TreeRing ring;
  Build(ring, 3, 1);
  standin::Host::Get().FailAllocationAfter(0);
  CHECK_FALSE(ring.Resize(1000));
  standin::Host::Get().FailAllocationAfter(-1);
  CHECK(ring.trees.Count() == 3);
  CHECK(Frames(ring) == std::multiset<Int32>{1});
}
