// The stand-in host as the plug-in meets it: through the function table, with
// a small probe generator standing in for a real plug-in.
#include <catch2/catch.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <random>
#include <thread>
#include <vector>

#include "HostInternal.h"
#include "StandinHost.h"
#include "support/RunnerProcess.h"

namespace {

using standin::Host;

// Every call in these tests goes through the host's function table, the same entry points a
// plug-in is handed, rather than calling the host's internals directly.
const HostFunctionTable& T() { return *Host::Get().Table(); }

// Probe is registered under this id in Scene, and the description test gives it its resource file.
constexpr Int32 kProbeId = 1999001;

// Compares by Euclidean distance with an absolute tolerance of 1e-9, so matrix products that pick
// up rounding error still match.
bool Near(const Vector& a, const Vector& b) {
  const Vector d = a - b;
  return std::sqrt(Dot(d, d)) < 1e-9;
}

// Builds a HostValue tagged LONG, ready to store in a container.
HostValue LongValue(Int32 l) {
  HostValue v;
  v.type = HostValue::LONG;
  v.l = l;
  return v;
}

// Link and in/exclude calls take BaseList2D handles, so objects are reinterpreted to that type to
// be stored or compared.
BaseList2D* Element(BaseObject* o) { return reinterpret_cast<BaseList2D*>(o); }

// A generator that clones its first child as polygons and answers a new null,
// or its cache when asked to reuse it.
class Probe final : public ObjectData {
 public:
  // The constructor is private, so this factory, handed to registerObject, is the only way a probe
  // comes into being.
  static NodeData* Alloc() { return new Probe; }
  // The probe deletes itself only when bit 1 of the flags is set; any other call leaves it alive.
  void Destroy(Int32 flags) override {
    if (flags & 1) delete this;
  }
  // throwNext is cleared before the throw, so exactly one evaluation fails and the next succeeds
  // again, which the evaluation test relies on.
  BaseObject* GetVirtualObjects(BaseObject* op, HierarchyHelp* help) override {
    if (throwNext) {
      throwNext = false;
      throw std::runtime_error("probe failure");
    }
    // The first child is cloned only to read the changed flag through cloneInput, and the clone is
    // freed at once; the returned object never contains it.
    if (BaseObject* input = T().objectFirstChild(op)) {
      bool changed = false;
      BaseObject* clone = T().cloneInput(op, help, input, 2, &changed);
      lastChanged = changed;
      T().objectFree(clone);
    }
    // With reuse set and the cache still valid, the cache itself is returned, so Evaluate yields
    // the same pointer as before.
    if (reuse && !T().cacheInvalid(op, help)) return T().cachedResult(op, help);
    return T().objectAlloc(Onull);
  }
  // The description test expects entry 2 to come out hidden and the loaded flag to be set after
  // this runs.
  bool GetDDescription(BaseObject* /*op*/, Description* description, Int32& flags) override {
    if (!T().loadTypeDescription(description, kProbeId)) return false;
    if (BaseContainer* entry = T().descriptionEntry(description, 2)) {
      HostValue hide;
      hide.type = HostValue::BOOL;
      hide.b = true;
      T().containerSet(entry, standin::kDescHide, hide);
    }
    flags |= DESCFLAGS_DESC_LOADED;
    return T().descriptionAfterLoad(description);
  }

  // Holds the changed flag from the last cloneInput; it keeps its old value when the generator has
  // no child.
  bool lastChanged = false;
  // Set by a test to make the next evaluation throw.
  bool throwNext = false;
  // Set by a test to make an evaluation answer the existing cache when it is still valid.
  bool reuse = false;

 private:
  // Construction and destruction are private, so lifetime runs only through Alloc and Destroy.
  Probe() = default;
  ~Probe() = default;
};

// static_cast of the plug-in data, valid only for generators created from kProbeId.
Probe* ProbeOf(BaseObject* generator) { return static_cast<Probe*>(standin::PluginData(generator)); }

// A reset host with the probe registered and one document.
struct Scene {
  // The document that Add inserts into, freed by the destructor.
  BaseDocument* document = nullptr;
  // The host is reset before registering, so each Scene starts with only the probe registered;
  // REQUIRE stops the test if registration is refused.
  Scene() {
    Host::Get().Reset();
    REQUIRE(T().registerObject(kProbeId, String("Probe"), 0, &Probe::Alloc, String("oProbe"), nullptr, 0));
    document = standin::NewDocument();
  }
  ~Scene() { standin::FreeDocument(document); }
  // A null parent inserts the object at the top of the document; returning the object lets
  // creation and insertion share one expression.
  BaseObject* Add(BaseObject* object, BaseObject* parent = nullptr) {
    standin::InsertObject(document, object, parent);
    return object;
  }
};

// Every polygon's normal cross(b - a, c - a) points away from the centre, and
// every edge is used once in each direction: a closed, consistently wound solid.
void CheckOutwardClosed(BaseObject* object) {
  const auto points = standin::PointsOf(object);
  const auto polygons = standin::PolygonsOf(object);
  REQUIRE_FALSE(polygons.empty());
  std::map<std::pair<Int32, Int32>, int> edges;
  for (const CPolygon& p : polygons) {
    const Vector a = points[p.a], b = points[p.b], c = points[p.c], d = points[p.d];
    // A polygon whose c equals d is a triangle: its three corners are summed and divided by 3; a
    // quad's four corners are divided by 4.
    const Vector centre = (p.c == p.d ? a + b + c : a + b + c + d) * (p.c == p.d ? 1.0 / 3 : 0.25);
    CHECK(Dot(Cross(b - a, c - a), centre) > 0);
    const std::vector<Int32> ring = p.c == p.d ? std::vector<Int32>{p.a, p.b, p.c} : std::vector<Int32>{p.a, p.b, p.c, p.d};
    // Edges are counted with their direction, so a wound-in-reverse neighbour would show up as the
    // same directed edge used twice.
    for (std::size_t i = 0; i < ring.size(); ++i) ++edges[{ring[i], ring[(i + 1) % ring.size()]}];
  }
  for (const auto& [edge, uses] : edges) {
    INFO("edge " << edge.first << "-" << edge.second);
    CHECK(uses == 1);
    // Each directed edge needs its reverse in the map, so an open boundary edge fails here.
    CHECK(edges.count({edge.second, edge.first}) == 1);
  }
}

}  // namespace

