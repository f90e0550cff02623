#include "Support/Harness.h"
#include "Support/TestGame.h"

#include "Files/Base/Console.h"
#include "Files/Base/RootHold.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Object/Instance.h"
#include "Files/Option/CommandLine.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Conversions.h"
#include "Host/GraphicsRecording.h"
#include "Platform/Timing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

// Built-ins called with fewer arguments than they read, by id as a method
// value or a call by id reaches them: the list ends just before a page that
// may not be read, so a handler reading past what it was given faults at
// once instead of reading whatever lies beyond. A required argument not
// given reads as undefined.
namespace
{
struct Silent final : tagIConsole
{
    void Output(const char*, ...) override {}
} g_quiet;

// Values that end where an unreadable page begins.
class GuardedList
{
  public:
    GuardedList()
    {
        m_page = size_t(sysconf(_SC_PAGESIZE));
        m_base = static_cast<char*>(
            mmap(nullptr, m_page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (m_base == MAP_FAILED) m_base = nullptr;
        if (m_base) mprotect(m_base + m_page, m_page, PROT_NONE);
    }
    ~GuardedList()
    {
        if (m_base) munmap(m_base, m_page * 2);
    }
    GuardedList(const GuardedList&) = delete;
    GuardedList& operator=(const GuardedList&) = delete;
    bool Ready() const { return m_base != nullptr; }
    // The values moved to the end of the readable page.
    RValue* Place(std::vector<RValue>& values)
    {
        RValue* at = reinterpret_cast<RValue*>(m_base + m_page) - values.size();
        for (size_t i = 0; i < values.size(); ++i)
        {
            std::memcpy(static_cast<void*>(&at[i]), &values[i], sizeof(RValue));
            RValue_InitUnset(&values[i]);
        }
        return at;
    }

  private:
    size_t m_page = 0;
    char* m_base = nullptr;
};

// A value written as in a script: 'text' in quotes, else a number.
RValue Value(const char* written)
{
    RValue v;
    if (written[0] != '\'') return RValue(std::strtod(written, nullptr));
    RValue_SetString(&v, std::string(written + 1, std::strlen(written) - 2).c_str());
    return v;
}

std::string Shown(const RValue& v)
{
    ValueText text;
    text.Append(&v);
    return std::string(text.Text(), text.Length());
}

class ShortCalls : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        s_console = g_pDebugConsole;
        s_release = g_pReleaseConsole;
        g_pDebugConsole = &g_quiet;
        g_pReleaseConsole = &g_quiet;
        g_pGraphicsDevice = new HostRecordingDevice; // the game's shutdown releases it
        g_RunnerOptions.audio = false;
        s_game = std::make_unique<Harness::HeadlessGame>(TestGame::Build(), &TestGame::Link);
        s_started = s_game->Start();
    }
    static void TearDownTestSuite()
    {
        s_game.reset();
        // The game's end restarts the engine clock from zero; the suites that
        // follow in this process read it as one never restarted, counting
        // from the system clock's own zero.
        Timing_SetSource({[]() -> int64_t { return 0; }});
        Timing_Init();
        Timing_SetSource({});
        g_pDebugConsole = s_console;
        g_pReleaseConsole = s_release;
    }

    // The first live instance of the room, as a script's call runs for.
    static CInstance* Self()
    {
        CRoom* room = Room_GetCurrent();
        for (CInstance* i = room ? room->m_active.head : nullptr; i; i = i->m_pNext)
            if (!(i->m_instanceFlags & INST_NOT_LIVE)) return i;
        return nullptr;
    }

    // The call's result as text, or "raised: " and the error's message.
    static std::string Call(const char* name, std::vector<RValue> values)
    {
        int32_t id = -1;
        if (!Function_Find(name, &id)) return std::string("no built-in ") + name;
        GuardedList list;
        if (!list.Ready()) return "no guarded list";
        const int argc = int(values.size());
        RValue* args = list.Place(values);
        RValue result;
        std::string shown;
        try
        {
            Function_CallByIndex(id, result, Self(), Self(), argc, args);
            shown = Shown(result);
        }
        catch (const ScriptErrorRaised& e)
        {
            shown = std::string("raised: ") + e.what();
        }
        g_ErrorRaised = false;
        for (int i = 0; i < argc; ++i)
            RValue_FreeIfRefCounted(&args[i]);
        return shown;
    }

