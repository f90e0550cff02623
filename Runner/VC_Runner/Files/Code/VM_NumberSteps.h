#pragma once
// The number operators' steps on a real value on the left and a number on
// the right, as the typed forms compute them (the result a real). The
// operator forms and the number expressions both run these, so that a step
// gives the same bits whichever of them runs it. Whether a step can be done
// here depends on the right operand and the operator's word alone, never on
// the left.

#include "Libs/NumberText.h"

#include <cmath>
#include <cstdint>

// std::fmod out of line: the whole numbers' path below then makes no call.
[[gnu::noinline, gnu::cold]] inline double VM_Fmod(double a, double b)
{
    return std::fmod(a, b);
}

// std::fmod(a, b), with whole numbers of int32 range (i % 2, an index's
// wrap) by the integer remainder: fmod is exact, so both give the same
// value, a zero taking the dividend's sign.
// The whole numbers' case alone: false, nothing computed, for any other
// (a caller that must make no call then takes a way that does).
[[gnu::always_inline]] inline bool VM_WholeMod(double a, double b, double* out)
{
    if (std::fabs(a) <= 2147483647.0 && std::fabs(b) <= 2147483647.0 && b != 0)
    {
        const int64_t ia = int64_t(a), ib = int64_t(b);
        if (double(ia) == a && double(ib) == b)
        {
            // Both within int32, the dividend above its least: the narrower
            // division is exact (by -1 too) and quicker.
            const int32_t m = int32_t(ia) % int32_t(ib);
            *out = m == 0 ? std::copysign(0.0, a) : double(m);
            return true;
        }
    }
    return false;
}
[[gnu::always_inline]] inline double VM_NumberMod(double a, double b)
{
    double m;
    if (VM_WholeMod(a, b, &m)) return m;
    return VM_Fmod(a, b);
}

// l + r and l * r of reals, with the right operand's NaN the result where
// both are NaN, on every path alike: the compiler orders the operands of a
// commutative operator as it likes, and the hardware keeps the NaN of the
// one it puts first.
[[gnu::always_inline]] inline double VM_AddReals(double l, double r)
{
#if defined(__x86_64__)
    asm("addsd %1, %0" : "+x"(r) : "xm"(l));
    return r;
#else
    return std::isnan(l) && std::isnan(r) ? r + r : l + r;
#endif
}
[[gnu::always_inline]] inline double VM_MulReals(double l, double r)
{
#if defined(__x86_64__)
    asm("mulsd %1, %0" : "+x"(r) : "xm"(l));
    return r;
#else
    return std::isnan(l) && std::isnan(r) ? r * r : l * r;
#endif
}

// The whole quotient and the shift left of integers, without the overflow
// of the smallest one divided by -1 or of a shift out of range.
inline int64_t VM_Quot(int64_t a, int64_t b)
{
    return (b == -1) ? int64_t(0ull - uint64_t(a)) : a / b;
}
inline int64_t VM_Shl64(int64_t v, int64_t n)
{
    return int64_t(uint64_t(v) << (n & 63));
}

// The opcode index of an instruction word (8 mul, 12 add, 14 and, ...).
constexpr uint32_t VM_OpcodeIndex(uint32_t word)
{
    return (word >> 24) & 0x1F;
}

// and, or or xor (opcode index 14, 15, 16, read from the operator's word) of
// the real l and the number r, both truncated to 64 bits, as VM_RealStep
// does it: one copy of a form then serves all three.
[[gnu::always_inline]] inline bool VM_BitwiseStep(uint32_t word, double l, double r, double* out)
{
    const int64_t a = NumberText_TruncInt64(l), b = NumberText_TruncInt64(r);
    const uint32_t index = VM_OpcodeIndex(word);
    *out = double(index == 14 ? a & b : index == 15 ? a | b : a ^ b);
    return true;
}

// The operator of opcode index (8 mul, 9 div, 10 whole division, 11 mod,
// 12 add, 13 sub, 14 and, 15 or, 16 xor, 19 shl, 20 shr) on the real l and
// the number r: *out its result. False where the general form has more to
// do: a divisor it takes as zero, an unsigned shift right (word). The
// bitwise ones work on both numbers truncated to 64 bits.
template <uint32_t index>
[[gnu::always_inline]] inline bool VM_RealStep(uint32_t word, double l, double r, double* out)
{
    if constexpr (index == 8)
        *out = VM_MulReals(l, r);
    else if constexpr (index == 9)
        *out = l / r;
    else if constexpr (index == 10)
    {
        if (NumberText_TruncInt32(std::fabs(r)) == 0) return false;
        const int64_t b = NumberText_TruncInt64(r);
        if (b == 0) return false;
        *out = double(VM_Quot(NumberText_TruncInt64(l), b));
    }
    else if constexpr (index == 11)
    {
        if (std::fabs(r) < 1e-10) return false;
        *out = VM_NumberMod(l, r);
    }
    else if constexpr (index == 12)
        *out = VM_AddReals(l, r);
    else if constexpr (index == 13)
        *out = l - r;
    else if constexpr (index == 14 || index == 15 || index == 16)
    {
        const int64_t a = NumberText_TruncInt64(l), b = NumberText_TruncInt64(r);
        *out = double(index == 14 ? a & b : index == 15 ? a | b : a ^ b);
    }
    else
    {
        static_assert(index == 19 || index == 20);
        if (index == 20 && (word & 0x8000)) return false;
        const int64_t count = NumberText_TruncInt64(r);
        const int64_t v = NumberText_TruncInt64(l);
        *out = double(index == 19 ? VM_Shl64(v, count) : v >> (count & 63));
    }
    return true;
}
