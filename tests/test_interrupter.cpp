// The build's user-break test: latched once, one break line, however many
// worker threads ask at once.
#include <catch2/catch.hpp>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "source/common/BaseThreadInterrupter.h"
#include "support/PluginFixture.h"

namespace {

// Counts only output lines that equal the break text exactly, so the checks below detect both a
// missing and a repeated break line.
Int64 BreakLines() {
  const auto lines = fixture::Lines();
  return std::count(lines.begin(), lines.end(), std::string("< User Break !!! >"));
}

}  // namespace

TEST_CASE("without a thread record the build is never interrupted", "[interrupter]") {
  fixture::StartedPlugin plugin;
  // The host is set to report a stop on the very first poll, so every false answer below shows
  // that the interrupter never acted on a host stop while it had no thread record.
  standin::Host::Get().StopAfterPolls(0);
  BaseThreadInterrupter interrupter(nullptr);
  for (int percent : {-1, 0, 50, 100}) CHECK_FALSE(interrupter.wasInterrupted(percent));
  CHECK_FALSE(interrupter.Stopped());
  CHECK(BreakLines() == 0);
  // -1 turns the host's stop off again, so later cases start unbroken.
  standin::Host::Get().StopAfterPolls(-1);
}

TEST_CASE("the first stop found latches and prints the break line once", "[interrupter]") {
  fixture::StartedPlugin plugin;
  standin::Host& host = standin::Host::Get();
  host.StopAfterPolls(2);
  BaseThreadInterrupter interrupter(standin::ThreadRecord());
  interrupter.start("tool");
  CHECK_FALSE(interrupter.wasInterrupted());
  CHECK_FALSE(interrupter.wasInterrupted(40));
  CHECK(BreakLines() == 0);
  CHECK(interrupter.wasInterrupted());
  CHECK(BreakLines() == 1);
  // Latched: later questions answer at once, without asking the host or printing.
  const Int64 polls = host.StopPolls();
  CHECK(interrupter.wasInterrupted(75));
  CHECK(interrupter.Stopped());
  interrupter.end();
  // An unchanged poll count shows that the latched answer, Stopped() and end() all run without
  // polling the host again.
  CHECK(host.StopPolls() == polls);
  CHECK(BreakLines() == 1);
  host.StopAfterPolls(-1);
  // No percentage is ever shown.
  const auto lines = fixture::Lines();
  CHECK(std::none_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.find("User Break at") != std::string::npos; }));
}

TEST_CASE("eight threads finding the stop together print one break line", "[interrupter]") {
  fixture::StartedPlugin plugin;
  standin::Host& host = standin::Host::Get();
  // Twenty rounds give the eight workers repeated chances to race on the first stop.
  for (int round = 0; round < 20; ++round) {
    INFO("round " << round);
    host.ClearLines();
    // The stop stays off while the interrupter is being built and is armed only afterwards, so the
    // first poll any worker makes already sees the stop.
    host.StopAfterPolls(-1);
    BaseThreadInterrupter interrupter(standin::ThreadRecord());
    host.StopAfterPolls(0);
    std::atomic<int> ready{0};
    std::atomic<int> answeredTrue{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
      workers.emplace_back([&] {
        // Each worker counts itself in and then spins until all eight are ready, so their
        // wasInterrupted calls overlap as closely as possible.
        ++ready;
        while (ready.load() < 8) std::this_thread::yield();
        if (interrupter.wasInterrupted()) ++answeredTrue;
      });
    for (std::thread& worker : workers) worker.join();
    CHECK(answeredTrue.load() == 8);
    // All eight workers answered true, but only one break line may be printed.
    CHECK(BreakLines() == 1);
  }
  host.StopAfterPolls(-1);
}
