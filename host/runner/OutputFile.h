// A file that appears whole or not at all: the text goes to a temporary file
// beside the target, which replaces the target only once everything was
// written. A failure, or the end of the process by any signal whose default
// ends it (Ctrl-C, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, a closed pipe
// on standard output, an abort, ...), removes every temporary file still open
// and leaves any earlier target as it was; the process then ends by that
// signal. A file larger than the process may write (ulimit -f) is a failed
// write, not the end of the process. Only SIGKILL, which nothing can catch,
// leaves a temporary file behind.
//
// A symbolic link is followed: the temporary file is made beside the file the
// link points to and replaces that file, so the link stays a link. A target
// with other hard links keeps them: the complete temporary file is copied
// into it in place. The copy cannot stop for want of space halfway (the
// target's new length is reserved on the disk before any byte of it changes,
// also where the file system cannot do it itself, see ReserveSpace.h, and a
// full disk or a quota refuses the write with the target untouched),
// and a signal that arrives during the copy waits until the target is whole.
// Should the copy fail all the same (an I/O error; a copy-on-write file
// system that needs space for blocks it already had), the message names the
// complete temporary file, which is then kept. Devices and pipes (/dev/full,
// a FIFO) and the process's standard output (/dev/stdout, or a path to the
// file standard output goes to) are written directly.
//
// The written file has the target's permissions, owner, group and user
// attributes, as far as KeepOwnership.h can give them, or the permissions of
// a new file (0666 less the umask); so has the temporary file from the start,
// but for set-id bits, given once it is written. A target rewritten in place
// keeps its own, and its owner gets back set-id bits the copy cleared.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>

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

 private:
  friend bool CommitTogether(std::initializer_list<OutputFile*> files, std::string* error);
  std::string Failure(int code);  // discards, and says why
  bool Ready(std::string* error);
  bool Place(std::string* error);
  bool CopyInPlace(std::string* error);

  std::string path_;       // as the user gave it
  std::string target_;     // path_ with its symbolic links followed
  std::string temporary_;  // empty when writing directly
  int fd_ = -1;
  int sourceFd_ = -1;      // the complete temporary file, read by a rewrite in place
  int targetFd_ = -1;      // the target of a rewrite in place, once its space is reserved
  off_t length_ = 0;       // of the complete temporary file
  off_t oldLength_ = -1;   // the target's length before its reservation; -1 when none was made
  mode_t mode_ = 0;        // the written file's, given in full once it is written
  mode_t targetMode_ = 0;  // of a target rewritten in place, before the copy
  int slot_ = -1;          // where a signal finds the temporary file
  bool direct_ = false;
  bool standardOutput_ = false;
  bool inPlace_ = false;   // the target has other hard links
};

// Puts several written files in place as one: everything that can fail for
// want of space (the reservations of rewrites in place) is done for all of
// them before any target changes, and a signal waits until the last is in
// place. On failure no target has changed (one reserved before another's
// reservation failed has its length back), unless a copy in place failed
// halfway (see above): the files after it are then discarded.
bool CommitTogether(std::initializer_list<OutputFile*> files, std::string* error);

// Whether two output paths lead to the same file: the same file where both
// exist, else the same place once symbolic links are followed.
bool SameDestination(const std::string& a, const std::string& b);

// Removes every temporary file not yet in place, for a process that ends
// without unwinding. Async-signal-safe: it neither allocates nor locks.
void DiscardPendingFiles() noexcept;

// Under a processor time limit whose soft and hard values are one (ulimit -t),
// the system ends the process at the limit with SIGKILL, which leaves the
// temporary files. Lowers the soft limit a second, or sets a timer at half a
// second under a limit of one, so that SIGXCPU, which removes them, comes first.
void EndByCpuSignalBeforeKill();

// Makes a write past the file size limit (ulimit -f) fail with EFBIG, which
// the writer reports, instead of ending the process without a word. A
// handler the caller set stays.
void IgnoreFileSizeSignal();

}  // namespace standin
