/*
 * Sets up, fills and hands over the collector's result. Init releases whatever a previous set-up
 * held and allocates the one part its form needs: a merger, a null group with a link translator, a
 * spline array or a particle group. It records an error code when that fails. Add turns each
 * source and matrix into a clone in that part, counting successes and setting outOfMemory on
 * failure. Merge moves another collector's result into this one, and the move constructor hands
 * owned pointers over so relocated collectors free nothing twice.
 */
#include "output/CloneCollector.h"

#include <new>
#include <utility>

#include "output/CloneData.h"

namespace {

constexpr Int32 kCopyFlags = 16;

// Name of a merged-in null or mesh: the source's name, "_O" and the clone count, so a source named
// Cube with 12 clones gives "Cube_O12"; without a source, "Objects12".
String MergedName(BaseObject* source, Int32 count) {
  return (source ? HostGetName(source) + String("_O") : String("Objects")) + HostStringFromLong(count);
}

}  // namespace

CloneCollector::~CloneCollector() { Release(); }

// Owned pointers are taken with exchange so other's destructor, which calls Release, frees nothing
// this collector now holds; doc and the particle pointers are only copied, since Release never
// frees them.
CloneCollector::CloneCollector(CloneCollector&& other) noexcept
    : form(other.form),
      name(std::move(other.name)),
      tpMode(other.tpMode),
      tpLife(other.tpLife),
      fps(other.fps),
      startFrame(other.startFrame),
      count(other.count),
      error(other.error),
      merger(std::exchange(other.merger, nullptr)),
      linkTranslator(std::exchange(other.linkTranslator, nullptr)),
      group(std::exchange(other.group, nullptr)),
      splineArray(std::exchange(other.splineArray, nullptr)),
      doc(other.doc),
      particleSystem(other.particleSystem),
      particleGroup(other.particleGroup),
      withUvw(other.withUvw),
      outOfMemory(other.outOfMemory) {}

void CloneCollector::Release() {
  // The translator runs while the group it served still exists; the group and then the translator
  // are freed after it.
  if ((form == kCopies || form == kInstances) && linkTranslator) HostLinkTranslatorRun(linkTranslator, true);
  DeleteSplineArray(splineArray);
  HostFreeObject(group);
  HostFreeLinkTranslator(linkTranslator);
  if (merger) {
    // The merger was built by placement new in HostAlloc memory, so it is destroyed explicitly and
    // its block returned with HostFree.
    merger->~PolyMerger();
    HostFree(merger);
    merger = nullptr;
  }
}

void CloneCollector::Init(Form setupForm, BaseDocument* document, const String& groupName, BaseList2D* tpGroup) {
  // Releasing first lets Init be called again on a used collector; every field is then reset, so
  // callers that want other tpMode or tpLife values must set them after Init, as AppendLike does.
  Release();
  name = groupName;
  tpMode = 2;
  tpLife = 1.0;
  startFrame = 0;
  count = 0;
  error = 0;
  particleSystem = nullptr;
  particleGroup = nullptr;
  doc = document;
  withUvw = true;
  outOfMemory = false;
  fps = HostGetDocumentFps(document);
  form = setupForm;
  switch (form) {
    case kMergedMesh:
      // When allocation fails, merger stays null, so every later Add of a polygon source sets
      // outOfMemory.
      if (void* block = HostAlloc(sizeof(PolyMerger), false))
        merger = new (block) PolyMerger();
      else
        error = kNoMerger;
      break;
    case kCopies:
    case kInstances:
      // A missing group and a failed translator are recorded separately; if both fail, error ends
      // as kNoLinkTranslator because it is assigned last.
      if (!(group = HostAllocObject(Onull))) error = kNoGroup;
      linkTranslator = HostAllocLinkTranslator();
      if (!linkTranslator || !HostLinkTranslatorInit(linkTranslator, document)) {
        HostFreeLinkTranslator(linkTranslator);
        error = kNoLinkTranslator;
      }
      break;
    case kSplinePoints:
      if (!(splineArray = NewSplineArray())) error = kNoSplineArray;
      break;
    case kParticles:
      // Particle set-up errors (kNoParticleSystem, kNoParticleLibrary) are set inside
      // InitParticles.
      InitParticles(tpGroup);
      break;
    default:
      break;
  }
}

