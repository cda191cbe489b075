// The attribute sampler: texture projections as functions of the point, the
// set-up codes against the stand-in's materials and shaders, and the sampling
// of a voxel's source polygon (nearest point, UVW, colour, bad ids).
#include <catch2/catch.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "output/OPSampler.h"
#include "output/TextureProjection.h"
#include "support/PluginFixture.h"

namespace {

// Each axis is compared on its own rather than by distance, so (0, 0, 0) and (1e-6, 1e-6, 1e-6)
// count as near at the default tolerance, although they lie about 1.7e-6 apart.
bool Near(const Vector& a, const Vector& b, double tolerance = 1e-6) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance;
}

// Used only in INFO messages. std::to_string prints six decimals, so a failing row shows, for
// example, (0.500000, 0.500000, 0.125000).
std::string Text(const Vector& v) {
  return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + ")";
}

}  // namespace

// Every row runs twice, untiled and tiled. The coordinates must come out the same both times; only
// the return value changes, being true when tiling is on or when the answer falls inside the unit
// square.
TEST_CASE("projections map points to texture coordinates", "[sampler][projection]") {
  // The fields after inSquare have defaults, so most rows give just five values and override the
  // rest only where a projection needs them.
  struct Row {
    const char* what;
    Int32 type;
    Vector point;
    Vector expected;        // u, v (and w as it came in, or all three for texture space)
    bool inSquare;          // the answer without tiling
    // Only the cubic rows change this; it picks the cube side, and the default +y picks the y
    // side.
    Vector direction = Vector(0, 1, 0);
    // Stands for the surface's own UVW. Its w of 0.125 reappears in the expected value of every
    // projection that keeps w as it came in.
    Vector uvwIn = Vector(0, 0, 0.125);
    // Offsets are subtracted and lengths divide, as in the flat row with offsets (0.1, 0.25) and
    // lengths (0.5, -0.5). There, u = (0.5 - 0.1) / 0.5 = 0.8 and v = (0.5 - 0.25) / -0.5 = -0.5.
    // A zero length gives 0 rather than a division.
    double offsetU = 0, offsetV = 0, lengthU = 1, lengthV = 1;
    // A default Matrix, which the next test case also compares against as the identity, so most
    // rows project world points unmoved.
    Matrix placement = Matrix();
  };
  // A translation only, so the texture-space row's point (1, 2, 3) lands on the placement's
  // origin, (0, 0, 0).
  const Matrix moved(Vector(1, 2, 3));
  // Axes of length 2: the point (2, 2, 0) on this placement projects like (1, 1, 0) on the
  // identity, giving u 1 and v 0.
  const Matrix doubled(Vector(0, 0, 0), Vector(2, 0, 0), Vector(0, 2, 0), Vector(0, 0, 2));
  // The flat rows follow u = (x + 1) / 2 and v = (1 - y) / 2. For example, (2, 0, 0) gives (1.5,
  // 0.5), which lies outside the square and so is refused unless tiled.
  const Row rows[] = {
      {"flat centre", PROJECTION_FLAT, {0, 0, 0}, {0.5, 0.5, 0.125}, true},
      {"flat corner", PROJECTION_FLAT, {1, 1, 0}, {1, 0, 0.125}, true},
      {"flat outside", PROJECTION_FLAT, {2, 0, 0}, {1.5, 0.5, 0.125}, false},
      {"spatial is flat", PROJECTION_SPATIAL, {-1, -1, 5}, {0, 1, 0.125}, true},
      {"flat on a doubled tag", PROJECTION_FLAT, {2, 2, 0}, {1, 0, 0.125}, true, {0, 1, 0}, {0, 0, 0.125}, 0, 0, 1, 1,
       doubled},
      {"flat, no tile length in u", PROJECTION_FLAT, {0.5, 0, 0}, {0, 0.5, 0.125}, true, {0, 1, 0}, {0, 0, 0.125}, 0, 0,
       0, 1},
      {"flat with offsets and lengths", PROJECTION_FLAT, {0, 0, 0}, {0.8, -0.5, 0.125}, false, {0, 1, 0},
       {0, 0, 0.125}, 0.1, 0.25, 0.5, -0.5},
      {"spherical +x", PROJECTION_SPHERICAL, {1, 0, 0}, {0, 0, 0.125}, true},
      {"spherical +z", PROJECTION_SPHERICAL, {0, 0, 1}, {0.25, 0, 0.125}, true},
      {"spherical -z", PROJECTION_SPHERICAL, {0, 0, -1}, {0.75, 0, 0.125}, true},
      {"spherical on the axis", PROJECTION_SPHERICAL, {0, 2, 0}, {0, -0.5, 0.125}, false},
      {"spherical below the axis", PROJECTION_SPHERICAL, {0, -2, 0}, {0, 0.5, 0.125}, true},
      {"spherical at 45 degrees up", PROJECTION_SPHERICAL, {1, 1, 0}, {0, -0.25, 0.125}, false},
      {"spherical, offset wraps", PROJECTION_SPHERICAL, {1, 0, 0}, {0.5, 0, 0.125}, true, {0, 1, 0}, {0, 0, 0.125},
       0.5, 0, 1, 1},
      {"spherical, negative length wraps back", PROJECTION_SPHERICAL, {0, 0, 1}, {0.5, 0, 0.125}, true, {0, 1, 0},
       {0, 0, 0.125}, 0, 0, -1.5, 1},
      {"type 9 is spherical", PROJECTION_SPHERICAL_2, {0, 0, 1}, {0.25, 0, 0.125}, true},
      {"type 12 is spherical", 12, {0, 0, -1}, {0.75, 0, 0.125}, true},
      {"cylindrical", PROJECTION_CYLINDRICAL, {1, 0.5, 0}, {0, -0.25, 0.125}, false},
      {"cylindrical on the axis", PROJECTION_CYLINDRICAL, {0, -1, 0}, {0, 0.5, 0.125}, true},
      {"cubic, y side", PROJECTION_CUBIC, {0.5, 0, 0.5}, {0.25, -0.25, 0.125}, false},
      {"cubic, -y side", PROJECTION_CUBIC, {0.5, 0, 0.5}, {0.25, 0.25, 0.125}, true, {0, -1, 0}},
      {"cubic, x side", PROJECTION_CUBIC, {0, 0.5, 0.4}, {0.2, -0.25, 0.125}, false, {1, 0, 0}},
      {"cubic, -x side", PROJECTION_CUBIC, {0, -0.5, 0.4}, {-0.2, 0.25, 0.125}, false, {-1, 0, 0}},
      {"cubic, -z side", PROJECTION_CUBIC, {0.6, -1, 0}, {0.3, 0.5, 0.125}, true, {0, 0, -1}},
      // Directions as much along two axes as along the third: the later axis wins.
      {"cubic, x and y alike: y side", PROJECTION_CUBIC, {0.5, 0.2, 0.4}, {0.25, -0.2, 0.125}, false, {1, 1, 0}},
      {"cubic, x and z alike: z side", PROJECTION_CUBIC, {0.5, 0.2, 0.4}, {-0.25, -0.1, 0.125}, false, {1, 0, 1}},
      {"cubic, y and z alike: z side", PROJECTION_CUBIC, {0.5, 0.2, 0.4}, {-0.25, -0.1, 0.125}, false, {0, 1, 1}},
      {"uvw keeps the surface's", PROJECTION_UVW, {9, 9, 9}, {0.4, 0.25, 0.7}, true, {0, 1, 0}, {0.3, 0.7, 0.7}, 0.1,
       0.2, 0.5, 2},
      {"frontal is uvw", PROJECTION_FRONTAL, {9, 9, 9}, {0.3, 0.7, 0.125}, true, {0, 1, 0}, {0.3, 0.7, 0.125}},
      {"shrink-wrap top", PROJECTION_SHRINKWRAP, {0, 2, 0}, {0.5, 0.5, 0.125}, true},
      {"shrink-wrap bottom", PROJECTION_SHRINKWRAP, {0, -2, 0}, {1, 0.5, 0.125}, true},
      {"shrink-wrap equator", PROJECTION_SHRINKWRAP, {1, 0, 0}, {0.75, 0.5, 0.125}, true},
      {"shrink-wrap equator +z", PROJECTION_SHRINKWRAP, {0, 0, 1}, {0.5, 0.75, 0.125}, true},
      {"folded, equator", PROJECTION_CUBIC_2, {1, 0, 0}, {0.5, 0.5, 0.125}, true},
      {"folded, top", PROJECTION_CUBIC_2, {0, 0, 1}, {1, 0, 0.125}, true},
      {"folded, bottom", PROJECTION_CUBIC_3, {0, 0, -1}, {0, 1, 0.125}, true},
      {"folded, lengths wrap", PROJECTION_CUBIC_3, {1, 0, 0}, {0.0, 0.0, 0.125}, true, {0, 1, 0}, {0, 0, 0.125}, 0, 0,
       0.5, 0.5},
      {"texture space", PROJECTION_TEXTURE_SPACE, {1, 2, 3}, {0, 0, 0}, true, {0, 1, 0}, {0, 0, 0.125}, 0, 0, 1, 1,
       moved},
  };
  for (const Row& row : rows) {
    TextureProjection projection;
    projection.type = row.type;
    // The projection keeps the placement's inverse, so each point is taken into texture space
    // before the formulas apply.
    projection.inverse = InverseOrIdentity(row.placement);
    projection.offsetU = row.offsetU;
    projection.offsetV = row.offsetV;
    projection.lengthU = row.lengthU;
    projection.lengthV = row.lengthV;
    // The same projection is reused for both passes, and only its tile flag changes between them.
    for (bool tile : {false, true}) {
      projection.tile = tile;
      // ProjectTextureUV writes into uvw, so it is reset each pass; otherwise the tiled pass would
      // start from the untiled result.
      Vector uvw = row.uvwIn;
      const bool answer = ProjectTextureUV(projection, row.point, row.direction, uvw);
      INFO(row.what << (tile ? ", tiled" : "") << ": " << Text(uvw));
      CHECK(Near(uvw, row.expected, 1e-6));
      // Tiling makes every answer acceptable, but without it the outcome depends on the row's own
      // inSquare.
      CHECK(answer == (tile || row.inSquare));
    }
  }
}

