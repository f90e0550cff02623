/*
 * Reads and writes array elements, runs native getter and setter pairs behind accessor objects,
 * and turns values into a typed stream and back. A plain read ends in ReadInto, which either
 * copies the element or calls its getter; a nested write instead builds the missing arrays and
 * hands back a pointer to the element slot. New arrays and values from getters are reported to the
 * collector against the current owner, so a GCOwnerScope has to be open around work on an array's
 * elements. Saving and loading mirror each other: a kind word, then a payload whose form depends
 * on the kind.
 */
#include "Files/Variable/Arrays.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/ScriptError.h"
#include "Files/Variable/Conversions.h"

#include <cstring>
#include <string>

GCArrayThing* g_pLastArrayHolder = nullptr;

// ---------------------------------------------------------------------------
// Accessor objects.

KXObjectBase* Property_Create(KXObjectBase* bound, TRoutine getter, TRoutine setter)
{
    // Property_Get and Property_Set cast slots 1 and 2 back to TRoutine, so the slot order here
    // and there must agree. A null getter or setter is accepted at this point and raises only when
    // the property is read or written.
    KXObjectBase* accessor = KXObjectBase::Alloc(3, VALUE_PTR, OBJECT_KIND_ACCESSOR, true);
    accessor->m_class = "Property";
    accessor->m_yyvars[0].ptr = bound;
    accessor->m_yyvars[1].ptr = reinterpret_cast<void*>(getter);
    accessor->m_yyvars[2].ptr = reinterpret_cast<void*>(setter);
    return accessor;
}

namespace
{
// The bound object wins over the self passed in; self counts only for an accessor created with a
// null bound object. Null comes back after the raise, and both callers stop on it.
KXObjectBase* AccessorSelf(KXObjectBase* accessor, KXObjectBase* self)
{
    auto* bound = static_cast<KXObjectBase*>(accessor->m_yyvars[0].ptr);
    KXObjectBase* target = bound ? bound : self;
    if (!target)
        Error_Raise("Dynamically bound property called with NULL self");
    return target;
}

// The index travels as an int64 value, ARRAY_INDEX_NONE included, so a getter can tell a plain
// read from an indexed one.
RValue IndexArgument(int32_t index)
{
    RValue argument;
    argument.v64 = index;
    argument.kind = VALUE_INT64;
    return argument;
}
} // namespace

// On the early returns the result keeps whatever it held before the call, so callers should pass
// one that is already initialised.
void Property_Get(KXObjectBase* accessor, KXObjectBase* self, RValue* result, int32_t index)
{
    KXObjectBase* target = AccessorSelf(accessor, self);
    if (!target)
        return;
    auto getter = reinterpret_cast<TRoutine>(accessor->m_yyvars[1].ptr);
    if (!getter)
    {
        Error_Raise("Unable to get property");
        return;
    }
    // Prototypes of native classes hold the accessors but have no fields to read.
    if (target->m_kind == OBJECT_KIND_STRUCT_CONSTRUCTED)
        return;
    RValue argument = IndexArgument(index);
    getter(*result, AsInstance(target), AsInstance(target), 1, &argument);
    // A getter can return an array or object that the current owner does not know yet. The barrier
    // records that link for the collector; for an array it is the holder that is recorded, not the
    // array itself.
    uint32_t kind = result->Kind();
    if (kind == VALUE_ARRAY && result->pArray)
        GC_WriteBarrier(GC_CurrentOwner(), result->pArray->m_pHolder);
    else if (kind == VALUE_OBJECT && result->pObj)
        GC_WriteBarrier(GC_CurrentOwner(), result->pObj);
}

void Property_Set(KXObjectBase* accessor, KXObjectBase* self, const RValue* value, int32_t index)
{
    KXObjectBase* target = AccessorSelf(accessor, self);
    if (!target)
        return;
    auto setter = reinterpret_cast<TRoutine>(accessor->m_yyvars[2].ptr);
    if (!setter)
    {
        Error_Raise("Unable to set property");
        return;
    }
    // The setter finds the new value first and the index second. What it returns goes into scratch
    // and is dropped.
    RValue arguments[2];
    VM_CopyValue(&arguments[0], value);
    arguments[1] = IndexArgument(index);
    RValue scratch;
    setter(scratch, AsInstance(target), AsInstance(target), 1, arguments);
}

// ---------------------------------------------------------------------------
// Indexed reads and nested writes.

namespace
{
// Reading index 5 of a 3-element array records 5 and 3 in g_ArrayRangeError and gives the number
// 0. The old result is released first, because the fields are then overwritten directly.
void OutOfRange(RValue* result, int32_t index, int32_t length)
{
    g_ArrayRangeError = {1, index, 0, length, -1};
    RValue_FreeIfRefCounted(result);
    result->val = 0.0;
    result->flags = 0;
    result->kind = VALUE_REAL;
}

void ReadInto(RValue* result, const RValue* source, CInstance* self, int32_t index)
{
    if (Property_IsAccessor(source))
        Property_Get(source->pObj, AsObject(self), result, index);
    else
        Value_AssignCopy(result, source);
}

} // namespace

