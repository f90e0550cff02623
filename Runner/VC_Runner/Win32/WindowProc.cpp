/*
 * Turns window messages into calls on the input hooks, changes to the shared block and requests
 * for a display reset. Win32_ProcessMessages takes each message from the queue: one with a window
 * goes to Win32_WindowProc, one without goes to Win32_HandleThreadMessage, which the window
 * procedure also calls directly. g_RunnerHandlesOwnInput picks the road for keys, buttons and
 * thread messages: the hooks of this process, or the channel to another runner, whose own handler
 * unpacks them. New sizes are not applied here; they are left in g_DisplayReset with a countdown
 * for the frame tick.
 */
#include "Host/DialogsImGui.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Base/Console.h"
#include "Files/Option/CommandLine.h"
#include "Platform/Timing.h"
#include "Win32/InputHooks.h"
#include "Win32/Win32.h"

#include <algorithm>
#include <atomic>
#include <thread>

bool g_GameRunning = false;
bool g_QuitRequested = false;
Win32DisplayReset g_DisplayReset;
bool g_RunnerOwnsWindow = true;
bool g_RunnerHandlesOwnInput = true;

namespace
{
// A default id means that no main thread has been recorded yet. It is atomic because other threads
// may ask while it is set.
std::atomic<std::thread::id> g_mainThread{};

// Window procedure state of one run.
int32_t g_captureCount = 0;
// True from the first WM_SIZING until WM_EXITSIZEMOVE. WM_SIZE is ignored meanwhile, so a drag of
// the frame gives one size change at its end.
bool g_sizing = false;
bool g_firstSize = true; // only the first WM_SIZE of the process clears it

// Coordinates are packed as 16-bit halves and can be negative, left of or above the origin: 0xFFFF
// must come out as -1, not 65535.
int16_t SignedLo(HostLParam v)
{
    return int16_t(Host_LoWord(uintptr_t(v)));
}
int16_t SignedHi(HostLParam v)
{
    return int16_t(Host_HiWord(uintptr_t(v)));
}

// A negative key state means the key is down. Shift and Control held together give 1 | 4 = 5.
uint32_t ModifierBits()
{
    uint32_t bits = 0;
    if (Host_GetKeyState(VK_SHIFT) < 0) bits |= 1;
    if (Host_GetKeyState(VK_MENU) < 0) bits |= 2;
    if (Host_GetKeyState(VK_CONTROL) < 0) bits |= 4;
    return bits;
}

// Alt and Control arrive as one key each; the game also sees which side.
void KeyDown(HostWParam key, HostLParam lParam)
{
    const uint8_t repeat = (lParam & kKeyPreviousBit) ? 1 : 0;
    // The extended bit marks the right-hand key, and the right code follows the left one. Right
    // Alt is thus sent as VK_MENU and then as VK_LMENU + 1, which is VK_RMENU.
    const uint32_t right = (lParam & kKeyExtendedBit) ? 1 : 0;
    if (key == VK_MENU)
    {
        Win32_PostKeyDown(VK_MENU, repeat);
        Win32_PostKeyDown(VK_LMENU + right, repeat);
    }
    else if (key == VK_CONTROL)
    {
        Win32_PostKeyDown(VK_CONTROL, repeat);
        Win32_PostKeyDown(VK_LCONTROL + right, repeat);
    }
    else
        Win32_PostKeyDown(uint32_t(key), repeat);
}

void KeyUp(HostWParam key, HostLParam lParam)
{
    const uint32_t right = (lParam & kKeyExtendedBit) ? 1 : 0;
    if (key == VK_MENU)
    {
        Win32_PostKeyUp(VK_MENU);
        Win32_PostKeyUp(VK_LMENU + right);
    }
    else if (key == VK_CONTROL)
    {
        Win32_PostKeyUp(VK_CONTROL);
        Win32_PostKeyUp(VK_LCONTROL + right);
    }
    else
        Win32_PostKeyUp(uint32_t(key));
}

int32_t ButtonOf(uint32_t message, HostWParam wParam)
{
    switch (message)
    {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP:
        return 1;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_NCRBUTTONUP:
        return 2;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_NCMBUTTONUP:
        return 3;
    // The extra buttons share one message, so the high word of wParam tells them apart.
    default:
        return Host_HiWord(wParam) == XBUTTON1 ? 4 : 5;
    }
}

void MouseButton(HostWindow* window, uint32_t message, HostWParam wParam, HostLParam lParam, bool down)
{
    const int32_t button = ButtonOf(message, wParam);
    // The capture lasts while any button is held, so a release outside the window still arrives.
    // Left down (1) takes it, right down (2) and left up (1) keep it, right up (0) gives it back.
    if (!g_RunnerOptions.wallpaper)
    {
        if (down)
        {
            if (++g_captureCount == 1) Host_SetCapture(window, true);
        }
        else if (--g_captureCount < 1)
        {
            // A release without a counted press would leave -1, and the next press would then
            // reach 0 and not take the capture.
            g_captureCount = 0;
            Host_SetCapture(window, false);
        }
    }
    if (!g_RunnerHandlesOwnInput)
        Win32_PostToInputThread(down ? kRunnerMouseDown : kRunnerMouseUp, HostWParam(button), lParam);
    else if (down)
        g_Win32InputHooks.mouseDown(button, SignedLo(lParam), SignedHi(lParam));
    else
        g_Win32InputHooks.mouseUp(button, SignedLo(lParam), SignedHi(lParam));
}

// Pointer (touch) messages fill the slot table; the first ten slots are also
// the game's touches.
bool Pointer(HostWindow* window, uint32_t message, HostWParam wParam, HostLParam lParam)
{
    const int32_t id = Host_LoWord(wParam);
    int32_t x = SignedLo(lParam), y = SignedHi(lParam);
    // Pointer messages carry screen coordinates, while the slots and touches hold client ones.
    Host_ScreenToClient(window, &x, &y);
    int slot = -1;
    for (int i = 0; i < kPointerSlotCount && slot < 0; ++i)
    {
        const Win32PointerSlot& s = g_PointerSlots[i];
        // A negative state marks a slot in use. A new pointer takes the lowest free slot; an
        // update or release looks for the slot in use with its id.
        if (message == WM_POINTERDOWN ? s.state >= 0 : (s.state < 0 && s.id == id)) slot = i;
    }
    // An update or release of a pointer without a slot returns false and goes on to the default
    // handling.
    if (slot < 0) return message == WM_POINTERDOWN; // a full table still counts as handled
    Win32PointerSlot& s = g_PointerSlots[slot];
    switch (message)
    {
    case WM_POINTERDOWN:
    case WM_POINTERUPDATE:
        s.x = x;
        s.y = y;
        s.id = id;
        // Both values have the top bit set, so they are negative as int32_t, which is what the
        // slot search tests. The low bits tell a press from an update.
        s.state = int32_t(message == WM_POINTERDOWN ? 0x80000003u : 0x80000002u);
        if (slot < 10) g_Win32InputHooks.setTouch(slot, x, y, true);
        break;
    default:
        if (slot < 10) g_Win32InputHooks.setTouch(slot, x, y, false);
        s.x = x;
        s.y = y;
        // Ids are 16-bit words from 0 to 65535, so -1 matches none of them.
        s.id = -1;
        s.state = 0;
        break;
    }
    return true;
}

void WindowSizeChanged(int32_t w, int32_t h)
{
    g_DisplayReset.windowSizeChanged = true;
    g_DisplayReset.newWidth = w;
    g_DisplayReset.newHeight = h;
    // While this runs down, kRunnerSize reports are ignored.
    g_DisplayReset.countdown = 10;
    g_DisplayReset.sizedByUser = true;
}
} // namespace