// A placement whose z axis is zero has no volume, so it cannot be inverted; InverseOrIdentity
// gives the identity instead of failing.
TEST_CASE("a placement without volume inverts to the identity", "[sampler][projection]") {
  const Matrix flat(Vector(5, 5, 5), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 0));
  CHECK(InverseOrIdentity(flat) == Matrix());
  // A quarter turn about z with axes scaled 2, 2 and 0.5 has determinant 2, so it inverts. The
  // round trip below must return each point within 1e-12.
  const Matrix turned(Vector(1, 2, 3), Vector(0, 2, 0), Vector(-2, 0, 0), Vector(0, 0, 0.5));
  const Matrix inverse = InverseOrIdentity(turned);
  for (const Vector& p : {Vector(0, 0, 0), Vector(1, -2, 7), Vector(0.5, 0.25, -3)})
    CHECK(Near(inverse * (turned * p), p, 1e-12));
}

namespace {

// A material whose colour channel links a shader, free-standing as the host
// keeps them; of the base types, or of types derived from them.
struct Surface {
  fixture::OwnedObject material;
  fixture::OwnedObject shader;
  // With derived true, the material and shader are of the derived types, so SetUpSampler can be
  // shown to accept those as well as the base types.
  explicit Surface(bool derived = false)
      : material(standin::NewObject(derived ? Int32(standin::kSketchMaterial) : Int32(Mmaterial), "Mat")),
        shader(standin::NewObject(derived ? Int32(standin::kLayerShader) : Int32(Xbase), "Shader")) {
    // The shader goes into channel 0, the channel the tests pass to Init.
    standin::SetMaterialShader(material.object, 0, shader.object);
  }
  // The tests write the shader's type id and refuse flag through this container.
  HostContainer ShaderSettings() const { return HostGetParameterContainer(shader.object); }
  BaseList2D* Material() const { return HostAsElement(material.object); }
  BaseList2D* Shader() const { return HostAsElement(shader.object); }
};

struct Document {
  // Freed by the destructor, so every document a test makes is released when the test ends.
  BaseDocument* document = standin::NewDocument();
  ~Document() { standin::FreeDocument(document); }
};

}  // namespace

