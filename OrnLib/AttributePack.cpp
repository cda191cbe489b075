/*
 * Keeps a list of attribute descriptors and one record taken from a memory pool, with each slot
 * starting where the previous one ends. CalcTypeSize grows the list and takes the record again at
 * its new size. The setters write into a record through Store, and the getters read the pack's
 * current record through Load. The three Apply methods read each attribute back and hand it to a
 * particle channel or to an object's name, colour or UVW tag. ClearRecord must run while the
 * descriptors that laid out the record are still in place.
 */
#include "OrnLib/AttributePack.h"

#include <cstring>

namespace {

constexpr Int32 kPoolChunkSize = 524288;

// Slot bytes of the types the pack holds; -1 for any other type.
Int32 KnownSlotSize(Int32 type) {
  // -1 is kept apart from DA_NIL's 0 so that CalcTypeSize can report an unknown type; these sizes
  // also decide which setter can fill a slot.
  switch (type) {
    case DA_NIL: return 0;
    case DA_COLOR: return 24;
    case DA_LONG: return 4;
    case DA_REAL: return 8;
    case 20: return 4;
    case 22: return 16;
    case DA_VECTOR: return 24;
    case 25: return 96;
    case 26: return 8;
    case DA_STRING: return 24;
    case DA_FILENAME: return 48;
    case DA_CONTAINER: return 32;
    case 400006005: return 24;
    default: return -1;
  }
}

// The slot size a setter's kind takes directly.
template <typename T>
constexpr Int32 KindSlotSize() {
  // Store and Load copy only on an exact size match. SetReal (8 bytes) on a DA_LONG slot (4 bytes)
  // writes nothing, and GetReal there answers 0.0. An LVector's three doubles fill a 24-byte
  // vector or colour slot.
  return static_cast<Int32>(sizeof(T));
}

LVector ToL(const Vector& v) { return {v.x, v.y, v.z}; }
Vector FromL(const LVector& v) { return {v.x, v.y, v.z}; }

// The slot may sit at any byte offset, so the pointer is assembled from its bytes instead of being
// read through a cast.
void* ReadPointer(const unsigned char* slot) {
  void* p = nullptr;
  std::memcpy(&p, slot, sizeof p);
  return p;
}

void ClearPointer(unsigned char* slot) {
  void* none = nullptr;
  std::memcpy(slot, &none, sizeof none);
}

// A String held in a slot, which may sit at any offset: its bytes are moved
// into aligned storage to be read or destroyed (a String owns no pointer into
// itself, so its bytes may move).
struct StringInSlot {
  alignas(String) unsigned char bytes[sizeof(String)];
  explicit StringInSlot(const unsigned char* slot) { std::memcpy(bytes, slot, sizeof bytes); }
  String& Get() { return *std::launder(reinterpret_cast<String*>(bytes)); }
};
// DA_STRING slots are 24 bytes in KnownSlotSize; a larger String would spill into the next slot.
static_assert(sizeof(String) <= 24, "a String must fit its slot");

}  // namespace

AttributePack::AttributePack() : pool_(HostPoolNew(kPoolChunkSize)) {}

// The record is cleared before the pool is freed because ClearRecord hands the record back to that
// pool and does nothing without one.
AttributePack::~AttributePack() {
  ClearRecord(record_);
  HostPoolFree(pool_);
}

// Each new offset is the record size before it, so the last slot's end is the record size. A
// DA_LONG then a DA_REAL give offsets 0 and 4 and a size of 12.
Int32 AttributePack::RecordSize() const {
  if (descriptors_.Empty()) return 0;
  const AttributeDesc& last = descriptors_[descriptors_.Count() - 1];
  return last.offset + last.size;
}

// The unsigned cast turns a negative index into a huge one, so one comparison rejects both ends;
// -1 becomes 4294967295 and fails.
const AttributeDesc* AttributePack::Descriptor(Int32 index) const {
  return static_cast<UInt32>(index) < static_cast<UInt32>(descriptors_.Count()) ? &descriptors_[index] : nullptr;
}

