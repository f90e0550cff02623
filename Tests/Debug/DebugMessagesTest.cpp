/*
 * Tests the queue of debug messages and the captured console text, which are both global. The
 * fixture empties them before and after a test, so no test sees another's texts. The tests push
 * texts up to a limit and one step past it, then read back what was kept.
 */
#include "Files/Debug/Debug_Messages.h"

#include <gtest/gtest.h>
#include <string>

namespace
{
class DebugMessagesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Debug_ClearMessages();
        Debug_ClearCapture();
    }
    void TearDown() override
    {
        Debug_ClearMessages();
        Debug_ClearCapture();
        Debug_SetConsoleCapture(false);
    }
};

TEST_F(DebugMessagesTest, QueueCapsAndCutsLongTexts)
{
    for (int32_t i = 0; i < kDebugQueueLimit; ++i)
        Debug_QueueMessage(2, "Room switch from a to b");
    EXPECT_FALSE(Debug_QueueOverflowed());
    Debug_QueueMessage(1, "dropped");
    EXPECT_TRUE(Debug_QueueOverflowed());
    ASSERT_EQ(Debug_QueuedMessages().size(), size_t(kDebugQueueLimit));
    // The text past the limit is refused: the newest entry is still an earlier one, not "dropped".
    EXPECT_EQ(Debug_QueuedMessages().back().text, "Room switch from a to b");

    Debug_ClearMessages();
    EXPECT_FALSE(Debug_QueueOverflowed());
    Debug_QueueMessage(4, std::string(600, 'x').c_str());
    ASSERT_EQ(Debug_QueuedMessages().size(), 1u);
    EXPECT_EQ(Debug_QueuedMessages()[0].kind, 4);
    EXPECT_EQ(Debug_QueuedMessages()[0].text, std::string(511, 'x'));
}

TEST_F(DebugMessagesTest, CaptureDropsWholeTextsThatWouldFillIt)
{
    // Starts at -1, a length no text has, so a call that fails to write it shows.
    int32_t length = -1;
    const std::string big(32000, 'a');
    Debug_AppendConsoleOutput(big.c_str());
    Debug_AppendConsoleOutput(std::string(767, 'b').c_str()); // would reach 32,767: dropped whole
    Debug_AppendConsoleOutput(std::string(766, 'c').c_str()); // 32,766: fits
    const char* text = Debug_CapturedText(&length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 32766);
    EXPECT_EQ(std::string(text), big + std::string(766, 'c'));
    Debug_ClearCapture();
    EXPECT_STREQ(Debug_CapturedText(&length), "");
    EXPECT_EQ(length, 0);
}
} // namespace
