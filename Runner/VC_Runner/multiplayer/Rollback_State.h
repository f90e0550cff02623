#pragma once
#include <cstddef>
#include <cstdint>
#include "Files/Base/RValue.h"
#include <map>
#include <unordered_map>
#include <vector>

class CInstance;
class DataReader;
class KXObjectBase;
struct RValue;

// Rollback state values: a script value (with every array and struct it
// reaches) written to bytes and read back. Shared and cyclic objects are
// written once and referred to by number afterwards.

// Reference header kinds.
enum ReferenceKind : uint8_t
{
    REFERENCE_NEW = 0,
    REFERENCE_SEEN = 1,
    REFERENCE_ROOT = 2,
    REFERENCE_EMPTY_ARRAY = 3,
};

// Set above the kind bits of a reference's kind word when the reference is a
// handle of another kind than an instance (a list, a buffer, an asset): its
// whole 64-bit payload follows instead of an instance's saved position.
constexpr uint32_t KIND_WORD_HANDLE = 0x01000000;

struct RollbackSerializeContext
{
    // The instance list fixes which instances references may name, by position.
    explicit RollbackSerializeContext(const std::vector<CInstance*>& instances);
    uint32_t nextRef = 0;
    std::unordered_map<const void*, int32_t> registry;
    std::map<int32_t, int32_t> instanceMap;
};

// The byte stream the writer appends to, little-endian and packed.
struct RollbackWriter
{
    std::vector<uint8_t> bytes;
    void U8(uint8_t v);
    void S16(int16_t v);
    void U32(uint32_t v);
    void S32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float v);
    void F64(double v);
    void U64(uint64_t v);
    // A text and its zero byte; a missing text is written as 04 00.
    void Text(const char* text);
};

bool Rollback_SerializeValue(RollbackSerializeContext& context, RollbackWriter& out, KXObjectBase* root,
                             const RValue& value);
bool Rollback_SerializeObject(RollbackSerializeContext& context, RollbackWriter& out, KXObjectBase* root,
                              KXObjectBase* object);
// True when only a reference was written; false when the body must follow.
bool Rollback_WriteReference(RollbackSerializeContext& context, RollbackWriter& out, KXObjectBase* root,
                             const void* identity);
bool Rollback_SerializeVariables(RollbackSerializeContext& context, RollbackWriter& out, KXObjectBase* root,
                                 KXObjectBase* object, int32_t& count);

// The reading side: objects by reference number, references to instances
// that are filled once every record is read.
struct RollbackDeserializeContext
{
    // Instance ids by saved position; empty when the stream names none.
    std::vector<int32_t> ids;
    bool mapInstances = false;
    std::vector<RValue> refs; // a value that holds each numbered array or object
    std::vector<std::pair<RValue*, int32_t>> pending; // values waiting for an instance id
    std::vector<int32_t> pendingObjects;              // the object index each one was saved with
    // Saved instances made anew by the load, by their saved id: references to
    // them follow them to their new ids.
    std::unordered_map<int32_t, int32_t> renamed;
    ~RollbackDeserializeContext();
};

// Reads one value at pos (advancing it) into out. Malformed input raises a
// script error; the reader is bounds-checked so nothing is read past the end.
bool Rollback_DeserializeValue(RollbackDeserializeContext& context, DataReader& in, size_t& pos,
                               KXObjectBase* root, RValue& out);
// Fills the values that wait for instances; raises for an id that is gone.
void Rollback_ResolvePendingInstances(RollbackDeserializeContext& context);

// Packs one value into bytes (no root, no instance list) and back.
std::vector<uint8_t> Rollback_PackValue(const RValue& value);
bool Rollback_UnpackValue(const uint8_t* bytes, size_t size, RValue& out);

// One instance record: flags, built-in fields, alarms, path and timeline, and
// the variables (the instance is the root of its values).
bool Rollback_SerializeInstance(RollbackSerializeContext& context, RollbackWriter& out, CInstance* instance);
// Reads one instance record into the instance. The on-layer bit is kept from
// the instance and the in-collision-tree bit comes back clear.
// What a record's object index does to the instance read into.
enum class RollbackObjectIndex
{
    KEEP,       // a live instance: it takes the saved object only when it changed since
    APPLY,      // the instance takes the object and joins its lists (a new instance)
    STORE_ONLY, // only the number is kept (detached instances, which join nothing)
};
bool Rollback_DeserializeInstance(RollbackDeserializeContext& context, DataReader& in, size_t& pos,
                                  CInstance* instance, RollbackObjectIndex mode = RollbackObjectIndex::KEEP);

// Writes the instance count and each instance record (the state body).
bool Rollback_SaveInstances(RollbackWriter& out, const std::vector<CInstance*>& instances);
// Reads a state body into new instances that belong to no list; the caller
// deletes them. False when a record could not be read.
bool Rollback_DeserializeDetachedInstances(DataReader& in, size_t& pos, std::vector<CInstance*>& out);

// Prints to the debug console, field by field, how two saved-state blocks
// (frame, room, state body) differ.
struct RollbackDiffContext
{
    std::unordered_map<const void*, bool> seen;
};
void Rollback_DiffStates(RollbackDiffContext& context, const uint8_t* base, int32_t baseLength,
                         const uint8_t* rollback, int32_t rollbackLength);

// Warns about references in persistent instances' variables that name an
// instance a saved state would not hold (they will read back as undefined).
struct RollbackReferenceWalk
{
    explicit RollbackReferenceWalk(const std::vector<CInstance*>& instances);
    std::unordered_map<const void*, bool> visited;
    std::unordered_map<int32_t, bool> savedIds;
};
void Rollback_WalkInstanceVariables(RollbackReferenceWalk& walk, CInstance* instance);
void Rollback_WalkVariables(RollbackReferenceWalk& walk, KXObjectBase* root, KXObjectBase* object);
void Rollback_CheckValue(RollbackReferenceWalk& walk, KXObjectBase* root, int32_t variableId, const RValue& value);

// The instances a saved state holds: managed, not dead, not waiting for a
// rollback destroy, in instance-iteration order.
std::vector<CInstance*> Rollback_SavedInstances();
// Writes the state body and gives the id list (a count and the saved ids).
bool Rollback_SaveState(RollbackWriter& out, std::vector<int32_t>& idList);
// Reads a state body back. With an id list the listed instances are
// overwritten (one that is gone is made anew) and managed instances not in
// the list are destroyed; without one every record becomes a new instance.
bool Rollback_LoadState(DataReader& in, size_t& pos, const std::vector<int32_t>* ids);
