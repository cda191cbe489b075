/*
 * Brute-force references for the mesh voxelizer tests: polygons become voxel-space triangles,
 * every voxel in each triangle's widened box is measured in double, and the nearest distance, id
 * and nearest rival id per voxel are compared with a scan's tree. The oracle keys voxels by
 * packing their coordinates into one 64-bit integer, which bounds the coordinates
 * CheckAgainstOracle accepts. The remaining helpers run a voxelizer under host allocation failure
 * or a user break, and compare two trees voxel by voxel.
 */
#include "support/BandOracle.h"

#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>

#include "StandinHost.h"
#include "support/RecordOracle.h"
#include "support/Requests.h"

namespace fixture {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

P3 At(const Vector& v) { return {v.x, v.y, v.z}; }

// Voxels are keyed by their three coordinates packed in 21 bits each.
constexpr int kKeyReach = 1 << 20;
// Each coordinate is offset by 2^20, so -2^20 up to 2^20 - 1 fits one 21-bit field; x = -1 stores
// 1048575 in the low field, and the three fields take 63 bits.
std::uint64_t Key(int x, int y, int z) {
  return std::uint64_t(x + kKeyReach) | std::uint64_t(y + kKeyReach) << 21 | std::uint64_t(z + kKeyReach) << 42;
}
// Masks each 21-bit field back out and removes the offset, inverting Key for in-range coordinates.
openvdb::Coord FromKey(std::uint64_t key) {
  return openvdb::Coord(int(key & 0x1FFFFF) - kKeyReach, int(key >> 21 & 0x1FFFFF) - kKeyReach,
                        int(key >> 42 & 0x1FFFFF) - kKeyReach);
}

}  // namespace

double EdgesDistSq(const Vector& p, const Vector& a, const Vector& b, const Vector& c) {
  return std::min({ExactSegmentDistSq(At(p), At(a), At(b)), ExactSegmentDistSq(At(p), At(b), At(c)),
                   ExactSegmentDistSq(At(p), At(c), At(a))});
}

double TriangleDistSq(const Vector& p, const Vector& a, const Vector& b, const Vector& c) {
  return ExactTriangleDistSq(At(p), At(a), At(b), At(c));
}

void AppendTriangles(std::vector<OracleTriangle>* out, const std::vector<Vector>& points,
                     const std::vector<CPolygon>& polygons, const Matrix& global, const Vector& offset,
                     const Vector& invVoxelSize, std::uint32_t firstId) {
  // A local point goes to world space through global, is shifted by offset and scaled by
  // invVoxelSize, so the oracle works in voxel units.
  auto voxel = [&](Int32 i) { return Mul(global * points[i] - offset, invVoxelSize); };
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const CPolygon& p = polygons[i];
    const std::uint32_t id = firstId + std::uint32_t(i);
    out->push_back({voxel(p.a), voxel(p.b), voxel(p.c), id});
    // A polygon whose d equals c is a single triangle, as NewTorus builds; otherwise the second
    // half shares the polygon's id.
    if (p.c != p.d) out->push_back({voxel(p.c), voxel(p.d), voxel(p.a), id});
  }
}

