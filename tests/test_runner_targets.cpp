// Where the runner's output paths lead and which targets it refuses, as a
// hostile user plants them: links in a sticky world-writable folder, a
// descriptor named as a file, another user's file in a sticky folder, a
// reader that goes away, a processor time limit whose signal is ignored.
#include <catch2/catch.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/RunnerProcess.h"
#include "support/Skips.h"

namespace {

namespace fs = std::filesystem;
using fixture::RunShell;
using Folder = fixture::TempFolder;
using Run = fixture::RunnerRun;

const char* kQuad = "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nf 1 2 3 4\n";
const std::string kHeader = "# Brickles output\n";
const std::string kNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

bool Starts(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// A file's status; all zero where there is none.
struct stat Status(const std::string& path) {
  struct stat file {};
  stat(path.c_str(), &file);
  return file;
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A kernel protection (fs.protected_symlinks, fs.protected_regular) at a
// value for a test's scope, then as it was. The setting is the machine's: a
// lock keeps two tests that set one from overlapping, and no other test
// relies on links or files another user owns in a sticky folder.
class KernelProtection {
 public:
  KernelProtection(const char* name, int value) : path_(std::string("/proc/sys/fs/") + name) {
    lock_ = open("/tmp/brickles-protected-symlinks.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lock_ >= 0) flock(lock_, LOCK_EX);
    std::ifstream(path_) >> before_;
    set_ = before_ >= 0 && Put(value);
  }
  ~KernelProtection() {
    if (set_) Put(before_);
    if (lock_ >= 0) close(lock_);
  }
  bool Set() const { return set_; }

 private:
  bool Put(int value) const {
    std::ofstream setting(path_);
    return static_cast<bool>(setting << value << std::flush);
  }
  std::string path_;
  int lock_ = -1;
  int before_ = -1;
  bool set_ = false;
};

}  // namespace

// Another user plants pub/out.obj, a link to root's file, in a sticky
// world-writable folder. The kernel (fs.protected_symlinks=1) refuses root's
// shell to follow it; the runner must not follow it round the kernel either,
// not even to a file not made yet. Where the kernel follows, so does the runner.
TEST_CASE("a link is followed only where the kernel would follow it for the runner", "[runner][files][may-skip]") {
  if (geteuid() != 0) {
    SKIP_BECAUSE("planting another user's link and setting fs.protected_symlinks needs root");
    return;
  }
  struct Row {
    const char* what;
    int protection;
    uid_t linkOwner;
    uid_t folderOwner;
    const char* leadsTo;  // in victim/
    bool followed;
  };
  const Row rows[] = {
      {"another user's link, protected", 1, 65534, 0, "secret", false},
      {"another user's link to a file not made yet, protected", 1, 65534, 0, "new", false},
      {"the runner's own link, protected", 1, 0, 0, "secret", true},
      {"a link the folder's owner made, protected", 1, 65534, 65534, "secret", true},
      {"another user's link, unprotected", 0, 65534, 0, "secret", true},
      {"another user's link to a file not made yet, unprotected", 0, 65534, 0, "new", true},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    Folder folder;
    const std::string input = folder.Write("quad.obj", kQuad);
    fs::create_directory(folder.path / "pub");
    fs::create_directory(folder.path / "victim");
    REQUIRE(chmod((folder / "pub").c_str(), 01777) == 0);
    REQUIRE(chown((folder / "pub").c_str(), row.folderOwner, row.folderOwner) == 0);
    REQUIRE(chmod((folder / "victim").c_str(), 0700) == 0);
    const std::string secret = folder.Write("victim/secret", "secret\n");
    REQUIRE(chmod(secret.c_str(), 0600) == 0);
    const std::string link = folder / "pub/out.obj";
    fs::create_symlink(std::string("../victim/") + row.leadsTo, link);
    REQUIRE(lchown(link.c_str(), row.linkOwner, row.linkOwner) == 0);
    const KernelProtection protection("protected_symlinks", row.protection);
    if (!protection.Set()) {
      SKIP_BECAUSE("fs.protected_symlinks cannot be set here");
      return;
    }
    const Run run = fixture::RunRunner(input + " -o " + link);
    INFO(run.output);
    const std::string end = std::string("victim/") + row.leadsTo;
    if (row.followed) {
      CHECK(run.code == 0);
      CHECK(Starts(folder.Read(end), kHeader));
      if (std::string(row.leadsTo) == "secret") CHECK((Status(folder / end).st_mode & 07777) == 0600);
    } else {
      CHECK(run.code == 1);
      CHECK_THAT(run.output, Catch::Contains("cannot write '" + link + "': Permission denied"));
      CHECK(run.output.find("frame 0") == std::string::npos);
      CHECK(folder.Read("victim/secret") == "secret\n");
      CHECK((Status(secret).st_mode & 07777) == 0600);
    }
    CHECK(NamesIn(folder.path / "victim") == (row.followed && std::string(row.leadsTo) == "new" ? std::vector<std::string>{"new", "secret"}
                                                                       : std::vector<std::string>{"secret"}));
    CHECK(fs::is_symlink(link));
  }
}

// The shell opened the file (an append, kept for the run's whole log): named
// as /dev/stderr or /dev/fd/N, the output goes through that descriptor, after
// what was there, and no file is replaced.
TEST_CASE("a descriptor named as a file is written through it", "[runner][files]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  const std::string log = folder / "build.log";
  const std::string runner = "exec \"$BRICKLES_RUNNER\" " + input;
  const std::string rows[] = {
      runner + " -o /dev/stderr 2>>" + log,
      runner + " -o /dev/fd/3 3>>" + log,
      runner + " -o /proc/self/fd/3 3>>" + log,
  };
  for (const std::string& command : rows) {
    INFO(command);
    folder.Write("build.log", "earlier\n");
    const ino_t before = Status(log).st_ino;
    const Run run = RunShell(command);
    INFO(run.output);
    CHECK(run.code == 0);
    const std::string text = folder.Read("build.log");
    CHECK(Starts(text, "earlier\n"));
    CHECK(text.find(kHeader) != std::string::npos);
    CHECK(Status(log).st_ino == before);
    CHECK(folder.Names() == std::vector<std::string>{"build.log", "quad.obj"});
  }
}

// Found before the build, not after it: a target the runner cannot write.
TEST_CASE("targets that cannot be written are refused before the build", "[runner][files]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  const std::string log = folder / "build.log";
  const std::string runner = "exec \"$BRICKLES_RUNNER\" " + input;
  struct Row {
    std::string command;
    std::string says;
  };
  const Row rows[] = {
      {runner + " -o /dev/fd/3 3<" + log, "cannot write '/dev/fd/3': Bad file descriptor"},
      {runner + " -o /dev/fd/7", "cannot write '/dev/fd/7': Bad file descriptor"},
      {runner + " --set output_mode=4 -o /dev/null", "beside '/dev/null': it is not a file"},
      {runner + " --set output_mode=4 -o /dev/stdout >" + folder / "out.obj",
       "beside '/dev/stdout': it is not a file"},
  };
  for (const Row& row : rows) {
    INFO(row.command);
    folder.Write("build.log", "earlier\n");
    const Run run = RunShell(row.command);
    INFO(run.output);
    CHECK(run.code == 1);
    CHECK_THAT(run.output, Catch::Contains(row.says));
    CHECK(run.output.find("frame 0") == std::string::npos);
    CHECK(folder.Read("build.log") == "earlier\n");
  }
}

// In a sticky folder only a file's owner, the folder's owner or root may
// rename over a file: another user's file the runner may write, as the
// shell may, is rewritten in place; one it may not write is refused at once.
TEST_CASE("another user's file in a sticky folder is rewritten in place where the runner may write it",
          "[runner][files][may-skip]") {
  if (geteuid() != 0 || RunShell("setpriv --version").code != 0) {
    SKIP_BECAUSE("running as another user needs root and setpriv");
    return;
  }
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  REQUIRE(chmod(folder.path.c_str(), 0755) == 0);  // the other user reads the input
  fs::create_directory(folder.path / "pub");
  REQUIRE(chmod((folder / "pub").c_str(), 01777) == 0);
  struct Row {
    const char* what;
    int mode;
    std::string settings;
    std::vector<std::string> targets;
    bool written;
  };
  const Row rows[] = {
      {"a world-writable file", 0666, "", {"t.obj"}, true},
      {"mode 4's world-writable OBJ and table", 0666, " --set output_mode=4", {"t.obj", "t.obj.particles.tsv"}, true},
      {"a file only its owner may write", 0644, "", {"t.obj"}, false},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    std::vector<ino_t> inodes;
    for (const std::string& name : row.targets) {
      const std::string target = folder.Write("pub/" + name, "old\n");
      REQUIRE(chmod(target.c_str(), static_cast<mode_t>(row.mode)) == 0);
      inodes.push_back(Status(target).st_ino);
    }
    const Run run = RunShell(kNobody + "\"$BRICKLES_RUNNER\" " + input + row.settings + " -o " + folder / "pub/t.obj");
    INFO(run.output);
    CHECK(run.code == (row.written ? 0 : 1));
    if (!row.written) {
      CHECK_THAT(run.output, Catch::Contains("Permission denied"));
      CHECK(run.output.find("frame 0") == std::string::npos);
    }
    for (std::size_t i = 0; i < row.targets.size(); ++i) {
      const std::string target = folder / ("pub/" + row.targets[i]);
      CHECK(Status(target).st_ino == inodes[i]);
      CHECK(Status(target).st_uid == 0);
      CHECK((folder.Read("pub/" + row.targets[i]) == "old\n") != row.written);
    }
    CHECK(NamesIn(folder.path / "pub") == row.targets);
    for (const std::string& name : row.targets) fs::remove(folder.path / "pub" / name);
  }

  // Root meets another user's file in the root-owned sticky folder: with
  // fs.protected_regular on, the kernel refuses the shell's `>` there, and
  // the runner alike.
  const std::string target = folder.Write("pub/t.obj", "old\n");
  REQUIRE(chmod(target.c_str(), 0666) == 0);
  REQUIRE(chown(target.c_str(), 65534, 65534) == 0);
  for (int protection : {0, 1}) {
    INFO("fs.protected_regular " << protection);
    const KernelProtection regular("protected_regular", protection);
    if (!regular.Set()) {
      SKIP_BECAUSE("fs.protected_regular cannot be set here");
      return;
    }
    const bool shellWrites = RunShell("echo old > " + target).code == 0;
    CHECK(shellWrites == !protection);
    const Run run = RunShell("\"$BRICKLES_RUNNER\" " + input + " -o " + target);
    INFO(run.output);
    CHECK(run.code == (shellWrites ? 0 : 1));
    CHECK((folder.Read("pub/t.obj") == "old\n") == !shellWrites);
    if (!shellWrites) CHECK_THAT(run.output, Catch::Contains("Permission denied"));
    CHECK(Status(target).st_uid == 65534);
    std::ofstream(target) << "old\n";
  }
}

TEST_CASE("a reader that goes away and an ignored SIGXCPU end the run with exit 1 and one line", "[runner][files]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  const std::string fifo = folder / "fifo";
  REQUIRE(mkfifo(fifo.c_str(), 0600) == 0);
  const std::string endless = "exec \"$BRICKLES_RUNNER\" --set voxel_size=1 --set animate=1 --output-mode 8 "
                              "--frames 0:1000000 -o " + folder / "t.obj" + " >/dev/null";
  struct Row {
    const char* what;
    std::string command;
    std::string says;
  };
  const Row rows[] = {
      // An OBJ of some hundred kilobytes, more than the pipe holds.
      {"a FIFO whose reader reads ten bytes", "(timeout 60 head -c 10 " + fifo + " >/dev/null 2>&1 &) && exec \"$BRICKLES_RUNNER\" " +
                                                  input + " --set voxel_size=0.3 -o " + fifo,
       "cannot write '" + fifo + "': Broken pipe"},
      {"ulimit -t 2, SIGXCPU ignored", "trap '' XCPU && ulimit -t 2 && " + endless,
       "brickles: stopped just before the processor time limit (ulimit -t) would end the run"},
      {"ulimit -t 1, SIGXCPU ignored", "trap '' XCPU && ulimit -t 1 && " + endless,
       "brickles: stopped just before the processor time limit (ulimit -t) would end the run"},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    folder.Write("t.obj", "old\n");
    const Run run = RunShell(row.command);
    INFO(run.output);
    CHECK(run.code == 1);
    CHECK_THAT(run.output, Catch::Contains(row.says));
    CHECK(folder.Read("t.obj") == "old\n");
    CHECK(folder.Names() == std::vector<std::string>{"fifo", "quad.obj", "t.obj"});
  }
}
