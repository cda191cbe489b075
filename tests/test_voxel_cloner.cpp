// The voxel cloner: a copy of a clone source at every kept voxel, merged
// into "VoxelClones" in the order of the voxels.
#include <catch2/catch.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "output/CloneOntoVoxels.h"
#include "support/GeometryCompare.h"
#include "support/PluginFixture.h"

namespace {

const std::vector<Vector> kQuadPoints{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// A document, a generator stand-in and output settings with a voxel size and
// an offset that show in every position.
struct ClonerScene {
  // The document, the generator and the grid are made before the constructor body runs; the
  // destructor frees the document, which holds the generator and every source added through
  // AddSource.
  BaseDocument* document = standin::NewDocument();
  BaseObject* generator = standin::NewObject(Onull, "Generator");
  OutputParam param;
  CloneSourceArray sources;
  DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());

  ClonerScene() {
    standin::InsertObject(document, generator);
    param.doc = document;
    param.op = generator;
    param.voxelSize = Vector(2, 3, 4);
    // These are the reciprocals of voxelSize (1/2, 1/3, 1/4), so change both together.
    param.invVoxelSize = Vector(0.5, 1.0 / 3, 0.25);
    param.offset = Vector(10, 20, 30);
    // The same ±0.64 is written out as float literals in PlacedInTreeOrder, so the expected points
    // follow these bounds only while the two agree.
    param.rangeMax = 0.64;
    param.rangeMin = -0.64;
  }
  ~ClonerScene() {
    // The source records are freed before the document that holds their objects.
    sources.Free();
    standin::FreeDocument(document);
  }
  // A clone source in the document (under the generator, as the build's are).
  BaseObject* AddSource(BaseObject* object) {
    // The object goes under the generator, so the document frees it and a test never frees a
    // source itself.
    standin::InsertObject(document, object, generator);
    CloneSource record;
    record.object = object;
    record.matrix = HostGetLocalMatrix(object);
    record.name = HostGetName(object);
    REQUIRE(sources.Append(record));
    return object;
  }
  Vector Position(const openvdb::Coord& c) const {
    // Each axis is scaled by its own voxel size; for example, voxel (1,1,0) gives (2,3,0) before
    // the offsets.
    Vector p(c.x() * param.voxelSize.x, c.y() * param.voxelSize.y, c.z() * param.voxelSize.z);
    // `c.y() & 1` is 1 for odd y of either sign, because -1 & 1 is 1 and -2 & 1 is 0. Voxel
    // (1,1,0) with the odd offset (0.5,0.25,0) lands at (12.5,23.25,30).
    return p + param.offset + ((c.y() & 1) ? param.rowOffsetOdd : param.rowOffsetEven);
  }
  BaseObject* Clone() { return CloneOntoVoxels(grid, nullptr, sources, param); }
};

// Active voxels spread over many leaves, on both sides of zero.
void FillVoxels(DistIdGrid& grid, int count) {
  for (int i = 0; i < count; ++i) {
    // x spans -20..20, y -18..18 and z -14..14. The x and y pair repeats only every 41·37 = 1517
    // steps, and z then differs by 37 mod 29, so the counts used give distinct voxels; the
    // activeVoxelCount checks confirm this. Every distance is 0.25, inside the default range.
    const openvdb::Coord c((i * 7) % 41 - 20, (i * 13) % 37 - 18, (i / 41) % 29 - 14);
    grid.tree().setValueOn(c, DistIdF(0.25f, i));
  }
}

// The source points placed at every kept voxel, in the tree's own voxel order.
std::vector<Vector> PlacedInTreeOrder(const ClonerScene& scene, const std::vector<Vector>& shape) {
  std::vector<Vector> out;
  // Only active values are visited; tile values are skipped below, so only single voxels can be
  // placed.
  for (auto it = scene.grid->constTree().cbeginValueOn(); it; ++it) {
    // The fixture's range, -0.64 to 0.64, written out rather than asked of the settings.
    const float d = it.getValue().distance;
    // Both bounds are inclusive and compared as floats.
    if (!it.isVoxelValue() || d < -0.64f || d > 0.64f) continue;
    const Vector p = scene.Position(it.getCoord());
    for (const Vector& s : shape) out.push_back(s + p);
  }
  return out;
}

}  // namespace

