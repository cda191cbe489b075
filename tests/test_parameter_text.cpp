// Parameters as users write them: the description resource's text form and
// the runner's NAME=VALUE settings.
#include <catch2/catch.hpp>

#include <string>
#include <vector>

#include "DescriptionResource.h"
#include "ParameterText.h"

namespace {

using standin::ParameterInfo;

// Wraps the parser with the file name "test.res", so every message can carry it. The result is
// cleared on failure, so a refused resource always reads as an empty vector, whatever was
// collected before the faulty line. The reason is handed out only when a place for it is given.
std::vector<ParameterInfo> Parse(const std::string& text, std::string* error = nullptr) {
  std::vector<ParameterInfo> parameters;
  std::string why;
  if (!standin::ParseDescriptionResource(text, "test.res", &parameters, &why)) parameters.clear();
  if (error) *error = why;
  return parameters;
}

// Parsed once, through a function-local static, and shared by the later test cases. It mixes in a
// comment line, a whitespace-only line and two ENTRY lines, which attach to the LONG output
// parameter just above them.
const std::vector<ParameterInfo>& Sample() {
  static const std::vector<ParameterInfo> parameters = Parse(
      "# comment\n"
      "PARAM 1000 VOLUMECLONER_VOXEL_SIZE VECTOR Voxel Size = 5,5,5\n"
      "PARAM 1001 VOLUMECLONER_RADIUS REAL Radius (voxels) = 0.8\n"
      "PARAM 1004 VOLUMECLONER_UNIFORM_SIZE BOOL Uniform Size = true\n"
      "PARAM 1020 VOLUMECLONER_COMBINE_FRAMES LONG Combine Frames = 1\n"
      "PARAM 1006 VOLUMECLONER_OUTPUT_MODE LONG Output = 0\n"
      "ENTRY 0 Voxel Clones\n"
      "ENTRY 7 Surface (Polygonize2)\n"
      "  \n"
      "PARAM 1021 VOLUMECLONER_STATUS STRING Status\n"
      "PARAM 1013 VOLUMECLONER_REBUILD BUTTON Rebuild\n"
      "PARAM 1050 VOLUMECLONER_INEXCLUDE INEXCLUDE In/Exclude\n");
  return parameters;
}

}  // namespace

TEST_CASE("the resource text gives each parameter its id, name, type, label, default and choices", "[params]") {
  const auto& parameters = Sample();
  // The eight PARAM lines give eight parameters. The comment, the blank line and the ENTRY lines
  // add none.
  REQUIRE(parameters.size() == 8);
  const ParameterInfo& size = parameters[0];
  CHECK(size.id == 1000);
  CHECK(size.name == "VOLUMECLONER_VOXEL_SIZE");
  CHECK(size.type == standin::ParameterType::Vector);
  CHECK(size.label == "Voxel Size");
  // The default is kept as the text written after '=', not as parsed numbers.
  CHECK(size.defaultText == "5,5,5");
  // The label runs from after the type up to '=' or the line's end, spaces and parentheses
  // included.
  CHECK(parameters[1].label == "Radius (voxels)");
  const ParameterInfo& output = parameters[4];
  REQUIRE(output.entries.size() == 2);
  CHECK(output.entries[1].value == 7);
  CHECK(output.entries[1].name == "Surface (Polygonize2)");
  // Index 5 is the STRING status, written without '=', so its default text stays empty.
  CHECK(parameters[5].defaultText.empty());
}

