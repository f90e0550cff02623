#pragma once
#include "Files/Code/Method.h"

#include <cstdint>

// Method values, type tests, type names, weak references and conversions.

class CScriptRef;
struct RValue;

// The unbound method of a function id from the method cache (made and kept
// for the rest of the game on first use); false for an id that names no
// built-in or script.
bool Method_FromFunctionIndex(RValue* out, int32_t id);

// Registers the family (called by the "Math.." category after the array built-ins).
void Method_RegisterBuiltins();
// Forgets the method cache (a new game; its methods go with the root container).
void Method_ResetCache();
