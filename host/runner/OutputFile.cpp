// Writing a file whole or not at all, and removing the half-written ones when
// the user stops the process.
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace standin {

namespace {

// The temporary files that a signal must remove: one slot per file being
// written (the runner writes an OBJ, its particle table and a picture at
// once). The handler reads only these and calls only async-signal-safe
// functions (unlink, sigaction, raise).
constexpr int kSlots = 8;
char gPending[kSlots][4096];
volatile std::sig_atomic_t gArmed[kSlots] = {};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGABRT};

void RemovePendingAndStop(int signal) {
  for (int i = 0; i < kSlots; ++i) {
    if (gArmed[i]) unlink(gPending[i]);
    gArmed[i] = 0;
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // ends the process as the signal would have
}

// The slot that now names temporary, or -1 when none is free.
int Arm(const std::string& temporary) {
  if (temporary.size() >= sizeof(gPending[0])) return -1;
  int slot = 0;
  while (slot < kSlots && gArmed[slot]) ++slot;
  if (slot == kSlots) return -1;
  std::memcpy(gPending[slot], temporary.c_str(), temporary.size() + 1);
  gArmed[slot] = 1;
  struct sigaction handler {};
  handler.sa_handler = RemovePendingAndStop;
  sigemptyset(&handler.sa_mask);
  for (int s : kStopSignals) {
    struct sigaction before {};
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(s, &handler, nullptr);
  }
  // Past the file size limit a write then fails with EFBIG, which discards
  // the file, where the signal's default would end the process and leave it.
  struct sigaction before {};
  if (sigaction(SIGXFSZ, nullptr, &before) == 0 && before.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, nullptr);
  }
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

}  // namespace

OutputFile::~OutputFile() { Discard(); }

std::string OutputFile::Failure(int code) {
  Discard();
  return "cannot write '" + path_ + "': " + std::strerror(code);
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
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
    mode_ = static_cast<int>(target.st_mode & 07777);
    inPlace_ = target.st_nlink > 1;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = static_cast<int>(0666 & ~mask);
  }
  const std::filesystem::path target_path(target_);
  const std::filesystem::path folder = target_path.parent_path();
  std::string pattern = (folder / ("." + target_path.filename().string() + ".XXXXXX")).string();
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

bool OutputFile::Commit(std::string* error) {
  if (fd_ < 0) return *error = Failure(EBADF), false;
  if (!temporary_.empty() && !inPlace_ && fchmod(fd_, static_cast<mode_t>(mode_)) != 0)
    return *error = Failure(errno), false;
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return *error = Failure(errno), false;
  if (inPlace_ && !temporary_.empty()) return CopyInPlace(error);
  if (!temporary_.empty() && rename(temporary_.c_str(), target_.c_str()) != 0) return *error = Failure(errno), false;
  temporary_.clear();
  Disarm(slot_);
  slot_ = -1;
  return true;
}

// A target with other hard links is rewritten in place, which renaming over
// it would not do. The temporary file is complete by now: once the target is
// cut, the temporary file is the only whole copy, so it is no longer removed
// on a signal or a failure, and it goes only after the target is whole again.
bool OutputFile::CopyInPlace(std::string* error) {
  const int in = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = in < 0 ? -1 : open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (out < 0) {
    const int code = errno;
    if (in >= 0) close(in);
    return *error = Failure(code), false;
  }
  Disarm(slot_);
  slot_ = -1;
  int code = ftruncate(out, 0) == 0 ? 0 : errno;
  char buffer[1 << 16];
  while (code == 0) {
    const ssize_t n = read(in, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      code = n < 0 ? errno : 0;
      break;
    }
    for (ssize_t done = 0; code == 0 && done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) code = w < 0 ? errno : EIO;
      else done += w;
    }
  }
  close(in);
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
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  Disarm(slot_);
  slot_ = -1;
}

}  // namespace standin
