// Catch's test registry inside the module: the built-in check registers
// itself here when the module is loaded. Test programs bring their own Catch,
// so this unit is built into the module only; it starts no runner.
#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>
