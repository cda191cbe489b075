// The shape placed for each clone source, read once before the walk: the
// source itself when it is a polygon object, otherwise one polygon copy of it
// made up front on the building thread and shared by every voxel that picks
// that source. The walk then adds shapes without asking the host per voxel.
#pragma once

#include "OrnLib/Merger/PolyMerger.h"
#include "output/OutputParam.h"

class CloneShapes {
 public:
  CloneShapes() = default;
  ~CloneShapes();  // frees the copies made here
  CloneShapes(const CloneShapes&) = delete;
  CloneShapes& operator=(const CloneShapes&) = delete;

  // One shape per record of sources (none for a record without an object or
  // whose copy could not be made or read). document: where copies of sources
  // outside any document are made. False when the host has no memory for the
  // table.
  bool Make(const CloneSourceArray& sources, BaseDocument* document);

  // The shape for voxel (x, y, z), picked as the clone source is picked; null: none.
  const PolyMerger::Shape* ForVoxel(Int64 x, Int64 y, Int64 z) const {
    const Entry& entry = entries_[sources_->IndexForVoxel(x, y, z)];
    return entry.valid ? &entry.shape : nullptr;
  }

 private:
  struct Entry {
    PolyMerger::Shape shape;
    bool valid = false;
    BaseObject* copy = nullptr;  // made here; the shape refers to its arrays
  };
  const CloneSourceArray* sources_ = nullptr;
  HostArray<Entry> entries_;
};
