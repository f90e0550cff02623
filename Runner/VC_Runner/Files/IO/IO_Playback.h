#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Input playback for games platforms (the zqc_ built-ins) and virtual keys.
// A recording is the random generator's state and then chosen parts of the
// frame input of every step, saved zlib-compressed into the save area; its
// replay puts the same state back step by step. Virtual keys are screen
// rectangles that hold a key down while a touch (or the left button) is in them.

constexpr int32_t IO_RECORDING_VERSION = 20817;
constexpr int32_t IO_VIRTUAL_KEYS = 128;
constexpr int32_t IO_VIRTUAL_KEY_SECTION = 852;

enum : int32_t
{
    IO_RECORD_MOUSE = 1,       // device 0
    IO_RECORD_ALL_DEVICES = 2, // devices 0 to 9
    IO_RECORD_KEYBOARD = 4,
};

void IO_RecordStart(int32_t flags);
void IO_RecordFrame();
void IO_RecordSave(const char* name);
// False when nothing was loaded; playback then stays off.
bool IO_PlaybackLoad(const char* name);
void IO_PlaybackStart();
void IO_PlaybackFrame();
// The recording or replay work of a step (from IO_Update).
void IO_StepPlatformPlayback();
bool IO_IsRecording();
bool IO_IsPlaying();
// Drops every recording state (tests and shutdown).
void IO_ResetPlatformPlayback();
// The largest recording, in bytes before compression, that loading accepts
// and recording fills; 0 restores the default (tests lower it).
void IO_SetRecordingLimit(size_t bytes);

struct VirtualKey
{
    uint16_t flags; // bit 0 in use, bit 1 visible
    int16_t index;
    int32_t left, top, right, bottom;
    int32_t width, height;
    int32_t reserved[2];
    int32_t key;
    int32_t mouseButton;
};
enum : uint16_t
{
    VIRTUAL_KEY_IN_USE = 1,
    VIRTUAL_KEY_VISIBLE = 2,
};

void IO_InitVirtualKeys();
void IO_FreeVirtualKeys();
// The first record not in use, or -1.
int32_t IO_FindFreeVirtualKey();
// Handle = index + 1; -1 when the table is full or the key has no entry.
int32_t IO_AddVirtualKey(int32_t x, int32_t y, int32_t w, int32_t h, int32_t key);
void IO_DeleteVirtualKey(int32_t index);
VirtualKey* IO_GetVirtualKey(int32_t index);
void IO_ProcessVirtualKeys();
// The GUI transform of window positions for virtual keys and device GUI
// positions: gx = x m00 + y m10 + m30, gy = x m01 + y m11 + m31.
void IO_WindowToGui(float x, float y, float* gx, float* gy);
// The saved-game section; loading gives false for a section that is not one.
void IO_SaveVirtualKeys(std::vector<uint8_t>& out);
bool IO_LoadVirtualKeys(const uint8_t* bytes, size_t size, size_t* used);
// Checks the section as loading does, changing nothing.
bool IO_CheckVirtualKeys(const uint8_t* bytes, size_t size, size_t* used);
