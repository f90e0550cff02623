/*
 * Drives the rollback built-ins by name through the function table and checks their return values,
 * script errors and the global state they leave behind. The fixture puts the rollback state, run
 * flags and input definition back before and after a test, since creating a game changes them.
 * Call turns a raised script error into a string, so a test can compare the exact message. The
 * order of calls is itself under test: definitions come before creation, and input is read only
 * once a poll has set the game running.
 */
#include "multiplayer/Rollback_Init.h"
#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Listener.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Object/Instance.h"
#include "Runner/ConsoleCapture.h"
#include "Files/Base/RValue.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Base/Random.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Option/CommandLine.h"
#include "Files/Variable/Variable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class RollbackBuiltins : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_Header.newByteCode = true;
        int32_t id;
        // The function table outlives a single test, so registration happens only when the lookup
        // fails.
        if (!Function_Find("rollback_create_game", &id))
            Rollback_RegisterBuiltins();
        Reset();
        m_saved = g_pDebugConsole;
        g_pDebugConsole = &m_quiet;
    }
    void TearDown() override
    {
        g_pDebugConsole = m_saved;
        Reset();
    }
    static void Reset()
    {
        RollbackState& s = Rollback_State();
        // Must come before the state is overwritten below, which would lose the only pointer used
        // here to free the session. Deleting null does nothing, so a test without a session needs
        // no check.
        delete s.session;
        // The last event's struct leaves the collector's roots with it.
        RValue none;
        none.kind = VALUE_UNDEFINED;
        Rollback_SetEventParam(0, none);
        s = RollbackState{};
        // Creating a game installs the frame step and marks the game.
        Run_SetStepOverride(nullptr);
        Run_SetRollbackRunning(false);
        Run_UnmarkRollbackGame();
        g_RandomSeedLocked = false;
        Rollback_ResetInputDefinition();
    }
    // Passes self as both self and other. The error string is written only when an error is
    // raised, so a caller reusing one must clear it between calls. With a null error the exception
    // is still swallowed, and the result is returned as it stood when the call was left.
    RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr, CInstance* self = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        try
        {
            Function_CallByIndex(id, result, self, self, static_cast<int>(args.size()), args.data());
        }
        catch (const ScriptErrorRaised& e)
        {
            if (error)
                *error = e.what();
        }
        return result;
    }
    // The number constructor stores 1.0 or 0.0, then the kind is changed so the built-in sees a
    // boolean argument rather than a real.
    static RValue Bool(bool b)
    {
        RValue v(b ? 1.0 : 0.0);
        v.kind = VALUE_BOOL;
        return v;
    }
    // Being a member, it outlives TearDown, which puts the saved console back before this one is
    // destroyed.
    DummyConsole m_quiet;
    tagIConsole* m_saved = nullptr;
};

TEST_F(RollbackBuiltins, CreateGameModesAndRange)
{
    struct Case
    {
        std::vector<RValue> args;
        std::string error;
        // Expected sessionKind. Kinds 0 and 1 come with a session object; 2 and 3 are the failed
        // attempts, which leave the session null.
        int32_t kind;
    };
    // One player alone gives kind 1, and adding false gives 0. The counts 5 and 0 lie just outside
    // each end of the range 1 to 4.
    const std::vector<Case> cases = {
        {{RValue(1.0)}, "", 1},
        {{RValue(1.0), Bool(false)}, "", 0},
        {{RValue(2.0), Bool(false)}, "Multiplayer rollback is only supported in the lumorazq target.", 2},
        {{RValue(5.0)}, "rollback_create_game, number of players set to 5 but must be in the range 1 to 4.", 3},
        {{RValue(0.0)}, "rollback_create_game, number of players set to 0 but must be in the range 1 to 4.", 3},
    };
    for (const Case& c : cases)
    {
        // SetUp ran only once for the whole table, so each case clears the session, marks and seed
        // lock of the one before.
        Reset();
        std::string error;
        Call("rollback_create_game", c.args, &error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Rollback_State().sessionKind, c.kind) << c.error;
        EXPECT_TRUE(Rollback_State().gameCreated);
        EXPECT_EQ(Rollback_State().session != nullptr, c.kind < 2) << c.error;
        // Every attempt marks a rollback game with a locked seed; a session
        // brings the frame step, and the sync test the rollback-running mark.
        EXPECT_TRUE(Run_IsRollbackGame());
        EXPECT_TRUE(g_RandomSeedLocked);
        EXPECT_EQ(Run_IsRollbackRunning(), c.kind == 1) << c.error;
    }
    Reset();
    Call("rollback_create_game", {RValue(1.0)});
    Call("rollback_leave_game", {});
    EXPECT_FALSE(Run_IsRollbackGame());
    EXPECT_TRUE(Rollback_State().resetRequested);
}

