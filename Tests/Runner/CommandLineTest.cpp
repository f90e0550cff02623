/*
 * Feeds command lines to the runner's parser and checks the outcome in three places: the global
 * g_RunnerOptions, the parameter list behind Runner_GetParameter, and the sleep margin kept by the
 * timing code. Runner_ParseCommandLine starts from one text that must first be split into tokens,
 * while Runner_ParseArguments takes tokens already split. The fixture resets the options and puts
 * the margin back around each test, because both outlive a parse. Within one test, gameFile
 * carries over from parse to parse, so the order of calls matters.
 */
#include "Files/Option/CommandLine.h"
#include "Platform/Timing.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Splits a whole line by feeding each returned position back into Runner_NextCommandLineToken. An
// empty token alone does not mean the end, since a pair of quotes yields one in mid-line; the loop
// stops only when the token is empty and the position has also reached the length.
std::vector<std::string> Tokens(const char* line)
{
    std::vector<std::string> out;
    std::string token;
    const int32_t length = int32_t(std::strlen(line));
    for (int32_t pos = 0;;)
    {
        pos = Runner_NextCommandLineToken(pos, line, &token);
        if (token.empty() && pos >= length) break;
        out.push_back(token);
    }
    return out;
}

class CommandLine : public testing::Test
{
  protected:
    // The sleep margin lives outside RunnerOptions, so resetting the struct does not undo a
    // -sleepmargin option. It is saved here and put back in TearDown.
    void SetUp() override
    {
        g_RunnerOptions = RunnerOptions{};
        margin = Timing_GetSleepMargin();
    }
    void TearDown() override
    {
        Timing_SetSleepMargin(margin);
        g_RunnerOptions = RunnerOptions{};
    }
    int32_t margin = 10;
};

