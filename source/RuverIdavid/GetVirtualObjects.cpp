// The build: from the generator's first child to the output hierarchy that the
// host keeps as the generator's cache.
#include <exception>
#include <new>

#include "output/OutputParam.h"
#include "source/common/DocumentFrame.h"
#include "source/common/FailureLines.h"
#include "source/RuverIdavid/BuildPipeline.h"
#include "source/RuverIdavid/BuiltModes.h"
#include "source/RuverIdavid/Parameters.h"
#include "source/RuverIdavid/RuverIdavid.h"
#include "source/common/Stopwatch.h"
#include "source/common/TreeRelease.h"
#include "source/common/MeshInput.h"

using namespace built_modes;

namespace {

constexpr Int32 CLONE_AS_IS = 1;
constexpr Int32 CLONE_AS_POLYGONS = 2;
constexpr Int32 CLONE_AS_LINES = 4;
constexpr Int32 DIRTY_DATA = 4;

// Made when the module loads, so that running out of memory can still be reported.
const String kOutOfMemoryLine(BRICKLES_FAILURE_LINE("Error: Brickles build out of memory !!!"));

Int32 CloneForm(Int32 kind, const BaseObject* input) {
  if (kind == 1) return CLONE_AS_LINES;
  if (HostIsOfType(input, Ospline) && kind != 2) return CLONE_AS_LINES;
  if (kind == 0) return CLONE_AS_POLYGONS;
  if (HostIsOfType(input, Opolygon) && kind != 2) return CLONE_AS_POLYGONS;
  return CLONE_AS_IS;
}

// The clone sources (second child and its following siblings) with all their
// descendants, so that editing a source rebuilds the output.
void AddCloneSourceDependencies(BaseObject* generator, HierarchyHelp* help, BaseObject* second) {
  for (BaseObject* s = second; s; s = HostNextSibling(s)) {
    HostAddDependency(generator, help, s);
    for (BaseObject* c = HostFirstChild(s); c; c = HostNextSibling(c)) {
      HostAddDependency(generator, help, c);
      AddDependenceRecursive(generator, c, help);
    }
  }
}

// Everything one build owns, released in this order on every way out.
struct BuildResources {
  CloneSourceArray cloneSources;
  BaseObject* cube = nullptr;
  DistIdTree::Ptr freshTree;
  MeshInput input;
  BaseObject* inputClone = nullptr;
  BaseObject* sourceHolder = nullptr;

