// Writing plain geometry as Wavefront OBJ text.
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

#include "ObjFiles.h"

namespace standin {

namespace {

// A name on one line: line breaks and other control characters would end the statement.
std::string GroupName(const std::string& name) {
  // An empty name becomes "Object". Each control byte, DEL and '#' becomes '_', so "a\nb" is
  // written as "a_b". In OBJ, '#' starts a comment and would cut the name short.
  std::string out = name.empty() ? "Object" : name;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '#') c = '_';
  return out;
}

bool Finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The shortest text that reads back as the same double.
void AppendNumber(std::string& line, double value) {
  char text[32];
  // std::to_chars without a format writes the shortest text that reads back as the same double, so
  // 0.1 is written as "0.1".
  const auto result = std::to_chars(text, text + sizeof(text), value);
  line.push_back(' ');
  line.append(text, result.ptr);
}

void AppendIndex(std::string& line, Int64 index) {
  // 24 bytes hold any Int64 in decimal, sign included, so the conversion always has room.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof(text), index);
  line.push_back(' ');
  line.append(text, result.ptr);
}

Int64 ElementCount(const ObjObject& o) {
  // The count that decides whether an object is written at all. For a point object its points are
  // its elements, and a type not listed here counts as having none.
  switch (o.type) {
    case Opolygon: return static_cast<Int64>(o.polygons.size());
    case Ospline: return static_cast<Int64>(o.segments.size());
    case Opoint: return static_cast<Int64>(o.points.size());
    default: return 0;
  }
}

// Every coordinate finite and every element on its own object's points;
// anything else would make a file that no reader takes.
bool Writable(const std::vector<ObjObject>& objects, std::string* error) {
  for (const ObjObject& o : objects) {
    const Int64 n = static_cast<Int64>(o.points.size());
    for (const Vector& p : o.points) {
      if (!Finite(p)) {
        *error = "non-finite coordinate in \"" + o.name + "\"";
        return false;
      }
    }
    // A corner is valid when it indexes one of this object's own points, 0 ≤ i < n.
    auto inside = [n](Int32 i) { return i >= 0 && i < n; };
    bool ok = true;
    for (const CPolygon& f : o.polygons) ok = ok && inside(f.a) && inside(f.b) && inside(f.c) && inside(f.d);
    Int64 used = 0;
    // Segments take consecutive points in order. Each one needs at least two points, and their
    // counts together may not exceed the points: counts 3 and 2 need five points.
    for (const Segment& s : o.segments) {
      ok = ok && s.count >= 2;
      used += s.count;
    }
    if (!ok || used > n) {
      *error = "\"" + o.name + "\" has elements past its points";
      return false;
    }
  }
  return true;
}

}  // namespace

bool WriteObj(std::ostream& out, const std::vector<ObjObject>& objects, std::string* error) {
  // Everything is checked before the first byte goes out, which is what lets a failure write
  // nothing.
  if (!Writable(objects, error)) return false;
  std::string line;
  line.reserve(1 << 16);
  // Lines gather in one buffer. It goes to the stream whenever it passes 32 KiB, and once more at
  // the end with force set.
  auto flush = [&](bool force) {
    if (force || line.size() > (1 << 15)) {
      out.write(line.data(), static_cast<std::streamsize>(line.size()));
      line.clear();
    }
  };
  line += "# Brickles output\n";
  // Each object's indices are shifted past the points of the objects written before it: after a
  // 4-point object, this object's point 0 is written as 5.
  Int64 base = 1;  // OBJ indices count from 1 over the whole file
  for (const ObjObject& o : objects) {
    // An object without elements is left out whole, vertices included. base is not advanced for
    // it, so the indices of later objects still match the vertices actually written.
    if (ElementCount(o) == 0) continue;
    line += "o " + GroupName(o.name) + "\n";
    for (const Vector& p : o.points) {
      line += 'v';
      AppendNumber(line, p.x);
      AppendNumber(line, p.y);
      AppendNumber(line, p.z);
      line += '\n';
      flush(false);
    }
    if (o.type == Opolygon) {
      for (const CPolygon& f : o.polygons) {
        line += 'f';
        AppendIndex(line, base + f.a);
        AppendIndex(line, base + f.b);
        AppendIndex(line, base + f.c);
        // A triangle is stored with d equal to c, so it gets three corners and a quad gets four.
        if (f.d != f.c) AppendIndex(line, base + f.d);
        line += '\n';
        flush(false);
      }
    } else if (o.type == Ospline) {
      // Each segment starts where the previous one ended. With base 1, counts 3 and 2 give "l 1 2
      // 3" and "l 4 5".
      Int64 start = base;
      for (const Segment& s : o.segments) {
        line += 'l';
        for (Int32 i = 0; i < s.count; ++i) AppendIndex(line, start + i);
        line += '\n';
        start += s.count;
        flush(false);
      }
    } else {
      // Sixteen points a line keeps lines short.
      for (std::size_t i = 0; i < o.points.size(); ++i) {
        // Twenty points with base 1 give one line "p 1 … 16", then "p 17 18 19 20". The last line
        // ends after the final point even when it holds fewer than sixteen.
        if (i % 16 == 0) line += 'p';
        AppendIndex(line, base + static_cast<Int64>(i));
        if (i % 16 == 15 || i + 1 == o.points.size()) line += '\n';
        flush(false);
      }
    }
    base += static_cast<Int64>(o.points.size());
  }
  flush(true);
  // The stream state after the final write reports a failure from any of the earlier writes too.
  if (!out) {
    *error = "write failed";
    return false;
  }
  return true;
}

bool WriteObjFile(const std::string& path, const std::vector<ObjObject>& objects, std::string* error) {
  std::string why;
  // The geometry is validated before the ofstream is opened. Opening with trunc empties an
  // existing file, so unwritable geometry leaves that file untouched.
  if (!Writable(objects, &why)) {
    *error = "cannot write '" + path + "': " + why;
    return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    *error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  if (!WriteObj(out, objects, &why)) {
    *error = "cannot write '" + path + "': " + why;
    return false;
  }
  // close flushes what the stream still holds, so an error at that point shows only in the state
  // check below.
  out.close();
  if (!out) {
    *error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace standin
