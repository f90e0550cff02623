/*
 * Runs the shooter on a headless engine and lets tests drive it frame by frame and read back what
 * it did. SetUp builds the game with LinkWithRecorders, which registers recorder functions under
 * built-in names; when the game calls one, it notes the arguments in g_Record and, except for the
 * full-screen query, passes the call on through Forward. Tests press keys, advance with Step, then
 * query g_Record or live engine instances and variables. SetUp must succeed before the other
 * helpers are used, since they rely on the loaded game and its linked slots.
 */
#include "ShooterFixture.h"

#include "Files/Base/GC.h"
#include "Files/Code/ArgAccess.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/SaveArea.h"
#include "Files/Object/Event.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Command_Room.h"

#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <iterator>

namespace ShooterTest
{
// Shared by the free recorder functions and the fixture, as the recorders have no fixture pointer
// to reach. SetUp replaces it with a fresh Record, so counts run from the start of one test.
Record g_Record;

namespace
{
std::vector<uint8_t> LoadData()
{
    std::ifstream f(ORVANE_GAME_DATA, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The engine's own handler registered under the same name after the recorder.
void Forward(const char* name, TRoutine self, RValue& result, CInstance* s, CInstance* o, int argc, RValue* args)
{
    // Walks the function table for an entry with the same name but a different handler; skipping
    // self is what stops a recorder from calling itself endlessly. With no such entry the loop
    // ends and result is left untouched.
    for (int32_t id = 0; id < Function_GetCount(); ++id)
    {
        const char* n = nullptr;
        TRoutine handler = nullptr;
        int32_t count = 0;
        Function_GetEntry(id, &n, &handler, &count);
        if (handler && handler != self && n && std::string(n) == name)
        {
            handler(result, s, o, argc, args);
            return;
        }
    }
}

double ArgReal(int argc, RValue* args, int i, double fallback = 0)
{
    if (i >= argc || args[i].Kind() == VALUE_UNDEFINED) return fallback;
    // A reference is read through its index field, so a recorded asset can be compared with the
    // plain Assets constants.
    if (args[i].Kind() == VALUE_REF) return args[i].v32;
    return RValue_ToReal(&args[i]);
}

void RecPlaySound(RValue& result, CInstance* s, CInstance* o, int argc, RValue* args)
{
    // Gain and pitch fall back to 1 when omitted: a call with three arguments is stored with gain
    // 1 and pitch 1. Argument 4 is not recorded.
    g_Record.sounds.push_back({int32_t(ArgReal(argc, args, 0)), ArgReal(argc, args, 1), ArgReal(argc, args, 2) != 0,
                               ArgReal(argc, args, 3, 1), ArgReal(argc, args, 5, 1)});
    Forward("audio_play_sound", &RecPlaySound, result, s, o, argc, args);
}

void RecStopAll(RValue& result, CInstance* s, CInstance* o, int argc, RValue* args)
{
    ++g_Record.stopAll;
    Forward("audio_stop_all", &RecStopAll, result, s, o, argc, args);
}

void RecDrawText(RValue& result, CInstance* s, CInstance* o, int argc, RValue* args)
{
    TextCall t{ArgReal(argc, args, 0), ArgReal(argc, args, 1), "", ArgReal(argc, args, 3), ArgReal(argc, args, 4)};
    if (argc > 2 && args[2].Kind() == VALUE_STRING) t.text = RValue_StringOrEmpty(&args[2]);
    g_Record.texts.push_back(t);
    Forward("draw_text_transformed", &RecDrawText, result, s, o, argc, args);
}

void RecCreateLayer(RValue& result, CInstance* s, CInstance* o, int argc, RValue* args)
{
    // The object is argument 3 and the layer argument 2; a layer not given as a string leaves the
    // name empty. The frame stamp is 0 for creations made before the first Step.
    CreateCall c{g_Record.frame, int32_t(ArgReal(argc, args, 3)), ArgReal(argc, args, 0), ArgReal(argc, args, 1), ""};
    if (argc > 2 && args[2].Kind() == VALUE_STRING) c.layer = RValue_StringOrEmpty(&args[2]);
    g_Record.creates.push_back(c);
    Forward("instance_create_layer", &RecCreateLayer, result, s, o, argc, args);
}

void RecWindowCentre(RValue& result, CInstance* s, CInstance* o, int argc, RValue* args)
{
    ++g_Record.windowCentres;
    Forward("window_center", &RecWindowCentre, result, s, o, argc, args);
}

void RecGetFullscreen(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // Answers from the record alone, so a toggle in the game sees the value RecSetFullscreen last
    // stored, whatever the window does.
    result = RValue(g_Record.fullScreen ? 1.0 : 0.0);
}

void RecSetFullscreen(RValue& result, CInstance* s, CInstance* o, int argc, RValue* args)
{
    ++g_Record.fullScreenSets;
    g_Record.fullScreen = argc > 0 && RValue_ToBool(&args[0]);
    Forward("window_set_fullscreen", &RecSetFullscreen, result, s, o, argc, args);
}

// Runs while the engine loads the game, before the built-ins are registered:
// the recorders come first, so the game's references resolve to them.
void LinkWithRecorders(CodeLinkRecord* record)
{
    // The bundle is the data file's folder.
    SaveArea_SetGameFilePath(ORVANE_GAME_DATA);
    // Each name here must match the string its recorder hands to Forward, or the engine's handler
    // would not be found.
    Function_Add("audio_play_sound", RecPlaySound, -1, false);
    Function_Add("audio_stop_all", RecStopAll, 0, false);
    Function_Add("draw_text_transformed", RecDrawText, 6, false);
    Function_Add("window_center", RecWindowCentre, 0, false);
    Function_Add("instance_create_layer", RecCreateLayer, -1, false);
    Function_Add("window_get_fullscreen", RecGetFullscreen, 0, false);
    Function_Add("window_set_fullscreen", RecSetFullscreen, 1, false);
    Shooter::Link(record);
}
} // namespace

void ShooterGame::SetUp()
{
    // Set before the game is created, so that SDL finds the dummy drivers and needs no display or
    // sound device.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    g_Record = Record{};
    // The game runs from its own folder, as the program does: the streamed
    // music lies beside the data file.
    char cwd[4096];
    // Saved before the chdir below; if getcwd fails it stays empty and TearDown skips the way
    // back.
    m_cwd = getcwd(cwd, sizeof cwd) ? cwd : "";
    const std::string file = ORVANE_GAME_DATA;
    // Cuts the path at its last slash: "/a/b/data" gives "/a/b".
    ASSERT_EQ(chdir(file.substr(0, file.rfind('/')).c_str()), 0);
    // Static, so the file is read once per process and reused by later tests. An unreadable file
    // gives an empty vector, caught by the next assertion.
    static const std::vector<uint8_t> bytes = LoadData();
    ASSERT_FALSE(bytes.empty()) << "no data file at " << ORVANE_GAME_DATA;
    m_game = std::make_unique<Harness::HeadlessGame>(bytes, &LinkWithRecorders);
    ASSERT_TRUE(m_game->Start());
    // Keys map to themselves (the window's start-up does this in a program).
    IO_UnsetKeyMap();
    // The harness's random generator starts from a fixed seed for each test.
    RValue seed{12345.0};
    int32_t id = -1;
    // Looked up by name because the index is only known at run time; if the function is not
    // registered, seeding is skipped.
    if (Function_Find("random_set_seed", &id))
    {
        RValue result;
        Function_CallByIndex(id, result, nullptr, nullptr, 1, &seed);
    }
}

void ShooterGame::TearDown()
{
    // A test may end with keys still held, which could carry over into the next one. A key
    // constant added to the header belongs in this list too.
    for (int32_t key : {kEnter, kEsc, kSpace, kUp, kDown, kF, kS, kW})
        IO_OnKeyUp(uint32_t(key));
    m_game.reset();
    if (!m_cwd.empty() && chdir(m_cwd.c_str()) != 0) ADD_FAILURE() << "cannot return to " << m_cwd;
}

bool ShooterGame::Step(int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
    {
        // Counted before the frame runs, so whatever happens in the first frame is stamped 1. A
        // frame that fails to run is counted as well.
        ++g_Record.frame;
        if (m_game->RunFrames(1) != 1) return false;
    }
    return true;
}

void ShooterGame::KeyDown(int32_t key)
{
    IO_OnKeyDown(uint32_t(key), false);
}

void ShooterGame::KeyUp(int32_t key)
{
    IO_OnKeyUp(uint32_t(key));
}

void ShooterGame::Tap(int32_t key)
{
    KeyDown(key);
    Step();
    KeyUp(key);
}

void ShooterGame::EnterGameRoom()
{
    Step();
    Tap(kEnter);
    // The delay after Enter takes about 75 steps; the limit of 100 turns a room change that never
    // comes into a failed assertion instead of an endless loop.
    for (int i = 0; i < 100 && RoomIndex() != Assets::ROOM_rmGame; ++i)
        Step();
    ASSERT_EQ(RoomIndex(), Assets::ROOM_rmGame);
}

void ShooterGame::StartPlay()
{
    // Expects the game room to be entered already, with the tutorial showing; the further step
    // comes before the check that it is gone.
    Tap(kEnter);
    Step();
    ASSERT_EQ(Count(Assets::OBJ_objTutorial), 0);
}

int32_t ShooterGame::RoomIndex() const
{
    return Room_GetCurrentIndex();
}

std::vector<CInstance*> ShooterGame::Instances(int32_t object) const
{
    // An unknown object index gives an empty list, so Count is 0 and First is null. The pointers
    // belong to the engine; fetch them again after a Step that may destroy instances.
    std::vector<CInstance*> out;
    CObjectDef* def = Object_FindByIndex(object);
    if (!def) return out;
    for (InstanceListNode* n = def->m_instancesWithDescendants.head; n; n = n->next)
        if (n->instance && n->instance->IsLive()) out.push_back(n->instance);
    return out;
}

CInstance* ShooterGame::First(int32_t object) const
{
    const std::vector<CInstance*> all = Instances(object);
    return all.empty() ? nullptr : all.front();
}

RValue ShooterGame::Global(const VariableRefEntry& v) const
{
    return *g_pGlobal->FindOrAddProperty(v.slot);
}

void ShooterGame::SetGlobalValue(const VariableRefEntry& v, const RValue& value)
{
    Variable_SetOnObject(g_pGlobal, v.slot, ARRAY_INDEX_NONE, &value);
}

RValue ShooterGame::Get(CInstance* inst, const VariableRefEntry& v) const
{
    RValue out;
    Variable_GetFromObject(inst, v.slot, ARRAY_INDEX_NONE, &out, false, false);
    return out;
}

double ShooterGame::Real(const RValue& v) const
{
    return RValue_ToReal(&v);
}

std::string ShooterGame::Text(const RValue& v) const
{
    // The marker makes a failed comparison show that the value had another type, which an empty
    // string would hide.
    return v.Kind() == VALUE_STRING ? RValue_StringOrEmpty(&v) : std::string("<not a string>");
}

void ShooterGame::Perform(CInstance* inst, int32_t type, int32_t subtype, CInstance* other)
{
    // Without a second instance, the instance acts as its own other.
    Event_PerformGuarded(inst, other ? other : inst, type, subtype);
}

void ShooterGame::Place(CInstance* inst, float x, float y)
{
    inst->SetPosition(x, y);
}

CInstance* ShooterGame::Create(int32_t object, float x, float y)
{
    return Command_InstanceCreateLayerByName(object, x, y, "Instances", nullptr, nullptr);
}

void ShooterGame::Clear(int32_t object)
{
    RValue target{double(object)};
    // Arguments are packed as a script call would pass them: the object index as a number, then 0
    // to leave the events out.
    RValue args[2] = {target, RValue(0.0)};
    Instance_DestroyFromCode(nullptr, nullptr, 2, args);
}

bool ShooterGame::SoundPlayed(int32_t sound) const
{
    return SoundCount(sound) > 0;
}

int32_t ShooterGame::SoundCount(int32_t sound) const
{
    int32_t n = 0;
    for (const SoundCall& c : g_Record.sounds)
        n += c.sound == sound;
    return n;
}

bool ShooterGame::TextDrawn(const std::string& text) const
{
    // Matches whole strings only, among the texts drawn since SetUp or since a test last cleared
    // the list.
    for (const TextCall& t : g_Record.texts)
        if (t.text == text) return true;
    return false;
}
} // namespace ShooterTest