TEST_CASE("serial and parallel walks place the same copies in voxel order", "[cloner]") {
  fixture::StartedPlugin plugin;
  // The first two counts differ by one voxel, and 5000 is much larger, so both the serial and the
  // parallel walks named in the test are covered.
  for (int voxels : {1024, 1025, 5000}) {
    INFO(voxels << " active voxels");
    ClonerScene scene;
    scene.param.rowOffsetOdd = Vector(0.5, 0, 0);
    scene.param.rowOffsetEven = Vector(0, 0, -0.25);
    scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
    FillVoxels(*scene.grid, voxels);
    REQUIRE(scene.grid->activeVoxelCount() == openvdb::Index64(voxels));
    // A few voxels out of range are skipped.
    scene.grid->tree().setValueOn(openvdb::Coord(100, 100, 100), DistIdF(-0.65f, 1));
    scene.grid->tree().setValueOn(openvdb::Coord(-100, 0, 0), DistIdF(0.7f, 1));

    BaseObject* clones = scene.Clone();
    REQUIRE(clones);
    CHECK(standin::NameOf(clones) == "VoxelClones");
    // PlacedInTreeOrder also drops these two voxels by the same bounds, so the comparison checks
    // the order as well as the set of points.
    CHECK(fixture::Difference(standin::PointsOf(clones), PlacedInTreeOrder(scene, kQuadPoints)) == "same");
    // Each kept voxel adds one quad.
    CHECK(standin::PolygonsOf(clones).size() == std::size_t(voxels));
    CHECK(HostGetTag(clones, Tphong, 0) != nullptr);
    CHECK(HostGetTag(clones, Tuvw, 0) != nullptr);
    HostFreeObject(clones);
  }
}

TEST_CASE("positions take the row offset by the parity of y and pick sources by index sum", "[cloner]") {
  fixture::StartedPlugin plugin;
  struct Row {
    openvdb::Coord voxel;
    int source;
    Vector rowOffset;
  };
  const Vector odd(0.5, 0.25, 0), even(0, 0, -0.75);
  // Negative index sums pick the source as their magnitude does: -1 gives source 1, -2 gives
  // source 2 and -3 gives source 0. A plain modulo of the sum would give 2 for -1, so these rows
  // tell the two rules apart.
  const Row rows[] = {
      {{0, 0, 0}, 0, even},  {{1, 0, 0}, 1, even},  {{2, 0, 0}, 2, even}, {{-1, 0, 0}, 1, even},
      {{0, -1, 0}, 1, odd},  {{0, -2, 0}, 2, even}, {{0, 1, 0}, 1, odd},   {{-3, 0, 0}, 0, even},
      {{1, 1, 0}, 2, odd},
  };
  for (const Row& row : rows) {
    INFO("voxel " << row.voxel);
    ClonerScene scene;
    scene.param.rowOffsetOdd = odd;
    scene.param.rowOffsetEven = even;
    // Source k is one point at (k, 0, 0): the placed point tells the source.
    for (int k = 0; k < 3; ++k) scene.AddSource(standin::NewPolygonObject({{double(k), 0, 0}}, {}, "Marker"));
    scene.grid->tree().setValueOn(row.voxel, DistIdF(0.0f, 0));

    BaseObject* clones = scene.Clone();
    REQUIRE(clones);
    // For example, voxel (1,1,0) with source 2 gives (12,23,30) + (0.5,0.25,0) + (2,0,0) =
    // (14.5,23.25,30).
    const Vector base(row.voxel.x() * 2.0 + 10, row.voxel.y() * 3.0 + 20, row.voxel.z() * 4.0 + 30);
    CHECK(standin::PointsOf(clones) == std::vector<Vector>{base + row.rowOffset + Vector(row.source, 0, 0)});
    HostFreeObject(clones);
  }
}

