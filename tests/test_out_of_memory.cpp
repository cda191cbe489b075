// Running out of memory in the C++ allocator (the grid library's trees, the
// plug-in's own objects) or in the host's allocator, from the n-th allocation
// on: the nd-scan voxelizer and a whole build (every voxelizer) end cleanly
// for every n: no abort, at most one console line, a null result, no host
// block leaked, nothing kept.
#include <catch2/catch.hpp>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "interface/ParticleLibrary.h"
#include "source/common/FailureLines.h"
#include "source/common/TreeRelease.h"
#include "support/FailingNew.h"
#include "support/GeneratorScene.h"
#include "support/PluginFixture.h"
#include "support/RecordOracle.h"
#include "support/Requests.h"
#include "voxelize/BandCells.h"
#include "voxelize/BandMemory.h"
#include "voxelize/MeshDualVoxelizer.h"
#include "voxelize/VoxelizeNdScan.h"

using failing_new::Allocator;
using failing_new::CXX;
using failing_new::HOST;

namespace {

// A fan of n triangles around the origin in the plane z = 0.3, radius r (world units).
BaseObject* NewFan(int n, double r, const std::string& name) {
  std::vector<Vector> points = {{0.1, 0.2, 0.3}};
  std::vector<CPolygon> polygons;
  for (int i = 0; i <= n; ++i) {
    const double a = 6.283185307179586 * i / n;
    points.push_back({r * std::cos(a) + 0.1, r * std::sin(a) + 0.2, 0.3 + 0.01 * i});
  }
  for (int i = 1; i <= n; ++i) polygons.push_back({0, i, i + 1, i + 1});
  return standin::NewPolygonObject(points, polygons, name);
}


}  // namespace

TEST_CASE("the nd-scan voxelizer under a C++ allocator that fails from the n-th allocation on", "[memory]") {
  fixture::StartedPlugin plugin;
  BaseDocument* document = standin::NewDocument();
  // Small objects scanned side by side, and one large enough to be split.
  BaseObject* top = NewFan(40, 12.0, "Small");
  standin::InsertObject(document, top);
  standin::InsertObject(document, NewFan(30, 8.0, "Second"), top);
  standin::InsertObject(document, NewFan(2100, 20.0, "Large"), top);
  standin::Host& host = standin::Host::Get();
  const Int64 blocks = host.LiveBlocks();

  // At band 6 the fans' bands overlap many times over: they are searched leaf by leaf.
  for (const double band : {0.8, 6.0}) {
    INFO("band " << band);
    for (const bool threaded : {false, true}) {
      INFO((threaded ? "threaded" : "serial"));
      const VoxelizeRequest request = fixture::Request(band, false, threaded);
      auto full = std::make_shared<DistIdTree>(FreshTreeBackground());
      REQUIRE(VoxelizeNdScan(top, request, full));
      failing_new::ForFailurePoints([&](std::int64_t n) {
        auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
        bool threw = false;
        std::int64_t failures = 0;
        {
          failing_new::Scope failing(n);
          try {
            VoxelizeNdScan(top, request, tree);
          } catch (const std::bad_alloc&) {
            threw = true;
          }
          failures = failing_new::Failures();
        }
        CHECK(threw == (failures > 0));
        CHECK(tree->activeVoxelCount() == (threw ? 0u : full->activeVoxelCount()));
        CHECK(host.LiveBlocks() == blocks);
        return failures > 0;
      });
    }
  }
  standin::FreeDocument(document);
}

