#include "output/BuildOutputObjects.h"

#include "OrnLib/AttributePack.h"
#include "output/CloneCollector.h"
#include "output/OPSampler.h"
#include "output/CreateSplineOb.h"
#include "output/VoxelWalk.h"
#include "source/common/FailureLines.h"
#include "source/common/MeshInput.h"
#include "source/common/Modes.h"

namespace {

constexpr const char* kCloneOutOfMemoryLine = BRICKLES_FAILURE_LINE("Error: Can not make the clones, out of memory !!!");

bool Stopped(const OutputParam& param) { return param.interrupter && param.interrupter->wasInterrupted(); }

// The per-clone data that the settings and the sampler ask for; an index of
// -1 is an attribute that was not added (its setters then write nothing).
struct CloneAttributes {
  Int32 polyId = -1, color = -1, voxel = -1, uvw = -1;

  CloneAttributes(AttributePack& pack, const OutputParam& param, bool colour) {
    if (param.options & OUTPUT_DATA_POLYID) polyId = pack.CalcTypeSize(DA_LONG, 0, String("PolyId"));
    if (colour) color = pack.CalcTypeSize(DA_COLOR, ATTRIBUTE_SUBTYPE_COLOR, String("Color"));
    if (param.options & OUTPUT_DATA_VOXEL) voxel = pack.CalcTypeSize(DA_VECTOR, 0, String("Voxel"));
    if (param.options & OUTPUT_DATA_UVW) uvw = pack.CalcTypeSize(DA_VECTOR, ATTRIBUTE_SUBTYPE_UVW, String("UVW"));
  }
};

// The collector form of output mode out: one per-voxel form each for copies,
// instances, spline points and particles; one merged mesh for the voxel
// cloner and every mode above the points (the dispatch sends only those above
// kOutputNone here); nothing for any other mode.
CloneCollector::Form FormOf(Int32 out) {
  switch (out) {
    case modes::kOutputCopies:
      return CloneCollector::kCopies;
    case modes::kOutputInstances:
      return CloneCollector::kInstances;
    case modes::kOutputSplinePoints:
      return CloneCollector::kSplinePoints;
    case modes::kOutputParticles:
      return CloneCollector::kParticles;
    default:
      return out == modes::kOutputVoxelCloner || out > modes::kOutputPoints ? CloneCollector::kMergedMesh
                                                                             : CloneCollector::kNoClones;
  }
}

// The collectors' result by the main collector's form; null for particles.
BaseObject* ResultOf(CloneCollector& main, BaseObject* existing) {
  switch (main.form) {
    case CloneCollector::kMergedMesh:
      return main.merger ? main.merger->CreatePolygonObject(existing, main.withUvw) : nullptr;
    case CloneCollector::kCopies:
    case CloneCollector::kInstances:
      return main.TakeGroup();
    case CloneCollector::kSplinePoints:
      return main.splineArray ? CreateSplineOb(*main.splineArray, 0) : nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

BaseObject* BuildOutputObjects(DistIdGrid::Ptr& grid, BaseObject* existing, const CloneSourceArray& sources,
                               const OutputParam& param) {
  if (!HasDocumentAndGenerator(param)) return nullptr;
  if (sources.Count() <= 0 || !sources[0].object) return nullptr;

  const Matrix generator = HostGetGlobalMatrix(param.op);
  const Int64 inputCount = param.meshInput ? param.meshInput->sources.Count() : 0;
  const bool perObject = (param.options & OUTPUT_PER_OBJECT) != 0;

  OPSampler sampler;
  sampler.input = param.meshInput;
  SetUpSampler(sampler, param.sampler, param.doc);

  CloneCollector main;
  main.Init(FormOf(param.mode), param.doc, HostGetName(param.op), param.tpGroup);
  main.tpMode = param.tpMode;
  main.tpLife = param.tpLife;

  // With per-object collection, or whenever the sampler tells each voxel's
  // input object, clones are grouped by their input object.
  CloneCollectorArray perInput;
  if (perObject || sampler.status == 0)
    for (Int64 k = 0; k < inputCount && perInput.AppendLike(main, param.tpGroup); ++k) {
    }

  if (grid && !grid->empty()) {
    AttributePack pack;
    const CloneAttributes data(pack, param, sampler.status == 0);
    if (Stopped(param)) return nullptr;
    const bool sampled = main.form == CloneCollector::kCopies || main.form == CloneCollector::kInstances ||
                         main.form == CloneCollector::kParticles;
    bool outOfMemory = false;
    const bool walked = WalkKeptVoxels(
        grid->constTree().cbeginLeaf(), param, RowOffsets::Apply,
        [&](const openvdb::Coord& ijk, const Vector& position, const DistIdF& value) {
          // The record is not cleared between voxels: a value not written here
          // keeps the previous voxel's.
          void* record = pack.Record();
          pack.SetUInt(record, data.polyId, value.id);
          pack.SetVector(record, data.voxel, Vector(ijk.x(), ijk.y(), ijk.z()));
          Int32 source = -1;
          if (sampled) {
            const Int32 voxel[3] = {ijk.x(), ijk.y(), ijk.z()};
            Vector colour, uvw;
            if (sampler.SamplePolygon(voxel, position, static_cast<Int32>(value.id), &colour, &source, &uvw))
              pack.SetVector(record, data.color, colour);
            pack.SetVector(record, data.uvw, uvw);
          }
          Matrix m;
          m.off = position;
          if (main.form == CloneCollector::kParticles) m = generator * m;
          BaseObject* object = sources.ForVoxel(ijk.x(), ijk.y(), ijk.z()).object;
          CloneCollector& sink = source >= 0 && source < perInput.Count() ? perInput[source] : main;
          sink.Add(object, m, &pack);
          outOfMemory = sink.outOfMemory;
          return !outOfMemory;
        });
    pack.ClearRecord(pack.Record());
    // An output that misses clones is no result: the first clone the host
    // cannot make ends the build, and what was made goes with the collectors.
    if (outOfMemory) {
      HostPrint(String(kCloneOutOfMemoryLine));
      return nullptr;
    }
    if (!walked || Stopped(param)) return nullptr;
  }

  // Merged as asked for several input objects or per-object collection, and
  // in any case when a collector holds copies or instances, which would
  // otherwise be lost with it (one input object, or a collector array that
  // could not grow to every input object).
  if ((perInput.Count() == inputCount && inputCount > 0 && (inputCount > 1 || perObject)) ||
      perInput.HoldsClones()) {
    const bool forced = (param.options & OUTPUT_MERGE_OBJECTS) != 0;
    for (Int64 k = 0; k < perInput.Count() && !Stopped(param); ++k)
      if (!main.Merge(perInput[k], param.meshInput->sources[k].object, forced))
        HostPrint(MakeCountMessage(" Can not merge MC: ", k));
  }
  if (Stopped(param)) return nullptr;

  BaseObject* result = ResultOf(main, existing);
  if (!result) return nullptr;
  HostSetName(result, String("VoxelClones"));
  if (!existing) HostSetSmoothingTag(result, true, kPhongAngle);
  HostSendMessage(result, MSG_UPDATE);
  return result;
}
