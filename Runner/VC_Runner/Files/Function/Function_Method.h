#pragma once
#include <cstdint>

// Method values, type tests, type names, weak references and conversions.

class CScriptRef;

// The function id behind a method: built-in index, or script index + 100000;
// -1 when nothing matches.
int32_t Method_GetFunctionIndex(const CScriptRef* method);

// Registers the family (called by the "Math.." category after the array built-ins).
void Method_RegisterBuiltins();
// Forgets the method cache (a new game; its methods go with the root container).
void Method_ResetCache();
