// Gathering an input hierarchy into the flat input record.
#include <catch2/catch.hpp>

#include "voxelize/ObjectWalk.h"

#include "ObjFiles.h"
#include "support/PluginFixture.h"
#include "source/common/MeshInput.h"

namespace {

using Records = std::vector<std::array<std::uint32_t, 4>>;
// Marks an unused corner in a record: the fourth corner of a triangle, and the third and fourth
// corners of an edge.
constexpr std::uint32_t X = INVALID_IDX;

// Flattens the gathered polygons into arrays of four corner indices, so whole records can be
// compared with ==.
Records RecordsOf(const MeshInput& input) {
  Records out;
  for (const MeshPolygon& p : input.polygons) out.push_back({p.a, p.b, p.c, p.d});
  return out;
}

// Point i sits at (i, 0, 0), so an index can be read straight from the x coordinate after
// gathering.
std::vector<Vector> Line(int n) {
  std::vector<Vector> points;
  for (int i = 0; i < n; ++i) points.push_back(Vector(i, 0, 0));
  return points;
}

// A document holding a null object (the input) with the given children.
struct Scene {
  // Member initializers run before the constructor body, so doc and root already exist when the
  // body inserts them.
  BaseDocument* doc = standin::NewDocument();
  BaseObject* root = standin::NewObject(Onull, "Input");
  explicit Scene(std::initializer_list<BaseObject*> children) {
    standin::InsertObject(doc, root);
    for (BaseObject* child : children) standin::InsertObject(doc, child, root);
  }
  ~Scene() { standin::FreeDocument(doc); }
  // The REQUIRE ends the test here if the gather fails. The default offset of zero and scale of
  // one leave points where the global matrix puts them.
  MeshInput Gather(const Vector& offset = Vector(), const Vector& scale = Vector(1, 1, 1)) {
    MeshInput input;
    REQUIRE(CollectMeshInput(input, root, doc, offset, scale));
    return input;
  }
};

}  // namespace

TEST_CASE("polygons become quads and triangles, one source per object", "[gathering]") {
  fixture::StartedPlugin plugin;
  // The second polygon repeats corner 4 as c and d; the record keeps it as a triangle, {1, 2, 4,
  // X}.
  BaseObject* mesh = standin::NewPolygonObject(Line(5), {{0, 1, 2, 3}, {1, 2, 4, 4}});
  Scene scene({mesh});
  const MeshInput input = scene.Gather();
  CHECK(RecordsOf(input) == Records{{0, 1, 2, 3}, {1, 2, 4, X}});
  REQUIRE(input.sources.Count() == 1);
  CHECK(input.sources[0].object == mesh);
  CHECK(input.sources[0].firstPoint == 0);
  CHECK(input.sources[0].firstPolygon == 0);
}

TEST_CASE("points are placed by the global matrix, then offset and scaled into voxel space", "[gathering]") {
  fixture::StartedPlugin plugin;
  BaseObject* mesh = standin::NewPolygonObject({Vector(1, 2, 3), Vector(0, 0, 0), Vector(0, 1, 0)}, {{0, 1, 2, 2}});
  Matrix m;
  m.off = Vector(10, 0, 0);
  m.v1 = Vector(0, 1, 0);
  m.v2 = Vector(-1, 0, 0);
  standin::SetLocalMatrix(mesh, m);
  Scene scene({mesh});
  // The offset is subtracted before the per-axis scale: (8, 1, 3) - (2, 0, 0) = (6, 1, 3), and
  // times (0.5, 0.25, 2) that gives (3, 0.25, 6).
  const MeshInput input = scene.Gather(Vector(2, 0, 0), Vector(0.5, 0.25, 2));
  // M * (1, 2, 3) = (10 - 2, 1, 3); minus the offset, times the scale.
  CHECK(input.points[0].x == Approx(3.0));
  CHECK(input.points[0].y == Approx(0.25));
  CHECK(input.points[0].z == Approx(6.0));
}

