// The per-voxel output: copies, instances, a spline, particles or one merged
// mesh, one clone per kept voxel, collected per input object on request.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "output/BuildOutputObjects.h"
#include "OrnLib/AttributePack.h"
#include "output/CreateSplineOb.h"
#include "support/PluginFixture.h"
#include "source/common/MeshInput.h"

namespace {

// A unit quad in the z = 0 plane, shared by inputs and sources.
const std::vector<Vector> kQuadPoints{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// A document, a generator stand-in, output settings whose voxel size and
// offset show in every position, and an input record whose sources own the
// polygon ids 0-9 (first object), 10-19 (second), and so on.
struct OutputScene {
  // Output settings mapping voxel (i, j, k) to (2i + 10, 3j + 20, 4k + 30), keeping distances from
  // -0.64 to 0.64; input object k gets its own record.
  BaseDocument* document = standin::NewDocument();
  BaseObject* generator = standin::NewObject(Onull, "Gen");
  OutputParam param;
  CloneSourceArray sources;
  MeshInput input;
  DistIdGrid::Ptr grid = DistIdGrid::create(GridBackground());
  std::vector<BaseObject*> inputs;

  explicit OutputScene(Int32 mode, int inputObjects = 1) {
    standin::InsertObject(document, generator);
    param.doc = document;
    param.op = generator;
    param.mode = mode;
    param.meshInput = &input;
    param.voxelSize = Vector(2, 3, 4);
    param.invVoxelSize = Vector(0.5, 1.0 / 3, 0.25);
    param.offset = Vector(10, 20, 30);
    // Voxels given distance 0.9 or 2.0 fall outside this range and must make no clone.
    param.rangeMax = 0.64;
    param.rangeMin = -0.64;
    for (int k = 0; k < inputObjects; ++k) {
      BaseObject* object = standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Input" + std::to_string(k));
      standin::InsertObject(document, object, generator);
      inputs.push_back(object);
      REQUIRE(input.sources.Append({object, 4 * k, 10 * k}));
    }
  }
  ~OutputScene() {
    sources.Free();
    standin::FreeDocument(document);
  }
  // The source record takes the object's local matrix and name as they are now; later changes to
  // the object do not reach it.
  BaseObject* AddSource(BaseObject* object) {
    standin::InsertObject(document, object, generator);
    REQUIRE(sources.Append({object, HostGetLocalMatrix(object), HostGetName(object)}));
    return object;
  }
  // Distance 0 lies inside the kept range unless a case passes another.
  void Voxel(const openvdb::Coord& c, UInt32 id, float distance = 0.0f) {
    grid->tree().setValueOn(c, DistIdF(distance, id));
  }
  // Fixed to the base scene's mapping: (1, 2, 3) gives (12, 26, 42). It does not read param, so it
  // no longer holds once a case changes the voxel size or offset.
  Vector Position(const openvdb::Coord& c) const {
    return Vector(c.x() * 2.0 + 10, c.y() * 3.0 + 20, c.z() * 4.0 + 30);
  }
  BaseObject* Build() { return BuildOutputObjects(grid, nullptr, sources, param); }
};

// Every object under top, depth first.
void Collect(BaseObject* top, std::vector<BaseObject*>* out) {
  for (BaseObject* c : standin::ChildrenOf(top)) {
    out->push_back(c);
    Collect(c, out);
  }
}

// The copies or instances under a result, whatever nulls hold them.
std::vector<BaseObject*> Clones(BaseObject* result, Int32 type) {
  std::vector<BaseObject*> all, clones;
  Collect(result, &all);
  for (BaseObject* o : all)
    if (standin::TypeOf(o) == type) clones.push_back(o);
  return clones;
}

}  // namespace

// Each mode gets two sources' worth of voxels inside the range and one at 0.9 outside it, so
// exactly two clones or points are expected.
TEST_CASE("each output mode makes its kind of result named VoxelClones", "[per-voxel]") {
  fixture::StartedPlugin plugin;
  struct Row {
    Int32 mode;
    Int32 resultType;  // 0: no object
    Int32 cloneType;   // of the result's clones, 0: none
  };
  // Mode 1 puts polygon copies under a null, mode 2 instances, mode 3 a spline, and modes 13 and
  // 40 one polygon object.
  const Row rows[] = {
      {1, Onull, Opolygon}, {2, Onull, Oinstance}, {3, Ospline, 0}, {13, Opolygon, 0}, {40, Opolygon, 0},
  };
  for (const Row& row : rows) {
    INFO("output mode " << row.mode);
    OutputScene scene(row.mode);
    scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
    scene.Voxel({0, 0, 0}, 1);
    scene.Voxel({1, 2, 3}, 2);
    scene.Voxel({5, 5, 5}, 3, 0.9f);  // out of range
    BaseObject* result = scene.Build();
    REQUIRE(result);
    CHECK(standin::TypeOf(result) == row.resultType);
    CHECK(standin::NameOf(result) == "VoxelClones");
    // Every result gets a Phong tag and receives MSG_UPDATE last.
    CHECK(HostGetTag(result, Tphong, 0) != nullptr);
    CHECK(standin::LastMessageOf(result) == MSG_UPDATE);
    if (row.cloneType) {
      CHECK(Clones(result, row.cloneType).size() == 2);
    } else if (row.resultType == Ospline) {
      // The spline's points are the two kept voxel positions in walk order.
      CHECK(standin::PointsOf(result) == std::vector<Vector>{scene.Position({0, 0, 0}), scene.Position({1, 2, 3})});
    } else {
      // Two kept voxels with a quad each make 4 + 4 points.
      CHECK(standin::PointsOf(result).size() == 8);  // two quads merged
    }
    HostFreeObject(result);
  }
}

TEST_CASE("copies and instances stand at their voxels with their source's name or the instance's", "[per-voxel]") {
  fixture::StartedPlugin plugin;
  for (Int32 mode : {1, 2}) {
    INFO("output mode " << mode);
    OutputScene scene(mode);
    BaseObject* a = scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Alpha"));
    BaseObject* b = scene.AddSource(standin::NewObject(Ocube, "Beta"));
    // Moving Alpha after its record was taken must not shift its copy.
    standin::SetLocalMatrix(a, Matrix(Vector(100, 0, 0)));  // the copy stands at the voxel all the same
    scene.Voxel({0, 0, 0}, 0);   // source 0
    scene.Voxel({0, 0, 1}, 0);   // source 1
    scene.Voxel({-1, 0, 0}, 0);  // source 1
    BaseObject* result = scene.Build();
    REQUIRE(result);
    // Mode 1 copies Beta as a cube, so both types are gathered to reach all three clones.
    const std::vector<BaseObject*> clones = Clones(result, mode == 1 ? Opolygon : Oinstance);
    std::vector<BaseObject*> cubes = Clones(result, Ocube);
    std::vector<BaseObject*> all = clones;
    all.insert(all.end(), cubes.begin(), cubes.end());
    REQUIRE(all.size() == 3);
    for (BaseObject* clone : all) {
      const Vector at = standin::GlobalMatrixOf(clone).off;
      // Only the voxel at the origin takes source 0; the two others take source 1.
      const bool first = at == scene.Position({0, 0, 0});
      if (mode == 1) {
        CHECK(standin::NameOf(clone) == (first ? "Alpha" : "Beta"));
      } else {
        CHECK(standin::NameOf(clone) == "Instance");
        CHECK(standin::InstanceLinkOf(clone) == (first ? a : b));
        HostValue render;
        // Every instance must be set to render its linked object.
        REQUIRE(standin::Host::Get().Table()->containerGet(standin::Parameters(clone), INSTANCEOBJECT_RENDER, &render));
        CHECK(render.b);
      }
    }
    HostFreeObject(result);
  }
}

TEST_CASE("no clone is lost, whatever the input objects and per-object collection", "[per-voxel]") {
  fixture::StartedPlugin plugin;
  struct Row {
    Int32 mode;
    int inputObjects;
    bool perObject;
    bool mergeObjects;
  };
  // Rows mix modes 1, 2 and 13 with one or three input objects, per-object collection and merging.
  const Row rows[] = {
      {1, 1, false, false}, {1, 1, true, false}, {1, 3, false, false}, {1, 3, true, false},
      {2, 1, true, false},  {2, 3, true, false}, {2, 3, false, false}, {13, 3, true, false},
      {13, 1, true, false}, {1, 3, true, true},
  };
  for (const Row& row : rows) {
    INFO("mode " << row.mode << ", " << row.inputObjects << " input objects, per object " << row.perObject
                 << ", merged " << row.mergeObjects);
    OutputScene scene(row.mode, row.inputObjects);
    if (row.perObject) scene.param.options |= OUTPUT_PER_OBJECT;
    if (row.mergeObjects) scene.param.options |= OUTPUT_MERGE_OBJECTS;
    scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
    // Voxels of every input object, and one whose id belongs to none.
    int voxels = 0;
    for (int k = 0; k < row.inputObjects; ++k)
      for (int i = 0; i < 4; ++i, ++voxels) scene.Voxel({i, k, 0}, UInt32(10 * k + i));
    scene.Voxel({0, 0, 7}, INVALID_IDX);
    ++voxels;

    standin::Host::Get().ClearLines();
    BaseObject* result = scene.Build();
    REQUIRE(result);
    // No row may print that merge line.
    CHECK(fixture::CountLines(" Can not merge MC:  0") == 0);
    std::size_t points = 0;
    // Mode 13 merges into the result; merging per object gives one mesh per group; otherwise each
    // clone is counted as 4 points.
    if (row.mode == 13) {
      points = standin::PointsOf(result).size();
    } else if (row.mergeObjects) {
      for (BaseObject* o : Clones(result, Opolygon)) points += standin::PointsOf(o).size();
    } else {
      points = 4 * Clones(result, row.mode == 1 ? Opolygon : Oinstance).size();
    }
    CHECK(points == std::size_t(4 * voxels));
    if (row.perObject && row.mode != 13) {
      // The clone of no input object first, then one null (or mesh) per
      // input object, named after it and its clone count.
      std::vector<std::string> names;
      for (BaseObject* c : standin::ChildrenOf(result)) names.push_back(standin::NameOf(c));
      // The first child is the clone of the voxel with no input object, then each input object's
      // group named with its count of 4.
      std::vector<std::string> expected{row.mode == 1 ? "Quad" : "Instance"};
      for (int k = 0; k < row.inputObjects; ++k) expected.push_back("Input" + std::to_string(k) + "_O4");
      CHECK(names == expected);
    }
    HostFreeObject(result);
  }
}

namespace {

// One input quad spanning (0..1, 0..1, 0) in voxel and world units, its UVW
// coordinates equal to its corners, and a shader whose colour is the UVW
// point: a voxel's colour is the quad's point nearest to it.
struct SampledScene : OutputScene {
  // The shader object handed to the output as its sampler.
  fixture::OwnedObject shader{standin::NewObject(Xbase, "UVW shader")};

