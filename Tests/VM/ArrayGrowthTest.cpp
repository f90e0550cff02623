#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Variable/Arrays.h"

#include <gtest/gtest.h>

// Arrays hold more items than their length so that forward fills do not copy
// the whole array per element; the length scripts see stays exact.

namespace
{
class ArrayGrowth : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        RValue_SetArray(&array, Array_Create());
    }
    void TearDown() override { RValue_Free(&array); }
    RValueArray* A() { return array.pArray; }
    RValue array;
};

TEST_F(ArrayGrowth, ForwardFillMovesTheItemsLogarithmicallyOften)
{
    constexpr int32_t kCount = 200000;
    int32_t moves = 0;
    const RValue* items = nullptr;
    for (int32_t i = 0; i < kCount; ++i)
    {
        RValue v(double(i) * 0.5);
        Array_SetElement(&array, &v, nullptr, i);
        ASSERT_EQ(A()->m_Length, i + 1);
        if (A()->m_Array != items)
        {
            ++moves;
            items = A()->m_Array;
        }
    }
    // Geometric growth: about log1.5(200000) moves, not one per element.
    EXPECT_LT(moves, 40);
    for (int32_t i = 0; i < kCount; i += 997)
        EXPECT_EQ(A()->m_Array[i].val, double(i) * 0.5);
}

TEST_F(ArrayGrowth, ResizeKeepsLengthExactAndNewItemsZero)
{
    struct Step
    {
        int32_t length;
        int32_t writeAt; // -1: no write
    };
    // Grow, shrink within the allocation, grow back over the shrunk part, shrink to nothing.
    const Step steps[] = {{10, 9}, {3, -1}, {8, -1}, {1000, 999}, {2, -1}, {40, -1}, {0, -1}, {5, 4}};
    RValue text;
    for (const Step& s : steps)
    {
        RValueArray_Resize(A(), s.length);
        ASSERT_EQ(A()->m_Length, s.length);
        ASSERT_GE(A()->m_Capacity, s.length);
        // Items that came back into range read as real 0, never as what was there before.
        for (int32_t i = 0; i < s.length; ++i)
        {
            if (i == s.writeAt) continue;
            EXPECT_EQ(A()->m_Array[i].Kind(), uint32_t(VALUE_REAL)) << s.length << " item " << i;
            EXPECT_EQ(A()->m_Array[i].val, 0.0) << s.length << " item " << i;
        }
        if (s.writeAt >= 0)
        {
            RValue_SetString(&text, "held");
            Array_SetElement(&array, &text, nullptr, s.writeAt);
            RValue_Free(&text);
            // The string is released when a shrink drops it (checked by the sanitizer build).
            RValueArray_Resize(A(), s.writeAt);
            RValueArray_Resize(A(), s.length);
        }
    }
}

// The store the VM takes for a number one past the end: the slot it hands
// out reads as number 0 whether the array had to move or not, and the
// length moves by one.
TEST_F(ArrayGrowth, PlainStoresPastTheEndGetZeroSlotsAndExactLengths)
{
    for (int32_t i = 0; i < 5000; ++i)
    {
        RValue* slot = Array_PlainElementForStore(&array, i);
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(A()->m_Length, i + 1);
        ASSERT_EQ(slot->Kind(), uint32_t(VALUE_REAL)) << i;
        ASSERT_EQ(slot->val, 0.0) << i;
        slot->val = double(i) + 0.25;
    }
    EXPECT_EQ(Array_PlainElementForStore(&array, 5001), nullptr); // not one past the end
    EXPECT_EQ(A()->m_Length, 5000);
    for (int32_t i = 0; i < 5000; i += 499)
        EXPECT_EQ(A()->m_Array[i].val, double(i) + 0.25);
    // After a shrink the items that come back into range are zero again.
    RValueArray_Resize(A(), 10);
    RValue* slot = Array_PlainElementForStore(&array, 10);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->val, 0.0);
    EXPECT_EQ(A()->m_Length, 11);
}

// An array's length is an int32, so no store can grow one to take the last
// int32 as an index: every store that grows an array reports that index out
// of range (or leaves it to those that do) and leaves the array as it was.
TEST_F(ArrayGrowth, StoresAtTheLastInt32IndexLeaveTheArrayAndReportItOutOfRange)
{
    constexpr int32_t kLast = 0x7FFFFFFF;
    struct Store
    {
        const char* name;
        bool reports; // fills the out-of-range record (else hands back nothing)
        void (*store)(RValue* array, const RValue* value);
    };
    const Store stores[] = {
        {"element store", true, [](RValue* a, const RValue* v) { Array_SetElement(a, v, nullptr, kLast); }},
        {"value store", true, [](RValue* a, const RValue* v) { Array_SetValue(a, v, nullptr, kLast); }},
        {"nested write", true,
         [](RValue* a, const RValue*)
         {
             RValue place;
             EXPECT_FALSE(RValue_GetIndexed(&place, a, nullptr, kLast, true, true));
             RValue_Free(&place);
         }},
        {"plain number store", false,
         [](RValue* a, const RValue*) { EXPECT_EQ(Array_PlainElementForStore(a, kLast), nullptr); }},
    };
    for (const Store& s : stores)
    {
        RValueArray_Resize(A(), 0);
        for (int32_t i = 0; i < 3; ++i)
        {
            RValue v(double(i) + 0.5);
            Array_SetElement(&array, &v, nullptr, i);
        }
        g_ArrayRangeError = {};
        const RValue value(7.0);
        s.store(&array, &value);
        ASSERT_EQ(A()->m_Length, 3) << s.name;
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(A()->m_Array[i].val, double(i) + 0.5) << s.name << " item " << i;
        if (s.reports)
        {
            EXPECT_EQ(g_ArrayRangeError.flag, 1) << s.name;
            EXPECT_EQ(g_ArrayRangeError.index, kLast) << s.name;
            EXPECT_EQ(g_ArrayRangeError.length, 3) << s.name;
        }
        g_ArrayRangeError = {};
    }
}

TEST_F(ArrayGrowth, WriteFromAnItemOfTheSameArrayPastItsEnd)
{
    RValue first;
    RValue_SetString(&first, "first");
    Array_SetElement(&array, &first, nullptr, 0);
    RValue_Free(&first);
    for (int32_t i = 1; i < 100; ++i)
        Array_SetElement(&array, &A()->m_Array[i - 1], nullptr, i);
    ASSERT_EQ(A()->m_Length, 100);
    EXPECT_STREQ(A()->m_Array[99].pString->Text(), "first");
}
} // namespace
