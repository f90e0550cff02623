// The gamepad built-ins and the registrar of their run, which also starts
// the controller support.
#include "Files/Base/Console.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/IO/Gamepad.h"
#include "Files/IO/GamepadMapping.h"
#include "Files/IO/IO_Init.h"

#include <string>

namespace
{
// The pad named by argument 0, or null outside the table.
GamepadDevice* PadArg(const RValue* args, int32_t* index = nullptr)
{
    // The number goes out before the lookup because Gamepad_MapButton and Gamepad_MapAxis take the
    // pad number, not the device pointer.
    const int32_t pad = Arg_GetInt32(args, 0);
    if (index) *index = pad;
    return Gamepad_Get(pad);
}

// The "W" built-ins say once per run that controller support is missing,
// then carry on.
void RequireXInput()
{
    // The flag outlives the call, so a game that polls a button every step prints the line once.
    // Nothing is returned: the caller goes on to read the pad table as it stands.
    static bool told = false;
    if (Gamepad_XInputLoaded() || told) return;
    told = true;
    g_pDebugConsole->Output("!!!!! %s not found. Gamepad support disabled", "xinput1_3.dll");
}

BUILTIN(F_IsSupported)
{
    SetReal(result, Gamepad_XInputLoaded() ? 1.0 : 0.0);
}

BUILTIN(F_DeviceCount)
{
    SetReal(result, Gamepad_Count());
}

BUILTIN(F_IsConnected)
{
    const GamepadDevice* pad = PadArg(args);
    // A number outside the table reads as not connected; it raises no error.
    SetReal(result, pad && pad->connected ? 1.0 : 0.0);
}

BUILTIN(F_Description)
{
    const GamepadDevice* pad = PadArg(args);
    SetText(result, pad ? pad->description : "");
}

BUILTIN(F_GetThreshold)
{
    const GamepadDevice* pad = PadArg(args);
    SetReal(result, pad ? pad->threshold : 0.0);
}

BUILTIN(F_SetThreshold)
{
    // The result is set first so that both early returns, no such pad and a value out of range,
    // leave 0 behind.
    SetReal(result, 0.0);
    GamepadDevice* pad = PadArg(args);
    if (!pad) return;
    const float t = Arg_GetFloat(args, 1);
    // Written as a negated inside-the-range test so that NaN, which fails both comparisons, is
    // refused too. 0 and 1 are accepted; 1.2 raises the error and leaves the old threshold in
    // place.
    if (!(t >= 0.0f && t <= 1.0f))
    {
        Error_RaiseText("Button threshold is outside the accepted range");
        return;
    }
    pad->threshold = t;
}

BUILTIN(F_GetDeadZone)
{
    const GamepadDevice* pad = PadArg(args);
    SetReal(result, pad ? pad->deadZone : 0.0);
}

BUILTIN(F_SetDeadZone)
{
    SetReal(result, 0.0);
    GamepadDevice* pad = PadArg(args);
    if (!pad) return;
    const float d = Arg_GetFloat(args, 1);
    // The same closed range 0 to 1 as the button threshold, with NaN refused the same way.
    if (!(d >= 0.0f && d <= 1.0f))
    {
        Error_RaiseText("Axis dead zone is outside the accepted range");
        return;
    }
    pad->deadZone = d;
}

BUILTIN(F_ButtonCount)
{
    // A null pad is passed straight on here, so Gamepad_ButtonCount, like the axis and hat counts
    // below, has to accept null.
    SetReal(result, Gamepad_ButtonCount(PadArg(args)));
}

BUILTIN(F_AxisCount)
{
    SetReal(result, Gamepad_AxisCount(PadArg(args)));
}

BUILTIN(F_HatCount)
{
    SetReal(result, Gamepad_HatCount(PadArg(args)));
}

using ButtonTest = bool (*)(const GamepadDevice*, int32_t);
// The test is a template argument, so each use in the table becomes a separate function with the
// plain built-in signature and needs no run-time switch.
template <ButtonTest test> BUILTIN(F_ButtonTest)
{
    RequireXInput();
    int32_t index = 0;
    const GamepadDevice* pad = PadArg(args, &index);
    // The && keeps the button mapping and the test from running when there is no such pad; the
    // answer is then 0.
    SetReal(result, pad && test(pad, Gamepad_MapButton(index, Arg_GetInt32(args, 1))) ? 1.0 : 0.0);
}

BUILTIN(F_ButtonValue)
{
    RequireXInput();
    int32_t index = 0;
    const GamepadDevice* pad = PadArg(args, &index);
    SetReal(result, pad ? Gamepad_ButtonValue(pad, Gamepad_MapButton(index, Arg_GetInt32(args, 1))) : 0.0);
}

BUILTIN(F_AxisValue)
{
    RequireXInput();
    int32_t index = 0;
    const GamepadDevice* pad = PadArg(args, &index);
    SetReal(result, pad ? Gamepad_AxisValue(pad, Gamepad_MapAxis(index, Arg_GetInt32(args, 1))) : 0.0);
}

BUILTIN(F_HatValue)
{
    RequireXInput();
    const GamepadDevice* pad = PadArg(args);
    // The hat number is used as given; there is no mapping step as there is for buttons and axes.
    SetReal(result, pad ? Gamepad_HatValue(pad, Arg_GetInt32(args, 1)) : 0.0);
}

BUILTIN(F_SetVibration)
{
    RequireXInput();
    SetReal(result, 0.0);
    if (GamepadDevice* pad = PadArg(args))
        Gamepad_SetVibration(pad, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

BUILTIN(F_SetColour)
{
    // The arguments are not read: apart from the missing-library notice, the call does nothing and
    // returns 0.
    RequireXInput();
    SetReal(result, 0.0);
}

BUILTIN(F_Guid)
{
    const GamepadDevice* pad = PadArg(args);
    if (!pad)
        SetText(result, "device index out of range");
    else
        SetText(result, pad->guid.empty() ? "none" : pad->guid);
}

BUILTIN(F_Mapping)
{
    const GamepadDevice* pad = PadArg(args);
    if (!pad)
        SetText(result, "device index out of range");
    else
        SetText(result, pad->mapping ? Gamepad_ExportMappings(pad->mapping) : "no mapping");
}

BUILTIN(F_TestMapping)
{
    GamepadDevice* pad = PadArg(args);
    if (!pad) return;
    // The record goes to the pad alone and is not linked into the database. A line with fewer than
    // two commas parses to null, which makes this the same call as gamepad_remove_mapping.
    Gamepad_SetOwnMapping(pad, Gamepad_ParseMappingString(Arg_GetString(args, 1)));
}

BUILTIN(F_RemoveMapping)
{
    if (GamepadDevice* pad = PadArg(args)) Gamepad_SetOwnMapping(pad, nullptr);
}

BUILTIN(F_AddMappingString)
{
    const char* text = Arg_GetString(args, 0);
    // Only a parsed record is linked. It goes to the head of the list and so hides an earlier
    // record for the same GUID. Null text is printed as empty, since %s must not be given null.
    if (GamepadMapping* m = Gamepad_ParseMappingString(text))
        Gamepad_LinkMapping(m);
    else
        g_pReleaseConsole->Output("Unable to parse mapping string - %s\n", text ? text : "");
}

BUILTIN(F_AddMappingFile)
{
    SetReal(result, Gamepad_AddMappingsFromFile(Arg_GetString(args, 0)));
}

BUILTIN(F_HardwareMappings)
{
    std::string all;
    // Walks the list from its head, so a GUID added twice gives two lines, the later addition
    // first.
    for (const GamepadMapping* m = Gamepad_MappingHead(); m; m = m->next)
        all += Gamepad_ExportMappings(m) + "\n";
    SetText(result, all);
}

// An option's name: a string argument, anything else names nothing.
const char* OptionName(const RValue* args, int32_t i)
{
    // The kind is masked before the comparison so that extra bits in it don't matter. The number 5
    // gives null here, not the text "5".
    return (args[i].kind & KIND_MASK) == VALUE_STRING ? Arg_GetString(args, i) : nullptr;
}

BUILTIN(F_SetOption)
{
    RequireXInput();
    // The old result is released before its fields are overwritten. It then stands as a boolean 0,
    // which is what a missing pad or an unknown option returns.
    RValue_FreeIfRefCounted(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
    int32_t index = 0;
    GamepadDevice* pad = PadArg(args, &index);
    if (!pad) return;
    const char* name = OptionName(args, 1);
    if (GamepadOption* o = Gamepad_FindOption(pad, name))
    {
        Value_AssignCopy(&o->value, &args[2]);
        o->set = true;
        // Booleans keep their value in the floating-point field, so true is 1.0.
        result.val = 1.0;
        return;
    }
    g_pReleaseConsole->Output("Failed to set option '%s' for gamepad %d.\n", name ? name : "", index);
}

BUILTIN(F_GetOption)
{
    RequireXInput();
    // The result starts as undefined and stays so for a missing pad or an unknown option; only a
    // found option replaces it.
    RValue_Free(&result);
    RValue_SetUndefined(&result);
    int32_t index = 0;
    GamepadDevice* pad = PadArg(args, &index);
    if (!pad) return;
    const char* name = OptionName(args, 1);
    if (const GamepadOption* o = Gamepad_FindOption(pad, name))
    {
        // The set flag is not consulted: an option that exists but was not set by
        // gamepad_set_option still returns its stored value.
        Value_AssignCopy(&result, &o->value);
        return;
    }
    // Reached only for an unknown name on a valid pad; a pad number outside the table has already
    // returned silently.
    g_pReleaseConsole->Output("Could not get option '%s' for gamepad %d.\n", name ? name : "", index);
}

// The last column must cover the highest argument a function reads, as the functions index args
// without checking a count: F_SetOption reads args[2], so it has 3. The two spellings of colour
// share one function.
const BuiltinFunctionEntry kBuiltins[] = {
    {"gamepad_is_supported", F_IsSupported, 0},
    {"gamepad_get_device_count", F_DeviceCount, 0},
    {"gamepad_is_connected", F_IsConnected, 1},
    {"gamepad_get_description", F_Description, 1},
    {"gamepad_get_button_threshold", F_GetThreshold, 1},
    {"gamepad_set_button_threshold", F_SetThreshold, 2},
    {"gamepad_get_axis_deadzone", F_GetDeadZone, 1},
    {"gamepad_set_axis_deadzone", F_SetDeadZone, 2},
    {"gamepad_button_count", F_ButtonCount, 1},
    {"gamepad_button_check", F_ButtonTest<Gamepad_ButtonDown>, 2},
    {"gamepad_button_check_pressed", F_ButtonTest<Gamepad_ButtonPressed>, 2},
    {"gamepad_button_check_released", F_ButtonTest<Gamepad_ButtonReleased>, 2},
    {"gamepad_button_value", F_ButtonValue, 2},
    {"gamepad_axis_count", F_AxisCount, 1},
    {"gamepad_axis_value", F_AxisValue, 2},
    {"gamepad_hat_count", F_HatCount, 1},
    {"gamepad_hat_value", F_HatValue, 2},
    {"gamepad_set_vibration", F_SetVibration, 3},
    {"gamepad_set_color", F_SetColour, 2},
    {"gamepad_set_colour", F_SetColour, 2},
    {"gamepad_get_guid", F_Guid, 1},
    {"gamepad_get_mapping", F_Mapping, 1},
    {"gamepad_test_mapping", F_TestMapping, 2},
    {"gamepad_remove_mapping", F_RemoveMapping, 1},
    {"gamepad_add_hardware_mapping_from_string", F_AddMappingString, 1},
    {"gamepad_add_hardware_mapping_from_file", F_AddMappingFile, 1},
    {"gamepad_get_hardware_mappings", F_HardwareMappings, 0},
    {"gamepad_set_option", F_SetOption, 3},
    {"gamepad_get_option", F_GetOption, 2},
};
} // namespace

void Gamepad_RegisterBuiltins()
{
    Function_AddTable(kBuiltins);
    Gamepad_StartSupport();
}
