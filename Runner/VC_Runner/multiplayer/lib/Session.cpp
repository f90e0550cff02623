/*
 * Implements rollback sessions that run on one machine, behind free functions that forward to the
 * back end held by a RollbackSession. Submitted input is gathered for the current frame, handed
 * out by GetFrameInputs and cleared by CompleteFrame. The single-player back end only counts
 * frames, while the sync test saves a state after each one, goes back to the last verified state,
 * replays and compares checksums. Game states are made, loaded and freed by the SessionListener,
 * which also receives the events. A broken invariant in the store or the input records ends the
 * process.
 */
#include "multiplayer/lib/Session.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Event records.

int32_t SessionEvent::Field(int offset) const
{
    // Copying with memcpy works at unaligned offsets, where reading through a cast pointer would
    // be undefined.
    int32_t value;
    memcpy(&value, At(offset), sizeof(value));
    return value;
}

void SessionEvent::SetField(int offset, int32_t value)
{
    memcpy(At(offset), &value, sizeof(value));
}

const char* SessionEvent::Text(int offset) const
{
    return reinterpret_cast<const char*>(At(offset));
}

void SessionEvent::SetText(int offset, const char* text, size_t maxBytes)
{
    // Offsets count from the start of the event, 4 bytes before data: text at offset 12 has 8
    // bytes of data in front of it. One byte is held back for the terminator, so long text is cut
    // but still ends in zero.
    size_t room = sizeof(data) - static_cast<size_t>(offset - 4) - 1;
    size_t n = std::min({strlen(text), maxBytes, room});
    memcpy(At(offset), text, n);
    At(offset)[n] = 0;
}

// ---------------------------------------------------------------------------
// Input records.

void GameInput::Init(int32_t newSize, const uint8_t* bytes)
{
    // Session_AssertFailed does not return, so the code below can rely on a size from 1 to
    // GAMEINPUT_MAX_BYTES.
    if (newSize == 0)
        Session_AssertFailed("new_size", "Runner/VC_Runner/multiplayer/lib/game_input", 15);
    if (newSize < 0 || newSize > GAMEINPUT_MAX_BYTES)
        Session_AssertFailed("new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS",
                             "Runner/VC_Runner/multiplayer/lib/game_input", 16);
    frame = -1;
    frame2 = -1;
    size = newSize;
    // The whole buffer is cleared, not just newSize bytes, so no old input stays behind the new.
    // With null bytes the record is simply all zero.
    memset(this->bits, 0, sizeof(this->bits));
    if (bytes)
        memcpy(this->bits, bytes, static_cast<size_t>(newSize));
}

// ---------------------------------------------------------------------------
// Checksum, log, assertion.

uint32_t Session_Checksum(const uint8_t* data, int32_t length)
{
    // Two running sums make the result depend on the order of the words as well as their values.
    // With a length of 0 both sums keep their start value, data is not read and the result is
    // 0xFFFFFFFF.
    int32_t sum1 = 0xFFFF;
    int32_t sum2 = 0xFFFF;
    int32_t words = length > 0 ? length / 2 : 0;
    const uint8_t* p = data;
    // Sums are kept in 32 bits; the folding after each block of 360 words
    // keeps them from overflowing. Unsigned arithmetic avoids undefined
    // behaviour while giving the same 32-bit results.
    while (words > 0)
    {
        int32_t block = std::min(words, 360);
        words -= block;
        for (int32_t i = 0; i < block; ++i, p += 2)
        {
            // Bytes are joined low byte first and the word is sign-extended, so the bytes FF FF
            // add -1, not 65535. Changing this would change the checksums.
            int16_t word = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
            sum1 = static_cast<int32_t>(static_cast<uint32_t>(sum1) + static_cast<uint32_t>(static_cast<int32_t>(word)));
            sum2 = static_cast<int32_t>(static_cast<uint32_t>(sum2) + static_cast<uint32_t>(sum1));
        }
        // Folding adds the upper half to the lower: 0x12345 becomes 0x2345 + 1 = 0x2346.
        sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
        sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
    }
    if (length > 0 && (length & 1))
    {
        // An odd last byte is added as an unsigned value from 0 to 255, without the sign extension
        // used for words.
        sum1 = static_cast<int32_t>(static_cast<uint32_t>(sum1) + p[0]);
        sum2 = static_cast<int32_t>(static_cast<uint32_t>(sum2) + static_cast<uint32_t>(sum1));
    }
    uint32_t high = (static_cast<uint32_t>(sum2) & 0xFFFF0000u) + (static_cast<uint32_t>(sum2) << 16);
    uint32_t low = (static_cast<uint32_t>(sum1) & 0xFFFFu) + static_cast<uint32_t>(sum1 >> 16);
    return high | low;
}

