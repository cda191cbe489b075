/*
 * Stores values under Int32 ids in a B-tree whose nodes are host blocks of keyed items. A Value
 * keeps its kind in a tag and its data in a fixed payload: numbers and vectors as raw words, a
 * String built in place, and matrices, file names and containers as host objects it owns and frees
 * in Destroy. Reads go through Locate, which finds an id in a leaf or in an ancestor's separator.
 * SetValue adds a missing id through Insert, which grows a small root leaf, moves items into a
 * sibling, or splits full nodes using blocks reserved up front. Clear destroys every value and
 * frees every node.
 */
#include "OrnLib/KaData.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "OrnLib/KaDataNode.h"

// Value builds a String in its payload by placement new, so the payload must be large and aligned
// enough for one; vectors and times reuse the same bytes as doubles.
static_assert(sizeof(String) <= 24 && alignof(String) <= 8, "a String must fit a value's payload");

// ---------------------------------------------------------------------------
// Values

namespace {

// A matrix is kept as 12 doubles: the offset, then v1, v2 and v3, three each, so block[3..5] is
// v1.
constexpr int kMatrixDoubles = 12;

void MatrixToBlock(const Matrix& m, double* block) {
  const Vector* parts[4] = {&m.off, &m.v1, &m.v2, &m.v3};
  for (int i = 0; i < 4; ++i) {
    block[3 * i] = parts[i]->x;
    block[3 * i + 1] = parts[i]->y;
    block[3 * i + 2] = parts[i]->z;
  }
}

// Reads the groups back in the order MatrixToBlock wrote them.
Matrix BlockToMatrix(const double* b) {
  return Matrix(Vector(b[0], b[1], b[2]), Vector(b[3], b[4], b[5]), Vector(b[6], b[7], b[8]),
                Vector(b[9], b[10], b[11]));
}

// A host block holding m's 12 doubles; null without memory.
double* NewMatrixBlock(const Matrix& m) {
  auto* block = static_cast<double*>(HostAlloc(kMatrixDoubles * sizeof(double)));
  if (block) MatrixToBlock(m, block);
  return block;
}

// A Filename on the host's heap assigned from file; null without memory.
Filename* NewFilename(const Filename& file) {
  Filename* copy = HostFilenameNew();
  if (!copy) return nullptr;
  try {
    *copy = file;
  } catch (const std::bad_alloc&) {
    HostFilenameDelete(copy);
  }
  return copy;
}

// Tags whose payload is owned: a plain word cannot stand in for them.
bool OwnsPayload(Int32 tag) {
  // The word constructors refuse these tags, so an owned tag always comes with a payload its own
  // constructor made. Value(5, TAG_STRING) therefore stays empty instead of letting Destroy run
  // ~String over the bytes of 5.
  return tag == KaData::TAG_MATRIX || tag == KaData::TAG_STRING || tag == KaData::TAG_FILENAME ||
         tag == KaData::TAG_CONTAINER;
}

}  // namespace

template <typename T>
T KaData::Value::Word(std::size_t offset) const {
  T value;
  std::memcpy(&value, payload_ + offset, sizeof value);
  return value;
}

template <typename T>
void KaData::Value::SetWord(T value, std::size_t offset) {
  std::memcpy(payload_ + offset, &value, sizeof value);
}

String* KaData::Value::InPlaceString() { return std::launder(reinterpret_cast<String*>(payload_)); }

// A refused tag leaves the value as the default constructor made it; otherwise the Int32 fills the
// first four bytes, which PayloadLong reads.
KaData::Value::Value(Int32 value, Int32 tag) noexcept : Value() {
  if (OwnsPayload(tag)) return;
  SetWord(value);
  tag_ = tag;
}

KaData::Value::Value(double real) noexcept : Value() {
  SetWord(real);
  tag_ = TAG_REAL;
}

