// Where an instance object shows the object it links. The plug-in gathers an
// instance by this rule and the host draws it (and writes it to OBJ files) by
// the same one, so that voxels land where the user sees the geometry.
#pragma once

#include "HostTypes.h"

// The linked object stands at the instance's global matrix: the linked
// object's own matrix (where the original stands) is not applied. Its points
// are placed by the returned matrix; its children, where they are shown, keep
// their local matrices below it.
constexpr Matrix InstancePlacement(const Matrix& instanceGlobal, const Matrix& /*linkedLocal*/) {
  return instanceGlobal;
}
