// brickles: runs the Brickles generator in the stand-in host, outside the 3D
// application. It loads the plug-in module, puts a scene input read from an
// OBJ file (or a built-in torus) and an optional clone source under one
// Brickles generator, evaluates it at one frame or over a range of frames as
// a timeline does, and prints or writes what the generator built. Its
// parameters can be listed and set, and its buttons pressed, as a user would.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ObjFiles.h"
#include "OutputFile.h"
#include "ParticleFiles.h"
#include "IgnoredSpheres.h"
#include "ParameterText.h"
#include "StandinHost.h"
#include "UnreadInput.h"
#include "ViewImage.h"
#include "source/common/FailureLines.h"
#include "source/common/PassedOverLines.h"
#include "source/RuverIdavid/BuiltModes.h"
#include "source/RuverIdavid/Parameters.h"

using namespace built_modes;

namespace {

constexpr Int32 kBricklesId = 1025914;
constexpr double kFps = 30.0;
constexpr Int32 kMsgDescriptionCommand = 18;   // a button was pressed
constexpr Int32 kMsgDescriptionValidate = 20;  // the user edited the parameters
constexpr double kSmallestVoxel = 0.01;  // the build raises each voxel size component to this

// Set once the run's failure is on the console (the plug-in's failure line, or
// the runner's frame line): running out of memory after it, in the runner's
// own work or while freeing the scene, is that failure, not one line more.
bool failureSaid = false;

#ifndef BRICKLES_PLUGIN_DIR
#define BRICKLES_PLUGIN_DIR "."
#endif

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: brickles [INPUT.obj] [--particles FILE] [--clone SOURCE.obj] [--frame F | --frames A:B]\n"
               "                [--move DX,DY,DZ]\n"
               "                [-o OUTPUT.obj] [--view IMAGE.png] [--tree] [--set NAME=VALUE]...\n"
               "                [--set-at F:NAME=VALUE]...\n"
               "                [--press NAME]... [--output-mode N]\n"
               "                [--texture PROJECTION] [--shader PATTERN]\n"
               "                [--params] [--plugin PATH] [--help]\n"
               "\n"
               "Runs the Brickles voxel generator in a stand-in host: loads the plug-in module,\n"
               "puts the input (an OBJ file, or a built-in torus) under a Brickles generator,\n"
               "evaluates it and reports what it built. In the OBJ input, faces make a polygon\n"
               "object, `l` lines a spline, bare vertices a point object; `o`/`g` groups make\n"
               "separate objects under one null.\n"
               "\n"
               "  INPUT.obj           the scene input (default: a torus of 2048 quads)\n"
               "  --particles FILE    a particle emitter: the input itself without INPUT.obj,\n"
               "                      else put under the input. FILE: a text list of one\n"
               "                      particle per line, \"x y z [radius]\" in world units\n"
               "                      (radius default 10; '#' starts a comment line), or a\n"
               "                      PLY file (ascii or binary_little_endian) whose first\n"
               "                      element is vertex, with properties x, y, z and an\n"
               "                      optional radius. Particle ids count from 0 in file\n"
               "                      order. The particle voxelizer (--set VOXELIZER=5)\n"
               "                      makes spheres of them, and of the points of point\n"
               "                      objects (an OBJ of bare vertices)\n"
               "  --clone SOURCE.obj  the clone source, put under the generator after the input\n"
               "  --frame F           evaluate at frame F (default 0; 30 frames a second)\n"
               "  --frames A:B        evaluate every frame from A to B, as a timeline plays\n"
               "  --move DX,DY,DZ     moves the input by (DX, DY, DZ) world units a frame: at\n"
               "                      frame F it stands at F * (DX, DY, DZ) from where the\n"
               "                      files put it, its --particles too, so that --frames\n"
               "                      with COMBINE_FRAMES combines a moving input, as a\n"
               "                      host's animation does. The generator keeps the trees\n"
               "                      of its last N builds at distinct frames (not the last\n"
               "                      N frames of the timeline) and empties them at frame 0\n"
               "                      and when the voxelizer, voxel size or offset changes\n"
               "  -o OUTPUT.obj       write the output after the last frame, in world units\n"
               "                      (particles of output mode 4: one point object\n"
               "                      \"Particles\", their data in OUTPUT.obj.particles.tsv:\n"
               "                      index, group, x, y, z, life, age, one column per\n"
               "                      data channel, tab-separated)\n"
               "  --view IMAGE.png    draw the generator into a viewport after the last frame,\n"
               "                      with its info parameter on (the voxel preview, shown\n"
               "                      for output mode 5, and the text overlay), and write\n"
               "                      what the view was asked to draw as a perspective\n"
               "                      picture: lines in their pens, points in their colours\n"
               "  --tree              print the output hierarchy: depth, name, host type,\n"
               "                      point count, polygon count\n"
               "  --set NAME=VALUE    sets a generator parameter before the first frame\n"
               "                      (repeatable). NAME: the parameter's name, with or\n"
               "                      without VOLUMECLONER_, in any case, or its id. VALUE:\n"
               "                      bool 0/1/true/false; integer; number; vector x,y,z or\n"
               "                      one number for all three; a cycle's value or choice\n"
               "  --set-at F:NAME=VALUE\n"
               "                      sets a parameter, named as for --set, before frame F\n"
               "                      is built, as an animated parameter or a user's change\n"
               "                      does (repeatable; F within --frames, or before them)\n"
               "  --output-mode N     sets OUTPUT_MODE to any integer N, also one that is not\n"
               "                      among its choices: above 12 the clones of the polygon\n"
               "                      clone sources are merged into one mesh\n"
               "  --press NAME        presses a button parameter (HELP_MANUAL, REBUILD)\n"
               "  --texture PROJECTION\n"
               "                      puts a texture tag on the input and links it as the\n"
               "                      generator's sampler and texture link (input kind 3\n"
               "                      voxelizes it): its material's colour channel holds\n"
               "                      a procedural shader. PROJECTION: 0 to 11 or spherical,\n"
               "                      cylindrical, flat, cubic, frontal, spatial, uvw,\n"
               "                      shrinkwrap, cubic2, spherical2, texturespace, cubic3.\n"
               "                      The tag spans the input's bounding box; polygon objects\n"
               "                      without UVW coordinates get each polygon spanning the\n"
               "                      unit square\n"
               "  --shader PATTERN    the tag's shader (implies --texture uvw when not given):\n"
               "                      uvw (the colour is the UVW point, the default) or\n"
               "                      checker (white and grey squares, 8 per unit of u and v)\n"
               "  --params            lists the generator's parameters (name, id, type,\n"
               "                      default, label, the choices of cycles) and stops\n"
               "  --plugin PATH       the plug-in module (default: %s/Brickles.so)\n"
               "  --help              this text\n",
               BRICKLES_PLUGIN_DIR);
}

