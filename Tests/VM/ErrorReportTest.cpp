/*
 * Checks how errors are reported before the game is bound, how an unhandled exception ends the
 * process, and how report, event and dialog texts are built. The fixture swaps in a scripted
 * dialog provider, captured consoles and an exit function that throws, so a test can see what was
 * written, shown and returned as exit code. Much of the state is global (runner options, pending
 * room, error flags), so SetUp sets it and TearDown puts it back. The text and dialog tests
 * further down need no fixture and call the formatters and the dialog loop directly.
 */
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Error.h"
#include "Files/Option/CommandLine.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run.h"
#include "Files/Variable/Variable.h"
#include "Host/Dialogs.h"
#include "Runner/ConsoleCapture.h"
#include "VM/VMTestSupport.h"
#include "Win32/Win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Compared as a whole, so the order counts as well as the absence of Ignore.
const std::vector<int> kFatalButtons = {ERROR_DIALOG_ABORT, ERROR_DIALOG_COPY, ERROR_DIALOG_CLEAR};

// The process end, turned into an exception the test can catch.
struct ExitCalled
{
    int32_t code;
};
[[noreturn]] void ThrowExit(int32_t code)
{
    throw ExitCalled{code};
}

// Runs fn and gives the code it tried to end the process with. It relies on ThrowExit being
// installed as the exit function, as the fixture does. Other exceptions pass through. If fn
// returns normally the test fails, and the value returned matches none of the codes expected here
// (-1, 1 and 3).
template <typename Fn>
int32_t ExitCodeOf(Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const ExitCalled& e)
    {
        return e.code;
    }
    ADD_FAILURE() << "the process did not end";
    return 0x7FFFFFFF;
}

// Errors before the game is bound: a report at once, no throw.
class EarlyErrors : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        // No names bound yet. Nothing here may give an object a member by
        // name until they are back: a fresh name could take a kept one's id.
        Variable_FreeNameTables();
        Error_SetThrowBeforeBinding(false);
        // A fatal report silences later ones, so a state left by an earlier test would make these
        // raises write and show nothing.
        Error_ResetState();
        Error_SetExitFunction(ThrowExit);
        Host_SetDialogProvider(&m_dialogs);
        // Tests change headless and noErrors freely; TearDown restores this copy. It does not
        // cover g_Options, which a test must put back itself.
        m_options = g_RunnerOptions;
        PendingRoom = PENDING_ROOM_NONE;
        // Starts true so that a test can see the message pump, not the raise, turn it off.
        g_GameRunning = true;
        g_QuitRequested = false;
    }
    void TearDown() override
    {
        Win32_ProcessMessages(); // nothing posted here reaches the next test
        g_RunnerOptions = m_options;
        // The provider is a member of the fixture, so the global pointer must be dropped before
        // the fixture is destroyed.
        Host_SetDialogProvider(nullptr);
        Error_SetExitFunction(nullptr);
        Error_ResetState();
        Error_SetThrowBeforeBinding(true);
        VMTest_ResetNames(0, 0);
        PendingRoom = PENDING_ROOM_NONE;
        g_GameRunning = false;
        g_QuitRequested = false;
        Exception_Reset();
    }
    ScriptedDialogProvider m_dialogs;
    ConsoleCapture m_consoles;
    RunnerOptions m_options;
};

TEST_F(EarlyErrors, ReportIsWrittenShownAndEndsTheGameAtTheNextPump)
{
    ASSERT_FALSE(Error_ThrowsEnabled());
    Error_Raise("Failed to find %s", "room0");
    // The report is the header with the formatted message and a newline. The console adds its
    // prefix and one more newline, so the captured text ends in one newline more than
    // Error_LastText.
    const std::string expected = Error_FormatHeader(Error_CurrentEventInfo(1), "Failed to find room0") + "\n";
    EXPECT_EQ(m_consoles.release.Text(), "ERROR!!! :: " + expected + "\n");
    EXPECT_EQ(Error_LastText(), expected);
    EXPECT_TRUE(g_ErrorOccurred);
    EXPECT_TRUE(g_FatalErrorReported);
    ASSERT_EQ(m_dialogs.shown.size(), 1u);
    EXPECT_EQ(m_dialogs.shown[0].caption, "Code Error");
    EXPECT_EQ(m_dialogs.shown[0].text, Error_FormatDialogText(expected.c_str()));
    EXPECT_EQ(m_dialogs.shown[0].buttons, kFatalButtons) << "every raise is fatal: Ignore is hidden";

    // The raise returns to its caller: it only requests the quit room and the game end. The
    // running flag changes once the messages are processed below.
    EXPECT_EQ(PendingRoom, PENDING_ROOM_QUIT);
    EXPECT_TRUE(Error_GameEndRequested());
    EXPECT_TRUE(g_GameRunning);
    Win32_ProcessMessages();
    EXPECT_FALSE(g_GameRunning);
    EXPECT_TRUE(g_QuitRequested);

    // After the fatal report later ones write nothing and show nothing.
    Error_Raise("second");
    EXPECT_EQ(m_dialogs.shown.size(), 1u);
    EXPECT_EQ(m_consoles.release.Text(), "ERROR!!! :: " + expected + "\n");
}

