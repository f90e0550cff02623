#pragma once
#include <cstdint>

// The main window and its message queue. The engine is written against the
// window-procedure model: messages with an id, a wParam and an lParam, taken
// one at a time from a queue and handed to a procedure. This layer turns the
// system's window events into exactly those messages so that engine code
// never sees the windowing library.

using HostWParam = uintptr_t;
using HostLParam = intptr_t;

struct HostWindow; // opaque

// One queued message. A thread message has no window.
struct HostMessage
{
    HostWindow* window = nullptr;
    uint32_t message = 0;
    HostWParam wParam = 0;
    HostLParam lParam = 0;
};

// Message ids (values as the engine's window procedure expects them).
enum : uint32_t
{
    WM_NULL = 0x0000,
    WM_DESTROY = 0x0002,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_ERASEBKGND = 0x0014,
    WM_ACTIVATEAPP = 0x001C,
    WM_SETCURSOR = 0x0020,
    WM_GETMINMAXINFO = 0x0024,
    WM_NCACTIVATE = 0x0086,
    WM_NCLBUTTONUP = 0x00A2,
    WM_NCRBUTTONUP = 0x00A5,
    WM_NCMBUTTONUP = 0x00A8,
    WM_NCXBUTTONUP = 0x00AC,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
    WM_SYSCHAR = 0x0106,
    WM_SYSCOMMAND = 0x0112,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MOUSEWHEEL = 0x020A,
    WM_XBUTTONDOWN = 0x020B,
    WM_XBUTTONUP = 0x020C,
    WM_SIZING = 0x0214,
    WM_DEVICECHANGE = 0x0219,
    WM_EXITSIZEMOVE = 0x0232,
    WM_POINTERUPDATE = 0x0245,
    WM_POINTERDOWN = 0x0246,
    WM_POINTERUP = 0x0247,
    WM_IME_NOTIFY = 0x0282,
    WM_USER = 0x0400,
};

// Parameter values carried by the messages above.
enum : uint32_t
{
    SIZE_RESTORED = 0,
    SIZE_MINIMIZED = 1,
    SIZE_MAXIMIZED = 2,
    WA_INACTIVE = 0,
    WA_ACTIVE = 1,
    HTCLIENT = 1,
    SC_KEYMENU = 0xF100,
    IMN_OPENCANDIDATE = 5,
    MK_LBUTTON = 0x0001,
    MK_RBUTTON = 0x0002,
    MK_SHIFT = 0x0004,
    MK_CONTROL = 0x0008,
    MK_MBUTTON = 0x0010,
    MK_XBUTTON1 = 0x0020,
    MK_XBUTTON2 = 0x0040,
    XBUTTON1 = 1,
    XBUTTON2 = 2,
    WHEEL_DELTA = 120,
};

// Virtual-key codes the engine names directly.
enum : uint32_t
{
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_F1 = 0x70,
    VK_F4 = 0x73,
    VK_F10 = 0x79,
    VK_LSHIFT = 0xA0,
    VK_RSHIFT = 0xA1,
    VK_LCONTROL = 0xA2,
    VK_RCONTROL = 0xA3,
    VK_LMENU = 0xA4,
    VK_RMENU = 0xA5,
};

// Bits of a key message's lParam.
constexpr HostLParam kKeyExtendedBit = HostLParam(1) << 24;
constexpr HostLParam kKeyContextBit = HostLParam(1) << 29;  // Alt held
constexpr HostLParam kKeyPreviousBit = HostLParam(1) << 30; // key was already down
constexpr HostLParam kKeyTransitionBit = HostLParam(1) << 31;

constexpr uint16_t Host_LoWord(uintptr_t v)
{
    return uint16_t(v & 0xFFFF);
}
constexpr uint16_t Host_HiWord(uintptr_t v)
{
    return uint16_t((v >> 16) & 0xFFFF);
}
constexpr HostLParam Host_MakeLParam(int32_t lo, int32_t hi)
{
    return HostLParam(uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16));
}

// ---------------------------------------------------------------------------
// Start and stop the windowing layer (video and event subsystems). Init is
// idempotent; false when the system has no usable video driver.
bool Host_InitWindowing();
void Host_ShutdownWindowing();
// Called when the connection to the display is lost, before the process
// ends with exit code 1 (exit handlers do not run: the caller stops what
// runs on other threads and removes what must not be left behind).
void Host_SetDisplayLostHandler(void (*handler)());

enum class HostWindowStyle : uint8_t
{
    Windowed,   // caption, close and minimise
    Resizable,  // caption, sizing border, minimise and maximise
    Borderless, // no decorations
    FullScreen, // the whole display
};

struct HostWindowDesc
{
    const char* className = ""; // a label only
    const char* title = "";
    int32_t width = 640; // client size
    int32_t height = 480;
    int32_t x = INT32_MIN; // outer position; INT32_MIN centres the window
    int32_t y = INT32_MIN;
    HostWindowStyle style = HostWindowStyle::Windowed;
    bool visible = true;
    bool openGL = false; // the window will carry an OpenGL context
};

