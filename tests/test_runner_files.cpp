// The runner's output files as a hostile user meets them: every signal that
// ends a process, a full disk under a hard-linked target, a stop during its
// rewrite, closed standard streams, a file size limit, two outputs on one
// file, a name as long as allowed, a module that ends the process while it
// loads; and the permissions a written file gets.
#include <catch2/catch.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "OutputFile.h"
#include "support/RunnerProcess.h"
#include "support/Skips.h"

namespace {

namespace fs = std::filesystem;
using fixture::RunShell;
using Folder = fixture::TempFolder;
using Run = fixture::RunnerRun;

const char* kQuad = "v 0 0 0\nv 10 0 0\nv 10 10 0\nv 0 10 0\nf 1 2 3 4\n";
const std::string kHeader = "# Brickles output\n";

// The runner with support/FileSystemShim.cpp preloaded; a sanitizer's runtime,
// which wants to be the first library loaded, is told the shim may come first.
const std::string kShimmed = "LD_PRELOAD=" BRICKLES_FILE_SYSTEM_SHIM
                             " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 "
                             "\"$BRICKLES_RUNNER\" ";

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a signal's default action ends the process, faults included. Not
// SIGKILL, which nothing can catch, nor SIGXFSZ, which the writer ignores so
// that a write past `ulimit -f` fails with a message; nor the two signals
// below SIGRTMIN that the C library keeps for itself.
bool EndsByDefault(int s) {
  for (const int other : {SIGKILL, SIGXFSZ, SIGCHLD, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH})
    if (s == other) return false;
  return s < 32 || s >= SIGRTMIN;
}

// A forked child as a process started from a shell meets the signals: each at
// its default and none blocked, not as this test program has them (Catch2
// catches the faults and SIGTERM, a sanitizer catches faults). Without core
// files, which SIGQUIT, SIGABRT and the faults would leave.
void StartAsFromShell() {
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  prctl(PR_SET_DUMPABLE, 0);
}

// Follows a child that asked to be traced (PTRACE_TRACEME, then SIGSTOP) to
// the entry of its nth call of the system call number, does there what act
// does (done: whether it did) and lets the child go on untraced. Answers the
// child's wait status once it has ended.
int AtCall(pid_t child, long number, int nth, const std::function<bool()>& act, bool* done) {
  *done = false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return status;
  if (WIFSTOPPED(status))
    ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  long pass = 0;  // a signal the child got meanwhile, passed on
  int calls = 0;
  while (WIFSTOPPED(status) && ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(pass)) == 0 &&
         waitpid(child, &status, 0) == child) {
    pass = WIFSTOPPED(status) && WSTOPSIG(status) != (SIGTRAP | 0x80) ? WSTOPSIG(status) : 0;
    __ptrace_syscall_info call {};
    if (WIFSTOPPED(status) && pass == 0 &&
        ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof(call)), &call) > 0 &&
        call.op == PTRACE_SYSCALL_INFO_ENTRY && call.entry.nr == static_cast<std::uint64_t>(number) &&
        ++calls == nth) {
      *done = act();
      ptrace(PTRACE_DETACH, child, nullptr, nullptr);
      waitpid(child, &status, 0);
      return status;
    }
  }
  if (WIFSTOPPED(status)) {  // tracing failed midway: the child must not be left stopped
    kill(child, SIGKILL);
    ptrace(PTRACE_DETACH, child, nullptr, nullptr);
    waitpid(child, &status, 0);
  }
  return status;
}

// A child that runs work under the tracing of AtCall, started as from a
// shell; it ends with 0 when work succeeded, 3 when not, 4 when it cannot be traced.
pid_t TracedChild(const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child != 0) return child;
  StartAsFromShell();
  if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(4);
  raise(SIGSTOP);
  _exit(work() ? 0 : 3);
}

int SignalAtFirstCall(pid_t child, long number, int signal, bool* sent) {
  return AtCall(child, number, 1, [&] { return kill(child, signal) == 0; }, sent);
}

