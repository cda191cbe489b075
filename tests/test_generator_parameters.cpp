// The generator's parameters: defaults, messages, enabling, and which
// parameters the description hides for each output mode and input kind.
#include <catch2/catch.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ParameterText.h"
#include "source/RuverIdavid/Parameters.h"
#include "source/RuverIdavid/RuverIdavid.h"
#include "source/main.h"
#include "support/GeneratorScene.h"

namespace {

// Message ids passed straight to BrickleObject::Message.
enum : Int32 { MSG_DESCRIPTION_COMMAND = 18, MSG_DESCRIPTION_VALIDATE = 20, MSG_GET_MODATA = 1019522 };

using fixture::GeneratorScene;

// The parameters the generator's description hides.
std::set<Int32> Hidden(const GeneratorScene& scene) {
  // Describe must succeed and set DESCFLAGS_DESC_LOADED; only entries marked hidden go into the
  // set.
  std::vector<standin::DescribedParameter> entries;
  Int32 flags = 0;
  REQUIRE(standin::Describe(scene.generator, &entries, &flags));
  CHECK((flags & DESCFLAGS_DESC_LOADED) != 0);
  std::set<Int32> hidden;
  for (const auto& entry : entries)
    if (entry.hidden) hidden.insert(entry.id);
  return hidden;
}

}  // namespace

TEST_CASE("a new generator gets its defaults and the frame of the active document", "[params]") {
  // The scene's active document is at frame 12, which the new generator's ring takes as its last
  // frame.
  GeneratorScene scene(12);
  CHECK(scene.Data().ring.lastFrame == 12);
  CHECK(scene.Data().ring.cursor == 0);
  CHECK_FALSE(scene.Data().rebuildRequested);

  // The stored type matters too: the build reads reals, longs and bools apart.
  struct Default {
    Int32 id;
    HostValue::Type type;
    double x, y, z;  // a scalar in x; a bool as 0 or 1
  };
  // Each row checks both the stored type and the value, in the field that type uses.
  const Default defaults[] = {
      {VOLUMECLONER_VOXEL_SIZE, HostValue::VECTOR, 5, 5, 5},
      {VOLUMECLONER_OFFSET, HostValue::VECTOR, 0, 0, 0},
      {VOLUMECLONER_CLONE_SCALE, HostValue::VECTOR, 0.9, 0.9, 0.9},
      {VOLUMECLONER_POINT_SPREAD, HostValue::VECTOR, 1, 1, 1},
      {VOLUMECLONER_RADIUS, HostValue::REAL, 0.8, 0, 0},
      {VOLUMECLONER_THRESHOLD, HostValue::REAL, 0.8, 0, 0},
      {VOLUMECLONER_UPPER, HostValue::REAL, 0.5, 0, 0},
      {VOLUMECLONER_LOWER, HostValue::REAL, -0.5, 0, 0},
      {VOLUMECLONER_RELAX_STRENGTH, HostValue::REAL, 0.7, 0, 0},
      {VOLUMECLONER_RELAX_PASSBAND, HostValue::REAL, 0.05, 0, 0},
      {VOLUMECLONER_RELAX_BORDER, HostValue::REAL, 2.0, 0, 0},
      {VOLUMECLONER_TP_LIFE, HostValue::REAL, 90.0, 0, 0},
      {VOLUMECLONER_COMBINE_FRAMES, HostValue::LONG, 1, 0, 0},
      {VOLUMECLONER_INPUT_KIND, HostValue::LONG, 0, 0, 0},
      {VOLUMECLONER_OUTPUT_MODE, HostValue::LONG, 0, 0, 0},
      {VOLUMECLONER_THREADS, HostValue::LONG, 0, 0, 0},
      {VOLUMECLONER_VOXELIZER, HostValue::LONG, 4, 0, 0},
      {VOLUMECLONER_RELAX_ITERATIONS, HostValue::LONG, 0, 0, 0},
      {VOLUMECLONER_TP_MODE, HostValue::LONG, 0, 0, 0},
      {VOLUMECLONER_POINTS_PER_VOXEL, HostValue::LONG, 1, 0, 0},
      {VOLUMECLONER_UNIFORM_SIZE, HostValue::BOOL, 1, 0, 0},
      {VOLUMECLONER_UNIFORM_SCALE, HostValue::BOOL, 1, 0, 0},
      {VOLUMECLONER_EDGES_ONLY, HostValue::BOOL, 0, 0, 0},
      {VOLUMECLONER_FLIP, HostValue::BOOL, 0, 0, 0},
      {VOLUMECLONER_SHOW_INFO, HostValue::BOOL, 0, 0, 0},
      {VOLUMECLONER_CONSOLE_LOG, HostValue::BOOL, 0, 0, 0},
      {VOLUMECLONER_PER_OBJECT, HostValue::BOOL, 1, 0, 0},
      {VOLUMECLONER_MERGE_OBJECTS, HostValue::BOOL, 0, 0, 0},
      {VOLUMECLONER_DATA_UVW, HostValue::BOOL, 1, 0, 0},
      {VOLUMECLONER_DATA_POLYID, HostValue::BOOL, 0, 0, 0},
      {VOLUMECLONER_DATA_VOXEL, HostValue::BOOL, 0, 0, 0},
  };
  const HostContainer p = scene.Params();
  for (const Default& d : defaults) {
    INFO("id " << d.id);
    HostValue v;
    // A missing default stops the whole test case here, not only this row.
    REQUIRE(p.GetValue(d.id, &v));
    CHECK(v.type == d.type);
    switch (d.type) {
      case HostValue::VECTOR: CHECK(v.v == Vector(d.x, d.y, d.z)); break;
      case HostValue::REAL: CHECK(v.r == d.x); break;
      case HostValue::LONG: CHECK(v.l == d.x); break;
      default: CHECK(v.b == (d.x != 0)); break;
    }
  }
  // The in/exclude list is stored as custom data, not as a HostValue, so it is checked on its own.
  CHECK(p.GetTypedData(VOLUMECLONER_INEXCLUDE, CUSTOMDATATYPE_INEXCLUDE_LIST) != nullptr);
  // Parameters without a default stay absent.
  for (Int32 id : {VOLUMECLONER_ADAPTIVITY, VOLUMECLONER_ANIMATE, VOLUMECLONER_STATUS, VOLUMECLONER_ROW_OFFSET_EVEN}) {
    INFO("id " << id);
    HostValue v;
    CHECK_FALSE(p.GetValue(id, &v));
  }
}

