// The shared core of the surface builders: extracts the isosurface of the
// build's grid and writes it into a new host polygon object.
#pragma once

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/DistId.h"
#include "source/common/Host.h"

// Extracts the surface where the grid's distances cross `isoValue` (in the
// grid's distance encoding) with the grid library's volume-to-mesh extractor
// and the given adaptivity (0 to 1), and writes it into a new polygon object:
// the points its polygons use, in the extractor's order, in world units
// (index-space points times `voxelSize`, plus `offset`), polygons reversed
// unless `flip` is nonzero; a triangle repeats its third written corner. A
// null or empty grid gives an empty object. Null, after a console line, when
// the object cannot be made or sized or the extractor fails; null, with
// nothing left over, after a user break (tested on interrupter, when given,
// after the extraction and while the object is written).
BaseObject* ExtractSurfaceObject(const DistIdGrid::Ptr& grid, const Vector& voxelSize, const Vector& offset,
                                 double isoValue, double adaptivity, Int32 flip,
                                 BaseThreadInterrupter* interrupter = nullptr);

// Names the object, gives it the Phong tag (angle limit 80 degrees), tells the
// host that it changed and answers it; after a user break seen on interrupter
// (when given) frees it instead and answers null.
BaseObject* FinishSurfaceObject(BaseObject* object, const char* name, BaseThreadInterrupter* interrupter = nullptr);

// One extracted polygon as written: (w0, w1, w2, w3) reversed unless `flip`,
// and a quad whose w3 names no point (not below `pointCount`) is the triangle
// (w0, w1, w2). Triangles come in as w3 = INVALID_IDX.
CPolygon WindPolygon(UInt32 w0, UInt32 w1, UInt32 w2, UInt32 w3, UInt32 pointCount, Int32 flip);
