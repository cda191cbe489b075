// Running out of memory in the C++ allocator or the host's, from the n-th
// allocation on, in every output mode and in the particle voxelizer: no
// abort, at most one console line, a null result, hardly a request to the
// host once it refused one, no host block leaked, and a whole build once
// memory is back. The generator freed while memory is short frees its trees
// without allocating.
#include <catch2/catch.hpp>

#include <tbb/task_arena.h>

#include <new>
#include <string>
#include <vector>

#include "support/FailingNew.h"
#include "support/GeneratorScene.h"
#include "support/PluginFixture.h"

using failing_new::Allocator;
using failing_new::CXX;
using failing_new::HOST;

namespace {



struct Road {
  Int32 voxelizer, output;
};

constexpr std::int64_t kFewRefusals = 16;

// A box of half-size 10 at voxel size 1.5 (nd-scan), or 40 particles of radius 3 in a row.
BaseObject* NewInput(Int32 voxelizer) {
  if (voxelizer != 5) return fixture::NewBox(10.0);
  std::vector<standin::EmitterParticle> chain;
  for (int i = 0; i < 40; ++i) chain.push_back({Vector(4.0 * i, 0, 0), Vector(), 3.0, UInt32(i), XP_PARTICLE_ALIVE});
  return standin::NewEmitter(chain);
}

// Runs one road with allocations failing from the n-th on; answers whether
// the run met a failure (or built nothing, for the host's allocator).
bool RunFailing(const Road& road, Allocator allocator, std::int64_t n, failing_new::Reach reach = failing_new::PLUGIN) {
  standin::Host& host = standin::Host::Get();
  const Int64 blocks = host.LiveBlocks();
  BaseObject* result = nullptr;
  std::int64_t failures = 0;
  {
    fixture::GeneratorScene scene(0, NewInput(road.voxelizer));
    standin::ParticleSystemOf(scene.doc);  // where output mode 4 puts its particles
    scene.Params().SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(1.5));
    scene.Params().SetLong(VOLUMECLONER_VOXELIZER, road.voxelizer);
    scene.Params().SetLong(VOLUMECLONER_OUTPUT_MODE, road.output);
    // With the host's work failing too: per-clone data, which the host keeps
    // on the clones (particles: in data channels).
    scene.Params().SetBool(VOLUMECLONER_DATA_POLYID, reach == failing_new::PLUGIN_AND_HOST);
    scene.Params().SetBool(VOLUMECLONER_DATA_UVW, reach == failing_new::PLUGIN_AND_HOST);
    host.ClearLines();
    try {
      result = failing_new::EvaluateFailing(scene, allocator, n, &failures, reach);
    } catch (const std::bad_alloc&) {
      // The stand-in's own evaluation, around the plug-in's, ran out: the
      // runner ends on it with its own line.
      REQUIRE(reach == failing_new::PLUGIN_AND_HOST);
      failures = 1;
    }
    if (failures > 0) {
      CHECK(result == nullptr);
      // The first refusal ends the build: the few requests after it are other
      // set-up's and the clean-up's, never one per voxel (the scene keeps
      // about two thousand), each a slow failure under a real limit.
      if (allocator == HOST) CHECK(failures <= kFewRefusals);
      const std::vector<std::string> lines = fixture::Lines();
      for (const std::string& line : lines) UNSCOPED_INFO("line: " << line);
      // Out of host memory a few outputs name the request that failed on a
      // line of its own before their out-of-memory line (the clone block's
      // size, the collector that could not be merged).
      CHECK(lines.size() <= (allocator == CXX && reach == failing_new::PLUGIN ? 1u : 2u));
      CHECK(standin::Cache(scene.generator) == nullptr);
      // With memory back, the next build is whole (mode 12 builds no object).
      standin::Touch(scene.input);
      CHECK((scene.Evaluate() || road.output == 12));
      CHECK(scene.Data().voxelCount > 0);
    }
  }
  CHECK(host.LiveBlocks() == blocks);
  return failures > 0;
}

}  // namespace

