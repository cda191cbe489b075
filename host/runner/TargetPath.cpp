// Naming where an output path's links lead, and what may be done to the file
// at its end.
#include "TargetPath.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace standin {

namespace {

bool Owns(uid_t owner) { return owner == geteuid(); }

bool HasCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective >> (capability % 32)) & 1u;
}

// A file or folder mounted over its name.
bool MountRoot(const std::string& path, const struct stat& file) {
  struct statx x {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &x) == 0 &&
      (x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
    return (x.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  struct stat folder {};
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return stat(parent.empty() ? "." : parent.c_str(), &folder) == 0 && folder.st_dev != file.st_dev;
}

// The folders /proc shows a process's own descriptors in, as realpath names them.
bool OwnDescriptorFolder(const std::string& folder) {
  char* real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  if (!real) return false;
  const std::string place(real);
  std::free(real);
  const std::string process = "/proc/" + std::to_string(getpid());
  return place == process + "/fd" || place == process + "/task/" + std::to_string(gettid()) + "/fd";
}

// Where the symbolic link at p leads, into *next: 0, or the system's error
// code (EINVAL where p is no link, ENOENT where nothing is there).
int NextOnChain(const std::filesystem::path& p, std::filesystem::path* next) {
  char text[4096];
  const ssize_t length = readlink(p.c_str(), text, sizeof(text));
  if (length < 0) return errno;
  if (static_cast<std::size_t>(length) == sizeof(text)) return ENAMETOOLONG;
  const std::filesystem::path to(std::string(text, static_cast<std::size_t>(length)));
  *next = to.is_absolute() ? to : p.parent_path() / to;
  return 0;
}

}  // namespace

int FollowLinks(const std::string& path, std::string* end) {
  std::filesystem::path p(path);
  for (int hops = 0; hops <= 40; ++hops) {
    const int code = NextOnChain(p, &p);
    if (code == EINVAL || code == ENOENT) {
      *end = p.string();
      return 0;
    }
    if (code != 0) return code;
  }
  return ELOOP;
}

int DescriptorNamed(const std::string& path) {
  std::filesystem::path p(path);
  for (int hops = 0; hops <= 40; ++hops) {
    const std::string name = p.filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() < 10 &&
        OwnDescriptorFolder(p.parent_path().string()))
      return std::atoi(name.c_str());
    if (NextOnChain(p, &p) != 0) return -1;
  }
  return -1;
}

bool RenameCanReplace(const std::string& target, const struct stat& file) {
  if (MountRoot(target, file)) return false;
  const std::string parent = std::filesystem::path(target).parent_path().string();
  struct stat folder {};
  if (stat(parent.empty() ? "." : parent.c_str(), &folder) != 0 || !(folder.st_mode & S_ISVTX)) return true;
  return Owns(file.st_uid) || Owns(folder.st_uid) || HasCapability(CAP_FOWNER);
}

}  // namespace standin
