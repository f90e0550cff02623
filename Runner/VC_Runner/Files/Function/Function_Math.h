#pragma once
#include <cstdint>

// The number built-ins. The numeric helpers that compiled game code and other
// areas call are in Files/Base/Maths.h and Files/Base/Random.h.

// The number built-ins, in id order (the first names of "Math..").
void Math_RegisterMathBuiltins();