TEST_F(RollbackBuiltins, DefinitionsBelongBeforeCreation)
{
    EXPECT_EQ(Call("rollback_sync_on_frame", {}).val, 0.0); // no game yet
    Call("rollback_define_player", {RValue(3.0)});
    Call("rollback_create_game", {RValue(1.0), Bool(false)});
    // No input was defined before creation, so the size is that of the defaults.
    EXPECT_EQ(Rollback_InputSize(), 2); // the default keys
    std::string error;
    Call("rollback_define_input", {RValue(1.0)}, &error);
    EXPECT_EQ(error, "rollback_define_input must be called before rollback_create_game and rollback_join_game.");
    error.clear();
    // Repeating the value already defined, 3, is accepted after creation; only the different value
    // 4 below raises the error.
    Call("rollback_define_player", {RValue(3.0)}, &error);
    EXPECT_EQ(error, "");
    Call("rollback_define_player", {RValue(4.0)}, &error);
    EXPECT_EQ(error, "rollback_define_player must be called before rollback_create_game and rollback_join_game.");
    EXPECT_EQ(Call("rollback_sync_on_frame", {}).val, 1.0); // single player answers 0
}

TEST_F(RollbackBuiltins, InputAndPreferencesBeforeTheGameRuns)
{
    std::string error;
    Call("rollback_get_input", {RValue(0.0)}, &error);
    EXPECT_EQ(error, "Do not read player input before the game has started. Call to rollback_get_input().");
    error.clear();
    Call("rollback_get_player_prefs", {}, &error);
    EXPECT_EQ(error, "rollback_use_player_prefs must be called before rollback_get_player_prefs.");
    Call("rollback_use_player_prefs", {});
    // Once preferences are in use, a player who has set none reads as undefined and no error is
    // raised.
    RValue none = Call("rollback_get_player_prefs", {RValue(1.0)});
    EXPECT_EQ(none.Kind(), VALUE_UNDEFINED);

    // A single-player game runs on its first poll; then inputs can be read.
    Call("rollback_create_game", {RValue(1.0), Bool(false)});
    Call("rollback_set_player_prefs", {RValue(7.0)}, &error);
    Call("rollback_start_game", {});
    // No frame loop runs in this test, so the session is polled by hand.
    Rollback_SessionPoll(Rollback_State().session);
    EXPECT_TRUE(Rollback_State().gameRunning);
    RValue prefs = Call("rollback_get_player_prefs", {RValue(0.0)});
    EXPECT_EQ(prefs.val, 7.0);
    RValue input = Call("rollback_get_input", {RValue(0.0)});
    EXPECT_EQ(input.Kind(), VALUE_OBJECT);
}

