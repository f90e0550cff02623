/*
 * Turns an engine error into either an exception that game code can catch or a fatal report that
 * ends the game. Error_Raise and VM_Error format the message, and Error_Report adds the current
 * event, the script stack and the source line, then throws if throwing is enabled or passes the
 * text to Error_ShowFatal. An exception that nothing caught comes back through
 * Error_ReportUnhandled, which tries the game's own handler first and then ends the process. The
 * flags at the top are shared by these steps and decide whether an error is silent, already
 * reported or shown. The functions at the end translate event numbers into the words used in the
 * report header.
 */
#include "Files/Code/Error.h"
#include "Files/Debug/Debug_Link.h"

#include "Files/Base/Console.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Option/CommandLine.h"
#include "Files/Option/Option.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/IO_Init.h"
#include "Files/Object/Event.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Run/Run.h"
#include "Files/Variable/Variable.h"
#include "Host/Dialogs.h"
#include "Platform/JobManager.h"
#include "Win32/Win32.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

bool g_ErrorsSilenced = false;
bool g_ErrorRaised = false;
// Error_ResetState leaves this running, so compare it before and after a call instead of against
// zero.
uint32_t g_ErrorRaiseCount = 0;
bool g_ErrorOccurred = false;
// Set by the first fatal report; from then on Error_ShowFatal returns at once, so later errors
// cannot cover the first one.
bool g_FatalErrorReported = false;
// This and the flag below are read when the current event type is the shader one; whoever compiles
// a shader must have set them by then.
const char* g_ErrorShaderName = "";
bool g_ErrorShaderIsVertex = false;

namespace
{
constexpr size_t kMessageBuffer = 1024;
constexpr size_t kHeaderLimit = 32767;

RValue* g_pLastErrorText = nullptr; // kept for the whole run
bool g_GameEndRequested = false;
// Lets errors be thrown although Variable_HasSlotMap is still false.
bool g_ThrowBeforeBinding = false;

[[noreturn]] void DefaultExit(int32_t code)
{
    // _Exit does not flush the C streams, so pending output would be lost without these two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    // Other engine threads may still run: static destructors are not safe here.
    std::_Exit(code);
}
ErrorExitFn g_Exit = DefaultExit;

// One formatted message, cut to 1,023 characters.
std::string FormatMessage(const char* format, va_list args)
{
    char buffer[kMessageBuffer];
    int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
    // A formatting failure may leave the buffer undefined, so it becomes an empty message.
    if (n < 0) buffer[0] = '\0';
    return buffer;
}

// The attribute has the compiler check the arguments against the format, as it does for printf.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The first pass only measures, and it uses up the list it is given, so it runs on a copy and
    // the second pass reads the original.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? size_t(n) : 0, '\0');
    // One more than size() makes room for the terminator, which lands on the string's own final
    // null.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

// The action number of a line entry's source file: files named
// "tsl_Object..." end with it.
int32_t ActionFromSourceFile(const char* file, int32_t action)
{
    // Takes the digits at the very end of the name: "tsl_Object_door_12" gives 12. A name with
    // another prefix, or one that does not end in a digit, keeps the action passed in.
    if (!file || std::strncmp(file, "tsl_Object", 10) != 0) return action;
    size_t end = std::strlen(file);
    size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(file[start - 1])))
        --start;
    if (start == end) return action;
    return static_cast<int32_t>(std::strtol(file + start, nullptr, 10));
}

// The report of an engine error that nothing caught; ends the process.
[[noreturn]] void ReportUnhandledText(const char* longMessage, const std::vector<std::string>& stack)
{
    static const std::string rule(92, '#');
    TErrStreamConsole text;
    text.Output("%s\n", rule.c_str());
    text.Output("%s", longMessage);
    text.Output("%s\n", rule.c_str());
    for (const std::string& line : stack)
        text.Output("%s\n", line.c_str());
    // Returns without showing anything if a fatal report was already made; the exit below still
    // happens.
    Error_ShowFatal(text.GetText(), true);
    Error_Exit(1);
}

void SetLastText(const char* text)
{
    if (!g_pLastErrorText) g_pLastErrorText = new RValue();
    RValue_AssignString(g_pLastErrorText, text);
}
} // namespace