TEST_CASE("a malformed resource is refused with the line at fault", "[params]") {
  struct Case {
    const char* text;
    const char* expected;  // part of the message
  };
  // Where a line is at fault, the message names it as "test.res:N:" with N counted from 1. An
  // empty text and a comment-only text both give "no parameters". In the default-entry case, the
  // default 2 is neither 0 nor 1.
  const Case cases[] = {
      {"", "no parameters"},
      {"# only a comment\n", "no parameters"},
      {"PARAM 10x0 A REAL Label\n", "test.res:1: '10x0' is not a parameter id"},
      {"PARAM 1000 A\n", "test.res:1: PARAM needs"},
      {"PARAM 1000 A FLOAT Label\n", "unknown type 'FLOAT'"},
      {"PARAM 1000 A REAL\n", "A has no label"},
      {"PARAM 1000 A REAL = 1\n", "A has no label"},
      {"PARAM 1000 A REAL Label = x\n", "default of A does not fit its type"},
      {"PARAM 1000 A REAL Label =\n", "default of A does not fit its type"},
      {"PARAM 1000 A VECTOR Label = 1,2\n", "default of A does not fit its type"},
      {"PARAM 1000 A REAL Label\nPARAM 1000 B REAL Label\n", "test.res:2: id 1000 is described twice"},
      {"PARAM 1000 A REAL Label\nPARAM 1001 A REAL Label\n", "test.res:2: name A is described twice"},
      {"ENTRY 0 First\n", "test.res:1: ENTRY without a LONG parameter"},
      {"PARAM 1000 A REAL Label\nENTRY 0 First\n", "test.res:2: ENTRY without a LONG parameter"},
      {"PARAM 1000 A LONG Label\nENTRY x First\n", "'x' is not an entry value"},
      {"PARAM 1000 A LONG Label\nENTRY 3\n", "entry 3 has no name"},
      {"PARAM 1000 A LONG Label = 2\nENTRY 0 First\nENTRY 1 Second\n", "default of A is none of its entries"},
      {"PARAM 1000 A REAL Label\nGROUP x\n", "test.res:2: unknown keyword 'GROUP'"},
  };
  for (const Case& c : cases) {
    INFO(c.text);
    std::string error;
    // An empty result stands for refusal here, because Parse clears its output on any failure. The
    // file name must appear even where no line is named.
    CHECK(Parse(c.text, &error).empty());
    CHECK_THAT(error, Catch::Contains("test.res") && Catch::Contains(c.expected));
  }
}

TEST_CASE("a missing resource file is an error, not an empty description", "[params]") {
  std::vector<ParameterInfo> parameters;
  std::string error;
  // A path that cannot be read fails and names the path, rather than succeeding with no
  // parameters.
  CHECK_FALSE(standin::LoadDescriptionResource("/nonexistent/oVolumeCloner.res", &parameters, &error));
  CHECK_THAT(error, Catch::Contains("/nonexistent/oVolumeCloner.res"));
}

TEST_CASE("a parameter is found by its name, with or without the prefix, in any case, or by its id", "[params]") {
  struct Case {
    const char* asked;
    Int32 id;  // 0: none
  };
  // Names match in any case, with or without the VOLUMECLONER_ prefix, and ids match with
  // surrounding spaces. There is no partial match ("RADIUSX"), no bare prefix, and no doubled
  // prefix. 1002 is no id in the sample, and 0 in the table means nothing should be found.
  const Case cases[] = {
      {"VOLUMECLONER_RADIUS", 1001}, {"volumecloner_radius", 1001}, {"RADIUS", 1001},   {"Radius", 1001},
      {"1001", 1001},                {" 1001 ", 1001},              {"voxel_size", 1000}, {"RADIUSX", 0},
      {"VOLUMECLONER_", 0},          {"", 0},                       {"1002", 0},        {"volumecloner_volumecloner_radius", 0},
  };
  for (const Case& c : cases) {
    INFO("asked: '" << c.asked << "'");
    const ParameterInfo* found = standin::FindParameter(Sample(), c.asked);
    CHECK((found ? found->id : 0) == c.id);
  }
}