// Compares files of megabytes without printing them.
std::uint64_t Checksum(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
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
  for (int s = 1; s <= SIGRTMAX; ++s) {
    if (!EndsByDefault(s)) continue;
    INFO("signal " << s << " (" << strsignal(s) << ")");
    const pid_t child = fork();
    REQUIRE(child >= 0);
    if (child == 0) {
      StartAsFromShell();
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

// With soft and hard processor time limits at one value, the system would
// end the run with SIGKILL at the limit, which no one can catch: SIGXCPU must
// come first. A run of frames rebuilt one by one goes on until a limit stops it.
TEST_CASE("a processor time limit ends the run by SIGXCPU, which removes the pending file", "[runner][files]") {
  Folder folder;
  const std::string target = folder / "t.obj";
  for (const char* seconds : {"2", "1"}) {
    INFO("ulimit -t " << seconds);
    folder.Write("t.obj", "old\n");
    const Run run = RunShell(std::string("(ulimit -t ") + seconds +
                             " && exec \"$BRICKLES_RUNNER\" --set voxel_size=1 --set animate=1 --output-mode 8 "
                             "--frames 0:1000000 -o " + target + " >/dev/null); echo \"status $?\"");
    INFO(run.output);
    CHECK_THAT(run.output, Catch::Contains("status " + std::to_string(128 + SIGXCPU)));
    CHECK(folder.Names() == std::vector<std::string>{"t.obj"});
    CHECK(folder.Read("t.obj") == "old\n");
  }
}

// Files are put in place in milliseconds, too short to hit from outside
// every time: the child is traced until its first call of the step, and the
// signal is sent there, to arrive as that call returns. The copy into a
// hard-linked target makes the first pwrite on a file system that reserves
// space itself; the first of a pair is swapped with its target (renameat2).
// A fault that another process sends waits like any other signal.
TEST_CASE("a signal while files are put in place waits until every target is whole", "[runner][files][may-skip]") {
  std::string text;
  for (int i = 0; text.size() < (1u << 20); ++i) text += "v " + std::to_string(i) + " 0 0\n";
  struct Row {
    bool pair;  // else a hard-linked target
    int signal;
  };
  const Row rows[] = {{false, SIGTERM}, {false, SIGSEGV}, {false, SIGBUS}, {false, SIGFPE},
                      {false, SIGILL},  {true, SIGTERM},  {true, SIGSEGV}};
  for (const Row& row : rows) {
    INFO((row.pair ? "a pair" : "a hard-linked target") << ", signal " << row.signal << " (" << strsignal(row.signal)
                                                        << ")");
    Folder folder;
    const std::string target = folder.Write("t.obj", "old\n");
    const std::string table = folder.Write("t.tsv", "old\n");
    if (!row.pair) fs::create_hard_link(target, folder / "t2.obj");
    const pid_t child = TracedChild([&] {
      standin::OutputFile file, second;
      std::string why;
      const bool opened = file.Open(target, &why) && file.Write(text.data(), text.size(), &why) &&
                          (!row.pair || (second.Open(table, &why) && second.Write("new\n", 4, &why)));
      return opened && (row.pair ? standin::CommitTogether({&file, &second}, &why) : file.Commit(&why));
    });
    REQUIRE(child >= 0);
    bool sent = false;
    const int status = SignalAtFirstCall(child, row.pair ? SYS_renameat2 : SYS_pwrite64, row.signal, &sent);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
      SKIP_BECAUSE("this process cannot be traced (ptrace)");
      return;
    }
    CHECK(sent);
    CHECK((WIFSIGNALED(status) && WTERMSIG(status) == row.signal));
    const std::string written = folder.Read(row.pair ? "t.obj" : "t2.obj");
    CHECK(written.size() == text.size());
    CHECK(Checksum(written) == Checksum(text));
    CHECK(folder.Read("t.tsv") == (row.pair ? "new\n" : "old\n"));
    CHECK(folder.Names() == (row.pair ? std::vector<std::string>{"t.obj", "t.tsv"}
                                      : std::vector<std::string>{"t.obj", "t.tsv", "t2.obj"}));
  }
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

// As root the runner gives a replaced file its owner and group; a user can
// give only a group of their own, and a file whose owner or group changed
// loses its set-id bits, which a file that keeps both keeps, also where a
// user's write clears them. The user's attributes and the access ACL stay.
TEST_CASE("a replaced file keeps its owner and group where the runner may give them, set-id bits only with both",
          "[runner][files][may-skip]") {
  if (geteuid() != 0) {
    SKIP_BECAUSE("giving files to other users needs root");
    return;
  }
  Folder folder;
  fs::permissions(folder.path, fs::perms::all);  // the other user writes here too
  const std::string input = folder.Write("quad.obj", kQuad);
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 ";
  struct Row {
    const char* what;
    std::string as;  // how the runner is started
    uid_t uid;       // the target's owner and group, then the result's
    gid_t gid;
    int mode;
    uid_t resultUid;
    gid_t resultGid;
    int resultMode;
    bool linked = false;  // rewritten in place
  };
  const Row rows[] = {
      {"root rewrites another user's file", "", 65534, 65534, 0640, 65534, 65534, 0640},
      {"root rewrites another user's set-id file", "", 65534, 65534, 06750, 65534, 65534, 06750},
      {"root rewrites another user's set-group-id file", "", 65534, 65534, 02750, 65534, 65534, 02750},
      {"a user rewrites root's set-id file", nobody + "--clear-groups", 0, 0, 06777, 65534, 65534, 0777},
      {"a user rewrites a set-group-id file of their group", nobody + "--groups=4242", 0, 4242, 02777, 65534, 4242,
       0777},
      {"a user rewrites their own set-id file", nobody + "--groups=4242", 65534, 4242, 06755, 65534, 4242, 06755},
      {"a user rewrites their own hard-linked set-id file", nobody + "--groups=4242", 65534, 4242, 06755, 65534, 4242,
       06755, true},
  };
  // The access ACL of mode 0640 with a reader more: version 2, then tag,
  // permissions and id of each entry (owner, user 4243, group, mask, others).
  const std::uint16_t acl[] = {2, 0, 1, 6, 0xffff, 0xffff, 2, 4, 4243, 0, 4, 4, 0xffff, 0xffff,
                               0x10, 4, 0xffff, 0xffff, 0x20, 0, 0xffff, 0xffff};
  const bool otherUser = RunShell("setpriv --version").code == 0;
  if (!otherUser) SKIP_BECAUSE("the rows of another user: setpriv is not there");
  for (const Row& row : rows) {
    INFO(row.what);
    if (!row.as.empty() && !otherUser) continue;
    fs::remove(folder / "t.obj");  // with the attributes of the row before
    fs::remove(folder / "t2.obj");
    const std::string target = folder.Write("t.obj", "old\n");
    if (row.linked) fs::create_hard_link(target, folder / "t2.obj");
    REQUIRE(chown(target.c_str(), row.uid, row.gid) == 0);
    REQUIRE(chmod(target.c_str(), static_cast<mode_t>(row.mode)) == 0);
    const bool attributes = setxattr(target.c_str(), "user.note", "kept", 4, 0) == 0 &&
                            (row.mode != 0640 || setxattr(target.c_str(), "system.posix_acl_access", acl,
                                                          sizeof(acl), 0) == 0);
    const Run run = RunShell(row.as + " \"$BRICKLES_RUNNER\" " + input + " -o " + target);
    INFO(run.output);
    REQUIRE(run.code == 0);
    struct stat result {};
    REQUIRE(stat(target.c_str(), &result) == 0);
    CHECK(result.st_uid == row.resultUid);
    CHECK(result.st_gid == row.resultGid);
    CHECK(static_cast<int>(result.st_mode & 07777) == row.resultMode);
    CHECK(folder.Read("t.obj").rfind(kHeader, 0) == 0);
    if (!attributes) {
      SKIP_BECAUSE("the extended attributes: /tmp takes none");
      continue;
    }
    char note[8] = {};
    CHECK(getxattr(target.c_str(), "user.note", note, sizeof(note)) == 4);
    CHECK(std::string(note) == "kept");
    if (row.mode != 0640) continue;
    std::uint16_t kept[sizeof(acl) / 2] = {};
    CHECK(getxattr(target.c_str(), "system.posix_acl_access", kept, sizeof(kept)) == sizeof(acl));
    CHECK(std::equal(std::begin(acl), std::end(acl), std::begin(kept)));
  }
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
      {"a new file by another name", [] {}, "-o " + folder / "n.obj" + " --view " + folder / "./n.obj", 2},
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

  // Mode 4's particle table is named after the OBJ, 14 bytes longer: a name
  // past the limit is found before the build, as the OBJ's own would be.
  const std::string fits = folder / (std::string(244, 'n') + ".obj");
  const Run table = RunShell("exec \"$BRICKLES_RUNNER\" " + input + " --set output_mode=4 -o " + fits);
  INFO(table.output);
  CHECK(table.code == 1);
  CHECK_THAT(table.output, Catch::Contains("cannot write '" + fits + ".particles.tsv': File name too long"));
  CHECK(table.output.find("frame 0") == std::string::npos);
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

namespace {

// Mode 4's pair in the folder, with failSecond its table's rename made to
// fail: between the opening and the commit a folder takes the table's name.
// What is left there afterwards, hidden files included, is listed in the
// folder's "after".
void PutPair(const fs::path& place, bool objExists, bool failSecond) {
  fs::remove_all(place / "t.obj");
  fs::remove_all(place / "t.tsv");
  if (objExists) std::ofstream(place / "t.obj") << "old\n";
  std::ofstream(place / "t.tsv") << "old\n";
  standin::OutputFile obj, table;
  std::string why;
  const bool opened = obj.Open(place / "t.obj", &why) && obj.Write("new\n", 4, &why) &&
                      table.Open(place / "t.tsv", &why) && table.Write("new\n", 4, &why);
  if (failSecond) {
    fs::remove(place / "t.tsv");
    fs::create_directories(place / "t.tsv/in");
  }
  const bool committed = standin::CommitTogether({&obj, &table}, &why);
  std::ofstream after(place / "after");
  after << (opened ? "opened" : "not opened: " + why) << "\n" << (committed ? "committed" : "refused") << "\n";
  for (const auto& entry : fs::directory_iterator(place)) {
    const std::string name = entry.path().filename();
    if (name == "after" || name == "lost+found" || name == "disk.img") continue;
    std::ifstream in(entry.path());
    std::string text;
    std::getline(in, text);
    after << name << (entry.is_directory() ? "/" : "=" + text) << "\n";
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin() + std::min<std::ptrdiff_t>(2, lines.size()), lines.end());
  return lines;
}

}  // namespace

// The first of the pair is swapped with its target: a failed second rename
// gives it back its earlier file, or takes it away where there was none.
TEST_CASE("a pair whose second rename fails leaves both targets as they were", "[runner][files]") {
  Folder folder;
  struct Row {
    bool objExists;
    bool failSecond;
    std::vector<std::string> after;
  };
  const Row rows[] = {
      {true, true, {"opened", "refused", "t.obj=old", "t.tsv/"}},
      {false, true, {"opened", "refused", "t.tsv/"}},
      {true, false, {"opened", "committed", "t.obj=new", "t.tsv=new"}},
      {false, false, {"opened", "committed", "t.obj=new", "t.tsv=new"}},
  };
  for (const Row& row : rows) {
    INFO((row.objExists ? "the OBJ there" : "a new OBJ") << (row.failSecond ? ", the table's rename fails" : ""));
    PutPair(folder.path, row.objExists, row.failSecond);
    CHECK(Lines(folder.Read("after")) == row.after);
  }
}

// Where the file system cannot swap two files (some network and FUSE file
// systems), the OBJ's earlier file is renamed aside for the moment of its
// rename. A stand-in library makes the swap unsupported and the table's
// rename fail as a file mounted over its name or a full ext2 folder would.
TEST_CASE("mode 4's OBJ and table are put in place together, also without swapping files", "[runner][files]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  struct Row {
    const char* what;
    std::string environment;
    bool written;
  };
  const std::string failTable = "BRICKLES_SHIM_FAIL_RENAME=.particles.tsv ";
  const Row rows[] = {
      {"the table's rename fails", failTable, false},
      {"no swap, the table's rename fails", failTable + "BRICKLES_SHIM_NO_EXCHANGE=1 ", false},
      {"no swap", "BRICKLES_SHIM_NO_EXCHANGE=1 ", true},
  };
  for (const Row& row : rows) {
    for (const bool objExists : {true, false}) {
      INFO(row.what << (objExists ? ", the OBJ there" : ", a new OBJ"));
      fs::remove(folder / "t.obj");
      if (objExists) folder.Write("t.obj", "old\n");
      folder.Write("t.obj.particles.tsv", "old\n");
      const Run run = RunShell(row.environment + kShimmed + input + " --set output_mode=4 -o " + folder / "t.obj");
      INFO(run.output);
      CHECK(run.code == (row.written ? 0 : 1));
      const std::string obj = folder.Read("t.obj"), table = folder.Read("t.obj.particles.tsv");
      if (row.written) {
        CHECK(obj.rfind(kHeader, 0) == 0);
        CHECK(table != "old\n");
      } else {
        CHECK_THAT(run.output, Catch::Contains("cannot write '" + folder / "t.obj.particles.tsv" +
                                               "': Device or resource busy"));
        CHECK(obj == (objExists ? "old\n" : ""));
        CHECK(fs::exists(folder / "t.obj") == objExists);
        CHECK(table == "old\n");
      }
      std::vector<std::string> names{"quad.obj", "t.obj.particles.tsv"};
      if (objExists || row.written) names.insert(names.begin() + 1, "t.obj");
      CHECK(Sorted(folder.Names()) == names);
    }
  }
}

TEST_CASE("a file system without permissions or owners takes the file all the same, with one warning",
          "[runner][files]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  for (const bool replaced : {false, true}) {
    INFO((replaced ? "a replaced file" : "a new file"));
    fs::remove(folder / "t.obj");
    if (replaced) chmod(folder.Write("t.obj", "old\n").c_str(), 0640);
    const Run run = RunShell("BRICKLES_SHIM_NO_CHMOD=1 " + kShimmed + input + " -o " + folder / "t.obj");
    INFO(run.output);
    CHECK(run.code == 0);
    CHECK(folder.Read("t.obj").rfind(kHeader, 0) == 0);
    const std::string warning = "brickles: warning: '" + folder / "t.obj" + "' was written without its permissions";
    const std::size_t at = run.output.find(warning);
    CHECK(at != std::string::npos);
    CHECK(run.output.find("warning", at + warning.size()) == std::string::npos);
    CHECK(Sorted(folder.Names()) == std::vector<std::string>{"quad.obj", "t.obj"});
  }
}

// Root gives a replaced file another user's ownership: until every byte of it
// is written the temporary file stays root's, writable by root alone, and
// its set-id bits come only where no one else has had it open for writing
// meanwhile (here the test itself holds it open).
TEST_CASE("no one but the runner writes an output before it is whole, and set-id bits go to no one else's bytes",
          "[runner][files][may-skip]") {
  if (geteuid() != 0) {
    SKIP_BECAUSE("giving files to other users needs root");
    return;
  }
  struct Row {
    int mode;
    bool heldOpen;  // by another writer while the file is put in place
    int writingMode;
    int resultMode;
  };
  const Row rows[] = {{02755, false, 0755, 02755}, {02755, true, 0755, 0755}, {0666, false, 0644, 0666}};
  for (const Row& row : rows) {
    INFO("mode " << std::oct << row.mode << (row.heldOpen ? ", held open by another writer" : ""));
    Folder folder;
    const std::string target = folder.Write("t.obj", "old\n");
    REQUIRE(chown(target.c_str(), 65534, 0) == 0);
    REQUIRE(chmod(target.c_str(), static_cast<mode_t>(row.mode)) == 0);
    standin::OutputFile file;
    std::string why;
    REQUIRE(file.Open(target, &why));
    REQUIRE(file.Write("new\n", 4, &why));
    const std::vector<std::string> names = folder.Names();
    const auto temporary = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; });
    REQUIRE(temporary != names.end());
    struct stat writing {};
    REQUIRE(stat((folder / *temporary).c_str(), &writing) == 0);
    CHECK(writing.st_uid == 0);
    CHECK(static_cast<int>(writing.st_mode & 07777) == row.writingMode);
    const int other = row.heldOpen ? open((folder / *temporary).c_str(), O_WRONLY) : -1;
    CHECK(file.Commit(&why));
    if (other >= 0) close(other);
    struct stat result {};
    REQUIRE(stat(target.c_str(), &result) == 0);
    CHECK(result.st_uid == 65534);
    CHECK(result.st_gid == 0);
    CHECK(static_cast<int>(result.st_mode & 07777) == row.resultMode);
    CHECK(folder.Read("t.obj") == "new\n");
  }
}