TEST_CASE("a whole build when memory runs out from the n-th allocation on", "[memory]") {
  // Each voxelizer on a box (the shader's lattice on a black shader), and the
  // particle voxelizer on an emitter. The grid library's mesh conversion (the
  // level set's) frees its private grids with destructors that allocate: that
  // road is refused beforehand what cannot fit (see the runner's tests under an
  // address-space limit), and runs here out of host memory only.
  struct Road {
    Int32 voxelizer;
    std::vector<Allocator> allocators;
    double voxelSize;
  };
  const Road roads[] = {{4, {CXX, HOST}, 1.5},      {0, {CXX, HOST}, 1.5}, {1, {CXX, HOST}, 1.5},
                        {2, {HOST}, 1.5}, {3, {CXX, HOST}, 1.5}, {-1, {CXX, HOST}, 16.0},
                        {5, {CXX, HOST}, 1.5}};
  for (const Road& road : roads)
  for (const Allocator allocator : road.allocators) {
    const bool particles = road.voxelizer == 5;
    INFO("voxelizer " << road.voxelizer << ", " << (allocator == HOST ? "host allocator" : "C++ allocator"));
    failing_new::ForFailurePoints([&](std::int64_t n) {
      standin::Host& host = standin::Host::Get();
      const Int64 blocks = host.LiveBlocks();
      BaseObject* result = nullptr;
      std::int64_t failures = 0;
      {
        std::vector<standin::EmitterParticle> chain;
        for (int i = 0; i < 40; ++i) chain.push_back({Vector(4.0 * i, 0, 0), Vector(), 3.0, UInt32(i), XP_PARTICLE_ALIVE});
        fixture::OwnedObject shader{standin::NewObject(Xbase, "Black")};
        // A box of half-size 10, default settings but the voxelizer: voxel cloner; or 40 particles;
        // the shader's lattice 8 samples across.
        fixture::GeneratorScene scene(0, particles ? standin::NewEmitter(chain) : fixture::NewBox(10.0));
        scene.Params().SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(road.voxelSize));
        scene.Params().SetLong(VOLUMECLONER_VOXELIZER, road.voxelizer);
        if (road.voxelizer == -1) {
          scene.Params().SetLong(VOLUMECLONER_INPUT_KIND, 3);
          scene.Params().SetLink(VOLUMECLONER_TEXTURE_LINK, reinterpret_cast<BaseList2D*>(shader.object));
        }
        host.ClearLines();
        result = failing_new::EvaluateFailing(scene, allocator, n, &failures);
        if (!result) {
          // The out-of-memory line, or the line of the step that could not get its memory.
          const std::vector<std::string> lines = fixture::Lines();
          for (const std::string& line : lines) UNSCOPED_INFO("line: " << line);
          // A host allocation that fails while cloning the input ends the build
          // before it starts, without a line.
          if (allocator != HOST)
            CHECK(lines.size() == 1u);
          else
            CHECK(lines.size() <= 1u);
          if (allocator != HOST) CHECK_FALSE(scene.Data().grid);  // no half-built grid kept
          CHECK(standin::Cache(scene.generator) == nullptr);
          // With memory back, the next build is whole.
          standin::Touch(scene.input);
          CHECK(scene.Evaluate());
          CHECK(scene.Data().voxelCount > 0);
        }
      }
      CHECK(host.LiveBlocks() == blocks);
      return result == nullptr || failures > 0;
    });
  }
}

