/*
 * Splits a command line into tokens and turns the tokens into g_RunnerOptions, the shared record
 * that the rest of the runner reads. A raw string is split first and ready-made arguments are
 * taken as they are; both then go through ParseTokens, which resets the record, applies the
 * options from left to right and finally sets up the consoles. Runner_CommandLinePaths uses the
 * same walk over kOptions without applying anything, so it agrees with the parser on which tokens
 * are options. The parameter getters and Runner_TakeExitCommandLine answer from the last parse, so
 * they are of use only after one.
 */
#include "Files/Option/CommandLine.h"

#include "Files/Base/Console.h"
#include "Platform/Timing.h"

#include <climits>
#include <cstdio>
#include <cstring>

RunnerOptions g_RunnerOptions;

namespace
{
// Takes an unsigned char so that bytes from 128 up count as text rather than as negative values.
// Zero is not a separator, which is what stops the skipping loop at the end of the line.
bool IsSeparator(unsigned char c)
{
    return c >= 1 && c <= 32;
}

// Hands the logging options to the consoles.
void ApplyConsoleRouting(const RunnerOptions& o)
{
    // Start-up steps are no longer discarded once there is a debug log.
    if (!o.debugOutput.empty()) Console_RouteStartupToDebug();
    // Runs on every parse, so options that are absent are handed over too, as false or an empty
    // name.
    Console_SetOutputDebugString(o.outputDebugString);
    Console_SetOutputFile(o.output.c_str());
    Console_SetDebugOutputFile(o.debugOutput.c_str());
}

// An option's arguments are the tokens after it; missing ones read as empty.
using Handler = void (*)(RunnerOptions& o, const std::string* arguments);
struct Option
{
    const char* name;
    // At most 2, the size of the array ForEachOption fills; -profiledump is the one that uses
    // both.
    int arguments;
    Handler apply;
    // What the first argument names, for the checks a game change makes.
    CommandLinePathUse path = CommandLinePathUse::None;
};
constexpr CommandLinePathUse kReads = CommandLinePathUse::Reads;
constexpr CommandLinePathUse kWrites = CommandLinePathUse::Writes;

// In the order options are tested.
const Option kOptions[] = {
    {"-debug", 0,
     [](RunnerOptions& o, const std::string*)
     {
         o.debuggerLink = true;
         // Only while no game file has been chosen (no data.win, no -game yet).
         if (o.gameFile.empty())
         {
             // Depends on the order of the options: with no game chosen beforehand, -debug -game x
             // opens the overlay, while -game x -debug does not, because gameFile is already
             // filled.
             o.debugOverlayMask |= kOverlayMainWindow;
             o.debugOverlayCollapsed |= kOverlayMainWindow;
             o.physicsAssertHandler = true;
         }
     }},
    {"-trace", 0, [](RunnerOptions& o, const std::string*) { o.trace = true; }},
    {"-vmtrace", 0, [](RunnerOptions& o, const std::string*) { o.vmTrace = true; }},
    {"-ext", 0, [](RunnerOptions& o, const std::string*) { o.extensionCalls = false; }},
    {"-noerrors", 0, [](RunnerOptions& o, const std::string*) { o.noErrors = true; }},
    {"-oldexec", 0, [](RunnerOptions& o, const std::string*) { o.codeExecution = false; }},
    {"-noaudio", 0, [](RunnerOptions& o, const std::string*) { o.audio = false; }},
    {"-inawindow", 0, [](RunnerOptions& o, const std::string*) { o.inAWindow = true; }},
    {"-minidump", 0, [](RunnerOptions& o, const std::string*) { o.minidump = true; }},
    {"-fullminidump", 0,
     [](RunnerOptions& o, const std::string*)
     {
         o.minidump = true;
         o.fullMinidump = true;
     }},
    {"-outputdebugstring", 0, [](RunnerOptions& o, const std::string*) { o.outputDebugString = true; }},
    {"-minidumpdir", 1, [](RunnerOptions& o, const std::string* a) { o.minidumpDir = a[0]; }, kWrites},
    {"-game", 1,
     [](RunnerOptions& o, const std::string* a)
     {
         // An empty name (given so, or an over-long one refused above) names
         // no game: say so where the user looks.
         if (a[0].empty()) std::fprintf(stderr, "-game was given no file name\n");
         // An empty name is stored as well, replacing a game file chosen before the parse.
         o.gameFile = a[0];
     },
     kReads},
    {"-exit", 1, [](RunnerOptions& o, const std::string* a) { o.exitGame = a[0]; }, kReads},
    {"-dir", 1, [](RunnerOptions& o, const std::string* a) { o.dir = a[0]; }, kReads},
    {"-kxdebugpath", 1, [](RunnerOptions& o, const std::string* a) { o.kxdebugPath = a[0]; }, kReads},
    {"-record", 1,
     [](RunnerOptions& o, const std::string* a)
     {
         o.recordInput = true;
         o.inputFile = a[0];
     },
     kWrites},
    {"-steam", 0, [](RunnerOptions& o, const std::string*) { o.steam = true; }},
    {"-software", 0, [](RunnerOptions& o, const std::string*) { o.software = true; }},
    {"-intel", 0, [](RunnerOptions& o, const std::string*) { o.intel = true; }},
    {"-audiodebug", 0,
     [](RunnerOptions& o, const std::string*) { o.debugOverlayMask |= kOverlayAudioWindow; }},
    {"-networkdebug", 0, [](RunnerOptions& o, const std::string*) { o.networkDebug = true; }},
    {"-vanillaGFX", 0, [](RunnerOptions& o, const std::string*) { o.vanillaGFX = true; }},
    {"-playback", 1,
     [](RunnerOptions& o, const std::string* a)
     {
         // Shares inputFile with -record but does not clear recordInput: -record a -playback b
         // leaves both flags set and the name b.
         o.playbackInput = true;
         o.inputFile = a[0];
     },
     kReads},
    {"-output", 1, [](RunnerOptions& o, const std::string* a) { o.output = a[0]; }, kWrites},
    {"-debugoutput", 1, [](RunnerOptions& o, const std::string* a) { o.debugOutput = a[0]; }, kWrites},
    {"-headless", 0, [](RunnerOptions& o, const std::string*) { o.headless = true; }},
    {"-profiledump", 2,
     [](RunnerOptions& o, const std::string* a)
     {
         o.profileDumpFile = a[0];
         // A missing count reads as empty text, which Runner_AtoI turns into 0.
         o.profileDumpCount = Runner_AtoI(a[1].c_str());
     },
     kWrites},
    {"-sleepmargin", 1,
     [](RunnerOptions& o, const std::string* a)
     {
         o.sleepMargin = Runner_AtoI(a[0].c_str());
         o.sleepMarginFromCommandLine = true;
         // Takes effect during the parse. ParseTokens also fetches its starting value from the
         // timing code, so the two must be kept in step.
         Timing_SetSleepMargin(o.sleepMargin);
     }},
    {"-multivb", 0,
     [](RunnerOptions& o, const std::string*)
     {
         o.vertexBufferMethod = 1;
         o.vertexBufferMethodFromCommandLine = true;
     }},
    {"-novb", 0,
     [](RunnerOptions& o, const std::string*)
     {
         // Writes the same field as -multivb, so the later of the two wins.
         o.vertexBufferMethod = 2;
         o.vertexBufferMethodFromCommandLine = true;
     }},
    {"-compresstextures", 0, [](RunnerOptions& o, const std::string*) { o.compressTextures = true; }},
    {"-manualvsync", 0,
     [](RunnerOptions& o, const std::string*)
     {
         o.syncMethod = 1;
         o.syncMethodFromCommandLine = true;
     }},
    {"-nodirectinput", 0, [](RunnerOptions& o, const std::string*) { o.noDirectInput = true; }},
    {"-runTest", 0, [](RunnerOptions& o, const std::string*) { o.runTest = true; }},
    {"-nosteamrestart", 0, [](RunnerOptions& o, const std::string*) { o.noSteamRestart = true; }},
    {"-wallpaper", 0, [](RunnerOptions& o, const std::string*) { o.wallpaper = true; }},
    {"-monitor", 1,
     [](RunnerOptions& o, const std::string* a)
     {
         // "span", or a number picking that monitor; anything else (and a
         // number out of range, found when the monitors are counted) is the
         // primary one.
         const char* t = a[0].c_str();
         // Runner_AtoI gives 0 for text without digits, so without this test a word such as left
         // would pick monitor 0. A value such as -3 passes here but fails the check for 0 or more
         // below, and ends as kMonitorMain.
         const bool number =
             (t[0] >= '0' && t[0] <= '9') || ((t[0] == '-' || t[0] == '+') && t[1] >= '0' && t[1] <= '9');
         if (a[0] == "span")
             o.monitor = kMonitorSpan;
         else if (number && Runner_AtoI(t) >= 0)
             o.monitor = Runner_AtoI(t);
         else
             o.monitor = kMonitorMain;
     }},
};

// Walks the tokens as the parser reads them: each option with its arguments
// (missing ones empty); tokens that are an option's arguments are never
// options themselves.
template <typename Visit>
void ForEachOption(const std::vector<std::string>& tokens, Visit visit)
{
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        const std::string& token = tokens[i];
        for (const Option& option : kOptions)
        {
            // The whole token must match, including case; a token that matches no option is passed
            // over.
            if (token != option.name) continue;
            std::string arguments[2];
            // Advancing i here is what keeps arguments from being read as options: -exit -debug
            // stores -debug as the game to run next and does not turn debugging on.
            for (int a = 0; a < option.arguments && i + 1 < tokens.size(); ++a)
                arguments[a] = tokens[++i];
            visit(option, arguments);
            break;
        }
    }
}

