#pragma once
#include <cstdint>
#include <string>
#include <vector>

class DataReader;

// What the runtime keeps of the general-information header chunk.
struct GameHeader
{
    const uint8_t* header = nullptr;  // the payload, in the loaded block
    int version = 0;                  // format version (byte 1)
    uint8_t debugOff = 1;             // 0 runs the game in debug mode
    int32_t major = 0;
    std::string configName = "Default";
    std::string projectName;
    std::string displayName = "Orvane";  // when the header gives none
    uint32_t gameId = 0;
    uint32_t guid[4] = {};
    uint32_t lastInstanceId = 0, lastTileId = 0;
    uint32_t windowWidth = 0, windowHeight = 0;
    uint32_t baseWidth = 0, baseHeight = 0;  // the game's base display size
    uint32_t flags = 0;
    uint64_t featureFlags = ~0ull;
    bool newGeneration = false;  // major version 2 or more
    bool newByteCode = false;    // format version 15 or more
    bool storeBuild = false;     // flag 0x1000 (never cleared by a header without it)
    bool extensionVisible = false;  // flag 0x10000 (likewise)
    bool gameSpeedSet = false;
    double gameSpeed = 0.0;
};

// Window and runtime flag bits of the header.
enum : uint32_t
{
    HEADER_FULLSCREEN = 0x1,
    HEADER_STORE_BUILD = 0x1000,
    HEADER_ROAMING_SAVE = 0x2000,
    HEADER_EXTENSION_VISIBLE = 0x10000,
};

extern GameHeader g_Header;
// The room order, in file order (handed to the room table).
extern std::vector<int32_t> g_RoomOrder;

// Forgets everything read from a header (a new load starts from here).
void Header_Reset();
// The header pre-pass: what window creation and the built-in registry need.
// r's window is the payload. False when the payload is too short.
bool Header_PreScan(DataReader& r);
// The chunk loop's reader of GEN8.
bool WAD_ReadGEN8(const uint8_t* payload, uint32_t size, const uint8_t* base);
// Room order at the position the format version gives.
bool Room_LoadOrder(DataReader& r, int version);
// Payload position of the room-order count for a format version.
uint32_t Header_RoomOrderPosition(int version);
