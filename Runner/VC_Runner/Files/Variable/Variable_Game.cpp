// Global built-in variables that are not about the room: the running
// script's arguments, constants, the legacy score/lives/health state, the
// game's identity and folders, input, clock and calendar, the current event
// and the last error. The global registrar at the end fixes their ids.

#include "Files/Base/DateTime.h"
#include "Files/Base/GameClock.h"
#include "Files/Base/ScriptError.h"
#include "Files/Base/Support.h"
#include "Files/Base/Utf8.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Code.h"
#include "Files/Debug/Debug_Init.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/IO/IO_Init.h"
#include "Files/IO/SaveArea.h"
#include "Files/Object/Event.h"
#include "Files/Object/Object.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/OS_Device.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/Variable_Builtins.h"
#include "Files/Variable/Variable_Registrars.h"
#include "Orvane.h"
#include "Platform/Timing.h"
#include "multiplayer/Rollback_Init.h"
#include "wallpaper/Wallpaper.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <utility>

// Starting value, in force until a script assigns font_texture_page_size. The setter below writes
// it without a range check.
int32_t g_FontTexturePageSize = 1024;

// Either kind of slash counts as an ending, so "a/b" becomes "a/b/" while "a\" stays as it is. A
// null or empty path gives "/".
void Variable_ReturnDirectory(RValue* out, const char* path)
{
    std::string text = path ? path : "";
    if (text.empty() || (text.back() != '/' && text.back() != '\\')) text += '/';
    RValue_SetString(out, text.c_str());
}

