#include "voxelize/BuildDistIdTree.h"

#include <openvdb/tools/SignedFloodFill.h>

#include <limits>
#include <memory>

template <typename IdTreeT>
bool BuildDistIdTree(DistIdTree::Ptr* holder, openvdb::FloatTree& distances, const IdTreeT& ids) {
  if (!holder || !*holder) return false;
  // DistId values are not a signed type to the library's flood fill: fill the
  // float tree, then carry the sign of every inactive value over.
  openvdb::tools::signedFloodFill(distances);
  auto packed = std::make_shared<DistIdTree>(distances);  // every value with the invalid id
  packed->root().setBackground(DistIdF(std::numeric_limits<float>::max(), INVALID_IDX), true);

  openvdb::tree::ValueAccessor<const IdTreeT> idAccessor(ids);
  for (auto leaf = packed->beginLeaf(); leaf; ++leaf) {
    const typename IdTreeT::LeafNodeType* idLeaf = idAccessor.probeConstLeaf(leaf->origin());
    DistIdF* values = leaf->buffer().data();
    for (auto voxel = leaf->cbeginValueOn(); voxel; ++voxel) {
      const auto id = idLeaf ? idLeaf->getValue(voxel.pos()) : idAccessor.getValue(voxel.getCoord());
      values[voxel.pos()].id = std::uint32_t(id);
    }
  }
  *holder = std::move(packed);
  return true;
}

template bool BuildDistIdTree<openvdb::Int32Tree>(DistIdTree::Ptr*, openvdb::FloatTree&, const openvdb::Int32Tree&);
template bool BuildDistIdTree<openvdb::UInt32Tree>(DistIdTree::Ptr*, openvdb::FloatTree&,
                                                   const openvdb::UInt32Tree&);
