#pragma once
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Function.h"
#include "Files/Variable/Conversions.h"
#include "Libs/NumberText.h"

#include <cstdint>

// Typed access to a built-in's arguments: which value kinds each native type
// accepts, how they convert, and the type errors script authors see. Every
// message starts with the current built-in's name; "incorrect type" and
// "invalid reference" messages count arguments from 1, " :: " messages
// from 0. After a raise that returns, each accessor yields its fallback.

class CInstance;

inline double Arg_GetReal(const RValue* args, int32_t i);
float Arg_GetFloat(const RValue* args, int32_t i);
inline int32_t Arg_GetInt32(const RValue* args, int32_t i);
uint32_t Arg_GetUInt32(const RValue* args, int32_t i);
int64_t Arg_GetInt64(const RValue* args, int32_t i);
bool Arg_GetBool(const RValue* args, int32_t i);
// Text of the argument; other kinds' text lives in the scratch arena until
// the end of the frame.
inline const char* Arg_GetString(const RValue* args, int32_t i);
void* Arg_GetPtr(const RValue* args, int32_t i);
intptr_t Arg_GetPtrOrNumber(const RValue* args, int32_t i);
KXObjectBase* Arg_GetStruct(const RValue* args, int32_t i);
RValueArray* Arg_GetArray(const RValue* args, int32_t i, bool refuseImmutable);
// A method value (the argument itself), or null.
RValue* Arg_GetCallable(RValue* args, int32_t i, CInstance* self, CInstance* other);
int32_t Arg_GetRefIndex(const RValue* args, int32_t i, RefType type, bool silent);
int32_t Arg_GetResource(const RValue* args, int32_t i, RefType type, int32_t count, const void* const* table,
                        bool skipCheck, bool silent);
using ResourceTest = bool (*)(int32_t index);
int32_t Arg_GetResourceChecked(const RValue* args, int32_t i, RefType type, ResourceTest test, bool skipCheck,
                               bool silent);
void Arg_RequireInstance(CInstance* self);

// The usual arguments, numbers and strings of their own kinds, are read
// inline (every built-in reads them); the conversions and the type errors
// are these, out of line.
double Arg_GetRealOther(const RValue* args, int32_t i);
int32_t Arg_GetInt32Other(const RValue* args, int32_t i);
const char* Arg_GetStringOther(const RValue* args, int32_t i);

inline double Arg_GetReal(const RValue* args, int32_t i)
{
    const RValue* v = &args[i];
    switch (v->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: return v->val;
    case VALUE_INT32:
    case VALUE_REF: return v->v32;
    case VALUE_INT64: return static_cast<double>(v->v64);
    default: return Arg_GetRealOther(args, i);
    }
}

// A whole number's low 32 bits, as int32 arguments take them.
inline int32_t Arg_Low32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

inline int32_t Arg_GetInt32(const RValue* args, int32_t i)
{
    const RValue* v = &args[i];
    switch (v->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: return Arg_Low32(NumberText_TruncInt64(v->val));
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: return Arg_Low32(v->v64);
    default: return Arg_GetInt32Other(args, i);
    }
}

inline const char* Arg_GetString(const RValue* args, int32_t i)
{
    const RValue* v = &args[i];
    if (v->Kind() != VALUE_STRING) return Arg_GetStringOther(args, i);
    return v->pString && v->pString->m_thing ? v->pString->m_thing : "";
}