TEST_CASE("without an active document a new generator starts at frame 0", "[params]") {
  fixture::StartedPlugin plugin;
  standin::SetCurrentDocument(nullptr);
  BaseObject* op = standin::NewPluginObject(ID_BRICKLES);
  REQUIRE(op);
  CHECK(static_cast<BrickleObject*>(standin::PluginData(op))->ring.lastFrame == 0);
  // Defaults are written even when there is no active document.
  CHECK(HostContainer(standin::Parameters(op)).GetLong(VOLUMECLONER_VOXELIZER) == 4);
  standin::FreeObject(op);
}

TEST_CASE("the description's defaults are the ones a new generator gets", "[params]") {
  GeneratorScene scene;
  const auto described = standin::DescribedParameters(ID_BRICKLES);
  // Every described parameter is either the in/exclude list, which is always present, or present
  // exactly when the description gives it a default text.
  REQUIRE(described.size() == 42);
  const HostContainer p = scene.Params();
  for (const standin::ParameterInfo& parameter : described) {
    INFO(parameter.name);
    HostValue stored;
    const bool present = p.GetValue(parameter.id, &stored);
    if (parameter.type == standin::ParameterType::InExclude) {
      CHECK(present);
      continue;
    }
    CHECK(present == !parameter.defaultText.empty());
    if (!present || parameter.defaultText.empty()) continue;
    HostValue expected;
    std::string error;
    // The default text is parsed by the same parser as any other parameter value. All fields are
    // compared, so the fields a type does not use must agree as well.
    REQUIRE(standin::ParseParameterValue(parameter, parameter.defaultText, &expected, &error));
    CHECK(stored.type == expected.type);
    CHECK(stored.b == expected.b);
    CHECK(stored.l == expected.l);
    CHECK(stored.r == expected.r);
    CHECK(stored.v == expected.v);
  }
}

TEST_CASE("an edit makes the voxel size and clone scale uniform when asked", "[params]") {
  struct Case {
    bool uniformSize, uniformScale;
    Vector size, scale;  // after the edit
  };
  // When uniform is on, the first component is copied to all three: voxel size (2, 7, 9) becomes
  // (2, 2, 2) and clone scale (1, 3, 4) becomes (1, 1, 1). When it is off, the values stay as set.
  const Case cases[] = {
      {true, false, {2, 2, 2}, {1, 3, 4}},
      {false, true, {2, 7, 9}, {1, 1, 1}},
      {true, true, {2, 2, 2}, {1, 1, 1}},
      {false, false, {2, 7, 9}, {1, 3, 4}},
  };
  for (const Case& c : cases) {
    INFO("uniform size " << c.uniformSize << ", uniform scale " << c.uniformScale);
    GeneratorScene scene;
    HostContainer p = scene.Params();
    p.SetBool(VOLUMECLONER_UNIFORM_SIZE, c.uniformSize);
    p.SetBool(VOLUMECLONER_UNIFORM_SCALE, c.uniformScale);
    p.SetVector(VOLUMECLONER_VOXEL_SIZE, Vector(2, 7, 9));
    p.SetVector(VOLUMECLONER_CLONE_SCALE, Vector(1, 3, 4));
    // Stored non-uniform values stay so until the edit.
    CHECK(p.GetVector(VOLUMECLONER_VOXEL_SIZE) == Vector(2, 7, 9));
    // The validate message is what applies the uniform rule; a plain SetVector does not.
    CHECK(scene.Data().Message(scene.generator, MSG_DESCRIPTION_VALIDATE, nullptr));
    CHECK(p.GetVector(VOLUMECLONER_VOXEL_SIZE) == c.size);
    CHECK(p.GetVector(VOLUMECLONER_CLONE_SCALE) == c.scale);
  }
}

