// The level-set voxelizer (voxelizer 2) and the packing of a level set with
// its ids: signed distances against analytic ones, ids against a brute-force
// oracle, the values beyond the band, segments and edges-only, breaks, and
// hostile shapes against the grid library's own conversion.
#include <catch2/catch.hpp>

#include <openvdb/tools/MeshToVolume.h>
#include <openvdb/util/Util.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/PluginFixture.h"
#include "support/RecordOracle.h"
#include "support/Requests.h"
#include "voxelize/BuildDistIdTree.h"
#include "voxelize/MeshRecords.h"
#include "voxelize/MeshToDistIdGrid.h"

namespace {

using fixture::P3;
using fixture::Records;

// The background magnitude: voxels outside the band read +kFar and voxels inside the surface read
// -kFar.
constexpr float kFar = std::numeric_limits<float>::max();

// Builds into a fresh holder, using a local interrupter that never breaks when none is given. The
// request's scale Vector(1.0) makes one voxel one unit, and result, when given, receives
// MeshToDistIdGrid's answer.
DistIdTree::Ptr Convert(const Records& records, bool edgesOnly = false, double band = 0.8,
                        BaseThreadInterrupter* interrupter = nullptr, bool* result = nullptr) {
  auto holder = std::make_shared<DistIdTree>(FreshTreeBackground());
  BaseThreadInterrupter never;
  const VoxelizeRequest request =
      fixture::Request(band, edgesOnly, false, Vector(), Vector(1.0), interrupter ? interrupter : &never);
  const bool ok = MeshToDistIdGrid(records.points, records.polygons, request, holder);
  if (result) *result = ok;
  return holder;
}

// A closed box of six outward-wound quads, centre c and half-size h, in voxel units.
void Box(Records& r, P3 c, double h) {
  // Bit 0 of i picks the x side, bit 1 the y side and bit 2 the z side; for example, i = 5 (binary
  // 101) is (c.x + h, c.y - h, c.z + h).
  for (int i = 0; i < 8; ++i) r.Point(c.x + (i & 1 ? h : -h), c.y + (i & 2 ? h : -h), c.z + (i & 4 ? h : -h));
  const std::uint32_t q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : q) r.Record(f[0], f[1], f[2], f[3]);
}

// q holds each axis's distance beyond the half-size. Outside, the result is the length of q's
// positive parts; inside, it is the largest negative part. At the centre this gives -h.
double BoxSignedDistance(const P3& p, const P3& c, double h) {
  const double q[3] = {std::fabs(p.x - c.x) - h, std::fabs(p.y - c.y) - h, std::fabs(p.z - c.z) - h};
  double outside = 0.0;
  for (const double v : q) outside += std::max(v, 0.0) * std::max(v, 0.0);
  return std::sqrt(outside) + std::min(std::max({q[0], q[1], q[2]}), 0.0);
}

void Triangle(Records& r, P3 a, P3 b, P3 c) {
  // The three points are appended one after another, so the record uses indices i, i + 1 and i +
  // 2.
  const std::uint32_t i = r.Point(a.x, a.y, a.z);
  r.Point(b.x, b.y, b.z);
  r.Point(c.x, c.y, c.z);
  r.Record(i, i + 1, i + 2);
}

// Ids of the band voxels against the oracle, where no other record is within
// tieGap of the closest; distances' magnitudes within tolerance.
void CheckIdsAndMagnitudes(const DistIdTree& tree, const Records& records, bool edgesOnly, double tolerance,
                           double tieGap = 1e-3) {
  std::int64_t wrongId = 0, wrongValue = 0;
  double worst = 0.0;
  for (auto v = tree.cbeginValueOn(); v; ++v) {
    const openvdb::Coord xyz = v.getCoord();
    const fixture::Nearest n = fixture::FindNearest(records, P3{double(xyz.x()), double(xyz.y()), double(xyz.z())}, edgesOnly);
    // Only magnitudes are compared, since the oracle's distance carries no sign.
    const double error = std::fabs(std::fabs(v->distance) - std::sqrt(n.distSq));
    worst = std::max(worst, error);
    wrongValue += error > tolerance;
    // An id counts as wrong only when the runner-up is more than tieGap farther away, so near-ties
    // may resolve either way.
    wrongId += v->id != n.id && std::sqrt(n.runnerUp) - std::sqrt(n.distSq) > tieGap;
  }
  INFO("largest distance error " << worst);
  CHECK(tree.activeVoxelCount() > 0);
  CHECK(wrongValue == 0);
  CHECK(wrongId == 0);
}

