// Test fixtures: the stand-in host with the plug-in's code started in this
// process, as the host would start the module.
#pragma once

#include <string>
#include <vector>

#include "StandinHost.h"
#include "source/main.h"

namespace fixture {

// The folder that holds the built module and its resources.
inline std::string PluginDir() { return BRICKLES_PLUGIN_DIR; }

// Starts the plug-in (linked into the test) with the stand-in host's table:
// system start, resources, start, activity. Ends it again on destruction.
class StartedPlugin {
 public:
  explicit StartedPlugin(const std::string& pluginDir = PluginDir());
  ~StartedPlugin();
  StartedPlugin(const StartedPlugin&) = delete;
  StartedPlugin& operator=(const StartedPlugin&) = delete;

 private:
  std::string dir_;
};

// Owns a host object for the length of a test.
struct OwnedObject {
  BaseObject* object;
  explicit OwnedObject(BaseObject* o) : object(o) {}
  ~OwnedObject() {
    if (object) standin::FreeObject(object);
  }
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;
};

// The console lines printed since the last ClearLines.
inline std::vector<std::string> Lines() { return standin::Host::Get().Lines(); }
// How many of those lines read exactly line.
inline int CountLines(const std::string& line) {
  int n = 0;
  for (const std::string& l : Lines()) n += l == line;
  return n;
}

}  // namespace fixture
