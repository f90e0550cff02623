// The interaction built-ins: keyboard and mouse state of the step, clearing,
// synthetic keys, message, question, input, login and file dialogs, the
// high-score table, device mice, virtual keys, input playback and the
// gesture settings.
#include "Files/Base/Console.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Debug/Debug_Init.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/IO/Gesture.h"
#include "Files/IO/IO_Init.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Playback.h"
#include "Files/IO/SaveArea.h"
#include "Files/Run/Run_Score.h"
#include "Files/Runner/Header.h"
#include "Files/Variable/Conversions.h"
#include "Host/Dialogs.h"
#include "Host/Window.h"
#include "Win32/Win32.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{
// The title of every dialog and box of this family: the game's display name.
std::string g_caption = "Orvane";

// The text of any value as the engine writes it (whole numbers without
// decimals, others with two).
std::string ValueAsText(const RValue* value)
{
    // The text is built in a local buffer and copied out by length, so the returned string owns
    // its characters after t is gone.
    ValueText t;
    t.Append(value);
    return std::string(t.Text(), t.Length());
}

// ---------------------------------------------------------------------------
// Keyboard and mouse

using KeyTable = bool (*)(int32_t);
// Shared by the pressed and released checks; the table passed in decides which is asked. Key 1
// stands for any key and key 0 for no key, so with just key 65 set in the table, 65 and 1 answer 1
// while 0 and 66 answer 0. The code is read as unsigned, so one upper bound is enough, and codes
// from IO_KEYS up answer 0.
void KeyCheck(RValue& result, const RValue* args, KeyTable table)
{
    const uint32_t k = Arg_GetUInt32(args, 0);
    bool answer = false;
    if (k < 2)
    {
        // One scan serves both special codes: it stops at the first key found, and code 0 is the
        // negated answer of code 1.
        bool any = false;
        for (int32_t i = 0; i < IO_KEYS && !any; ++i)
            any = table(i);
        answer = k == 1 ? any : !any;
    }
    else if (k < uint32_t(IO_KEYS))
        answer = table(int32_t(k));
    SetReal(result, answer ? 1.0 : 0.0);
}