TEST_CASE("the band's count frees its marks when memory runs out from the n-th allocation on", "[memory][band]") {
  // Scattered triangles, so that the marks grow node after node, and threads'
  // shares, whose marks are cleared and grown again.
  constexpr double kWeights[3] = {1.0, 1.0, 1.0};
  auto count = [&](BandCells& cells) {
    for (int i = 0; i < 300; ++i) {
      if (i % 100 == 0) cells.BeginShare();
      const openvdb::Vec3d a(200.0 * (i % 7) - 600.0, 150.0 * (i % 11), 900.0 * (i % 3));
      cells.AddTriangle(a, a + openvdb::Vec3d(30.0, 2.0, 1.0), a + openvdb::Vec3d(3.0, 25.0, 9.0));
    }
    return cells.SharedBytes();
  };
  BandCells whole(BandCells::kLeafEdge, 2.0, 1.0, kWeights, 1e18, nullptr);
  const double full = count(whole);
  failing_new::ForFailurePoints([&](std::int64_t n) {
    bool threw = false;
    double counted = 0.0;
    std::int64_t failures = 0;
    {
      failing_new::Scope failing(n);
      try {
        BandCells cells(BandCells::kLeafEdge, 2.0, 1.0, kWeights, 1e18, nullptr);
        counted = count(cells);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      failures = failing_new::Failures();
    }
    CHECK(threw == (failures > 0));
    if (!threw) CHECK(counted == full);
    return failures > 0;
  });
}

TEST_CASE("a band that cannot fit in the free memory is refused before voxelizing", "[memory]") {
  // About 6 x 1000 x 1000 x 1.6 band voxels at voxel size 0.02: hundreds of
  // MB, with any of the mesh voxelizers.
  const struct {
    Int32 voxelizer;
    const char* who;
  } rows[] = {{0, "Dual voxelizer: "}, {1, "Scan voxelizer: "}, {2, "Level-set voxelizer: "},
              {3, "Clip voxelizer: "}, {4, "Nd-scan voxelizer: "}};
  standin::Host& host = standin::Host::Get();
  for (const auto& row : rows) {
    INFO(row.who);
    fixture::GeneratorScene scene;  // a box of half-size 10
    scene.Params().SetLong(VOLUMECLONER_VOXELIZER, row.voxelizer);
    scene.Params().SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(0.02));
    host.SetTotalMemory(UInt64(256) << 20);  // the level set's threads alone take 8 MB each
    host.ClearLines();
    CHECK(scene.Evaluate() == nullptr);
    std::vector<std::string> lines = fixture::Lines();
    REQUIRE(lines.size() == 1u);
    CHECK(lines[0].rfind(row.who, 0) == 0);
    CHECK(lines[0].find("MB, more than the 256 MB free; nothing voxelized. Try a voxel size about") !=
          std::string::npos);
    CHECK_FALSE(scene.Data().grid);

    // The memory in use counts against it.
    host.SetTotalMemory(UInt64(16384) << 20);
    host.SetMemoryInUse(Int64(16384 - 60) << 20);
    host.ClearLines();
    standin::Touch(scene.input);
    CHECK(scene.Evaluate() == nullptr);
    CHECK(fixture::Lines().size() == 1u);
    host.SetMemoryInUse(-1);

    // With the memory there, the same build goes through.
    scene.Params().SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(0.5));
    standin::Touch(scene.input);
    CHECK(scene.Evaluate());
    CHECK(scene.Data().voxelCount > 0);
  }
  host.SetTotalMemory(UInt64(16384) << 20);
  host.SetMemoryInUse(-1);
}

TEST_CASE("the level set's refusal counts every thread of the scheduler", "[memory]") {
  // The library's conversion keeps private trees per worker thread, whatever
  // the band: on more threads the same band needs more.
  fixture::GeneratorScene scene;  // a box of half-size 10
  standin::Host& host = standin::Host::Get();
  scene.Params().SetLong(VOLUMECLONER_VOXELIZER, 2);
  scene.Params().SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(1.0));
  host.SetMemoryInUse(0);
  // Arenas of more threads than the machine has, without the scheduler's warning.
  const tbb::global_control allow(tbb::global_control::max_allowed_parallelism, 16);
  auto evaluateOn = [&](int threads) {
    standin::Touch(scene.input);
    host.ClearLines();
    BaseObject* result = nullptr;
    tbb::task_arena(threads).execute([&] { result = scene.Evaluate(); });
    return result;
  };
  auto neededMB = [](int threads) {
    const std::vector<std::string> lines = fixture::Lines();
    REQUIRE(lines.size() == 1u);
    INFO(lines[0] << " on " << threads << " threads");
    std::smatch match;
    REQUIRE(std::regex_search(lines[0], match, std::regex("the band needs about ([0-9]+) MB")));
    return std::stod(match[1]);
  };
  host.SetTotalMemory(UInt64(1) << 20);
  CHECK(evaluateOn(1) == nullptr);
  const double one = neededMB(1);
  CHECK(evaluateOn(16) == nullptr);
  const double sixteen = neededMB(16);
  CHECK(sixteen > one + 15.0);  // some MB a thread

  // Between the two: one thread builds, sixteen are refused.
  host.SetTotalMemory(UInt64((one + sixteen) / 2.0) << 20);
  CHECK(evaluateOn(1) != nullptr);
  CHECK(scene.Data().voxelCount > 0);
  CHECK(evaluateOn(16) == nullptr);
  CHECK(neededMB(16) == sixteen);
  host.SetTotalMemory(UInt64(16384) << 20);
  host.SetMemoryInUse(-1);
}

