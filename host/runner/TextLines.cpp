/*
 * Reads a stream's bytes straight from its buffer, one at a time, and hands them out as lines.
 * Each line ends at LF, CR or CRLF, and a line that reaches the length cap is refused. Because
 * only the buffer is read, the stream itself stays just after the last byte taken.
 */
#include "TextLines.h"

namespace standin {

std::string LineTooLong() { return "line longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB"; }

LineSource::LineSource(std::istream& in) : in_(*in.rdbuf()) {
  // A UTF-8 byte-order mark is not text.
  static const char kMark[] = "\xEF\xBB\xBF";
  for (int i = 0; i < 3 && in_.sgetc() == static_cast<unsigned char>(kMark[i]); ++i) in_.sbumpc();
}

LineSource::Read LineSource::Next(std::string& line) {
  line.clear();
  end_ = End::None;
  for (int c = in_.sbumpc();; c = in_.sbumpc()) {
    // At the end of input an empty line is no line, so "a\n" gives the line "a" and then End, not
    // a further empty line.
    if (c == std::char_traits<char>::eof()) return line.empty() ? Read::End : Read::Line;
    if (c == '\n') {
      end_ = End::Lf;
      return Read::Line;
    }
    if (c == '\r') {
      // With takeLfAfterCr_ off, an LF after the CR is left unread for the caller.
      end_ = takeLfAfterCr_ && TakeLf() ? End::CrLf : End::Cr;
      return Read::Line;
    }
    // The check comes before the push, so a line never holds more than kMaxLineBytes bytes; the
    // rest of the line is left unread.
    if (line.size() == kMaxLineBytes) return Read::TooLong;
    line.push_back(static_cast<char>(c));
  }
}

bool LineSource::LfFollows() { return in_.sgetc() == '\n'; }

bool LineSource::TakeLf() {
  if (!LfFollows()) return false;
  in_.sbumpc();
  return true;
}

}  // namespace standin
