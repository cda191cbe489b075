// The build: cache decisions, settings, the report lines, the null outputs and
// what a build leaves behind.
#include <catch2/catch.hpp>

#include <cmath>
#include <limits>

#include "output/PolygonizeMesh.h"
#include "source/RuverIdavid/BuildPipeline.h"
#include "support/GeneratorScene.h"
#include "support/SquareBand.h"

using fixture::GeneratorScene;

namespace {

// The square input of the builds on real voxels: its corners sit on voxel
// centres, so the band of the default voxelizer is known voxel by voxel.
const fixture::IndexSquare kSquare{0, 4, 0, 4, 0};
// Voxel edge and offset that map voxel index i to world position i × 2 + offset on each axis.
const Vector kVoxel(2, 2, 2);
const Vector kOffset(6, -4, 2);
constexpr double kRadius = 1.5;  // reaches the diagonal neighbours (distance √2), not √3

// Builds a quad over the index square, placed in world space with the same voxel size and offset
// the builds use, so band voxels line up with the square's corners.
BaseObject* NewSquare(const fixture::IndexSquare& q = kSquare) { return fixture::NewSquareQuad(q, kVoxel, kOffset); }

// The default voxelizer on the square scene.
void OnSquare(const GeneratorScene& s, Int32 out, double threshold = 0.8) {
  HostContainer p = s.Params();
  p.SetVector(VOLUMECLONER_VOXEL_SIZE, kVoxel);
  p.SetVector(VOLUMECLONER_OFFSET, kOffset);
  p.SetLong(VOLUMECLONER_OUTPUT_MODE, out);
  // Voxelizer 4 is the default one, whose band fixture::SquareBand reproduces voxel by voxel.
  p.SetLong(VOLUMECLONER_VOXELIZER, 4);
  // One frame only, so no earlier frame's tree is combined into the result.
  p.SetLong(VOLUMECLONER_COMBINE_FRAMES, 1);
  p.SetReal(VOLUMECLONER_THRESHOLD, threshold);
  p.SetReal(VOLUMECLONER_RADIUS, kRadius);
}

std::string Decimal(std::size_t n) { return std::to_string(n); }

// Parameters every test sets, so that no build depends on defaults.
void Basic(const GeneratorScene& s, Int32 out = 12, Int32 voxelizer = 6) {
  // Voxel edge 5 and voxelizer 6 by default; the output mode is the caller's, 12 unless given.
  HostContainer p = s.Params();
  p.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(5, 5, 5));
  p.SetLong(VOLUMECLONER_OUTPUT_MODE, out);
  p.SetLong(VOLUMECLONER_VOXELIZER, voxelizer);
  p.SetLong(VOLUMECLONER_COMBINE_FRAMES, 1);
  p.SetReal(VOLUMECLONER_THRESHOLD, 0.8);
  p.SetReal(VOLUMECLONER_RADIUS, 0.8);
}

}  // namespace

// The second Evaluate must return the same pointer and log nothing; with the console log on, any
// build would print lines, so empty lines mean the cache answered.
TEST_CASE("an unchanged scene answers the cache without building", "[pipeline]") {
  GeneratorScene s;
  Basic(s, 8);
  s.Params().SetBool(VOLUMECLONER_CONSOLE_LOG, true);
  BaseObject* first = s.Evaluate();
  REQUIRE(first);
  // Cleared after the first build so only lines from the second Evaluate are seen.
  standin::Host::Get().ClearLines();
  CHECK(s.Evaluate() == first);
  CHECK(fixture::Lines().empty());

  // Catch reruns the test case from the top for each SECTION, so each starts from a freshly built
  // and cached scene.
  SECTION("editing the input rebuilds") {
    standin::Touch(s.input);
    CHECK(s.Evaluate() != first);
  }
  SECTION("the rebuild button rebuilds once from a fresh clone") {
    s.Data().rebuildRequested = true;
    BaseObject* rebuilt = s.Evaluate();
    CHECK(rebuilt != first);
    // The request is consumed by the rebuild, and the next Evaluate answers from the cache again.
    CHECK_FALSE(s.Data().rebuildRequested);
    CHECK(s.Evaluate() == rebuilt);
  }
  SECTION("without an input nothing is built and the request stays") {
    BaseObject* input = s.input;
    standin::FreeObject(input);
    s.Data().rebuildRequested = true;
    // With the input freed nothing is built, and the pending request survives until a build can
    // honour it.
    CHECK(s.Evaluate() == nullptr);
    CHECK(s.Data().rebuildRequested);
  }
}