TEST_CASE("a setting's value is checked against its parameter's type", "[params]") {
  struct Case {
    const char* setting;
    HostValue::Type type;  // NONE: refused
    double x, y, z;        // the value read as numbers (bool 0/1)
  };
  // A vector takes three numbers or one that fills all three (2.5 gives 2.5,2.5,2.5). Wrong
  // counts, empty parts, nan, inf and trailing text are refused. A LONG refuses fractions and
  // 4294967296, which is past the 32-bit range. A LONG with entries also takes an entry's name in
  // any case, with '_' for a space ("voxel_clones" gives 0), but not a value or name it lacks.
  // BUTTON and INEXCLUDE parameters take no setting at all.
  const Case cases[] = {
      {"voxel_size=1,2,3", HostValue::VECTOR, 1, 2, 3},
      {"voxel_size=2.5", HostValue::VECTOR, 2.5, 2.5, 2.5},
      {"voxel_size= 1 , -2 ,3e1", HostValue::VECTOR, 1, -2, 30},
      {"voxel_size=1,2", HostValue::NONE, 0, 0, 0},
      {"voxel_size=1,2,3,4", HostValue::NONE, 0, 0, 0},
      {"voxel_size=1,,3", HostValue::NONE, 0, 0, 0},
      {"voxel_size=nan", HostValue::NONE, 0, 0, 0},
      {"radius=0.25", HostValue::REAL, 0.25, 0, 0},
      {"radius=-3", HostValue::REAL, -3, 0, 0},
      {"radius=abc", HostValue::NONE, 0, 0, 0},
      {"radius=0.5x", HostValue::NONE, 0, 0, 0},
      {"radius=inf", HostValue::NONE, 0, 0, 0},
      {"radius=", HostValue::NONE, 0, 0, 0},
      {"uniform_size=0", HostValue::BOOL, 0, 0, 0},
      {"uniform_size=1", HostValue::BOOL, 1, 0, 0},
      {"uniform_size=TRUE", HostValue::BOOL, 1, 0, 0},
      {"uniform_size=false", HostValue::BOOL, 0, 0, 0},
      {"uniform_size=2", HostValue::NONE, 0, 0, 0},
      {"uniform_size=yes", HostValue::NONE, 0, 0, 0},
      {"combine_frames=3", HostValue::LONG, 3, 0, 0},
      {"combine_frames=-1", HostValue::LONG, -1, 0, 0},
      {"combine_frames=1.5", HostValue::NONE, 0, 0, 0},
      {"combine_frames=4294967296", HostValue::NONE, 0, 0, 0},
      {"output_mode=7", HostValue::LONG, 7, 0, 0},
      {"output_mode=surface (polygonize2)", HostValue::LONG, 7, 0, 0},
      {"output_mode=voxel_clones", HostValue::LONG, 0, 0, 0},
      {"output_mode=3", HostValue::NONE, 0, 0, 0},
      {"output_mode=Spheres", HostValue::NONE, 0, 0, 0},
      {"rebuild=1", HostValue::NONE, 0, 0, 0},
      {"inexclude=1", HostValue::NONE, 0, 0, 0},
  };
  for (const Case& c : cases) {
    INFO(c.setting);
    standin::ParameterSetting setting;
    std::string error;
    const bool parsed = standin::ParseParameterSetting(Sample(), c.setting, &setting, &error);
    // Success must match exactly whether the table expects a type, so a wrongly accepted value
    // fails here before its fields are read.
    REQUIRE(parsed == (c.type != HostValue::NONE));
    if (!parsed) {
      // The message names the parameter the user meant.
      const std::string name = std::string(c.setting).substr(0, std::string(c.setting).find('='));
      CHECK_THAT(error, Catch::Contains(name, Catch::CaseSensitive::No));
      continue;
    }
    CHECK(setting.value.type == c.type);
    switch (c.type) {
      case HostValue::VECTOR: CHECK(setting.value.v == Vector(c.x, c.y, c.z)); break;
      case HostValue::REAL: CHECK(setting.value.r == c.x); break;
      case HostValue::BOOL: CHECK(setting.value.b == (c.x != 0)); break;
      case HostValue::LONG: CHECK(setting.value.l == c.x); break;
      default: break;
    }
  }
}

TEST_CASE("a string takes any text, and a setting without '=' or with an unknown name is refused", "[params]") {
  standin::ParameterSetting setting;
  std::string error;
  // Everything after the first '=' is the string's value, kept whole, with its leading and
  // trailing spaces and a later '='.
  REQUIRE(standin::ParseParameterSetting(Sample(), "status= a=b ", &setting, &error));
  CHECK(setting.id == 1021);
  CHECK(setting.value.s == String(" a=b "));

  // Without '=' the setting is refused before any name lookup.
  CHECK_FALSE(standin::ParseParameterSetting(Sample(), "radius", &setting, &error));
  CHECK_THAT(error, Catch::Contains("'radius' is not NAME=VALUE"));
  CHECK_FALSE(standin::ParseParameterSetting(Sample(), "radiance=1", &setting, &error));
  CHECK_THAT(error, Catch::Contains("unknown parameter 'radiance'"));
}

TEST_CASE("the listing shows each parameter's name, id, type, default and choices", "[params]") {
  const std::string listing = standin::FormatParameterList(Sample());
  // Catch's Matches must match the whole listing, hence the (.|\n)* at both ends. Columns are
  // separated by runs of spaces in the order name, id, type, default, label.
  CHECK_THAT(listing, Catch::Matches(R"((.|\n)*VOLUMECLONER_VOXEL_SIZE +1000 +VECTOR +5,5,5 +Voxel Size\n(.|\n)*)"));
  // Entries follow their parameter on indented lines, each a value, two spaces, then the entry
  // name.
  CHECK_THAT(listing, Catch::Matches(R"((.|\n)*VOLUMECLONER_OUTPUT_MODE +1006 +LONG +0 +Output\n +0  Voxel Clones\n +7  Surface \(Polygonize2\)\n(.|\n)*)"));
  // A parameter without a default shows '-' in the default column.
  CHECK_THAT(listing, Catch::Matches(R"((.|\n)*VOLUMECLONER_STATUS +1021 +STRING +- +Status\n(.|\n)*)"));
}
