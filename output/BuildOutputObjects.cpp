#include "output/BuildOutputObjects.h"

#include "output/CloneCollector.h"
#include "output/CreateSplineOb.h"
#include "output/VoxelWalk.h"
#include "voxelize/MeshInput.h"

namespace {

bool Stopped(const OutputParam& param) { return param.interrupter && param.interrupter->wasInterrupted(); }

// The collectors' result by the main collector's mode; null for particles.
BaseObject* ResultOf(CloneCollector& main, BaseObject* existing) {
  switch (main.mode) {
    case 0:
      return main.merger ? main.merger->CreatePolygonObject(existing, main.withUvw) : nullptr;
    case 1:
    case 2:
      return main.TakeGroup();
    case 3:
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

  CloneCollector main;
  main.Init(param.mode, param.doc, HostGetName(param.op), param.tpGroup);
  main.tpMode = param.tpMode;
  main.tpLife = param.tpLife;

  // Clones go to a collector of their input object only with per-object
  // collection on; those collectors are all merged in below, so no clone is
  // left in one that is never merged.
  CloneCollectorArray perInput;
  if (perObject)
    for (Int64 k = 0; k < inputCount && perInput.AppendLike(main, param.tpGroup); ++k) {
    }

  if (grid && !grid->empty()) {
    if (Stopped(param)) return nullptr;
    const bool sampled = param.mode == 1 || param.mode == 2 || param.mode == 4;
    const bool walked = WalkKeptVoxels(
        grid->constTree().cbeginLeaf(), param, RowOffsets::Apply,
        [&](const openvdb::Coord& ijk, const Vector& position, const DistIdF& value) {
          Int32 source = -1;
          if (sampled && param.meshInput) {
            MeshInputSource entry;
            source = param.meshInput->FindSource(static_cast<Int32>(value.id), &entry);
          }
          Matrix m;
          m.off = position;
          if (param.mode == 4) m = generator * m;
          BaseObject* object = sources.ForVoxel(ijk.x(), ijk.y(), ijk.z()).object;
          CloneCollector& sink = perObject && source >= 0 && source < perInput.Count() ? perInput[source] : main;
          sink.Add(object, m, nullptr);
        });
    if (!walked || Stopped(param)) return nullptr;
  }

  if (perObject && inputCount > 0 && perInput.Count() == inputCount) {
    const bool forced = (param.options & OUTPUT_MERGE_OBJECTS) != 0;
    for (Int64 k = 0; k < inputCount && !Stopped(param); ++k)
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