// Two doubles at offsets 0 and 8, the pair PayloadTime hands to BaseTime.
KaData::Value::Value(double numerator, double denominator, Int32 tag) noexcept : Value() {
  if (OwnsPayload(tag)) return;
  SetWord(numerator);
  SetWord(denominator, 8);
  tag_ = tag;
}

KaData::Value::Value(const Vector& vector, Int32 tag) noexcept : Value() {
  if (OwnsPayload(tag)) return;
  SetWord(vector.x);
  SetWord(vector.y, 8);
  SetWord(vector.z, 16);
  tag_ = tag;
}

KaData::Value::Value(const Matrix& matrix) noexcept : Value() {
  if (double* block = NewMatrixBlock(matrix)) {
    SetWord(block);
    tag_ = TAG_MATRIX;
  }
}

// The tag is set only after the String exists, so a bad_alloc leaves a value that Destroy never
// treats as a String.
KaData::Value::Value(const String& text) noexcept : Value() {
  try {
    new (payload_) String(text);
    tag_ = TAG_STRING;
  } catch (const std::bad_alloc&) {
  }
}

KaData::Value::Value(const Filename& file) noexcept : Value() {
  if (Filename* copy = NewFilename(file)) {
    SetWord(copy);
    tag_ = TAG_FILENAME;
  }
}

KaData::Value::Value(const HostContainer& container) noexcept : Value() {
  if (BaseContainer* copy = HostContainerClone(container.Get())) {
    SetWord(copy);
    tag_ = TAG_CONTAINER;
  }
}

// Payload bytes move as they are, in-place String included. The source is then zeroed and tagged
// empty, so its own Destroy frees nothing and each payload has one holder.
void KaData::Value::TakeBytes(Value& other) noexcept {
  std::memcpy(payload_, other.payload_, sizeof payload_);
  tag_ = other.tag_;
  std::memset(other.payload_, 0, sizeof other.payload_);
  other.tag_ = TAG_EMPTY;
}

KaData::Value::Value(Value&& other) noexcept : Value() { TakeBytes(other); }

// Without the self-check, Destroy would free the payload before TakeBytes copied it.
KaData::Value& KaData::Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    Destroy();
    TakeBytes(other);
  }
  return *this;
}

// Owned kinds get a new copy of their own, plain kinds a byte copy, and TAG_OWN_KIND an empty
// value. A copy that runs out of memory comes back empty.
KaData::Value KaData::Value::Copy() const noexcept {
  Value copy;
  switch (tag_) {
    case TAG_EMPTY:
    case TAG_OWN_KIND:
      break;
    case TAG_MATRIX: {
      const double* source = MatrixBlock();
      if (double* block = NewMatrixBlock(source ? BlockToMatrix(source) : Matrix())) {
        copy.SetWord(block);
        copy.tag_ = TAG_MATRIX;
      }
      break;
    }
    case TAG_STRING:
      return Value(*StringValue());
    case TAG_FILENAME: {
      const Filename* source = FilenameValue();
      return Value(source ? *source : Filename());
    }
    case TAG_CONTAINER:
      if (BaseContainer* block = HostContainerClone(ContainerValue())) {
        copy.SetWord(block);
        copy.tag_ = TAG_CONTAINER;
      }
      break;
    default:
      std::memcpy(copy.payload_, payload_, sizeof payload_);
      copy.tag_ = tag_;
      break;
  }
  return copy;
}

// Leaves the value empty and zeroed, so a second Destroy, or the Destroy of a moved-from value,
// does nothing.
void KaData::Value::Destroy() noexcept {
  switch (tag_) {
    case TAG_MATRIX:
      HostFree(Word<double*>());
      break;
    case TAG_STRING:
      InPlaceString()->~String();
      break;
    case TAG_FILENAME: {
      auto* file = Word<Filename*>();
      HostFilenameDelete(file);
      break;
    }
    case TAG_CONTAINER: {
      auto* container = Word<BaseContainer*>();
      HostContainerDelete(container);
      break;
    }
    default:
      break;
  }
  std::memset(payload_, 0, sizeof payload_);
  tag_ = TAG_EMPTY;
}

