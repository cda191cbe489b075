// Merging placed polygon objects into one: the fills, UVWs, tags, joins and
// the refusals of the merged object.
#include <catch2/catch.hpp>

#include <string>
#include <vector>

#include "OrnLib/Merger/PolyMerger.h"
#include "support/GeometryCompare.h"
#include "support/PluginFixture.h"

namespace {

const std::vector<Vector> kQuadPoints{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
const std::vector<Vector> kTrianglePoints{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};

// Each call makes a new object that the test frees with HostFreeObject; one instance is added many
// times as a piece.
BaseObject* NewQuad() { return standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}}, "Quad"); }
// The triangle repeats its third index as the fourth (c equals d). With three points it has a
// different topology from the quad, so mixing the two clears SameTopology.
BaseObject* NewTriangle() { return standin::NewPolygonObject(kTrianglePoints, {{0, 1, 2, 2}}, "Triangle"); }

// A placement that moves, turns and stretches, so every matrix term shows.
Matrix Placement(int i) {
  Matrix m;
  // Only the offset changes with i: Placement(2).off is (2, 4, -1). For every i, v1 and v2 swap
  // into a quarter turn and v3 has twice unit length.
  m.off = Vector(i, 2.0 * i, -0.5 * i);
  m.v1 = Vector(0, 1, 0);
  m.v2 = Vector(-1, 0, 0);
  m.v3 = Vector(0, 0, 2);
  return m;
}

// The merged arrays computed directly from the pieces, in their order.
struct Merged {
  std::vector<Vector> points;
  std::vector<CPolygon> polygons;
  void Add(const BaseObject* object, const Matrix& m) {
    // base is the number of points already added, so each piece's indices shift past them. After
    // one quad, base is 4: a second quad's {0,1,2,3} becomes {4,5,6,7}, and a triangle's {0,1,2,2}
    // becomes {4,5,6,6} and stays a triangle.
    const Int32 base = static_cast<Int32>(points.size());
    // Points are multiplied by the same matrix the merger gets, so the expected arrays must match
    // the merged object point for point, in insertion order.
    for (const Vector& p : standin::PointsOf(object)) points.push_back(m * p);
    for (const CPolygon& q : standin::PolygonsOf(object))
      polygons.push_back({q.a + base, q.b + base, q.c + base, q.d + base});
  }
};

std::vector<UVWStruct> UvwsOf(const BaseObject* object) {
  // Reads only the first UVW tag. The copy holds HostTagCount records, which the tests expect to
  // be one per polygon, and is empty when no data comes back.
  BaseTag* tag = HostGetTag(object, Tuvw, 0);
  const auto* data = static_cast<const UVWStruct*>(HostTagRead(tag));
  return data ? std::vector<UVWStruct>(data, data + HostTagCount(tag)) : std::vector<UVWStruct>();
}

bool IsDefaultUvw(const UVWStruct& u) {
  // These are the four corners the tests expect on polygons from pieces that bring no UVW tag of
  // their own.
  return u.a == Vector(0, 1, 0) && u.b == Vector(0, 0, 0) && u.c == Vector(1, 0, 0) && u.d == Vector(1, 1, 0);
}

BaseTag* AddTextureTag(BaseObject* object, const char* material) {
  BaseTag* tag = HostAddTag(object, Ttexture, 0);
  // The material name is stored in the tag's settings; MaterialOf reads the same key, so the tests
  // tell tags apart by that string.
  HostContainer(standin::TagSettings(tag)).SetString(standin::kTextureMaterialName, String(material));
  return tag;
}

std::string MaterialOf(BaseTag* tag) {
  return HostContainer(standin::TagSettings(tag)).GetString(standin::kTextureMaterialName).Utf8();
}

}  // namespace