namespace
{
// Always returns true, so a numeric getter can fill its result and report success in one
// statement.
bool ReturnNumber(RValue* out, double value)
{
    Variable_ReturnReal(out, value);
    return true;
}

// A string value sharing the holder's text; "" when there is none.
void ReturnHolder(RValue* out, RefCountedString* holder)
{
    if (!holder)
    {
        RValue_SetString(out, "");
        return;
    }
    // The result becomes one more owner of the text, so it needs its own reference; without it,
    // releasing the result would take away the reference held by the global state.
    holder->Inc();
    out->pString = holder;
    out->flags = 0;
    out->kind = VALUE_STRING;
}

// A string value's holder replaces the stored one; other values leave it.
void StoreHolder(RefCountedString*& stored, const RValue* value)
{
    // Numbers and other kinds are skipped without an error, so the stored text stays as it was.
    if (value->Kind() != VALUE_STRING || !value->pString) return;
    // The new reference is taken before the old one is released: when a value is assigned back to
    // the variable it came from, both are the same holder, and releasing first could free it.
    value->pString->Inc();
    if (stored) stored->Release();
    stored = value->pString;
}

// ---------------------------------------------------------------------------
// Arguments of the running script

bool GV_ArgumentRelative(CInstance*, int32_t, RValue* out)
{
    // The relative flag of old action code: every event clears it and nothing sets it.
    return ReturnNumber(out, 0.0);
}

// Reads argument[i] with a computed index. An index outside what the caller passed raises an error
// and returns false, whereas the numbered forms argument0 to argument15 give undefined in that
// case.
bool GV_Argument(CInstance*, int32_t arrayIndex, RValue* out)
{
    int32_t count = 0;
    RValue* args = Code_RunningArgs(&count);
    if (arrayIndex < 0 || arrayIndex >= count || !args)
    {
        Error_Raise("illegal access of argument, argument is not provided to script");
        return false;
    }
    *out = args[arrayIndex];
    return true;
}
bool SV_Argument(CInstance* self, int32_t arrayIndex, RValue* value)
{
    // Any index outside 0 to 15 is redirected to argument 0, so a write to argument[16] or
    // argument[-1] lands in argument0. This differs from the getter, which refuses such an index.
    const int32_t i = (arrayIndex >= 0 && arrayIndex < 16) ? arrayIndex : 0;
    int32_t count = 0;
    RValue* args = Code_RunningArgs(&count);
    // The argument array holds only what was passed: there is nowhere to write more.
    if (i < count && args) Array_SetValue(&args[i], value, self, ARRAY_INDEX_NONE);
    return true;
}

// One instance exists for each N from 0 to 15. N picks the argument at compile time, while
// arrayIndex addresses an element inside that argument, as in argument2[5], where N is 2 and
// arrayIndex is 5.
template <int N> bool GV_ArgumentN(CInstance* self, int32_t arrayIndex, RValue* out)
{
    int32_t count = 0;
    RValue* args = Code_RunningArgs(&count);
    if (N >= count || !args)
    {
        // An argument that was not passed reads as undefined and the read still succeeds. With two
        // arguments passed, argument0 and argument1 have values and argument2 takes this path.
        RValue_SetUndefined(out);
        return true;
    }
    return RValue_GetIndexed(out, &args[N], self, arrayIndex, false, false);
}
template <int N> bool SV_ArgumentN(CInstance* self, int32_t arrayIndex, RValue* value)
{
    int32_t count = 0;
    RValue* args = Code_RunningArgs(&count);
    // The write goes into the running script's own argument array, so later reads in the same call
    // see it. When argument N was not passed, the write is dropped and success is still reported.
    if (N < count && args) Array_SetValue(&args[N], value, self, arrayIndex);
    return true;
}

bool GV_ArgumentCount(CInstance*, int32_t, RValue* out)
{
    int32_t count = 0;
    // Only the count is wanted here, so the returned array is ignored. The count starts at 0 in
    // case the call leaves it untouched.
    Code_RunningArgs(&count);
    return ReturnNumber(out, count);
}

// ---------------------------------------------------------------------------
// Constants

bool GV_DebugMode(CInstance*, int32_t, RValue* out)
{
    // The header bit has the opposite sense: bit 0 set means debug mode reads 0. The other bits of
    // the field are masked out and have no influence.
    return ReturnNumber(out, (g_Header.debugOff & 1) == 0 ? 1.0 : 0.0);
}

// Turns a constant into a pointer value. P is an intptr_t so that it has the width of a pointer:
// -1 gives an address with all bits set and 0 gives the null pointer.
template <intptr_t P> bool GV_Pointer(CInstance*, int32_t, RValue* out)
{
    out->ptr = reinterpret_cast<void*>(P);
    out->flags = 0;
    out->kind = VALUE_PTR;
    return true;
}

bool GV_Undefined(CInstance*, int32_t, RValue* out)
{
    RValue_SetUndefined(out);
    return true;
}

bool GV_NaN(CInstance*, int32_t, RValue* out)
{
    Variable_ReturnReal(out, 0.0);
    // Overwrites the payload with the bit pattern of a quiet NaN. It has to follow
    // Variable_ReturnReal, which sets the kind and flags but also writes 0.0 to the same payload.
    out->v64 = 0x7FF8000000000000LL;
    return true;
}

bool GV_Infinity(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, std::numeric_limits<double>::infinity());
}

// ---------------------------------------------------------------------------
// Legacy game state

bool GV_Score(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, g_RunGlobals.score);
}
bool SV_Score(CInstance*, int32_t, RValue* value)
{
    g_RunGlobals.score = Variable_SetterInt(value);
    return true;
}

bool GV_Lives(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, g_RunGlobals.lives);
}
bool SV_Lives(CInstance*, int32_t, RValue* value)
{
    // The old count is kept because the event depends on the crossing, not on the new value: 3 to
    // 0 fires it, but 0 to -1 does not, and neither does 0 to 5.
    const int32_t before = g_RunGlobals.lives;
    // Stored before the event runs, so event code that reads lives sees the new count. Event code
    // that sets lives again comes back through this setter.
    g_RunGlobals.lives = Variable_SetterInt(value);
    // Other event 6: no more lives, once when they run out.
    if (before >= 1 && g_RunGlobals.lives <= 0) Event_PerformAllInstances(EV_OTHER, 6);
    return true;
}

