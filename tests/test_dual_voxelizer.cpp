// The dual voxelizer (voxelizer 0) against a brute-force oracle: every voxel
// within the band of a record, and no other, with its squared distance and
// the closest record's index, on plain and on hostile shapes, serial and
// threaded; the strict limit, bad records, breaks, and the build through it.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/GeneratorScene.h"
#include "support/PluginFixture.h"
#include "support/RecordOracle.h"
#include "voxelize/VoxelizerDistId.h"

namespace {

using fixture::P3;
using fixture::Records;

// Also the margin for the value and tie checks below; with band 0.8 the limit is 0.64, so a voxel
// whose oracle d² is 0.640005 may be on or off, but one at 0.65 must be off.
constexpr double kTol = 1e-5;  // voxel units squared: float storage and rounding at the band's edge

struct Run {
  VoxelizerDistIdI* voxelizer = nullptr;
  bool result = false;
  Run(const Records& records, double band, bool edgesOnly, bool threaded, BaseThreadInterrupter* interrupter = nullptr) {
    voxelizer = CreateVoxelizerDistId(interrupter);
    REQUIRE(voxelizer);
    voxelizer->SetEdgesOnly(edgesOnly);
    voxelizer->SetMaxDistSq(band * band);
    // The answer is kept in result so a test can check it after reading the tree.
    result = voxelizer->Voxelize(&records.points, &records.polygons, threaded);
  }
  ~Run() { ReleaseVoxelizer(voxelizer); }
  const DistIdTree& Tree() const { return voxelizer->GetTree(); }
};

// Every voxel near the records against the oracle. Voxels within kTol of the
// band's edge may go either way; ids may differ only where two records tie.
void CheckAgainstOracle(const DistIdTree& tree, const Records& records, double band, bool edgesOnly,
                        const std::vector<bool>* skip = nullptr) {
  int lo[3], hi[3];
  // The records' bounds grown by band + 2 voxels hold every voxel the band can reach plus a shell
  // of two voxels that must stay off.
  fixture::RecordBox(records, band + 2.0, lo, hi);
  const double bandSq = band * band;
  std::int64_t missing = 0, extra = 0, wrongValue = 0, wrongId = 0, inBox = 0;
  std::string first;
  for (int z = lo[2]; z <= hi[2]; ++z)
    for (int y = lo[1]; y <= hi[1]; ++y)
      for (int x = lo[0]; x <= hi[0]; ++x) {
        const fixture::Nearest n = fixture::FindNearest(records, P3{double(x), double(y), double(z)}, edgesOnly, skip);
        const openvdb::Coord xyz(x, y, z);
        const bool on = tree.isValueOn(xyz);
        inBox += on;
        const DistIdF got = tree.getValue(xyz);
        const char* fault = nullptr;
        // Whether a voxel is on is judged only when the oracle's d² is clear of band² by more than
        // kTol; the value and id checks run only when this one passes.
        if (std::fabs(n.distSq - bandSq) > kTol && on != (n.distSq < bandSq)) {
          fault = on ? "extra" : "missing";
          ++(on ? extra : missing);
        } else if (on && std::fabs(-double(got.distance) - n.distSq) > kTol) {
          fault = "value";
          ++wrongValue;
        } else if (on && got.id != n.id && n.runnerUp - n.distSq > kTol) {
          fault = "id";
          ++wrongId;
        }
        // Only the first fault is described, so the INFO message stays one line while the counters
        // give the totals.
        if (fault && first.empty())
          first = std::string(fault) + " at " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(z) +
                  ": oracle " + std::to_string(n.distSq) + " id " + std::to_string(n.id) + ", got " +
                  std::to_string(-got.distance) + " id " + std::to_string(got.id);
      }
  INFO(first);
  CHECK(missing == 0);
  CHECK(extra == 0);
  CHECK(wrongValue == 0);
  CHECK(wrongId == 0);
  // Active voxels inside the box must make up all active voxels, so a voxel written outside the
  // box fails here.
  CHECK(inBox == std::int64_t(tree.activeVoxelCount()));  // nothing beyond the band
}

// Equal counts plus every active voxel of a found active in b with exactly equal distance and id
// means the two active sets are the same.
bool SameTrees(const DistIdTree& a, const DistIdTree& b) {
  if (a.activeVoxelCount() != b.activeVoxelCount()) return false;
  for (auto v = a.cbeginValueOn(); v; ++v) {
    const DistIdF other = b.getValue(v.getCoord());
    if (!b.isValueOn(v.getCoord()) || other.distance != v->distance || other.id != v->id) return false;
  }
  return true;
}

// edgesOnly goes to both the voxelizer and the oracle, so both measure to the same geometry.
struct Shape {
  const char* name;
  std::function<void(Records&)> make;
  bool edgesOnly;
};

// Relies on Point returning consecutive indices, so the record uses i, i + 1 and i + 2.
void Triangle(Records& r, P3 a, P3 b, P3 c) {
  const std::uint32_t i = r.Point(a.x, a.y, a.z);
  r.Point(b.x, b.y, b.z);
  r.Point(c.x, c.y, c.z);
  r.Record(i, i + 1, i + 2);
}

// A planar n-gon of the given radius in a tilted plane, fanned from its first corner.
void FannedPolygon(Records& r, int n, double radius, P3 centre) {
  const double pi = 3.14159265358979323846;
  // u and v are unit length and at right angles (0.8·-0.36 + 0.6·0.48 = 0), so the points lie on a
  // true circle of the given radius.
  const P3 u{0.8, 0.6, 0.0}, v{-0.36, 0.48, 0.8};
  const std::uint32_t first = std::uint32_t(r.points.Count());
  for (int k = 0; k < n; ++k) {
    const double t = 2.0 * pi * k / n;
    const P3 p = centre + u * (radius * std::cos(t)) + v * (radius * std::sin(t));
    r.Point(p.x, p.y, p.z);
  }
  // Gives n - 2 triangles that all share corner first, e.g. 46 for the 48-gon.
  for (int k = 1; k + 1 < n; ++k) r.Record(first, first + k, first + k + 1);
}

// A closed UV sphere of quads (the poles as triangles), in voxel units.
void Sphere(Records& r, int rows, int columns, double radius, P3 centre) {
  const double pi = 3.14159265358979323846;
  const std::uint32_t bottom = r.Point(centre.x, centre.y - radius, centre.z);
  for (int i = 1; i < rows; ++i)
    for (int j = 0; j < columns; ++j) {
      const double phi = pi * i / rows, theta = 2.0 * pi * j / columns;
      r.Point(centre.x + radius * std::sin(phi) * std::cos(theta), centre.y - radius * std::cos(phi),
              centre.z + radius * std::sin(phi) * std::sin(theta));
    }
  const std::uint32_t top = r.Point(centre.x, centre.y + radius, centre.z);
  // Ring i (from 1) holds columns points after the bottom pole; j % columns wraps the last column
  // back to 0, so ring(1, 40) with 40 columns is bottom + 1 and the band of quads closes.
  auto ring = [&](int i, int j) { return bottom + 1 + std::uint32_t((i - 1) * columns + (j % columns)); };
  // Yields columns bottom triangles, (rows - 2) × columns quads and columns top triangles: 40 +
  // 22·40 + 40 = 960 records for 24 rows and 40 columns.
  for (int j = 0; j < columns; ++j) r.Record(bottom, ring(1, j + 1), ring(1, j));
  for (int i = 1; i < rows - 1; ++i)
    for (int j = 0; j < columns; ++j) r.Record(ring(i, j), ring(i, j + 1), ring(i + 1, j + 1), ring(i + 1, j));
  for (int j = 0; j < columns; ++j) r.Record(ring(rows - 1, j), ring(rows - 1, j + 1), top);
}

}  // namespace

