// Time and memory change between two points of a build, reported as one console line.
#pragma once

#include "source/Host.h"

class Stopwatch {
 public:
  void Start();
  void Restart();
  // Prints "label: time / memory change" since the last start, restart or report, and restarts.
  void Report(const String& label);
  // The same line without touching the stopwatch.
  void Print(const String& label) const;

 private:
  String Line(const String& label, double elapsed, Int64 difference) const;
  double start_ = 0.0;
  Int64 memory_ = -1;
  Int32 tracking_ = 0;
};

String FormatMemoryDelta(const Stopwatch& stopwatch, Int64 difference);