// ---------------------------------------------------------------------------
// State.

void Error_GetLastText(RValue* out)
{
    RValue_AssignString(out, Error_LastText());
}

void Error_SetLastText(const char* text)
{
    SetLastText(text);
}

const char* Error_LastText()
{
    // The value is first made when a text is set, so before that the answer is the empty string.
    return g_pLastErrorText ? RValue_StringOrEmpty(g_pLastErrorText) : "";
}

bool Error_GameEndRequested()
{
    return g_GameEndRequested;
}

void Error_ClearGameEndRequest()
{
    g_GameEndRequested = false;
}

void Error_SetExitFunction(ErrorExitFn exit)
{
    g_Exit = exit ? exit : DefaultExit;
}

void Error_Exit(int32_t code)
{
    g_Exit(code);
    DefaultExit(code); // an exit function must not return
}

bool Error_ThrowsEnabled()
{
    // Until one of these holds, Error_Report shows errors instead of throwing them.
    return g_ThrowBeforeBinding || Variable_HasSlotMap();
}

void Error_SetThrowBeforeBinding(bool on)
{
    g_ThrowBeforeBinding = on;
}

void Error_ResetState()
{
    // Covers the error flags and the last text. The exit function and the throw setting are left
    // as they were.
    g_ErrorsSilenced = false;
    g_ErrorRaised = false;
    g_ErrorOccurred = false;
    g_FatalErrorReported = false;
    g_GameEndRequested = false;
    if (g_pLastErrorText) RValue_AssignString(g_pLastErrorText, "");
}

// ---------------------------------------------------------------------------
// Raising.

void Error_Raise(const char* format, ...)
{
    // While silenced, an error is noted in the flag and the count and the caller carries on; the
    // message is not even formatted.
    if (g_ErrorsSilenced)
    {
        g_ErrorRaised = true;
        ++g_ErrorRaiseCount;
        return;
    }
    va_list args;
    va_start(args, format);
    std::string message = FormatMessage(format, args);
    va_end(args);
    // With throwing enabled this leaves by exception, so code after an Error_Raise may or may not
    // run, and callers have to be correct in both cases.
    if (!g_ErrorsSilenced) Error_Report(message.c_str(), true, false);
}

void Error_RaiseText(const char* text)
{
    // Passed as an argument, not as the format, so a percent sign in the text is printed as it
    // stands.
    Error_Raise("%s", text ? text : "");
}

void VM_Error(VMContext* context, const char* format, ...)
{
    // Noted before the silence check, so callers that test the flag see VM errors in both modes.
    g_ErrorRaised = true;
    ++g_ErrorRaiseCount;
    const VMExceptionHooks* hooks = Exception_GetVMHooks();
    if (g_ErrorsSilenced)
    {
        // A silenced error shows nothing, but the VM is still told to stop the context that
        // failed.
        if (hooks && context) hooks->stop(context);
        return;
    }
    va_list args;
    va_start(args, format);
    std::string message = FormatMessage(format, args);
    va_end(args);
    if (!g_ErrorsSilenced)
    {
        Error_Report(message.c_str(), true, false);
        // Reached when Error_Report came back, which means that throwing was off: the report has
        // been made and the process ends, since the VM cannot carry on from here.
        Error_Exit(-1);
    }
}