// The slot's old value is released before the new array goes in, so it must already be a valid
// value. The barrier uses the current owner, so for a slot inside another array the caller first
// makes that array's holder the owner.
void Array_MakeEmpty(RValue* slot)
{
    RValue_FreeIfRefCounted(slot);
    RValueArray* array = Array_Create();
    slot->flags = 0;
    RValue_SetArray(slot, array);
    GC_WriteBarrier(GC_CurrentOwner(), array->m_pHolder);
}

bool RValue_GetIndexed(RValue* result, RValue* variable, CInstance* self, int32_t index, bool create, bool grow)
{
    if (index == ARRAY_INDEX_NONE)
    {
        // An array with no owner yet is claimed by the current owner when it is read whole. A
        // later growing write by the same owner then finds a match and makes no copy.
        if (variable->Kind() == VALUE_ARRAY && variable->pArray && g_fCopyOnWriteEnabled &&
            variable->pArray->m_Owner == 0)
            variable->pArray->m_Owner = g_CurrentArrayOwner;
        ReadInto(result, variable, self, index);
        return true;
    }

    if (!create)
    {
        if (variable->Kind() != VALUE_ARRAY || !variable->pArray)
        {
            // The accessor itself receives the index here, so a native property can serve indexed
            // reads without being an array.
            if (Property_IsAccessor(variable))
                Property_Get(variable->pObj, AsObject(self), result, index);
            else
            {
                // After the raise the whole value is still given as the result, and the answer is
                // true: false is kept for range errors.
                Error_Raise("trying to index a variable which is not an array");
                Value_AssignCopy(result, variable);
            }
            return true;
        }
        RValueArray* array = variable->pArray;
        if (index < 0 || index >= array->m_Length)
        {
            OutOfRange(result, index, array->m_Length);
            return false;
        }
        ReadInto(result, &array->m_Array[index], self, index);
        return true;
    }

    // A nested write: make the path down to the element.
    if (variable->Kind() != VALUE_ARRAY || !variable->pArray)
        Array_MakeEmpty(variable);
    // Copy-on-write: an array of another owner is copied whole for the current one, and the
    // variable is pointed at the copy before anything changes. Without this, the write would show
    // through other variables sharing the array. It has to come before array is fetched below, or
    // the resize would hit the original.
    if (grow && g_fCopyOnWriteEnabled && variable->pArray->m_Owner != g_CurrentArrayOwner)
    {
        RValue copy;
        RValue_SetArray(&copy, Array_CopyRange(variable->pArray, g_CurrentArrayOwner, 0, 0x7FFFFFFF));
        Value_AssignCopy(variable, &copy);
    }
    RValueArray* array = variable->pArray;
    // The length is an int32: the last int32 is out of range, as below.
    if (grow && index >= array->m_Length && index < 0x7FFFFFFF)
        RValueArray_Resize(array, index + 1);
    if (index < 0 || index >= array->m_Length)
    {
        OutOfRange(result, index, array->m_Length);
        return false;
    }
    // This pointer goes stale when the array is resized, which is why the growth is done first.
    // The same holds for the caller, who gets it as the result.
    RValue* element = &array->m_Array[index];
    if (element->Kind() != VALUE_ARRAY)
    {
        // The new inner array has to be recorded against the array that contains it, not against
        // whatever owner was current outside.
        GCOwnerScope owner(array->m_pHolder);
        Array_MakeEmpty(element);
    }
    RValue_FreeIfRefCounted(result);
    result->ptr = element;
    result->flags = 0;
    result->kind = VALUE_PTR;
    g_pLastArrayHolder = array->m_pHolder;
    return true;
}

// The pointer leads into the array's own storage and is no copy, so it must not be kept across a
// resize. Accessor elements are returned as they are, without running their getter.
RValue* RValue_GetArrayItem(const RValue* value, int32_t index)
{
    if (value->Kind() == VALUE_UNSET)
    {
        Error_Raise("ARRAY argument is unset");
        return nullptr;
    }
    if (value->Kind() != VALUE_ARRAY || !value->pArray)
        return nullptr;
    RValueArray* array = value->pArray;
    return (index >= 0 && index < array->m_Length) ? &array->m_Array[index] : nullptr;
}