TEST_F(EarlyErrors, HeadlessAndNoErrorsShowNoDialogButStillEndTheGame)
{
    for (int which = 0; which < 2; ++which)
    {
        // Without this the second pass would stay silent, because the first pass has already made
        // its fatal report. Both options are assigned in each pass, so headless from pass 0 does
        // not leak into pass 1.
        Error_ResetState();
        m_consoles.release.Clear();
        g_RunnerOptions.headless = which == 0;
        g_RunnerOptions.noErrors = which == 1;
        PendingRoom = PENDING_ROOM_NONE;
        Error_Raise("no window");
        EXPECT_TRUE(m_dialogs.shown.empty()) << which;
        EXPECT_NE(m_consoles.release.Text().find("ERROR!!! :: "), std::string::npos) << which;
        EXPECT_EQ(PendingRoom, PENDING_ROOM_QUIT) << which;
        EXPECT_TRUE(Error_GameEndRequested()) << which;
    }
}

TEST_F(EarlyErrors, VMErrorBeforeBindingEndsTheProcessWithMinusOne)
{
    g_RunnerOptions.headless = true;
    // Unlike Error_Raise, which returns here, VM_Error goes straight to the exit function, so the
    // call has to be wrapped.
    EXPECT_EQ(ExitCodeOf([] { VM_Error(nullptr, "call to non-existent script\n"); }), -1);
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_NE(m_consoles.release.Text().find("call to non-existent script"), std::string::npos);
}

TEST_F(EarlyErrors, SilencedRaisesOnlyMarkTheError)
{
    {
        // The inner block ends the scope before the checks, which lets the last one see that
        // silencing was undone. VM_Error must not reach the exit function here, or ExitCalled
        // would escape and fail the test.
        ErrorSilenceScope silence;
        Error_Raise("quiet");
        VM_Error(nullptr, "quiet too");
    }
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_FALSE(g_ErrorOccurred);
    EXPECT_TRUE(m_dialogs.shown.empty());
    EXPECT_EQ(m_consoles.release.Text(), "");
    EXPECT_FALSE(g_ErrorsSilenced);
}

TEST_F(EarlyErrors, AbortMakesANonFatalReportFatal)
{
    g_RunnerOptions.headless = false;
    // The false passed below means not fatal, so Ignore is offered; choosing it leaves both the
    // fatal flag and the pending room untouched.
    m_dialogs.answers = {ERROR_DIALOG_IGNORE};
    Error_ShowFatal("recoverable", false);
    ASSERT_EQ(m_dialogs.shown.size(), 1u);
    EXPECT_EQ(m_dialogs.shown[0].buttons,
              (std::vector<int>{ERROR_DIALOG_ABORT, ERROR_DIALOG_IGNORE, ERROR_DIALOG_COPY, ERROR_DIALOG_CLEAR}));
    EXPECT_FALSE(g_FatalErrorReported) << "ignored";
    EXPECT_EQ(PendingRoom, PENDING_ROOM_NONE);
    m_dialogs.answers = {ERROR_DIALOG_ABORT};
    Error_ShowFatal("again", false);
    EXPECT_TRUE(g_FatalErrorReported);
    EXPECT_EQ(PendingRoom, PENDING_ROOM_QUIT);

    // The option that makes every error fatal hides Ignore.
    Error_ResetState();
    // Reset by hand right after the call, since TearDown does not restore it and later tests would
    // see every error as fatal.
    g_Options.errorsFatal = true;
    Error_ShowFatal("fatal by option", false);
    g_Options.errorsFatal = false;
    EXPECT_EQ(m_dialogs.shown.back().buttons, kFatalButtons);
}