void Error_Report(const char* message, bool fatal, bool noThrow)
{
    if (!message) message = "";
    VMErrorInfo vm;
    // The VM describes where it is through this hook; without one, vm keeps its default values.
    if (const VMExceptionHooks* hooks = Exception_GetVMHooks(); hooks && hooks->describe) hooks->describe(&vm);

    int32_t action = 0 + 1; // no action lists in this engine: always the first
    if (vm.running && vm.hasLines) action = ActionFromSourceFile(vm.sourceFile, action);

    // The newest frame comes first, so the head of the list names the script that failed and the
    // texts run from the innermost call outwards.
    const char* scriptName = g_pStackTrace ? g_pStackTrace->name : nullptr;
    std::vector<std::string> stackTexts;
    for (StackTraceFrame* f = g_pStackTrace; f; f = f->previous)
    {
        const char* name = f->name ? f->name : "";
        // A negative line means that no line is known, and the name stands alone.
        stackTexts.push_back(f->line < 0 ? std::string(name) : Printf("%s (line %d)", name, f->line));
    }

    // The header reads the current event from globals, so it has to be built here, before a throw
    // unwinds out of the event.
    std::string header = Error_FormatHeader(Error_CurrentEventInfo(action), message);
    TErrStreamConsole longMessage;
    longMessage.Output("%s\n", header.c_str());
    const char* codeName = vm.codeName ? vm.codeName : "";
    if (vm.running && vm.hasLines)
        longMessage.Output(" at %s (line %d) - %s\n", scriptName ? scriptName : codeName, vm.line,
                           vm.sourceLine ? vm.sourceLine : "");
    else if (vm.running)
        longMessage.Output("at %s\n", codeName);

    // Callers pass noThrow to force the shown report even where a catch could take the error.
    if (!noThrow && Error_ThrowsEnabled())
    {
        // The exception struct is made when a catch asks for the value.
        KXTSLException::Report report;
        report.message = message;
        report.longMessage = longMessage.GetText();
        // The stack's name is preferred, then the VM's code name, then "unknown". The line follows
        // a different order: the VM's line if it has line data, then the top frame's, then -1.
        report.script = scriptName ? scriptName : (vm.codeName ? vm.codeName : "unknown");
        report.line = vm.running && vm.hasLines ? vm.line : (g_pStackTrace ? g_pStackTrace->line : -1);
        report.stack = std::move(stackTexts);
        throw KXTSLException(std::move(report));
    }
    // Gets here with noThrow set or throwing disabled. This call can return, so a report that is
    // not fatal lets the game go on.
    Error_ShowFatal(longMessage.GetText(), fatal);
}

void Error_ShowFatal(const char* text, bool fatal)
{
    if (g_FatalErrorReported) return;
    if (!text) text = "";
    // The option can make an error fatal but never milder.
    fatal = fatal || g_Options.errorsFatal;
    if (!g_RunnerOptions.headless)
    {
        Graphics_PrepareModalDialog();
        // The dialog offers to ignore the error only if it is not fatal yet, and an answer of true
        // makes it fatal. In headless mode, or with noErrors set, the caller's choice stands.
        if (!g_RunnerOptions.noErrors && Error_ShowDialog(text, !fatal)) fatal = true;
    }
    IO_Clear(); // the key that closed the dialog is not the game's
    // Stored for errors that are not fatal as well, so Error_GetLastText can return them.
    SetLastText(text);
    if (!g_ErrorsSilenced) g_pReleaseConsole->Output("ERROR!!! :: %s\n", text);
    g_ErrorOccurred = true;
    if (fatal)
    {
        // These are requests: the function still returns, which is why the callers that must not
        // continue call Error_Exit themselves.
        g_FatalErrorReported = true;
        g_GameEndRequested = true;
        PendingRoom = PENDING_ROOM_QUIT;
        Win32_PostQuit();
    }
}

void Error_ReportUnhandled(const KXTSLException& exception)
{
    // Without a handler to hand it to, an engine error is reported from its
    // text: nothing needs to be made for it.
    const KXTSLException::Report* report = exception.GetReport();
    if (report && !JS_IsCallable(&Exception_GetUnhandledHandler()))
        ReportUnhandledText(report->longMessage.c_str(), report->stack);
    // Value() supplies the exception value that the handler receives or that is examined for the
    // report.
    Error_ReportUnhandled(exception.Value());
}

