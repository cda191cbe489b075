// Writing a file whole or not at all, and removing the half-written ones when
// a signal ends the process.
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "KeepOwnership.h"
#include "ReserveSpace.h"

namespace standin {

namespace {

// The temporary files that a signal must remove: one slot per file being
// written (the runner writes an OBJ, its particle table and a picture at
// once). The handler reads only these and calls only async-signal-safe
// functions (unlink, sigaction, raise).
constexpr int kSlots = 8;
char gPending[kSlots][4096];
volatile std::sig_atomic_t gArmed[kSlots] = {};

// While files are put in place, a signal that would end the process only
// notes itself here; it is raised again once every target is whole. The
// handler may run on any thread, so these are lock-free atomics.
std::atomic<int> gHolding{0};
std::atomic<int> gHeld{0};

// The signals whose default action ends the process, besides the real-time
// ones. SIGKILL and SIGSTOP cannot be caught; SIGXFSZ is ignored instead (a
// write past the limit then fails).
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,
                                  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
                                  SIGSTKFLT, SIGIO,   SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR,  SIGSYS};

// A fault comes back at once from the instruction that caused it: it cannot wait.
bool Fault(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGSYS;
}

void RemovePendingAndEnd(int signal) {
  if (gHolding.load() && !Fault(signal)) {
    gHeld.store(signal);
    return;
  }
  DiscardPendingFiles();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // ends the process as the signal would have, once the handler returns
}

// Our handler on every ending signal. One the caller ignores stays ignored,
// and a fault that someone else handles (a sanitizer's report) stays theirs.
void HandleEndingSignals() {
  struct sigaction handler {};
  handler.sa_handler = RemovePendingAndEnd;
  handler.sa_flags = SA_RESTART;
  sigfillset(&handler.sa_mask);  // a second signal waits until the first has removed the files
  auto install = [&handler](int s) {
    struct sigaction before {};
    if (sigaction(s, nullptr, &before) != 0) return;
    const bool plain = !(before.sa_flags & SA_SIGINFO);
    if (plain && before.sa_handler == SIG_IGN) return;
    if (Fault(s) && !(plain && before.sa_handler == SIG_DFL)) return;
    sigaction(s, &handler, nullptr);
  };
  for (int s : kEndingSignals) install(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install(s);
}

// The slot that now names temporary, or -1 when none is free.
int Arm(const std::string& temporary) {
  if (temporary.size() >= sizeof(gPending[0])) return -1;
  int slot = 0;
  while (slot < kSlots && gArmed[slot]) ++slot;
  if (slot == kSlots) return -1;
  std::memcpy(gPending[slot], temporary.c_str(), temporary.size() + 1);
  gArmed[slot] = 1;
  HandleEndingSignals();
  return slot;
}

void Disarm(int slot) {
  if (slot >= 0) gArmed[slot] = 0;
}

// Where a chain of symbolic links ends. The end need not exist (a link to a
// file not made yet); 0, or the system's error code.
int FollowLinks(const std::string& path, std::string* end) {
  std::filesystem::path p(path);
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat link {};
    if (lstat(p.c_str(), &link) != 0 && errno != ENOENT) return errno;
    if (!S_ISLNK(link.st_mode)) {
      *end = p.string();
      return 0;
    }
    char text[4096];
    const ssize_t length = readlink(p.c_str(), text, sizeof(text));
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) == sizeof(text)) return ENAMETOOLONG;
    const std::filesystem::path next(std::string(text, static_cast<std::size_t>(length)));
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return ELOOP;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The temporary file's name: ".NAME.XXXXXX" beside the target, with NAME cut
// so that the whole stays within the folder's longest name; a target whose
// own name is as long as allowed is legal.
std::string TemporaryPattern(const std::filesystem::path& target) {
  const std::filesystem::path folder = target.parent_path();
  const long longest = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  const std::size_t room = static_cast<std::size_t>(longest > 16 ? longest : 255) - std::strlen("..XXXXXX");
  std::string name = target.filename().string();
  if (name.size() > room) name.resize(room);
  return (folder / ("." + name + ".XXXXXX")).string();
}

// Copies all of in to the start of out; 0, or the system's error code.
int CopyAll(int in, int out) {
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t n = pread(in, buffer, sizeof(buffer), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = pwrite(out, buffer + done, static_cast<std::size_t>(n - done), at + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : EIO;
      done += w;
    }
    at += n;
  }
}

}  // namespace

void DiscardPendingFiles() noexcept {
  for (int i = 0; i < kSlots; ++i) {
    if (gArmed[i]) unlink(gPending[i]);
    gArmed[i] = 0;
  }
}

