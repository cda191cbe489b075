#include "output/CloneOntoVoxels.h"

#include <tbb/parallel_reduce.h>
#include <tbb/task_group.h>


namespace {

// Grids up to this many active voxels are walked on the calling thread.
constexpr openvdb::Index64 kSerialVoxels = 1024;
constexpr std::size_t kLeafGrain = 8;

}  // namespace

void PlaceClones(const DistIdTree& tree, MultiClonerWorker<DistIdGrid>& worker) {
  if (tree.activeVoxelCount() <= kSerialVoxels) {
    worker.Walk(tree.cbeginLeaf());
    return;
  }
  // A leaf range splits into ordered halves, so the joins keep voxel order.
  openvdb::tree::LeafManager<const DistIdTree> leaves(tree);
  if (leaves.leafCount() == 0) return;
  tbb::task_group_context context;
  tbb::parallel_reduce(leaves.leafRange(kLeafGrain), worker, tbb::auto_partitioner(), context);
}

BaseObject* CloneOntoVoxels(DistIdGrid::Ptr& grid, BaseObject* existing, const CloneSourceArray& sources,
                            const OutputParam& param) {
  if (!HasDocumentAndGenerator(param)) return nullptr;
  if (sources.Count() <= 0 || !sources[0].object) return nullptr;
  if (!grid || grid->empty()) return nullptr;

  // Converted once here, not per voxel on the workers; freed after the merged
  // object is made, since its pieces refer to them until then.
  CloneShapes shapes;
  if (!shapes.Make(sources, param.doc)) {
    HostPrint(String("Error: Can not Alloc the clone shapes !!!"));
    return nullptr;
  }
  // Sources that all failed to convert (the host had no memory for a copy, or
  // the objects have no geometry) would leave the output empty without a word.
  bool anyShape = false;
  for (Int64 i = 0; i < sources.Count() && !anyShape; ++i) anyShape = shapes.ForVoxel(i, 0, 0) != nullptr;
  if (!anyShape) {
    HostPrint(String("Error: No clone source gives a polygon shape !!!"));
    return nullptr;
  }

  MultiClonerWorker<DistIdGrid> worker(shapes, param);
  PlaceClones(grid->constTree(), worker);
  // A break leaves copies missing: no object rather than half of one.
  if (param.interrupter && param.interrupter->Stopped()) return nullptr;

  worker.merger.interrupter = param.interrupter;
  BaseObject* clones = worker.merger.CreatePolygonObject(existing, true);
  if (!clones) return nullptr;
  HostSetName(clones, String("VoxelClones"));
  HostSendMessage(clones, MSG_UPDATE);
  return clones;
}
