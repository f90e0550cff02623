/*
 * Tests the session layer from the bottom up: checksum, environment flag, assertions, the ring of
 * saved frames, then the single-player and sync-test backends. CounterGame plays the engine: a
 * backend calls it to save, load and advance, and its Step asks the backend for inputs and then
 * reports the frame complete. In a sync test that report can load the previous state and call
 * AdvanceFrame, which runs Step again inside the first one; equal checksums mean that both passes
 * agree. The game has to outlive the store or backend that points to it.
 */
#include "multiplayer/lib/Session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
TEST(SessionChecksum, KnownVectors)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        uint32_t expected;
    };
    // Both sums start at 0xFFFF, which is the whole answer for no bytes. The single byte 0x61
    // makes sum1 0x10060 and sum2 0x2005F; adding the high half to the low gives 0x0061 for both,
    // hence 0x00610061. For abc the first word is 0x6261, low byte first; both sums fold to
    // 0x6261, and the odd byte 0x63 then makes them 0x62C4 and 0xC525.
    const Case cases[] = {
        {{}, 0xFFFFFFFFu},
        {{'a', 'b', 'c'}, 0xC52562C4u},
        {{0x61}, 0x00610061u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Session_Checksum(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.expected)
            << c.bytes.size();
}

// Words are summed in blocks of 360 with a fold after each; a sum that runs
// past a block must match the same arithmetic done in 64 bits and folded.
TEST(SessionChecksum, FoldsAcrossBlocksAndSignExtendsWords)
{
    // 722 words split into blocks of 360, 360 and 2, and the extra byte covers the odd tail.
    std::vector<uint8_t> bytes(722 * 2 + 1);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(0x80 + i * 37);
    int64_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    size_t words = 722, at = 0;
    while (words)
    {
        size_t block = words < 360 ? words : 360;
        words -= block;
        for (size_t i = 0; i < block; ++i, at += 2)
        {
            // The cast makes a word with its top bit set negative: the first two bytes, 0x80 and
            // 0xA5, give 0xA580, which is -23168 and takes sum1 from 65535 to 42367.
            int16_t w = static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8));
            sum1 = static_cast<int32_t>(sum1 + w);
            sum2 = static_cast<int32_t>(sum2 + sum1);
        }
        // The high half is added back with its sign, so a negative sum carries a negative amount
        // into the low half.
        sum1 = (sum1 & 0xFFFF) + (static_cast<int32_t>(sum1) >> 16);
        sum2 = (sum2 & 0xFFFF) + (static_cast<int32_t>(sum2) >> 16);
    }
    // The tail byte is added as an unsigned value after the last block's fold, so the final fold
    // below has to take up its carry.
    sum1 += bytes.back();
    sum2 += sum1;
    uint32_t expected = ((static_cast<uint32_t>(sum2) & 0xFFFF0000u) + (static_cast<uint32_t>(sum2) << 16)) |
                        ((static_cast<uint32_t>(sum1) & 0xFFFFu) + static_cast<uint32_t>(static_cast<int32_t>(sum1) >> 16));
    EXPECT_EQ(Session_Checksum(bytes.data(), static_cast<int32_t>(bytes.size())), expected);
}

TEST(SessionEnvFlag, NumbersAndTrueSwitchOn)
{
    struct Case
    {
        const char* value;
        bool on;
    };
    const Case cases[] = {{"1", true}, {"TRUE", true}, {"True", true}, {"0", false}, {"yes", false}, {"", false}};
    for (const Case& c : cases)
    {
        // The last argument makes setenv replace the value left by the previous case.
        setenv("orvane_rb_flag", c.value, 1);
        EXPECT_EQ(Session_EnvFlag("orvane_rb_flag"), c.on) << c.value;
    }
    // The last case left an empty string, so the variable is removed to test the unset state too.
    unsetenv("orvane_rb_flag");
    EXPECT_FALSE(Session_EnvFlag("orvane_rb_flag"));
}

TEST(SessionAssert, StopExitsWithFailure)
{
    // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run;
    // the pattern is matched against the child's stderr.
    EXPECT_EXIT(Session_AssertFailed("x", "file", 1), testing::ExitedWithCode(1), "Assertion: x @ file:1");
    GameInput input;
    // Sizes 0 and 31 fall outside the accepted range on either side, and each stops on a different
    // condition.
    EXPECT_EXIT(input.Init(0, nullptr), testing::ExitedWithCode(1), "new_size");
    EXPECT_EXIT(input.Init(31, nullptr), testing::ExitedWithCode(1), "GAMEINPUT_MAX_BYTES");
}

