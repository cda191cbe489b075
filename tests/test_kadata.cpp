// The keyed value container: getters by stored kind, the tree's shape and
// invariants against std::map, ownership of payloads, running out of memory,
// and the built-in check case that the plug-in registers with Catch.
#include <catch2/catch.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "OrnLib/KaData.h"
#include "OrnLib/KaDataNode.h"
#include "StandinHost.h"
#include "source/UnitTests.h"

namespace {

// The check case that this program links in runs under Catch like any other
// case, so the host's table has to be in place before Catch starts.
const bool g_hostReady = (HostSetTable(standin::Host::Get().Table()), true);

// Cases compare this count before and after their work to show that every host block they made was
// freed again.
Int64 LiveBlocks() { return standin::Host::Get().LiveBlocks(); }

// ---------------------------------------------------------------------------
// The invariant checker: walks the nodes and answers the first broken rule
// (empty when the tree is sound), and the keys in order.
struct TreeWalk {
  // The container being checked, kept only to build the walk from.
  const KaData& data;
  const KaDataNode* root;
  // Filled in order by the walk: each child's keys, then the separator key that follows that
  // child. A sound tree therefore yields strictly ascending keys.
  std::vector<Int32> keys;
  // Leaf nodes in left-to-right order; their first and last entries are checked against the root's
  // parent and rightmost links.
  std::vector<const KaDataNode*> leaves;
  // Set to the depth of the first leaf reached; every later leaf must sit at that same depth.
  int leafDepth = -1;
  std::string error;

  // Keeps only the first message, so the report names the earliest rule the walk broke, and later
  // calls cannot overwrite it.
  void Fail(const std::string& what) {
    if (error.empty()) error = what;
  }

  // low and high are exclusive bounds taken from the parent's separator keys; a null pointer means
  // there is no bound on that side. The walk stops as soon as one rule has failed.
  void Walk(const KaDataNode* node, int depth, const Int32* low, const Int32* high) {
    if (!error.empty()) return;
    const bool isRoot = node == root;
    if (node->count > node->capacity) return Fail("more items than slots");
    // Only the root may have a slot count other than kKaNodeSlots; the root leaf grows through
    // smaller sizes, as the constructor checks further down.
    if (!isRoot && node->capacity != kKaNodeSlots) return Fail("a non-root node without 6 slots");
    if (!isRoot && node->count == 0) return Fail("an empty non-root node");
    for (int k = 0; k < node->count; ++k) {
      const Int32 key = node->items[k].key;
      if (k > 0 && node->items[k - 1].key >= key) return Fail("keys out of order in a node");
      if ((low && key <= *low) || (high && key >= *high)) return Fail("a key outside its parent's range");
    }
    if (node->leaf) {
      if (leafDepth < 0) leafDepth = depth;
      if (depth != leafDepth) return Fail("leaves at different depths");
      for (int k = 0; k < node->count; ++k) keys.push_back(node->items[k].key);
      leaves.push_back(node);
      return;
    }
    const auto* internal = static_cast<const KaDataInternal*>(node);
    // An internal node holding count keys has count + 1 children, so c runs up to and including
    // count.
    for (int c = 0; c <= node->count; ++c) {
      const KaDataNode* child = internal->children[c];
      if (!child) return Fail("a missing child");
      if (child->parent != node || child->position != c) return Fail("a child with a wrong parent or position");
      // Child c lies strictly between separators c-1 and c. For a root with keys {6}, child 0 gets
      // the range (none, 6) and child 1 gets (6, none).
      Walk(child, depth + 1, c > 0 ? &node->items[c - 1].key : low, c < node->count ? &node->items[c].key : high);
      if (c < node->count) keys.push_back(node->items[c].key);
    }
  }