void EndByCpuSignalBeforeKill() {
  rlimit cpu {};
  if (getrlimit(RLIMIT_CPU, &cpu) != 0 || cpu.rlim_max == RLIM_INFINITY || cpu.rlim_cur < cpu.rlim_max) return;
  if (cpu.rlim_max >= 2) {
    cpu.rlim_cur = cpu.rlim_max - 1;
    setrlimit(RLIMIT_CPU, &cpu);
    return;
  }
  // The limit counts whole seconds and leaves none below one: a timer of
  // the process's processor time sends the signal at half of it. Under a
  // limit of 0 the process ends before it could make a file.
  sigevent notice {};
  notice.sigev_notify = SIGEV_SIGNAL;
  notice.sigev_signo = SIGXCPU;
  timer_t timer;
  if (cpu.rlim_max == 0 || timer_create(CLOCK_PROCESS_CPUTIME_ID, &notice, &timer) != 0) return;
  itimerspec half {};
  half.it_value.tv_nsec = 500000000;
  timer_settime(timer, 0, &half, nullptr);
}

void IgnoreFileSizeSignal() {
  struct sigaction before {};
  if (sigaction(SIGXFSZ, nullptr, &before) == 0 && !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
  }
}

bool SameDestination(const std::string& a, const std::string& b) {
  struct stat fileA {}, fileB {};
  const bool existsA = stat(a.c_str(), &fileA) == 0, existsB = stat(b.c_str(), &fileB) == 0;
  if (existsA || existsB) return existsA && existsB && SameFile(fileA, fileB);
  std::string endA, endB;
  if (FollowLinks(a, &endA) != 0 || FollowLinks(b, &endB) != 0) return false;
  std::error_code errorA, errorB;
  const std::filesystem::path placeA = std::filesystem::weakly_canonical(std::filesystem::absolute(endA), errorA);
  const std::filesystem::path placeB = std::filesystem::weakly_canonical(std::filesystem::absolute(endB), errorB);
  return !errorA && !errorB && placeA == placeB;
}

OutputFile::~OutputFile() { Discard(); }

std::string OutputFile::Failure(int code) {
  Discard();
  return "cannot write '" + path_ + "': " + std::strerror(code);
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  IgnoreFileSizeSignal();
  path_ = target_ = path;
  direct_ = standardOutput_ = inPlace_ = false;
  struct stat target {};
  const bool exists = stat(path.c_str(), &target) == 0;
  if (exists && S_ISDIR(target.st_mode)) {
    *error = "cannot write '" + path + "': it is a folder";
    return false;
  }
  // The standard output is written through its own descriptor, so that what
  // the shell opened (a file it truncated, an append, a pipe) gets the text
  // at its own position.
  struct stat standardOutput {};
  if (exists && fstat(STDOUT_FILENO, &standardOutput) == 0 && SameFile(standardOutput, target)) {
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) return *error = Failure(errno), false;
    direct_ = standardOutput_ = true;
    return true;
  }
  if (exists && !S_ISREG(target.st_mode)) {
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return *error = Failure(errno), false;
    direct_ = true;
    return true;
  }
  if (const int code = FollowLinks(path, &target_)) return *error = Failure(code), false;
  if (exists) {
    struct stat followed {};
    if (stat(target_.c_str(), &followed) != 0 || !SameFile(followed, target)) {
      *error = "cannot write '" + path + "': the file its links lead to cannot be named";
      return false;
    }
    // Opened and closed unchanged: says now what the system would refuse at
    // the end (a read-only file, a running program).
    const int probe = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) return *error = Failure(errno), false;
    close(probe);
    inPlace_ = target.st_nlink > 1;
  }
  const std::filesystem::path folder = std::filesystem::path(target_).parent_path();
  std::string pattern = TemporaryPattern(target_);
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int code = errno;
    struct stat place {};
    if (stat(folder.empty() ? "." : folder.c_str(), &place) != 0 || !S_ISDIR(place.st_mode))
      return *error = Failure(code), false;
    // The folder is there but takes no new file (/proc, a read-only folder):
    // the system's "no such file" would only puzzle.
    Discard();
    const std::string where = folder.empty() ? std::string(".") : folder.string();
    *error = "cannot write '" + path + "': no temporary file can be made beside it: " +
             (code == ENOENT ? "'" + where + "' takes no new files" : "'" + where + "': " + std::strerror(code));
    return false;
  }
  temporary_ = pattern;
  slot_ = Arm(temporary_);
  if (slot_ < 0) {
    Discard();
    *error = "cannot write '" + path + "': too many files are being written at once";
    return false;
  }
  // The owner and permissions the target will have, also on a temporary
  // file that is kept because a copy in place failed.
  if (exists) {
    if (const int code = KeepOwnership(fd_, target_, target, &mode_)) return *error = Failure(code), false;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = 0666 & ~mask;
    if (fchmod(fd_, mode_) != 0) return *error = Failure(errno), false;
  }
  return true;
}