bool GV_Health(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, g_RunGlobals.health);
}
bool SV_Health(CInstance*, int32_t, RValue* value)
{
    const double before = g_RunGlobals.health;
    // Health keeps its fraction, unlike score and lives: 100 to 0.25 is still above zero and fires
    // nothing, while 0.25 to 0 fires the event. The new value is stored first, so event code reads
    // it.
    g_RunGlobals.health = Variable_SetterReal(value);
    // Other event 9: no more health.
    if (before > 0 && g_RunGlobals.health <= 0) Event_PerformAllInstances(EV_OTHER, 9);
    return true;
}

// The member pointer is a template argument, so each show_ variable gets its own plain function
// that fits the getter signature without extra data.
template <bool RunnerGlobals::*Flag> bool GV_ShowFlag(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, g_RunGlobals.*Flag ? 1.0 : 0.0);
}
template <bool RunnerGlobals::*Flag> bool SV_ShowFlag(CInstance*, int32_t, RValue* value)
{
    g_RunGlobals.*Flag = Variable_SetterBool(value);
    // Only the show_score instance raises this mark, and it does so on every assignment, even one
    // that leaves the flag at the same value.
    if (Flag == &RunnerGlobals::showScore) g_RunGlobals.showScoreChanged = true;
    return true;
}

template <RefCountedString* RunnerGlobals::*Caption> bool GV_Caption(CInstance*, int32_t, RValue* out)
{
    ReturnHolder(out, g_RunGlobals.*Caption);
    return true;
}
// The three captions share this code. StoreHolder keeps a reference to the script's string instead
// of copying the text, and assigning a number leaves the caption unchanged while still reporting
// success.
template <RefCountedString* RunnerGlobals::*Caption> bool SV_Caption(CInstance*, int32_t, RValue* value)
{
    StoreHolder(g_RunGlobals.*Caption, value);
    return true;
}

bool GV_CursorSprite(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, g_RunGlobals.cursorSprite);
}
bool SV_CursorSprite(CInstance*, int32_t, RValue* value)
{
    // Rounded and stored as given; no check is made here that the number belongs to an existing
    // sprite.
    g_RunGlobals.cursorSprite = Variable_SetterInt(value);
    return true;
}

// ---------------------------------------------------------------------------
// Identity and folders

bool GV_GameId(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, g_Header.gameId);
}
bool GV_GameDisplayName(CInstance*, int32_t, RValue* out)
{
    RValue_SetString(out, g_Header.displayName.c_str());
    return true;
}
bool GV_GameProjectName(CInstance*, int32_t, RValue* out)
{
    RValue_SetString(out, g_Header.projectName.c_str());
    return true;
}
bool GV_GameSaveId(CInstance*, int32_t, RValue* out)
{
    // The save prefix passes through Variable_ReturnDirectory, so a script can append a file name
    // to it directly.
    Variable_ReturnDirectory(out, Win32_GetSavePrefix().c_str());
    return true;
}
bool GV_WorkingDirectory(CInstance*, int32_t, RValue* out)
{
    Variable_ReturnDirectory(out, SaveArea_GetWorkingDirectory().c_str());
    return true;
}
bool GV_TempDirectory(CInstance*, int32_t, RValue* out)
{
    // A null folder reads as undefined, not as an empty string. The path is handed on as it comes,
    // without the separator that Variable_ReturnDirectory would append.
    const char* folder = File_GetTempDirectory();
    if (folder)
        RValue_SetString(out, folder);
    else
        RValue_SetUndefined(out);
    return true;
}
bool GV_CacheDirectory(CInstance*, int32_t, RValue* out)
{
    // Every read makes this call again; nothing is cached here. As with temp_directory, null
    // becomes undefined and no separator is added.
    const char* folder = File_CreateCacheDirectory();
    if (folder)
        RValue_SetString(out, folder);
    else
        RValue_SetUndefined(out);
    return true;
}
bool GV_ProgramDirectory(CInstance*, int32_t, RValue* out)
{
    // Cuts the program's path down to its folder; the separator is then added only if the
    // extracted text does not already end in one.
    Variable_ReturnDirectory(out, IO_ExtractFilePath(File_GetProgramPath(), true).c_str());
    return true;
}

