// Carrying a file's owner, group, permissions and user attributes over to its
// replacement.
#include "KeepOwnership.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace standin {

namespace {

// The user's own attributes and the access ACL; not the security and trusted
// ones, which grant what a new owner may not have.
bool Kept(const char* name) {
  return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, "system.posix_acl_access") == 0;
}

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

}  // namespace

int KeepOwnership(int fd, const std::string& target, const struct stat& was, mode_t* mode) {
  if (fchown(fd, was.st_uid, was.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), was.st_gid) != 0) {
    // Neither is the process's to give: the file is the process's own.
  }
  struct stat now {};
  if (fstat(fd, &now) != 0) return errno;
  *mode = was.st_mode & 07777;
  if (now.st_uid != was.st_uid || now.st_gid != was.st_gid) *mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  CopyAttributes(target, fd);
  // After the ACL, which sets the permission bits too.
  return fchmod(fd, *mode & ~static_cast<mode_t>(S_ISUID | S_ISGID)) == 0 ? 0 : errno;
}

}  // namespace standin