TEST_CASE("every voxel within the band of a record gets its distance and index, and no other voxel", "[dual]") {
  fixture::StartedPlugin plugin;
  const Shape shapes[] = {
      {"triangle", [](Records& r) { Triangle(r, {0.3, 0.2, 0.1}, {7.6, 3.1, 5.2}, {2.2, 8.4, 6.9}); }, false},
      {"non-planar quad",
       [](Records& r) {
         // Each shape starts from empty Records, so these points get indices 0 to 3.
         r.Point(0.2, 0.1, 0.3), r.Point(6.1, 0.4, 2.2), r.Point(6.8, 5.9, -1.1), r.Point(0.4, 6.3, 1.7);
         r.Record(0, 1, 2, 3);
       },
       false},
      {"segment",
       [](Records& r) {
         r.Point(0.1, 0.2, 0.3), r.Point(9.7, 4.1, -2.3);
         r.Record(0, 1);
       },
       false},
      {"degenerate segment",
       [](Records& r) {
         // The ends are 1e-7 apart, a segment of almost no length.
         r.Point(2.3, 1.7, 0.4), r.Point(2.3000001, 1.7, 0.4);
         r.Record(0, 1);
       },
       false},
      {"hollow edges-only quad",
       [](Records& r) {
         // With edges only, the middle of this quad, about 16 voxels wide, lies farther than any
         // band here from every edge and must stay off.
         r.Point(0.5, 0.5, 0.5), r.Point(16.5, 1.5, 0.5), r.Point(15.5, 14.5, 2.5), r.Point(0.5, 15.5, 0.5);
         r.Record(0, 1, 2, 3);
       },
       true},
      {"edges-only triangle and a segment",
       [](Records& r) {
         Triangle(r, {0.3, 0.2, 0.1}, {7.6, 3.1, 5.2}, {2.2, 8.4, 6.9});
         // The triangle takes points 0 to 2, so the segment joins points 3 and 4.
         r.Point(-1.2, 4.4, 3.3), r.Point(5.5, 9.1, -0.7);
         r.Record(3, 4);
       },
       true},
  };
  // 3 bands × 6 shapes × serial and threaded gives 36 runs, each checked voxel by voxel.
  for (const double band : {0.3, 0.8, 2.5}) {
    for (const Shape& shape : shapes) {
      for (const bool threaded : {false, true}) {
        INFO(shape.name << ", band " << band << (threaded ? ", threaded" : ", serial"));
        Records records;
        shape.make(records);
        const Run run(records, band, shape.edgesOnly, threaded);
        CHECK(run.result);
        CheckAgainstOracle(run.Tree(), records, band, shape.edgesOnly);
      }
    }
  }
}

