#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>

// The array built-ins: creation, element access, reordering, copying and
// comparison; the callback, search and set family; and the range rule they
// share with the array forms of the string built-ins.

// The longest array a built-in makes or grows (16-byte elements: 2 GiB).
// Larger requests are refused with an error instead of exhausting memory.
constexpr int64_t ARRAY_MAX_LENGTH = int64_t{1} << 27;

// A range of an array: count elements from start, walking by step (+1 or -1).
struct ArrayRange
{
    int32_t start;
    int32_t count;
    int32_t step;
};

// The range rule over an array of length n (the length it has once the
// arguments are read): offset and length are arguments offsetArg and
// lengthArg when given (read as reals), else 0 and n. A negative
// offset counts from the end, a negative length walks backwards. With
// clampToArray a backward range that would start one past the end starts at
// the last element instead (read and write ranges); array_delete takes the
// raw form.
ArrayRange Array_GetRange(int argc, RValue* args, int32_t offsetArg, int32_t lengthArg,
                          const RValueArray* array, bool clampToArray = true);

// Registrars, called by the "Math.." category in this order: the array
// built-ins, then (after the method family) the callback and set family.
void Array_RegisterBuiltins();
void ArrayCallbacks_RegisterBuiltins();
