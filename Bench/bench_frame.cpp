// Whole frames through Run_FrameTick with no timed wait: an empty room, and a
// room of 10,000 instances whose object has a compiled Step event. The Step
// pass alone (Event_DispatchStep) is timed on the same room, so that the
// engine's own cost per frame beyond the events (the other phases' walks, the
// previous positions and animation, motion, the outside-room pass, the
// deferred work, the collection slice) is the difference of the two.
//
// The drawn case (needs a display: run under Xvfb) draws a 1280 x 720 room of
// 10,000 sprite instances over a 256 x 256 tilemap through the OpenGL device
// in a window, presenting each frame, and reports the share of the frame the
// room's draw takes (from the "Draw" piece of the frame to the next piece).
#include "DataFile/Writer.h"
#include "Files/Background/Background.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Code/Code.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"
#include "Orvane.h"
#include "Win32/Win32.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// Two scene types set up the engine's global state in their constructors and tear it down in their
// destructors, so the timed loops hold nothing but the frame or Step call. That state is
// process-wide, so one scene must be gone before the next is built. Step calls are counted here
// and draw time is gathered through a trace callback; this count is not reset between runs, so the
// "steps" counter is a running total for the process.
int64_t g_Steps = 0;

void StepEvent(CInstance* self, CInstance*)
{
    ++g_Steps;
    benchmark::DoNotOptimize(self);
}

// The handler is stored as a plain void (*)() and has to be cast back to the (self, other)
// signature before it is called.
CompiledFunctionEntry g_Entry{"tsl_Object_oBall_Step_0", reinterpret_cast<void (*)()>(&StepEvent), nullptr};

// One object with a Step event and n instances of it in the current room.
struct Scene
{
    CRoom* room = new CRoom();
    explicit Scene(int n)
    {
        Timing_Init();
        // The destructor leaves the global object in place, so a later scene in the same process
        // reuses it.
        if (!g_pGlobal) ObjectModel_CreateGlobal();
        g_pCompiledFunctions = &g_Entry;
        g_CompiledFunctionCount = 1;
        Object_InitTable();
        auto* def = new CObjectDef(0);
        auto event = std::make_unique<CEvent>();
        event->LoadCode(0);
        // The event map gets a raw pointer while m_ownEvents takes ownership. The insert has to
        // come before the move, because event is null afterwards.
        def->m_events.Insert(Event_Key(EV_STEP, 0), event.get());
        def->m_ownEvents.push_back(std::move(event));
        Object_Insert(def);
        g_ObjectCount = 1;
        Object_PrepareAll();
        ObjectLists_Build();
        room->m_speed = 60;
        Room_SetCurrent(room);
        // Since 300 divides 600, the positions repeat every 600 instances: instance 700 lands on
        // (100, 100), as instance 100 does. With 10,000 instances, 16 or 17 share each spot.
        for (int i = 0; i < n; ++i)
            room->AddNewInstance(float(i % 600), float(i % 300), 0);
        g_FrameTiming.timedWaits = false;
        g_GameRunning = true;
        PendingRoom = PENDING_ROOM_NONE;
    }
    ~Scene()
    {
        g_GameRunning = false;
        // The room stops being the current one before it is deleted, so the global never points at
        // freed memory.
        Room_SetCurrent(nullptr);
        delete room;
        Object_FreeAll();
        ObjectLists_Free();
        Instance_DeleteAll();
        Code_FreeTable();
        g_pCompiledFunctions = nullptr;
        g_CompiledFunctionCount = 0;
    }
};

void BM_FrameEmptyRoom(benchmark::State& state)
{
    Scene scene(0);
    // The scene is built before the loop and destroyed after it, so neither is part of the
    // measured time.
    for (auto _ : state)
        Run_FrameTick();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameEmptyRoom);

void BM_Frame10000Instances(benchmark::State& state)
{
    Scene scene(10000);
    for (auto _ : state)
        Run_FrameTick();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["steps"] = double(g_Steps);
}
BENCHMARK(BM_Frame10000Instances)->Unit(benchmark::kMicrosecond);

// The Step events alone, on the same room.
void BM_StepPass10000Instances(benchmark::State& state)
{
    Scene scene(10000);
    for (auto _ : state)
        Event_DispatchStep(0);
}
BENCHMARK(BM_StepPass10000Instances)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// The drawn case

int64_t g_DrawStart = 0, g_DrawTotal = 0;

// Any piece closes an open draw interval, and only "Draw" opens one. With "Draw" at 1000 ns and
// the next piece at 5000 ns, 4000 is added. Closing comes first, so two "Draw" pieces in a row
// count as two intervals; a g_DrawStart of 0 means none is open.
void Trace(const char* piece)
{
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (g_DrawStart)
    {
        g_DrawTotal += now - g_DrawStart;
        g_DrawStart = 0;
    }
    if (std::strcmp(piece, "Draw") == 0) g_DrawStart = now;
}

// An early return from the constructor leaves ok false but still yields a complete object, so the
// destructor runs and must cope with a null room or window.
struct DrawnScene
{
    std::vector<uint8_t> data;
    CRoom* room = nullptr;
    HostWindow* window = nullptr;
    int32_t texture = -1;
    bool ok = false;

