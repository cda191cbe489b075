// The count of the tree leaves (and the internal nodes above them) that the
// band about triangles and segments reaches, which every mesh voxelizer's
// memory estimate weighs: against the leaves of the voxels a brute-force
// search finds within the band, for thin slivers, fine tessellations and
// pieces crossing the origin alike; and what it counts past its limit, on a
// break and for the worker threads' shares.
#include <catch2/catch.hpp>

#include <openvdb/math/Coord.h>

#include <array>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "support/PluginFixture.h"
#include "voxelize/BandCells.h"
#include "voxelize/TriangleDistance.h"

namespace {

using openvdb::Vec3d;
using Triangle = std::array<Vec3d, 3>;  // a segment: the triangle a, b, b

constexpr double kWeights[3] = {1.0, 0.0, 0.0};
constexpr double kNoLimit = 1e18;

// The leaves (8^3 voxels), and the groups of 16^3 and 512^3 leaves, holding a
// voxel whose centre lies within r of a piece.
struct Reached {
  std::set<std::tuple<int, int, int>> level[3];
};

Reached BruteForce(const std::vector<Triangle>& pieces, double r) {
  Reached reached;
  for (const Triangle& t : pieces) {
    Vec3d lo = t[0], hi = t[0];
    for (const Vec3d& c : t) lo = openvdb::math::minComponent(lo, c), hi = openvdb::math::maxComponent(hi, c);
    for (int x = int(std::floor(lo.x() - r)); x <= int(std::ceil(hi.x() + r)); ++x)
      for (int y = int(std::floor(lo.y() - r)); y <= int(std::ceil(hi.y() + r)); ++y)
        for (int z = int(std::floor(lo.z() - r)); z <= int(std::ceil(hi.z() + r)); ++z) {
          if (closest_point::TriangleDistSq(Vec3d(x, y, z), t[0], t[1], t[2]) > r * r) continue;
          const int shift[3] = {3, 7, 12};
          for (int k = 0; k < 3; ++k) reached.level[k].emplace(x >> shift[k], y >> shift[k], z >> shift[k]);
        }
  }
  return reached;
}

void AddAll(BandCells& cells, const std::vector<Triangle>& pieces) {
  for (const Triangle& t : pieces) {
    if (t[1] == t[2]) {
      cells.AddSegment(t[0], t[1]);
    } else {
      cells.AddTriangle(t[0], t[1], t[2]);
    }
  }
}

// An n x n grid of squares of side s in the plane z = z0, two triangles each.
std::vector<Triangle> Tessellated(int n, double s, double z0) {
  std::vector<Triangle> pieces;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const Vec3d a(i * s, j * s, z0), b((i + 1) * s, j * s, z0), c((i + 1) * s, (j + 1) * s, z0),
          d(i * s, (j + 1) * s, z0);
      pieces.push_back({a, b, c});
      pieces.push_back({a, c, d});
    }
  return pieces;
}

// A sphere of radius r about c: rows x columns quads, as two triangles each
// (the poles' as one).
std::vector<Triangle> Sphere(int rows, int columns, double r, const Vec3d& c) {
  auto at = [&](int i, int j) {
    const double theta = 3.14159265358979 * i / rows, phi = 6.28318530717959 * j / columns;
    return c + r * Vec3d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
  };
  std::vector<Triangle> pieces;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) {
      const Vec3d a = at(i, j), b = at(i + 1, j), d = at(i, j + 1), e = at(i + 1, j + 1);
      if (i > 0) pieces.push_back({a, b, d});
      if (i + 1 < rows) pieces.push_back({b, e, d});
    }
  return pieces;
}

}  // namespace

TEST_CASE("the band's leaves and nodes are counted once each, as a search of its voxels finds them",
          "[memory][band]") {
  const struct {
    const char* name;
    std::vector<Triangle> pieces;
    double radius;
  } rows[] = {
      {"a square in a plane", {{{{0.5, 0.5, 3.3}, {40.5, 0.5, 3.3}, {40.5, 40.5, 3.3}}}}, 0.8},
      {"the same square as 3,200 small triangles", Tessellated(40, 1.0, 3.3), 0.8},
      {"a sphere of 6,400 triangles of a voxel or two", Sphere(40, 80, 30.0, Vec3d(-3.3, 2.1, 1.7)), 0.8},
      {"a slanted triangle across the origin, narrow band",
       {{{{-31.2, -20.5, -12.0}, {29.7, 8.1, 40.3}, {-3.3, 33.3, -25.1}}}},
       0.8},
      {"the same, wide band", {{{{-31.2, -20.5, -12.0}, {29.7, 8.1, 40.3}, {-3.3, 33.3, -25.1}}}}, 3.0},
      {"a sliver 370 voxels long, a thousandth wide",
       {{{{0.2, 0.1, 0.3}, {300.2, 200.1, 100.3}, {300.2, 200.101, 100.3}}}},
       0.8},
      {"ten parallel slivers 3 voxels apart",
       [] {
         std::vector<Triangle> slivers;
         for (int i = 0; i < 10; ++i)
           slivers.push_back(
               {Vec3d(0.1, 3.0 * i, 0.2), Vec3d(200.1, 3.0 * i, 0.2), Vec3d(200.1, 3.0 * i + 0.001, 0.2)});
         return slivers;
       }(),
       0.8},
      {"a segment", {{{{-5.5, 2.25, 7.0}, {90.5, 39.25, 12.0}, {90.5, 39.25, 12.0}}}}, 2.0},
      {"a triangle within a voxel", {{{{4.1, 4.2, 4.3}, {4.3, 4.2, 4.3}, {4.2, 4.4, 4.35}}}}, 0.8},
      {"a band narrower than half a voxel, between two leaves' voxels",
       {{{{7.5, 1.2, 2.3}, {7.5, 30.2, 2.3}, {7.5, 1.2, 40.3}}}},
       0.3},
      {"the same band, within them", {{{{6.9, 1.2, 2.3}, {7.5, 30.2, 2.3}, {6.6, 1.2, 40.3}}}}, 0.3},
  };
  for (const auto& row : rows) {
    INFO(row.name);
    const Reached exact = BruteForce(row.pieces, row.radius);
    BandCells cells(BandCells::kLeafEdge, row.radius, 1.0, kWeights, kNoLimit, nullptr);
    AddAll(cells, row.pieces);
    for (int level = 0; level < 3; ++level) {
      INFO("level " << level << ": " << cells.Count(level) << " counted, " << exact.level[level].size() << " reached");
      // Never fewer than the band holds; a few more where a piece passes near
      // a leaf's corner.
      CHECK(cells.Count(level) >= double(exact.level[level].size()));
      CHECK(cells.Count(level) <= 1.1 * double(exact.level[level].size()) + 1.0);
    }
    CHECK(cells.Bytes() == cells.Count(0));
  }
}

