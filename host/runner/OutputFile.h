// A file that appears whole or not at all: the text goes to a temporary file
// beside the target, which replaces the target only once everything was
// written. A failure, or the end of the process by a signal (PendingFiles.h),
// removes every temporary file still open and leaves any earlier target as it
// was. A file larger than the process may write (ulimit -f) is a failed
// write, not the end of the process. Only SIGKILL, which nothing can catch,
// leaves a temporary file behind.
//
// A symbolic link is followed where the kernel would follow it for the
// process (TargetPath.h): the temporary file is made beside the file the
// link points to and replaces that file, so the link stays a link. A target
// that cannot be renamed over keeps its place and is rewritten in place from
// the complete temporary file: one with other hard links (which keeps them),
// another user's in a sticky folder, one mounted over its name. The copy
// cannot stop for want of space halfway (the target's new length is reserved
// on the disk before any byte of it changes, also where the file system
// cannot do it itself, see ReserveSpace.h, and a full disk or a quota refuses
// the write with the target untouched), and a signal that arrives during the
// copy waits until the target is whole. Should the copy fail all the same (an I/O error; a
// copy-on-write file system that needs space for blocks it already had),
// the message names the complete temporary file, which is then kept.
// Devices and pipes (/dev/full, a FIFO), the process's standard output (or a
// path to the file it goes to) and a descriptor named as a file (/dev/stderr,
// /dev/fd/N, /proc/self/fd/N) are written directly, through that descriptor;
// a reader that went away is a failed write.
//
// No one but the process can write the temporary file until it is whole; it
// then gets the target's owner, group, attributes and permissions as far as
// KeepOwnership.h can give them, or the permissions of a new file (0666 less
// the umask). A target rewritten in place keeps its own, and its owner gets
// back set-id bits the copy cleared.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "PendingFiles.h"

namespace standin {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // discards what was not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the temporary file (or opens the device); false with the system's
  // reason when the target cannot be written. Call it before the long work,
  // so that a path that cannot be written fails at once.
  bool Open(const std::string& path, std::string* error);
  // Appends; false with the system's reason (the file is then discarded).
  bool Write(const char* data, std::size_t size, std::string* error);
  // Puts the written file in place of the target.
  bool Commit(std::string* error);
  void Discard();

  // Made, and neither put in place nor discarded yet.
  bool IsOpen() const { return fd_ >= 0; }
  // Written as it goes (a device, a pipe, the standard output): nothing can be held back.
  bool Direct() const { return direct_; }
  // The target is the process's standard output.
  bool StandardOutput() const { return standardOutput_; }
  // After a commit: what the file was written without (its permissions or
  // owner, which the file system could not take); empty when nothing.
  const std::string& Warning() const { return warning_; }

 private:
  friend bool CommitTogether(std::initializer_list<OutputFile*> files, std::string* error);
  friend bool RenameTogether(const std::vector<OutputFile*>& files, std::string* error);
  std::string Failure(int code);  // discards, and says why
  bool OpenDirect(int fd, bool standardOutput, std::string* error);
  bool Ready(std::string* error);
  bool Renamed() const { return !inPlace_ && !temporary_.empty(); }
  void Placed();
  bool CopyInPlace(std::string* error);

  std::string path_;       // as the user gave it
  std::string target_;     // path_ with its symbolic links followed
  std::string temporary_;  // empty when writing directly
  int fd_ = -1;
  int sourceFd_ = -1;      // the complete temporary file, read by a rewrite in place
  int targetFd_ = -1;      // the target of a rewrite in place, once its space is reserved
  off_t length_ = 0;       // of the complete temporary file
  off_t oldLength_ = -1;   // the target's length before its reservation; -1 when none was made
  struct stat was_ {};     // the target's status when opened
  bool replacing_ = false; // a file was there
  mode_t newMode_ = 0;     // of a new file: 0666 less the umask
  mode_t targetMode_ = 0;  // of a target rewritten in place, before the copy
  std::string warning_;
  int slot_ = -1;          // where a signal finds the temporary file
  bool direct_ = false;
  bool standardOutput_ = false;
  bool inPlace_ = false;   // the target cannot be renamed over
};

// Puts several written files in place as one: everything that can fail for
// want of space (the reservations of rewrites in place) is done for all of
// them before any target changes, and a signal waits until the last is in
// place. Each target renamed over before the last is kept aside under a
// hidden name until every rename is done, and put back should a later one
// fail; the rewrites in place, which only a failure of the system can stop,
// come after the renames. On failure no target has changed (one reserved
// before another's reservation failed has its length back), unless a copy in
// place failed halfway (see above).
bool CommitTogether(std::initializer_list<OutputFile*> files, std::string* error);

// Whether two output paths lead to the same file: the same file where both
// exist, else the same place once symbolic links are followed.
bool SameDestination(const std::string& a, const std::string& b);

}  // namespace standin
