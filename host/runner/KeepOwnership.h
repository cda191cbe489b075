// What a rewritten file keeps of the file it replaces beside its bytes: the
// owner and group, the permissions, the user's extended attributes and the
// access ACL; and who may write the file while it is being written.
#pragma once

#include <sys/stat.h>

#include <string>

namespace standin {

// The permissions a file has while the process writes it: those it will
// have, less the set-id bits and the write bits of everyone but its owner,
// which is the process until the file is whole. So no one else can write a
// byte of it, whatever it gets at the end. An access ACL the folder's default
// ACL gave it is taken off where replacing: the file gets its target's own at
// the end, or none. 0, or the system's error code.
int PrepareForWriting(int fd, mode_t mode, bool replacing);

// Gives the whole file open as fd, the new text of target, what target had
// (was: its status; null for a new file, which gets newMode): its owner and
// group where the process may give them (root may; a user may give a group of
// their own), its user.* extended attributes, exactly its access ACL (none
// where it had none) and its permissions. The set-user-id and set-group-id
// bits come only with both owner and group, never to a file whose owner or
// group changed, and only where no one but the process can have written the
// file before they were given (a lease shows that no one opened it meanwhile):
// else the file goes without them, as it would after a write by its owner.
// Security attributes (file capabilities, labels) belong to the file's maker
// and are not given. Where the file system cannot take the permissions or the
// owner, the file is kept as it is and *warning says so; nothing else fails.
void GiveOwnership(int fd, const std::string& target, const struct stat* was, mode_t newMode, std::string* warning);

}  // namespace standin
