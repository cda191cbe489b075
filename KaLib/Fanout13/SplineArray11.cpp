/*
 * Makes SplineArray objects by placement new in host memory and destroys them before freeing the
 * block.
 */
#include "KaLib/Fanout13/SplineArray11.h"

#include <new>

SplineArray* NewSplineArray() {
  void* block = HostAlloc(sizeof(SplineArray), true);
  return block ? new (block) SplineArray() : nullptr;
}

void DeleteSplineArray(SplineArray*& array) {
  if (!array) return;
  array->~SplineArray();
  HostFree(array);
  array = nullptr;
}