void CheckAgainstOracle(const DistIdTree& tree, const std::vector<OracleTriangle>& triangles, double band,
                        double tol, bool edgesOnly) {
  // Only the voxels of each triangle's box widened by the band (and a voxel):
  // beyond it the triangle is out of reach, and far-apart triangles cost no
  // more than near ones.
  std::unordered_map<std::uint64_t, Nearest> oracle;
  for (const OracleTriangle& t : triangles) {
    const Vector lo(std::min({t.a.x, t.b.x, t.c.x}), std::min({t.a.y, t.b.y, t.c.y}), std::min({t.a.z, t.b.z, t.c.z}));
    const Vector hi(std::max({t.a.x, t.b.x, t.c.x}), std::max({t.a.y, t.b.y, t.c.y}), std::max({t.a.z, t.b.z, t.c.z}));
    // The loops reach band plus a voxel and rounding past the box; keeping every corner inside
    // 2^20 - band - 2 keeps each visited voxel inside the key range, so no two voxels share a key.
    const double reach = kKeyReach - band - 2.0;
    REQUIRE((std::fabs(lo.x) < reach && std::fabs(lo.y) < reach && std::fabs(lo.z) < reach &&
             std::fabs(hi.x) < reach && std::fabs(hi.y) < reach && std::fabs(hi.z) < reach));
    // For lo.x = 2.3 and band 0.8, x starts at floor(1.5) - 1 = 0; the extra voxel on each side
    // covers rounding.
    for (int z = int(std::floor(lo.z - band)) - 1; z <= int(std::ceil(hi.z + band)) + 1; ++z)
      for (int y = int(std::floor(lo.y - band)) - 1; y <= int(std::ceil(hi.y + band)) + 1; ++y)
        for (int x = int(std::floor(lo.x - band)) - 1; x <= int(std::ceil(hi.x + band)) + 1; ++x) {
          const Vector p(x, y, z);
          const double d2 = edgesOnly ? EdgesDistSq(p, t.a, t.b, t.c) : TriangleDistSq(p, t.a, t.b, t.c);
          // The first visit inserts a default Nearest with infinite distance, so the first
          // triangle measured there always becomes the best.
          Nearest& best = oracle[Key(x, y, z)];
          if (d2 < best.distSq) {
            // The displaced best becomes the runner-up only when it belongs to another id; the two
            // triangles of one quad share an id and are never rivals.
            if (t.id != best.id) best.runnerUp = best.distSq;
            best.distSq = d2;
            best.id = t.id;
          } else if (t.id != best.id) {
            // A farther triangle of another id can still lower the runner-up distance that decides
            // whether an id mismatch is a near tie.
            best.runnerUp = std::min(best.runnerUp, d2);
          }
        }
  }
  const double bandSq = band * band;
  std::int64_t missing = 0, extra = 0, wrongValue = 0, wrongId = 0, active = 0;
  double worst = 0.0;
  std::string firstFault;
  // Only the first fault is described; every fault is still counted.
  auto fault = [&](const char* what, const openvdb::Coord& xyz, double expected, const DistIdF& got) {
    if (firstFault.empty())
      firstFault = std::string(what) + " at " + std::to_string(xyz.x()) + "," + std::to_string(xyz.y()) + "," +
                   std::to_string(xyz.z()) + ": oracle d2 " + std::to_string(expected) + ", scan " +
                   std::to_string(-got.distance) + " id " + std::to_string(got.id);
  };
  for (const auto& [key, best] : oracle) {
    const openvdb::Coord xyz = FromKey(key);
    // The tree stores the squared distance negated, hence -got.distance against the oracle's
    // distSq.
    const bool on = tree.isValueOn(xyz);
    active += on;
    const DistIdF got = tree.getValue(xyz);
    // With band 0.8 (bandSq 0.64) and tol 1e-4, a voxel at d2 0.64005 may be active or not.
    const bool borderline = std::fabs(best.distSq - bandSq) <= tol;
    if (!borderline && on != (best.distSq <= bandSq)) {
      (on ? extra : missing) += 1;
      fault(on ? "extra voxel" : "missing voxel", xyz, best.distSq, got);
    }
    if (!on) continue;
    worst = std::max(worst, std::fabs(-got.distance - best.distSq));
    if (std::fabs(-got.distance - best.distSq) > tol) {
      ++wrongValue;
      fault("wrong value", xyz, best.distSq, got);
    }
    // An id mismatch counts only when the runner-up is more than tol farther than the best; in a
    // near tie either id is accepted.
    if (got.id != best.id && best.runnerUp - best.distSq > tol) {
      ++wrongId;
      fault("wrong id", xyz, best.distSq, got);
    }
  }
  INFO(firstFault);
  INFO("largest value error " << worst);
  CHECK(missing == 0);
  CHECK(extra == 0);
  CHECK(wrongValue == 0);
  CHECK(wrongId == 0);
  // active counts only voxels inside the examined boxes, so equality with the tree's total shows
  // the tree has no active voxel elsewhere.
  CHECK(active == std::int64_t(tree.activeVoxelCount()));  // nothing outside the examined boxes
}