TEST_F(CommandLine, Tokenizer)
{
    using V = std::vector<std::string>;
    // Quotes may open in the middle of a token and are dropped from it, and an unclosed quote runs
    // to the end of the line. Control bytes such as 0x01 and 0x1F separate tokens just as blanks
    // do, but bytes from 0x80 up belong to the token, so UTF-8 paths stay whole. The literal with
    // control bytes is written in pieces because "\x01b" would be read as one longer hex escape.
    const struct
    {
        const char* line;
        V tokens;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"runner -game file.win", {"runner", "-game", "file.win"}},
        {"runner -game \"C:/My Games/x.win\"", {"runner", "-game", "C:/My Games/x.win"}},
        {"runner -game C:/My\" \"Games/x.win", {"runner", "-game", "C:/My Games/x.win"}},
        {"a\x01"
         "b\x1f"
         "c",
         {"a", "b", "c"}},
        {"/home/j\xC3\xBCrgen/sp\xC3\xA4l.win -x", {"/home/j\xC3\xBCrgen/sp\xC3\xA4l.win", "-x"}},
        {"\"unclosed quote runs on", {"unclosed quote runs on"}},
        {"a \"\" b", {"a", "", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Tokens(c.line), c.tokens) << c.line;
}

TEST_F(CommandLine, EveryOptionIsRecorded)
{
    // The adjacent literals join into one line, so each piece needs its trailing blank to keep
    // tokens apart. -profiledump takes two arguments here, the file and the count 30.
    Runner_ParseCommandLine(
        "prog -trace -vmtrace -ext -noerrors -oldexec -noaudio -inawindow -outputdebugstring -minidumpdir /d "
        "-exit next.win -dir D -kxdebugpath K -record rec.bin -steam -software -intel -audiodebug "
        "-networkdebug "
        "-vanillaGFX -playback play.bin -output out.log -debugoutput dbg.log -headless -profiledump prof.txt "
        "30 "
        "-compresstextures -manualvsync -multivb -nodirectinput -runTest -nosteamrestart -wallpaper -monitor "
        "span "
        "stray words");
    const RunnerOptions& o = g_RunnerOptions;
    EXPECT_TRUE(o.trace);
    EXPECT_TRUE(o.vmTrace);
    EXPECT_FALSE(o.extensionCalls);
    EXPECT_TRUE(o.noErrors);
    // -oldexec and -noaudio switch off flags that are on by default, as the second parse below
    // shows.
    EXPECT_FALSE(o.codeExecution);
    EXPECT_FALSE(o.audio);
    EXPECT_TRUE(o.inAWindow);
    EXPECT_TRUE(o.outputDebugString);
    EXPECT_EQ(o.minidumpDir, "/d");
    EXPECT_EQ(o.exitGame, "next.win");
    EXPECT_EQ(o.dir, "D");
    EXPECT_EQ(o.kxdebugPath, "K");
    EXPECT_TRUE(o.recordInput);
    EXPECT_TRUE(o.steam);
    EXPECT_TRUE(o.software);
    EXPECT_TRUE(o.intel);
    // Equality, not a bit test: without -debug on the line, the audio window must be the only
    // overlay set.
    EXPECT_EQ(o.debugOverlayMask, kOverlayAudioWindow);
    EXPECT_TRUE(o.networkDebug);
    EXPECT_TRUE(o.vanillaGFX);
    EXPECT_TRUE(o.playbackInput);
    EXPECT_EQ(o.inputFile, "play.bin"); // the later of -record and -playback
    EXPECT_EQ(o.output, "out.log");
    EXPECT_EQ(o.debugOutput, "dbg.log");
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.profileDumpFile, "prof.txt");
    EXPECT_EQ(o.profileDumpCount, 30);
    EXPECT_TRUE(o.compressTextures);
    EXPECT_TRUE(o.syncMethodFromCommandLine);
    EXPECT_TRUE(o.vertexBufferMethodFromCommandLine);
    EXPECT_TRUE(o.noDirectInput);
    EXPECT_TRUE(o.runTest);
    EXPECT_TRUE(o.noSteamRestart);
    EXPECT_TRUE(o.wallpaper);
    EXPECT_EQ(o.monitor, kMonitorSpan);
    // -minidumpdir names a folder but does not turn minidumps on.
    EXPECT_FALSE(o.minidump);
    EXPECT_EQ(Runner_GetParameterCount(), int32_t(o.parameters.size()));
    // Words that belong to no option are no error; they simply stay in the parameter list.
    EXPECT_STREQ(Runner_GetParameter(Runner_GetParameterCount() - 1), "words");

    // Each parse starts from the defaults.
    Runner_ParseCommandLine("prog -fullminidump");
    EXPECT_TRUE(g_RunnerOptions.codeExecution);
    EXPECT_TRUE(g_RunnerOptions.audio);
    EXPECT_FALSE(g_RunnerOptions.trace);
    EXPECT_TRUE(g_RunnerOptions.exitGame.empty());
    // -fullminidump sets both flags, so code that looks only at minidump still sees the request.
    EXPECT_TRUE(g_RunnerOptions.minidump);
    EXPECT_TRUE(g_RunnerOptions.fullMinidump);
}

// Recording and playback share one file: the later option names it, and
// playback, when asked at all, wins.
TEST_F(CommandLine, TheLaterOfRecordAndPlaybackNamesTheInputFile)
{
    // With both options present both flags stay set, and only the file name depends on their
    // order.
    const struct
    {
        const char* line;
        bool record, playback;
        const char* file;
    } cases[] = {
        {"prog -record a.bin", true, false, "a.bin"},
        {"prog -playback b.bin", false, true, "b.bin"},
        {"prog -record a.bin -playback b.bin", true, true, "b.bin"},
        {"prog -playback b.bin -record a.bin", true, true, "a.bin"},
    };
    for (const auto& c : cases)
    {
        g_RunnerOptions = RunnerOptions{};
        Runner_ParseCommandLine(c.line);
        const RunnerOptions& o = g_RunnerOptions;
        EXPECT_EQ(o.recordInput, c.record) << c.line;
        EXPECT_EQ(o.playbackInput, c.playback) << c.line;
        EXPECT_EQ(o.inputFile, c.file) << c.line;
    }
}