// A tiny deterministic "game": its whole state is a counter that each frame
// adds the frame's inputs to. Blocks are counted so leaks show up.
class CounterGame : public SessionListener
{
  public:
    int64_t counter = 0;
    int64_t noise = 0; // when set, added on re-simulation only (a desync)
    bool resimulating = false;
    int32_t saves = 0, loads = 0, advances = 0, liveBlocks = 0;
    std::vector<int32_t> events;
    std::vector<std::string> logged;
    int32_t compares = 0;
    Backend* backend = nullptr;
    int32_t inputSize = 1;
    int32_t players = 1;
    const uint8_t* lastLoadedState = nullptr;
    const uint8_t* lastLoadedIds = nullptr;

    // Hands out two blocks per save, so a store must give back two for each frame it drops; the
    // block counts in the tests rest on this.
    bool SaveGameState(uint8_t** state, int32_t* stateSize, uint8_t** ids, int32_t* idsSize) override
    {
        ++saves;
        *state = AllocBlock(sizeof(counter));
        memcpy(*state, &counter, sizeof(counter));
        *stateSize = sizeof(counter);
        *ids = AllocBlock(4);
        memset(*ids, 0, 4);
        *idsSize = 4;
        return true;
    }
    bool CompressBlock(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
    // Keeps the pointers as well as the value, so a test can tell that the store passed its own
    // blocks and not copies of them.
    bool LoadGameState(const uint8_t* state, int32_t, const uint8_t* ids, int32_t) override
    {
        ++loads;
        lastLoadedState = state;
        lastLoadedIds = ids;
        memcpy(&counter, state, sizeof(counter));
        return true;
    }
    bool DecompressBlock(const uint8_t*, int32_t, uint8_t**, int32_t*) override { return false; }
    bool LogGameState(const char* name, const uint8_t*, int32_t) override
    {
        logged.push_back(name);
        return true;
    }
    bool CompareStates(const uint8_t*, int32_t, const uint8_t*, int32_t) override
    {
        ++compares;
        return true;
    }
    uint8_t* AllocBlock(int32_t size) override
    {
        ++liveBlocks;
        return new uint8_t[static_cast<size_t>(size)];
    }
    void FreeBlock(uint8_t* block) override
    {
        --liveBlocks;
        delete[] block;
    }
    bool AdvanceFrame() override
    {
        ++advances;
        // Raised just around the nested Step, so noise affects the second pass of a frame and not
        // the first.
        resimulating = true;
        Step();
        resimulating = false;
        return true;
    }
    bool OnEvent(const SessionEvent* event) override
    {
        events.push_back(event->code);
        return true;
    }
    bool PlayersReady() override { return true; }

    // One frame as the engine runs it: inputs in, update, frame done.
    void Step()
    {
        std::vector<uint8_t> all(static_cast<size_t>(players * inputSize));
        int32_t flags = -1;
        backend->GetFrameInputs(all.data(), static_cast<int32_t>(all.size()), &flags);
        for (uint8_t b : all)
            counter += b;
        // Added even without input, so a frame that is run too often or left out shows in the
        // counter.
        counter += 1;
        if (resimulating)
            counter += noise;
        // Has to come last: a sync-test backend may load an older state and enter Step again from
        // inside this call, so the counter must already be final for the frame.
        backend->CompleteFrame();
    }
};

TEST(SessionStore, RollsOverAfter22FramesAndRestoresExactBlocks)
{
    CounterGame game;
    {
        // The store has its own scope so that its destructor has run before the last check for
        // blocks still held.
        Sync store;
        store.Init({&game, 8, 0, 1});
        // Frame 0 is stored by hand. Each StepFrame then moves one frame on and stores the counter
        // as it stands, so the counter is set before the step.
        store.StoreCurrentFrame();
        for (int32_t f = 1; f <= 22; ++f)
        {
            game.counter = f * 10;
            store.StepFrame();
        }
        // Frame 22 took slot 0 (frame 0's blocks were released first).
        EXPECT_EQ(store.Slot(0).frame, 22);
        EXPECT_EQ(store.Slot(1).frame, 1);
        EXPECT_EQ(game.liveBlocks, 22 * 2);
        game.counter = 230;
        store.StepFrame(); // frame 23 replaces frame 1 in slot 1
        EXPECT_EQ(store.Slot(1).frame, 23);
        EXPECT_EQ(game.liveBlocks, 22 * 2);
        EXPECT_EQ(store.LastStoredFrame().frame, 23);

        game.counter = 50;
        store.StepFrame(); // frame 24
        // A wrong value, so that the 50 checked below must come from the restore. Frame 24 lies in
        // slot 24 % 22 = 2.
        game.counter = -1;
        const SavedFrame& slot = store.Slot(24 % SYNC_SLOTS);
        store.RestoreFrame(24);
        EXPECT_EQ(game.counter, 50);
        EXPECT_EQ(game.lastLoadedState, slot.state);
        EXPECT_EQ(game.lastLoadedIds, slot.ids);
        EXPECT_EQ(store.FrameCount(), 24);
        EXPECT_EQ(slot.checksum, Session_Checksum(slot.state, slot.stateSize));
    }
    EXPECT_EQ(game.liveBlocks, 0);
}

TEST(SessionStore, RestoringAFrameNoLongerHeldStops)
{
    CounterGame game;
    Sync store;
    store.Init({&game, 8, 0, 1});
    store.StoreCurrentFrame();
    for (int32_t f = 1; f <= 23; ++f)
        store.StepFrame();
    // Frame 23 took over slot 1, so the store finds 23 where it looks for 1 and stops instead of
    // loading the wrong state.
    EXPECT_EXIT(store.RestoreFrame(1), testing::ExitedWithCode(1), "state->frame == frame");
}

TEST(SinglePlayerBackend, StartRulesAndPreferences)
{
    CounterGame game;
    SinglePlayerBackend plain(&game, false, false);
    int32_t handle = -1;
    // Player numbers count from 1 and handles from 0, so player 1 gets handle 0 and player 2 is
    // out of range.
    EXPECT_EQ(plain.RegisterPlayer({0, 2}, &handle), SESSION_PLAYER_OUT_OF_RANGE);
    EXPECT_EQ(plain.RegisterPlayer({0, 1}, &handle), SESSION_OK);
    EXPECT_EQ(handle, 0);
    uint8_t in = 1;
    EXPECT_EQ(plain.SubmitLocalInput(0, &in, 1), SESSION_NOT_RUNNING);
    EXPECT_EQ(plain.GetConfirmedFrame(), -1);
    // This first Poll starts the session; until then input is refused and the confirmed frame is
    // -1.
    plain.Poll();
    EXPECT_EQ(game.events, std::vector<int32_t>{SESSION_EVENT_RUNNING});
    EXPECT_EQ(plain.SubmitLocalInput(0, &in, 1), SESSION_OK);
    EXPECT_EQ(plain.CompleteFrame(), SESSION_OK);
    EXPECT_EQ(plain.GetConfirmedFrame(), 0);
    EXPECT_EQ(plain.SetPlayerPreferences(&in, 1), SESSION_NOT_ALLOWED);
    EXPECT_EQ(plain.SetFrameDelay(2), SESSION_UNSUPPORTED);

    CounterGame manualGame;
    // With both flags true, Poll alone does not start play. Preferences must be set, then
    // StartGame called, and the next Poll sends the PREFS event before RUNNING.
    SinglePlayerBackend manual(&manualGame, true, true);
    manual.Poll();
    EXPECT_TRUE(manualGame.events.empty());
    EXPECT_EQ(manual.StartGame(), SESSION_NOT_ALLOWED);
    std::vector<uint8_t> big(801);
    // 800 bytes is the largest size accepted, and a refused 801 does not stop a second try.
    EXPECT_EQ(manual.SetPlayerPreferences(big.data(), 801), SESSION_PREFS_TOO_LARGE);
    EXPECT_EQ(manual.SetPlayerPreferences(big.data(), 800), SESSION_OK);
    EXPECT_EQ(manual.StartGame(), SESSION_OK);
    manual.Poll();
    EXPECT_EQ(manualGame.events, (std::vector<int32_t>{SESSION_EVENT_PREFS, SESSION_EVENT_RUNNING}));
    EXPECT_EQ(manual.SetPlayerPreferences(big.data(), 1), SESSION_NOT_ALLOWED);
}

TEST(SessionHolder, MissingBackendAnswersOne)
{
    RollbackSession session;
    EXPECT_EQ(Rollback_SessionPoll(&session), SESSION_NO_BACKEND);
    EXPECT_EQ(Rollback_SessionCompleteFrame(&session), SESSION_NO_BACKEND);
    // -1 answers both for a session without a backend and for no session at all, since 0 is a real
    // frame number.
    EXPECT_EQ(Rollback_GetConfirmedFrame(&session), -1);
    EXPECT_EQ(Rollback_GetConfirmedFrame(nullptr), -1);
    CounterGame game;
    EXPECT_EQ(Rollback_CreateSinglePlayer(&session, &game, false, false), SESSION_OK);
    EXPECT_EQ(Rollback_SessionMarkSyncFrame(&session, false), SESSION_OK);
    EXPECT_EQ(Rollback_SetExtraLatency(&session, 10), SESSION_UNSUPPORTED);
}

class SyncTest : public testing::Test
{
  protected:
    // Declared before backend and so destroyed after it, because the backend keeps using the
    // pointer it was given.
    CounterGame game;
    std::unique_ptr<SyncTestBackend> backend;

