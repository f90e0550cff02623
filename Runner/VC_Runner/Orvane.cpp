#include "Orvane.h"

#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/GameClock.h"
#include "Files/Base/RValue.h"
#include "Files/Base/ScriptError.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Code/VM_Init.h"
#include "Files/Debug/Debug_Init.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Extension/DLL.h"
#include "Files/Function/Families.h"
#include "Files/Function/Function_Init.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/IO_Init.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Motion/MotionGrid_Init.h"
#include "Files/Networking/Http.h"
#include "Files/Networking/Network_Init.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Init.h"
#include "Files/Option/CommandLine.h"
#include "Files/Option/Option.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Path/Path_Init.h"
#include "Files/Physics/Physics_Init.h"
#include "Files/Room/Room_Init.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Score.h"
#include "Files/Runner/GameChange.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Runner/PrepareGame.h"
#include "Files/Script/Script.h"
#include "Files/Shader/Shader.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/Variable_Registrars.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "Win32/InputHooks.h"
#include "Win32/MainLoop.h"
#include "Win32/Win32.h"
#include "multiplayer/Rollback_Init.h"
#include "wallpaper/Wallpaper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <string>

RunnerGlobals g_RunGlobals;
int32_t g_RunnerExitCode = 0;
bool g_RunnerRestart = false;

namespace
{
// Start time of the run, seconds since the epoch (taken once the game file
// has been read).
int64_t g_RunnerStartTime = 0;
thread_local int t_mainThreadSlot = 0;

void ReleaseCaption(RefCountedString*& caption)
{
    if (caption) caption->Release();
    caption = nullptr;
}

// The application surface and GUI size go back to "none yet" before and
// after every run.
void ResetSurfaces(RunnerGlobals& g)
{
    g.applicationSurface = RunnerGlobals::kNoApplicationSurface;
    g.applicationSurfaceWidth = -1;
    g.applicationSurfaceHeight = -1;
    g.useApplicationSurface = true;
    g.guiWidth = -1;
    g.guiHeight = -1;
    g.guiSizeSet = 0;
    g.guiMaximiseMode = -1;
}

void Step(const char* label)
{
    g_pStartupConsole->Output("%s\n", label);
}

} // namespace

bool g_RunnerUnhandled = false;

void Runner_ReportUnhandled(const char* stage, const char* what)
{
    g_pReleaseConsole->Output("Unhandled exception during %s: %s\n", stage, what ? what : "");
    g_RunnerUnhandled = true;
    g_RunnerExitCode = 1;
    g_GameRunning = false;
}

bool Runner_IsMainThreadSlot()
{
    return t_mainThreadSlot == 1;
}

void Runner_MemoryErrorHook(const char* message, bool)
{
    // The allocator's text ends in a line break; the raise adds its own.
    std::string text = message ? message : "";
    if (!text.empty() && text.back() == '\n') text.pop_back();
    Error_Raise("%s", text.c_str());
}

// ---------------------------------------------------------------------------
// Globals

void Win32_InitGlobals()
{
    RunnerGlobals& g = g_RunGlobals;
    ReleaseCaption(g.scoreCaption);
    ReleaseCaption(g.livesCaption);
    ReleaseCaption(g.healthCaption);
    g.scoreCaption = RefCountedString_New("Score: '");
    g.livesCaption = RefCountedString_New("Lives: ");
    g.healthCaption = RefCountedString_New("Health: ");
    g_GameRunning = false;
    g_QuitRequested = false;
    // A resize still counting down when the last run closed its window is
    // not the new window's.
    Win32_ResetWindowState();
    g.debuggerPaused = false;
    g.transitionKind = 0;
    g.score = 0;
    g.lives = -1;
    g.health = 100.0;
    g.showScore = true;
    g.showScoreChanged = false;
    g.showLives = false;
    g.showHealth = false;
    g.viewCurrent = 0;
    g.cursorSprite = -1;
    g.fileFlag = false;
    g.drawStep = 0;
    g.drawEnabled = true;
    g_Header.gameId = 0;
    ResetSurfaces(g);
}