TEST_F(CommandLine, OptionsAreCaseSensitiveWholeTokens)
{
    // Each token misses a real option by case or by one extra character. Accepting prefixes would
    // make -trace2 turn on trace.
    Runner_ParseCommandLine("prog -TRACE -trace2 -vanillagfx -runtest");
    EXPECT_FALSE(g_RunnerOptions.trace);
    EXPECT_FALSE(g_RunnerOptions.vanillaGFX);
    EXPECT_FALSE(g_RunnerOptions.runTest);
}

TEST_F(CommandLine, ParametersHoldEveryToken)
{
    Runner_ParseCommandLine("C:/runner.exe -game \"my game.win\"");
    ASSERT_EQ(Runner_GetParameterCount(), 3);
    EXPECT_STREQ(Runner_GetParameter(0), "C:/runner.exe");
    EXPECT_STREQ(Runner_GetParameter(2), "my game.win");
    // Valid indexes run from 0 to the count minus one, here 0 to 2; anything outside gives null
    // instead of a stale or neighbouring entry.
    EXPECT_EQ(Runner_GetParameter(3), nullptr);
    EXPECT_EQ(Runner_GetParameter(-1), nullptr);
    EXPECT_EQ(g_RunnerOptions.gameFile, "my game.win");

    // Null text is a legal, empty command line: it clears the parameters of the parse before.
    Runner_ParseCommandLine(nullptr);
    EXPECT_EQ(Runner_GetParameterCount(), 0);
    EXPECT_EQ(g_RunnerOptions.gameFile, "my game.win"); // not reset by a parse
}

TEST_F(CommandLine, DebugOnlyBeforeAGameIsChosen)
{
    // Options act in the order they are read. Here gameFile is still empty when -debug is met, so
    // it takes effect; in the swapped line below, -game has already filled it and -debug is
    // ignored.
    Runner_ParseCommandLine("prog -debug -game x.win");
    EXPECT_EQ(g_RunnerOptions.debugOverlayMask, kOverlayMainWindow);
    EXPECT_EQ(g_RunnerOptions.debugOverlayCollapsed, kOverlayMainWindow);
    EXPECT_TRUE(g_RunnerOptions.physicsAssertHandler);

    // Cleared by hand because the next parse would keep x.win and refuse -debug for the wrong
    // reason.
    g_RunnerOptions.gameFile.clear();
    Runner_ParseCommandLine("prog -game x.win -debug");
    EXPECT_EQ(g_RunnerOptions.debugOverlayMask, 0u);

    // data.win beside the program counts as chosen.
    g_RunnerOptions.gameFile = "/opt/game/data.win";
    Runner_ParseCommandLine("prog -debug -audiodebug");
    EXPECT_EQ(g_RunnerOptions.debugOverlayMask, kOverlayAudioWindow);
}

