/*
 * Gathers keyboard, mouse and touch messages as they arrive and turns them into one stable
 * snapshot per step. The hooks installed by IO_Init lead to the IO_On* writers, which fill the
 * pending copy. IO_Update clears the frame copy's one-step flags, then either loads a playback
 * record over it or has IO_StartFrame merge the pending copy in, works out the mouse delta and
 * writes the record file. The merge overwrites much of the frame copy, so a change that has to
 * outlast the step must be made in both copies, as IO_ClearKey and IO_SetKeyboardString do.
 */
#include "Files/Graphics/Display.h"
#include "Files/IO/IO_Input.h"

#include "Files/Base/Utf8.h"
#include "Files/IO/Gamepad.h"
#include "Files/IO/IO_Init.h"
#include "Files/IO/IO_Playback.h"
#include "Files/Option/CommandLine.h"
#include "Files/Run/Run_Event.h"
#include "Host/Dialogs.h"
#include "Host/Window.h"
#include "Win32/InputHooks.h"
#include "Win32/Win32.h"

#include <cstdio>
#include <cstring>

FrameInput g_FrameInput;
FrameInputExtra g_FrameInputExtra;

namespace
{
// Held keys and buttons stay here from step to step; the pressed, released and wheel flags are
// used up by IO_StartFrame, which zeroes them once merged.
PendingInput g_PendingInput;
int32_t g_keyMap[IO_KEYS];
// True from IO_Init until the first IO_StartFrame, which then seeds the pending copy from the
// frame copy.
bool g_firstStep = true;

// Mouse lock.
bool g_mouseLocked = false;
// Steps left in which a locked mouse reports no movement. It hides the jump from wherever the
// cursor was to the client centre.
int32_t g_lockSkip = 0;
int32_t g_deltaX = 0, g_deltaY = 0;
// Mouse position of the last live step. It is kept up to date while locked too, so the first delta
// after unlocking starts from the last locked position.
int32_t g_lastMouseX = 0, g_lastMouseY = 0;

// Touch positions as the pointer messages gave them, copied at the step.
int32_t g_touchX[IO_DEVICES], g_touchY[IO_DEVICES];

// Null when neither recording nor playing; g_playingFile tells the two apart while it is open.
FILE* g_recordFile = nullptr;
bool g_playingFile = false;

// The UTF-8 form of a full keyboard string: 1,024 characters of at most four
// bytes and the terminator.
char g_keyboardText[(IO_STRING_CHARS - 1) * 4 + 1];

// Both values have the top bit set and so are negative as int32_t, which is why a pointer slot
// counts as taken when its state is below 0.
constexpr int32_t kTouchJustDown = int32_t(0x80000003u);
constexpr int32_t kTouchHeld = int32_t(0x80000002u);

bool HostKeyHeld(uint32_t vk)
{
    return Host_GetKeyState(vk) < 0;
}
void HostCursorPos(int32_t* x, int32_t* y)
{
    Host_GetCursorPosition(x, y);
}
void HostClientSize(int32_t* w, int32_t* h)
{
    Host_GetClientSize(Win32_GetMainWindow(), w, h);
}
void HostWarpMouse(int32_t x, int32_t y)
{
    // Without the focus the call does nothing, so a locked mouse does not drag the cursor away
    // from another window.
    if (Win32_GetSharedRunnerBlock().hasFocus) Host_WarpMouse(Win32_GetMainWindow(), x, y);
}
constexpr IOSystem kHostSystem = {HostKeyHeld, HostCursorPos, HostClientSize, HostWarpMouse};
// Held by value, so a table passed to IO_SetSystem need not outlive the call. The update calls its
// entries without a null check, so all four must be set.
IOSystem g_system = kHostSystem;

// A mapped key outside the tables drops the press or release.
int32_t MappedKey(uint32_t key)
{
    // A key of 256 or more skips the map, which has no entry for it, and the caller's KeyInRange
    // then rejects it. A key mapped to 300 is rejected in the same way.
    return key < uint32_t(IO_KEYS) ? g_keyMap[key] : int32_t(key);
}
bool KeyInRange(int32_t k)
{
    return k >= 0 && k < IO_KEYS;
}
bool DeviceInRange(int32_t d)
{
    return d >= 0 && d < IO_DEVICES;
}
int32_t ButtonSlot(int32_t button, int32_t device)
{
    // Buttons count from 1, devices from 0: button 3 of device 2 is 2 * 5 + 2 = 12. Nothing is
    // checked here, so callers must pass values in range.
    return device * IO_BUTTONS + (button - 1);
}

void ClearDevice(int32_t d)
{
    FrameInput& f = g_FrameInput;
    f.currentButton[d] = f.lastButton[d] = 0;
    for (int32_t b = 0; b < IO_BUTTONS; ++b)
        f.buttonDown[d * IO_BUTTONS + b] = f.buttonPressed[d * IO_BUTTONS + b] =
            f.buttonReleased[d * IO_BUTTONS + b] = 0;
    f.wheelUp[d] = f.wheelDown[d] = 0;
    // The pending copy has a single set of mouse buttons, which belongs to device 0; without
    // clearing it too, the next merge would bring the buttons back.
    if (d != 0) return;
    PendingInput& p = g_PendingInput;
    p.currentButton = p.lastButton = 0;
    std::memset(p.buttonDown, 0, sizeof p.buttonDown);
    std::memset(p.buttonPressed, 0, sizeof p.buttonPressed);
    std::memset(p.buttonReleased, 0, sizeof p.buttonReleased);
    p.wheelUp = p.wheelDown = 0;
}

// The left and right Shift keys follow the physical keys while the Shift
// message state says Shift is down.
void UpdateShiftSides()
{
    PendingInput& p = g_PendingInput;
    for (uint32_t side : {uint32_t(VK_LSHIFT), uint32_t(VK_RSHIFT)})
    {
        const bool held = g_system.keyHeld(side);
        if (held && p.keyDown[VK_SHIFT])
        {
            p.keyDown[side] = 1;
            p.keyReleased[side] = 0;
            // The frame copy still shows the previous step here, so a side held over several steps
            // counts as pressed in the first one only.
            p.keyPressed[side] = g_FrameInput.keyDown[side] == 0 ? 1 : 0;
        }
        else
        {
            p.keyDown[side] = 0;
            p.keyPressed[side] = 0;
            p.keyReleased[side] = (held ? 1 : 0) != g_FrameInput.keyDown[side] ? 1 : 0;
        }
    }
}

void CopyFrameBackToPending()
{
    // Runs once, before the first merge after IO_Init, so that values set in the frame copy before
    // then are not overwritten by an empty pending copy. The mouse position and touch records are
    // not part of it.
    FrameInput& f = g_FrameInput;
    PendingInput& p = g_PendingInput;
    p.lastChar = f.lastChar;
    std::memcpy(p.keyboardString, f.keyboardString, sizeof p.keyboardString);
    p.stringLength = g_FrameInputExtra.stringLength;
    p.lastKey = f.lastKey;
    p.currentKey = f.currentKey;
    std::memcpy(p.keyDown, f.keyDown, sizeof p.keyDown);
    std::memcpy(p.keyPressed, f.keyPressed, sizeof p.keyPressed);
    std::memcpy(p.keyReleased, f.keyReleased, sizeof p.keyReleased);
    p.lastButton = f.lastButton[0];
    p.currentButton = f.currentButton[0];
    // Device 0 comes first in the frame tables, so the first IO_BUTTONS bytes are exactly its
    // buttons.
    std::memcpy(p.buttonDown, f.buttonDown, IO_BUTTONS);
    std::memcpy(p.buttonPressed, f.buttonPressed, IO_BUTTONS);
    std::memcpy(p.buttonReleased, f.buttonReleased, IO_BUTTONS);
    p.wheelUp = f.wheelUp[0];
    p.wheelDown = f.wheelDown[0];
}

// Reads the next playback record; a short read is the end of the file and
// changes nothing.
void ReadPlaybackRecord()
{
    if (!g_recordFile || std::feof(g_recordFile)) return;
    FrameInput record;
    // Reading into a local keeps a partial record from half overwriting the frame. Past the end,
    // the last record's held keys and buttons stay, while the one-step flags remain at the zeros
    // IO_Update wrote.
    if (std::fread(&record, 1, sizeof record, g_recordFile) == sizeof record) g_FrameInput = record;
}
} // namespace