Int32 AttributePack::CalcTypeSize(Int32 type, Int32 subType, const String& name) {
  const Int32 oldSize = RecordSize();
  const Int32 index = Count();

  AttributeDesc desc;
  desc.type = type;
  desc.offset = oldSize;
  Int32 size = KnownSlotSize(type);
  if (size < 0) {
    HostPrint(String(" CalcTypeSize() Not Supported Type ") + String(" ") + HostStringFromLong(type));
    // A boxed value's slot holds its pointer; other unknown types get no bytes,
    // and no setter writes to them.
    size = type == BOXED_VALUE_TYPE ? static_cast<Int32>(sizeof(void*)) : 0;
  }
  desc.size = static_cast<short>(size);
  desc.subType = static_cast<short>(subType);
  desc.name = name;
  if (!descriptors_.Append(std::move(desc))) return -1;

  // If no attribute so far has any bytes, newSize is 0 and no record is made, yet the descriptor
  // stays appended while -1 is answered.
  const Int32 newSize = RecordSize();
  void* block = nullptr;
  if (newSize > 0 && pool_) {
    block = HostPoolAlloc(pool_, static_cast<std::size_t>(newSize), true);
    // Earlier descriptors keep their offsets, so copying the old bytes to the block's start puts
    // every existing slot where it was; only the new last slot is not copied.
    if (block && record_) std::memcpy(block, record_, static_cast<std::size_t>(oldSize));
  }
  // The byte copy carries in-place values over; the old block is only returned.
  if (record_ && pool_) HostPoolRelease(pool_, record_, static_cast<std::size_t>(oldSize));
  record_ = block;
  return block ? index : -1;
}

const AttributeDesc* AttributePack::Slot(const void* record, Int32 index) const {
  return record ? Descriptor(index) : nullptr;
}

// A boxed slot holds a pointer to a ka_any value made on the first store, and that store fixes the
// box's kind. For example, SetReal on a fresh boxed attribute makes a Value<double>. A later
// SetUInt then finds no Value<UInt32> and leaves the box unchanged.
template <typename T>
bool AttributePack::Store(void* record, Int32 index, const T& value) {
  const AttributeDesc* desc = Slot(record, index);
  if (!desc) return false;
  unsigned char* slot = static_cast<unsigned char*>(record) + desc->offset;
  // A boxed slot is tested first: it is one pointer wide, and a double of the
  // same width must never overwrite the pointer.
  if (desc->type == BOXED_VALUE_TYPE) {
    if (desc->size < static_cast<short>(sizeof(void*))) return true;
    auto* boxed = static_cast<ka_any::ValueBase*>(ReadPointer(slot));
    if (!boxed) {
      boxed = new (std::nothrow) ka_any::Value<T>();
      HostPrintF(" new ka_any %p  %i<>%i  type %i ", static_cast<void*>(boxed), KindSlotSize<T>(), desc->size,
                 desc->type);
      // Without memory for the box, the slot keeps its null pointer and the call still answers
      // true.
      if (!boxed) return true;
      std::memcpy(slot, &boxed, sizeof boxed);
    }
    // A boxed value of another kind is left alone rather than overrun.
    if (auto* typed = dynamic_cast<ka_any::Value<T>*>(boxed)) typed->value = value;
    return true;
  }
  if (desc->size == KindSlotSize<T>()) std::memcpy(slot, &value, sizeof value);
  return true;
}

bool AttributePack::SetUInt(void* record, Int32 index, UInt32 value) { return Store(record, index, value); }
bool AttributePack::SetReal(void* record, Int32 index, double value) { return Store(record, index, value); }
bool AttributePack::SetVector(void* record, Int32 index, const Vector& value) {
  return Store(record, index, ToL(value));
}

// Reads only record_, never a record a caller passes, and starts from a value-initialised T, so
// every way out without a match answers zero. A boxed slot yields its value only when the box
// holds exactly this kind.
template <typename T>
T AttributePack::Load(Int32 index) const {
  T value{};
  const AttributeDesc* desc = Slot(record_, index);
  if (!desc) return value;
  const unsigned char* slot = static_cast<const unsigned char*>(record_) + desc->offset;
  if (desc->type == BOXED_VALUE_TYPE) {
    if (desc->size < static_cast<short>(sizeof(void*))) return value;
    const auto* boxed = static_cast<const ka_any::ValueBase*>(ReadPointer(slot));
    if (const auto* typed = dynamic_cast<const ka_any::Value<T>*>(boxed)) value = typed->value;
    return value;
  }
  if (desc->size == KindSlotSize<T>()) std::memcpy(&value, slot, sizeof value);
  return value;
}

UInt32 AttributePack::GetUInt(Int32 index) const { return Load<UInt32>(index); }
double AttributePack::GetReal(Int32 index) const { return Load<double>(index); }
Vector AttributePack::GetVector(Int32 index) const { return FromL(Load<LVector>(index)); }
// Only a DA_STRING slot of exactly 24 bytes is read. The slot's bytes go into aligned storage and
// the String there is copied out. The byte copy is never destroyed, so the text the slot owns is
// left to DestroyValues.
String AttributePack::GetString(Int32 index) const {
  const AttributeDesc* desc = Slot(record_, index);
  if (!desc || desc->type != DA_STRING || desc->size != 24) return String();
  StringInSlot held(static_cast<const unsigned char*>(record_) + desc->offset);
  return held.Get();  // a copy; the record keeps its own
}

