// brickles: runs the Brickles generator in the stand-in host, outside the 3D
// application. It loads the plug-in module, builds a scene with one Brickles
// generator, and (to come) reads OBJ files as its inputs and writes its output.
#include <cstdio>
#include <cstring>
#include <string>

#include "StandinHost.h"

namespace {

constexpr Int32 kBricklesId = 1025914;

#ifndef BRICKLES_PLUGIN_DIR
#define BRICKLES_PLUGIN_DIR "."
#endif

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: brickles [--plugin PATH] [--help]\n"
               "\n"
               "Runs the Brickles voxel generator in a stand-in host: loads the plug-in\n"
               "module, builds a scene with one Brickles generator, runs it and writes its\n"
               "output. Reading OBJ files as inputs is still to come.\n"
               "\n"
               "  --plugin PATH  the plug-in module (default: %s/Brickles.so)\n"
               "  --help         this text\n",
               BRICKLES_PLUGIN_DIR);
}

}  // namespace

int main(int argc, char** argv) {
  std::string modulePath = std::string(BRICKLES_PLUGIN_DIR) + "/Brickles.so";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--plugin" && i + 1 < argc) {
      modulePath = argv[++i];
    } else if (arg.rfind("--plugin=", 0) == 0) {
      modulePath = arg.substr(std::strlen("--plugin="));
    } else {
      std::fprintf(stderr, "brickles: %s '%s'\n", arg == "--plugin" ? "missing path after" : "unknown option",
                   arg.c_str());
      Usage(stderr);
      return 2;
    }
  }

  standin::Host& host = standin::Host::Get();
  host.SetEcho(true);
  standin::PluginModule module;
  if (!module.Open(modulePath)) {
    std::fprintf(stderr, "brickles: %s\n", module.Error().c_str());
    return 1;
  }
  if (!module.Start()) {
    std::fprintf(stderr, "brickles: %s\n", module.Error().c_str());
    return 1;
  }

  BaseDocument* document = standin::NewDocument();
  standin::SetCurrentDocument(document);
  BaseObject* generator = standin::NewPluginObject(kBricklesId);
  if (!generator) {
    std::fprintf(stderr, "brickles: the plug-in did not make a Brickles generator (id %d)\n", int(kBricklesId));
    standin::FreeDocument(document);
    module.End();
    return 1;
  }
  standin::InsertObject(document, generator);
  std::printf("brickles: created a document with the generator \"%s\" (plug-in %d)\n",
              standin::NameOf(generator).c_str(), int(kBricklesId));

  // The generator's node data lives in the module: free it before the module ends.
  standin::SetCurrentDocument(nullptr);
  standin::FreeDocument(document);
  module.End();
  return 0;
}
