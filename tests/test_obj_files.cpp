// OBJ files: reading each form, each error, and writing what a host hierarchy
// shows so that it reads back.
#include <catch2/catch.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "ObjFiles.h"

namespace {

using standin::ObjObject;

// One line per object: type, name, points, then its elements.
std::string Summary(const std::vector<ObjObject>& objects) {
  // Indices are written with no separators, so "f0122" means corners 0, 1, 2, 2: a triangle whose
  // last index repeats.
  std::ostringstream s;
  for (const ObjObject& o : objects) {
    s << o.type << " '" << o.name << "' " << o.points.size() << "p";
    for (const CPolygon& f : o.polygons) s << " f" << f.a << f.b << f.c << f.d;
    for (const Segment& g : o.segments) s << " l" << g.count;
    s << "\n";
  }
  return s.str();
}

std::vector<ObjObject> Read(const std::string& text, standin::ObjError* error = nullptr) {
  std::istringstream in(text);
  std::vector<ObjObject> objects;
  standin::ObjError failure;
  // The read names its source "file", and an object with no o or g line takes that name.
  const bool ok = standin::ReadObj(in, "file", &objects, &failure);
  if (error) *error = failure;
  INFO(failure.message);
  // Asking for the error marks a read that must fail; without it the read must succeed.
  CHECK(ok == (error == nullptr));
  return objects;
}

void CheckSame(const std::vector<ObjObject>& a, const std::vector<ObjObject>& b) {
  REQUIRE(Summary(a) == Summary(b));
  // Points are compared exactly, so each written number must read back as the same double.
  for (std::size_t i = 0; i < a.size(); ++i) CHECK(a[i].points == b[i].points);
}

// The four corners of a unit square in z = 0, one per line.
const char* kFourVertices = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

}  // namespace

TEST_CASE("each OBJ form becomes the object it describes", "[obj]") {
  struct Row {
    const char* what;
    std::string text;
    const char* expected;
  };
  // In "only used vertices", f 4 2 1 keeps vertices 1, 2 and 4 in file order, so they become 2, 1
  // and 0: "f2100". "f -4 -3 -1" counts back from the four vertices read so far, giving 1, 2 and
  // 4.
  const std::string v4 = kFourVertices;
  const Row rows[] = {
      {"triangle", v4 + "f 1 2 3\n", "5100 'file' 3p f0122\n"},
      {"quad with v/vt", v4 + "vt 0 0\nvt 1 0\nf 1/1 2/2 3/1 4/2\n", "5100 'file' 4p f0123\n"},
      {"v/vt/vn and v//vn", v4 + "vt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3//1\n", "5100 'file' 3p f0122\n"},
      {"negative indices", v4 + "f -4 -3 -1\n", "5100 'file' 3p f0122\n"},
      {"pentagon fanned into triangles", v4 + "v 0 2 0\nf 1 2 3 4 5\n", "5100 'file' 5p f0122 f0233 f0344\n"},
      {"only used vertices, in file order", v4 + "f 4 2 1\n", "5100 'file' 3p f2100\n"},
      {"one segment per l line", v4 + "l 1 2 3\nl 3 4\n", "5101 'file' 5p l3 l2\n"},
      {"two-point lines that chain are one segment", v4 + "l 1 2\nl 2 3\nl 3 1\n", "5101 'file' 4p l4\n"},
      {"two-point lines that do not chain", v4 + "l 1 2\nl 3 4\nl 3 2\nl 4 1\n", "5101 'file' 8p l2 l2 l2 l2\n"},
      {"a chain goes on in its own group only", v4 + "o A\nl 1 2\no B\nl 2 3\nl 3 4\n",
       "5101 'A' 2p l2\n5101 'B' 3p l3\n"},
      {"bare vertices", v4, "5156 'file' 4p\n"},
      {"p elements", v4 + "p 2 3\n", "5156 'file' 2p\n"},
      {"groups", v4 + "o A\nf 1 2 3\ng B C\nl 1 4\np 2\n", "5100 'A' 3p f0122\n5101 'B C' 2p l2\n5156 'B C' 1p\n"},
      {"comments, CRLF, continued and ignored lines",
       "# c\r\nmtllib x.mtl\nv 0 0 0 # c\nv 1 \\\n 0 0\nv 0 1 0 1\nvp 0.5\ns off\nusemtl m\nf 1 2 3\r\n",
       "5100 'file' 3p f0122\n"},
      {"a byte-order mark, CR and CRLF line ends", "\xEF\xBB\xBFv 0 0 0\rv 1 0 0\r\nv 1 1 0\rf 1 2 3", "5100 'file' 3p f0122\n"},
      {"a comment ends at its line's end, a backslash in it too", v4 + "v 2 2 2 # c \\\nf 1 2 3 5\n",
       "5100 'file' 4p f0123\n"},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    CHECK(Summary(Read(row.text)) == row.expected);
  }
  // Too small for a double is a number all the same.
  const std::vector<ObjObject> tiny = Read("v 1e-400 -1e-400 4.9e-324\np 1\n");
  REQUIRE(tiny.size() == 1);
  CHECK(tiny[0].points[0] == Vector(0, 0, 4.9e-324));
  // The backslash joins the next line to this one, and +3e1 reads as 30.
  const std::vector<ObjObject> continued = Read("v 1 \\\n 2 +3e1\np 1\n");
  REQUIRE(continued.size() == 1);
  CHECK(continued[0].points[0] == Vector(1, 2, 30));
}

