// Wavefront OBJ files as the runner's scene input and output, and the
// runner's other scene helpers. Reading and writing work on plain geometry
// (ObjObject); making host objects of it and collecting a host hierarchy back
// into it are separate steps, so that each can be tested alone.
#pragma once

#include <cstdio>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "StandinHost.h"

namespace standin {

// One object's geometry, in the units of the file (world units).
struct ObjObject {
  std::string name;
  Int32 type = Opolygon;           // Opolygon (faces), Ospline (lines) or Opoint (points)
  std::vector<Vector> points;
  std::vector<CPolygon> polygons;  // Opolygon: a triangle repeats c as d
  std::vector<Segment> segments;   // Ospline: open segments over consecutive points
};

// Why reading stopped, and on which line (1-based; 0: the file as a whole).
struct ObjError {
  Int64 line = 0;
  std::string message;
  std::string Text(const std::string& fileName) const;  // "file:line: message"
};

enum class ObjGeometry { Required, Optional };

// Reads OBJ text. Per `o`/`g` group, faces (corners v, v/vt, v/vt/vn or v//vn;
// a negative index counts back from the latest vertex) make one polygon
// object holding only the vertices they use, in file order; faces of more
// than four corners are fanned into triangles. Each `l` line is one open
// segment of the group's spline, each `p` a point of its point object. A file
// whose vertices no element uses is one point object of all of them.
// Objects before any group take defaultName. Nothing is sized from numbers
// in the file: every array grows with what was actually read. With
// ObjGeometry::Required a file without any geometry is an error.
bool ReadObj(std::istream& in, const std::string& defaultName, std::vector<ObjObject>* objects, ObjError* error,
             ObjGeometry geometry = ObjGeometry::Required);
// The same for a file; the error text names the file and the line.
bool ReadObjFile(const std::string& path, std::vector<ObjObject>* objects, std::string* error,
                 ObjGeometry geometry = ObjGeometry::Required);

// Host objects of what was read: the one object, or a null named name with
// one child per object. Null when the host cannot make them.
BaseObject* NewObjInput(const std::vector<ObjObject>& objects, const std::string& name);

// The geometry of a hierarchy as a viewer shows it, in world units: every
// object placed by its global matrix, splines as open segments (a closed one
// repeats its first point), cube and sphere primitives as polygons, and an
// instance as its linked object with that object's children, standing where
// the instance stands. Objects without elements are left out. Elements that
// index past their object's points are dropped and counted in *dropped.
std::vector<ObjObject> CollectDrawnGeometry(const BaseObject* top, Int64* dropped);

// Writes one `o` group per object: its vertices, then `f` (three corners when
// c == d), `l` or `p` elements. Fails, writing nothing, on a non-finite coordinate.
bool WriteObj(std::ostream& out, const std::vector<ObjObject>& objects, std::string* error);
bool WriteObjFile(const std::string& path, const std::vector<ObjObject>& objects, std::string* error);

// One line per object of the hierarchy, depth first: depth, name, host type,
// point count, polygon count.
void PrintSceneTree(const BaseObject* top, std::FILE* out);

// The input used when the user gives none: a torus of 2048 quads, major
// radius 100 and tube radius 35 world units, named "Torus".
BaseObject* NewDefaultShape();

}  // namespace standin