// These readers do not check the tag; they return whatever bytes sit at their offsets.
Int32 KaData::Value::PayloadLong() const { return Word<Int32>(); }
double KaData::Value::PayloadReal() const { return Word<double>(); }
Vector KaData::Value::PayloadVector() const { return Vector(Word<double>(), Word<double>(8), Word<double>(16)); }
BaseTime KaData::Value::PayloadTime() const { return BaseTime(Word<double>(), Word<double>(8)); }
const double* KaData::Value::MatrixBlock() const { return tag_ == TAG_MATRIX ? Word<const double*>() : nullptr; }
const String* KaData::Value::StringValue() const {
  return tag_ == TAG_STRING ? std::launder(reinterpret_cast<const String*>(payload_)) : nullptr;
}
const Filename* KaData::Value::FilenameValue() const {
  return tag_ == TAG_FILENAME ? Word<const Filename*>() : nullptr;
}
const BaseContainer* KaData::Value::ContainerValue() const {
  return tag_ == TAG_CONTAINER ? Word<const BaseContainer*>() : nullptr;
}

// ---------------------------------------------------------------------------
// Nodes

namespace {

using Node = KaDataNode;
using Internal = KaDataInternal;
using Root = KaDataRoot;
using Item = KaDataItem;

Internal* AsInternal(Node* node) { return static_cast<Internal*>(node); }

// A leaf holds the header plus only the items it can take, so root leaves of capacity 1, 2 or 4
// take less memory; internal nodes are always allocated full size.
std::size_t LeafBytes(int capacity) { return offsetof(KaDataNode, items) + capacity * sizeof(Item); }

void InitHeader(Node* node, bool leaf, int capacity) {
  node->leaf = leaf ? 1 : 0;
  node->position = 0;
  node->capacity = static_cast<std::uint8_t>(capacity);
  node->count = 0;
  node->parent = nullptr;
}

Node* NewLeaf(int capacity) {
  auto* leaf = static_cast<Node*>(HostAlloc(LeafBytes(capacity), true));
  if (leaf) InitHeader(leaf, true, capacity);
  return leaf;
}

// Items move by their bytes: payloads hold nothing that points into themselves.
void MoveItems(Item* to, Item* from, int count) {
  // memmove, because shifts within one node overlap.
  if (count > 0) std::memmove(static_cast<void*>(to), static_cast<const void*>(from), count * sizeof(Item));
}
void ClearSlots(Item* slots, int count) {
  if (count > 0) std::memset(static_cast<void*>(slots), 0, count * sizeof(Item));
}

// Keeps parent and position in step with the slot; Locate's climb and TryRotate read both.
void SetChild(Internal* parent, int index, Node* child) {
  parent->children[index] = child;
  child->parent = parent;
  child->position = static_cast<std::uint8_t>(index);
}

// Moves count children of from (starting at first) to to (starting at at),
// renumbering them; from and to may be the same node.
void MoveChildren(Internal* to, int at, Internal* from, int first, int count) {
  // The children are staged in a buffer so that overlapping moves inside one node, such as a shift
  // right by n, do not overwrite themselves.
  Node* moving[kKaNodeSlots + 1];
  std::copy(from->children + first, from->children + first + count, moving);
  for (int k = 0; k < count; ++k) SetChild(to, at + k, moving[k]);
}

void DestroyTree(Node* node) {
  if (!node->leaf)
    for (int c = 0; c <= node->count; ++c) DestroyTree(AsInternal(node)->children[c]);
  // Internal nodes hold items too, as separators, so their values are destroyed as well, after
  // their children.
  for (int k = 0; k < node->count; ++k) node->items[k].value.Destroy();
  HostFree(node);
}

// Moves n items from node N (child i of P) into its left sibling through the separator.
void RotateLeft(Internal* parent, int i, int n) {
  // Example with n = 2: the separator P[i-1] goes to the end of the left sibling and N's first
  // item follows it. N's second item becomes the new separator, and N's remaining items shift down
  // two. An internal N also hands its first two children to the sibling, after the sibling's old
  // last child.
  Node* from = parent->children[i];
  Node* to = parent->children[i - 1];
  MoveItems(&to->items[to->count], &parent->items[i - 1], 1);
  MoveItems(&to->items[to->count + 1], &from->items[0], n - 1);
  MoveItems(&parent->items[i - 1], &from->items[n - 1], 1);
  MoveItems(&from->items[0], &from->items[n], from->count - n);
  ClearSlots(&from->items[from->count - n], n);
  if (!from->leaf) {
    MoveChildren(AsInternal(to), to->count + 1, AsInternal(from), 0, n);
    MoveChildren(AsInternal(from), 0, AsInternal(from), n, from->count + 1 - n);
  }
  // The counts change last because every move above indexes by the old counts.
  to->count = static_cast<std::uint8_t>(to->count + n);
  from->count = static_cast<std::uint8_t>(from->count - n);
}

// Moves n items from node N (child i of P) into its right sibling through the separator.
void RotateRight(Internal* parent, int i, int n) {
  // The sibling's items shift right by n, and the separator lands at its slot n-1 with N's last
  // n-1 items before it. N's item count-n becomes the separator. An internal N's last n children
  // go to the front of the sibling.
  Node* from = parent->children[i];
  Node* to = parent->children[i + 1];
  MoveItems(&to->items[n], &to->items[0], to->count);
  MoveItems(&to->items[n - 1], &parent->items[i], 1);
  MoveItems(&to->items[0], &from->items[from->count - n + 1], n - 1);
  MoveItems(&parent->items[i], &from->items[from->count - n], 1);
  ClearSlots(&from->items[from->count - n], n);
  if (!from->leaf) {
    MoveChildren(AsInternal(to), n, AsInternal(to), 0, to->count + 1);
    MoveChildren(AsInternal(to), 0, AsInternal(from), from->count + 1 - n, n);
  }
  to->count = static_cast<std::uint8_t>(to->count + n);
  from->count = static_cast<std::uint8_t>(from->count - n);
}

}  // namespace

