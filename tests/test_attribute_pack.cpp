// The attribute pack: slot layout over the attribute types, the setters at
// unaligned offsets, boxed values, clearing the record, and the writes onto
// object copies, instances and particles.
#include <catch2/catch.hpp>

#include <map>
#include <string>
#include <vector>

#include "OrnLib/AttributePack.h"
#include "support/PluginFixture.h"

namespace {

// One attribute to declare, given to CalcTypeSize as type, subtype and name, in that order.
struct Declared {
  Int32 type;
  Int32 subType;
  const char* name;
};

// Declares the attributes in order and answers their indices.
std::vector<Int32> Declare(AttributePack& pack, const std::vector<Declared>& attributes) {
  std::vector<Int32> indices;
  // CalcTypeSize answers the new attribute's index, or -1 in the cases tested below: a first
  // attribute of no bytes, or no memory.
  for (const Declared& a : attributes) indices.push_back(pack.CalcTypeSize(a.type, a.subType, String(a.name)));
  return indices;
}

// Each descriptor's byte offset, in declaration order.
std::vector<Int32> OffsetsOf(const AttributePack& pack) {
  std::vector<Int32> offsets;
  for (Int32 i = 0; i < pack.Count(); ++i) offsets.push_back(pack.Descriptor(i)->offset);
  return offsets;
}

// The builder's four attributes; the middle field is the subtype, 2 for Color and 4 for UVW.
const std::vector<Declared> kBuilderAttributes{
    {DA_LONG, 0, "PolyId"}, {DA_COLOR, 2, "Color"}, {DA_VECTOR, 0, "Voxel"}, {DA_VECTOR, 4, "UVW"}};

}  // namespace

TEST_CASE("each attribute type gets its slot size; slots follow one another unaligned", "[pack]") {
  fixture::StartedPlugin plugin;
  struct Row {
    Int32 type;
    Int32 slot;
  };
  // Expected slot size for each type; the bare numbers are type codes taken as they stand.
  const Row rows[] = {{DA_COLOR, 24}, {DA_LONG, 4},        {DA_REAL, 8},       {20, 4},          {22, 16},
                      {DA_VECTOR, 24}, {25, 96},           {26, 8},            {DA_STRING, 24},  {DA_FILENAME, 48},
                      {DA_CONTAINER, 32}, {400006005, 24}};
  // Cleared so the final check catches any line sent to the host while the types are declared.
  standin::Host::Get().ClearLines();
  for (const Row& row : rows) {
    CAPTURE(row.type);
    // Behind a 4-byte integer, so every slot but the first starts at an odd multiple of 4.
    AttributePack pack;
    REQUIRE(pack.CalcTypeSize(DA_LONG, 0, String("first")) == 0);
    REQUIRE(pack.CalcTypeSize(row.type, 0, String("second")) == 1);
    // Offset 4 for every type: each slot follows the 4-byte integer directly, with no padding to
    // its own alignment.
    CHECK(pack.Descriptor(1)->offset == 4);
    CHECK(pack.Descriptor(1)->size == row.slot);
    // The record is the sum of the slots, for example 4 + 24 = 28 bytes behind a colour.
    CHECK(pack.RecordSize() == 4 + row.slot);
    CHECK(pack.Record() != nullptr);
  }
  CHECK(fixture::Lines().empty());
}