void Error_ReportUnhandled(const RValue& exception)
{
    // Works on its own copy, which is still needed for the report if the handler fails.
    RValue value = exception;
    const RValue& handler = Exception_GetUnhandledHandler();
    if (JS_IsCallable(&handler) && handler.Kind() == VALUE_OBJECT)
    {
        RValue result;
        RValue argument = value;
        int32_t code = 0;
        bool called = false;
        try
        {
            JS_CallMethod(g_pGlobal, g_pGlobal, &result, static_cast<CScriptRef*>(handler.pObj), 1, &argument);
            // Set after the handler returns, so errors inside the handler are still raised
            // normally, while those during the conversion below and the exit stay quiet.
            g_ErrorsSilenced = true; // for good: the process is ending
            // Set before the conversion: if that throws, the handler still counts as having run
            // and the process exits with code 0.
            called = true;
            RValue number;
            // Comparing the number with itself rejects NaN, which would leave the code at 0. The
            // clamp comes before the cast because converting a double outside the int32_t range is
            // undefined: 3e9 becomes 2147483647.
            if (JS_ToNumber(&number, &result, false) == JS_STATUS_DONE && number.Kind() == VALUE_REAL &&
                number.val == number.val)
                code = static_cast<int32_t>(std::clamp(number.val, -2147483648.0, 2147483647.0));
        }
        catch (const KXTSLException&)
        {
            // The handler itself failed: the original report follows.
        }
        // Still false if the handler threw, and control then goes on to the standard report.
        if (called) Error_Exit(code);
    }
    if (Exception_IsEngineError(&value))
    {
        // The value may have been altered by game code, so a missing member or one of the wrong
        // type gives empty text instead of being trusted.
        RValue* longMessage = value.pObj->FindMember("longMessage");
        std::vector<std::string> stack;
        RValue* trace = value.pObj->FindMember("stacktrace");
        if (trace && trace->Kind() == VALUE_ARRAY && trace->pArray)
            for (int32_t i = 0; i < RValueArray_Length(trace->pArray); ++i)
            {
                RValue* item = RValueArray_Item(trace->pArray, i);
                // An item that is not a string becomes an empty line, which keeps the other
                // entries in their places.
                stack.emplace_back(item->Kind() == VALUE_STRING ? RValue_StringOrEmpty(item) : "");
            }
        ReportUnhandledText(
            (longMessage && longMessage->Kind() == VALUE_STRING) ? RValue_StringOrEmpty(longMessage) : "", stack);
    }
    // Game code can throw values of other kinds; these are shown as their string form, or as a
    // fixed text if they cannot be converted.
    RValue shown;
    const char* s = "<no text>";
    if (JS_ToString(&shown, &value) == JS_STATUS_DONE && shown.Kind() == VALUE_STRING)
        s = RValue_StringOrEmpty(&shown);
    TErrStreamConsole text;
    text.Output("%s\n", s);
    Error_ShowFatal(text.GetText(), true);
    Error_Exit(1);
}

// ---------------------------------------------------------------------------
// The dialog.

std::string Error_FormatDialogText(const char* text)
{
    std::string out = "\r\n___________________________________________\r\n";
    if (!text) return out;
    // An estimate to save reallocations, not a limit: line breaks double and tabs grow sevenfold,
    // so a text full of tabs can exceed it and the string simply grows.
    out.reserve(out.size() + 2 * std::strlen(text) + 256);
    for (const char* p = text; *p;)
    {
        if (*p == '\r' || *p == '\n')
        {
            out += "\r\n";
            ++p;
            // Pairs are joined, so "a\n\nb" shows one break and three newlines in a row show two.
            if (*p == '\r' || *p == '\n') ++p; // CR LF, LF LF, ... are one break
            continue;
        }
        if (*p == '\t')
            out.append(7, ' ');
        else
            out += *p;
        ++p;
    }
    return out;
}

bool Error_ShowDialog(const char* text, bool allowIgnore)
{
    Graphics_PrepareModalDialog();
    ErrorDialogRecord record;
    record.text = Error_FormatDialogText(text);
    record.allowIgnore = allowIgnore;
    // An attached debugger shows the report and holds the game instead.
    if (Debug_HandError(record.text.c_str())) return false;
    // An answer of 1 is returned as true, which Error_ShowFatal takes as a wish to end the game. A
    // report taken by the debugger returns false and leaves that decision unchanged.
    return Error_RunDialog(record) == 1;
}

int Error_RunDialog(const ErrorDialogRecord& record)
{
    // The window catches up before the modal box takes over (not needed
    // when the dialogs are scripted).
    if (!Host_DialogsScripted())
        for (int i = 0; i < 2; ++i)
        {
            // Two rounds of waiting and pumping messages delay the box by about a fifth of a
            // second.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Win32_ProcessMessages();
        }
    return Host_RunErrorDialog(record.text.c_str(), record.allowIgnore);
}

