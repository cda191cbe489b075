/*
 * Keeps buckets and nodes at equal power-of-two sizes. Insert takes a node from the free list;
 * when that list is empty, Resize doubles both arrays, relinks every stored node under the new
 * mask and chains the new nodes as free.
 */
#include "output/CoordHash.h"

bool CoordHash::Init() {
  FreeSSE(buckets_);
  FreeSSE(nodes_);
  count_ = 0;
  freeHead_ = -1;
  shift_ = 0;
  mask_ = -1;
  // Shift 7 gives 128 buckets and 128 nodes.
  return Resize(7);
}

void CoordHash::ChainFree(Int32 from) {
  const Int32 n = nodes_.count;
  // Nodes from `from` upward are linked in index order and the last ends with -1, so growing from
  // 64 to 128 nodes frees 64, 65, ..., 127.
  for (Int32 i = from; i < n; ++i) nodes_[i].next = i + 1 < n ? i + 1 : -1;
  freeHead_ = from < n ? from : -1;
}

void CoordHash::Clear() {
  for (Int32 b = 0; b < buckets_.count; ++b) buckets_[b] = -1;
  count_ = 0;
  ChainFree(0);
}

bool CoordHash::Find(Int32 x, Int32 y, Int32 z, Int32* value) const {
  if (buckets_.count == 0) return false;
  for (Int32 i = buckets_[Hash(x, y, z) & static_cast<UInt32>(mask_)]; i >= 0; i = nodes_[i].next) {
    const Node& node = nodes_[i];
    if (node.x == x && node.y == y && node.z == z) {
      *value = node.value;
      return true;
    }
  }
  return false;
}

// Both arrays to 2^shift elements; every stored node (all nodes below the old
// count) is moved to the bucket of its hash under the new mask.
bool CoordHash::Resize(Int32 shift) {
  // Size is capped at 2^28 elements; past that, Insert fails with nothing stored.
  if (shift > 28) return false;
  const Int32 size = Int32(1) << shift;
  const Int32 oldNodes = nodes_.count;
  if (!buckets_.Reserve(size) || !nodes_.Reserve(size)) return false;
  buckets_.count = size;
  nodes_.count = size;
  shift_ = shift;
  mask_ = size - 1;
  for (Int32 b = 0; b < size; ++b) buckets_[b] = -1;
  for (Int32 i = 0; i < oldNodes; ++i) {
    Node& node = nodes_[i];
    Int32& head = buckets_[Hash(node.x, node.y, node.z) & static_cast<UInt32>(mask_)];
    node.next = head;
    head = i;
  }
  ChainFree(oldNodes);
  return true;
}

bool CoordHash::Insert(Int32 x, Int32 y, Int32 z, Int32 value) {
  // Growth happens only when no node is free, so count_ never exceeds the node array.
  if (freeHead_ < 0 && !Resize(shift_ + 1)) return false;
  const Int32 i = freeHead_;
  Node& node = nodes_[i];
  freeHead_ = node.next;
  node.x = x, node.y = y, node.z = z, node.value = value;
  Int32& head = buckets_[Hash(x, y, z) & static_cast<UInt32>(mask_)];
  node.next = head;
  head = i;
  ++count_;
  return true;
}
