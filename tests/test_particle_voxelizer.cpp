// The particle voxelizer: emitters, particle groups and point objects of the
// input hierarchy become spheres with their ids, checked against the exact
// distance to the nearest sphere surface; and the input gathering of particles.
#include <catch2/catch.hpp>

#include <cmath>
#include <memory>

#include "source/common/BaseThreadInterrupter.h"
#include "support/PluginFixture.h"
#include "support/Requests.h"
#include "source/common/MeshInput.h"
#include "voxelize/VoxelizeParticles.h"

namespace {

// The particle voxelizer reads only the voxel mapping and the break test.
VoxelizeRequest Mapping(const Vector& offset, const Vector& invVoxelSize, BaseThreadInterrupter* interrupter = nullptr) {
  // The leading arguments stay at zero and false; only the offset, the inverse voxel size and the
  // interrupter differ between cases.
  return fixture::Request(0.0, false, false, offset, invVoxelSize, interrupter);
}

using standin::EmitterParticle;
using standin::SystemParticle;

// An expected sphere in voxel space, with the id the voxelizer must write where this sphere is the
// nearest.
struct Sphere {
  Vector centre;  // voxel units
  double radius;  // voxel units
  std::uint32_t id;
};

// A document with a null on top: the objects of a case go under it.
struct ParticleScene {
  fixture::StartedPlugin plugin;
  BaseDocument* doc = standin::NewDocument(30.0);
  BaseObject* top = standin::NewObject(Onull, "Top");
  // These are never inserted under top, so the destructor frees them one by one.
  std::vector<BaseObject*> loose;  // objects outside the hierarchy (groups, link targets)

  ParticleScene() { standin::InsertObject(doc, top); }
  ~ParticleScene() {
    // The loose objects are freed first, then the document.
    for (BaseObject*& o : loose) standin::FreeObject(o);
    standin::FreeDocument(doc);
  }
  // Goes under top unless a parent is given; the object is returned so a case can keep a handle to
  // it.
  BaseObject* Add(BaseObject* o, BaseObject* parent = nullptr) {
    standin::InsertObject(doc, o, parent ? parent : top);
    return o;
  }
  BaseObject* Loose(BaseObject* o) {
    loose.push_back(o);
    return o;
  }
  // Maps with the same inverse size on every axis, so voxel size 5 gives 0.2 and world x 50 lands
  // on voxel 10; a null thread still gets an interrupter, and the call must report success.
  DistIdTree::Ptr Voxelize(double voxelSize, const Vector& offset = Vector(), BaseThread* thread = nullptr) {
    auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
    BaseThreadInterrupter interrupter(thread);
    CHECK(VoxelizeParticles(doc, top, Mapping(offset, Vector(1.0 / voxelSize), &interrupter), tree));
    return tree;
  }
};

// Every active voxel holds the signed distance to the nearest sphere surface
// and that sphere's id; every voxel well inside the band of the union is active.
void CheckSpheres(const DistIdTree& tree, const std::vector<Sphere>& spheres) {
  // Brute force over every sphere: centre distance minus radius, negative inside; the strict <
  // makes the earlier sphere win a tie.
  auto nearest = [&](const openvdb::Coord& c, std::uint32_t* id) {
    double best = 1e300;
    for (const Sphere& s : spheres) {
      const Vector d = Vector(c.x(), c.y(), c.z()) - s.centre;
      const double v = std::sqrt(Dot(d, d)) - s.radius;
      if (v < best) best = v, *id = s.id;
    }
    return best;
  };
  Int64 wrong = 0, missing = 0;
  // Every active voxel must hold the exact distance within 1e-4 and the nearest sphere's id.
  for (auto v = tree.cbeginValueOn(); v; ++v) {
    std::uint32_t id = INVALID_IDX;
    const double expected = nearest(v.getCoord(), &id);
    if (std::fabs(v->distance - expected) > 1e-4 || v->id != id) ++wrong;
  }
  // Box of each sphere's centre padded by radius + 2, rounded up: radius 4 at (10, -2, 0) gives r
  // = 6, covering (4, -8, -6) to (16, 4, 6).
  openvdb::CoordBBox box;
  for (const Sphere& s : spheres) {
    const int r = int(std::ceil(s.radius + 2));
    const openvdb::Coord c(int(std::lround(s.centre.x)), int(std::lround(s.centre.y)), int(std::lround(s.centre.z)));
    box.expand(openvdb::CoordBBox(c - openvdb::Coord(r), c + openvdb::Coord(r)));
  }
  for (auto c = box.begin(); c; ++c) {
    std::uint32_t id;
    // Any voxel whose nearest surface is under 1.9 voxels away must be active, so a tree cut short
    // fails here.
    if (std::fabs(nearest(*c, &id)) < 1.9 && !tree.isValueOn(*c)) ++missing;
  }
  CHECK(wrong == 0);
  CHECK(missing == 0);
  // Guards against both checks passing on an empty tree.
  CHECK(tree.activeVoxelCount() > 0);
}

// Alive emitter particles at rest, with ids counting up from firstId in the order given.
std::vector<EmitterParticle> Particles(const std::vector<std::pair<Vector, double>>& placed, UInt32 firstId) {
  std::vector<EmitterParticle> out;
  for (const auto& [p, r] : placed) out.push_back({p, Vector(), r, firstId++, XP_PARTICLE_ALIVE});
  return out;
}

}  // namespace

