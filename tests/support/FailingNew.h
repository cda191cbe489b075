// A replacement of the global operator new and delete for test programs that
// check how code copes with the C++ allocator running out: once armed, the
// first n allocations succeed and every later one throws std::bad_alloc (the
// nothrow forms answer null), on every thread, until disarmed. The stand-in
// host's own work, which has its own memory in the real host, is left alone
// unless asked for.
//
// Linked only into the test programs that need it (see tests/CMakeLists.txt):
// the replacement applies to the whole process, the plug-in's code and the
// grid library included.
#pragma once

#include <cstdint>
#include <functional>

#include "support/GeneratorScene.h"

namespace failing_new {

// Whose allocations fail: the plug-in's alone, or the stand-in host's own
// work too (its console record and reports, as under ulimit -v).
enum Reach { PLUGIN, PLUGIN_AND_HOST };

// Arms the failure after n more allocations; n < 0 disarms.
void FailFrom(std::int64_t n, Reach reach = PLUGIN);
// Allocations that failed since the last FailFrom.
std::int64_t Failures();

// Arms on construction, disarms on destruction.
struct Scope {
  explicit Scope(std::int64_t n, Reach reach = PLUGIN) { FailFrom(n, reach); }
  ~Scope() { FailFrom(-1); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// Calls run(n) for allocation counts n to fail from: every one of the first
// few, then sparser, until a run answers that it needed no failure at all. A
// sweep whose first run, with the very first allocation failing, meets no
// failure tests nothing, and fails.
void ForFailurePoints(const std::function<bool(std::int64_t n)>& run);

// Which allocator runs out: the C++ one (operator new) or the host's.
enum Allocator { CXX, HOST };

// Evaluates the scene with that allocator failing from its n-th allocation on,
// the C++ one within reach. *failures: the allocations that failed (the C++
// allocator's, or those the host refused).
BaseObject* EvaluateFailing(const fixture::GeneratorScene& scene, Allocator allocator, std::int64_t n,
                            std::int64_t* failures, Reach reach = PLUGIN);

}  // namespace failing_new
