// A file that appears whole or not at all: the text goes to a temporary file
// beside the target, which replaces the target only once everything was
// written. A failure, or the end of the process by Ctrl-C, SIGTERM or SIGHUP,
// removes every temporary file still open and leaves any earlier target as it
// was (a closed pipe on standard output, SIGPIPE, and an abort too). A file
// larger than the process may write (ulimit -f) is a failed write, not the
// end of the process.
//
// A symbolic link is followed: the temporary file is made beside the file the
// link points to and replaces that file, so the link stays a link. A target
// with other hard links keeps them: the complete temporary file is copied
// into it in place, and removed only once the copy is whole; a copy that
// fails or is stopped leaves the complete temporary file, which the message
// names. Devices and pipes (/dev/full, a FIFO) and the process's standard
// output (/dev/stdout, or a path to the file standard output goes to) are
// written directly.
#pragma once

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

  // Written as it goes (a device, a pipe, the standard output): nothing can be held back.
  bool Direct() const { return direct_; }
  // The target is the process's standard output.
  bool StandardOutput() const { return standardOutput_; }

 private:
  std::string Failure(int code);  // discards, and says why
  bool CopyInPlace(std::string* error);

  std::string path_;       // as the user gave it
  std::string target_;     // path_ with its symbolic links followed
  std::string temporary_;  // empty when writing directly
  int fd_ = -1;
  int mode_ = 0666;        // the target's mode, or the default one for new files
  int slot_ = -1;          // where a signal finds the temporary file
  bool direct_ = false;
  bool standardOutput_ = false;
  bool inPlace_ = false;   // the target has other hard links
};

}  // namespace standin