struct Options {
  std::string input;
  std::string particles;
  std::string clone;
  std::string output;
  std::string view;
  std::string modulePath = std::string(BRICKLES_PLUGIN_DIR) + "/Brickles.so";
  Int32 firstFrame = 0;
  Int32 lastFrame = 0;
  bool frameGiven = false;
  bool moving = false;
  Vector move;  // world units a frame
  bool tree = false;
  bool listParameters = false;
  std::vector<std::string> settings;  // NAME=VALUE, as given
  struct SettingAt {
    Int32 frame;
    std::string text;  // NAME=VALUE
  };
  std::vector<SettingAt> settingsAt;  // in the order they apply: by frame, then as given
  std::vector<std::string> presses;   // button names
  bool outputModeGiven = false;
  Int32 outputMode = 0;               // --output-mode, taken as it is
  Int32 projection = -1;              // of the texture tag; -1: no tag
  Int32 shaderPattern = standin::kShaderUvw;
};

const char* const kProjectionNames[] = {"spherical", "cylindrical", "flat",       "cubic",
                                        "frontal",   "spatial",     "uvw",        "shrinkwrap",
                                        "cubic2",    "spherical2",  "texturespace", "cubic3"};

// A projection by number or name; -1 when it is neither.
Int32 ParseProjection(const std::string& text) {
  Int32 number = -1;
  const char* end = text.data() + text.size();
  if (const auto r = std::from_chars(text.data(), end, number); !text.empty() && r.ec == std::errc() && r.ptr == end)
    return number >= 0 && number <= 11 ? number : -1;
  for (Int32 i = 0; i < 12; ++i)
    if (text == kProjectionNames[i]) return i;
  return -1;
}

bool ParseInt32(const std::string& text, Int32* value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, *value);
  return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// "DX,DY,DZ": three finite decimal numbers.
bool ParseMove(const std::string& text, Vector* move) {
  double parts[3];
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int axis = 0; axis < 3; ++axis) {
    if (axis > 0 && (at == end || *at++ != ',')) return false;
    const auto result = std::from_chars(at, end, parts[axis]);
    if (result.ec != std::errc() || !std::isfinite(parts[axis])) return false;
    at = result.ptr;
  }
  *move = Vector(parts[0], parts[1], parts[2]);
  return at == end;
}