TEST_CASE("the builder's attributes: offsets and record sizes", "[pack]") {
  fixture::StartedPlugin plugin;
  SECTION("with the polygon id") {
    AttributePack pack;
    CHECK(Declare(pack, kBuilderAttributes) == std::vector<Int32>{0, 1, 2, 3});
    // Offsets are running sums of the slot sizes: 4 after the id, 28 = 4 + 24 after the colour,
    // and 52 = 28 + 24 after the voxel vector, with 52 + 24 = 76 bytes in all.
    CHECK(OffsetsOf(pack) == std::vector<Int32>{0, 4, 28, 52});
    CHECK(pack.RecordSize() == 76);
  }
  SECTION("without it") {
    AttributePack pack;
    CHECK(Declare(pack, {kBuilderAttributes.begin() + 1, kBuilderAttributes.end()}) == std::vector<Int32>{0, 1, 2});
    // Without the 4-byte id, the three 24-byte vectors sit at 0, 24 and 48, which is 72 bytes.
    CHECK(OffsetsOf(pack) == std::vector<Int32>{0, 24, 48});
    CHECK(pack.RecordSize() == 72);
  }
  SECTION("a first attribute of no bytes makes no record") {
    AttributePack pack;
    // A zero-size first attribute answers -1 and allocates no record, yet it still counts as
    // declared.
    CHECK(pack.CalcTypeSize(DA_NIL, 0, String("nothing")) == -1);
    CHECK(pack.Record() == nullptr);
    CHECK(pack.Count() == 1);
  }
  SECTION("an unknown type is reported and still appended, without bytes") {
    AttributePack pack;
    pack.CalcTypeSize(DA_LONG, 0, String("PolyId"));
    // The unknown type still gets index 1 and is reported once on the host's lines; it adds no
    // bytes, so the record stays at the id's 4.
    CHECK(pack.CalcTypeSize(7777, 0, String("odd")) == 1);
    CHECK(fixture::CountLines(" CalcTypeSize() Not Supported Type  7777") == 1);
    CHECK(pack.Descriptor(1)->size == 0);
    CHECK(pack.RecordSize() == 4);
  }
}

TEST_CASE("setters write their kind into matching slots only", "[pack]") {
  fixture::StartedPlugin plugin;
  AttributePack pack;
  // Indices 0 to 3 land at offsets 0, 4, 28 and 36, because the real's slot is 8 bytes.
  const std::vector<Int32> at = Declare(pack, {{DA_LONG, 0, "PolyId"},
                                               {DA_COLOR, 2, "Color"},
                                               {DA_REAL, 0, "Weight"},
                                               {DA_VECTOR, 0, "Voxel"}});
  void* record = pack.Record();
  REQUIRE(record != nullptr);

  // All ones checks that the full 32 bits survive the write and the read at the unaligned offsets.
  CHECK(pack.SetUInt(record, at[0], 0xFFFFFFFFu));
  CHECK(pack.SetVector(record, at[1], Vector(0.25, 0.5, 0.75)));
  CHECK(pack.SetReal(record, at[2], -2.5));
  CHECK(pack.SetVector(record, at[3], Vector(1, -2, 3)));
  // The getters take no record pointer; they read the pack's current record.
  CHECK(pack.GetUInt(at[0]) == 0xFFFFFFFFu);
  CHECK(pack.GetVector(at[1]) == Vector(0.25, 0.5, 0.75));
  CHECK(pack.GetReal(at[2]) == -2.5);
  CHECK(pack.GetVector(at[3]) == Vector(1, -2, 3));

  // A value of another kind leaves the slot alone but is no failure.
  CHECK(pack.SetVector(record, at[0], Vector(9, 9, 9)));
  CHECK(pack.SetReal(record, at[1], 9.0));
  // The earlier values are still there, so the mismatched setters wrote nothing even though they
  // answered true.
  CHECK(pack.GetUInt(at[0]) == 0xFFFFFFFFu);
  CHECK(pack.GetVector(at[1]) == Vector(0.25, 0.5, 0.75));

  // No attribute, no record: nothing is written.
  CHECK_FALSE(pack.SetUInt(record, -1, 1));
  // Index 4 is one past the four declared attributes, and -1 is what a failed declare answers.
  CHECK_FALSE(pack.SetUInt(record, 4, 1));
  CHECK_FALSE(pack.SetUInt(nullptr, at[0], 1));
  CHECK(pack.GetUInt(at[0]) == 0xFFFFFFFFu);
}