TEST_CASE("hostile shapes: slivers, a fanned n-gon, far corners and a wide band", "[dual]") {
  fixture::StartedPlugin plugin;
  const P3 far{100000.3, -200000.2, 50000.1};
  // Each row lists its own bands; the needle is checked only at 0.3 and 0.8.
  struct Row {
    const char* name;
    std::function<void(Records&)> make;
    std::vector<double> bands;
  };
  const Row rows[] = {
      {"long sliver",
       [](Records& r) { Triangle(r, {0.1, 0.2, 0.3}, {300.7, 11.3, 5.9}, {150.45, 5.79, 3.15}); },
       {0.3, 0.8, 2.5}},
      {"needle", [](Records& r) { Triangle(r, {0.1, 0.2, 0.3}, {200.9, 31.3, -7.9}, {100.5, 15.753, -3.801}); },
       {0.3, 0.8}},
      {"fanned 48-gon", [](Records& r) { FannedPolygon(r, 48, 25.0, {0.37, 0.21, 0.13}); }, {0.3, 0.8, 2.5}},
      {"far from the origin", [&](Records& r) { Triangle(r, far, far + P3{7.6, 3.1, 5.2}, far + P3{2.2, 8.4, 6.9}); },
       {0.3, 0.8, 2.5}},
      {"band 10", [](Records& r) { Triangle(r, {0.3, 0.2, 0.1}, {17.6, 3.1, 5.2}, {2.2, 12.4, 6.9}); }, {10.0}},
  };
  for (const Row& row : rows) {
    for (const double band : row.bands) {
      INFO(row.name << ", band " << band);
      Records records;
      row.make(records);
      // Every hostile shape is run threaded and on full records, not edges only.
      const Run run(records, band, false, true);
      CheckAgainstOracle(run.Tree(), records, band, false);
    }
  }
}

TEST_CASE("the limit is strict, and a limit of 0 or below writes nothing", "[dual]") {
  fixture::StartedPlugin plugin;
  Records records;
  // The triangle lies in the plane z = 0, so a voxel's d² above its inside is z².
  Triangle(records, {0, 0, 0}, {6, 0, 0}, {0, 6, 0});
  {
    const Run run(records, 2.0, false, false);
    // (1, 1, 2) is 2 voxels above the plane, d² = 4 = 2.0², and a strict limit leaves it off.
    CHECK_FALSE(run.Tree().isValueOn(openvdb::Coord(1, 1, 2)));  // d² = 4, the limit itself
    CHECK(run.Tree().getValue(openvdb::Coord(1, 1, 1)).distance == -1.0f);
    CHECK(run.Tree().getValue(openvdb::Coord(1, 1, 1)).id == 0u);
    // (-2, 0, 0) is 2 voxels from corner (0, 0, 0), d² = 4, off; (-1, 0, 0) has d² = 1, on.
    CHECK_FALSE(run.Tree().isValueOn(openvdb::Coord(-2, 0, 0)));
    CHECK(run.Tree().isValueOn(openvdb::Coord(-1, 0, 0)));
  }
  // A limit of zero or below still answers true but writes no voxel.
  for (const double limit : {0.0, -1.0}) {
    VoxelizerDistIdI* voxelizer = CreateVoxelizerDistId(nullptr);
    voxelizer->SetMaxDistSq(limit);
    CHECK(voxelizer->Voxelize(&records.points, &records.polygons, false));
    CHECK(voxelizer->GetTree().activeVoxelCount() == 0);
    ReleaseVoxelizer(voxelizer);
  }
}

