// A plug-in module one of whose libraries gives up while it starts, as
// OpenVDB's logging library does when it cannot start its threads under a
// small address-space limit.
#include <exception>

namespace {

struct GivesUp {
  GivesUp() { std::terminate(); }
} givesUp;

}  // namespace
