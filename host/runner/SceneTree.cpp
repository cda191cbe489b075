// The runner's printout of an object hierarchy, one object a line, and of names.
#include "ObjFiles.h"

namespace standin {

namespace {

// The length of the well-formed UTF-8 sequence of a printable character at
// text[i], or 0: a stray or cut byte, an overlong form, a surrogate, or one of
// the C1 controls (U+0080 to U+009F), which a terminal obeys like ESC.
std::size_t PrintableSequence(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  const unsigned lead = byte(i);
  std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 0;
  if (lead > 0xf4) length = 0;
  unsigned code = length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f : lead & 0x07;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(i + k) & 0x3f);
  }
  const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (length == 0 || code < least[length] || code > 0x10ffff || (code >= 0xd800 && code < 0xe000) || code < 0xa0)
    return 0;
  return length;
}

}  // namespace

std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte >= 0x80 && PrintableSequence(text, i) > 0) {
      const std::size_t length = PrintableSequence(text, i);
      out.append(text, i, length);
      i += length - 1;
    } else if (byte < 0x20 || byte >= 0x7f) {
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else {
      out += text[i];
    }
  }
  return out;
}

void PrintSceneTree(const BaseObject* top, std::FILE* out) {
  const HostFunctionTable* table = Host::Get().Table();
  std::vector<std::pair<const BaseObject*, int>> stack;
  if (top) stack.push_back({top, 0});
  while (!stack.empty()) {
    const auto [o, depth] = stack.back();
    stack.pop_back();
    std::fprintf(out, "%*sdepth %d  \"%s\"  type %d  points %d  polygons %d\n", 2 * depth, "", depth,
                 Printable(NameOf(o)).c_str(), int(TypeOf(o)), int(table->tagElementCount(o, Tpoint)),
                 int(table->tagElementCount(o, Tpolygon)));
    const std::vector<BaseObject*> children = ChildrenOf(o);
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back({*c, depth + 1});
  }
}

}  // namespace standin