TEST_CASE("serial and parallel fills give the same merged object", "[merger]") {
  fixture::StartedPlugin plugin;
  struct Row {
    const char* name;
    int pieces;
    int triangleAt;  // the piece of the other shape, -1: none
    bool parallel;
  };
  // The rows fix the switch the tests expect. 1024 quads fill serially and 1025 in parallel. A
  // single piece of another shape, at 700 or at the very start, keeps 1025 pieces serial.
  const Row rows[] = {
      {"1024 quads fill serially", 1024, -1, false},
      {"1025 quads fill in parallel", 1025, -1, true},
      {"1025 pieces, one a triangle, fill serially", 1025, 700, false},
      {"1025 pieces, the first a triangle, fill serially", 1025, 0, false},
  };
  // One quad object and one triangle object serve as every piece of every row. They are freed only
  // after the last row.
  BaseObject* quad = NewQuad();
  BaseObject* triangle = NewTriangle();
  for (const Row& row : rows) {
    INFO(row.name);
    PolyMerger merger;
    Merged expected;
    for (int i = 0; i < row.pieces; ++i) {
      // A triangleAt of -1 never equals i, so that row is all quads.
      BaseObject* piece = i == row.triangleAt ? triangle : quad;
      REQUIRE(merger.AddObject(piece, Placement(i)));
      expected.Add(piece, Placement(i));
    }
    CHECK(merger.FillsInParallel() == row.parallel);
    CHECK(merger.PointCount() == Int64(expected.points.size()));
    // There is one UVW record per polygon, even though no piece carries UVWs.
    CHECK(merger.UvwCount() == merger.PolygonCount());

    // A null target makes a new object. With true, UVWs are written; with false, as in the Phong
    // test, the new object gets no UVW tag.
    BaseObject* merged = merger.CreatePolygonObject(nullptr, true);
    REQUIRE(merged);
    CHECK(fixture::Difference(standin::PointsOf(merged), expected.points) == "same");
    CHECK(fixture::Difference(standin::PolygonsOf(merged), expected.polygons) == "same");
    const std::vector<UVWStruct> uvws = UvwsOf(merged);
    REQUIRE(uvws.size() == expected.polygons.size());
    // No piece has a UVW tag, so every record must hold the default corners.
    for (const UVWStruct& u : uvws) CHECK(IsDefaultUvw(u));
    // The merged object belongs to the caller and is freed for each row.
    HostFreeObject(merged);
  }
  HostFreeObject(quad);
  HostFreeObject(triangle);
}

TEST_CASE("a new merged object gets a Phong tag and the update message; a refilled one keeps its tags", "[merger]") {
  fixture::StartedPlugin plugin;
  BaseObject* quad = NewQuad();
  PolyMerger merger;
  // The same quad is added twice, at placements 1 and 2, giving 8 points and 2 polygons.
  REQUIRE(merger.AddObject(quad, Placement(1)));
  REQUIRE(merger.AddObject(quad, Placement(2)));

  BaseObject* fresh = merger.CreatePolygonObject(nullptr, false);
  REQUIRE(fresh);
  BaseTag* phong = HostGetTag(fresh, Tphong, 0);
  REQUIRE(phong);
  HostContainer phongSettings(standin::TagSettings(phong));
  CHECK(phongSettings.GetBool(standin::kPhongLimit));
  // This is 80 degrees in radians, about 1.396.
  CHECK(phongSettings.GetReal(standin::kPhongAngle) == Approx(80.0 * 3.14159265358979323846 / 180.0));
  CHECK(HostGetTag(fresh, Tuvw, 0) == nullptr);
  CHECK(standin::LastMessageOf(fresh) == MSG_UPDATE);

  // Refilling: the same object, its own tags, no new Phong tag.
  BaseObject* target = standin::NewPolygonObject({{5, 5, 5}}, {}, "Target");
  AddTextureTag(target, "own");
  // A polygon object as target is refilled in place and returned as the same pointer. It keeps its
  // own texture tag and gets no Phong tag.
  CHECK(merger.CreatePolygonObject(target, true) == target);
  CHECK(standin::PointsOf(target).size() == 8);
  CHECK(HostGetTag(target, Tphong, 0) == nullptr);
  CHECK(MaterialOf(HostGetTag(target, Ttexture, 0)) == "own");
  // There are two UVW records, one per merged polygon, because true asked for UVWs.
  CHECK(UvwsOf(target).size() == 2);

  // Any other object hands its tags on to a new object, which then gets no Phong tag.
  BaseObject* null = standin::NewObject(Onull, "Null");
  AddTextureTag(null, "from null");
  // A null object is not refilled. The merger returns a different new object that carries a
  // texture tag with the null's material.
  BaseObject* tagged = merger.CreatePolygonObject(null, false);
  REQUIRE(tagged);
  CHECK(tagged != null);
  CHECK(MaterialOf(HostGetTag(tagged, Ttexture, 0)) == "from null");
  CHECK(HostGetTag(tagged, Tphong, 0) == nullptr);

  // Every object here, including the two the merger created, is the test's to free.
  for (BaseObject* o : {quad, fresh, target, null, tagged}) HostFreeObject(o);
}

