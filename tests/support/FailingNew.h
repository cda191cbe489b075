// A replacement of the global operator new and delete for test programs that
// check how code copes with the C++ allocator running out: once armed, the
// first n allocations succeed and every later one throws std::bad_alloc (the
// nothrow forms answer null), on every thread, until disarmed. The stand-in
// host's own work, which has its own memory in the real host, is left alone.
//
// Linked only into the test programs that need it (see tests/CMakeLists.txt):
// the replacement applies to the whole process, the plug-in's code and the
// grid library included.
#pragma once

#include <cstdint>

namespace failing_new {

// Arms the failure after n more allocations; n < 0 disarms.
void FailFrom(std::int64_t n);
// Allocations that failed since the last FailFrom.
std::int64_t Failures();

// Arms on construction, disarms on destruction.
struct Scope {
  explicit Scope(std::int64_t n) { FailFrom(n); }
  ~Scope() { FailFrom(-1); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace failing_new