void Win32_ResetGlobals()
{
    RunnerGlobals& g = g_RunGlobals;
    ReleaseCaption(g.scoreCaption);
    ReleaseCaption(g.livesCaption);
    ReleaseCaption(g.healthCaption);
    g_Win32WindowSettings.caption.clear();
    g_RunnerOptions.gameFile.clear();
    // The game file path, working folder and cached bundle folder.
    SaveArea_Reset();
    std::memset(g_Header.guid, 0, sizeof g_Header.guid);
    g_Header.gameId = 0;
    ResetSurfaces(g);
    GC_CollectAll();
    Run_FreeQueuedObjects();
}

// ---------------------------------------------------------------------------
// Release mode

namespace
{
bool g_Checked = true;
} // namespace

void Runner_SetReleaseMode(bool checked)
{
    g_Checked = checked;
    DS_SetReleaseMode(checked);
    VertexBuilder_SetChecked(checked);
}

bool Runner_IsChecked()
{
    return g_Checked;
}

// ---------------------------------------------------------------------------
// Pre-start

bool Runner_PreStartInit()
{
    MemoryManager::SetOutOfMemoryHandler(&Runner_MemoryErrorHook);
    EmbeddedImage_Init(g_BuiltInImageTable);
    Timing_Init();
    CRC32_InitTable();
    Win32_StartGdiPlus();
    File_CreateTempDirectory();
    Draw_InitCircleTable();
    Wallpaper_StartupHook();
    Window_InitDefaults();
    Particle_Reset();
    Win32_InitGlobals();
    Variable_InitBuiltins(&Variable_RegisterInstanceBuiltins, &Variable_RegisterGlobalBuiltins);
    Path_Reset();
    Score_Init();
    Run_ClearDeferredLists();
    Camera_RegisterBuiltins();
    Win32_ProcessMessages();
    return true;
}

// ---------------------------------------------------------------------------
// Start-up proper

