// The shader voxelizer: a lattice of shader samples around the origin of
// voxel space, every sample darker than the band setting its voxel.
#include <catch2/catch.hpp>

#include <string>

#include "support/PluginFixture.h"
#include "voxelize/VoxelizeShader.h"

namespace {

// A document and a shader that is black everywhere (no texture tag: its UVW
// point stays at the origin), linked with the band value 0.8.
struct ShaderScene {
  BaseDocument* document = standin::NewDocument();
  fixture::OwnedObject shader{standin::NewObject(Xbase, "Black")};
  BaseList2D* link = reinterpret_cast<BaseList2D*>(shader.object);
  double band = 0.8;
  DistIdTree tree{DistIdF(std::numeric_limits<float>::max())};

  ~ShaderScene() { standin::FreeDocument(document); }
  bool Run(const Vector& voxelSize, BaseThreadInterrupter* interrupter = nullptr) {
    return VoxelizeShader(link, band, false, document, voxelSize, tree, interrupter);
  }
};

}  // namespace

TEST_CASE("the lattice takes a step of the truncated voxel size, at least 1, and truncates toward zero",
          "[shader]") {
  fixture::StartedPlugin plugin;
  struct Row {
    double size;       // along x; y and z take one sample each
    int voxels;        // distinct voxels along x
    int lowest, highest;
  };
  const Row rows[] = {
      {5.0, 25, -12, 12},   // 26 samples, -12.8 ... 12.2: index 0 takes both -0.8 and 0.2
      {1.0, 128, -64, 63},  // 128 samples
      {1.5, 85, -42, 42},   // step 1, points 2/3 of a voxel apart: some voxels sampled twice
      {0.5, 128, -128, 126},  // a step of 0 would never end: 1, every second voxel
      {0.01, 128, -6400, 6300},
  };
  for (const Row& row : rows) {
    INFO("voxel size " << row.size);
    ShaderScene scene;
    REQUIRE(scene.Run(Vector(row.size, 128, 128)));
    CHECK(scene.tree.activeVoxelCount() == openvdb::Index64(row.voxels));
    openvdb::CoordBBox box;
    REQUIRE(scene.tree.evalActiveVoxelBoundingBox(box));
    CHECK(box.min().x() == row.lowest);
    CHECK(box.max().x() == row.highest);
    CHECK(box.min().y() == 0);  // -64 / 128 truncates to 0
    CHECK(box.max().z() == 0);
  }
}

TEST_CASE("a black shader sets every sampled voxel to minus half the band", "[shader]") {
  fixture::StartedPlugin plugin;
  ShaderScene scene;
  REQUIRE(scene.Run(Vector(5, 5, 5)));
  CHECK(scene.tree.activeVoxelCount() == 25 * 25 * 25);
  for (auto it = scene.tree.cbeginValueOn(); it; ++it) {
    CHECK(it.getValue().distance == -0.4f);
    CHECK(it.getValue().id == INVALID_IDX);
  }
  SECTION("band 0 sets none") {
    ShaderScene none;
    none.band = 0.0;
    REQUIRE(none.Run(Vector(5, 5, 5)));
    CHECK(none.tree.activeVoxelCount() == 0);
  }
}

TEST_CASE("a missing link or one to no shader voxelizes nothing and says so", "[shader]") {
  fixture::StartedPlugin plugin;
  ShaderScene scene;
  fixture::OwnedObject cube{standin::NewObject(Ocube, "Cube")};
  standin::Host::Get().ClearLines();
  scene.link = reinterpret_cast<BaseList2D*>(cube.object);
  CHECK_FALSE(scene.Run(Vector(5, 5, 5)));
  CHECK(fixture::CountLines("-10") == 1);
  scene.link = nullptr;
  CHECK_FALSE(scene.Run(Vector(5, 5, 5)));
  CHECK(fixture::CountLines("!texture_link") == 1);
  CHECK(scene.tree.activeVoxelCount() == 0);
}

TEST_CASE("a user break stops the lattice between slices", "[shader]") {
  fixture::StartedPlugin plugin;
  ShaderScene scene;
  BaseThreadInterrupter interrupter(standin::ThreadRecord());
  standin::Host::Get().StopAfterPolls(3);
  const bool done = scene.Run(Vector(1, 1, 1), &interrupter);
  standin::Host::Get().StopAfterPolls(-1);
  CHECK_FALSE(done);
  CHECK(interrupter.Stopped());
  // Three whole slices of 128 x 128, and nothing of the fourth.
  CHECK(scene.tree.activeVoxelCount() == 3 * 128 * 128);
}