TEST_CASE("set-up codes of a material channel and of a shader", "[sampler]") {
  fixture::StartedPlugin plugin;
  Document doc;
  Surface surface;
  // Lines logged while the plugin started are cleared, so the line counts below see only what the
  // sampler reports.
  standin::Host::Get().ClearLines();

  SECTION("ready: prepared once, released once by the destructor") {
    {
      OPSampler sampler;
      // The arguments are the material, channel 0, the value 0.5 and the document.
      CHECK(sampler.Init(surface.Material(), 0, 0.5, doc.document) == OPSampler::READY);
      // The shader stays prepared for as long as the sampler lives; the checks after the block
      // show the destructor undoing it exactly once.
      CHECK(standin::ShaderPreparedCount(surface.shader.object) == 1);
      CHECK(sampler.Shader() == surface.Shader());
      CHECK(sampler.Texture()->material == surface.Material());
      // With nothing sampled yet, the sample record's normal is (0, 1, 0).
      CHECK(sampler.Sample().n == Vector(0, 1, 0));
    }
    CHECK(standin::ShaderPreparedCount(surface.shader.object) == 0);
    CHECK(standin::ShaderReleaseCount(surface.shader.object) == 1);
    CHECK(fixture::Lines().empty());
  }
  SECTION("the channel's texture offset goes into the sample record") {
    // The channel's offset is read when Init runs, so it must be set before Init to reach the
    // record.
    HostGetParameterContainer(surface.material.object).SetReal(standin::kMaterialChannelOffset, 0.375);
    OPSampler sampler;
    REQUIRE(sampler.Init(surface.Material(), 0, 0, doc.document) == OPSampler::READY);
    CHECK(sampler.Sample().off == 0.375);
  }
  SECTION("refusals before anything is bound") {
    OPSampler sampler;
    // Channels 13 and -1 are refused as bad input, like a null material or document. Channel 3
    // lies within range, but this test never switches it on, so it is reported as a missing
    // channel instead.
    CHECK(sampler.Init(surface.Material(), 13, 0, doc.document) == OPSampler::NO_INPUT);
    CHECK(sampler.Init(surface.Material(), -1, 0, doc.document) == OPSampler::NO_INPUT);
    CHECK(sampler.Init(nullptr, 0, 0, doc.document) == OPSampler::NO_INPUT);
    CHECK(sampler.Init(surface.Material(), 0, 0, nullptr) == OPSampler::NO_INPUT);
    CHECK(sampler.Init(surface.Material(), 3, 0, doc.document) == OPSampler::NO_CHANNEL);
    CHECK(sampler.InitShader(nullptr, 0, doc.document) == OPSampler::NO_INPUT);
    // Each refusal comes before a shader is bound, so there is nothing to release and no line is
    // logged.
    CHECK(sampler.Shader() == nullptr);
    CHECK(standin::ShaderReleaseCount(surface.shader.object) == 0);
    CHECK(fixture::Lines().empty());
  }
  SECTION("a channel without a shader") {
    // Switches on channel 2, which has no linked shader.
    HostGetParameterContainer(surface.material.object).SetBool(standin::kMaterialChannelOn + 2, true);
    OPSampler sampler;
    CHECK(sampler.Init(surface.Material(), 2, 0, doc.document) == OPSampler::NO_SHADER);
    CHECK(fixture::Lines().empty());
  }
  SECTION("a shader type that cannot be sampled is released and reported once") {
    // A type id the sampler does not sample. The shader is still released, and the failure
    // reported, exactly once.
    surface.ShaderSettings().SetLong(standin::kShaderTypeId, 1007539);
    {
      OPSampler sampler;
      CHECK(sampler.Init(surface.Material(), 0, 0, doc.document) == OPSampler::NO_SHADER);
    }
    CHECK(fixture::CountLines(" OPSampler::Init <<< ") == 1);
    CHECK(standin::ShaderReleaseCount(surface.shader.object) == 1);
    CHECK(standin::ShaderPreparedCount(surface.shader.object) == 0);
  }
  SECTION("a shader the host does not prepare") {
    surface.ShaderSettings().SetBool(standin::kShaderRefuse, true);
    {
      OPSampler sampler;
      // Reached through the material, a refused preparation logs one line and releases the shader
      // once. The direct InitShader below adds neither.
      CHECK(sampler.Init(surface.Material(), 0, 0, doc.document) == OPSampler::NOT_PREPARED);
      CHECK(fixture::CountLines(" OPSampler::Init <<< ") == 1);
      CHECK(standin::ShaderReleaseCount(surface.shader.object) == 1);
      OPSampler direct;
      CHECK(direct.InitShader(surface.Shader(), 0, doc.document) == OPSampler::NOT_PREPARED);
    }
    // The shader's own failure is neither released nor reported, by the sampler or its destructor.
    CHECK(fixture::CountLines(" OPSampler::Init <<< ") == 1);
    CHECK(standin::ShaderReleaseCount(surface.shader.object) == 1);
  }
  SECTION("a shader bound directly") {
    {
      OPSampler sampler;
      // A shader bound without a material leaves the texture record with no material and a channel
      // offset of 0.
      CHECK(sampler.InitShader(surface.Shader(), 0, doc.document) == OPSampler::READY);
      CHECK(sampler.Texture()->material == nullptr);
      CHECK(sampler.Sample().off == 0);
    }
    CHECK(standin::ShaderPreparedCount(surface.shader.object) == 0);
  }
}

