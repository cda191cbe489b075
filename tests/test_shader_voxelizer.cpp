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
  DistIdTree::Ptr held = std::make_shared<DistIdTree>(DistIdF(std::numeric_limits<float>::max()));
  DistIdTree& tree = *held;

  ~ShaderScene() { standin::FreeDocument(document); }
  bool Run(const Vector& voxelSize, BaseThreadInterrupter* interrupter = nullptr) {
    VoxelizeRequest request;
    request.voxelSize = voxelSize;
    request.band = band;
    request.interrupter = interrupter;
    return VoxelizeShader(link, false, document, request, held);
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
      // A step of 0 would never end. Below size 1 the samples stay one voxel
      // apart, on the voxels of size 1: spread wider, each would take a node.
      {0.5, 128, -64, 63},
      {0.01, 128, -64, 63},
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

TEST_CASE("a link to a shader or material of a derived type voxelizes as one of the base type", "[shader]") {
  fixture::StartedPlugin plugin;
  for (bool material : {false, true}) {
    INFO((material ? "a derived material" : "a derived shader"));
    ShaderScene scene;
    fixture::OwnedObject shader{standin::NewObject(standin::kLayerShader, "Layer")};
    fixture::OwnedObject sketch{standin::NewObject(standin::kSketchMaterial, "Sketch")};
    standin::SetMaterialShader(sketch.object, 0, shader.object);
    scene.link = reinterpret_cast<BaseList2D*>(material ? sketch.object : shader.object);
    REQUIRE(scene.Run(Vector(5, 5, 5)));
    CHECK(scene.tree.activeVoxelCount() == 25 * 25 * 25);
  }
}

TEST_CASE("the brightness is the mean of the colour's three channels", "[shader]") {
  fixture::StartedPlugin plugin;
  ShaderScene scene;
  // A flat projection gives the one sample at (-0.5, -0.5, -0.5) the colour
  // (u, v, w) = (0.25, 0.75, 0): each channel different.
  fixture::OwnedObject carrier{standin::NewObject(Onull, "Carrier")};
  fixture::OwnedObject material{standin::NewObject(Mmaterial, "Mat")};
  standin::SetMaterialShader(material.object, 0, scene.shader.object);
  BaseTag* tag = standin::AddTextureTag(carrier.object, material.object, PROJECTION_FLAT);
  scene.link = reinterpret_cast<BaseList2D*>(tag);
  REQUIRE(scene.Run(Vector(128, 128, 128)));
  REQUIRE(scene.tree.activeVoxelCount() == 1);
  CHECK(scene.tree.getValue(openvdb::Coord(0, 0, 0)).distance == float((0.25 + 0.75 + 0.0) / 3.0 - 0.4));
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

TEST_CASE("below voxel size 1 the sampled voxels stay a dense block, whose memory follows the voxels", "[shader]") {
  fixture::StartedPlugin plugin;
  for (const double size : {0.1, 0.5, 1.0}) {
    INFO("voxel size " << size);
    ShaderScene scene;
    // 128 x 128 samples in one z slice: 16 x 16 leaves when one voxel apart.
    REQUIRE(scene.Run(Vector(size, size, 128)));
    CHECK(scene.tree.activeVoxelCount() == 128u * 128u);
    CHECK(scene.tree.leafCount() == 16u * 16u);
  }
}