bool Session_EnvFlag(const char* name)
{
    const char* value = getenv(name);
    if (!value)
        return false;
    // At most 1024 characters are looked at. A non-zero number or "true" in upper or lower case
    // switches the flag on, so "1" and "TRUE" count, while "0" and "yes" do not.
    std::string text(value, strnlen(value, 1024));
    if (atoi(text.c_str()) != 0)
        return true;
    if (text.size() != 4)
        return false;
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return lower == "true";
}

namespace
{
struct SessionLogState
{
    // Guards the one-time reading of the environment; changing the variables after the first log
    // call has no effect.
    std::once_flag once;
    bool on = false;
    bool toFile = false;
    FILE* file = nullptr;
    std::chrono::steady_clock::time_point start;
};

SessionLogState& LogState()
{
    // A local static is built on first use, so logging also works from constructors that run
    // before main.
    static SessionLogState state;
    return state;
}
} // namespace

void Session_Log(const char* format, ...)
{
    SessionLogState& log = LogState();
    std::call_once(log.once, [&log] {
        log.on = Session_EnvFlag("ggpo_log");
        log.toFile = log.on && Session_EnvFlag("ggpo_log_file");
        log.start = std::chrono::steady_clock::now();
    });
    if (!log.on)
        return;
    // The file is opened at the first line written, and the process id keeps the logs of several
    // processes apart. If opening fails, the line goes to stdout and the next call tries again.
    if (log.toFile && !log.file)
    {
        char name[128];
        snprintf(name, sizeof(name), "log-%d.log", static_cast<int>(getpid()));
        log.file = fopen(name, "w");
    }
    FILE* out = log.file ? log.file : stdout;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - log.start)
                  .count();
    // Time counts from the first log call: 1234 ms is printed as "1.234".
    fprintf(out, "%d.%03d : ", static_cast<int>(ms / 1000), static_cast<int>(ms % 1000));
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
    // Flushing each line matters because Session_AssertFailed leaves through _exit, which does not
    // flush stdio buffers.
    fflush(out);
}

bool Session_DebuggerAttached()
{
    // On Linux this file names the tracing process, with 0 for none. The number is read after the
    // 10 characters of "TracerPid:". If the file can't be read, the answer is false.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("TracerPid:", 0) == 0)
            return atoi(line.c_str() + 10) != 0;
    }
    return false;
}

void Session_AssertFailed(const char* expression, const char* file, int line)
{
    char text[1024];
    snprintf(text, sizeof(text), "Assertion: %s @ %s:%d (pid:%d)", expression, file, line,
             static_cast<int>(getpid()));
    Session_Log("%s\n\n\n\n", text);
    fprintf(stderr, "GGPO Assertion Failed: %s\n", text);
    // A broken session invariant is a failure: the exit code says so.
    _exit(1);
}

// ---------------------------------------------------------------------------
// Frame-state store.

Sync::~Sync()
{
    // The blocks come from the listener's SaveGameState, so they go back through its FreeBlock and
    // not through delete. The listener must therefore outlive the store.
    for (SavedFrame& slot : m_saved)
    {
        if (m_listener && slot.state)
            m_listener->FreeBlock(slot.state);
        if (m_listener && slot.ids)
            m_listener->FreeBlock(slot.ids);
        slot.state = slot.ids = nullptr;
    }
}

void Sync::Init(const SyncConfig& config)
{
    m_config = config;
    m_listener = config.listener;
    m_frameCount = 0;
    m_predictionFrames = config.predictionFrames;
}

void Sync::StepFrame()
{
    // The counter moves first, so the slot of frame N holds the state before frame N is played.
    ++m_frameCount;
    StoreCurrentFrame();
}

void Sync::StoreCurrentFrame()
{
    // The slots form a ring: a new frame replaces the one saved SYNC_SLOTS frames earlier, whose
    // blocks must be freed first.
    SavedFrame& slot = m_saved[m_frameCount % SYNC_SLOTS];
    if (slot.state)
    {
        m_listener->FreeBlock(slot.state);
        slot.state = nullptr;
    }
    if (slot.ids)
    {
        m_listener->FreeBlock(slot.ids);
        slot.ids = nullptr;
    }
    slot.stateSize = slot.idsSize = 0;
    slot.frame = m_frameCount;
    slot.tag = m_tag;
    m_listener->SaveGameState(&slot.state, &slot.stateSize, &slot.ids, &slot.idsSize);
    // The checksum covers the state block only, not the ids. A null state is summed with length 0.
    slot.checksum = Session_Checksum(slot.state, slot.state ? slot.stateSize : 0);
    Session_Log("=== Saved frame info %d (size: %d  checksum: %08x).\n", slot.frame, slot.stateSize, slot.checksum);
    m_lastSaved = m_frameCount;
}