BaseObject* CloneCollector::Add(BaseObject* source, const Matrix& m, AttributePack* pack) {
  if (!source) return nullptr;
  switch (form) {
    case kMergedMesh:
      // Only polygon sources merge; their direct polygon children come along.
      if (!HostIsOfType(source, Opolygon)) return nullptr;
      if (!merger) {
        outOfMemory = true;
        return nullptr;
      }
      merger->AddObject(source, m);
      // Children are placed at m times their own local matrix, so they keep their offset from the
      // source; deeper descendants are not added.
      for (BaseObject* c = HostFirstChild(source); c; c = HostNextSibling(c))
        merger->AddObject(c, m * HostGetLocalMatrix(c));
      ++count;
      // Checked after each source: one failed addition marks what was collected as incomplete,
      // while later sources are still added.
      if (!merger->Complete()) outOfMemory = true;
      return nullptr;
    case kCopies: {
      // Without a group, because its set-up failed, no copy is made and the failure is reported as
      // outOfMemory.
      BaseObject* copy = group ? HostCloneElement(source, kCopyFlags, linkTranslator) : nullptr;
      if (!copy) {
        outOfMemory = true;
        return nullptr;
      }
      HostSetGlobalMatrix(copy, m);
      HostInsertAsChild(copy, group);
      ++count;
      ApplyCloneData(pack, copy, CloneKind::Copy);
      return copy;
    }
    case kInstances: {
      BaseObject* instance = group ? HostAllocObject(Oinstance) : nullptr;
      if (!instance) {
        outOfMemory = true;
        return nullptr;
      }
      HostContainer settings = HostGetParameterContainer(instance);
      // The instance links to source instead of copying it, and rendering of the instance is
      // switched on.
      settings.SetLink(INSTANCEOBJECT_LINK, HostAsElement(source));
      settings.SetBool(INSTANCEOBJECT_RENDER, true);
      HostSetGlobalMatrix(instance, m);
      HostInsertAsChild(instance, group);
      ++count;
      ApplyCloneData(pack, instance, CloneKind::Instance);
      return instance;
    }
    case kSplinePoints:
      // Only the matrix's position is kept; orientation and scale are dropped and no clone data is
      // applied.
      if (splineArray && splineArray->points.Append(m.off))
        ++count;
      else
        outOfMemory = true;
      return nullptr;
    case kParticles:
      // EmitParticle counts its own particles; a mode 0 frame that emits nothing, or a missing
      // particle system, still counts as success here.
      if (!EmitParticle(m, pack)) outOfMemory = true;
      return nullptr;
    default:
      return nullptr;
  }
}

// Nulling the field keeps Release from freeing the null the caller now owns.
BaseObject* CloneCollector::TakeGroup() { return std::exchange(group, nullptr); }

BaseObject* CloneCollector::MergedMeshOf(const CloneCollector& other) const {
  if (other.form == kMergedMesh) return other.merger ? other.merger->CreatePolygonObject(nullptr, withUvw) : nullptr;
  if (other.form != kCopies || !other.group) return nullptr;
  // The copies (polygon objects as they are, others converted, kept by the
  // merger until it is gone) with everything below them, where they stand.
  PolyMerger copies;
  for (BaseObject* v = HostFirstChild(other.group); v; v = HostNextSibling(v)) {
    copies.AddObjectOrCopy(v, HostGetGlobalMatrix(v));
    PolyMerger::AddHierarchy(v, copies, false);
  }
  return copies.CreatePolygonObject(nullptr, withUvw);
}

bool CloneCollector::Merge(CloneCollector& other, BaseObject* sourceObject, bool forced) {
  // With forced, the forms may differ, so a copy or instance collector can take a merged-mesh
  // collector's mesh through MergedMeshOf.
  if (!forced && form != other.form) {
    HostPrint(String("wrong mode"));
    return false;
  }
  switch (form) {
    case kMergedMesh:
      if (!merger || !other.merger) return false;
      // other's count is moved and zeroed so that merging other again adds nothing twice.
      count += std::exchange(other.count, 0);
      merger->Join(*other.merger);
      return true;
    case kCopies:
    case kInstances: {
      // Forced: other's clones become one named mesh under this group, and count is left as it
      // was; when no mesh comes out, the whole null is moved instead.
      if (forced && group) {
        if (BaseObject* mesh = MergedMeshOf(other)) {
          if (sourceObject) {
            HostSetName(mesh, MergedName(sourceObject, other.count));
            HostCopyTags(sourceObject, mesh, 1, 0, 0);
          }
          HostInsertAsChild(mesh, group);
          return true;
        }
      }
      if (!group || !other.group) {
        HostPrint(String(" ! null_obj"));
        return false;
      }
      // TakeGroup empties other.group, so other's Release no longer frees the null now under this
      // group; the name is made before other.count is zeroed.
      BaseObject* moved = other.TakeGroup();
      HostInsertAsChild(moved, group);
      HostSetName(moved, MergedName(sourceObject, other.count));
      if (sourceObject) HostCopyTags(sourceObject, moved, 1, 0, 0);
      count += std::exchange(other.count, 0);
      return true;
    }
    default:
      return false;
  }
}

bool CloneCollectorArray::AppendLike(const CloneCollector& main, BaseList2D* group) {
  // A default collector is appended and then set up in place, so the parts Init allocates belong
  // to the stored element rather than a temporary.
  if (!collectors_.Append(CloneCollector())) return false;
  CloneCollector& added = collectors_[collectors_.Count() - 1];
  // Form, document and name come from main and the particle group from the argument; tpMode and
  // tpLife are copied after Init because Init resets them.
  added.Init(main.form, main.doc, main.name, group);
  added.tpMode = main.tpMode;
  added.tpLife = main.tpLife;
  return true;
}

bool CloneCollectorArray::HoldsClones() const {
  for (Int64 k = 0; k < collectors_.Count(); ++k) {
    const CloneCollector& c = collectors_[k];
    // Only copy and instance collectors with at least one clone count; merged meshes, spline
    // points and particles never do.
    if ((c.form == CloneCollector::kCopies || c.form == CloneCollector::kInstances) && c.count > 0) return true;
  }
  return false;
}
