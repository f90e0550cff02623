#include "Support/Harness.h"
#include "Support/TestGame.h"

#include "Files/Base/Console.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RootHold.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Object/Instance.h"
#include "Files/Option/CommandLine.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Conversions.h"
#include "Host/Audio.h"
#include "Host/GraphicsRecording.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Random sequences of the registered built-ins, called by id with arguments
// of every kind (numbers at the edges, NaN, strings, arrays, structs, handles
// of every reference type, live ones from earlier results and freed ones),
// inside a headless game with a room and its instances, on the recording
// graphics device, with the save area in a temporary folder. Whatever a
// script passes, a built-in must answer, raise a script error or do nothing:
// never crash, hang or touch memory it does not own. Each input is a game of
// its own, started and shut down, so the per-input leak check sees only leaks.
namespace
{
struct Silent final : tagIConsole
{
    void Output(const char*, ...) override {}
} g_silent;

// Left out, with why. The physics built-ins are driven by fuzz_physics.
const char* const kLeftOutPrefixes[] = {
    "physics_", // fuzz_physics
    "phy_",     // fuzz_physics
    "network_", // sockets leave the machine
    "http_",    // requests leave the machine
    "url_open", // starts a browser
};
const char* const kLeftOut[] = {
    // End the run or replace the game.
    "game_end", "game_restart", "game_change", "show_error",
    // Block by design: modal dialogs, file choosers, sleeping.
    "show_message", "show_question", "show_info", "get_string", "get_integer", "get_open_filename",
    "get_open_filename_ext", "get_save_filename", "get_save_filename_ext", "sleep",
    "show_message_async", "show_question_async", "get_string_async", "get_integer_async", "get_login_async",
    // Leave the machine or the process: media URLs, the desktop's clipboard,
    // capture devices, the operating system's permission dialogs.
    "video_open", "clipboard_set_text", "audio_start_recording", "os_request_permission",
};

bool LeftOut(const char* name)
{
    for (const char* p : kLeftOutPrefixes)
        if (std::strncmp(name, p, std::strlen(p)) == 0) return true;
    for (const char* n : kLeftOut)
        if (std::strcmp(name, n) == 0) return true;
    return false;
}

const double kNumbers[] = {0,
                           1,
                           -1,
                           0.5,
                           2,
                           3,
                           7,
                           16,
                           100,
                           255,
                           256,
                           65535,
                           65536,
                           100001,
                           100002,
                           1e9,
                           -1e9,
                           2147483647.0,
                           2147483648.0,
                           -2147483648.0,
                           4294967296.0,
                           9007199254740993.0,
                           1e300,
                           -1e300,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};

const char* const kTexts[] = {"",        "a",           "0",         "-1",        "1e308",     "NaN",
                              "{}",      "[1,2,{\"a\":[]}]", "{\"k\":1}", "x.txt",     "d/x.bin",   "../x",
                              "/etc/passwd", "..",      "\\\\",      "%s%n%x",    "\xff\xfe", "\xc3",
                              "mover",   "oController", "rmFirst",   "Instances", "abc,def;1"};

const int32_t kRefTypes[] = {REFTYPE_OBJECT,     REFTYPE_SPRITE,    REFTYPE_SOUND,     REFTYPE_ROOM,
                             REFTYPE_BACKGROUND, REFTYPE_PATH,      REFTYPE_SCRIPT,    REFTYPE_FONT,
                             REFTYPE_TIMELINE,   REFTYPE_TILES,     REFTYPE_SHADER,    REFTYPE_SEQUENCE,
                             REFTYPE_ANIMCURVE,  REFTYPE_PARTICLESYSTEM_RESOURCE,     REFTYPE_DS_LIST,
                             REFTYPE_DS_MAP,     REFTYPE_DS_GRID,   REFTYPE_DS_QUEUE,  REFTYPE_DS_STACK,
                             REFTYPE_DS_PRIORITY, REFTYPE_INSTANCE, REFTYPE_DBGREF,
                             REFTYPE_PARTICLESYSTEM_INSTANCE,       REFTYPE_PARTICLE_EMITTER,
                             REFTYPE_PARTICLE_TYPE, REFTYPE_BUFFER, REFTYPE_VERTEX_BUFFER,
                             REFTYPE_VERTEX_FORMAT, REFTYPE_SURFACE, REFTYPE_TIME_SOURCE};

std::vector<int32_t> g_Callable;
int32_t g_JsonParse = -1;

void SetUpOnce()
{
    static bool done = false;
    if (done) return;
    done = true;
    static char folder[] = "/tmp/orvane-fuzz-builtins-XXXXXX";
    if (mkdtemp(folder))
    {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        const std::string root = folder;
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        setenv("HOME", root.c_str(), 1);
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Held for the whole run: each start of the sound library keeps a few
    // blocks of its own until the process ends, which the per-input leak
    // check would count against every game with sound.
    HostAudio_Init();
    g_pDebugConsole = &g_silent;
    g_pReleaseConsole = &g_silent;
}

// The callable ids, from the table the game registered.
void FindCallable()
{
    g_Callable.clear();
    for (int32_t id = 0, n = Function_GetCount(); id < n; ++id)
    {
        const char* name = nullptr;
        TRoutine handler = nullptr;
        int32_t argc = 0;
        Function_GetEntry(id, &name, &handler, &argc);
        if (name && handler && !LeftOut(name)) g_Callable.push_back(id);
    }
    Function_Find("json_parse", &g_JsonParse);
}

struct Call
{
    FuzzedDataProvider& in;
    std::vector<RValue>& earlier; // results of earlier calls: live and freed handles
    CInstance* self;

    RValue Struct()
    {
        RValue text, result;
        RValue_SetString(&text, "{\"a\":1,\"b\":[2,\"c\"]}");
        if (g_JsonParse >= 0) Invoke(g_JsonParse, result, 1, &text);
        return result;
    }

    // A value held in the collector's roots, as the VM's stack would hold it
    // (the caller lets go of it): what the harness keeps is invisible to the
    // collector otherwise, and a step of the game would free it under us.
    RValue Arg(int depth)
    {
        RValue v = Make(depth);
        Root_HoldValue(v);
        return v;
    }

    RValue Make(int depth)
    {
        RValue v;
        switch (in.ConsumeIntegralInRange<int>(0, 11))
        {
        case 0:
        case 1:
            v = RValue(kNumbers[in.ConsumeIntegralInRange<size_t>(0, std::size(kNumbers) - 1)]);
            break;
        case 2:
            v = RValue(double(in.ConsumeIntegralInRange<int32_t>(-4, 40)));
            break;
        case 3:
            v = RValue(in.ConsumeFloatingPoint<double>());
            break;
        case 4:
            RValue_SetString(&v, kTexts[in.ConsumeIntegralInRange<size_t>(0, std::size(kTexts) - 1)]);
            break;
        case 5:
            RValue_SetString(&v, in.ConsumeRandomLengthString(64).c_str());
            break;
        case 6:
        {
            const int32_t n = in.ConsumeIntegralInRange<int32_t>(0, 5);
            RValueArray* array = Array_Create();
            RValue_SetArray(&v, array);
            Root_HoldValue(v);
            RValueArray_Resize(array, n);
            for (int32_t i = 0; i < n; ++i)
            {
                RValue item = depth < 2 ? Arg(depth + 1) : RValue(double(i));
                *RValueArray_Item(array, i) = item;
                if (depth < 2) Root_ReleaseValue(item);
            }
            Root_ReleaseValue(v);
            break;
        }
        case 7:
            v = Struct();
            break;
        case 8:
            RValue_SetRef(&v, in.ConsumeIntegralInRange<int32_t>(-1, 8),
                          kRefTypes[in.ConsumeIntegralInRange<size_t>(0, std::size(kRefTypes) - 1)]);
            break;
        case 9:
        case 10:
            if (!earlier.empty()) v = earlier[in.ConsumeIntegralInRange<size_t>(0, earlier.size() - 1)];
            break;
        default:
            switch (in.ConsumeIntegralInRange<int>(0, 4))
            {
            case 0: RValue_SetUndefined(&v); break;
            case 1: v.kind = VALUE_NULL; break;
            case 2: v.kind = VALUE_BOOL, v.val = 1; break;
            case 3: v.kind = VALUE_INT32, v.v64 = 0, v.v32 = in.ConsumeIntegral<int32_t>(); break;
            default: v.kind = VALUE_INT64, v.v64 = in.ConsumeIntegral<int64_t>(); break;
            }
            break;
        }
        return v;
    }

    void Invoke(int32_t id, RValue& result, int argc, RValue* args)
    {
        try
        {
            Function_CallByIndex(id, result, self, self, argc, args);
        }
        catch (const ScriptErrorRaised&)
        {
        }
        g_ErrorRaised = false;
    }

    void One()
    {
        const int32_t id = g_Callable[in.ConsumeIntegralInRange<size_t>(0, g_Callable.size() - 1)];
        const char* name = nullptr;
        TRoutine handler = nullptr;
        int32_t declared = 0;
        Function_GetEntry(id, &name, &handler, &declared);
        const int argc = declared >= 0 ? declared : in.ConsumeIntegralInRange<int>(0, 8);
        // Exactly argc values (none, but a list, for no arguments), so that a
        // handler reading past what it was given touches memory it does not own.
        std::unique_ptr<RValue[]> args(new RValue[size_t(argc)]);
        for (int i = 0; i < argc; ++i)
            args[size_t(i)] = Arg(0);
        // ORVANE_FUZZ_TRACE=1 prints each call, to read a reproducer by.
        static const bool trace = std::getenv("ORVANE_FUZZ_TRACE") != nullptr;
        if (trace)
        {
            std::fprintf(stderr, "%s(", name);
            for (int i = 0; i < argc; ++i)
            {
                ValueText text;
                text.Append(&args[size_t(i)]);
                std::fprintf(stderr, "%s%.*s", i ? ", " : "", int(text.Length()), text.Text());
            }
            std::fprintf(stderr, ")\n");
        }
        RValue result;
        Invoke(id, result, argc, args.get());
        for (int i = 0; i < argc; ++i)
            Root_ReleaseValue(args[size_t(i)]);
        Root_HoldValue(result); // for the copy kept in earlier
        if (earlier.size() < 16)
            earlier.push_back(result);
        else
        {
            RValue& old = earlier[in.ConsumeIntegralInRange<size_t>(0, 15)];
            Root_ReleaseValue(old);
            old = result;
        }
    }
};

// The instance a script's call runs for: the first live one of the room.
CInstance* Self()
{
    CRoom* room = Room_GetCurrent();
    for (CInstance* i = room ? room->m_active.head : nullptr; i; i = i->m_pNext)
        if (!(i->m_instanceFlags & INST_NOT_LIVE)) return i;
    return nullptr;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    SetUpOnce();
    FuzzedDataProvider in(data, size);
    {
        // The game's shutdown releases the device.
        g_pGraphicsDevice = new HostRecordingDevice;
        static const std::vector<uint8_t> kGame = TestGame::Build();
        Harness::HeadlessGame game(kGame, &TestGame::Link);
        // Most games run without sound, as -noaudio: the sound device's
        // start and stop cost more than the calls.
        g_RunnerOptions.audio = in.ConsumeIntegralInRange<int>(0, 7) == 0;
        if (!game.Start()) std::abort();
        FindCallable();
        std::vector<RValue> earlier;
        for (int calls = 0; calls < 48 && in.remaining_bytes() > 0; ++calls)
        {
            CInstance* self = Self();
            if (!self) break;
            Call{in, earlier, self}.One();
            // Now and then the game runs a step over what the calls made.
            if (in.ConsumeIntegralInRange<int>(0, 15) == 0)
            {
                if (std::getenv("ORVANE_FUZZ_TRACE")) std::fprintf(stderr, "-- step\n");
                game.RunFrames(1);
            }
        }
        for (const RValue& v : earlier)
            Root_ReleaseValue(v);
        earlier.clear();
        game.RunFrames(1);
    }
    return 0;
}