namespace {

// Finds or adds the particle channel "name(kind)" and writes one value to it.
void WriteParticleValue(const ParticleTarget& target, const String& channelName, Int32 channelType,
                        const void* value, Int32 valueType) {
  if (!target.system) return;
  // A container naming the channel and its type is the key HostTpFindChannel searches with; it is
  // freed before the write because only the lookup uses it.
  HostContainer description = HostContainer::Alloc();
  description.SetString(PARTICLE_CHANNEL_NAME, channelName);
  description.SetLong(PARTICLE_CHANNEL_TYPE, channelType);
  Int32 channel = HostTpFindChannel(target.system, description);
  // An index outside the system's channels counts as not found, and a channel that was just added
  // is taken to be the last one.
  if (channel < 0 || channel >= HostTpChannelCount(target.system)) {
    if (HostTpAddChannel(target.system, channelType, channelName)) channel = HostTpChannelCount(target.system) - 1;
  }
  description.Free();
  HostTpSetParticleData(target.system, target.particle, channel, value, valueType);
}

}  // namespace

// Each attribute goes to a channel named after it with its kind in parentheses, so a DA_REAL
// attribute "size" writes into "size(Real)". Colours go to a DA_COLOR channel as vector data. File
// names, containers, boxed values and other types are skipped.
bool AttributePack::ApplyToParticle(const ParticleTarget& realTarget, const ParticleTarget& intTarget,
                                    const ParticleTarget& vectorTarget, const ParticleTarget& colourTarget,
                                    const ParticleTarget& stringTarget) {
  for (Int32 i = 0; i < Count(); ++i) {
    const AttributeDesc& desc = descriptors_[i];
    switch (desc.type) {
      case DA_REAL: {
        const double value = GetReal(i);
        WriteParticleValue(realTarget, desc.name + String("(Real)"), DA_REAL, &value, PARTICLE_VALUE_REAL);
        break;
      }
      case DA_LONG: {
        const Int32 value = static_cast<Int32>(GetUInt(i));
        WriteParticleValue(intTarget, desc.name + String("(Integer)"), DA_LONG, &value, PARTICLE_VALUE_LONG);
        break;
      }
      case DA_VECTOR: {
        const Vector value = GetVector(i);
        WriteParticleValue(vectorTarget, desc.name + String("(Vector)"), DA_VECTOR, &value, PARTICLE_VALUE_VECTOR);
        break;
      }
      case DA_COLOR: {
        const Vector value = GetVector(i);
        WriteParticleValue(colourTarget, desc.name + String("(Color)"), DA_COLOR, &value, PARTICLE_VALUE_VECTOR);
        break;
      }
      case DA_STRING: {
        const String value = GetString(i);
        WriteParticleValue(stringTarget, desc.name + String("(String)"), DA_STRING, &value, PARTICLE_VALUE_STRING);
        break;
      }
      default:
        break;
    }
  }
  return true;
}

namespace {

BaseObject* TargetObject(BaseObject** target) { return target ? *target : nullptr; }

void AppendToName(BaseObject* object, const String& suffix) {
  // The suffix is added to the object's current name, so applying the pack twice adds it twice.
  if (object) HostSetName(object, HostGetName(object) + suffix);
}

void SetDisplayColour(BaseObject* object, const Vector& colour) {
  if (!object) return;
  ObjectColorProperties properties = HostGetDisplayColor(object);
  properties.color = colour;
  properties.usecolor = 2;
  HostSetDisplayColor(object, properties);
}

// Every polygon of a polygon object with a UVW tag gets the one coordinate at all four corners.
void SetAllUvws(BaseObject* object, const Vector& uvw) {
  if (!object || !HostIsOfType(object, Opolygon)) return;
  BaseTag* tag = HostGetTag(object, Tuvw, 0);
  if (!tag) return;
  const UvwHandle handle = HostUvwTagReadHandle(tag);
  const UVWStruct record{uvw, uvw, uvw, uvw};
  const Int32 polygons = HostTagElementCount(object, Tpolygon);
  for (Int32 p = 0; p < polygons; ++p) HostUvwTagSetPolygon(handle, p, record);
}

}  // namespace

