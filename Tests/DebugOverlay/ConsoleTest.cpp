// The log (trimmed on line breaks), the command tokenizer and execution,
// the input line's history and completion.
#include "OverlayTestSupport.h"

#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/IO/IO_Init.h"
#include "Files/IO/IO_Input.h"
#include "Files/Variable/Variable.h"
#include "Host/DialogsImGui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

namespace
{
using OverlayTest::Fixture;

std::vector<std::string> g_args; // what ovl_args was given, as "kind:text"

void F_OvlArgs(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    g_args.clear();
    for (int i = 0; i < argc; ++i)
    {
        const RValue& v = args[i];
        std::string text;
        switch (v.Kind())
        {
        case VALUE_REAL: text = "real:" + std::to_string(int64_t(v.val)); break;
        case VALUE_BOOL: text = std::string("bool:") + (v.val != 0 ? "1" : "0"); break;
        case VALUE_STRING: text = std::string("string:") + RValue_StringOrEmpty(&v); break;
        case VALUE_OBJECT: text = v.pObj == g_pGlobal ? "global" : "object"; break;
        default: text = "other"; break;
        }
        g_args.push_back(text);
    }
    result = RValue(double(argc));
}

void F_OvlRaise(RValue&, CInstance*, CInstance*, int, RValue*)
{
    Error_Raise("ovl went wrong");
}

bool GV_OvlAnswer(CInstance*, int32_t, RValue* out)
{
    Variable_ReturnReal(out, 42.0);
    return true;
}

class Console : public Fixture
{
  protected:
    static void SetUpTestSuite()
    {
        OverlayTest::RegisterBuiltins();
        int32_t id;
        if (!Function_Find("ovl_args", &id))
        {
            Function_Add("ovl_args", F_OvlArgs, -1, true);
            Function_Add("ovl_raise", F_OvlRaise, 0, true);
            Function_Add("ovl_ab", F_OvlArgs, -1, true);
            Function_Add("my_ovl_x", F_OvlArgs, -1, true);
            Function_Add("@@ovl_hidden", F_OvlArgs, -1, true);
            Function_Add("x@ovl_hidden", F_OvlArgs, -1, true);
        }
        if (Variable_FindBuiltin("ovl_answer") < 0) Variable_AddBuiltin("ovl_answer", GV_OvlAnswer, nullptr, false);
    }
    void SetUp() override
    {
        Fixture::SetUp();
        DebugView_ClearLog();
    }
    // Runs a line as the log window does on Enter.
    static void Enter(OVLogWindow& w, const char* line)
    {
        std::snprintf(w.input, sizeof w.input, "%s", line);
        w.Submit();
    }
    // An input callback record over the window's input buffer.
    static ImGuiInputTextCallbackData Edit(OVLogWindow& w, ImGuiKey key = ImGuiKey_COUNT)
    {
        ImGuiInputTextCallbackData d;
        d.Buf = w.input;
        d.BufSize = int(sizeof w.input);
        d.BufTextLen = int(std::strlen(w.input));
        d.CursorPos = d.SelectionStart = d.SelectionEnd = d.BufTextLen;
        d.EventKey = key;
        return d;
    }
    static void Key(OVLogWindow& w, bool up)
    {
        ImGuiInputTextCallbackData d = Edit(w, up ? ImGuiKey_UpArrow : ImGuiKey_DownArrow);
        w.HistoryMove(&d, up);
    }
};

TEST_F(Console, LogDropsWholeLinesFromTheFront)
{
    // 1,000 lines of 10 bytes, then 500 more bytes: the excess of 260 bytes
    // is cut at the first line break beyond it (after 27 lines).
    std::string lines;
    for (int32_t i = 0; i < 1000; ++i)
        lines += std::string(9, char('a' + i % 26)) + "\n";
    DebugView_LogOutput(lines.c_str());
    EXPECT_EQ(DebugView_GetLog().size(), 10000u);
    DebugView_LogOutput((std::string(499, 'z') + "\n").c_str());
    const std::string log = DebugView_GetLog();
    EXPECT_EQ(log.size(), 10230u);
    EXPECT_EQ(log.substr(0, 10), std::string(9, char('a' + 27 % 26)) + "\n");

    struct Case
    {
        const char* name;
        std::string first, second;
        size_t expected; // length after the second append
    };
    const std::string big(10238, 'x');
    const Case cases[] = {
        // At the limit nothing is cut.
        {"limit", std::string(10239, 'x') + "\n", "", 10240},
        // "\r\n" counts as one break.
        {"crlf", "ab\r\n" + big, "q", 10239},
        // "\n\r" also, "\r" alone too.
        {"lfcr", "ab\n\r" + big, "q", 10239},
        {"cr", "ab\r" + big, "qq", 10240},
        // A line longer than the limit stays whole until a break lies past the excess.
        {"long", "ab\n" + std::string(12000, 'y'), "", 12003},
        {"long then break", "ab\n" + std::string(12000, 'y'), "\nz", 1},
    };
    for (const Case& c : cases)
    {
        DebugView_ClearLog();
        DebugView_LogOutput(c.first.c_str());
        DebugView_LogOutput(c.second.c_str());
        EXPECT_EQ(DebugView_GetLog().size(), c.expected) << c.name;
    }
}

TEST_F(Console, TokenizerSplitsOnBlanksAndKeepsQuotedStretches)
{
    struct Case
    {
        const char* line;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"a b\t\tc", {"a", "b", "c"}},
        {"f \"x y\" z", {"f", "x y", "z"}},
        {"  \r\n ", {}},
        {"\"q\"", {"q"}},
        {"a\"b c\"d", {"a\"b c\"d"}},
        {"", {}},
    };
    for (const Case& c : cases)
    {
        std::string line = c.line;
        std::vector<std::string> got;
        for (char* t : Console_Tokenize(line.data()))
            got.emplace_back(t);
        EXPECT_EQ(got, c.tokens) << c.line;
    }
}

