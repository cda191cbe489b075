// Per-point lists of contributions, for smoothing passes that run over the
// points in parallel yet add up each point's terms in exactly the order a
// serial pass over the polygons or edges would: every contribution carries a
// key that grows with that serial order, and each point's list is sorted by it.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "source/common/BaseThreadInterrupter.h"
#include "source/common/HostArray.h"

class PointLists {
 public:
  // Points per task of the parallel passes; also how often they test for a break.
  static constexpr Int64 kGrain = 16384;

  // Lists for points 0 .. pointCount-1. forEach(item, emit) calls emit(point,
  // key) for every contribution of item; it is called twice per item (once to
  // count, once to store), from worker threads. Keys order the contributions
  // of one point. False when the host has no memory or the user broke off.
  template <typename ForEachT>
  bool Build(Int32 pointCount, Int64 itemCount, ForEachT&& forEach, BaseThreadInterrupter* interrupter);

  Int64 Begin(Int32 point) const { return starts_[point]; }
  Int64 End(Int32 point) const { return starts_[point + 1]; }
  UInt32& Key(Int64 j) { return keys_[j].value; }
  UInt32 Key(Int64 j) const { return keys_[j].value; }

  // Calls body(begin, end) over sub-ranges of [0, count) on worker threads,
  // the calling thread included; false when a user break was seen.
  template <typename BodyT>
  static bool ForRanges(Int64 count, BaseThreadInterrupter* interrupter, BodyT&& body);

 private:
  // Left uninitialised by HostArray::Resize: every slot is written by the fill.
  struct Slot {
    Slot() {}  // NOLINT: deliberately no clear
    UInt32 value;
  };
  HostArray<Int64> starts_;  // pointCount + 1 entries; point p's keys are [starts_[p], starts_[p + 1])
  HostArray<Slot> keys_;
};

template <typename BodyT>
bool PointLists::ForRanges(Int64 count, BaseThreadInterrupter* interrupter, BodyT&& body) {
  if (interrupter && interrupter->wasInterrupted()) return false;
  tbb::task_group_context context;
  tbb::parallel_for(
      tbb::blocked_range<Int64>(0, count, kGrain),
      [&](const tbb::blocked_range<Int64>& range) {
        if (interrupter && interrupter->wasInterrupted()) return;
        body(range.begin(), range.end());
      },
      tbb::simple_partitioner(), context);
  return !(interrupter && interrupter->Stopped());
}

template <typename ForEachT>
bool PointLists::Build(Int32 pointCount, Int64 itemCount, ForEachT&& forEach, BaseThreadInterrupter* interrupter) {
  if (!starts_.Resize(Int64(pointCount) + 1)) return false;
  Int64* starts = starts_.Data();
  for (Int64 p = 0; p <= pointCount; ++p) starts[p] = 0;

  // Count, then turn the counts into each list's end.
  const bool counted = ForRanges(itemCount, interrupter, [&](Int64 begin, Int64 end) {
    for (Int64 i = begin; i < end; ++i)
      forEach(i, [starts](Int32 point, UInt32) { __atomic_fetch_add(&starts[point], 1, __ATOMIC_RELAXED); });
  });
  if (!counted) return false;
  Int64 total = 0;
  for (Int64 p = 0; p < pointCount; ++p) starts[p] = total += starts[p];
  starts[pointCount] = total;
  if (!keys_.Resize(total)) return false;

  // Store from each end downwards; every start then lands on its list's first slot.
  Slot* keys = keys_.Data();
  const bool stored = ForRanges(itemCount, interrupter, [&](Int64 begin, Int64 end) {
    for (Int64 i = begin; i < end; ++i)
      forEach(i, [starts, keys](Int32 point, UInt32 key) {
        keys[__atomic_sub_fetch(&starts[point], 1, __ATOMIC_RELAXED)].value = key;
      });
  });
  if (!stored) return false;

  // Lists are mostly short (a point's edges): insertion sort, except for the
  // rare point that many polygons share.
  return ForRanges(pointCount, interrupter, [&](Int64 begin, Int64 end) {
    for (Int64 p = begin; p < end; ++p) {
      const Int64 first = starts[p], last = starts[p + 1];
      if (last - first > 32) {
        std::sort(keys + first, keys + last, [](const Slot& x, const Slot& y) { return x.value < y.value; });
        continue;
      }
      for (Int64 j = first + 1; j < last; ++j) {
        const UInt32 key = keys[j].value;
        Int64 k = j;
        for (; k > first && keys[k - 1].value > key; --k) keys[k].value = keys[k - 1].value;
        keys[k].value = key;
      }
    }
  });
}