// World points (50, -10, 0), (110, -10, 0) and (50, 25, 5) at voxel size 5 become (10, -2, 0),
// (22, -2, 0) and (10, 5, 1), each with radius 20 / 5 = 4 voxels.
TEST_CASE("points become spheres of 20 world units where their object stands", "[particles]") {
  struct Row {
    double voxelSize;
    bool voxels;
    int smallLines;
    int largeLines;  // spheres of 200 voxels, above the rasterizer's 100
  };
  // Size 20 gives spheres of 1 voxel, below the 1.5 kept; size 0.1 gives 200 voxels; either way
  // all three points are counted in one line and no voxel is made.
  const Row rows[] = {{5.0, true, 0, 0}, {20.0, false, 1, 0}, {0.1, false, 0, 1}};
  for (const Row& row : rows) {
    INFO("voxel size " << row.voxelSize);
    ParticleScene scene;
    BaseObject* points = scene.Add(standin::NewPointObject({Vector(0, 0, 0), Vector(60, 0, 0), Vector(0, 35, 5)}));
    standin::SetLocalMatrix(points, Matrix(Vector(50, -10, 0)));  // the points stand at their object's place
    standin::Host::Get().ClearLines();
    const DistIdTree::Ptr tree = scene.Voxelize(row.voxelSize);
    CHECK(fixture::CountLines("  Ignored Small Points:  3") == row.smallLines);
    CHECK(fixture::CountLines("  Ignored Large Points:  3") == row.largeLines);
    if (!row.voxels) {
      CHECK(tree->activeVoxelCount() == 0);
      continue;
    }
    // Each point's id is its index in the point object.
    CheckSpheres(*tree, {{Vector(10, -2, 0), 4.0, 0}, {Vector(22, -2, 0), 4.0, 1}, {Vector(10, 5, 1), 4.0, 2}});
  }
}

// Alive ids 70 and 71 become spheres; the dead particles (flags 0) and the alive one of radius 1
// voxel are the four counted as small.
TEST_CASE("an emitter's alive particles become spheres with their ids; dead ones count as small", "[particles]") {
  ParticleScene scene;
  std::vector<EmitterParticle> chain = Particles({{Vector(0, 0, 0), 2.0}, {Vector(9, 0, 0), 3.0}}, 70);
  for (int k = 0; k < 3; ++k) chain.push_back({Vector(30 + 10 * k, 0, 0), Vector(), 2.0, UInt32(80 + k), 0});  // dead
  chain.push_back({Vector(0, 20, 0), Vector(), 1.0, 90, XP_PARTICLE_ALIVE});  // alive but small
  scene.Add(standin::NewEmitter(chain));
  // An emitter without particles after it prints nothing of its own.
  scene.Add(standin::NewEmitter({}));
  standin::Host::Get().ClearLines();
  const DistIdTree::Ptr tree = scene.Voxelize(1.0);
  // A single line: the emitter without particles adds no count.
  CHECK(fixture::Lines() == std::vector<std::string>{"  Ignored Small Particles:  4"});  // three dead, one small
  CheckSpheres(*tree, {{Vector(0, 0, 0), 2.0, 70}, {Vector(9, 0, 0), 3.0, 71}});
}

