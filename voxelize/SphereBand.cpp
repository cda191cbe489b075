#include "voxelize/SphereBand.h"

#include <openvdb/tree/NodeManager.h>
#include <tbb/parallel_sort.h>

#include <limits>
#include <new>

#include "source/common/TreeRelease.h"

namespace {

using LeafT = DistIdTree::LeafNodeType;
constexpr int kLeafDim = int(LeafT::DIM);
constexpr float kOutside = SphereBand::kHalfWidth;  // never written: the library's background
constexpr float kInside = -SphereBand::kHalfWidth;  // deeper than R - 2, inactive
// Leaf visits listed at once: 16 bytes each.
constexpr std::size_t kVisitBudget = std::size_t(1) << 21;

// One leaf that one sphere of the batch reaches.
struct Visit {
  openvdb::Coord origin;
  std::uint32_t sphere;  // index in the batch; the top bit: the whole leaf lies deeper than R - 2
  bool operator<(const Visit& o) const {
    if (origin != o.origin) return origin < o.origin;
    return sphere < o.sphere;
  }
};
constexpr std::uint32_t kWholeLeafInside = 0x80000000u;

// The sphere's bounds and squared band limits, computed as the library does.
struct Reach {
  openvdb::Coord lo, hi;
  double max2, min2;
  explicit Reach(const SphereBand::Sphere& s) {
    const double w = SphereBand::kHalfWidth, max = s.radius + w;
    max2 = max * max;
    const double inner = std::max(0.0, s.radius - w);
    min2 = inner * inner;
    for (int i = 0; i < 3; ++i) {
      lo[i] = int(std::floor(s.centre[i] - max));
      hi[i] = int(std::ceil(s.centre[i] + max));
    }
  }
};

inline int LeafOrigin(int v) { return v & ~(kLeafDim - 1); }
inline double Square(double v) { return v * v; }

std::size_t LeafSpan(const Reach& r, int axis) {
  return std::size_t((LeafOrigin(r.hi[axis]) - LeafOrigin(r.lo[axis])) / kLeafDim + 1);
}

// The leaves the sphere's band or inside reaches, appended to visits. The
// squared distance grows with the distance along each axis also when rounded,
// so a leaf's nearest and farthest voxels bound every voxel's.
void ListVisits(const SphereBand::Sphere& s, std::uint32_t index, std::vector<Visit>& visits) {
  const Reach reach(s);
  double nearest[3][64], farthest[3][64];  // per axis and leaf: least and most squared offset
  int origins[3][64];
  int spans[3];
  for (int i = 0; i < 3; ++i) {
    spans[i] = int(LeafSpan(reach, i));
    for (int k = 0; k < spans[i]; ++k) {
      const int o = LeafOrigin(reach.lo[i]) + k * kLeafDim;
      origins[i][k] = o;
      double least = std::numeric_limits<double>::max(), most = 0.0;
      for (int c = o; c < o + kLeafDim; ++c) {
        const double d = Square(c - s.centre[i]);
        least = std::min(least, d);
        most = std::max(most, d);
      }
      nearest[i][k] = least;
      farthest[i][k] = most;
    }
  }
  for (int a = 0; a < spans[0]; ++a)
    for (int b = 0; b < spans[1]; ++b) {
      const double nearXY = nearest[0][a] + nearest[1][b], farXY = farthest[0][a] + farthest[1][b];
      for (int c = 0; c < spans[2]; ++c) {
        if (nearXY + nearest[2][c] >= reach.max2) continue;
        const bool inside = farXY + farthest[2][c] <= reach.min2;
        visits.push_back({openvdb::Coord(origins[0][a], origins[1][b], origins[2][c]),
                          index | (inside ? kWholeLeafInside : 0u)});
      }
    }
}

// A leaf's voxels while spheres are written into it.
struct LeafValues {
  float distance[LeafT::SIZE];
  std::uint32_t id[LeafT::SIZE];
  LeafT::NodeMaskType active;
  bool touched = false;

  void Load(const LeafT* leaf) {
    active.setOff();
    touched = leaf != nullptr;
    for (openvdb::Index i = 0; i < LeafT::SIZE; ++i) {
      distance[i] = leaf ? leaf->getValue(i).distance : kOutside;
      id[i] = leaf ? leaf->getValue(i).id : INVALID_IDX;
    }
    if (leaf) active = leaf->getValueMask();
  }

  // One sphere over the leaf at origin, voxel by voxel as the library writes it.
  void Write(const SphereBand::Sphere& s, const openvdb::Coord& origin) {
    const Reach reach(s);
    openvdb::CoordBBox box(origin, origin.offsetBy(kLeafDim - 1));
    box.intersect(openvdb::CoordBBox(reach.lo, reach.hi));
    for (int x = box.min().x(); x <= box.max().x(); ++x) {
      const double x2 = Square(x - s.centre[0]);
      for (int y = box.min().y(); y <= box.max().y(); ++y) {
        const double x2y2 = x2 + Square(y - s.centre[1]);
        for (int z = box.min().z(); z <= box.max().z(); ++z) {
          const double x2y2z2 = x2y2 + Square(z - s.centre[2]);
          const openvdb::Index i = LeafT::coordToOffset(openvdb::Coord(x, y, z));
          if (x2y2z2 >= reach.max2 || (!active.isOn(i) && distance[i] < 0.0f)) continue;
          touched = true;
          if (x2y2z2 <= reach.min2) {
            active.setOff(i);
            distance[i] = kInside;
            id[i] = INVALID_IDX;
            continue;
          }
          const float d = static_cast<float>(std::sqrt(x2y2z2) - s.radius);
          if (d < distance[i]) {
            active.setOn(i);
            distance[i] = d;
            id[i] = s.id;
          }
        }
      }
    }
  }

