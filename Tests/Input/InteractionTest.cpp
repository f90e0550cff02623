// The interaction built-ins through the function table, and the dialogs
// through the scripted provider: defaults, cancel values, Escape, dialogs
// that cannot be shown, the asynchronous queue and its maps, and the dialog
// frames drawn with ImGui.
#include "Builtins/MathStringTestSupport.h"
#include "InputTestSupport.h"

#include "Files/Debug/InputQuery.h"
#include "Files/Function/Families.h"
#include "Files/IO/Gesture.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Run/Run_Event.h"
#include "Files/Runner/Header.h"
#include "Host/Dialogs.h"
#include "Host/DialogsImGui.h"
#include "Platform/Mutex.h"

#include <gmock/gmock.h>

#include <cmath>
#include <limits>

using namespace mathstr;
using namespace InputTest;

namespace
{
class InteractionTest : public BuiltinFixture
{
  protected:
    static void SetUpTestSuite()
    {
        // The registrar takes the caption when it runs: register afresh.
        Function_Free();
        BuiltinFixture::SetUpTestSuite();
        g_Header.displayName = "Test Game";
        g_Header.newGeneration = true;
        Function_Interaction_Register();
    }
    void SetUp() override
    {
        Host_SetDialogProvider(&dialogs);
        Win32_ClearPointerSlots();
        IO_SetSystem(&kFakeSystem);
        IO_Init();
        IO_Update();
    }
    void TearDown() override
    {
        IO_Shutdown();
        IO_SetSystem(nullptr);
        Win32_ResetInputHooks();
        Host_SetDialogProvider(nullptr);
        InputQuery_Reset();
        MutexLock lock(HTTP_GetMutex());
        while (HTTP_REQ_CONTEXT* e = g_pHttpRequests)
        {
            g_pHttpRequests = e->next;
            if (e->cleanup) e->cleanup(e);
            delete e;
        }
        BuiltinFixture::TearDown();
    }
    static std::string Entry(const std::vector<DSMapArg>& map, const char* key)
    {
        for (const DSMapArg& a : map)
            if (a.key == key) return a.isString ? a.text : std::to_string(int64_t(a.number));
        return "(none)";
    }
    static std::vector<std::string> Keys(const std::vector<DSMapArg>& map)
    {
        std::vector<std::string> out;
        for (const DSMapArg& a : map)
            out.push_back(a.key);
        return out;
    }

