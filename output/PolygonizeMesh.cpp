/*
 * Builds the two surface outputs, which differ only in iso level and smoothing. Each extracts the
 * grid's isosurface as a new polygon object, smooths its points in place when iterations are
 * positive, and then names and finishes it.
 */
#include "output/PolygonizeMesh.h"

#include "output/RelaxMesh.h"
#include "output/SurfaceExtraction.h"
#include "output/TaubinSmooth.h"

// Extracts at isoValue + 0.0001 and then applies Taubin smoothing with strength and passBand.
BaseObject* PolygonizeMesh(DistIdGrid::Ptr& grid, BaseObject* /*ignored*/, const Vector& voxelSize,
                           const PolygonizeParam& param) {
  BaseObject* mesh =
      ExtractSurfaceObject(grid, voxelSize, param.offset, param.isoValue + 0.0001, param.adaptivity, param.flip);
  if (!mesh) return nullptr;
  // A smoothing that refuses leaves the extracted points.
  if (param.iterations > 0) TaubinSmooth(mesh, param.strength, param.passBand, param.iterations);
  FinishSurfaceObject(mesh, "PolygonizeMesh");
  return mesh;
}

// Takes the same path at the exact isoValue, but smooths with the edge-length relaxation and its
// borderFactor.
BaseObject* Polygonize2Mesh(DistIdGrid::Ptr& grid, BaseObject* /*ignored*/, const Vector& voxelSize,
                            const PolygonizeParam& param) {
  BaseObject* mesh =
      ExtractSurfaceObject(grid, voxelSize, param.offset, param.isoValue, param.adaptivity, param.flip);
  if (!mesh) return nullptr;
  // RelaxMesh's result is not checked, so the object is returned whatever the relaxation did.
  if (param.iterations > 0) RelaxMesh(mesh, param.strength, param.borderFactor, param.iterations);
  FinishSurfaceObject(mesh, "Polygonize2Mesh");
  return mesh;
}
