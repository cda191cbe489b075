/*
 * Builds the per-source shape table once: non-polygon sources are converted into owned copies
 * whose shapes are read, and the destructor frees those copies.
 */
#include "output/CloneShapes.h"

#include "OrnLib/Merger/ConvertedCopy.h"

CloneShapes::~CloneShapes() {
  for (Entry& entry : entries_) HostFreeObject(entry.copy);
}

bool CloneShapes::Make(const CloneSourceArray& sources, BaseDocument* document) {
  sources_ = &sources;
  if (!entries_.Resize(sources.Count())) return false;
  for (Int64 i = 0; i < sources.Count(); ++i) {
    Entry& entry = entries_[i];
    BaseObject* source = sources[i].object;
    if (source && !HostIsOfType(source, Opolygon)) source = entry.copy = MakeConvertedCopy(source, document);
    entry.valid = entry.shape.Read(source);
  }
  return true;
}
