// Pieces of the build that stand on their own: the dependence list, the clone
// sources, and the tables that pick a voxelizer and an output builder.
#pragma once

#include "output/OutputParam.h"
#include "source/DistId.h"
#include "source/RuverIdavid/BuildSettings.h"

struct MeshInput;

// The status text: the kept trees' megabytes and the host's memory figure.
String StatusText(Int64 treeBytes, UInt64 hostBytes);

// The text as one console line.
void PrintLine(const char* text);

// Adds every descendant of object (not object itself) to the generator's dependence list.
void AddDependenceRecursive(BaseObject* generator, BaseObject* object, HierarchyHelp* help);

// One record for object and each of its following siblings; when none could be
// kept, one record without an object. False (nothing appended) for a null object.
bool FillCloneSources(CloneSourceArray& sources, BaseObject* object);

// Runs the voxelizer chosen by its number into the fresh tree. A voxelizer that
// is not there leaves the tree empty. False when the voxelizer refused the
// work (it says why on the console).
bool RunVoxelizer(Int32 voxelizer, const BuildSettings& settings, BaseObject* inputClone, MeshInput& input,
                  DistIdTree::Ptr& freshTree, BaseThreadInterrupter& interrupter);

// Runs the output builder of mode out; null when it builds nothing (modes 8 and
// 12 have no builder).
BaseObject* RunOutputBuilder(Int32 out, DistIdGrid::Ptr& grid, const CloneSourceArray& sources,
                             const OutputParam& param, const PolygonizeParam& polygonize, const Vector& voxelSize);
