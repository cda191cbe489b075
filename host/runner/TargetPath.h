// Where an output path leads, as the kernel leads this process there. A
// symbolic link is followed only where the kernel would follow it for the
// process (fs.protected_symlinks refuses a link in a sticky world-writable
// folder unless the process or the folder owns it), so that a link another
// user planted cannot turn a write round the kernel's protection.
#pragma once

#include <sys/stat.h>

#include <string>

namespace standin {

// Where a chain of symbolic links ends. The end need not exist (a link to a
// file not made yet). With asKernel, a link the kernel would refuse to
// follow for this process is EACCES, as the kernel says it. 0, or the
// system's error code.
int FollowLinks(const std::string& path, std::string* end, bool asKernel);

// The descriptor of this process that the path names through its links
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N); -1 when it names none.
int DescriptorNamed(const std::string& path);

// Whether the file at target (its status: file) can be replaced by renaming
// another over it: in a sticky folder only the file's owner, the folder's
// owner or a process with the privilege may, and a file mounted over its
// name (a bind mount) cannot be renamed over at all.
bool RenameCanReplace(const std::string& target, const struct stat& file);

}  // namespace standin