// Answers -1 to run, 0 to stop with success (help), 2 for a usage error.
int ParseOptions(int argc, char** argv, Options* o) {
  auto fail = [](const std::string& message) {
    std::fprintf(stderr, "brickles: %s\n", standin::Printable(message).c_str());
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
    const bool takesValue = name == "--clone" || name == "--particles" || name == "--frame" || name == "--frames" ||
                            name == "-o" || name == "--view" || name == "--plugin" || name == "--set" ||
                            name == "--press" || name == "--output-mode" || name == "--texture" ||
                            name == "--shader" || name == "--move" || name == "--set-at";
    if (!takesValue) return fail("unknown option '" + arg + "'");
    if (!hasValue) {
      if (i + 1 >= argc) return fail("missing value after '" + name + "'");
      value = argv[++i];
    }
    if (name == "--texture") {
      if ((o->projection = ParseProjection(value)) < 0) return fail("'" + value + "' is not a texture projection");
    } else if (name == "--shader") {
      if (value == "uvw" || value == "checker")
        o->shaderPattern = value == "uvw" ? standin::kShaderUvw : standin::kShaderChecker;
      else
        return fail("'" + value + "' is not a shader pattern (uvw or checker)");
      if (o->projection < 0) o->projection = PROJECTION_UVW;
    } else if (name == "--set") {
      o->settings.push_back(value);
    } else if (name == "--set-at") {
      const std::size_t colon = value.find(':', 1);
      Int32 at = 0;
      if (colon == std::string::npos || !ParseInt32(value.substr(0, colon), &at))
        return fail("'" + value + "' is not F:NAME=VALUE, a frame number, a colon and a setting");
      o->settingsAt.push_back({at, value.substr(colon + 1)});
    } else if (name == "--output-mode") {
      if (!ParseInt32(value, &o->outputMode)) return fail("'" + value + "' is not an output mode number");
      o->outputModeGiven = true;
    } else if (name == "--press") {
      o->presses.push_back(value);
    } else if (name == "--clone") {
      o->clone = value;
    } else if (name == "--particles") {
      if (value.empty()) return fail("--particles needs a file name");
      o->particles = value;
    } else if (name == "-o") {
      if (value.empty()) return fail("-o needs a file name");
      o->output = value;
    } else if (name == "--view") {
      if (value.empty()) return fail("--view needs a file name");
      o->view = value;
    } else if (name == "--plugin") {
      o->modulePath = value;
    } else if (name == "--move") {
      if (!ParseMove(value, &o->move)) return fail("'" + value + "' is not a move DX,DY,DZ of three numbers");
      o->moving = true;
    } else {
      if (o->frameGiven) return fail("give --frame or --frames once");
      o->frameGiven = true;
      const std::size_t colon = value.find(':', 1);
      const bool ok = name == "--frame"
                          ? ParseInt32(value, &o->firstFrame) && (o->lastFrame = o->firstFrame, true)
                          : colon != std::string::npos && ParseInt32(value.substr(0, colon), &o->firstFrame) &&
                                ParseInt32(value.substr(colon + 1), &o->lastFrame);
      if (!ok) return fail("'" + value + "' is not a " + (name == "--frame" ? "frame number" : "frame range A:B"));
      if (o->lastFrame < o->firstFrame) return fail("the frame range " + value + " ends before it starts");
    }
  }
  // A setting after the last frame would never reach a build.
  for (const Options::SettingAt& setting : o->settingsAt)
    if (setting.frame > o->lastFrame)
      return fail("--set-at " + std::to_string(setting.frame) + ":" + setting.text + ": frame " +
                  std::to_string(setting.frame) + " comes after the last frame built, " + std::to_string(o->lastFrame));
  std::stable_sort(o->settingsAt.begin(), o->settingsAt.end(),
                   [](const Options::SettingAt& a, const Options::SettingAt& b) { return a.frame < b.frame; });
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
  return "\"" + standin::Printable(standin::NameOf(top)) + "\": " + std::to_string(objects) + (objects == 1 ? " object, " : " objects, ") +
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

// The particles of the document's particle system as one point object
// "Particles" (world units); none when there are none.
std::vector<standin::ObjObject> ParticlesOf(BaseDocument* document) {
  const Int32 count = standin::HasParticleSystem(document) ? standin::ParticleCount(document) : 0;
  if (count <= 0) return {};
  standin::ObjObject particles{"Particles", Opoint, {}, {}, {}};
  for (Int32 i = 0; i < count; ++i) particles.points.push_back(standin::ParticleOf(document, i).position);
  return {particles};
}

// Why mode 4's particle table cannot go beside path, a device or pipe.
std::string NoTableBeside(const std::string& path) {
  return "cannot write the particles' data beside '" + path + "': it is not a file";
}

// The warning line of a written file that went without its permissions or owner.
void SayWhatFileWentWithout(const standin::OutputFile& file, const std::string& path) {
  if (!file.Warning().empty())
    std::fprintf(stderr, "brickles: warning: '%s' was %s\n", standin::Printable(path).c_str(),
                 standin::Printable(file.Warning()).c_str());
}

// Writes the output and, when the document holds particles, their data
// beside it in PATH.particles.tsv (tableFile, opened before the build where
// the modes make particles). Both files are written whole and put in place
// together, so a failure leaves both targets as they were.
bool WriteOutput(const BaseObject* cache, BaseDocument* document, standin::OutputFile& file,
                 standin::OutputFile& tableFile, const std::string& path) {
  const standin::DrawnGeometry drawn(cache);
  if (drawn.Dropped() > 0)
    std::fprintf(stderr, "brickles: warning: %lld elements past their object's points were left out\n",
                 static_cast<long long>(drawn.Dropped()));
  std::vector<standin::GeometryView> views = drawn.Views();
  const std::vector<standin::ObjObject> particles = ParticlesOf(document);
  for (const standin::ObjObject& p : particles) views.push_back(standin::ViewOf(p));
  const std::string tablePath = path + ".particles.tsv";
  std::string error;
  auto fail = [&] {
    file.Discard();
    std::fprintf(stderr, "brickles: %s\n", standin::Printable(error).c_str());
    return false;
  };
  // Nothing can be held back on a device or a pipe, and no file belongs beside it.
  if (!particles.empty() && file.Direct())
    return error = NoTableBeside(path), fail();
  const bool objWritten = standin::WriteObj(views, [&file](const char* data, std::size_t size, std::string* why) {
    return file.Write(data, size, why);
  }, &error);
  if (!objWritten) return fail();
  if (!particles.empty()) {
    const std::string table = standin::ParticleDataTable(document);
    if ((!tableFile.IsOpen() && !tableFile.Open(tablePath, &error)) ||
        !tableFile.Write(table.data(), table.size(), &error))
      return fail();
  }
  if (!(particles.empty() ? file.Commit(&error) : standin::CommitTogether({&file, &tableFile}, &error)))
    return fail();
  SayWhatFileWentWithout(file, path);
  SayWhatFileWentWithout(tableFile, tablePath);
  std::size_t points = 0;
  for (const standin::GeometryView& o : views) points += o.pointCount;
  std::printf("brickles: wrote '%s': %zu objects, %zu points\n", standin::Printable(path).c_str(), views.size(),
              points);
  if (particles.empty()) return true;
  std::printf("brickles: wrote '%s': %d particles\n", standin::Printable(tablePath).c_str(),
              int(standin::ParticleCount(document)));
  return true;
}

// The modes a build ran with, read back from the generator's parameters,
// with what the scene gave them.
struct Modes {
  Int32 voxelizer = 0;
  Int32 output = 0;
  double threshold = 0.0;
  Int32 pointsPerVoxel = 1;
  Int32 particleMode = 0;
  standin::InputKinds input;
  std::string noSourceMerges;  // why output mode 13 merges no clone source; empty when one merges
  bool NothingByDesign() const { return output == kOutputNone || voxelizer == kVoxelizeNothing; }
};

Modes ModesOf(BaseObject* generator) {
  const HostFunctionTable* table = standin::Host::Get().Table();
  const BaseContainer* container = standin::Parameters(generator);
  auto value = [&](Int32 id) {
    HostValue v;
    return table->containerGet(container, id, &v) && v.type == HostValue::LONG ? v.l : 0;
  };
  HostValue t;
  const double threshold = table->containerGet(container, VOLUMECLONER_THRESHOLD, &t) && t.type == HostValue::REAL ? t.r : 0.0;
  // The input, then the clone sources: the generator's children.
  const std::vector<BaseObject*> children = standin::ChildrenOf(generator);
  const std::vector<const BaseObject*> sources(children.size() > 1 ? children.begin() + 1 : children.end(),
                                               children.end());
  Modes modes;
  // The shader input kind always takes the shader voxelizer.
  modes.voxelizer = value(VOLUMECLONER_INPUT_KIND) == 3 ? kVoxelizeShader : value(VOLUMECLONER_VOXELIZER);
  modes.output = value(VOLUMECLONER_OUTPUT_MODE);
  modes.threshold = threshold;
  modes.pointsPerVoxel = value(VOLUMECLONER_POINTS_PER_VOXEL);
  modes.particleMode = value(VOLUMECLONER_TP_MODE);
  if (!children.empty()) modes.input = standin::KindsOf(children.front());
  if (!sources.empty()) modes.noSourceMerges = standin::WhyNoSourceMerges(sources);
  return modes;
}

// "what N (Label)", with the label of the cycle's choice when there is one.
std::string ModeName(const char* what, Int32 parameterId, Int32 value) {
  std::string name = std::string(what) + " " + std::to_string(value);
  for (const standin::ParameterInfo& p : standin::DescribedParameters(kBricklesId))
    if (p.id == parameterId)
      for (const standin::CycleEntry& e : p.entries)
        if (e.value == value) name += " (" + e.name + ")";
  return name;
}

// Why a mode cannot run, or an empty text.
std::string WhyNotAvailable(const Modes& modes) {
  if (!built_modes::OutputMode(modes.output))
    return ModeName("output mode", VOLUMECLONER_OUTPUT_MODE, modes.output) + " is not available in this build";
  if (!built_modes::Voxelizer(modes.voxelizer))
    return ModeName("voxelizer", VOLUMECLONER_VOXELIZER, modes.voxelizer) + " is not available in this build";
  return std::string();
}

// Why the input gave no voxels when the voxelizer reads none of its objects;
// empty when it reads some.
std::string WhyNothingRead(const Modes& modes) {
  return standin::WhyNothingRead(modes.voxelizer, ModeName("voxelizer", VOLUMECLONER_VOXELIZER, modes.voxelizer),
                                 modes.input);
}

// Why an output mode made nothing of a volume that has voxels (an empty
// volume is said by the plug-in itself).
std::string WhyOutputEmpty(const Modes& modes, Int64 frame) {
  char number[32];
  std::snprintf(number, sizeof(number), "%g", modes.threshold * modes.threshold);
  const std::string mode = ModeName("output mode", VOLUMECLONER_OUTPUT_MODE, modes.output);
  const std::string iso = std::string("the iso value t\u00b2 = ") + number;
  // Voxelizers 0, 1 and 4 write the band as -d\u00b2, at or below 0.
  const bool negative =
      modes.voxelizer == kVoxelizeDual || modes.voxelizer == kVoxelizeScan || modes.voxelizer == kVoxelizeNdScan;
  const std::string tryOthers = negative ? " (voxelizers 0, 1 and 4 write the band as -d\u00b2): try voxelizer 2 or 3" : "";
  switch (modes.output) {
    case kOutputVoxelCubes:
      return mode + " keeps the voxels above " + iso + ", and nothing lies above it" + tryOthers;
    case kOutputRelaxedSurface:
    case kOutputSmoothedSurface:
      return mode + " meshes the surface at " + iso + ", and the volume never crosses it" + tryOthers;
    case kOutputTetrahedra:
      return mode + " keeps a piece where the volume sampled around it lies within 0.9, and every sample meets an "
                    "unset neighbour (a band too thin, as of a flat input): try a larger radius or voxelizer 2";
    case kOutputSpheres:
      return mode + " fills the inside of a closed surface with spheres, and the volume encloses nothing";
    case kOutputPoints:
      if (modes.pointsPerVoxel <= 0)
        return mode + " makes VOLUMECLONER_POINTS_PER_VOXEL points at each voxel, and it is " +
               std::to_string(modes.pointsPerVoxel);
      break;
    case kOutputParticles:
      if (modes.particleMode == 0 && frame != 0)
        return mode + " with VOLUMECLONER_TP_MODE 0 emits at frame 0 only, and this is frame " + std::to_string(frame);
      break;
    default:
      if (modes.output < kOutputVoxelCloner) return mode + " is no output mode: 0 to 12, or above 12 to merge the clones";
      if (modes.output >= kOutputMerged && !modes.noSourceMerges.empty())
        return mode + " merges the clone sources that are polygon objects, each with its direct children, and " +
               modes.noSourceMerges;
  }
  return mode + " kept no voxel: none lies in the threshold's range \u00b1" + std::string(number);
}

// An output without a point to write. kOutputNull is a null object by design.
bool Empty(const BaseObject* output, BaseDocument* document, Int32 outputMode) {
  if (!output) return true;
  if (outputMode == kOutputNull) return false;
  const bool particles = standin::HasParticleSystem(document) && standin::ParticleCount(document) > 0;
  return !particles && standin::DrawnGeometry(output).Views().empty();
}

// Checks every setting and button against the generator's description before
// the scene is made; false after printing what is wrong.
// settingsAt: the --set-at settings, each with its frame, in Options' order.
bool ResolveParameterRequests(const std::vector<standin::ParameterInfo>& parameters, const Options& options,
                              std::vector<standin::ParameterSetting>* settings,
                              std::vector<std::pair<Int32, standin::ParameterSetting>>* settingsAt,
                              std::vector<Int32>* buttons) {
  // shown: the option's value as given, for the message.
  auto resolve = [&parameters](const std::string& shown, const std::string& text,
                               standin::ParameterSetting* setting) {
    std::string error;
    if (standin::ParseParameterSetting(parameters, text, setting, &error)) return true;
    std::fprintf(stderr, "brickles: %s: %s\n", standin::Printable(shown).c_str(), standin::Printable(error).c_str());
    return false;
  };
  for (const std::string& text : options.settings) {
    standin::ParameterSetting setting;
    if (!resolve("--set " + text, text, &setting)) return false;
    settings->push_back(setting);
  }
  for (const Options::SettingAt& at : options.settingsAt) {
    standin::ParameterSetting setting;
    if (!resolve("--set-at " + std::to_string(at.frame) + ":" + at.text, at.text, &setting)) return false;
    settingsAt->push_back({at.frame, setting});
  }
  for (const std::string& name : options.presses) {
    const standin::ParameterInfo* button = standin::FindParameter(parameters, name);
    if (!button || button->type != standin::ParameterType::Button) {
      const std::string why = button ? "parameter " + button->name + " is not a button" : "unknown button (see --params)";
      std::fprintf(stderr, "brickles: --press %s: %s\n", standin::Printable(name).c_str(),
                   standin::Printable(why).c_str());
      return false;
    }
    buttons->push_back(button->id);
  }
  return true;
}

// Writes the settings as a user's edit does (the generator then sees the edit
// message), and shows what the generator kept.
// when: said before each setting shown ("" before the first frame).
void ApplySettings(BaseObject* generator, const std::vector<standin::ParameterInfo>& parameters,
                   const std::vector<standin::ParameterSetting>& settings, const std::string& when = "") {
  if (settings.empty()) return;
  const HostFunctionTable* table = standin::Host::Get().Table();
  BaseContainer* container = standin::Parameters(generator);
  for (const standin::ParameterSetting& setting : settings) table->containerSet(container, setting.id, setting.value);
  standin::PluginData(generator)->Message(generator, kMsgDescriptionValidate, nullptr);
  for (const standin::ParameterSetting& setting : settings) {
    const standin::ParameterInfo* parameter = standin::FindParameter(parameters, std::to_string(setting.id));
    HostValue kept;
    table->containerGet(container, setting.id, &kept);
    std::string note;
    if (setting.id == VOLUMECLONER_VOXEL_SIZE && kept.type == HostValue::VECTOR) {
      HostValue used = kept;
      bool raised = false;
      for (double* c : {&used.v.x, &used.v.y, &used.v.z})
        if (*c < kSmallestVoxel) *c = kSmallestVoxel, raised = true;  // a NaN component stays NaN, as in the build
      if (raised)
        note = " (the build uses " + standin::FormatParameterValue(*parameter, used) + ": no voxel size below 0.01)";
    }
    // The band and the threshold's range are squared on their way in.
    if ((setting.id == VOLUMECLONER_RADIUS || setting.id == VOLUMECLONER_THRESHOLD) && kept.type == HostValue::REAL && kept.r < 0.0) {
      HostValue used = kept;
      used.r = -kept.r;
      note = " (the build uses " + standin::FormatParameterValue(*parameter, used) + ": only its size counts)";
    }
    // Voxelizers 2 and 3 keep a band of their own, 5 takes the particles' radii, 6 voxelizes nothing.
    const Int32 voxelizer = ModesOf(generator).voxelizer;
    if (setting.id == VOLUMECLONER_RADIUS && voxelizer != kVoxelizeShader && voxelizer != kVoxelizeDual &&
        voxelizer != kVoxelizeScan && voxelizer != kVoxelizeNdScan)
      note = " (" + ModeName("voxelizer", VOLUMECLONER_VOXELIZER, voxelizer) + " does not use it)";
    // The build combines at least the frame it builds.
    if (setting.id == VOLUMECLONER_COMBINE_FRAMES && kept.type == HostValue::LONG && kept.l < 1) {
      HostValue used = kept;
      used.l = 1;
      note = " (the build uses " + standin::FormatParameterValue(*parameter, used) + ": no fewer than the frame it builds)";
    }
    std::printf("brickles: %s%s = %s%s\n", when.c_str(), parameter->name.c_str(),
                standin::FormatParameterValue(*parameter, kept).c_str(), note.c_str());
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

// The sampler the runner puts on the input: a texture tag naming a material
// whose colour channel holds a procedural shader. The material and the shader
// are free-standing, as a scene's materials are; the tag lives on the input.
struct TextureOnInput {
  BaseObject* material = nullptr;
  BaseObject* shader = nullptr;
  BaseTag* tag = nullptr;
  ~TextureOnInput() {
    if (material) standin::FreeObject(material);
    if (shader) standin::FreeObject(shader);
  }
};

// Every polygon object under top (and top) without UVW coordinates gets a UVW
// tag in which each polygon spans the unit square.
void GiveDefaultUvws(BaseObject* top) {
  const HostFunctionTable* table = standin::Host::Get().Table();
  std::vector<BaseObject*> stack{top};
  while (!stack.empty()) {
    BaseObject* o = stack.back();
    stack.pop_back();
    for (BaseObject* c : standin::ChildrenOf(o)) stack.push_back(c);
    if (standin::TypeOf(o) != Opolygon || table->tagGet(o, Tuvw, 0)) continue;
    const Int32 polygons = table->tagElementCount(o, Tpolygon);
    BaseTag* tag = table->tagAdd(o, Tuvw, polygons);
    auto* records = tag ? static_cast<UVWStruct*>(table->tagWrite(tag)) : nullptr;
    for (Int32 p = 0; records && p < polygons; ++p)
      records[p] = {Vector(0, 1, 0), Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0)};
  }
}

// The placement, in top's own frame, of a texture that spans top's hierarchy:
// centred on its bounding box, as large as the box's largest half extent.
Matrix TexturePlacement(BaseObject* top) {
  Vector low(HUGE_VAL), high(-HUGE_VAL);
  std::vector<std::pair<BaseObject*, Matrix>> stack{{top, Matrix()}};
  while (!stack.empty()) {
    const auto [o, frame] = stack.back();
    stack.pop_back();
    for (BaseObject* c : standin::ChildrenOf(o)) stack.push_back({c, frame * standin::LocalMatrixOf(c)});
    for (const Vector& local : standin::PointsOf(o)) {
      const Vector p = frame * local;
      low = Vector(std::fmin(low.x, p.x), std::fmin(low.y, p.y), std::fmin(low.z, p.z));
      high = Vector(std::fmax(high.x, p.x), std::fmax(high.y, p.y), std::fmax(high.z, p.z));
    }
  }
  if (!(low.x <= high.x && low.y <= high.y && low.z <= high.z)) return Matrix();
  const Vector half = (high - low) * 0.5;
  double size = std::fmax(half.x, std::fmax(half.y, half.z));
  if (!(size > 0.0) || !std::isfinite(size)) size = 1.0;
  return Matrix(low + half, Vector(size, 0, 0), Vector(0, size, 0), Vector(0, 0, size));
}

bool PutTexture(BaseObject* input, const Options& options, TextureOnInput* texture) {
  texture->shader = standin::NewObject(Xbase, "Shader");
  texture->material = standin::NewObject(Mmaterial, "Mat");
  if (!texture->shader || !texture->material) return false;
  HostValue pattern;
  pattern.type = HostValue::LONG;
  pattern.l = options.shaderPattern;
  const HostFunctionTable* table = standin::Host::Get().Table();
  table->containerSet(table->objectContainer(texture->shader), standin::kShaderPattern, pattern);
  standin::SetMaterialShader(texture->material, 0, texture->shader);
  GiveDefaultUvws(input);
  texture->tag = standin::AddTextureTag(input, texture->material, options.projection);
  if (!texture->tag) return false;
  HostValue placement;
  placement.type = HostValue::MATRIX;
  placement.m = TexturePlacement(input);
  table->containerSet(standin::TagSettings(texture->tag), standin::kTextureMatrix, placement);
  std::printf("brickles: texture tag on \"%s\": projection %d (%s), shader %s\n",
              standin::Printable(standin::NameOf(input)).c_str(), int(options.projection),
              kProjectionNames[options.projection], options.shaderPattern == standin::kShaderUvw ? "uvw" : "checker");
  return true;
}

// Draws the generator into a view with its info parameter on, as the host
// redraws a viewport, and writes the picture. The camera looks at everything
// the first drawing put in the view; the text turns to it in the second.
bool WriteView(BaseObject* generator, standin::OutputFile& file, const std::string& path) {
  const HostFunctionTable* table = standin::Host::Get().Table();
  HostValue on;
  on.type = HostValue::BOOL;
  on.b = true;
  table->containerSet(standin::Parameters(generator), VOLUMECLONER_SHOW_INFO, on);

  const Vector lookAlong(-0.45, -0.5, 1.0);  // from the front, a little above and to the right
  BaseObject* camera = standin::NewObject(Onull, "Camera");
  standin::View view;
  view.SetEditorCamera(camera);
  const Matrix place = standin::GlobalMatrixOf(generator);
  standin::SetLocalMatrix(camera, Matrix(place.off + Vector(45, 50, -100) * 10.0));
  standin::DrawObject(view, generator, 0);
  const standin::ViewCamera framing = standin::CameraFraming(standin::RecordedPoints(view.Calls()), lookAlong);
  standin::SetLocalMatrix(camera, framing.placement);
  view.ClearCalls();
  const Int32 answer = standin::DrawObject(view, generator, 0);

  std::string error;
  const bool written = standin::WriteViewImage(view.Calls(), framing, file, &error);
  standin::FreeObject(camera);
  if (!written) {
    // A file's own failure names the file already.
    const bool named = error.find("'" + path + "'") != std::string::npos;
    std::fprintf(stderr, "brickles: %s\n", standin::Printable(named ? error : path + ": " + error).c_str());
    return false;
  }
  SayWhatFileWentWithout(file, path);
  std::size_t lines = 0, points = 0;
  for (const standin::DrawCall& call : view.Calls()) {
    if (call.kind == standin::DrawCall::Line3D || call.kind == standin::DrawCall::Line2D) ++lines;
    if (call.kind == standin::DrawCall::Points) points += call.positions.size() / 3;
  }
  std::printf("brickles: wrote '%s': the view drew %zu lines and %zu points (Draw answered %d)\n",
              standin::Printable(path).c_str(), lines, points, int(answer));
  return true;
}

// Two of the outputs (-o, --view and, with particleTable, the particle table
// beside -o) that lead to one file, where one would overwrite the other; an
// empty text when there are none. A device takes both (/dev/null twice).
std::string SharedOutput(const Options& options, bool particleTable) {
  std::vector<std::pair<std::string, std::string>> outputs;  // what names it, and its path
  if (!options.output.empty()) outputs.push_back({"-o", options.output});
  if (!options.view.empty()) outputs.push_back({"--view", options.view});
  if (particleTable) outputs.push_back({"the particle table", options.output + ".particles.tsv"});
  for (std::size_t i = 0; i < outputs.size(); ++i)
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      struct stat file {};
      const bool device = stat(outputs[i].second.c_str(), &file) == 0 && S_ISCHR(file.st_mode);
      if (!device && standin::SameDestination(outputs[i].second, outputs[j].second))
        return outputs[i].first + " '" + outputs[i].second + "' and " + outputs[j].first + " '" +
               outputs[j].second + "' lead to the same file";
    }
  return std::string();
}

// A library the module loads may end the process while it starts: under a
// small address-space limit OpenVDB's logging library calls std::terminate
// when it cannot start its threads. That ends the run as any failure does,
// with its reason and exit 1, not an abort. The line is composed before
// loading: nothing may allocate once the library has given up.
char gLoadFailure[512];

[[noreturn]] void LoadEndedTheProcess() noexcept {
  const ssize_t written = write(STDERR_FILENO, gLoadFailure, std::strlen(gLoadFailure));
  (void)written;
  standin::DiscardPendingFiles();
  _exit(1);
}

bool OpenModule(standin::PluginModule& module, const std::string& path) {
  rlimit limit{};
  const bool capped = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  std::snprintf(gLoadFailure, sizeof gLoadFailure,
                "brickles: cannot open the plug-in module: a library it loads ended while starting%s\n",
                capped ? ", most likely for want of memory under the address-space limit (ulimit -v)" : "");
  const std::terminate_handler before = std::set_terminate(LoadEndedTheProcess);
  const bool opened = module.Open(path);
  std::set_terminate(before);
  return opened;
}

// Standard output that could not be written (a full disk, a closed pipe) is a failure too.
int Finished(int code) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "brickles: cannot write to standard output: %s\n", std::strerror(errno ? errno : EIO));
    return code == 0 ? 1 : code;
  }
  return code;
}