TEST_CASE("a new frame rebuilds when the input kind, output or animate asks for it", "[pipeline]") {
  struct Row {
    const char* name;
    Int32 kind, out, animate;
    bool otherFrame;
    bool rebuilds;
  };
  // Only a frame change can rebuild, and only when kind 2, output 4 or animate asks for it; kind
  // 0, output 8, static stays cached across frames.
  const Row rows[] = {
      {"kind 2, other frame", 2, 8, 0, true, true},   {"kind 2, same frame", 2, 8, 0, false, false},
      {"out 4, other frame", 0, 4, 0, true, true},    {"out 4, same frame", 0, 4, 0, false, false},
      {"animate, other frame", 0, 8, 1, true, true},  {"animate, same frame", 0, 8, 1, false, false},
      {"static, other frame", 0, 8, 0, true, false},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    // A fresh scene per row, so no row's cache or frame carries into the next.
    GeneratorScene s(5);
    Basic(s, row.out);
    HostContainer p = s.Params();
    p.SetLong(VOLUMECLONER_INPUT_KIND, row.kind);
    p.SetLong(VOLUMECLONER_ANIMATE, row.animate);
    BaseObject* first = s.Evaluate();
    REQUIRE(first);
    if (row.otherFrame) s.SetFrame(6);
    CHECK((s.Evaluate() != first) == row.rebuilds);
  }
}

TEST_CASE("the null outputs name the voxel count of the band", "[pipeline]") {
  GeneratorScene s(0, NewSquare());
  OnSquare(s, 8);
  const std::size_t voxels = fixture::SquareBand(kSquare, kRadius).size();
  // The square spans indices 0..4, so the band reaches -1..5 (7 × 7) in the z = 0 layer; in layers
  // z = ±1 the four corners lie √3 away, beyond 1.5, leaving 45 each: 49 + 2 × 45 = 139 = 147 - 8.
  REQUIRE(voxels == 3 * 7 * 7 - 8);  // three layers of 7 x 7, the outer layers without their corners
  BaseObject* named = s.Evaluate();
  REQUIRE(named);
  CHECK(standin::TypeOf(named) == Onull);
  // Output 8 answers a null object named after the generator with "_" and the band's voxel count
  // appended.
  CHECK(standin::NameOf(named) == standin::NameOf(s.generator) + "_" + Decimal(voxels));
  CHECK(s.Data().voxelCount == Int64(voxels));

  s.Params().SetLong(VOLUMECLONER_OUTPUT_MODE, 4);
  BaseObject* particles = s.Evaluate();
  REQUIRE(particles);
  // Output 4 uses the fixed prefix "TP_" instead of the generator's name.
  CHECK(standin::NameOf(particles) == "TP_" + Decimal(voxels));

  s.Params().SetLong(VOLUMECLONER_OUTPUT_MODE, 12);
  // Output 12 builds no output object at all.
  CHECK(s.Evaluate() == nullptr);
}

TEST_CASE("the report lines of a logged build, in order", "[pipeline]") {
  GeneratorScene s(0, NewSquare());
  OnSquare(s, 12);
  HostContainer p = s.Params();
  p.SetBool(VOLUMECLONER_CONSOLE_LOG, true);
  // Combining two frames adds the Combine line between the voxelizer and the voxel count.
  p.SetLong(VOLUMECLONER_COMBINE_FRAMES, 2);
  // A fixed clock makes every measured time zero, which is why the voxelizer line can be matched
  // with 0.0000 ms.
  standin::Host::Get().SetClock(1000.0);
  standin::Host::Get().ClearLines();
  s.Evaluate();
  const auto lines = fixture::Lines();
  REQUIRE(lines.size() == 5);
  CHECK(lines[0] == " --------------------------- ");
  // rfind(prefix, 0) == 0 is a prefix test; the rest of these lines is not fixed here.
  CHECK(lines[1].rfind(" Voxelizer: : 0.0000 ms / ", 0) == 0);
  CHECK(lines[2].rfind(" Combine: : ", 0) == 0);
  CHECK(lines[3] == "  Voxels:  " + Decimal(fixture::SquareBand(kSquare, kRadius).size()));
  CHECK(lines[4].rfind(" Polygonize: : ", 0) == 0);
}

