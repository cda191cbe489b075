// KaData: typed values of the host's kinds under signed 32-bit ids, kept in
// the container's own B-tree, with getters that mirror the host's parameter
// container and answer a neutral default for a missing id.
//
// Nodes and heap payloads come from the host allocator. Items move between
// nodes by their bytes, which is why every payload (a String included) must be
// safe to relocate with memcpy.
#pragma once

#include "source/common/Host.h"

struct KaDataNode;

class KaData {
 public:
  // Value tags: the host's data-type ids.
  enum Tag : Int32 {
    TAG_EMPTY = 0,
    TAG_LONG = 15,  // bool or long: an int32
    TAG_REAL = 19,
    TAG_TIME = 22,       // numerator, denominator
    TAG_VECTOR = 23,     // x, y, z
    TAG_MATRIX = 25,     // pointer to a host block of 12 doubles: off, v1, v2, v3
    TAG_STRING = 130,    // the String itself, in place
    TAG_FILENAME = 131,  // pointer to a Filename on the host's heap
    TAG_CONTAINER = 132, // pointer to a free-standing host container
    TAG_OWN_KIND = 1025891,  // a kind of this system's own; its payload is never carried over
  };

  // A typed value: three 8-byte payload words and a tag. It owns what its tag
  // says (matrix block, String, Filename, container) and frees it when
  // destroyed. Moving hands payload and tag over as they are and leaves the
  // source empty; copying is explicit (Copy) because it can run out of memory.
  class Value {
   public:
    Value() noexcept : payload_{}, tag_(TAG_EMPTY) {}
    // Plain kinds; a tag whose payload is owned (25, 130, 131, 132) gives the
    // empty value, as plain words cannot stand for a matrix block or a String.
    Value(Int32 value, Int32 tag) noexcept;                  // {int32, tag}; a bool is 1 or 0 under 15
    explicit Value(double real) noexcept;                    // {double, 19}
    Value(double numerator, double denominator, Int32 tag) noexcept;  // {numerator, denominator, 22}
    Value(const Vector& vector, Int32 tag) noexcept;         // {x, y, z, 23}
    // Host kinds; each is empty (tag 0) when its copy cannot be made.
    explicit Value(const Matrix& matrix) noexcept;
    explicit Value(const String& text) noexcept;
    explicit Value(const Filename& file) noexcept;
    explicit Value(const HostContainer& container) noexcept;
    ~Value() { Destroy(); }

    Value(Value&& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    // A deep copy by tag; empty when an allocation fails, and for the system's own kind.
    Value Copy() const noexcept;
    // Frees what the tag owns and leaves the value empty.
    void Destroy() noexcept;

    Int32 GetTag() const { return tag_; }
    bool Empty() const { return tag_ == TAG_EMPTY; }

    // The payload read as a kind, whatever the tag says (the getters' rule).
    Int32 PayloadLong() const;
    double PayloadReal() const;
    Vector PayloadVector() const;
    BaseTime PayloadTime() const;
    // The owned host values; null unless the tag says so and the payload exists.
    const double* MatrixBlock() const;  // 12 doubles
    const String* StringValue() const;
    const Filename* FilenameValue() const;
    const BaseContainer* ContainerValue() const;

   private:
    template <typename T>
    T Word(std::size_t offset = 0) const;
    template <typename T>
    void SetWord(T value, std::size_t offset = 0);
    String* InPlaceString();
    void TakeBytes(Value& other) noexcept;

    alignas(8) unsigned char payload_[24];
    Int32 tag_;
  };

  KaData() = default;
  ~KaData() { Clear(); }
  KaData(const KaData&) = delete;
  KaData& operator=(const KaData&) = delete;

  Int64 GetCount() const;

  bool GetBool(Int32 id) const;
  Int32 GetLong(Int32 id) const;
  double GetReal(Int32 id) const;
  Vector GetVector(Int32 id) const;
  BaseTime GetTime(Int32 id) const;          // 0/0 for a missing id
  Matrix GetMatrix(Int32 id) const;          // identity unless a matrix is stored
  String GetString(Int32 id) const;          // empty unless a String is stored
  Filename GetFilename(Int32 id) const;      // empty unless a Filename is stored
  const Value* Find(Int32 id) const;         // null for a missing id

  // The first write of an id wins: for an id already present nothing changes
  // and the stored value is answered. A new id stores the value; SetValue
  // takes the caller's value over (a value of the system's own kind is
  // stored empty) and leaves it empty. Without memory for a
  // node nothing is stored, the caller's value stays as it was, and the
  // answer is null.
  Value* SetReal(Int32 id, double value);
  Value* SetValue(Int32 id, Value& value);

  // Destroys every value and frees every node.
  void Clear();

  // The tree, for inspection (null while empty).
  const KaDataNode* RootNode() const { return root_; }

 private:
  struct Place;
  class NodeReserve;

  Place Locate(Int32 id) const;
  Value* Insert(Int32 id, const Place& at, Value& value);
  bool MakeRoom(KaDataNode*& node, int& position);
  bool TryRotate(KaDataNode*& node, int& position);
  void SplitFull(KaDataNode*& node, int& position, NodeReserve& reserve);

  KaDataNode* root_ = nullptr;
  Int32 id_ = -1;  // kept with the container; nothing reads it
};
