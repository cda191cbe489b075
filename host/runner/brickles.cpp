// brickles: runs the Brickles generator in the stand-in host, outside the 3D
// application. It loads the plug-in module, builds a scene with one Brickles
// generator, and (to come) reads OBJ files as its inputs and writes its output.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ParameterText.h"
#include "StandinHost.h"

namespace {

constexpr Int32 kBricklesId = 1025914;
constexpr Int32 kMsgDescriptionCommand = 18;   // a button was pressed
constexpr Int32 kMsgDescriptionValidate = 20;  // the user edited the parameters

#ifndef BRICKLES_PLUGIN_DIR
#define BRICKLES_PLUGIN_DIR "."
#endif

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: brickles [--plugin PATH] [--params] [--set NAME=VALUE]... [--press NAME]... [--help]\n"
               "\n"
               "Runs the Brickles voxel generator in a stand-in host: loads the plug-in\n"
               "module, builds a scene with one Brickles generator, runs it and writes its\n"
               "output. Reading OBJ files as inputs is still to come.\n"
               "\n"
               "  --plugin PATH     the plug-in module (default: %s/Brickles.so)\n"
               "  --params          lists the generator's parameters: name, id, type, default,\n"
               "                    label, and the choices of the cycle parameters\n"
               "  --set NAME=VALUE  sets a parameter (repeatable). NAME is the parameter's name,\n"
               "                    with or without VOLUMECLONER_, in any case, or its id.\n"
               "                    VALUE: bool 0/1/true/false; integer; number; vector x,y,z\n"
               "                    or one number for all three; a cycle's value or choice name\n"
               "  --press NAME      presses a button parameter (HELP_MANUAL, REBUILD)\n"
               "  --help            this text\n",
               BRICKLES_PLUGIN_DIR);
}

// Takes "--name VALUE" or "--name=VALUE"; false when arg is not that option.
bool OptionValue(int argc, char** argv, int* i, const char* name, std::string* value, bool* missing) {
  const std::string arg = argv[*i];
  const std::string prefix = std::string(name) + "=";
  if (arg.rfind(prefix, 0) == 0) {
    *value = arg.substr(prefix.size());
    return true;
  }
  if (arg != name) return false;
  if (*i + 1 >= argc) {
    *missing = true;
    return true;
  }
  *value = argv[++*i];
  return true;
}

struct ParameterRequests {
  bool list = false;
  std::vector<std::string> settings;  // NAME=VALUE, as given
  std::vector<std::string> presses;   // button names
  bool Any() const { return list || !settings.empty() || !presses.empty(); }
};

// Checks every request against the description before the scene is made.
bool ResolveRequests(const std::vector<standin::ParameterInfo>& parameters, const ParameterRequests& requests,
                     std::vector<standin::ParameterSetting>* settings, std::vector<Int32>* buttons) {
  for (const std::string& text : requests.settings) {
    standin::ParameterSetting setting;
    std::string error;
    if (!standin::ParseParameterSetting(parameters, text, &setting, &error)) {
      std::fprintf(stderr, "brickles: --set %s: %s\n", text.c_str(), error.c_str());
      return false;
    }
    settings->push_back(setting);
  }
  for (const std::string& name : requests.presses) {
    const standin::ParameterInfo* button = standin::FindParameter(parameters, name);
    if (!button || button->type != standin::ParameterType::Button) {
      std::fprintf(stderr, "brickles: --press %s: %s\n", name.c_str(),
                   button ? ("parameter " + button->name + " is not a button").c_str()
                          : "unknown button (see --params)");
      return false;
    }
    buttons->push_back(button->id);
  }
  return true;
}

// Writes the settings as a user's edit would, then shows what the generator kept.
void ApplySettings(BaseObject* generator, const std::vector<standin::ParameterInfo>& parameters,
                   const std::vector<standin::ParameterSetting>& settings) {
  if (settings.empty()) return;
  const HostFunctionTable* table = standin::Host::Get().Table();
  BaseContainer* container = standin::Parameters(generator);
  for (const standin::ParameterSetting& setting : settings) table->containerSet(container, setting.id, setting.value);
  standin::PluginData(generator)->Message(generator, kMsgDescriptionValidate, nullptr);
  for (const standin::ParameterSetting& setting : settings) {
    const standin::ParameterInfo* parameter = standin::FindParameter(parameters, std::to_string(setting.id));
    HostValue kept;
    table->containerGet(container, setting.id, &kept);
    std::printf("brickles: %s = %s\n", parameter->name.c_str(), standin::FormatParameterValue(*parameter, kept).c_str());
  }
}

void PressButtons(BaseObject* generator, const std::vector<Int32>& buttons) {
  standin::Host& host = standin::Host::Get();
  const std::size_t opened = host.OpenedUrls().size();
  for (Int32 id : buttons) {
    DescriptionCommand command;
    command.id = id;
    standin::PluginData(generator)->Message(generator, kMsgDescriptionCommand, &command);
  }
  // Nothing is launched: the addresses the plug-in asked to open are shown.
  const std::vector<std::string> urls = host.OpenedUrls();
  for (std::size_t i = opened; i < urls.size(); ++i) std::printf("brickles: open %s\n", urls[i].c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string modulePath = std::string(BRICKLES_PLUGIN_DIR) + "/Brickles.so";
  ParameterRequests requests;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    std::string value;
    bool missing = false;
    if (arg == "--params") {
      requests.list = true;
    } else if (OptionValue(argc, argv, &i, "--set", &value, &missing) ||
               OptionValue(argc, argv, &i, "--press", &value, &missing)) {
      const bool set = arg.rfind("--set", 0) == 0;
      if (missing) {
        std::fprintf(stderr, "brickles: missing %s after '%s'\n", set ? "NAME=VALUE" : "NAME", arg.c_str());
        Usage(stderr);
        return 2;
      }
      (set ? requests.settings : requests.presses).push_back(value);
    } else if (arg == "--plugin" && i + 1 < argc) {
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

  std::vector<standin::ParameterInfo> parameters;
  std::vector<standin::ParameterSetting> settings;
  std::vector<Int32> buttons;
  if (requests.Any()) {
    parameters = standin::DescribedParameters(kBricklesId);
    if (parameters.empty()) {
      std::fprintf(stderr, "brickles: the generator's parameter description could not be loaded\n");
      module.End();
      return 1;
    }
    if (requests.list) {
      std::fputs(standin::FormatParameterList(parameters).c_str(), stdout);
      module.End();
      return 0;
    }
    if (!ResolveRequests(parameters, requests, &settings, &buttons)) {
      module.End();
      return 2;
    }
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
  ApplySettings(generator, parameters, settings);
  PressButtons(generator, buttons);

  // The generator's node data lives in the module: free it before the module ends.
  standin::SetCurrentDocument(nullptr);
  standin::FreeDocument(document);
  module.End();
  return 0;
}
