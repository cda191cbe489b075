#include "support/RunnerProcess.h"

#include <catch2/catch.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fixture {

namespace {

RunnerRun RunCommand(const std::string& command) {
  RunnerRun run;
  std::FILE* pipe = popen(command.c_str(), "r");
  REQUIRE(pipe);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Runner() {
  const char* runner = std::getenv("BRICKLES_RUNNER");
  REQUIRE(runner);
  return runner;
}

}  // namespace

RunnerRun RunRunner(const std::string& arguments, const std::string& standardOutput) {
  const std::string redirect = standardOutput.empty() ? " 2>&1" : " 2>&1 >" + standardOutput;
  return RunCommand(Runner() + " " + arguments + redirect);
}

RunnerRun RunRunnerLimited(long kilobytes, const std::string& arguments) {
  return RunCommand("ulimit -v " + std::to_string(kilobytes) + " && exec '" + Runner() + "' " + arguments + " 2>&1");
}

RunnerRun RunShell(const std::string& command) { return RunCommand("(" + command + ") 2>&1"); }

TempFolder::TempFolder() {
  char name[] = "/tmp/brickles-test-XXXXXX";
  REQUIRE(mkdtemp(name));
  path = name;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(path / name, std::ios::binary) << bytes;
  return (path / name).string();
}

std::string TempFolder::Read(const std::string& name) const {
  std::ifstream in(path / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> TempFolder::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fixture