// ---------------------------------------------------------------------------
// Writers

void IO_OnKeyDown(uint32_t key, bool repeat)
{
    const int32_t k = MappedKey(key);
    if (!KeyInRange(k)) return;
    PendingInput& p = g_PendingInput;
    // One key of history, which lets IO_OnKeyUp fall back to a key that is still held.
    p.previousKey = p.currentKey;
    p.currentKey = k;
    p.lastKey = k;
    // Must be tested before keyDown is set. Repeats never count as a press: a key cleared while
    // held comes back through its repeats as down, but not as pressed.
    if (!p.keyDown[k] && !repeat) p.keyPressed[k] = 1;
    p.keyDown[k] = 1;
}

void IO_OnKeyUp(uint32_t key)
{
    const int32_t k = MappedKey(key);
    if (!KeyInRange(k)) return;
    PendingInput& p = g_PendingInput;
    // Hold 65, press 68, release 68: the current key becomes 65 again, as it is still down. If 68
    // had repeated, previousKey would be 68 itself, and the current key becomes 0.
    if (k == p.currentKey)
    {
        if (KeyInRange(p.previousKey) && p.keyDown[p.previousKey])
            p.currentKey = p.previousKey == k ? 0 : p.previousKey;
        else
            p.currentKey = 0;
    }
    p.keyDown[k] = 0;
    // The pressed flag is left standing, so a tap that begins and ends between two steps shows as
    // both pressed and released.
    p.keyReleased[k] = 1;
}