TEST_CASE("splines and line objects give their segments' edges", "[gathering]") {
  fixture::StartedPlugin plugin;
  struct Row {
    const char* name;
    Int32 type;
    bool closed;
    std::vector<Segment> segments;
    int points;
    Records expected;
  };
  // Without a segment tag the whole spline is one segment. Closing adds the edge back to the
  // segment's first point, except that a closed 2-point segment gives no edge at all and a line
  // object ignores the closed flag. An empty segment takes no points, so the third segment still
  // starts at point 3.
  const Row rows[] = {
      {"open spline, no segment tag", Ospline, false, {}, 3, {{0, 1, X, X}, {1, 2, X, X}}},
      {"closed spline of 4", Ospline, true, {}, 4, {{0, 1, X, X}, {1, 2, X, X}, {2, 3, X, X}, {3, 0, X, X}}},
      {"closed segment of 2", Ospline, true, {{2, true}}, 2, {}},
      {"open segment of 2", Ospline, false, {{2, false}}, 2, {{0, 1, X, X}}},
      {"two closed segments", Ospline, true, {{3, true}, {3, true}}, 6,
       {{0, 1, X, X}, {1, 2, X, X}, {2, 0, X, X}, {3, 4, X, X}, {4, 5, X, X}, {5, 3, X, X}}},
      {"line objects are always open", Oline, true, {{3, true}}, 3, {{0, 1, X, X}, {1, 2, X, X}}},
      {"an empty segment is skipped", Ospline, false, {{3, false}, {0, false}, {3, false}}, 6,
       {{0, 1, X, X}, {1, 2, X, X}, {3, 4, X, X}, {4, 5, X, X}}},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    Scene scene({standin::NewSplineObject(Line(row.points), row.segments, row.closed, row.type)});
    const MeshInput input = scene.Gather();
    CHECK(RecordsOf(input) == row.expected);
    // Every spline counts as one source, even one that gives no edges.
    CHECK(input.sources.Count() == 1);
  }
}

TEST_CASE("a spline after a mesh indexes its own points", "[gathering]") {
  fixture::StartedPlugin plugin;
  std::vector<CPolygon> quads(2, CPolygon{0, 1, 2, 3});
  BaseObject* mesh = standin::NewPolygonObject(Line(8), quads);
  BaseObject* spline = standin::NewSplineObject(Line(3), {}, false);
  Scene scene({mesh, spline});
  const MeshInput input = scene.Gather();
  // 8 mesh points plus 3 spline points; the spline's first polygon is 2 because the mesh gave two
  // quads before it.
  CHECK(input.points.Count() == 11);
  REQUIRE(input.sources.Count() == 2);
  CHECK(input.sources[1].object == spline);
  CHECK(input.sources[1].firstPoint == 8);
  CHECK(input.sources[1].firstPolygon == 2);
  // The spline's local edge 1-2, shifted by the mesh's 8 points.
  CHECK(RecordsOf(input).back() == std::array<std::uint32_t, 4>{9, 10, X, X});
}

TEST_CASE("an instance gathers its linked object where the host draws it", "[gathering]") {
  fixture::StartedPlugin plugin;
  BaseObject* linked = standin::NewPolygonObject({Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)}, {{0, 1, 2, 2}});
  Matrix away;
  away.off = Vector(100, 0, 0);
  standin::SetLocalMatrix(linked, away);
  BaseObject* instance = standin::NewObject(Oinstance, "Instance");
  Matrix here;
  here.off = Vector(0, 50, 0);
  standin::SetLocalMatrix(instance, here);
  Scene scene({instance});
  // The linked object sits at the top level, outside the input, so the gather can reach it only
  // through the instance's link.
  standin::InsertObject(scene.doc, linked);  // elsewhere in the document
  // The link goes into parameter 1001 of the instance's own container.
  HostContainer(standin::Parameters(instance)).SetLink(1001, HostAsElement(linked));

  const MeshInput input = scene.Gather();
  REQUIRE(input.sources.Count() == 1);
  CHECK(input.sources[0].object == linked);
  REQUIRE(input.points.Count() == 3);
  // The instance's placement alone: the original's own matrix is not applied.
  CHECK(input.points[1].x == Approx(1.0));
  CHECK(input.points[1].y == Approx(50.0));
  // The points the host draws for the input are the reference: each gathered point must match its
  // drawn point.
  const auto drawn = standin::CollectDrawnGeometry(scene.root, nullptr);
  REQUIRE(drawn.size() == 1);
  REQUIRE(drawn[0].points.size() == 3);
  for (int i = 0; i < 3; ++i) {
    INFO("point " << i);
    CHECK(input.points[i].x == Approx(drawn[0].points[i].x));
    CHECK(input.points[i].y == Approx(drawn[0].points[i].y));
    CHECK(input.points[i].z == Approx(drawn[0].points[i].z));
  }

  // An instance of an instance gathers nothing.
  HostContainer(standin::Parameters(instance)).SetLink(1001, HostAsElement(instance));
  CHECK(scene.Gather().sources.Count() == 0);
}