TEST_CASE("adding an attribute carries the values written so far into the new record", "[pack]") {
  fixture::StartedPlugin plugin;
  // Counted first, so the check after the block shows the pack released everything it took.
  const Int64 blocksBefore = standin::Host::Get().LiveBlocks();
  {
    AttributePack pack;
    const Int32 id = pack.CalcTypeSize(DA_LONG, 0, String("PolyId"));
    pack.SetUInt(pack.Record(), id, 12);
    // Declaring after a write must carry the stored id into the larger record; the new vector slot
    // reads as zero.
    const Int32 voxel = pack.CalcTypeSize(DA_VECTOR, 0, String("Voxel"));
    CHECK(pack.GetUInt(id) == 12);
    CHECK(pack.GetVector(voxel) == Vector());
    // Only one pool block is in use, so the old record went back to the pool when the larger one
    // was taken.
    CHECK(standin::PoolBlocksTaken(pack.Pool()) == 1);
  }
  CHECK(standin::Host::Get().LiveBlocks() == blocksBefore);
  // No pool outlives its pack.
  CHECK(standin::LivePoolCount() == 0);
}

TEST_CASE("boxed values are made on the first store and destroyed with the record", "[pack]") {
  fixture::StartedPlugin plugin;
  const Int64 blocksBefore = standin::Host::Get().LiveBlocks();
  {
    AttributePack pack;
    pack.CalcTypeSize(DA_LONG, 0, String("PolyId"));
    const Int32 real = pack.CalcTypeSize(BOXED_VALUE_TYPE, 0, String("Boxed real"));
    const Int32 vector = pack.CalcTypeSize(BOXED_VALUE_TYPE, 0, String("Boxed vector"));
    // Declaring a boxed type is reported as not supported, once per declaration, yet it still gets
    // a slot the size of a pointer.
    CHECK(fixture::CountLines(" CalcTypeSize() Not Supported Type  1025893") == 2);
    REQUIRE(pack.Descriptor(real)->size == static_cast<short>(sizeof(void*)));
    standin::Host::Get().ClearLines();

    // A double is as wide as the slot's pointer; it must go into the box all the same.
    CHECK(pack.SetReal(pack.Record(), real, 0.5));
    // A second store into the same box makes no new box; the lines checked below show one creation
    // per attribute.
    CHECK(pack.SetReal(pack.Record(), real, 1.5));
    CHECK(pack.GetReal(real) == 1.5);
    CHECK(pack.SetVector(pack.Record(), vector, Vector(1, 2, 3)));
    CHECK(pack.GetVector(vector) == Vector(1, 2, 3));
    // A box holds one kind: a vector is not forced into the double's box.
    CHECK(pack.SetVector(pack.Record(), real, Vector(7, 7, 7)));
    // The double's box is unchanged by the vector store of the other kind.
    CHECK(pack.GetReal(real) == 1.5);

    const std::vector<std::string> lines = fixture::Lines();
    // Exactly two box creations were logged, the double's first and then the vector's.
    REQUIRE(lines.size() == 2);
    CHECK(lines[0].rfind(" new ka_any ", 0) == 0);
    CHECK(lines[0].find("  8<>8  type 1025893 ") != std::string::npos);
    CHECK(lines[1].find("  24<>8  type 1025893 ") != std::string::npos);
    // Clearing destroys both boxes, after which the block count returns to its starting value.
    pack.ClearRecord(pack.Record());
  }
  CHECK(standin::Host::Get().LiveBlocks() == blocksBefore);
}

TEST_CASE("a record cleared twice goes back to the pool once", "[pack]") {
  fixture::StartedPlugin plugin;
  const Int64 blocksBefore = standin::Host::Get().LiveBlocks();
  {
    AttributePack pack;
    Declare(pack, kBuilderAttributes);
    pack.CalcTypeSize(DA_STRING, 0, String("Label"));
    pack.CalcTypeSize(BOXED_VALUE_TYPE, 0, String("Boxed"));
    // Index 5 is the boxed attribute, after the four builder attributes and the label, so this
    // store creates its box.
    pack.SetReal(pack.Record(), 5, 2.0);
    standin::Host::Get().ClearLines();
    void* record = pack.Record();
    // The first clear releases the record along with its boxed value and leaves the pack with no
    // record.
    pack.ClearRecord(record);
    CHECK(pack.Record() == nullptr);
    pack.ClearRecord(record);  // a stale pointer is no record of the pack any more
    // Clearing the pack's now-null record changes nothing either.
    pack.ClearRecord(pack.Record());
    // Zero blocks taken shows the record went back to the pool once, not three times.
    CHECK(standin::PoolBlocksTaken(pack.Pool()) == 0);
    // Writes after the clear find no record.
    CHECK_FALSE(pack.SetUInt(pack.Record(), 0, 1));
  }  // the destructor finds nothing left to release
  CHECK(fixture::Lines().empty());
  CHECK(standin::Host::Get().LiveBlocks() == blocksBefore);
}

