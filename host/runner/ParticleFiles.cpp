#include "ParticleFiles.h"

#include "TextLines.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace standin {

namespace {

constexpr Int64 kMaxParticles = std::numeric_limits<Int32>::max();

struct Reader {
  std::istream& in;
  std::string name;
  std::string* error;
  LineSource lines{in};
  Int64 line = 0;
  bool failed = false;  // a line too long: *error says so

  bool Fail(const std::string& why, Int64 at) const {
    *error = name + (at > 0 ? ":" + std::to_string(at) : std::string()) + ": " + why;
    return false;
  }
  // The next line: true; false at the end, or after a line too long (failed).
  bool NextLine(std::string& text) {
    const LineSource::Read read = lines.Next(text);
    if (read == LineSource::Read::End) return false;
    ++line;
    if (read == LineSource::Read::TooLong) failed = !Fail(LineTooLong() + ": not a particle file", line);
    return !failed;
  }
};

bool Finite(const EmitterParticle& p) {
  return std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.position.z) &&
         std::isfinite(p.radius) && p.radius >= 0.0;
}

bool Add(Reader& r, std::vector<EmitterParticle>* particles, EmitterParticle p, Int64 at) {
  if (!Finite(p)) return r.Fail("a coordinate or radius that is not a finite number (or a negative radius)", at);
  if (Int64(particles->size()) >= kMaxParticles) return r.Fail("more particles than an emitter holds", at);
  p.id = static_cast<UInt32>(particles->size());
  particles->push_back(p);
  return true;
}

// "x y z [radius]" per line; blank lines and lines starting with '#' are skipped.
bool ReadText(Reader& r, std::string text, std::vector<EmitterParticle>* particles) {
  do {
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos || text[start] == '#') continue;
    std::istringstream fields(text);
    double v[4];
    int n = 0;
    std::string word;
    while (fields >> word) {
      if (n == 4) return r.Fail("more than four numbers (x y z [radius])", r.line);
      char* end = nullptr;
      v[n] = std::strtod(word.c_str(), &end);
      if (end == word.c_str() || *end) return r.Fail("'" + word + "' is not a number", r.line);
      ++n;
    }
    if (n < 3) return r.Fail("fewer than three numbers (x y z [radius])", r.line);
    EmitterParticle p;
    p.position = Vector(v[0], v[1], v[2]);
    p.radius = n == 4 ? v[3] : kDefaultParticleRadius;
    if (!Add(r, particles, p, r.line)) return false;
  } while (r.NextLine(text));
  return !r.failed;
}

struct PlyProperty {
  std::string name;
  int size = 0;        // bytes in a binary file
  bool real = false;   // float or double
  bool sign = true;
};

bool PropertyType(const std::string& type, PlyProperty* p) {
  static const struct {
    const char* names[2];
    int size;
    bool real, sign;
  } kTypes[] = {{{"char", "int8"}, 1, false, true},     {{"uchar", "uint8"}, 1, false, false},
                {{"short", "int16"}, 2, false, true},   {{"ushort", "uint16"}, 2, false, false},
                {{"int", "int32"}, 4, false, true},     {{"uint", "uint32"}, 4, false, false},
                {{"float", "float32"}, 4, true, true},  {{"double", "float64"}, 8, true, true}};
  for (const auto& t : kTypes)
    if (type == t.names[0] || type == t.names[1]) {
      p->size = t.size;
      p->real = t.real;
      p->sign = t.sign;
      return true;
    }
  return false;
}

double Decode(const unsigned char* bytes, const PlyProperty& p) {
  if (p.real) {
    if (p.size == 4) {
      float f;
      std::memcpy(&f, bytes, 4);
      return f;
    }
    double d;
    std::memcpy(&d, bytes, 8);
    return d;
  }
  UInt64 u = 0;
  for (int i = p.size - 1; i >= 0; --i) u = (u << 8) | bytes[i];
  if (p.sign && p.size < 8 && (u >> (8 * p.size - 1)) & 1) return double(Int64(u) - (Int64(1) << (8 * p.size)));
  return double(u);
}

