#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Host/Window.h"

// The program's tie to the desktop: the main window, its procedure, the
// thread messages that carry input, and the message pump of the main thread.

// ---------------------------------------------------------------------------
// The block of window and input state shared with a runner started by a game
// change (Files/Runner/GameChange.h): shared memory made or adopted at
// pre-start, a process-local copy when that fails. Little-endian, fixed
// offsets: another process reads it.
struct SharedRunnerBlock
{
    // Client size: the window's at creation, then what the graphics resize
    // gives it (the monitor's in full screen). Every window-size reader uses it.
    int32_t clientWidth = 640;
    int32_t clientHeight = 480;
    // Outer size with the frame, as the window was created.
    int32_t windowWidth = 640;
    int32_t windowHeight = 480;
    int32_t minWidth = -1;
    int32_t maxWidth = -1;
    int32_t minHeight = -1;
    int32_t maxHeight = -1;
    uint8_t hasFocus = 1;
    uint8_t fullScreen = 0;
    uint8_t inFullScreenState = 0;
    uint8_t reserved0[5] = {};
    uint64_t window = 0;
    uint32_t inputThread = 0;
    uint8_t reserved1[4] = {};
};
static_assert(sizeof(SharedRunnerBlock) == 56, "shared between processes; the layout is fixed");
static_assert(offsetof(SharedRunnerBlock, minWidth) == 16 && offsetof(SharedRunnerBlock, hasFocus) == 32 &&
                  offsetof(SharedRunnerBlock, window) == 40 && offsetof(SharedRunnerBlock, inputThread) == 48,
              "shared between processes; the layout is fixed");

SharedRunnerBlock& Win32_GetSharedRunnerBlock();
// This runner owns the window / handles its own input (both true until a
// game change hands them on).
extern bool g_RunnerOwnsWindow;
extern bool g_RunnerHandlesOwnInput;
// Sends a thread message to the runner that handles input, through the
// channel a game change opened; false (dropped) when there is none or it is
// full.
bool Win32_PostToInputThread(uint32_t message, HostWParam wParam, HostLParam lParam);

// The runner's own thread messages: the window procedure's input, handed to
// whichever runner handles input (this one, or a game change's successor),
// and the window's size reports.
enum : uint32_t
{
    kRunnerKeyDown = WM_USER,       // key; modifiers (alt 2, control 4) and the repeat bit 1
    kRunnerKeyUp = WM_USER + 1,     // key; modifiers
    kRunnerMouseDown = WM_USER + 2, // button; the position
    kRunnerMouseUp = WM_USER + 3,   // button; the position
    kRunnerSize = WM_USER + 4,      // a size the system reports (WM_SIZE's parameters)
    kRunnerSizingEnd = WM_USER + 5, // the player let go of the window's frame
};

// ---------------------------------------------------------------------------
// Settings that the data file's header and options give the window; start-up
// fills them before the window is made.
enum : uint32_t
{
    kHeaderFullScreen = 0x0001,
    kHeaderKeepAspect = 0x0010,
    kHeaderShowCursor = 0x0020,
    kHeaderResizable = 0x0040,
    kHeaderBorderless = 0x4000,
};
struct Win32WindowSettings
{
    uint32_t headerFlags = 0;
    std::string caption;
};
extern Win32WindowSettings g_Win32WindowSettings;

// A window-size change waiting for the frame tick: after a change the
// countdown starts at 10 and the display is reset when it runs out.
struct Win32DisplayReset
{
    bool windowSizeChanged = false;
    int32_t newWidth = -1;
    int32_t newHeight = -1;
    int32_t countdown = 0;
    // The size came from the player sizing the window, not from a script:
    // the window keeps its place instead of being centred.
    bool sizedByUser = false;
};
extern Win32DisplayReset g_DisplayReset;

// Game state flags the pump and the window procedure act on.
extern bool g_GameRunning;
extern bool g_QuitRequested;

// ---------------------------------------------------------------------------
// The main thread: the message pump runs only there.
void Win32_RecordMainThread();
bool Win32_IsMainThread();

// Client size after fitting it to the screen: wider than the screen shrinks
// to its width, taller than the usable height (less the caption and frame of
// a bordered window) shrinks to that, each keeping the aspect when asked.
void Win32_FitClientSize(int32_t* w, int32_t* h, int32_t screenW, int32_t screenH, bool keepAspect,
                         bool borderless);

// Registers and creates the main window with the given client size. Without
// a window (creation failed, no video) start-up carries on.
void Win32_CreateMainWindow(int32_t clientWidth, int32_t clientHeight);
// Runs the window's destroy handling and destroys it.
void Win32_DestroyMainWindow(HostWindow* window);
HostWindow* Win32_GetMainWindow();
// The style the window has when it is not full screen: bordered (resizable
// when the header says so) or borderless, as window_set_showborder last left
// it (the header's borderless flag at first).
HostWindowStyle Win32_GetWindowedStyle();
// The icon for the window: 32-bit RGBA pixels, rows top first. Copied.
void Win32_SetIconImage(const uint8_t* rgba, int32_t w, int32_t h);
// Applies the shared block's minimum and maximum client size to the window.
void Win32_ApplySizeLimits();
// Current cursor (one of the 16 of the table) and the cursor id (0 shown,
// -1 hidden).
void Win32_SetCursor(HostCursor cursor);
int32_t Win32_GetCursorId();
HostCursor Win32_GetCurrentCursor();

HostLParam Win32_WindowProc(HostWindow* window, uint32_t message, HostWParam wParam, HostLParam lParam);
void Win32_HandleThreadMessage(uint32_t message, HostWParam wParam, HostLParam lParam);
// Pumps all pending messages (main thread only).
void Win32_ProcessMessages();
// Makes the precise sleep pump messages while it spins.
void Win32_InstallMessagePump();
void Win32_PostKeyDown(uint32_t virtualKey, uint8_t repeat);
void Win32_PostKeyUp(uint32_t virtualKey);
void Win32_PostQuit();
void Win32_BringWindowToFront();
// Clears the window procedure's per-run state (capture count, sizing).
void Win32_ResetWindowState();

// ---------------------------------------------------------------------------
// The executable's folder, with a trailing "/".
std::string Win32_GetProgramFolder();

// Turns files named like "gfx@big@ship" in the folder into gfx/big/ship,
// creating the folders. Returns how many files were moved.
int Win32_RestoreFolders(const char* folder);

// Installs the crash handler when the command line asks for one.
void Win32_InstallCrashHandling();
// The run-time library's fatal-error hook: writes "Error type %d at %s line
// %d in %s" (type, file, line, message) to standard output and exits with 1.
void Win32_FatalErrorHandler(int32_t type, const char* file, int32_t line, const char* message);
// What std::terminate runs once crash handling is installed: the fatal-error
// hook with the uncaught exception's text.
void Win32_TerminateHandler();
constexpr int32_t kFatalUncaughtException = 1;