TEST_CASE("reset drops the attributes and starts over", "[pack]") {
  fixture::StartedPlugin plugin;
  AttributePack pack;
  Declare(pack, kBuilderAttributes);
  // Reset drops every descriptor and the record but keeps the pool, so the next declare starts
  // again at index 0, offset 0.
  pack.Reset();
  CHECK(pack.Count() == 0);
  CHECK(pack.Record() == nullptr);
  CHECK(pack.Pool() != nullptr);
  CHECK(pack.CalcTypeSize(DA_REAL, 0, String("Weight")) == 0);
  // 8 bytes is the new real's slot alone; nothing of the old layout remains.
  CHECK(pack.RecordSize() == 8);
  CHECK(standin::LivePoolCount() == 1);
}

TEST_CASE("without memory the pack has no record and every setter fails", "[pack]") {
  fixture::StartedPlugin plugin;
  SECTION("no pool") {
    // The first allocation to fail is the pack's pool, so every later declare answers -1.
    standin::Host::Get().FailAllocationAfter(0);
    AttributePack pack;
    CHECK(pack.Pool() == nullptr);
    CHECK(pack.CalcTypeSize(DA_LONG, 0, String("PolyId")) == -1);
  }
  SECTION("no record") {
    AttributePack pack;
    standin::Host::Get().FailAllocationAfter(1);  // the descriptor array grows; the record fails
    CHECK(pack.CalcTypeSize(DA_LONG, 0, String("PolyId")) == -1);
    CHECK(pack.Record() == nullptr);
    CHECK_FALSE(pack.SetUInt(pack.Record(), 0, 1));
    // A getter with no record to read answers 0.
    CHECK(pack.GetUInt(0) == 0);
  }
}

TEST_CASE("FormatVector writes the components with the given places", "[pack]") {
  fixture::StartedPlugin plugin;
  // Zero places prints whole numbers with no decimals, and two places pads each component to two
  // decimals.
  CHECK(FormatVector(Vector(1, -2, 3), 0).Utf8() == "(1, -2, 3)");
  CHECK(FormatVector(Vector(0.5, 0.25, 0), 2).Utf8() == "(0.50, 0.25, 0.00)");
}

namespace {

// A copy of the builder's record for one voxel, applied onto an object.
struct BuilderRecord {
  AttributePack pack;
  std::vector<Int32> at;
  // at holds the declared indices in list order, so at[i] is attribute i of the given list.
  explicit BuilderRecord(const std::vector<Declared>& attributes = kBuilderAttributes)
      : at(Declare(pack, attributes)) {}
};

BaseObject* NewTexturedQuads() {
  // Two quads sharing an edge, with a UVW tag holding one record per polygon.
  BaseObject* quads = standin::NewPolygonObject({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}},
                                                {{0, 1, 2, 3}, {1, 4, 5, 2}}, "Quads");
  HostAddTag(quads, Tuvw, 2);
  return quads;
}

}  // namespace