void Sync::RestoreFrame(int32_t frame)
{
    // A negative frame would give a negative slot index, so it is stopped before the array is
    // touched.
    if (frame < 0)
        Session_AssertFailed("state->frame == frame", "Runner/VC_Runner/multiplayer/lib/sync", 273);
    SavedFrame& slot = m_saved[frame % SYNC_SLOTS];
    // A mismatch means that the slot was never filled for this frame or has been reused by a later
    // one.
    if (slot.frame != frame)
        Session_AssertFailed("state->frame == frame", "Runner/VC_Runner/multiplayer/lib/sync", 273);
    Session_Log("=== Loading frame info %d (size: %d  checksum: %08x).\n", slot.frame, slot.stateSize, slot.checksum);
    if (!slot.state || !slot.stateSize)
        Session_AssertFailed("state->state && state->state_size", "Runner/VC_Runner/multiplayer/lib/sync", 277);
    m_listener->LoadGameState(slot.state, slot.stateSize, slot.ids, slot.idsSize);
    // The counter goes back too, so the next StepFrame saves frame + 1 again and overwrites its
    // earlier recording.
    m_frameCount = m_lastSaved = slot.frame;
}

SavedFrame& Sync::LastStoredFrame()
{
    // The remainder of a negative number is negative in C++: -1 gives index -1, which is moved to
    // the last slot.
    int32_t index = m_lastSaved % SYNC_SLOTS;
    return m_saved[index < 0 ? index + SYNC_SLOTS : index];
}

// ---------------------------------------------------------------------------
// Shared local back-end rules.

int32_t LocalBackend::Poll()
{
    // The running event is sent once. With manual start or required preferences, it waits until
    // StartGame has been accepted.
    if (!m_running && ((!m_manualStart && !m_prefsRequired) || m_started))
    {
        SessionEvent event;
        event.code = SESSION_EVENT_RUNNING;
        // The listener is told before m_running is set, so input submitted from inside this event
        // is still refused.
        m_listener->OnEvent(&event);
        m_running = true;
    }
    return SESSION_OK;
}

int32_t LocalBackend::StartGame()
{
    // Required preferences must be sent before the start is accepted. The running event itself
    // follows in the next Poll.
    if (m_prefsRequired && !m_prefsSent)
        return SESSION_NOT_ALLOWED;
    m_started = true;
    return SESSION_OK;
}

int32_t LocalBackend::SendChat(const char* text, int32_t target)
{
    // Chat goes straight back to the local listener. A null text becomes an empty one, and longer
    // text is cut after 128 bytes.
    SessionEvent event;
    event.code = SESSION_EVENT_CHAT;
    event.SetField(4, 0);
    event.SetField(8, target);
    event.SetText(12, text ? text : "", 128);
    m_listener->OnEvent(&event);
    return SESSION_OK;
}

int32_t LocalBackend::SendPrefs(const uint8_t* bytes, int32_t count, int32_t player)
{
    // Preferences are taken only if the session requires them and only before it runs; until then
    // they may be sent again.
    if (!m_prefsRequired || m_running)
        return SESSION_NOT_ALLOWED;
    if (count > SESSION_MAX_PREFS)
        return SESSION_PREFS_TOO_LARGE;
    if (count < 0)
        count = 0;
    SessionEvent event;
    // Event layout: player at offset 4, byte count at 8, the bytes themselves from 12. The size
    // limit was checked above, before anything is copied.
    event.code = SESSION_EVENT_PREFS;
    event.SetField(4, player);
    event.SetField(8, count);
    if (count > 0 && bytes)
        memcpy(event.At(12), bytes, static_cast<size_t>(count));
    m_listener->OnEvent(&event);
    m_prefsSent = true;
    return SESSION_OK;
}

int32_t LocalBackend::SetPlayerPreferences(const uint8_t* bytes, int32_t count)
{
    return SendPrefs(bytes, count, 0);
}

// ---------------------------------------------------------------------------
// Single player.