// ---------------------------------------------------------------------------
void Win32_RecordMainThread()
{
    g_mainThread.store(std::this_thread::get_id());
}

bool Win32_IsMainThread()
{
    const std::thread::id main = g_mainThread.load();
    // Before the entry records it (tests), the caller's thread counts.
    return main == std::thread::id{} || main == std::this_thread::get_id();
}

// Drops held buttons, an unfinished sizing and a waiting display reset, so none reaches the next
// run. g_firstSize stays, as it belongs to the process.
void Win32_ResetWindowState()
{
    g_captureCount = 0;
    g_sizing = false;
    g_DisplayReset = {};
}

// For another runner, the repeat flag takes bit 0 of lParam, the place of Shift, so Shift is
// masked out. Shift and Control on a repeat: modifiers 5, & 6 gives 4, | 1 gives 5; the receiver
// reads Control and a repeat.
void Win32_PostKeyDown(uint32_t virtualKey, uint8_t repeat)
{
    const uint32_t modifiers = ModifierBits();
    if (g_RunnerHandlesOwnInput)
        g_Win32InputHooks.keyDown(virtualKey, modifiers, repeat != 0);
    else
        Win32_PostToInputThread(kRunnerKeyDown, virtualKey, HostLParam((repeat ? 1 : 0) | (modifiers & 6)));
}

