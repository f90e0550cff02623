// The whole game in one scripted run on the headless engine: story, game
// room, the waves with their game overs and continues, the warning, the boss
// and its destruction, the ending, a restart and the end of the game.
#include "ScriptedRun.h"
#include "ShooterFixture.h"

#include "Win32/Win32.h"

#include <algorithm>

namespace ShooterTest
{
namespace
{
using WholeRun = ShooterGame;

TEST_F(WholeRun, FiveThousandScriptedStepsPlayTheGameThroughToTheEnd)
{
    std::vector<int32_t> held;
    int32_t gameRoomAt = -1, warningAt = -1, bossAt = -1, endingAt = -1, continues = 0, frames = 0;
    for (int32_t f = 1; f <= kScriptedFrames && g_GameRunning; ++f)
    {
        const std::vector<int32_t> now = KeysHeld(f);
        for (int32_t k : held)
            if (std::find(now.begin(), now.end(), k) == now.end()) KeyUp(k);
        for (int32_t k : now)
            if (std::find(held.begin(), held.end(), k) == held.end()) KeyDown(k);
        held = now;
        const bool wasDown = RoomIndex() == Assets::ROOM_rmGame && Real(Global(Shooter::Var::isAlive)) == 0;
        if (!Step()) break;
        frames = f;
        if (gameRoomAt < 0 && RoomIndex() == Assets::ROOM_rmGame) gameRoomAt = f;
        if (RoomIndex() != Assets::ROOM_rmGame) continue;
        if (warningAt < 0 && Real(Global(Shooter::Var::showAlarm)) == 1) warningAt = f;
        if (bossAt < 0 && Count(Assets::OBJ_objBoss) > 0) bossAt = f;
        if (endingAt < 0 && Count(Assets::OBJ_objEnding) > 0) endingAt = f;
        if (wasDown && Real(Global(Shooter::Var::isAlive)) == 1) ++continues;
    }
    EXPECT_EQ(gameRoomAt, 5 + 75) << "Enter, then the delay";
    EXPECT_GT(warningAt, gameRoomAt);
    EXPECT_GT(bossAt, warningAt);
    EXPECT_GT(endingAt, bossAt + 360 - 1) << "the destruction sequence lasts 360 steps";
    EXPECT_GT(continues, 0);
    EXPECT_GE(SoundCount(Assets::SND_sndBossDestroyed), 1);
    EXPECT_FALSE(g_GameRunning) << "Esc in the story after the restart ends the game";
    EXPECT_GE(frames, 5000);
    RecordProperty("warning", warningAt);
    RecordProperty("boss", bossAt);
    RecordProperty("ending", endingAt);
}
} // namespace
} // namespace ShooterTest
