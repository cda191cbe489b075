#include "source/RuverIdavid/RuverIdavid.h"

#include <new>

#include "source/common/TreeRelease.h"

NodeData* BrickleObject::Alloc() {
  void* memory = HostAlloc(sizeof(BrickleObject), true);
  if (!memory) return nullptr;
  return new (memory) BrickleObject;
}

void BrickleObject::Destroy(Int32 flags) {
  this->~BrickleObject();
  if (flags & 1) HostFree(this);
}

BrickleObject::~BrickleObject() {
  preview.colours.Free();
  preview.positions.Free();
  // The library's tree destructor allocates: trees are freed node by node, so
  // that a document freed while memory is short cannot end the host.
  ring.Clear();
  ring.trees.Free();
  ReleaseGrid(grid);
}

void BrickleObject::GetBubbleHelp(BaseObject* /*node*/, String& text) { text = String("Ostrand's Brickles"); }

bool BrickleObject::IsInstanceOf(const BaseObject* node, Int32 type) const {
  return ObjectData::IsInstanceOf(node, type);
}

// The generator casts no shadow of its own; its output does.
Int32 BrickleObject::DrawShadow(BaseObject* /*op*/, BaseDraw* /*draw*/, BaseDrawHelp* /*help*/) {
  return DRAWRESULT_SKIP;
}