void Win32_PostKeyUp(uint32_t virtualKey)
{
    const uint32_t modifiers = ModifierBits();
    if (g_RunnerHandlesOwnInput)
        g_Win32InputHooks.keyUp(virtualKey);
    else
        Win32_PostToInputThread(kRunnerKeyUp, virtualKey, HostLParam(modifiers));
}

// A case that returns has dealt with the message itself; a case that breaks also passes it to
// Host_DefWindowProc.
HostLParam Win32_WindowProc(HostWindow* window, uint32_t message, HostWParam wParam, HostLParam lParam)
{
    SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    const HostMessage self{window, message, wParam, lParam};
    switch (message)
    {
    case WM_DESTROY:
        // Readers of the shared block must not find the id of a window that is gone.
        block.window = 0;
        Host_PostQuitMessage(0);
        break;
    case WM_SIZE:
        if (g_firstSize)
            g_firstSize = false;
        else if (!g_sizing)
            Win32_HandleThreadMessage(kRunnerSize, wParam, lParam);
        break;
    case WM_ACTIVATE:
        Win32_HandleThreadMessage(message, wParam, lParam);
        // A full-screen window is minimised when it loses activation and restored when it gets it
        // back.
        if (block.fullScreen)
        {
            if (Host_LoWord(wParam) == WA_INACTIVE)
                Host_MinimiseWindow(window);
            else
                Host_RestoreWindow(window);
        }
        break;
    case WM_SETFOCUS:
        block.hasFocus = 1;
        break;
    case WM_KILLFOCUS:
        block.hasFocus = 0;
        break;
    case WM_CLOSE:
        // The loop ends through WM_QUIT; shutdown destroys the window.
        if (g_RunnerHandlesOwnInput)
        {
            g_pReleaseConsole->Output("###game_end###254\n");
            Host_PostQuitMessage(0);
        }
        else
            Win32_PostToInputThread(WM_CLOSE, wParam, lParam);
        return 0;
    case WM_ERASEBKGND:
        // Non-zero says the background is already erased, so the default handling does not paint
        // over the picture.
        return 1;
    case WM_ACTIVATEAPP:
        Win32_HandleThreadMessage(message, wParam, lParam);
        block.hasFocus = wParam != 0;
        break;
    case WM_SETCURSOR:
        // Outside the client area the default handling picks the cursor, such as the sizing arrows
        // on the frame.
        if (Host_LoWord(uintptr_t(lParam)) == HTCLIENT)
        {
            Host_SetCursor(g_Win32InputHooks.cursorOption() == 1 ? Win32_GetCurrentCursor()
                                                                 : HostCursor::None);
            return 1;
        }
        break;
    case WM_GETMINMAXINFO:
        Win32_ApplySizeLimits();
        break;
    case WM_NCACTIVATE:
        if (!block.hasFocus && wParam == 1)
        {
            block.hasFocus = 1;
            Host_RaiseWindow(window);
        }
        // Only the countdown starts: the size fields stay as they are, because this asks for a
        // reset and not for a new size.
        if (block.fullScreen && !block.inFullScreenState)
        {
            g_pDebugConsole->Output("Trying to reset display as we're not in fullscreen\n");
            g_DisplayReset.countdown = 10;
        }
        break;
    case WM_SYSKEYDOWN:
        if (wParam == VK_F4) break; // Alt+F4 closes the window
        [[fallthrough]];
    case WM_KEYDOWN:
        KeyDown(wParam, lParam);
        return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        KeyUp(wParam, lParam);
        return 0;
    case WM_CHAR:
        Win32_HandleThreadMessage(message, wParam, lParam);
        return 0;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of the command, so they are masked off. Character 13
        // is the carriage return, which makes this Alt+Enter; it is swallowed even when the switch
        // is not allowed.
        if ((wParam & 0xFFF0) == SC_KEYMENU && lParam == 13)
        {
            if (g_Win32InputHooks.fullScreenSwitchAllowed()) g_Win32InputHooks.toggleFullScreen();
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
        Win32_HandleThreadMessage(message, wParam, lParam);
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
        MouseButton(window, message, wParam, lParam, true);
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP:
    case WM_NCLBUTTONUP:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONUP:
    case WM_NCXBUTTONUP:
        MouseButton(window, message, wParam, lParam, false);
        break;
    case WM_MOUSEWHEEL:
        if (Host_HiWord(wParam) != 0) Win32_HandleThreadMessage(message, wParam, lParam);
        return 0;
    case WM_SIZING:
        g_sizing = true;
        return 1;
    case WM_EXITSIZEMOVE:
        // This message also ends a plain move of the window, where g_sizing is false and no size
        // is reported.
        if (g_sizing)
        {
            g_sizing = false;
            Win32_HandleThreadMessage(kRunnerSizingEnd, wParam, lParam);
        }
        return 0;
    case WM_DEVICECHANGE:
        Win32_HandleThreadMessage(message, wParam, lParam);
        break;
    case WM_POINTERDOWN:
    case WM_POINTERUPDATE:
    case WM_POINTERUP:
        if (Pointer(window, message, wParam, lParam)) return 0;
        break;
    case WM_IME_NOTIFY:
        if (wParam == IMN_OPENCANDIDATE) g_Win32InputHooks.leaveFullScreen();
        break;
    default:
        break;
    }
    Host_DefWindowProc(self);
    return 0;
}

void Win32_HandleThreadMessage(uint32_t message, HostWParam wParam, HostLParam lParam)
{
    // Messages go on unchanged, so the runner that receives them can decode them with the switch
    // below.
    if (!g_RunnerHandlesOwnInput)
    {
        Win32_PostToInputThread(message, wParam, lParam);
        return;
    }
    const Win32InputHooks& io = g_Win32InputHooks;
    switch (message)
    {
    case kRunnerKeyDown:
        // Bit 0 is the repeat flag here and would read as Shift if it stayed in the modifiers.
        io.keyDown(uint32_t(wParam), uint32_t(lParam) & ~1u, (lParam & 1) != 0);
        break;
    case kRunnerKeyUp:
        io.keyUp(uint32_t(wParam));
        break;
    case kRunnerMouseDown:
        io.mouseDown(int32_t(wParam), SignedLo(lParam), SignedHi(lParam));
        break;
    case kRunnerMouseUp:
        io.mouseUp(int32_t(wParam), SignedLo(lParam), SignedHi(lParam));
        break;
    case kRunnerSize:
    {
        const SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
        int32_t w = Host_LoWord(uintptr_t(lParam)), h = Host_HiWord(uintptr_t(lParam));
        // Of the WM_SIZE kinds, restored (0) and maximised (2) pass; minimised and the rest are
        // dropped. A size that arrives during a waiting reset or a swap chain resize is dropped
        // too.
        if ((wParam & ~HostWParam(2)) != 0 || g_DisplayReset.countdown > 0 || io.swapChainResizing()) break;
        // The system reports sizes after the fact: one that equals the size
        // in use is the late echo of the engine's own change, not a new one.
        if (w == block.clientWidth && h == block.clientHeight) break;
        if (block.fullScreen)
        {
            // A window manager can give the full-screen size only after the
            // switch: the display is reset to the size the window has then.
            if (w > 0 && h > 0) g_DisplayReset.countdown = 10;
            break;
        }
        // One zero side voids both: 800x0 becomes -1 by -1, the values an idle reset holds.
        if (w == 0 || h == 0) w = h = -1;
        WindowSizeChanged(w, h);
        break;
    }
    case kRunnerSizingEnd:
    {
        // The message that ends the sizing carries no size, so the window is asked. At least 1 by
        // 1 is passed on, even when no size comes back.
        int32_t w = 0, h = 0;
        Host_GetClientSize(Win32_GetMainWindow(), &w, &h);
        WindowSizeChanged(std::max(w, 1), std::max(h, 1));
        break;
    }
    case WM_MOUSEMOVE:
        io.mouseMove(SignedLo(lParam), SignedHi(lParam));
        break;
    case WM_MOUSEWHEEL:
    {
        const uint32_t keys = Host_LoWord(wParam);
        uint32_t modifiers = 0;
        if (keys & MK_SHIFT) modifiers |= 1;
        // The wheel message's key flags have no bit for Alt, so its state is read separately.
        if (Host_GetKeyState(VK_MENU) < 0) modifiers |= 2;
        if (keys & MK_CONTROL) modifiers |= 4;
        if (keys & MK_LBUTTON) modifiers |= 8;
        if (keys & MK_RBUTTON) modifiers |= 16;
        if (keys & MK_MBUTTON) modifiers |= 32;
        // The delta is signed: 120 is a notch up, while 0xFF88 must read as -120, a notch down.
        const int16_t delta = int16_t(Host_HiWord(wParam));
        if (delta != 0) io.mouseWheel(modifiers, SignedLo(lParam), SignedHi(lParam), delta > 0);
        break;
    }
    case WM_CHAR:
        io.keyboardChar(uint32_t(wParam));
        DebugView_AddInputChar(uint32_t(wParam));
        break;
    case WM_ACTIVATE:
        // The pause is asked for when the window goes inactive and lParam names no window that
        // takes over.
        if (Host_LoWord(wParam) == WA_INACTIVE && lParam == 0) io.requestPauseEvent();
        break;
    case WM_CLOSE:
        g_pReleaseConsole->Output("###game_end###254\n");
        Host_PostQuitMessage(0);
        break;
    case WM_ACTIVATEAPP:
        // Runs on gaining and on losing activation: a key released in another program sends no
        // key-up here and would otherwise stay held.
        io.resetKeyboard();
        io.clearMouseDevice(0);
        break;
    case WM_DEVICECHANGE:
        io.probeJoysticks();
        if (!g_RunnerOptions.noDirectInput) io.enumerateDirectInput();
        break;
    default:
        break;
    }
}

void Win32_ProcessMessages()
{
    // The pump can be called from the precise sleep, so a call on another thread returns without
    // touching the queue.
    if (!Win32_IsMainThread()) return;
    HostMessage m;
    while (Host_PeekMessage(&m))
    {
        if (m.message == WM_QUIT)
        {
            g_GameRunning = false;
            g_QuitRequested = true;
            // Messages behind the quit stay in the queue.
            return;
        }
        // Input goes to an open modeless dialog instead of the game.
        if (m.window && Host_DialogTakesMessage(m)) continue;
        if (m.window)
            Win32_WindowProc(m.window, m.message, m.wParam, m.lParam);
        else
            Win32_HandleThreadMessage(m.message, m.wParam, m.lParam);
    }
}

// Sleeps then handle messages too, so input hooks can run and g_GameRunning can turn false in the
// middle of a frame.
void Win32_InstallMessagePump()
{
    Timing_SetMessagePump(&Win32_ProcessMessages);
}