  SampledScene(Int32 mode, int inputObjects) : OutputScene(mode, inputObjects) {
    // Unit voxels, no offset and unit input scale make voxel, world and quad coordinates the same.
    param.voxelSize = Vector(1, 1, 1);
    param.invVoxelSize = Vector(1, 1, 1);
    param.offset = Vector();
    input.scale = Vector(1, 1, 1);
    for (BaseObject* quad : inputs) {
      BaseTag* uvw = HostAddTag(quad, Tuvw, 1);
      REQUIRE(uvw);
      // The four UVW corners equal the quad's corners, so a sampled colour reads as a point on the
      // quad.
      static_cast<UVWStruct*>(HostTagWrite(uvw))[0] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    }
    param.sampler = reinterpret_cast<BaseList2D*>(shader.object);
  }
};

}  // namespace

TEST_CASE("each clone carries its voxel's polygon id, voxel and sampled colour", "[per-voxel][data]") {
  fixture::StartedPlugin plugin;
  struct Voxel {
    openvdb::Coord at;
    UInt32 id;
    Vector colour;  // the quad's UVW at its point nearest to the voxel
  };
  // Voxel (1, 0, 3) lies nearest to corner (1, 0, 0); voxel (0, 2, -1) lies nearest to (0, 1, 0).
  const Voxel voxels[] = {{{0, 0, 0}, 0, {0, 0, 0}}, {{1, 1, 0}, 0, {1, 1, 0}}, {{1, 0, 3}, 0, {1, 0, 0}},
                          {{0, 2, -1}, 0, {0, 1, 0}}};
  for (Int32 mode : {1, 2}) {
    INFO("output mode " << mode);
    SampledScene scene(mode, 1);
    // Polygon id and voxel data show in each clone's name.
    scene.param.options |= OUTPUT_DATA_POLYID | OUTPUT_DATA_VOXEL;
    scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
    for (const Voxel& v : voxels) scene.Voxel(v.at, v.id);
    standin::Host::Get().ClearLines();
    BaseObject* result = scene.Build();
    REQUIRE(result);
    // The sampler must start up; failing that it prints this line.
    CHECK(fixture::CountLines(" Sampler NOT Init !!! ") == 0);
    const std::vector<BaseObject*> clones = Clones(result, mode == 1 ? Opolygon : Oinstance);
    REQUIRE(clones.size() == std::size(voxels));
    for (BaseObject* clone : clones) {
      const Vector at = standin::GlobalMatrixOf(clone).off;
      const Voxel* v = nullptr;
      for (const Voxel& candidate : voxels)
        if (scene.Position(candidate.at) == at || Vector(candidate.at.x(), candidate.at.y(), candidate.at.z()) == at)
          v = &candidate;
      REQUIRE(v);
      INFO("voxel " << v->at);
      const ObjectColorProperties colour = standin::DisplayColorOf(clone);
      // A display colour mode of 2 is expected on every clone, with the sampled UVW as colour.
      CHECK(colour.usecolor == 2);
      CHECK(colour.color == v->colour);
      const std::string voxel = FormatVector(Vector(v->at.x(), v->at.y(), v->at.z()), 0).Utf8();
      const std::string id = std::to_string(v->id);
      CHECK(standin::NameOf(clone) ==
            (mode == 1 ? "Quad_PolyId=" + id + "_Voxel=" + voxel : "Instance_" + id + "_" + voxel));
    }
    HostFreeObject(result);
  }
}

// Clones are grouped by input object even without per-object collection once a sampler is set.
TEST_CASE("a working sampler groups the clones by input object and loses none, per object or not",
          "[per-voxel][data]") {
  fixture::StartedPlugin plugin;
  for (int inputObjects : {1, 3}) {
    for (bool perObject : {false, true}) {
      INFO(inputObjects << " input objects, per object " << perObject);
      SampledScene scene(1, inputObjects);
      if (perObject) scene.param.options |= OUTPUT_PER_OBJECT;
      scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
      int voxels = 0;
      for (int k = 0; k < inputObjects; ++k)
        for (int i = 0; i < 3; ++i, ++voxels) scene.Voxel({i, 2 * k, 5}, UInt32(10 * k));
      BaseObject* result = scene.Build();
      REQUIRE(result);
      CHECK(Clones(result, Opolygon).size() == std::size_t(voxels));
      // One null per input object, named after it and its clone count.
      std::vector<std::string> names, expected;
      for (BaseObject* c : standin::ChildrenOf(result)) names.push_back(standin::NameOf(c));
      // Each group is named after its input object and its 3 clones.
      for (int k = 0; k < inputObjects; ++k) expected.push_back("Input" + std::to_string(k) + "_O3");
      CHECK(names == expected);
      HostFreeObject(result);
    }
  }
}

// The UVW output option gives every copy a UVW tag whose first record is checked below.
TEST_CASE("a voxel whose sampling fails gets a zero UVW but keeps the colour before it", "[per-voxel][data]") {
  fixture::StartedPlugin plugin;
  SampledScene scene(1, 1);
  scene.param.options |= OUTPUT_DATA_UVW;
  BaseObject* quad = scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
  // The source gets a UVW tag, so its copies carry one.
  REQUIRE(HostAddTag(quad, Tuvw, 1));
  scene.Voxel({1, 1, 0}, 0);  // sampled: UVW and colour (1, 1, 0)
  // Id 5 matches no polygon of the one input, so sampling fails for this voxel.
  scene.Voxel({1, 1, 1}, 5);  // after it in the walk; id 5 lies past the input's one polygon
  BaseObject* result = scene.Build();
  REQUIRE(result);
  const std::vector<BaseObject*> clones = Clones(result, Opolygon);
  REQUIRE(clones.size() == 2);
  for (BaseObject* clone : clones) {
    // With the unit mapping only voxel (1, 1, 0) stands at z 0.
    const bool sampled = standin::GlobalMatrixOf(clone).off.z == 0;
    INFO((sampled ? "sampled voxel" : "voxel past the input"));
    UVWStruct record;
    REQUIRE(HostUvwReadRecord(HostUvwTagReadHandle(HostGetTag(clone, Tuvw, 0)), 0, &record));
    CHECK(record.a == (sampled ? Vector(1, 1, 0) : Vector()));
    // The failed voxel still shows the colour of the voxel before it.
    CHECK(standin::DisplayColorOf(clone).color == Vector(1, 1, 0));
  }
  HostFreeObject(result);
}

// Mode 13 merges the child with its parent into the result; mode 1 with per-object merging yields
// meshes; points are gathered from both.
TEST_CASE("a clone source's direct polygon children come along, merged or copied", "[per-voxel]") {
  fixture::StartedPlugin plugin;
  struct Row {
    Int32 mode;
    Int32 options;
  };
  const Row rows[] = {{13, 0}, {1, OUTPUT_PER_OBJECT | OUTPUT_MERGE_OBJECTS}};
  for (const Row& row : rows) {
    INFO("output mode " << row.mode << ", options " << row.options);
    OutputScene scene(row.mode);
    scene.param.options |= row.options;
    BaseObject* parent = standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Parent");
    BaseObject* child = standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Child");
    standin::InsertObject(nullptr, child, parent);
    // The child is shifted 5 along z, so its points can be told from the parent's.
    standin::SetLocalMatrix(child, Matrix(Vector(0, 0, 5)));
    scene.AddSource(parent);
    scene.Voxel({0, 0, 0}, 0);
    scene.Voxel({2, 0, 0}, 0);
    BaseObject* result = scene.Build();
    REQUIRE(result);
    std::vector<Vector> points = standin::PointsOf(result);
    for (BaseObject* mesh : Clones(result, Opolygon)) {
      const std::vector<Vector> more = standin::PointsOf(mesh);
      points.insert(points.end(), more.begin(), more.end());
    }
    CHECK(points.size() == 16);  // two quads at each of two voxels
    // Both voxels stand at z 30, so the 8 points at z 35 are the child's quads at both voxels.
    CHECK(std::count_if(points.begin(), points.end(), [&](const Vector& p) { return p.z == scene.Position({0, 0, 0}).z + 5; }) == 8);
    HostFreeObject(result);
  }
}

TEST_CASE("the spline runs through the kept voxels in walk order as one open segment", "[per-voxel][spline]") {
  fixture::StartedPlugin plugin;
  OutputScene scene(3);
  scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
  // The points must follow this insertion order, not distance: the last voxel lies 9 away.
  const openvdb::Coord voxels[] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {9, 0, 0}};
  for (const openvdb::Coord& c : voxels) scene.Voxel(c, 0);
  BaseObject* spline = scene.Build();
  REQUIRE(spline);
  std::vector<Vector> expected;
  for (const openvdb::Coord& c : voxels) expected.push_back(scene.Position(c) + Vector());
  CHECK(standin::PointsOf(spline) == expected);
  const std::vector<Segment> segments = standin::SegmentsOf(spline);
  REQUIRE(segments.size() == 1);
  CHECK(segments[0].count == 4);
  // One open segment covers all four points.
  CHECK_FALSE(segments[0].closed);
  HostFreeObject(spline);
}