TEST_CASE("status text", "[pipeline]") {
  fixture::StartedPlugin plugin;
  CHECK(StatusText(3 << 20, UInt64(16384) << 20).Utf8() == "3 MB from 16384 MB ");
  // Megabytes are truncated, not rounded: one byte short of 1 MB shows as 0 MB.
  CHECK(StatusText((1 << 20) - 1, UInt64(16384) << 20).Utf8() == "0 MB from 16384 MB ");

  // A square wide enough for a tree of a few megabytes; the figure is that of
  // a tree holding exactly the band's voxels.
  const fixture::IndexSquare wide{0, 159, 0, 159, 0};
  // The expected figure comes from a tree holding exactly the band's voxels, shifted down by 20
  // bits to whole megabytes.
  DistIdTree expected(FreshTreeBackground());
  for (const auto& v : fixture::SquareBand(wide, kRadius)) expected.setValueOn(v.first, DistIdF(v.second));
  const Int64 megabytes = Int64(expected.memUsage() >> 20);
  // At least 2 MB, so a figure of 0 or 1 from some other tree cannot pass by chance.
  REQUIRE(megabytes >= 2);

  GeneratorScene s(0, NewSquare(wide));
  OnSquare(s, 8);
  // Sets the second figure of the status text to 2048 MB.
  standin::Host::Get().SetTotalMemory(UInt64(2048) << 20);
  s.Evaluate();
  CHECK(s.Params().GetString(VOLUMECLONER_STATUS).Utf8() == std::to_string(megabytes) + " MB from 2048 MB ");
}

TEST_CASE("settings: voxel size and offset are made safe to use", "[pipeline]") {
  fixture::StartedPlugin plugin;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    Vector size, offset;
    Vector expectSize, expectOffset;
  };
  // Edges that are zero, negative or non-finite become 0.01, non-finite offsets become 0, and
  // finite components pass unchanged.
  const Row rows[] = {
      {"zero and negative edges", Vector(0, 5, -1), Vector(1, 2, 3), Vector(0.01, 5, 0.01), Vector(1, 2, 3)},
      {"non-finite edges and offset", Vector(nan, inf, 2), Vector(nan, -inf, 4), Vector(0.01, 0.01, 2),
       Vector(0, 0, 4)},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    // A bare container outside any scene; it is freed at the end of each row.
    HostContainer bc = HostContainer::Alloc();
    bc.SetVector(VOLUMECLONER_VOXEL_SIZE, row.size);
    bc.SetVector(VOLUMECLONER_OFFSET, row.offset);
    bc.SetLong(VOLUMECLONER_COMBINE_FRAMES, -4);
    bc.SetLong(VOLUMECLONER_VOXELIZER, 4);
    const BuildSettings s = ReadBuildSettings(bc, 0);
    CHECK(s.voxelSize == row.expectSize);
    CHECK(s.offset == row.expectOffset);
    CHECK(s.invVoxelSize.x == Approx(1.0 / row.expectSize.x));
    // A combine count of -4 is raised to 1.
    CHECK(s.combineFrames == 1);
    CHECK(s.voxelizer == 4);
    // With 3 as the second argument the voxelizer reads as -1 even though the container holds 4.
    CHECK(ReadBuildSettings(bc, 3).voxelizer == -1);
    bc.Free();
  }
}

TEST_CASE("a build without a usable document or memory answers nothing", "[pipeline]") {
  SECTION("frame rate 0") {
    GeneratorScene s;
    Basic(s, 8);
    standin::SetDocumentFps(s.doc, 0);
    CHECK(s.Evaluate() == nullptr);
  }
  // Four frames to combine need ring slots from the host; with allocation failing the build
  // answers null and logs exactly one error line.
  SECTION("no memory for the ring") {
    GeneratorScene s;
    Basic(s, 8);
    s.Params().SetLong(VOLUMECLONER_COMBINE_FRAMES, 4);
    standin::Host::Get().ClearLines();
    standin::Host::Get().FailAllocationAfter(0);
    CHECK(s.Evaluate() == nullptr);
    standin::Host::Get().FailAllocationAfter(-1);
    CHECK(fixture::Lines() == std::vector<std::string>{"Error: Can not keep the frames to combine !!!"});
  }
}