void Error_CreateForm()
{
    // Hands over the plain text form, so a message from a job is not read as a format string.
    JobManager_SetErrorRaise(&Error_RaiseText);
}

// ---------------------------------------------------------------------------
// Report texts.

ErrorEventInfo Error_CurrentEventInfo(int32_t action)
{
    ErrorEventInfo e;
    // The event globals describe what is running now, so this must be called before they change.
    // g_EventObject is an index whose meaning depends on the type: a room, a timeline or, by
    // default, an object.
    e.type = g_EventType;
    e.subtype = g_EventNumber;
    e.action = action;
    switch (e.type)
    {
    case ERROR_EVENT_ROOM_CREATION: e.roomName = Room_GetName(g_EventObject); break;
    case ERROR_EVENT_SHADER:
        e.shaderName = g_ErrorShaderName ? g_ErrorShaderName : "";
        e.vertexShader = g_ErrorShaderIsVertex;
        break;
    case ERROR_EVENT_TIMELINE: e.timelineName = TimeLine_GetName(g_EventObject); break;
    default: e.objectName = Object_GetName(static_cast<uint32_t>(g_EventObject)); break;
    }
    return e;
}

std::string Error_FormatHeader(const ErrorEventInfo& e, const char* message)
{
    if (!message) message = "";
    std::string header;
    switch (e.type)
    {
    case ERROR_EVENT_ROOM_CREATION:
        header = Printf("%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "", e.roomName, message);
        break;
    case ERROR_EVENT_SHADER:
        header = Printf("%s%s\n\n\n%s\n",
                        e.vertexShader ? "FATAL ERROR in Vertex Shader compilation\n\nShaderName: "
                                       : "FATAL ERROR in Fragment Shader compilation\n\nShaderName: ",
                        e.shaderName, message);
        break;
    case ERROR_EVENT_TIMELINE:
        // For a timeline the subtype is the time step; in the default case it selects the event
        // name instead.
        header = Printf("%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", "", e.action,
                        e.subtype, e.timelineName, message);
        break;
    default:
        header = Printf("%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "", e.action,
                        Error_GetEventName(e.type, e.subtype), e.objectName, message);
        break;
    }
    // The message stands at the end in each form, so cutting an overlong header shortens the
    // message and keeps the location.
    if (header.size() > kHeaderLimit) header.resize(kHeaderLimit);
    return header;
}

const char* Error_GetKeyName(int32_t key)
{
    // Shared by all calls: a name built here lasts until the next call that formats one, so copy
    // it to keep it.
    static char buffer[64];
    switch (key)
    {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
    }
    // The codes of digits and capital letters equal their ASCII characters and can be printed
    // directly: 65 gives "A-key". The keypad and function keys are counted from their first code,
    // so 101 gives "Keypad-5" and 123 gives "F12".
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90))
        std::snprintf(buffer, sizeof buffer, "%c-key", static_cast<char>(key));
    else if (key >= 96 && key <= 105)
        std::snprintf(buffer, sizeof buffer, "Keypad-%d", key - 96);
    else if (key >= 112 && key <= 123)
        std::snprintf(buffer, sizeof buffer, "F%d", key - 111);
    else
        return "<unknown>";
    return buffer;
}

const char* Error_GetMouseEventName(int32_t subtype)
{
    static const char* const kFirst[] = {"Left Button",    "Right Button",    "Middle Button",   "No Button",
                                         "Left Pressed",   "Right Pressed",   "Middle Pressed",  "Left Released",
                                         "Right Released", "Middle Released", "Mouse Enter",     "Mouse Leave"};
    static const char* const kJoystick[] = {"Left", "Right", "Up", "Down"};
    static const char* const kGlob[] = {"Glob Left Button",   "Glob Right Button",   "Glob Middle Button",
                                        "Glob Left Pressed",  "Glob Right Pressed",  "Glob Middle Pressed",
                                        "Glob Left Released", "Glob Right Released", "Glob Middle Released"};
    static char buffer[64];
    if (subtype >= 0 && subtype <= 11) return kFirst[subtype];
    for (int stick = 1; stick <= 2; ++stick)
    {
        // Each stick has four directions from its base, a gap of one, then eight buttons numbered
        // from 1. For the first stick 16 is "Left", 20 is unknown, 21 is button 1 and 28 is button
        // 8; for the second, 36 is button 1.
        int base = stick == 1 ? 16 : 31;
        if (subtype >= base && subtype < base + 4)
        {
            std::snprintf(buffer, sizeof buffer, "Joystick %d %s", stick, kJoystick[subtype - base]);
            return buffer;
        }
        if (subtype >= base + 5 && subtype < base + 13)
        {
            std::snprintf(buffer, sizeof buffer, "Joystick %d Button %d", stick, subtype - base - 4);
            return buffer;
        }
    }
    // The table has nine names, so 59 falls through to unknown.
    if (subtype >= 50 && subtype <= 58) return kGlob[subtype - 50];
    if (subtype == 60) return "Mouse Wheel Up";
    if (subtype == 61) return "Mouse Wheel Down";
    return "<unknown>";
}