TEST_CASE("a polygon with a corner outside its object's points is skipped and counted", "[gathering]") {
  fixture::StartedPlugin plugin;
  // The second object's points start at 8: corner -1 would read point 7 of the
  // first, corner 4 point 0 of the third.
  BaseObject* first = standin::NewPolygonObject(Line(8), {{0, 1, 2, 3}});
  BaseObject* second = standin::NewPolygonObject(
      Line(4), {{0, 1, 2, 3}, {-1, 0, 1, 1}, {0, 1, 4, 4}, {1, 2, 3, 3}, {0, 1, 2, 9}});
  BaseObject* third = standin::NewPolygonObject(Line(3), {{0, 1, 2, 2}});
  Scene scene({first, second, third});
  // Clearing the console first means the only line left is the gather's own report.
  standin::Host::Get().ClearLines();
  const MeshInput input = scene.Gather();
  // The second object's polygons: the first is kept as {8, 9, 10, 11}; -1, 4 and 9 each reach
  // outside 0..3 and are skipped; {1, 2, 3, 3} becomes {9, 10, 11, X}. That makes 3 skipped, and
  // the third object starts at polygon 1 + 2 = 3.
  CHECK(RecordsOf(input) == Records{{0, 1, 2, 3}, {8, 9, 10, 11}, {9, 10, 11, X}, {12, 13, 14, X}});
  REQUIRE(input.sources.Count() == 3);
  CHECK(input.sources[1].firstPolygon == 1);
  CHECK(input.sources[2].firstPolygon == 3);
  const auto lines = fixture::Lines();
  REQUIRE(lines.size() == 1);
  // The report names the input object and gives a single count.
  CHECK(lines[0] == "Input: skipped 3 polygons with a corner outside their object's points");
}

TEST_CASE("a walk that cannot copy its callback answers false, and so do the gatherers", "[gathering]") {
  fixture::StartedPlugin plugin;
  // Input -> A -> B: walking B's level needs a copy of the callback.
  BaseObject* b = standin::NewPolygonObject(Line(3), {{0, 1, 2, 2}}, "B");
  BaseObject* a = standin::NewPolygonObject(Line(3), {{0, 1, 2, 2}}, "A");
  Scene scene({a});
  standin::InsertObject(scene.doc, b, a);
  // n runs from 0 to 7, so the first failing allocation comes at a different step each time;
  // failing is switched off again before the checks.
  for (Int64 n = 0; n < 8; ++n) {
    INFO("allocations from the " << n << "-th on fail");
    MeshInput full, sources;
    standin::Host::Get().FailAllocationsFrom(n);
    const bool gathered = CollectMeshInput(full, scene.root, scene.doc, Vector(), Vector(1, 1, 1));
    const bool counted = CollectMeshSources(sources, scene.root, scene.doc, Vector(), Vector(1, 1, 1));
    standin::Host::Get().FailAllocationsFrom(-1);
    // True only with the whole hierarchy in the record.
    CHECK(gathered == (full.sources.Count() == 2 && full.polygons.Count() == 2));
    CHECK(counted == (sources.sources.Count() == 2));
  }
  int visited = 0;
  standin::Host::Get().FailAllocationAfter(1);  // the holder is made, its first copy is not
  // The callback always answers true and counts its visits, so the false can only come from the
  // walk's failed copy of the callback.
  CHECK_FALSE(WalkObjectHierarchy(scene.root, [&visited](BaseObject*) { return ++visited > 0; }, true));
  standin::Host::Get().FailAllocationAfter(-1);
  CHECK(visited == 2);  // the input and A; B was never reached
}