int Run(int argc, char** argv) {
  Options options;
  if (const int stop = ParseOptions(argc, argv, &options); stop >= 0) return Finished(stop);

  if (const std::string shared = SharedOutput(options, false); !shared.empty()) {
    std::fprintf(stderr, "brickles: %s\n", standin::Printable(shared).c_str());
    return Finished(2);
  }
  // A target that cannot be written fails now, not after a long build.
  std::string error;
  standin::OutputFile outputFile;
  const bool writing = !options.output.empty() && !options.listParameters;
  standin::OutputFile viewFile;
  const bool viewing = !options.view.empty() && !options.listParameters;
  if ((writing && !outputFile.Open(options.output, &error)) || (viewing && !viewFile.Open(options.view, &error))) {
    std::fprintf(stderr, "brickles: %s\n", standin::Printable(error).c_str());
    return Finished(1);
  }
  // A file written to the standard output keeps it to itself: from here on
  // every console line goes to the standard error.
  if (outputFile.StandardOutput() || viewFile.StandardOutput()) {
    std::fflush(stdout);
    if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      std::fprintf(stderr, "brickles: cannot send the console lines to the standard error: %s\n", std::strerror(errno));
      return Finished(1);
    }
  }

  standin::Host& host = standin::Host::Get();
  host.SetEcho(true);
  BaseObject* input = nullptr;
  BaseObject* clone = nullptr;
  if (!options.input.empty() && !(input = ObjectOfFile(options.input, &error))) {
    std::fprintf(stderr, "brickles: %s\n", standin::Printable(error).c_str());
    return Finished(1);
  }
  if (!options.clone.empty() && !(clone = ObjectOfFile(options.clone, &error))) {
    std::fprintf(stderr, "brickles: %s\n", standin::Printable(error).c_str());
    if (input) standin::FreeObject(input);
    return Finished(1);
  }
  BaseObject* emitter = nullptr;
  std::vector<standin::EmitterParticle> particles;
  if (!options.particles.empty()) {
    if (!standin::ReadParticleFile(options.particles, &particles, &error)) {
      std::fprintf(stderr, "brickles: %s\n", standin::Printable(error).c_str());
      if (input) standin::FreeObject(input);
      if (clone) standin::FreeObject(clone);
      return Finished(1);
    }
    emitter = standin::NewEmitter(particles, std::filesystem::path(options.particles).stem().string());
    std::printf("brickles: emitter of %zu particles from '%s'\n", particles.size(),
                standin::Printable(options.particles).c_str());
    if (input) {
      standin::InsertObject(nullptr, emitter, input);
    } else {
      input = emitter;
    }
  }
  if (!input) input = standin::NewDefaultShape();

  TextureOnInput texture;
  if (options.projection >= 0 && !PutTexture(input, options, &texture)) {
    std::fprintf(stderr, "brickles: the host could not make the texture tag, its material or its shader\n");
    standin::FreeObject(input);
    if (clone) standin::FreeObject(clone);
    return Finished(1);
  }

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
    return Finished(code);
  };
  if (!OpenModule(module, options.modulePath) || !module.Start()) {
    std::fprintf(stderr, "brickles: %s\n", module.Error().c_str());
    return finish(1);
  }

  std::vector<standin::ParameterInfo> parameters;
  std::vector<standin::ParameterSetting> settings;
  std::vector<std::pair<Int32, standin::ParameterSetting>> settingsAt;
  std::vector<Int32> buttons;
  if (options.listParameters || !options.settings.empty() || !options.settingsAt.empty() || !options.presses.empty() ||
      options.outputModeGiven) {
    parameters = standin::DescribedParameters(kBricklesId);
    if (parameters.empty()) {
      std::fprintf(stderr, "brickles: the generator's parameter description could not be loaded\n");
      return finish(1);
    }
    if (options.listParameters) {
      std::fputs(standin::FormatParameterList(parameters).c_str(), stdout);
      return finish(0);
    }
    if (!ResolveParameterRequests(parameters, options, &settings, &settingsAt, &buttons)) return finish(2);
    if (options.outputModeGiven) {
      standin::ParameterSetting mode;
      mode.id = VOLUMECLONER_OUTPUT_MODE;
      mode.value.type = HostValue::LONG;
      mode.value.l = options.outputMode;
      settings.push_back(mode);
    }
  }

  document = standin::NewDocument(kFps);
  standin::ParticleSystemOf(document);  // where the particle output puts its particles
  standin::SetCurrentDocument(document);
  generator = standin::NewPluginObject(kBricklesId);
  if (!generator) {
    std::fprintf(stderr, "brickles: the plug-in did not make a Brickles generator (id %d)\n", int(kBricklesId));
    return finish(1);
  }
  standin::InsertObject(document, generator);
  if (texture.tag) {
    HostValue link;
    link.type = HostValue::LINK;
    link.link = reinterpret_cast<BaseList2D*>(texture.tag);
    standin::Host::Get().Table()->containerSet(standin::Parameters(generator), VOLUMECLONER_SAMPLER_LINK, link);
    standin::Host::Get().Table()->containerSet(standin::Parameters(generator), VOLUMECLONER_TEXTURE_LINK, link);
  }
  std::printf("brickles: created a document with the generator \"%s\" (plug-in %d)\n",
              standin::Printable(standin::NameOf(generator)).c_str(), int(kBricklesId));
  ApplySettings(generator, parameters, settings);
  PressButtons(generator, buttons);
  // The output is the last frame's: a later setting may change its mode.
  Int32 lastOutputMode = ModesOf(generator).output;
  for (const auto& [frame, setting] : settingsAt)
    if (setting.id == VOLUMECLONER_OUTPUT_MODE && setting.value.type == HostValue::LONG) lastOutputMode = setting.value.l;
  const bool particleTable = writing && lastOutputMode == kOutputParticles;
  if (const std::string shared = SharedOutput(options, particleTable); !shared.empty()) {
    std::fprintf(stderr, "brickles: %s\n", standin::Printable(shared).c_str());
    return finish(2);
  }
  // The particle table beside the OBJ fails now too (a name too long, a
  // folder in its place), as does an OBJ on a device or pipe, which has no
  // place beside it.
  standin::OutputFile tableFile;
  if (particleTable && outputFile.Direct())
    error = NoTableBeside(options.output);
  if (particleTable && (outputFile.Direct() || !tableFile.Open(options.output + ".particles.tsv", &error))) {
    std::fprintf(stderr, "brickles: %s\n", standin::Printable(error).c_str());
    return finish(1);
  }
  std::printf("brickles: input %s\n", Describe(input).c_str());
  standin::InsertObject(document, input, generator);
  BaseObject* moved = input;
  const Matrix placed = standin::LocalMatrixOf(moved);
  input = nullptr;  // the document owns it now
  if (clone) {
    std::printf("brickles: clone source %s\n", Describe(clone).c_str());
    standin::InsertObject(document, clone, generator);
    clone = nullptr;
  }

  // A frame fails when the plug-in reported a failure, or when it built
  // nothing where its modes should build something; the run then stops.
  const BaseObject* last = nullptr;
  std::size_t settingsApplied = 0;  // of settingsAt
  for (Int64 frame = options.firstFrame; frame <= options.lastFrame; ++frame) {
    standin::SetDocumentFrame(document, static_cast<Int32>(frame));
    // Settings due at this frame, or before the first one, as keys of an animated parameter.
    std::vector<standin::ParameterSetting> due;
    while (settingsApplied < settingsAt.size() && settingsAt[settingsApplied].first <= frame)
      due.push_back(settingsAt[settingsApplied++].second);
    ApplySettings(generator, parameters, due, "at frame " + std::to_string(frame) + ": ");
    if (options.moving) {
      const Vector by = options.move * double(frame);
      Matrix at = placed;
      at.off = placed.off + by;
      standin::SetLocalMatrix(moved, at);
      // An emitter's particles stand in world space, whatever its placement: they move on their own.
      if (emitter) {
        std::vector<standin::EmitterParticle> shifted = particles;
        for (standin::EmitterParticle& p : shifted) p.position = p.position + by;
        standin::SetEmitterParticles(emitter, shifted);
        standin::Touch(emitter);
      }
    }
    host.ClearLines();
    const BaseObject* built = standin::Evaluate(generator);
    failureSaid = host.AnyLine(failure_lines::IsFailureLine);
    const Modes modes = ModesOf(generator);
    // A mode that is not there is named even when the build made a stand-in (out 4 makes a null object).
    std::string failure = WhyNotAvailable(modes);
    for (const std::string& line : host.Lines()) {
      if (!failure.empty() || !failure_lines::IsFailureLine(line)) continue;
      const std::string reason(failure_lines::Reason(line));
      failure = (built && reason == line ? "build failed: " : "nothing built: ") + reason;
    }
    // A host entry that ran out says so by its null result alone: the runner names it, after the plug-in's line
    // where the plug-in printed one.
    if (const char* entry = host.OutOfMemoryEntry()) {
      const std::string cause = entry + (": " + std::string(failure_lines::kOutOfMemory));
      failure = failure.empty() ? (built ? "build failed: " : "nothing built: ") + cause : failure + " (" + cause + ")";
    }
    // The plug-in knows only that the input gave no voxels (voxelizer 0
    // without polygons says nothing at all); the scene may say why.
    const std::string noVoxels = "nothing built: " + std::string(failure_lines::Reason(failure_lines::kNoVoxels));
    const bool empty = failure.empty() && Empty(built, document, modes.output);
    const bool unexplained = failure == noVoxels || (empty && !modes.NothingByDesign());
    const std::string unread = unexplained ? WhyNothingRead(modes) : std::string();
    const std::string ignored = failure == noVoxels ? standin::WhySpheresIgnored(host.Lines()) : std::string();
    if (!unread.empty()) {
      failure = noVoxels + ": " + unread;
    } else if (!ignored.empty()) {
      failure = noVoxels + ": " + ignored;
    } else if (empty && !modes.NothingByDesign()) {
      failure = "nothing built: " + WhyOutputEmpty(modes, frame);
    }
    const long long f = static_cast<long long>(frame);
    if (!failure.empty()) {
      std::fprintf(stderr, "brickles: frame %lld: %s\n", f, standin::Printable(failure).c_str());
      failureSaid = true;
      return finish(1);
    }
    if (empty) {
      std::printf("brickles: frame %lld: nothing built (%s makes no output)\n", f,
                  (modes.output == kOutputNone ? ModeName("output mode", VOLUMECLONER_OUTPUT_MODE, kOutputNone)
                                      : ModeName("voxelizer", VOLUMECLONER_VOXELIZER, modes.voxelizer)).c_str());
    } else if (built == last) {
      std::printf("brickles: frame %lld: unchanged, %s\n", f, Describe(built).c_str());
    } else {
      // A voxelizer that skipped input it could not place built the rest: the output lacks that part.
      const bool skipped = host.AnyLine(passed_over::IsSkipLine);
      std::printf("brickles: frame %lld: built %s%s\n", f, Describe(built).c_str(),
                  skipped ? " (part of the input was skipped, as said above)" : "");
    }
    last = built;
  }

  const BaseObject* output = standin::Cache(generator);
  if (options.tree) {
    std::printf("brickles: output hierarchy%s\n", output ? ":" : ": none");
    if (output) standin::PrintSceneTree(output, stdout);
  }
  if (writing && Empty(output, document, ModesOf(generator).output)) {
    std::fprintf(stderr, "brickles: nothing to write to '%s': the build made no output\n",
                 standin::Printable(options.output).c_str());
    return finish(1);
  }
  if (writing && !WriteOutput(output, document, outputFile, tableFile, options.output)) return finish(1);
  if (viewing && !WriteView(generator, viewFile, options.view)) return finish(1);
  return finish(0);
}