// Radius 2 over x size 1 gives 2 voxels even with z at 4; over x size 4 it gives 0.5 and is
// dropped although z is 1.
TEST_CASE("a radius is scaled by the x voxel size, and the smallest radius kept is 1.5 voxels", "[particles]") {
  const struct {
    const char* what;
    Vector voxelSize;
    double radius;     // world units
    double voxels;     // the sphere's radius in voxels, 0: too small
  } rows[] = {
      {"x coarser than z", Vector(1, 1, 4), 2.0, 2.0},
      {"z coarser than x", Vector(4, 1, 1), 2.0, 0.0},
      {"exactly 1.5 voxels", Vector(1, 1, 1), 1.5, 1.5},
      {"just below", Vector(1, 1, 1), 1.49, 0.0},
  };
  for (const auto& row : rows) {
    INFO(row.what);
    ParticleScene scene;
    scene.Add(standin::NewEmitter(Particles({{Vector(0, 0, 0), row.radius}}, 3)));
    standin::Host::Get().ClearLines();
    auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
    const Vector invVoxelSize(1 / row.voxelSize.x, 1 / row.voxelSize.y, 1 / row.voxelSize.z);
    CHECK(VoxelizeParticles(scene.doc, scene.top, Mapping(Vector(), invVoxelSize), tree));
    // Only spheres of at least 2 voxels get the exact check; 1.5 voxels must still leave some
    // active voxels.
    if (row.voxels >= 2) {
      CHECK(fixture::Lines().empty());
      CheckSpheres(*tree, {{Vector(0, 0, 0), row.voxels, 3}});
    } else if (row.voxels > 0) {
      CHECK(fixture::Lines().empty());
      CHECK(tree->activeVoxelCount() > 0);  // too thin a sphere for the band's exact shape
    } else {
      CHECK(fixture::Lines() == std::vector<std::string>{"  Ignored Small Particles:  1"});
      CHECK(tree->activeVoxelCount() == 0);
    }
  }
}

// The NaN position, the position at 1e12 and the NaN radius are the three skipped; only the
// particle at the origin is voxelized.
TEST_CASE("particles that cannot be placed in the grid are skipped and counted", "[particles]") {
  ParticleScene scene;
  const double nan = std::nan("");
  std::vector<EmitterParticle> chain = Particles({{Vector(0, 0, 0), 3.0}, {Vector(nan, 0, 0), 3.0}, {Vector(1e12, 0, 0), 3.0},
                                                  {Vector(0, 9, 0), nan}, {Vector(0, -9, 0), HUGE_VAL}},
                                                 0);
  scene.Add(standin::NewEmitter(chain));
  standin::Host::Get().ClearLines();
  const DistIdTree::Ptr tree = scene.Voxelize(1.0);
  // The infinite radius is passed over as too large, and said so.
  CHECK(fixture::Lines() ==
        std::vector<std::string>{"  Ignored Large Particles:  1",
                                 "Particle voxelizer: skipped 3 particles whose position or radius is not finite, or that "
                                 "lie too far from the origin for the voxel size"});
  CheckSpheres(*tree, {{Vector(0, 0, 0), 3.0, 0}});
}

// Offset is subtracted before scaling by 1/2: (22, 4, -6) minus (10, 0, 0) gives (6, 2, -3), and
// radii 4 and 6 become 2 and 3.
TEST_CASE("particle positions map by offset and voxel size", "[particles]") {
  ParticleScene scene;
  scene.Add(standin::NewEmitter(Particles({{Vector(10, 0, 0), 4.0}, {Vector(22, 4, -6), 6.0}}, 5)));
  const DistIdTree::Ptr tree = scene.Voxelize(2.0, Vector(10, 0, 0));
  CheckSpheres(*tree, {{Vector(0, 0, 0), 2.0, 5}, {Vector(6, 2, -3), 3.0, 6}});
}