// ApplyToObject and ApplyToInstance share this loop and differ only in the instance flag. Colour
// attributes set the display colour in both cases, and integer, real and text attributes are
// appended to the name. A vector attribute with the UVW sub-type is written into a copy's UVW tag
// but appended to an instance's name.
template <typename Target>
void AttributePack::ApplyToClone(const Target& realTarget, const Target& intTarget, const Target& vectorTarget,
                                 const Target& colourTarget, const Target& stringTarget, bool instance) {
  for (Int32 i = 0; i < Count(); ++i) {
    const AttributeDesc& desc = descriptors_[i];
    // A copy's suffix names the attribute; an instance's carries the value only.
    const String label = instance ? String("_") : String("_") + desc.name + String("=");
    switch (desc.type) {
      case DA_COLOR:
        SetDisplayColour(TargetObject(colourTarget), GetVector(i));
        break;
      case DA_LONG:
        AppendToName(TargetObject(intTarget), label + HostStringFromLong(static_cast<Int32>(GetUInt(i))));
        break;
      case DA_REAL:
        AppendToName(TargetObject(realTarget), label + HostStringFromReal(GetReal(i), -1, 7, false, '0'));
        break;
      case DA_VECTOR:
        if (!instance && desc.subType == ATTRIBUTE_SUBTYPE_UVW)
          SetAllUvws(TargetObject(vectorTarget), GetVector(i));
        else
          AppendToName(TargetObject(vectorTarget), label + FormatVector(GetVector(i), 0));
        break;
      case DA_STRING:
        AppendToName(TargetObject(stringTarget), label + GetString(i));
        break;
      default:
        break;
    }
  }
}

bool AttributePack::ApplyToObject(BaseObject** realTarget, BaseObject** intTarget, BaseObject** vectorTarget,
                                  BaseObject** colourTarget, BaseObject** stringTarget) {
  ApplyToClone(realTarget, intTarget, vectorTarget, colourTarget, stringTarget, false);
  return true;
}

bool AttributePack::ApplyToInstance(BaseObject** realTarget, BaseObject** intTarget, BaseObject** vectorTarget,
                                    BaseObject** colourTarget, BaseObject** stringTarget) {
  ApplyToClone(realTarget, intTarget, vectorTarget, colourTarget, stringTarget, true);
  return true;
}

// Ends every value a slot owns and leaves the slot zeroed or null. Numbers and vectors own nothing
// and fall to the default case.
void AttributePack::DestroyValues(unsigned char* record) const {
  for (const AttributeDesc& desc : descriptors_) {
    unsigned char* slot = record + desc.offset;
    if (desc.size < static_cast<short>(sizeof(void*))) continue;  // too small to hold any of these
    switch (desc.type) {
      case DA_STRING: {
        StringInSlot held(slot);
        // The moved bytes are the slot's String, so destroying the copy releases what the slot
        // owned; zeroing the slot keeps it from looking like a live String.
        held.Get().~String();
        std::memset(slot, 0, sizeof(String));
        break;
      }
      case DA_FILENAME: {
        auto* file = static_cast<Filename*>(ReadPointer(slot));
        HostFilenameDelete(file);
        ClearPointer(slot);
        break;
      }
      case DA_CONTAINER: {
        auto* container = static_cast<BaseContainer*>(ReadPointer(slot));
        HostContainerDelete(container);
        ClearPointer(slot);
        break;
      }
      case BOXED_VALUE_TYPE:
        delete static_cast<ka_any::ValueBase*>(ReadPointer(slot));
        ClearPointer(slot);
        break;
      default:
        break;
    }
  }
}

void AttributePack::ClearRecord(void* record) {
  // Only the pack's own record is ever taken from its pool; anything else
  // (a stale copy of the pointer, a record already cleared) is left alone.
  if (!record || !pool_ || record != record_) return;
  DestroyValues(static_cast<unsigned char*>(record));
  // RecordSize from the current descriptors is the size the record was taken with, because
  // CalcTypeSize takes the record again at each new size. That is also why Reset clears before
  // dropping the descriptors.
  HostPoolRelease(pool_, record, static_cast<std::size_t>(RecordSize()));
  record_ = nullptr;
}

// Values are destroyed while the descriptors still say where they sit, and the pool is freed only
// after the record has gone back to it. With the fresh pool and no descriptors, later attributes
// start at offset 0 in a new record.
void AttributePack::Reset() {
  ClearRecord(record_);
  descriptors_.Resize(0);
  HostPoolFree(pool_);
  pool_ = HostPoolNew(kPoolChunkSize);
  record_ = nullptr;
}

String FormatVector(const Vector& vector, Int32 digits) {
  return String("(") + HostStringFromReal(vector.x, -1, digits, false, '0') + String(", ") +
         HostStringFromReal(vector.y, -1, digits, false, '0') + String(", ") +
         HostStringFromReal(vector.z, -1, digits, false, '0') + String(")");
}