// Another process opens the file for writing between the owner's change and
// the set-id bits (the child is traced to its second fchmod, the first being
// the writing mode's): the lease breaks, and the bits are taken back. The
// open does not wait for the lease (O_NONBLOCK) but breaks it all the same.
TEST_CASE("set-id bits are taken back from a file someone opened while they were given", "[runner][files][may-skip]") {
  if (geteuid() != 0) {
    SKIP_BECAUSE("giving files to other users needs root");
    return;
  }
  Folder folder;
  const std::string target = folder.Write("t.obj", "old\n");
  REQUIRE(chown(target.c_str(), 65534, 0) == 0);
  REQUIRE(chmod(target.c_str(), 02755) == 0);
  const pid_t child = TracedChild([&] {
    standin::OutputFile file;
    std::string why;
    return file.Open(target, &why) && file.Write("new\n", 4, &why) && file.Commit(&why);
  });
  REQUIRE(child >= 0);
  int other = -1;
  bool opened = false;
  const int status = AtCall(child, SYS_fchmod, 2, [&] {
    for (const std::string& name : folder.Names())
      if (name[0] == '.') other = open((folder / name).c_str(), O_WRONLY | O_NONBLOCK);
    return other >= 0 || errno == EWOULDBLOCK;
  }, &opened);
  if (other >= 0) close(other);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
    SKIP_BECAUSE("this process cannot be traced (ptrace)");
    return;
  }
  CHECK(opened);
  CHECK((WIFEXITED(status) && WEXITSTATUS(status) == 0));
  CHECK(folder.Read("t.obj") == "new\n");
  CHECK(Mode(target) == 0755);
}