// Bytes from the stream's position to its end; -1 when it cannot seek.
Int64 RemainingBytes(std::istream& in) {
  const std::istream::pos_type here = in.tellg();
  if (here == std::istream::pos_type(-1) || !in.seekg(0, std::ios::end)) {
    in.clear();
    return -1;
  }
  const std::istream::pos_type end = in.tellg();
  in.seekg(here);
  return end == std::istream::pos_type(-1) ? -1 : Int64(end - here);
}

// How a PLY header's lines before end_header ended in CR: alone, or with an LF.
struct HeaderEnds {
  int crAlone = 0, crLf = 0;
  void Count(LineSource::End end) {
    crAlone += end == LineSource::End::Cr;
    crLf += end == LineSource::End::CrLf;
  }
};

// Whether an LF right after end_header's CR ends that line (CRLF) rather than
// being the binary data's first byte; false with *error when nothing tells.
// The file's length tells where nothing but the vertices follows them (or
// empty elements); otherwise the header's other lines do, where all that end
// in CR end alike.
bool LfEndsHeader(Reader& r, const HeaderEnds& ends, Int64 dataBytes, bool* lfEnds) {
  const Int64 left = dataBytes >= 0 ? RemainingBytes(r.in) : -1;
  if (left >= 0 && (left == dataBytes || left == dataBytes + 1)) {
    *lfEnds = left == dataBytes + 1;
    return true;
  }
  if ((ends.crAlone > 0) != (ends.crLf > 0)) {
    *lfEnds = ends.crLf > 0;
    return true;
  }
  return r.Fail(
      "where the binary data begin cannot be told: end_header ends in CR and an LF follows, which may end the line "
      "or be the data's first byte, and neither the file's length nor the other header lines' ends decide it",
      r.line);
}

