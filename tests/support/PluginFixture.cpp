/*
 * Drives c4d_main in the host's start order: system start with the host table and plug-in folder,
 * resources, start, then activity; the destructor ends the activity and then the system.
 */
#include "support/PluginFixture.h"

#include <cstdint>

namespace fixture {

StartedPlugin::StartedPlugin(const std::string& pluginDir) : dir_(pluginDir) {
  standin::Host& host = standin::Host::Get();
  // Reset first, so each fixture starts from a fresh host.
  host.Reset();
  c4d_main(1, const_cast<HostFunctionTable*>(host.Table()), nullptr, const_cast<char*>(dir_.c_str()));
  c4d_main(6, reinterpret_cast<void*>(std::intptr_t(1)), nullptr, nullptr);
  c4d_main(2, nullptr, nullptr, nullptr);
  c4d_main(6, reinterpret_cast<void*>(std::intptr_t(1000)), nullptr, nullptr);
}

StartedPlugin::~StartedPlugin() {
  c4d_main(6, reinterpret_cast<void*>(std::intptr_t(1001)), nullptr, nullptr);
  c4d_main(3, nullptr, nullptr, nullptr);
}

}  // namespace fixture