// Radius 2 falls on i = 0, 997, ..., 19940, which is 21 particles; the other 19979 at radius 1
// must show in one exact total.
TEST_CASE("the small particles of one emitter are counted exactly, however many threads rasterize", "[particles][thread]") {
  ParticleScene scene;
  std::vector<EmitterParticle> chain;
  // A 100 by 100 grid on two layers, so no two particles share a position.
  for (int i = 0; i < 20000; ++i)
    chain.push_back({Vector(i % 100, (i / 100) % 100, i / 10000), Vector(), i % 997 == 0 ? 2.0 : 1.0, UInt32(i),
                     XP_PARTICLE_ALIVE});
  scene.Add(standin::NewEmitter(chain));
  standin::Host::Get().ClearLines();
  scene.Voxelize(1.0);
  CHECK(fixture::Lines() == std::vector<std::string>{"  Ignored Small Particles:  " + std::to_string(20000 - 21)});
}

// Group particles take ids in the order they are added to the document: Other's particle is 0,
// then 1, 2 and 3 in G, so the alive ones kept are 1 and 3.
TEST_CASE("particle groups give their alive particles, named by the object or by a link to a group", "[particles]") {
  enum Kind { kGroup, kLink, kLinkToEmitter, kLinkToNothing };
  const struct {
    const char* what;
    Kind kind;
    bool voxels;
  } rows[] = {{"the group itself", kGroup, true},
              {"a link to the group", kLink, true},
              {"a link to an emitter", kLinkToEmitter, false},
              {"a link to nothing", kLinkToNothing, false}};
  for (const auto& row : rows) {
    INFO(row.what);
    ParticleScene scene;
    // Other and the emitter sit outside the hierarchy; their particles must never show up.
    BaseObject* other = scene.Loose(standin::NewParticleGroup(scene.doc, "Other"));
    BaseObject* group = standin::NewParticleGroup(scene.doc, "G");
    standin::AddParticle(scene.doc, other, SystemParticle{Vector(-40, 0, 0), Vector(), 1.0, 3.0, true});
    standin::AddParticle(scene.doc, group, SystemParticle{Vector(0, 0, 0), Vector(), 1.0, 3.0, true});
    standin::AddParticle(scene.doc, group, SystemParticle{Vector(20, 0, 0), Vector(), 1.0, 3.0, false});
    standin::AddParticle(scene.doc, group, SystemParticle{Vector(10, 0, 0), Vector(), 1.0, 2.0, true});
    BaseObject* emitter = scene.Loose(standin::NewEmitter(Particles({{Vector(0, 40, 0), 3.0}}, 0)));
    switch (row.kind) {
      case kGroup: scene.Add(group); break;
      // The group itself stays loose, so only the link can bring its particles in.
      case kLink: scene.Loose(group), scene.Add(standin::NewParticleGroupLink(group)); break;
      case kLinkToEmitter: scene.Loose(group), scene.Add(standin::NewParticleGroupLink(emitter)); break;
      case kLinkToNothing: scene.Loose(group), scene.Add(standin::NewParticleGroupLink(nullptr)); break;
    }
    standin::Host::Get().ClearLines();
    const DistIdTree::Ptr tree = scene.Voxelize(1.0);
    // No case prints a line, not even a link to nothing.
    CHECK(fixture::Lines().empty());
    if (row.voxels) {
      CheckSpheres(*tree, {{Vector(0, 0, 0), 3.0, 1}, {Vector(10, 0, 0), 2.0, 3}});
    } else {
      CHECK(tree->activeVoxelCount() == 0);
    }
  }
}

