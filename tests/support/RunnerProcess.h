// The brickles runner run as a user runs it, for tests of its command line.
#pragma once

#include <string>

namespace fixture {

struct RunnerRun {
  int code = -1;       // the exit code; -1 when it did not exit (a crash)
  std::string output;  // standard output and error together
};

// Runs the runner named by BRICKLES_RUNNER with the arguments (shell words).
// With standardOutput, the runner's standard output goes to that file and
// output holds its standard error alone.
RunnerRun RunRunner(const std::string& arguments, const std::string& standardOutput = std::string());

}  // namespace fixture
