/*
 * Runs the brickles runner or a shell command line as a child process, collects everything it
 * prints, and gives tests a scratch folder. Each public runner call builds one sh command line and
 * passes it to RunCommand. RunCommand spawns /bin/sh with standard output on a pipe, reads the
 * pipe to its end, then reaps the child and keeps its exit status. CheckOneFailureLine works on
 * that collected output afterwards. TempFolder makes, reads and removes a folder under /tmp for
 * the files those commands use.
 */
#include "support/RunnerProcess.h"

#include <catch2/catch.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "source/common/FailureLines.h"

namespace fixture {

namespace {

// The command runs in sh with every signal at its default and none blocked,
// as from a login shell: a disposition this test program set (SIGXFSZ
// ignored by a file it wrote) would pass through exec to the runner and hide
// what the runner itself does with the signal.
RunnerRun RunCommand(const std::string& command) {
  int ends[2];
  // Close-on-exec keeps both pipe ends out of the child apart from the dup2 onto its standard
  // output; an extra write end left open would keep the read loop from ever seeing end of file.
  REQUIRE(pipe2(ends, O_CLOEXEC) == 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  const char* arguments[] = {"sh", "-c", command.c_str(), nullptr};
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char* const*>(arguments), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent's own write end must be closed before reading, or read never returns 0 after the
  // child exits.
  close(ends[1]);
  RunnerRun run;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof(buffer))) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(ends[0]);
  // Checked only after the read end is closed, so a failed spawn leaves no descriptor open; with
  // no child, the read loop ends at once because every write end is already closed.
  REQUIRE(spawned == 0);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal, such as a crash or a broken limit, gives -1 rather than an exit
  // code.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Fails the test at once when BRICKLES_RUNNER is unset, so no command runs without a runner name.
std::string Runner() {
  const char* runner = std::getenv("BRICKLES_RUNNER");
  REQUIRE(runner);
  return runner;
}

}  // namespace

RunnerRun RunRunner(const std::string& arguments, const std::string& standardOutput) {
  // Order matters here: 2>&1 first points standard error at the pipe, then > moves only standard
  // output to the file, so "x 2>&1 >out" leaves errors in output and results in out.
  const std::string redirect = standardOutput.empty() ? " 2>&1" : " 2>&1 >" + standardOutput;
  return RunCommand(Runner() + " " + arguments + redirect);
}

RunnerRun RunRunnerLimited(long kilobytes, const std::string& arguments) {
  // The limit is set inside sh, and exec replaces sh with the runner so the runner inherits it;
  // the quotes keep a runner path with spaces as one word.
  return RunCommand("ulimit -v " + std::to_string(kilobytes) + " && exec '" + Runner() + "' " + arguments + " 2>&1");
}

// The parentheses make 2>&1 cover every command of the line, not only the last one.
RunnerRun RunShell(const std::string& command) { return RunCommand("(" + command + ") 2>&1"); }

void CheckOneFailureLine(const RunnerRun& run) {
  std::vector<std::string> failures;
  std::string last;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line); last = line)
    if (line.rfind("brickles:", 0) != 0 && failure_lines::IsFailureLine(line)) failures.push_back(line);
  for (const std::string& line : failures) UNSCOPED_INFO("failure line: " << line);
  CHECK(failures.size() <= 1u);
  CHECK(last.rfind("brickles: ", 0) == 0);
  // The runner's last line must contain the reason taken from the first failure line.
  if (!failures.empty()) CHECK(last.find(std::string(failure_lines::Reason(failures.front()))) != std::string::npos);
}

TempFolder::TempFolder() {
  char name[] = "/tmp/brickles-test-XXXXXX";
  // mkdtemp replaces the six X's in place and creates the folder under that unique name.
  REQUIRE(mkdtemp(name));
  path = name;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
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
  // Sorting makes the result independent of the order in which the directory lists its entries.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace fixture