namespace {

// A band whose bytes follow the voxel size as a surface (area / k^2), edges
// (length / k) and a part no size changes.
struct PowerCost final : BandEstimate {
  double area, length, fixed;
  PowerCost(double a, double l, double f) : area(a), length(l), fixed(f) {}
  double At(double k) const { return area / (k * k) + length / k + fixed; }
  bool Bytes(double scale, double, double* bytes) const override {
    *bytes = At(scale);
    return true;
  }
};

}  // namespace

TEST_CASE("the advised voxel size is the smallest, to a tenth, whose band fits", "[memory]") {
  constexpr double MB = 1048576.0;
  // The advice aims at three quarters of what is free.
  const double freeBytes = 400.0 * MB, aim = 0.75 * freeBytes;
  const struct {
    const char* name;
    PowerCost cost;
  } rows[] = {
      {"surface only", {3699.0 * MB, 0.0, 0.0}},
      {"edges only", {0.0, 2000.0 * MB, 0.0}},
      {"surface, edges and threads", {3470.0 * MB, 229.0 * MB, 60.0 * MB}},
      {"just over", {1.02 * freeBytes, 0.0, 0.0}},
      {"mostly fixed", {500.0 * MB, 10.0 * MB, 280.0 * MB}},
  };
  for (const auto& row : rows) {
    INFO(row.name);
    double k = 0.0;
    REQUIRE(FittingVoxelSizeFactor(row.cost, freeBytes, &k));
    INFO("factor " << k);
    CHECK(std::fabs(k * 10.0 - std::round(k * 10.0)) < 1e-9);  // a tenth
    CHECK(k > 1.0);
    CHECK(row.cost.At(k) <= aim);
    if (k > 1.1 + 1e-9) CHECK(row.cost.At(k - 0.1) > aim);
  }
  // What fits already needs no larger size; what the fixed part alone fills, none.
  double k = -1.0;
  REQUIRE(FittingVoxelSizeFactor(PowerCost(100.0 * MB, 10.0 * MB, 10.0 * MB), freeBytes, &k));
  CHECK(k == 1.0);
  REQUIRE(FittingVoxelSizeFactor(PowerCost(100.0 * MB, 10.0 * MB, aim + 1.0), freeBytes, &k));
  CHECK(k == 0.0);
}

TEST_CASE("combined frames unite when memory runs out from the n-th allocation on", "[memory][ring]") {
  // Three frames of a moving box kept on each road, then combined into a
  // fresh grid as the build combines them while the C++ allocator runs out:
  // no abort, the kept trees unchanged, and with memory back the whole union.
  const struct {
    Int32 voxelizer;
    FrameCombine rule;
  } roads[] = {{2, FrameCombine::kSignedDistanceUnion},
               {5, FrameCombine::kSignedDistanceUnion},
               {3, FrameCombine::kInsideFractionUnion},
               {4, FrameCombine::kJoin}};
  for (const auto& road : roads) {
    INFO("voxelizer " << road.voxelizer);
    std::vector<standin::EmitterParticle> chain;
    for (int i = 0; i < 12; ++i) chain.push_back({Vector(4.0 * i, 0, 0), Vector(), 3.0, UInt32(i), XP_PARTICLE_ALIVE});
    fixture::GeneratorScene scene(0, road.voxelizer == 5 ? standin::NewEmitter(chain) : fixture::NewBox(10.0));
    scene.Params().SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(1.5));
    scene.Params().SetLong(VOLUMECLONER_VOXELIZER, road.voxelizer);
    scene.Params().SetLong(VOLUMECLONER_COMBINE_FRAMES, 3);
    scene.Params().SetLong(VOLUMECLONER_ANIMATE, 1);
    for (Int32 frame = 0; frame <= 2; ++frame) {
      Matrix moved;
      moved.off = Vector(2.3, 1.1, -0.7) * frame;
      standin::SetLocalMatrix(scene.input, moved);
      scene.SetFrame(frame);
      REQUIRE(scene.Evaluate());
    }
    const TreeRing& ring = scene.Data().ring;
    std::vector<openvdb::Index64> kept;
    for (const DistIdTree::Ptr& tree : ring.trees) kept.push_back(tree ? tree->activeVoxelCount() : 0);
    const openvdb::Index64 whole = scene.Data().grid->activeVoxelCount();
    failing_new::ForFailurePoints([&](std::int64_t n) {
      DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());
      bool threw = false;
      std::int64_t failures = 0;
      {
        failing_new::Scope failing(n);
        try {
          ring.CombineInto(grid->tree(), road.rule);
        } catch (const std::bad_alloc&) {
          threw = true;
          ReleaseGrid(grid);  // as the build does: no half-combined grid, freed without allocating
        }
        failures = failing_new::Failures();
      }
      CHECK(threw == (failures > 0));
      if (!threw) CHECK(grid->activeVoxelCount() == whole);
      for (std::size_t k = 0; k < kept.size(); ++k)
        CHECK((ring.trees[Int64(k)] ? ring.trees[Int64(k)]->activeVoxelCount() : 0) == kept[k]);
      return failures > 0;
    });
  }
}