TEST_CASE("every output mode and the particle voxelizer when memory runs out from the n-th allocation on",
          "[memory][outputs]") {
  // Modes 7, 10 and 11 run the grid library's surface extractor and sphere
  // packing, whose temporary trees are freed by destructors that allocate:
  // they are refused beforehand where they do not fit (tested below), and run
  // out of the host's memory only.
  const Road roads[] = {{4, 0},  {4, 1},  {4, 2},  {4, 3},  {4, 4}, {4, 5}, {4, 6}, {4, 7}, {4, 8}, {4, 9},
                        {4, 10}, {4, 11}, {4, 12}, {4, 13}, {5, 8}, {5, 6}, {5, 0}, {5, 7}};
  for (const Road& road : roads)
    for (const Allocator allocator : {CXX, HOST}) {
      const bool library = road.output == 7 || road.output == 10 || road.output == 11;
      if (library && allocator == CXX) continue;
      // The host's failures are seen by a null result: mode 12 has none to give.
      if (allocator == HOST && road.output == 12) continue;
      INFO("voxelizer " << road.voxelizer << ", output mode " << road.output << ", "
                        << (allocator == CXX ? "C++ allocator" : "host allocator"));
      failing_new::ForFailurePoints([&](std::int64_t n) { return RunFailing(road, allocator, n); });
    }
}

TEST_CASE("the per-voxel outputs when the host's own work runs out of memory as well", "[memory][outputs]") {
  // As under ulimit -v: the host's entries must catch what they cannot
  // allocate (an entry that lets it out ends the process), and a setter that
  // cannot answer a failure has nothing to allocate.
  const Road roads[] = {{4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 13}};
  for (const Road& road : roads) {
    INFO("output mode " << road.output << ", the host's work failing too");
    failing_new::ForFailurePoints(
        [&](std::int64_t n) { return RunFailing(road, CXX, n, failing_new::PLUGIN_AND_HOST); });
  }
}

TEST_CASE("the surface and sphere outputs are refused with one line where the library's peak cannot fit",
          "[memory][outputs]") {
  for (const Int32 output : {7, 10, 11}) {
    INFO("output mode " << output);
    fixture::GeneratorScene scene;  // a box of half-size 10
    standin::Host& host = standin::Host::Get();
    scene.Params().SetLong(VOLUMECLONER_OUTPUT_MODE, output);
    scene.Params().SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(0.5));
    // The box within one upper node of the tree: on one thread the scan
    // voxelizer's band takes about 1.5 MB here, its estimate fits, the
    // output's does not. (More threads would hold more upper nodes.)
    scene.Params().SetVector(VOLUMECLONER_OFFSET, Vector(-15.0));
    scene.Params().SetLong(VOLUMECLONER_VOXELIZER, 1);
    host.SetTotalMemory(UInt64(3) << 20);
    host.SetMemoryInUse(0);
    host.ClearLines();
    BaseObject* refused = nullptr;
    tbb::task_arena(1).execute([&] { refused = scene.Evaluate(); });
    CHECK(refused == nullptr);
    const std::vector<std::string> lines = fixture::Lines();
    REQUIRE(lines.size() == 1u);
    INFO(lines[0]);
    CHECK(lines[0].find("out of memory: it needs about") != std::string::npos);
    CHECK(lines[0].find("more than the 3 MB free") != std::string::npos);
    // The surface of this box takes a few MB, on two threads some more: what
    // fits is built.
    host.SetTotalMemory(UInt64(32) << 20);
    standin::Touch(scene.input);
    host.ClearLines();
    BaseObject* built = nullptr;
    tbb::task_arena(2).execute([&] { built = scene.Evaluate(); });
    for (const std::string& line : fixture::Lines()) UNSCOPED_INFO("line: " << line);
    CHECK(built);
    host.SetTotalMemory(UInt64(16384) << 20);
    host.SetMemoryInUse(-1);
    standin::Touch(scene.input);
    CHECK(scene.Evaluate());
  }
}

TEST_CASE("a generator freed while no allocation succeeds frees its grid and kept frames", "[memory][outputs]") {
  for (const Int32 frames : {1, 3}) {
    INFO("frames combined: " << frames);
    fixture::GeneratorScene scene;
    scene.Params().SetLong(VOLUMECLONER_COMBINE_FRAMES, frames);
    REQUIRE(scene.Evaluate());
    REQUIRE(scene.Data().grid);
    standin::SetCurrentDocument(nullptr);
    failing_new::Scope failing(0);
    standin::FreeDocument(scene.doc);  // the generator's destructor runs here
  }
}
