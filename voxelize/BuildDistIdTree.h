// Packs a level set and the tree of ids that goes with it into one DistIdTree:
// the level set's band voxels with their signed distance (voxel units) and the
// id at the same voxel; every other voxel and tile reads (FLT_MAX, invalid id)
// outside the surface and (-FLT_MAX, invalid id) inside.
#pragma once

#include <openvdb/openvdb.h>

#include "source/common/DistId.h"

// Replaces the tree held by *holder with the packed tree. False, changing
// nothing, when there is no holder or it holds no tree. The distances' inactive
// values are first set by the library's signed flood fill (a level set the
// library made is unchanged by it). Ids are copied bit for bit; a voxel whose
// id tree holds a tile there takes the tile's value. The new tree goes into
// the holder only once it is complete.
template <typename IdTreeT>
bool BuildDistIdTree(DistIdTree::Ptr* holder, openvdb::FloatTree& distances, const IdTreeT& ids);

extern template bool BuildDistIdTree<openvdb::Int32Tree>(DistIdTree::Ptr*, openvdb::FloatTree&,
                                                         const openvdb::Int32Tree&);
extern template bool BuildDistIdTree<openvdb::UInt32Tree>(DistIdTree::Ptr*, openvdb::FloatTree&,
                                                          const openvdb::UInt32Tree&);