// Fresh nodes for one insertion, allocated before the tree changes so that a
// failed allocation leaves the tree as it was.
class KaData::NodeReserve {
 public:
  // Whatever Fill made and SplitFull did not take is freed here.
  ~NodeReserve() {
    HostFree(leaf_);
    HostFree(root_);
    for (int k = 0; k < internals_; ++k) HostFree(internal_[k]);
  }

  // Nodes for splitting node and each full ancestor above it, plus the
  // root's extra node when the chain of full nodes reaches the root.
  bool Fill(const KaData& tree, Node* node) {
    // Counts the node and every full ancestor up to the first one with room. A leaf split needs a
    // leaf, and each higher split needs an internal node. When the chain reaches the root, a leaf
    // root needs a Root block, and an internal root needs one more internal node for the child its
    // items move into. Example: a full leaf under a full internal root needs one leaf and two
    // internal nodes. Nodes that a rotation higher up makes unnecessary are freed with the
    // reserve.
    int splits = 1;
    Node* top = node;
    while (top != tree.root_ && top->parent->count == kKaNodeSlots) {
      top = top->parent;
      ++splits;
    }
    const bool rootGrows = top == tree.root_;
    int internals = splits - (node->leaf ? 1 : 0);
    if (rootGrows && !tree.root_->leaf) ++internals;
    if (internals > kMaxInternals) return false;
    if (node->leaf && !(leaf_ = NewLeaf(kKaNodeSlots))) return false;
    if (rootGrows && tree.root_->leaf && !(root_ = static_cast<Root*>(HostAlloc(sizeof(Root), true)))) return false;
    for (; internals_ < internals; ++internals_)
      if (!(internal_[internals_] = static_cast<Internal*>(HostAlloc(sizeof(Internal), true)))) return false;
    return true;
  }

