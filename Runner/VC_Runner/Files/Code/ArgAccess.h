#pragma once
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Function.h"
#include "Files/Variable/Conversions.h"

#include <cstdint>

// Typed access to a built-in's arguments: which value kinds each native type
// accepts, how they convert, and the type errors script authors see. Every
// message starts with the current built-in's name; "incorrect type" and
// "invalid reference" messages count arguments from 1, " :: " messages
// from 0. After a raise that returns, each accessor yields its fallback.

class CInstance;

double Arg_GetReal(const RValue* args, int32_t i);
float Arg_GetFloat(const RValue* args, int32_t i);
int32_t Arg_GetInt32(const RValue* args, int32_t i);
uint32_t Arg_GetUInt32(const RValue* args, int32_t i);
int64_t Arg_GetInt64(const RValue* args, int32_t i);
bool Arg_GetBool(const RValue* args, int32_t i);
// Text of the argument; other kinds' text lives in the scratch arena until
// the end of the frame.
const char* Arg_GetString(const RValue* args, int32_t i);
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
