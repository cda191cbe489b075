// The point collector of the spline output: points in the order they were
// added (world units) and the segments that cover them so far.
#pragma once

#include "source/common/Host.h"
#include "source/common/HostArray.h"

struct SplineArray {
  HostArray<Vector> points;
  HostArray<Segment> segments;
  HostArray<Vector> tangents;  // kept empty: the spline output makes linear splines only
  Int64 segmentedCount = 0;    // points already covered by segments
  bool dirty = false;

  // One open segment over the points added since the last one; false when
  // there is no such point or no memory for the record.
  bool CloseSegment() {
    const Int64 n = points.Count();
    if (n == segmentedCount) return false;
    if (!segments.Append({static_cast<Int32>(n - segmentedCount), false})) return false;
    segmentedCount = n;
    return true;
  }
};

// A spline array on the host's heap; null without memory.
SplineArray* NewSplineArray();
void DeleteSplineArray(SplineArray*& array);  // ignores null
