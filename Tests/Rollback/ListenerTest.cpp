/*
 * Drives the rollback session listener directly, without a running session, and checks what it
 * prints and what it leaves in the global rollback state. Event builds a record, Send delivers it
 * and returns the console text it caused, and Member reads the struct the event set for the game.
 * The later tests call the log, save and load entry points with blocks of their own or blocks the
 * listener saved. The fixture swaps the global debug console for a capturing one and puts console
 * and state back afterwards.
 */
#include "multiplayer/Rollback_Listener.h"
#include "multiplayer/Rollback_Input.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Base/Random.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace
{
// Appends, because one event or log may reach the console in several Output calls. A single call
// longer than 2047 characters is cut by vsnprintf.
struct CaptureConsole : tagIConsole
{
    std::string text;
    void Output(const char* format, ...) override
    {
        char line[2048];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof(line), format, args);
        va_end(args);
        text += line;
    }
};

class RollbackListener : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!g_pGlobal) ObjectModel_CreateGlobal(); // the root container the fixtures use
        g_Header.newByteCode = true;
        // Kept so that TearDown can put it back: m_console dies with the fixture, and the global
        // must not go on pointing at it.
        m_saved = g_pDebugConsole;
        g_pDebugConsole = &m_console;
    }
    // The rollback state lives for the whole run: what these events leave in it
    // (a time sync's wait, a loaded frame) would hold up a game a later test plays.
    void TearDown() override
    {
        g_pDebugConsole = m_saved;
        RValue none;
        none.kind = VALUE_UNDEFINED;
        Rollback_SetEventParam(0, none);
        Rollback_State() = RollbackState{};
        // The run's frame counter is set separately from the state assigned above.
        Run_SetCurrentFrame(0);
    }
    // OnEvent must answer true even for codes that print nothing, such as 999.
    std::string Send(const SessionEvent& event)
    {
        m_console.text.clear();
        EXPECT_TRUE(Rollback_Listener().OnEvent(&event));
        return m_console.text;
    }
    static SessionEvent Event(int32_t code, int32_t a = 0, int32_t b = 0, int32_t c = 0)
    {
        SessionEvent e;
        e.code = code;
        // Fields are set by byte offset. Offset 12 holds the third integer, a chat text or the
        // preference bytes, depending on the event.
        e.SetField(4, a);
        e.SetField(8, b);
        e.SetField(12, c);
        return e;
    }
    static double Member(const char* name)
    {
        // eventParam must hold an object here, since pObj is used unchecked; call this after an
        // event that sets a struct.
        RValue* v = Rollback_State().eventParam.pObj->FindMember(name);
        return v && v->Kind() != VALUE_UNSET ? RValue_AsReal(v) : -999.0;
    }
    CaptureConsole m_console;
    tagIConsole* m_saved = nullptr;
};

TEST_F(RollbackListener, EventLinesAndParams)
{
    struct Case
    {
        SessionEvent event;
        std::string line;
    };
    SessionEvent chatAll = Event(SESSION_EVENT_CHAT, 1, -1);
    chatAll.SetText(12, "hi", 128);
    SessionEvent chatOne = Event(SESSION_EVENT_CHAT, 1, 2);
    chatOne.SetText(12, "psst", 128);
    // Codes without a line still record their id, as the loop checks. In the synchronizing rows 1
    // of 4 gives 25%, and a total of 0 prints 0% instead of dividing by it. A chat target of -1
    // means everyone.
    const Case cases[] = {
        {Event(999), ""},
        {Event(1017), ""},
        {Event(SESSION_EVENT_CONNECTED, 3), "Connected to player 3.\n"},
        {Event(SESSION_EVENT_SYNCHRONIZING, 2, 1, 4), "Synchronizing with player 2, progress: 25%\n"},
        {Event(SESSION_EVENT_SYNCHRONIZING, 2, 1, 0), "Synchronizing with player 2, progress: 0%\n"},
        {Event(SESSION_EVENT_SYNCHRONIZED, 2), "Synchronized with player 2.\n"},
        {Event(SESSION_EVENT_INTERRUPTED, 2, 500), "Connection to player 2 interrupted, timeout: 500\n"},
        {Event(SESSION_EVENT_RESUMED, 2), "Connection to player 2 resumed.\n"},
        {chatAll, "Received chat message from player 1 to everyone: \"hi\".\n"},
        {chatOne, "Received chat message from player 1 to 2: \"psst\".\n"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Send(c.event), c.line) << c.event.code;
        EXPECT_EQ(Rollback_State().eventId, c.event.code);
    }
    // The table ends with chat events, so a synchronizing event is sent again to make its struct
    // and id the latest ones.
    Send(Event(SESSION_EVENT_SYNCHRONIZING, 2, 1, 4));
    EXPECT_EQ(Member("total"), 4.0);

    // A time synchronisation performs no event and keeps the last id.
    Send(Event(SESSION_EVENT_TIMESYNC, 2));
    EXPECT_EQ(Rollback_State().eventId, SESSION_EVENT_SYNCHRONIZING);
}

TEST_F(RollbackListener, GameEndingEventsRequestAReset)
{
    for (int32_t code : {SESSION_EVENT_GAME_FULL, SESSION_EVENT_CLIENT_UNSUPPORTED, SESSION_EVENT_GAME_ENDED,
                         SESSION_EVENT_HIGH_LATENCY})
    {
        // Both flags are put back for each code, so every code has to change them itself.
        Rollback_State().resetRequested = false;
        Rollback_State().gameRunning = true;
        Send(Event(code));
        EXPECT_TRUE(Rollback_State().resetRequested) << code;
        EXPECT_FALSE(Rollback_State().gameRunning) << code;
    }
    Rollback_State().resetRequested = false;
}