    ScriptedDialogProvider dialogs;
};

TEST_F(InteractionTest, KeyAndButtonChecksAnswerNoneAnyAndOutOfRange)
{
    IO_OnMouseDown(3, 0, 0);
    IO_Update();
    struct Case
    {
        const char* name;
        std::vector<double> args;
        double expected;
    };
    const Case cases[] = {
        {"keyboard_check", {0}, 1},
        {"keyboard_check", {1}, 0},
        {"keyboard_check", {256}, 0},
        {"keyboard_check", {-5}, 0},
        {"keyboard_check_pressed", {0}, 1},
        {"keyboard_check_direct", {0}, 0},
        {"mouse_check_button", {0}, 0},
        {"mouse_check_button", {-1}, 1},
        {"mouse_check_button", {3}, 1},
        {"mouse_check_button", {6}, 0},
        {"mouse_check_button_pressed", {3}, 1},
        {"device_mouse_check_button", {1, 3}, 0},
        {"device_mouse_check_button", {0, 3}, 1},
        {"device_mouse_raw_x", {10}, 0},
        {"mouse_wheel_up", {}, 0},
    };
    for (const Case& c : cases)
    {
        std::vector<RValue> args;
        for (double a : c.args)
            args.push_back(Num(a));
        EXPECT_EQ(Real(c.name, args), c.expected) << c.name << "(" << (c.args.empty() ? 0 : c.args[0]) << ")";
    }
}

TEST_F(InteractionTest, ModalInputShowsTheDefaultAndCancelsOnEverythingButOk)
{
    dialogs.textAnswers = {{HOST_DIALOG_CANCEL, "", ""}};
    const RValue cancelled = Call("get_integer", {Str("How many?"), Num(3.5)});
    EXPECT_EQ(cancelled.Kind(), VALUE_UNDEFINED);
    ASSERT_EQ(dialogs.textShown.size(), 1u);
    EXPECT_EQ(dialogs.textShown[0].text, "3.50");
    EXPECT_EQ(dialogs.textShown[0].prompt, "How many?");
    EXPECT_EQ(dialogs.textShown[0].caption, "Test Game");

    dialogs.textAnswers = {{HOST_DIALOG_OK, "  -12.5e1 apples", ""}};
    EXPECT_EQ(Real("get_integer", {Str("?"), Num(7)}), -125.0);
    EXPECT_EQ(dialogs.textShown[1].text, "7");

    // Escape, and a dialog that cannot be shown, count as Cancel.
    for (int button : {HOST_DIALOG_DISMISSED, HOST_DIALOG_FAILED, HOST_DIALOG_CANCEL})
    {
        dialogs.textAnswers = {{button, "typed", ""}};
        EXPECT_EQ(Txt("get_string", {Str("Name"), Str("default")}), "") << button;
    }
    dialogs.textAnswers = {{HOST_DIALOG_OK, "Ada", ""}};
    EXPECT_EQ(Txt("get_string", {Str("Name"), Str("")}), "Ada");
}

TEST_F(InteractionTest, QuestionIgnoresEscapeAndAnUnshownBoxIsNo)
{
    dialogs.answers = {HOST_DIALOG_DISMISSED, HOST_DIALOG_DISMISSED, 1066};
    EXPECT_EQ(Real("show_question", {Str("Sure?")}), 1.0);
    EXPECT_EQ(dialogs.shown.size(), 3u);
    EXPECT_EQ(dialogs.shown[0].buttons, (std::vector<int>{1066, 1067}));
    EXPECT_EQ(dialogs.shown[0].caption, "Test Game");
    for (std::vector<int> answers : {std::vector<int>{1067}, std::vector<int>{HOST_DIALOG_FAILED}})
    {
        dialogs.answers = answers;
        EXPECT_EQ(Real("show_question", {Str("Sure?")}), 0.0);
    }
}

TEST_F(InteractionTest, ModalDialogsClearTheInputAfterwards)
{
    IO_OnKeyDown('A', false);
    IO_OnChar('a');
    IO_Update();
    ASSERT_TRUE(IO_KeyDown('A'));
    Call("show_message", {Num(12)});
    EXPECT_EQ(dialogs.shown.back().text, "12");
    EXPECT_FALSE(IO_KeyDown('A'));
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

TEST_F(InteractionTest, AsynchronousDialogsOpenOneAtATimeOldestFirst)
{
    const int32_t first = int32_t(Real("show_message_async", {Str("one")}));
    const int32_t second = int32_t(Real("show_message_async", {Str("two")}));
    EXPECT_NE(first, second);
    ASSERT_EQ(dialogs.modeless.size(), 1u);
    EXPECT_EQ(dialogs.modeless[0].dialog.prompt, "one");
    EXPECT_EQ(InputQuery_QueueLength(), 2);

    Event_DispatchAsyncHttp(); // nothing answered yet
    EXPECT_TRUE(InputQuery_CompletedMaps().empty());

    ASSERT_TRUE(dialogs.AnswerModeless({HOST_DIALOG_OK, "", ""}));
    EXPECT_EQ(dialogs.modeless.size(), 1u); // the next opens once the answer is delivered
    Event_DispatchAsyncHttp();
    ASSERT_EQ(InputQuery_CompletedMaps().size(), 1u);
    EXPECT_EQ(Entry(InputQuery_CompletedMaps()[0], "id"), std::to_string(first));
    EXPECT_EQ(Keys(InputQuery_CompletedMaps()[0]), (std::vector<std::string>{"id", "status"}));
    ASSERT_EQ(dialogs.modeless.size(), 2u);
    EXPECT_EQ(dialogs.modeless[1].dialog.prompt, "two");

    ASSERT_TRUE(dialogs.AnswerModeless({HOST_DIALOG_OK, "", ""}));
    Event_DispatchAsyncHttp();
    ASSERT_EQ(InputQuery_CompletedMaps().size(), 2u);
    EXPECT_EQ(Entry(InputQuery_CompletedMaps()[1], "id"), std::to_string(second));
    EXPECT_EQ(InputQuery_QueueLength(), 0);
}

TEST_F(InteractionTest, AsynchronousAnswersBecomeTheirMaps)
{
    struct Case
    {
        const char* builtin;
        std::vector<RValue> args;
        ScriptedDialogProvider::TextAnswer answer;
        std::vector<std::pair<const char*, std::string>> expected;
    };
    const Case cases[] = {
        {"get_string_async",
         {Str("Age"), Num(30)},
         {HOST_DIALOG_OK, "42", ""},
         {{"result", "42"}, {"value", "42"}, {"status", "1"}}},
        {"get_integer_async",
         {Str("Age"), Num(30)},
         {HOST_DIALOG_CANCEL, "", ""},
         {{"result", ""}, {"value", "0"}, {"status", "0"}}},
        {"show_question_async",
         {Str("Sure?")},
         {HOST_DIALOG_OK, "", ""},
         {{"result", "1"}, {"value", "1"}, {"status", "1"}}},
        {"show_question_async",
         {Str("Sure?")},
         {HOST_DIALOG_CANCEL, "", ""},
         {{"result", ""}, {"value", "0"}, {"status", "0"}}},
        {"get_login_async",
         {Str("me"), Str("pw")},
         {HOST_DIALOG_OK, "abc", "xy"},
         {{"username", "abc"}, {"password", "xy"}, {"status", "4"}}},
        {"get_login_async",
         {Str("me"), Str("pw")},
         {HOST_DIALOG_OK, "", "secret"},
         {{"username", ""}, {"password", "secret"}, {"status", "0"}}},
        {"get_login_async",
         {Str("me"), Str("pw")},
         {HOST_DIALOG_CANCEL, "", ""},
         {{"username", ""}, {"password", ""}, {"status", "0"}}},
    };
    for (const Case& c : cases)
    {
        const int32_t id = int32_t(Real(c.builtin, c.args));
        ASSERT_TRUE(dialogs.AnswerModeless(c.answer)) << c.builtin;
        Event_DispatchAsyncHttp();
        const std::vector<DSMapArg>& map = InputQuery_CompletedMaps().back();
        EXPECT_EQ(Entry(map, "id"), std::to_string(id)) << c.builtin;
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(Entry(map, key), value) << c.builtin << " " << key;
    }
    EXPECT_EQ(dialogs.modeless[0].dialog.text, "30");
    EXPECT_EQ(dialogs.modeless[4].dialog.caption, "Login");
    EXPECT_EQ(dialogs.modeless[4].dialog.text, "me");
    EXPECT_EQ(dialogs.modeless[4].dialog.password, "pw");
}

TEST_F(InteractionTest, OverlongLoginStaysWithinTheTextBuffer)
{
    Real("get_login_async", {Str(""), Str("")});
    ASSERT_TRUE(dialogs.AnswerModeless({HOST_DIALOG_OK, std::string(9000, 'u'), std::string(9000, 'p')}));
    Event_DispatchAsyncHttp();
    const std::vector<DSMapArg>& map = InputQuery_CompletedMaps().back();
    const size_t user = Entry(map, "username").size(), pass = Entry(map, "password").size();
    EXPECT_EQ(user, INPUT_QUERY_TEXT_BYTES - 2);
    EXPECT_LE(user + 1 + pass, INPUT_QUERY_TEXT_BYTES - 1);
}

TEST_F(InteractionTest, ErrorsKeepTheirTextAndBadHandlesAreRefused)
{
    EXPECT_THAT(Raised("show_error", {Str("100%sure %d"), Num(1)}), testing::HasSubstr("100%sure %d"));
    EXPECT_THAT(Raised("virtual_key_delete", {Num(0)}), testing::HasSubstr("Illegal virtual key handle"));
    EXPECT_THAT(Raised("virtual_key_show", {Num(129)}), testing::HasSubstr("Illegal virtual key handle"));
    EXPECT_EQ(Real("virtual_key_add", {Num(0), Num(0), Num(10), Num(10), Num(65)}), 1.0);
}

TEST_F(InteractionTest, FileChooserResultIsAllowedAndCancelIsEmpty)
{
    dialogs.fileAnswers = {"/tmp/chosen.sav", ""};
    EXPECT_EQ(Txt("get_save_filename", {Str("Saves|*.sav|All|*.*"), Str("game.sav")}), "/tmp/chosen.sav");
    ASSERT_EQ(dialogs.filesShown.size(), 1u);
    EXPECT_TRUE(dialogs.filesShown[0].save);
    EXPECT_EQ(dialogs.filesShown[0].filter.size(), 2u);
    EXPECT_EQ(dialogs.filesShown[0].filter[0].second, "*.sav");
    EXPECT_TRUE(IO_AllowListContains(IO_WRITE_LIST, "/tmp/chosen.sav"));
    EXPECT_EQ(Txt("get_open_filename_ext", {Str(""), Str(""), Str("/tmp"), Str("Open")}), "");
    EXPECT_EQ(dialogs.filesShown[1].title, "Open");
    IO_AllowListClear();
}

TEST_F(InteractionTest, WithoutAFileChooserTheDialogIsCancelled)
{
    Host_SetDialogProvider(nullptr); // the system's dialogs
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(Txt("get_open_filename", {Str("All|*.*"), Str("")}), "");
    setenv("PATH", saved.c_str(), 1);
    Host_SetDialogProvider(&dialogs);
}

TEST_F(InteractionTest, GestureSettingsConvertTimes)
{
    Call("gesture_drag_time", {Num(0.25)});
    EXPECT_EQ(Real("gesture_get_drag_time", {}), 0.25);
    Call("gesture_tap_count", {Num(0)});
    EXPECT_EQ(Real("gesture_get_tap_count", {}), 0.0);
    Call("gesture_tap_count", {Num(1)});
    Call("gesture_drag_time", {Num(0.16)});
}

// Times beyond the clock's reach stay at its ends: an infinite drag time
// means a held finger never drags, not that every touch drags at once.
TEST_F(InteractionTest, GestureTimesBeyondTheClockKeepTheirSign)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double seconds;
        int sign; // of the time read back
    };
    const Case cases[] = {{inf, 1}, {1e300, 1}, {-inf, -1}, {-1e300, -1}, {std::nan(""), 0}};
    for (const char* time : {"drag", "double_tap", "rotate"})
    {
        const std::string set = std::string("gesture_") + time + "_time";
        const std::string get = std::string("gesture_get_") + time + "_time";
        for (const Case& c : cases)
        {
            Call(set.c_str(), {Num(c.seconds)});
            const double back = Real(get.c_str(), {});
            EXPECT_EQ((back > 0) - (back < 0), c.sign) << set << "(" << c.seconds << ") read " << back;
            if (c.sign != 0)
            {
                EXPECT_GT(std::fabs(back), 1e9) << set << "(" << c.seconds << ")";
            }
        }
    }
    g_GestureSettings = GestureSettings{};
}