TEST_F(CommandLine, ArgumentsNumbersAndMissingOnes)
{
    // The token after -sleepmargin is its argument even when it starts with a dash, so -3 is not
    // taken for an option.
    Runner_ParseCommandLine("prog -sleepmargin -3");
    EXPECT_EQ(Timing_GetSleepMargin(), -3); // not clamped
    EXPECT_TRUE(g_RunnerOptions.sleepMarginFromCommandLine);

    // Numbers are read up to the first character that is not a digit, so 12abc gives 12.
    Runner_ParseCommandLine("prog -sleepmargin 12abc -monitor 7");
    EXPECT_EQ(Timing_GetSleepMargin(), 12);
    EXPECT_EQ(g_RunnerOptions.monitor, 7);

    // Two words are known by name and numbers from 0 up are kept as they are. A negative number
    // and an unknown word both fall back to kMonitorMain.
    const struct
    {
        const char* arg;
        int32_t monitor;
    } monitors[] = {{"main", kMonitorMain},
                    {"span", kMonitorSpan},
                    {"0", 0},
                    {"-2", kMonitorMain},
                    {"left", kMonitorMain}};
    for (const auto& m : monitors)
    {
        Runner_ParseArguments({"prog", "-monitor", m.arg});
        EXPECT_EQ(g_RunnerOptions.monitor, m.monitor) << m.arg;
    }

    // A missing argument reads as empty text; -game "" means no game file.
    g_RunnerOptions.gameFile = "/opt/data.win";
    Runner_ParseCommandLine("prog -game");
    EXPECT_EQ(g_RunnerOptions.gameFile, "");
    Runner_ParseCommandLine("prog -profiledump only");
    EXPECT_EQ(g_RunnerOptions.profileDumpFile, "only");
    EXPECT_EQ(g_RunnerOptions.profileDumpCount, 0);

    // Leading blanks and a sign are accepted, text without leading digits gives 0, and values
    // beyond 32 bits stop at the nearest limit instead of wrapping.
    EXPECT_EQ(Runner_AtoI("  +42x"), 42);
    EXPECT_EQ(Runner_AtoI("x42"), 0);
    EXPECT_EQ(Runner_AtoI("99999999999"), INT32_MAX);
    EXPECT_EQ(Runner_AtoI("-99999999999"), INT32_MIN);
}

TEST_F(CommandLine, LimitsOnTokensAndParameters)
{
    // Builds 152 tokens: the program, w0 to w149 and -headless. The program takes index 0, so
    // index 99 holds w98. The cap applies to the stored parameters, not to the search for options.
    std::vector<std::string> args{"prog"};
    for (int i = 0; i < 150; ++i)
        args.push_back("w" + std::to_string(i));
    args.push_back("-headless"); // options past the hundredth token still count
    Runner_ParseArguments(args);
    EXPECT_EQ(Runner_GetParameterCount(), int32_t(kMaxParameters));
    EXPECT_STREQ(Runner_GetParameter(99), "w98");
    EXPECT_TRUE(g_RunnerOptions.headless);

    // A token over 4,095 bytes is refused whole and keeps its place.
    const std::string huge(5000, 'a');
    Runner_ParseArguments({"prog", "-game", huge, "-trace"});
    EXPECT_EQ(g_RunnerOptions.gameFile, "");
    EXPECT_TRUE(g_RunnerOptions.trace);
    // Four tokens went in but three are counted: the refused one is not stored as a parameter,
    // though -game still consumes it as an empty argument. Otherwise -trace would have become the
    // game file.
    EXPECT_EQ(Runner_GetParameterCount(), 3);
    Runner_ParseArguments({"prog", "-game", std::string(4095, 'b')});
    EXPECT_EQ(g_RunnerOptions.gameFile.size(), 4095u);

    // The same limit has to hold when the token is cut out of a text line.
    std::string line = "prog -game \"" + huge + "\"";
    Runner_ParseCommandLine(line.c_str());
    EXPECT_EQ(g_RunnerOptions.gameFile, "");
}

TEST_F(CommandLine, ExitGameIsPassedOnAsData)
{
    // The name holds a quote, an option and shell syntax. Passed on as a token of its own it is
    // never split again, so -headless inside it stays part of the file name.
    const std::string nasty = "a b\" -headless $(rm -rf x); `y`";
    Runner_ParseArguments({"prog", "-exit", nasty});
    std::vector<std::string> next = Runner_TakeExitCommandLine();
    ASSERT_EQ(next, (std::vector<std::string>{"-game", nasty}));
    EXPECT_TRUE(Runner_TakeExitCommandLine().empty()); // taken once

    Runner_ParseArguments(next);
    EXPECT_EQ(g_RunnerOptions.gameFile, nasty);
    EXPECT_FALSE(g_RunnerOptions.headless);
    // The list handed on has no program name in front, so -game is recognised even as the first
    // token.
    EXPECT_EQ(Runner_GetParameterCount(), 2);
}
} // namespace
