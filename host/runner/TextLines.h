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

  // How the line Next gave last ended. Cr: a CR whose next byte is not an LF
  // that Next took (see TakeLfAfterCr).
  enum class End { None, Lf, CrLf, Cr };
  End LastEnd() const { return end_; }
  // Whether Next takes an LF right after a CR as part of that line's end (it
  // does by default). A reader that must decide each line's end itself (the
  // LF after a PLY header's last CR may be the binary data's first byte)
  // turns it off and takes such an LF with TakeLf where it ends the line.
  void TakeLfAfterCr(bool take) { takeLfAfterCr_ = take; }
  // Takes the next byte if it is an LF: whether it was.
  bool TakeLf();
  // Whether the next byte is an LF, leaving it unread.
  bool LfFollows();

 private:
  std::streambuf& in_;
  End end_ = End::None;
  bool takeLfAfterCr_ = true;
};

}  // namespace standin