// ---------------------------------------------------------------------------
// Dialog frames built with ImGui (no renderer needed).

std::vector<HostMessage> Keys(std::initializer_list<std::pair<uint32_t, uintptr_t>> messages)
{
    std::vector<HostMessage> out;
    for (const auto& [message, w] : messages)
        out.push_back({nullptr, message, w, 1});
    return out;
}

int RunFrames(HostDialogUi& ui, const std::vector<std::vector<HostMessage>>& frames)
{
    int answer = HOST_DIALOG_OPEN;
    for (const auto& input : frames)
        answer = Host_DialogUiFrame(ui, input, 640, 480);
    return answer;
}

TEST(DialogFrames, TypingAndEnterAnswerTheInputDialog)
{
    HostDialogUi ui;
    HostTextDialog d;
    d.kind = HostTextDialogKind::Input;
    d.caption = "Game";
    d.prompt = "Name?";
    d.text = "ab";
    Host_DialogUiInit(ui, d);
    // The edit box takes the focus with its text selected; End moves after it.
    EXPECT_EQ(
        RunFrames(ui,
                  {{}, {}, Keys({{WM_KEYDOWN, 0x23}}), Keys({{WM_KEYUP, 0x23}}), Keys({{WM_CHAR, 'c'}}), {}}),
        HOST_DIALOG_OPEN);
    EXPECT_EQ(RunFrames(ui, {Keys({{WM_KEYDOWN, VK_RETURN}}), Keys({{WM_KEYUP, VK_RETURN}})}),
              HOST_DIALOG_OK);
    HostTextDialog out;
    Host_DialogUiResult(ui, out);
    EXPECT_EQ(out.text, "abc");
}

