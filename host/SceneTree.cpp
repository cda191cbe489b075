// The runner's printout of an object hierarchy, one object a line, and of names.
#include "ObjFiles.h"

namespace standin {

// Backslash, newline and tab become two-character escapes, and other control bytes and 0x7f become
// \x plus two lowercase hex digits, so a name with odd bytes still prints on one line. For
// example, byte 0x1b gives kHex[1] and kHex[11], which is "\x1b".
std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // The unsigned cast keeps bytes at or above 0x80 from comparing as negative, so UTF-8 bytes
    // pass through unchanged instead of being escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else {
      out += c;
    }
  }
  return out;
}

// A null top prints nothing.
void PrintSceneTree(const BaseObject* top, std::FILE* out) {
  const HostFunctionTable* table = Host::Get().Table();
  std::vector<std::pair<const BaseObject*, int>> stack;
  if (top) stack.push_back({top, 0});
  while (!stack.empty()) {
    const auto [o, depth] = stack.back();
    stack.pop_back();
    // Printing "" at width 2*depth indents each line by two spaces per level.
    std::fprintf(out, "%*sdepth %d  \"%s\"  type %d  points %d  polygons %d\n", 2 * depth, "", depth,
                 Printable(NameOf(o)).c_str(), int(TypeOf(o)), int(table->tagElementCount(o, Tpoint)),
                 int(table->tagElementCount(o, Tpolygon)));
    const std::vector<BaseObject*> children = ChildrenOf(o);
    // Children are pushed last to first so the first child is popped first, which gives a
    // depth-first, parent-before-children order without recursion.
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back({*c, depth + 1});
  }
}

}  // namespace standin