// The standard streams as the runner needs them, before anything is opened
// or printed. False when a closed one cannot be stood in for.
bool SetUpStandardStreams() {
  // A closed descriptor 0, 1 or 2 would be the next file opened (the output's
  // temporary file), and console lines would end up in it.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is fd: only a failed open lands elsewhere.
    if (open("/dev/null", O_RDWR) != fd) {
      std::fprintf(stderr, "brickles: descriptor %d is closed, and /dev/null cannot stand in: %s\n", fd,
                   std::strerror(errno));
      return false;
    }
  }
  // Past `ulimit -f` a write to the standard output, or to a file written
  // directly, fails and is reported, instead of ending the runner without a word.
  standin::IgnoreFileSizeSignal();
  // Under `ulimit -t`, the signal that removes the pending files comes before
  // the SIGKILL that would leave them.
  standin::EndByCpuSignalBeforeKill();
  // A line at a time: the console lines and the failure lines on the
  // standard error stay in the order they were printed, also once the
  // standard output is sent to the standard error.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  return true;
}

}  // namespace

// Running out of memory outside the plug-in (reading the input, writing the
// output, the console record) ends the run with its reason, unless the
// console says the failure already; the pending files are discarded as the
// stack unwinds.
int main(int argc, char** argv) {
  if (!SetUpStandardStreams()) return 1;
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    if (!failureSaid) std::fputs("brickles: out of memory\n", stderr);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "brickles: %s\n", failure.what());
  }
  std::fflush(stdout);
  return 1;
}
