/*
 * Copies a source tree's active voxels into a target wherever a rule on the two distances picks
 * the source; the two entry points share one walk and differ only in that rule.
 */
#include "source/common/TreeMerge.h"

#include <cmath>

namespace {

template <typename Rule>
void MergeVoxels(DistIdTree& target, const DistIdTree& source, Rule takeSource) {
  openvdb::tree::ValueAccessor<DistIdTree> accessor(target);
  for (auto leaf = source.cbeginLeaf(); leaf; ++leaf) {
    for (auto voxel = leaf->cbeginValueOn(); voxel; ++voxel) {
      const openvdb::Coord& xyz = voxel.getCoord();
      const DistIdF& s = *voxel;
      // A taken voxel becomes active in target, even where target held only background.
      if (takeSource(accessor.getValue(xyz).distance, s.distance)) accessor.setValueOn(xyz, s);
    }
  }
}

}  // namespace

void MergeCachedTreeMin(DistIdTree& target, const DistIdTree& source) {
  MergeVoxels(target, source, [](float t, float s) { return t > s; });
}

void MergeCachedTreeJoin(DistIdTree& target, const DistIdTree& source) {
  MergeVoxels(target, source, JoinRuleTakesSource);
}
