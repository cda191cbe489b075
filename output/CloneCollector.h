// The sink of the per-voxel output: makes one clone of a source at a matrix
// in its form, and hands what it collected over as one result. Matrices are
// in the space of the result (the generator's), except for particles, where
// they are world matrices (particles live in the scene, not under the generator).
#pragma once

#include "KaLib/Fanout13/SplineArray11.h"
#include "OrnLib/Merger/PolyMerger.h"
#include "source/common/Host.h"
#include "source/common/HostArray.h"

class AttributePack;

class CloneCollector {
 public:
  // Set-up errors, kept in `error`.
  enum : Int32 {
    kNoMerger = 1,
    kNoGroup = 2,
    kNoLinkTranslator = 3,
    kNoSplineArray = 4,
    kNoParticleSystem = 5,
    kNoParticleLibrary = 6,
  };

  // What the clones become.
  enum Form : Int32 {
    kMergedMesh,    // polygon sources merged into one mesh
    kCopies,        // copies of the source under one null
    kInstances,     // instance objects linking the source under one null
    kSplinePoints,  // spline points
    kParticles,     // particles of the document's particle system
    kNoClones,      // nothing is made
  };

  CloneCollector() = default;
  ~CloneCollector();
  CloneCollector(const CloneCollector&) = delete;
  CloneCollector& operator=(const CloneCollector&) = delete;
  CloneCollector(CloneCollector&& other) noexcept;
  CloneCollector& operator=(CloneCollector&&) = delete;

  // Sets the collector up for form in document; name names the particle
  // group that kParticles finds or makes when group is not a particle group.
  void Init(Form form, BaseDocument* document, const String& name, BaseList2D* group);

  // One clone of source at matrix m, carrying the pack's current record where
  // the form can (copies, instances, particles). Answers the copy or instance
  // made as kCopies or kInstances, null otherwise. A null source makes
  // nothing; a clone the host had no memory for, or a collector without the
  // part its clones go into (its set-up had none), makes nothing and sets
  // outOfMemory.
  BaseObject* Add(BaseObject* source, const Matrix& m, AttributePack* pack);

  // Moves other's clones into this collector. sourceObject (may be null)
  // names what other collected: its name and tags go onto the moved null or
  // mesh. forced: copies are merged into one mesh first. False when nothing
  // could be moved (different forms unforced, missing parts, spline points and particles).
  bool Merge(CloneCollector& other, BaseObject* sourceObject, bool forced);

  // The null holding the copies or instances; the caller owns it.
  BaseObject* TakeGroup();

  Form form = kMergedMesh;
  String name;
  Int32 tpMode = 2;
  double tpLife = 1.0;  // seconds
  Int32 fps = 0;
  Int32 startFrame = 0;  // the only frame at which particle mode 0 emits
  Int32 count = 0;       // clones added (and merged in) so far
  Int32 error = 0;
  PolyMerger* merger = nullptr;
  LinkTranslator* linkTranslator = nullptr;
  BaseObject* group = nullptr;
  SplineArray* splineArray = nullptr;
  BaseDocument* doc = nullptr;
  BaseList2D* particleSystem = nullptr;
  BaseList2D* particleGroup = nullptr;
  bool withUvw = true;
  bool outOfMemory = false;  // a clone could not be made: what was collected misses it

 private:
  void InitParticles(BaseList2D* group);
  // False when the particle system had no particle to give.
  bool EmitParticle(const Matrix& m, AttributePack* pack);
  // Copies and instances forced: one polygon object of what other collected, or null.
  BaseObject* MergedMeshOf(const CloneCollector& other) const;
  void Release();
};

// One collector per input object, in source order; destroyed from the last.
class CloneCollectorArray {
 public:
  ~CloneCollectorArray() { Clear(); }
  Int64 Count() const { return collectors_.Count(); }
  CloneCollector& operator[](Int64 i) { return collectors_[i]; }
  // Appends a collector set up like main; false without memory.
  bool AppendLike(const CloneCollector& main, BaseList2D* group);
  // True when a collector holds copies or instances, which go with it unless merged.
  bool HoldsClones() const;
  void Clear() { collectors_.Resize(0), collectors_.Free(); }

 private:
  HostArray<CloneCollector> collectors_;
};