TEST_CASE("a bad OBJ line is an error naming the line", "[obj]") {
  struct Row {
    std::string text;
    Int64 line;
    const char* fragment;
  };
  const std::string v4 = kFourVertices;
  const Row rows[] = {
      {"v 1 2\n", 1, "malformed vertex"},
      {"v 1 2 x\n", 1, "malformed number 'x'"},
      {v4 + "f 1 2\n", 5, "malformed face"},
      {v4 + "l 1\n", 5, "malformed line element"},
      {v4 + "f 1/ 2 3\n", 5, "malformed corner '1/'"},
      {v4 + "f 1/1/1/1 2 3\n", 5, "malformed corner"},
      {v4 + "l 1//1 2\n", 5, "malformed corner"},
      {v4 + "f a 2 3\n", 5, "malformed vertex index 'a'"},
      {"hello world\n", 1, "unknown statement 'hello'"},
      {v4 + "f 1 2 5\n", 5, "vertex index 5 out of range (4 vertices so far)"},
      {v4 + "f 0 1 2\n", 5, "vertex index 0 out of range"},
      {v4 + "f -5 1 2\n", 5, "vertex index -5 out of range"},
      {v4 + "f 1 2 99999999999999999999\n", 5, "out of range"},
      {v4 + "p 9\n", 5, "vertex index 9 out of range"},
      {v4 + "f 1/1 2/1 3/1\n", 5, "texture coordinate index 1 out of range (0 texture coordinates so far)"},
      {v4 + "vn 0 0 1\nf 1//2 2//1 3//1\n", 6, "normal index 2 out of range (1 normal so far)"},
      {"v nan 0 0\n", 1, "non-finite coordinate 'nan'"},
      {"v 0 -inf 0\n", 1, "non-finite coordinate"},
      {"v 0 0 1e999\n", 1, "non-finite coordinate '1e999'"},
      {v4 + std::string((1 << 24) + 1, '\0'), 5, "line longer than 16 MiB: not OBJ text"},
      {"v 0 0 0\nv 1 \\\n 2 y\n", 2, "malformed number"},
      {"", 0, "no geometry"},
      {"# nothing\nvt 0 0\no empty\n", 0, "no geometry"},
  };
  for (const Row& row : rows) {
    INFO(row.text);
    standin::ObjError error;
    Read(row.text, &error);
    CHECK(error.line == row.line);
    CHECK_THAT(error.message, Catch::Contains(row.fragment));
  }
}

