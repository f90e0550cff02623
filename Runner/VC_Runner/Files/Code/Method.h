#pragma once
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Function.h"

#include <cstdint>

// Calls from native code into script functions, and the making of the
// method and struct values that compiled game code and built-ins need.

// Calls a callable (a method object, or a built-in or script index) with
// self, other and argc argument pointers; the call's value goes to result
// (undefined first). A value that cannot be called raises "argument is not
// a method, unable to call" and calls nothing.
void Method_Call(CInstance* self, CInstance* other, RValue* result, int argc, const RValue* callable,
                 RValue** args);

// value becomes a new empty struct (no members, the struct prototype).
void Struct_Create(RValue* value);
// value becomes a new method object that calls nothing yet.
void Method_CreateEmpty(RValue* value);
// The function id behind a method: built-in index, or script index + 100000;
// -1 when nothing matches.
int32_t Method_GetFunctionIndex(const CScriptRef* method);
// value becomes a method for a function of the compiled game; a bound struct
// becomes the method's self for its calls. The script that owns the function
// gives it its statics and, for a constructor, the constructor flag.
void Method_CreateForFunction(RValue* value, CScriptRef::CompiledFn function, KXObjectBase* bound);
// True for a method object, and for a number-like value or script
// reference that names a built-in or an existing script.
bool RValue_IsCallable(const RValue* value);

// Reads a variable through a target id as compiled code does, raising the
// VM's messages when the read fails. False on failure.
bool Variable_GetByTargetChecked(int32_t target, int32_t id, int32_t arrayIndex, RValue* result);

// The static struct of the script with that id (100000 + index), or of the
// live code block with that code index when there is no such script; null
// for ids below 100000 or when neither exists. Answers are cached.
KXObjectBase* Statics_GetForScript(int32_t id);
// Forgets the statics cache (a new game frees the structs it named).
void Statics_ResetCache();

// Unbound methods made from a function id, one per id: the method built-in
// and native callers share them, and they stay in the root container for the
// rest of the game.
// The cached method of a function id, or null.
CScriptRef* Method_GetCached(int32_t id);
// Keeps the method as the id's unbound method (and in the root container).
void Method_SetCached(int32_t id, CScriptRef* method);
// The unbound method of a function id from the cache (made and kept on first
// use); false for an id that names no built-in or script.
bool Method_FromFunctionIndex(RValue* out, int32_t id);
// Forgets the method cache (a new game; its methods go with the root container).
void Method_ResetCache();

// debug_get_callstack([maximum depth]): the script call stack, innermost
// first, as "name:line" texts, ending in 0.
void F_DebugGetCallstack(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
