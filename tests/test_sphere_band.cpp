// The particle voxelizer's sphere rasterizer against the grid library's
// particle rasterizer and its finishing step, on clouds that overlap, lie
// apart, or reach deep into one another: the same active voxels, values and
// ids, and the same side everywhere.
#include <catch2/catch.hpp>

#include <openvdb/tools/ParticlesToLevelSet.h>

#include <random>
#include <vector>

#include "voxelize/BuildDistIdTree.h"
#include "support/SphereCloud.h"
#include "voxelize/SphereBand.h"

namespace {

using Cloud = fixture::SphereCloud;

// n spheres with centres in a box of the given width and radii in [rLow, rHigh).
Cloud RandomCloud(int n, double width, double rLow, double rHigh, unsigned seed) {
  // A fixed seed gives both rasterizers the same cloud on every run.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> along(-0.5 * width, 0.5 * width), radius(rLow, rHigh);
  Cloud cloud;
  for (int i = 0; i < n; ++i) {
    const openvdb::Vec3d c(along(random), along(random), along(random));
    // Ids start at 1000 so each sphere's id is distinct and not its index.
    cloud.spheres.push_back({c, radius(random), std::uint32_t(1000 + i)});
  }
  return cloud;
}

DistIdTree::Ptr ByLibrary(const std::vector<Cloud>& clouds) {
  // With the default voxel size of 1, the background 2.0 sets the library rasterizer's band to 2
  // voxels on each side.
  openvdb::FloatGrid::Ptr distances = openvdb::FloatGrid::create(2.0f);
  distances->setGridClass(openvdb::GRID_LEVEL_SET);
  openvdb::tools::ParticlesToLevelSet<openvdb::FloatGrid, std::uint32_t> rasterizer(*distances);
  for (const Cloud& cloud : clouds) rasterizer.rasterizeSpheres(cloud);
  rasterizer.finalize();
  auto tree = std::make_shared<DistIdTree>(DistIdF(0.0f));
  REQUIRE(BuildDistIdTree(&tree, distances->tree(), rasterizer.attributeGrid()->tree()));
  return tree;
}

DistIdTree::Ptr ByBand(const std::vector<Cloud>& clouds, SphereBand::Counts* counts) {
  SphereBand band(nullptr);
  for (const Cloud& cloud : clouds) REQUIRE(band.Add(cloud, counts));
  auto tree = std::make_shared<DistIdTree>(DistIdF(0.0f));
  band.Finish(&tree);
  return tree;
}

}  // namespace

TEST_CASE("spheres are written as the library's rasterizer writes them", "[particles][band]") {
  const struct {
    const char* what;
    std::vector<Cloud> clouds;
  } rows[] = {
      {"one sphere", {Cloud{{{{0.3, -0.2, 0.7}, 6.5, 7}}}}},
      {"dense small spheres", {RandomCloud(3000, 40.0, 1.5, 3.0, 1)}},
      {"spread spheres", {RandomCloud(300, 2000.0, 2.0, 12.0, 2)}},
      {"large spheres deep in one another", {RandomCloud(40, 60.0, 10.0, 40.0, 3)}},
      {"a second list over the first", {RandomCloud(200, 50.0, 4.0, 9.0, 4), RandomCloud(200, 50.0, 4.0, 9.0, 5)}},
      {"too small, too large and unusable ones skipped",
       {Cloud{{{{0, 0, 0}, 1.4, 1}, {{5, 0, 0}, 100.5, 2}, {{0, 0, 0}, std::nan(""), 3}, {{20, 0, 0}, 5.0, 4}}}}},
  };
  for (const auto& row : rows) {
    INFO(row.what);
    SphereBand::Counts counts;
    const DistIdTree::Ptr mine = ByBand(row.clouds, &counts);
    const DistIdTree::Ptr library = ByLibrary(row.clouds);
    // Counts must match before the voxel-by-voxel comparison means anything.
    REQUIRE(mine->activeVoxelCount() == library->activeVoxelCount());
    int differences = 0;
    // At most five differences are reported, to keep the output short.
    for (auto v = library->cbeginValueOn(); v && differences < 5; ++v) {
      const openvdb::Coord c = v.getCoord();
      const DistIdF mineValue = mine->getValue(c);
      if (!mine->isValueOn(c) || mineValue.distance != v.getValue().distance || mineValue.id != v.getValue().id) {
        ++differences;
        UNSCOPED_INFO("at " << c << " library " << v.getValue() << ", here " << mineValue);
      }
    }
    CHECK(differences == 0);
    // The side of every voxel around every sphere.
    openvdb::tree::ValueAccessor<const DistIdTree> a(*library), b(*mine);
    std::int64_t sides = 0;
    for (const Cloud& cloud : row.clouds)
      for (const SphereBand::Sphere& s : cloud.spheres) {
        // Written this way the test also skips a NaN radius, and spheres above 50 are skipped;
        // reach adds 4 voxels so the box covers the band on both sides of the surface.
        if (!(s.radius <= 50.0)) continue;
        const double reach = s.radius + 4.0;
        const openvdb::CoordBBox box(openvdb::Coord::floor(s.centre - reach), openvdb::Coord::ceil(s.centre + reach));
        for (auto c = box.begin(); c; ++c)
          if ((a.getValue(*c).distance < 0.0f) != (b.getValue(*c).distance < 0.0f)) ++sides;
      }
    CHECK(sides == 0);
    // This background differs from the 0.0 the trees were created with, so Finish sets it itself.
    CHECK(mine->background().distance == std::numeric_limits<float>::max());
    CHECK(mine->background().id == INVALID_IDX);
    // In that row 1.4 is too small, 100.5 too large and the NaN radius unusable, one of each.
    if (std::string(row.what).find("skipped") != std::string::npos) {
      CHECK(counts.small == 1);
      CHECK(counts.large == 1);
      CHECK(counts.unusable == 1);
    }
  }
}

TEST_CASE("between two spheres at the same distance the earlier one keeps the voxel", "[particles][band]") {
  const SphereBand::Sphere a{{0, 0, 0}, 5.0, 1}, b{{10, 0, 0}, 5.0, 2};
  for (const bool reversed : {false, true}) {
    INFO((reversed ? "b first" : "a first"));
    SphereBand::Counts counts;
    const DistIdTree::Ptr tree = ByBand({Cloud{reversed ? std::vector<SphereBand::Sphere>{b, a}
                                                        : std::vector<SphereBand::Sphere>{a, b}}},
                                        &counts);
    // The voxel at x = 5 is 5 from both centres, so both spheres give it distance 0 and only the
    // order of adding decides its id.
    const DistIdF v = tree->getValue(openvdb::Coord(5, 0, 0));  // on both surfaces
    CHECK(v.distance == 0.0f);
    CHECK(v.id == (reversed ? 2u : 1u));
  }
}
