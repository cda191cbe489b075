// The runner's parameter options as a user tries them: listing, setting by
// name or id, pressing the help button, and the errors for bad input.
#include <catch2/catch.hpp>

#include <string>

#include "support/RunnerProcess.h"

// Each expected text is searched for anywhere in the output, so the order between entries goes
// unchecked; within one entry, though, adjacent literals join into one string, so a choice line
// such as "-1  Shader" must directly follow its parameter's line.
TEST_CASE("--params lists every parameter with its id, type, default and choices", "[runner][params]") {
  const fixture::RunnerRun run = fixture::RunRunner("--params");
  REQUIRE(run.code == 0);
  INFO(run.output);
  // Columns are name, id, type, default and label; "-" stands where the default column shows no
  // value, and choice lines are indented with their value first.
  const char* expected[] = {
      "VOLUMECLONER_VOXEL_SIZE        1000  VECTOR    5,5,5           Voxel Size\n",
      "VOLUMECLONER_RADIUS            1001  REAL      0.8             Radius (voxels)\n",
      "VOLUMECLONER_UNIFORM_SIZE      1004  BOOL      true            Uniform Size\n",
      "VOLUMECLONER_VOXELIZER         1040  LONG      4               Voxelizer\n"
      "      -1  Shader\n",
      "       4  Nd-Scan\n",
      "VOLUMECLONER_OUTPUT_MODE       1006  LONG      0               Output\n"
      "       0  Voxel Clones\n",
      "      12  None\n",
      "VOLUMECLONER_INPUT_KIND        1005  LONG      0               Input\n",
      "VOLUMECLONER_THREADS           1110  LONG      0               Threads\n",
      "VOLUMECLONER_TP_MODE           1120  LONG      0               Particle Mode\n",
      "VOLUMECLONER_ADAPTIVITY        1011  REAL      -               Adaptivity\n",
      "VOLUMECLONER_HELP_MANUAL       1103  BUTTON    -               Manual\n",
  };
  // CHECK rather than REQUIRE, so one run reports every missing line, not just the first.
  for (const char* line : expected) CHECK(run.output.find(line) != std::string::npos);
}

// One parameter is reached by bare lower-case name, by prefixed mixed-case name and by id 1001,
// and "--set=" works like "--set" followed by a separate argument.
TEST_CASE("--set takes a parameter by name in any form or by id, and --press opens the manual", "[runner][params]") {
  struct Case {
    const char* arguments;
    const char* says;
  };
  // A LONG with choices echoes its label, and a choice's name may stand for its number ("null"
  // gives 8); a single number fills every component of a vector, and with uniform size on, "1,2,3"
  // becomes "1,1,1".
  const Case cases[] = {
      {"--set radius=0.25", "brickles: VOLUMECLONER_RADIUS = 0.25\n"},
      {"--set VOLUMECLONER_Radius=2", "brickles: VOLUMECLONER_RADIUS = 2\n"},
      {"--set 1001=1.5", "brickles: VOLUMECLONER_RADIUS = 1.5\n"},
      {"--set=output_mode=7", "brickles: VOLUMECLONER_OUTPUT_MODE = 7 (Surface (Polygonize2))\n"},
      {"--set 1006=null", "brickles: VOLUMECLONER_OUTPUT_MODE = 8 (Null)\n"},
      {"--set console_log=true", "brickles: VOLUMECLONER_CONSOLE_LOG = true\n"},
      // A user's edit keeps the voxel size uniform while uniform size is on.
      {"--set voxel_size=1,2,3", "brickles: VOLUMECLONER_VOXEL_SIZE = 1,1,1\n"},
      {"--set uniform_size=0 --set voxel_size=1,2,3", "brickles: VOLUMECLONER_VOXEL_SIZE = 1,2,3\n"},
      {"--set offset=7", "brickles: VOLUMECLONER_OFFSET = 7,7,7\n"},
      {"--press help_manual", "brickles: open http://"},
  };
  // Each case is a fresh runner process, so settings never carry over from one case to the next.
  for (const Case& c : cases) {
    INFO("brickles " << c.arguments);
    const fixture::RunnerRun run = fixture::RunRunner(c.arguments);
    CHECK(run.code == 0);
    INFO(run.output);
    CHECK(run.output.find(c.says) != std::string::npos);
  }
}

// Rejected command lines exit with 2, not the 1 that build failures give in the memory and
// particle tests.
TEST_CASE("a bad parameter name or value stops the runner with an error naming it", "[runner][params]") {
  struct Case {
    const char* arguments;
    const char* says;
  };
  // Value errors name the parameter with its id and type; the last case shows that a valid --set
  // before a bad one does not save the run.
  const Case cases[] = {
      {"--set radiance=1", "--set radiance=1: unknown parameter 'radiance'"},
      {"--set 999=1", "unknown parameter '999'"},
      {"--set radius=fast", "VOLUMECLONER_RADIUS (1001, REAL): 'fast' is not a finite number"},
      {"--set voxel_size=1,2", "VOLUMECLONER_VOXEL_SIZE (1000, VECTOR): '1,2' is not x,y,z or one number"},
      {"--set uniform_size=maybe", "VOLUMECLONER_UNIFORM_SIZE (1004, BOOL): 'maybe' is not 0, 1, true or false"},
      {"--set output_mode=13", "VOLUMECLONER_OUTPUT_MODE (1006, LONG): '13' is none of"},
      {"--set combine_frames=2.5", "VOLUMECLONER_COMBINE_FRAMES (1020, LONG): '2.5' is not a 32-bit integer"},
      {"--set sampler_link=1", "VOLUMECLONER_SAMPLER_LINK (1014, LINK) has no value"},
      {"--set radius", "'radius' is not NAME=VALUE"},
      {"--set", "missing value after '--set'"},
      {"--press radius", "parameter VOLUMECLONER_RADIUS is not a button"},
      {"--set radius=0.5 --set threads=sometimes", "VOLUMECLONER_THREADS (1110, LONG): 'sometimes' is none of"},
  };
  for (const Case& c : cases) {
    INFO("brickles " << c.arguments);
    const fixture::RunnerRun run = fixture::RunRunner(c.arguments);
    // Output is read only after the code is checked, and INFO attaches it to any failure below.
    CHECK(run.code == 2);
    INFO(run.output);
    CHECK(run.output.find(c.says) != std::string::npos);
    // Nothing is made from a rejected command line.
    CHECK(run.output.find("created a document") == std::string::npos);
  }
}