bool OutputFile::Write(const char* data, std::size_t size, std::string* error) {
  while (size > 0) {
    const ssize_t n = write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return *error = Failure(n < 0 ? errno : EIO), false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::Commit(std::string* error) { return CommitTogether({this}, error); }

// Everything that can fail before a target changes: the file closed (which
// reports a deferred write error) and, for a rewrite in place, the target
// opened and its new length reserved.
bool OutputFile::Ready(std::string* error) {
  if (fd_ < 0) return *error = Failure(EBADF), false;
  const bool inPlace = inPlace_ && !temporary_.empty();
  struct stat written {};
  if (inPlace && fstat(fd_, &written) != 0) return *error = Failure(errno), false;
  length_ = written.st_size;
  // The copy reads through a second descriptor: the file's mode, the
  // target's, need not let its owner open it for reading again.
  if (inPlace && (sourceFd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0)) < 0) return *error = Failure(errno), false;
  // The set-id bits last, as a write without the privilege clears them.
  constexpr mode_t kSetId = S_ISUID | S_ISGID;
  if (!inPlace && (mode_ & kSetId) && fchmod(fd_, mode_) != 0) return *error = Failure(errno), false;
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return *error = Failure(errno), false;
  if (!inPlace) return true;
  // Read access lets a reservation without the file system's help find the
  // holes of a sparse target; a target the process may only write goes without.
  targetFd_ = open(target_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (targetFd_ < 0 && errno == EACCES) targetFd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  struct stat before {};
  if (targetFd_ < 0 || fstat(targetFd_, &before) != 0) return *error = Failure(errno), false;
  if (const int code = ReserveSpace(targetFd_, length_)) return *error = Failure(code), false;
  oldLength_ = before.st_size;
  targetMode_ = before.st_mode & 07777;
  return true;
}

bool OutputFile::Place(std::string* error) {
  if (inPlace_ && !temporary_.empty()) return CopyInPlace(error);
  if (!temporary_.empty() && rename(temporary_.c_str(), target_.c_str()) != 0) return *error = Failure(errno), false;
  temporary_.clear();
  Disarm(slot_);
  slot_ = -1;
  return true;
}

// A target with other hard links is rewritten in place, which renaming over
// it would not do. Its space is reserved and signals wait, so only a failure
// of the system can stop the copy; from its first byte on the temporary file
// may be the only whole copy, so it is then kept and named.
bool OutputFile::CopyInPlace(std::string* error) {
  Disarm(slot_);
  slot_ = -1;
  int code = CopyAll(sourceFd_, targetFd_);
  while (code == 0 && ftruncate(targetFd_, length_) != 0) code = errno == EINTR ? 0 : errno;
  // The copy cleared the set-id bits unless the process has the privilege;
  // their owner gives them back (no one else may).
  struct stat copied {};
  if (code == 0 && fstat(targetFd_, &copied) == 0 && (copied.st_mode & 07777) != targetMode_ &&
      fchmod(targetFd_, targetMode_) != 0) {
    // The target goes without them, as a plain write would leave it.
  }
  close(sourceFd_);
  sourceFd_ = -1;
  const int out = targetFd_;
  targetFd_ = -1;
  oldLength_ = -1;
  if (close(out) != 0 && code == 0) code = errno;
  if (code != 0) {
    *error = "cannot write '" + path_ + "': " + std::strerror(code) + "; the whole output is kept in '" +
             temporary_ + "'";
    temporary_.clear();
    return false;
  }
  unlink(temporary_.c_str());
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  // A target reserved but not copied into: a later file of the same commit
  // failed, and this one must not keep the longer length either.
  if (targetFd_ >= 0 && oldLength_ >= 0) {
    while (ftruncate(targetFd_, oldLength_) != 0 && errno == EINTR) {
    }
  }
  oldLength_ = -1;
  for (int* fd : {&fd_, &sourceFd_, &targetFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  Disarm(slot_);
  slot_ = -1;
}

bool CommitTogether(std::initializer_list<OutputFile*> files, std::string* error) {
  gHeld.store(0);
  gHolding.store(1);
  bool placed = true;
  for (OutputFile* file : files) placed = placed && file->Ready(error);
  for (OutputFile* file : files) placed = placed && file->Place(error);
  if (!placed)
    for (OutputFile* file : files) file->Discard();
  gHolding.store(0);
  if (const int signal = gHeld.exchange(0)) raise(signal);
  return placed;
}

}  // namespace standin