  Node* TakeLeaf() { return std::exchange(leaf_, nullptr); }
  Root* TakeRoot() { return std::exchange(root_, nullptr); }
  Internal* TakeInternal() { return std::exchange(internal_[--internals_], nullptr); }

 private:
  // A tree of int32 keys is far shallower than this.
  static constexpr int kMaxInternals = 64;
  Node* leaf_ = nullptr;
  Root* root_ = nullptr;
  Internal* internal_[kMaxInternals] = {};
  int internals_ = 0;
};

// ---------------------------------------------------------------------------
// Lookup

struct KaData::Place {
  Node* node = nullptr;  // the leaf where the id is or would be inserted
  int position = 0;
  Value* found = nullptr;
};

// Each node is left through the first key not below id, so an id equal to a separator leads into
// the subtree left of it and ends at that leaf's last position. The leaf and position stay as the
// insertion point even when the id is then found higher up.
KaData::Place KaData::Locate(Int32 id) const {
  Place at;
  if (!root_) return at;
  Node* node = root_;
  for (;;) {
    int p = 0;
    while (p < node->count && node->items[p].key < id) ++p;
    if (node->leaf) {
      at.node = node;
      at.position = p;
      break;
    }
    node = AsInternal(node)->children[p];
  }
  // The first key not below id may sit in an ancestor: climb while this node
  // has no more keys.
  Node* holder = at.node;
  int p = at.position;
  while (p == holder->count) {
    if (holder == root_) return at;
    p = holder->position;
    holder = holder->parent;
  }
  if (holder->items[p].key == id) at.found = &holder->items[p].value;
  return at;
}

const KaData::Value* KaData::Find(Int32 id) const { return Locate(id).found; }

// A leaf root counts its own items; a Root's size is the counter Insert raises for each added
// item.
Int64 KaData::GetCount() const {
  if (!root_) return 0;
  return root_->leaf ? root_->count : static_cast<Int64>(static_cast<const Root*>(root_)->size);
}

bool KaData::GetBool(Int32 id) const { return GetLong(id) != 0; }

Int32 KaData::GetLong(Int32 id) const {
  const Value* v = Find(id);
  return v ? v->PayloadLong() : 0;
}

double KaData::GetReal(Int32 id) const {
  const Value* v = Find(id);
  return v ? v->PayloadReal() : 0.0;
}

Vector KaData::GetVector(Int32 id) const {
  const Value* v = Find(id);
  return v ? v->PayloadVector() : Vector();
}

BaseTime KaData::GetTime(Int32 id) const {
  const Value* v = Find(id);
  return v ? v->PayloadTime() : BaseTime(0.0, 0.0);
}

Matrix KaData::GetMatrix(Int32 id) const {
  const Value* v = Find(id);
  const double* block = v ? v->MatrixBlock() : nullptr;
  return block ? BlockToMatrix(block) : Matrix();
}

String KaData::GetString(Int32 id) const {
  const Value* v = Find(id);
  const String* text = v ? v->StringValue() : nullptr;
  return text ? *text : String();
}

Filename KaData::GetFilename(Int32 id) const {
  const Value* v = Find(id);
  const Filename* file = v ? v->FilenameValue() : nullptr;
  return file ? *file : Filename();
}

// ---------------------------------------------------------------------------
// Insertion

KaData::Value* KaData::SetReal(Int32 id, double value) {
  // SetValue keeps an existing value. After SetReal(7, 1.0), a call to SetReal(7, 2.0) answers the
  // old value, and GetReal(7) stays 1.0. The unused local is destroyed on return.
  Value real(value);
  return SetValue(id, real);
}

KaData::Value* KaData::SetValue(Int32 id, Value& value) {
  const Place at = Locate(id);
  if (at.found) return at.found;
  return Insert(id, at, value);
}

