// The level-set voxelizer (voxelizer 2): a narrow-band signed distance field
// of the records of the flat input record, 3 voxels wide on either side of the
// surface, negative inside, in voxel units, each band voxel with the index of
// its closest record in the polygons array.
//
// Segments count as segments (the degenerate triangle a, b, b); with
// edgesOnly, a triangle or quad counts as its sides alone. Records with a
// corner index out of range or a corner that is not finite are skipped and
// counted on the console.
#pragma once

#include <openvdb/openvdb.h>

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/HostArray.h"
#include "voxelize/BandMemory.h"
#include "source/common/MeshInput.h"
#include "voxelize/VoxelizeRequest.h"

// Replaces the tree held by tree with the level set (see BuildDistIdTree), as
// request asks:
//  points, records  the input record's points (voxel index space), its
//                   polygons and segments
//  interrupter      a break leaves the held tree as it was
//  band             changes nothing here: the library's conversion floods a
//                   fixed distance and builds its own band of 3 voxels
//  edgesOnly        measure polygons by their sides
//  threaded         not read: the library's conversion always uses the worker threads
// False, doing nothing, when there are no points; when the conversion would
// not fit in the memory the host has free (a console line with the estimate
// and a voxel size that fits); when no record is left to convert because
// they lie beyond the reach of 32-bit voxel indices (a console line); and when
// memory ran out all the same (a console line; the held tree stays).
// Otherwise true, also after a break (the held tree stays).
bool MeshToDistIdGrid(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& records,
                      const VoxelizeRequest& request, DistIdTree::Ptr& tree);

// What a conversion of these records on the given number of the scheduler's
// threads takes at its peak: the leaves and nodes of the band's trees, and
// each thread's private trees and the set-up whatever the voxel size.
class LevelSetBandEstimate final : public BandEstimate {
 public:
  LevelSetBandEstimate(const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& records, bool edgesOnly,
                       int threads, BaseThreadInterrupter* interrupter)
      : points_(points), records_(records), edgesOnly_(edgesOnly), threads_(threads), interrupter_(interrupter) {}
  bool Bytes(double scale, double enough, double* bytes) const override;

 private:
  const HostArray<MeshPoint>& points_;
  const HostArray<MeshPolygon>& records_;
  const bool edgesOnly_;
  const int threads_;
  BaseThreadInterrupter* interrupter_;
};

// The library carries ids outward from the surface by each voxel's neighbours,
// which near the edges and corners of a mesh can settle on a record that is
// not the closest. Each pass gives every band voxel (an active voxel of
// distances where ids has a leaf) the closest of the records that it and its
// 26 neighbours held before the pass, ties to the lower index; the first pass
// measures the whole band, each later one only the voxels around the last
// one's changes, and the repair stops after four passes or a pass that
// changes nothing. Distances stay as they are. False after a break, the ids
// then as the last whole pass left them.
bool RepairClosestRecords(openvdb::Int32Tree& ids, const openvdb::FloatTree& distances,
                          const HostArray<MeshPoint>& points, const HostArray<MeshPolygon>& records, bool edgesOnly,
                          BaseThreadInterrupter* interrupter);