// The library's own level set of the records with its ids: the peer the
// conversion is compared with, and what the id repair starts from.
struct LibraryBand {
  openvdb::FloatGrid::Ptr distances;
  // Voxels the library leaves unset read INVALID_IDX.
  openvdb::Int32Grid ids{std::int32_t(INVALID_IDX)};
  explicit LibraryBand(const Records& records) {
    std::vector<openvdb::Vec3s> points;
    for (const MeshPoint& p : records.points) points.emplace_back(p.x, p.y, p.z);
    std::vector<openvdb::Vec4I> polygons;
    for (const MeshPolygon& q : records.polygons) polygons.emplace_back(q.a, q.b, q.c, q.d);
    openvdb::util::NullInterrupter never;
    const openvdb::tools::QuadAndTriangleDataAdapter<openvdb::Vec3s, openvdb::Vec4I> mesh(points, polygons);
    // The band is 3 voxels wide on both sides, at voxel size 1, and the library fills ids with
    // each voxel's closest polygon index.
    distances = openvdb::tools::meshToVolume<openvdb::FloatGrid>(
        never, mesh, *openvdb::math::Transform::createLinearTransform(1.0), 3.0f, 3.0f, 0, &ids);
  }
};

// The repair as its contract states it, done plainly: four passes, each
// measuring every band voxel against the ids as they stood before the pass.
openvdb::Int32Tree PlainRepair(const openvdb::Int32Tree& start, const openvdb::FloatTree& distances,
                               const Records& records) {
  openvdb::Int32Tree ids(start);
  RecordCorners corners;
  for (int pass = 0; pass < 4; ++pass) {
    // Each pass reads only a snapshot taken before the pass, so updates within a pass never feed
    // each other.
    const openvdb::Int32Tree before(ids);
    for (auto v = distances.cbeginValueOn(); v; ++v) {
      const openvdb::Coord xyz = v.getCoord();
      // Only voxels inside a leaf that the snapshot's tree holds are considered.
      if (!before.probeConstLeaf(xyz)) continue;
      const openvdb::Vec3d p(xyz.x(), xyz.y(), xyz.z());
      std::int32_t best = before.getValue(xyz);
      double bestDistSq = std::numeric_limits<double>::infinity();
      // k = -1 stands for the voxel itself; k = 0 to 25 are its 26 neighbours.
      for (int k = -1; k < 26; ++k) {
        const std::int32_t id = before.getValue(k < 0 ? xyz : xyz + openvdb::util::COORD_OFFSETS[k]);
        // Skips ids that are negative, past the last record, or whose corners cannot be read.
        if (id < 0 || id >= records.polygons.Count() ||
            !ReadRecordCorners(records.points.Data(), records.points.Count(), records.polygons[id], &corners))
          continue;
        const double d2 = RecordDistSq(corners, p, false);
        // An exact tie goes to the lower record index.
        if (d2 < bestDistSq || (d2 == bestDistSq && id < best)) bestDistSq = d2, best = id;
      }
      ids.setValueOnly(xyz, best);
    }
  }
  return ids;
}

}  // namespace

TEST_CASE("a closed cube: signed distances, ids, and the values beyond the band", "[levelset]") {
  fixture::StartedPlugin plugin;
  // The off-grid centre keeps voxel centres from landing exactly on the faces.
  const P3 centre{0.37, 0.21, 0.13};
  const double h = 8.3;
  Records records;
  Box(records, centre, h);
  bool result = false;
  const DistIdTree::Ptr tree = Convert(records, false, 0.8, nullptr, &result);
  CHECK(result);
  REQUIRE(tree->activeVoxelCount() > 0);

  // The library renormalizes its band: exact next to the surface, within a
  // quarter voxel farther out.
  double worstNear = 0.0, worst = 0.0;
  std::int64_t wrongSign = 0;
  for (auto v = tree->cbeginValueOn(); v; ++v) {
    const openvdb::Coord xyz = v.getCoord();
    const double expected = BoxSignedDistance(P3{double(xyz.x()), double(xyz.y()), double(xyz.z())}, centre, h);
    CHECK(std::fabs(expected) <= 3.0 + 1e-3);
    const double error = std::fabs(v->distance - expected);
    worst = std::max(worst, error);
    if (std::fabs(expected) <= 1.5) worstNear = std::max(worstNear, error);
    // Signs are checked only more than 0.1 from the surface, where rounding cannot flip them.
    wrongSign += std::fabs(expected) > 0.1 && (v->distance < 0) != (expected < 0);
  }
  INFO("largest error against the analytic distance " << worst << ", within 1.5 voxels " << worstNear);
  CHECK(worstNear < 0.02);
  CHECK(worst < 0.25);
  CHECK(wrongSign == 0);
  CheckIdsAndMagnitudes(*tree, records, false, 0.25);

  // Both points lie more than 3 voxels inside the box; (4, -3, 2), for example, is 8.3 - 3.63 =
  // 4.67 from the nearest face, so each reads the inside background.
  for (const openvdb::Coord& deep : {openvdb::Coord(0, 0, 0), openvdb::Coord(4, -3, 2)}) {
    CHECK_FALSE(tree->isValueOn(deep));
    CHECK(tree->getValue(deep).distance == -kFar);
    CHECK(tree->getValue(deep).id == INVALID_IDX);
  }
  // These lie beyond the band outside the box; (0, 12, 0), for example, is 12 - 0.21 - 8.3 = 3.49
  // from the top face.
  for (const openvdb::Coord& out : {openvdb::Coord(30, 0, 0), openvdb::Coord(0, 12, 0), openvdb::Coord(-400, 9, 9)}) {
    CHECK_FALSE(tree->isValueOn(out));
    CHECK(tree->getValue(out).distance == kFar);
    CHECK(tree->getValue(out).id == INVALID_IDX);
  }
}