// Host blocks and live objects are counted before a scene that is destroyed at the closing brace,
// so any block or object outliving it shows as a difference.
TEST_CASE("a built generator leaves no host memory behind", "[pipeline]") {
  fixture::StartedPlugin plugin;
  for (Int32 out : {0, 7, 8, 10}) {
    INFO("output mode " << out);
    const Int64 blocks = standin::Host::Get().LiveBlocks();
    const Int64 objects = standin::LiveObjectCount();
    {
      GeneratorScene s(0, NewSquare());
      OnSquare(s, out);
      s.Params().SetLong(VOLUMECLONER_COMBINE_FRAMES, 3);
      s.Params().SetLong(VOLUMECLONER_RELAX_ITERATIONS, 2);
      REQUIRE(s.Evaluate());
      // The second build, at frame 1 after touching the input, runs through the three-frame ring;
      // since the input does not move, the combined trees still hold exactly the band's voxels.
      s.SetFrame(1);
      standin::Touch(s.input);
      REQUIRE(s.Evaluate());
      REQUIRE(s.Data().voxelCount == Int64(fixture::SquareBand(kSquare, kRadius).size()));
    }
    CHECK(standin::Host::Get().LiveBlocks() == blocks);
    CHECK(standin::LiveObjectCount() == objects);
  }
}

TEST_CASE("the input is cloned in the form its kind and type ask for", "[pipeline]") {
  struct Row {
    Int32 kind;
    bool spline;
    Int32 form;
  };
  // Expected clone form for each input kind, for a polygon box and for a two-point open spline.
  const Row rows[] = {
      {0, false, 2}, {0, true, 4}, {1, false, 4}, {1, true, 4}, {2, false, 1},
      {2, true, 1},  {3, false, 2}, {3, true, 4}, {7, false, 2},
  };
  for (const Row& row : rows) {
    INFO("kind " << row.kind << (row.spline ? ", spline" : ", polygon object"));
    BaseObject* input = row.spline ? standin::NewSplineObject({Vector(0, 0, 0), Vector(9, 0, 0)}, {}, false)
                                   : fixture::NewBox(5);
    GeneratorScene s(0, input);
    Basic(s, 8);
    s.Params().SetLong(VOLUMECLONER_INPUT_KIND, row.kind);
    s.Evaluate();
    CHECK(standin::LastCloneForm(s.generator) == row.form);
  }
}

namespace {

// Six times the signed volume that the polygons enclose (fans from each
// polygon's first corner): its sign tells which way the polygons face.
double SignedVolume6(const BaseObject* mesh) {
  // Each triangle adds the scalar triple product a · (b × c); quads are split along a–c, and a
  // triangle (c == d) adds one term. Over a closed surface the sum is six times the enclosed
  // volume, and reversing every polygon negates it.
  const std::vector<Vector> p = standin::PointsOf(mesh);
  auto det = [](const Vector& a, const Vector& b, const Vector& c) {
    return a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
  };
  double sum = 0;
  for (const CPolygon& f : standin::PolygonsOf(mesh)) {
    sum += det(p[f.a], p[f.b], p[f.c]);
    if (f.c != f.d) sum += det(p[f.a], p[f.c], p[f.d]);
  }
  return sum;
}

}  // namespace