  ~BuildResources() {
    cloneSources.Free();  // refers to the cube, so it goes first
    HostFreeObject(cube);
    ReleaseTree(freshTree);  // may run while unwinding from a bad_alloc
    input.points.Free();
    input.polygons.Free();
    input.sources.Free();
    HostFreeObject(inputClone);
    HostFreeObject(sourceHolder);
  }
};

// What the cache decision reads: the generator, its input (first child) and
// its own clone sources (the input's following siblings).
struct BuildInputs {
  BaseObject* op;
  HierarchyHelp* help;
  BaseObject* input;
  BaseObject* ownSecond;  // may be null
  Int32 form;
  Int32 out;
};

// The changed path: fresh clones of the input and, for the voxel cloner, of the
// clone sources; second then names the clone of the first source.
void CloneInputs(const BuildInputs& in, BuildResources& owned, BaseObject*& second) {
  HostBeginDependencies(in.op);
  if (in.out == kOutputVoxelCloner && in.ownSecond) {
    owned.sourceHolder = HostAllocObject(Onull);
    if (owned.sourceHolder) {
      for (BaseObject* c = HostNextSibling(in.ownSecond); c; c = HostNextSibling(c)) {
        if (BaseObject* clone = HostCloneInput(in.op, in.help, c, in.form, nullptr))
          HostInsertAsChild(clone, owned.sourceHolder);
      }
      if (BaseObject* clone = HostCloneInput(in.op, in.help, in.ownSecond, in.form, nullptr)) {
        HostInsertAsFirstChild(clone, owned.sourceHolder);
        second = clone;
      }
    }
  }
  HostBeginDependencies(in.op);
  owned.inputClone = HostCloneInput(in.op, in.help, in.input, in.form, nullptr);
  if (in.ownSecond && in.out != kOutputInstances) AddCloneSourceDependencies(in.op, in.help, in.ownSecond);
  HostTouchDependencies(in.op);
}

// Whether nothing the output depends on changed since the host's cached
// result; if so, cached is that result (null when the host has none).
bool CacheStillValid(const BuildInputs& in, BaseObject*& cached) {
  if (HostCacheInvalid(in.op, in.help) || HostIsChanged(in.op, DIRTY_DATA)) return false;
  HostBeginDependencies(in.op);
  bool dirty = false;
  BaseObject* probe = HostCloneInput(in.op, in.help, in.input, in.form, &dirty);
  HostFreeObject(probe);  // only the flag is wanted
  if (in.ownSecond && in.out != kOutputInstances) AddCloneSourceDependencies(in.op, in.help, in.ownSecond);
  if (dirty || !HostDependenciesUnchanged(in.op)) return false;
  HostTouchDependencies(in.op);
  cached = HostGetCachedResult(in.op, in.help);
  return true;
}

// The clone sources from second and its following siblings (scale then
// becomes second's), or without second a generated cube of one voxel times
// the piece scale. False, after its console line, when they cannot be kept.
bool GatherCloneSources(BaseObject* second, const BuildSettings& settings, BuildResources& owned, Vector& scale) {
  scale = settings.scale;
  bool clonesKept = true;
  if (second) {
    scale = HostGetObjectVector(second);
    clonesKept = FillCloneSources(owned.cloneSources, second);
  } else {
    HostContainer cubeSettings = HostContainer::Alloc();
    if (!cubeSettings) {
      // Without its size the cube would be the host's default one, far larger than a voxel.
      PrintLine(BRICKLES_FAILURE_LINE("Error: Can not Alloc the cube's settings !!!"));
      return false;
    }
    cubeSettings.SetVector(PRIM_CUBE_LEN, Mul(settings.voxelSize, settings.scale));
    owned.cube = HostMakePrimitive(nullptr, Ocube, cubeSettings, 1.0, false, nullptr);
    cubeSettings.Free();
    if (!owned.cube) {
      PrintLine(BRICKLES_FAILURE_LINE("Error: Can not make the cube !!!"));
      return false;
    }
    HostSetName(owned.cube, String(settings.uniform ? "UrCube" : "UrCuboid"));
    clonesKept = FillCloneSources(owned.cloneSources, owned.cube);
  }
  if (!clonesKept) {
    // Clones of only some sources, or of none, would not be what the user asked for.
    PrintLine(BRICKLES_FAILURE_LINE("Error: Can not keep the clone sources, out of memory !!!"));
    return false;
  }
  return true;
}

// Signed values keep the inside of a solid beyond the band, in inactive values
// and tiles: their frames combine as the union of the solids, which the joins
// of active voxels would hollow out. The mesh voxelizers' band is unsigned.
FrameCombine FrameCombineOf(Int32 voxelizer) {
  switch (voxelizer) {
    case kVoxelizeLevelSet:
    case kVoxelizeParticles:
      return FrameCombine::kSignedDistanceUnion;
    case kVoxelizeClip:
      return FrameCombine::kInsideFractionUnion;
    default:
      return FrameCombine::kJoin;
  }
}

}  // namespace

String StatusText(Int64 treeBytes, UInt64 hostBytes) {
  return HostStringFromLong(treeBytes / 1048576) + String(" MB from ") +
         HostStringFromLong(static_cast<Int64>(hostBytes >> 20)) + String(" MB ");
}

void PrintLine(const char* text) { HostPrint(HostStringFromCString(text)); }

void AddDependenceRecursive(BaseObject* generator, BaseObject* object, HierarchyHelp* help) {
  for (BaseObject* c = HostFirstChild(object); c; c = HostNextSibling(c)) {
    HostAddDependency(generator, help, c);
    AddDependenceRecursive(generator, c, help);
  }
}

bool FillCloneSources(CloneSourceArray& sources, BaseObject* object) {
  if (!object) return false;
  bool complete = true;
  for (BaseObject* o = object; o; o = HostNextSibling(o)) {
    complete = sources.Append({o, HostGetObjectMatrix(o), HostGetName(o)}) && complete;
  }
  if (sources.Count() == 0) sources.Append({nullptr, Matrix(), String()});
  return complete;
}

