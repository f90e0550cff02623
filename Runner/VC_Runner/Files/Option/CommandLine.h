#pragma once
#include <cstdint>
#include <string>
#include <vector>

class IniFile;

// Runner configuration from the command line and options.ini. Every option is
// recorded here; the parts it concerns read it when they start.
struct RunnerOptions
{
    // Chosen before the parse (data.win beside the program) and replaced by
    // -game; the parse does not reset it.
    std::string gameFile;

    bool codeExecution = true;     // -oldexec turns it off
    uint32_t debugOverlayMask = 0; // -debug, -audiodebug, options.ini "Debug"
    uint32_t debugOverlayCollapsed = 0; // -debug starts the FPS window collapsed
    bool physicsAssertHandler = false;
    bool extensionCalls = true; // -ext turns them off
    bool recordInput = false;   // -record
    bool playbackInput = false; // -playback
    std::string inputFile;      // the later of -record and -playback names it
    bool audio = true;      // -noaudio
    bool inAWindow = false; // -inawindow
    bool trace = false;     // -trace, options.ini "Trace"
    bool vmTrace = false;
    bool noErrors = false;
    bool minidump = false;
    bool fullMinidump = false;
    bool outputDebugString = false;
    std::string minidumpDir;
    std::string exitGame;    // -exit
    std::string dir;         // stored, no effect
    std::string kxdebugPath; // stored, no effect
    bool steam = false;
    bool software = false; // accepted, no effect
    bool intel = false;    // accepted, no effect
    bool networkDebug = false;
    bool debuggerLink = false; // -debug: the remote debugger's loopback link
    bool vanillaGFX = false; // accepted, no effect
    std::string output;      // release-console log file
    std::string debugOutput; // debug-console log file
    bool headless = false;
    std::string profileDumpFile;
    int32_t profileDumpCount = 0;
    int32_t sleepMargin = 10;
    bool sleepMarginFromCommandLine = false;
    int32_t vertexBufferMethod = 0; // recorded, nothing reads it
    bool vertexBufferMethodFromCommandLine = false;
    int32_t syncMethod = 0; // recorded, nothing reads it
    bool syncMethodFromCommandLine = false;
    bool compressTextures = false; // accepted, no effect
    bool noDirectInput = false;
    bool runTest = false;        // accepted, no effect
    bool noSteamRestart = false; // accepted, no effect
    bool wallpaper = false;
    // -monitor: kMonitorMain, kMonitorSpan or a monitor index.
    int32_t monitor = -1;

    // options.ini.
    bool orientLandscape = false;
    bool orientLandscapeFlipped = false;
    bool orientPortrait = false;
    bool orientPortraitFlipped = false;
    struct PreGraphicsInit
    {
        std::string file;     // native library to load (the extension part does it)
        std::string argument; // handed to its "PreGraphicsInitialisation"
    };
    std::vector<PreGraphicsInit> preGraphicsInits;
    // options.ini [Network]: the largest body http_get_file writes
    // ("HttpDownloadLimitMB", in MiB) and the time one HTTP transfer may take
    // from its start ("HttpTimeout", in seconds); 0 for no limit.
    int64_t httpDownloadLimit = int64_t(1) << 30;
    int32_t httpTimeoutSeconds = 600;

    // Every token in order, the program path first (at most kMaxParameters).
    std::vector<std::string> parameters;
};
constexpr int32_t kMonitorMain = -1;
constexpr int32_t kMonitorSpan = -2;
constexpr uint32_t kOverlayMainWindow = 0x40000002;
constexpr uint32_t kOverlayAudioWindow = 0x40000010;
constexpr size_t kMaxParameters = 100;
constexpr size_t kMaxTokenBytes = 4095;

extern RunnerOptions g_RunnerOptions;

// Reads the next token of a command line from position on into token (quotes
// group and are dropped; bytes 1 to 32 separate). Returns the position after
// it; at the end of the line the token is empty.
int32_t Runner_NextCommandLineToken(int32_t position, const char* line, std::string* token);

// Splits a whole command line into its tokens as above (none: no tokens).
std::vector<std::string> Runner_SplitCommandLine(const char* line);
// Parses a whole command line (none or empty: only the resets).
void Runner_ParseCommandLine(const char* line);
// Parses a command line the system has already split into arguments; each
// argument is one token as it stands.
void Runner_ParseArguments(const std::vector<std::string>& arguments);

// The command line of the next run when -exit named a game: "-game" and the
// game, as two tokens (never re-split). Empty when there is none; taking it
// forgets the game.
std::vector<std::string> Runner_TakeExitCommandLine();

// The file and folder names a command line hands to options, in order, as
// the parser reads them (a game change checks each before a successor runs).
enum class CommandLinePathUse
{
    None,
    Reads,   // a game, recording or folder the runner reads
    Writes,  // a log, recording, dump or dump folder the runner writes
};
struct CommandLinePath
{
    std::string option;
    std::string path;
    CommandLinePathUse use;
};
std::vector<CommandLinePath> Runner_CommandLinePaths(const std::vector<std::string>& tokens);

// parameter_count and parameter_string.
int32_t Runner_GetParameterCount();
const char* Runner_GetParameter(int32_t index); // null when out of range

// options.ini (either may be given no file).
void File_ReadPreGraphicsOptions(const IniFile* ini);
void WAD_ReadOptionsIni(const IniFile* ini);

// The run-time library's atoi: leading blanks, a sign and decimal digits; 0
// when there are none. Saturates instead of overflowing.
int32_t Runner_AtoI(const char* text);
