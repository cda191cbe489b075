// The frame a document stands at, counted by the host from its time and frame rate.
#pragma once

#include "source/common/Host.h"

inline Int32 DocumentFrame(const BaseDocument* document) {
  return HostBaseTimeToFrame(HostGetDocumentTime(document), static_cast<double>(HostGetDocumentFps(document)));
}