void IO_OnChar(uint32_t c)
{
    // The window procedure hands the character to the debug overlay's text
    // input too (DebugView_AddInputChar); the keyboard string takes it here.
    PendingInput& p = g_PendingInput;
    p.lastChar = int32_t(c);
    // At 1,023 characters the text restarts with its last character: that one moves to index 0,
    // the new one goes to index 1 and the length is 2. This keeps the write below and its
    // terminator inside the table.
    if (p.stringLength >= IO_STRING_CHARS - 2)
    {
        p.keyboardString[0] = p.keyboardString[p.stringLength - 1];
        p.stringLength = 1;
    }
    // Character 8 is backspace. The other control characters below 32 change lastChar but add
    // nothing to the text.
    if (c == 8)
    {
        if (p.stringLength > 0) --p.stringLength;
    }
    else if (c >= 32)
        p.keyboardString[p.stringLength++] = c;
    p.keyboardString[p.stringLength] = 0;
}

void IO_OnMouseDown(int32_t button, int32_t x, int32_t y)
{
    if (button < 1 || button > IO_BUTTONS) return;
    PendingInput& p = g_PendingInput;
    p.lastButton = p.currentButton = button;
    // A second down message without an up in between is not a new press.
    if (!p.buttonDown[button - 1]) p.buttonPressed[button - 1] = 1;
    p.buttonDown[button - 1] = 1;
    // The left button also acts as a touch: it takes the first free pointer slot. With all slots
    // taken, only the button state above changes.
    if (button != 1) return;
    for (int32_t i = 0; i < IO_DEVICES; ++i)
    {
        Win32PointerSlot& s = g_PointerSlots[i];
        if (s.state < 0) continue;
        // The zero id marks this slot as the mouse's; IO_OnMouseUp and IO_StartFrame find it by
        // that.
        s = {kTouchJustDown, x, y, 0, 0};
        p.touchDown[i] = 1;
        g_touchX[i] = x;
        g_touchY[i] = y;
        return;
    }
}

void IO_OnMouseUp(int32_t button, int32_t x, int32_t y)
{
    PendingInput& p = g_PendingInput;
    // Stands before the range check, so the release of any button clears the current one, even
    // while another is held.
    p.currentButton = 0;
    if (button < 1 || button > IO_BUTTONS) return;
    p.buttonDown[button - 1] = 0;
    p.buttonPressed[button - 1] = 0;
    p.buttonReleased[button - 1] = 1;
    if (button != 1) return;
    for (int32_t i = 0; i < IO_DEVICES; ++i)
    {
        Win32PointerSlot& s = g_PointerSlots[i];
        if (s.id != 0 || s.state >= 0) continue;
        s = {0, x, y, 0, 0};
        p.touchDown[i] = 0;
        return;
    }
}

void IO_OnMouseMove(int32_t x, int32_t y)
{
    g_PendingInput.mouseX = x;
    g_PendingInput.mouseY = y;
}

