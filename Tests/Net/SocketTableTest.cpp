/*
 * Checks how script socket ids are handed out, released and refused, and what happens when none is
 * left. The table is global state, so the fixture clears it before each test and shuts it down
 * afterwards; without that, the exact ids expected here would depend on earlier tests.
 */
#include "Files/Base/ScriptError.h"
#include "Files/Networking/Network_Init.h"
#include "Files/Networking/Socket.h"
#include "Files/Networking/SocketTable.h"
#include "Runner/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>

// The table of script socket ids.
namespace
{
struct SocketTable : ::testing::Test
{
    ConsoleCapture console;
    void SetUp() override { Network_ClearTable(); }
    void TearDown() override { Network_Shutdown(); }
};

TEST_F(SocketTable, LowestFreeSlotIsReused)
{
    EXPECT_EQ(Network_AllocSocketSlot(), 0);
    EXPECT_EQ(Network_AllocSocketSlot(), 1);
    EXPECT_EQ(Network_AllocSocketSlot(), 2);
    Network_GetSlot(1)->socket = new kxSocket(0);
    // A slot can be allocated and still hold no socket; Network_GetSocket finds one once the
    // pointer is stored. After the destroy, id 1 is the lowest free one although 2 is still taken.
    EXPECT_NE(Network_GetSocket(1), nullptr);
    EXPECT_TRUE(Network_DestroySocket(1));
    EXPECT_EQ(Network_GetSocket(1), nullptr);
    EXPECT_FALSE(Network_DestroySocket(1));
    EXPECT_EQ(Network_AllocSocketSlot(), 1);
}

TEST_F(SocketTable, IdsOutsideTheTableAreRefused)
{
    // The first two ids lie just outside either end of the table; the large ones would land far
    // outside it if used as an index.
    for (int id : {-1, kSocketTableSize, 1 << 30, -(1 << 30)})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(Network_GetSlot(id), nullptr);
        EXPECT_EQ(Network_GetSocket(id), nullptr);
        EXPECT_FALSE(Network_DestroySocket(id));
    }
}

TEST_F(SocketTable, FullTableRaises)
{
    for (int i = 0; i < kSocketTableSize; ++i)
        ASSERT_EQ(Network_AllocSocketSlot(), i);
    std::string raised;
    try
    {
        Network_AllocSocketSlot();
    }
    catch (const ScriptErrorRaised& e)
    {
        raised = e.what();
    }
    EXPECT_EQ(raised, "Cannot allocate any more sockets");
    // Shutdown empties the table for the next run.
    Network_Shutdown();
    EXPECT_EQ(Network_AllocSocketSlot(), 0);
}

} // namespace