TEST_CASE("the surface outputs wrap the band with the build's settings", "[pipeline]") {
  struct Row {
    Int32 out;
    const char* name;
    BaseObject* (*builder)(DistIdGrid::Ptr&, BaseObject*, const Vector&, const PolygonizeParam&);
  };
  const auto band = fixture::SquareBand(kSquare, kRadius);
  // A negative threshold keeps the iso value t² apart from t: at t² every
  // voxel of the band is inside, at t only its outer corners would be.
  const double t = -1.2;
  std::vector<openvdb::Coord> all;
  for (const auto& v : band) all.push_back(v.first);
  // Output 7 is built by Polygonize2Mesh and output 10 by PolygonizeMesh; the function pointer is
  // called directly below to compare results.
  for (const Row& row : {Row{7, "Polygonize2Mesh", &Polygonize2Mesh}, Row{10, "PolygonizeMesh", &PolygonizeMesh}}) {
    INFO("output mode " << row.out);
    GeneratorScene s(0, NewSquare());
    OnSquare(s, row.out, t);
    BaseObject* result = s.Evaluate();
    REQUIRE(result);
    CHECK(standin::NameOf(result) == row.name);
    CHECK(standin::TypeOf(result) == Opolygon);
    // One quad per face between the band and the outside.
    CHECK(standin::PolygonsOf(result).size() == fixture::ExposedFaces(all));

    // The surface spans the band's voxels, placed at index × voxel size + offset.
    Vector lo(1e30, 1e30, 1e30), hi(-1e30, -1e30, -1e30);
    for (const Vector& p : standin::PointsOf(result)) {
      lo = Vector(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
      hi = Vector(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    // Index bounds are -1..5 in x and y and -1..1 in z, so with voxel 2 and offset (6, -4, 2) the
    // surface spans x 4..16, y -6..6 and z 0..4.
    const Vector bandLo(kSquare.x0 - 1, kSquare.y0 - 1, kSquare.z0 - 1), bandHi(kSquare.x1 + 1, kSquare.y1 + 1, 1);
    const Vector wantLo = Mul(bandLo, kVoxel) + kOffset, wantHi = Mul(bandHi, kVoxel) + kOffset;
    CHECK(lo.x == Approx(wantLo.x).margin(1e-3));
    CHECK(lo.y == Approx(wantLo.y).margin(1e-3));
    CHECK(lo.z == Approx(wantLo.z).margin(1e-3));
    CHECK(hi.x == Approx(wantHi.x).margin(1e-3));
    CHECK(hi.y == Approx(wantHi.y).margin(1e-3));
    CHECK(hi.z == Approx(wantHi.z).margin(1e-3));

    // Flip reverses every polygon: the enclosed volume changes sign.
    const double unflipped = SignedVolume6(result);
    // A non-zero volume is needed for the sign change after flipping to mean anything.
    CHECK(unflipped != Approx(0.0));
    s.Params().SetBool(VOLUMECLONER_FLIP, true);
    BaseObject* flipped = s.Evaluate();
    REQUIRE(flipped);
    CHECK(SignedVolume6(flipped) == Approx(-unflipped));
    const std::vector<Vector> unsmoothed = standin::PointsOf(flipped);  // the next build frees this one

    // The smoothing settings reach the builder: the same surface as the
    // builder makes from the build's grid with exactly these settings.
    HostContainer p = s.Params();
    p.SetLong(VOLUMECLONER_RELAX_ITERATIONS, 3);
    p.SetReal(VOLUMECLONER_RELAX_STRENGTH, 0.4);
    p.SetReal(VOLUMECLONER_RELAX_PASSBAND, 0.2);
    p.SetReal(VOLUMECLONER_RELAX_BORDER, 3.0);
    BaseObject* smoothed = s.Evaluate();
    REQUIRE(smoothed);
    // Settings matching the scene's: iso value t² = 1.44, flip on (set above), and the smoothing
    // values just written.
    PolygonizeParam expected;
    expected.isoValue = t * t;
    expected.flip = 1;
    expected.iterations = 3;
    expected.strength = 0.4;
    expected.passBand = 0.2;
    expected.borderFactor = 3.0;
    expected.offset = kOffset;
    // The builder is called on the grid the build kept, with the same voxel size, so any
    // difference in points would come from settings not reaching it.
    BaseObject* direct = row.builder(s.Data().grid, nullptr, kVoxel, expected);
    REQUIRE(direct);
    CHECK(standin::PointsOf(smoothed) == standin::PointsOf(direct));
    // Different from the unsmoothed points, so the smoothing actually moved the surface.
    CHECK(standin::PointsOf(smoothed) != unsmoothed);
    // The directly built mesh belongs to no scene, so it is freed here.
    HostFreeObject(direct);
  }
}
