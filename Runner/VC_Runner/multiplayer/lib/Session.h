#pragma once
#include <cstdint>
#include <cstddef>

// Rollback session core: the callbacks the engine provides to a session, the
// frame-state store, the checksum, per-frame input records, the session log
// and the two local back ends (single player and synchronisation test).

// ---------------------------------------------------------------------------
// Result codes of session operations.
constexpr int32_t SESSION_OK = 0;
constexpr int32_t SESSION_NO_BACKEND = 1;
constexpr int32_t SESSION_PLAYER_OUT_OF_RANGE = 3;
constexpr int32_t SESSION_UNSUPPORTED = 5;
constexpr int32_t SESSION_NOT_RUNNING = 6;
constexpr int32_t SESSION_NOT_ALLOWED = 11;
constexpr int32_t SESSION_PREFS_TOO_LARGE = 14;

constexpr int32_t GAMEINPUT_MAX_BYTES = 30;
constexpr int32_t SESSION_MAX_PREFS = 800;
constexpr int32_t SYNC_SLOTS = 22;

// Session event codes.
enum SessionEventCode : int32_t
{
    SESSION_EVENT_CONNECTED = 1000,
    SESSION_EVENT_SYNCHRONIZING = 1001,
    SESSION_EVENT_SYNCHRONIZED = 1002,
    SESSION_EVENT_RUNNING = 1003,
    SESSION_EVENT_DISCONNECTED = 1004,
    SESSION_EVENT_TIMESYNC = 1005,
    SESSION_EVENT_INTERRUPTED = 1006,
    SESSION_EVENT_RESUMED = 1007,
    SESSION_EVENT_GAME_FULL = 1008,
    SESSION_EVENT_PLAYER_ASSIGNED = 1009,
    SESSION_EVENT_CLIENT_UNSUPPORTED = 1010,
    SESSION_EVENT_PROTOCOL_UNSUPPORTED = 1011,
    SESSION_EVENT_GAME_ENDED = 1012,
    SESSION_EVENT_CHAT = 1013,
    SESSION_EVENT_PREFS = 1014,
    SESSION_EVENT_HIGH_LATENCY = 1015,
    SESSION_EVENT_PLAYER_JOINED = 1016,
};

// An event record: the code, then fields at fixed byte offsets (all 32-bit
// signed numbers or zero-terminated texts), large enough for the biggest one
// (preferences: 12 bytes of header and 800 bytes).
struct SessionEvent
{
    int32_t code = 0;
    uint8_t data[12 + SESSION_MAX_PREFS] = {};

    // A 32-bit field at a byte offset of the record (offset counts the code).
    int32_t Field(int offset) const;
    void SetField(int offset, int32_t value);
    // A zero-terminated text at a byte offset of the record.
    const char* Text(int offset) const;
    void SetText(int offset, const char* text, size_t maxBytes);
    uint8_t* At(int offset) { return data + (offset - 4); }
    const uint8_t* At(int offset) const { return data + (offset - 4); }
};

struct SessionPlayer
{
    int32_t kind = 0;   // 0 the local player, 1 another
    int32_t number = 0; // counted from 1
};

// The receiver of session callbacks, implemented by the engine.
struct SessionListener
{
    virtual bool SaveGameState(uint8_t** state, int32_t* stateSize, uint8_t** ids, int32_t* idsSize) = 0;
    virtual bool CompressBlock(const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize) = 0;
    virtual bool LoadGameState(const uint8_t* state, int32_t stateSize, const uint8_t* ids, int32_t idsSize) = 0;
    virtual bool DecompressBlock(const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize) = 0;
    virtual bool LogGameState(const char* name, const uint8_t* state, int32_t size) = 0;
    virtual bool CompareStates(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB) = 0;
    virtual uint8_t* AllocBlock(int32_t size) = 0;
    virtual void FreeBlock(uint8_t* block) = 0;
    virtual bool AdvanceFrame() = 0;
    virtual bool OnEvent(const SessionEvent* event) = 0;
    virtual bool PlayersReady() = 0;
    virtual ~SessionListener() = default;
};

// One player's input of one frame.
struct GameInput
{
    int32_t frame = -1;
    int32_t frame2 = -1;
    int32_t size = 0;
    uint8_t bits[GAMEINPUT_MAX_BYTES] = {};

    // Sets both frame fields to -1, the size, clears and copies the bytes.
    // A size of 0 or above 30 is the assertion stop.
    void Init(int32_t newSize, const uint8_t* bytes);
};