TEST_CASE("an empty spline has no point and no segment", "[per-voxel][spline]") {
  fixture::StartedPlugin plugin;
  SECTION("made directly") {
    SplineArray* array = NewSplineArray();
    REQUIRE(array);
    // An array with no point still makes a spline, with no point and no segment.
    BaseObject* spline = CreateSplineOb(*array, 0);
    REQUIRE(spline);
    CHECK(standin::TypeOf(spline) == Ospline);
    CHECK(standin::PointsOf(spline).empty());
    CHECK(standin::SegmentsOf(spline).empty());
    HostFreeObject(spline);
    DeleteSplineArray(array);
  }
  SECTION("from a grid without a voxel in range") {
    OutputScene scene(3);
    scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
    // Distance 2.0 lies outside the range, so no voxel is kept, yet the spline is made and named.
    scene.Voxel({0, 0, 0}, 0, 2.0f);
    BaseObject* spline = scene.Build();
    REQUIRE(spline);
    CHECK(standin::NameOf(spline) == "VoxelClones");
    CHECK(standin::PointsOf(spline).empty());
    CHECK(standin::SegmentsOf(spline).empty());
    HostFreeObject(spline);
  }
}

TEST_CASE("a spline whose points were segmented before gets one more segment for the rest", "[per-voxel][spline]") {
  fixture::StartedPlugin plugin;
  SplineArray* array = NewSplineArray();
  REQUIRE(array);
  for (int i = 0; i < 5; ++i) REQUIRE(array->points.Append(Vector(i, 0, 0)));
  // The first five points form a closed segment; the two appended after it must get a segment of
  // their own.
  REQUIRE(array->CloseSegment());
  for (int i = 0; i < 2; ++i) REQUIRE(array->points.Append(Vector(0, i, 0)));
  BaseObject* spline = CreateSplineOb(*array, 0);
  REQUIRE(spline);
  const std::vector<Segment> segments = standin::SegmentsOf(spline);
  REQUIRE(segments.size() == 2);
  CHECK(segments[0].count == 5);
  CHECK(segments[1].count == 2);
  CHECK(standin::PointsOf(spline).size() == 7);
  HostFreeObject(spline);
  DeleteSplineArray(array);
}