TEST_CASE("a copy gets the display colour, its UVWs and name suffixes in attribute order", "[pack]") {
  fixture::StartedPlugin plugin;
  SECTION("polygon id alone") {
    BuilderRecord r({{DA_LONG, 0, "PolyId"}});
    fixture::OwnedObject cube(standin::NewObject(Ocube, "Cube"));
    r.pack.SetUInt(r.pack.Record(), r.at[0], 12);
    // The same object fills all five targets; each attribute named in the name gets a
    // "_Name=value" suffix.
    CHECK(r.pack.ApplyToObject(&cube.object, &cube.object, &cube.object, &cube.object, &cube.object));
    CHECK(standin::NameOf(cube.object) == "Cube_PolyId=12");
  }
  SECTION("all four on a textured polygon object") {
    BuilderRecord r;
    fixture::OwnedObject quads(NewTexturedQuads());
    r.pack.SetUInt(r.pack.Record(), r.at[0], 3);
    r.pack.SetVector(r.pack.Record(), r.at[1], Vector(1, 0.5, 0));
    r.pack.SetVector(r.pack.Record(), r.at[2], Vector(4, 5, 6));
    r.pack.SetVector(r.pack.Record(), r.at[3], Vector(0.25, 0.75, 0));
    BaseObject** o = &quads.object;
    r.pack.ApplyToObject(o, o, o, o, o);
    // Only the id and the voxel appear in the name; colour and UVW go to the display colour and
    // the tag instead.
    CHECK(standin::NameOf(quads.object) == "Quads_PolyId=3_Voxel=(4, 5, 6)");
    const ObjectColorProperties colour = standin::DisplayColorOf(quads.object);
    CHECK(colour.color == Vector(1, 0.5, 0));
    // 2 is the use-colour value found after a colour write; the last section shows 0 where no
    // colour was written.
    CHECK(colour.usecolor == 2);
    BaseTag* uvw = HostGetTag(quads.object, Tuvw, 0);
    const auto* records = static_cast<const UVWStruct*>(HostTagRead(uvw));
    // Every corner of both polygons gets the one UVW value.
    for (Int32 p = 0; p < 2; ++p) {
      const Vector w(0.25, 0.75, 0);
      CHECK((records[p].a == w && records[p].b == w && records[p].c == w && records[p].d == w));
    }
  }
  SECTION("UVW is ignored by objects that cannot hold it") {
    BuilderRecord r({{DA_VECTOR, 4, "UVW"}});
    r.pack.SetVector(r.pack.Record(), r.at[0], Vector(0.5, 0.5, 0));
    fixture::OwnedObject null(standin::NewObject(Onull, "Null"));
    fixture::OwnedObject bare(standin::NewPolygonObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2, 2}}, "Bare"));
    // Neither a null object nor a polygon object without a UVW tag is changed: no name suffix is
    // added, and no tag either.
    r.pack.ApplyToObject(&null.object, &null.object, &null.object, &null.object, &null.object);
    r.pack.ApplyToObject(&bare.object, &bare.object, &bare.object, &bare.object, &bare.object);
    CHECK(standin::NameOf(null.object) == "Null");
    CHECK(standin::NameOf(bare.object) == "Bare");
    CHECK(HostGetTag(bare.object, Tuvw, 0) == nullptr);
  }
  SECTION("a UVW tag shorter than the polygons is written only as far as it goes") {
    BuilderRecord r({{DA_VECTOR, 4, "UVW"}});
    r.pack.SetVector(r.pack.Record(), r.at[0], Vector(0.5, 0.5, 0));
    fixture::OwnedObject quads(standin::NewPolygonObject(
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}}, {{0, 1, 2, 3}, {1, 4, 5, 2}}, "Quads"));
    // A UVW tag of one record on a two-polygon object; only that record is written.
    HostAddTag(quads.object, Tuvw, 1);
    r.pack.ApplyToObject(&quads.object, &quads.object, &quads.object, &quads.object, &quads.object);
    const auto* records = static_cast<const UVWStruct*>(HostTagRead(HostGetTag(quads.object, Tuvw, 0)));
    CHECK(records[0].a == Vector(0.5, 0.5, 0));
  }
  SECTION("real values are written with seven places; a null target is passed over") {
    BuilderRecord r({{DA_REAL, 0, "Weight"}, {DA_COLOR, 2, "Color"}});
    r.pack.SetReal(r.pack.Record(), r.at[0], 0.5);
    fixture::OwnedObject cube(standin::NewObject(Ocube, "Cube"));
    BaseObject* none = nullptr;
    // A pointer to null and a null pointer are both missing targets, and each is skipped without
    // failing the call.
    r.pack.ApplyToObject(&cube.object, &cube.object, &cube.object, &none, nullptr);
    // The real 0.5 is written with seven decimal places.
    CHECK(standin::NameOf(cube.object) == "Cube_Weight=0.5000000");
    CHECK(standin::DisplayColorOf(cube.object).usecolor == 0);
  }
}