TEST_CASE("particle groups give nothing without the document's particle system or the particle library", "[particles]") {
  ParticleScene scene;
  BaseDocument* without = standin::NewDocument();
  BaseObject* group = scene.Add(standin::NewParticleGroup(scene.doc, "G"));
  standin::AddParticle(scene.doc, group, SystemParticle{Vector(0, 0, 0), Vector(), 1.0, 3.0, true});
  {
    // With the particle library removed, the group yields no voxel.
    standin::Host::Get().RemoveLibrary(ID_PARTICLE_SYSTEM);
    CHECK(scene.Voxelize(1.0)->activeVoxelCount() == 0);
    // The libraries go back so the rest of the case and later cases have them.
    standin::Host::Get().AddBuiltinLibraries();
  }
  auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
  // The second document gets no particle, so the same group under top yields nothing there.
  CHECK(VoxelizeParticles(without, scene.top, VoxelizeRequest(), tree));
  CHECK(tree->activeVoxelCount() == 0);
  // With the library back and the scene's own document, the group's particle is voxelized.
  CHECK(scene.Voxelize(1.0)->activeVoxelCount() > 0);
  standin::FreeDocument(without);
}

TEST_CASE("an instance shows the particles of the emitter it links; an instance of an instance shows none", "[particles]") {
  ParticleScene scene;
  BaseObject* emitter = scene.Loose(standin::NewEmitter(Particles({{Vector(0, 0, 0), 3.0}}, 4)));
  // Parameter 1001 holds the instance's link, set the same way for both instances.
  BaseObject* instance = scene.Add(standin::NewObject(Oinstance));
  HostGetParameterContainer(instance).SetLink(1001, HostAsElement(emitter));
  BaseObject* twice = scene.Add(standin::NewObject(Oinstance));
  HostGetParameterContainer(twice).SetLink(1001, HostAsElement(instance));
  CheckSpheres(*scene.Voxelize(1.0), {{Vector(0, 0, 0), 3.0, 4}});
}

// The seeded voxel at 500 must survive untouched, in the same tree object, while the call still
// reports success.
TEST_CASE("a break leaves the fresh tree as it was", "[particles][break]") {
  ParticleScene scene;
  scene.Add(standin::NewEmitter(Particles({{Vector(0, 0, 0), 30.0}, {Vector(90, 0, 0), 30.0}}, 0)));
  scene.Add(standin::NewEmitter(Particles({{Vector(0, 0, 0), 1.0}}, 0)));  // after the break: no count of its own
  auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
  tree->setValueOn(openvdb::Coord(500, 0, 0), DistIdF(1.0f, 9));
  const DistIdTree* before = tree.get();
  standin::Host::Get().ClearLines();
  // A stop after zero polls breaks at the first poll.
  standin::Host::Get().StopAfterPolls(0);
  BaseThreadInterrupter interrupter(standin::ThreadRecord());
  CHECK(VoxelizeParticles(scene.doc, scene.top, Mapping(Vector(), Vector(1.0), &interrupter), tree));
  // The stop is lifted right after the call so it cannot reach later code.
  standin::Host::Get().StopAfterPolls(-1);
  CHECK(interrupter.Stopped());
  CHECK(fixture::Lines() == std::vector<std::string>{"< User Break !!! >"});
  CHECK(tree.get() == before);
  // Only the seeded voxel is active: nothing of the two large spheres was kept.
  CHECK(tree->activeVoxelCount() == 1);
}

TEST_CASE("a break inside a list reports no partial count of small particles", "[particles][break]") {
  ParticleScene scene;
  std::vector<std::pair<Vector, double>> small;
  // Every other particle is too small; the others are spheres, each of which polls the break.
  for (int i = 0; i < 4096; ++i) small.push_back({Vector(10.0 * i, 0, 0), i % 2 ? 3.0 : 0.5});
  scene.Add(standin::NewEmitter(Particles(small, 0)));
  auto tree = std::make_shared<DistIdTree>(FreshTreeBackground());
  standin::Host::Get().ClearLines();
  standin::Host::Get().StopAfterPolls(1);  // one sphere is made, then the break finds the list half done
  BaseThreadInterrupter interrupter(standin::ThreadRecord());
  VoxelizeParticles(scene.doc, scene.top, Mapping(Vector(), Vector(1.0), &interrupter), tree);
  standin::Host::Get().StopAfterPolls(-1);
  CHECK(interrupter.Stopped());
  // Only the break line is printed, with no count for the small particles met before it.
  CHECK(fixture::Lines() == std::vector<std::string>{"< User Break !!! >"});
}

