// brickles: runs the Brickles generator in the stand-in host, outside the 3D
// application. It loads the plug-in module, puts a scene input read from an
// OBJ file (or a built-in torus) and an optional clone source under one
// Brickles generator, evaluates it at one frame or over a range of frames as
// a timeline does, and prints or writes what the generator built. Its
// parameters can be listed and set, and its buttons pressed, as a user would.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ObjFiles.h"
#include "ParameterText.h"
#include "StandinHost.h"

namespace {

constexpr Int32 kBricklesId = 1025914;
constexpr double kFps = 30.0;
constexpr Int32 kMsgDescriptionCommand = 18;   // a button was pressed
constexpr Int32 kMsgDescriptionValidate = 20;  // the user edited the parameters

#ifndef BRICKLES_PLUGIN_DIR
#define BRICKLES_PLUGIN_DIR "."
#endif

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: brickles [INPUT.obj] [--clone SOURCE.obj] [--frame F | --frames A:B]\n"
               "                [-o OUTPUT.obj] [--tree] [--set NAME=VALUE]... [--press NAME]...\n"
               "                [--params] [--plugin PATH] [--help]\n"
               "\n"
               "Runs the Brickles voxel generator in a stand-in host: loads the plug-in module,\n"
               "puts the input (an OBJ file, or a built-in torus) under a Brickles generator,\n"
               "evaluates it and reports what it built. In the OBJ input, faces make a polygon\n"
               "object, `l` lines a spline, bare vertices a point object; `o`/`g` groups make\n"
               "separate objects under one null.\n"
               "\n"
               "  INPUT.obj           the scene input (default: a torus of 2048 quads)\n"
               "  --clone SOURCE.obj  the clone source, put under the generator after the input\n"
               "  --frame F           evaluate at frame F (default 0; 30 frames a second)\n"
               "  --frames A:B        evaluate every frame from A to B, as a timeline plays\n"
               "  -o OUTPUT.obj       write the output after the last frame, in world units\n"
               "  --tree              print the output hierarchy: depth, name, host type,\n"
               "                      point count, polygon count\n"
               "  --set NAME=VALUE    sets a generator parameter before the first frame\n"
               "                      (repeatable). NAME: the parameter's name, with or\n"
               "                      without VOLUMECLONER_, in any case, or its id. VALUE:\n"
               "                      bool 0/1/true/false; integer; number; vector x,y,z or\n"
               "                      one number for all three; a cycle's value or choice\n"
               "  --press NAME        presses a button parameter (HELP_MANUAL, REBUILD)\n"
               "  --params            lists the generator's parameters (name, id, type,\n"
               "                      default, label, the choices of cycles) and stops\n"
               "  --plugin PATH       the plug-in module (default: %s/Brickles.so)\n"
               "  --help              this text\n",
               BRICKLES_PLUGIN_DIR);
}

struct Options {
  std::string input;
  std::string clone;
  std::string output;
  std::string modulePath = std::string(BRICKLES_PLUGIN_DIR) + "/Brickles.so";
  Int32 firstFrame = 0;
  Int32 lastFrame = 0;
  bool frameGiven = false;
  bool tree = false;
  bool listParameters = false;
  std::vector<std::string> settings;  // NAME=VALUE, as given
  std::vector<std::string> presses;   // button names
};