void CheckOutOfMemory(MeshVoxelizer voxelize, BaseObject* object, double band, int tries) {
  standin::Host& host = standin::Host::Get();
  const VoxelizeRequest request = Request(band, false, true);
  // A run without failures gives the reference voxel count and the number of live host blocks that
  // every failing run must return to.
  auto whole = std::make_shared<DistIdTree>(FreshTreeBackground());
  REQUIRE(voxelize(object, request, whole));
  const Int64 blocks = host.LiveBlocks();
  bool failed = false, passed = false;
  // Failure points 0, 3, 6 and so on below tries; point 0 must make the run throw, and tries must
  // exceed what a whole run allocates so that one completes.
  for (Int64 from = 0; from < tries; from += 3) {
    INFO("allocations before the failure: " << from);
    auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
    host.FailAllocationsFrom(from);
    bool threw = false;
    try {
      voxelize(object, request, tree);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    // Disarmed before the checks, so the checks' own allocations never fail.
    host.FailAllocationsFrom(-1);
    failed = failed || threw;
    passed = passed || !threw;
    // A run that threw must leave the tree empty; one that completed must match the reference
    // count.
    CHECK(tree->activeVoxelCount() == (threw ? 0u : whole->activeVoxelCount()));
    CHECK(host.LiveBlocks() == blocks);
  }
  CHECK(failed);
  CHECK(passed);
}

void CheckBreakKeepsPart(MeshVoxelizer voxelize, BaseObject* top) {
  standin::Host& host = standin::Host::Get();
  auto full = std::make_shared<DistIdTree>(FreshTreeBackground());
  REQUIRE(voxelize(top, Request(0.8), full));
  // The host stops answering polls normally after 500, in both the serial and the threaded runs.
  for (const bool threaded : {false, true}) {
    INFO((threaded ? "threaded" : "serial"));
    host.ClearLines();
    host.StopAfterPolls(500);
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    auto partial = std::make_shared<DistIdTree>(FreshTreeBackground());
    // The voxelizer must still report success after the break, keeping what it wrote.
    REQUIRE(voxelize(top, Request(0.8, false, threaded, Vector(), Vector(1.0), &interrupter), partial));
    host.StopAfterPolls(-1);
    CHECK(interrupter.Stopped());
    CHECK(partial->activeVoxelCount() > 0);
    CHECK(partial->activeVoxelCount() < full->activeVoxelCount() / 2);
    bool part = true;
    for (auto v = partial->cbeginValueOn(); v; ++v)
      part = part && full->isValueOn(v.getCoord()) && v->distance <= full->getValue(v.getCoord()).distance;
    CHECK(part);
    const std::vector<std::string> lines = host.Lines();
    // The break is printed exactly once among the lines since ClearLines, even when several
    // threads see it.
    CHECK(std::count(lines.begin(), lines.end(), "< User Break !!! >") == 1);
  }
}

// Equal counts, plus every active voxel of a being active in b with exactly equal distance and id,
// make the active sets equal.
bool SameTrees(const DistIdTree& a, const DistIdTree& b) {
  if (a.activeVoxelCount() != b.activeVoxelCount()) return false;
  for (auto v = a.cbeginValueOn(); v; ++v) {
    const DistIdF other = b.getValue(v.getCoord());
    if (!b.isValueOn(v.getCoord()) || other.distance != v->distance || other.id != v->id) return false;
  }
  return true;
}

}  // namespace fixture