BaseObject* BrickleObject::GetVirtualObjects(BaseObject* op, HierarchyHelp* help) {
  try {
    return Build(op, help);
  } catch (const std::bad_alloc&) {
    ReleaseGrid(grid);  // a half-built grid is no result; freed without allocating
    HostPrint(kOutOfMemoryLine);
  } catch (const std::exception& e) {
    ReleaseGrid(grid);
    try {
      HostPrintF(BRICKLES_FAILURE_LINE("Error: Brickles build failed: %s !!!"), e.what());
    } catch (...) {
    }
  } catch (...) {
    ReleaseGrid(grid);
    try {
      PrintLine(BRICKLES_FAILURE_LINE("Error: Brickles build failed !!!"));
    } catch (...) {
    }
  }
  return nullptr;
}

BaseObject* BrickleObject::Build(BaseObject* op, HierarchyHelp* help) {
  // 1. Input.
  BaseObject* input = HostFirstChild(op);
  if (!input) return nullptr;

  // 2. Parameters and frame.
  HostContainer bc = HostGetParameterContainer(op);
  const Int32 kind = bc.GetLong(VOLUMECLONER_INPUT_KIND, 0);
  const Int32 out = bc.GetLong(VOLUMECLONER_OUTPUT_MODE, 0);
  const Int32 animate = bc.GetLong(VOLUMECLONER_ANIMATE, 0);
  BaseDocument* document = HostGetHierarchyDocument(help);
  if (!document) return nullptr;
  const double fps = static_cast<double>(HostGetDocumentFps(document));
  if (!(fps > 0.0)) return nullptr;
  const Int32 frame = DocumentFrame(document);

  // 3.-5. Clone form, frame-forced rebuild, clone sources.
  const BuildInputs inputs{op, help, input, HostNextSibling(input), CloneForm(kind, input), out};
  const bool frameForced = frame != ring.lastFrame && (kind == 2 || out == kOutputParticles || animate == 1);
  BaseObject* second = inputs.ownSecond;

  // 6.-7. Cache decision; a forced build never reads the host's cache.
  BuildResources owned;
  BaseObject* cached = nullptr;
  const bool changed = frameForced || !CacheStillValid(inputs, cached) || rebuildRequested;
  if (changed) CloneInputs(inputs, owned, second);
  if (changed ? !owned.inputClone : !cached) return nullptr;
  if (rebuildRequested) {
    rebuildRequested = false;
  } else if (!changed) {
    return cached;
  }

  // 8. Settings and set-up.
  BaseThread* thread = HostGetThread(help);
  const BuildSettings settings = ReadBuildSettings(bc, kind);
  if (settings.log) PrintLine(" --------------------------- ");
  if (!ring.Resize(settings.combineFrames)) {
    PrintLine(BRICKLES_FAILURE_LINE("Error: Can not keep the frames to combine !!!"));
    return nullptr;
  }
  BaseThreadInterrupter interrupter(thread);
  Stopwatch stopwatch;
  stopwatch.Start();

  // 9.-10. Input gathering.
  const Int32 voxelizer = settings.voxelizer;
  MeshInput& meshInput = owned.input;
  const bool gathered =
      (voxelizer == kVoxelizeDual || voxelizer == kVoxelizeLevelSet || voxelizer == kVoxelizeClip ||
       voxelizer == kVoxelizeNothing)
          ? CollectMeshInput(meshInput, owned.inputClone, document, settings.offset, settings.invVoxelSize)
          : CollectMeshSources(meshInput, owned.inputClone, document, settings.offset, settings.invVoxelSize);
  if (!gathered) {
    // A record that misses objects would build a volume without them.
    PrintLine(BRICKLES_FAILURE_LINE("Error: Can not gather the input, out of memory !!!"));
    return nullptr;
  }
  if (voxelizer == kVoxelizeDual && (meshInput.points.Empty() || meshInput.polygons.Empty())) return nullptr;

  // 11. Grid, fresh tree and voxelizer.
  ReleaseGrid(grid);
  try {
    grid = DistIdGrid::create(GridBackground());
  } catch (const std::bad_alloc&) {
  }
  if (!grid) {
    PrintLine(BRICKLES_FAILURE_LINE("!grid_ptr"));
    return nullptr;
  }
  grid->setGridClass(openvdb::GRID_LEVEL_SET);
  try {
    owned.freshTree = std::make_shared<DistIdTree>(FreshTreeBackground());
  } catch (const std::bad_alloc&) {
  }
  if (!owned.freshTree) {
    ReleaseGrid(grid);
    PrintLine(BRICKLES_FAILURE_LINE("!tree_ptr"));
    return nullptr;
  }
  previewStale = true;
  const bool voxelized = RunVoxelizer(voxelizer, settings, bc, document, owned.inputClone, meshInput, owned.freshTree,
                                      interrupter);
  if (settings.log && voxelized) stopwatch.Report(String(" Voxelizer: "));

  // 12. Interrupted or refused: the partial volume is not kept.
  if (interrupter.Stopped() || !voxelized) {
    ReleaseGrid(grid);
    return nullptr;
  }

  // 13. Combine.
  Int64 memory = 0;
  const Int32 n = settings.combineFrames;
  if (frame == 0) ring.Clear();
  // Kept trees of another voxelizer or voxel mapping would combine as if
  // their voxels were this build's: a user's change starts a new trail.
  ring.KeepVoxelsOf({voxelizer, settings.voxelSize, settings.offset});
  if (n > 1) {
    ring.Store(owned.freshTree, frame);
    memory = ring.Bytes();
  } else {
    memory = static_cast<Int64>(owned.freshTree->memUsage());
    grid->tree().merge(*owned.freshTree, openvdb::MERGE_ACTIVE_STATES);
  }
  ring.lastFrame = frame;
  // A break here leaves no half-combined grid; the ring keeps this frame's
  // whole tree.
  if (n > 1 && !ring.CombineInto(grid->tree(), FrameCombineOf(voxelizer), &interrupter)) {
    ReleaseGrid(grid);
    return nullptr;
  }
  if (settings.log && n > 1) stopwatch.Report(String(" Combine: "));

  // 14. Status and count.
  bc.SetString(VOLUMECLONER_STATUS, StatusText(memory, HostGetTotalMemory()));
  voxelCount = static_cast<Int64>(grid->activeVoxelCount());
  if (settings.log) {
    HostPrint(String("  Voxels: ") + String(" ") + HostStringFromLong(voxelCount));
    stopwatch.Restart();
  }
  // An empty volume gives an empty output, which alone would not say why;
  // kVoxelizeNothing and kOutputNone make nothing on purpose.
  if (voxelCount == 0 && voxelizer != kVoxelizeNothing && out != kOutputNone)
    PrintLine(failure_lines::kNoVoxels);

  // 15. Clone sources, or a generated cube.
  Vector scale;
  if (!GatherCloneSources(second, settings, owned, scale)) return nullptr;

  // 16. Output settings.
  OutputParam param = ReadOutputParam(bc, document, fps, settings);
  param.doc = document;
  param.thread = thread;
  param.op = op;
  param.mode = out;
  param.meshInput = &meshInput;
  param.interrupter = &interrupter;
  param.scale = scale;
  PolygonizeParam polygonize = ReadPolygonizeParam(bc, settings);
  polygonize.interrupter = &interrupter;

  // 17. Output.
  // The sphere packing fills where a signed distance lies below 0. The clip
  // voxelizer's values are inside fractions, 1 inside, which it reads as
  // outside: its spheres would stand around the input, not in it.
  if (out == kOutputSpheres && voxelizer == kVoxelizeClip) {
    if (voxelCount > 0)
      PrintLine(BRICKLES_FAILURE_LINE("Nothing built: output mode 11 packs spheres into a signed distance, and the "
                                      "clip voxelizer's values are inside fractions, not a distance"));
    return nullptr;
  }
  BaseObject* result = RunOutputBuilder(out, grid, owned.cloneSources, param, polygonize, settings.voxelSize);
  if (interrupter.Stopped()) {
    // A break during the output leaves a partial result: not a good build.
    HostFreeObject(result);
    return nullptr;
  }
  if (out == kOutputInstances && result && !inputs.ownSecond) {
    owned.cloneSources.Free();
    HostInsertAsChild(owned.cube, result);  // the instances keep their source
    owned.cube = nullptr;
  } else if (out == kOutputParticles && !result) {
    result = HostAllocObject(Onull);
    HostSetName(result, String("TP_") + HostStringFromLong(voxelCount));
  } else if (out == kOutputNull) {
    HostFreeObject(result);
    result = HostAllocObject(Onull);
    // The null is this mode's whole output: without it the build made nothing.
    if (!result) PrintLine(BRICKLES_FAILURE_LINE("Error: Can not Alloc the null object !!!"));
    HostSetName(result, HostGetName(op) + String("_") + HostStringFromLong(voxelCount));
  }

  // 18. Finish.
  if (result) HostCopyTags(op, result, 1, 0, 0);
  if (settings.log && out != kOutputNull) stopwatch.Report(String(" Polygonize: "));
  return result;
}