TEST_CASE("a threaded run gives the serial run's voxels, values and ids, ties to the lower index", "[dual]") {
  fixture::StartedPlugin plugin;
  Records records;
  Sphere(records, 24, 40, 20.0, {0.3, 0.1, -0.2});
  // The same sphere again: every voxel ties between the two copies.
  const std::int64_t once = records.polygons.Count();
  // Record i + once copies record i, so every voxel ties between record i and its copy.
  for (std::int64_t i = 0; i < once; ++i) records.polygons.Append(MeshPolygon(records.polygons[i]));
  for (const double band : {0.8, 2.5}) {
    INFO("band " << band);
    const Run serial(records, band, false, false);
    const Run threaded(records, band, false, true);
    CHECK(serial.Tree().activeVoxelCount() > 0);
    // Serial and threaded runs must agree exactly, ids included, even though every voxel ties.
    CHECK(SameTrees(serial.Tree(), threaded.Tree()));
    std::uint32_t highest = 0;
    for (auto v = threaded.Tree().cbeginValueOn(); v; ++v) highest = std::max(highest, v->id);
    // Every id below once means each tie went to the first copy, the lower index.
    CHECK(highest < std::uint32_t(once));
  }
}

TEST_CASE("records with a bad corner index or a corner that is not finite are skipped", "[dual]") {
  fixture::StartedPlugin plugin;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Records records;
  Triangle(records, {0.2, 0.1, 0.3}, {5.1, 0.4, 1.2}, {2.3, 4.2, 0.6});  // kept: 0
  records.Point(nan, 1, 1);                                                // point 3
  records.Point(1, std::numeric_limits<double>::infinity(), 1);           // point 4
  records.Point(3, 3, 1e12);                                               // point 5
  records.Record(0, 1, 99);                                                // 1: index past the points
  records.Record(0, 1, 2, 3);                                              // 2: NaN fourth corner
  records.Record(4, 1);                                                    // 3: infinite segment end
  records.Record(0, 5, 2);                                                 // 4: beyond the grid's reach
  records.Record(INVALID_IDX, 1, 2);                                       // 5: missing first corner
  records.Record(1, 2, 0);                                                 // kept: 6
  // skip is indexed by record and marks records 1 to 5, so the oracle ignores them as the
  // voxelizer should.
  const std::vector<bool> skip = {false, true, true, true, true, true, false};
  for (const bool threaded : {false, true}) {
    // Clearing the console first makes the count below refer to this run alone: one summary line
    // per run, serial or threaded.
    standin::Host::Get().ClearLines();
    const Run run(records, 0.8, false, threaded);
    CHECK(run.result);
    CheckAgainstOracle(run.Tree(), records, 0.8, false, &skip);
    const std::vector<std::string> lines = fixture::Lines();
    CHECK(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("skipped 5 records") != std::string::npos;
          }) == 1);
  }
}

