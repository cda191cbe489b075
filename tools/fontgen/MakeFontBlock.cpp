// MakeFontBlock: turns the readable glyph table (glyphs.txt) into the stroke-font
// block that the plug-in carries, written as a C++ source file.
//
//   MakeFontBlock GLYPHS.txt OUT.cpp
//
// Table format, one entry per line, '#' starts a comment:
//   glyph C  TOKENS...   the glyph of character C (codes 33 to 126, ascending)
//   spare    TOKENS...   points kept in the table that no glyph references
// Tokens, in font units of 1/100 (points fall on a grid of 1/200):
//   x,y                  the next point of the current polyline
//   |                    ends the current polyline
//   arc(cx,cy,rx,ry,a0,a1,n)  n segments along the ellipse from angle a0 to a1
//                        (degrees, anticlockwise when a1 > a0)
// Every polyline becomes strokes between consecutive points; points that round
// to the previous one are dropped. Points are shared between glyphs: the point
// table holds each distinct point once, in order of first use.
//
// Block layout (little-endian, packed): "FONT", int32 version 1, int32 point
// count, int32 glyph count, int32 total index count, the points as float32
// pairs, then per glyph: uint8 code, uint16 index count, uint16 indices.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using GridPoint = std::pair<int, int>;  // in 1/200 of a font unit
constexpr double kGridPerUnit = 200.0;
constexpr double kGridPerTableUnit = 2.0;  // the table writes hundredths

int ToGrid(double tableValue) { return static_cast<int>(std::lround(tableValue * kGridPerTableUnit)); }

struct Glyph {
  int code = 0;
  std::vector<int> indices;  // pairs: one stroke each
  int line = 0;
};

struct Table {
  std::vector<GridPoint> points;
  std::map<GridPoint, int> indexOf;
  std::vector<Glyph> glyphs;
  std::vector<GridPoint> spares;

  int Index(const GridPoint& p) {
    auto found = indexOf.find(p);
    if (found != indexOf.end()) return found->second;
    indexOf.emplace(p, static_cast<int>(points.size()));
    points.push_back(p);
    return static_cast<int>(points.size()) - 1;
  }
};

[[noreturn]] void Fail(int line, const std::string& why) {
  std::fprintf(stderr, "glyph table line %d: %s\n", line, why.c_str());
  std::exit(1);
}

GridPoint ParsePoint(const std::string& token, int line) {
  double x = 0, y = 0;
  char comma = 0, rest = 0;
  if (std::sscanf(token.c_str(), "%lf%c%lf%c", &x, &comma, &y, &rest) != 3 || comma != ',')
    Fail(line, "bad point '" + token + "'");
  if (ToGrid(x) != x * kGridPerTableUnit || ToGrid(y) != y * kGridPerTableUnit) Fail(line, "point off the grid");
  return {ToGrid(x), ToGrid(y)};
}

std::vector<GridPoint> ParseArc(const std::string& token, int line) {
  double cx, cy, rx, ry, a0, a1;
  int n = 0;
  char close = 0;
  if (std::sscanf(token.c_str(), "arc(%lf,%lf,%lf,%lf,%lf,%lf,%d%c", &cx, &cy, &rx, &ry, &a0, &a1, &n, &close) != 8 ||
      close != ')' || n < 1)
    Fail(line, "bad arc '" + token + "'");
  std::vector<GridPoint> out;
  const double pi = std::acos(-1.0);
  for (int i = 0; i <= n; ++i) {
    const double a = (a0 + (a1 - a0) * i / n) * pi / 180.0;
    out.emplace_back(ToGrid(cx + rx * std::cos(a)), ToGrid(cy + ry * std::sin(a)));
  }
  return out;
}

// The points of one entry's polylines; an empty vector ends a polyline.
std::vector<std::vector<GridPoint>> ParsePolylines(std::istringstream& in, int line) {
  std::vector<std::vector<GridPoint>> lines(1);
  std::string token;
  while (in >> token) {
    if (token == "|") {
      lines.emplace_back();
    } else if (token.rfind("arc(", 0) == 0) {
      for (const GridPoint& p : ParseArc(token, line)) lines.back().push_back(p);
    } else {
      lines.back().push_back(ParsePoint(token, line));
    }
  }
  return lines;
}