TEST_CASE("a file that cannot be read is an error naming it", "[obj]") {
  std::vector<ObjObject> objects;
  std::string error;
  // A path that does not exist and a folder fail with different messages.
  CHECK_FALSE(standin::ReadObjFile("/nonexistent/in.obj", &objects, &error));
  CHECK_THAT(error, Catch::Contains("cannot open '/nonexistent/in.obj'"));
  CHECK_FALSE(standin::ReadObjFile("/tmp", &objects, &error));
  CHECK_THAT(error, Catch::Contains("folder"));
  standin::ObjError line{7, "malformed face"};
  // Text puts the file name and line number before the message.
  CHECK(line.Text("in.obj") == "in.obj:7: malformed face");
}

TEST_CASE("written objects read back as they were", "[obj]") {
  // Written vertex numbers run across objects: Mesh takes 1 to 5, so Path's two segments of 3 and
  // 2 points become l 6 7, l 7 8 and l 9 10.
  const std::vector<ObjObject> objects = {
      {"Mesh", Opolygon, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.1}, {0.1, -2.5e-7, 1e12}},
       {{0, 1, 2, 3}, {0, 2, 4, 4}}, {}},
      {"Path", Ospline, {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0.3, 0.7, 1.0 / 3}}, {}, {{3, false}, {2, false}}},
      {"Cloud", Opoint, std::vector<Vector>(20, Vector(1, -1, 0.5)), {}, {}},
  };
  std::ostringstream out;
  std::string error;
  REQUIRE(standin::WriteObj(out, objects, &error));
  // The triangle {0, 2, 4, 4} is written as a three-corner face, dropping its repeated index.
  CHECK_THAT(out.str(), Catch::Contains("o Mesh\n") && Catch::Contains("\nf 1 2 3 4\nf 1 3 5\n") &&
                            Catch::Contains("\nl 6 7\nl 7 8\nl 9 10\n"));
  CheckSame(Read(out.str()), objects);

  // Nothing that would not read back is written.
  std::vector<ObjObject> bad = objects;
  bad[1].points[4].y = std::nan("");
  std::ostringstream none;
  CHECK_FALSE(standin::WriteObj(none, bad, &error));
  CHECK_THAT(error, Catch::Contains("non-finite coordinate in \"Path\""));
  bad = objects;
  // Index 5 is past Mesh's five points (0 to 4), so the write fails.
  bad[0].polygons[1].d = 5;
  CHECK_FALSE(standin::WriteObj(none, bad, &error));
  // Neither failed write put anything into the stream: the checks run before any text is written.
  CHECK(none.str().empty());
}

// Blender 3.4 keeps only the first edge of an `l` element of more points:
// written edge by edge, a spline imports whole there and reads back here as
// the segments it was. Segments of every length, across chunk boundaries.
TEST_CASE("a spline is written as two-point lines that chain, and reads back as its segments", "[obj]") {
  // The long segments cross the boundaries between output chunks.
  ObjObject path{"Path", Ospline, {}, {}, {{2, false}, {70001, false}, {3, false}, {32768, false}, {2, false}}};
  for (const Segment& segment : path.segments)
    for (Int32 i = 0; i < segment.count; ++i) path.points.push_back(Vector(double(path.points.size()), i, 0));
  std::ostringstream out;
  std::string error;
  REQUIRE(standin::WriteObj(out, {path}, &error));
  std::istringstream text(out.str());
  std::vector<std::pair<long, long>> lines;
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("l ", 0) != 0) continue;
    std::istringstream words(line.substr(2));
    long a = 0, b = 0, more = 0;
    REQUIRE((words >> a >> b));
    // Each l line must hold exactly two numbers.
    REQUIRE_FALSE((words >> more));
    lines.push_back({a, b});
  }
  // Each edge joins a point to the next one; only a segment's last point starts none.
  std::vector<std::pair<long, long>> expected;
  long first = 1;
  for (const Segment& segment : path.segments) {
    // A segment of count points gives count - 1 edges, and the next segment starts count indices
    // later, so the 2-point segment gives (1,2) and the next one starts at 3.
    for (long i = 0; i + 1 < segment.count; ++i) expected.push_back({first + i, first + i + 1});
    first += segment.count;
  }
  CHECK(lines == expected);
  CheckSame(Read(out.str()), {path});
}

