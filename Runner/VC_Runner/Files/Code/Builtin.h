#pragma once
#include "Files/Base/RValue.h"
#include "Files/Code/Function.h"
#include "Files/Variable/Conversions.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// What every built-in is written with: one handler form, one table entry
// ({name, handler, argument count}: the registry's own BuiltinFunctionEntry),
// one way to add a table, and one set of result setters. A table's entries
// are added in order, one after another, so a table read top to bottom is a
// run of consecutive ids.

class CInstance;

// Defines a handler of the built-in form; a handler may leave any parameter unread.
#define BUILTIN(name)                                                                                        \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self,                             \
              [[maybe_unused]] CInstance* other, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

// Appends the table's entries in order, each at the next id. The flag goes to
// Function_Add as it is (the registry does not keep it; a family that always
// passed false keeps passing false).
inline void Function_AddTable(std::span<const BuiltinFunctionEntry> table, bool flag = true)
{
    for (const BuiltinFunctionEntry& e : table)
        Function_Add(e.name, e.handler, e.argumentCount, flag);
}

// The result setters free whatever the result held first. A handler's
// result starts undefined, so the test for something to free stays inline.
inline void FreeResult(RValue& result)
{
    if (__builtin_expect(RValue_IsRefKind(result.kind), 0)) RValue_FreeIfRefCounted(&result);
}

inline void SetReal(RValue& result, double d)
{
    FreeResult(result);
    result.val = d;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

inline void SetBool(RValue& result, bool b)
{
    FreeResult(result);
    result.val = b ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

// The text is copied before the old value goes, so it may be the result's own;
// no text gives the empty text.
inline void SetText(RValue& result, const char* text)
{
    RValue_AssignString(&result, text ? text : "");
    result.flags = 0;
}
// A text of known length: nothing measures it again.
inline void SetText(RValue& result, std::string_view text)
{
    RValue_AssignText(&result, text.data(), text.size());
    result.flags = 0;
}
inline void SetText(RValue& result, const std::string& text)
{
    SetText(result, text.c_str());
}

inline void SetInt32(RValue& result, int32_t v)
{
    RValue_FreeIfRefCounted(&result);
    result.v64 = 0;
    result.v32 = v;
    result.flags = 0;
    result.kind = VALUE_INT32;
}

// A handle of the given reference type.
inline void SetRef(RValue& result, int32_t index, int32_t type)
{
    RValue_FreeIfRefCounted(&result);
    RValue_SetRef(&result, index, type);
}

// A struct or other object value: no count to take, and no write barrier, as a result lies
// on the VM stack or in a caller's temporary; the store into an object takes the barrier.
inline void SetStruct(RValue& result, KXObjectBase* object)
{
    RValue_FreeIfRefCounted(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// A new array of the n numbers, as reals.
template <typename Number> void SetRealArray(RValue& result, const Number* values, int32_t n)
{
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, n);
    for (int32_t i = 0; i < n; ++i)
    {
        RValue* item = RValueArray_Item(array, i);
        item->val = double(values[i]);
        item->flags = 0;
        item->kind = VALUE_REAL;
    }
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
}

inline void SetPtr(RValue& result, void* pointer)
{
    RValue_FreeIfRefCounted(&result);
    result.v64 = 0;
    result.ptr = pointer;
    result.flags = 0;
    result.kind = VALUE_PTR;
}
