#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>

struct RefCountedString;

// The engine's main module: one run of the engine between command-line
// parsing and the next pass of the restart loop. A run is pre-start
// initialisation, start-up proper, the main loop (the program entry's),
// the end-of-loop step, shutdown and the restart decision.

// The runner's version, shown in the start-up banner.
constexpr int32_t kRunnerVersionMajor = 1;
constexpr int32_t kRunnerVersionMinor = 0;
constexpr int32_t kRunnerVersionBuild = 0;
constexpr int32_t kRunnerVersionRevision = 0;

// Legacy game globals of the score display and the run. Win32_InitGlobals
// sets them before every run.
struct RunnerGlobals
{
    // Captions of the score display, each a counted text of reference 1.
    RefCountedString* scoreCaption = nullptr;  // "Score: '"
    RefCountedString* livesCaption = nullptr;  // "Lives: "
    RefCountedString* healthCaption = nullptr; // "Health: "
    bool debuggerPaused = false;
    int32_t transitionKind = 0;
    int32_t score = 0;
    int32_t lives = -1;
    double health = 100.0;
    bool showScore = true;
    bool showScoreChanged = false;
    bool showLives = false;
    bool showHealth = false;
    int32_t viewCurrent = 0;
    int32_t cursorSprite = -1;
    bool fileFlag = false;   // a flag of the file built-ins
    int32_t drawStep = 0;    // the step counter read by the room draw
    bool drawEnabled = true; // the game step draws and presents
    // The application surface and the GUI size.
    uint32_t applicationSurface = kNoApplicationSurface;
    int32_t applicationSurfaceWidth = -1;
    int32_t applicationSurfaceHeight = -1;
    bool useApplicationSurface = true;
    int32_t guiWidth = -1;
    int32_t guiHeight = -1;
    int32_t guiSizeSet = 0;
    int32_t guiMaximiseMode = -1;
    // The GUI transform's scales and offsets (2147483648 centres) and whether
    // the drawing code uses it; the automatic draw of the application surface
    // and the size remembered when it was switched off.
    float guiScaleX = 1.0f, guiScaleY = 1.0f;
    float guiOffsetX = 2147483648.0f, guiOffsetY = 2147483648.0f;
    bool guiTransformInUse = false;
    bool applicationSurfaceAutoDraw = true;
    int32_t applicationSurfaceRememberedWidth = -1;
    int32_t applicationSurfaceRememberedHeight = -1;

    static constexpr uint32_t kNoApplicationSurface = 0xFEEEDEAD;
};
extern RunnerGlobals g_RunGlobals;

// The process exit code: 0 unless game_end, an unhandled-exception handler
// or a fatal failure set another.
extern int32_t g_RunnerExitCode;
// Set when another pass of the restart loop follows this run (-exit).
extern bool g_RunnerRestart;

// Set once a script exception escaped a stage of a run: the process ends
// (exit code 1) when that run is freed, whatever -exit asked for.
extern bool g_RunnerUnhandled;
// Reports an exception that escaped a stage as unhandled.
void Runner_ReportUnhandled(const char* stage, const char* what);
// Runs one stage of a run so that an exception thrown by it is reported as
// unhandled instead of unwinding the program entry. False when one was.
template <typename F> bool Runner_Guarded(const char* stage, F&& f)
{
    try
    {
        f();
        return true;
    }
    catch (const std::exception& e)
    {
        Runner_ReportUnhandled(stage, e.what());
        return false;
    }
}

// True on the thread that ran start-up (the main thread's slot holds 1).
bool Runner_IsMainThreadSlot();

// Pre-start initialisation: module tables that exist before any game data.
// Always true.
bool Runner_PreStartInit();
// Start-up proper: job system, game file, window, graphics, virtual machine,
// game data, first room. Returns early when graphics cannot start (the game
// is then not running, so the main loop ends at once). False when there is
// no game data or it cannot be loaded: the process then shuts the run down
// and exits with g_RunnerExitCode (1).
bool Runner_StartUp();
// The engine's checking mode (on at start): with it, ds_grid_set, ds_grid_get
// and the vertex-building built-ins check their arguments.
void Runner_SetReleaseMode(bool checked);
bool Runner_IsChecked();
// After the main loop: input shutdown and the profiler dump.
void Runner_EndOfLoop();
// Frees the run.
void Runner_Shutdown();
// The restart decision: with -exit X the next pass runs X (g_RunnerRestart).
void Runner_PrepareRestart();
// The built-in categories in registration order (the order gives every
// built-in its id); each runs up to three registrars.
struct BuiltinCategory
{
    const char* label;
    void (*registrars[3])();
};
const BuiltinCategory* Runner_BuiltinCategories(size_t* count);
// All built-in function families in category order (the header pre-pass).
void Runner_RegisterBuiltinFunctions();
// The memory manager's allocation-failure hook: a script error.
void Runner_MemoryErrorHook(const char* message, bool fatal);
// The game step of PrepareGame: speed, run counters, colour and cursor.
void Game_Prepare();

void Win32_InitGlobals();
void Win32_ResetGlobals();