TEST_CASE("a guarded grid goes while no allocation succeeds", "[memory]") {
  // The grid library's tree destructor gathers the nodes into a vector first:
  // with the guard the grid goes without allocating; without it the bad_alloc
  // thrown from the destructor would end the process.
  std::int64_t failures = -1;
  {
    openvdb::FloatGrid::Ptr grid = openvdb::FloatGrid::create(1.0f);
    for (int i = 0; i < 64; ++i) grid->tree().setValue(openvdb::Coord(8 * i, 0, 0), 0.0f);
    REQUIRE(grid->tree().leafCount() == 64u);
    GridNodesRelease<openvdb::FloatGrid> release{grid.get()};
    failing_new::FailFrom(0);
  }
  failures = failing_new::Failures();
  failing_new::FailFrom(-1);
  CHECK(failures == 0);
}

TEST_CASE("a console line the host has no memory to keep stands as one fixed failure line; a failing entry adds none",
          "[memory][console]") {
  // As under ulimit -v, the host's own work runs out too.
  standin::Host& host = standin::Host::Get();
  const HostFunctionTable& table = *host.Table();
  const String pluginLine("Error: Brickles build out of memory !!!");  // made while memory lasts
  const std::vector<std::string> lost = {"before", standin::kLostLine, "after"};
  const struct {
    const char* what;
    std::function<void()> say;
    std::vector<std::string> lines;
    const char* entry;  // the entry noted as out of memory, or null
  } rows[] = {
      // The host answers by the null alone, as a host does: the plug-in's line is the failure's one line.
      {"the host's failing allocation", [&] { CHECK_FALSE(table.containerAlloc()); }, {"before", "after"},
       "containerAlloc"},
      {"the plug-in's line", [&] { table.print(pluginLine); }, lost, nullptr},
      {"both, and more",
       [&] {
         CHECK_FALSE(table.containerAlloc());
         table.print(pluginLine);
         table.print(pluginLine);
       },
       lost, "containerAlloc"},
  };
  for (const auto& row : rows) {
    INFO(row.what);
    host.ClearLines();
    table.print(String("before"));
    std::int64_t failures = 0;
    {
      failing_new::Scope failing(0, failing_new::PLUGIN_AND_HOST);
      row.say();
      failures = failing_new::Failures();
    }
    REQUIRE(failures > 0);
    table.print(String("after"));
    // One fixed line where the first was lost: a reader of the record sees the failure, once.
    CHECK(host.Lines() == row.lines);
    CHECK(host.AnyLine(failure_lines::IsFailureLine) == (row.lines == lost));
    CHECK(std::string(host.OutOfMemoryEntry() ? host.OutOfMemoryEntry() : "none") ==
          (row.entry ? row.entry : "none"));
  }
  CHECK(failure_lines::IsFailureLine(standin::kLostLine));
  host.ClearLines();
  table.print(String("after"));
  CHECK(host.Lines() == std::vector<std::string>{"after"});
  CHECK_FALSE(host.AnyLine(failure_lines::IsFailureLine));
  CHECK(host.OutOfMemoryEntry() == nullptr);
}