    DrawnScene()
    {
        Timing_Init();
        if (!g_pGlobal) ObjectModel_CreateGlobal();
        // A data file with one object and a tileset of ten 16 x 16 tiles.
        DataFile::Writer w;
        DataFile::Header h;
        h.projectName = "BenchFrame";
        w.AddHeader(h);
        std::vector<DataFile::Ref> entries;
        w.AddTexturePages({{0, 0, 160, 16, 0, 0, 160, 16, 160, 16, 0}}, &entries);
        DataFile::TilesetDef t;
        t.name = "tTiles";
        t.entry = 0;
        t.tileWidth = t.tileHeight = 16;
        t.columns = 10;
        t.framesPerTile = 1;
        t.tileCount = 10;
        // With one frame per tile, the table maps each of the ten tiles to itself.
        for (uint32_t i = 0; i < 10; ++i)
            t.frames.push_back(i);
        w.AddTilesets({t}, 2, entries);
        std::vector<std::optional<DataFile::ObjectDef>> o(1);
        o[0] = DataFile::ObjectDef{};
        o[0]->name = "oSprite";
        w.AddObjects(o, 15);
        data = w.Build();
        WAD_PreScan(data.data(), uint32_t(data.size()));
        if (!WAD_ProcessChunks(data.data(), uint32_t(data.size()))) return;
        ObjectLists_Build();

        // The final 1 overwrites a value already in the environment; it has to be set before the
        // window is created to take effect.
        setenv("SDL_VIDEODRIVER", "x11", 1);
        Win32_CreateMainWindow(1280, 720);
        window = Win32_GetMainWindow();
        if (!window || !Runner_InitGraphics() || !g_pGraphicsDevice) return;
        // Waiting for the display's refresh would cap the frame rate and hide the real cost of a
        // frame.
        g_FrameTiming.verticalSync = false;
        g_FrameTiming.timedWaits = false;

        std::vector<uint32_t> pixels(160 * 16);
        // A multiplicative hash gives neighbouring pixels different colours, and the OR forces the
        // top byte to 255: pixel 1 becomes 0xFF9E3779.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        texture = Texture_CreateFromData(160, 16, reinterpret_cast<const uint8_t*>(pixels.data()),
                                         uint32_t(pixels.size() * 4), 6);
        // The tileset is switched from its page entry to the texture just made, whose 160 x 16
        // pixels hold the ten tiles side by side.
        CBackground* tiles = Background_Get(0);
        tiles->m_pTPE = nullptr;
        tiles->m_textureId = texture;
        tiles->m_width = 160;
        tiles->m_height = 16;

        const int32_t sprite = Sprite_CreateNew();
        std::vector<uint32_t> image(16 * 16, 0xFF40C0FFu);
        Sprite_Get(sprite)->LoadFromImageData(image.data(), 16, 16, 1, 1, false, false, 8, 8, false);

        room = new CRoom();
        room->m_width = 1280;
        room->m_height = 720;
        room->m_speed = 60;
        Room_SetCurrent(room);
        CLayer* layer = Layer_CreateNamed(room, 100, "Tiles");
        auto* map = static_cast<CLayerTilemapElement*>(Layer_NewElement(LAYER_ELEMENT_TILEMAP));
        map->m_tilesetIndex = 0;
        Tilemap_Resize(map, 256, 256);
        // Values run from 1 to 9, so 0 is never written. As 256 % 9 is 4, each row starts four
        // values further on: the first cell of row 1 holds 5.
        for (int32_t i = 0; i < 256 * 256; ++i)
            map->m_pTiles[i] = uint32_t(1 + i % 9);
        Layer_AddElement(room, layer, map, true);
        for (int32_t i = 0; i < 10000; ++i)
        {
            // The steps 37 and 53 share no factor with 1280 and 720, so a position repeats only
            // after 11,520 instances and all 10,000 differ. Instance 100 lands on (1140, 260).
            CInstance* inst = room->CreateInstanceAtDepth(float(i * 37 % 1280), float(i * 53 % 720), 0, 0);
            inst->SetSpriteIndex(sprite);
            inst->m_imageSpeed = 0;
        }
        g_RunGlobals.applicationSurfaceWidth = 1280;
        g_RunGlobals.applicationSurfaceHeight = 720;
        g_GameRunning = true;
        PendingRoom = PENDING_ROOM_NONE;
        // Set last, so it is true only when every step above has succeeded.
        ok = true;
    }
    ~DrawnScene()
    {
        g_GameRunning = false;
        Room_SetCurrent(nullptr);
        // Layers are cleared while the room still exists, and graphics shut down before the window
        // they draw to is destroyed.
        if (room) Layer_ClearRoomLayers(room);
        delete room;
        Sprite_Shutdown();
        Graphics_Shutdown();
        if (window) Win32_DestroyMainWindow(window);
        Host_ShutdownWindowing();
        Object_FreeAll();
        ObjectLists_Free();
        Instance_DeleteAll();
    }
};

void BM_FrameDrawn10000SpritesAndTilemap(benchmark::State& state)
{
    if (!std::getenv("DISPLAY"))
    {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    DrawnScene scene;
    if (!scene.ok)
    {
        state.SkipWithError("no window or graphics device");
        return;
    }
    // Ten frames run before the trace is installed, keeping first-frame work out of both the
    // timing and the draw total.
    for (int i = 0; i < 10; ++i)
        Run_FrameTick();
    Run_SetTrace(Trace);
    g_DrawTotal = 0;
    // The loop is also timed by hand, on the same steady clock as Trace, so that draw_share
    // divides like by like.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        Run_FrameTick();
    const double total = double(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
    Run_SetTrace(nullptr);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Nanoseconds to microseconds, then per frame: 600,000,000 ns over 300 frames gives 2000.
    state.counters["draw_us"] = double(g_DrawTotal) / 1000.0 / double(state.iterations());
    state.counters["draw_share"] = total > 0 ? double(g_DrawTotal) / total : 0.0;
}
// A fixed iteration count skips the trial runs that would otherwise search for one, each of which
// would build the window and scene again.
BENCHMARK(BM_FrameDrawn10000SpritesAndTilemap)->Unit(benchmark::kMicrosecond)->Iterations(300);
} // namespace

BENCHMARK_MAIN();