TEST_CASE("pieces keep their own UVWs; others get the default corners", "[merger]") {
  fixture::StartedPlugin plugin;
  BaseObject* plain = NewQuad();
  // Mapped holds a quad and the triangle {0,2,3,3}, so its UVW tag is made with 2 records, one per
  // polygon.
  BaseObject* mapped = standin::NewPolygonObject(kQuadPoints, {{0, 1, 2, 3}, {0, 2, 3, 3}}, "Mapped");
  BaseTag* tag = HostAddTag(mapped, Tuvw, 2);
  auto* own = static_cast<UVWStruct*>(HostTagWrite(tag));
  REQUIRE(own);
  own[0] = {Vector(0.1, 0.2, 0), Vector(0.3, 0.4, 0), Vector(0.5, 0.6, 0), Vector(0.7, 0.8, 0)};
  own[1] = {Vector(0.9, 0.1, 0), Vector(0.2, 0.3, 0), Vector(0.4, 0.5, 0), Vector(0.4, 0.5, 0)};

  PolyMerger merger;
  // plain comes first, so merged polygon 0 is plain's and polygons 1 and 2 are mapped's; identity
  // matrices leave the points unmoved.
  REQUIRE(merger.AddObject(plain, Matrix()));
  REQUIRE(merger.AddObject(mapped, Matrix()));
  BaseObject* merged = merger.CreatePolygonObject(nullptr, true);
  REQUIRE(merged);
  const std::vector<UVWStruct> uvws = UvwsOf(merged);
  // 1 + 2 polygons give 3 UVW records.
  REQUIRE(uvws.size() == 3);
  CHECK(IsDefaultUvw(uvws[0]));
  // Records 1 and 2 must carry mapped's own values in its polygon order, not the default corners.
  CHECK((uvws[1].a == own[0].a && uvws[1].d == own[0].d));
  CHECK((uvws[2].b == own[1].b && uvws[2].c == own[1].c));
  for (BaseObject* o : {plain, mapped, merged}) HostFreeObject(o);
}

TEST_CASE("pieces without polygons merge into points alone", "[merger]") {
  fixture::StartedPlugin plugin;
  BaseObject* cloud = standin::NewPolygonObject({{1, 2, 3}, {4, 5, 6}}, {}, "Cloud");
  PolyMerger merger;
  REQUIRE(merger.AddObject(cloud, Placement(0)));
  REQUIRE(merger.AddObject(cloud, Placement(3)));
  BaseObject* merged = merger.CreatePolygonObject(nullptr, true);
  REQUIRE(merged);
  // 2 points times 2 pieces gives 4 points; the object is still made without any polygons.
  CHECK(standin::PointsOf(merged).size() == 4);
  CHECK(standin::PolygonsOf(merged).empty());
  for (BaseObject* o : {cloud, merged}) HostFreeObject(o);
}

