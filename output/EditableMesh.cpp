/*
 * Fills an EditableMesh from a host object's point and polygon tags: points writable for moving in
 * place, polygons read only, counts checked before either array is fetched.
 */
#include "output/EditableMesh.h"

bool OpenEditableMesh(BaseObject* object, EditableMesh* mesh) {
  if (!object || !mesh) return false;
  mesh->pointCount = HostTagElementCount(object, Tpoint);
  mesh->polygonCount = HostTagElementCount(object, Tpolygon);
  if (mesh->pointCount <= 0 || mesh->polygonCount <= 0) return false;
  mesh->points = static_cast<Vector*>(HostTagDataWrite(object, Tpoint));
  mesh->polygons = static_cast<const CPolygon*>(HostTagDataRead(object, Tpolygon));
  return mesh->points && mesh->polygons;
}
