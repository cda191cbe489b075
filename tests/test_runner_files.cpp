// The runner's output files as a hostile user meets them: every signal that
// ends a process, a full disk under a hard-linked target, a stop during its
// rewrite, closed standard streams, a file size limit, two outputs on one
// file, a name as long as allowed, a module that ends the process while it
// loads; and the permissions a written file gets.
#include <catch2/catch.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include "OutputFile.h"
#include "support/RunnerProcess.h"

namespace {

namespace fs = std::filesystem;
using fixture::RunShell;
using Folder = fixture::TempFolder;
using Run = fixture::RunnerRun;

const char* kQuad = "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nf 1 2 3 4\n";
const std::string kHeader = "# Brickles output\n";

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

int Mode(const std::string& path) {
  struct stat file {};
  REQUIRE(stat(path.c_str(), &file) == 0);
  return static_cast<int>(file.st_mode & 07777);
}

}  // namespace

TEST_CASE("every signal that ends the process removes the pending files, then ends it", "[runner][files]") {
  Folder folder;
  const std::string target = folder.Write("out.obj", "before\n");
  const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM,
                         SIGXCPU, SIGVTALRM, SIGPROF, SIGABRT, SIGIO, SIGPWR,  SIGRTMIN, SIGRTMAX};
  for (const int s : signals) {
    INFO("signal " << s << " (" << strsignal(s) << ")");
    const pid_t child = fork();
    REQUIRE(child >= 0);
    if (child == 0) {
      const rlimit noCore{0, 0};  // SIGQUIT, SIGXCPU and SIGABRT would leave a core file
      setrlimit(RLIMIT_CORE, &noCore);
      standin::OutputFile obj, view;
      std::string why;
      if (obj.Open(target, &why) && view.Open(folder / "view.png", &why) && obj.Write("v 1 2 3\n", 8, &why))
        raise(s);
      _exit(3);
    }
    int status = 0;
    REQUIRE(waitpid(child, &status, 0) == child);
    CHECK((WIFSIGNALED(status) && WTERMSIG(status) == s));
    CHECK(folder.Names() == std::vector<std::string>{"out.obj"});
    CHECK(folder.Read("out.obj") == "before\n");
  }
}

// On a disk with room for the temporary files but not for the rewrite of a
// hard-linked target, the write fails before any target changes: the links
// keep the old text, and mode 4's OBJ is not put in place without its table.
TEST_CASE("a full disk under a hard-linked target leaves every target as it was", "[runner][files]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  fs::create_directory(folder / "disk");
  if (RunShell("unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs \"$0\"' " + folder / "disk").code != 0) {
    WARN("skipped: no tmpfs can be mounted here (unshare -rm, mount -t tmpfs)");
    return;
  }
  struct Row {
    const char* what;
    std::string settings;
    const char* setup;                  // shell lines on the empty disk
    std::vector<std::string> written;   // what the run writes, "t.obj" first
    const char* rewritten;              // the written file rewritten in place
    std::vector<std::string> names;     // on the disk afterwards
  };
  const Row rows[] = {
      {"a hard-linked OBJ", "--set voxel_size=0.3", "echo old > t.obj && ln t.obj t2.obj", {"t.obj"}, "t.obj",
       {"t.obj", "t2.obj"}},
      {"mode 4 with a hard-linked table", "--set voxel_size=0.2 --set output_mode=4",
       "echo old > t.obj && echo old > t.obj.particles.tsv && ln t.obj.particles.tsv t2.tsv",
       {"t.obj", "t.obj.particles.tsv"}, "t.obj.particles.tsv", {"t.obj", "t.obj.particles.tsv", "t2.tsv"}},
  };
  const long page = sysconf(_SC_PAGESIZE);
  auto pages = [page](std::uintmax_t bytes) { return static_cast<long>((bytes + page - 1) / page); };
  for (const Row& row : rows) {
    INFO(row.what);
    // Room for every temporary file and the old files, and for half the rewrite.
    fs::create_directory(folder / "measure");
    REQUIRE(fixture::RunRunner(input + " " + row.settings + " -o " + folder / "measure/t.obj").code == 0);
    const fs::path measured = folder.path / "measure";
    long size = 3 + pages(fs::file_size(measured / row.rewritten)) / 2;
    for (const std::string& name : row.written) size += pages(fs::file_size(measured / name));
    fs::remove_all(folder / "measure");
    folder.Write("script.sh", "set -e\nmount -t tmpfs -o size=" + std::to_string(size * page / 1024) +
                                  "k tmpfs disk\ncd disk\n" + row.setup + "\nset +e\n\"$BRICKLES_RUNNER\" " + input +
                                  " " + row.settings + " -o t.obj\necho \"exit $?\"\ncp -a . ../after\n");
    const Run run = RunShell("cd " + folder.path.string() + " && unshare -rm sh script.sh");
    INFO(run.output);
    CHECK_THAT(run.output, Catch::Contains("exit 1") && Catch::Contains("No space left on device"));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path / "after")) left.push_back(entry.path().filename());
    CHECK(Sorted(left) == row.names);
    for (const std::string& name : row.names) CHECK(folder.Read("after/" + name) == "old\n");
    CHECK(fs::hard_link_count(folder.path / "after" / row.rewritten) == 2);
    fs::remove_all(folder.path / "after");
  }
}