TEST_CASE("the host frees a hierarchy while no allocation succeeds", "[memory]") {
  // Freeing is what gives memory back: it must not need any. A null with
  // three levels under it, freed whole and from inside its parent.
  standin::Host& host = standin::Host::Get();
  const HostFunctionTable& table = *host.Table();
  BaseObject* top = standin::NewObject(Onull, "Top");
  for (int i = 0; i < 3; ++i) {
    BaseObject* child = standin::NewObject(Onull, "Child");
    standin::InsertObject(nullptr, child, top);
    for (int j = 0; j < 3; ++j) standin::InsertObject(nullptr, standin::NewObject(Ocube, "Leaf"), child);
  }
  BaseObject* middle = table.objectFirstChild(top);
  host.ClearLines();
  std::int64_t failures = -1;
  {
    failing_new::Scope failing(0, failing_new::PLUGIN_AND_HOST);
    table.objectFree(middle);  // taken out of its parent first
    table.objectFree(top);
    failures = failing_new::Failures();
  }
  CHECK(failures == 0);
  CHECK(host.Lines().empty());
}

TEST_CASE("a particle's setters need no memory of their own: running out is its allocation's", "[memory][particles]") {
  // The setters answer nothing, so the host makes all the room they use when
  // the particle is made: with no allocation left, each of them still keeps
  // what it is given, and the next particle is the request that fails.
  standin::Host& host = standin::Host::Get();
  const auto& library =
      *static_cast<const ParticleLibraryTable*>(
          host.Table()->findLibrary(ID_PARTICLE_SYSTEM, sizeof(ParticleLibraryTable)));
  BaseDocument* document = standin::NewDocument();
  auto* system = reinterpret_cast<BaseList2D*>(standin::ParticleSystemOf(document));
  // Named past the 15 bytes a string holds without allocating: a setter that
  // built its text outside its guard would meet the failing allocation.
  BaseObject* groupObject = standin::NewParticleGroup(document, "Kept past the short string");
  auto* group = reinterpret_cast<BaseList2D*>(groupObject);
  REQUIRE(library.addChannel(system, DA_VECTOR, String("UVW(Vector)")));
  const Int32 particle = library.allocParticle(system);
  REQUIRE(particle == 0);
  host.ClearLines();
  std::int64_t failures = -1;
  Int32 next = 0;
  {
    failing_new::Scope failing(0, failing_new::PLUGIN_AND_HOST);
    const Vector uvw(0.25, 0.5, 1);
    library.setParticleInt(system, particle, 1235);
    library.setParticleGroup(system, particle, group);
    library.setParticleAxis(system, particle, Vector(0, 1, 0));
    library.setParticlePosition(system, particle, Vector(-1.5, 2, 1e30));
    library.setParticleRealA(system, particle, 1.0);
    library.setParticleLife(system, particle, BaseTime(1, 30));
    library.setParticleAge(system, particle, BaseTime(0, 1));
    library.setParticleRealB(system, particle, 1.0);
    library.setParticleData(system, particle, 0, &uvw, PARTICLE_VALUE_VECTOR);
    failures = failing_new::Failures();
    next = library.allocParticle(system);
  }
  CHECK(failures == 0);
  CHECK(next == -1);
  // The allocation's null is its one report.
  CHECK(host.Lines().empty());
  CHECK(std::string(host.OutOfMemoryEntry() ? host.OutOfMemoryEntry() : "none") == "allocParticle");
  CHECK(standin::ParticleCount(document) == 1);
  const std::vector<std::string> log = standin::ParticleCallLog(document);
  REQUIRE(log.size() >= 10u);
  CHECK(std::vector<std::string>(log.end() - 10, log.end()) ==
        std::vector<std::string>{"allocParticle 0", "setParticleInt 0 1235",
                                 "setParticleGroup 0 Kept past the short string",
                                 "setParticleAxis 0 (0, 1, 0)", "setParticlePosition 0 (-1.5, 2, 1e+30)",
                                 "setParticleRealA 0 1", "setParticleLife 0 1/30", "setParticleAge 0 0/1",
                                 "setParticleRealB 0 1", "setParticleData 0 0 (0.25, 0.5, 1)"});
  // A channel set twice shows its last value.
  const Vector last(0.75, 0.5, 1);
  library.setParticleData(system, particle, 0, &last, PARTICLE_VALUE_VECTOR);
  CHECK(standin::ParticleDataTable(document) ==
        "index\tgroup\tx\ty\tz\tlife\tage\tUVW(Vector)\n"
        "0\tKept past the short string\t-1.5\t2\t1e+30\t0.0333333\t0\t(0.75, 0.5, 1)\n");
  CHECK(standin::GroupMembersOf(groupObject) == std::vector<Int32>{0});
  standin::FreeObject(groupObject);
  standin::FreeDocument(document);
}