TEST_CASE("a rotated source is placed unrotated", "[cloner]") {
  fixture::StartedPlugin plugin;
  ClonerScene scene;
  BaseObject* source = scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Turned"));
  Matrix turned;
  // The matrix turns the quad a quarter turn about z and moves it by (7,8,9). The expected points
  // still use the bare quad, so neither the turn nor the move may show in the copies.
  turned.off = Vector(7, 8, 9);
  turned.v1 = Vector(0, 1, 0);
  turned.v2 = Vector(-1, 0, 0);
  standin::SetLocalMatrix(source, turned);
  scene.grid->tree().setValueOn(openvdb::Coord(1, 2, 3), DistIdF(0.0f, 0));
  scene.grid->tree().setValueOn(openvdb::Coord(-4, 0, 5), DistIdF(0.0f, 0));

  BaseObject* clones = scene.Clone();
  REQUIRE(clones);
  CHECK(fixture::Difference(standin::PointsOf(clones), PlacedInTreeOrder(scene, kQuadPoints)) == "same");
  HostFreeObject(clones);
}

TEST_CASE("a primitive source is converted once and its copies merge like polygon sources", "[cloner]") {
  fixture::StartedPlugin plugin;
  for (int voxels : {10, 3000}) {
    INFO(voxels << " active voxels");
    ClonerScene scene;
    scene.AddSource(standin::NewObject(Ocube, "Cube"));
    FillVoxels(*scene.grid, voxels);
    const Int64 objects = standin::LiveObjectCount();
    const Int64 commands = standin::CommandRuns();

    BaseObject* clones = scene.Clone();
    REQUIRE(clones);
    // Exactly one more command run for both 10 and 3000 voxels shows that the conversion does not
    // repeat per voxel.
    CHECK(standin::CommandRuns() == commands + 1);
    CHECK(standin::LiveObjectCount() == objects + 1);  // the copy is gone, the result is new
    // Each cube copy adds 8 points and 6 polygons.
    CHECK(standin::PointsOf(clones).size() == std::size_t(8 * voxels));
    CHECK(standin::PolygonsOf(clones).size() == std::size_t(6 * voxels));
    HostFreeObject(clones);
  }
}

TEST_CASE("a voxel is kept when its distance lies in the range, bounds included as 32-bit floats", "[cloner]") {
  fixture::StartedPlugin plugin;
  // This is used only as the direction for nextafter, to reach the neighbouring float just outside
  // a bound.
  const float up = std::numeric_limits<float>::infinity();
  struct Row {
    const char* name;
    double rangeMin, rangeMax;
    float distance;
    bool kept;
  };
  const double t2 = 0.8 * 0.8;  // 0.6400000000000001: rounds to 0.64f
  const Row rows[] = {
      {"on the upper bound", -t2, t2, 0.64f, true},
      {"just above the upper bound", -t2, t2, std::nextafter(0.64f, up), false},
      {"on the lower bound", -t2, t2, -0.64f, true},
      {"just below the lower bound", -t2, t2, std::nextafter(-0.64f, -up), false},
      {"inside", -t2, t2, -0.3f, true},
      {"far outside", -t2, t2, -4.0f, false},
      // 0.1f lies above the double 0.1: kept only because the bound is rounded first.
      {"a bound that rounds up", -0.1, 0.1, 0.1f, true},
      {"a bound that rounds down", -0.1, 0.1, -0.1f, true},
      {"threshold 0 keeps zero", 0.0, 0.0, 0.0f, true},
      {"threshold 0 keeps negative zero", 0.0, 0.0, -0.0f, true},
      {"threshold 0 drops the smallest distance", 0.0, 0.0, -std::numeric_limits<float>::denorm_min(), false},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    ClonerScene scene;
    scene.param.rangeMin = row.rangeMin;
    scene.param.rangeMax = row.rangeMax;
    scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
    // A single voxel means the result exists exactly when that voxel is kept.
    scene.grid->tree().setValueOn(openvdb::Coord(1, 2, 3), DistIdF(row.distance, 7));
    BaseObject* clones = scene.Clone();
    CHECK((clones != nullptr) == row.kept);
    if (clones) {
      CHECK(standin::PointsOf(clones).size() == kQuadPoints.size());
      HostFreeObject(clones);
    }
  }
}