// A zero-size allocation still yields a live block and counts as one, and free(nullptr) is a
// no-op, so the count returns exactly to its starting value.
TEST_CASE("host memory counts live blocks and fails exactly where asked", "[host][memory]") {
  Host& host = Host::Get();
  host.Reset();
  const Int64 before = host.LiveBlocks();
  auto* cleared = static_cast<unsigned char*>(T().alloc(64, true));
  void* empty = T().alloc(0, false);
  REQUIRE(cleared);
  REQUIRE(empty);
  CHECK(std::all_of(cleared, cleared + 64, [](unsigned char b) { return b == 0; }));
  CHECK(host.LiveBlocks() == before + 2);
  T().free(cleared);
  T().free(empty);
  T().free(nullptr);
  CHECK(host.LiveBlocks() == before);

  SECTION("the allocation after n successes fails, and only that one") {
    // Two allocations succeed, the third fails and the fourth succeeds again, so the failure is
    // one-shot.
    host.FailAllocationAfter(2);
    void* blocks[4];
    for (void*& b : blocks) b = T().alloc(8, false);
    CHECK(blocks[0]);
    CHECK(blocks[1]);
    CHECK_FALSE(blocks[2]);
    CHECK(blocks[3]);
    // blocks[2] is null here; freeing it must be harmless.
    for (void* b : blocks) T().free(b);
    CHECK(host.LiveBlocks() == before);
  }
  SECTION("geometry allocation and resizing fail likewise, leaving the object as it was") {
    // A mesh with 8 points and 6 polygons, whose point count is checked through the point tag.
    BaseObject* mesh = T().polygonObjectAlloc(8, 6);
    REQUIRE(mesh);
    CHECK(T().tagElementCount(mesh, Tpoint) == 8);
    host.FailGeometryAfter(0);
    CHECK_FALSE(T().polygonObjectAlloc(1, 1));
    // The geometry failure is consumed by the failed allocation, so it is armed again before the
    // resize.
    host.FailGeometryAfter(0);
    CHECK_FALSE(T().resizeGeometry(mesh, 100, 100));
    // The failed resize left the polygon count at 6, the object unchanged.
    CHECK(T().tagElementCount(mesh, Tpolygon) == 6);
    CHECK(T().resizeGeometry(mesh, 3, 1));
    CHECK(T().tagElementCount(mesh, Tpoint) == 3);
    // Negative counts are refused outright, with no failure armed.
    CHECK_FALSE(T().polygonObjectAlloc(-1, 0));
    CHECK_FALSE(T().resizeGeometry(mesh, 0, -1));
    T().objectFree(mesh);
  }
  SECTION("from the n-th on every allocation fails, blocks and geometry alike, until reset") {
    // Unlike FailAllocationAfter, every allocation from the third on fails, geometry included,
    // until Reset clears it.
    host.FailAllocationsFrom(2);
    void* blocks[4];
    for (void*& b : blocks) b = T().alloc(8, false);
    CHECK(blocks[0]);
    CHECK(blocks[1]);
    CHECK_FALSE(blocks[2]);
    CHECK_FALSE(blocks[3]);
    CHECK_FALSE(T().polygonObjectAlloc(1, 1));
    host.Reset();
    BaseObject* mesh = T().polygonObjectAlloc(1, 1);
    CHECK(mesh);
    T().objectFree(mesh);
    // blocks[2] and blocks[3] are null and freeing them does nothing, so the count returns to the
    // starting value.
    for (void* b : blocks) T().free(b);
    CHECK(host.LiveBlocks() == before);
  }
}