int32_t SinglePlayerBackend::RegisterPlayer(const SessionPlayer& player, int32_t* handle)
{
    // Player numbers start at 1 and handles at 0, so the only valid player gets handle 0.
    if (player.number != 1)
        return SESSION_PLAYER_OUT_OF_RANGE;
    if (handle)
        *handle = 0;
    return SESSION_OK;
}

int32_t SinglePlayerBackend::SubmitLocalInput(int32_t, const uint8_t* bytes, int32_t count)
{
    if (!m_running)
        return SESSION_NOT_RUNNING;
    count = std::clamp(count, 0, GAMEINPUT_MAX_BYTES);
    // Submissions are merged with OR until the frame completes: 0x01 followed by 0x04 gives 0x05.
    // Input for a frame that was not completed is thus kept for the next attempt.
    for (int32_t i = 0; i < count; ++i)
        m_input[i] |= bytes[i];
    return SESSION_OK;
}

int32_t SinglePlayerBackend::GetFrameInputs(uint8_t* buffer, int32_t count, int32_t* disconnectFlags)
{
    count = std::clamp(count, 0, GAMEINPUT_MAX_BYTES);
    memcpy(buffer, m_input, static_cast<size_t>(count));
    if (disconnectFlags)
        *disconnectFlags = 0;
    return SESSION_OK;
}

int32_t SinglePlayerBackend::CompleteFrame()
{
    ++m_frame;
    // Without this, a key pressed once would stay pressed in every later frame.
    memset(m_input, 0, sizeof(m_input));
    return SESSION_OK;
}

// ---------------------------------------------------------------------------
// Synchronisation test.

SyncTestBackend::SyncTestBackend(SessionListener* listener, int32_t players, int32_t inputSize, bool manualStart,
                                 bool prefsRequired)
    : LocalBackend(listener, manualStart, prefsRequired),
      m_players(std::clamp(players, 0, MAX_PLAYERS)),
      m_inputSize(std::clamp(inputSize, 0, GAMEINPUT_MAX_BYTES))
{
    SyncConfig config;
    config.listener = listener;
    config.predictionFrames = 8;
    config.players = 0;
    config.inputSize = m_inputSize;
    m_store.Init(config);
}

SyncTestBackend::~SyncTestBackend()
{
    // This state is the back end's own copy made with new[], unlike the store's blocks, which
    // belong to the listener's allocator.
    delete[] m_savedFrame.state;
}

int32_t SyncTestBackend::RegisterPlayer(const SessionPlayer& player, int32_t* handle)
{
    if (player.number < 1 || player.number > m_players)
        return SESSION_PLAYER_OUT_OF_RANGE;
    if (handle)
        *handle = player.number - 1;
    return SESSION_OK;
}

int32_t SyncTestBackend::SubmitLocalInput(int32_t handle, const uint8_t* bytes, int32_t count)
{
    if (!m_running)
        return SESSION_NOT_RUNNING;
    // The handle indexes m_current, so it must be checked before the loop.
    if (handle < 0 || handle >= m_players)
        return SESSION_PLAYER_OUT_OF_RANGE;
    count = std::clamp(count, 0, GAMEINPUT_MAX_BYTES);
    for (int32_t i = 0; i < count; ++i)
        m_current[handle].bits[i] |= bytes[i];
    return SESSION_OK;
}

int32_t SyncTestBackend::GetFrameInputs(uint8_t* buffer, int32_t, int32_t* disconnectFlags)
{
    if (!m_rollingBack)
    {
        // The starting state is saved just before the first frame is played, so that the first
        // comparison has something to go back to.
        if (m_store.FrameCount() == 0)
            m_store.StoreCurrentFrame();
        if (m_randomInput && m_players >= 2)
        {
            // Player 1 keeps the real input, while the bytes of the others are overwritten. The
            // cast keeps the low 8 bits of the shifted value.
            for (int32_t p = 1; p < m_players; ++p)
            {
                for (int32_t i = 0; i < m_inputSize; ++i)
                {
                    m_randState = m_randState * 214013u + 2531011u;
                    m_current[p].bits[i] = static_cast<uint8_t>((m_randState >> 16) & 0x7FFF);
                }
            }
        }
        // The inputs handed out are remembered, because CompleteFrame records them for the replay.
        std::copy(std::begin(m_current), std::end(m_current), std::begin(m_last));
    }
    else
    {
        // A replay gets exactly the recorded inputs, so a different result must come from the
        // simulation or its saved state.
        std::copy(std::begin(m_savedFrame.inputs), std::end(m_savedFrame.inputs), std::begin(m_last));
    }
    // Players lie one after another: with an input size of 4, index 2 fills bytes 8 to 11. The
    // buffer must hold m_players * m_inputSize bytes.
    for (int32_t p = 0; p < m_players; ++p)
        memcpy(buffer + p * m_inputSize, m_last[p].bits, static_cast<size_t>(m_inputSize));
    if (disconnectFlags)
        *disconnectFlags = 0;
    return SESSION_OK;
}