TEST_CASE("objects that cannot be pieces are refused and change nothing", "[merger]") {
  fixture::StartedPlugin plugin;
  BaseObject* spline = standin::NewSplineObject({{0, 0, 0}, {1, 0, 0}}, {{2, false}}, false);
  BaseObject* empty = standin::NewPolygonObject({}, {}, "Empty");
  BaseObject* cube = standin::NewObject(Ocube, "Cube");
  // Lines are cleared so the final check sees only what the refusals print.
  standin::Host::Get().ClearLines();
  PolyMerger merger;
  // Null, a spline and a cube primitive are each refused by AddObject. A primitive becomes a piece
  // only through AddHierarchy, which converts it.
  CHECK_FALSE(merger.AddObject(nullptr, Matrix()));
  CHECK_FALSE(merger.AddObject(spline, Matrix()));
  CHECK_FALSE(merger.AddObject(cube, Matrix()));
  const bool emptyAdded = merger.AddObject(empty, Matrix());  // only a missing point array is refused
  // Either outcome for the empty object is allowed. When it is refused, the merger must be in its
  // starting state: no pieces, TopologyPoints -1 for no topology yet, and SameTopology true.
  if (!emptyAdded) {
    CHECK(merger.PieceCount() == 0);
    CHECK(merger.TopologyPoints() == -1);
    CHECK(merger.SameTopology());
  }
  // Either way no points were gathered, so no object is made, and the next check shows nothing is
  // printed.
  CHECK(merger.CreatePolygonObject(nullptr, true) == nullptr);
  CHECK(fixture::Lines().empty());
  for (BaseObject* o : {spline, empty, cube}) HostFreeObject(o);
}

TEST_CASE("joins keep the order of the pieces and the topology rules", "[merger]") {
  fixture::StartedPlugin plugin;
  BaseObject* quad = NewQuad();
  BaseObject* triangle = NewTriangle();
  struct Row {
    const char* name;
    std::vector<BaseObject*> left, right;
    bool same;
    // These give the shared topology's point and polygon counts, checked only when same is true.
    Int32 points, polygons;
  };
  // An empty side on either hand keeps the other side's topology. A triangle among quads in either
  // merger clears SameTopology.
  const Row rows[] = {
      {"quads joined with nothing", {quad, quad}, {}, true, 4, 1},
      {"nothing joined with quads", {}, {quad, quad}, true, 4, 1},
      {"quads joined with quads", {quad}, {quad, quad}, true, 4, 1},
      {"quads joined with triangles", {quad}, {triangle}, false, 3, 1},
      {"mixed joined with quads", {quad, triangle}, {quad}, false, 3, 1},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    PolyMerger left, right;
    Merged expected;
    // i runs on across both lists, so right's pieces get the placements after left's, which is the
    // order Join must keep.
    int i = 0;
    for (BaseObject* o : row.left) {
      REQUIRE(left.AddObject(o, Placement(i)));
      expected.Add(o, Placement(i++));
    }
    for (BaseObject* o : row.right) {
      REQUIRE(right.AddObject(o, Placement(i)));
      expected.Add(o, Placement(i++));
    }
    // Join appends right's pieces after left's and leaves right with no pieces.
    left.Join(right);
    CHECK(left.SameTopology() == row.same);
    if (row.same) {
      CHECK(left.TopologyPoints() == row.points);
      CHECK(left.TopologyPolygons() == row.polygons);
    }
    CHECK(left.PieceCount() == Int64(row.left.size() + row.right.size()));
    CHECK(right.PieceCount() == 0);
    BaseObject* merged = left.CreatePolygonObject(nullptr, true);
    REQUIRE(merged);
    CHECK(fixture::Difference(standin::PointsOf(merged), expected.points) == "same");
    CHECK(fixture::Difference(standin::PolygonsOf(merged), expected.polygons) == "same");
    HostFreeObject(merged);
  }
  HostFreeObject(quad);
  HostFreeObject(triangle);
}