TEST_F(EarlyErrors, UnhandledExceptionHandlerResultIsTheExitCode)
{
    RValue handler;
    handler.kind = VALUE_OBJECT;
    handler.pObj = JS_CreateFunctionObject(
        [](RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
            EXPECT_EQ(argc, 1);
            EXPECT_TRUE(Exception_IsEngineError(&args[0]));
            result = RValue(3.0);
        },
        1, false);
    RValue previous;
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &handler);

    // SetUp took the names away, and in that state Error_Raise reports and returns. Binding again
    // makes it throw, which the try below depends on.
    VMTest_ResetNames(0, 0); // the game is bound: raises throw
    // Error_Raise throws KXTSLException, the catch hands it to Error_ReportUnhandled, that calls
    // the handler, and its result 3.0 becomes the code given to ThrowExit. ExitCalled then leaves
    // the catch block and reaches ExitCodeOf.
    int32_t code = ExitCodeOf([] {
        try
        {
            Error_Raise("nothing catches this");
        }
        catch (const KXTSLException& e)
        {
            Error_ReportUnhandled(e);
        }
    });
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(m_dialogs.shown.empty());
    EXPECT_EQ(m_consoles.release.Text(), "");
    EXPECT_TRUE(g_ErrorsSilenced) << "for good";
    // A default RValue is undefined, which removes the handler so that later tests start without
    // one.
    RValue undefined;
    F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &undefined);
}

TEST_F(EarlyErrors, UnhandledExceptionWithoutHandlerIsReportedAndExitsWithOne)
{
    VMTest_ResetNames(0, 0); // the game is bound: raises throw
    std::string longMessage;
    int32_t code = ExitCodeOf([&] {
        try
        {
            StackTraceScope frame("gml_Script_boom", 4);
            Error_Raise("no handler");
        }
        catch (const KXTSLException& e)
        {
            longMessage = e.GetReport()->longMessage;
            Error_ReportUnhandled(e);
        }
    });
    EXPECT_EQ(code, 1);
    const std::string rule(92, '#');
    // No newline is added between longMessage and the second rule, because longMessage already
    // ends with one.
    const std::string report = rule + "\n" + longMessage + rule + "\ngml_Script_boom (line 4)\n";
    EXPECT_EQ(m_consoles.release.Text(), "ERROR!!! :: " + report + "\n");
    ASSERT_EQ(m_dialogs.shown.size(), 1u);
    EXPECT_EQ(m_dialogs.shown[0].buttons, kFatalButtons);

    // Any other value is reported by its text.
    Error_ResetState();
    m_consoles.release.Clear();
    EXPECT_EQ(ExitCodeOf([] { Error_ReportUnhandled(RValue(12.0)); }), 1);
    EXPECT_EQ(m_consoles.release.Text(), "ERROR!!! :: 12\n\n");
}

