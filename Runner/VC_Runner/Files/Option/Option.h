#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The game's option switches and named option constants (the OPTN chunk).
struct GameOptions
{
    bool fullScreen = false;  // read, but the header's flag decides full screen
    bool showCursor = true;
    bool altEnter = true;
    bool freeze = false;
    bool errorsFatal = false;
    bool collisionCompat = false;
    bool sandboxOff = false;
    bool copyOnWrite = true;
    uint32_t windowColour = 0xFFFFFF;
    bool windowColourApplied = false;  // the default is stored, never applied

    bool sleepMarginSet = false;
    int32_t sleepMargin = 0;
    bool drawColourSet = false;
    uint32_t drawColour = 0;
    int32_t versionMajor = 0, versionMinor = 0, versionBuild = 0, versionRevision = 0;

    struct Constant
    {
        std::string name, value;
    };
    std::vector<Constant> constants;  // trailing entries stay empty (see Option_LoadChunk)
};

// Switch bits of the new-form options chunk.
enum : uint64_t
{
    OPTION_FULLSCREEN = 1ull << 0,
    OPTION_SHOW_CURSOR = 1ull << 4,
    OPTION_ALT_ENTER = 1ull << 9,
    OPTION_FREEZE = 1ull << 15,
    OPTION_ERRORS_FATAL = 1ull << 21,
    OPTION_COLLISION_COMPAT = 1ull << 27,
    OPTION_SANDBOX_OFF = 1ull << 28,
    OPTION_COPY_ON_WRITE = 1ull << 29,
};

extern GameOptions g_Options;

void Option_SetDefaults();
// False for a new-form chunk whose options format is not 2 (nothing read).
bool Option_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