void RValue_RepeatString(RValue* numberValue, const RValue* stringValue)
{
    // The count is read before numberValue is overwritten with the text. 3 and "ab" give "ababab";
    // a count of zero or less gives an empty text, as does a second value that is not a string.
    int32_t count = RValue_ToInt32(numberValue);
    const char* text = nullptr;
    if (stringValue->Kind() == VALUE_STRING && stringValue->pString)
        text = stringValue->pString->m_thing;
    if (!text)
        text = "";
    std::string repeated;
    size_t length = std::strlen(text);
    if (count > 0 && length > 0)
    {
        repeated.reserve(length * static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            repeated.append(text, length);
    }
    RValue_AssignString(numberValue, repeated.c_str());
}

// ---------------------------------------------------------------------------
// Saved values.

namespace
{
// Nested arrays deeper than this in a save are damaged data, not a game's.
constexpr int kMaxSavedNesting = 1024;

RValue StreamNumber(double d)
{
    return RValue(d);
}

RValue StreamU64(int64_t v)
{
    RValue value;
    value.v64 = v;
    value.kind = VALUE_INT64;
    return value;
}

// A value of the wrong kind counts as damage, like the end of the data. On failure out is left
// unset, so callers must not use it.
bool ReadNumber(IValueStream* stream, int32_t type, double* out)
{
    RValue v;
    if (!stream->Read(type, &v) || v.Kind() != VALUE_REAL)
        return false;
    *out = v.val;
    return true;
}

bool ReadU64(IValueStream* stream, int64_t* out)
{
    RValue v;
    if (!stream->Read(VALUE_STREAM_U64, &v) || v.Kind() != VALUE_INT64)
        return false;
    *out = v.v64;
    return true;
}

bool Deserialise(RValue* result, IValueStream* stream, int depth)
{
    double word;
    if (!ReadNumber(stream, VALUE_STREAM_S32, &word))
        return false;
    auto kind = static_cast<int32_t>(word);
    if (kind < 0 || kind >= 16)
        return false;
    // The old value is released and the payload zeroed before the new kind is set. If a later read
    // fails, a string or array result then holds a null pointer and not leftover bits, and
    // RValue_Deserialise can release it.
    RValue_FreeIfRefCounted(result);
    result->v64 = 0;
    result->flags = 0;
    result->kind = static_cast<uint32_t>(kind);
    switch (kind)
    {
    case VALUE_REAL:
    case VALUE_BOOL: return ReadNumber(stream, VALUE_STREAM_F64, &result->val);
    case VALUE_STRING:
    {
        RValue text;
        if (!stream->Read(VALUE_STREAM_STRING, &text) || text.Kind() != VALUE_STRING)
            return false;
        Value_AssignCopy(result, &text);
        return true;
    }
    case VALUE_ARRAY:
    {
        double n;
        if (depth >= kMaxSavedNesting || !ReadNumber(stream, VALUE_STREAM_S32, &n))
            return false;
        // With 40 bytes left, a length of 10 passes and 11 is refused, before any memory is taken
        // for the elements.
        auto length = static_cast<int64_t>(n);
        // Every element takes at least its 4-byte kind word.
        if (length < 0 || length > stream->Remaining() / 4)
            return false;
        // The array is attached to the result before it is filled, so when an element fails, the
        // partly read array is still reachable and is released with the result.
        RValueArray* array = Array_Create();
        RValue_SetArray(result, array);
        GCOwnerScope owner(array->m_pHolder);
        RValueArray_Resize(array, static_cast<int32_t>(length));
        for (int32_t i = 0; i < array->m_Length; ++i)
            if (!Deserialise(&array->m_Array[i], stream, depth + 1))
                return false;
        return true;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: return ReadU64(stream, &result->v64);
    case VALUE_INT32:
    {
        double v;
        if (!ReadNumber(stream, VALUE_STREAM_S32, &v))
            return false;
        result->v32 = static_cast<int32_t>(v);
        return true;
    }
    // Kinds without a case have no payload in the stream and come back with a zero one.
    default: return true;
    }
}
} // namespace

// The order and types written here must match what Deserialise reads; a new kind with a payload
// needs a case in both.
void RValue_Serialise(const RValue* value, IValueStream* stream)
{
    uint32_t kind = value->Kind();
    RValue word = StreamNumber(static_cast<double>(kind));
    stream->Write(VALUE_STREAM_U32, &word);
    switch (kind)
    {
    case VALUE_REAL:
    case VALUE_BOOL:
    {
        RValue number = StreamNumber(value->val);
        stream->Write(VALUE_STREAM_F64, &number);
        break;
    }
    case VALUE_STRING: stream->Write(VALUE_STREAM_STRING, value); break;
    case VALUE_ARRAY:
    {
        RValueArray* array = value->pArray;
        // A null array is written with length 0 and so comes back as an empty array, not a null
        // one.
        int32_t length = array ? array->m_Length : 0;
        RValue n = StreamNumber(length);
        stream->Write(VALUE_STREAM_S32, &n);
        for (int32_t i = 0; i < length; ++i)
            RValue_Serialise(&array->m_Array[i], stream);
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
    {
        RValue payload = StreamU64(value->v64);
        stream->Write(VALUE_STREAM_U64, &payload);
        break;
    }
    case VALUE_INT32:
    {
        RValue v = StreamNumber(value->v32);
        stream->Write(VALUE_STREAM_S32, &v);
        break;
    }
    default: break;
    }
}

// A partly read value never reaches the caller: on failure it is released and replaced with
// undefined.
bool RValue_Deserialise(RValue* result, IValueStream* stream)
{
    if (Deserialise(result, stream, 0))
        return true;
    RValue_FreeIfRefCounted(result);
    RValue_SetUndefined(result);
    return false;
}

// Damaged data gives 0, which the caller cannot tell from a stored 0.
int32_t RValue_ReadInt32(IValueStream* stream)
{
    double v;
    return ReadNumber(stream, VALUE_STREAM_S32, &v) ? static_cast<int32_t>(v) : 0;
}
