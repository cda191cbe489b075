// Lines of a text file as the runner's readers take them: ended by LF, CR or
// CRLF, a UTF-8 byte-order mark at the start skipped, and none longer than a
// cap, so that a binary file or /dev/zero is refused after a bounded read.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace standin {

// Longer lines are not text (a binary file, /dev/zero): reading stops there.
constexpr std::size_t kMaxLineBytes = std::size_t(1) << 24;
// "line longer than 16 MiB", for the readers' messages.
std::string LineTooLong();

class LineSource {
 public:
  // Reads through in's buffer, so that a caller may go on with in itself
  // (the binary part of a PLY file after its header).
  explicit LineSource(std::istream& in);
  enum class Read { Line, End, TooLong };
  // The next line, without its end, in line. A last line without an end is a line.
  Read Next(std::string& line);

  // Whether the line Next gave last ended in CR alone.
  bool EndedInCrAlone() const { return crAlone_; }
  // From here on a CR ends a line without taking an LF after it: in a file
  // whose lines end in CR alone, the byte after a line's CR belongs to what
  // follows (the binary data after a PLY header may begin with LF).
  void EndLinesAtCr() { takeLfAfterCr_ = false; }

 private:
  std::streambuf& in_;
  bool crAlone_ = false;
  bool takeLfAfterCr_ = true;
};

}  // namespace standin