// Creates the window and queues its first WM_SIZE. Null on failure. A window
// asked with openGL on a system without OpenGL is made without it (the
// graphics device then finds no context and the engine runs without one).
HostWindow* Host_CreateWindow(const HostWindowDesc& desc);
// The windowing library's own window, for the host's graphics device only.
void* Host_GetNativeWindow(const HostWindow* window);
// The system's own handle of the window, for native extensions: the X11
// window id, the Wayland surface, or else the windowing library's window.
uintptr_t Host_GetSystemWindowHandle(const HostWindow* window);
// Index of the display that holds the window (-1 when unknown).
int32_t Host_GetWindowDisplay(const HostWindow* window);
// Whether the window is shown (not hidden).
bool Host_IsWindowShown(const HostWindow* window);
// Destroys the window. Messages still queued for it are dropped; the caller
// runs its own WM_DESTROY handling first, as the system would send it.
void Host_DestroyWindow(HostWindow* window);
// The one main window, or null.
HostWindow* Host_GetMainWindow();
void Host_SetTitle(HostWindow* window, const char* utf8);
// A change between the windowed styles keeps the client area where it is.
void Host_SetStyle(HostWindow* window, HostWindowStyle style);
HostWindowStyle Host_GetStyle(const HostWindow* window);
// The client size as the window system has it (which can differ from the
// size last asked for, when nothing honoured the request).
void Host_GetClientSize(const HostWindow* window, int32_t* w, int32_t* h);
// Outer size including the decorations the system reports (the client size
// when it reports none).
void Host_GetWindowSize(const HostWindow* window, int32_t* w, int32_t* h);
void Host_GetBorderSize(const HostWindow* window, int32_t* top, int32_t* left, int32_t* bottom,
                        int32_t* right);
// Puts the client area's top-left corner at a screen point.
void Host_SetWindowPosition(HostWindow* window, int32_t x, int32_t y);
void Host_SetClientSize(HostWindow* window, int32_t w, int32_t h);
// Client-size limits; a value of 0 or less means no limit.
void Host_SetSizeLimits(HostWindow* window, int32_t minW, int32_t minH, int32_t maxW, int32_t maxH);
// Icon from 32-bit pixels, bytes R, G, B, A in memory order, rows top first.
bool Host_SetIcon(HostWindow* window, const uint8_t* rgba, int32_t w, int32_t h);
void Host_ShowWindow(HostWindow* window, bool show);
void Host_MinimiseWindow(HostWindow* window);
void Host_RestoreWindow(HostWindow* window);
void Host_RaiseWindow(HostWindow* window);
void Host_SetAlwaysOnTop(HostWindow* window, bool onTop);
// Mouse capture keeps button and motion events coming while the pointer is
// outside the window.
void Host_SetCapture(HostWindow* window, bool capture);
uint32_t Host_GetWindowId(const HostWindow* window);
// The client area's position on the desktop; screen to client coordinates.
void Host_GetWindowPosition(const HostWindow* window, int32_t* x, int32_t* y);
void Host_ScreenToClient(const HostWindow* window, int32_t* x, int32_t* y);

// Size of the display that holds the window (or the first display).
bool Host_GetScreenSize(const HostWindow* window, int32_t* w, int32_t* h);
// The monitors attached to the desktop, in the system's order: position and
// size of each; at most max are written, the count is returned.
struct HostMonitor
{
    int32_t x, y, w, h;
};
int32_t Host_GetMonitors(HostMonitor* out, int32_t max);
// Moves the cursor to a screen point.
void Host_WarpMouseGlobal(int32_t x, int32_t y);
// Refresh rate of the current display mode, 0 when unknown.
float Host_GetDisplayFrequency(const HostWindow* window);

// The cursors of the engine's cursor table, in its order.
enum class HostCursor : uint8_t
{
    Arrow,
    None,
    Cross,
    IBeam,
    SizeNESW,
    SizeNS,
    SizeNWSE,
    SizeWE,
    UpArrow,
    Wait,
    Hand,
    No,
    AppStarting,
    Help,
    SizeAll,
    None2,
    Count
};
void Host_SetCursor(HostCursor cursor);

// ---------------------------------------------------------------------------
// The message queue of the main thread.

// Takes the next message (window messages and thread messages in the order
// they were posted; system events are translated when the queue runs dry).
// False when nothing is pending.
bool Host_PeekMessage(HostMessage* out);
// Appends a message for a window, or a thread message when window is null.
// Safe from any thread.
void Host_PostMessage(HostWindow* window, uint32_t message, HostWParam wParam, HostLParam lParam);
void Host_PostThreadMessage(uint32_t message, HostWParam wParam, HostLParam lParam);
// Posts WM_QUIT with the exit code as wParam.
void Host_PostQuitMessage(int32_t exitCode);
// Drops every pending message (between runs of the engine).
void Host_FlushMessages();
// The system's default processing of a window message: Alt+F4 closes the
// window, Alt with a character opens the window menu (Alt+Enter included).
void Host_DefWindowProc(const HostMessage& message);

// Key state as of the last key message taken from the queue: bit 15 set when
// the key is down (the engine tests it as "< 0" of the 16-bit value).
int16_t Host_GetKeyState(uint32_t virtualKey);

// ---------------------------------------------------------------------------
// Input services of the system.

// The cursor position on the desktop (0, 0 without a windowing system).
void Host_GetCursorPosition(int32_t* x, int32_t* y);
// Moves the cursor to a client point of the window.
void Host_WarpMouse(HostWindow* window, int32_t x, int32_t y);
// Whether a toggle key (Num Lock, Caps Lock, Scroll Lock) is on.
bool Host_GetKeyToggled(uint32_t virtualKey);
// Makes the system report a key going down or up, as if it were typed: the
// key message reaches the window procedure through the queue.
void Host_SynthesizeKey(uint32_t virtualKey, bool down);
// Horizontal and vertical dots per inch of the display that holds the window;
// 96 when the system gives none.
void Host_GetDisplayDpi(const HostWindow* window, float* dpiX, float* dpiY);
