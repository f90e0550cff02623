/*
 * Checks what the pointer arrays do to the objects behind their slots: the owning kinds release
 * them, the plain one leaves them alone. A static count, raised on construction and lowered on
 * destruction, makes each release visible. Inner scopes end an array's life before the last count
 * is read.
 */
#include "Platform/cArray.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace
{
struct Counted
{
    static inline int live = 0;
    Counted() { ++live; }
    ~Counted() { --live; }
};
} // namespace

TEST(PointerArrayTest, RemoveAtOutOfRangeChangesNothing)
{
    int a = 1, b = 2;
    cArray<int*> arr(2);
    arr[0] = &a;
    arr[1] = &b;
    EXPECT_FALSE(arr.RemoveAt(2));
    // The largest 64-bit index: a bounds check that added one to it would wrap to 0 and let it
    // through.
    EXPECT_FALSE(arr.RemoveAt(~0ull));
    EXPECT_EQ(arr.Get(1), &b);
    EXPECT_TRUE(arr.RemoveAt(1));
    EXPECT_EQ(arr.Get(1), nullptr);
    EXPECT_EQ(arr.Get(0), &a);
    EXPECT_EQ(arr.Get(5), nullptr);

    cArray<int*> empty;
    EXPECT_FALSE(empty.RemoveAt(0));
}

TEST(PointerArrayTest, OwningArrayDeletesOnRemoveShrinkClearAndDestruction)
{
    {
        cOwningArrayDelete<Counted*> arr(4);
        for (uint64_t i = 0; i < 4; ++i)
            arr[i] = new Counted;
        EXPECT_EQ(Counted::live, 4);
        EXPECT_TRUE(arr.RemoveAt(0));
        EXPECT_EQ(Counted::live, 3);
        arr.SetLength(2); // releases slots 2 and 3
        // Only slot 1 still holds an object. RemoveAt(0) nulled its slot without moving the rest
        // down; a shift would leave two alive here.
        EXPECT_EQ(Counted::live, 1);
        EXPECT_EQ(arr.GetLength(), 2u);
        arr.SetLength(6); // grows with null slots
        EXPECT_EQ(arr.Get(5), nullptr);
        EXPECT_EQ(Counted::live, 1);
        arr[5] = new Counted;
        EXPECT_EQ(Counted::live, 2);
        arr.Clear();
        EXPECT_EQ(Counted::live, 0);
        EXPECT_EQ(arr.GetLength(), 0u);
        EXPECT_EQ(arr.GetData(), nullptr);
        // Slot 0 stays filled to the end of the scope, so only the destructor can bring the count
        // back to 0.
        arr.SetLength(1);
        arr[0] = new Counted;
    }
    EXPECT_EQ(Counted::live, 0);

    {
        cOwningArrayFree<char*> texts(2);
        texts[0] = static_cast<char*>(std::malloc(4));
        std::strcpy(texts[0], "abc");
    } // the sanitizer build reports a leak if the text is not freed
}

TEST(PointerArrayTest, PlainArrayOnlyForgets)
{
    Counted c;
    {
        cArray<Counted*> arr(1);
        arr[0] = &c;
        arr.Clear();
    }
    EXPECT_EQ(Counted::live, 1);
}
