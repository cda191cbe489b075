// Carrying a file's owner, group, permissions and user attributes over to its
// replacement, and keeping other users' hands off it until then.
#include "KeepOwnership.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace standin {

namespace {

constexpr mode_t kSetId = S_ISUID | S_ISGID;
constexpr char kAccessAcl[] = "system.posix_acl_access";

// The user's own attributes and the access ACL; not the security and trusted
// ones, which grant what a new owner may not have.
bool Kept(const char* name) { return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, kAccessAcl) == 0; }

// The bytes of a call that answers its size first (listxattr, getxattr);
// false when it fails or the answer grew in between.
template <typename Call>
bool Bytes(Call call, std::vector<char>* bytes) {
  const ssize_t size = call(nullptr, 0);
  if (size < 0) return false;
  bytes->resize(static_cast<std::size_t>(size));
  const ssize_t got = size > 0 ? call(bytes->data(), bytes->size()) : 0;
  if (got < 0) return false;
  bytes->resize(static_cast<std::size_t>(got));
  return true;
}

// Where the file system or the process refuses one, the file goes without it.
void CopyAttributes(const std::string& from, int to) {
  std::vector<char> names, value;
  if (!Bytes([&](char* list, std::size_t size) { return listxattr(from.c_str(), list, size); }, &names)) return;
  for (std::size_t at = 0; at < names.size(); at += strnlen(&names[at], names.size() - at) + 1) {
    const char* name = &names[at];
    if (Kept(name) && Bytes([&](char* bytes, std::size_t size) { return getxattr(from.c_str(), name, bytes, size); },
                            &value))
      fsetxattr(to, name, value.data(), value.size(), 0);
  }
}

// A write lease on the file open as fd: granted only while no other
// descriptor has it open for writing, and broken by anyone who opens it
// meanwhile. The break's notice is a signal that ends nothing (SIGURG).
bool TakeLease(int fd) { return fcntl(fd, F_SETSIG, SIGURG) == 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0; }

bool LeaseHeld(int fd) { return fcntl(fd, F_GETLEASE) == F_WRLCK; }

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

int PrepareForWriting(int fd, mode_t mode, bool replacing) {
  if (replacing && fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) return errno;
  return fchmod(fd, mode & (S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH)) == 0 ? 0 : errno;
}

void GiveOwnership(int fd, const std::string& target, const struct stat* was, mode_t newMode, std::string* warning) {
  if (!was) {
    if (fchmod(fd, newMode) != 0)
      *warning = "written without its permissions " + Octal(newMode) + ": " + std::strerror(errno);
    return;
  }
  // From the owner's change on, the owner (and whom the ACL names) could
  // write the file: a lease taken before shows whether anyone opened it.
  const bool setId = (was->st_mode & kSetId) != 0;
  const bool leased = setId && TakeLease(fd);
  std::string owner;
  if (fchown(fd, was->st_uid, was->st_gid) != 0) {
    const int code = errno;
    // Not the process's to give (EPERM): the file is its own, as the shell's would be.
    if (code != EPERM)
      owner = "owner " + std::to_string(was->st_uid) + ":" + std::to_string(was->st_gid) + " (" + std::strerror(code) + ")";
    if (code == EPERM) fchown(fd, static_cast<uid_t>(-1), was->st_gid);
  }
  struct stat now {};
  const bool bothKept = fstat(fd, &now) == 0 && now.st_uid == was->st_uid && now.st_gid == was->st_gid;
  // Whom the folder's default ACL named was taken off before the writing.
  CopyAttributes(target, fd);
  mode_t mode = was->st_mode & 07777;
  if (!bothKept || (setId && !leased)) mode &= ~kSetId;
  std::string permissions;
  if (fchmod(fd, mode) != 0)
    permissions = "permissions " + Octal(mode) + " (" + std::strerror(errno) + ")";
  else if ((mode & kSetId) && !LeaseHeld(fd))
    fchmod(fd, mode & ~kSetId);  // someone opened it meanwhile: what they wrote gets no set-id bits
  if (leased) fcntl(fd, F_SETLEASE, F_UNLCK);
  if (!owner.empty() || !permissions.empty())
    *warning = "written without its " + permissions + (owner.empty() || permissions.empty() ? "" : " and ") + owner;
}

}  // namespace standin