int32_t SyncTestBackend::CompleteFrame()
{
    // n is the frame just played and f the one whose starting state StepFrame saves.
    int32_t n = m_store.FrameCount();
    m_store.StepFrame();
    for (GameInput& input : m_current)
        memset(input.bits, 0, sizeof(input.bits));
    // A completion reached during the replay ends here. The comparison is left to the outer call,
    // which started the replay.
    if (m_rollingBack)
        return SESSION_OK;

    int32_t f = m_store.FrameCount();
    const SavedFrame& stored = m_store.LastStoredFrame();
    m_savedFrame.frame = f;
    std::copy(std::begin(m_last), std::end(m_last), std::begin(m_savedFrame.inputs));
    // A separate copy is needed because the replay saves frame f again and frees the block stored
    // in that slot.
    delete[] m_savedFrame.state;
    m_savedFrame.state = nullptr;
    m_savedFrame.stateSize = stored.state ? stored.stateSize : 0;
    if (m_savedFrame.stateSize > 0)
    {
        m_savedFrame.state = new uint8_t[static_cast<size_t>(m_savedFrame.stateSize)];
        memcpy(m_savedFrame.state, stored.state, static_cast<size_t>(m_savedFrame.stateSize));
    }
    m_savedFrame.checksum = stored.checksum;

    // The marked frame and the one after it are accepted without a replay. Marked at 10, the calls
    // with n = 10 and n = 11 set m_lastVerified to 11 and 12; the next call restores 12 and
    // replays up to 13, so no replay crosses the marked frame.
    if (n == m_syncFrame || n == m_syncFrame + 1)
    {
        m_lastVerified = f;
        return SESSION_OK;
    }
    if (f <= m_lastVerified)
        return SESSION_OK;

    // m_rollingBack must be set before AdvanceFrame, because it makes GetFrameInputs use the
    // recorded inputs and keeps a nested CompleteFrame from starting another replay.
    m_store.RestoreFrame(m_lastVerified);
    m_rollingBack = true;
    m_listener->AdvanceFrame();

    // The replay should end at the frame where the first run ended. This check and the checksum
    // check are separate, so one replay can add two desyncs.
    if (m_store.FrameCount() != m_savedFrame.frame)
    {
        std::cerr << "Frame number " << m_store.FrameCount() << " does not match saved frame number "
                  << m_savedFrame.frame << std::endl;
        Desync();
    }
    const SavedFrame& again = m_store.LastStoredFrame();
    if (again.checksum != m_savedFrame.checksum)
    {
        // Both states are written out and compared while the copy and the replayed slot still
        // exist.
        m_listener->LogGameState("state-original.log", m_savedFrame.state, m_savedFrame.stateSize);
        m_listener->LogGameState("state-rollback.log", again.state, again.stateSize);
        m_listener->CompareStates(m_savedFrame.state, m_savedFrame.stateSize, again.state, again.stateSize);
        std::cerr << "Checksum for frame " << f << " does not match saved ("
                  << static_cast<int32_t>(again.checksum) << " != " << static_cast<int32_t>(m_savedFrame.checksum)
                  << ")" << std::endl;
        Desync();
    }
    // The frame counts as verified even after a desync, so the next comparison starts from the
    // replayed state and does not report the same difference again.
    m_lastVerified = f;
    m_rollingBack = false;
    return SESSION_OK;
}

void SyncTestBackend::Desync()
{
    ++m_desyncs;
    // Stop in the debugger when one is watching; otherwise the report stands
    // and the game goes on rather than dying on an unhandled trap.
    if (Session_DebuggerAttached())
        raise(SIGTRAP);
}

int32_t SyncTestBackend::SetRandomInput(bool flag)
{
    m_randomInput = flag;
    return SESSION_OK;
}

int32_t SyncTestBackend::MarkSyncFrame(bool)
{
    // Marking succeeds whatever the flag says, so Rollback_SyncOnFrame goes on with its room
    // change. CompleteFrame uses the frame noted here.
    m_syncFrame = m_store.FrameCount();
    return SESSION_OK;
}

