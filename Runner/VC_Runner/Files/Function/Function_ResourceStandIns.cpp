#include "Files/Function/Function_Effect.h"
#include "Files/Function/Function_Resource.h"

// Families whose handlers live in other areas; the resource registrar calls
// these at their places in its order.

// Stand-in: the texture and texture-group built-ins fill this (texture_is_ready
// to texture_debug_messages, 13 names, major version 2 and later).
void Texture_RegisterGroupBuiltins() {}

// Stand-in: the timeline built-ins fill this (timeline_exists to
// timeline_max_moment, 9 names).
void Timeline_RegisterResourceBuiltins() {}

// Stand-in: the sequence and animation-curve built-ins fill this
// (sequence_length to sequence_instance_override_object, 33 names, major
// version 2 and later).
void Sequence_RegisterResourceBuiltins() {}

// Stand-in: the layer-effects manager fills these (effect definitions from
// FEDS, effect instances of kind 22 and their parameter structs); until it
// lands no value is an effect and no effect can be made, so fx_create
// answers -1 and the other fx_ built-ins raise their "FX object" errors.
bool Effect_IsInstance(const RValue*)
{
    return false;
}
EffectInstance* EffectsManager_CreateEffect(const char*)
{
    return nullptr;
}
KXObjectBase* Effect_AsObject(EffectInstance*)
{
    return nullptr;
}
const char* Effect_GetTypeName(EffectInstance*)
{
    return nullptr;
}
RValue* Effect_GetParameter(EffectInstance*, const char*)
{
    return nullptr;
}
KXObjectBase* Effect_GetParameters(EffectInstance*)
{
    return nullptr;
}
void Effect_GetParameterNames(EffectInstance*, RValue*) {}
bool Effect_SetParameter(EffectInstance*, const char*, const RValue*)
{
    return false;
}
bool Effect_SetParameters(EffectInstance*, KXObjectBase*)
{
    return false;
}
RValue* Effect_GetMember(EffectInstance*, const char*)
{
    return nullptr;
}
void Effect_SetParameterValues(EffectInstance*, const char*, int32_t, int32_t, const void*) {}
