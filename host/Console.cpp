// The console (captured lines, optional echo) and number formatting.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "HostInternal.h"

namespace standin {

namespace {
// Per-thread count of live HostWork guards. PluginWork sets it to zero for its own lifetime and
// then restores the saved count, so InHostOwnWork is false while plug-in code runs, even when that
// code was called from inside host work.
thread_local int hostWork = 0;
}  // namespace

HostWork::HostWork() { ++hostWork; }
HostWork::~HostWork() { --hostWork; }
PluginWork::PluginWork() : saved_(hostWork) { hostWork = 0; }
PluginWork::~PluginWork() { hostWork = saved_; }
// True only when this thread has at least one live HostWork and no live PluginWork was opened
// after it.
bool InHostOwnWork() { return hostWork > 0; }

namespace detail {

// The outer catch swallows every exception, including any from S() or from locking. A console line
// can therefore be dropped, but no exception reaches the caller.
void Say(std::string_view line) noexcept {
  try {
    HostState& s = S();
    std::lock_guard<std::mutex> lock(s.consoleMutex);
    try {
      // If storing the line throws, only the position of the first loss is kept. Later losses
      // leave that index alone, so Lines() shows one marker at the earliest gap.
      s.lines.emplace_back(line);
    } catch (...) {
      // Marked without allocating: Lines() shows kLostLine here.
      if (s.lostAt == HostState::kNoLostLine) s.lostAt = s.lines.size();
    }
    // The echo still happens when storing failed. It runs under the console mutex, so lines from
    // different threads are echoed whole and in the order they were stored.
    if (s.echo) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
  } catch (...) {
  }
}

// The line is formatted into a fixed 256-byte buffer. vsnprintf returns the full length the output
// would have had, so output of 300 characters is cut to min(300, 255) = 255. A negative result (an
// encoding error) gives an empty line.
void SayComposed(const char* format, ...) noexcept {
  char line[256];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Say(std::string_view(line, length < 0 ? 0 : std::min(std::size_t(length), sizeof line - 1)));
}

}  // namespace detail

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// This makes two passes. The first vsnprintf, given a null buffer, only measures and uses up args,
// so the va_copy is needed for the second pass, which writes. The size passed is size() + 1 so the
// terminator lands in the string's own trailing null.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

// Six significant digits like %g, but always positional and without trailing zeros.
std::string Natural(double value) {
  if (value == 0.0) return "0";
  // The exponent is the position of the leading digit. For 123.4 it is 2, so decimals is 3:
  // "123.400" is trimmed to "123.4". For 0.00012345 it is -4, so decimals is 9: "0.000123450"
  // becomes "0.00012345". From 1e5 upward decimals is 0, so every integer digit is kept.
  const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  const int decimals = std::max(0, 5 - exponent);
  std::string text = Format("%.*f", decimals, value);
  // Zeros are stripped only when a point is present, so "100" keeps its zeros.
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

namespace table {

void Print(const String& line) noexcept { detail::Say(std::string_view(line.CStr(), std::size_t(line.Length()))); }

String RealToString(double value, Int32 before, Int32 after, bool exponent, char fill) noexcept {
  return detail::Guarded("realToString", String(), [&] {
    if (std::isnan(value)) return String("nan");
    if (std::isinf(value)) return String(value < 0 ? "-inf" : "inf");
    // after is capped at 400. A negative after selects %g or Natural instead of a fixed number of
    // places.
    const int places = std::min(after, 400);
    std::string text;
    if (exponent)
      text = places >= 0 ? Format("%.*e", places, value) : Format("%g", value);
    else
      text = places >= 0 ? Format("%.*f", places, value) : Natural(value);
    // Pad the integer digits, after the sign, to `before` places.
    const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
    // The integer digits end at the point or at 'e' (as in %g output like "1e+10"). Example:
    // "-3.5" with before 4 gives sign 1, end 2 and digits 1, so three fill characters go after the
    // sign, making "-0003.5".
    const std::size_t end = text.find_first_of(".e", sign);
    const std::size_t digits = (end == std::string::npos ? text.size() : end) - sign;
    if (before > 0 && digits < static_cast<std::size_t>(std::min(before, 400)))
      text.insert(sign, static_cast<std::size_t>(std::min(before, 400)) - digits, fill ? fill : '0');
    return String(std::move(text));
  });
}

void OpenUrl(const String& address) noexcept {
  detail::GuardedVoid("openUrl", [&] {
    HostState& s = detail::S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.urls.push_back(address.Utf8());
  });
}

}  // namespace table

std::vector<std::string> Host::Lines() const {
  std::lock_guard<std::mutex> lock(state_->consoleMutex);
  // The marker is inserted into the copy taken under the lock, at the recorded position clamped to
  // the copy's size.
  std::vector<std::string> lines = state_->lines;
  if (state_->lostAt != State::kNoLostLine)
    lines.insert(lines.begin() + std::ptrdiff_t(std::min(state_->lostAt, lines.size())), kLostLine);
  return lines;
}

bool Host::AnyLine(bool (*test)(std::string_view line)) const {
  std::lock_guard<std::mutex> lock(state_->consoleMutex);
  // The lost-line marker is tested first, whatever its position. test is called with the console
  // mutex held, so it must not write to the console.
  if (state_->lostAt != State::kNoLostLine && test(kLostLine)) return true;
  for (const std::string& line : state_->lines)
    if (test(line)) return true;
  return false;
}

void Host::ClearLines() {
  std::lock_guard<std::mutex> lock(state_->consoleMutex);
  state_->lines.clear();
  state_->lostAt = State::kNoLostLine;
  // Clearing also forgets the recorded out-of-memory entry.
  state_->outOfMemoryEntry = nullptr;
}

const char* Host::OutOfMemoryEntry() const { return state_->outOfMemoryEntry.load(); }

void Host::SetEcho(bool echo) { state_->echo = echo; }

std::vector<std::string> Host::OpenedUrls() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->urls;
}

}  // namespace standin