void IO_OnWheelUp()
{
    // A flag and not a count: several notches between two steps show as one.
    g_PendingInput.wheelUp = 1;
}

void IO_OnWheelDown()
{
    g_PendingInput.wheelDown = 1;
}

void IO_OnTouch(int32_t slot, bool down)
{
    if (!DeviceInRange(slot)) return;
    g_PendingInput.touchDown[slot] = down ? 1 : 0;
    g_touchX[slot] = g_PointerSlots[slot].x;
    g_touchY[slot] = g_PointerSlots[slot].y;
}

// ---------------------------------------------------------------------------
// The step

void IO_StartFrame()
{
    FrameInput& f = g_FrameInput;
    FrameInputExtra& e = g_FrameInputExtra;
    PendingInput& p = g_PendingInput;
    if (g_firstStep)
    {
        CopyFrameBackToPending();
        g_firstStep = false;
    }
    // Has to come before the key tables are copied, because it compares the physical keys with the
    // previous step's frame copy.
    UpdateShiftSides();

    f.lastChar = p.lastChar;
    std::memcpy(f.keyboardString, p.keyboardString, sizeof f.keyboardString);
    e.stringLength = p.stringLength;
    f.lastKey = p.lastKey;
    f.currentKey = p.currentKey;
    std::memcpy(f.keyDown, p.keyDown, sizeof f.keyDown);
    for (int32_t k = 0; k < IO_KEYS; ++k)
    {
        // Flags are only ever set here; IO_Update has cleared the old ones. Calling this function
        // without that would let them pile up.
        if (p.keyPressed[k]) f.keyPressed[k] = 1;
        if (p.keyReleased[k]) f.keyReleased[k] = 1;
    }

    f.lastButton[0] = p.lastButton;
    f.currentButton[0] = p.currentButton;
    std::memcpy(f.buttonDown, p.buttonDown, IO_BUTTONS);
    f.wheelUp[0] = p.wheelUp;
    f.wheelDown[0] = p.wheelDown;

    // The record is packed: its cursor fields are not aligned for pointers.
    int32_t cursorX = 0, cursorY = 0;
    g_system.cursorPos(&cursorX, &cursorY);
    f.cursorX = cursorX;
    f.cursorY = cursorY;
    f.mouseX = p.mouseX;
    f.mouseY = p.mouseY;

    // Which device is the mouse: the slot of its touch record, else device 0
    // when no touch holds record 0, else none this step.
    int32_t mouseDevice = -1;
    for (int32_t i = 0; i < IO_DEVICES && mouseDevice < 0; ++i)
    {
        Win32PointerSlot& s = g_PointerSlots[i];
        if (s.state < 0 && s.id == 0)
        {
            s.x = p.mouseX;
            s.y = p.mouseY;
            // The just-down state lasts until the first step that sees it.
            s.state = kTouchHeld;
            mouseDevice = i;
        }
    }
    // True when the mouse has no touch record and slot 0 is free, for example with only the right
    // button down. Device 0's left button then keeps the value copied from the pending copy
    // instead of following touchDown.
    const bool deviceZeroKeepsButton = mouseDevice < 0 && g_PointerSlots[0].state >= 0;
    if (deviceZeroKeepsButton) mouseDevice = 0;

    if (mouseDevice >= 0)
    {
        e.deviceX[mouseDevice] = p.mouseX;
        e.deviceY[mouseDevice] = p.mouseY;
        for (int32_t b = 0; b < IO_BUTTONS; ++b)
        {
            // ButtonSlot takes buttons from 1, hence b + 1: b = 1 on device 3 gives slot 3 * 5 + 1
            // = 16.
            if (p.buttonPressed[b]) f.buttonPressed[ButtonSlot(b + 1, mouseDevice)] = 1;
            if (p.buttonReleased[b]) f.buttonReleased[ButtonSlot(b + 1, mouseDevice)] = 1;
        }
    }
    for (int32_t d = 0; d < IO_DEVICES; ++d)
    {
        if (d == 0 && deviceZeroKeepsButton)
        {
            // A finger that held record 0 and lifted since the last step
            // hands device 0 back to the mouse, but its lift is still a release.
            if (p.touchDownPrevious[0] && !p.touchDown[0]) f.buttonReleased[ButtonSlot(1, 0)] = 1;
            continue;
        }
        // A touch shows as the left button of its device, and a change against the previous step
        // gives the press or release.
        const int32_t slot = ButtonSlot(1, d);
        const int32_t now = p.touchDown[d];
        f.buttonDown[slot] = now ? 1 : 0;
        if (now != p.touchDownPrevious[d])
        {
            if (now)
                f.buttonPressed[slot] = 1;
            else
                f.buttonReleased[slot] = 1;
        }
        // The mouse's device already has its position from above. A lifted finger leaves its last
        // position in place.
        if (d != mouseDevice && now)
        {
            e.deviceX[d] = g_touchX[d];
            e.deviceY[d] = g_touchY[d];
        }
    }
    // Must follow the loop, which needs the old values; without it a held touch would count as
    // pressed again at each step.
    std::memcpy(p.touchDownPrevious, p.touchDown, sizeof p.touchDown);

    std::memset(p.keyPressed, 0, sizeof p.keyPressed);
    std::memset(p.keyReleased, 0, sizeof p.keyReleased);
    std::memset(p.buttonPressed, 0, sizeof p.buttonPressed);
    std::memset(p.buttonReleased, 0, sizeof p.buttonReleased);
    p.wheelUp = p.wheelDown = 0;
}

