// The generator object "Brickles": its per-instance state and the host's
// virtual operations it answers.
#pragma once

#include "source/common/DistId.h"
#include "source/common/Host.h"
#include "source/common/HostArray.h"
#include "source/RuverIdavid/TreeRing.h"
#include "source/RuverIdavid/VoxelPreview.h"

constexpr Int32 ID_BRICKLES = 1025914;

class BrickleObject final : public ObjectData {
 public:
  // The allocator given to the host at registration: host memory, null without it.
  static NodeData* Alloc();
  void Destroy(Int32 flags) override;

  bool Init(BaseObject* node) override;
  bool Message(BaseObject* node, Int32 type, void* data) override;
  void GetBubbleHelp(BaseObject* node, String& text) override;
  bool IsInstanceOf(const BaseObject* node, Int32 type) const override;
  bool GetDDescription(BaseObject* node, Description* description, Int32& flags) override;
  bool GetDEnabling(BaseObject* node, Int32 id, const HostValue* value, Int32 flags,
                    const BaseContainer* itemDescription) override;
  Int32 DrawShadow(BaseObject* op, BaseDraw* draw, BaseDrawHelp* help) override;
  // The viewport overlay: while the info parameter is on, the voxel preview
  // (point output only) and two lines of text facing the camera.
  Int32 Draw(BaseObject* op, Int32 drawPass, BaseDraw* draw, BaseDrawHelp* help) override;

  // The build: the output hierarchy for the host's cache, or null.
  BaseObject* GetVirtualObjects(BaseObject* op, HierarchyHelp* help) override;

  DistIdGrid::Ptr grid;         // grid of the last build; null before and after a failed one
  TreeRing ring;
  bool rebuildRequested = false;
  Int64 voxelCount = 0;         // active voxels of the last grid
  VoxelPreview preview;
  bool previewStale = false;

 private:
  BrickleObject() = default;
  BaseObject* Build(BaseObject* op, HierarchyHelp* help);
  ~BrickleObject();
};