bool Runner_StartUp()
{
    t_mainThreadSlot = 1;
    const RunnerOptions& options = g_RunnerOptions;
    // A headless run collects nothing (as gc_enable(false) would).
    if (options.headless) g_GC.scriptEnable = false;

    Step("Create Error Form");
    Error_CreateForm();
    JobManager_Startup();
    TextureLoadManager_Startup();

    static const char kStars[] = "**********************************************";
    g_pStartupConsole->Output("%s\n", kStars);
    g_pStartupConsole->Output("*  Orvane Runner v%d.%d(%d)[r%d]  *\n", kRunnerVersionMajor,
                              kRunnerVersionMinor, kRunnerVersionBuild, kRunnerVersionRevision);
    g_pStartupConsole->Output("%s\n", kStars);

    switch (RunnerLoadGame_Read())
    {
    case LoadGameStatus::Ok:
        break;
    case LoadGameStatus::NoGameFile:
        // Headless runs end quietly; otherwise, with no way yet to ask for a
        // file, say plainly what is missing.
        if (!options.headless)
            Win32_ShowMessage("No game data: put data.win beside the program or name a file with -game.");
        g_RunnerExitCode = kExitNoGame;
        return false;
    case LoadGameStatus::NotFound:
    {
        char text[1024];
        std::snprintf(text, sizeof text, "Unable to find game!!: %s", g_WAD.gameFile.c_str());
        Win32_ShowMessage(text);
        g_RunnerExitCode = kExitNoGame;
        return false;
    }
    }
    g_RunnerStartTime = int64_t(std::time(nullptr));

    Step("Get Resolution");
    WAD_PreScan(g_WAD.base, g_WAD.size);
    g_Win32WindowSettings.caption = g_Header.displayName;
    g_Win32WindowSettings.headerFlags = g_Header.flags;

    // Libraries options.ini names start before the window and the device.
    DLL_RunPreGraphicsInit();

    Step("Create Window");
    // Headers older than format 8 carry no window size: the block's default.
    const SharedRunnerBlock defaults;
    const int32_t windowW = g_Header.windowWidth ? int32_t(g_Header.windowWidth) : defaults.clientWidth;
    const int32_t windowH = g_Header.windowHeight ? int32_t(g_Header.windowHeight) : defaults.clientHeight;
    // The application surface starts at the game's window size.
    g_RunGlobals.applicationSurfaceWidth = windowW;
    g_RunGlobals.applicationSurfaceHeight = windowH;
    Win32_CreateMainWindow(windowW, windowH);

    Step("Init Graphics");
    if (!Runner_InitGraphics()) return true;

    Step("IO Init");
    IO_Init();

    Step("Process Messages");
    Win32_ProcessMessages();

    Step("Splash!");
    if (!options.headless && Win32_HasSplash())
    {
        const bool interpolation = Graphics_IsInterpolating();
        g_RenderStateManager.SetSamplerLinear(true);
        for (int32_t frame = 0; frame < 5; ++frame)
        {
            Graphics_StartFrame();
            Graphics_Clear(0xFF000000u, 1.0f, 0, 1);
            Win32_DrawSplash(frame);
            Graphics_FinishFrame(true);
            Win32_ProcessMessages();
            Graphics_FlushBatch();
        }
        g_RenderStateManager.SetSamplerLinear(interpolation);
        Win32_DrawSplash(-1);
    }

    Step("Start Frame");
    Graphics_StartFrame();
    Step("Part Create Textures");
    Particle_CreateShapeTextures();
    Step("Debug Init Remote Interface");
    Debug_InitRemoteInterface();
    Step("VM Init");
    VM_Init();
    if (options.wallpaper)
    {
        Step("Wallpaper Network");
        Wallpaper_ConnectHost();
    }

    Step("Create Load Form");
    Step("Do The Work");
    std::srand(unsigned(std::time(nullptr)));
    CRC32_InitTable();
    if (!LoadGameData())
    {
        // A failure, never reported as success: the message reaches the
        // user whatever the logs do, and the run ends with a failing status.
        g_pDebugConsole->Output("Failed to load the game\n");
        std::fputs("Failed to load the game\n", stderr);
        g_RunnerExitCode = kExitNoGame;
        return false;
    }

    g_pReleaseConsole->Output("Variable_Global_Init()\n");
    Variable_Global_Init();
    g_pReleaseConsole->Output("PrepareGame()\n");
    if (PrepareGame())
    {
        g_pReleaseConsole->Output("Run_Start\n");
        Run_Start();
        AudioInterface_SendSystemStatus();
    }
    return true;
}

// ---------------------------------------------------------------------------
// Built-in functions, by category; the order gives them their ids.

const BuiltinCategory* Runner_BuiltinCategories(size_t* count)
{
    *count = std::size(kBuiltinFamilies);
    return kBuiltinFamilies;
}

void Runner_RegisterBuiltinFunctions()
{
    // The runtime's own "@@" helpers come first; compiled code binds them by name.
    JS_RegisterInternalFunctions();
    size_t count = 0;
    const BuiltinCategory* categories = Runner_BuiltinCategories(&count);
    for (const BuiltinCategory& c : std::span(categories, count))
    {
        g_pStartupConsole->Output("%s", c.label);
        for (auto r : c.registrars)
            if (r) r();
    }
    g_pStartupConsole->Output("Fini\n");
}

// ---------------------------------------------------------------------------
// Game preparation

