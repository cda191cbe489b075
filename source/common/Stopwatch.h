// The build's timing report: time and change of the host's memory use between
// two points of a build, printed as one console line.
#pragma once

#include "source/common/Host.h"

class Stopwatch {
 public:
  // Starts timing and, from now on, memory tracking.
  void Start();
  // Takes now (and the memory in use) as the new starting point.
  void Restart();
  // Prints "<label>: <time> / <memory change>" since the last start, restart
  // or report, then restarts.
  void Report(const String& label);
  // The same line, without touching the stopwatch.
  void Print(const String& label) const;

 private:
  String Line(const String& label, double elapsedMs, Int64 memoryDelta) const;

  double startMs_ = 0.0;  // host milliseconds at the last start or restart
  Int64 memory_ = -1;     // bytes in use at the last start or restart; -1: not read yet
  Int32 tracking_ = 0;    // 1: memory is measured and reported
};

// "+1.5 Kb", "-300 bytes free", "0 bytes": a change of memory use in bytes.
// The stopwatch is not read.
String FormatMemoryDelta(const Stopwatch& stopwatch, Int64 bytes);
