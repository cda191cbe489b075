// The build's timing report: time forms and memory texts on a set clock and
// memory figure.
#include <catch2/catch.hpp>

#include <string>

#include "source/common/Stopwatch.h"
#include "support/PluginFixture.h"

namespace {

// Returns an empty string when there are no lines, so a missing report fails the comparison.
std::string LastLine() {
  const auto lines = fixture::Lines();
  return lines.empty() ? std::string() : lines.back();
}

}  // namespace

TEST_CASE("a memory change reads in bytes, Kb or Mb, signed", "[stopwatch]") {
  fixture::StartedPlugin plugin;
  struct Case {
    Int64 bytes;
    const char* text;
  };
  // Up to 1023 the change is in bytes, from 1024 in Kb and from 1048576 in Mb; a positive change
  // gets '+', zero gets no sign, and a negative one gets " free". -5 * 1048576 / 2 is -2621440
  // bytes, or -2.5 Mb.
  const Case cases[] = {
      {0, "0 bytes"},
      {1, "+1 bytes"},
      {1023, "+1023 bytes"},
      {1024, "+1 Kb"},
      {1536, "+1.5 Kb"},
      {1048575, "+1024 Kb"},  // the host's shortest digits
      {1048576, "+1 Mb"},
      {3 * 1048576, "+3 Mb"},
      {-1, "-1 bytes free"},
      {-1023, "-1023 bytes free"},
      {-1024, "-1 Kb free"},
      {-1048575, "-1024 Kb free"},
      {-1048576, "-1 Mb free"},
      {-5 * 1048576 / 2, "-2.5 Mb free"},
  };
  // Every case varies only the byte count, so one never-started stopwatch serves them all.
  const Stopwatch unused;
  for (const Case& c : cases) {
    INFO(c.bytes);
    CHECK(FormatMemoryDelta(unused, c.bytes).Utf8() == c.text);
  }
}

TEST_CASE("the report shows ms below 2 s, sec below a minute, min from there", "[stopwatch]") {
  fixture::StartedPlugin plugin;
  struct Case {
    double elapsedMs;
    const char* time;
  };
  // Below 2000 ms the time is in ms and below 60000 ms in sec, each with four decimals; from 60000
  // ms it is in min with three decimals.
  const Case cases[] = {
      {0.0, "0.0000 ms"},
      {1999.5, "1999.5000 ms"},
      {2000.0, "2.0000 sec"},
      {59999.0, "59.9990 sec"},
      {60000.0, "1.000 min"},
      {90000.0, "1.500 min"},
  };
  standin::Host& host = standin::Host::Get();
  for (const Case& c : cases) {
    INFO(c.elapsedMs);
    // Each case starts at 1000 ms with 4096 bytes in use and ends 2048 bytes higher, so the memory
    // part always reads +2 Kb.
    host.SetClock(1000.0);
    host.SetMemoryInUse(4096);
    Stopwatch watch;
    watch.Start();
    host.SetClock(1000.0 + c.elapsedMs);
    host.SetMemoryInUse(4096 + 2048);
    watch.Report(String(" Voxelizer: "));
    // The label keeps its own ": " and gets another.
    CHECK(LastLine() == std::string(" Voxelizer: : ") + c.time + " / +2 Kb");
  }
}

TEST_CASE("each report measures from the last one; Print measures without restarting", "[stopwatch]") {
  fixture::StartedPlugin plugin;
  standin::Host& host = standin::Host::Get();
  host.SetClock(0.0);
  host.SetMemoryInUse(1000);
  Stopwatch watch;
  watch.Start();

  host.SetClock(100.0);
  host.SetMemoryInUse(1500);
  // Print measures from Start without restarting, so B counts the full 300 ms and the +200 bytes
  // from 1000.
  watch.Print(String("A"));
  CHECK(LastLine() == "A: 100.0000 ms / +500 bytes");
  host.SetClock(300.0);
  host.SetMemoryInUse(1200);
  watch.Print(String("B"));
  CHECK(LastLine() == "B: 300.0000 ms / +200 bytes");

  // Report reads the same 300 ms as Print, but then restarts, so D measures 50 ms and 1100 - 1200
  // = -100 bytes from C.
  watch.Report(String("C"));
  CHECK(LastLine() == "C: 300.0000 ms / +200 bytes");
  host.SetClock(350.0);
  host.SetMemoryInUse(1100);
  watch.Report(String("D"));
  CHECK(LastLine() == "D: 50.0000 ms / -100 bytes free");

  host.SetClock(400.0);
  // Restart resets the start to 400 ms; memory stays at 1100, so E reads 0 bytes.
  watch.Restart();
  host.SetClock(425.0);
  watch.Report(String("E"));
  CHECK(LastLine() == "E: 25.0000 ms / 0 bytes");
}

TEST_CASE("a stopwatch that was never started reports time alone", "[stopwatch]") {
  fixture::StartedPlugin plugin;
  standin::Host& host = standin::Host::Get();
  host.SetClock(0.0);
  host.SetMemoryInUse(1000);
  Stopwatch watch;
  host.SetClock(20.0);
  // A stopwatch that was never started reports 20 ms here with no memory part.
  watch.Report(String("idle"));
  CHECK(LastLine() == "idle: 20.0000 ms");
}