    static inline std::unique_ptr<Harness::HeadlessGame> s_game;
    static inline bool s_started = false;
    static inline tagIConsole* s_console = nullptr;
    static inline tagIConsole* s_release = nullptr;
};

struct ShortCall
{
    const char* name;
    std::vector<const char*> given;
    const char* expected;
};

TEST_F(ShortCalls, RequiredArgumentsNotGivenReadAsUndefined)
{
    ASSERT_TRUE(s_started);
    const ShortCall rows[] = {
        // Registered with one argument, reading two.
        {"angle_difference",
         {"10"},
         "raised: angle_difference argument 2 incorrect type (undefined) expecting a Number (KXMF)"},
        {"mp_grid_to_ds_grid",
         {"0"},
         "raised: mp_grid_to_ds_grid argument 2 incorrect type (undefined) expecting a Number (KXMI32)"},
        {"array_reverse", {}, "raised: array_reverse :: argument 0 is not an array"},
        {"array_reverse_ext", {}, "raised: array_reverse_ext :: argument 0 is not an array"},
        {"array_shuffle", {}, "raised: array_shuffle :: argument 0 is not an array"},
        {"array_shuffle_ext", {}, "raised: array_shuffle_ext :: argument 0 is not an array"},
        {"call_later",
         {},
         "raised: call_later argument 1 incorrect type (undefined) expecting a Number (KXMR)"},
        {"call_later", {"1", "0"}, "raised: Time source callback must be a method or function"},
        {"time_source_destroy",
         {},
         "raised: time_source_destroy argument 1 incorrect type (undefined) expecting a Number (KXMI32)"},
        {"ds_grid_to_mp_grid",
         {},
         "raised: ds_grid_to_mp_grid argument 1 incorrect type (undefined) expecting a Number (KXMR)"},
        {"ds_grid_to_mp_grid",
         {"0"},
         "raised: ds_grid_to_mp_grid argument 2 incorrect type (undefined) expecting a Number (KXMR)"},
        {"ds_list_add",
         {},
         "raised: ds_list_add argument 1 incorrect type (undefined) expecting a Number (KXMI32)"},
        {"ds_queue_enqueue",
         {},
         "raised: ds_queue_enqueue argument 1 incorrect type (undefined) expecting a Number (KXMI32)"},
        {"ds_stack_push",
         {},
         "raised: ds_stack_push argument 1 incorrect type (undefined) expecting a Number (KXMI32)"},
        {"ds_map_keys_to_array",
         {},
         "raised: ds_map_keys_to_array argument 1 incorrect type (undefined) expecting a Number (KXMI32)"},
        {"ds_map_values_to_array",
         {},
         "raised: ds_map_values_to_array argument 1 incorrect type (undefined) expecting a Number (KXMI32)"},
        {"part_system_create_layer",
         {},
         "raised: part_system_create_layer argument 1 incorrect type (undefined) expecting a Number "
         "(KXMI32)"},
        {"shader_set_uniform_f",
         {},
         "raised: shader_set_uniform_f argument 1 incorrect type (undefined) expecting a Number (KXMI32)"},
        {"shader_set_uniform_i",
         {},
         "raised: shader_set_uniform_i argument 1 incorrect type (undefined) expecting a Number (KXMI32)"},
        // Not shown, as for false.
        {"show_debug_overlay", {}, "undefined"},
        {"string_foreach", {}, "raised: string_foreach :: argument 1 is neither a method or a function"},
        {"string_foreach",
         {"'a,b'"},
         "raised: string_foreach :: argument 1 is neither a method or a function"},
        // A text not given is undefined's text, as for any undefined.
        {"string_split", {}, "[ \"\",\"\" ]"},
        {"string_split", {"'a,b'"}, "[ \"a,b\" ]"},
        {"surface_create",
         {},
         "raised: surface_create argument 1 incorrect type (undefined) expecting a Number (KXMI32)"},
        {"surface_create",
         {"8"},
         "raised: surface_create argument 2 incorrect type (undefined) expecting a Number (KXMI32)"},
    };
    for (const ShortCall& row : rows)
    {
        std::vector<RValue> values;
        for (const char* written : row.given)
            values.push_back(Value(written));
        EXPECT_EQ(Call(row.name, std::move(values)), row.expected) << row.name << " of " << row.given.size();
    }
}
} // namespace