TEST_CASE("a missing document or generator, or a first source without object, makes nothing", "[per-voxel]") {
  fixture::StartedPlugin plugin;
  OutputScene scene(1);
  scene.Voxel({0, 0, 0}, 0);
  standin::Host::Get().ClearLines();
  // No source record is a silent null.
  CHECK(scene.Build() == nullptr);  // no source record
  // A first source without an object also gives null and prints nothing.
  REQUIRE(scene.sources.Append({nullptr, Matrix(), String()}));
  CHECK(scene.Build() == nullptr);
  CHECK(fixture::Lines().empty());
  // A missing generator gives null and prints one line naming it.
  scene.param.op = nullptr;
  CHECK(scene.Build() == nullptr);
  CHECK(fixture::CountLines("param.op!") == 1);
  // A missing document prints its own line.
  scene.param.doc = nullptr;
  CHECK(scene.Build() == nullptr);
  CHECK(fixture::CountLines("param.doc!") == 1);
}

TEST_CASE("a user break during the walk leaves nothing behind", "[per-voxel]") {
  fixture::StartedPlugin plugin;
  for (Int32 mode : {1, 2, 3, 13}) {
    INFO("output mode " << mode);
    OutputScene scene(mode);
    scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
    // Voxels 8 apart put one in each leaf, so the walk polls the break several times.
    for (int i = 0; i < 40; ++i) scene.Voxel({i * 8, 0, 0}, 0);  // one voxel per leaf
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    scene.param.interrupter = &interrupter;
    // Every object made before the break must be freed, leaving the live count as before.
    const Int64 objects = standin::LiveObjectCount();
    // The stop comes at the fifth poll and is lifted right after the build.
    standin::Host::Get().StopAfterPolls(5);
    BaseObject* result = scene.Build();
    standin::Host::Get().StopAfterPolls(-1);
    CHECK(result == nullptr);
    CHECK(interrupter.Stopped());
    CHECK(standin::LiveObjectCount() == objects);
  }
}

