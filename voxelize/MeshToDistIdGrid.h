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

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/HostArray.h"
#include "source/common/MeshInput.h"

// Replaces the tree held by *holder with the level set (see BuildDistIdTree).
//  points       the input record's points, in voxel index space
//  records      its polygons and segments
//  interrupter  the build's break test; a break leaves the holder's tree as it was
//  band         the band radius, in voxels. The library's conversion floods a
//               fixed distance and builds its own band of 3 voxels, so the
//               radius changes nothing here.
//  edgesOnly    measure polygons by their sides
// False, doing nothing, when there are no points; otherwise true, also after a
// break or when memory ran out (a console line; the holder keeps its tree).
bool MeshToDistIdGrid(const HostArray<MeshPoint>* points, const HostArray<MeshPolygon>* records,
                      DistIdTree::Ptr* holder, BaseThreadInterrupter* interrupter, double band, bool edgesOnly);