TEST_CASE("the buttons request a rebuild and open the manual", "[params]") {
  GeneratorScene scene;
  BrickleObject& data = scene.Data();
  standin::Host& host = standin::Host::Get();

  // A command message with no data answers false.
  CHECK_FALSE(data.Message(scene.generator, MSG_DESCRIPTION_COMMAND, nullptr));

  DescriptionCommand other{VOLUMECLONER_VOXEL_SIZE};
  // A command for any other parameter answers true but neither requests a rebuild nor opens
  // anything.
  CHECK(data.Message(scene.generator, MSG_DESCRIPTION_COMMAND, &other));
  CHECK_FALSE(data.rebuildRequested);
  CHECK(host.OpenedUrls().empty());

  DescriptionCommand rebuild{VOLUMECLONER_REBUILD};
  CHECK(data.Message(scene.generator, MSG_DESCRIPTION_COMMAND, &rebuild));
  CHECK(data.rebuildRequested);
  CHECK(host.OpenedUrls().empty());

  DescriptionCommand manual{VOLUMECLONER_HELP_MANUAL};
  CHECK(data.Message(scene.generator, MSG_DESCRIPTION_COMMAND, &manual));
  // The manual button opens BRICKLES_HELP_URL exactly once and requests no rebuild.
  CHECK(host.OpenedUrls() == std::vector<std::string>{BRICKLES_HELP_URL});

  host.ClearLines();
  // MSG_GET_MODATA prints one console line; an unknown message id such as 999 still answers true.
  CHECK(data.Message(scene.generator, MSG_GET_MODATA, nullptr));
  CHECK(fixture::Lines() == std::vector<std::string>{" MSG_GET_MODATA "});
  CHECK(data.Message(scene.generator, 999, nullptr));
}

TEST_CASE("the smoothing settings are editable only with smoothing iterations", "[params]") {
  GeneratorScene scene;
  struct Case {
    Int32 iterations, id;
    bool enabled;
  };
  const Case cases[] = {
      {0, VOLUMECLONER_RELAX_STRENGTH, false}, {0, VOLUMECLONER_RELAX_PASSBAND, false},
      {0, VOLUMECLONER_RELAX_BORDER, false},   {-1, VOLUMECLONER_RELAX_BORDER, false},
      {1, VOLUMECLONER_RELAX_STRENGTH, true},  {1, VOLUMECLONER_RELAX_PASSBAND, true},
      {1, VOLUMECLONER_RELAX_BORDER, true},    {0, VOLUMECLONER_RELAX_ITERATIONS, true},
      {0, VOLUMECLONER_SHOW_INFO, true},       {0, VOLUMECLONER_CONSOLE_LOG, true},
      {0, VOLUMECLONER_VOXEL_SIZE, true},
  };
  for (const Case& c : cases) {
    INFO("iterations " << c.iterations << ", id " << c.id);
    scene.Params().SetLong(VOLUMECLONER_RELAX_ITERATIONS, c.iterations);
    // The three smoothing settings are editable only when iterations are above 0, so -1 counts as
    // none. Every other id listed is editable at any count.
    CHECK(scene.Data().GetDEnabling(scene.generator, c.id, nullptr, 0, nullptr) == c.enabled);
  }
}