TEST_CASE("a sampler without its host records refuses every set-up", "[sampler]") {
  fixture::StartedPlugin plugin;
  Document doc;
  Surface surface;
  // Compared at the end of the test, so that a sampler whose set-up failed part-way has freed
  // every block it took.
  const Int64 blocksBefore = standin::Host::Get().LiveBlocks();
  // Successes allowed before the failing allocation: none (render context),
  // one (texture record), two (object record).
  const Int64 failAfter = GENERATE(0, 1, 2);
  CAPTURE(failAfter);
  {
    // Lets the given number of allocations succeed before the next one fails; GENERATE runs the
    // block once for each case.
    standin::Host::Get().FailAllocationAfter(failAfter);
    OPSampler sampler;
    CHECK(sampler.Init(surface.Material(), 0, 0, doc.document) == OPSampler::NO_RECORD);
    CHECK(sampler.InitShader(surface.Shader(), 0, doc.document) == OPSampler::NO_RECORD);
    // Once set-up has failed, setting a projection is refused even without a tag.
    CHECK(sampler.SetProjection(nullptr) == false);
    CHECK(standin::ShaderPreparedCount(surface.shader.object) == 0);
  }
  // The sampler's destructor has run by this point, whichever allocation failed.
  CHECK(standin::Host::Get().LiveBlocks() == blocksBefore);
}