void IO_Update()
{
    FrameInput& f = g_FrameInput;
    // Cleared before either source fills the frame, since IO_StartFrame only sets these flags and
    // an exhausted playback file writes nothing.
    std::memset(f.keyPressed, 0, sizeof f.keyPressed);
    std::memset(f.keyReleased, 0, sizeof f.keyReleased);
    std::memset(f.buttonPressed, 0, sizeof f.buttonPressed);
    std::memset(f.buttonReleased, 0, sizeof f.buttonReleased);
    std::memset(f.wheelUp, 0, sizeof f.wheelUp);
    std::memset(f.wheelDown, 0, sizeof f.wheelDown);

    // A playback record replaces the live path: the merge, the mouse delta, the gamepads, the
    // virtual keys and recording are all skipped.
    if (g_playingFile)
    {
        ReadPlaybackRecord();
        return;
    }
    IO_StartFrame();

    if (g_mouseLocked)
    {
        int32_t w = 0, h = 0;
        g_system.clientSize(&w, &h);
        const int32_t cx = w / 2, cy = h / 2;
        if (g_lockSkip > 0)
        {
            --g_lockSkip;
            g_deltaX = g_deltaY = 0;
        }
        else
        {
            // In a 1280 by 720 client area the centre is 640, 360, so a mouse at 650, 355 gives a
            // delta of 10, -5.
            g_deltaX = f.mouseX - cx;
            g_deltaY = f.mouseY - cy;
        }
        // Back to the centre each step, so the next offset covers just one step's movement and the
        // cursor cannot get stuck at an edge.
        Window_SetMousePosition(cx, cy);
    }
    else
    {
        g_deltaX = f.mouseX - g_lastMouseX;
        g_deltaY = f.mouseY - g_lastMouseY;
    }
    g_lastMouseX = f.mouseX;
    g_lastMouseY = f.mouseY;

    Gamepad_Update();
    IO_ProcessVirtualKeys();
    IO_StepPlatformPlayback();

    // An open file can only be a recording here, as playback returned above. Writing last puts the
    // state after all of the step's input work into the record.
    if (g_recordFile)
    {
        std::fwrite(&g_FrameInput, 1, sizeof g_FrameInput, g_recordFile);
        std::fflush(g_recordFile);
    }
}

void IO_InitWindowInput() {}

// ---------------------------------------------------------------------------
// Life cycle

namespace
{
// These adapters fit the writers to the hook signatures and drop the arguments that the writers do
// not need.
void HookKeyDown(uint32_t key, uint32_t, bool repeat)
{
    IO_OnKeyDown(key, repeat);
}
void HookWheel(uint32_t, int32_t, int32_t, bool up)
{
    if (up)
        IO_OnWheelUp();
    else
        IO_OnWheelDown();
}
void HookTouch(int32_t slot, int32_t, int32_t, bool down)
{
    IO_OnTouch(slot, down);
}
void HookResetKeyboard()
{
    IO_ResetKeyboard();
}
// A device change: the legacy joysticks, then the standard pads (the raw
// controllers follow through their own hook unless -nodirectinput).
void HookDeviceChange()
{
    Event_ProbeJoysticks();
    Gamepad_UpdateXInputDevices();
}
} // namespace

