/*
 * Turns SDL events into Win32-style window messages and hands them out one at a time from a single
 * queue. Host_PeekMessage takes the front message and pumps SDL when the queue is empty; each SDL
 * event then passes through Translate to a helper that appends messages with Push. NoteKeyState
 * updates the key table as a message is taken, and later messages and Host_GetKeyState read it.
 * One State object holds the window, queue, input state and cursors; its mutex covers the queue
 * and the key table is atomic, while the rest has no lock. Host_CreateWindow starts SDL by itself,
 * and one window can exist at a time.
 */
#include "Host/Window.h"
#include "Host/WindowSystem.h"

#include <SDL.h>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>

// Made in Host_CreateWindow and deleted in Host_DestroyWindow. Queued messages hold a raw pointer
// to it, so it must not be freed while the queue still mentions it.
struct HostWindow
{
    SDL_Window* sdl = nullptr;
    // SDL's number for the window, which WindowFor compares with the number carried by each event.
    uint32_t id = 0;
    HostWindowStyle style = HostWindowStyle::Windowed;
    // All ones is none of the SIZE_ kinds, so the starting value cannot be mistaken for a size
    // already sent.
    HostWParam lastSizeW = ~HostWParam(0); // last WM_SIZE sent, to drop repeats
    HostLParam lastSizeL = 0;
};