// Takes its own copy of the tokens, because over-long ones are blanked in place below.
void ParseTokens(std::vector<std::string> tokens)
{
    RunnerOptions& o = g_RunnerOptions;
    // Each parse starts from the defaults; only the game file carries over.
    std::string game = std::move(o.gameFile);
    o = RunnerOptions{};
    o.gameFile = std::move(game);
    // The margin in force comes from the timing code, not from the struct's initial 10.
    o.sleepMargin = Timing_GetSleepMargin();

    // Over-long tokens are refused whole rather than cut: a cut path would
    // name another file. They still hold their place, as empty text.
    for (std::string& t : tokens)
    {
        if (t.size() > kMaxTokenBytes)
        {
            // The consoles are routed only at the end of the parse, so a -debugoutput on this same
            // command line is not yet in effect for this message.
            g_pDebugConsole->Output("Command-line token of %zu bytes ignored (at most %zu)\n", t.size(),
                                    kMaxTokenBytes);
            std::fprintf(stderr, "Command-line token of %zu bytes ignored (at most %zu)\n", t.size(),
                         kMaxTokenBytes);
            // Blanking instead of removing keeps the pairing: after -game with an over-long name,
            // -game gets an empty argument and does not swallow the option that follows.
            t.clear();
            t.shrink_to_fit();
            continue;
        }
        if (o.parameters.size() < kMaxParameters) o.parameters.push_back(t);
    }
    // The limit applies to parameters alone; the walk below uses tokens, so an option after the
    // hundredth token still works.
    if (tokens.size() > kMaxParameters)
        g_pDebugConsole->Output("Command line has %zu tokens; parameters keep the first %zu\n", tokens.size(),
                                kMaxParameters);

    ForEachOption(tokens, [&](const Option& option, const std::string* arguments) { option.apply(o, arguments); });
    // Comes after all options have been applied, so it makes no difference where the logging
    // options stand on the line.
    ApplyConsoleRouting(o);
}
} // namespace