// ---------------------------------------------------------------------------
// Frame-state store.

struct SavedFrame
{
    uint8_t* state = nullptr;
    int32_t stateSize = 0;
    uint8_t* ids = nullptr;
    int32_t idsSize = 0;
    int32_t frame = 0;
    int32_t tag = 0;
    uint32_t checksum = 0;
};

struct SyncConfig
{
    SessionListener* listener = nullptr;
    int32_t predictionFrames = 0;
    int32_t players = 0;
    int32_t inputSize = 0;
};

class Sync
{
  public:
    Sync() = default;
    virtual ~Sync();
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;

    void Init(const SyncConfig& config);
    void StepFrame();
    void StoreCurrentFrame();
    void RestoreFrame(int32_t frame);
    SavedFrame& LastStoredFrame();
    const SavedFrame& Slot(int32_t index) const { return m_saved[index]; }
    int32_t FrameCount() const { return m_frameCount; }
    int32_t LastSaved() const { return m_lastSaved; }

  private:
    SessionListener* m_listener = nullptr;
    SavedFrame m_saved[SYNC_SLOTS];
    int32_t m_lastSaved = -1;
    SyncConfig m_config;
    int32_t m_tag = 0;
    int32_t m_frameCount = 0;
    int32_t m_predictionFrames = 0;
};

// Fletcher-style 32-bit checksum over little-endian 16-bit words.
uint32_t Session_Checksum(const uint8_t* data, int32_t length);
// The session log (switched on by the environment variable "ggpo_log").
void Session_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Whether an environment variable is switched on (a non-zero number or "true").
bool Session_EnvFlag(const char* name);
// Reports a broken session invariant and ends the process with a failure code.
[[noreturn]] void Session_AssertFailed(const char* expression, const char* file, int line);
// Whether a debugger is attached to this process.
bool Session_DebuggerAttached();

// ---------------------------------------------------------------------------
// Back ends.

struct SessionStats
{
    int32_t values[16] = {};
};

class Backend
{
  public:
    virtual ~Backend() = default;
    virtual int32_t Poll() { return SESSION_OK; }
    virtual int32_t RegisterPlayer(const SessionPlayer& player, int32_t* handle) = 0;
    virtual int32_t SubmitLocalInput(int32_t handle, const uint8_t* bytes, int32_t count) = 0;
    virtual int32_t GetFrameInputs(uint8_t* buffer, int32_t count, int32_t* disconnectFlags) = 0;
    virtual int32_t CompleteFrame() { return SESSION_OK; }
    virtual int32_t SetFrameDelay(int32_t) { return SESSION_UNSUPPORTED; }
    virtual int32_t SetRandomInput(bool) { return SESSION_UNSUPPORTED; }
    virtual int32_t MarkSyncFrame(bool) { return SESSION_UNSUPPORTED; }
    virtual int32_t StartGame() { return SESSION_UNSUPPORTED; }
    virtual int32_t SendChat(const char*, int32_t) { return SESSION_UNSUPPORTED; }
    virtual int32_t SetPlayerPreferencesFor(const uint8_t*, int32_t, int32_t) { return SESSION_UNSUPPORTED; }
    virtual int32_t SetPlayerPreferences(const uint8_t*, int32_t) { return SESSION_UNSUPPORTED; }
    virtual int32_t SetExtraLatency(int32_t) { return SESSION_UNSUPPORTED; }
    virtual int32_t GetConfirmedFrame() { return -1; }
    virtual void GetStats(SessionStats*) {}
};

// The start, chat and preference rules that both local back ends share.
class LocalBackend : public Backend
{
  public:
    LocalBackend(SessionListener* listener, bool manualStart, bool prefsRequired)
        : m_listener(listener), m_manualStart(manualStart), m_prefsRequired(prefsRequired)
    {
    }
    int32_t Poll() override;
    int32_t StartGame() override;
    int32_t SendChat(const char* text, int32_t target) override;
    int32_t SetPlayerPreferences(const uint8_t* bytes, int32_t count) override;
    bool Running() const { return m_running; }

  protected:
    int32_t SendPrefs(const uint8_t* bytes, int32_t count, int32_t player);

    SessionListener* m_listener;
    bool m_running = false;
    bool m_manualStart;
    bool m_prefsRequired;
    bool m_prefsSent = false;
    bool m_started = false;
};

