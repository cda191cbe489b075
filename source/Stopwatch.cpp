/*
 * Measures wall time and, once Start has run, the change in the host's in-use memory figure
 * between two marks, and prints both as one console line. Start switches memory tracking on and
 * takes both readings. Report turns the readings into differences, prints them and takes fresh
 * readings through Restart. Print shows the same line without touching the readings. Without Start
 * the line carries no memory part.
 */
#include "source/Stopwatch.h"

namespace {

Int64 MemoryInUse() {
  HostContainer stats = HostContainer::Alloc();
  HostGetMemoryStats(stats.Get());
  const Int64 bytes = stats.GetInt64(1, 0);
  stats.Free();
  return bytes;
}

// The unit follows the size: 1500 stays milliseconds, 45000 becomes 45 seconds and 90000 becomes
// 1.5 minutes.
String TimeText(double e) {
  if (e < 2000.0) return HostStringFromReal(e, -1, 4) + String(" ms");
  if (e < 60000.0) return HostStringFromReal(e / 1000.0, -1, 4) + String(" sec");
  return HostStringFromReal(e / 1000.0 / 60.0, -1, 3) + String(" min");
}

}  // namespace

void Stopwatch::Start() {
  start_ = HostGetMilliseconds();
  memory_ = -1;
  tracking_ = 1;
  memory_ = MemoryInUse();
}

void Stopwatch::Restart() {
  if (tracking_) memory_ = MemoryInUse();
  start_ = HostGetMilliseconds();
}

String Stopwatch::Line(const String& label, double elapsed, Int64 difference) const {
  String line = label + String(": ") + TimeText(elapsed);
  if (tracking_) line += String(" / ") + FormatMemoryDelta(*this, difference);
  return line;
}

void Stopwatch::Report(const String& label) {
  // For the moment of printing, start_ and memory_ hold the elapsed time and the memory
  // difference; Restart then turns them back into readings.
  start_ = HostGetMilliseconds() - start_;
  if (tracking_) memory_ = MemoryInUse() - memory_;
  HostPrint(Line(label, start_, memory_));
  Restart();
}

void Stopwatch::Print(const String& label) const {
  const double elapsed = HostGetMilliseconds() - start_;
  const Int64 difference = tracking_ ? MemoryInUse() - memory_ : 0;
  HostPrint(Line(label, elapsed, difference));
}

String FormatMemoryDelta(const Stopwatch& /*stopwatch*/, Int64 d) {
  const double v = static_cast<double>(d);
  // The steps are 1024 and 1048576 bytes and the sign is kept: -2097152 prints as -2 with " Mb
  // free", and 1536 as +1.5 Kb.
  if (d <= -1048576) return HostStringFromReal(v / 1048576.0, -1, -1) + String(" Mb free");
  if (d <= -1024) return HostStringFromReal(v / 1024.0, -1, -1) + String(" Kb free");
  if (d < 0) return HostStringFromReal(v, -1, -1) + String(" bytes free");
  if (d == 0) return HostStringFromReal(0.0, -1, -1) + String(" bytes");
  if (d < 1024) return String("+") + HostStringFromReal(v, -1, -1) + String(" bytes");
  if (d < 1048576) return String("+") + HostStringFromReal(v / 1024.0, -1, -1) + String(" Kb");
  return String("+") + HostStringFromReal(v / 1048576.0, -1, -1) + String(" Mb");
}