TEST_CASE("particles are made by emission mode, placed by the generator's matrix", "[per-voxel][particles]") {
  fixture::StartedPlugin plugin;
  struct Row {
    Int32 tpMode;
    Int32 frame;
    bool emits;
    const char* life;  // as the call log shows it
  };
  // Mode 0 emits only at frame 0, mode 1 at frame 4 too, and mode 2 at any frame with a fixed life
  // of 1/30; the others show life tpLife 3 as 3/1.
  const Row rows[] = {
      {0, 0, true, "3/1"}, {0, 4, false, ""}, {1, 4, true, "3/1"}, {2, 0, true, "1/30"}, {2, 7, true, "1/30"},
  };
  for (const Row& row : rows) {
    INFO("particle mode " << row.tpMode << " at frame " << row.frame);
    OutputScene scene(4);
    // Gives the document its particle system; the last test shows none exists without it.
    standin::ParticleSystemOf(scene.document);
    standin::SetDocumentFrame(scene.document, row.frame);
    scene.param.tpMode = row.tpMode;
    scene.param.tpLife = 3.0;
    scene.param.options |= OUTPUT_PER_OBJECT | OUTPUT_DATA_POLYID;
    // A turned and shifted generator: x goes to y.
    const Matrix turned(Vector(5, 0, 0), Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 1));
    standin::SetLocalMatrix(scene.generator, turned);
    scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
    scene.Voxel({1, 0, 0}, 3);
    standin::Host::Get().ClearLines();
    CHECK(scene.Build() == nullptr);  // the particles live in their group
    // Particles are not merged: the collector of the one input object says so.
    CHECK(fixture::CountLines(" Can not merge MC:  0") == 1);

    // Voxel (1, 0, 0) stands at (12, 20, 30), which the turned generator moves to (-15, 12, 30).
    const Vector at = turned * scene.Position({1, 0, 0});
    const std::vector<std::string> log = standin::ParticleCallLog(scene.document);
    // The group is allocated and inserted once per build, whether or not a particle is emitted.
    std::vector<std::string> expected{"allocGroup", "insertGroup Gen 2"};
    if (row.emits) {
      char position[96];
      std::snprintf(position, sizeof position, "(%g, %g, %g)", at.x, at.y, at.z);
      const std::vector<std::string> made{"allocParticle 0",
                                          "setParticleInt 0 1235",
                                          "setParticleGroup 0 Gen",
                                          "setParticleAxis 0 (-1, 0, 0)",
                                          std::string("setParticlePosition 0 ") + position,
                                          "setParticleRealA 0 1",
                                          std::string("setParticleLife 0 ") + row.life,
                                          "setParticleAge 0 0/1",
                                          "setParticleRealB 0 1",
                                          "addChannel PolyId(Integer) 15",
                                          "setParticleData 0 0 3"};
      expected.insert(expected.end(), made.begin(), made.end());
    }
    CHECK(log == expected);
    CHECK(standin::ParticleCount(scene.document) == (row.emits ? 1 : 0));
  }
}