TEST_CASE("containers hold copies of values and of custom data", "[host][container]") {
  Host::Get().Reset();
  BaseObject* target = standin::NewObject(Ocube);
  BaseContainer* original = T().containerAlloc();
  CustomData* list = T().customDataAlloc(CUSTOMDATATYPE_INEXCLUDE_LIST);
  // The in/exclude list names the cube, which lets the copied list be checked against it after the
  // original list is freed.
  standin::SetInExcludeElements(list, {Element(target)});

  HostValue text;
  text.type = HostValue::STRING;
  text.s = String("brick");
  HostValue custom;
  custom.type = HostValue::CUSTOM;
  custom.customType = CUSTOMDATATYPE_INEXCLUDE_LIST;
  custom.custom = list;
  T().containerSet(original, 1, LongValue(7));
  T().containerSet(original, 2, text);
  T().containerSet(original, 3, custom);
  // Reading the list back through the copy after this free shows that containerSet stored its own
  // copy.
  T().customDataFree(list);  // the container kept its own copy

  BaseContainer* copy = T().containerAlloc();
  // containerCopy copies custom data deeply, as the distinct pointers checked below show.
  T().containerCopy(copy, original);
  // Changing the original after the copy leaves the copy's value at 7.
  T().containerSet(original, 1, LongValue(8));
  HostValue stored, copied;
  REQUIRE(T().containerGet(original, 3, &stored));
  REQUIRE(T().containerGet(copy, 3, &copied));
  CHECK(stored.custom != copied.custom);
  T().containerFree(original);

  HostValue value;
  REQUIRE(T().containerGet(copy, 1, &value));
  CHECK(value.l == 7);
  REQUIRE(T().containerGet(copy, 2, &value));
  CHECK(value.s == String("brick"));
  CHECK(standin::InExcludeElementsOf(copied.custom) == std::vector<BaseList2D*>{Element(target)});
  // An id that was never set makes containerGet return false.
  CHECK_FALSE(T().containerGet(copy, 99, &value));
  T().containerFree(copy);
  standin::FreeObject(target);
}

// Type 0 accepts any element, LINK_ANY_OBJECT accepts objects but not tags, and any other type
// must match exactly.
TEST_CASE("links resolve to live elements of the asked type only", "[host][container]") {
  Host::Get().Reset();
  BaseObject* cube = standin::NewObject(Ocube);
  BaseList2D* tag = reinterpret_cast<BaseList2D*>(T().tagAdd(cube, Tphong, 0));
  struct Row {
    BaseList2D* link;
    Int32 type;
    bool resolves;
  };
  const Row rows[] = {
      {Element(cube), 0, true}, {Element(cube), LINK_ANY_OBJECT, true}, {Element(cube), Ocube, true},
      {Element(cube), Onull, false}, {tag, 0, true}, {tag, Tphong, true}, {tag, LINK_ANY_OBJECT, false},
  };
  for (const Row& row : rows) {
    INFO("type " << row.type);
    CHECK((T().linkResolve(row.link, nullptr, row.type) == row.link) == row.resolves);
  }
  standin::FreeObject(cube);
  // After the cube is freed, every row fails, including the tag, which went with its object.
  for (const Row& row : rows) CHECK_FALSE(T().linkResolve(row.link, nullptr, row.type));
}

TEST_CASE("stale handles are reported on the console, not followed", "[host]") {
  Host::Get().Reset();
  BaseObject* gone = standin::NewObject(Onull);
  // The container is taken before the object is freed, so it too becomes a stale handle.
  BaseContainer* params = T().objectContainer(gone);
  BaseObject* kept = gone;
  standin::FreeObject(gone);
  // Clearing the console first leaves only the lines that the five stale calls write, one each.
  Host::Get().ClearLines();

  CHECK(T().objectName(kept).Empty());
  CHECK_FALSE(T().objectFirstChild(kept));
  CHECK_FALSE(T().containerGet(params, 1, nullptr));
  T().objectFree(kept);
  T().containerFree(params);
  const auto lines = Host::Get().Lines();
  REQUIRE(lines.size() == 5);
  // The first line names the function that was called with the stale handle.
  CHECK(lines[0].find("objectName") != std::string::npos);
  CHECK(lines[0].find("not a live object") != std::string::npos);
}

TEST_CASE("global matrices compose the parents' placements", "[host][object]") {
  Host::Get().Reset();
  BaseObject* parent = standin::NewObject(Onull);
  BaseObject* child = standin::NewObject(Onull);
  BaseObject* grandchild = standin::NewObject(Onull);
  T().objectInsertUnder(child, parent, true);
  T().objectInsertUnder(grandchild, child, true);

  Matrix scaleAndMove;  // twice the size, moved along x
  scaleAndMove.off = {10, 0, 0};
  scaleAndMove.v1 = {2, 0, 0};
  scaleAndMove.v2 = {0, 2, 0};
  scaleAndMove.v3 = {0, 0, 2};
  Matrix turn;  // a quarter turn about z, moved along y
  turn.off = {0, 1, 0};
  turn.v1 = {0, 1, 0};
  turn.v2 = {-1, 0, 0};
  Matrix lift;
  lift.off = {0, 0, 3};
  standin::SetLocalMatrix(parent, scaleAndMove);
  standin::SetLocalMatrix(child, turn);
  standin::SetLocalMatrix(grandchild, lift);

  // The grandchild's origin: lifted 3 along z, then turned and moved to (0,1,3), then doubled and moved.
  CHECK(Near(T().objectGlobalMatrix(grandchild) * Vector(), {10, 2, 6}));
  // Tracing the x axis: lift gives (1,0,3); the turn sends x to y and adds its offset, giving
  // (0,2,3); doubling and moving by 10 gives (10,4,6).
  CHECK(Near(T().objectGlobalMatrix(grandchild) * Vector(1, 0, 0), {10, 4, 6}));
  // For the parent scaled by 2 on every axis, objectVector is expected to read (2,2,2).
  CHECK(Near(T().objectVector(parent), {2, 2, 2}));

  Matrix wanted;
  wanted.off = {-4, 5, 7};
  // The local matrix must undo both parents. The parents' combined axes send local y to global -x
  // at twice the scale, so global x is reached from local (0,-0.5,0), as checked below.
  T().objectSetGlobalMatrix(grandchild, wanted);
  const Matrix global = T().objectGlobalMatrix(grandchild);
  CHECK(Near(global.off, wanted.off));
  CHECK(Near(global.v1, wanted.v1));
  CHECK(Near(T().objectLocalMatrix(grandchild).v1, {0, -0.5, 0}));
  // Only the parent is freed here; the test never frees the child or grandchild by themselves.
  standin::FreeObject(parent);
}