TEST_CASE("the cloner gives nothing without settings, sources or voxels", "[cloner]") {
  fixture::StartedPlugin plugin;
  struct Row {
    const char* name;
    const char* line;  // null: no line
  };
  const Row rows[] = {
      {"no document", "param.doc!"}, {"no generator", "param.op!"},  {"first source without object", nullptr},
      {"no grid", nullptr},          {"empty grid", nullptr},        {"nothing in range", nullptr},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    ClonerScene scene;
    const std::string name = row.name;
    if (name == "first source without object") {
      // The first record has no object; the valid quad after it does not rescue the call, so no
      // object results and no line is written.
      REQUIRE(scene.sources.Append(CloneSource()));
      scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
    } else {
      scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
    }
    FillVoxels(*scene.grid, 20);
    if (name == "no document") scene.param.doc = nullptr;
    if (name == "no generator") scene.param.op = nullptr;
    if (name == "no grid") scene.grid.reset();
    if (name == "empty grid") scene.grid->clear();
    // With both bounds at 0.5, every filled distance of 0.25 falls outside the range.
    if (name == "nothing in range") scene.param.rangeMax = scene.param.rangeMin = 0.5;
    // The lines are cleared here so that only the messages of the Clone call below are compared.
    standin::Host::Get().ClearLines();
    const Int64 objects = standin::LiveObjectCount();

    CHECK(scene.Clone() == nullptr);
    // A failed call leaves no extra object behind.
    CHECK(standin::LiveObjectCount() == objects);
    if (row.line)
      CHECK(fixture::Lines() == std::vector<std::string>{row.line});
    else
      CHECK(fixture::Lines().empty());
  }
}

TEST_CASE("a user break during the walk or the fill gives no object", "[cloner]") {
  fixture::StartedPlugin plugin;
  standin::Host& host = standin::Host::Get();
  struct Row {
    const char* name;
    int voxels;
    // With a count of 0 the stop is set before the first poll.
    Int64 pollsBeforeStop;
  };
  // The walk polls once per leaf; the fill once per piece after it.
  const Row rows[] = {
      {"serial walk", 600, 2},
      {"parallel walk", 5000, 3},
      {"parallel fill after the walk", 5000, 400},
      {"already stopped", 600, 0},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    ClonerScene scene;
    scene.AddSource(standin::NewObject(Ocube, "Cube"));
    FillVoxels(*scene.grid, row.voxels);
    // Clone polls this interrupter, and the host counts its polls for StopAfterPolls.
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    scene.param.interrupter = &interrupter;
    host.ClearLines();
    host.StopAfterPolls(row.pollsBeforeStop);
    const Int64 objects = standin::LiveObjectCount();
    const Int64 blocks = host.LiveBlocks();

    CHECK(scene.Clone() == nullptr);
    CHECK(interrupter.Stopped());
    // Each stop writes the break message exactly once, even when several pieces see it.
    CHECK(fixture::CountLines("< User Break !!! >") == 1);
    CHECK(standin::LiveObjectCount() == objects);
    // Memory blocks are counted as well as objects, so buffers abandoned mid-walk or mid-fill must
    // be released too.
    CHECK(host.LiveBlocks() == blocks);
    // Called after the checks of each row, before the next row sets its own count.
    host.StopAfterPolls(-1);
  }
}
