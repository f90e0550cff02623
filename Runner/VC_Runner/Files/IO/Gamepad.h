#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>
#include <string>
#include <vector>

// The pad table scripts address by pad index. Pads 0-3 are the four
// standard-layout user slots; pads 4-11 are eight slots given to raw
// controllers as they are found (none with -nodirectinput). A slot keeps
// its pad index while its device is attached; a freed slot is the next one
// given out. Values change once per frame in Gamepad_Update; a pad moves
// between connected and disconnected only through Gamepad_SetConnected,
// which posts the "gamepad discovered" / "gamepad lost" system event.

struct GamepadMapping;
struct HTTP_REQ_CONTEXT;

// Script-visible button and axis constants.
constexpr int32_t GP_FACE1 = 0x8001;   // .. 0x8010 pad right
constexpr int32_t GP_AXIS_LH = 0x8011; // .. 0x8014 right vertical
constexpr int32_t GP_AXIS_HALF = 0x1000;
constexpr int32_t GP_AXIS_NEGATIVE_HALF = 0x2000;
constexpr int32_t GP_NEGATE = 0x8000;

constexpr int32_t kStandardPads = 4;
constexpr int32_t kRawPadSlots = 8;

struct GamepadOption
{
    std::string name;
    RValue value;
    bool set = false;
};

// One pad slot.
struct GamepadDevice
{
    uint8_t connected = 0;
    int32_t buttonCount = 0, axisCount = 0, hatCount = 0;
    std::vector<float> buttons, buttonsPrevious;
    std::vector<float> axes, axesPrevious;
    std::vector<int32_t> hats, hatsPrevious; // masks: 1 up, 2 right, 4 down, 8 left
    // Owned only when it was made for this pad (its database flag is clear).
    GamepadMapping* mapping = nullptr;
    std::string guid; // 32 hexadecimal digits; empty: none
    float threshold = 0.5f;
    float deadZone = 0.0f;
    float vibrationLeft = 0.0f, vibrationRight = 0.0f;
    char description[512] = {};
    std::vector<GamepadOption> options;

    GamepadDevice(int32_t buttonCount, int32_t axisCount, int32_t hatCount);
    ~GamepadDevice();
    GamepadDevice(const GamepadDevice&) = delete;
    GamepadDevice& operator=(const GamepadDevice&) = delete;
};

// The table.
int32_t Gamepad_Count();
// Null outside 0..count-1.
GamepadDevice* Gamepad_Get(int32_t pad);
// Reallocates the table (new entries empty).
void Gamepad_SetCount(int32_t count);

// Life cycle: the slot records (window creation), the raw controllers and the
// table (end of window creation), the frame update, a device change, restart
// and shutdown.
void Gamepad_InitAll();
int32_t Gamepad_InitDirectInput();
void Gamepad_CreateTable(int32_t rawSlots);
// A device-change message runs both, in this order.
void Gamepad_UpdateXInputDevices();
void Gamepad_HandleDeviceChange();
// The standard-layout system is present (the built-ins' "W" check).
bool Gamepad_XInputLoaded();
// Starts the host's controller support (registration).
void Gamepad_LoadXInput();
// Fills the mapping database (our own text, "gamecontrollerdb.txt", then the
// environment), starts the controller support and hooks the pads into window
// creation and device changes; the gamepad built-ins' registration runs it.
void Gamepad_StartSupport();

// Per pad.
int32_t Gamepad_ButtonCount(const GamepadDevice* pad);
int32_t Gamepad_AxisCount(const GamepadDevice* pad);
int32_t Gamepad_HatCount(const GamepadDevice* pad);
bool Gamepad_ButtonDown(const GamepadDevice* pad, int32_t button);
bool Gamepad_ButtonPressed(const GamepadDevice* pad, int32_t button);
bool Gamepad_ButtonReleased(const GamepadDevice* pad, int32_t button);
float Gamepad_ButtonValue(const GamepadDevice* pad, int32_t button);
float Gamepad_AxisValue(const GamepadDevice* pad, int32_t axis);
int32_t Gamepad_HatValue(const GamepadDevice* pad, int32_t hat);
void Gamepad_SetVibration(GamepadDevice* pad, float left, float right);
void Gamepad_SetDescription(GamepadDevice* pad, const char* text);
void Gamepad_SetConnected(GamepadDevice* pad, bool connected);
// Frees the pad's own mapping, sets its GUID text and looks its mapping up.
void Gamepad_AssignMapping(GamepadDevice* pad, const uint8_t guid[16]);
// Replaces the pad's mapping by a record it owns (null: none).
void Gamepad_SetOwnMapping(GamepadDevice* pad, GamepadMapping* mapping);
GamepadOption* Gamepad_FindOption(GamepadDevice* pad, const char* name);

// Script constants to the pad's own indices (raw indices pass unchanged).
int32_t Gamepad_MapButton(int32_t pad, int32_t button);
int32_t Gamepad_MapAxis(int32_t pad, int32_t axis);

// The system event of a pad's connection change, as the asynchronous phase
// delivers it (event 75).
struct GamepadSystemEvent
{
    std::string type; // "gamepad discovered" or "gamepad lost"
    int32_t padIndex = -1;
};
// The system event an asynchronous entry carries, or null when the entry is
// not a gamepad's.
const GamepadSystemEvent* Gamepad_EventOf(const HTTP_REQ_CONTEXT* entry);