TEST_CASE("the cube's corners come in the host's order and its faces point outward", "[host][primitive]") {
  Host::Get().Reset();
  BaseContainer* settings = T().containerAlloc();
  HostValue size;
  size.type = HostValue::VECTOR;
  size.v = {2, 4, 6};
  // The size is the full edge length per axis, so the corners land at half of it: plus or minus 1,
  // 2 and 3.
  T().containerSet(settings, PRIM_CUBE_LEN, size);
  BaseObject* cube = T().makePrimitive(nullptr, Ocube, settings, 1.0, false, nullptr);
  T().containerFree(settings);
  REQUIRE(cube);
  CHECK(T().objectType(cube) == Opolygon);
  CHECK(standin::NameOf(cube) == "Cube");
  // The corners are compared in exact order, so any reordering of the points fails even if the
  // shape is the same.
  const std::vector<Vector> corners = {{-1, -2, -3}, {-1, 2, -3}, {1, -2, -3}, {1, 2, -3},
                                       {1, -2, 3},   {1, 2, 3},   {-1, -2, 3}, {-1, 2, 3}};
  CHECK(standin::PointsOf(cube) == corners);
  CHECK(standin::PolygonsOf(cube).size() == 6);
  CheckOutwardClosed(cube);
  T().objectFree(cube);
}

TEST_CASE("primitive objects turn into closed, outward polygon objects", "[host][primitive]") {
  Host::Get().Reset();
  // GENERATE runs the whole case once for the cube and once for the sphere.
  const Int32 type = GENERATE(Int32(Ocube), Int32(Osphere));
  BaseObject* primitive = standin::NewObject(type, "Source");
  Matrix placed;
  placed.off = {5, 5, 5};
  // The source is moved off the origin to show that the result's placement does not follow it.
  standin::SetLocalMatrix(primitive, placed);

  CommandResult* result = T().runObjectCommand(MCOMMAND_CURRENTSTATETOOBJECT, nullptr, primitive);
  REQUIRE(result);
  BaseObject* polygons = T().commandResultAt(result, 0);
  // Reading slot 0 hands the object over and leaves the slot empty, so freeCommandResult does not
  // free the object taken out.
  CHECK_FALSE(T().commandResultAt(result, 0));  // taken
  T().freeCommandResult(result);
  REQUIRE(polygons);
  CHECK(T().objectType(polygons) == Opolygon);
  CHECK(standin::NameOf(polygons) == "Source");
  // The result has an identity local matrix even though the source sat at (5,5,5), which
  // CheckOutwardClosed's origin-based test needs.
  CHECK(T().objectLocalMatrix(polygons) == Matrix());
  CheckOutwardClosed(polygons);
  standin::FreeObject(polygons);
  standin::FreeObject(primitive);
}

TEST_CASE("evaluation keeps the generator's answer as its cache", "[host][evaluation]") {
  Scene scene;
  BaseObject* generator = scene.Add(standin::NewPluginObject(kProbeId));
  REQUIRE(generator);
  CHECK(standin::NameOf(generator) == "Probe");
  CHECK(T().cacheInvalid(generator, nullptr));
  // A new generator starts with an invalid cache and change flag 4 set.
  CHECK(T().isChanged(generator, 4));

  BaseObject* first = standin::Evaluate(generator);
  REQUIRE(first);
  // The answer is kept as the cache, which clears both the invalid state and flag 4.
  CHECK(standin::Cache(generator) == first);
  CHECK_FALSE(T().cacheInvalid(generator, nullptr));
  CHECK_FALSE(T().isChanged(generator, 4));

  ProbeOf(generator)->reuse = true;
  CHECK(standin::Evaluate(generator) == first);
  ProbeOf(generator)->reuse = false;
  BaseObject* second = standin::Evaluate(generator);
  CHECK(second != first);
  // A fresh answer replaces the cache and frees the old one, so its handle no longer resolves.
  CHECK_FALSE(T().linkResolve(Element(first), nullptr, 0));  // the old cache was freed

  // Writing any parameter sets flag 4 again.
  T().containerSet(standin::Parameters(generator), 1000, LongValue(3));
  CHECK(T().isChanged(generator, 4));

  Host::Get().ClearLines();
  ProbeOf(generator)->throwNext = true;
  // The throw makes the evaluation return null, frees the previous cache and writes the
  // exception's message as a single console line.
  CHECK_FALSE(standin::Evaluate(generator));
  CHECK_FALSE(T().linkResolve(Element(second), nullptr, 0));
  const auto lines = Host::Get().Lines();
  REQUIRE(lines.size() == 1);
  CHECK(lines[0].find("probe failure") != std::string::npos);

  // throwNext was cleared by the failed run, so this evaluation succeeds.
  BaseObject* last = standin::Evaluate(generator);
  REQUIRE(last);
  standin::FreeObject(generator);
  CHECK_FALSE(T().linkResolve(Element(last), nullptr, 0));  // freed with its generator
}

