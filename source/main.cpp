// The plug-in's entry: the host calls c4d_main with its action codes.
#include "source/main.h"

#include <cstdint>

#include "source/common/ConsoleColour.h"
#include "source/RuverIdavid/RuverIdavid.h"

namespace {

// The host calls the entry one action at a time, so plain globals suffice.
Int32 g_systemStarts = 0;
// Set from the path of the first accepted system start and cleared by the end that balances it;
// the object's icon is loaded relative to it.
Filename g_pluginPath;
// Filled on message 1000 and reset to null by the final end, so before the host's activity starts
// ParticleLibrary() answers null.
void* g_particleLibrary = nullptr;

enum : Int32 {
  ACTION_SYSTEM_START = 1,
  ACTION_START = 2,
  ACTION_END = 3,
  ACTION_QUERY = 4,
  ACTION_MESSAGE = 6,
};

enum : Int32 {
  MSG_NONE = 0,
  MSG_INIT_RESOURCES = 1,
  MSG_START_ACTIVITY = 1000,
  MSG_END_ACTIVITY = 1001,
  MSG_END_PROGRAM = 1002,
};

// Nested starts are counted: only the first checks and records the host table and path, and later
// ones just raise the count and answer 1.
Int32 SystemStart(void* table, const char* path) {
  if (g_systemStarts > 0) {
    ++g_systemStarts;
    return 1;
  }
  // A refused start leaves nothing behind, so that a later valid start works.
  const auto* functions = static_cast<const HostFunctionTable*>(table);
  // -3 for a null table, a table whose apiVersion is below HOST_API_VERSION, or a null path; the
  // count stays 0 so a later start is checked afresh.
  if (!functions || functions->apiVersion < HOST_API_VERSION || !path) return -3;
  HostSetTable(functions);
  g_pluginPath = Filename(path);
  g_systemStarts = 1;
  return 1;
}

// Each end undoes one start, and only the one that brings the count to zero ends the plug-in and
// forgets path and library; an end with no start is ignored but still answers 1.
Int32 SystemEnd() {
  if (g_systemStarts == 0) return 1;
  if (--g_systemStarts == 0) {
    PluginEnd();
    HostResourceFree();
    g_pluginPath = Filename();
    g_particleLibrary = nullptr;
  }
  return 1;
}

}  // namespace

void* ParticleLibrary() { return g_particleLibrary; }

bool RegisterBrickleObject() {
  // The icon is freed right after registration, whatever its outcome.
  BaseBitmap* icon = HostLoadIcon(g_pluginPath + "res" + "oBrickles.tif");
  const bool registered = HostRegisterObject(ID_BRICKLES, String("Brickles"), 0x40C, &BrickleObject::Alloc,
                                             String("oVolumeCloner"), icon, 0);
  HostFreeIcon(icon);
  return registered;
}

bool PluginStart() {
  SetConsoleTextColour(12);
  HostPrintF("Brickles 2013 %s API=%i...", BRICKLES_BUILD_DATE, HOST_API_VERSION);
  SetConsoleTextColour(7);
  // A failed registration is only printed; the start still answers true.
  if (!RegisterBrickleObject()) HostPrint(String("FAILED:  RegisterBrickleObject ! "));
  HostPrint(String("// Ostrand: ") + String("Brickles 2013 ") + String(" (") + String(BRICKLES_BUILD_DATE) +
            String(")  loaded. ;)"));
  HostPrint(String("// ") + String(BRICKLES_HELP_URL));
  return true;
}

void PluginEnd() {}

// Known ids answer true, except resource initialisation, which passes on the host's result;
// unknown ids answer false, which the entry turns into -1.
bool PluginMessage(Int32 id, void* /*data*/) {
  switch (id) {
    case MSG_NONE:
      return true;
    case MSG_INIT_RESOURCES:
      return HostResourceInit(g_pluginPath);
    case MSG_START_ACTIVITY:
      g_particleLibrary = HostFindLibrary(ID_PARTICLE_LIBRARY, 0);
      return true;
    case MSG_END_ACTIVITY:
    case MSG_END_PROGRAM:
      return true;
    default:
      return false;
  }
}

extern "C" Int32 c4d_main(Int32 action, void* p1, void* p2, void* p3) {
  switch (action) {
    case ACTION_SYSTEM_START:
      return SystemStart(p1, static_cast<const char*>(p3));
    case ACTION_START:
      return PluginStart() ? 1 : 0;
    case ACTION_END:
      return SystemEnd();
    case ACTION_QUERY:
      return 5;
    case ACTION_MESSAGE:
      // The message id travels as an integer inside the pointer p1: (void*)1000 becomes id 1000,
      // which looks up the particle library.
      return PluginMessage(static_cast<Int32>(reinterpret_cast<std::intptr_t>(p1)), p2) ? 1 : -1;
    default:
      return -1;
  }
}