KaData::Value* KaData::Insert(Int32 id, const Place& at, Value& value) {
  Node* node = at.node;
  int p = at.position;
  // The first leaf holds one item. A root leaf's parent is itself; every climb stops at root_
  // before reading it.
  if (!root_) {
    if (!(root_ = NewLeaf(1))) return nullptr;
    root_->parent = root_;
    node = root_;
    p = 0;
  }
  if (node->count == node->capacity) {
    if (node->capacity < kKaNodeSlots) {
      // Only the root leaf is small: it grows 1 -> 2 -> 4 -> 6.
      Node* grown = NewLeaf(node->capacity == 1 ? 2 : node->capacity == 2 ? 4 : kKaNodeSlots);
      if (!grown) return nullptr;
      MoveItems(grown->items, node->items, node->count);
      grown->count = node->count;
      grown->parent = grown;
      HostFree(node);
      root_ = node = grown;
    } else {
      // The Root's size is raised here because MakeRoom may have just made the Root, with its size
      // set to the items before this one.
      if (!MakeRoom(node, p)) return nullptr;
      ++static_cast<Root*>(root_)->size;
    }
  } else if (!root_->leaf) {
    ++static_cast<Root*>(root_)->size;
  }
  // The gap at p still holds a byte copy of the item now at p+1, so the value is constructed in
  // place rather than assigned. Assignment would Destroy that copy and free a payload item p+1 now
  // owns.
  MoveItems(&node->items[p + 1], &node->items[p], node->count - p);
  Item* slot = &node->items[p];
  slot->key = id;
  // Storing copies by tag, and the system's own kind copies as the empty
  // value: its payload is not carried into the container. Either way the
  // caller's value is left empty.
  if (value.GetTag() == TAG_OWN_KIND) {
    new (&slot->value) Value();
    value.Destroy();
  } else {
    new (&slot->value) Value(std::move(value));
  }
  // The answer points into the node's items, which later insertions may move by rotation or split.
  node->count = static_cast<std::uint8_t>(node->count + 1);
  return &slot->value;
}

// Makes room in the full node for an insertion at position; node and position
// follow the insertion point when it moves to another node.
bool KaData::MakeRoom(Node*& node, int& position) {
  // A rotation needs no memory and is tried first. The reserve is filled before any split starts,
  // so a failed allocation answers false with the tree unchanged.
  if (TryRotate(node, position)) return true;
  NodeReserve reserve;
  if (!reserve.Fill(*this, node)) return false;
  SplitFull(node, position, reserve);
  return true;
}

// Shifts items of a full non-root node into a sibling with free slots, the
// left one first.
bool KaData::TryRotate(Node*& node, int& p) {
  // A left move takes half the sibling's free slots, or all of them when p equals the sibling's
  // capacity. It is made only if the insertion point stays in the node or the sibling keeps a slot
  // free for it. Example with 6 slots: a left sibling with 4 items and p = 0 gives n = 1. After
  // the move p is -1, so the insertion goes to the sibling at -1 + 5 + 1 = 5, just after the old
  // separator.
  if (node == root_) return false;
  Internal* parent = AsInternal(node->parent);
  const int i = node->position;
  if (i > 0) {
    Node* left = parent->children[i - 1];
    const int free = left->capacity - left->count;
    if (free > 0) {
      const int n = std::max(1, free / (p < left->capacity ? 2 : 1));
      if (p - n >= 0 || left->count + n < left->capacity) {
        RotateLeft(parent, i, n);
        p -= n;
        if (p < 0) {
          p += left->count + 1;
          node = left;
        }
        return true;
      }
    }
  }
  // The right move takes all free slots when p is 0. Example with 6 slots: a right sibling with 4
  // items and p = 6 gives n = 1. The node keeps 5 items, so p = 6 lies past them and the insertion
  // goes to the sibling at 6 - 5 - 1 = 0, just before the old separator.
  if (i < parent->count) {
    Node* right = parent->children[i + 1];
    const int free = right->capacity - right->count;
    if (free > 0) {
      const int n = std::max(1, free / (p > 0 ? 2 : 1));
      if (node->count - n >= p || right->count + n < right->capacity) {
        RotateRight(parent, i, n);
        if (p > node->count) {
          p -= node->count + 1;
          node = right;
        }
        return true;
      }
    }
  }
  return false;
}