TEST_CASE("joins across part-filled blocks keep every piece in order, in both fills", "[merger]") {
  fixture::StartedPlugin plugin;
  BaseObject* quad = NewQuad();
  BaseObject* triangle = NewTriangle();
  // The quad is read into a Shape once and then added many times with AddShape and a bare
  // translation.
  PolyMerger::Shape quadShape;
  REQUIRE(quadShape.Read(quad));
  // Sizes that leave each merger's last block short of 4096 records.
  const int sizes[] = {5000, 3000, 4100, 1};
  // With -1 all pieces are quads of one topology and the fill is parallel. With 6000, one triangle
  // lands in the second merger and the fill is serial.
  for (const int triangleAt : {-1, 6000}) {
    INFO("triangle at " << triangleAt);
    PolyMerger mergers[4];
    Merged expected;
    int i = 0;
    for (int m = 0; m < 4; ++m)
      for (int k = 0; k < sizes[m]; ++k, ++i) {
        Matrix translation;
        // translation takes only Placement(i).off and keeps the default axes, so its v1 is (1, 0,
        // 0).
        translation.off = Placement(i).off;
        // Clones by translation, and placed objects with axes of their own, mixed.
        if (i == triangleAt) {
          REQUIRE(mergers[m].AddObject(triangle, Placement(i)));
          expected.Add(triangle, Placement(i));
        } else if (i % 3 == 0) {
          REQUIRE(mergers[m].AddObject(quad, Placement(i)));
          expected.Add(quad, Placement(i));
        } else {
          REQUIRE(mergers[m].AddShape(quadShape, translation));
          expected.Add(quad, translation);
        }
      }
    // The joins go 2 from 3, 0 from 1, then 0 from 2, which leaves pieces 0 to 12100 in index
    // order in mergers[0].
    mergers[2].Join(mergers[3]);
    mergers[0].Join(mergers[1]);
    mergers[0].Join(mergers[2]);
    PolyMerger& merger = mergers[0];
    REQUIRE(merger.PieceCount() == i);
    CHECK(merger.FillsInParallel() == (triangleAt < 0));
    // Each k sits at a boundary: 4999 and 5000 between mergers 0 and 1, 7999 and 8000 between 1
    // and 2, and 12099 is the last of merger 2. Only 0 and 12099 are multiples of 3, so only they
    // show Placement's axes.
    for (const int k : {0, 4999, 5000, 7999, 8000, 12099}) {
      CHECK(merger.PieceAt(k).matrix.off == Placement(k).off);
      CHECK(merger.PieceAt(k).matrix.v1 == (k % 3 == 0 || k == triangleAt ? Placement(k).v1 : Vector(1, 0, 0)));
    }
    BaseObject* merged = merger.CreatePolygonObject(nullptr, true);
    REQUIRE(merged);
    CHECK(fixture::Difference(standin::PointsOf(merged), expected.points) == "same");
    CHECK(fixture::Difference(standin::PolygonsOf(merged), expected.polygons) == "same");
    HostFreeObject(merged);
  }
  HostFreeObject(quad);
  HostFreeObject(triangle);
}

TEST_CASE("texture tags: the first met wins, joined mergers keep theirs in order", "[merger]") {
  fixture::StartedPlugin plugin;
  BaseObject* first = NewQuad();
  BaseObject* second = NewQuad();
  BaseObject* plain = NewQuad();
  BaseTag* t1 = AddTextureTag(first, "T1");
  BaseTag* t2 = AddTextureTag(second, "T2");

  SECTION("one merger") {
    PolyMerger merger;
    // plain has no texture tag. first is met twice, but its tag is listed once, where it was first
    // met, so the list is t1 then t2.
    for (BaseObject* o : {plain, first, second, first}) REQUIRE(merger.AddObject(o, Matrix()));
    REQUIRE(merger.TextureTagCount() == 2);
    CHECK(merger.TextureTagAt(0) == t1);
    CHECK(merger.TextureTagAt(1) == t2);
    BaseObject* merged = merger.CreatePolygonObject(nullptr, true);
    REQUIRE(merged);
    // Only the first collected texture tag is put on the merged object.
    CHECK(HostGetTag(merged, Ttexture, 1) == nullptr);
    CHECK(MaterialOf(HostGetTag(merged, Ttexture, 0)) == "T1");
    HostFreeObject(merged);
  }
  // The joins must give what one merger gets when fed plain, first, second, first. The repeat of
  // first in last adds nothing.
  SECTION("joined mergers hold what one merger fed in the same order holds") {
    PolyMerger left, right;
    REQUIRE(left.AddObject(plain, Matrix()));
    REQUIRE(right.AddObject(first, Matrix()));
    REQUIRE(right.AddObject(second, Matrix()));
    PolyMerger last;
    REQUIRE(last.AddObject(first, Matrix()));
    left.Join(right);
    left.Join(last);
    REQUIRE(left.TextureTagCount() == 2);
    CHECK(left.TextureTagAt(0) == t1);
    CHECK(left.TextureTagAt(1) == t2);
    BaseObject* merged = left.CreatePolygonObject(nullptr, true);
    REQUIRE(merged);
    CHECK(MaterialOf(HostGetTag(merged, Ttexture, 0)) == "T1");
    HostFreeObject(merged);
  }
  for (BaseObject* o : {first, second, plain}) HostFreeObject(o);
}