TEST(DialogFrames, EscapeCancelsInputButNotTheQuestion)
{
    for (HostTextDialogKind kind :
         {HostTextDialogKind::Input, HostTextDialogKind::Login, HostTextDialogKind::Question})
    {
        HostDialogUi ui;
        HostTextDialog d;
        d.kind = kind;
        Host_DialogUiInit(ui, d);
        const int answer =
            RunFrames(ui, {{}, Keys({{WM_KEYDOWN, VK_ESCAPE}}), Keys({{WM_KEYUP, VK_ESCAPE}})});
        EXPECT_EQ(answer, kind == HostTextDialogKind::Question ? HOST_DIALOG_OPEN : HOST_DIALOG_CANCEL);
    }
}

TEST(DialogFrames, LongDefaultsAreCutOnACharacterBoundary)
{
    HostDialogUi ui;
    HostTextDialog d;
    std::string e;
    for (int i = 0; i < 4500; ++i)
        e += "\xC3\xA9";
    d.text = e;
    Host_DialogUiInit(ui, d);
    EXPECT_EQ(std::string(ui.text).size(), 8192u);
}

TEST(DialogFrames, NoRendererMeansNoDialog)
{
    HostTextDialog d;
    EXPECT_EQ(Host_RunImGuiModal(d), HOST_DIALOG_FAILED);
    EXPECT_FALSE(Host_OpenImGuiModeless(d, nullptr, nullptr));
}
TEST_F(InteractionTest, HighScoreTableThroughTheBuiltins)
{
    Call("highscore_clear", {});
    Call("highscore_add", {Str("Ann"), Num(50)});
    Call("highscore_add", {Str("Bob"), Num(70)});
    Call("highscore_add", {Str("Cy"), Num(50)}); // equal values go after
    const struct
    {
        double place;
        const char* name;
        double value;
    } cases[] = {{1, "Bob", 70}, {2, "Ann", 50}, {3, "Cy", 50}, {4, "<nobody>", 0}, {10, "<nobody>", 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(Txt("highscore_name", {Num(c.place)}), c.name) << c.place;
        EXPECT_EQ(Real("highscore_value", {Num(c.place)}), c.value) << c.place;
    }
    // Places outside the table read nothing from outside it.
    EXPECT_EQ(Txt("highscore_name", {Num(11)}), "");
    EXPECT_EQ(Real("highscore_value", {Num(0)}), 0.0);
    Call("highscore_clear", {});
    EXPECT_EQ(Txt("highscore_name", {Num(1)}), "<nobody>");
}

} // namespace