TEST_CASE("edge cases of the entry", "[dual]") {
  fixture::StartedPlugin plugin;
  Records records;
  Triangle(records, {0, 0, 0}, {4, 0, 0}, {0, 4, 0});
  SECTION("no records, or no arrays: an empty tree, true") {
    Records none;
    // A point but no records.
    none.Point(1, 2, 3);
    for (const bool threaded : {false, true}) CHECK(Run(none, 0.8, false, threaded).Tree().activeVoxelCount() == 0);
    VoxelizerDistIdI* voxelizer = CreateVoxelizerDistId(nullptr);
    CHECK(voxelizer->Voxelize(nullptr, &records.polygons, true));
    CHECK(voxelizer->GetTree().activeVoxelCount() == 0);
    ReleaseVoxelizer(voxelizer);
    // The check shows ReleaseVoxelizer clears the caller's pointer.
    CHECK(voxelizer == nullptr);
  }
  SECTION("settings read back; the default limit is 0.866") {
    Records raised;
    // No limit is set here, so the default is in force; the plane z = 0.9 puts voxel (1, 1, 0) at
    // d² = 0.81, stored as -0.81.
    Triangle(raised, {0, 0, 0.9}, {4, 0, 0.9}, {0, 4, 0.9});
    VoxelizerDistIdI* voxelizer = CreateVoxelizerDistId(nullptr);
    CHECK_FALSE(voxelizer->EdgesOnly());
    voxelizer->SetEdgesOnly(true);
    CHECK(voxelizer->EdgesOnly());
    voxelizer->SetEdgesOnly(false);
    CHECK(voxelizer->Voxelize(&raised.points, &raised.polygons, false));
    CHECK(voxelizer->GetTree().getValue(openvdb::Coord(1, 1, 0)).distance == Approx(-0.81).epsilon(1e-6));
    // Voxels never written read back an infinite distance.
    CHECK(voxelizer->GetTree().background().distance == std::numeric_limits<float>::infinity());
    ReleaseVoxelizer(voxelizer);
  }
  SECTION("a band that is not finite or too wide: a console line, nothing written") {
    // A NaN band gives a NaN limit and 1e6 gives 1e12; each run must write nothing and put exactly
    // one line on the console.
    for (const double band : {std::numeric_limits<double>::quiet_NaN(), 1e6}) {
      standin::Host::Get().ClearLines();
      CHECK(Run(records, band, false, false).Tree().activeVoxelCount() == 0);
      CHECK(fixture::Lines().size() == 1u);
    }
  }
}

TEST_CASE("a user break stops the run early, keeps what was written and answers false", "[dual]") {
  fixture::StartedPlugin plugin;
  Records records;
  Sphere(records, 40, 60, 30.0, {0.3, 0.1, -0.2});
  // The same sphere run to the end without a break is the reference for the partial runs.
  const Run full(records, 0.8, false, false);
  for (const bool threaded : {false, true}) {
    INFO((threaded ? "threaded" : "serial"));
    standin::Host& host = standin::Host::Get();
    host.ClearLines();
    // The host is set to stop after 300 polls and is reset to -1 once the partial run has
    // finished.
    host.StopAfterPolls(300);
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    const Run partial(records, 0.8, false, threaded, &interrupter);
    host.StopAfterPolls(-1);
    CHECK_FALSE(partial.result);
    CHECK(interrupter.Stopped());
    CHECK(partial.Tree().activeVoxelCount() < full.Tree().activeVoxelCount());
    bool subset = true;
    for (auto v = partial.Tree().cbeginValueOn(); v; ++v)
      subset = subset && full.Tree().isValueOn(v.getCoord()) && v->distance <= full.Tree().getValue(v.getCoord()).distance;
    CHECK(subset);
    // Exactly one break line per run, serial or threaded.
    CHECK(fixture::CountLines("< User Break !!! >") == 1);
  }
}

TEST_CASE("a build with voxelizer 0 voxelizes the gathered input with the dual voxelizer", "[dual]") {
  // Half-size 10 with voxels of 2.5 gives a box of half-size 4 voxels, hence the corners at ±4
  // below.
  fixture::GeneratorScene scene;  // a box of half-size 10
  HostContainer params = scene.Params();
  params.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(2.5));
  params.SetLong(VOLUMECLONER_VOXELIZER, 0);
  params.SetReal(VOLUMECLONER_RADIUS, 0.8);
  BaseObject* clones = scene.Evaluate();
  REQUIRE(clones);
  CHECK(standin::NameOf(clones) == "VoxelClones");

  Records records;
  for (const double z : {-4.0, 4.0})
    for (const double y : {-4.0, 4.0})
      for (const double x : {-4.0, 4.0}) records.Point(x, y, z);
  // The box's six faces, in voxel units (voxels of 2.5 units).
  const std::uint32_t faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
  for (const auto& f : faces) records.Record(f[0], f[1], f[2], f[3]);
  // The build's radius of 0.8 is used here as the band, so both runs use the same limit.
  const Run direct(records, 0.8, false, false);
  CHECK(direct.Tree().activeVoxelCount() > 0);
  // The build must report as many voxels as the dual voxelizer writes for the same box.
  CHECK(scene.Data().voxelCount == Int64(direct.Tree().activeVoxelCount()));
}
