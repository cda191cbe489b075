/*
 * Explains in a sentence why a build found nothing to use. KindsOf sorts an input hierarchy into
 * the kinds of object the voxelizers read. WhyNothingRead checks those counts against what the
 * chosen voxelizer reads and, when nothing matches, lists what the input does hold.
 * WhyNoSourceMerges does the same for clone sources, none of which holds polygons to merge. An
 * empty string means there is nothing to explain.
 */
#include "UnreadInput.h"

#include "ObjFiles.h"

namespace standin {

namespace {

Int64 CountOf(const BaseObject* object, Int32 tag) {
  // A negative count is taken as none.
  return std::max<Int64>(0, Host::Get().Table()->tagElementCount(object, tag));
}

std::string Counted(Int64 count, const char* one, const char* many) {
  // 1 takes the singular ("1 instance"); any other count, 0 included, takes the plural ("2
  // instances").
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "a null", "a point object", ...: what a clone source is, for a sentence.
std::string KindOf(const BaseObject* object) {
  switch (TypeOf(object)) {
    case Opolygon: return "a polygon object without polygons";
    case Ospline: return "a spline";
    case Oline: return "a line object";
    case Opoint: return "a point object";
    case Onull: return "a null";
    case Oinstance: return "an instance";
    case Oemitter: return "an emitter";
    default: return "an object of type " + std::to_string(TypeOf(object));
  }
}

}  // namespace

InputKinds KindsOf(const BaseObject* input) {
  InputKinds kinds;
  // Walks the hierarchy depth first with an explicit stack. Null entries, the input itself
  // included, are skipped, and every descendant is counted.
  std::vector<const BaseObject*> stack{input};
  while (!stack.empty()) {
    const BaseObject* o = stack.back();
    stack.pop_back();
    if (!o) continue;
    for (const BaseObject* c : ChildrenOf(o)) stack.push_back(c);
    switch (TypeOf(o)) {
      case Opolygon: kinds.polygonObjects += CountOf(o, Tpolygon) > 0; break;
      case Ospline:
      // A spline or line object counts only with at least two points, the fewest that make an
      // edge.
      case Oline: kinds.lineObjects += CountOf(o, Tpoint) >= 2; break;
      case Opoint: kinds.pointObjects += CountOf(o, Tpoint) > 0; break;
      case Oemitter:
      case Otpgroup:
      case Otpgrouplink: ++kinds.particleSources; break;
      case Oinstance: ++kinds.instances; break;
      default: break;
    }
  }
  return kinds;
}

std::string WhyNothingRead(Int32 voxelizer, const std::string& voxelizerName, const InputKinds& kinds) {
  // What each voxelizer reads: voxelizers 0, 2 and 3 gather the mesh with the
  // particles' trails, 1 and 4 scan polygon objects, 5 makes spheres.
  const bool meshes = voxelizer == 0 || voxelizer == 2 || voxelizer == 3;
  const bool scans = voxelizer == 1 || voxelizer == 4;
  const bool spheres = voxelizer == 5;
  // Any voxelizer number outside 0 to 5 gets no explanation.
  if (!meshes && !scans && !spheres) return std::string();
  // Only the kinds this voxelizer reads are summed. For example, voxelizer 5 with 2 polygon
  // objects and nothing else gives read = 0, so the message names the 2 polygon objects.
  const Int64 read = (meshes || scans ? kinds.polygonObjects : 0) + (meshes ? kinds.lineObjects : 0) +
                     (spheres ? kinds.pointObjects : 0) + (meshes || spheres ? kinds.particleSources : 0) +
                     (meshes || spheres ? kinds.instances : 0);
  if (read > 0) return std::string();

  const char* reads = meshes ? "polygon objects, splines, line objects and particles"
                             : scans ? "polygon objects" : "particles and point objects";
  std::string why = voxelizerName + " reads " + reads + ", and the input holds none";
  std::vector<std::string> held;
  if (kinds.polygonObjects > 0)
    held.push_back(Counted(kinds.polygonObjects, "polygon object", "polygon objects") + " (read by voxelizers 0 to 4)");
  if (kinds.lineObjects > 0)
    held.push_back(Counted(kinds.lineObjects, "spline or line object", "splines or line objects") +
                   " (read by voxelizers 0, 2 and 3)");
  if (kinds.pointObjects > 0)
    held.push_back(Counted(kinds.pointObjects, "point object", "point objects") + " (read by voxelizer 5)");
  if (kinds.particleSources > 0)
    held.push_back(Counted(kinds.particleSources, "particle source", "particle sources") +
                   " (read by voxelizers 0, 2, 3 and 5)");
  if (kinds.instances > 0)
    held.push_back(Counted(kinds.instances, "instance", "instances") + " (followed by voxelizers 0, 2, 3 and 5)");
  // The items are joined as ": it holds A", ": it holds A and B" or ": it holds A, B and C".
  for (std::size_t i = 0; i < held.size(); ++i)
    why += (i == 0 ? ": it holds " : i + 1 == held.size() ? " and " : ", ") + held[i];
  return why;
}

// A polygon source merges when it, or one of its direct polygon children, holds a polygon; one
// such source is enough for an empty result.
std::string WhyNoSourceMerges(const std::vector<const BaseObject*>& sources) {
  std::string kinds;
  for (const BaseObject* source : sources) {
    if (TypeOf(source) == Opolygon) {
      Int64 polygons = CountOf(source, Tpolygon);
      for (const BaseObject* child : ChildrenOf(source))
        if (TypeOf(child) == Opolygon) polygons += CountOf(child, Tpolygon);
      if (polygons > 0) return std::string();
    }
    // Each source that merges nothing is named, with Printable escaping its name; a polygon source
    // reaching this line holds no polygons, which KindOf words as such.
    kinds += (kinds.empty() ? ": \"" : ", \"") + Printable(NameOf(source)) + "\" is " + KindOf(source);
  }
  return "none of the clone sources is a polygon object that holds polygons" + kinds;
}

}  // namespace standin