TEST_CASE("a signal during the rewrite of a hard-linked target waits until the target is whole", "[runner][files]") {
  Folder folder;
  const std::string target = folder.Write("t.obj", "old\n");
  fs::create_hard_link(target, folder / "t2.obj");
  const std::string text(8 << 20, 'v');  // takes a few milliseconds to copy
  const pid_t child = fork();
  REQUIRE(child >= 0);
  if (child == 0) {
    standin::OutputFile file;
    std::string why;
    _exit(file.Open(target, &why) && file.Write(text.data(), text.size(), &why) && file.Commit(&why) ? 0 : 3);
  }
  // SIGTERM as soon as the target begins to change.
  int status = 0;
  bool sent = false;
  while (waitpid(child, &status, WNOHANG) == 0) {
    std::error_code ec;
    if (!sent && fs::file_size(folder / "t2.obj", ec) != 4 && !ec) sent = kill(child, SIGTERM) == 0;
  }
  INFO((sent ? "SIGTERM sent during the rewrite" : "the rewrite ended before the change was seen"));
  CHECK(((WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)));
  CHECK(folder.Read("t2.obj") == text);
  CHECK(folder.Names() == std::vector<std::string>{"t.obj", "t2.obj"});
}

TEST_CASE("a written file has its target's permissions, a new one those the umask leaves", "[runner][files]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  struct Row {
    const char* what;
    const char* umask;
    std::function<void()> setup;
    const char* target;  // the -o name
    const char* result;  // the file written
    int mode;
  };
  const Row rows[] = {
      {"a new file", "002", [] {}, "new.obj", "new.obj", 0664},
      {"a new file, a tighter umask", "027", [] {}, "new.obj", "new.obj", 0640},
      {"a replaced file", "002", [&] { chmod(folder.Write("old.obj", "old\n").c_str(), 0604); }, "old.obj",
       "old.obj", 0604},
      {"a hard-linked file", "022",
       [&] {
         chmod(folder.Write("old.obj", "old\n").c_str(), 0660);
         fs::create_hard_link(folder / "old.obj", folder / "other.obj");
       },
       "old.obj", "other.obj", 0660},
      {"a link to a file", "002",
       [&] {
         chmod(folder.Write("old.obj", "old\n").c_str(), 0600);
         fs::create_symlink("old.obj", folder / "link.obj");
       },
       "link.obj", "old.obj", 0600},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    row.setup();
    const Run run = RunShell(std::string("umask ") + row.umask + " && exec \"$BRICKLES_RUNNER\" " + input + " -o " +
                             folder / row.target);
    INFO(run.output);
    CHECK(run.code == 0);
    CHECK(folder.Read(row.result).rfind(kHeader, 0) == 0);
    CHECK(Mode(folder / row.result) == row.mode);
    for (const char* name : {"new.obj", "old.obj", "other.obj", "link.obj"}) fs::remove(folder / name);
  }

  // The temporary file has the target's permissions from the start: it is
  // the copy that is kept should a rewrite in place fail halfway.
  chmod(folder.Write("old.obj", "old\n").c_str(), 0640);
  fs::create_hard_link(folder / "old.obj", folder / "other.obj");
  standin::OutputFile file;
  std::string error;
  REQUIRE(file.Open(folder / "old.obj", &error));
  const std::vector<std::string> names = folder.Names();
  const auto temporary = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; });
  REQUIRE(temporary != names.end());
  CHECK(Mode(folder / *temporary) == 0640);
}