TEST_F(EarlyErrors, MessagesAreCutAt1023Characters)
{
    g_RunnerOptions.headless = true;
    const std::string longText(3000, 'x');
    Error_Raise("%s", longText.c_str());
    const std::string cut(1023, 'x');
    // The two searches together fix the length: 1023 x's directly before the newline, and no run
    // of 1024 anywhere.
    EXPECT_NE(std::string(Error_LastText()).find(cut + "\n"), std::string::npos);
    EXPECT_EQ(std::string(Error_LastText()).find(cut + "x"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Report texts.

TEST(ErrorText, HeaderForEachEventKind)
{
    struct Case
    {
        ErrorEventInfo event;
        const char* expected;
    };
    // No action is set here, and the expected text says action number 1; the timeline case sets 2
    // and prints 2.
    ErrorEventInfo step;
    step.type = 3;
    step.subtype = 0;
    step.objectName = "obj_player";
    ErrorEventInfo room;
    room.type = ERROR_EVENT_ROOM_CREATION;
    room.roomName = "rm_game";
    ErrorEventInfo vertex;
    vertex.type = ERROR_EVENT_SHADER;
    vertex.shaderName = "sh_glow";
    vertex.vertexShader = true;
    ErrorEventInfo fragment = vertex;
    fragment.vertexShader = false;
    ErrorEventInfo moment;
    moment.type = ERROR_EVENT_TIMELINE;
    moment.subtype = 30;
    moment.action = 2;
    moment.timelineName = "tl_intro";
    ErrorEventInfo key;
    key.type = 9;
    key.subtype = 'A';
    key.objectName = "obj_ship";
    const std::vector<Case> cases = {
        {step, "ERROR in\naction number 1\nof  Step Event0\nfor object obj_player:\n\n\nmsg"},
        {room, "FATAL ERROR in Room Creation Code for room rm_game\n\n\nmsg\n"},
        {vertex, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_glow\n\n\nmsg\n"},
        {fragment, "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nmsg\n"},
        {moment, "ERROR in\naction number 2\nat time step30\nof time line tl_intro:\n\n\nmsg"},
        {key, "ERROR in\naction number 1\nof Key Press Event for A-key Key\nfor object obj_ship:\n\n\nmsg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Error_FormatHeader(c.event, "msg"), c.expected);
    // A null message gives the header alone, with its blank lines.
    EXPECT_EQ(Error_FormatHeader(step, nullptr), "ERROR in\naction number 1\nof  Step Event0\nfor object obj_player:\n\n\n");
    const std::string huge(40000, 'm');
    // The 40000 characters plus the header exceed the limit, so the whole text, not just the
    // message, is cut to 32767.
    EXPECT_EQ(Error_FormatHeader(room, huge.c_str()).size(), 32767u);
}

TEST(ErrorText, EventNames)
{
    struct Case
    {
        int32_t type, subtype;
        const char* expected;
    };
    // Some subtypes carry a number offset by their range: 7/25 is User Defined 15, 7/47 is Outside
    // View 7 and 6/28 is Joystick 1 Button 8. Gaps inside a known type, such as 6/20 or 7/64, give
    // <unknown>, while an unknown type such as 12 gives <Unknown Event>.
    const std::vector<Case> cases = {
        {0, 0, "Create Event"},
        {1, 0, "Destroy Event"},
        {2, 4, "Alarm Event for alarm 4"},
        {3, 2, " Step Event2"},
        {5, 13, "Keyboard Event for <Enter> Key"},
        {5, 0x31, "Keyboard Event for 1-key Key"},
        {5, 100, "Keyboard Event for Keypad-4 Key"},
        {5, 123, "Keyboard Event for F12 Key"},
        {5, 200, "Keyboard Event for <unknown> Key"},
        {6, 0, "Mouse Event for Left Button"},
        {6, 18, "Mouse Event for Joystick 1 Up"},
        {6, 28, "Mouse Event for Joystick 1 Button 8"},
        {6, 33, "Mouse Event for Joystick 2 Up"},
        {6, 36, "Mouse Event for Joystick 2 Button 1"},
        {6, 58, "Mouse Event for Glob Middle Released"},
        {6, 61, "Mouse Event for Mouse Wheel Down"},
        {6, 20, "Mouse Event for <unknown>"},
        {7, 2, "Other Event: Game Start"},
        {7, 25, "Other Event: User Defined 15"},
        {7, 47, "Other Event: Outside View 7"},
        {7, 50, "Other Event: Boundary View 0"},
        {7, 58, "Other Event: Animation Update"},
        {7, 62, "Async Event: HTTP"},
        {7, 80, "Async Event: Audio Playback Ended"},
        {7, 64, "Async Event: <unknown>"},
        {8, 0, "Draw Event"},
        {10, 27, "Key Release Event for <Escape> Key"},
        {14, 0, "PreCreate Event"},
        {12, 0, "<Unknown Event>"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Error_GetEventName(c.type, c.subtype), c.expected) << c.type << "/" << c.subtype;
}

TEST(ErrorText, DialogText)
{
    const std::string rule = "\r\n___________________________________________\r\n";
    struct Case
    {
        const char* text;
        std::string expected;
    };
    // A lone newline becomes CR LF and an existing CR LF is kept. Two newlines in a row give one
    // break and three give two, so blank lines shrink.
    const std::vector<Case> cases = {
        {"one", rule + "one"},
        {"a\nb\n", rule + "a\r\nb\r\n"},
        {"a\r\nb", rule + "a\r\nb"},
        {"a\n\nb", rule + "a\r\nb"},
        {"a\n\n\nb", rule + "a\r\n\r\nb"},
        {"\tx", rule + "       x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Error_FormatDialogText(c.text), c.expected) << c.text;
}

// ---------------------------------------------------------------------------
// The dialog.

TEST(ErrorDialog, CopyAndClearShowTheDialogAgain)
{
    ScriptedDialogProvider dialogs;
    Host_SetDialogProvider(&dialogs);
    // Copy stores "report", Clear empties the text, and the second Copy finds nothing to store.
    // Ignore is refused because the second argument is false, so the box returns once more and
    // Abort ends the loop with 1: five boxes in all.
    dialogs.answers = {ERROR_DIALOG_COPY, ERROR_DIALOG_CLEAR, ERROR_DIALOG_COPY, ERROR_DIALOG_IGNORE,
                       ERROR_DIALOG_ABORT};
    EXPECT_EQ(Host_RunErrorDialog("report", false), 1) << "Ignore is not offered";
    ASSERT_EQ(dialogs.shown.size(), 5u);
    EXPECT_EQ(dialogs.shown[0].text, "report");
    EXPECT_EQ(dialogs.shown[1].text, "report");
    EXPECT_EQ(dialogs.shown[2].text, "") << "cleared";
    EXPECT_EQ(dialogs.clipboard, (std::vector<std::string>{"report"})) << "Copy after Clear copies nothing";

    dialogs.answers = {ERROR_DIALOG_IGNORE};
    EXPECT_EQ(Host_RunErrorDialog("report", true), 0);
    dialogs.answers = {-1}; // no box could be shown
    // A failed box counts as Abort, so the loop ends instead of asking forever.
    EXPECT_EQ(Host_RunErrorDialog("report", true), 1);
    Host_SetDialogProvider(nullptr);
    EXPECT_FALSE(Host_DialogsScripted());
}
} // namespace
