/*
 * Times stretches of a build and measures the host's memory change across them, printing one
 * console line per stretch. Start sets the reference time and memory and turns tracking on; Report
 * turns the stored references into elapsed time and memory change, prints them through Line, then
 * Restart takes fresh references, while Print reads the same figures without changing state.
 * Memory is reported only after Start; before it, tracking_ stays 0.
 */
#include "source/common/Stopwatch.h"

namespace {

constexpr double KB = 1024.0;
constexpr double MB = 1048576.0;

// Bytes in use as the host counts them.
Int64 MemoryInUse() {
  HostContainer stats = HostContainer::Alloc();
  HostGetMemoryStats(stats.Get());
  const Int64 bytes = stats.GetInt64(1, 0);
  stats.Free();
  return bytes;
}

String Number(double value, Int32 decimals) { return HostStringFromReal(value, -1, decimals, false, '0'); }

// Ordered comparisons, so that a NaN time takes the minute form.
String TimeText(double ms) {
  if (ms < 2000.0) return Number(ms, 4) + String(" ms");
  if (ms < 60000.0) return Number(ms / 1000.0, 4) + String(" sec");
  // Example: 90000 ms is not below 60000, so it prints 90000 / 1000 / 60 = 1.5 minutes.
  return Number(ms / 1000.0 / 60.0, 3) + String(" min");
}

}  // namespace

void Stopwatch::Start() {
  startMs_ = HostGetMilliseconds();
  memory_ = -1;
  tracking_ = 1;
  memory_ = MemoryInUse();
}

void Stopwatch::Restart() {
  if (tracking_) memory_ = MemoryInUse();
  startMs_ = HostGetMilliseconds();
}

void Stopwatch::Report(const String& label) {
  // Reuses the reference fields to hold the measured figures; Restart right after sets them back
  // to references, so this order matters.
  startMs_ = HostGetMilliseconds() - startMs_;
  if (tracking_) memory_ = MemoryInUse() - memory_;
  HostPrint(Line(label, startMs_, memory_));
  Restart();
}

void Stopwatch::Print(const String& label) const {
  const double elapsed = HostGetMilliseconds() - startMs_;
  const Int64 delta = tracking_ ? MemoryInUse() - memory_ : 0;
  HostPrint(Line(label, elapsed, delta));
}

String Stopwatch::Line(const String& label, double elapsedMs, Int64 memoryDelta) const {
  String line = label + String(": ") + TimeText(elapsedMs);
  if (tracking_) line += String(" / ") + FormatMemoryDelta(*this, memoryDelta);
  return line;
}

String FormatMemoryDelta(const Stopwatch& /*stopwatch*/, Int64 bytes) {
  const double d = static_cast<double>(bytes);
  const auto number = [](double value) { return Number(value, -1); };
  // A loss keeps the number's own minus sign; a gain gets a "+".
  if (bytes < 0) {
    if (bytes >= -1023) return number(d) + String(" bytes free");
    if (bytes >= -1048575) return number(d / KB) + String(" Kb free");
    return number(d / MB) + String(" Mb free");
  }
  if (bytes == 0) return number(0.0) + String(" bytes");
  if (bytes <= 1023) return String("+") + number(d) + String(" bytes");
  // Example: 1536 bytes lies in 1024 to 1048575, so it becomes +1.5 Kb.
  if (bytes <= 1048575) return String("+") + number(d / KB) + String(" Kb");
  return String("+") + number(d / MB) + String(" Mb");
}
