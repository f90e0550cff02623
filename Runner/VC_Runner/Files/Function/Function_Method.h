#pragma once
#include <cstdint>

// Method values, type tests, type names, weak references and conversions.

class CScriptRef;
struct RValue;

// The function id behind a method: built-in index, or script index + 100000;
// -1 when nothing matches.
int32_t Method_GetFunctionIndex(const CScriptRef* method);

// The unbound method of a function id from the method cache (made and kept
// for the rest of the game on first use); false for an id that names no
// built-in or script.
bool Method_FromFunctionIndex(RValue* out, int32_t id);

// Registers the family (called by the "Math.." category after the array built-ins).
void Method_RegisterBuiltins();
// Forgets the method cache (a new game; its methods go with the root container).
void Method_ResetCache();