// ---------------------------------------------------------------------------
// Input (device 0)

bool GV_MouseX(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, Window_MouseRoomX(0));
}
bool GV_MouseY(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, Window_MouseRoomY(0));
}
bool GV_MouseButton(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, IO_GetMouseButton(0));
}
bool SV_MouseButton(CInstance*, int32_t, RValue* value)
{
    // The value comes first and the device second, and both are integers, so swapping them would
    // compile without complaint.
    IO_SetMouseButton(Variable_SetterInt(value), 0);
    return true;
}
bool GV_MouseLastButton(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, IO_GetLastMouseButton(0));
}
bool SV_MouseLastButton(CInstance*, int32_t, RValue* value)
{
    IO_SetLastMouseButton(Variable_SetterInt(value), 0);
    return true;
}
bool GV_KeyboardKey(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, IO_GetCurrentKey());
}
bool SV_KeyboardKey(CInstance*, int32_t, RValue* value)
{
    IO_SetCurrentKey(Variable_SetterInt(value));
    return true;
}
bool GV_KeyboardLastKey(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, IO_GetLastKey());
}
bool SV_KeyboardLastKey(CInstance*, int32_t, RValue* value)
{
    IO_SetLastKey(Variable_SetterInt(value));
    return true;
}
bool GV_KeyboardLastChar(CInstance*, int32_t, RValue* out)
{
    // One UTF-8 character takes at most four bytes, so eight leave room for the terminator.
    // UTF8_WriteChar moves the cursor past what it wrote, and the zero goes there.
    char text[8] = {};
    char* cursor = text;
    UTF8_WriteChar(&cursor, IO_GetLastChar());
    *cursor = 0;
    RValue_SetString(out, text);
    return true;
}
bool SV_KeyboardLastChar(CInstance*, int32_t, RValue* value)
{
    // The first byte as it stands, not decoded.
    if (value->Kind() == VALUE_STRING && value->pString && value->pString->Text())
        IO_SetLastChar(static_cast<int8_t>(value->pString->Text()[0]));
    return true;
}
bool GV_KeyboardString(CInstance*, int32_t, RValue* out)
{
    RValue_SetString(out, IO_GetKeyboardString());
    return true;
}
bool SV_KeyboardString(CInstance*, int32_t, RValue* value)
{
    // Unlike keyboard_lastchar, a value that is not a string still reaches the input code, as a
    // null text.
    IO_SetKeyboardString(value->Kind() == VALUE_STRING && value->pString ? value->pString->Text() : nullptr);
    return true;
}

// ---------------------------------------------------------------------------
// Clock, calendar and frame rate

bool GV_Fps(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, Run_GetFPS());
}
bool GV_FpsReal(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, Debug_GetMeasuredFrameRate());
}
bool GV_CurrentTime(CInstance*, int32_t, RValue* out)
{
    // The division comes before the conversion to double, so with an integer clock the remainder
    // is dropped: 1234567 reads as 1234.
    return ReturnNumber(out, double(Timing_GetTime() / 1000));
}