BUILTIN(F_KeyboardCheck)
{
    // Goes straight to IO_KeyboardCheck and not through KeyCheck, so the meaning of codes 0 and 1
    // is settled there for this built-in.
    SetReal(result, IO_KeyboardCheck(Arg_GetInt32(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_KeyboardCheckPressed)
{
    KeyCheck(result, args, IO_KeyPressed);
}
BUILTIN(F_KeyboardCheckReleased)
{
    KeyCheck(result, args, IO_KeyReleased);
}

BUILTIN(F_KeyboardCheckDirect)
{
    // Asks the host for the key's state at the moment of the call, not the step's tables. A
    // negative state means the key is down, as the sign bit does in the Windows key state. Unlike
    // in KeyCheck, code 0 has no "no key" meaning: it answers 0, as do negative codes and those
    // from IO_KEYS up.
    const int32_t k = Arg_GetInt32(args, 0);
    bool down = false;
    if (k == 1)
    {
        // The scan starts at 8 because the Windows codes below it belong to mouse buttons and the
        // cancel key; a held mouse button must not count as any key.
        for (uint32_t i = 8; i < 255 && !down; ++i)
            down = Host_GetKeyState(i) < 0;
    }
    else if (k > 1 && k < IO_KEYS)
        down = Host_GetKeyState(uint32_t(k)) < 0;
    SetReal(result, down ? 1.0 : 0.0);
}

using ButtonTable = bool (*)(int32_t, int32_t);
// Button -1 means any button and 0 means none. With just button 2 down on the device, -1 and 2
// answer true, while 0 and 1 answer false. Numbers outside 1 to IO_BUTTONS, apart from these two,
// answer false without reaching the table.
bool ButtonCheck(int32_t button, int32_t device, ButtonTable table)
{
    if (button == -1 || button == 0)
    {
        bool any = false;
        for (int32_t b = 1; b <= IO_BUTTONS && !any; ++b)
            any = table(b, device);
        return button == -1 ? any : !any;
    }
    return button >= 1 && button <= IO_BUTTONS && table(button, device);
}

BUILTIN(F_MouseCheckButton)
{
    // The plain mouse built-ins are the device ones with the device fixed at 0.
    SetReal(result, ButtonCheck(Arg_GetInt32(args, 0), 0, IO_MouseButtonDown) ? 1.0 : 0.0);
}
BUILTIN(F_MouseCheckButtonPressed)
{
    SetReal(result, ButtonCheck(Arg_GetInt32(args, 0), 0, IO_MouseButtonPressed) ? 1.0 : 0.0);
}
BUILTIN(F_MouseCheckButtonReleased)
{
    SetReal(result, ButtonCheck(Arg_GetInt32(args, 0), 0, IO_MouseButtonReleased) ? 1.0 : 0.0);
}
BUILTIN(F_DeviceMouseCheckButton)
{
    // Games pass the device first and the button second, the reverse of ButtonCheck's parameters,
    // so the argument indexes are swapped here.
    SetReal(result,
            ButtonCheck(Arg_GetInt32(args, 1), Arg_GetInt32(args, 0), IO_MouseButtonDown) ? 1.0 : 0.0);
}
BUILTIN(F_DeviceMouseCheckButtonPressed)
{
    SetReal(result,
            ButtonCheck(Arg_GetInt32(args, 1), Arg_GetInt32(args, 0), IO_MouseButtonPressed) ? 1.0 : 0.0);
}
BUILTIN(F_DeviceMouseCheckButtonReleased)
{
    SetReal(result,
            ButtonCheck(Arg_GetInt32(args, 1), Arg_GetInt32(args, 0), IO_MouseButtonReleased) ? 1.0 : 0.0);
}
BUILTIN(F_MouseWheelUp)
{
    SetReal(result, IO_WheelUp(0) ? 1.0 : 0.0);
}
BUILTIN(F_MouseWheelDown)
{
    SetReal(result, IO_WheelDown(0) ? 1.0 : 0.0);
}

// Tells whether a device number lies in 0 to IO_DEVICES - 1. The room and GUI position built-ins
// ask this before they look a device up.
bool DeviceOk(int32_t d)
{
    return d >= 0 && d < IO_DEVICES;
}
BUILTIN(F_DeviceMouseX)
{
    const int32_t d = Arg_GetInt32(args, 0);
    // A device out of range reads as position 0, which a game cannot tell from a real 0.
    SetReal(result, DeviceOk(d) ? Window_MouseRoomX(d) : 0.0);
}
BUILTIN(F_DeviceMouseY)
{
    const int32_t d = Arg_GetInt32(args, 0);
    SetReal(result, DeviceOk(d) ? Window_MouseRoomY(d) : 0.0);
}
BUILTIN(F_DeviceMouseRawX)
{
    SetReal(result, IO_GetDeviceMouseRawX(Arg_GetInt32(args, 0)));
}
BUILTIN(F_DeviceMouseRawY)
{
    SetReal(result, IO_GetDeviceMouseRawY(Arg_GetInt32(args, 0)));
}
BUILTIN(F_DeviceMouseXToGui)
{
    const int32_t d = Arg_GetInt32(args, 0);
    // For a device out of range the result stays as the caller prepared it, unlike device_mouse_x,
    // which answers 0.
    if (!DeviceOk(d)) return;
    float gx, gy;
    // The conversion takes and gives both coordinates together, so the y value is worked out here
    // too and then dropped.
    IO_WindowToGui(float(IO_GetDeviceMouseRawX(d)), float(IO_GetDeviceMouseRawY(d)), &gx, &gy);
    // Floor rounds towards negative infinity, so positions left of the GUI origin stay negative:
    // -0.5 gives -1, where a plain integer cast would give 0.
    SetReal(result, std::floor(gx));
}
BUILTIN(F_DeviceMouseYToGui)
{
    const int32_t d = Arg_GetInt32(args, 0);
    if (!DeviceOk(d)) return;
    float gx, gy;
    IO_WindowToGui(float(IO_GetDeviceMouseRawX(d)), float(IO_GetDeviceMouseRawY(d)), &gx, &gy);
    SetReal(result, std::floor(gy));
}

BUILTIN(F_KeyboardGetMap)
{
    SetReal(result, IO_GetKeyMap(Arg_GetInt32(args, 0)));
}
BUILTIN(F_KeyboardSetMap)
{
    IO_SetKeyMap(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}
BUILTIN(F_KeyboardUnsetMap)
{
    IO_UnsetKeyMap();
}

// Messages already queued are taken first, so their keys are cleared too.
BUILTIN(F_KeyboardClear)
{
    Win32_ProcessMessages();
    IO_ClearKey(Arg_GetInt32(args, 0));
}
BUILTIN(F_MouseClear)
{
    Win32_ProcessMessages();
    const int32_t b = Arg_GetInt32(args, 0);
    // -1 is expanded here into one clear per button, from 1 to IO_BUTTONS. Other numbers go on as
    // given, and just device 0 is touched.
    if (b == -1)
    {
        for (int32_t i = 1; i <= IO_BUTTONS; ++i)
            IO_ClearMouseButton(i, 0);
    }
    else
        IO_ClearMouseButton(b, 0);
}
BUILTIN(F_IoClear)
{
    // As with the single clears, the queue is emptied before the state is; in the other order,
    // input still waiting would show up again after the clear.
    Win32_ProcessMessages();
    IO_Clear();
}

BUILTIN(F_KeyboardKeyPress)
{
    Host_SynthesizeKey(Arg_GetUInt32(args, 0), true);
}
BUILTIN(F_KeyboardKeyRelease)
{
    Host_SynthesizeKey(Arg_GetUInt32(args, 0), false);
}

// The Windows virtual key code of Num Lock, 0x90 in hexadecimal.
constexpr uint32_t kNumLock = 144;
BUILTIN(F_KeyboardGetNumlock)
{
    // Counts as on when the toggle is set and the key itself is not held down, so it reads 0 for
    // as long as a finger rests on the key. F_KeyboardSetNumlock uses the same test and has to
    // stay in step with it.
    SetReal(result, Host_GetKeyToggled(kNumLock) && Host_GetKeyState(kNumLock) >= 0 ? 1.0 : 0.0);
}
BUILTIN(F_KeyboardSetNumlock)
{
    const bool want = Arg_GetBool(args, 0);
    const bool now = Host_GetKeyToggled(kNumLock) && Host_GetKeyState(kNumLock) >= 0;
    // The tap below flips the lock and cannot set it to a given state, so nothing may be sent when
    // the state already matches.
    if (want == now) return;
    // A press followed by its release makes one full tap; without the second call the host would
    // be left with an unfinished key press.
    Host_SynthesizeKey(kNumLock, true);
    Host_SynthesizeKey(kNumLock, false);
}

BUILTIN(F_DeviceMouseDbclickEnable)
{
    // The argument is read and its value dropped, so the call changes no setting. argc is tested
    // first because the table registers this built-in with -1 in place of a fixed argument count.
    if (argc > 0) (void)Arg_GetBool(args, 0);
}
// Built-ins of other platforms: the result stays undefined.
BUILTIN(F_Nothing) {}

// ---------------------------------------------------------------------------
// Dialogs

BUILTIN(F_ShowMessage)
{
    const std::string text = ValueAsText(&args[0]);
    InputQuery_ShowMessage(g_caption.c_str(), text.c_str());
    // The input state is dropped once the box is gone, so that the key or click that closed it is
    // not taken by the game as its own input.
    IO_Clear();
}

BUILTIN(F_ShowQuestion)
{
    const std::string text = ValueAsText(&args[0]);
    SetReal(result, InputQuery_ShowQuestion(g_caption.c_str(), text.c_str()) ? 1.0 : 0.0);
    IO_Clear();
}

BUILTIN(F_GetString)
{
    const std::string prompt = Arg_GetString(args, 0);
    const std::string def = ValueAsText(&args[1]);
    std::string answer;
    // When the question is cancelled the answer is emptied, whatever was written to it before, so
    // the game gets an empty string and not the default.
    if (!InputQuery_GetString(g_caption.c_str(), prompt.c_str(), def.c_str(), &answer)) answer.clear();
    SetText(result, answer);
    IO_Clear();
}

BUILTIN(F_GetInteger)
{
    const std::string prompt = Arg_GetString(args, 0);
    const std::string def = ValueAsText(&args[1]);
    std::string answer;
    // A cancelled question sets no result, unlike get_string, which then answers with an empty
    // text. The answer is typed as text and turned into a number afterwards by
    // InputQuery_ReadNumber.
    if (InputQuery_GetString(g_caption.c_str(), prompt.c_str(), def.c_str(), &answer))
        SetReal(result, InputQuery_ReadNumber(answer.c_str()));
    IO_Clear();
}

BUILTIN(F_ShowMessageAsync)
{
    const std::string text = ValueAsText(&args[0]);
    SetReal(result, InputQuery_ShowMessageAsync(g_caption.c_str(), text.c_str()));
    IO_Clear();
}

BUILTIN(F_ShowQuestionAsync)
{
    const std::string text = ValueAsText(&args[0]);
    SetReal(result, InputQuery_ShowQuestionAsync(g_caption.c_str(), text.c_str()));
    IO_Clear();
}

// Serves get_integer_async as well: the table points both names here, so a change for one changes
// the other. The default value goes out as text in both cases. The input state is not cleared,
// unlike in the message and question variants.
BUILTIN(F_GetStringAsync)
{
    const std::string prompt = Arg_GetString(args, 0);
    const std::string def = ValueAsText(&args[1]);
    SetReal(result, InputQuery_GetStringAsync(g_caption.c_str(), prompt.c_str(), def.c_str()));
}

BUILTIN(F_GetLoginAsync)
{
    const std::string user = Arg_GetString(args, 0);
    const std::string password = Arg_GetString(args, 1);
    SetReal(result, InputQuery_GetLoginAsync(user.c_str(), password.c_str()));
}

// The second argument is read and then dropped, so both of its values lead to the same error.
BUILTIN(F_ShowError)
{
    const std::string text = Arg_GetString(args, 0);
    (void)Arg_GetBool(args, 1);
    Error_RaiseText(text.c_str());
    // The debugger message is queued after the error is raised, and just for new-generation games
    // whose header leaves debugging on.
    if (g_Header.newGeneration && g_Header.debugOff == 0) Debug_QueueMessage(1, "Show error");
}

BUILTIN(F_ShowInfo)
{
    g_pDebugConsole->Output("show_info(str) not supported\n");
    IO_Clear();
}

BUILTIN(F_LoadInfo)
{
    g_pDebugConsole->Output("load_info(str) not supported\n");
    // Gives the game a defined 0 in place of an undefined result; show_info sets none.
    SetReal(result, 0);
}

// "desc|pattern|desc|pattern" as pairs; for a save dialog also the default
// extension: after the first "." of the first pattern, to the next "|".
std::vector<std::pair<std::string, std::string>> SplitFilter(const std::string& filter,
                                                             std::string* extension)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // An empty filter yields no parts. Otherwise start may equal the size once, so a trailing bar
    // gives a last empty part: "a|b|" splits into "a", "b" and "". substr accepts a start equal to
    // the size, and the next round ends the loop.
    while (start <= filter.size() && !filter.empty())
    {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos) bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        // When no further bar was found, bar is the size, so start becomes size + 1 and the loop
        // stops.
        start = bar + 1;
    }
    std::vector<std::pair<std::string, std::string>> out;
    // A description without a pattern after it is left out: three parts make one pair.
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        out.emplace_back(parts[i], parts[i + 1]);
    // Callers that need no extension pass null. Otherwise the string is emptied first, so an old
    // value cannot survive a filter without a pattern or a dot.
    if (extension)
    {
        extension->clear();
        if (parts.size() > 1)
        {
            // "Text|*.txt" gives "txt" and "*.tar.gz" gives "tar.gz". "*.*" gives "*" and
            // "*.png;*.jpg" gives "png;*.jpg"; neither can end a file name, and FileDialog refuses
            // them by their wildcard or semicolon.
            const size_t dot = parts[1].find('.');
            if (dot != std::string::npos) *extension = parts[1].substr(dot + 1);
        }
    }
    return out;
}

// Does the work of all four file name built-ins. The result is the chosen path, or an empty text
// when the dialog is cancelled.
void FileDialog(RValue& result, RValue* args, int argc, bool save)
{
    HostFileDialog d;
    d.save = save;
    std::string extension;
    // For an open dialog the extension is not asked for and stays empty, so a name chosen there is
    // never extended.
    d.filter = SplitFilter(Arg_GetString(args, 0), save ? &extension : nullptr);
    d.fileName = Arg_GetString(args, 1);
    // The "_ext" names are registered with four arguments and the plain ones with two, so argc
    // tells whether a folder and a title were given.
    if (argc >= 4)
    {
        d.folder = Arg_GetString(args, 2);
        d.title = Arg_GetString(args, 3);
    }
    std::string path;
    // The order inside matters: the default extension is added before the path enters the list, so
    // the listed path is the one the game receives. With the pattern "*.txt", a save name "level"
    // is listed and returned as "level.txt". The save flag picks the list: a file chosen to open
    // goes on the read list, a file chosen to save on the write list.
    if (Host_Dialogs().ChooseFile(d, &path))
    {
        // A save name without an extension takes the filter's default one.
        if (save && !extension.empty() && extension.find_first_of("*?;") == std::string::npos &&
            File_GetExtension(path.c_str()).empty())
            path += "." + extension;
        // The chosen file, and only it, becomes usable by the file functions.
        IO_AllowListAdd(save ? IO_WRITE_LIST : IO_READ_LIST, path.c_str(), false);
    }
    else
        path.clear();
    SetText(result, path);
    IO_Clear();
}

BUILTIN(F_GetOpenFilename)
{
    FileDialog(result, args, argc, false);
}
BUILTIN(F_GetSaveFilename)
{
    FileDialog(result, args, argc, true);
}

// ---------------------------------------------------------------------------
// High scores

BUILTIN(F_HighscoreAdd)
{
    Score_Add(Arg_GetString(args, 0), Arg_GetInt32(args, 1));
}

BUILTIN(F_HighscoreClear)
{
    Score_Clear();
}

BUILTIN(F_HighscoreValue)
{
    SetReal(result, double(Score_GetValue(Arg_GetInt32(args, 0))));
}

BUILTIN(F_HighscoreName)
{
    const char* name = Score_GetName(Arg_GetInt32(args, 0));
    // A null name is replaced first, as a C++ string cannot be built from a null pointer.
    SetText(result, name ? name : "");
}

// Names left-aligned at x1, values right-aligned at x2, ten rows from y1.
BUILTIN(F_DrawHighscore)
{
    const int32_t x1 = Arg_GetInt32(args, 0), y1 = Arg_GetInt32(args, 1);
    const int32_t x2 = Arg_GetInt32(args, 2), y2 = Arg_GetInt32(args, 3);
    // Whole division, so the rest of the height is left unused: from 10 to 215 the rows are 20
    // apart, at 10, 30, 50 and so on. A height under 10 gives a step of 0 and draws the rows on
    // top of each other.
    const int32_t row = (y2 - y1) / 10;
    int32_t y = y1;
    for (int32_t place = 1; place <= SCORE_ENTRIES; ++place, y += row)
    {
        const char* name = Score_GetName(place);
        Text_Draw(float(x1), float(y), name ? name : "", -1, -1);
        // Room for the longest 32-bit number, "-2147483648", which takes 11 characters and the end
        // mark.
        char value[16];
        std::snprintf(value, sizeof value, "%d", Score_GetValue(place));
        // Right alignment is done by hand: the text starts its own width left of x2, so a value 40
        // wide with x2 at 300 is drawn from 260. The width has to be measured with the font in use
        // for the drawing.
        Text_Draw(float(x2 - Text_StringWidth(value, -1, -1)), float(y), value, -1, -1);
    }
}

// ---------------------------------------------------------------------------
// Virtual keys and input playback

int32_t VirtualKeyHandle(const RValue* args)
{
    // Games count virtual keys from 1 and the slots count from 0, so handle 1 gives slot 0 and
    // handle IO_VIRTUAL_KEYS gives the last one. Other handles raise an error and give -1, which
    // callers must not use as a slot.
    const int32_t handle = Arg_GetInt32(args, 0);
    if (handle < 1 || handle > IO_VIRTUAL_KEYS)
    {
        Error_RaiseText("Illegal virtual key handle");
        return -1;
    }
    return handle - 1;
}

BUILTIN(F_VirtualKeyAdd)
{
    SetReal(result, IO_AddVirtualKey(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2),
                                     Arg_GetInt32(args, 3), Arg_GetInt32(args, 4)));
}
BUILTIN(F_VirtualKeyDelete)
{
    const int32_t i = VirtualKeyHandle(args);
    // An illegal handle has already raised its error, so the delete is just skipped.
    if (i >= 0) IO_DeleteVirtualKey(i);
}
BUILTIN(F_VirtualKeyShow)
{
    const int32_t i = VirtualKeyHandle(args);
    // Sets the one visibility bit and keeps the others; a null slot is passed over.
    if (VirtualKey* v = IO_GetVirtualKey(i)) v->flags |= VIRTUAL_KEY_VISIBLE;
}
BUILTIN(F_VirtualKeyHide)
{
    const int32_t i = VirtualKeyHandle(args);
    // The complement is computed as an int, so the cast brings the mask back to 16 bits before it
    // clears the bit.
    if (VirtualKey* v = IO_GetVirtualKey(i)) v->flags &= uint16_t(~VIRTUAL_KEY_VISIBLE);
}

BUILTIN(F_RecordInputPlayback)
{
    IO_RecordStart(Arg_GetInt32(args, 0));
}
BUILTIN(F_SaveInputPlayback)
{
    IO_RecordSave(Arg_GetString(args, 0));
}
BUILTIN(F_InputPlayback)
{
    // A failed load leaves playback off.
    if (IO_PlaybackLoad(Arg_GetString(args, 0))) IO_PlaybackStart();
}

// ---------------------------------------------------------------------------
// Gesture settings

// Seconds as whole microseconds. Times beyond the clock's reach (infinity
// among them) stay near its ends, far enough in that clock sums cannot
// overflow, so an infinite drag time means never; NaN is no time.
int64_t Microseconds(double seconds)
{
    // Well inside the 64-bit range, which ends near 9.22e18: even the sum of two such limits,
    // 8.0e18, still fits.
    constexpr double kLimit = 4.0e18;
    const double us = seconds * 1000000.0;
    // This test has to come before the clamp: comparisons with NaN are false, so clamp would hand
    // it through, and casting NaN to an integer is undefined.
    if (std::isnan(us)) return 0;
    // The cast cuts off fractions of a microsecond: 0.16 seconds becomes about 160000, and
    // anything shorter than one microsecond becomes 0. Negative times stay negative.
    return int64_t(std::clamp(us, -kLimit, kLimit));
}

// The field is a template argument, so one body serves each of the time settings; the entries in
// kNewGeneration choose the field. Scripts speak in seconds while the settings hold microseconds.
template <int64_t GestureSettings::*Field> BUILTIN(F_SetTime)
{
    g_GestureSettings.*Field = Microseconds(Arg_GetReal(args, 0));
}
template <int64_t GestureSettings::*Field> BUILTIN(F_GetTime)
{
    // The stored 160000 reads back as 0.16. A time that was limited reads back as the limit, so an
    // infinite drag time returns 4.0e12 seconds and not infinity.
    SetReal(result, double(g_GestureSettings.*Field) / 1000000.0);
}
// Used for distances, speeds and angles alike. The value is stored as given, without unit
// conversion or range check.
template <float GestureSettings::*Field> BUILTIN(F_SetFloat)
{
    g_GestureSettings.*Field = Arg_GetFloat(args, 0);
}
template <float GestureSettings::*Field> BUILTIN(F_GetFloat)
{
    // The setting is held as a float and widened here, so a game that sets 0.1 reads back about
    // 0.1000000015; an exact comparison with 0.1 fails.
    SetReal(result, g_GestureSettings.*Field);
}
BUILTIN(F_SetTapCount)
{
    g_GestureSettings.tapCount = Arg_GetBool(args, 0);
}
BUILTIN(F_GetTapCount)
{
    SetReal(result, g_GestureSettings.tapCount ? 1.0 : 0.0);
}

// Each row holds the script name, the function and its argument count. The counts matter:
// functions such as F_GetString index args without looking at argc, so a smaller count here would
// let them read past the arguments given. Several names may share one function, as the file name
// built-ins do.
const BuiltinFunctionEntry kBuiltins[] = {
    {"keyboard_check", F_KeyboardCheck, 1},
    {"keyboard_check_pressed", F_KeyboardCheckPressed, 1},
    {"keyboard_check_released", F_KeyboardCheckReleased, 1},
    {"keyboard_check_direct", F_KeyboardCheckDirect, 1},
    {"mouse_check_button", F_MouseCheckButton, 1},
    {"mouse_check_button_pressed", F_MouseCheckButtonPressed, 1},
    {"mouse_check_button_released", F_MouseCheckButtonReleased, 1},
    {"mouse_wheel_up", F_MouseWheelUp, 0},
    {"mouse_wheel_down", F_MouseWheelDown, 0},
    {"keyboard_get_map", F_KeyboardGetMap, 1},
    {"keyboard_set_map", F_KeyboardSetMap, 2},
    {"keyboard_unset_map", F_KeyboardUnsetMap, 0},
    {"keyboard_clear", F_KeyboardClear, 1},
    {"mouse_clear", F_MouseClear, 1},
    {"io_clear", F_IoClear, 0},
    {"keyboard_key_press", F_KeyboardKeyPress, 1},
    {"keyboard_key_release", F_KeyboardKeyRelease, 1},
    {"keyboard_get_numlock", F_KeyboardGetNumlock, 0},
    {"keyboard_set_numlock", F_KeyboardSetNumlock, 1},
    {"device_mouse_dbclick_enable", F_DeviceMouseDbclickEnable, -1},
    {"browser_input_capture", F_Nothing, 1},
    {"device_mouse_check_button", F_DeviceMouseCheckButton, 2},
    {"device_mouse_check_button_pressed", F_DeviceMouseCheckButtonPressed, 2},
    {"device_mouse_check_button_released", F_DeviceMouseCheckButtonReleased, 2},
    {"device_mouse_x", F_DeviceMouseX, 1},
    {"device_mouse_y", F_DeviceMouseY, 1},
    {"device_mouse_raw_x", F_DeviceMouseRawX, 1},
    {"device_mouse_raw_y", F_DeviceMouseRawY, 1},
    {"device_mouse_x_to_gui", F_DeviceMouseXToGui, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseYToGui, 1},
    {"show_message", F_ShowMessage, 1},
    {"show_question", F_ShowQuestion, 1},
    {"get_string", F_GetString, 2},
    {"get_integer", F_GetInteger, 2},
    {"show_message_async", F_ShowMessageAsync, 1},
    {"show_question_async", F_ShowQuestionAsync, 1},
    {"get_string_async", F_GetStringAsync, 2},
    {"get_integer_async", F_GetStringAsync, 2},
    {"get_login_async", F_GetLoginAsync, 2},
    {"show_error", F_ShowError, 2},
    {"show_info", F_ShowInfo, 0},
    {"load_info", F_LoadInfo, 1},
    {"get_open_filename", F_GetOpenFilename, 2},
    {"get_open_filename_ext", F_GetOpenFilename, 4},
    {"get_save_filename", F_GetSaveFilename, 2},
    {"get_save_filename_ext", F_GetSaveFilename, 4},
    {"highscore_add", F_HighscoreAdd, 2},
    {"highscore_clear", F_HighscoreClear, 0},
    {"highscore_value", F_HighscoreValue, 1},
    {"highscore_name", F_HighscoreName, 1},
    {"draw_highscore", F_DrawHighscore, 4},
    {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"virtual_key_show", F_VirtualKeyShow, 1},
    {"virtual_key_hide", F_VirtualKeyHide, 1},
    {"zqc_record_input_playback", F_RecordInputPlayback, 1},
    {"zqc_save_input_playback", F_SaveInputPlayback, 1},
    {"zqc_input_playback", F_InputPlayback, 1},
};

// Only games of major version 2 or more have these.
const BuiltinFunctionEntry kNewGeneration[] = {
    {"keyboard_virtual_show", F_Nothing, 4},
    {"keyboard_virtual_hide", F_Nothing, 0},
    {"keyboard_virtual_status", F_Nothing, 0},
    {"keyboard_virtual_height", F_Nothing, 0},
    {"gesture_drag_time", F_SetTime<&GestureSettings::dragTime>, 1},
    {"gesture_get_drag_time", F_GetTime<&GestureSettings::dragTime>, 0},
    {"gesture_drag_distance", F_SetFloat<&GestureSettings::dragDistance>, 1},
    {"gesture_get_drag_distance", F_GetFloat<&GestureSettings::dragDistance>, 0},
    {"gesture_flick_speed", F_SetFloat<&GestureSettings::flickSpeed>, 1},
    {"gesture_get_flick_speed", F_GetFloat<&GestureSettings::flickSpeed>, 0},
    {"gesture_double_tap_time", F_SetTime<&GestureSettings::doubleTapTime>, 1},
    {"gesture_get_double_tap_time", F_GetTime<&GestureSettings::doubleTapTime>, 0},
    {"gesture_double_tap_distance", F_SetFloat<&GestureSettings::doubleTapDistance>, 1},
    {"gesture_get_double_tap_distance", F_GetFloat<&GestureSettings::doubleTapDistance>, 0},
    {"gesture_pinch_distance", F_SetFloat<&GestureSettings::pinchDistance>, 1},
    {"gesture_get_pinch_distance", F_GetFloat<&GestureSettings::pinchDistance>, 0},
    {"gesture_pinch_angle_towards", F_SetFloat<&GestureSettings::pinchAngleTowards>, 1},
    {"gesture_get_pinch_angle_towards", F_GetFloat<&GestureSettings::pinchAngleTowards>, 0},
    {"gesture_pinch_angle_away", F_SetFloat<&GestureSettings::pinchAngleAway>, 1},
    {"gesture_get_pinch_angle_away", F_GetFloat<&GestureSettings::pinchAngleAway>, 0},
    {"gesture_rotate_time", F_SetTime<&GestureSettings::rotateTime>, 1},
    {"gesture_get_rotate_time", F_GetTime<&GestureSettings::rotateTime>, 0},
    {"gesture_rotate_angle", F_SetFloat<&GestureSettings::rotateAngle>, 1},
    {"gesture_get_rotate_angle", F_GetFloat<&GestureSettings::rotateAngle>, 0},
    {"gesture_tap_count", F_SetTapCount, 1},
    {"gesture_get_tap_count", F_GetTapCount, 0},
};
} // namespace

// Must run after the header is read, because the caption is copied once and later changes to the
// header do not reach it. Until then the dialogs would carry the initial caption.
void IO_RegisterBuiltins()
{
    // The display name is known by now: the header chunk has been read.
    g_caption = g_Header.displayName;
    Function_AddTable(kBuiltins);
}

// Adds to the common table and does not replace it: the gesture settings are here, while the
// dialogs and their caption come from IO_RegisterBuiltins, so a new-generation game needs both
// calls.
void IO_RegisterNewGenerationBuiltins()
{
    Function_AddTable(kNewGeneration);
}