TEST_CASE("segments are measured as segments, and edges-only polygons by their sides", "[levelset]") {
  fixture::StartedPlugin plugin;
  SECTION("a segment, and a degenerate one") {
    Records records;
    records.Point(0.3, 0.2, 0.1), records.Point(12.7, 5.1, -3.3);
    // The second segment is degenerate: both of its points are equal.
    records.Point(-4.2, 7.7, 1.1), records.Point(-4.2, 7.7, 1.1);
    records.Record(0, 1);
    records.Record(2, 3);
    const DistIdTree::Ptr tree = Convert(records);
    CheckIdsAndMagnitudes(*tree, records, false, 1e-3);
    for (auto v = tree->cbeginValueOn(); v; ++v) CHECK(std::fabs(v->distance) <= 3.0 + 1e-3);
  }
  SECTION("a hollow edges-only quad after a skipped record: sides only, record indices") {
    Records records;
    records.Point(0.5, 0.5, 0.5), records.Point(24.5, 1.5, 0.5), records.Point(23.5, 22.5, 2.5),
        records.Point(0.5, 23.5, 0.5);
    records.Record(0, 1, 9);  // corner index past the points: skipped
    records.Record(0, 1, 2, 3);
    standin::Host::Get().ClearLines();
    const DistIdTree::Ptr tree = Convert(records, true);
    // The skipped record produces exactly one host line.
    CHECK(fixture::Lines().size() == 1u);
    Records kept;  // the oracle sees only the quad, as record 1
    for (const MeshPoint& p : records.points) kept.points.Append(p);
    // A placeholder record 0, flagged as skipped, keeps the quad at index 1 as in the input.
    kept.Record(0, 0);
    kept.Record(0, 1, 2, 3);
    std::vector<bool> skip = {true, false};
    std::int64_t wrongId = 0, wrongValue = 0;
    for (auto v = tree->cbeginValueOn(); v; ++v) {
      const openvdb::Coord xyz = v.getCoord();
      const P3 p{double(xyz.x()), double(xyz.y()), double(xyz.z())};
      const fixture::Nearest n = fixture::FindNearest(kept, p, true, &skip);
      // With the first record skipped, every band voxel must take the quad's id.
      wrongId += v->id != 1u;
      // The library's renormalized band, around thin tubes: within a third of a voxel.
      wrongValue += std::fabs(std::fabs(v->distance) - std::sqrt(n.distSq)) > 0.35;
    }
    CHECK(tree->activeVoxelCount() > 0);
    CHECK(wrongId == 0);
    CHECK(wrongValue == 0);
    // (12, 12, 1) lies more than 3 voxels from every side of the quad.
    CHECK_FALSE(tree->isValueOn(openvdb::Coord(12, 12, 1)));  // the middle is far from every side
  }
}