// Chooses the calendar field at compile time: GV_Date is instantiated once per value, so the seven
// current_ date and time variables share one body.
enum DatePart
{
    DATE_YEAR,
    DATE_MONTH,
    DATE_DAY,
    DATE_WEEKDAY,
    DATE_HOUR,
    DATE_MINUTE,
    DATE_SECOND
};
template <DatePart P> bool GV_Date(CInstance*, int32_t, RValue* out)
{
    std::tm t{};
    // The time is taken afresh on each read. A script that reads current_hour and then
    // current_minute may straddle a change, such as 10 from 10:59:59 followed by 0 from 11:00:00.
    Date_GetCurrentTime(&t);
    int value = 0;
    switch (P)
    {
    case DATE_YEAR:
        // tm_year counts from 1900, so 124 becomes 2024.
        value = t.tm_year + 1900;
        break;
    case DATE_MONTH:
        value = t.tm_mon + 1;
        // tm_mon runs from 0 to 11; scripts get 1 to 12.
        break;
    case DATE_DAY:
        value = t.tm_mday;
        break;
    case DATE_WEEKDAY:
        // Passed on as the C library counts it, from 0 for Sunday to 6 for Saturday, with no shift
        // to 1 as the month has.
        value = t.tm_wday;
        break;
    case DATE_HOUR:
        value = t.tm_hour;
        break;
    case DATE_MINUTE:
        value = t.tm_min;
        break;
    case DATE_SECOND:
        value = t.tm_sec;
        break;
    }
    return ReturnNumber(out, value);
}

// ---------------------------------------------------------------------------
// Current event, errors and engine objects

bool GV_EventType(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, g_EventType);
}
bool GV_EventNumber(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, g_EventNumber);
}
bool GV_EventObject(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, g_EventObject);
}
bool GV_EventAction(CInstance*, int32_t, RValue* out)
{
    // No action number is kept.
    return ReturnNumber(out, 0.0);
}

bool GV_ErrorOccurred(CInstance*, int32_t, RValue* out)
{
    return ReturnNumber(out, g_ErrorOccurred ? 1.0 : 0.0);
}
bool SV_ErrorOccurred(CInstance*, int32_t, RValue* value)
{
    // The payload read as a real as it stands, whatever the kind.
    g_ErrorOccurred = value->val >= 0.5;
    return true;
}
bool GV_ErrorLast(CInstance*, int32_t, RValue* out)
{
    Error_GetLastText(out);
    return true;
}
bool SV_ErrorLast(CInstance*, int32_t, RValue* value)
{
    // Only a string replaces the text; other kinds are ignored and the assignment still counts as
    // done. This does not touch error_occurred, which has its own setter.
    if (value->Kind() == VALUE_STRING && value->pString) Error_SetLastText(value->pString->Text());
    return true;
}

bool GV_ApplicationSurface(CInstance*, int32_t, RValue* out)
{
    // Given as a typed reference, not a plain number: the upper half of the payload says that it
    // is a surface and the lower half holds its index.
    Variable_ReturnRef(out, REFTYPE_SURFACE, static_cast<int32_t>(g_RunGlobals.applicationSurface));
    return true;
}

bool GV_FontTexturePageSize(CInstance*, int32_t, RValue* out)
{
    // Returned as a 64-bit integer value, where most numeric getters here return a real; the
    // 32-bit global widens without loss.
    out->v64 = g_FontTexturePageSize;
    out->flags = 0;
    out->kind = VALUE_INT64;
    return true;
}
bool SV_FontTexturePageSize(CInstance*, int32_t, RValue* value)
{
    // Arg_GetInt32 takes an argument array and a position, so the single value is passed as an
    // array of one and read at position 0. This setter therefore follows the argument conversion
    // and not Variable_SetterInt.
    g_FontTexturePageSize = Arg_GetInt32(value, 0);
    return true;
}

bool GV_AudioBusMain(CInstance*, int32_t, RValue* out)
{
    // Without a main bus (no audio) this is a struct value that refers to no
    // object, as the bus built-ins give then.
    out->pObj = AudioBus_GetMain();
    out->flags = 0;
    out->kind = VALUE_OBJECT;
    return true;
}

