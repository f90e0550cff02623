#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Game controllers as the gamepad part reads them. Two kinds of device:
// - standard-layout pads in four user slots (button word, two triggers, two
//   sticks with up positive), which keep their slot while attached;
// - raw controllers, read as they are (up to 8 axes in -1000..1000 with
//   down positive, 128 buttons, 4 hats as masks 1 up, 2 right, 4 down,
//   8 left); a raw controller never also sits in a user slot.
// The SDL implementation is installed by Host_InitPads; tests install their
// own system. Everything runs on the main thread.

constexpr int32_t kHostPadUsers = 4;
constexpr int32_t kHostPadMaxAxes = 8;
constexpr int32_t kHostPadMaxButtons = 128;
constexpr int32_t kHostPadMaxHats = 4;

// One attached raw controller.
struct HostPadDevice
{
    // Names one attachment; a device plugged in again gets a new one.
    uint64_t instance = 0;
    // The product identity: for a device with a known vendor and product,
    // vendor | product << 16 in bytes 0-3, zeros, then "PIDVID" in bytes
    // 10-15; otherwise the system's own 16 GUID bytes.
    uint8_t product[16] = {};
    std::string name;
    std::string productName;
};

struct HostPadCaps
{
    int32_t buttons = 0, axes = 0, hats = 0;
};

struct HostPadState
{
    int32_t axes[kHostPadMaxAxes] = {};
    uint8_t buttons[kHostPadMaxButtons] = {};
    int32_t hats[kHostPadMaxHats] = {};
};

enum class HostPadResult
{
    Ok,
    Busy, // the device is held elsewhere for now: nothing changes
    Lost,
};

// A standard-layout pad's reading. Button word bits: 0 up, 1 down, 2 left,
// 3 right, 4 start, 5 back, 6 left stick, 7 right stick, 8 left shoulder,
// 9 right shoulder, 12 A, 13 B, 14 X, 15 Y.
struct HostPadStandardState
{
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0, rightTrigger = 0;
    int16_t leftX = 0, leftY = 0, rightX = 0, rightY = 0;
};

// Standard-layout device kinds: 1 gamepad, 2 wheel, 3 arcade stick, 4 flight
// stick, 5 dance pad, 6 guitar, 8 drum kit, 19 arcade pad, 0 unknown.
class HostPadSystem
{
  public:
    virtual ~HostPadSystem() = default;
    // Takes in device arrivals and departures and fresh values.
    virtual void Update() = 0;
    // Standard-layout pads by user slot 0..3.
    virtual bool StandardState(int32_t user, HostPadStandardState* out) = 0;
    virtual bool StandardKind(int32_t user, int32_t* kind) = 0;
    // Motor speeds 0..65535; sent every frame, so a system may skip repeats.
    virtual void StandardVibrate(int32_t user, uint16_t left, uint16_t right) = 0;
    // Raw controllers attached now.
    virtual void Enumerate(std::vector<HostPadDevice>* out) = 0;
    virtual bool Open(uint64_t instance, HostPadCaps* caps) = 0;
    virtual HostPadResult Poll(uint64_t instance, HostPadState* out) = 0;
    virtual void Close(uint64_t instance) = 0;
    // The first two joysticks of any kind, for the legacy joystick events:
    // axes 0..65535 (centre 32767), the first 32 buttons as bits.
    virtual bool Legacy(int32_t id, uint32_t* x, uint32_t* y, uint32_t* buttons) = 0;
};

// Starts the system's controller support; false when it is missing (then
// Host_GetPadSystem stays null unless a test installed one).
bool Host_InitPads();
void Host_ShutdownPads();
HostPadSystem* Host_GetPadSystem();
// Tests: a system of their own (null: none); Host_InitPads keeps it.
void Host_SetPadSystem(HostPadSystem* system);
// The controller library's own mapping database, one line per mapping in its
// order: GUID, name, entries, its platform field (this system's GUIDs).
std::vector<std::string> Host_PadMappingDatabase();