void IO_Init()
{
    g_FrameInput = {};
    g_FrameInputExtra = {};
    g_PendingInput = {};
    IO_UnsetKeyMap();
    g_firstStep = true;
    g_mouseLocked = false;
    g_lockSkip = g_deltaX = g_deltaY = g_lastMouseX = g_lastMouseY = 0;
    std::memset(g_touchX, 0, sizeof g_touchX);
    std::memset(g_touchY, 0, sizeof g_touchY);

    // Only the input entries change: the gamepad and display parts keep theirs.
    Win32InputHooks hooks = g_Win32InputHooks;
    hooks.keyDown = HookKeyDown;
    hooks.keyUp = IO_OnKeyUp;
    hooks.mouseDown = IO_OnMouseDown;
    hooks.mouseUp = IO_OnMouseUp;
    hooks.mouseMove = IO_OnMouseMove;
    hooks.mouseWheel = HookWheel;
    hooks.keyboardChar = IO_OnChar;
    hooks.resetKeyboard = HookResetKeyboard;
    hooks.clearMouseDevice = IO_ClearMouseDevice;
    hooks.setTouch = HookTouch;
    hooks.probeJoysticks = HookDeviceChange;
    Win32_SetInputHooks(hooks);

    // -playback wins over -record, on the one path the later of them named;
    // a file that cannot be opened leaves the feature off.
    const RunnerOptions& o = g_RunnerOptions;
    if ((o.playbackInput || o.recordInput) && !o.inputFile.empty())
        IO_OpenRecordFile(o.inputFile.c_str(), o.playbackInput);
    IO_InitVirtualKeys();

    // A headless run has nobody to answer dialogs: they are answered by the
    // scripted provider: boxes count as Abort or No, text dialogs as Cancel.
    static ScriptedDialogProvider s_headless;
    // The provider is static because its address stays in use after IO_Init returns. One that is
    // already scripted is not replaced.
    if (o.headless && !Host_DialogsScripted()) Host_SetDialogProvider(&s_headless);
}

void IO_Shutdown()
{
    Gamepad_Shutdown();
    IO_CloseRecordFile();
    IO_FreeVirtualKeys();
}

bool IO_OpenRecordFile(const char* path, bool playback)
{
    // Closing first also resets g_playingFile, so a failed open leaves neither recording nor
    // playback on.
    IO_CloseRecordFile();
    // Binary mode matters: text mode on Windows would translate line-end bytes and break the fixed
    // record size. Recording empties an existing file.
    g_recordFile = std::fopen(path, playback ? "rb" : "w+b");
    if (!g_recordFile) return false;
    // The C library requires this before any other operation on the stream.
    std::setvbuf(g_recordFile, nullptr, _IONBF, 0);
    g_playingFile = playback;
    return true;
}

void IO_CloseRecordFile()
{
    // Guarded because fclose does not accept null; this makes a second close harmless.
    if (g_recordFile) std::fclose(g_recordFile);
    g_recordFile = nullptr;
    g_playingFile = false;
}

void IO_SetSystem(const IOSystem* system)
{
    g_system = system ? *system : kHostSystem;
}

// ---------------------------------------------------------------------------
// Queries

bool IO_KeyDown(int32_t key)
{
    // The range test comes first and keeps a bad index from reaching the table; the queries below
    // work the same way.
    return KeyInRange(key) && g_FrameInput.keyDown[key];
}
bool IO_KeyPressed(int32_t key)
{
    return KeyInRange(key) && g_FrameInput.keyPressed[key];
}
bool IO_KeyReleased(int32_t key)
{
    return KeyInRange(key) && g_FrameInput.keyReleased[key];
}

bool IO_MouseButtonDown(int32_t button, int32_t device)
{
    return button >= 1 && button <= IO_BUTTONS && DeviceInRange(device) &&
           g_FrameInput.buttonDown[ButtonSlot(button, device)];
}
bool IO_MouseButtonPressed(int32_t button, int32_t device)
{
    return button >= 1 && button <= IO_BUTTONS && DeviceInRange(device) &&
           g_FrameInput.buttonPressed[ButtonSlot(button, device)];
}
bool IO_MouseButtonReleased(int32_t button, int32_t device)
{
    return button >= 1 && button <= IO_BUTTONS && DeviceInRange(device) &&
           g_FrameInput.buttonReleased[ButtonSlot(button, device)];
}