std::vector<CommandLinePath> Runner_CommandLinePaths(const std::vector<std::string>& tokens)
{
    std::vector<CommandLinePath> paths;
    ForEachOption(tokens,
                  [&](const Option& option, const std::string* arguments)
                  {
                      // An option given without its name is listed too, with an empty path. Only
                      // the first argument is a path, so the count of -profiledump is left out.
                      if (option.path != CommandLinePathUse::None)
                          paths.push_back({option.name, arguments[0], option.path});
                  });
    return paths;
}

int32_t Runner_AtoI(const char* text)
{
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    // Steps over either sign, but only a minus sets negative.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t v = 0;
    while (*p >= '0' && *p <= '9')
    {
        // Stops accumulating once v is past 2147483648, while the loop still consumes the digits.
        // The largest v is therefore 21474836489, well within 64 bits, and the checks below clamp
        // it. The extra 1 in the bound lets 2147483648 itself through exactly, so that its
        // negative comes out as INT32_MIN.
        if (v <= int64_t(INT32_MAX) + 1) v = v * 10 + (*p - '0');
        ++p;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

int32_t Runner_NextCommandLineToken(int32_t position, const char* line, std::string* token)
{
    token->clear();
    // position is not checked against the length of line; the caller must keep it at or before the
    // terminating zero.
    if (!line || position < 0) return position;
    const auto* p = reinterpret_cast<const unsigned char*>(line) + position;
    while (IsSeparator(*p))
        ++p;
    bool quoted = false;
    // A quote may open or close anywhere in a token, so a"b c"d reads as ab cd. An unclosed quote
    // runs to the end of the line.
    for (; *p && (quoted || !IsSeparator(*p)); ++p)
    {
        if (*p == '"')
            quoted = !quoted;
        else
            token->push_back(char(*p));
    }
    // The result points at the separator or zero that ended the token; the next call skips the
    // separators itself.
    return int32_t(p - reinterpret_cast<const unsigned char*>(line));
}

std::vector<std::string> Runner_SplitCommandLine(const char* line)
{
    std::vector<std::string> tokens;
    if (!line) return tokens;
    const int32_t length = int32_t(std::strlen(line));
    std::string token;
    for (int32_t position = 0;;)
    {
        position = Runner_NextCommandLineToken(position, line, &token);
        // An empty token alone does not end the loop, since an empty pair of quotes also yields
        // one: a "" b gives three tokens, the second empty. Trailing blanks add nothing, because
        // skipping them brings position to length.
        if (token.empty() && position >= length) break;
        tokens.push_back(token);
    }
    return tokens;
}

void Runner_ParseCommandLine(const char* line)
{
    // A null line gives no tokens, yet the reset and the console set-up still run.
    ParseTokens(Runner_SplitCommandLine(line));
}

void Runner_ParseArguments(const std::vector<std::string>& arguments)
{
    ParseTokens(arguments);
}

std::vector<std::string> Runner_TakeExitCommandLine()
{
    std::string game = std::move(g_RunnerOptions.exitGame);
    // A moved-from string has no guaranteed content, so it is cleared explicitly; a second call
    // then finds it empty and returns no tokens.
    g_RunnerOptions.exitGame.clear();
    if (game.empty()) return {};
    return {"-game", std::move(game)};
}

int32_t Runner_GetParameterCount()
{
    return int32_t(g_RunnerOptions.parameters.size());
}

const char* Runner_GetParameter(int32_t index)
{
    const auto& p = g_RunnerOptions.parameters;
    // The negative test must come before the cast, which would turn -1 into a huge index. The
    // pointer belongs to g_RunnerOptions and lasts only until the next parse replaces the
    // parameters, so a caller that needs the text longer must copy it.
    return index >= 0 && size_t(index) < p.size() ? p[size_t(index)].c_str() : nullptr;
}
