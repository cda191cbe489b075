// A file that appears whole or not at all: the text goes to a temporary file
// beside the target, which replaces the target only once everything was
// written. A failure, or the end of the process by Ctrl-C, SIGTERM or SIGHUP,
// removes the temporary file and leaves any earlier target as it was (a
// closed pipe on standard output, SIGPIPE, and an abort too).
// Devices and pipes (/dev/stdout, /dev/full, a FIFO) are written directly.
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

 private:
  std::string Failure(int code);  // discards, and says why

  std::string path_;
  std::string temporary_;  // empty when writing a device directly
  int fd_ = -1;
  int mode_ = 0666;        // the target's mode, or the default one for new files
};

}  // namespace standin
