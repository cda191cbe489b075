// The nodes of KaData's B-tree as they lie in host memory.
//
// Every node starts with the same header. A leaf is the header and its item
// slots; a root leaf is allocated with 1, 2, 4 or 6 slots, every other leaf
// with 6. An internal node adds 7 child pointers (child i holds the keys below
// item i, child count the keys above the last item), and the internal root
// adds the tree's last leaf and the number of items in the whole tree.
//
// The root's parent points to a leaf: to the root itself while the root is a
// leaf, and to the leftmost leaf once it is internal. So an upward walk knows
// it left the root when it arrives at a leaf.
#pragma once

#include <cstdint>

#include "OrnLib/KaData.h"

constexpr int kKaNodeSlots = 6;

struct KaDataItem {
  Int32 key;
  KaData::Value value;
};

struct KaDataNode {
  std::uint8_t leaf;      // 1 for a leaf, 0 for an internal node
  std::uint8_t position;  // index among the parent's children
  std::uint8_t capacity;  // item slots
  std::uint8_t count;     // items in use
  KaDataNode* parent;
  KaDataItem items[kKaNodeSlots];  // sorted by key; only `capacity` of them exist
};

struct KaDataInternal : KaDataNode {
  KaDataNode* children[kKaNodeSlots + 1];
};

struct KaDataRoot : KaDataInternal {
  KaDataNode* rightmost;  // the tree's last leaf
  UInt64 size;            // items in the whole tree
};