TEST_CASE("a cloned input reports a change anywhere in its hierarchy", "[host][evaluation]") {
  struct Edit {
    const char* what;
    void (*apply)(BaseObject* grandchild, BaseObject* outsider);
    bool changes;
  };
  const Edit edits[] = {
      {"touch", [](BaseObject* g, BaseObject*) { standin::Touch(g); }, true},
      {"rename", [](BaseObject* g, BaseObject*) { T().objectSetName(g, String("renamed")); }, true},
      {"parameter", [](BaseObject* g, BaseObject*) { T().containerSet(T().objectContainer(g), 5, LongValue(1)); }, true},
      {"point write", [](BaseObject* g, BaseObject*) { static_cast<Vector*>(T().tagDataWrite(g, Tpoint))->x = 9; }, true},
      {"move", [](BaseObject* g, BaseObject*) { T().objectSetGlobalMatrix(g, Matrix{{1, 2, 3}}); }, true},
      {"new child", [](BaseObject* g, BaseObject*) { T().objectInsertUnder(T().objectAlloc(Onull), g, true); }, true},
      {"tag", [](BaseObject* g, BaseObject*) { T().tagAdd(g, Ttexture, 0); }, true},
      {"free", [](BaseObject* g, BaseObject*) { T().objectFree(g); }, true},
      {"outside the input", [](BaseObject*, BaseObject* o) { standin::Touch(o); }, false},
  };
  // Each edit gets a fresh Scene, so no change carries over from one row to the next.
  for (const Edit& edit : edits) {
    INFO(edit.what);
    Scene scene;
    BaseObject* generator = scene.Add(standin::NewPluginObject(kProbeId));
    BaseObject* input = scene.Add(standin::NewObject(Onull), generator);
    // The outsider is a second child of the generator; since the probe clones only the first
    // child, the test relies on input staying first.
    BaseObject* outsider = scene.Add(standin::NewObject(Ocube), generator);
    BaseObject* child = scene.Add(standin::NewObject(Onull), input);
    BaseObject* grandchild = scene.Add(standin::NewPolygonObject({{0, 0, 0}}, {}), child);
    Probe* probe = ProbeOf(generator);

    // The first evaluation always reports a change and the second none; this fixes the baseline
    // before the edit.
    standin::Evaluate(generator);
    CHECK(probe->lastChanged);
    standin::Evaluate(generator);
    CHECK_FALSE(probe->lastChanged);
    edit.apply(grandchild, outsider);
    standin::Evaluate(generator);
    // Edits below the input report a change, freeing the grandchild included, while touching the
    // sibling outsider does not.
    CHECK(probe->lastChanged == edit.changes);
    // The change is reported once; the next evaluation is unchanged again.
    standin::Evaluate(generator);
    CHECK_FALSE(probe->lastChanged);
  }
}

TEST_CASE("a dependence list is unchanged until one of its objects or the list itself changes", "[host][evaluation]") {
  Scene scene;
  // The owner of the list is a plain null object; the dependence calls need no generator plug-in.
  BaseObject* generator = scene.Add(standin::NewObject(Onull));
  BaseObject* a = scene.Add(standin::NewObject(Onull));
  BaseObject* b = scene.Add(standin::NewObject(Onull));
  BaseObject* below = scene.Add(standin::NewObject(Onull), b);
  // Each call starts a new list on the generator and adds the given objects in order.
  auto list = [&](std::vector<BaseObject*> objects) {
    T().beginDependencies(generator);
    for (BaseObject* o : objects) T().addDependency(generator, nullptr, o);
  };

  list({a, b});
  CHECK_FALSE(T().dependenciesUnchanged(generator));  // never recorded
  T().touchDependencies(generator);
  // Order and repeats do not matter: {b, a, a} is the same set as the recorded {a, b}.
  list({b, a, a});
  CHECK(T().dependenciesUnchanged(generator));  // the same set
  // A change to a child of a listed object counts as a change of the list.
  standin::Touch(below);
  CHECK_FALSE(T().dependenciesUnchanged(generator));
  T().touchDependencies(generator);
  CHECK(T().dependenciesUnchanged(generator));
  // A subset differs from the recorded set, and so does a different single object.
  list({a});
  CHECK_FALSE(T().dependenciesUnchanged(generator));
  list({b});
  CHECK_FALSE(T().dependenciesUnchanged(generator));
  list({a, b});
  CHECK(T().dependenciesUnchanged(generator));
  // Freeing a listed object counts as a change.
  standin::FreeObject(b);
  CHECK_FALSE(T().dependenciesUnchanged(generator));
}

