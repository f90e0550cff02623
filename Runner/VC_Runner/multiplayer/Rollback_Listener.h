#pragma once
#include "multiplayer/lib/Session.h"

#include "Files/Base/RValue.h"
#include "Files/Base/Random.h"

#include <cstdint>
#include <map>
#include <string>

class KXObjectBase;

// The engine's side of a rollback session: the state the built-ins, the frame
// step and the session events share, and the session listener.

struct PlayerInfo
{
    std::string name;
    std::string avatarUrl;
    int32_t avatarSprite = -1;
    std::string status;
    bool guest = false;
    std::string userId;
};

// A script value packed for the session (at most 800 bytes).
struct PrefsRecord
{
    int32_t size = 0;
    bool set = false;
    uint8_t bytes[SESSION_MAX_PREFS] = {};
};

struct RollbackState
{
    bool createPlayersPending = true;
    bool startEventSent = false;
    bool gameCreated = false;
    bool resetRequested = false;
    bool connected = false;
    bool gameRunning = false;
    bool lateJoin = false;
    int32_t players = 0;
    std::map<int32_t, int32_t> playerInstances;
    std::map<int32_t, PlayerInfo> playerInfo;
    int32_t localPlayer = -1;
    int32_t frameDelay = -1;
    int32_t extraLatency = 0;
    int32_t sessionSeed = 0;
    int32_t playerObject = -1;
    std::string playerLayer;
    int32_t sessionKind = 3;
    bool displayEvents = true;
    bool randomInput = true;
    bool manualStart = false;
    bool lateJoinRequested = false;
    bool usePlayerPrefs = false;
    PrefsRecord localPrefs;
    std::map<int32_t, PrefsRecord> playerPrefs;
    int64_t currentFrame = 0;
    int64_t eventId = 0;
    RValue eventParam;
    // The simulation's random state, kept here while the generator serves drawing.
    RandomState gameRandom{};
    int64_t waitUntil = 0;
    RollbackSession* session = nullptr;
};

RollbackState& Rollback_State();

// Packs a value into a record; false (and an empty record) when it does not fit.
bool Rollback_PrefsToRecord(const RValue& value, PrefsRecord& record);
// Reads a record back into a value (undefined for an empty record).
void Rollback_PrefsFromRecord(const PrefsRecord& record, RValue& out);

// rollback_event_id and rollback_event_param (kept reachable for the collector).
void Rollback_SetEventParam(int64_t eventId, const RValue& param);

void Rollback_ShowNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Rollback_SetPlayerStatus(int32_t playerId, const char* status);

class OVSessionListener : public SessionListener
{
  public:
    bool SaveGameState(uint8_t** state, int32_t* stateSize, uint8_t** ids, int32_t* idsSize) override;
    bool CompressBlock(const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize) override;
    bool LoadGameState(const uint8_t* state, int32_t stateSize, const uint8_t* ids, int32_t idsSize) override;
    bool DecompressBlock(const uint8_t* data, int32_t size, uint8_t** out, int32_t* outSize) override;
    bool LogGameState(const char* name, const uint8_t* state, int32_t size) override;
    bool CompareStates(const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB) override;
    uint8_t* AllocBlock(int32_t size) override;
    void FreeBlock(uint8_t* block) override;
    bool AdvanceFrame() override;
    bool OnEvent(const SessionEvent* event) override;
    bool PlayersReady() override;
};

OVSessionListener& Rollback_Listener();
