// Pieces of the build that stand on their own: the dependence list, the clone
// sources, and the tables that pick a voxelizer and an output builder.
#pragma once

#include "output/OutputParam.h"
#include "source/common/DistId.h"
#include "source/RuverIdavid/BuildSettings.h"

struct MeshInput;

// The status text: the kept trees' megabytes and the host's memory figure.
String StatusText(Int64 treeBytes, UInt64 hostBytes);

// The text as one console line.
void PrintLine(const char* text);

// Adds every descendant of object (not object itself) to the generator's dependence list.
void AddDependenceRecursive(BaseObject* generator, BaseObject* object, HierarchyHelp* help);

// One record for object and each of its following siblings; when none could be
// kept, one record without an object. False (nothing appended) for a null
// object, and false when a record could not be kept (no host memory).
bool FillCloneSources(CloneSourceArray& sources, BaseObject* object);

// Runs the voxelizer chosen by its number into the fresh tree: 0 dual, 1 scan,
// 2 level set with ids, 3 clip, 4 nd-scan, 5 particles and points (of the
// document's particle system too), -1 the shader linked in parameters. 6, and
// any number outside -1 to 6, voxelizes nothing by design. The voxelizer is
// asked by one request made from the settings, which alone decides whether
// worker threads may help. False when the voxelizer refused the work (it says
// why on the console) or was broken off.
bool RunVoxelizer(Int32 voxelizer, const BuildSettings& settings, const HostContainer& parameters,
                  BaseDocument* document, BaseObject* inputClone, MeshInput& input, DistIdTree::Ptr& freshTree, BaseThreadInterrupter& interrupter);

// Runs the output builder of mode out: 0 the voxel cloner, 1 to 4 and any
// value outside 0 to 12 the per-voxel builder, 5 points, 6 voxel cubes, 7 and
// 10 the surface builders, 9 tetrahedra, 11 spheres. Null for 8 and 12, which
// have no builder (the build makes mode 8's null object, and mode 4's when it
// gets none), and for a mode the table does not list.
BaseObject* RunOutputBuilder(Int32 out, DistIdGrid::Ptr& grid, const CloneSourceArray& sources,
                             const OutputParam& param, const PolygonizeParam& polygonize, const Vector& voxelSize);