TEST_CASE("no points: false and the holder keeps its tree; a break: true and the fresh tree stays", "[levelset]") {
  fixture::StartedPlugin plugin;
  {
    Records none;
    auto holder = std::make_shared<DistIdTree>(FreshTreeBackground());
    DistIdTree* fresh = holder.get();
    // With no points the conversion answers false and does not replace the holder's tree.
    CHECK_FALSE(MeshToDistIdGrid(none.points, none.polygons, VoxelizeRequest(), holder));
    CHECK(holder.get() == fresh);
  }
  {
    Records records;
    Box(records, {0.37, 0.21, 0.13}, 30.0);
    standin::Host& host = standin::Host::Get();
    host.ClearLines();
    // The break comes on the third poll; the conversion still answers true but leaves the fresh
    // tree empty and in place.
    host.StopAfterPolls(3);
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    auto holder = std::make_shared<DistIdTree>(FreshTreeBackground());
    DistIdTree* fresh = holder.get();
    CHECK(MeshToDistIdGrid(records.points, records.polygons,
                           fixture::Request(0.8, false, false, Vector(), Vector(1.0), &interrupter), holder));
    host.StopAfterPolls(-1);
    CHECK(interrupter.Stopped());
    CHECK(holder.get() == fresh);
    CHECK(holder->activeVoxelCount() == 0);
    CHECK(fixture::CountLines("< User Break !!! >") == 1);
  }
}

TEST_CASE("packing copies every leaf, also past a leaf without ids", "[levelset]") {
  openvdb::FloatTree distances(3.0f);
  openvdb::Int32Tree ids(-1);
  const openvdb::Coord voxels[] = {{1, 2, 3}, {100, 2, 3}, {200, 2, 3}, {300, 2, 3}};
  for (std::size_t k = 0; k < 4; ++k) {
    distances.setValueOn(voxels[k], -0.5f + float(k));
    // Voxel 1, at x = 100, sits in a leaf that has no ids at all.
    if (k != 1) ids.setValueOn(voxels[k], std::int32_t(10 + k));
  }
  DistIdTree::Ptr none;
  // A null holder is refused.
  CHECK_FALSE(BuildDistIdTree(&none, distances, ids));
  auto holder = std::make_shared<DistIdTree>(FreshTreeBackground());
  REQUIRE(BuildDistIdTree(&holder, distances, ids));
  CHECK(holder->activeVoxelCount() == 4);
  for (std::size_t k = 0; k < 4; ++k) {
    INFO("voxel " << k);
    CHECK(holder->getValue(voxels[k]).distance == -0.5f + float(k));
    // A voxel with no id is packed as INVALID_IDX.
    CHECK(holder->getValue(voxels[k]).id == (k == 1 ? INVALID_IDX : std::uint32_t(10 + k)));
  }
  CHECK(holder->background().distance == kFar);
}

TEST_CASE("hostile shapes: the library's own voxels, values and ids, whatever the band radius", "[levelset]") {
  fixture::StartedPlugin plugin;
  // Coordinates far from the origin, to test precision.
  const P3 far{100000.3, -200000.2, 50000.1};
  struct Row {
    const char* name;
    std::function<void(Records&)> make;
  };
  const Row rows[] = {
      {"long sliver", [](Records& r) { Triangle(r, {0.1, 0.2, 0.3}, {300.7, 11.3, 5.9}, {150.45, 5.79, 3.15}); }},
      {"fanned 48-gon",
       [](Records& r) {
         const double pi = 3.14159265358979323846;
         // 48 points on a closed loop, fanned from point 0 into 46 triangles.
         for (int k = 0; k < 48; ++k)
           r.Point(0.37 + 25.0 * std::cos(2 * pi * k / 48) * 0.8, 0.21 + 25.0 * std::cos(2 * pi * k / 48) * 0.6,
                   0.13 + 25.0 * std::sin(2 * pi * k / 48));
         for (std::uint32_t k = 1; k + 1 < 48; ++k) r.Record(0, k, k + 1);
       }},
      {"far from the origin", [&](Records& r) { Triangle(r, far, far + P3{7.6, 3.1, 5.2}, far + P3{2.2, 8.4, 6.9}); }},
      {"closed cube", [](Records& r) { Box(r, {0.37, 0.21, 0.13}, 8.3); }},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    Records records;
    row.make(records);
    // The library's own band uses a fixed width of 3, and the conversion must give the same voxels
    // whatever band it is asked for.
    const openvdb::FloatGrid::Ptr peer = LibraryBand(records).distances;

    for (const double band : {0.3, 10.0}) {
      INFO("band " << band);
      const DistIdTree::Ptr tree = Convert(records, false, band);
      CHECK(tree->activeVoxelCount() == peer->activeVoxelCount());
      std::int64_t differ = 0;
      for (auto v = peer->tree().cbeginValueOn(); v; ++v) {
        const DistIdF got = tree->getValue(v.getCoord());
        // Values are compared as exact floats.
        differ += !tree->isValueOn(v.getCoord()) || got.distance != *v;
      }
      CHECK(differ == 0);
    }
    CheckIdsAndMagnitudes(*Convert(records), records, false, 0.25);
  }
}