bool ParseFrame(const std::string& text, Int32* frame) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, *frame);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// Answers -1 to run, 0 to stop with success (help), 2 for a usage error.
int ParseOptions(int argc, char** argv, Options* o) {
  auto fail = [](const std::string& message) {
    std::fprintf(stderr, "brickles: %s\n", message.c_str());
    Usage(stderr);
    return 2;
  };
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
      if (!o->input.empty()) return fail("more than one input file ('" + o->input + "', '" + arg + "')");
      o->input = arg;
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--tree") {
      o->tree = true;
      continue;
    }
    if (arg == "--params") {
      o->listParameters = true;
      continue;
    }
    // The options below take a value, as "--name VALUE" or "--name=VALUE".
    std::string name = arg, value;
    bool hasValue = false;
    if (const std::size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    }
    const bool takesValue = name == "--clone" || name == "--frame" || name == "--frames" || name == "-o" ||
                            name == "--plugin" || name == "--set" || name == "--press";
    if (!takesValue) return fail("unknown option '" + arg + "'");
    if (!hasValue) {
      if (i + 1 >= argc) return fail("missing value after '" + name + "'");
      value = argv[++i];
    }
    if (name == "--set") {
      o->settings.push_back(value);
    } else if (name == "--press") {
      o->presses.push_back(value);
    } else if (name == "--clone") {
      o->clone = value;
    } else if (name == "-o") {
      o->output = value;
    } else if (name == "--plugin") {
      o->modulePath = value;
    } else {
      if (o->frameGiven) return fail("give --frame or --frames once");
      o->frameGiven = true;
      const std::size_t colon = value.find(':', 1);
      const bool ok = name == "--frame"
                          ? ParseFrame(value, &o->firstFrame) && (o->lastFrame = o->firstFrame, true)
                          : colon != std::string::npos && ParseFrame(value.substr(0, colon), &o->firstFrame) &&
                                ParseFrame(value.substr(colon + 1), &o->lastFrame);
      if (!ok) return fail("'" + value + "' is not a " + (name == "--frame" ? "frame number" : "frame range A:B"));
      if (o->lastFrame < o->firstFrame) return fail("the frame range " + value + " ends before it starts");
    }
  }
  return -1;
}

// "name", and how many objects, points and polygons the hierarchy under it holds.
std::string Describe(const BaseObject* top) {
  const HostFunctionTable* table = standin::Host::Get().Table();
  Int64 objects = 0, points = 0, polygons = 0;
  std::vector<const BaseObject*> stack{top};
  while (!stack.empty()) {
    const BaseObject* o = stack.back();
    stack.pop_back();
    ++objects;
    points += table->tagElementCount(o, Tpoint);
    polygons += table->tagElementCount(o, Tpolygon);
    for (const BaseObject* c : standin::ChildrenOf(o)) stack.push_back(c);
  }
  return "\"" + standin::NameOf(top) + "\": " + std::to_string(objects) + (objects == 1 ? " object, " : " objects, ") +
         std::to_string(points) + " points, " + std::to_string(polygons) + " polygons";
}

// The scene input of a file: one object, or a null (named after the file) holding one per group.
BaseObject* ObjectOfFile(const std::string& path, std::string* error) {
  std::vector<standin::ObjObject> objects;
  if (!standin::ReadObjFile(path, &objects, error)) return nullptr;
  BaseObject* object = standin::NewObjInput(objects, std::filesystem::path(path).stem().string());
  if (!object) *error = "the host could not make the objects of '" + path + "'";
  return object;
}

bool WriteOutput(const BaseObject* cache, const std::string& path) {
  Int64 dropped = 0;
  const std::vector<standin::ObjObject> objects = standin::CollectDrawnGeometry(cache, &dropped);
  if (dropped > 0)
    std::fprintf(stderr, "brickles: warning: %lld elements past their object's points were left out\n",
                 static_cast<long long>(dropped));
  std::string error;
  if (!standin::WriteObjFile(path, objects, &error)) {
    std::fprintf(stderr, "brickles: %s\n", error.c_str());
    return false;
  }
  std::size_t points = 0;
  for (const standin::ObjObject& o : objects) points += o.points.size();
  std::printf("brickles: wrote '%s': %zu objects, %zu points\n", path.c_str(), objects.size(), points);
  return true;
}

// Checks every setting and button against the generator's description before
// the scene is made; false after printing what is wrong.
bool ResolveParameterRequests(const std::vector<standin::ParameterInfo>& parameters, const Options& options,
                              std::vector<standin::ParameterSetting>* settings, std::vector<Int32>* buttons) {
  for (const std::string& text : options.settings) {
    standin::ParameterSetting setting;
    std::string error;
    if (!standin::ParseParameterSetting(parameters, text, &setting, &error)) {
      std::fprintf(stderr, "brickles: --set %s: %s\n", text.c_str(), error.c_str());
      return false;
    }
    settings->push_back(setting);
  }
  for (const std::string& name : options.presses) {
    const standin::ParameterInfo* button = standin::FindParameter(parameters, name);
    if (!button || button->type != standin::ParameterType::Button) {
      const std::string why = button ? "parameter " + button->name + " is not a button" : "unknown button (see --params)";
      std::fprintf(stderr, "brickles: --press %s: %s\n", name.c_str(), why.c_str());
      return false;
    }
    buttons->push_back(button->id);
  }
  return true;
}