TEST_CASE("the sampler link binds by element kind and reports what fails", "[sampler]") {
  fixture::StartedPlugin plugin;
  Document doc;
  Surface surface;
  // A null object, which holds the texture tags and also serves as an element of a kind the link
  // does not bind.
  fixture::OwnedObject carrier(standin::NewObject(Onull, "Carrier"));
  standin::Host::Get().ClearLines();
  const char* kNotInit = " Sampler NOT Init !!! ";

  SECTION("nothing linked: no sampler and no line") {
    OPSampler sampler;
    // A null element or a null document yields -1 without logging the not-initialised line; only
    // the failures in the later sections log it.
    CHECK(SetUpSampler(sampler, nullptr, doc.document) == -1);
    CHECK(SetUpSampler(sampler, surface.Material(), nullptr) == -1);
    CHECK(fixture::CountLines(kNotInit) == 0);
  }
  SECTION("a texture tag takes its projection and its material") {
    BaseTag* tag = standin::AddTextureTag(carrier.object, surface.material.object, PROJECTION_FLAT);
    OPSampler sampler;
    // Tags are passed as BaseList2D, as the link stores them; 0 means bound.
    CHECK(SetUpSampler(sampler, reinterpret_cast<BaseList2D*>(tag), doc.document) == 0);
    CHECK(sampler.Texture()->projection == PROJECTION_FLAT);
    CHECK(sampler.Texture()->tag == tag);
    CHECK(fixture::CountLines(kNotInit) == 0);
  }
  SECTION("a texture tag without a material") {
    BaseTag* tag = standin::AddTextureTag(carrier.object, nullptr, PROJECTION_FLAT);
    OPSampler sampler;
    // A tag without a material yields -3 and one not-initialised line.
    CHECK(SetUpSampler(sampler, reinterpret_cast<BaseList2D*>(tag), doc.document) == -3);
    CHECK(fixture::CountLines(kNotInit) == 1);
  }
  SECTION("a material and a shader, of the base types or derived ones") {
    Surface derived(true);
    for (const Surface* s : {&surface, &derived}) {
      OPSampler fromMaterial, fromShader;
      CHECK(SetUpSampler(fromMaterial, s->Material(), doc.document) == 0);
      CHECK(fromMaterial.Texture()->material == s->Material());
      CHECK(SetUpSampler(fromShader, s->Shader(), doc.document) == 0);
      CHECK(fromShader.Shader() == s->Shader());
    }
    CHECK(fixture::CountLines(kNotInit) == 0);
  }
  SECTION("a refused shader and an element of another kind") {
    surface.ShaderSettings().SetBool(standin::kShaderRefuse, true);
    OPSampler fromShader, fromObject;
    // SetUpSampler passes on the sampler's own code for a refused shader, yet still logs its line.
    CHECK(SetUpSampler(fromShader, surface.Shader(), doc.document) == OPSampler::NOT_PREPARED);
    // An element that is neither a tag, a material nor a shader gets -10, which is also stored in
    // the sampler's status.
    CHECK(SetUpSampler(fromObject, HostAsElement(carrier.object), doc.document) == -10);
    CHECK(fromObject.status == -10);
    CHECK(fixture::CountLines(kNotInit) == 2);
  }
}

TEST_CASE("without a texture tag the surface's UVW passes through unchanged", "[sampler]") {
  fixture::StartedPlugin plugin;
  OPSampler sampler;
  // A sampler without a tag defaults to the UVW projection, which returns true and leaves p as the
  // surface gave it, whatever point and direction are passed.
  CHECK(sampler.Texture()->projection == PROJECTION_UVW);
  sampler.Sample().p = Vector(1.75, -0.5, 0.25);
  CHECK(sampler.ProjectUV(Vector(100, 200, 300), Vector(0, 1, 0)));
  CHECK(sampler.Sample().p == Vector(1.75, -0.5, 0.25));
}

namespace {

// A 4 x 4 quad in the z = 0 plane, its UVW running 0 to 1 across it, and the
// input record that a voxelizer would have gathered from it at one voxel per
// unit (voxel coordinates equal world coordinates).
struct QuadScene {
  Document doc;
  Surface surface;
  BaseObject* quad;
  MeshInput input;
  OPSampler sampler;

