#include "support/RunnerProcess.h"

#include <catch2/catch.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace fixture {

RunnerRun RunRunner(const std::string& arguments, const std::string& standardOutput) {
  const char* runner = std::getenv("BRICKLES_RUNNER");
  REQUIRE(runner);
  RunnerRun run;
  const std::string redirect = standardOutput.empty() ? " 2>&1" : " 2>&1 >" + standardOutput;
  std::FILE* pipe = popen((std::string(runner) + " " + arguments + redirect).c_str(), "r");
  REQUIRE(pipe);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace fixture
