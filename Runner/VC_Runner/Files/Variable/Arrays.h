#pragma once
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"

#include <cstdint>

// Array element reads and nested writes, accessor objects (native getter and
// setter pairs bound to engine objects), string repetition and the binary
// form of values in saved games. Array creation, copy-on-write and element
// writes are with the values (Files/Base/RValue.h).

class CInstance;

// The holder of the array that the last nested write reached.
extern GCArrayThing* g_pLastArrayHolder;

// Reads a variable (index ARRAY_INDEX_NONE) or one of its elements into the
// result; with create set, makes the path for a nested write and returns a
// ptr value to the element slot. False when the index is out of range (the
// out-of-range record is filled and the result is number 0).
bool RValue_GetIndexed(RValue* result, RValue* variable, CInstance* self, int32_t index, bool create, bool grow);
// Puts a new empty array in the slot, recorded for the collector against the
// current owner.
void Array_MakeEmpty(RValue* slot);
// Element i of an array value, or null.
RValue* RValue_GetArrayItem(const RValue* value, int32_t index);
// number × string: the number value becomes the text repeated.
void RValue_RepeatString(RValue* numberValue, const RValue* stringValue);

// Accessor objects (OBJECT_KIND 4, class "Property"): ptr slots 0 bound
// object, 1 getter, 2 setter.
KXObjectBase* Property_Create(KXObjectBase* bound, TRoutine getter, TRoutine setter);
inline bool Property_IsAccessor(const RValue* value)
{
    return value->Kind() == VALUE_OBJECT && value->pObj && value->pObj->m_kind == OBJECT_KIND_ACCESSOR;
}
// Reads through the getter with the given self (index ARRAY_INDEX_NONE for none).
void Property_Get(KXObjectBase* accessor, KXObjectBase* self, RValue* result, int32_t index);
void Property_Set(KXObjectBase* accessor, KXObjectBase* self, const RValue* value, int32_t index);

// ---------------------------------------------------------------------------
// Saved values.

// Data types of the typed writer and reader.
enum ValueStreamType : int32_t
{
    VALUE_STREAM_U32 = 5,
    VALUE_STREAM_S32 = 6,
    VALUE_STREAM_F64 = 9,
    VALUE_STREAM_STRING = 11,
    VALUE_STREAM_U64 = 12,
};

// The typed writer and reader that saves go through (the buffer objects
// implement it). Numbers travel as number values, u64 as int64 values,
// strings as string values (a missing text as the null string).
class IValueStream
{
public:
    virtual ~IValueStream() = default;
    virtual void Write(int32_t type, const RValue* value) = 0;
    // False when the data ends or is damaged.
    virtual bool Read(int32_t type, RValue* out) = 0;
    // Bytes left to read: bounds the lengths that damaged data could claim.
    virtual int64_t Remaining() const = 0;
};

void RValue_Serialise(const RValue* value, IValueStream* stream);
// False (with the result undefined) for damaged data.
bool RValue_Deserialise(RValue* result, IValueStream* stream);
int32_t RValue_ReadInt32(IValueStream* stream);