TEST_F(RollbackBuiltins, CreateGameWarnsOnlyAnUnmanagedInstanceCaller)
{
    // A struct's method may create the game too: it is no instance, so it
    // has no managed flag to be read.
    if (!g_pGlobal) ObjectModel_CreateGlobal(); // the root container held below
    RValue holder;
    holder.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    holder.flags = 0;
    holder.kind = VALUE_OBJECT;
    GC_AddToRootContainer(holder.pObj);
    JS_InitGenericStruct(&holder);
    // Each rooted before the next is made: making one may collect.
    auto* unmanaged = new CInstance(0, 0, 100001, -1, false);
    GC_AddToRootContainer(unmanaged);
    auto* managed = new CInstance(0, 0, 100002, -1, false);
    GC_AddToRootContainer(managed);
    // Both flags are set explicitly, so the cases don't depend on what the constructor chose.
    unmanaged->m_instanceFlags &= ~uint32_t(INST_MANAGED);
    managed->m_instanceFlags |= INST_MANAGED;
    struct Case
    {
        const char* caller;
        CInstance* self;
        bool warned;
    };
    // The cast only gets the struct through Call's parameter type. The object behind it is no
    // CInstance, so the built-in has to tell the two apart before it reads m_instanceFlags.
    const Case cases[] = {
        {"no caller", nullptr, false},
        {"a struct", reinterpret_cast<CInstance*>(holder.pObj), false},
        {"an unmanaged instance", unmanaged, true},
        {"a managed instance", managed, false},
    };
    for (const Case& c : cases)
    {
        Reset();
        // Made anew for each case, so a warning captured in one can't satisfy the next.
        ConsoleCapture consoles;
        std::string error;
        Call("rollback_create_game", {RValue(1.0), Bool(false)}, &error, c.self);
        EXPECT_EQ(error, "") << c.caller;
        EXPECT_EQ(consoles.debug.Text().find("Warning: Function rollback_create_game is called from an unmanaged "
                                             "instance.\n") != std::string::npos,
                  c.warned)
            << c.caller;
    }
    // The struct is only unrooted and left to the collector, while the instances are deleted by
    // hand. Each leaves the roots first, or the container would hold a dangling pointer.
    GC_RemoveFromRootContainer(holder.pObj);
    for (CInstance* instance : {unmanaged, managed})
    {
        GC_RemoveFromRootContainer(instance);
        delete instance;
    }
}
TEST_F(RollbackBuiltins, ApiServerFollowsTheApiEnvParameter)
{
    if (Variable_FindBuiltin("rollback_api_server") < 0) Rollback_RegisterVariables();
    // Reset doesn't touch the runner options, so the parameters are kept here and put back at the
    // end.
    const std::vector<std::string> kept = g_RunnerOptions.parameters;
    // Reads the variable afresh on each call, so a change to the parameters shows at once. The
    // text is copied out because the local value ends with the call.
    auto server = []
    {
        RValue out;
        EXPECT_TRUE(Variable_GetBuiltin(nullptr, Variable_FindBuiltin("rollback_api_server"), ARRAY_INDEX_NONE, &out));
        return std::string(RValue_StringOrEmpty(&out));
    };
    // With the program name alone the variable gives its default, which serves as the expected
    // value for the cases that must fall back.
    g_RunnerOptions.parameters = {"game"};
    const std::string builtIn = server();
    ASSERT_EQ(builtIn.rfind("https://", 0), 0u) << builtIn;
    ASSERT_GT(builtIn.size(), std::string("https://").size());
    struct Case
    {
        std::vector<std::string> parameters;
        std::string expected;
    };
    // An empty value after "=" falls back to the default. In the third case "api_env" has no "="
    // and is passed over, then "api_env=b=c" is cut at its first "=", giving "b=c". The last case
    // shows that the first parameter is never searched.
    const std::vector<Case> cases = {
        {{"game", "api_env=play.example.org"}, "https://play.example.org"},
        {{"game", "api_env=", "-debug"}, builtIn},
        {{"game", "api_env", "api_env=b=c"}, "https://b=c"}, // the first with "=", after its first "="
        {{"api_env=first-is-the-program"}, builtIn},
    };
    for (const Case& c : cases)
    {
        g_RunnerOptions.parameters = c.parameters;
        EXPECT_EQ(server(), c.expected) << c.parameters.back();
    }
    g_RunnerOptions.parameters = kept;
}
} // namespace