TEST_CASE("a stop is requested from the (K+1)-th poll on, whichever threads poll", "[host][thread]") {
  Host& host = Host::Get();
  host.Reset();
  BaseThread* building = standin::ThreadRecord();
  const Int64 K = 1234;
  // The first 1234 polls answer false and every later one true, however the 4000 polls from 8
  // threads of 500 each interleave.
  host.StopAfterPolls(K);
  std::atomic<Int64> goOn{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 500; ++j)
        if (!T().threadStopRequested(building)) ++goOn;
    });
  for (std::thread& t : threads) t.join();
  // Exactly K polls went on, so the poll count is shared and exact across threads.
  CHECK(goOn == K);
  CHECK(host.StopPolls() == 8 * 500);

  // A negative limit never requests a stop; zero requests one from the first poll.
  host.StopAfterPolls(-1);
  CHECK_FALSE(T().threadStopRequested(building));
  host.StopAfterPolls(0);
  CHECK(T().threadStopRequested(building));
}

TEST_CASE("the registry of live handles answers as a map does, under any order of changes", "[host][registry]") {
  using standin::detail::Kind;
  using standin::detail::Registry;
  // Handles packed into a few 64 KiB blocks, and some far apart, so that runs
  // of slots meet, wrap around the tables and grow them many times over.
  std::vector<const void*> handles;
  // Within each block the granule steps alternate between 1 and 2 (0, 1, 3, 4, 6, 7, ...), at 16
  // bytes per granule, giving dense but uneven runs.
  for (std::uintptr_t block : {0x10000u, 0x20000u, 0x7f0000u})
    for (std::uintptr_t granule = 0; granule < 4096; granule += 1 + granule % 3)
      handles.push_back(reinterpret_cast<const void*>(block + 16 * granule));
  // 2000 more handles spread widely apart.
  for (std::uintptr_t far = 1; far <= 2000; ++far) handles.push_back(reinterpret_cast<const void*>(far * 0x123450));
  const Kind kinds[] = {Kind::Object, Kind::Tag, Kind::Container, Kind::Pool};

  auto registry = std::make_unique<Registry>();
  std::map<const void*, Kind> oracle;
  // A fixed seed makes the sequence of changes the same on every run.
  std::mt19937 random(26);
  for (int step = 0; step < 60000; ++step) {
    const void* handle = handles[random() % handles.size()];
    // One step in three removes a handle; the rest add it or replace its kind, as assigning into
    // the map does.
    if (random() % 3 == 0) {
      registry->Remove(handle);
      oracle.erase(handle);
    } else {
      const Kind kind = kinds[random() % 4];
      registry->Add(handle, kind);
      oracle[handle] = kind;
    }
    // Every 5000 steps each handle, present or not, is checked against the map, kind included, and
    // the Tag count is compared.
    if (step % 5000 == 4999) {
      INFO("after step " << step);
      for (const void* h : handles) {
        Kind found;
        const auto it = oracle.find(h);
        REQUIRE(registry->Find(h, &found) == (it != oracle.end()));
        if (it != oracle.end()) REQUIRE(found == it->second);
      }
      CHECK(registry->All(Kind::Tag).size() ==
            size_t(std::count_if(oracle.begin(), oracle.end(), [](const auto& e) { return e.second == Kind::Tag; })));
    }
  }
  // Removing everything must leave every kind's list empty.
  for (const auto& entry : oracle) registry->Remove(entry.first);
  for (const Kind kind : kinds) CHECK(registry->All(kind).empty());
}

TEST_CASE("threads that add, remove and look up handles at once lose none", "[host][registry][thread]") {
  using standin::detail::Kind;
  using standin::detail::Registry;
  auto registry = std::make_unique<Registry>();
  // Handles every thread looks up while the others change the set; they never go.
  std::vector<std::unique_ptr<int>> shared(64);
  for (auto& s : shared) {
    s = std::make_unique<int>();
    registry->Add(s.get(), Kind::Document);
  }
  constexpr int kThreads = 8, kRounds = 20000;
  std::atomic<Int64> missed{0};
  // Each thread hands over its remaining handles here; each keeps 13334 of its 20000, since a
  // third of the rounds remove one.
  std::vector<std::vector<std::unique_ptr<int>>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<int>> mine;
      for (int round = 0; round < kRounds; ++round) {
        // unique_ptr keeps every registered address allocated, so no two live handles share an
        // address.
        mine.push_back(std::make_unique<int>());
        registry->Add(mine.back().get(), Kind::Object);
        if (round % 3 == 2) {  // release one of the older ones
          const size_t i = size_t(round) % mine.size();
          // The handle is removed before its memory is freed; freeing first could let another
          // thread receive the same address and lose that entry to this removal.
          registry->Remove(mine[i].get());
          mine.erase(mine.begin() + std::ptrdiff_t(i));
        }
        if (!registry->Is(shared[size_t(round) % shared.size()].get(), Kind::Document)) ++missed;
      }
      kept[size_t(t)] = std::move(mine);
    });
  for (std::thread& t : threads) t.join();
  CHECK(missed == 0);
  size_t live = 0;
  for (const auto& mine : kept)
    for (const auto& handle : mine) {
      ++live;
      REQUIRE(registry->Is(handle.get(), Kind::Object));
    }
  // The Object count must equal the handles still held exactly: none lost, none left behind.
  CHECK(registry->All(Kind::Object).size() == live);
  CHECK(registry->All(Kind::Document).size() == shared.size());
}