void Game_Prepare()
{
    if (g_Header.newGeneration)
    {
        Draw_SetColourWord(Draw_GetDefaultColour());
        g_GameClock.SetFPS(g_Header.gameSpeed);
    }
    RunnerGlobals& g = g_RunGlobals;
    g.lives = -1;
    g.score = 0;
    g.drawStep = 0;
    g.transitionKind = 0;
    g.cursorSprite = -1;
    Window_SetCursor(g_Win32InputHooks.cursorOption() > 0 ? 0 : -1);
}

// ---------------------------------------------------------------------------
// End of the loop, shutdown and restart

namespace
{
void EndOfLoop()
{
    IO_Shutdown();
    Profiler_DumpIfEnabled();
}

void FreeGameState()
{
    // Dialogs and requests still pending belong to the game that ends.
    InputQuery_Reset();
    // Request threads write their entries and header maps: they end first.
    HTTP_Shutdown();
    HTTP_FreeRequests();
    Gesture_Shutdown();
    Function_Shutdown();
    Wallpaper_Shutdown();
    Network_Shutdown();
    Sequence_FreeAll();
    Score_Save();
    Function_Free();
    MotionGrid_FreeAll();
    MotionPlanning_Reset();
    Path_FreeAll();
    TimeSource_Shutdown();
    Room_FreeAll();
    Instance_DeleteAll();
    Physics_Shutdown();
    Run_FreePersistentLists();
    ObjectLists_Free();
    Object_FreeAll();
    Object_ShutdownHook();
}

void FreeAssets()
{
    Particle_Shutdown();
    Sprite_ShutdownDrawing();
    Sprite_Shutdown();
    File_DeleteTempDirectory();
    VertexFormat_FreeAll();
    VertexBuffer_FreeAll();
    Graphics_RemoveDeviceResetHook();
    Background_Shutdown();
    // Slots free their device textures while the device still exists.
    Texture_Shutdown();
    TextureGroup_Clear();
    Shader_FreeAll();
    Script_Free();
    Variable_Free();
    Font_Shutdown();
    Text_Shutdown();
    Draw_ResetState();
    File_CloseAll();
    TimeLine_FreeAll();
    Variable_FreeNameTables();
    Profiler_Free();
    AudioInterface_Shutdown();
    Graphics_Shutdown();
}

void FreeWindow()
{
    if (HostWindow* window = Win32_GetMainWindow()) Win32_DestroyMainWindow(window);
    Win32_ShutdownGdiPlus();
}

// Last, once nothing that holds collected objects is left.
void FreeCollected()
{
    Buffer_FreeAll();
    GC_Reset();
    // The unhandled-exception handler and a pending exception name objects of
    // this game: a next game in the process must not find them.
    Exception_Reset();
    DS_FreeAll();
    GC_CollectAll();
    GC_ResetGenerations();
    // Joined last, so what its final pass freed is gone before exit.
    GC_StopThread();
    // The objects kept for reuse go too: a next game in the process starts
    // from nothing of this one.
    ObjectModel_DeletePooledObjects();
}
} // namespace

void Runner_EndOfLoop()
{
    Runner_Guarded("the end of the main loop", EndOfLoop);
}

void Runner_Shutdown()
{
    Runner_Guarded("shutdown of the game state", FreeGameState);
    Runner_Guarded("shutdown of the assets", FreeAssets);
    Runner_Guarded("shutdown of the window", FreeWindow);
    Runner_Guarded("shutdown of the collector", FreeCollected);
    // The game file is read again by the next run.
    WAD_Free();
}

void Runner_PrepareRestart()
{
    g_RunnerRestart = false;
    std::vector<std::string> next = Runner_TakeExitCommandLine();
    if (next.empty()) return;
    // A fatal error that ended this game must not silence the next one's.
    g_FatalErrorReported = false;
    // The next run parses only "-game" and X, as two tokens.
    Win32_SetCommandLine(std::move(next));
    g_RunnerRestart = true;
    // The save prefix and project name belong to the game that ended.
    SaveArea_Reset();
    g_Header.projectName.clear();
}