const char* Error_GetOtherEventName(int32_t subtype)
{
    static const char* const kFirst[] = {"Outside Room", "Intersect Boundary", "Game Start",    "Game End",
                                         "Room Start",   "Room End",           "No More Lives", "Animation End",
                                         "End Of Path",  "No More Health"};
    static char buffer[64];
    if (subtype >= 0 && subtype <= 9) return kFirst[subtype];
    // The numbered groups are shown from zero: 10 is "User Defined 0" and 25 is "User Defined 15".
    // Numbers between the groups are unknown.
    if (subtype >= 10 && subtype <= 25)
        std::snprintf(buffer, sizeof buffer, "User Defined %d", subtype - 10);
    else if (subtype == 30)
        return "Close Button";
    else if (subtype >= 40 && subtype <= 47)
        std::snprintf(buffer, sizeof buffer, "Outside View %d", subtype - 40);
    else if (subtype >= 50 && subtype <= 57)
        std::snprintf(buffer, sizeof buffer, "Boundary View %d", subtype - 50);
    else if (subtype == 58)
        return "Animation Update";
    else
        return "<unknown>";
    return buffer;
}

const char* Error_GetAsyncEventName(int32_t subtype)
{
    // Numbers from 60 up arrive here from Error_GetEventName; the gaps in the list give the
    // unknown text.
    switch (subtype)
    {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    case 80: return "Audio Playback Ended";
    default: return "<unknown>";
    }
}

const char* Error_GetEventName(int32_t type, int32_t subtype)
{
    // Separate from the helpers' buffers, because their names are formatted into this one. The
    // result lasts until the next call that formats a name.
    static char buffer[512];
    switch (type)
    {
    case 0: return "Create Event";
    case 1: return "Destroy Event";
    case 2: std::snprintf(buffer, sizeof buffer, "Alarm Event for alarm %d", subtype); break;
    case 3: std::snprintf(buffer, sizeof buffer, " Step Event%d", subtype); break;
    case 4:
        // For this type the subtype is an object index, so the object's name is printed instead of
        // the number.
        std::snprintf(buffer, sizeof buffer, " Step Event%s", Object_GetName(static_cast<uint32_t>(subtype)));
        break;
    case 5: std::snprintf(buffer, sizeof buffer, "Keyboard Event for %s Key", Error_GetKeyName(subtype)); break;
    case 6: std::snprintf(buffer, sizeof buffer, "Mouse Event for %s", Error_GetMouseEventName(subtype)); break;
    case 7:
        // Type 7 holds two families split at 60: subtype 30 gives "Other Event: Close Button" and
        // 62 gives "Async Event: HTTP".
        if (subtype >= 60)
            std::snprintf(buffer, sizeof buffer, "Async Event: %s", Error_GetAsyncEventName(subtype));
        else
            std::snprintf(buffer, sizeof buffer, "Other Event: %s", Error_GetOtherEventName(subtype));
        break;
    case 8: return "Draw Event";
    case 9: std::snprintf(buffer, sizeof buffer, "Key Press Event for %s Key", Error_GetKeyName(subtype)); break;
    case 10: std::snprintf(buffer, sizeof buffer, "Key Release Event for %s Key", Error_GetKeyName(subtype)); break;
    case 14: return "PreCreate Event";
    default: return "<Unknown Event>";
    }
    return buffer;
}