TEST_CASE("a larger voxel size counts the pieces scaled down", "[memory][band]") {
  const Triangle t{Vec3d(-31.2, -20.5, -12.0), Vec3d(129.7, 8.1, 40.3), Vec3d(-3.3, 133.3, -25.1)};
  for (const double k : {1.0, 2.5, 7.0}) {
    INFO("scale " << k);
    BandCells scaled(BandCells::kLeafEdge, 0.8, k, kWeights, kNoLimit, nullptr);
    scaled.AddTriangle(t[0], t[1], t[2]);
    BandCells shrunk(BandCells::kLeafEdge, 0.8, 1.0, kWeights, kNoLimit, nullptr);
    shrunk.AddTriangle(t[0] / k, t[1] / k, t[2] / k);
    CHECK(scaled.Count(0) == shrunk.Count(0));
    CHECK(scaled.Count(0) == Approx(BruteForce({{t[0] / k, t[1] / k, t[2] / k}}, 0.8).level[0].size()).epsilon(0.1));
  }
}

TEST_CASE("past its limit the count goes on from the pieces' sizes, scaled by what the marked ones shared",
          "[memory][band]") {
  // Rows of a finely tessellated plane: counted whole, and with marks for a
  // tenth of it (the rest from its triangles' sizes, which alone would count
  // each triangle's band in full).
  const std::vector<Triangle> plane = Tessellated(200, 1.5, 2.7);
  BandCells whole(BandCells::kLeafEdge, 0.8, 1.0, kWeights, kNoLimit, nullptr);
  AddAll(whole, plane);
  BandCells limited(BandCells::kLeafEdge, 0.8, 1.0, kWeights, 0.1 * whole.Count(0), nullptr);
  AddAll(limited, plane);
  CHECK(limited.Count(0) == Approx(whole.Count(0)).epsilon(0.2));

  // A square far larger than the limit is counted from its size alone.
  BandCells large(BandCells::kLeafEdge, 0.8, 1.0, kWeights, 1000.0, nullptr);
  large.AddTriangle(Vec3d(0.5, 0.5, 3.3), Vec3d(4000.5, 0.5, 3.3), Vec3d(4000.5, 4000.5, 3.3));
  large.AddTriangle(Vec3d(0.5, 0.5, 3.3), Vec3d(4000.5, 4000.5, 3.3), Vec3d(0.5, 4000.5, 3.3));
  CHECK(large.Count(0) == Approx(500.0 * 500.0).epsilon(0.1));
}

TEST_CASE("each worker thread's share counts the leaves it reaches, however many others reach them too",
          "[memory][band]") {
  const Triangle t{Vec3d(0.5, 0.5, 3.3), Vec3d(40.5, 0.5, 3.3), Vec3d(40.5, 40.5, 3.3)};
  BandCells one(BandCells::kLeafEdge, 0.8, 1.0, kWeights, kNoLimit, nullptr);
  one.AddTriangle(t[0], t[1], t[2]);
  CHECK(one.SharedCount(0) == one.Count(0));  // no shares: the tree alone

  BandCells shares(BandCells::kLeafEdge, 0.8, 1.0, kWeights, kNoLimit, nullptr);
  for (int share = 0; share < 3; ++share) {
    shares.BeginShare();
    shares.AddTriangle(t[0], t[1], t[2]);
  }
  CHECK(shares.Count(0) == one.Count(0));
  CHECK(shares.SharedCount(0) == 3.0 * one.Count(0));
  CHECK(shares.SharedBytes() == 3.0 * one.Bytes());
}

TEST_CASE("a long count asks for the user's break and stops; a short one does not ask", "[memory][band]") {
  fixture::StartedPlugin plugin;
  standin::Host& host = standin::Host::Get();
  host.StopAfterPolls(0);
  BaseThreadInterrupter interrupter(standin::ThreadRecord());
  BandCells cells(BandCells::kLeafEdge, 0.8, 1.0, kWeights, kNoLimit, &interrupter);
  const Vec3d a(0.1, 0.2, 0.3), b(0.2, 0.2, 0.3), c(0.2, 0.3, 0.3);
  for (int i = 0; i < 1000; ++i) cells.AddTriangle(a, b, c);
  CHECK(host.StopPolls() == 0);
  CHECK_FALSE(cells.Stopped());
  // Some million pieces: a tenth of a second or more.
  for (int i = 0; i < (1 << 21) && !cells.Stopped(); ++i) cells.AddTriangle(a + Vec3d(i % 7), b, c);
  CHECK(cells.Stopped());
  CHECK(host.StopPolls() == 1);
  CHECK(interrupter.Stopped());
  host.StopAfterPolls(-1);
}