TEST_CASE("failures to make the merged object print their line and give nothing", "[merger]") {
  fixture::StartedPlugin plugin;
  standin::Host& host = standin::Host::Get();
  BaseObject* quad = NewQuad();
  // Catch2 runs the case once per SECTION and repeats the code outside the sections, so lines are
  // cleared and the switches reset on every pass.
  host.ClearLines();

  SECTION("no polygon object can be allocated") {
    PolyMerger merger;
    REQUIRE(merger.AddObject(quad, Matrix()));
    host.FailGeometryAfter(0);
    CHECK(merger.CreatePolygonObject(nullptr, true) == nullptr);
    CHECK(fixture::Lines() == std::vector<std::string>{"Error: Can not Alloc PolygonObject !!!"});
  }
  SECTION("the given polygon object cannot be resized") {
    PolyMerger merger;
    REQUIRE(merger.AddObject(quad, Matrix()));
    REQUIRE(merger.AddObject(quad, Placement(1)));
    BaseObject* target = NewTriangle();
    // The resize of the given triangle fails. nullptr comes back instead of the target, and its
    // points stay as they were.
    host.FailGeometryAfter(0);
    CHECK(merger.CreatePolygonObject(target, true) == nullptr);
    CHECK(fixture::Lines() == std::vector<std::string>{"Error: Can not Resize PolygonObject !!!"});
    CHECK(standin::PointsOf(target) == kTrianglePoints);  // still the caller's, unchanged
    HostFreeObject(target);
  }
  SECTION("no memory for a piece record") {
    PolyMerger merger;
    // The first allocation fails, so AddObject refuses and adds no piece. The second call then
    // succeeds.
    host.FailAllocationAfter(0);
    CHECK_FALSE(merger.AddObject(quad, Matrix()));
    CHECK(merger.PieceCount() == 0);
    REQUIRE(merger.AddObject(quad, Matrix()));
    // Even with a piece in place, the test expects this create to fail and print the alloc line.
    CHECK(merger.CreatePolygonObject(nullptr, true) == nullptr);
    CHECK(fixture::Lines() == std::vector<std::string>{"Error: Can not Alloc PolygonObject !!!"});
  }
  SECTION("more points than a polygon object holds") {
    // 2^20 points per piece times 2048 pieces is 2^31 = 2147483648, one past the largest signed
    // 32-bit value. The count must be kept in 64 bits, and no object can hold it.
    const Int32 points = 1 << 20;
    BaseObject* big = standin::NewPolygonObject(std::vector<Vector>(points), {}, "Big");
    PolyMerger merger;
    for (int i = 0; i < 2048; ++i) REQUIRE(merger.AddObject(big, Matrix()));
    CHECK(merger.PointCount() == Int64(points) * 2048);  // counted in 64 bits
    CHECK(merger.CreatePolygonObject(nullptr, true) == nullptr);
    REQUIRE(fixture::Lines().size() == 1);
    // rfind at position 0 tests only that the line starts with this text.
    CHECK(fixture::Lines()[0].rfind("Error: Too many points or polygons for a PolygonObject", 0) == 0);
    HostFreeObject(big);
  }
  // -1 resets both failure switches for later passes and test cases.
  host.FailGeometryAfter(-1);
  host.FailAllocationAfter(-1);
  HostFreeObject(quad);
}

