#pragma once
// Shared between the variable module's own files.

#include <cstdint>

// Empties the built-in table and its name map.
void Variable_ClearBuiltins();
// Drops the name registry's recent finds: a built-in added or removed
// changes what a name resolves to.
void Variable_ForgetRecentFinds();
// Variable_FindBuiltin for a name whose name-map hash the caller has.
int32_t Variable_FindBuiltinHashed(const char* name, uint32_t hash);
