// Base classes of plug-in node data. The host creates an instance through the
// allocator given at registration, calls its virtual operations, and destroys
// it through Destroy. The base behaviour of each operation is given here.
#pragma once

#include "HostTypes.h"

// Answers of Draw and DrawShadow.
enum : Int32 { DRAWRESULT_ERROR = 0, DRAWRESULT_OK = 1, DRAWRESULT_SKIP = 2 };

// Bit of the description flags that says the description was loaded.
enum : Int32 { DESCFLAGS_DESC_LOADED = 2 };

// Message data of a pressed description button (message 18).
struct DescriptionCommand {
  Int32 id = 0;  // first level of the button's description id
};

struct HostValue;

class BaseData {
 public:
  // Runs the object's clean-up; frees its memory when bit 0 of flags is set.
  virtual void Destroy(Int32 flags) = 0;

 protected:
  ~BaseData() = default;
};

class NodeData : public BaseData {
 public:
  virtual bool Init(BaseObject* /*node*/) { return true; }
  virtual bool Message(BaseObject* /*node*/, Int32 /*type*/, void* /*data*/) { return true; }
  virtual void GetBubbleHelp(BaseObject* /*node*/, String& /*text*/) {}
  virtual bool IsInstanceOf(const BaseObject* /*node*/, Int32 /*type*/) const { return false; }
  virtual bool GetDDescription(BaseObject* /*node*/, Description* /*description*/, Int32& /*flags*/) { return true; }
  virtual bool GetDEnabling(BaseObject* /*node*/, Int32 /*id*/, const HostValue* /*value*/, Int32 /*flags*/,
                            const BaseContainer* /*itemDescription*/) {
    return true;
  }

 protected:
  ~NodeData() = default;
};

class ObjectData : public NodeData {
 public:
  virtual Int32 Draw(BaseObject* /*op*/, Int32 /*drawPass*/, BaseDraw* /*draw*/, BaseDrawHelp* /*help*/) {
    return DRAWRESULT_OK;
  }
  virtual Int32 DrawShadow(BaseObject* /*op*/, BaseDraw* /*draw*/, BaseDrawHelp* /*help*/) { return DRAWRESULT_OK; }
  // The generator's output; the host owns what is returned.
  virtual BaseObject* GetVirtualObjects(BaseObject* /*op*/, HierarchyHelp* /*help*/) { return nullptr; }

 protected:
  ~ObjectData() = default;
};

using NodeDataAllocator = NodeData* (*)();
