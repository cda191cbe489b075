// A test case that cannot run on this machine (no root, no mount, no tracing,
// a tool missing) says why and is counted: a program whose other cases all
// passed then ends with kSkipCode, which ctest reports as skipped, never as
// passed. Such cases carry the tag [may-skip] and run as a ctest entry of
// their own, so that a skip hides no other case.
#pragma once

#include <catch2/catch.hpp>

namespace fixture {

constexpr int kSkipCode = 77;

void NoteSkipped();
bool AnySkipped();

}  // namespace fixture

#define SKIP_BECAUSE(reason)       \
  do {                             \
    WARN("skipped: " << reason);   \
    fixture::NoteSkipped();        \
  } while (false)