// The spline adds 5 points but no polygons to this record, so the mesh starts at point 5 and
// polygon 0, and each of its 10 polygon ids leads to entry 1.
TEST_CASE("the sources-only record numbers polygons as the scanning voxelizers do", "[gathering]") {
  fixture::StartedPlugin plugin;
  BaseObject* spline = standin::NewSplineObject(Line(5), {}, false);
  BaseObject* mesh = standin::NewPolygonObject(Line(4), std::vector<CPolygon>(10, CPolygon{0, 1, 2, 3}));
  Scene scene({spline, mesh});
  MeshInput input;
  REQUIRE(CollectMeshSources(input, scene.root, nullptr, Vector(), Vector(1, 1, 1)));
  CHECK(input.points.Empty());
  CHECK(input.polygons.Empty());
  REQUIRE(input.sources.Count() == 2);
  CHECK(input.sources[0].object == spline);
  CHECK(input.sources[1].object == mesh);
  CHECK(input.sources[1].firstPoint == 5);
  CHECK(input.sources[1].firstPolygon == 0);
  for (Int32 i = 0; i < 10; ++i) CHECK(input.FindSource(i, nullptr) == 1);
}

TEST_CASE("finding the source of an id", "[gathering]") {
  fixture::StartedPlugin plugin;
  MeshInput input;
  MeshInputSource found;
  // With no sources, every index answers -1.
  CHECK(input.FindSource(0, &found) == -1);
  input.sources.Append({nullptr, 0, 3});
  input.sources.Append({nullptr, 10, 3});  // an empty range
  input.sources.Append({nullptr, 20, 7});
  struct Row {
    Int32 idx;
    Int32 entry;
  };
  const Row rows[] = {{-1, -1}, {2, -1}, {3, 1}, {6, 1}, {7, 2}, {1000, 2}, {Int32(INVALID_IDX), -1}};
  for (const Row& row : rows) {
    INFO("index " << row.idx);
    // Index 3 goes to entry 1 and not to entry 0, because entry 0 both starts and ends at 3. From
    // 7 on, entry 2 takes every index, however large.
    CHECK(input.FindSource(row.idx, &found) == row.entry);
  }
  CHECK(input.FindSource(5, &found) == 1);
  CHECK(found.firstPoint == 10);

  // Many entries, some with empty ranges, against the first entry whose range
  // holds the index, the last one taking everything from its start.
  MeshInput many;
  std::vector<Int32> starts;
  // Starts go 4, 6, 10, 11, 14, 14, ...; a step of (i * 7) % 5 equal to 0 repeats a start and
  // gives an empty range, as at i = 5.
  for (Int32 i = 0, at = 4; i < 300; ++i, at += (i * 7) % 5) {
    starts.push_back(at);
    // firstPoint holds the entry's own number, so the found copy shows which entry answered.
    REQUIRE(many.sources.Append({nullptr, i, at}));
  }
  for (Int32 idx = -2; idx <= starts.back() + 2; ++idx) {
    // A linear scan for the first start at or below idx whose next start lies above it; the last
    // entry takes every index from its start on.
    Int32 expected = idx >= starts.back() ? Int32(starts.size()) - 1 : -1;
    for (size_t i = 0; expected < 0 && i + 1 < starts.size(); ++i)
      if (starts[i] <= idx && idx < starts[i + 1]) expected = Int32(i);
    INFO("index " << idx);
    REQUIRE(many.FindSource(idx, &found) == expected);
    if (expected >= 0) CHECK(found.firstPoint == expected);
  }
}

TEST_CASE("gathering without an object or a document", "[gathering]") {
  fixture::StartedPlugin plugin;
  MeshInput input;
  // Both gatherers answer false without a root object.
  CHECK_FALSE(CollectMeshInput(input, nullptr, nullptr, Vector(), Vector(1, 1, 1)));
  CHECK_FALSE(CollectMeshSources(input, nullptr, nullptr, Vector(), Vector(1, 1, 1)));
  BaseObject* mesh = standin::NewPolygonObject(Line(3), {{0, 1, 2, 2}});
  // With an object but no document the gather answers true yet adds no points.
  CHECK(CollectMeshInput(input, mesh, nullptr, Vector(), Vector(1, 1, 1)));
  CHECK(input.points.Empty());
  // The mesh was never inserted into a document, so the test frees it itself.
  standin::FreeObject(mesh);
}