TEST_CASE("an instance gets value suffixes without attribute names, UVW among them", "[pack]") {
  fixture::StartedPlugin plugin;
  BuilderRecord r;
  fixture::OwnedObject instance(standin::NewObject(Oinstance));
  const std::string own = standin::NameOf(instance.object);
  r.pack.SetUInt(r.pack.Record(), r.at[0], 12);
  r.pack.SetVector(r.pack.Record(), r.at[1], Vector(0, 0, 1));
  r.pack.SetVector(r.pack.Record(), r.at[2], Vector(-1, 0, 2));
  r.pack.SetVector(r.pack.Record(), r.at[3], Vector(1, 0, 0));
  BaseObject** o = &instance.object;
  CHECK(r.pack.ApplyToInstance(o, o, o, o, o));
  // Instance suffixes hold bare values in attribute order, UVW included and colour left out, after
  // the instance's own name.
  CHECK(standin::NameOf(instance.object) == own + "_12_(-1, 0, 2)_(1, 0, 0)");
  CHECK(standin::DisplayColorOf(instance.object).color == Vector(0, 0, 1));
  CHECK(standin::DisplayColorOf(instance.object).usecolor == 2);
}

namespace {

// A particle library that records its channels and the values written.
struct FakeParticles {
  struct Channel {
    std::string name;
    Int32 type;
  };
  std::vector<Channel> channels;
  struct Write {
    Int32 particle, channel, valueType;
    std::vector<double> values;
  };
  std::vector<Write> writes;
  bool refuseNewChannels = false;

  // The fake object itself serves as the system handle, and each callback casts it back.
  static FakeParticles* Of(BaseList2D* system) { return reinterpret_cast<FakeParticles*>(system); }
  BaseList2D* System() { return reinterpret_cast<BaseList2D*>(this); }

  static ParticleLibraryTable Library() {
    ParticleLibraryTable library{};
    // A channel matches only on both name and type, so a same-named channel of another type is not
    // found.
    library.findChannel = [](BaseList2D* system, const BaseContainer* description) -> Int32 {
      const HostContainer d(const_cast<BaseContainer*>(description));
      const std::string name = d.GetString(PARTICLE_CHANNEL_NAME).Utf8();
      const auto& channels = Of(system)->channels;
      for (std::size_t i = 0; i < channels.size(); ++i)
        if (channels[i].name == name && channels[i].type == d.GetLong(PARTICLE_CHANNEL_TYPE))
          return static_cast<Int32>(i);
      return -1;
    };
    library.channelCount = [](BaseList2D* system) { return static_cast<Int32>(Of(system)->channels.size()); };
    library.addChannel = [](BaseList2D* system, Int32 type, const String& name) {
      // With refusal on, nothing is added, and the lookup that follows answers -1.
      if (Of(system)->refuseNewChannels) return false;
      Of(system)->channels.push_back({name.Utf8(), type});
      return true;
    };
    library.setParticleData = [](BaseList2D* system, Int32 particle, Int32 channel, const void* value,
                                 Int32 valueType) {
      Write w{particle, channel, valueType, {}};
      // Each write copies the value out by its declared kind, so the checks compare plain numbers.
      if (valueType == PARTICLE_VALUE_LONG) w.values = {double(*static_cast<const Int32*>(value))};
      if (valueType == PARTICLE_VALUE_REAL) w.values = {*static_cast<const double*>(value)};
      if (valueType == PARTICLE_VALUE_VECTOR) {
        const Vector& v = *static_cast<const Vector*>(value);
        w.values = {v.x, v.y, v.z};
      }
      Of(system)->writes.push_back(w);
    };
    return library;
  }
};

}  // namespace

