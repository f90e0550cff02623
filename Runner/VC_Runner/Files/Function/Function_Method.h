#pragma once
#include "Files/Code/Method.h"

// Method values, type tests, type names, weak references and conversions.

// Registers the family (called by the "Math.." category after the array built-ins).
void Method_RegisterBuiltins();