TEST_CASE("times fall in the frame that starts at or before them", "[host][time]") {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    BaseTime time;
    double fps;
    Int32 frame;
  };
  // A BaseTime is numerator over denominator seconds. 11.999/30 s at 30 fps is 11.999 frames,
  // which falls in frame 11. NaN, a zero denominator, and zero, NaN or infinite fps all give 0,
  // and 1e12 s clamps to the Int32 maximum.
  const Row rows[] = {
      {{12, 30}, 30, 12},  {{1.16, 1}, 25, 29},  {{11.999, 30}, 30, 11}, {{-1, 30}, 30, -1},
      {{1, 1}, 25, 25},    {{nan, 1}, 30, 0},   {{1, 0}, 30, 0},        {{1, 1}, 0, 0},
      {{1, 1}, nan, 0},    {{1, 1}, inf, 0},    {{1e12, 1}, 30, std::numeric_limits<Int32>::max()},
  };
  for (const Row& row : rows) {
    INFO(row.time.numerator << "/" << row.time.denominator << " s at " << row.fps << " fps");
    CHECK(T().timeToFrame(row.time, row.fps) == row.frame);
  }
}

TEST_CASE("numbers format with the asked places, or naturally", "[host][console]") {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    double value;
    Int32 before, after;
    const char* text;
  };
  // An after of -1 asks for the natural form, so 0.1 + 0.2 reads 0.3 and 1e20 is written in full.
  // before=4 pads the integer part with '0' after the sign, giving -0002.5.
  const Row rows[] = {
      {1023, 0, -1, "1023"},     {0.5, 0, -1, "0.5"},  {1.5, 0, -1, "1.5"},     {0.1 + 0.2, 0, -1, "0.3"},
      {1e20, 0, -1, "100000000000000000000"},          {3.14159, 0, 2, "3.14"}, {-2.5, 4, 1, "-0002.5"},
      {nan, 0, 2, "nan"},        {-1.0 / 0.0, 0, -1, "-inf"},
  };
  for (const Row& row : rows) CHECK(T().realToString(row.value, row.before, row.after, false, '0').Utf8() == row.text);
}

TEST_CASE("a type's description comes from its resource file", "[host][description]") {
  Scene scene;
  const auto folder = std::filesystem::temp_directory_path() / "standin-host-description";
  std::filesystem::create_directories(folder / "res" / "description");
  const auto file = folder / "res" / "description" / "oProbe.res";
  // The temporary stream is closed at the end of the statement, so the next Describe reads the
  // whole text.
  auto write = [&](const std::string& text) { std::ofstream(file) << text; };
  // The host looks for descriptions under res/description in this folder, so the file for the
  // probe's type is oProbe.res.
  REQUIRE(T().resourceInit(Filename(folder.string())));
  BaseObject* generator = scene.Add(standin::NewPluginObject(kProbeId));

  // Each line is PARAM, id, symbol, type and label, with the label running to the end of the line;
  // entry 2 comes out hidden because the probe hides it.
  write("// the probe\nPARAM 1 PROBE_SIZE REAL Size\nPARAM 2 PROBE_SECRET LONG Secret value\n");
  std::vector<standin::DescribedParameter> entries;
  Int32 flags = 0;
  REQUIRE(standin::Describe(generator, &entries, &flags));
  REQUIRE(entries.size() == 2);
  CHECK((entries[0].id == 1 && !entries[0].hidden));
  CHECK((entries[1].id == 2 && entries[1].hidden));
  CHECK((flags & DESCFLAGS_DESC_LOADED));

  struct Bad {
    const char* text;
    const char* where;
  };
  const Bad bads[] = {
      {"PARAM 1 A REAL A\nPARAM x B REAL B\n", "oProbe.res:2"},
      {"PARAM 1 A\n", "oProbe.res:1"},
      {"PARAM 1 A REAL A\nPARAM 1 B REAL B\n", "described twice"},
      {nullptr, "cannot read"},
  };
  for (const Bad& bad : bads) {
    INFO(bad.where);
    // The file is read again on every Describe, so rewriting or removing it between calls changes
    // the outcome.
    if (bad.text)
      write(bad.text);
    else
      std::filesystem::remove(file);
    Host::Get().ClearLines();
    CHECK_FALSE(standin::Describe(generator, &entries, &flags));
    const auto lines = Host::Get().Lines();
    REQUIRE(lines.size() == 1);
    CHECK(lines[0].find(bad.where) != std::string::npos);
  }
  std::filesystem::remove_all(folder);
}