TEST_F(Console, ExecuteConvertsArgumentsAndReportsResults)
{
    char line[] = "ovl_args 0x10 true \"a b\" global 0b11 plain";
    std::vector<char*> tokens = Console_Tokenize(line);
    EXPECT_EQ(Console_Execute(int32_t(tokens.size()), tokens.data(), false), "6");
    EXPECT_EQ(g_args, (std::vector<std::string>{"real:16", "bool:1", "string:a b", "global", "real:3", "string:plain"}));

    struct Case
    {
        const char* line;
        const char* logged;
    };
    const Case cases[] = {
        {"ovl_answer", "42\n"},
        {"no_such_command 1", "ERROR : unknown command \"no_such_command\"\n"},
    };
    for (const Case& c : cases)
    {
        DebugView_ClearLog();
        std::string text = c.line;
        std::vector<char*> t = Console_Tokenize(text.data());
        Console_Execute(int32_t(t.size()), t.data(), false);
        EXPECT_EQ(DebugView_GetLog(), c.logged) << c.line;
    }
    // A script error is printed, never raised.
    DebugView_ClearLog();
    char raise[] = "ovl_raise";
    std::vector<char*> t = Console_Tokenize(raise);
    const std::string text = Console_Execute(1, t.data(), false);
    EXPECT_EQ(text.rfind("ERROR : ", 0), 0u) << text;
    EXPECT_NE(text.find("ovl went wrong"), std::string::npos) << text;
    // Suppressed output writes nothing.
    DebugView_ClearLog();
    char answer[] = "ovl_answer";
    t = Console_Tokenize(answer);
    EXPECT_EQ(Console_Execute(1, t.data(), true), "42");
    EXPECT_EQ(DebugView_GetLog(), "");
}

TEST_F(Console, EnteredLinesRunAndJoinTheHistory)
{
    OVLogWindow w;
    Key(w, true); // an empty history leaves the input as it is
    EXPECT_STREQ(w.input, "");
    std::snprintf(w.input, sizeof w.input, "typed");
    Key(w, true);
    EXPECT_STREQ(w.input, "typed");

    Enter(w, "ovl_args one");
    Enter(w, "   ");
    Enter(w, "ovl_args two");
    Enter(w, "ovl_args three");
    EXPECT_EQ(g_args, (std::vector<std::string>{"string:three"}));
    EXPECT_STREQ(w.input, "");
    EXPECT_NE(DebugView_GetLog().find(">ovl_args one\n1\n"), std::string::npos) << DebugView_GetLog();

    // Up walks to older entries and wraps to the newest; Down to newer ones
    // and wraps to the oldest.
    const struct
    {
        bool up;
        const char* shown;
    } steps[] = {{true, "ovl_args three"}, {true, "ovl_args two"}, {true, "ovl_args one"},
                 {true, "ovl_args three"}, {false, "ovl_args one"}, {false, "ovl_args two"}};
    for (const auto& s : steps)
    {
        Key(w, s.up);
        EXPECT_STREQ(w.input, s.shown);
    }
}