int32_t IO_GetMouseButton(int32_t device)
{
    return DeviceInRange(device) ? g_FrameInput.currentButton[device] : 0;
}
int32_t IO_GetLastMouseButton(int32_t device)
{
    return DeviceInRange(device) ? g_FrameInput.lastButton[device] : 0;
}
bool IO_WheelUp(int32_t device)
{
    return DeviceInRange(device) && g_FrameInput.wheelUp[device];
}
bool IO_WheelDown(int32_t device)
{
    return DeviceInRange(device) && g_FrameInput.wheelDown[device];
}

int32_t IO_GetCurrentKey()
{
    return g_FrameInput.currentKey;
}
int32_t IO_GetLastKey()
{
    return g_FrameInput.lastKey;
}
uint32_t IO_GetLastChar()
{
    return uint32_t(g_FrameInput.lastChar);
}

const char* IO_GetKeyboardString()
{
    // The result points into one shared buffer, so the next call overwrites it; a caller that
    // keeps the text must copy it.
    char* out = g_keyboardText;
    for (int32_t i = 0; i < IO_STRING_CHARS - 1 && g_FrameInput.keyboardString[i]; ++i)
        UTF8_WriteChar(&out, g_FrameInput.keyboardString[i]);
    *out = 0;
    return g_keyboardText;
}

int32_t IO_GetKeyMap(int32_t key)
{
    // A key outside the table maps to itself, not to 0.
    return KeyInRange(key) ? g_keyMap[key] : key;
}

int32_t IO_GetDeviceMouseRawX(int32_t device)
{
    return DeviceInRange(device) ? g_FrameInputExtra.deviceX[device] : 0;
}
int32_t IO_GetDeviceMouseRawY(int32_t device)
{
    return DeviceInRange(device) ? g_FrameInputExtra.deviceY[device] : 0;
}

// Key 0 asks for no key, key 1 for any key; the value is taken as unsigned,
// so negative keys are out of range.
bool IO_KeyboardCheck(int32_t key)
{
    // As unsigned, -1 becomes 4294967295 and fails the range test below.
    const uint32_t k = uint32_t(key);
    if (k >= uint32_t(IO_KEYS)) return false;
    if (k >= 2) return g_FrameInput.keyDown[k] != 0;
    // For keys 0 and 1 the whole table is scanned, stopping at the first key that is down; the two
    // answers are each other's opposite.
    bool any = false;
    for (int32_t i = 0; i < IO_KEYS && !any; ++i)
        any = g_FrameInput.keyDown[i] != 0;
    return k == 1 ? any : !any;
}

// ---------------------------------------------------------------------------
// Setters and clears

void IO_SetCurrentKey(int32_t value)
{
    // Changes the frame copy alone, so the value lasts until the next merge brings the pending
    // current key back.
    if (KeyInRange(value)) g_FrameInput.currentKey = value;
}

void IO_SetLastKey(int32_t value)
{
    g_FrameInput.lastKey = value;
    g_PendingInput.lastKey = value;
    // From the next merge on there is no current key until another key message arrives; the frame
    // copy's current key stays for the rest of this step.
    g_PendingInput.currentKey = 0;
}

void IO_SetLastChar(int32_t c)
{
    // 200 becomes -56, while 65 stays 65.
    const int32_t widened = int8_t(c);
    g_FrameInput.lastChar = widened;
    g_PendingInput.lastChar = widened;
}

void IO_SetKeyboardString(const char* text)
{
    FrameInput& f = g_FrameInput;
    int32_t n = 0;
    if (text)
    {
        const char* p = text;
        // Takes at most 1,024 characters, so the terminator still fits at index 1024; longer text
        // is cut off there.
        while (n < IO_STRING_CHARS - 1)
        {
            const uint32_t c = UTF8_ReadChar(&p);
            if (c == 0) break;
            f.keyboardString[n++] = c;
        }
    }
    f.keyboardString[n] = 0;
    g_FrameInputExtra.stringLength = n;
    std::memcpy(g_PendingInput.keyboardString, f.keyboardString, sizeof f.keyboardString);
    g_PendingInput.stringLength = n;
}

