#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>

// What the effect built-ins need of the layer-effects manager: effect
// instances (objects of kind 22) made by type name, their declared
// parameters and their parameter struct.

class KXObjectBase;
class EffectInstance;

bool Effect_IsInstance(const RValue* value);
// Null for a null name or a type that cannot be made.
EffectInstance* EffectsManager_CreateEffect(const char* name);
// The instance as a script object (its value), and the type name of its definition.
KXObjectBase* Effect_AsObject(EffectInstance* instance);
const char* Effect_GetTypeName(EffectInstance* instance);
// The parameter struct's member of a declared parameter (made without a
// value when missing), or null when the name is not declared.
RValue* Effect_GetParameter(EffectInstance* instance, const char* name);
// A new "EffectParameterObject" struct of the declared parameters, or null.
KXObjectBase* Effect_GetParameters(EffectInstance* instance);
// result becomes a new array of the declared names when there are any.
void Effect_GetParameterNames(EffectInstance* instance, RValue* result);
bool Effect_SetParameter(EffectInstance* instance, const char* name, const RValue* value);
bool Effect_SetParameters(EffectInstance* instance, KXObjectBase* source);
// The parameter struct's member of that name, or null.
RValue* Effect_GetMember(EffectInstance* instance, const char* name);
// Sets or creates a member from typed values (type 3: bool as int32 1 or 0).
void Effect_SetParameterValues(EffectInstance* instance, const char* name, int32_t type, int32_t count,
                               const void* values);