// Expands to sixteen Variable_AddBuiltin calls, one for each N. The fold over the comma operator
// evaluates them from left to right, which the ids depend on: argument0 is entered first and
// argument15 last. The sequence length must not exceed the number of names. The names may be
// shared constants because Variable_AddBuiltin makes its own copy of each.
template <int... N> void RegisterArguments(std::integer_sequence<int, N...>)
{
    static const char* const kNames[] = {"argument0",  "argument1",  "argument2",  "argument3",
                                         "argument4",  "argument5",  "argument6",  "argument7",
                                         "argument8",  "argument9",  "argument10", "argument11",
                                         "argument12", "argument13", "argument14", "argument15"};
    (Variable_AddBuiltin(kNames[N], GV_ArgumentN<N>, SV_ArgumentN<N>, true), ...);
}
} // namespace

// Enters the global variables after the instance ones, each call taking the next free id, so
// inserting, removing or moving a line shifts the ids of everything below it. Counted from
// g_InstanceBuiltinCount, argument_relative is at 0, argument at 1, argument0 to argument15 at 2
// to 17 and argument_count at 18. A null setter marks a variable as read-only.
void Variable_RegisterGlobalBuiltins()
{
    // The byte-code machine reaches argument[i] and argument n by these
    // positions: they come first.
    Variable_AddBuiltin("argument_relative", GV_ArgumentRelative, nullptr, false);
    Variable_AddBuiltin("argument", GV_Argument, SV_Argument, true);
    RegisterArguments(std::make_integer_sequence<int, 16>());
    Variable_AddBuiltin("argument_count", GV_ArgumentCount, nullptr, true);
    Variable_AddBuiltin("debug_mode", GV_DebugMode, nullptr, true);
    Variable_AddBuiltin("pointer_invalid", GV_Pointer<-1>, nullptr, false);
    Variable_AddBuiltin("pointer_null", GV_Pointer<0>, nullptr, false);
    Variable_AddBuiltin("undefined", GV_Undefined, nullptr, false);
    Variable_AddBuiltin("NaN", GV_NaN, nullptr, false);
    Variable_AddBuiltin("infinity", GV_Infinity, nullptr, false);
    // Adds a whole run of ids at this point, so a variable added inside that function also moves
    // score and everything after it.
    Variable_RegisterRoomBuiltins();
    Variable_AddBuiltin("score", GV_Score, SV_Score, true);
    Variable_AddBuiltin("lives", GV_Lives, SV_Lives, true);
    Variable_AddBuiltin("health", GV_Health, SV_Health, true);
    Variable_AddBuiltin("game_id", GV_GameId, nullptr, false);
    Variable_AddBuiltin("game_display_name", GV_GameDisplayName, nullptr, false);
    Variable_AddBuiltin("game_project_name", GV_GameProjectName, nullptr, false);
    Variable_AddBuiltin("game_save_id", GV_GameSaveId, nullptr, false);
    Variable_AddBuiltin("working_directory", GV_WorkingDirectory, nullptr, false);
    Variable_AddBuiltin("temp_directory", GV_TempDirectory, nullptr, false);
    Variable_AddBuiltin("cache_directory", GV_CacheDirectory, nullptr, false);
    Variable_AddBuiltin("program_directory", GV_ProgramDirectory, nullptr, false);
    // The second run of room variables. It stays apart from the first because the ids of score to
    // program_directory lie between them.
    Variable_RegisterRoomStateBuiltins();
    Variable_AddBuiltin("mouse_x", GV_MouseX, nullptr, false);
    Variable_AddBuiltin("mouse_y", GV_MouseY, nullptr, false);
    Variable_AddBuiltin("mouse_button", GV_MouseButton, SV_MouseButton, true);
    Variable_AddBuiltin("mouse_lastbutton", GV_MouseLastButton, SV_MouseLastButton, true);
    Variable_AddBuiltin("keyboard_key", GV_KeyboardKey, SV_KeyboardKey, true);
    Variable_AddBuiltin("keyboard_lastkey", GV_KeyboardLastKey, SV_KeyboardLastKey, true);
    Variable_AddBuiltin("keyboard_lastchar", GV_KeyboardLastChar, SV_KeyboardLastChar, true);
    Variable_AddBuiltin("keyboard_string", GV_KeyboardString, SV_KeyboardString, true);
    Variable_AddBuiltin("cursor_sprite", GV_CursorSprite, SV_CursorSprite, true);
    Variable_AddBuiltin("show_score", GV_ShowFlag<&RunnerGlobals::showScore>,
                        SV_ShowFlag<&RunnerGlobals::showScore>, true);
    Variable_AddBuiltin("show_lives", GV_ShowFlag<&RunnerGlobals::showLives>,
                        SV_ShowFlag<&RunnerGlobals::showLives>, true);
    Variable_AddBuiltin("show_health", GV_ShowFlag<&RunnerGlobals::showHealth>,
                        SV_ShowFlag<&RunnerGlobals::showHealth>, true);
    Variable_AddBuiltin("caption_score", GV_Caption<&RunnerGlobals::scoreCaption>,
                        SV_Caption<&RunnerGlobals::scoreCaption>, true);
    Variable_AddBuiltin("caption_lives", GV_Caption<&RunnerGlobals::livesCaption>,
                        SV_Caption<&RunnerGlobals::livesCaption>, true);
    Variable_AddBuiltin("caption_health", GV_Caption<&RunnerGlobals::healthCaption>,
                        SV_Caption<&RunnerGlobals::healthCaption>, true);
    Variable_AddBuiltin("fps", GV_Fps, nullptr, false);
    Variable_AddBuiltin("fps_real", GV_FpsReal, nullptr, false);
    Variable_AddBuiltin("current_time", GV_CurrentTime, nullptr, false);
    Variable_AddBuiltin("current_year", GV_Date<DATE_YEAR>, nullptr, false);
    Variable_AddBuiltin("current_month", GV_Date<DATE_MONTH>, nullptr, false);
    Variable_AddBuiltin("current_day", GV_Date<DATE_DAY>, nullptr, false);
    Variable_AddBuiltin("current_weekday", GV_Date<DATE_WEEKDAY>, nullptr, false);
    Variable_AddBuiltin("current_hour", GV_Date<DATE_HOUR>, nullptr, false);
    Variable_AddBuiltin("current_minute", GV_Date<DATE_MINUTE>, nullptr, false);
    Variable_AddBuiltin("current_second", GV_Date<DATE_SECOND>, nullptr, false);
    Variable_AddBuiltin("event_type", GV_EventType, nullptr, false);
    Variable_AddBuiltin("event_number", GV_EventNumber, nullptr, false);
    Variable_AddBuiltin("event_object", GV_EventObject, nullptr, false);
    Variable_AddBuiltin("event_action", GV_EventAction, nullptr, false);
    Variable_AddBuiltin("error_occurred", GV_ErrorOccurred, SV_ErrorOccurred, true);
    Variable_AddBuiltin("error_last", GV_ErrorLast, SV_ErrorLast, true);
    Variable_AddBuiltin("application_surface", GV_ApplicationSurface, nullptr, false);
    // This variable can be set in spite of the false at the end, since the table derives that from
    // the setter.
    Variable_AddBuiltin("font_texture_page_size", GV_FontTexturePageSize, SV_FontTexturePageSize, false);
    Variable_AddBuiltin("audio_bus_main", GV_AudioBusMain, nullptr, false);
    // Then the other subsystems' read-only variables, in this order.
    Tolvo_RegisterVariables();
    // These calls add entries too, so their order fixes ids just as the lines above do. When the
    // table is full, further variables are refused with a message and get no id.
    Rollback_RegisterVariables();
    Wallpaper_RegisterVariables();
}