TEST_CASE("a pool gives its block back when it cannot keep the record of it", "[memory]") {
  // The pool notes every block it hands out; a block whose note cannot be
  // made goes back, instead of staying taken with no one to free it.
  standin::Host& host = standin::Host::Get();
  const HostFunctionTable& table = *host.Table();
  for (std::int64_t n = 0; n < 8; ++n) {
    INFO("allocations before the failure: " << n);
    MemoryPool* pool = table.poolNew(1024);
    REQUIRE(pool);
    const Int64 blocks = host.LiveBlocks();
    void* block = nullptr;
    {
      failing_new::Scope failing(n, failing_new::PLUGIN_AND_HOST);
      block = table.poolAlloc(pool, 64, true);
    }
    CHECK(host.LiveBlocks() == blocks + (block ? 1 : 0));
    CHECK(standin::PoolBlocksTaken(pool) == (block ? 1 : 0));
    table.poolFree(pool);
  }
  host.ClearLines();
}

// Joins right into left with every allocation failing, or none; whether any failed.
template <typename Body>
bool JoinFailing(Body& left, Body& right, bool failing) {
  failing_new::Scope scope(failing ? 0 : -1);
  left.join(right);  // a throw would end the program here
  return failing_new::Failures() > 0;
}

TEST_CASE("a voxelizer body's join notes memory that runs out instead of throwing", "[memory]") {
  // The scheduler's reduction waits forever on a join that throws (the run
  // hung under ulimit -v): the join notes the failure, and the driver throws
  // once the reduction has ended.
  fixture::StartedPlugin plugin;
  SECTION("the dual voxelizer's body") {
    fixture::Records records;
    for (int i = 0; i < 2; ++i) {
      const double x = 4.0 * i;
      records.Record(records.Point(x, 0, 0), records.Point(x + 3, 0, 0), records.Point(x, 3, 0));
    }
    using Body = MeshDualVoxelizer<DistIdTree, BaseThreadInterrupter>;
    for (const bool failing : {false, true}) {
      INFO((failing ? "failing" : "with memory"));
      Body left(nullptr);
      left.SetInput(&records.points, &records.polygons);
      left.SetMaxDistSq(2.0);
      Body right(left, tbb::split());
      left(Body::Range(0, 1));
      right(Body::Range(1, 2));
      REQUIRE(left.Tree().leafCount() > 0);
      REQUIRE(right.Tree().leafCount() > 0);
      CHECK(JoinFailing(left, right, failing) == failing);
      CHECK(left.OutOfMemory() == failing);
    }
  }
  SECTION("the scanning voxelizers' body") {
    VoxelizeRequest request;
    request.band = 1.5;
    for (const bool failing : {false, true}) {
      INFO((failing ? "failing" : "with memory"));
      NdScanVoxelizer left(nullptr, request);
      NdScanVoxelizer right(left, tbb::split());
      left.ScanTriangle(Vector(0, 0, 0), Vector(3, 0, 0), Vector(0, 3, 0), 0);
      right.ScanTriangle(Vector(20, 0, 0), Vector(23, 0, 0), Vector(20, 3, 0), 1);
      REQUIRE(right.Tree().leafCount() > 0);
      CHECK(JoinFailing(left, right, failing) == failing);
      CHECK(left.OutOfMemory() == failing);
    }
  }
}
