// The runner's printout of an object hierarchy, one object a line.
#include "ObjFiles.h"

namespace standin {

void PrintSceneTree(const BaseObject* top, std::FILE* out) {
  const HostFunctionTable* table = Host::Get().Table();
  std::vector<std::pair<const BaseObject*, int>> stack;
  if (top) stack.push_back({top, 0});
  while (!stack.empty()) {
    const auto [o, depth] = stack.back();
    stack.pop_back();
    std::fprintf(out, "%*sdepth %d  \"%s\"  type %d  points %d  polygons %d\n", 2 * depth, "", depth,
                 NameOf(o).c_str(), int(TypeOf(o)), int(table->tagElementCount(o, Tpoint)),
                 int(table->tagElementCount(o, Tpolygon)));
    const std::vector<BaseObject*> children = ChildrenOf(o);
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back({*c, depth + 1});
  }
}

}  // namespace standin
