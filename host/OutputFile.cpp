// Writing a file whole or not at all, and removing the half-written one when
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

// The temporary file that a signal must remove. The handler reads only these
// and calls only async-signal-safe functions (unlink, sigaction, raise).
char gPending[4096];
// Tells the handler whether gPending names a file still to remove.
volatile std::sig_atomic_t gArmed = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGABRT};

void RemovePendingAndStop(int signal) {
  // The temporary file is unlinked first. Then the default action is restored and the signal
  // raised again, so the process still ends the way that signal ends it.
  if (gArmed) unlink(gPending);
  gArmed = 0;
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);  // ends the process as the signal would have
}

void Arm(const std::string& temporary) {
  // A path that does not fit gPending together with its terminating null is not armed.
  if (temporary.size() >= sizeof(gPending)) return;
  std::memcpy(gPending, temporary.c_str(), temporary.size() + 1);
  gArmed = 1;
  struct sigaction handler {};
  handler.sa_handler = RemovePendingAndStop;
  sigemptyset(&handler.sa_mask);
  for (int s : kStopSignals) {
    struct sigaction before {};
    // A signal the caller chose to ignore stays ignored.
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) sigaction(s, &handler, nullptr);
  }
}

void Disarm() { gArmed = 0; }

}  // namespace

OutputFile::~OutputFile() { Discard(); }

std::string OutputFile::Failure(int code) {
  Discard();
  return "cannot write '" + path_ + "': " + std::strerror(code);
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Discard();
  path_ = path;
  struct stat target {};
  const bool exists = stat(path.c_str(), &target) == 0;
  if (exists && S_ISDIR(target.st_mode)) {
    *error = "cannot write '" + path + "': it is a folder";
    return false;
  }
  if (exists && !S_ISREG(target.st_mode)) {
    // An existing non-regular target, such as a device or a pipe, is written in place, with no
    // temporary file and no rename.
    fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) return *error = Failure(errno), false;
    return true;
  }
  // An existing file must be writable up front, and its permission bits are kept for the
  // replacement.
  if (exists && access(path.c_str(), W_OK) != 0) return *error = Failure(errno), false;
  if (exists) {
    mode_ = static_cast<int>(target.st_mode & 07777);
  } else {
    // umask can only be read by setting it, so it is set to 0 and put straight back. A new file
    // gets 0666 less the mask, for example 0644 for mask 022.
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = static_cast<int>(0666 & ~mask);
  }
  const std::filesystem::path target_path(path);
  // The temporary file sits next to the target as ".name.XXXXXX", on the same file system, so
  // rename replaces the target in one step.
  std::string pattern = (target_path.parent_path() / ("." + target_path.filename().string() + ".XXXXXX")).string();
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return *error = Failure(errno), false;
  temporary_ = pattern;
  Arm(temporary_);
  return true;
}

bool OutputFile::Write(const char* data, std::size_t size, std::string* error) {
  while (size > 0) {
    // write may take fewer bytes than asked. The loop continues from where it stopped, retries an
    // interrupted call, and treats zero bytes written as EIO.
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
  // Permissions, then close, then rename: the target appears only complete and with its final
  // mode. fd_ is cleared before close so that Discard never closes it twice.
  if (!temporary_.empty() && fchmod(fd_, static_cast<mode_t>(mode_)) != 0) return *error = Failure(errno), false;
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return *error = Failure(errno), false;
  if (!temporary_.empty() && rename(temporary_.c_str(), path_.c_str()) != 0) return *error = Failure(errno), false;
  temporary_.clear();
  Disarm();
  return true;
}

void OutputFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // The destructor also calls Discard, so a file that was never committed is removed.
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  Disarm();
}

}  // namespace standin