TEST_CASE("the id repair: ties to the lower record, and a break inside a pass keeps the ids whole",
          "[levelset]") {
  fixture::StartedPlugin plugin;
  Records records;
  Box(records, {0.37, 0.21, 0.13}, 8.3);
  BaseThreadInterrupter never;

  SECTION("where records tie exactly, the lower index; elsewhere the closest") {
    // Voxels on the box's diagonal planes are as far from two sides.
    const DistIdTree::Ptr tree = Convert(records);
    std::int64_t ties = 0, wrong = 0;
    RecordCorners corners;
    for (auto v = tree->cbeginValueOn(); v; ++v) {
      const openvdb::Vec3d p(v.getCoord().x(), v.getCoord().y(), v.getCoord().z());
      double best = std::numeric_limits<double>::infinity();
      std::uint32_t lowest = INVALID_IDX;
      int tied = 0;
      // The brute-force oracle measures every record and counts how many share the smallest
      // distance.
      for (std::uint32_t i = 0; i < std::uint32_t(records.polygons.Count()); ++i) {
        REQUIRE(ReadRecordCorners(records.points.Data(), records.points.Count(), records.polygons[i], &corners));
        const double d2 = RecordDistSq(corners, p, false);
        if (d2 < best) {
          best = d2, lowest = i, tied = 1;
        } else if (d2 == best) {
          ++tied;
        }
      }
      ties += tied > 1;
      wrong += v->id != lowest;
    }
    // More than 100 tied voxels show that the tie rule was actually exercised.
    CHECK(ties > 100);
    CHECK(wrong == 0);
  }

  SECTION("a break inside a pass: false, and the ids as they were") {
    LibraryBand band(records);
    // Ids one record off throughout: every voxel's own id is wrong, its
    // neighbours hold the right ones.
    for (auto leaf = band.ids.tree().beginLeaf(); leaf; ++leaf)
      for (auto v = leaf->beginValueOn(); v; ++v) v.setValue((*v + 1) % 6);
    const openvdb::Int32Tree scrambled(band.ids.tree());
    standin::Host& host = standin::Host::Get();
    for (const Int64 polls : {Int64(1), Int64(3)}) {
      INFO("polls before the break " << polls);
      openvdb::Int32Tree ids(scrambled);
      host.StopAfterPolls(polls);
      BaseThreadInterrupter interrupter(standin::ThreadRecord());
      CHECK_FALSE(RepairClosestRecords(ids, band.distances->tree(), records.points, records.polygons, false,
                                       &interrupter));
      // Stopped while the first pass ran: it asked no more than a few times more.
      CHECK(host.StopPolls() <= polls + 1 + 8);
      host.StopAfterPolls(-1);
      std::int64_t changed = 0;
      for (auto v = ids.cbeginValueOn(); v; ++v) changed += *v != scrambled.getValue(v.getCoord());
      // A broken repair must write nothing, leaving every id exactly as it was scrambled.
      CHECK(changed == 0);
    }
    // Unbroken, the repair polls inside its passes, and mends as four plain
    // full passes do: its later passes leave out no voxel that could change.
    host.StopAfterPolls(1000000);
    openvdb::Int32Tree ids(scrambled);
    CHECK(RepairClosestRecords(ids, band.distances->tree(), records.points, records.polygons, false, &never));
    BaseThreadInterrupter counted(standin::ThreadRecord());
    openvdb::Int32Tree again(scrambled);
    CHECK(RepairClosestRecords(again, band.distances->tree(), records.points, records.polygons, false, &counted));
    // The repair run with the counting interrupter polled more than 8 times.
    CHECK(host.StopPolls() > 8);
    host.StopAfterPolls(-1);
    const openvdb::Int32Tree reference = PlainRepair(scrambled, band.distances->tree(), records);
    std::int64_t changed = 0, differ = 0;
    for (auto v = band.distances->tree().cbeginValueOn(); v; ++v) {
      changed += ids.getValue(v.getCoord()) != scrambled.getValue(v.getCoord());
      differ += ids.getValue(v.getCoord()) != reference.getValue(v.getCoord());
    }
    INFO(changed << " of " << band.distances->activeVoxelCount() << " band voxels changed");
    CHECK(changed > 0);
    // The repair's ids must match four plain full passes at every band voxel.
    CHECK(differ == 0);
  }
}