// Writes the settings as a user's edit does (the generator then sees the edit
// message), and shows what the generator kept.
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
  Options options;
  if (const int stop = ParseOptions(argc, argv, &options); stop >= 0) return stop;

  standin::Host& host = standin::Host::Get();
  host.SetEcho(true);
  BaseObject* input = nullptr;
  BaseObject* clone = nullptr;
  std::string error;
  if (!options.input.empty() && !(input = ObjectOfFile(options.input, &error))) {
    std::fprintf(stderr, "brickles: %s\n", error.c_str());
    return 1;
  }
  if (!options.clone.empty() && !(clone = ObjectOfFile(options.clone, &error))) {
    std::fprintf(stderr, "brickles: %s\n", error.c_str());
    if (input) standin::FreeObject(input);
    return 1;
  }
  if (!input) input = standin::NewDefaultShape();

  standin::PluginModule module;
  BaseDocument* document = nullptr;
  BaseObject* generator = nullptr;
  auto finish = [&](int code) {
    // The generator's node data lives in the module: free it before the module ends.
    standin::SetCurrentDocument(nullptr);
    if (document) standin::FreeDocument(document);
    if (input) standin::FreeObject(input);
    if (clone) standin::FreeObject(clone);
    module.End();
    return code;
  };
  if (!module.Open(options.modulePath) || !module.Start()) {
    std::fprintf(stderr, "brickles: %s\n", module.Error().c_str());
    return finish(1);
  }

  std::vector<standin::ParameterInfo> parameters;
  std::vector<standin::ParameterSetting> settings;
  std::vector<Int32> buttons;
  if (options.listParameters || !options.settings.empty() || !options.presses.empty()) {
    parameters = standin::DescribedParameters(kBricklesId);
    if (parameters.empty()) {
      std::fprintf(stderr, "brickles: the generator's parameter description could not be loaded\n");
      return finish(1);
    }
    if (options.listParameters) {
      std::fputs(standin::FormatParameterList(parameters).c_str(), stdout);
      return finish(0);
    }
    if (!ResolveParameterRequests(parameters, options, &settings, &buttons)) return finish(2);
  }

  document = standin::NewDocument(kFps);
  standin::SetCurrentDocument(document);
  generator = standin::NewPluginObject(kBricklesId);
  if (!generator) {
    std::fprintf(stderr, "brickles: the plug-in did not make a Brickles generator (id %d)\n", int(kBricklesId));
    return finish(1);
  }
  standin::InsertObject(document, generator);
  std::printf("brickles: created a document with the generator \"%s\" (plug-in %d)\n",
              standin::NameOf(generator).c_str(), int(kBricklesId));
  ApplySettings(generator, parameters, settings);
  PressButtons(generator, buttons);
  std::printf("brickles: input %s\n", Describe(input).c_str());
  standin::InsertObject(document, input, generator);
  input = nullptr;  // the document owns it now
  if (clone) {
    std::printf("brickles: clone source %s\n", Describe(clone).c_str());
    standin::InsertObject(document, clone, generator);
    clone = nullptr;
  }

  const BaseObject* last = nullptr;
  for (Int64 frame = options.firstFrame; frame <= options.lastFrame; ++frame) {
    standin::SetDocumentFrame(document, static_cast<Int32>(frame));
    const BaseObject* built = standin::Evaluate(generator);
    if (!built) {
      std::printf("brickles: frame %lld: nothing built\n", static_cast<long long>(frame));
    } else if (built == last) {
      std::printf("brickles: frame %lld: unchanged, %s\n", static_cast<long long>(frame), Describe(built).c_str());
    } else {
      std::printf("brickles: frame %lld: built %s\n", static_cast<long long>(frame), Describe(built).c_str());
    }
    last = built;
  }

  const BaseObject* output = standin::Cache(generator);
  if (options.tree) {
    std::printf("brickles: output hierarchy%s\n", output ? ":" : ": none");
    if (output) standin::PrintSceneTree(output, stdout);
  }
  if (!options.output.empty() && !WriteOutput(output, options.output)) return finish(1);
  return finish(0);
}