TEST_CASE("the description shows each output's settings only for that output", "[params]") {
  GeneratorScene scene;
  // Groups of parameters and the output modes (or input kind 3) that show them;
  // every other parameter is always shown.
  struct Group {
    std::vector<Int32> ids;
    std::vector<Int32> shownForModes;
    bool shownAlways = false;  // for every mode, when the input kind is 3 (shader)
  };
  // Each group lists parameter ids and the output modes that show them. The fourth row's ids are
  // shown for every mode from -1 to 13 except 7 and 10, which show group 1011 instead.
  const Group groups[] = {
      {{1120, 1121, 1122}, {4}},
      {{1019, 1023}, {4, 5}},
      {{1018, 1007}, {-1, 0, 1, 2, 3, 4, 5, 6, 8, 9, 11, 12, 13}},
      {{1011}, {7, 10}},
      {{1104, 1060, 1061, 1062, 1063}, {6, 7, 10}},
      {{1330, 1331, 1332, 1333, 1334}, {1, 2}},
      {{1015}, {}, true},
  };
  for (Int32 kind : {0, 3}) {
    // Modes -1 and 13 lie just outside and at the edge of the listed modes, so the hiding must
    // also hold there.
    for (Int32 mode = -1; mode <= 13; ++mode) {
      INFO("output mode " << mode << ", input kind " << kind);
      scene.Params().SetLong(VOLUMECLONER_INPUT_KIND, kind);
      scene.Params().SetLong(VOLUMECLONER_OUTPUT_MODE, mode);
      std::set<Int32> expected;
      for (const Group& g : groups) {
        // A group marked shownAlways depends only on the input kind; every other group depends
        // only on the output mode.
        const bool shown = g.shownAlways
                               ? kind == 3
                               : std::count(g.shownForModes.begin(), g.shownForModes.end(), mode) > 0;
        // The expected hidden set is the union of the ids of every group not shown.
        if (!shown) expected.insert(g.ids.begin(), g.ids.end());
      }
      CHECK(Hidden(scene) == expected);
    }
  }
}

TEST_CASE("outside a document the description loads and hides nothing", "[params]") {
  fixture::StartedPlugin plugin;
  standin::SetCurrentDocument(nullptr);
  BaseObject* op = standin::NewPluginObject(ID_BRICKLES);
  REQUIRE(op);
  std::vector<standin::DescribedParameter> entries;
  Int32 flags = 0;
  // Outside a document Describe fails, leaves the loaded flag clear and hides nothing, and
  // GetDDescription answers false.
  CHECK_FALSE(standin::Describe(op, &entries, &flags));
  CHECK((flags & DESCFLAGS_DESC_LOADED) == 0);
  CHECK(std::none_of(entries.begin(), entries.end(), [](const auto& e) { return e.hidden; }));
  CHECK_FALSE(standin::PluginData(op)->GetDDescription(op, nullptr, flags));
  standin::FreeObject(op);
}

TEST_CASE("a missing or malformed description resource is reported and not loaded", "[params]") {
  struct Case {
    const char* what;
    const char* resource;  // null: no file
    const char* console;   // part of the console line
  };
  const Case cases[] = {
      {"missing", nullptr, "cannot read"},
      {"malformed", "PARAM 1000 VOLUMECLONER_VOXEL_SIZE VECTOR Voxel Size = 5,5\n", "oVolumeCloner.res:1: default of"},
      {"empty", "", "no parameters"},
  };
  for (const Case& c : cases) {
    INFO(c.what);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "brickles-description-test";
    // The directory has a fixed name, so it is removed and rebuilt for each case; otherwise a file
    // from an earlier case would stay.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "res" / "description");
    // Only the missing case writes no file; the empty case writes a file with nothing in it.
    if (c.resource) std::ofstream(dir / "res" / "description" / "oVolumeCloner.res") << c.resource;
    {
      fixture::StartedPlugin plugin(dir.string());
      BaseDocument* document = standin::NewDocument();
      BaseObject* op = standin::NewPluginObject(ID_BRICKLES);
      REQUIRE(op);
      standin::InsertObject(document, op);
      std::vector<standin::DescribedParameter> entries;
      Int32 flags = 0;
      // A description that cannot be read or parsed is not loaded at all: no entries, no flags,
      // and no described parameters for the id.
      CHECK_FALSE(standin::Describe(op, &entries, &flags));
      CHECK(entries.empty());
      CHECK(flags == 0);
      CHECK(standin::DescribedParameters(ID_BRICKLES).empty());
      const auto lines = fixture::Lines();
      // Some console line must name the resource and contain this case's text, such as the file
      // and line number of a bad default.
      CHECK(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find("oVolumeCloner") != std::string::npos && line.find(c.console) != std::string::npos;
      }));
      standin::FreeDocument(document);
    }
    // Removed only after the plugin's scope has ended.
    std::filesystem::remove_all(dir);
  }
}

TEST_CASE("the generator's small answers: bubble help, instance test, shadow", "[params]") {
  GeneratorScene scene;
  String help;
  scene.Data().GetBubbleHelp(scene.generator, help);
  CHECK(help.Utf8() == "Ostrand's Brickles");
  // Asked about its own id, IsInstanceOf still answers false.
  CHECK_FALSE(scene.Data().IsInstanceOf(scene.generator, ID_BRICKLES));
  CHECK(scene.Data().DrawShadow(scene.generator, nullptr, nullptr) == DRAWRESULT_SKIP);
}