// The vertices of a PLY file; the vertex element must be the first one.
bool ReadPly(Reader& r, LineSource::End plyLineEnd, std::vector<EmitterParticle>* particles) {
  std::string text, format;
  Int64 count = -1;
  std::vector<PlyProperty> properties;
  bool inVertex = false, ended = false, laterElementsEmpty = true;
  // Each line's end is its own (writers mix them): a CR followed by LF ends a
  // line with both, but end_header's LF may be the binary data's first byte.
  HeaderEnds ends;
  ends.Count(plyLineEnd);
  r.lines.TakeLfAfterCr(false);
  while (r.NextLine(text)) {
    std::istringstream words(text);
    std::string keyword;
    words >> keyword;
    if (keyword == "end_header") {
      ended = true;
      break;
    }
    const bool crLf = r.lines.LastEnd() == LineSource::End::Cr && r.lines.TakeLf();
    ends.Count(crLf ? LineSource::End::CrLf : r.lines.LastEnd());
    if (keyword == "format") {
      std::string version;
      words >> format >> version;
      if (format != "ascii" && format != "binary_little_endian")
        return r.Fail("PLY format '" + format + "' is not read (ascii or binary_little_endian)", r.line);
    } else if (keyword == "element") {
      std::string element;
      words >> element;
      if (count < 0 && element != "vertex") return r.Fail("the PLY file's first element is not 'vertex'", r.line);
      inVertex = count < 0;
      if (inVertex && !(words >> count && count >= 0 && count <= kMaxParticles))
        return r.Fail("the vertex count is not a number of particles an emitter holds", r.line);
      Int64 later = -1;
      if (!inVertex && !(words >> later && later == 0)) laterElementsEmpty = false;
    } else if (keyword == "property" && inVertex) {
      std::string type;
      PlyProperty p;
      words >> type;
      if (type == "list") return r.Fail("a list property among the vertex properties", r.line);
      if (!PropertyType(type, &p)) return r.Fail("unknown property type '" + type + "'", r.line);
      words >> p.name;
      properties.push_back(p);
    }
  }
  if (r.failed) return false;
  if (!ended) return r.Fail("the PLY header has no end_header", r.line);
  if (format.empty()) return r.Fail("the PLY header names no format", 0);
  int x = -1, y = -1, z = -1, radius = -1;
  for (int i = 0; i < int(properties.size()); ++i) {
    const std::string& n = properties[std::size_t(i)].name;
    if (n == "x") x = i;
    if (n == "y") y = i;
    if (n == "z") z = i;
    if (n == "radius") radius = i;
  }
  if (x < 0 || y < 0 || z < 0) return r.Fail("the vertices have no x, y and z properties", 0);
  if (count <= 0) return r.Fail("the PLY file holds no vertices", 0);
  std::vector<double> values(properties.size(), 0.0);
  int recordSize = 0;
  for (const PlyProperty& p : properties) recordSize += p.size;
  if (r.lines.LastEnd() == LineSource::End::Cr && r.lines.LfFollows()) {
    // An ASCII file's data are lines: an LF there cannot begin one.
    bool lfEnds = true;
    if (format != "ascii" && !LfEndsHeader(r, ends, laterElementsEmpty ? count * recordSize : -1, &lfEnds))
      return false;
    if (lfEnds) r.lines.TakeLf();
  }
  r.lines.TakeLfAfterCr(true);
  // The declared count is only a claim: room for no more vertices than the
  // rest of the file can hold (an ASCII vertex takes at least a digit and a
  // separator per property); none reserved when the stream cannot tell.
  const Int64 left = RemainingBytes(r.in);
  const Int64 perVertex = format == "ascii" ? 2 * Int64(properties.size()) : Int64(recordSize);
  if (left > 0 && perVertex > 0) particles->reserve(std::size_t(std::min(count, left / perVertex)));
  std::vector<unsigned char> record(static_cast<std::size_t>(recordSize));
  for (Int64 k = 0; k < count; ++k) {
    if (format == "ascii") {
      if (!r.NextLine(text))
        return r.failed ? false : r.Fail("the file ends before its vertex " + std::to_string(k + 1), 0);
      std::istringstream words(text);
      for (double& v : values)
        if (!(words >> v)) return r.Fail("a vertex with too few numbers", r.line);
    } else {
      if (!r.in.read(reinterpret_cast<char*>(record.data()), recordSize))
        return r.Fail("the file ends before its vertex " + std::to_string(k + 1), 0);
      int at = 0;
      for (std::size_t i = 0; i < properties.size(); ++i) {
        values[i] = Decode(record.data() + at, properties[i]);
        at += properties[i].size;
      }
    }
    EmitterParticle p;
    p.position = Vector(values[std::size_t(x)], values[std::size_t(y)], values[std::size_t(z)]);
    p.radius = radius >= 0 ? values[std::size_t(radius)] : kDefaultParticleRadius;
    if (!Add(r, particles, p, format == "ascii" ? r.line : 0)) return false;
  }
  return true;
}

}  // namespace

bool ReadParticles(std::istream& in, const std::string& name, std::vector<EmitterParticle>* particles,
                   std::string* error) {
  particles->clear();
  Reader r{in, name, error};
  std::string first;
  if (!r.NextLine(first)) return r.failed ? false : r.Fail("the file is empty", 0);
  if (first == "ply") {
    if (!ReadPly(r, r.lines.LastEnd(), particles)) return false;
  } else if (!ReadText(r, first, particles)) {
    return false;
  }
  if (particles->empty()) return r.Fail("the file holds no particles", 0);
  return true;
}

bool ReadParticleFile(const std::string& path, std::vector<EmitterParticle>* particles, std::string* error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *error = "cannot read '" + path + "': it is a folder";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return false;
  }
  return ReadParticles(in, path, particles, error);
}

}  // namespace standin
