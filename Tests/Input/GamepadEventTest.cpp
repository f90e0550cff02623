// Pads appearing and leaving reach the game as the asynchronous system event
// (Other 75): async_load holds "event_type" and "pad_index" while the event
// runs, for a standard pad and a raw controller alike.
#include "GamepadTestSupport.h"
#include "Object/ObjectTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Run/Run_Event.h"
#include "Files/Support/Support_Data_Structures.h"

using namespace ObjectTest;
using namespace PadTest;
using DataFile::ObjectDef;

namespace
{
constexpr int kSystemEventCode = 0;

class GamepadEventTest : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(1);
        o[0] = ObjectDef{};
        o[0]->name = "oPads";
        o[0]->events = {{7, 75, kSystemEventCode}};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        ObjectLists_Build();
        UseRoom();
        auto* inst = new CInstance(0, 0, 100001, 0, true);
        GC_AddToRootContainer(inst);
        Instance_MapAdd(inst);
        g_Hooks[kSystemEventCode] = [this](CInstance*, CInstance*)
        { heard.push_back(Entry("event_type") + " " + Entry("pad_index")); };

        g_RunnerOptions.noDirectInput = false;
        g_Header.featureFlags = ~0ull;
        Win32_GetSharedRunnerBlock().hasFocus = 1;
        Host_SetPadSystem(&pads);
        Gamepad_FreeMappings();
        Gamepad_LoadXInput();
        Gamepad_InitAll();
    }
    void TearDown() override
    {
        Gamepad_Shutdown();
        TakeEvents();
        Gamepad_FreeMappings();
        Host_SetPadSystem(nullptr);
        Fixture::TearDown();
    }
    static std::string Entry(const char* key)
    {
        RValue k;
        RValue_SetString(&k, key);
        const CDS_Map* map = DS_GetMap(g_AsyncLoad);
        const CDS_Map::Entry* entry = map ? map->Find(&k) : nullptr;
        RValue_Free(&k);
        if (!entry) return "<none>";
        if (entry->value.Kind() == VALUE_STRING) return RValue_StringOrEmpty(&entry->value);
        return std::to_string(int(RValue_AsReal(&entry->value)));
    }
    // The asynchronous phase of a step: what the game heard.
    std::vector<std::string> AsyncPhase()
    {
        heard.clear();
        Event_DispatchAsyncHttp();
        return heard;
    }

    FakePads pads;
    std::vector<std::string> heard;
};

using Heard = std::vector<std::string>;

TEST_F(GamepadEventTest, ArrivalsAndDeparturesReachTheSystemEvent)
{
    pads.standard[2] = {};
    pads.kinds[2] = 1;
    pads.Plug(7, 0x1234, 0x5678, 4, 2, 0);
    Gamepad_InitDirectInput();
    EXPECT_EQ(AsyncPhase(), (Heard{"gamepad discovered 2"}));
    Gamepad_Update(); // a raw controller connects at its first good poll
    EXPECT_EQ(AsyncPhase(), (Heard{"gamepad discovered 4"}));
    EXPECT_EQ(g_AsyncLoad, -1); // the map went with its event

    pads.standard.erase(2);
    pads.Unplug(7);
    DeviceChange();
    EXPECT_EQ(AsyncPhase(), (Heard{"gamepad lost 2", "gamepad lost 4"}));
    EXPECT_EQ(AsyncPhase(), Heard{});
}
} // namespace