TEST_CASE("a user break during the fill gives no object", "[merger]") {
  fixture::StartedPlugin plugin;
  standin::Host& host = standin::Host::Get();
  BaseObject* quad = NewQuad();
  struct Row {
    const char* name;
    int pieces;
  };
  // 4000 pieces take the parallel fill and 300 the serial one, on either side of the 1024 limit
  // the first test checks.
  const Row rows[] = {{"parallel fill", 4000}, {"serial fill", 300}};
  for (const Row& row : rows) {
    INFO(row.name);
    PolyMerger merger;
    for (int i = 0; i < row.pieces; ++i) REQUIRE(merger.AddObject(quad, Placement(i)));
    // The interrupter is attached through the merger's public field, so the fill polls it.
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    merger.interrupter = &interrupter;
    host.ClearLines();
    // The stop comes after half the polls: 2000 for the parallel row, 150 for the serial one.
    host.StopAfterPolls(row.pieces / 2);
    // Live blocks are counted before the fill; the same count afterwards shows the broken fill
    // released all it allocated.
    const Int64 blocks = host.LiveBlocks();
    CHECK(merger.CreatePolygonObject(nullptr, true) == nullptr);
    // Exactly one break line is printed, in the parallel fill as well.
    CHECK(fixture::CountLines("< User Break !!! >") == 1);
    CHECK(host.LiveBlocks() == blocks);
    host.StopAfterPolls(-1);
  }
  HostFreeObject(quad);
}

TEST_CASE("a hierarchy adds every descendant at its global matrix, converting primitives", "[merger]") {
  fixture::StartedPlugin plugin;
  BaseDocument* document = standin::NewDocument();
  BaseObject* top = standin::NewObject(Onull, "Top");
  BaseObject* quad = NewQuad();
  BaseObject* cube = standin::NewObject(Ocube, "Cube");
  BaseObject* triangle = NewTriangle();
  // top holds quad and triangle, and cube sits under quad. Only top and quad get local matrices,
  // so every piece's global matrix includes top's placement.
  standin::InsertObject(document, top);
  standin::InsertObject(document, quad, top);
  standin::InsertObject(document, cube, quad);
  standin::InsertObject(document, triangle, top);
  standin::SetLocalMatrix(top, Placement(1));
  standin::SetLocalMatrix(quad, Placement(2));

  // Blocks are counted before the merger exists; the scope below destroys it before the recount.
  const Int64 blocks = standin::Host::Get().LiveBlocks();
  {
    PolyMerger merger;
    CHECK_FALSE(PolyMerger::AddHierarchy(nullptr, merger, true));
    // The null adds no piece, which leaves 3: quad, cube and triangle, in depth-first order.
    REQUIRE(PolyMerger::AddHierarchy(top, merger, true));  // the null itself converts to no piece
    REQUIRE(merger.PieceCount() == 3);
    CHECK(merger.PieceAt(0).matrix == HostGetGlobalMatrix(quad));
    CHECK(merger.PieceAt(1).matrix == HostGetGlobalMatrix(cube));
    // The cube primitive comes in converted, with 8 points.
    CHECK(merger.PieceAt(1).pointCount == 8);
    CHECK(merger.PieceAt(2).matrix == HostGetGlobalMatrix(triangle));

    BaseObject* merged = merger.CreatePolygonObject(nullptr, true);
    REQUIRE(merged);
    // 4 + 8 + 3 = 15 points.
    CHECK(standin::PointsOf(merged).size() == 4 + 8 + 3);
    HostFreeObject(merged);
  }
  // The converted copy went with the merger.
  CHECK(standin::Host::Get().LiveBlocks() == blocks);
  standin::FreeDocument(document);
}
