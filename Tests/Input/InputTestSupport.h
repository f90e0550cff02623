#pragma once
// The input state on a fake system: no key is physically held unless a test
// says so, the cursor sits at a fixed screen point, the client area is
// 640 x 480 and cursor moves are recorded.
#include "Files/IO/IO_Init.h"
#include "Files/IO/IO_Input.h"
#include "Win32/InputHooks.h"

#include <gtest/gtest.h>
#include <set>
#include <utility>
#include <vector>

namespace InputTest
{
inline std::set<uint32_t> g_Held;
inline std::vector<std::pair<int32_t, int32_t>> g_Warps;

inline bool Held(uint32_t vk)
{
    return g_Held.count(vk) != 0;
}
inline void Cursor(int32_t* x, int32_t* y)
{
    *x = 1000;
    *y = 700;
}
inline void Client(int32_t* w, int32_t* h)
{
    *w = 640;
    *h = 480;
}
inline void Warp(int32_t x, int32_t y)
{
    g_Warps.emplace_back(x, y);
}
inline constexpr IOSystem kFakeSystem = {Held, Cursor, Client, Warp};

class InputFixture : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_Held.clear();
        g_Warps.clear();
        Win32_ClearPointerSlots();
        IO_SetSystem(&kFakeSystem);
        IO_Init();
        // The first update copies the frame back into the pending copy; tests
        // start after it.
        IO_Update();
    }
    void TearDown() override
    {
        IO_Shutdown();
        IO_SetSystem(nullptr);
        Win32_ResetInputHooks();
        Win32_ClearPointerSlots();
    }
    // A step's input update.
    static void Step(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            IO_Update();
    }
    // A touch in a pointer slot, as the window procedure records one.
    static void Touch(int32_t slot, int32_t x, int32_t y, bool down, int32_t pointer = 77)
    {
        g_PointerSlots[slot] = {down ? int32_t(0x80000003u) : 0, x, y, 0, down ? pointer : -1};
        IO_OnTouch(slot, down);
    }
};
} // namespace InputTest