// Splits a full node that no sibling could relieve, first making room in its
// parent (or growing the root).
void KaData::SplitFull(Node*& node, int& p, NodeReserve& reserve) {
  // A root leaf gets a new Root above it, which starts with no items and the leaf as its only
  // child.
  if (node == root_) {
    if (node->leaf) {
      Root* top = reserve.TakeRoot();
      InitHeader(top, false, kKaNodeSlots);
      top->children[0] = node;
      top->rightmost = node;
      top->size = node->count;
      top->parent = node;  // the leftmost leaf
      node->parent = top;
      node->position = 0;
      root_ = top;
    } else {
      // The root stays the root: its items move down into a new only child.
      Internal* top = AsInternal(root_);
      Internal* down = reserve.TakeInternal();
      InitHeader(down, false, kKaNodeSlots);
      MoveItems(down->items, top->items, top->count);
      down->count = top->count;
      MoveChildren(down, 0, top, 0, top->count + 1);
      ClearSlots(top->items, top->count);
      top->count = 0;
      SetChild(top, 0, down);
      node = down;
    }
  }
  // A full parent gets room first, by rotation or by its own split, before this node's item goes
  // up into it.
  if (node->parent->count == kKaNodeSlots) {
    Node* parent = node->parent;
    int at = node->position;
    if (!TryRotate(parent, at)) SplitFull(parent, at, reserve);
  }
  // Making room above may have moved this node under another parent, or to
  // another position: read both again.
  Internal* parent = AsInternal(node->parent);
  const int i = node->position;

  Node* fresh = node->leaf ? reserve.TakeLeaf() : reserve.TakeInternal();
  InitHeader(fresh, node->leaf, kKaNodeSlots);
  const int count = node->count;
  // The split follows the insertion point. With count 6, p = 3 moves 3 items, keeps 2 and sends
  // item 2 up. p = 0 moves 5 and sends item 0 up, leaving the node empty for the new first key. p
  // = 6 moves none and sends item 5 up, so the insertion goes to the empty fresh node at 0.
  const int moved = p == 0 ? count - 1 : p == kKaNodeSlots ? 0 : count / 2;
  MoveItems(fresh->items, &node->items[count - moved], moved);
  fresh->count = static_cast<std::uint8_t>(moved);
  const int kept = count - moved - 1;  // the last remaining item goes up

  // Fresh becomes child i+1: the parent's items from i and its children from i+1 first shift one
  // place right.
  MoveItems(&parent->items[i + 1], &parent->items[i], parent->count - i);
  MoveChildren(parent, i + 2, parent, i + 1, parent->count - i);
  MoveItems(&parent->items[i], &node->items[kept], 1);
  ClearSlots(&node->items[kept], count - kept);
  SetChild(parent, i + 1, fresh);
  parent->count = static_cast<std::uint8_t>(parent->count + 1);

  if (!node->leaf) MoveChildren(AsInternal(fresh), 0, AsInternal(node), kept + 1, moved + 1);
  node->count = static_cast<std::uint8_t>(kept);
  auto* top = static_cast<Root*>(root_);
  // By here the root is a Root, so its rightmost pointer follows the split when this node was the
  // last one.
  if (top->rightmost == node) top->rightmost = fresh;
  if (p > node->count) {
    p -= node->count + 1;
    node = fresh;
  }
}

// ---------------------------------------------------------------------------
// Clearing

void KaData::Clear() {
  // After Clear the next insertion starts again from a one-item root leaf.
  if (!root_) return;
  DestroyTree(root_);
  root_ = nullptr;
}
