// Where an output path leads, and what may be done to the file at its end.
#pragma once

#include <sys/stat.h>

#include <string>

namespace standin {

// Where a chain of symbolic links ends. The end need not exist (a link to a
// file not made yet). Whether a link may be followed at all is the kernel's
// to say, for this process: a caller first opens the path (or finds it
// missing at the end of links the kernel followed), and names the end here.
// 0, or the system's error code.
int FollowLinks(const std::string& path, std::string* end);

// The descriptor of this process that the path names through its links
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N); -1 when it names none.
int DescriptorNamed(const std::string& path);

// Whether the file at target (its status: file) can be replaced by renaming
// another over it: in a sticky folder only the file's owner, the folder's
// owner or a process with the privilege may, and a file mounted over its
// name (a bind mount) cannot be renamed over at all.
bool RenameCanReplace(const std::string& target, const struct stat& file);

}  // namespace standin
