// What a rewritten file keeps of the file it replaces beside its bytes: the
// owner and group, the permissions and the user's extended attributes.
#pragma once

#include <sys/stat.h>

#include <string>

namespace standin {

// Gives the file open as fd, the new text of target, what target had (was:
// its status): its owner and group where the process may give them (root
// may; a user may give a group of their own), its user.* extended attributes
// and access ACL where the file system takes them, and its permissions but
// the set-user-id and set-group-id bits. Those are kept only with both owner
// and group, never carried to a file whose owner or group changed; nor are
// the security attributes (file capabilities, labels), which belong to the
// file's maker. A write by a process without the privilege clears the set-id
// bits, so the caller gives them once the file is written: *mode is the
// whole mode to give. 0, or the system's error code when the permissions
// cannot be set.
int KeepOwnership(int fd, const std::string& target, const struct stat& was, mode_t* mode);

}  // namespace standin
