#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>

// The internal built-ins through which compiled script code expresses
// language constructs ("@@new@@", "@@typeof@@", literals, try statements ...)
// and the test built-ins "$PRINT" and "$FAIL".

class CInstance;

// Appends the 27 entries to the built-in function table.
void JS_RegisterInternalFunctions();

// The first instance that a target id selects with self and other (-1 self,
// -2 other, -3 all, -5 global, an object index, an instance id), or null.
CInstance* JS_FindInstance(CInstance* self, CInstance* other, int32_t id);
