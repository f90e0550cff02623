#pragma once
#include <cstdint>
#include <string>

// Keyboard and mouse state in two copies. The window procedure writes the
// pending copy as messages arrive; once per step IO_Update copies it into the
// frame copy, which is all that scripts, input events and gestures read. A
// press or release that arrives between two steps shows in the frame copy for
// exactly one step. All tables are fixed size: nothing here allocates per step.

constexpr int32_t IO_KEYS = 256;
constexpr int32_t IO_DEVICES = 10;
constexpr int32_t IO_BUTTONS = 5;
constexpr int32_t IO_STRING_CHARS = 1025; // 1,024 characters and the terminator
constexpr int32_t IO_TOUCH_RECORDS = 128;

// The state of the current step. The field order is the record order of the
// -record / -playback file, which is this struct's memory read as bytes.
#pragma pack(push, 1)
struct FrameInput
{
    int32_t lastChar;
    uint32_t keyboardString[IO_STRING_CHARS];
    int32_t lastKey;
    int32_t currentKey;
    uint8_t keyDown[IO_KEYS];
    uint8_t keyReleased[IO_KEYS];
    uint8_t keyPressed[IO_KEYS];
    int32_t lastButton[IO_DEVICES];
    int32_t currentButton[IO_DEVICES];
    uint8_t buttonDown[IO_DEVICES * IO_BUTTONS];
    uint8_t buttonReleased[IO_DEVICES * IO_BUTTONS];
    uint8_t buttonPressed[IO_DEVICES * IO_BUTTONS];
    uint8_t wheelUp[IO_DEVICES];
    uint8_t wheelDown[IO_DEVICES];
    int32_t cursorX, cursorY;
    int32_t mouseX, mouseY;
};
#pragma pack(pop)
constexpr size_t IO_FRAME_RECORD_SIZE = 5146;
static_assert(sizeof(FrameInput) == IO_FRAME_RECORD_SIZE);

// What the frame copy holds beside the recorded part.
struct FrameInputExtra
{
    int32_t stringLength;
    int32_t deviceX[IO_DEVICES], deviceY[IO_DEVICES];
    uint8_t anyPressed, anyReleased, anyDown; // only input playback sets these
};

// The state collected from window messages since the last step.
struct PendingInput
{
    int32_t lastChar;
    uint32_t keyboardString[IO_STRING_CHARS];
    int32_t stringLength;
    int32_t previousKey, lastKey, currentKey;
    uint8_t keyDown[IO_KEYS], keyReleased[IO_KEYS], keyPressed[IO_KEYS];
    int32_t lastButton, currentButton;
    uint8_t buttonDown[IO_BUTTONS], buttonReleased[IO_BUTTONS], buttonPressed[IO_BUTTONS];
    uint8_t wheelUp, wheelDown;
    int32_t mouseX, mouseY;
    int32_t touchDown[IO_DEVICES], touchDownPrevious[IO_DEVICES];
};

extern FrameInput g_FrameInput;
extern FrameInputExtra g_FrameInputExtra;

// Writers, called by the window layer on the main thread.
void IO_OnKeyDown(uint32_t key, bool repeat);
void IO_OnKeyUp(uint32_t key);
void IO_OnChar(uint32_t character);
void IO_OnMouseDown(int32_t button, int32_t x, int32_t y);
void IO_OnMouseUp(int32_t button, int32_t x, int32_t y);
void IO_OnMouseMove(int32_t x, int32_t y);
void IO_OnWheelUp();
void IO_OnWheelDown();
// A pointer in touch slot 0..9 went down or up (the window layer fills the slot).
void IO_OnTouch(int32_t slot, bool down);

// Once per step, first thing of the step's input part.
void IO_Update();
// The pending-to-frame copy (called by IO_Update).
void IO_StartFrame();
// Called when the game is loaded; nothing to do here.
void IO_InitWindowInput();

// Queries of the frame copy; out-of-range indices give 0.
bool IO_KeyDown(int32_t key);
bool IO_KeyPressed(int32_t key);
bool IO_KeyReleased(int32_t key);
bool IO_MouseButtonDown(int32_t button, int32_t device);
bool IO_MouseButtonPressed(int32_t button, int32_t device);
bool IO_MouseButtonReleased(int32_t button, int32_t device);
bool IO_WheelUp(int32_t device);
bool IO_WheelDown(int32_t device);
int32_t IO_GetKeyMap(int32_t key);
int32_t IO_GetDeviceMouseRawX(int32_t device);
int32_t IO_GetDeviceMouseRawY(int32_t device);
// keyboard_check and its pressed and released forms, for compiled game code too.
bool IO_KeyboardCheck(int32_t key);

// Setters and clears.
void IO_SetKeyMap(int32_t key, int32_t value);
void IO_UnsetKeyMap();
void IO_ClearKey(int32_t key);
void IO_ClearMouseButton(int32_t button, int32_t device);
void IO_ClearMouseDevice(int32_t device);
void IO_ResetKeyboard();

// Mouse lock: while locked the cursor is held at the client centre and the
// step's delta is its offset from there; the first ten steps give 0.
void Window_SetMouseLocked(bool locked);
bool Window_GetMouseLocked();
int32_t Window_GetMouseDeltaX();
int32_t Window_GetMouseDeltaY();
// Moves the cursor to a client point while the window has the focus.
void Window_SetMousePosition(int32_t x, int32_t y);

// The system services the update asks for, replaceable by tests: the
// physical state of a key and the cursor position on the screen.
struct IOSystem
{
    bool (*keyHeld)(uint32_t virtualKey);
    void (*cursorPos)(int32_t* x, int32_t* y);
    void (*clientSize)(int32_t* w, int32_t* h);
    void (*warpMouse)(int32_t x, int32_t y);
};
// Null restores the host's services.
void IO_SetSystem(const IOSystem* system);

// The -record / -playback file: opened by IO_Init from the command line
// options, closed by IO_Shutdown. For tests: open a path explicitly.
bool IO_OpenRecordFile(const char* path, bool playback);
void IO_CloseRecordFile();
