/*
 * Runs the Catch tests, and turns a run in which every case passed but some case noted a skip into
 * the kSkipCode exit.
 */
#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>

#include "support/Skips.h"

namespace fixture {

namespace {
bool gSkipped = false;
}

void NoteSkipped() { gSkipped = true; }
bool AnySkipped() { return gSkipped; }

}  // namespace fixture

int main(int argc, char** argv) {
  const int failed = Catch::Session().run(argc, argv);
  return failed == 0 && fixture::AnySkipped() ? fixture::kSkipCode : failed;
}