TEST_CASE("a large object is written in order and every number reads back as it was", "[obj]") {
  // Enough elements for many chunks, and values of every size and sign.
  ObjObject mesh{"Big", Opolygon, {}, {}, {}};
  std::uint64_t state = 12345;
  // A fixed-seed linear congruential step, so the same values come out on every run.
  auto next = [&state] { return state = state * 6364136223846793005ull + 1442695040888963407ull; };
  for (int i = 0; i < 200000; ++i) {
    // The top 6 bits give 0 to 63, so the scale runs from 2^-32 to 2^31.
    const double scale = std::ldexp(1.0, static_cast<int>(next() >> 58) - 32);
    // The top 53 bits over 2^53 give a fraction in [0, 1), which is moved to [-0.5, 0.5) and then
    // scaled.
    mesh.points.push_back(Vector(scale * (static_cast<double>(next() >> 11) / 9007199254740992.0 - 0.5),
                                 0.1 * i, -static_cast<double>(i) / 3.0));
  }
  // Pairs of polygons step by 2; when i is a multiple of 4 the last index repeats, which makes a
  // triangle, and otherwise a quad.
  for (Int32 i = 0; i + 3 < 200000; i += 2) mesh.polygons.push_back({i, i + 1, i + 2, i % 4 == 0 ? i + 2 : i + 3});
  mesh.polygons.push_back({199997, 199998, 199999, 199999});  // every point used, as a reader keeps only those
  // The Cloud's -0.0 checks that the sign of zero is written.
  const std::vector<ObjObject> objects = {{"Path", Ospline, {{0, 0, 0}, {1, 2, 3}}, {}, {{2, false}}}, mesh,
                                          {"Cloud", Opoint, std::vector<Vector>(70000, Vector(1e-300, 0.5, -0.0)), {}, {}}};
  std::ostringstream out;
  std::string error;
  REQUIRE(standin::WriteObj(out, objects, &error));
  CheckSame(Read(out.str()), objects);
  const std::string text = out.str();
  // Each number is written in a short form that still reads back exactly, -0.0 included.
  CHECK(text.find("\nv 1e-300 0.5 -0\n") != std::string::npos);

  // A host object is read in place and placed as it is written: a point that
  // its placement takes past the largest double fails the write.
  BaseObject* top = standin::NewObject(Onull, "Top");
  Matrix stretch;
  // The top's x axis stretches by 10, so an x of 1e308 goes past the largest double once placed.
  stretch.v1 = Vector(10, 0, 0);
  standin::SetLocalMatrix(top, stretch);
  standin::InsertObject(nullptr, standin::NewPolygonObject(mesh.points, mesh.polygons, "Big"), top);
  const standin::DrawnGeometry drawn(top);
  REQUIRE(drawn.Views().size() == 1);
  BaseObject* child = standin::ChildrenOf(top)[0];
  CHECK(drawn.Views()[0].points == standin::Host::Get().Table()->tagDataRead(child, Tpoint));  // not a copy
  std::string placed;
  // The writer hands its text to this callback chunk by chunk; returning true lets it go on.
  auto collect = [&placed](const char* data, std::size_t size, std::string*) { return placed.append(data, size), true; };
  REQUIRE(standin::WriteObj(drawn.Views(), collect, &error));
  // The text written from the views must read back as the geometry that CollectDrawnGeometry
  // reports for the same hierarchy.
  CheckSame(Read(placed), standin::CollectDrawnGeometry(top, nullptr));
  auto* points = static_cast<Vector*>(standin::Host::Get().Table()->tagDataWrite(child, Tpoint));
  // The point is changed in the child's own data, which the views read in place, so the next write
  // sees it.
  points[150000].x = 1e308;
  CHECK_FALSE(standin::WriteObj(drawn.Views(), collect, &error));
  CHECK(error == "non-finite coordinate in \"Big\"");
  // Freeing the top frees its child as well.
  standin::FreeObject(top);
}