namespace
{
// ---------------------------------------------------------------------------
// Physical keys to virtual-key codes and PC scan codes (set 1), with the
// extended-key flag the window procedure reads to tell the right-hand Alt
// and Control from the left-hand ones.
struct KeyCode
{
    // Zero means the key has no mapping; TranslateKeyEvent drops such keys.
    uint8_t vk = 0;
    uint8_t scan = 0;
    bool extended = false;
};

// One row of the hand-written list, which MakeKeyTable spreads into a table indexed by SDL
// scancode.
struct KeyEntry
{
    SDL_Scancode sdl;
    KeyCode code;
};

// Rows may stand in any order, and a scancode left out yields no message. Scan codes are not
// unique: the Left arrow and keypad 4 both have 0x4B, and the two Enter keys share 0x0D with 0x1C,
// so the extended flag must be right to tell them apart.
constexpr KeyEntry kKeyEntries[] = {
    {SDL_SCANCODE_A, {'A', 0x1E}},
    {SDL_SCANCODE_B, {'B', 0x30}},
    {SDL_SCANCODE_C, {'C', 0x2E}},
    {SDL_SCANCODE_D, {'D', 0x20}},
    {SDL_SCANCODE_E, {'E', 0x12}},
    {SDL_SCANCODE_F, {'F', 0x21}},
    {SDL_SCANCODE_G, {'G', 0x22}},
    {SDL_SCANCODE_H, {'H', 0x23}},
    {SDL_SCANCODE_I, {'I', 0x17}},
    {SDL_SCANCODE_J, {'J', 0x24}},
    {SDL_SCANCODE_K, {'K', 0x25}},
    {SDL_SCANCODE_L, {'L', 0x26}},
    {SDL_SCANCODE_M, {'M', 0x32}},
    {SDL_SCANCODE_N, {'N', 0x31}},
    {SDL_SCANCODE_O, {'O', 0x18}},
    {SDL_SCANCODE_P, {'P', 0x19}},
    {SDL_SCANCODE_Q, {'Q', 0x10}},
    {SDL_SCANCODE_R, {'R', 0x13}},
    {SDL_SCANCODE_S, {'S', 0x1F}},
    {SDL_SCANCODE_T, {'T', 0x14}},
    {SDL_SCANCODE_U, {'U', 0x16}},
    {SDL_SCANCODE_V, {'V', 0x2F}},
    {SDL_SCANCODE_W, {'W', 0x11}},
    {SDL_SCANCODE_X, {'X', 0x2D}},
    {SDL_SCANCODE_Y, {'Y', 0x15}},
    {SDL_SCANCODE_Z, {'Z', 0x2C}},
    {SDL_SCANCODE_1, {'1', 0x02}},
    {SDL_SCANCODE_2, {'2', 0x03}},
    {SDL_SCANCODE_3, {'3', 0x04}},
    {SDL_SCANCODE_4, {'4', 0x05}},
    {SDL_SCANCODE_5, {'5', 0x06}},
    {SDL_SCANCODE_6, {'6', 0x07}},
    {SDL_SCANCODE_7, {'7', 0x08}},
    {SDL_SCANCODE_8, {'8', 0x09}},
    {SDL_SCANCODE_9, {'9', 0x0A}},
    {SDL_SCANCODE_0, {'0', 0x0B}},
    {SDL_SCANCODE_RETURN, {0x0D, 0x1C}},
    {SDL_SCANCODE_ESCAPE, {0x1B, 0x01}},
    {SDL_SCANCODE_BACKSPACE, {0x08, 0x0E}},
    {SDL_SCANCODE_TAB, {0x09, 0x0F}},
    {SDL_SCANCODE_SPACE, {0x20, 0x39}},
    {SDL_SCANCODE_MINUS, {0xBD, 0x0C}},
    {SDL_SCANCODE_EQUALS, {0xBB, 0x0D}},
    {SDL_SCANCODE_LEFTBRACKET, {0xDB, 0x1A}},
    {SDL_SCANCODE_RIGHTBRACKET, {0xDD, 0x1B}},
    {SDL_SCANCODE_BACKSLASH, {0xDC, 0x2B}},
    {SDL_SCANCODE_NONUSHASH, {0xDC, 0x2B}},
    {SDL_SCANCODE_SEMICOLON, {0xBA, 0x27}},
    {SDL_SCANCODE_APOSTROPHE, {0xDE, 0x28}},
    {SDL_SCANCODE_GRAVE, {0xC0, 0x29}},
    {SDL_SCANCODE_COMMA, {0xBC, 0x33}},
    {SDL_SCANCODE_PERIOD, {0xBE, 0x34}},
    {SDL_SCANCODE_SLASH, {0xBF, 0x35}},
    {SDL_SCANCODE_NONUSBACKSLASH, {0xE2, 0x56}},
    {SDL_SCANCODE_CAPSLOCK, {0x14, 0x3A}},
    {SDL_SCANCODE_F1, {0x70, 0x3B}},
    {SDL_SCANCODE_F2, {0x71, 0x3C}},
    {SDL_SCANCODE_F3, {0x72, 0x3D}},
    {SDL_SCANCODE_F4, {0x73, 0x3E}},
    {SDL_SCANCODE_F5, {0x74, 0x3F}},
    {SDL_SCANCODE_F6, {0x75, 0x40}},
    {SDL_SCANCODE_F7, {0x76, 0x41}},
    {SDL_SCANCODE_F8, {0x77, 0x42}},
    {SDL_SCANCODE_F9, {0x78, 0x43}},
    {SDL_SCANCODE_F10, {0x79, 0x44}},
    {SDL_SCANCODE_F11, {0x7A, 0x57}},
    {SDL_SCANCODE_F12, {0x7B, 0x58}},
    {SDL_SCANCODE_F13, {0x7C, 0x64}},
    {SDL_SCANCODE_F14, {0x7D, 0x65}},
    {SDL_SCANCODE_F15, {0x7E, 0x66}},
    {SDL_SCANCODE_F16, {0x7F, 0x67}},
    {SDL_SCANCODE_F17, {0x80, 0x68}},
    {SDL_SCANCODE_F18, {0x81, 0x69}},
    {SDL_SCANCODE_F19, {0x82, 0x6A}},
    {SDL_SCANCODE_F20, {0x83, 0x6B}},
    {SDL_SCANCODE_F21, {0x84, 0x6C}},
    {SDL_SCANCODE_F22, {0x85, 0x6D}},
    {SDL_SCANCODE_F23, {0x86, 0x6E}},
    {SDL_SCANCODE_F24, {0x87, 0x76}},
    {SDL_SCANCODE_PRINTSCREEN, {0x2C, 0x37, true}},
    {SDL_SCANCODE_SCROLLLOCK, {0x91, 0x46}},
    {SDL_SCANCODE_PAUSE, {0x13, 0x45}},
    {SDL_SCANCODE_INSERT, {0x2D, 0x52, true}},
    {SDL_SCANCODE_HOME, {0x24, 0x47, true}},
    {SDL_SCANCODE_PAGEUP, {0x21, 0x49, true}},
    {SDL_SCANCODE_DELETE, {0x2E, 0x53, true}},
    {SDL_SCANCODE_END, {0x23, 0x4F, true}},
    {SDL_SCANCODE_PAGEDOWN, {0x22, 0x51, true}},
    {SDL_SCANCODE_RIGHT, {0x27, 0x4D, true}},
    {SDL_SCANCODE_LEFT, {0x25, 0x4B, true}},
    {SDL_SCANCODE_DOWN, {0x28, 0x50, true}},
    {SDL_SCANCODE_UP, {0x26, 0x48, true}},
    {SDL_SCANCODE_NUMLOCKCLEAR, {0x90, 0x45, true}},
    {SDL_SCANCODE_KP_DIVIDE, {0x6F, 0x35, true}},
    {SDL_SCANCODE_KP_MULTIPLY, {0x6A, 0x37}},
    {SDL_SCANCODE_KP_MINUS, {0x6D, 0x4A}},
    {SDL_SCANCODE_KP_PLUS, {0x6B, 0x4E}},
    {SDL_SCANCODE_KP_ENTER, {0x0D, 0x1C, true}},
    {SDL_SCANCODE_KP_1, {0x61, 0x4F}},
    {SDL_SCANCODE_KP_2, {0x62, 0x50}},
    {SDL_SCANCODE_KP_3, {0x63, 0x51}},
    {SDL_SCANCODE_KP_4, {0x64, 0x4B}},
    {SDL_SCANCODE_KP_5, {0x65, 0x4C}},
    {SDL_SCANCODE_KP_6, {0x66, 0x4D}},
    {SDL_SCANCODE_KP_7, {0x67, 0x47}},
    {SDL_SCANCODE_KP_8, {0x68, 0x48}},
    {SDL_SCANCODE_KP_9, {0x69, 0x49}},
    {SDL_SCANCODE_KP_0, {0x60, 0x52}},
    {SDL_SCANCODE_KP_PERIOD, {0x6E, 0x53}},
    {SDL_SCANCODE_APPLICATION, {0x5D, 0x5D, true}},
    {SDL_SCANCODE_LCTRL, {0x11, 0x1D}},
    {SDL_SCANCODE_LSHIFT, {0x10, 0x2A}},
    {SDL_SCANCODE_LALT, {0x12, 0x38}},
    {SDL_SCANCODE_LGUI, {0x5B, 0x5B, true}},
    {SDL_SCANCODE_RCTRL, {0x11, 0x1D, true}},
    {SDL_SCANCODE_RSHIFT, {0x10, 0x36}},
    {SDL_SCANCODE_RALT, {0x12, 0x38, true}},
    {SDL_SCANCODE_RGUI, {0x5C, 0x5C, true}},
};

// Runs at compile time, so a lookup costs one index at run time. Entries without a row keep the
// zero code, and if a scancode were listed twice the later row would win.
constexpr std::array<KeyCode, SDL_NUM_SCANCODES> MakeKeyTable()
{
    std::array<KeyCode, SDL_NUM_SCANCODES> t{};
    for (const KeyEntry& e : kKeyEntries)
        t[e.sdl] = e.code;
    return t;
}
constexpr std::array<KeyCode, SDL_NUM_SCANCODES> kKeyTable = MakeKeyTable();

// Letters and digits follow the keyboard layout (the code of the key's
// symbol); everything else follows the physical key.
KeyCode TranslateKey(const SDL_Keysym& keysym)
{
    // The cast to unsigned turns a negative scancode into a huge number, so one comparison checks
    // both ends of the table.
    KeyCode code = unsigned(keysym.scancode) < SDL_NUM_SCANCODES ? kKeyTable[keysym.scancode] : KeyCode{};
    // Only the virtual key changes here; the scan code stays that of the physical key. On a French
    // layout the key in the Q position gives the symbol a, so it becomes 'A' with scan code 0x10.
    // A key whose symbol is neither a letter a to z nor a digit keeps the code from the table.
    if (keysym.sym >= SDLK_a && keysym.sym <= SDLK_z)
        code.vk = uint8_t('A' + (keysym.sym - SDLK_a));
    else if (keysym.sym >= SDLK_0 && keysym.sym <= SDLK_9)
        code.vk = uint8_t('0' + (keysym.sym - SDLK_0));
    return code;
}

// ---------------------------------------------------------------------------
struct State
{
    // Set once SDL's video and events are running and cleared at shutdown. Functions that can be
    // called without a window test it before they touch SDL.
    bool sdlStarted = false;
    HostWindow* window = nullptr; // the one main window
    // Guards the queue alone, so that messages can be posted from a thread other than the one that
    // pumps.
    std::mutex queueLock;
    std::deque<HostMessage> queue;
    // Key and button state as seen through the messages taken so far.
    std::array<std::atomic<uint8_t>, 256> keyDown{};
    // Changed when a button event is translated, so it can be ahead of messages still waiting in
    // the queue; keyDown changes when a key message is taken.
    uint32_t buttons = 0; // MK_ button bits
    // Last pointer position in client coordinates, kept for the wheel message, which is built from
    // it.
    int32_t mouseX = 0, mouseY = 0;
    // Filled on first use by Host_SetCursor and freed by Host_ShutdownWindowing.
    std::array<SDL_Cursor*, size_t(HostCursor::Count)> cursors{};
    // Remembered here so that a handler set before SDL starts can be passed on by
    // Host_InitWindowing.
    void (*displayLost)() = nullptr;
};
// The object is built on the first call, which the language makes thread-safe, so it does not
// depend on the order in which global objects are initialised.
State& S()
{
    static State s;
    return s;
}

// Takes queueLock itself, and the mutex is not recursive: calling this with the lock held would
// deadlock. A null window marks a message that belongs to the thread and not to a window.
void Push(HostWindow* w, uint32_t msg, HostWParam wp, HostLParam lp)
{
    std::lock_guard<std::mutex> lock(S().queueLock);
    S().queue.push_back({w, msg, wp, lp});
}

// The range check comes first, so a code of 256 or more reads as up. Relaxed order is enough
// because each entry stands alone and publishes no other data.
bool KeyIsDown(uint32_t vk)
{
    return vk < 256 && S().keyDown[vk].load(std::memory_order_relaxed);
}

// Builds the low word of a mouse message's wParam. With the left button and Shift down it is
// MK_LBUTTON | MK_SHIFT, 1 | 4 = 5. VK_SHIFT and VK_CONTROL stand for either side, since
// NoteKeyState keeps them as the sum of both keys.
uint32_t MouseKeyFlags()
{
    uint32_t f = S().buttons;
    if (KeyIsDown(VK_SHIFT)) f |= MK_SHIFT;
    if (KeyIsDown(VK_CONTROL)) f |= MK_CONTROL;
    return f;
}

// A null result means there is no window or the event is for another one; callers then drop the
// event.
HostWindow* WindowFor(uint32_t sdlWindowId)
{
    HostWindow* w = S().window;
    if (!w) return nullptr;
    // Events the system sends with no window (and injected ones) belong to
    // the main window.
    return (sdlWindowId == 0 || sdlWindowId == w->id) ? w : nullptr;
}

// The left/right variant of a modifier key, for the key-state table.
uint32_t SidedKey(const KeyCode& code)
{
    switch (code.vk)
    {
    // The right Shift has no extended flag, so the scan code tells the sides apart: 0x36 is right,
    // anything else counts as left.
    case VK_SHIFT:
        return code.scan == 0x36 ? VK_RSHIFT : VK_LSHIFT;
    case VK_CONTROL:
        return code.extended ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU:
        return code.extended ? VK_RMENU : VK_LMENU;
    default:
        // Zero says the key has no sides, and NoteKeyState then leaves the sided entries alone.
        return 0;
    }
}

// Sends the key message and, for a press of a few control keys, a character message right behind
// it. Characters of other keys arrive separately as text events and go through TranslateText.
void TranslateKeyEvent(const SDL_KeyboardEvent& e)
{
    HostWindow* w = WindowFor(e.windowID);
    if (!w) return;
    const KeyCode code = TranslateKey(e.keysym);
    if (code.vk == 0) return;
    const bool down = e.type == SDL_KEYDOWN;
    // The press of Alt itself counts as Alt being held, whatever the modifier bits of the event
    // say.
    const bool alt = (e.keysym.mod & KMOD_ALT) != 0 || (down && code.vk == VK_MENU);
    const bool ctrl = (e.keysym.mod & KMOD_CTRL) != 0;
    // Alt with a key is a system key (Ctrl+Alt, AltGr, is not); so is F10.
    const bool sys = (alt && !ctrl) || code.vk == VK_F10;

    // The low word is a repeat count of 1 and the scan code sits in bits 16 to 23: pressing A
    // gives 0x001E0001.
    HostLParam lp = 1 | (HostLParam(code.scan) << 16);
    if (code.extended) lp |= kKeyExtendedBit;
    // F10 alone is a system key without this bit, which lets Host_DefWindowProc tell a key pressed
    // with Alt from one without.
    if (sys && alt) lp |= kKeyContextBit;
    // A release reports the key as previously down and now changing; an automatic repeat reports
    // only that it was already down.
    if (!down)
        lp |= kKeyPreviousBit | kKeyTransitionBit;
    else if (e.repeat)
        lp |= kKeyPreviousBit;

    const uint32_t msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    Push(w, msg, code.vk, lp);
    if (!down) return;

    // Keys whose characters come as control codes, which the system never
    // reports as text.
    uint32_t ch = 0;
    // Ctrl changes two of the characters: Ctrl+Backspace gives 127 in place of 8, and Ctrl+Enter
    // gives 10 in place of 13.
    switch (code.vk)
    {
    case VK_BACK:
        ch = ctrl ? 127 : 8;
        break;
    case VK_TAB:
        ch = 9;
        break;
    case VK_RETURN:
        ch = ctrl ? 10 : 13;
        break;
    case VK_ESCAPE:
        ch = 27;
        break;
    default:
        break;
    }
    // The character carries the same lParam as its key. Alt+Enter therefore arrives as WM_SYSCHAR
    // 13 with the context bit, the form Host_DefWindowProc turns into a system command.
    if (ch) Push(w, sys && alt ? WM_SYSCHAR : WM_CHAR, ch, lp);
}

// UTF-8 text as one character message per code point; malformed bytes are
// skipped.
void TranslateText(const SDL_TextInputEvent& e)
{
    HostWindow* w = WindowFor(e.windowID);
    if (!w) return;
    // Only the left Alt without Control makes system characters, so text typed with AltGr, the
    // right Alt, stays ordinary text. The table shows keys as of the last message taken.
    const bool sys = KeyIsDown(VK_LMENU) && !KeyIsDown(VK_CONTROL);
    const auto* p = reinterpret_cast<const unsigned char*>(e.text);
    const auto* end = p + SDL_strlen(e.text);
    while (p < end)
    {
        uint32_t c = *p;
        // The top bits of the first byte give the number of bytes that follow: 0 for 0xxxxxxx, 1
        // for 110xxxxx, 2 for 1110xxxx, 3 for 11110xxx. Any other byte cannot start a character
        // and gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // The second test catches a sequence cut off by the end of the text, so the loop below
        // cannot read past it: with 2 bytes left and 2 more needed after the first, 2 <= 2 skips
        // the byte.
        if (extra < 0 || end - p <= extra)
        {
            ++p;
            continue;
        }
        // Strips the length bits from the first byte, leaving 5, 4 or 3 bits. For the bytes C3 A9
        // the mask is 0x1F: C3 leaves 3, and (3 << 6) | 0x29 = 0xE9.
        if (extra) c &= 0x3F >> extra;
        bool ok = true;
        for (int i = 1; i <= extra; ++i)
        {
            if ((p[i] & 0xC0) != 0x80) ok = false;
            c = (c << 6) | (p[i] & 0x3F);
        }
        // A broken sequence advances by a single byte, so a good character that starts inside it
        // is still found.
        p += ok ? 1 + extra : 1;
        // Codes below 32 are left out because TranslateKeyEvent has its own messages for Tab,
        // Enter and the like. The code point goes out whole, not split into UTF-16 halves, so
        // wParam can exceed 16 bits.
        if (ok && c >= 32) Push(w, sys ? WM_SYSCHAR : WM_CHAR, c, sys ? 1 | kKeyContextBit : 1);
    }
}

void TranslateButton(const SDL_MouseButtonEvent& e)
{
    HostWindow* w = WindowFor(e.windowID);
    // Mouse events that SDL makes out of touches are dropped, since TranslateTouch reports the
    // touch itself.
    if (!w || e.which == SDL_TOUCH_MOUSEID) return;
    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
    uint32_t msg, bit;
    // High word of wParam: which X button it was, zero for the other three.
    HostWParam hi = 0;
    switch (e.button)
    {
    case SDL_BUTTON_LEFT:
        msg = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        bit = MK_LBUTTON;
        break;
    case SDL_BUTTON_RIGHT:
        msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        bit = MK_RBUTTON;
        break;
    case SDL_BUTTON_MIDDLE:
        msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        bit = MK_MBUTTON;
        break;
    case SDL_BUTTON_X1:
        msg = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
        bit = MK_XBUTTON1;
        hi = XBUTTON1;
        break;
    case SDL_BUTTON_X2:
        msg = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
        bit = MK_XBUTTON2;
        hi = XBUTTON2;
        break;
    default:
        // Returning here leaves the button bits and pointer position untouched for buttons that
        // have no message.
        return;
    }
    // The bit must change before MouseKeyFlags runs, so that a press includes its own button and a
    // release does not. Pressing X2 alone gives wParam (2 << 16) | 0x40 = 0x20040.
    S().buttons = down ? (S().buttons | bit) : (S().buttons & ~bit);
    S().mouseX = e.x;
    S().mouseY = e.y;
    Push(w, msg, (hi << 16) | MouseKeyFlags(), Host_MakeLParam(e.x, e.y));
}

// The client size as the server has it, once per change.
void ReportSize(HostWindow* w, HostWParam kind)
{
    // A minimised window is reported as 0 by 0, without asking for its real size.
    int32_t cw = 0, ch = 0;
    if (kind != SIZE_MINIMIZED) Host_GetClientSize(w, &cw, &ch);
    const HostLParam lp = Host_MakeLParam(cw, ch);
    // Both must match for the message to be dropped: a change from restored to maximised at the
    // same size is still sent.
    if (kind == w->lastSizeW && lp == w->lastSizeL) return;
    w->lastSizeW = kind;
    w->lastSizeL = lp;
    Push(w, WM_SIZE, kind, lp);
}

// Minimised is tested first, so it wins if both flags are set.
HostWParam SizeKind(HostWindow* w)
{
    const uint32_t flags = SDL_GetWindowFlags(w->sdl);
    return (flags & SDL_WINDOW_MINIMIZED)   ? SIZE_MINIMIZED
           : (flags & SDL_WINDOW_MAXIMIZED) ? SIZE_MAXIMIZED
                                            : SIZE_RESTORED;
}

void TranslateWindowEvent(const SDL_WindowEvent& e)
{
    HostWindow* w = WindowFor(e.windowID);
    if (!w) return;
    const uint32_t flags = SDL_GetWindowFlags(w->sdl);
    // Becomes the high word of wParam in WM_ACTIVATE, which tells the receiver whether the window
    // is minimised.
    const HostWParam minimised = (flags & SDL_WINDOW_MINIMIZED) ? 1 : 0;
    switch (e.event)
    {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
        // One change can raise several of these events, for example a maximise with a new size;
        // ReportSize lets through those that differ from the last one sent.
        ReportSize(w, (flags & SDL_WINDOW_MAXIMIZED) ? SIZE_MAXIMIZED : SIZE_RESTORED);
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        ReportSize(w, SIZE_MINIMIZED);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        // Gaining focus announces the application first and the keyboard focus last. Losing it,
        // below, deactivates the window before the application.
        Push(w, WM_ACTIVATEAPP, 1, 0);
        Push(w, WM_NCACTIVATE, 1, 0);
        Push(w, WM_ACTIVATE, WA_ACTIVE | (minimised << 16), 0);
        Push(w, WM_SETFOCUS, 0, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        Push(w, WM_NCACTIVATE, 0, 0);
        Push(w, WM_ACTIVATE, WA_INACTIVE | (minimised << 16), 0);
        Push(w, WM_ACTIVATEAPP, 0, 0);
        Push(w, WM_KILLFOCUS, 0, 0);
        break;
    case SDL_WINDOWEVENT_ENTER:
        // lParam packs the hit area in the low word and the triggering message in the high word,
        // here 0x02000001, as if the mouse had just moved over the client area.
        Push(w, WM_SETCURSOR, 0, HostLParam(HTCLIENT | (WM_MOUSEMOVE << 16)));
        break;
    case SDL_WINDOWEVENT_CLOSE:
        // This only asks. The window stays until Host_DestroyWindow is called.
        Push(w, WM_CLOSE, 0, 0);
        break;
    default:
        break;
    }
}

// SDL gives finger positions as fractions of the window, and the pointer message carries screen
// coordinates. In an 800 by 600 window at (100, 50), a finger at (0.5, 0.25) becomes (500, 200).
void TranslateTouch(const SDL_TouchFingerEvent& e)
{
    HostWindow* w = WindowFor(e.windowID);
    if (!w) return;
    int cw = 0, ch = 0, wx = 0, wy = 0;
    SDL_GetWindowSize(w->sdl, &cw, &ch);
    SDL_GetWindowPosition(w->sdl, &wx, &wy);
    const int x = wx + int(e.x * float(cw));
    const int y = wy + int(e.y * float(ch));
    const uint32_t msg = e.type == SDL_FINGERDOWN ? WM_POINTERDOWN
                         : e.type == SDL_FINGERUP ? WM_POINTERUP
                                                  : WM_POINTERUPDATE;
    // Pointer ids are 16 bits wide in the message, and 0 is the mouse's own:
    // the system's finger numbers (often from 0) are moved to 1..65535.
    const uint16_t id = uint16_t(uint64_t(e.fingerId) % 0xFFFFu + 1u);
    // Finger numbers that differ by a multiple of 65535 share an id: 0 and 65535 both become 1.
    Push(w, msg, HostWParam(id), Host_MakeLParam(x, y));
}

// Handles one SDL event on the pumping thread. Event types without a case are dropped, and a case
// may append several messages or none.
void Translate(const SDL_Event& e)
{
    switch (e.type)
    {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        TranslateKeyEvent(e.key);
        break;
    case SDL_TEXTINPUT:
        TranslateText(e.text);
        break;
    case SDL_MOUSEMOTION:
        if (HostWindow* w = WindowFor(e.motion.windowID); w && e.motion.which != SDL_TOUCH_MOUSEID)
        {
            S().mouseX = e.motion.x;
            S().mouseY = e.motion.y;
            Push(w, WM_MOUSEMOVE, MouseKeyFlags(), Host_MakeLParam(e.motion.x, e.motion.y));
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        TranslateButton(e.button);
        break;
    case SDL_MOUSEWHEEL:
        if (HostWindow* w = WindowFor(e.wheel.windowID);
            w && e.wheel.which != SDL_TOUCH_MOUSEID && e.wheel.y != 0)
        {
            const int32_t dir = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            // A notch up is 120 and a notch down is -120. The cast to uint16_t where the message
            // is built keeps the sign within the high word: -120 becomes 0xFF88, where a plain
            // widening would also fill the bits above it.
            const int32_t delta = e.wheel.y * dir * int32_t(WHEEL_DELTA);
            int wx = 0, wy = 0;
            SDL_GetWindowPosition(w->sdl, &wx, &wy);
            // The wheel message carries screen coordinates.
            Push(w, WM_MOUSEWHEEL, (HostWParam(uint16_t(delta)) << 16) | MouseKeyFlags(),
                 Host_MakeLParam(wx + S().mouseX, wy + S().mouseY));
        }
        break;
    case SDL_WINDOWEVENT:
        TranslateWindowEvent(e.window);
        break;
    case SDL_SYSWMEVENT:
        // The library reports a size it asked for (full screen, say) at
        // once, and drops the server's own report of it when it comes: when
        // the window manager is slow, the size read at the library's event
        // is still the old one. The server's report settles it.
        if (HostWindow* w = S().window; w && HostSystem_IsResizeOf(e.syswm.msg, w->sdl))
            ReportSize(w, SizeKind(w));
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
        TranslateTouch(e.tfinger);
        break;
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED:
        // The message does not say which device changed. A game controller can raise both a
        // joystick and a controller event, and so two messages.
        if (S().window) Push(S().window, WM_DEVICECHANGE, 0x0007 /* nodes changed */, 0);
        break;
    case SDL_QUIT:
        // A termination request (e.g. from the terminal) closes the window
        // the same way its close button does.
        if (S().window)
            Push(S().window, WM_CLOSE, 0, 0);
        else
            Push(nullptr, WM_QUIT, 0, 0);
        break;
    default:
        break;
    }
}

// SDL must be pumped on the thread that started its video, which ties Host_PeekMessage and
// Host_FlushMessages to that thread. The caller must not hold queueLock, because translating
// pushes messages.
void PumpSystem()
{
    if (!S().sdlStarted) return;
    SDL_PumpEvents();
    SDL_Event events[64];
    for (;;)
    {
        const int n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        // Zero means SDL's queue is drained and a negative number is an error; both end the loop.
        if (n <= 0) break;
        for (int i = 0; i < n; ++i)
            Translate(events[i]);
    }
}

// Key-state table as the messages are taken, so that a key's state read while
// handling a message reflects that message.
void NoteKeyState(const HostMessage& m)
{
    const bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
    const bool up = m.message == WM_KEYUP || m.message == WM_SYSKEYUP;
    // Posted messages come through here too, so wParam is checked against the table size before it
    // is used as an index.
    if ((!down && !up) || m.wParam >= 256) return;
    auto& keys = S().keyDown;
    keys[m.wParam].store(down, std::memory_order_relaxed);
    // Rebuilds the key's code from the message: the cast keeps bits 16 to 23, where
    // TranslateKeyEvent put the scan code.
    const KeyCode code{uint8_t(m.wParam), uint8_t(m.lParam >> 16), (m.lParam & kKeyExtendedBit) != 0};
    if (uint32_t sided = SidedKey(code))
    {
        keys[sided].store(down, std::memory_order_relaxed);
        // The left and right codes are neighbours that differ in the lowest bit, such as 0xA0 and
        // 0xA1 for Shift, so clearing or setting that bit gives the pair.
        const uint32_t left = sided & ~1u, right = sided | 1u;
        // The plain code stays down while either side is held: with both Shifts down, releasing
        // the right one clears 0xA1, but 0xA0 keeps VK_SHIFT set.
        keys[code.vk].store(keys[left].load() || keys[right].load(), std::memory_order_relaxed);
    }
}

// A plain window needs no flag: it has a frame and a fixed size. Full screen uses the desktop's
// own mode, so the display does not switch resolution.
Uint32 WindowFlags(HostWindowStyle style)
{
    switch (style)
    {
    case HostWindowStyle::Resizable:
        return SDL_WINDOW_RESIZABLE;
    case HostWindowStyle::Borderless:
        return SDL_WINDOW_BORDERLESS;
    case HostWindowStyle::FullScreen:
        return SDL_WINDOW_FULLSCREEN_DESKTOP;
    default:
        return 0;
    }
}
} // namespace

// ---------------------------------------------------------------------------
bool Host_InitWindowing()
{
    // Further calls do nothing and succeed, so Host_CreateWindow can call this each time.
    State& s = S();
    if (s.sdlStarted) return true;
    // Touch is reported as pointer messages only, and closing the window is
    // the engine's decision (WM_CLOSE), not an automatic quit.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Keeps a full-screen window in place when the focus goes to another window.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return false;
    // SDL leaves these system events off by default; without this the SDL_SYSWMEVENT case in
    // Translate would get nothing.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    s.sdlStarted = true;
    HostSystem_WatchDisplay(s.displayLost);
    return true;
}

// May be called before or after SDL starts: the handler is stored for Host_InitWindowing and
// handed over at once if SDL is already running.
void Host_SetDisplayLostHandler(void (*handler)())
{
    S().displayLost = handler;
    if (S().sdlStarted) HostSystem_WatchDisplay(handler);
}

void Host_ShutdownWindowing()
{
    // The window and the cursors belong to SDL's video part, so they go before it is shut down.
    // Clearing each cursor pointer lets Host_SetCursor create it anew after a restart.
    State& s = S();
    if (!s.sdlStarted) return;
    if (s.window) Host_DestroyWindow(s.window);
    for (SDL_Cursor*& c : s.cursors)
    {
        if (c) SDL_FreeCursor(c);
        c = nullptr;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    s.sdlStarted = false;
}

HostWindow* Host_CreateWindow(const HostWindowDesc& desc)
{
    // Null comes back if SDL cannot start, if a window already exists, or if SDL cannot make the
    // window.
    if (!Host_InitWindowing() || S().window) return nullptr;
    Uint32 flags = WindowFlags(desc.style) | SDL_WINDOW_ALLOW_HIGHDPI;
    if (!desc.visible) flags |= SDL_WINDOW_HIDDEN;
    if (desc.openGL)
    {
        flags |= SDL_WINDOW_OPENGL;
        // The window's own image is colour only: depth and stencil live in
        // the graphics device's frame target. The visual is chosen here.
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    }
    // INT32_MIN asks for centring, and each axis is decided on its own.
    const int x = desc.x == INT32_MIN ? int(SDL_WINDOWPOS_CENTERED) : desc.x;
    const int y = desc.y == INT32_MIN ? int(SDL_WINDOWPOS_CENTERED) : desc.y;
    SDL_Window* sdl = SDL_CreateWindow(desc.title ? desc.title : "", x, y, desc.width > 0 ? desc.width : 1,
                                       desc.height > 0 ? desc.height : 1, flags);
    // If no OpenGL window can be made, the same window is tried without OpenGL, so a result does
    // not prove that a context can be created on it.
    if (!sdl && desc.openGL)
        sdl = SDL_CreateWindow(desc.title ? desc.title : "", x, y, desc.width > 0 ? desc.width : 1,
                               desc.height > 0 ? desc.height : 1, flags & ~Uint32(SDL_WINDOW_OPENGL));
    if (!sdl) return nullptr;
    auto* w = new HostWindow;
    w->sdl = sdl;
    w->id = SDL_GetWindowID(sdl);
    w->style = desc.style;
    S().window = w;
    // Creating a window reports its first size, as on the desktop the engine
    // was written for.
    int cw = 0, ch = 0;
    SDL_GetWindowSize(sdl, &cw, &ch);
    // Recording the size as already sent makes ReportSize drop SDL's own event if it brings the
    // same size.
    w->lastSizeW = SIZE_RESTORED;
    w->lastSizeL = Host_MakeLParam(cw, ch);
    Push(w, WM_SIZE, w->lastSizeW, w->lastSizeL);
    return w;
}

// The pointer is the SDL_Window, not the platform's own handle.
void* Host_GetNativeWindow(const HostWindow* window)
{
    return window ? window->sdl : nullptr;
}

int32_t Host_GetWindowDisplay(const HostWindow* window)
{
    return window ? SDL_GetWindowDisplayIndex(window->sdl) : -1;
}

bool Host_IsWindowShown(const HostWindow* window)
{
    return window && (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_SHOWN) != 0;
}

void Host_DestroyWindow(HostWindow* window)
{
    if (!window) return;
    {
        std::lock_guard<std::mutex> lock(S().queueLock);
        // Goes before the delete: a message left in the queue would hand its receiver a pointer to
        // freed memory.
        std::erase_if(S().queue, [window](const HostMessage& m) { return m.window == window; });
    }
    // From here on WindowFor drops late events, and a new window may be created.
    if (S().window == window) S().window = nullptr;
    SDL_DestroyWindow(window->sdl);
    delete window;
}

HostWindow* Host_GetMainWindow()
{
    return S().window;
}

void Host_SetTitle(HostWindow* window, const char* utf8)
{
    if (window) SDL_SetWindowTitle(window->sdl, utf8 ? utf8 : "");
}

void Host_SetStyle(HostWindow* window, HostWindowStyle style)
{
    if (!window || window->style == style) return;
    const bool full = style == HostWindowStyle::FullScreen;
    const bool wasFull = window->style == HostWindowStyle::FullScreen;
    int x = 0, y = 0;
    // Read before anything changes, since this is the client position to restore at the end.
    SDL_GetWindowPosition(window->sdl, &x, &y);
    // SDL ignores border and resize changes on a full-screen window, so full screen is left before
    // them and, below, entered after them.
    if (!full) SDL_SetWindowFullscreen(window->sdl, 0);
    SDL_SetWindowBordered(window->sdl, style == HostWindowStyle::Borderless ? SDL_FALSE : SDL_TRUE);
    SDL_SetWindowResizable(window->sdl, style == HostWindowStyle::Resizable ? SDL_TRUE : SDL_FALSE);
    if (full) SDL_SetWindowFullscreen(window->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
    // A window manager keeps the frame's corner where it was when the frame
    // comes or goes, which moves the client area by the frame's width. The
    // library places the client area through the frame it knows of, so the
    // move waits (briefly) until the new frame is drawn and known.
    int t = 0, l = 0, b = 0, r = 0;
    // The wait is skipped when full screen is involved on either side, or when the system cannot
    // tell the frame's size.
    if (!full && !wasFull && HostSystem_FrameExtents(window->sdl, &t, &l, &b, &r))
    {
        const bool framed = style != HostWindowStyle::Borderless;
        // At most 30 turns of 10 ms, about 300 ms. It ends early once the system's frame is there
        // or gone as the style asks and SDL's top and left borders agree with it.
        for (int i = 0; i < 30; ++i)
        {
            // Lets SDL learn of the new frame. The events gathered stay in SDL's queue until
            // PumpSystem translates them.
            SDL_PumpEvents();
            int st = -1, sl = -1, sb = -1, sr = -1;
            SDL_GetWindowBordersSize(window->sdl, &st, &sl, &sb, &sr);
            if (HostSystem_FrameExtents(window->sdl, &t, &l, &b, &r) && (t > 0 || l > 0) == framed &&
                st == t && sl == l)
                break;
            SDL_Delay(10);
        }
        // Runs even if the wait ran out, with the frame as SDL knows it then.
        SDL_SetWindowPosition(window->sdl, x, y);
    }
    window->style = style;
}

HostWindowStyle Host_GetStyle(const HostWindow* window)
{
    return window ? window->style : HostWindowStyle::Windowed;
}

void Host_GetClientSize(const HostWindow* window, int32_t* w, int32_t* h)
{
    // The system's own answer is preferred and SDL's is the fallback. Without a window the size is
    // 0 by 0.
    int cw = 0, ch = 0;
    if (window && !HostSystem_ClientSize(window->sdl, &cw, &ch)) SDL_GetWindowSize(window->sdl, &cw, &ch);
    if (w) *w = cw;
    if (h) *h = ch;
}

void Host_GetBorderSize(const HostWindow* window, int32_t* top, int32_t* left, int32_t* bottom,
                        int32_t* right)
{
    int t = 0, l = 0, b = 0, r = 0;
    // The window manager's own record of the frame is current at once; the
    // library's copy follows some time after a change. A full-screen window
    // has none.
    if (window && window->style != HostWindowStyle::FullScreen &&
        !HostSystem_FrameExtents(window->sdl, &t, &l, &b, &r) &&
        SDL_GetWindowBordersSize(window->sdl, &t, &l, &b, &r) != 0)
        t = l = b = r = 0;
    if (top) *top = t;
    if (left) *left = l;
    if (bottom) *bottom = b;
    if (right) *right = r;
}

void Host_GetWindowSize(const HostWindow* window, int32_t* w, int32_t* h)
{
    // These need no starting values, because both calls write every output even for a null window.
    // A client of 800 by 600 with borders of 30 on top and 1 on the other sides gives 802 by 631.
    int32_t cw, ch, t, l, b, r;
    Host_GetClientSize(window, &cw, &ch);
    Host_GetBorderSize(window, &t, &l, &b, &r);
    if (w) *w = cw + l + r;
    if (h) *h = ch + t + b;
}

void Host_SetWindowPosition(HostWindow* window, int32_t x, int32_t y)
{
    if (window) SDL_SetWindowPosition(window->sdl, x, y);
}

void Host_GetWindowPosition(const HostWindow* window, int32_t* x, int32_t* y)
{
    int wx = 0, wy = 0;
    if (window) SDL_GetWindowPosition(window->sdl, &wx, &wy);
    if (x) *x = wx;
    if (y) *y = wy;
}

void Host_ScreenToClient(const HostWindow* window, int32_t* x, int32_t* y)
{
    // Converts in place: with the window at (100, 50), the point (130, 70) becomes (30, 20).
    // Without a window the point stays as it is.
    int32_t wx, wy;
    Host_GetWindowPosition(window, &wx, &wy);
    if (x) *x -= wx;
    if (y) *y -= wy;
}

void Host_SetClientSize(HostWindow* window, int32_t w, int32_t h)
{
    // Sizes of zero or less are ignored. WM_SIZE is not sent from here but follows from the
    // resulting SDL event.
    if (window && w > 0 && h > 0) SDL_SetWindowSize(window->sdl, w, h);
}

void Host_SetSizeLimits(HostWindow* window, int32_t minW, int32_t minH, int32_t maxW, int32_t maxH)
{
    if (!window) return;
    // The library takes a limit only with both sides positive and has no way
    // back to none: a side without a limit gets the loosest one (1 at least,
    // more than any screen at most). Limits never set are left unset.
    constexpr int kNoMost = 1 << 16;
    int w = 0, h = 0;
    SDL_GetWindowMinimumSize(window->sdl, &w, &h);
    // The current limit is read so that one set earlier can be loosened. A minimum of 640 by 0 is
    // set as 640 by 1, and dropping an earlier maximum of 800 by 600 sets 65536 by 65536.
    if (minW > 0 || minH > 0 || w > 1 || h > 1)
        SDL_SetWindowMinimumSize(window->sdl, minW > 0 ? minW : 1, minH > 0 ? minH : 1);
    SDL_GetWindowMaximumSize(window->sdl, &w, &h);
    if (maxW > 0 || maxH > 0 || w > 0 || h > 0)
        SDL_SetWindowMaximumSize(window->sdl, maxW > 0 ? maxW : kNoMost, maxH > 0 ? maxH : kNoMost);
}

bool Host_SetIcon(HostWindow* window, const uint8_t* rgba, int32_t w, int32_t h)
{
    if (!window || !rgba || w <= 0 || h <= 0) return false;
    // The surface borrows the caller's pixels, four bytes each in R, G, B, A order with no padding
    // between rows. SDL_SetWindowIcon makes its own copy, so the pixels need not outlive the call.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(rgba), w, h, 32, w * 4,
                                                              SDL_PIXELFORMAT_RGBA32);
    if (!surface) return false;
    SDL_SetWindowIcon(window->sdl, surface);
    SDL_FreeSurface(surface);
    return true;
}

void Host_ShowWindow(HostWindow* window, bool show)
{
    if (!window) return;
    if (show)
        SDL_ShowWindow(window->sdl);
    else
        SDL_HideWindow(window->sdl);
}

void Host_MinimiseWindow(HostWindow* window)
{
    if (window) SDL_MinimizeWindow(window->sdl);
}

void Host_RestoreWindow(HostWindow* window)
{
    if (window) SDL_RestoreWindow(window->sdl);
}

void Host_RaiseWindow(HostWindow* window)
{
    if (window) SDL_RaiseWindow(window->sdl);
}

void Host_SetAlwaysOnTop(HostWindow* window, bool onTop)
{
    if (window) SDL_SetWindowAlwaysOnTop(window->sdl, onTop ? SDL_TRUE : SDL_FALSE);
}

void Host_SetCapture(HostWindow* window, bool capture)
{
    // Capture is a nicety: drivers without it (and the dummy driver) simply
    // refuse.
    if (window) SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

uint32_t Host_GetWindowId(const HostWindow* window)
{
    return window ? window->id : 0;
}

bool Host_GetScreenSize(const HostWindow* window, int32_t* w, int32_t* h)
{
    if (!S().sdlStarted) return false;
    // Without a window the first display is used. The desktop mode is read, so the answer does not
    // follow a temporary mode change.
    int display = window ? SDL_GetWindowDisplayIndex(window->sdl) : 0;
    SDL_DisplayMode mode;
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &mode) != 0) return false;
    if (w) *w = mode.w;
    if (h) *h = mode.h;
    return true;
}

int32_t Host_GetMonitors(HostMonitor* out, int32_t max)
{
    if (!S().sdlStarted) return 0;
    int32_t n = 0;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count && n < max; ++i)
    {
        SDL_DisplayMode mode;
        SDL_Rect r;
        // Only displays whose current mode can be read count.
        if (SDL_GetCurrentDisplayMode(i, &mode) != 0 || SDL_GetDisplayBounds(i, &r) != 0) continue;
        // Skipped displays leave no gap, so a position in out may differ from SDL's display
        // number. The return value counts the entries written, at most max.
        out[n++] = {r.x, r.y, r.w, r.h};
    }
    return n;
}

void Host_WarpMouseGlobal(int32_t x, int32_t y)
{
    if (S().sdlStarted) SDL_WarpMouseGlobal(x, y);
}

float Host_GetDisplayFrequency(const HostWindow* window)
{
    // Zero stands for an unknown rate, and SDL itself also gives 0 when the display does not state
    // one.
    if (!S().sdlStarted) return 0.0f;
    int display = window ? SDL_GetWindowDisplayIndex(window->sdl) : 0;
    SDL_DisplayMode mode;
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0.0f;
    return float(mode.refresh_rate);
}

void Host_SetCursor(HostCursor cursor)
{
    State& s = S();
    if (!s.sdlStarted || cursor >= HostCursor::Count) return;
    if (cursor == HostCursor::None || cursor == HostCursor::None2)
    {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    // Indexed by HostCursor, so the order must follow that enumeration. The entries for None and
    // None2 go unused because the function has returned by then. A value added without an entry
    // would get the arrow, which is SDL's cursor 0.
    static constexpr SDL_SystemCursor kSystem[size_t(HostCursor::Count)] = {
        SDL_SYSTEM_CURSOR_ARROW,     SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_CROSSHAIR,
        SDL_SYSTEM_CURSOR_IBEAM,     SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENS,
        SDL_SYSTEM_CURSOR_SIZENWSE,  SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_ARROW,
        SDL_SYSTEM_CURSOR_WAIT,      SDL_SYSTEM_CURSOR_HAND,     SDL_SYSTEM_CURSOR_NO,
        SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_SIZEALL,
        SDL_SYSTEM_CURSOR_ARROW,
    };
    SDL_Cursor*& c = s.cursors[size_t(cursor)];
    if (!c) c = SDL_CreateSystemCursor(kSystem[size_t(cursor)]);
    // If the cursor could not be created, the previous shape stays and is still shown; creation is
    // tried again on the next call.
    if (c) SDL_SetCursor(c);
    SDL_ShowCursor(SDL_ENABLE);
}

// ---------------------------------------------------------------------------
bool Host_PeekMessage(HostMessage* out)
{
    State& s = S();
    {
        std::unique_lock<std::mutex> lock(s.queueLock);
        if (s.queue.empty())
        {
            // Translating takes the lock for each message it appends.
            lock.unlock();
            PumpSystem();
            lock.lock();
        }
        // Checked again because pumping may have brought nothing, or only events that yield no
        // message.
        if (s.queue.empty()) return false;
        *out = s.queue.front();
        s.queue.pop_front();
    }
    // Done before the caller sees the message, so Host_GetKeyState already agrees with it.
    NoteKeyState(*out);
    return true;
}

void Host_PostMessage(HostWindow* window, uint32_t message, HostWParam wParam, HostLParam lParam)
{
    Push(window, message, wParam, lParam);
}

void Host_PostThreadMessage(uint32_t message, HostWParam wParam, HostLParam lParam)
{
    Push(nullptr, message, wParam, lParam);
}

void Host_PostQuitMessage(int32_t exitCode)
{
    // Going through intptr_t keeps the sign, so an exit code of -1 reads back as -1. The message
    // joins the end of the queue, behind those already waiting.
    Push(nullptr, WM_QUIT, HostWParam(intptr_t(exitCode)), 0);
}

void Host_FlushMessages()
{
    // Pumping first means that input still held by SDL is discarded too. It comes before the lock
    // because Push takes the same one.
    PumpSystem();
    std::lock_guard<std::mutex> lock(S().queueLock);
    S().queue.clear();
}

// Default handling for a message. Its results are queued as new messages and not carried out here:
// Alt+F4 asks for a close, while F4 without the context bit does nothing.
void Host_DefWindowProc(const HostMessage& m)
{
    switch (m.message)
    {
    case WM_SYSKEYDOWN:
        if (m.wParam == VK_F4 && (m.lParam & kKeyContextBit)) Push(m.window, WM_CLOSE, 0, 0);
        break;
    case WM_SYSCHAR:
        // Alt with a character asks for the window menu; the character
        // travels in lParam (Alt+Enter is 13).
        if (m.lParam & kKeyContextBit) Push(m.window, WM_SYSCOMMAND, SC_KEYMENU, HostLParam(m.wParam));
        break;
    default:
        break;
    }
}

int16_t Host_GetKeyState(uint32_t virtualKey)
{
    // The value is -32768, only the top bit of 16, so a key that is down reads as negative. The
    // lock state is not included; Host_GetKeyToggled gives that.
    return KeyIsDown(virtualKey) ? int16_t(0x8000 - 0x10000) : int16_t(0);
}

// ---------------------------------------------------------------------------
void Host_GetCursorPosition(int32_t* x, int32_t* y)
{
    int gx = 0, gy = 0;
    if (S().sdlStarted) SDL_GetGlobalMouseState(&gx, &gy);
    if (x) *x = gx;
    if (y) *y = gy;
}

void Host_WarpMouse(HostWindow* window, int32_t x, int32_t y)
{
    if (window) SDL_WarpMouseInWindow(window->sdl, x, y);
}

bool Host_GetKeyToggled(uint32_t virtualKey)
{
    if (!S().sdlStarted) return false;
    const SDL_Keymod mod = SDL_GetModState();
    switch (virtualKey)
    {
    // 0x90 is Num Lock and 0x14 is Caps Lock, as in kKeyEntries. Any other key, Scroll Lock
    // included, reads as not toggled.
    case 0x90:
        return (mod & KMOD_NUM) != 0;
    case 0x14:
        return (mod & KMOD_CAPS) != 0;
    default:
        return false;
    }
}

void Host_SynthesizeKey(uint32_t virtualKey, bool down)
{
    HostWindow* w = S().window;
    if (!w || virtualKey == 0 || virtualKey > 255) return;
    // No scan code or extended flag is set, so a synthesized VK_SHIFT, VK_CONTROL or VK_MENU is
    // recorded as the left key. The key table changes when the message is taken, not here.
    HostLParam lp = 1;
    if (!down)
        lp |= kKeyPreviousBit | kKeyTransitionBit;
    else if (KeyIsDown(virtualKey))
        lp |= kKeyPreviousBit;
    // A lock key pressed this way toggles its lock, as one typed does, so
    // that the state reads back as the game set it.
    if (down && S().sdlStarted && (virtualKey == 0x90 || virtualKey == 0x14))
        SDL_SetModState(SDL_Keymod(SDL_GetModState() ^ (virtualKey == 0x90 ? KMOD_NUM : KMOD_CAPS)));
    Push(w, down ? WM_KEYDOWN : WM_KEYUP, virtualKey, lp);
}

void Host_GetDisplayDpi(const HostWindow* window, float* dpiX, float* dpiY)
{
    float h = 0.0f, v = 0.0f;
    if (S().sdlStarted)
    {
        const int display = window ? SDL_GetWindowDisplayIndex(window->sdl) : 0;
        if (display < 0 || SDL_GetDisplayDPI(display, nullptr, &h, &v) != 0) h = v = 0.0f;
    }
    // Each axis falls back to 96 on its own, which covers a failed query, a display that reports
    // nothing and SDL not running.
    if (dpiX) *dpiX = h > 0.0f ? h : 96.0f;
    if (dpiY) *dpiY = v > 0.0f ? v : 96.0f;
}