void IO_SetMouseButton(int32_t button, int32_t device)
{
    if (button >= 1 && button <= IO_BUTTONS && DeviceInRange(device))
        g_FrameInput.currentButton[device] = button;
}

void IO_SetLastMouseButton(int32_t button, int32_t device)
{
    if (button >= 1 && button <= IO_BUTTONS && DeviceInRange(device))
        g_FrameInput.lastButton[device] = button;
}

// Only keys 0..255 have entries; a value is stored as given and checked
// when a key message is mapped.
void IO_SetKeyMap(int32_t key, int32_t value)
{
    if (KeyInRange(key)) g_keyMap[key] = value;
}

void IO_UnsetKeyMap()
{
    for (int32_t k = 0; k < IO_KEYS; ++k)
        g_keyMap[k] = k;
}

void IO_ClearKey(int32_t key)
{
    if (!KeyInRange(key)) return;
    // Both copies are cleared, or the next merge would show the key as down again.
    g_FrameInput.keyDown[key] = g_FrameInput.keyPressed[key] = g_FrameInput.keyReleased[key] = 0;
    g_PendingInput.keyDown[key] = g_PendingInput.keyPressed[key] = g_PendingInput.keyReleased[key] = 0;
}

void IO_ClearMouseButton(int32_t button, int32_t device)
{
    if (button < 1 || button > IO_BUTTONS || !DeviceInRange(device)) return;
    const int32_t s = ButtonSlot(button, device);
    g_FrameInput.buttonDown[s] = g_FrameInput.buttonPressed[s] = g_FrameInput.buttonReleased[s] = 0;
    if (device != 0) return;
    PendingInput& p = g_PendingInput;
    p.buttonDown[button - 1] = p.buttonPressed[button - 1] = p.buttonReleased[button - 1] = 0;
}

void IO_ClearMouseDevice(int32_t device)
{
    if (DeviceInRange(device)) ClearDevice(device);
}

void IO_ResetKeyboard()
{
    FrameInput& f = g_FrameInput;
    PendingInput& p = g_PendingInput;
    f.lastKey = f.currentKey = f.lastChar = 0;
    // previousKey may keep its value, because IO_OnKeyUp uses it only if that key is marked as
    // down.
    p.lastKey = p.currentKey = p.lastChar = 0;
    g_FrameInputExtra.anyPressed = g_FrameInputExtra.anyReleased = g_FrameInputExtra.anyDown = 0;
    std::memset(f.keyDown, 0, sizeof f.keyDown);
    std::memset(f.keyPressed, 0, sizeof f.keyPressed);
    std::memset(f.keyReleased, 0, sizeof f.keyReleased);
    std::memset(p.keyDown, 0, sizeof p.keyDown);
    std::memset(p.keyPressed, 0, sizeof p.keyPressed);
    std::memset(p.keyReleased, 0, sizeof p.keyReleased);
}

void IO_Clear()
{
    // A terminator at index 0 and a length of 0 are enough to empty the text; the rest of the
    // table is never read past them.
    g_FrameInput.keyboardString[0] = 0;
    g_FrameInputExtra.stringLength = 0;
    g_PendingInput.keyboardString[0] = 0;
    g_PendingInput.stringLength = 0;
    IO_ResetKeyboard();
    ClearDevice(0);
}

// ---------------------------------------------------------------------------
// Mouse lock

void Window_SetMouseLocked(bool locked)
{
    // Asking for the state already in force must not restart the count of skipped steps.
    if (locked == g_mouseLocked) return;
    if (locked) g_lockSkip = 10;
    g_mouseLocked = locked;
    // The cursor is chosen again: hidden while locked.
    Window_SetCursor(Window_GetCursor());
}

bool Window_GetMouseLocked()
{
    return g_mouseLocked;
}

int32_t Window_GetMouseDeltaX()
{
    return g_deltaX;
}

int32_t Window_GetMouseDeltaY()
{
    return g_deltaY;
}

void Window_SetMousePosition(int32_t x, int32_t y)
{
    // The focus check sits in the host's version of this service, so a replacement set through
    // IO_SetSystem receives every call.
    g_system.warpMouse(x, y);
}
