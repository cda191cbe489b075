// The brickles runner run as a user runs it, for tests of its command line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fixture {

struct RunnerRun {
  int code = -1;       // the exit code; -1 when it did not exit (a crash)
  std::string output;  // standard output and error together
};

// Runs the runner named by BRICKLES_RUNNER with the arguments (shell words).
// With standardOutput, the runner's standard output goes to that file and
// output holds its standard error alone.
RunnerRun RunRunner(const std::string& arguments, const std::string& standardOutput = std::string());

// The same with the runner's address space limited to kilobytes, as
// `ulimit -v` does; standard output and error together.
RunnerRun RunRunnerLimited(long kilobytes, const std::string& arguments);

// Runs a shell command line in which "$BRICKLES_RUNNER" names the runner
// (to set limits or redirect its streams first); its standard output and
// error together.
RunnerRun RunShell(const std::string& command);

// A failed run says its failure in one line: of the console's lines (the
// runner's own begin with "brickles:"), at most one is a failure line, and
// the runner's last line names it (or, where there is none, the failure
// itself).
void CheckOneFailureLine(const RunnerRun& run);

// A folder of its own under /tmp for a test's files, removed with all in it.
struct TempFolder {
  std::filesystem::path path;
  TempFolder();
  ~TempFolder();
  // Writes the bytes to the named file in the folder; answers its path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  // The bytes of the named file; empty when there is none.
  std::string Read(const std::string& name) const;
  // The names in the folder, hidden ones too, sorted.
  std::vector<std::string> Names() const;
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

}  // namespace fixture
