#include "support/BandOracle.h"

#include <catch2/catch.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "StandinHost.h"
#include "support/Requests.h"

namespace fixture {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double LengthSq(const Vector& v) { return Dot(v, v); }

double SegmentDistSq(const Vector& p, const Vector& s, const Vector& t) {
  const Vector st = t - s;
  const double len2 = LengthSq(st);
  const double u = len2 > 0.0 ? std::clamp(Dot(p - s, st) / len2, 0.0, 1.0) : 0.0;
  return LengthSq(p - (s + st * u));
}

Vector Min(const Vector& a, const Vector& b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
Vector Max(const Vector& a, const Vector& b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }

}  // namespace

double EdgesDistSq(const Vector& p, const Vector& a, const Vector& b, const Vector& c) {
  return std::min({SegmentDistSq(p, a, b), SegmentDistSq(p, b, c), SegmentDistSq(p, c, a)});
}

double TriangleDistSq(const Vector& p, const Vector& a, const Vector& b, const Vector& c) {
  const Vector n = Cross(b - a, c - a);
  const double n2 = LengthSq(n);
  const double edges = EdgesDistSq(p, a, b, c);
  // Too thin for its normal to tell the inside: its edges are as near as it is.
  const double span = std::max(LengthSq(b - a), LengthSq(c - a));
  if (n2 <= 1e-24 * span * span) return edges;
  const bool inside = Dot(Cross(b - a, p - a), n) >= 0 && Dot(Cross(c - b, p - b), n) >= 0 &&
                      Dot(Cross(a - c, p - c), n) >= 0;
  if (!inside) return edges;
  const double h = Dot(p - a, n);
  return h * h / n2;
}

void AppendTriangles(std::vector<OracleTriangle>* out, const std::vector<Vector>& points,
                     const std::vector<CPolygon>& polygons, const Matrix& global, const Vector& offset,
                     const Vector& scale, std::uint32_t firstId) {
  auto voxel = [&](Int32 i) { return Mul(global * points[i] - offset, scale); };
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const CPolygon& p = polygons[i];
    const std::uint32_t id = firstId + std::uint32_t(i);
    out->push_back({voxel(p.a), voxel(p.b), voxel(p.c), id});
    if (p.c != p.d) out->push_back({voxel(p.c), voxel(p.d), voxel(p.a), id});
  }
}

void CheckAgainstOracle(const DistIdTree& tree, const std::vector<OracleTriangle>& triangles, double band,
                        double tol, bool edgesOnly) {
  // Each triangle's box widened by the band: beyond it the triangle is out of reach.
  std::vector<std::pair<Vector, Vector>> boxes;
  Vector lo(kInf), hi(-kInf);
  for (const OracleTriangle& t : triangles) {
    const Vector tlo = Min(Min(t.a, t.b), t.c) - Vector(band), thi = Max(Max(t.a, t.b), t.c) + Vector(band);
    boxes.emplace_back(tlo, thi);
    lo = Min(lo, tlo);
    hi = Max(hi, thi);
  }
  const double bandSq = band * band;
  const openvdb::Coord from(int(std::floor(lo.x)) - 2, int(std::floor(lo.y)) - 2, int(std::floor(lo.z)) - 2);
  const openvdb::Coord to(int(std::ceil(hi.x)) + 2, int(std::ceil(hi.y)) + 2, int(std::ceil(hi.z)) + 2);
  std::int64_t missing = 0, extra = 0, wrongValue = 0, wrongId = 0, active = 0;
  double worst = 0.0;
  std::string firstFault;
  auto fault = [&](const char* what, const openvdb::Coord& xyz, double expected, const DistIdF& got) {
    if (firstFault.empty())
      firstFault = std::string(what) + " at " + std::to_string(xyz.x()) + "," + std::to_string(xyz.y()) + "," +
                   std::to_string(xyz.z()) + ": oracle d2 " + std::to_string(expected) + ", scan " +
                   std::to_string(-got.distance) + " id " + std::to_string(got.id);
  };
  for (int z = from.z(); z <= to.z(); ++z) {
    for (int y = from.y(); y <= to.y(); ++y) {
      for (int x = from.x(); x <= to.x(); ++x) {
        const Vector p(x, y, z);
        double best = kInf, runnerUp = kInf;
        std::uint32_t bestId = INVALID_IDX;
        for (std::size_t i = 0; i < triangles.size(); ++i) {
          const Vector &blo = boxes[i].first, &bhi = boxes[i].second;
          if (p.x < blo.x || p.y < blo.y || p.z < blo.z || p.x > bhi.x || p.y > bhi.y || p.z > bhi.z) continue;
          const OracleTriangle& t = triangles[i];
          const double d2 = edgesOnly ? EdgesDistSq(p, t.a, t.b, t.c) : TriangleDistSq(p, t.a, t.b, t.c);
          if (d2 < best) {
            if (t.id != bestId) runnerUp = best;
            best = d2;
            bestId = t.id;
          } else if (t.id != bestId) {
            runnerUp = std::min(runnerUp, d2);
          }
        }
        const openvdb::Coord xyz(x, y, z);
        const bool on = tree.isValueOn(xyz);
        active += on;
        const DistIdF got = tree.getValue(xyz);
        const bool borderline = std::fabs(best - bandSq) <= tol;
        if (!borderline && on != (best <= bandSq)) {
          (on ? extra : missing) += 1;
          fault(on ? "extra voxel" : "missing voxel", xyz, best, got);
        }
        if (!on) continue;
        worst = std::max(worst, std::fabs(-got.distance - best));
        if (std::fabs(-got.distance - best) > tol) {
          ++wrongValue;
          fault("wrong value", xyz, best, got);
        }
        if (got.id != bestId && runnerUp - best > tol) {
          ++wrongId;
          fault("wrong id", xyz, best, got);
        }
      }
    }
  }
  INFO(firstFault);
  INFO("largest value error " << worst);
  CHECK(missing == 0);
  CHECK(extra == 0);
  CHECK(wrongValue == 0);
  CHECK(wrongId == 0);
  CHECK(active == std::int64_t(tree.activeVoxelCount()));  // nothing outside the examined box
}

void CheckOutOfMemory(MeshVoxelizer voxelize, BaseObject* object, double band, int tries) {
  standin::Host& host = standin::Host::Get();
  const VoxelizeRequest request = Request(band, false, true);
  auto whole = std::make_shared<DistIdTree>(FreshTreeBackground());
  REQUIRE(voxelize(object, request, whole));
  const Int64 blocks = host.LiveBlocks();
  bool failed = false, passed = false;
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
    host.FailAllocationsFrom(-1);
    failed = failed || threw;
    passed = passed || !threw;
    CHECK(tree->activeVoxelCount() == (threw ? 0u : whole->activeVoxelCount()));
    CHECK(host.LiveBlocks() == blocks);
  }
  CHECK(failed);
  CHECK(passed);
}

bool SameTrees(const DistIdTree& a, const DistIdTree& b) {
  if (a.activeVoxelCount() != b.activeVoxelCount()) return false;
  for (auto v = a.cbeginValueOn(); v; ++v) {
    const DistIdF other = b.getValue(v.getCoord());
    if (!b.isValueOn(v.getCoord()) || other.distance != v->distance || other.id != v->id) return false;
  }
  return true;
}

}  // namespace fixture
