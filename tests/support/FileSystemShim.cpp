// A stand-in for file systems this machine may not have, preloaded into the
// runner (LD_PRELOAD) by tests; each failure is asked for by a variable:
//   BRICKLES_SHIM_NO_CHMOD      fchmod and fchown fail with ENOSYS, as on a FUSE FAT mount;
//   BRICKLES_SHIM_NO_EXCHANGE   renameat2 cannot swap two files (EINVAL), as on NFS;
//   BRICKLES_SHIM_FAIL_RENAME   a rename onto a name ending so fails with EBUSY,
//                               as onto a file mounted over its name.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Asked(const char* variable) { return std::getenv(variable) != nullptr; }

bool EndsWith(const char* path, const char* end) {
  const std::size_t length = std::strlen(path), endLength = std::strlen(end);
  return length >= endLength && std::strcmp(path + length - endLength, end) == 0;
}

int Fail(int code) {
  errno = code;
  return -1;
}

}  // namespace

extern "C" {

int fchmod(int fd, mode_t mode) {
  if (Asked("BRICKLES_SHIM_NO_CHMOD")) return Fail(ENOSYS);
  return static_cast<int>(syscall(SYS_fchmod, fd, mode));
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (Asked("BRICKLES_SHIM_NO_CHMOD")) return Fail(ENOSYS);
  return static_cast<int>(syscall(SYS_fchown, fd, owner, group));
}

int renameat2(int oldFolder, const char* oldPath, int newFolder, const char* newPath, unsigned int flags) {
  if ((flags & RENAME_EXCHANGE) && Asked("BRICKLES_SHIM_NO_EXCHANGE")) return Fail(EINVAL);
  const char* end = std::getenv("BRICKLES_SHIM_FAIL_RENAME");
  if (end && EndsWith(newPath, end)) return Fail(EBUSY);
  return static_cast<int>(syscall(SYS_renameat2, oldFolder, oldPath, newFolder, newPath, flags));
}

int rename(const char* oldPath, const char* newPath) { return renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, 0); }

}  // extern "C"