  bool AllInside() const {
    if (!active.isOff()) return false;
    for (float d : distance)
      if (d != kInside) return false;
    return true;
  }

  void Store(LeafT& leaf) const {
    for (openvdb::Index i = 0; i < LeafT::SIZE; ++i) leaf.setValueOnly(i, DistIdF(distance[i], id[i]));
    leaf.setValueMask(active);
  }
};

// What writing one leaf came to.
struct LeafOutcome {
  enum Kind : std::uint8_t { kUnchanged, kNewLeaf, kInsideTile } kind = kUnchanged;
  LeafT* leaf = nullptr;  // kNewLeaf: not yet in the tree, owned here
};

void DeleteNewLeaves(std::vector<LeafOutcome>& outcomes, std::size_t from) noexcept {
  for (std::size_t k = from; k < outcomes.size(); ++k) {
    delete outcomes[k].leaf;
    outcomes[k].leaf = nullptr;
  }
}

// The library's signed flood fill for DistId values (which it does not take
// as a signed type): every inactive value takes the side of the value before
// it in scan order, leaves first, then tiles from their children's end values.
struct FloodFillSides {
  DistIdF inside{-std::numeric_limits<float>::max(), INVALID_IDX};
  DistIdF outside{std::numeric_limits<float>::max(), INVALID_IDX};

  static bool Negative(const DistIdF& v) { return v.distance < 0.0f; }

  void operator()(LeafT& leaf) const {
    const LeafT::NodeMaskType& mask = leaf.getValueMask();
    DistIdF* values = leaf.buffer().data();
    const openvdb::Index first = mask.findFirstOn();
    if (first >= LeafT::SIZE) {
      leaf.fill(Negative(values[0]) ? inside : outside);
      return;
    }
    ScanTable(mask, [&](openvdb::Index i) { return Negative(values[i]); },
              [&](openvdb::Index i, bool in) { values[i] = in ? inside : outside; }, LeafT::LOG2DIM,
              Negative(values[first]));
  }

  template <typename NodeT>
  void operator()(NodeT& node) const {
    const auto& children = node.getChildMask();
    auto* table = const_cast<typename NodeT::UnionType*>(node.getTable());
    const openvdb::Index first = children.findFirstOn();
    if (first >= NodeT::NUM_VALUES) {
      const DistIdF v = Negative(table[0].getValue()) ? inside : outside;
      for (openvdb::Index i = 0; i < NodeT::NUM_VALUES; ++i) table[i].setValue(v);
      return;
    }
    ScanTable(children, [&](openvdb::Index i) { return Negative(table[i].getChild()->getLastValue()); },
              [&](openvdb::Index i, bool in) { table[i].setValue(in ? inside : outside); }, NodeT::LOG2DIM,
              Negative(table[first].getChild()->getFirstValue()));
  }

  void operator()(DistIdTree::RootNodeType& root) const {
    using ChildT = DistIdTree::RootNodeType::ChildNodeType;
    std::vector<std::pair<openvdb::Coord, const ChildT*>> children;
    for (auto it = root.cbeginChildOn(); it; ++it) children.emplace_back(it.getCoord(), &*it);
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    const int dim = int(ChildT::DIM);
    for (std::size_t k = 1; k < children.size(); ++k) {
      const openvdb::Coord a = children[k - 1].first, b = children[k].first;
      if (a.x() != b.x() || a.y() != b.y() || b.z() - a.z() == dim) continue;  // not a gap along one z line
      if (!Negative(children[k - 1].second->getLastValue()) || !Negative(children[k].second->getFirstValue()))
        continue;
      for (openvdb::Coord c(a.x(), a.y(), a.z() + dim); c.z() != b.z(); c.z() += dim) root.addTile(c, inside, false);
    }
    root.setBackground(outside, false);
  }