  // For an empty container the root is null, so no walk runs and error stays empty.
  explicit TreeWalk(const KaData& d) : data(d), root(d.RootNode()) {
    if (!root) return;
    Walk(root, 0, nullptr, nullptr);
    if (!error.empty()) return;
    if (root->leaf) {
      // A root leaf marks itself as its own parent.
      if (root->parent != root) Fail("a root leaf that is not its own parent");
      if (root->capacity != 1 && root->capacity != 2 && root->capacity != 4 && root->capacity != 6)
        Fail("a root leaf of another size than 1, 2, 4 or 6");
      return;
    }
    const auto* top = static_cast<const KaDataRoot*>(root);
    // An internal root stores the leftmost leaf in its parent field, and its rightmost field must
    // point at the last leaf.
    if (root->parent != leaves.front()) Fail("an internal root whose parent is not the leftmost leaf");
    if (top->rightmost != leaves.back()) Fail("rightmost is not the last leaf");
    // size is compared with every key the walk collected, both the keys in leaves and the
    // separators held in internal nodes.
    if (top->size != keys.size()) Fail("size differs from the items in the tree");
  }
};

// The keys of the root, then of each of its children, for a tree of two levels.
using Levels = std::vector<std::vector<Int32>>;
// The root must not be null. The function reads only the root and its direct children, so it suits
// trees of at most two levels.
Levels Shape(const KaData& data) {
  const KaDataNode* root = data.RootNode();
  auto keys = [](const KaDataNode* node) {
    std::vector<Int32> out;
    for (int k = 0; k < node->count; ++k) out.push_back(node->items[k].key);
    return out;
  };
  Levels levels{keys(root)};
  if (!root->leaf)
    for (int c = 0; c <= root->count; ++c) levels.push_back(keys(static_cast<const KaDataInternal*>(root)->children[c]));
  return levels;
}

double StoredReal(const KaData& data, Int32 id) { return data.GetReal(id); }
// Reads back values stored as matrices, whose offset x holds the id, for use as Mismatch's reader.
double StoredOffsetX(const KaData& data, Int32 id) { return data.GetMatrix(id).off.x; }

// Compares the container with the map it should mirror; empty when they agree.
std::string Mismatch(const KaData& data, const std::map<Int32, double>& expected,
                     double (*read)(const KaData&, Int32) = StoredReal) {
  TreeWalk walk(data);
  if (!walk.error.empty()) return walk.error;
  std::vector<Int32> keys;
  for (const auto& entry : expected) keys.push_back(entry.first);
  // Because walk.keys is an in-order listing and std::map iterates in ascending order, a direct
  // vector comparison checks both the set of keys and their order.
  if (walk.keys != keys) return "keys differ from the map's";
  if (data.GetCount() != static_cast<Int64>(keys.size())) return "count differs from the map's";
  for (const auto& [key, value] : expected) {
    // Exact comparison is intended: a value is stored once and read back without any arithmetic.
    if (read(data, key) != value) return "value of " + std::to_string(key) + " differs";
    // For each key whose next id is absent from the map, that id must not be found either. The
    // INT32_MAX guard keeps key + 1 from overflowing.
    if (key < INT32_MAX && !expected.count(key + 1) && data.Find(key + 1)) return "a missing id is found";
  }
  return std::string();
}

std::vector<Int32> Ascending(int n) {
  std::vector<Int32> ids(n);
  std::iota(ids.begin(), ids.end(), 1);
  return ids;
}
std::vector<Int32> Descending(int n) {
  std::vector<Int32> ids = Ascending(n);
  std::reverse(ids.begin(), ids.end());
  return ids;
}
// From both ends towards the middle: every insertion lands next to the last but one.
std::vector<Int32> ZigZag(int n) {
  std::vector<Int32> ids;
  // Takes ids alternately from the two ends. For n = 5 this gives 0, 4, 1, 3, 2; the hi != lo test
  // keeps the middle id of an odd n from being pushed twice.
  for (int lo = 0, hi = n - 1; lo <= hi; ++lo, --hi) {
    ids.push_back(lo);
    if (hi != lo) ids.push_back(hi);
  }
  return ids;
}
std::vector<Int32> Shuffled(int n, unsigned seed) {
  std::vector<Int32> ids;
  // Ids step by 7 around zero; for n = 40 they run from -140 to 133. The two extremes added next
  // make sure both ends of the Int32 range are inserted.
  for (int k = 0; k < n; ++k) ids.push_back((k - n / 2) * 7);  // negatives included
  ids.push_back(INT32_MIN);
  ids.push_back(INT32_MAX);
  // A fixed seed makes each shuffle the same on every run, so a failure reproduces.
  std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
  return ids;
}

struct Sequence {
  const char* name;
  std::vector<Int32> ids;
};
std::vector<Sequence> Sequences() {
  return {{"ascending", Ascending(700)},        {"descending", Descending(700)},
          {"zig-zag", ZigZag(700)},             {"shuffled", Shuffled(1500, 1)},
          {"shuffled again", Shuffled(1500, 2)}, {"shuffled, small", Shuffled(40, 3)}};
}

// The bytes a value's payload holds, read as T (the getters' rule).
template <typename T>
T Bits(const unsigned char* payload, std::size_t offset = 0) {
  T value;
  // memcpy reads the bytes as T whatever the alignment of the offset.
  std::memcpy(&value, payload + offset, sizeof value);
  return value;
}

// Compares doubles bit by bit, so the check holds even for bit patterns that compare unequal as
// numbers, such as NaN.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// ---------------------------------------------------------------------------

TEST_CASE("Plain values read back through every getter by their payload bytes") {
  struct Row {
    const char* name;
    std::function<KaData::Value()> make;
    std::vector<unsigned char> payload;  // the 24 payload bytes the value holds
  };
  // With intFirst set, the Int32 fills bytes 0 to 3 and the rest stays zero. Otherwise each double
  // takes the next 8 bytes, so {1.0, 2.0} fills bytes 0 to 15.
  auto bytes = [](std::initializer_list<double> words, Int32 first = 0, bool intFirst = false) {
    std::vector<unsigned char> out(24, 0);
    if (intFirst) {
      std::memcpy(out.data(), &first, sizeof first);
    } else {
      std::size_t at = 0;
      for (double w : words) std::memcpy(out.data() + 8 * at++, &w, sizeof w);
    }
    return out;
  };
  const std::vector<Row> rows = {
      {"bool", [] { return KaData::Value(Int32(1), KaData::TAG_LONG); }, bytes({}, 1, true)},
      {"long", [] { return KaData::Value(Int32(-46874), KaData::TAG_LONG); }, bytes({}, -46874, true)},
      {"real", [] { return KaData::Value(0.1); }, bytes({0.1})},
      {"time", [] { return KaData::Value(1.0, 2.0, KaData::TAG_TIME); }, bytes({1.0, 2.0})},
      {"vector", [] { return KaData::Value(Vector(-1, 2, 5), KaData::TAG_VECTOR); }, bytes({-1, 2, 5})},
  };
  for (const Row& row : rows) {
    INFO(row.name);
    KaData data;
    KaData::Value value = row.make();
    REQUIRE(data.SetValue(7, value));
    const unsigned char* p = row.payload.data();
    // Every plain getter reinterprets the same payload bytes: GetBool and GetLong read the first
    // Int32, GetReal reads the first 8 bytes, and GetVector reads three doubles. The host-kind
    // getters answer defaults for these plain values.
    CHECK(data.GetBool(7) == (Bits<Int32>(p) != 0));
    CHECK(data.GetLong(7) == Bits<Int32>(p));
    // For a long, the double is built from the 4 int bytes followed by 4 zero bytes, so this is
    // compared by bits rather than by value.
    CHECK(SameBits(data.GetReal(7), Bits<double>(p)));
    CHECK(data.GetVector(7) == Vector(Bits<double>(p), Bits<double>(p, 8), Bits<double>(p, 16)));
    CHECK(data.GetTime(7).numerator == Bits<double>(p));
    CHECK(data.GetTime(7).denominator == Bits<double>(p, 8));
    CHECK(data.GetMatrix(7) == Matrix());
    CHECK(data.GetString(7) == String());
    CHECK(data.GetFilename(7) == Filename());
  }
}

TEST_CASE("Host values read back through their own getter; the others answer defaults") {
  const Matrix placement(Vector(-1, 2, 5), Vector(-1, 0, 1), Vector(1, 1, 0), Vector(0, -1, 1));
  KaData data;
  KaData::Value matrix(placement), text(String("C4D_String")), file(Filename("test"));
  REQUIRE(data.SetValue(1, matrix));
  REQUIRE(data.SetValue(2, text));
  REQUIRE(data.SetValue(3, file));
  data.SetReal(4, 1.0);

  CHECK(data.GetMatrix(1) == placement);
  CHECK(data.GetString(2) == String("C4D_String"));
  CHECK(data.GetFilename(3) == Filename("test"));
  // Each host getter must answer its default for ids that hold another kind, including id 4, which
  // holds a plain real.
  for (Int32 other : {2, 3, 4}) CHECK(data.GetMatrix(other) == Matrix());
  for (Int32 other : {1, 3, 4}) CHECK(data.GetString(other) == String());
  for (Int32 other : {1, 2, 4}) CHECK(data.GetFilename(other) == Filename());
}

TEST_CASE("Missing ids answer neutral defaults, also with no host to ask") {
  KaData data;
  data.SetReal(10, 3.0);
  data.SetReal(-10, 3.0);
  const HostFunctionTable* table = HostGetTable();
  for (bool withHost : {true, false}) {
    INFO((withHost ? "with the host" : "without a host"));
    HostSetTable(withHost ? table : nullptr);
    // Chosen around the stored ids: 9 and 11 sit next to 10, -11 sits next to -10, and 0 and the
    // Int32 extremes were never written.
    for (Int32 id : {0, 9, 11, -11, INT32_MIN, INT32_MAX}) {
      CHECK_FALSE(data.Find(id));
      CHECK(data.GetBool(id) == false);
      CHECK(data.GetLong(id) == 0);
      CHECK(data.GetReal(id) == 0.0);
      CHECK(data.GetVector(id) == Vector(0, 0, 0));
      CHECK(data.GetTime(id).numerator == 0.0);
      CHECK(data.GetTime(id).denominator == 0.0);
      CHECK(data.GetMatrix(id) == Matrix());
      CHECK(data.GetString(id) == String());
      CHECK(data.GetFilename(id) == Filename());
    }
  }
  HostSetTable(table);
  KaData empty;
  CHECK(empty.GetCount() == 0);
  CHECK(empty.GetReal(1) == 0.0);
}

TEST_CASE("The first write of an id wins") {
  KaData data;
  data.SetReal(5, 1.0);
  // A second write to a stored id returns the existing entry rather than null and keeps the first
  // value.
  CHECK(data.SetReal(5, 2.0) == data.Find(5));
  CHECK(data.GetReal(5) == 1.0);
  CHECK(data.GetCount() == 1);

  KaData::Value text(String("second"));
  const KaData::Value* stored = data.SetValue(5, text);
  CHECK(stored == data.Find(5));
  CHECK(data.GetReal(5) == 1.0);
  REQUIRE(text.StringValue());
  // The refused value was not taken over, so its payload still belongs to the caller.
  CHECK(*text.StringValue() == String("second"));  // left with the caller
}

TEST_CASE("Nine distinct ids, negatives first") {
  KaData data;
  for (Int32 id : {3, -1, 8, 0, -200, 7, 2, INT32_MIN, 5}) data.SetReal(id, id);
  CHECK(data.GetCount() == 9);
  TreeWalk walk(data);
  CHECK(walk.error.empty());
  CHECK(walk.keys == std::vector<Int32>{INT32_MIN, -200, -1, 0, 2, 3, 5, 7, 8});
}

TEST_CASE("Ids 1 to 7 in order: the root leaf grows 1, 2, 4, 6, then splits at the back") {
  KaData data;
  // Capacity after each count: 1 item gives 1 slot, 2 give 2, 3 and 4 give 4, 5 and 6 give 6.
  const int capacities[] = {1, 2, 4, 4, 6, 6};
  for (Int32 id = 1; id <= 6; ++id) {
    data.SetReal(id, id);
    const KaDataNode* root = data.RootNode();
    REQUIRE(root->leaf == 1);
    CHECK(root->capacity == capacities[id - 1]);
    CHECK(root->count == id);
    CHECK(root->parent == root);
  }
  data.SetReal(7, 7);
  // Id 7 arrives at the back of a full 6-slot root leaf. The old leaf keeps 1 to 5, 6 moves up as
  // the separator, and the new right leaf holds only 7.
  CHECK(Shape(data) == Levels{{6}, {1, 2, 3, 4, 5}, {7}});
  const auto* root = static_cast<const KaDataRoot*>(data.RootNode());
  const KaDataNode* left = root->children[0];
  const KaDataNode* right = root->children[1];
  CHECK(root->size == 7);
  CHECK(data.GetCount() == 7);
  CHECK(root->rightmost == right);
  // After the split, the new internal root stores the leftmost leaf in its parent field, and
  // rightmost points at the right leaf.
  CHECK(root->parent == left);
  CHECK((left->parent == root && left->position == 0 && right->parent == root && right->position == 1));
  CHECK(data.GetReal(6) == 6.0);
}

TEST_CASE("The first split leans toward where the seventh id goes in") {
  const struct {
    const char* what;
    std::vector<Int32> ids;
    Levels shape;
  } rows[] = {
      {"at the front: the old node keeps only the new item", {7, 6, 5, 4, 3, 2, 1}, {{2}, {1}, {3, 4, 5, 6, 7}}},
      {"in the middle: half of the items move", {1, 2, 3, 5, 6, 7, 4}, {{3}, {1, 2}, {4, 5, 6, 7}}},
  };
  for (const auto& row : rows) {
    INFO(row.what);
    KaData data;
    // Descending order puts the seventh id, 1, at the front, giving {2} over {1} and {3..7}. The
    // middle row inserts 4 last, giving {3} over {1, 2} and {4..7}.
    for (Int32 id : row.ids) data.SetReal(id, id);
    CHECK(Shape(data) == row.shape);
    CHECK(TreeWalk(data).error.empty());
  }
}

TEST_CASE("The tree stays sound and mirrors std::map after every insertion") {
  for (const Sequence& sequence : Sequences()) {
    INFO(sequence.name);
    KaData data;
    std::map<Int32, double> expected;
    std::string error;
    // The loop stops at the first error, so the message names the insertion, and its position in
    // the sequence, that first broke the tree or the mirror.
    for (std::size_t k = 0; k < sequence.ids.size() && error.empty(); ++k) {
      const Int32 id = sequence.ids[k];
      REQUIRE(data.SetReal(id, id * 0.5));
      expected.emplace(id, id * 0.5);
      error = Mismatch(data, expected);
      if (!error.empty()) error += " after inserting " + std::to_string(id) + " (#" + std::to_string(k) + ")";
    }
    CHECK(error == "");
    // Writing every id again changes nothing.
    for (Int32 id : sequence.ids) data.SetReal(id, 1e9);
    // Since the first write wins, the 1e9 writes leave every value at id * 0.5.
    CHECK(Mismatch(data, expected) == "");
  }
}

TEST_CASE("SetValue takes the caller's value over; clearing frees every payload and node") {
  const Int64 blocks = LiveBlocks();
  // Baselines for the host blocks and containers that exist before the case, so the later checks
  // can compare against them.
  const Int64 containers = standin::LiveContainerCount();
  {
    KaData data;
    HostContainer settings = HostContainer::Alloc();
    settings.SetLong(1, 42);
    for (Int32 id = 0; id < 200; ++id) {
      KaData::Value value;
      // id % 4 cycles through matrix, string, filename and container values, 50 of each over the
      // 200 ids.
      switch (id % 4) {
        case 0: value = KaData::Value(Matrix(Vector(id, 0, 0))); break;
        case 1: value = KaData::Value(String(std::to_string(id))); break;
        case 2: value = KaData::Value(Filename("file" + std::to_string(id))); break;
        default: value = KaData::Value(settings); break;
      }
      REQUIRE(data.SetValue(id, value));
      // SetValue moved the payload into the container, so the caller's value is left empty.
      CHECK(value.Empty());
    }
    settings.Free();
    CHECK(data.GetMatrix(100) == Matrix(Vector(100, 0, 0)));
    CHECK(data.GetString(101) == String("101"));
    CHECK(data.GetFilename(102) == Filename("file102"));
    const KaData::Value* stored = data.Find(103);
    REQUIRE(stored->ContainerValue());
    CHECK(HostContainer(const_cast<BaseContainer*>(stored->ContainerValue())).GetLong(1) == 42);
    CHECK(LiveBlocks() > blocks);
    data.Clear();
    CHECK(data.RootNode() == nullptr);
    CHECK(data.GetCount() == 0);
    // Clear has returned every block and every container to its baseline count.
    CHECK(LiveBlocks() == blocks);
    CHECK(standin::LiveContainerCount() == containers);
    data.SetReal(1, 1.0);  // usable again after clearing
  }
  CHECK(LiveBlocks() == blocks);
}

TEST_CASE("A value of the system's own kind is stored as the empty value") {
  KaData data;
  // A value tagged with the system's own kind is stored empty, and the caller's value is emptied
  // as well.
  KaData::Value own(Int32(9), KaData::TAG_OWN_KIND);
  const KaData::Value* stored = data.SetValue(4, own);
  REQUIRE(stored);
  CHECK(stored->Empty());
  CHECK(own.Empty());
  CHECK(data.GetCount() == 1);
  CHECK(data.GetLong(4) == 0);
}

TEST_CASE("Copies are deep, by tag") {
  const Int64 blocks = LiveBlocks();
  HostContainer settings = HostContainer::Alloc();
  settings.SetReal(3, 0.25);
  {
    KaData::Value matrix(Matrix(Vector(1, 2, 3))), text(String("abc")), file(Filename("f")), box(settings);
    // Tag 400 is a plain tag, so its copy carries the payload words and the tag unchanged.
    KaData::Value own(Int32(9), KaData::TAG_OWN_KIND), other(Vector(4, 5, 6), 400), real(2.5);
    const KaData::Value matrixCopy = matrix.Copy(), textCopy = text.Copy(), fileCopy = file.Copy(),
                        boxCopy = box.Copy(), ownCopy = own.Copy(), otherCopy = other.Copy(), realCopy = real.Copy();
    CHECK(matrixCopy.MatrixBlock() != matrix.MatrixBlock());
    // A matrix block holds 12 doubles, and the copy sits in a different block with equal contents.
    CHECK(std::equal(matrix.MatrixBlock(), matrix.MatrixBlock() + 12, matrixCopy.MatrixBlock()));
    CHECK(*textCopy.StringValue() == String("abc"));
    CHECK(fileCopy.FilenameValue() != file.FilenameValue());
    CHECK(*fileCopy.FilenameValue() == Filename("f"));
    CHECK(boxCopy.ContainerValue() != box.ContainerValue());
    CHECK(HostContainer(const_cast<BaseContainer*>(boxCopy.ContainerValue())).GetReal(3) == 0.25);
    CHECK(ownCopy.Empty());
    CHECK(otherCopy.GetTag() == 400);
    CHECK(otherCopy.PayloadVector() == Vector(4, 5, 6));
    CHECK(realCopy.PayloadReal() == 2.5);
  }
  // Plain words under a tag that owns its payload would be freed as a pointer.
  for (Int32 tag : {KaData::TAG_MATRIX, KaData::TAG_STRING, KaData::TAG_FILENAME, KaData::TAG_CONTAINER}) {
    // Constructing plain words under a tag that owns its payload yields an empty value.
    CHECK(KaData::Value(Int32(7), tag).Empty());
    CHECK(KaData::Value(1.0, 2.0, tag).Empty());
    CHECK(KaData::Value(Vector(1, 2, 3), tag).Empty());
  }
  settings.Free();
  CHECK(LiveBlocks() == blocks);
}

TEST_CASE("Running out of memory stores nothing and reports it") {
  standin::Host& host = standin::Host::Get();
  const Int64 blocks = LiveBlocks();

  SECTION("a value whose copy cannot be made is empty") {
    // The next host allocation fails, so the matrix, which needs a host block, ends up empty.
    host.FailAllocationAfter(0);
    KaData::Value matrix(Matrix{});
    CHECK(matrix.Empty());
    KaData::Value text(String("kept"));  // a String is not a host block
    host.FailAllocationAfter(0);
    KaData::Value file(Filename("f"));
    CHECK(file.Empty());
    // The source matrix is made while allocation still works; only its copy meets the failure.
    KaData::Value source(Matrix{});
    host.FailAllocationAfter(0);
    CHECK(source.Copy().Empty());
    host.FailAllocationAfter(-1);
  }

  SECTION("the first node") {
    KaData data;
    host.FailAllocationAfter(0);
    KaData::Value text(String("kept"));
    // The failed node allocation stores nothing: it returns null and leaves both the caller's
    // value and the container untouched.
    CHECK(data.SetValue(1, text) == nullptr);
    CHECK(*text.StringValue() == String("kept"));
    CHECK(data.RootNode() == nullptr);
    CHECK(data.GetCount() == 0);
    CHECK(data.SetValue(1, text) != nullptr);  // the next allocation succeeds again
    CHECK(text.Empty());
  }

  SECTION("any allocation of a split fails: the tree stays as it was") {
    // Descending ids fill nodes at the front, so each new leaf needs a split
    // that reaches up the tree; every allocation of that insertion is tried.
    for (const Sequence& sequence : Sequences()) {
      INFO(sequence.name);
      KaData data;
      std::map<Int32, double> expected;
      int failures = 0;
      for (Int32 id : sequence.ids) {
        // n is the number of allocations allowed before one fails. At n = 0 the value's own block
        // fails; larger n reach the insertion's node allocations. n grows until the insertion
        // succeeds, so each allocation of that insertion fails once.
        for (Int64 n = 0;; ++n) {
          const Int64 before = LiveBlocks();
          host.FailAllocationAfter(n);
          KaData::Value value{Matrix(Vector(id))};  // a host block of its own, made before the failure hits
          const bool madeValue = !value.Empty();
          const KaData::Value* stored = madeValue ? data.SetValue(id, value) : nullptr;
          host.FailAllocationAfter(-1);
          if (stored) {
            expected.emplace(id, id);
            break;
          }
          ++failures;
          // A refused insertion leaves only the value's own block live beyond the baseline; the
          // tree keeps nothing it allocated.
          CHECK(LiveBlocks() == before + (madeValue ? 1 : 0));
          CHECK((!madeValue || value.MatrixBlock()));  // still the caller's
        }
      }
      // Each sequence must have met at least one failed insertion, or the loop tested nothing.
      CHECK(failures > 0);
      // Values here are matrices with offset x equal to the id, so they are read back through
      // StoredOffsetX.
      CHECK(Mismatch(data, expected, StoredOffsetX) == "");
    }
  }

  SECTION("with every allocation failing, rotations still store and splits refuse") {
    KaData data;
    std::map<Int32, double> expected;
    for (Int32 id : Shuffled(300, 4)) {
      data.SetReal(id, id);
      expected.emplace(id, id);
    }
    const Int64 before = LiveBlocks();
    host.FailAllocationsFrom(0);
    int stored = 0, refused = 0;
    for (Int32 id : Shuffled(300, 5)) {
      // Skips the ids for which id + 3 would overflow.
      if (id > INT32_MAX - 3) continue;
      // The stored ids lie 7 apart, so id + 3 falls strictly between two of them.
      const Int32 fresh = id + 3;  // between the existing ids
      if (expected.count(fresh)) continue;
      // With no allocation possible, an insertion that needs no new node stores its value, and one
      // that needs a split returns null.
      if (data.SetReal(fresh, fresh)) {
        expected.emplace(fresh, fresh);
        ++stored;
      } else {
        ++refused;
      }
    }
    host.FailAllocationsFrom(-1);
    CHECK(stored > 0);
    CHECK(refused > 0);
    // No blocks were made or leaked while every allocation was failing.
    CHECK(LiveBlocks() == before);
    CHECK(Mismatch(data, expected) == "");
  }
  host.FailAllocationAfter(-1);
  host.FailAllocationsFrom(-1);
  CHECK(LiveBlocks() == blocks);
}

// ---------------------------------------------------------------------------
// The built-in check case.

TEST_CASE("The built-in check case is registered once, as the plug-in names it") {
  std::vector<Catch::TestCaseInfo> found;
  // Searches Catch's whole registry by name, so a second registration under the same name would
  // make found hold two entries.
  for (const Catch::TestCase& test : Catch::getRegistryHub().getTestCaseRegistry().getAllTests())
    if (test.getTestCaseInfo().name == "katest/KaContainer") found.push_back(test.getTestCaseInfo());
  REQUIRE(found.size() == 1);
  const Catch::TestCaseInfo& info = found.front();
  CHECK(info.description == "KaContainer UnitTest");
  CHECK(info.tags.empty());
  CHECK(info.className == "global");
  CHECK(std::string(info.lineInfo.file) == "source\\UnitTests");
  CHECK(info.lineInfo.line == 149);
}

TEST_CASE("The check case's text forms of host values") {
  // Formats a real with the arguments the check case's text forms are compared against here.
  auto real = [](double v) { return HostStringFromReal(v, -1, 7, false, '0'); };
  const String zero = real(0), one = real(1);
  // A vector prints as "(" then x, y and z separated by ", " and then ")".
  CHECK(VectorToText(Vector(0, 0, 0)) == String("(") + zero + String(", ") + zero + String(", ") + zero + String(")"));
  const std::string identity = ToStdString(MatrixToText(Matrix()));
  const std::string lastAxis = ToStdString(VectorToText(Vector(0, 0, 1)));
  // rfind with position 0 tests whether the text starts with the given prefix.
  CHECK(identity.rfind("\n off", 0) == 0);
  CHECK(identity.size() > lastAxis.size());
  // The identity matrix's text must end with the text of its last axis, (0, 0, 1).
  CHECK(identity.compare(identity.size() - lastAxis.size(), lastAxis.size(), lastAxis) == 0);
  CHECK(identity.find(" \n v1") != std::string::npos);
  CHECK(ToStdString(String()) == "");
  CHECK(ToStdString(String("C4D_String")).size() == 10);
}

TEST_CASE("Host values print as text in failure messages") {
  // These checks confirm that Catch prints host values through their text forms in failure
  // messages.
  CHECK(Catch::Detail::stringify(String("abc")) == "abc");
  CHECK(Catch::Detail::stringify(Vector(1, 2, 3)) == ToStdString(VectorToText(Vector(1, 2, 3))));
  CHECK(Catch::Detail::stringify(Matrix()) == ToStdString(MatrixToText(Matrix())));
  CHECK(Catch::Detail::stringify(Filename("f.obj")) == "f.obj");
}

TEST_CASE("The module, with the check case registered in it, loads and runs nothing") {
  // Resets the host so the module loads into a clean state.
  standin::Host::Get().Reset();
  standin::PluginModule module;
  REQUIRE(module.Open(std::string(BRICKLES_PLUGIN_DIR) + "/Brickles.so"));
  REQUIRE(module.Start());
  module.End();
  module.Close();
}