// Each build emits one particle, numbered 0, 1 and 2 across the three builds.
TEST_CASE("particles go into the given group, or the last one of the generator's name", "[per-voxel][particles]") {
  fixture::StartedPlugin plugin;
  OutputScene scene(4);
  standin::ParticleSystemOf(scene.document);
  scene.param.tpMode = 1;
  scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
  scene.Voxel({0, 0, 0}, 0);
  // The first build makes a group named after the generator.
  CHECK(scene.Build() == nullptr);  // makes the group "Gen"
  // The second finds that group and allocates none.
  CHECK(scene.Build() == nullptr);  // finds it
  BaseObject* given = standin::NewParticleGroup(scene.document, "Given");
  // A given group is used instead of the one named after the generator.
  scene.param.tpGroup = reinterpret_cast<BaseList2D*>(given);
  CHECK(scene.Build() == nullptr);
  const std::vector<std::string> log = standin::ParticleCallLog(scene.document);
  CHECK(std::count(log.begin(), log.end(), "allocGroup") == 1);
  CHECK(std::count(log.begin(), log.end(), "setParticleGroup 0 Gen") == 1);
  CHECK(std::count(log.begin(), log.end(), "setParticleGroup 1 Gen") == 1);
  CHECK(std::count(log.begin(), log.end(), "setParticleGroup 2 Given") == 1);
  // Only particle 2, from the third build, joins the given group.
  CHECK(standin::GroupMembersOf(given) == std::vector<Int32>{2});
  // The given group is not in the hierarchy, so it is freed here.
  standin::FreeObject(given);
}

TEST_CASE("without a particle system no particle is made", "[per-voxel][particles]") {
  fixture::StartedPlugin plugin;
  OutputScene scene(4);
  scene.param.options |= OUTPUT_PER_OBJECT;
  scene.AddSource(standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"));
  scene.Voxel({0, 0, 0}, 0);
  CHECK(scene.Build() == nullptr);
  // Building must not create a particle system.
  CHECK_FALSE(standin::HasParticleSystem(scene.document));
}