TEST_F(RollbackListener, PreferencesArriveAsValuesAndReplaceEarlierOnes)
{
    // Two values for the same player: the second pass shows 8 replacing 3, both in the event's
    // struct and in playerPrefs.
    for (double hp : {3.0, 8.0})
    {
        PrefsRecord record;
        ASSERT_TRUE(Rollback_PrefsToRecord(RValue(hp), record));
        SessionEvent e = Event(SESSION_EVENT_PREFS, 1, record.size);
        memcpy(e.At(12), record.bytes, static_cast<size_t>(record.size));
        EXPECT_EQ(Send(e), "Preferences set for player 1.\n");
        EXPECT_EQ(Member("preferences"), hp);
        RValue stored;
        Rollback_PrefsFromRecord(Rollback_State().playerPrefs.at(1), stored);
        EXPECT_EQ(stored.val, hp);
    }
    RValue none;
    // A default record reads back as undefined, not as a number.
    Rollback_PrefsFromRecord(PrefsRecord{}, none);
    EXPECT_EQ(none.Kind(), VALUE_UNDEFINED);
}

TEST_F(RollbackListener, LogWrapsBytesAtThirtyTwo)
{
    // One byte more than a full row: 32 zeros print as the first line, and 0xAB stands alone on
    // the second.
    uint8_t block[33] = {};
    block[32] = 0xAB;
    m_console.text.clear();
    EXPECT_FALSE(Rollback_Listener().LogGameState("state-original.log", block, 33));
    std::string out = m_console.text;
    std::string row;
    for (int i = 0; i < 32; ++i)
        row += "00 ";
    EXPECT_NE(out.find("\n" + row + "\nab \n--------------------------\n"), std::string::npos) << out;
    // rfind with position 0 can match just at the start, so this checks that the log opens with
    // the summary.
    EXPECT_EQ(out.rfind("--------------------------\n** state summary **\ncurrent frame: 0, current room: 0\nsize: 33 "
                        "bytes\n\n",
                        0),
              0u)
        << out;
}

TEST_F(RollbackListener, SummaryShowsTheInputDataAndTheRandomState)
{
    OVSessionListener& listener = Rollback_Listener();
    InputBlock& inputs = Rollback_PreviousAllInputs();
    const std::vector<uint8_t> savedInputs = inputs.data;
    inputs.data = {0x01, 0xA0, 0xFF};
    Random_SetSeed(1234);
    Random_Next();
    RandomState random;
    // Taken after the draw and before the save, so it equals the state SaveGameState writes; a
    // draw in between would break the match.
    Random_SaveState(&random);
    uint8_t* state = nullptr;
    uint8_t* ids = nullptr;
    int32_t stateSize = 0, idsSize = 0;
    ASSERT_TRUE(listener.SaveGameState(&state, &stateSize, &ids, &idsSize));
    m_console.text.clear();
    listener.LogGameState("state.log", state, stateSize);
    std::string expected = "number of instances: 0\n\n\ninput data:\n01 a0 ff \nrandom state:\nseed: 1234\nindex: " +
                           std::to_string(random.index) + "\nstate: ";
    char word[16];
    for (uint32_t w : random.state)
    {
        // %04x pads to four digits but prints up to eight for a 32-bit word; with the space and
        // the terminator that is 10 of the 16 bytes.
        std::snprintf(word, sizeof word, "%04x ", w);
        expected += word;
    }
    expected += "\n\n";
    EXPECT_NE(m_console.text.find(expected), std::string::npos) << m_console.text;
    listener.FreeBlock(state);
    listener.FreeBlock(ids);
    inputs.data = savedInputs;
}

TEST_F(RollbackListener, SaveThenLoadRestoresFrameRandomStateAndInputs)
{
    OVSessionListener& listener = Rollback_Listener();
    Rollback_State().currentFrame = 41;
    uint32_t seed = Random_SetSeed(1234);
    uint8_t* state = nullptr;
    uint8_t* ids = nullptr;
    int32_t stateSize = 0, idsSize = 0;
    ASSERT_TRUE(listener.SaveGameState(&state, &stateSize, &ids, &idsSize));
    EXPECT_EQ(idsSize, 4); // no room: no managed instances, the count 0 alone
    EXPECT_EQ(stateSize, 8 + 4 + 4 + static_cast<int32_t>(sizeof(RandomState)));

    // Frame and seed are changed after the save, so the checks below pass only if the load brings
    // back 41 and the first seed.
    Rollback_State().currentFrame = 99;
    Random_SetSeed(77);
    EXPECT_TRUE(listener.LoadGameState(state, stateSize, ids, idsSize));
    EXPECT_EQ(Rollback_State().currentFrame, 41);
    RandomState now;
    Random_SaveState(&now);
    EXPECT_EQ(now.seed, seed);

    // A damaged id list or a cut block is refused.
    int32_t badIds[1] = {5};
    // The list opens with its count: 5 promises five ids, yet the 4 bytes hold the count alone.
    EXPECT_FALSE(listener.LoadGameState(state, stateSize, reinterpret_cast<uint8_t*>(badIds), 4));
    // 14 bytes are fewer than even the 8 + 4 + 4 = 16 that come on top of the random state. The id
    // list is the valid one, so the short state block alone causes the error.
    EXPECT_ANY_THROW(listener.LoadGameState(state, 14, ids, idsSize)); // raised as a script error
    listener.FreeBlock(state);
    listener.FreeBlock(ids);
}
} // namespace
