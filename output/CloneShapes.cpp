#include "output/CloneShapes.h"

#include "OrnLib/Merger/ConvertedCopy.h"

CloneShapes::~CloneShapes() {
  for (Shape& shape : shapes_)
    if (shape.owned) HostFreeObject(shape.object);
}

bool CloneShapes::Make(const CloneSourceArray& sources, BaseDocument* document) {
  sources_ = &sources;
  if (!shapes_.Reserve(sources.Count())) return false;
  for (Int64 i = 0; i < sources.Count(); ++i) {
    Shape shape;
    BaseObject* source = sources[i].object;
    if (source && HostIsOfType(source, Opolygon)) {
      shape.object = source;
    } else if (source) {
      shape.object = MakeConvertedCopy(source, document);
      shape.owned = shape.object != nullptr;
    }
    shapes_.Append(shape);  // room was reserved
  }
  return true;
}
