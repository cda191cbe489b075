#include "output/CreateSplineOb.h"

#include <algorithm>
#include <cstring>
#include <limits>

BaseObject* CreateSplineOb(SplineArray& array, Int32 type) {
  const Int64 n = array.points.Count();
  Int32 error = 0;
  BaseObject* spline = nullptr;
  if (n > std::numeric_limits<Int32>::max()) {
    error = 1;
  } else {
    array.CloseSegment();  // without memory for the record the points stay unsegmented
    // A segment may only cover points the object has.
    Int64 covered = 0, segments = 0;
    for (; segments < array.segments.Count() && covered + array.segments[segments].count <= n; ++segments)
      covered += array.segments[segments].count;
    if (!(spline = HostAllocSplineObject(static_cast<Int32>(n), type))) {
      error = 1;
    } else if (!HostResizeGeometry(spline, static_cast<Int32>(n), static_cast<Int32>(segments))) {
      error = 2;
    } else if (n > 0 && !HostTagDataWrite(spline, Tpoint)) {
      error = 3;
    } else if (segments > 0 && !HostTagDataWrite(spline, Tsegment)) {
      error = 4;
    } else {
      // Counts as the object holds them, which need not be what was asked for.
      const Int64 points = std::min<Int64>(n, HostTagElementCount(spline, Tpoint));
      const Int64 records = std::min<Int64>(segments, HostTagElementCount(spline, Tsegment));
      if (points > 0)
        std::memcpy(HostTagDataWrite(spline, Tpoint), array.points.Data(), sizeof(Vector) * points);
      if (records > 0)
        std::memcpy(HostTagDataWrite(spline, Tsegment), array.segments.Data(), sizeof(Segment) * records);
      HostSendMessage(spline, MSG_UPDATE);
      return spline;
    }
  }
  HostPrint(MakeCountMessage(" CreateSplineOb Error ", error));
  HostFreeObject(spline);
  return nullptr;
}