int32_t SyncTestBackend::SetPlayerPreferencesFor(const uint8_t* bytes, int32_t count, int32_t player)
{
    return SendPrefs(bytes, count, player);
}

int32_t SyncTestBackend::GetConfirmedFrame()
{
    // Outside a replay the current frame is still open, so the one before it is confirmed: count 5
    // gives 4, and count 0 is held at 0. During a replay the count itself is returned.
    int32_t frame = m_store.FrameCount() - (m_rollingBack ? 0 : 1);
    return frame < 0 ? 0 : frame;
}

// ---------------------------------------------------------------------------
// The holder.

#define SESSION_FORWARD(call)                                                                                          \
    if (!session || !session->backend)                                                                                 \
        return SESSION_NO_BACKEND;                                                                                     \
    return session->backend->call

int32_t Rollback_SessionPoll(RollbackSession* session)
{
    if (!session || !session->backend)
        return SESSION_NO_BACKEND;
    // Written out instead of using the macro, since the statistics are refreshed after the poll
    // and its result must be kept until then.
    int32_t result = session->backend->Poll();
    session->backend->GetStats(&session->stats);
    return result;
}

int32_t Rollback_SessionRegisterPlayer(RollbackSession* session, const SessionPlayer& player, int32_t* handle)
{
    // The macro contains the return statements: SESSION_NO_BACKEND without a session or back end,
    // otherwise the back end's own result.
    SESSION_FORWARD(RegisterPlayer(player, handle));
}

int32_t Rollback_SessionSubmitInput(RollbackSession* session, int32_t handle, const uint8_t* bytes, int32_t count)
{
    SESSION_FORWARD(SubmitLocalInput(handle, bytes, count));
}

int32_t Rollback_SessionGetInputs(RollbackSession* session, uint8_t* buffer, int32_t count, int32_t* flags)
{
    SESSION_FORWARD(GetFrameInputs(buffer, count, flags));
}

int32_t Rollback_SessionCompleteFrame(RollbackSession* session)
{
    SESSION_FORWARD(CompleteFrame());
}

int32_t Rollback_SetInputDelay(RollbackSession* session, int32_t frames)
{
    SESSION_FORWARD(SetFrameDelay(frames));
}

int32_t Rollback_UseRandomInput(RollbackSession* session, bool flag)
{
    SESSION_FORWARD(SetRandomInput(flag));
}

int32_t Rollback_SessionMarkSyncFrame(RollbackSession* session, bool flag)
{
    SESSION_FORWARD(MarkSyncFrame(flag));
}

int32_t Rollback_SessionStartGame(RollbackSession* session)
{
    SESSION_FORWARD(StartGame());
}

int32_t Rollback_SetPlayerPrefsFor(RollbackSession* session, const uint8_t* bytes, int32_t count, int32_t player)
{
    SESSION_FORWARD(SetPlayerPreferencesFor(bytes, count, player));
}

int32_t Rollback_SetPlayerPrefs(RollbackSession* session, const uint8_t* bytes, int32_t count)
{
    SESSION_FORWARD(SetPlayerPreferences(bytes, count));
}

int32_t Rollback_SetExtraLatency(RollbackSession* session, int32_t ms)
{
    SESSION_FORWARD(SetExtraLatency(ms));
}

int32_t Rollback_GetConfirmedFrame(RollbackSession* session)
{
    // Callers expect a frame number here, so a missing back end gives -1 instead of a status code.
    if (!session || !session->backend)
        return -1;
    return session->backend->GetConfirmedFrame();
}

#undef SESSION_FORWARD

int32_t Rollback_CreateSinglePlayer(RollbackSession* session, SessionListener* listener, bool manualStart,
                                    bool prefsRequired)
{
    // The session must not be null and owns its back end. The new one is installed before the old
    // one is deleted, so the pointer never refers to a deleted object.
    Backend* previous = session->backend;
    session->backend = new SinglePlayerBackend(listener, manualStart, prefsRequired);
    delete previous;
    return SESSION_OK;
}

int32_t Rollback_CreateSyncTest(RollbackSession* session, SessionListener* listener, int32_t players,
                                int32_t inputSize, bool manualStart, bool prefsRequired)
{
    // Same order of replacement as for the single player. Player count and input size may be out
    // of range, as the constructor clamps them.
    Backend* previous = session->backend;
    session->backend = new SyncTestBackend(listener, players, inputSize, manualStart, prefsRequired);
    delete previous;
    return SESSION_OK;
}