TEST_CASE("a host hierarchy is written as it is shown", "[obj]") {
  // A file read into host objects and collected back is the file again.
  const std::vector<ObjObject> read = Read(std::string(kFourVertices) + "o A\nf 1 2 3 4\no B\nl 1 3 4\no C\np 2 4\n");
  BaseObject* input = standin::NewObjInput(read, "input");
  REQUIRE(standin::TypeOf(input) == Onull);
  BaseObject* alone = standin::NewObjInput({read[2]}, "x");  // a lone object is not wrapped
  CHECK(standin::TypeOf(alone) == Opoint);
  standin::FreeObject(alone);
  CheckSame(standin::CollectDrawnGeometry(input, nullptr), read);
  char* text = nullptr;
  std::size_t size = 0;
  // open_memstream sets text and size only on fclose, so they are read after it.
  std::FILE* tree = open_memstream(&text, &size);
  standin::PrintSceneTree(input, tree);
  std::fclose(tree);
  // The wrapping null has type 5140, and each read object keeps its type below it.
  CHECK(std::string(text, size) ==
        "depth 0  \"input\"  type 5140  points 0  polygons 0\n"
        "  depth 1  \"A\"  type 5100  points 4  polygons 1\n"
        "  depth 1  \"B\"  type 5101  points 3  polygons 0\n"
        "  depth 1  \"C\"  type 5156  points 2  polygons 0\n");
  std::free(text);
  standin::FreeObject(input);

  // Placement, closed splines, primitives through instances, bad elements.
  Matrix moved;
  moved.off = Vector(10, 0, 0);
  BaseObject* top = standin::NewObject(Onull, "Top");
  standin::SetLocalMatrix(top, moved);
  // The second polygon's index 7 is past the three points, so it is dropped where the mesh is
  // drawn.
  BaseObject* mesh = standin::NewPolygonObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 2}, {0, 1, 7, 7}}, "Mesh");
  // The closed loop of 3 points is written as 4: its first point again at the end.
  BaseObject* loop = standin::NewSplineObject({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{3, false}}, true, Ospline, "Loop");
  BaseObject* cube = standin::NewObject(Ocube, "Cube");
  BaseObject* instance = standin::NewObject(Oinstance, "Copy");
  BaseObject* again = standin::NewObject(Oinstance, "Again");
  BaseObject* cycle = standin::NewObject(Oinstance, "Cycle");
  HostValue link;
  link.type = HostValue::LINK;
  // Copy shows the cube, Again shows Copy, and Cycle shows Top, its own parent.
  link.link = reinterpret_cast<BaseList2D*>(cube);
  standin::Host::Get().Table()->containerSet(standin::Parameters(instance), standin::kInstanceLink, link);
  link.link = reinterpret_cast<BaseList2D*>(instance);
  standin::Host::Get().Table()->containerSet(standin::Parameters(again), standin::kInstanceLink, link);
  link.link = reinterpret_cast<BaseList2D*>(top);
  standin::Host::Get().Table()->containerSet(standin::Parameters(cycle), standin::kInstanceLink, link);
  Matrix up;
  up.off = Vector(0, 500, 0);
  standin::SetLocalMatrix(instance, up);
  for (BaseObject* child : {mesh, loop, cube, instance, again, cycle}) standin::InsertObject(nullptr, child, top);
  standin::SetLocalMatrix(cube, up);  // the instances stand where they stand, not where the cube does

  Int64 dropped = 0;
  const std::vector<ObjObject> drawn = standin::CollectDrawnGeometry(top, &dropped);
  // The cycle draws the top once more below itself, then stops. The cube and
  // "Copy" are shown by instances: only there.
  REQUIRE(drawn.size() == 6);
  CHECK(dropped == 2);  // the mesh's polygon past its points, in both places
  CHECK(Summary({drawn.begin(), drawn.begin() + 3}) ==
        "5100 'Mesh' 3p f0122\n5101 'Loop' 4p l4\n5100 'Again' 8p f0132 f2354 f4576 f6710 f1753 f6024\n");
  // Point (1,0,0) moved by Top's shift of 10 in x.
  CHECK(drawn[0].points[1] == Vector(11, 0, 0));
  // The closing point repeats the first point (0,0,0), moved by Top to (10,0,0).
  CHECK(drawn[1].points.back() == Vector(10, 0, 0));
  // -90 is Top's shift of 10 added to the cube's first corner at -100; neither Copy's nor the
  // cube's 500 upward shift shows.
  CHECK(drawn[2].points[0] == Vector(-90, -100, -100));  // where "Again" stands, not where "Copy" does
  // The second round, drawn through Cycle, starts with Mesh again.
  CHECK(drawn[3].name == "Mesh");

  std::ostringstream out;
  std::string error;
  REQUIRE(standin::WriteObj(out, drawn, &error));
  CheckSame(Read(out.str()), drawn);
  standin::FreeObject(top);
}