// A folder's default ACL gives every new file in it an access ACL; a
// replaced file has exactly its own, none where it had none.
TEST_CASE("a folder's default ACL does not widen a replaced file", "[runner][files][may-skip]") {
  Folder folder;
  const std::string input = folder.Write("quad.obj", kQuad);
  fs::create_directory(folder.path / "shared");
  // Version 2, then tag, permissions and id of each entry: owner rwx, user
  // 65534 rwx, group r-x, mask rwx, others r-x.
  const std::uint16_t defaults[] = {2, 0, 1, 7, 0xffff, 0xffff, 2, 7, 65534, 0, 4, 5, 0xffff, 0xffff,
                                    0x10, 7, 0xffff, 0xffff, 0x20, 5, 0xffff, 0xffff};
  if (setxattr((folder / "shared").c_str(), "system.posix_acl_default", defaults, sizeof(defaults), 0) != 0) {
    SKIP_BECAUSE("the test's folder takes no ACL: " << std::strerror(errno));
    return;
  }
  const std::string target = folder.Write("shared/t.obj", "old\n");
  REQUIRE(removexattr(target.c_str(), "system.posix_acl_access") == 0);  // given it by the default
  REQUIRE(chmod(target.c_str(), 0640) == 0);
  const Run run = fixture::RunRunner(input + " -o " + target);
  INFO(run.output);
  CHECK(run.code == 0);
  CHECK(folder.Read("shared/t.obj").rfind(kHeader, 0) == 0);
  CHECK(Mode(target) == 0640);
  CHECK(getxattr(target.c_str(), "system.posix_acl_access", nullptr, 0) < 0);
  CHECK(errno == ENODATA);
}
