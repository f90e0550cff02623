/*
 * Thin wrappers through which the compiled game events reach the engine's values, variables and
 * functions. Getters return copies, setters pass a slot and a value on, and Call runs an engine
 * function by its id with an argument array. Most of the action helpers at the end only arrange
 * arguments in the order the engine function expects and go through Call. The wrappers keep no
 * state of their own; globals live in the object behind g_pGlobal.
 */
#include "Compiled.h"

#include "Files/Run/Command_Instance.h"

namespace Shooter
{
// In GML, -1 stands for self and -2 for other.
const RValue kSelfTarget{-1.0};
const RValue kOtherTarget{-2.0};
const RValue kUndefined{};

RValue AssetRef(int32_t index, int32_t refType)
{
    RValue v;
    RValue_SetRef(&v, index, refType);
    return v;
}

RValue BoolValue(bool b)
{
    RValue v{b ? 1.0 : 0.0};
    // The constructor makes a number, so the kind is changed afterwards; the stored 1.0 or 0.0
    // remains.
    v.kind = VALUE_BOOL;
    return v;
}

RValue ConstText(const char* text)
{
    RValue v;
    RValue_SetConstString(&v, text);
    return v;
}

bool Eq(const RValue& a, const RValue& b)
{
    return RValue_Compare(&a, &b, g_GMLMathEpsilon, false) == 0;
}

bool Lt(const RValue& a, const RValue& b)
{
    // A comparison result other than -1, 0 or 1 makes all four ordering tests false, so !Le(a, b)
    // is not always the same as Gt(a, b).
    return RValue_Compare(&a, &b, g_GMLMathEpsilon, true) == -1;
}

bool Le(const RValue& a, const RValue& b)
{
    const int c = RValue_Compare(&a, &b, g_GMLMathEpsilon, true);
    return c == -1 || c == 0;
}

bool Gt(const RValue& a, const RValue& b)
{
    return RValue_Compare(&a, &b, g_GMLMathEpsilon, true) == 1;
}

bool Ge(const RValue& a, const RValue& b)
{
    const int c = RValue_Compare(&a, &b, g_GMLMathEpsilon, true);
    return c == 0 || c == 1;
}

RValue GetGlobal(const VariableRefEntry& v)
{
    // Reading a global that was never set also adds it. The caller gets a copy and must use
    // SetGlobal to change the variable.
    return *g_pGlobal->FindOrAddProperty(v.slot);
}

void SetGlobal(const VariableRefEntry& v, const RValue& value)
{
    Variable_SetOnObject(g_pGlobal, v.slot, ARRAY_INDEX_NONE, &value);
}

RValue GetSelf(CInstance* self, CInstance* other, const VariableRefEntry& v)
{
    RValue out;
    // The global built-ins (room_width, current_time, ...) belong to no instance.
    if (v.slot >= g_InstanceBuiltinCount && v.slot <= VARIABLE_BUILTIN_ID_LAST)
    {
        Variable_GetBuiltin(self, v.slot, ARRAY_INDEX_NONE, &out);
        return out;
    }
    Variable_GetValueSelfOther(&kSelfTarget, v.slot, ARRAY_INDEX_NONE, &out, self, other);
    return out;
}

void SetSelf(CInstance* self, const VariableRefEntry& v, const RValue& value)
{
    Variable_SetOnObject(self, v.slot, ARRAY_INDEX_NONE, &value);
}

RValue GetOf(const RValue& target, const VariableRefEntry& v, CInstance* self, CInstance* other)
{
    RValue out;
    Variable_GetValueSelfOther(&target, v.slot, ARRAY_INDEX_NONE, &out, self, other);
    return out;
}

void SetOf(const RValue& target, const VariableRefEntry& v, const RValue& value)
{
    Variable_SetValue(&target, v.slot, ARRAY_INDEX_NONE, &value);
}

RValue Call(const FunctionRefEntry& f, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue result;
    Function_CallByIndex(f.id, result, self, other, argc, args);
    return result;
}

void Destroy(CInstance* self, CInstance* other, const RValue* target)
{
    // No target means the calling instance itself, expressed to the engine as zero arguments.
    if (!target)
    {
        Instance_DestroyFromCode(self, other, 0, nullptr);
        return;
    }
    // The engine takes a mutable argument, so the caller's constant is copied first.
    RValue arg = *target;
    Instance_DestroyFromCode(self, other, 1, &arg);
}

void PlaySound(CInstance* self, CInstance* other, const RValue& sound, const RValue& priority, const RValue& loop,
               const RValue& gain, const RValue& offset, const RValue& pitch)
{
    // All six are passed every time; a caller with no offset to give passes kUndefined in its
    // place.
    RValue args[6] = {sound, priority, loop, gain, offset, pitch};
    Call(Fn::audio_play_sound, self, other, 6, args);
}

RValue CreateLayer(CInstance* self, CInstance* other, const RValue& x, const RValue& y, const RValue& layer,
                   const RValue& object)
{
    RValue args[4] = {x, y, layer, object};
    return Call(Fn::instance_create_layer, self, other, 4, args);
}

void AlarmSet(CInstance* self, CInstance* other, const RValue& alarm, const RValue& steps)
{
    // steps counts down to the event; -1 switches the alarm off.
    RValue args[2] = {alarm, steps};
    Call(Fn::alarm_set, self, other, 2, args);
}

bool Exists(CInstance* self, CInstance* other, const RValue& object)
{
    RValue arg = object;
    return CallBool(Fn::instance_exists, self, other, 1, &arg);
}

void DrawText(CInstance* self, CInstance* other, const RValue& x, const RValue& y, const RValue& text,
              const RValue& xscale, const RValue& yscale)
{
    // The last argument is the rotation angle, fixed at 0.
    RValue args[6] = {x, y, text, xscale, yscale, RValue(0.0)};
    Call(Fn::draw_text_transformed, self, other, 6, args);
}
} // namespace Shooter