  // A uvwRecords of 0 makes a quad without a UVW tag; withRecords false leaves the input's points
  // and polygons empty, so the sampler must read the corners from the object's tags.
  explicit QuadScene(bool withRecords = true, Int32 uvwRecords = 1) {
    quad = standin::NewPolygonObject({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {{0, 1, 2, 3}}, "Quad");
    standin::InsertObject(doc.document, quad);
    if (uvwRecords > 0) {
      BaseTag* uvw = HostAddTag(quad, Tuvw, uvwRecords);
      auto* records = static_cast<UVWStruct*>(HostTagWrite(uvw));
      // The corners a, b, c and d map onto the unit square, so a world point (x, y, 0) on the quad
      // has UVW (x / 4, y / 4, 0).
      records[0] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    }
    // With offset 0 and scale 1, voxel coordinates equal world coordinates, which is why Sample
    // passes the same numbers as both.
    input.offset = Vector(0, 0, 0);
    input.scale = Vector(1, 1, 1);
    MeshInputSource source;
    source.object = quad;
    input.sources.Append(source);
    if (withRecords) {
      for (const MeshPoint& p : {MeshPoint{0, 0, 0}, MeshPoint{4, 0, 0}, MeshPoint{4, 4, 0}, MeshPoint{0, 4, 0}})
        input.points.Append(p);
      input.polygons.Append(MeshPolygon{0, 1, 2, 3});
    }
    sampler.input = &input;
    // Init's code is kept as the status; the tests require it to be 0 before sampling.
    sampler.status = sampler.Init(surface.Material(), 0, 0, doc.document);
  }

  // A second input object after the first: a quad 10 units along x whose
  // polygon has the id 1, its UVW w 0.5 where the first's is 0.
  BaseObject* AddSecondQuad(bool withRecords) {
    BaseObject* second =
        standin::NewPolygonObject({{10, 0, 0}, {14, 0, 0}, {14, 4, 0}, {10, 4, 0}}, {{0, 1, 2, 3}}, "Second");
    standin::InsertObject(doc.document, second);
    BaseTag* uvw = HostAddTag(second, Tuvw, 1);
    static_cast<UVWStruct*>(HostTagWrite(uvw))[0] = {{0, 0, 0.5}, {1, 0, 0.5}, {1, 1, 0.5}, {0, 1, 0.5}};
    MeshInputSource source;
    source.object = second;
    // The second quad's points follow the first's four in input.points. With firstPolygon 1,
    // polygon id 1 refers to this source's polygon 0.
    source.firstPoint = 4;
    source.firstPolygon = 1;
    source.polygonCount = 1;
    input.sources.Append(source);
    if (withRecords) {
      for (const MeshPoint& p :
           {MeshPoint{10, 0, 0}, MeshPoint{14, 0, 0}, MeshPoint{14, 4, 0}, MeshPoint{10, 4, 0}})
        input.points.Append(p);
      // The indices point into the shared point list, past the first quad's four points.
      input.polygons.Append(MeshPolygon{4, 5, 6, 7});
    }
    return second;
  }
};

// The defaults are sentinels: -7 and (-1, -1, -1) show which outputs SamplePolygon left unwritten.
struct Sampled {
  Int32 result;
  Int32 source = -7;
  Vector colour{-1, -1, -1};
  Vector uvw{-1, -1, -1};
};

// Passes the voxel both as grid indices and as a world position; the two coincide in QuadScene.
Sampled Sample(OPSampler& sampler, Int32 x, Int32 y, Int32 z, Int32 id) {
  Sampled s{};
  const Int32 voxel[3] = {x, y, z};
  s.source = -7;
  s.colour = Vector(-1, -1, -1);
  s.uvw = Vector(-1, -1, -1);
  // The return value is 1 when a sample was taken and 0 when the id or the corners fall outside
  // the input.
  s.result = sampler.SamplePolygon(voxel, Vector(x, y, z), id, &s.colour, &s.source, &s.uvw);
  return s;
}

const Vector kUntouched(-1, -1, -1);

}  // namespace

TEST_CASE("a voxel samples its source polygon at the nearest point", "[sampler]") {
  fixture::StartedPlugin plugin;
  // Runs the case once with the input's records and once with the object's tags, which must agree.
  const bool withRecords = GENERATE(true, false);
  INFO((withRecords ? "corners from the input record" : "corners from the object's tags"));
  QuadScene scene(withRecords);
  REQUIRE(scene.sampler.status == 0);

  struct Row {
    const char* what;
    Int32 x, y, z;
    Vector uvw;
  };
  // The UVW comes from the nearest point on the quad. For example, (2, 1, 3) drops to (2, 1, 0),
  // giving (0.5, 0.25); (2, -3, 1) is clamped to the edge at (2, 0, 0); and (6, 7, 0) goes to the
  // corner (4, 4).
  const Row rows[] = {
      {"inside the first triangle", 3, 1, 0, {0.75, 0.25, 0}},
      {"inside the second triangle", 1, 3, 0, {0.25, 0.75, 0}},
      {"above the quad", 2, 1, 3, {0.5, 0.25, 0}},
      {"on the outer edge", 2, 0, 0, {0.5, 0, 0}},
      {"beyond an edge", 2, -3, 1, {0.5, 0, 0}},
      {"beyond a corner", 6, 7, 0, {1, 1, 0}},
      {"on the diagonal", 2, 2, 0, {0.5, 0.5, 0}},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    const Sampled s = Sample(scene.sampler, row.x, row.y, row.z, 0);
    CHECK(s.result == 1);
    // The source written is the index of the input object the id falls in; here that is the first.
    CHECK(s.source == 0);
    CHECK(Near(s.uvw, row.uvw, 1e-6));
    // The stand-in's shader shows the UVW point it was sampled at.
    CHECK(Near(s.colour, row.uvw, 1e-6));
  }
}

TEST_CASE("a voxel of a later input object samples that object's polygon", "[sampler]") {
  fixture::StartedPlugin plugin;
  const bool withRecords = GENERATE(true, false);
  INFO((withRecords ? "corners from the input record" : "corners from the object's tags"));
  QuadScene scene(withRecords);
  scene.AddSecondQuad(withRecords);
  // The nearest point to (13, 1, 2) is (13, 1, 0), which is (3, 1) within the second quad. That
  // gives u 0.75 and v 0.25, with the second quad's w of 0.5.
  const Sampled s = Sample(scene.sampler, 13, 1, 2, 1);
  CHECK(s.result == 1);
  CHECK(s.source == 1);
  CHECK(Near(s.uvw, Vector(0.75, 0.25, 0.5)));
  CHECK(Near(s.colour, Vector(0.75, 0.25, 0.5)));
}

TEST_CASE("a voxel as near to both triangles of a quad takes the first", "[sampler]") {
  fixture::StartedPlugin plugin;
  QuadScene scene(true);
  // Folded along a-c: the first triangle lies in z = 0, the second in y = 0,
  // and (2, -1, 1) is 1 from each, nearest to (2, -1, 0) and (2, 0, 1).
  const MeshPoint folded[4] = {{0, 0, 0}, {2, -2, 0}, {4, 0, 0}, {2, 0, 2}};
  // Only the input's records are bent; the UVW tag keeps the flat quad's corners, so the expected
  // UVW shows which triangle was chosen.
  for (int k = 0; k < 4; ++k) scene.input.points[k] = folded[k];
  const Sampled s = Sample(scene.sampler, 2, -1, 1, 0);
  CHECK(s.result == 1);
  CHECK(Near(s.uvw, Vector(0.75, 0.25, 0)));  // b * 0.5 + c * 0.25; the second would give (0.25, 0.75, 0)
}

TEST_CASE("a triangle never consults a second triangle", "[sampler]") {
  fixture::StartedPlugin plugin;
  QuadScene scene(false);
  // Make the polygon a triangle (c == d); its UVW record keeps a distinct fourth corner.
  auto* polygons = static_cast<CPolygon*>(HostTagDataWrite(scene.quad, Tpolygon));
  polygons[0].d = polygons[0].c;
  // The nearest point of the triangle (0, 0), (4, 0), (4, 4) to (0, 4) is (2, 2), the foot of the
  // perpendicular onto a-c. The UVW record's fourth corner, (0, 1), is never used.
  const Sampled s = Sample(scene.sampler, 0, 4, 0, 0);  // the quad's fourth corner
  CHECK(s.result == 1);
  CHECK(Near(s.uvw, Vector(0.5, 0.5, 0)));  // the nearest point of (a, b, c): the middle of a-c
}

TEST_CASE("ids and corners outside the input give no sample", "[sampler]") {
  fixture::StartedPlugin plugin;
  SECTION("input records") {
    QuadScene scene(true);
    // An id past the records gives no sample, yet the source is still written as 0.
    const Sampled past = Sample(scene.sampler, 1, 1, 0, 5);  // an id of another input, past the records
    CHECK(past.result == 0);
    CHECK(past.source == 0);
    CHECK(past.uvw == kUntouched);
    CHECK(past.colour == kUntouched);

    // Only the third corner is out of range; that is enough to refuse the whole polygon.
    scene.input.polygons[0].c = 99;  // a corner past the points
    const Sampled corner = Sample(scene.sampler, 1, 1, 0, 0);
    CHECK(corner.result == 0);
    CHECK(corner.uvw == kUntouched);

    // With two invalid corners the polygon is a segment and has no nearest triangle point.
    scene.input.polygons[0] = MeshPolygon{0, 1, INVALID_IDX, INVALID_IDX};  // a segment
    CHECK(Sample(scene.sampler, 1, 1, 0, 0).result == 0);
  }
  SECTION("object tags") {
    QuadScene scene(false);
    // Only one polygon exists in the tag, so id 1 lies past it.
    const Sampled past = Sample(scene.sampler, 1, 1, 0, 1);
    CHECK(past.result == 0);
    CHECK(past.uvw == kUntouched);
    auto* polygons = static_cast<CPolygon*>(HostTagDataWrite(scene.quad, Tpolygon));
    // A corner past the object's four points is refused just as it is in the records.
    polygons[0].b = 40;
    CHECK(Sample(scene.sampler, 1, 1, 0, 0).result == 0);
  }
  SECTION("the invalid id has no source") {
    QuadScene scene(true);
    // Unlike an out-of-range id, the invalid id still counts as a sample, but with source -1 and
    // no UVW.
    const Sampled s = Sample(scene.sampler, 1, 1, 0, static_cast<Int32>(INVALID_IDX));
    CHECK(s.result == 1);
    CHECK(s.source == -1);
    CHECK(s.uvw == kUntouched);
  }
  SECTION("without an input record") {
    QuadScene scene(true);
    // Without an input record there is nothing to map the id to, so no sample is taken.
    scene.sampler.input = nullptr;
    CHECK(Sample(scene.sampler, 1, 1, 0, 0).result == 0);
  }
}

TEST_CASE("without UVWs or a ready shader less is written", "[sampler]") {
  fixture::StartedPlugin plugin;
  SECTION("no UVW tag: neither UVW nor colour") {
    // Without UVWs there is nothing to give the shader, so the colour stays unwritten too, though
    // the sample and its source are still reported.
    QuadScene scene(true, 0);
    const Sampled s = Sample(scene.sampler, 1, 1, 0, 0);
    CHECK(s.result == 1);
    CHECK(s.source == 0);
    CHECK(s.uvw == kUntouched);
    CHECK(s.colour == kUntouched);
  }
  SECTION("a UVW tag shorter than the polygons is read only as far as it goes") {
    QuadScene scene(true);
    // A second polygon, without a UVW record of its own.
    HostResizeGeometry(scene.quad, 4, 2);
    static_cast<CPolygon*>(HostTagDataWrite(scene.quad, Tpolygon))[1] = {0, 1, 2, 2};
    // The input's second polygon matches the tag's triangle, so id 1 reaches a polygon that has no
    // UVW record.
    scene.input.polygons.Append(MeshPolygon{0, 1, 2, INVALID_IDX});
    const Sampled s = Sample(scene.sampler, 3, 1, 0, 1);
    CHECK(s.result == 1);
    CHECK(s.uvw == kUntouched);
    CHECK(s.colour == kUntouched);
  }
  SECTION("a sampler that is not ready gives UVW but no colour") {
    QuadScene scene(true);
    // Only the status is forced; the bound shader is untouched. Colour is written only while the
    // status says the sampler is ready.
    scene.sampler.status = OPSampler::NOT_PREPARED;
    const Sampled s = Sample(scene.sampler, 3, 1, 0, 0);
    CHECK(s.result == 1);
    CHECK(Near(s.uvw, Vector(0.75, 0.25, 0)));
    CHECK(s.colour == kUntouched);
  }
  SECTION("a source that is not a polygon object") {
    QuadScene scene(true);
    // A spline stands in the place of the polygon source, so the object cannot supply UVWs, and
    // only the sample and its source are written.
    fixture::OwnedObject spline(standin::NewSplineObject({{0, 0, 0}, {1, 0, 0}}, {}, false));
    scene.input.sources[0].object = spline.object;
    const Sampled s = Sample(scene.sampler, 1, 1, 0, 0);
    CHECK(s.result == 1);
    CHECK(s.source == 0);
    CHECK(s.uvw == kUntouched);
  }
}

TEST_CASE("a texture tag's projection decides the colour's coordinates", "[sampler]") {
  fixture::StartedPlugin plugin;
  QuadScene scene(true);
  // A flat projection whose tag spans the quad: texture space -1..1 over world 0..4.
  BaseTag* tag = standin::AddTextureTag(scene.quad, scene.surface.material.object, PROJECTION_FLAT);
  // With the origin at (2, 2, 0) and axes of length 2, world 0..4 maps to -1..1. The voxel (3, 1,
  // 2) samples at (3, 1, 0), which maps to (0.5, -0.5), so u = 1.5 / 2 and v = 1.5 / 2.
  HostContainer(standin::TagSettings(tag))
      .SetMatrix(standin::kTextureMatrix, Matrix(Vector(2, 2, 0), Vector(2, 0, 0), Vector(0, 2, 0), Vector(0, 0, 2)));
  OPSampler sampler;
  // The input must be set on this new sampler before it can sample polygons.
  sampler.input = &scene.input;
  REQUIRE(SetUpSampler(sampler, reinterpret_cast<BaseList2D*>(tag), scene.doc.document) == 0);
  const Sampled s = Sample(sampler, 3, 1, 2, 0);
  // The UVW output stays the surface's own; only the coordinates passed for colour go through the
  // tag's projection.
  CHECK(Near(s.uvw, Vector(0.75, 0.25, 0)));
  // u = (x / 4), v = 1 - (y / 4), w kept from the surface.
  CHECK(Near(s.colour, Vector(0.75, 0.75, 0)));
}