 private:
  // Walks a node's dim^3 table in x, y, z order; a set entry gives the side,
  // every other entry is filled with the side of the last set one before it
  // along its z line, or of its y or x line's start.
  template <typename MaskT, typename IsNegative, typename Fill>
  static void ScanTable(const MaskT& set, IsNegative negative, Fill fill, openvdb::Index log2dim, bool start) {
    const openvdb::Index dim = openvdb::Index(1) << log2dim;
    bool xIn = start;
    for (openvdb::Index x = 0; x < dim; ++x) {
      const openvdb::Index x00 = x << (2 * log2dim);
      if (set.isOn(x00)) xIn = negative(x00);
      bool yIn = xIn;
      for (openvdb::Index y = 0; y < dim; ++y) {
        const openvdb::Index xy0 = x00 + (y << log2dim);
        if (set.isOn(xy0)) yIn = negative(xy0);
        bool zIn = yIn;
        for (openvdb::Index z = 0; z < dim; ++z) {
          const openvdb::Index xyz = xy0 + z;
          if (set.isOn(xyz)) {
            zIn = negative(xyz);
          } else {
            fill(xyz, zIn);
          }
        }
      }
    }
  }
};

}  // namespace

SphereBand::SphereBand(BaseThreadInterrupter* interrupter)
    : tree_(std::make_shared<DistIdTree>(DistIdF(kOutside))), interrupter_(interrupter) {}

SphereBand::~SphereBand() { ReleaseTree(tree_); }

bool SphereBand::AddBatch(const std::vector<Sphere>& spheres) {
  std::vector<Visit> visits;
  std::vector<std::size_t> starts;  // first visit of each leaf
  std::vector<LeafOutcome> outcomes;
  for (std::size_t first = 0; first < spheres.size();) {
    if (Stopped()) return false;
    // As many spheres as fit the budget, at least one.
    std::size_t end = first, planned = 0;
    while (end < spheres.size()) {
      const Reach r(spheres[end]);
      const std::size_t leaves = LeafSpan(r, 0) * LeafSpan(r, 1) * LeafSpan(r, 2);
      if (end > first && planned + leaves > kVisitBudget) break;
      planned += leaves;
      ++end;
    }
    visits.clear();
    visits.reserve(planned);
    for (std::size_t k = first; k < end; ++k) ListVisits(spheres[k], std::uint32_t(k - first), visits);
    tbb::parallel_sort(visits.begin(), visits.end());
    starts.clear();
    for (std::size_t k = 0; k < visits.size(); ++k)
      if (k == 0 || visits[k].origin != visits[k - 1].origin) starts.push_back(k);
    starts.push_back(visits.size());

    // Every leaf written once, over the threads; the tree's shape does not
    // change meanwhile, so leaves already in it are written in place.
    const std::size_t leafCount = starts.size() - 1;
    outcomes.assign(leafCount, LeafOutcome());
    const Sphere* batch = spheres.data() + first;
    try {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, leafCount), [&](const tbb::blocked_range<std::size_t>& r) {
        LeafValues values;
        for (std::size_t g = r.begin(); g != r.end(); ++g) {
          if (g % 64 == 0 && Stopped()) return;
          const openvdb::Coord origin = visits[starts[g]].origin;
          bool wholeInside = false;
          for (std::size_t k = starts[g]; k < starts[g + 1] && !wholeInside; ++k)
            wholeInside = (visits[k].sphere & kWholeLeafInside) != 0;
          LeafT* existing = tree_->probeLeaf(origin);
          // A whole leaf inside a sphere stays inside whatever else reaches it.
          if (wholeInside) {
            outcomes[g].kind = LeafOutcome::kInsideTile;
            continue;
          }
          // Outside a leaf only tiles: an inside one takes no sphere.
          if (!existing && tree_->getValue(origin).distance < 0.0f) continue;
          values.Load(existing);
          for (std::size_t k = starts[g]; k < starts[g + 1]; ++k) values.Write(batch[visits[k].sphere], origin);
          if (!values.touched) continue;
          if (values.AllInside()) {
            outcomes[g].kind = LeafOutcome::kInsideTile;
          } else if (existing) {
            values.Store(*existing);
          } else {
            outcomes[g].leaf = new LeafT(origin, DistIdF(kOutside));
            outcomes[g].kind = LeafOutcome::kNewLeaf;
            values.Store(*outcomes[g].leaf);
          }
        }
      });
      if (Stopped()) {
        DeleteNewLeaves(outcomes, 0);
        return false;
      }
      openvdb::tree::ValueAccessor<DistIdTree> accessor(*tree_);
      for (std::size_t g = 0; g < leafCount; ++g) {
        LeafOutcome& o = outcomes[g];
        if (o.kind == LeafOutcome::kNewLeaf) {
          accessor.addLeaf(o.leaf);  // the tree owns it once added; a failure leaves it here
          o.leaf = nullptr;
        } else if (o.kind == LeafOutcome::kInsideTile) {
          accessor.addTile(1, visits[starts[g]].origin, DistIdF(kInside), false);  // frees a leaf there
        }
      }
    } catch (...) {
      DeleteNewLeaves(outcomes, 0);
      throw;
    }
    first = end;
  }
  return true;
}

void SphereBand::Finish(DistIdTree::Ptr* holder) {
  openvdb::tree::NodeManager<DistIdTree> nodes(*tree_);
  nodes.foreachBottomUp(FloodFillSides());
  // Inactive values of plus or minus the old background take the new one's.
  tree_->root().setBackground(DistIdF(std::numeric_limits<float>::max(), INVALID_IDX), true);
  ReleaseTree(*holder);
  *holder = std::move(tree_);
}