Table Read(const char* path) {
  std::ifstream file(path);
  if (!file) Fail(0, std::string("cannot open ") + path);
  Table table;
  std::string text;
  int line = 0;
  while (std::getline(file, text)) {
    ++line;
    const std::size_t hash = text.find('#', text.rfind("glyph #", 0) == 0 ? 8 : 0);
    if (hash != std::string::npos) text.resize(hash);
    std::istringstream in(text);
    std::string kind;
    if (!(in >> kind)) continue;
    if (kind == "spare") {
      for (const auto& polyline : ParsePolylines(in, line))
        for (const GridPoint& p : polyline) table.spares.push_back(p);
      continue;
    }
    if (kind != "glyph") Fail(line, "unknown entry '" + kind + "'");
    std::string character;
    if (!(in >> character) || character.size() != 1) Fail(line, "glyph needs one character");
    Glyph glyph;
    glyph.code = static_cast<unsigned char>(character[0]);
    glyph.line = line;
    if (glyph.code < 33 || glyph.code > 126) Fail(line, "code out of range");
    if (!table.glyphs.empty() && glyph.code <= table.glyphs.back().code) Fail(line, "codes must ascend");
    for (const auto& polyline : ParsePolylines(in, line)) {
      std::vector<GridPoint> kept;
      for (const GridPoint& p : polyline)
        if (kept.empty() || kept.back() != p) kept.push_back(p);
      for (std::size_t i = 1; i < kept.size(); ++i) {
        glyph.indices.push_back(table.Index(kept[i - 1]));
        glyph.indices.push_back(table.Index(kept[i]));
      }
    }
    if (glyph.indices.empty()) Fail(line, "glyph without strokes");
    table.glyphs.push_back(std::move(glyph));
  }
  for (const GridPoint& p : table.spares) {
    if (table.indexOf.count(p)) Fail(0, "spare point is used by a glyph");
    table.Index(p);
  }
  return table;
}

void PutInt32(std::vector<std::uint8_t>& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
void PutUInt16(std::vector<std::uint8_t>& out, int v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
}
void PutFloat(std::vector<std::uint8_t>& out, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  PutInt32(out, static_cast<std::int32_t>(bits));
}

std::vector<std::uint8_t> Block(const Table& table) {
  std::vector<std::uint8_t> out = {'F', 'O', 'N', 'T'};
  std::size_t indexCount = 0;
  for (const Glyph& g : table.glyphs) indexCount += g.indices.size();
  PutInt32(out, 1);
  PutInt32(out, static_cast<std::int32_t>(table.points.size()));
  PutInt32(out, static_cast<std::int32_t>(table.glyphs.size()));
  PutInt32(out, static_cast<std::int32_t>(indexCount));
  // Divided in double, so that 18 grid steps is the float nearest 0.09, as a literal 0.09f is.
  for (const GridPoint& p : table.points) {
    PutFloat(out, static_cast<float>(p.first / kGridPerUnit));
    PutFloat(out, static_cast<float>(p.second / kGridPerUnit));
  }
  for (const Glyph& g : table.glyphs) {
    out.push_back(static_cast<std::uint8_t>(g.code));
    PutUInt16(out, static_cast<int>(g.indices.size()));
    for (int i : g.indices) PutUInt16(out, i);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: MakeFontBlock GLYPHS.txt OUT.cpp\n");
    return 2;
  }
  const Table table = Read(argv[1]);
  const std::vector<std::uint8_t> block = Block(table);

  std::size_t indexCount = 0, mostStrokes = 0;
  for (const Glyph& g : table.glyphs) {
    indexCount += g.indices.size();
    mostStrokes = std::max(mostStrokes, g.indices.size() / 2);
  }
  std::fprintf(stderr, "points %zu, glyphs %zu, indices %zu, bytes %zu, most strokes %zu\n", table.points.size(),
               table.glyphs.size(), indexCount, block.size(), mostStrokes);

  std::ostringstream text;
  text << "// The stroke font's block, made by tools/fontgen/MakeFontBlock from\n"
          "// tools/fontgen/glyphs.txt. Do not edit: change the table and run the tool.\n"
          "#include \"source/common/VectorFontData.h\"\n\n"
          "extern const unsigned char VectorFontData[VECTOR_FONT_DATA_SIZE] = {\n";
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (i % 16 == 0) text << "   ";
    char hex[8];
    std::snprintf(hex, sizeof hex, " 0x%02x,", block[i]);
    text << hex;
    if (i % 16 == 15 || i + 1 == block.size()) text << "\n";
  }
  text << "};\n";
  const std::string tmp = std::string(argv[2]) + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << text.str();
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "cannot rename %s to %s\n", tmp.c_str(), argv[2]);
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