TEST_CASE("particles get one channel per attribute, found again on the next particle", "[pack]") {
  fixture::StartedPlugin plugin;
  // Static so the registered table keeps its address for the whole test; it is unregistered at the
  // end.
  static ParticleLibraryTable library = FakeParticles::Library();
  standin::Host::Get().AddLibrary(1001428, &library, sizeof library);
  FakeParticles particles;
  // The existing channel at index 0 uses the "Name(Type)" form the pack looks up, so Voxel gets no
  // second channel.
  particles.channels.push_back({"Voxel(Vector)", DA_VECTOR});  // already there: no second one

  BuilderRecord r;
  r.pack.SetUInt(r.pack.Record(), r.at[0], 7);
  r.pack.SetVector(r.pack.Record(), r.at[1], Vector(1, 0, 0));
  r.pack.SetVector(r.pack.Record(), r.at[2], Vector(2, 3, 4));
  r.pack.SetVector(r.pack.Record(), r.at[3], Vector(0.5, 0.5, 0));
  for (Int32 particle = 0; particle < 2; ++particle) {
    const ParticleTarget t{particles.System(), particle};
    CHECK(r.pack.ApplyToParticle(t, t, t, t, t));
  }
  // Three channels are added for the first particle and none for the second, which finds them
  // again by name and type.
  REQUIRE(particles.channels.size() == 4);
  CHECK(particles.channels[1].name == "PolyId(Integer)");
  CHECK(particles.channels[2].name == "Color(Color)");
  CHECK(particles.channels[2].type == DA_COLOR);
  CHECK(particles.channels[3].name == "UVW(Vector)");
  // Four writes per particle in attribute order, so w[4] to w[7] belong to the second particle.
  REQUIRE(particles.writes.size() == 8);
  const auto& w = particles.writes;
  CHECK((w[4].particle == 1 && w[4].channel == 1 && w[4].valueType == PARTICLE_VALUE_LONG && w[4].values[0] == 7));
  CHECK((w[5].channel == 2 && w[5].valueType == PARTICLE_VALUE_VECTOR && w[5].values[0] == 1));
  // The voxel vector goes to the channel that existed before, at index 0.
  CHECK((w[6].channel == 0 && w[6].values == std::vector<double>{2, 3, 4}));
  CHECK((w[7].channel == 3 && w[7].values == std::vector<double>{0.5, 0.5, 0}));

  SECTION("a channel that cannot be added is written with the looked-up index") {
    FakeParticles refusing;
    refusing.refuseNewChannels = true;
    const ParticleTarget t{refusing.System(), 0};
    r.pack.ApplyToParticle(t, t, t, t, t);
    REQUIRE(refusing.writes.size() == 4);
    // The id's write comes first, with channel -1 because the refused channel cannot be found.
    CHECK(refusing.writes[0].channel == -1);
  }
  // Unregisters the fake library so later tests do not reach it.
  standin::Host::Get().AddLibrary(1001428, nullptr, 0);
}

TEST_CASE("a missing link translator is passed over: copies are made without one", "[pack]") {
  fixture::StartedPlugin plugin;
  fixture::OwnedObject cube(standin::NewObject(Ocube, "Cube"));
  standin::Host::Get().ClearLines();
  LinkTranslator* none = nullptr;
  // Each translator call with a null handle returns without reaching the host.
  CHECK_FALSE(HostLinkTranslatorInit(none, nullptr));
  HostLinkTranslatorRun(none, true);
  HostFreeLinkTranslator(none);
  // Cloning with no translator still makes a plain copy that keeps its name.
  fixture::OwnedObject copy(HostCloneElement(cube.object, 16, none));
  CHECK(standin::NameOf(copy.object) == "Cube");
  CHECK(fixture::Lines().empty());  // no call reached the host with a null handle
}