class SinglePlayerBackend : public LocalBackend
{
  public:
    SinglePlayerBackend(SessionListener* listener, bool manualStart, bool prefsRequired)
        : LocalBackend(listener, manualStart, prefsRequired)
    {
    }
    int32_t RegisterPlayer(const SessionPlayer& player, int32_t* handle) override;
    int32_t SubmitLocalInput(int32_t handle, const uint8_t* bytes, int32_t count) override;
    int32_t GetFrameInputs(uint8_t* buffer, int32_t count, int32_t* disconnectFlags) override;
    int32_t CompleteFrame() override;
    int32_t MarkSyncFrame(bool) override { return SESSION_OK; }
    int32_t GetConfirmedFrame() override { return m_frame; }

  private:
    int32_t m_frame = -1;
    uint8_t m_input[GAMEINPUT_MAX_BYTES] = {};
};

class SyncTestBackend : public LocalBackend
{
  public:
    SyncTestBackend(SessionListener* listener, int32_t players, int32_t inputSize, bool manualStart,
                    bool prefsRequired);
    ~SyncTestBackend() override;
    int32_t RegisterPlayer(const SessionPlayer& player, int32_t* handle) override;
    int32_t SubmitLocalInput(int32_t handle, const uint8_t* bytes, int32_t count) override;
    int32_t GetFrameInputs(uint8_t* buffer, int32_t count, int32_t* disconnectFlags) override;
    int32_t CompleteFrame() override;
    int32_t SetRandomInput(bool flag) override;
    int32_t MarkSyncFrame(bool) override;
    int32_t SetPlayerPreferencesFor(const uint8_t* bytes, int32_t count, int32_t player) override;
    int32_t GetConfirmedFrame() override;

    Sync& Store() { return m_store; }
    bool RollingBack() const { return m_rollingBack; }
    // Desynchronisations found so far (each one is also reported).
    int32_t Desyncs() const { return m_desyncs; }

  private:
    static constexpr int32_t MAX_PLAYERS = 4;
    void Desync();

    Sync m_store;
    int32_t m_players;
    int32_t m_inputSize;
    int32_t m_lastVerified = 0;
    int32_t m_syncFrame = -1;
    bool m_rollingBack = false;
    bool m_randomInput = true;
    GameInput m_current[MAX_PLAYERS];
    GameInput m_last[MAX_PLAYERS];
    struct
    {
        int32_t frame = 0;
        uint32_t checksum = 0;
        uint8_t* state = nullptr;
        int32_t stateSize = 0;
        GameInput inputs[MAX_PLAYERS];
    } m_savedFrame;
    uint32_t m_randState = 1;
    int32_t m_desyncs = 0;
};

// The holder the engine keeps for the current back end.
struct RollbackSession
{
    Backend* backend = nullptr;
    SessionStats stats;
    ~RollbackSession() { delete backend; }
};

int32_t Rollback_SessionPoll(RollbackSession* session);
int32_t Rollback_SessionRegisterPlayer(RollbackSession* session, const SessionPlayer& player, int32_t* handle);
int32_t Rollback_SessionSubmitInput(RollbackSession* session, int32_t handle, const uint8_t* bytes, int32_t count);
int32_t Rollback_SessionGetInputs(RollbackSession* session, uint8_t* buffer, int32_t count, int32_t* flags);
int32_t Rollback_SessionCompleteFrame(RollbackSession* session);
int32_t Rollback_SetInputDelay(RollbackSession* session, int32_t frames);
int32_t Rollback_UseRandomInput(RollbackSession* session, bool flag);
int32_t Rollback_SessionMarkSyncFrame(RollbackSession* session, bool flag);
int32_t Rollback_SessionStartGame(RollbackSession* session);
int32_t Rollback_SetPlayerPrefsFor(RollbackSession* session, const uint8_t* bytes, int32_t count, int32_t player);
int32_t Rollback_SetPlayerPrefs(RollbackSession* session, const uint8_t* bytes, int32_t count);
int32_t Rollback_SetExtraLatency(RollbackSession* session, int32_t ms);
int32_t Rollback_GetConfirmedFrame(RollbackSession* session);

int32_t Rollback_CreateSinglePlayer(RollbackSession* session, SessionListener* listener, bool manualStart,
                                    bool prefsRequired);
int32_t Rollback_CreateSyncTest(RollbackSession* session, SessionListener* listener, int32_t players,
                                int32_t inputSize, bool manualStart, bool prefsRequired);