    void Make(int32_t players, int32_t inputSize)
    {
        game.players = players;
        game.inputSize = inputSize;
        backend = std::make_unique<SyncTestBackend>(&game, players, inputSize, false, false);
        // Step goes through this pointer, so it must be set before the first frame runs.
        game.backend = backend.get();
        backend->Poll();
    }
};

TEST_F(SyncTest, EveryFrameAfterTheFirstRunsTwiceAndMatches)
{
    Make(1, 1);
    std::vector<int32_t> confirmed;
    for (int32_t f = 0; f < 5; ++f)
    {
        // Read before the frame's input is given: 0 for the first frame, then one less than the
        // number of frames completed.
        confirmed.push_back(backend->GetConfirmedFrame());
        uint8_t in = static_cast<uint8_t>(f * 3);
        EXPECT_EQ(backend->SubmitLocalInput(0, &in, 1), SESSION_OK);
        game.Step();
    }
    // Five frames give four repeats, as the first has none. A repeat starts from a loaded state,
    // so its input is not counted twice: 0 + 3 + 6 + 9 + 12 = 30, plus 1 for each of five frames,
    // makes 35.
    EXPECT_EQ(game.advances, 4);
    EXPECT_EQ(game.loads, 4);
    EXPECT_EQ(backend->Desyncs(), 0);
    EXPECT_EQ(game.counter, 0 + 3 + 6 + 9 + 12 + 5);
    EXPECT_EQ(confirmed, (std::vector<int32_t>{0, 0, 1, 2, 3}));
    EXPECT_EQ(backend->Store().FrameCount(), 5);
}

TEST_F(SyncTest, DeliberateDesyncIsReportedAndPlayGoesOn)
{
    Make(1, 1);
    // In the second frame the first pass takes the counter from 1 to 2, while the repeat loads 1
    // and ends at 1 + 1 + 7 = 9, so the checksums for frame 2 differ.
    game.noise = 7;
    testing::internal::CaptureStderr();
    game.Step();
    game.Step();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(backend->Desyncs(), 1);
    EXPECT_EQ(game.logged, (std::vector<std::string>{"state-original.log", "state-rollback.log"}));
    EXPECT_EQ(game.compares, 1);
    EXPECT_NE(err.find("Checksum for frame 2 does not match saved ("), std::string::npos) << err;
}

TEST_F(SyncTest, RandomInputForOtherPlayersRepeatsOnResimulation)
{
    Make(3, 2);
    for (int32_t f = 0; f < 3; ++f)
        game.Step();
    EXPECT_EQ(backend->Desyncs(), 0); // identical random bytes on the second pass
    // Three frames without input would add exactly 3, so anything above that came from the other
    // players' bytes.
    EXPECT_GT(game.counter, 3);       // players 2 and 3 were given input

    CounterGame quiet;
    SyncTestBackend one(&quiet, 1, 1, false, false);
    quiet.backend = &one;
    one.Poll();
    for (int32_t f = 0; f < 3; ++f)
        quiet.Step();
    EXPECT_EQ(quiet.counter, 3); // one player: random input changes nothing
}

TEST_F(SyncTest, MarkedSyncFrameSkipsTwoChecks)
{
    Make(1, 1);
    game.Step(); // frame 0 -> 1
    game.Step(); // 1 -> 2, checked
    EXPECT_EQ(game.advances, 1);
    // The steps from 2 to 3 and from 3 to 4 go unchecked; checking resumes with 4 to 5, which
    // brings advances to 2.
    backend->MarkSyncFrame(false); // at frame count 2
    game.Step();
    game.Step();
    EXPECT_EQ(game.advances, 1);
    game.Step();
    EXPECT_EQ(game.advances, 2);
}

TEST_F(SyncTest, RegistrationAndPreferences)
{
    Make(2, 1);
    int32_t handle = -1;
    // With two players the numbers 1 and 2 are valid, so 3 and 0 fail on either side of the range.
    EXPECT_EQ(backend->RegisterPlayer({1, 2}, &handle), SESSION_OK);
    EXPECT_EQ(handle, 1);
    EXPECT_EQ(backend->RegisterPlayer({1, 3}, &handle), SESSION_PLAYER_OUT_OF_RANGE);
    EXPECT_EQ(backend->RegisterPlayer({1, 0}, &handle), SESSION_PLAYER_OUT_OF_RANGE);
    uint8_t in = 1;
    EXPECT_EQ(backend->SubmitLocalInput(5, &in, 1), SESSION_PLAYER_OUT_OF_RANGE);
    EXPECT_EQ(backend->SetFrameDelay(1), SESSION_UNSUPPORTED);
}
} // namespace