TEST_F(Console, CompletionOffersMatchingNamesInOrder)
{
    // Names starting with the word first, shorter first, then byte order;
    // names with "@" as first or second character are left out.
    const std::vector<const char*> names = Console_BuildCandidates("ovl_a");
    std::vector<std::string> got(names.begin(), names.end());
    EXPECT_EQ(got, (std::vector<std::string>{"ovl_ab", "ovl_args", "ovl_answer"}));
    const std::vector<const char*> inner = Console_BuildCandidates("ovl");
    std::vector<std::string> tail(inner.end() - 1, inner.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"my_ovl_x"}));
    for (const char* n : inner)
        EXPECT_EQ(std::strchr(n, '@'), nullptr) << n;

    OVLogWindow w;
    std::snprintf(w.input, sizeof w.input, "x o");
    ImGuiInputTextCallbackData d = Edit(w);
    w.Complete(&d); // one character: no popup
    EXPECT_FALSE(w.popupOpen);

    std::snprintf(w.input, sizeof w.input, "x ovl_a");
    d = Edit(w);
    w.Complete(&d);
    ASSERT_TRUE(w.popupOpen);
    EXPECT_EQ(w.highlighted, 0);
    EXPECT_EQ(w.candidates.size(), 3u);
    // The same word length again does not build the list again.
    w.candidates.clear();
    w.Complete(&d);
    EXPECT_TRUE(w.candidates.empty());
    w.candidates = names;

    // Up and Down move the highlight, wrapping; the chosen name replaces the word.
    Key(w, true);
    EXPECT_EQ(w.highlighted, 2);
    Key(w, false);
    EXPECT_EQ(w.highlighted, 0);
    Key(w, false);
    w.chosen = w.highlighted;
    d = Edit(w);
    w.ApplyChosen(&d);
    d.Buf[d.BufTextLen] = 0;
    EXPECT_STREQ(w.input, "x ovl_args");
    EXPECT_FALSE(w.popupOpen);
    EXPECT_EQ(w.chosen, -1);
}
} // namespace

namespace
{
// A text dialog that, like the window's own, draws with a UI context of its
// own and leaves it current.
class OwnUiDialogs : public OverlayTest::FakeClipboard
{
  public:
    int ShowTextDialog(HostTextDialog& dialog) override
    {
        ++shown;
        HostDialogUi ui;
        Host_DialogUiInit(ui, dialog);
        Host_DialogUiFrame(ui, {}, 320, 240);
        dialog.text = "typed";
        return HOST_DIALOG_OK;
    }
    int shown = 0;
};

// A command that opens a dialog from the log window returns to a window that
// is still being drawn: the overlay's frame must go on in its own context.
TEST_F(Console, ACommandThatOpensADialogLeavesTheWindowDrawing)
{
    int32_t id = -1;
    if (!Function_Find("get_string", &id)) IO_RegisterBuiltins();
    OwnUiDialogs dialogs;
    Host_SetDialogProvider(&dialogs);
    g_DebugOverlayVisible = kOverlayOpenBit | kOverlayLogBit;
    auto* w = static_cast<OVLogWindow*>(DebugView_FindWindow("Log"));
    std::snprintf(w->input, sizeof w->input, "get_string \"Name?\" \"x\"");
    ImGuiContext* overlay = ImGui::GetCurrentContext();
    Frame(); // the window appears and asks for the input's focus
    Frame();
    g_FrameInput.keyDown[13] = 1;
    Frame();
    g_FrameInput.keyDown[13] = 0;
    Frame();
    Host_SetDialogProvider(&clipboard);
    EXPECT_EQ(dialogs.shown, 1);
    EXPECT_EQ(ImGui::GetCurrentContext(), overlay);
    ImGuiWindow* console = ImGui::FindWindowByName("console");
    EXPECT_TRUE(console && console->Active);
    EXPECT_NE(DebugView_GetLog().find(">get_string \"Name?\" \"x\"\ntyped\n"), std::string::npos) << DebugView_GetLog();
}
} // namespace