TEST_CASE("the runner loads the plug-in and makes a generator, or says why not", "[host][runner]") {
  // ctest names the runner; run by hand, the test needs BRICKLES_RUNNER too.
  REQUIRE(std::getenv("BRICKLES_RUNNER") != nullptr);
  struct Row {
    const char* arguments;
    int exit;
    const char* says;
  };
  const Row rows[] = {
      {"", 0, "created a document with the generator \"Brickles\""},
      {"--help", 0, "usage: brickles"},
      {"--bogus", 2, "unknown option '--bogus'"},
      {"--plugin /nowhere/Brickles.so", 1, "cannot open the plug-in module /nowhere/Brickles.so"},
  };
  for (const Row& row : rows) {
    INFO("brickles " << row.arguments);
    // Each row checks the exit code and looks for the text as a substring anywhere in the captured
    // output.
    const fixture::RunnerRun run = fixture::RunRunner(row.arguments);
    CHECK(run.code == row.exit);
    CHECK(run.output.find(row.says) != std::string::npos);
  }
}

TEST_CASE("geometry that a resize adds reads zero, in small and in mapped blocks, after a shrink too",
          "[host][geometry]") {
  Host::Get().Reset();
  // 1000 points fit a small block; 200000 points (4.8 MB) take mapped pages.
  for (const Int32 count : {1000, 200000}) {
    INFO(count << " points");
    // A fresh polygon object's points read zero before anything is written.
    BaseObject* object = T().polygonObjectAlloc(count, 0);
    REQUIRE(object);
    auto points = [&] { return static_cast<Vector*>(T().tagDataWrite(object, Tpoint)); };
    auto allZero = [&](Int32 from, Int32 to) {
      const Vector* p = points();
      for (Int32 i = from; i < to; ++i)
        if (!(p[i] == Vector(0, 0, 0))) return false;
      return true;
    };
    CHECK(allZero(0, count));
    // Point i holds (i+1, 2, 3), so with 1000 points the last kept after halving, index 499, holds
    // (500, 2, 3).
    for (Int32 i = 0; i < count; ++i) points()[i] = Vector(i + 1.0, 2, 3);
    // Shrunk, then grown again within the same block, then beyond it.
    REQUIRE(T().resizeGeometry(object, count / 2, 0));
    REQUIRE(T().resizeGeometry(object, count, 0));
    CHECK(points()[count / 2 - 1] == Vector(count / 2, 2, 3));
    // After shrinking and growing back, the points past the half read zero, not their old values.
    CHECK(allZero(count / 2, count));
    REQUIRE(T().resizeGeometry(object, 3 * count, 0));
    CHECK(points()[0] == Vector(1, 2, 3));
    // Growing beyond the original block keeps the first half and zeroes everything from the half
    // up to 3 * count.
    CHECK(allZero(count / 2, 3 * count));
    standin::FreeObject(object);
  }
}

TEST_CASE("copies made through a link translator link each other once it runs", "[host][object]") {
  Host::Get().Reset();
  BaseDocument* document = standin::NewDocument();
  BaseObject* group = standin::NewObject(Onull, "Group");
  BaseObject* cube = standin::NewObject(Ocube, "Cube");
  BaseObject* instance = standin::NewObject(Oinstance, "Instance");
  standin::InsertObject(document, group);
  standin::InsertObject(document, cube, group);
  standin::InsertObject(document, instance, group);
  HostValue link;
  link.type = HostValue::LINK;
  link.link = reinterpret_cast<BaseList2D*>(cube);
  // The instance links to the cube, a sibling within the group, so copying the group copies both
  // link ends.
  T().containerSet(standin::Parameters(instance), standin::kInstanceLink, link);

  SECTION("with a translator the copy's instance names the copied cube") {
    LinkTranslator* translator = T().linkTranslatorAlloc();
    REQUIRE(translator);
    // The translator is bound to the document before the copy that records links through it.
    REQUIRE(T().linkTranslatorInit(translator, document));
    BaseObject* copy = T().objectCopy(group, 16, translator);
    REQUIRE(copy);
    const std::vector<BaseObject*> children = standin::ChildrenOf(copy);
    REQUIRE(children.size() == 2);
    // The copy keeps pointing at the original until the translator runs.
    CHECK(standin::InstanceLinkOf(children[1]) == cube);  // not yet translated
    T().linkTranslatorRun(translator, true);
    // Running the translator redirects the copy's link to the copied cube and leaves the original
    // instance's link as it was.
    CHECK(standin::InstanceLinkOf(children[1]) == children[0]);
    CHECK(standin::InstanceLinkOf(instance) == cube);
    T().linkTranslatorFree(translator);
    standin::FreeObject(copy);
  }
  SECTION("without one the copy keeps naming the original") {
    BaseObject* copy = T().objectCopy(group, 16, nullptr);
    REQUIRE(copy);
    CHECK(standin::InstanceLinkOf(standin::ChildrenOf(copy)[1]) == cube);
    standin::FreeObject(copy);
  }
  standin::FreeDocument(document);
  // Neither path writes anything to the console.
  CHECK(Host::Get().Lines().empty());
}