TEST_CASE("closed standard streams and a file size limit never end in a corrupt file or a silent exit",
          "[runner][files]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  const std::string runner = "exec \"$BRICKLES_RUNNER\" " + input;
  struct Row {
    const char* what;
    std::string command;
    int code;
    const char* says;
    const char* file;    // written whole, without a console line in it
    const char* starts;  // how it starts
  };
  const Row rows[] = {
      {"standard output closed", runner + " -o " + folder / "t.obj >&-", 0, "", "t.obj", "# Brickles output\n"},
      {"every standard stream closed", runner + " -o " + folder / "t.obj <&- >&- 2>&-", 0, "", "t.obj",
       "# Brickles output\n"},
      // The console lines go to the standard error once the OBJ has the standard output.
      {"standard error closed", runner + " -o /dev/stdout --view " + folder / "v.png" + " 2>&- >" + folder / "o.obj", 0,
       "", "v.png", "\x89PNG"},
      {"a size limit on the standard output as -o",
       "ulimit -f 1 && " + runner + " --set voxel_size=0.5 -o /dev/stdout >" + folder / "so.obj", 1,
       "cannot write '/dev/stdout': File too large", nullptr, nullptr},
      {"a size limit on the console", "ulimit -f 1 && exec \"$BRICKLES_RUNNER\" --params >" + folder / "p.txt", 1,
       "cannot write to standard output: File too large", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    INFO(row.what << "\n" << row.command);
    folder.Write("t.obj", "old\n");
    const Run run = RunShell(row.command);
    INFO(run.output);
    CHECK(run.code == row.code);
    CHECK_THAT(run.output, Catch::Contains(row.says));
    if (!row.file) continue;
    const std::string text = folder.Read(row.file);
    CHECK(text.rfind(row.starts, 0) == 0);
    CHECK(text.find("brickles") == std::string::npos);
    CHECK(text.find("Brickles 20") == std::string::npos);  // the plug-in's banner
  }
}

TEST_CASE("two outputs that lead to one file are a usage error", "[runner][files]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  const std::string x = folder / "x.obj";
  struct Row {
    const char* what;
    std::function<void()> setup;
    std::string arguments;
    int code;
  };
  const Row rows[] = {
      {"the same name", [] {}, "-o " + x + " --view " + x, 2},
      {"the same file by another name", [] {}, "-o " + x + " --view " + folder / "./x.obj", 2},
      {"a link to a file not made yet", [&] { fs::create_symlink("new.obj", folder / "link.obj"); },
       "-o " + folder / "link.obj" + " --view " + folder / "new.obj", 2},
      {"a hard link", [&] { fs::create_hard_link(x, folder / "y.obj"); }, "-o " + x + " --view " + folder / "y.obj",
       2},
      {"a particle table that links to the OBJ", [&] { fs::create_symlink("x.obj", x + ".particles.tsv"); },
       "--set output_mode=4 -o " + x, 2},
      // Without particles there is no table: the link is not written.
      {"the same link in a mode without particles", [&] { fs::create_symlink("x.obj", x + ".particles.tsv"); },
       "-o " + x, 0},
      {"a device that takes both", [] {}, "-o /dev/null --view /dev/null", 0},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    folder.Write("x.obj", "old\n");
    row.setup();
    const Run run = fixture::RunRunner(input + " " + row.arguments);
    INFO(run.output);
    CHECK(run.code == row.code);
    if (row.code == 2) {
      CHECK_THAT(run.output, Catch::Contains("lead to the same file"));
      CHECK(folder.Read("x.obj") == "old\n");
    }
    for (const char* name : {"link.obj", "new.obj", "y.obj", "x.obj.particles.tsv"}) fs::remove(folder / name);
    CHECK(Sorted(folder.Names()) == std::vector<std::string>{"quad.obj", "x.obj"});
  }
}

TEST_CASE("a target name as long as allowed, control bytes in arguments, and console lines in order",
          "[runner][files]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  const std::string longest = std::string(251, 'n') + ".obj";  // 255 bytes, the longest name
  struct Row {
    const char* what;
    std::string command;
    int code;
    const char* says;
  };
  const Row rows[] = {
      {"a 255-byte name", "exec \"$BRICKLES_RUNNER\" " + input + " -o " + folder / longest, 0, "wrote '"},
      {"an unknown option", "exec \"$BRICKLES_RUNNER\" '--bo\x1b[2Jgus'", 2, "unknown option '--bo\\x1b[2Jgus'"},
      {"a setting", "exec \"$BRICKLES_RUNNER\" --set 'x\x1b=1'", 2, "--set x\\x1b=1: unknown parameter 'x\\x1b'"},
      {"a button", "exec \"$BRICKLES_RUNNER\" --press 'x\x07'", 2, "--press x\\x07: unknown button"},
      {"a frame", "exec \"$BRICKLES_RUNNER\" --frame '1\x1b'", 2, "'1\\x1b' is not a frame number"},
  };
  for (const Row& row : rows) {
    INFO(row.what);
    const Run run = RunShell(row.command);
    INFO(run.output);
    CHECK(run.code == row.code);
    CHECK_THAT(run.output, Catch::Contains(row.says));
    CHECK(run.output.find_first_of("\x1b\x07") == std::string::npos);
  }
  CHECK(folder.Read(longest).rfind(kHeader, 0) == 0);
  CHECK(folder.Names() == std::vector<std::string>{longest, "quad.obj"});

  // The failure line comes after the console lines printed before it, also
  // once the standard output is the OBJ's and the console goes to the standard error.
  for (const std::string& streams : {std::string(" 2>&1 >/dev/full"), std::string(" 2>&1")}) {
    const std::string target = streams == " 2>&1" ? "/dev/full" : "/dev/stdout";
    const Run run = RunShell("exec \"$BRICKLES_RUNNER\" " + input + " -o " + target + streams);
    INFO(run.output);
    CHECK(run.code == 1);
    const std::size_t built = run.output.find("frame 0: built"), failed = run.output.find("cannot write '" + target);
    CHECK(built != std::string::npos);
    CHECK(failed != std::string::npos);
    CHECK(built < failed);
  }
}

TEST_CASE("a library that ends the process while the module loads ends the run with its reason",
          "[runner][files]") {
  Folder folder;
  const std::string target = folder.Write("out.obj", "before\n");
  const Run run = RunShell("exec \"$BRICKLES_RUNNER\" --plugin " BRICKLES_ENDING_MODULE " -o " + target);
  INFO(run.output);
  CHECK(run.code == 1);
  CHECK_THAT(run.output, Catch::Contains("cannot open the plug-in module: a library it loads ended while starting"));
  CHECK(folder.Names() == std::vector<std::string>{"out.obj"});
  CHECK(folder.Read("out.obj") == "before\n");
}