// Entries, in order: polygon object, emitter (two alive particles), group link (one alive
// particle), polygon object, instance of the emitter (the same two again).
TEST_CASE("gathering takes alive particles as one-frame trails under entries of their own", "[particles][gathering]") {
  ParticleScene scene;
  std::vector<EmitterParticle> chain = {{Vector(0, 0, 0), Vector(30, 0, 0), 1.0, 1, XP_PARTICLE_ALIVE},
                                        {Vector(5, 5, 5), Vector(), 1.0, 2, 0},  // dead: not gathered
                                        {Vector(3, 0, 0), Vector(0, 60, 0), 1.0, 3, XP_PARTICLE_ALIVE}};
  // The repeated last index makes this quad a triangle, one polygon.
  scene.Add(standin::NewPolygonObject({Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)}, {CPolygon{0, 1, 2, 2}}));
  BaseObject* emitter = scene.Add(standin::NewEmitter(chain));
  BaseObject* group = scene.Loose(standin::NewParticleGroup(scene.doc));
  standin::AddParticle(scene.doc, group, SystemParticle{Vector(9, 0, 0), Vector(0, 0, 30), 2.0, 1.0, true});
  standin::AddParticle(scene.doc, group, SystemParticle{Vector(8, 0, 0), Vector(), 1.0, 1.0, false});
  scene.Add(standin::NewParticleGroupLink(group));
  scene.Add(standin::NewPolygonObject({Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)}, {CPolygon{0, 1, 2, 2}}));
  BaseObject* instance = scene.Add(standin::NewObject(Oinstance));  // shows the emitter's particles once more
  HostGetParameterContainer(instance).SetLink(1001, HostAsElement(emitter));

  MeshInput input;
  REQUIRE(CollectMeshInput(input, scene.top, scene.doc, Vector(), Vector(1.0)));
  // Five sources, and 1 + 2 + 1 + 1 + 2 = 7 polygons.
  REQUIRE(input.sources.Count() == 5);
  CHECK(input.polygons.Count() == 1 + 2 + 1 + 1 + 2);
  // The instance's entry records the emitter it links, not the instance.
  CHECK(input.sources[4].object == emitter);
  const struct {
    Int32 firstPolygon, polygonCount;
    bool particles;
  } entries[] = {{0, 1, false}, {1, 2, true}, {3, 1, true}, {4, 1, false}, {5, 2, true}};
  for (int i = 0; i < 5; ++i) {
    INFO("entry " << i);
    CHECK(input.sources[i].firstPolygon == entries[i].firstPolygon);
    CHECK(input.sources[i].polygonCount == entries[i].polygonCount);
    CHECK(input.sources[i].particles == entries[i].particles);
  }
  // Trails run from the position back one frame (30 fps) along the velocity, times the velocity scale for groups.
  const MeshPolygon& second = input.polygons[2];
  CHECK(second.c == INVALID_IDX);
  CHECK(input.points[second.a].x == 3.0f);
  CHECK(input.points[second.b].y == -2.0f);
  // The group particle with velocity (0, 0, 30) and scale 2 trails 30 / 30 * 2 = 2 back along z.
  CHECK(input.points[input.polygons[3].b].z == -2.0f);

  // Ids map back to polygon objects only, within their own polygons.
  const struct {
    Int32 id, entry, local;
  } ids[] = {{0, 0, 0}, {1, -1, -1}, {2, -1, -1}, {3, -1, -1}, {4, 3, 0}, {5, -1, -1}, {-1, -1, -1}};
  for (const auto& row : ids) {
    INFO("id " << row.id);
    Int32 local = -1;
    // Only the returned entry and the local index are checked.
    MeshInputSource found;
    CHECK(input.FindPolygonSource(row.id, &found, &local) == row.entry);
    CHECK(local == row.local);
  }
}
