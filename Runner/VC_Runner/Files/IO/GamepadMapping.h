#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Controller mappings: lines of the published game-controller mapping format
// ("GUID,name,key:value,...,platform:Windows,") saying which raw button, axis
// or hat of a raw controller plays each part of the standard gamepad. The
// database is a list, newest first, so a later line for a GUID hides earlier
// ones. A record with the database flag belongs to the database; one made
// by gamepad_test_mapping belongs to its pad. Main thread only.

enum GamepadMappingType : int32_t
{
    MAPPING_UNSET = 0,
    MAPPING_AXIS = 1,
    MAPPING_BUTTON = 2,
    MAPPING_HAT = 3,
};

// Entry flags.
constexpr int32_t MAPPING_POSITIVE_HALF = 1;
constexpr int32_t MAPPING_NEGATIVE_HALF = 2;
constexpr int32_t MAPPING_INVERTED = 4;

// Entries by key: 0 a, 1 b, 2 x, 3 y, 4 leftshoulder, 5 rightshoulder,
// 6 lefttrigger, 7 righttrigger, 8 guide, 9 start, 10 leftstick,
// 11 rightstick, 12 dpup, 13 dpdown, 14 dpleft, 15 dpright, 16 leftx,
// 17 +leftx, 18 -leftx, 19 lefty, 20 +lefty, 21 -lefty, 22 rightx,
// 23 +rightx, 24 -rightx, 25 righty, 26 +righty, 27 -righty, 28 back.
constexpr int32_t kMappingEntries = 29;
constexpr int32_t MAPPING_LEFTX = 16, MAPPING_LEFTY = 19, MAPPING_RIGHTX = 22, MAPPING_RIGHTY = 25;
constexpr int32_t MAPPING_BACK = 28;

// Platform codes; this engine runs as the Windows platform.
constexpr int32_t MAPPING_PLATFORM_WINDOWS = 0;
constexpr int32_t MAPPING_PLATFORM_MAC = 1;
constexpr int32_t MAPPING_PLATFORM_ANDROID = 4;
constexpr int32_t MAPPING_PLATFORM_LINUX = 6;
constexpr int32_t kRunningPlatform = MAPPING_PLATFORM_WINDOWS;

struct GamepadMappingEntry
{
    int32_t type = MAPPING_UNSET;
    int32_t index = -1;
    int32_t hatMask = -1;
    int32_t flags = 0;
};

struct GamepadMapping
{
    GamepadMapping* next = nullptr;
    std::string guid;
    std::string name;
    int32_t platform = kRunningPlatform;
    uint8_t database = 0;
    GamepadMappingEntry entries[kMappingEntries];
};

// The key of entry i (0..28).
const char* Gamepad_MappingKey(int32_t entry);

// Parses many lines and links every record made, newest first; the number
// of records added. Lines that make none are reported on the debug console.
int32_t Gamepad_ParseMappings(const char* text, size_t length);
// Parses one line (the whole string); a new unlinked record, or null when the
// line has no two commas.
GamepadMapping* Gamepad_ParseMappingString(const char* text);
// Links a record at the head of the database, with its database flag set.
void Gamepad_LinkMapping(GamepadMapping* mapping);
// The head of the database (newest record).
GamepadMapping* Gamepad_MappingHead();
// Frees every database record.
void Gamepad_FreeMappings();
// Frees a record made for a pad (database records are left alone).
void Gamepad_FreeOwnedMapping(GamepadMapping* mapping);
// Reads the file from the save area, else from the bundle, and parses it; the
// number of records added (0 when it is in neither).
int32_t Gamepad_AddMappingsFromFile(const char* name);
// The newest record of the running platform whose GUID text equals the 16
// bytes as lower-case hexadecimal, in any letter case; null when none.
GamepadMapping* Gamepad_FindMapping(const uint8_t guid[16]);
// The 16 bytes as 32 lower-case hexadecimal digits.
std::string Gamepad_GuidText(const uint8_t guid[16]);

// The value of standard input `input` (0..28) read through the mapping from a
// device's raw values.
float getMappedPadValueForMappingInput(const GamepadMapping* mapping, int32_t input, const float* axes,
                                       int32_t axisCount, const float* buttons, int32_t buttonCount,
                                       const int32_t* hats, int32_t hatCount);
// Marks, below n, the raw axes (buttons) that some axis (button) entry names.
void Gamepad_MarkMappedAxes(const GamepadMapping* mapping, bool* used, int32_t n);
void Gamepad_MarkMappedButtons(const GamepadMapping* mapping, bool* used, int32_t n);

// One line in the mapping format, without half-axis or inversion marks,
// ending with a comma and no line break.
std::string Gamepad_ExportMappings(const GamepadMapping* mapping);

// The built-in mapping text, parsed first at start-up: the controller
// library's database, line by line in the engine's form.
const char* Gamepad_BuiltInMappings();
