// Named, typed per-clone values packed into one byte record, and the writing
// of that record onto a clone: particle data channels, an object copy
// (display colour, UVW coordinates, name suffixes) or an instance object.
//
// Attributes are declared once; each declaration re-makes the record, so all
// attributes are added before the first value is written. Slots follow one
// another without alignment, so every slot is read and written by memcpy.
// Values that the record holds in place (texts, file names, containers) and
// boxed values are destroyed by ClearRecord.
#pragma once

#include "source/common/Host.h"
#include "source/common/HostArray.h"

// The type of an attribute whose slot holds a pointer to a boxed value.
constexpr Int32 BOXED_VALUE_TYPE = 1025893;
// Sub-types the callers give; the copy writer reads only the UVW one.
constexpr Int32 ATTRIBUTE_SUBTYPE_COLOR = 2;
constexpr Int32 ATTRIBUTE_SUBTYPE_UVW = 4;

struct LVector {
  double x = 0.0, y = 0.0, z = 0.0;
};

// Boxed values: one typed value behind a pointer, made on the first store.
namespace ka_any {

class ValueBase {
 public:
  virtual ~ValueBase() = default;
  virtual ValueBase* Clone() const = 0;  // null without memory
};

template <typename T>
class Value final : public ValueBase {
 public:
  ValueBase* Clone() const override {
    auto* copy = new (std::nothrow) Value<T>();
    if (copy) copy->value = value;
    return copy;
  }
  T value{};
};

}  // namespace ka_any

struct AttributeDesc {
  Int32 type = 0;     // host data-type id, or BOXED_VALUE_TYPE
  Int32 offset = 0;   // byte offset of the slot in the record
  short size = 0;     // byte size of the slot
  short subType = 0;  // the caller's refinement of the type
  String name;
};

// Where a particle's values go: the particle system and the particle's index.
struct ParticleTarget {
  BaseList2D* system = nullptr;
  Int32 particle = -1;
};

class AttributePack {
 public:
  AttributePack();
  ~AttributePack();
  AttributePack(const AttributePack&) = delete;
  AttributePack& operator=(const AttributePack&) = delete;

  // Appends an attribute and re-makes the record at its new size, carrying the
  // old values over. Answers the attribute's index, or -1 when no record could
  // be made (no pool, no memory, or a record of 0 bytes).
  Int32 CalcTypeSize(Int32 type, Int32 subType, const String& name);

  // Store one value of the attribute at index into record. False (nothing
  // written) for a null record or an index that names no attribute; true
  // otherwise, also when the attribute's slot does not take this kind of value.
  bool SetUInt(void* record, Int32 index, UInt32 value);
  bool SetReal(void* record, Int32 index, double value);
  bool SetVector(void* record, Int32 index, const Vector& value);

  // The value of an attribute in the current record: its slot, its boxed value,
  // or zero when it holds no value of that kind.
  UInt32 GetUInt(Int32 index) const;
  double GetReal(Int32 index) const;
  Vector GetVector(Int32 index) const;
  String GetString(Int32 index) const;

  // Write the current record onto a clone. Each value kind has its target, in
  // the order real, integer, vector, colour, text; callers pass one target five
  // times. Object targets are the address of the object pointer. Always true.
  bool ApplyToParticle(const ParticleTarget& realTarget, const ParticleTarget& intTarget,
                       const ParticleTarget& vectorTarget, const ParticleTarget& colourTarget,
                       const ParticleTarget& stringTarget);
  bool ApplyToObject(BaseObject** realTarget, BaseObject** intTarget, BaseObject** vectorTarget,
                     BaseObject** colourTarget, BaseObject** stringTarget);
  bool ApplyToInstance(BaseObject** realTarget, BaseObject** intTarget, BaseObject** vectorTarget,
                       BaseObject** colourTarget, BaseObject** stringTarget);

  // Destroys the values the record holds and returns it to the pool. Only the
  // pack's current record is taken; the pack then holds none, so a second
  // clear, a Reset or the destructor never returns it again.
  void ClearRecord(void* record);
  // Clears the record, drops every attribute and starts over with a fresh pool.
  void Reset();

  void* Record() const { return record_; }
  Int32 RecordSize() const;
  Int32 Count() const { return static_cast<Int32>(descriptors_.Count()); }
  const AttributeDesc* Descriptor(Int32 index) const;
  const MemoryPool* Pool() const { return pool_; }

 private:
  const AttributeDesc* Slot(const void* record, Int32 index) const;
  template <typename T>
  bool Store(void* record, Int32 index, const T& value);
  template <typename T>
  T Load(Int32 index) const;
  template <typename Target>
  void ApplyToClone(const Target& realTarget, const Target& intTarget, const Target& vectorTarget,
                    const Target& colourTarget, const Target& stringTarget, bool instance);
  void DestroyValues(unsigned char* record) const;

  HostArray<AttributeDesc> descriptors_;
  MemoryPool* pool_ = nullptr;
  void* record_ = nullptr;
};

// "(x, y, z)", each component with digits places after the point.
String FormatVector(const Vector& vector, Int32 digits);