TEST_CASE("instances with their source beside them write the source only where they stand", "[obj]") {
  // As the instance output leaves it: a null of instances and, last, the cube they show.
  BaseObject* clones = standin::NewObject(Onull, "VoxelClones");
  BaseObject* cube = standin::NewObject(Ocube, "UrCube");
  HostValue link;
  link.type = HostValue::LINK;
  link.link = reinterpret_cast<BaseList2D*>(cube);
  for (int i = 0; i < 3; ++i) {
    BaseObject* instance = standin::NewObject(Oinstance, "Instance");
    standin::Host::Get().Table()->containerSet(standin::Parameters(instance), standin::kInstanceLink, link);
    // The instances stand at x = 1000, 2000 and 3000, far from the cube at the origin.
    standin::SetLocalMatrix(instance, Matrix(Vector(1000.0 * (i + 1), 0, 0)));
    standin::InsertObject(nullptr, instance, clones);
  }
  standin::InsertObject(nullptr, cube, clones);
  const std::vector<ObjObject> drawn = standin::CollectDrawnGeometry(clones, nullptr);
  // Three views, one per instance: the cube placed beside them as the last child is not written on
  // its own.
  REQUIRE(drawn.size() == 3);
  for (const ObjObject& o : drawn) {
    CHECK(o.name == "Instance");
    // Each drawn point is placed by its instance, at x past 500.
    CHECK(o.points[0].x > 500);
  }
  standin::FreeObject(clones);
}

TEST_CASE("point objects are written as bare vertices and read back as points", "[obj]") {
  const std::vector<ObjObject> objects = {{"Mesh", Opolygon, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 2}}, {}},
                                          {"Cloud", Opoint, {{5, 5, 5}, {6, 6, 6}}, {}, {}},
                                          {"Dust", Opoint, {{7, 7, 7}}, {}, {}}};
  std::ostringstream out;
  std::string error;
  REQUIRE(standin::WriteObj(out, objects, &error));
  const std::string text = out.str();
  // Point objects are written with no p elements at all.
  CHECK(text.find("\np") == std::string::npos);
  CHECK_THAT(text, Catch::EndsWith("o Cloud\nv 5 5 5\nv 6 6 6\no Dust\nv 7 7 7\n"));
  CheckSame(Read(text), objects);
}

TEST_CASE("a polygon object without polygons is written as its points", "[obj]") {
  // The points output is a polygon object holding only points; a viewer shows them.
  BaseObject* cloud = standin::NewPolygonObject({{0, 0, 0}, {1, 2, 3}}, {}, "Cloud");
  // A polygon object with no polygons is reported with type 5156, the point type, so it is written
  // as bare vertices.
  CHECK(Summary(standin::CollectDrawnGeometry(cloud, nullptr)) == "5156 'Cloud' 2p\n");
  standin::FreeObject(cloud);
}
