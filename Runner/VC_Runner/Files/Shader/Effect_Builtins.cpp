/*
 * Gives scripts access to effect objects and to the effect held by a room layer. Handlers follow
 * one path: preset the result, check the count, turn argument 0 into an effect or a layer, then
 * pass the work to the Effect_ functions, g_EffectsManager or the layer itself. Because the preset
 * is written first, a handler can leave at any check and still return a defined value. Attaching
 * an effect takes two steps, storing it on the layer and listing the layer's id in the room, and
 * clearing undoes both.
 */
#include "Files/Shader/EffectsManager.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Variable/Conversions.h"

// The fx_ built-ins and the layer effect built-ins. Each writes its preset
// result first, checks its own argument count and returns right after
// raising.

namespace
{
// Raises an error and returns false on a mismatch, so the caller only has to return; its preset
// result then stands.
bool Count(int argc, int expected, const char* name)
{
    if (argc == expected)
        return true;
    Error_Raise("%s() - wrong number of arguments", name);
    return false;
}

// The effect of argument i, or null after raising the given message.
EffectInstance* EffectArg(const RValue* args, int32_t i, const char* message)
{
    if (!Effect_IsInstance(&args[i]))
    {
        Error_RaiseText(message);
        return nullptr;
    }
    return static_cast<EffectInstance*>(args[i].pObj);
}

BUILTIN(F_FxCreate)
{
    SetReal(result, -1.0);
    if (!Count(argc, 1, "fx_create"))
        return;
    // CreateEffect gives null when the script or shader behind the name can't be found, and the
    // script then sees -1 instead of an object.
    if (EffectInstance* fx = g_EffectsManager.CreateEffect(Arg_GetString(args, 0)))
    {
        RValue_FreeIfRefCounted(&result);
        result.pObj = fx;
        result.flags = 0;
        result.kind = VALUE_OBJECT;
    }
}

BUILTIN(F_FxGetName)
{
    SetReal(result, -1.0);
    if (!Count(argc, 1, "fx_get_name"))
        return;
    if (EffectInstance* fx = EffectArg(args, 0, "fx_get_name() - parameter should be an FX object"))
        if (const char* name = fx->m_pDefinition ? fx->m_pDefinition->name : nullptr)
        {
            RValue_FreeIfRefCounted(&result);
            RValue_SetString(&result, name);
        }
}

BUILTIN(F_FxGetParameterNames)
{
    SetReal(result, -1.0);
    if (!Count(argc, 1, "fx_get_parameter_names"))
        return;
    if (EffectInstance* fx = EffectArg(args, 0, "fx_get_parameter_names() - parameter should be an FX object"))
        Effect_GetParameterNames(fx, &result);
}

BUILTIN(F_FxGetParameter)
{
    SetReal(result, -1.0);
    if (!Count(argc, 2, "fx_get_parameter"))
        return;
    EffectInstance* fx = EffectArg(args, 0, "fx_get_parameter() - first parameter should be an FX object");
    if (!fx)
        return;
    // The pointer leads into the effect's own struct, so the value is copied out. A name the
    // definition doesn't declare gives null and leaves -1.
    if (const RValue* value = Effect_GetParameter(fx, Arg_GetString(args, 1)))
        Value_AssignCopy(&result, value);
}

BUILTIN(F_FxGetParameters)
{
    SetReal(result, -1.0);
    if (!Count(argc, 1, "fx_get_parameters"))
        return;
    EffectInstance* fx = EffectArg(args, 0, "fx_get_parameters() - parameter should be an FX object");
    if (!fx)
        return;
    // The struct is newly made on each call. Adding or replacing members in it does not change the
    // effect until it is passed to fx_set_parameters.
    if (KXObjectBase* params = Effect_GetParameters(fx))
    {
        RValue_FreeIfRefCounted(&result);
        result.pObj = params;
        result.flags = 0;
        result.kind = VALUE_OBJECT;
    }
}

BUILTIN(F_FxGetSingleLayer)
{
    // The preset is 0 here, not -1, so a missing or unset flag reads as false.
    SetReal(result, 0.0);
    if (!Count(argc, 1, "fx_get_single_layer"))
        return;
    EffectInstance* fx = EffectArg(args, 0, "fx_get_single_layer() - parameter should be an FX object");
    if (!fx)
        return;
    const RValue* member = Effect_GetMember(fx, "ovAffectsSingleLayerOnly");
    if (member && member->Kind() != VALUE_UNSET && RValue_ToBool(member))
        SetReal(result, 1.0);
}

BUILTIN(F_FxSetParameter)
{
    SetReal(result, -1.0);
    if (argc < 3)
    {
        Error_RaiseText("fx_set_parameter() - wrong number of arguments");
        return;
    }
    EffectInstance* fx = EffectArg(args, 0, "fx_set_parameter() - first parameter should be an FX object");
    if (!fx)
        return;
    const char* name = Arg_GetString(args, 1);
    if (argc == 3)
    {
        Effect_SetParameter(fx, name, &args[2]);
        return;
    }
    // More than one value: an array of copies, in order.
    RValue array;
    RValue_SetArray(&array, Array_Create());
    // For fx_set_parameter(fx, name, 1, 0, 0, 1) argc is 6, so the array has 4 items and args[2]
    // to args[5] land in items 0 to 3.
    RValueArray_Resize(array.pArray, argc - 2);
    for (int i = 2; i < argc; ++i)
        Value_AssignCopy(RValueArray_Item(array.pArray, i - 2), &args[i]);
    Effect_SetParameter(fx, name, &array);
    // The array belongs to this call and is released here whether or not the effect declared the
    // name.
    RValue_Free(&array);
}

BUILTIN(F_FxSetParameters)
{
    SetReal(result, -1.0);
    if (!Count(argc, 2, "fx_set_parameters"))
        return;
    EffectInstance* fx = EffectArg(args, 0, "fx_set_parameters() - first parameter should be an FX object");
    if (!fx)
        return;
    if (args[1].Kind() != VALUE_OBJECT || !args[1].pObj)
    {
        Error_RaiseText("fx_set_parameters() - second parameter should be a parameter struct");
        return;
    }
    Effect_SetParameters(fx, args[1].pObj);
}

BUILTIN(F_FxSetSingleLayer)
{
    SetReal(result, -1.0);
    if (!Count(argc, 2, "fx_set_single_layer"))
        return;
    EffectInstance* fx = EffectArg(args, 0, "fx_set_single_layer() - first parameter should be an FX object");
    if (!fx)
        return;
    // The flag is held in one byte because SetMemberFromRaw reads a kEffectParamBool element as a
    // single byte.
    const uint8_t on = Arg_GetBool(args, 1) ? 1 : 0;
    Effect_SetParameterValues(fx, "ovAffectsSingleLayerOnly", kEffectParamBool, 1, &on);
}

// The layer of argument 0 in the target room: a name, or an id.
CLayer* LayerArg(const RValue* args)
{
    CRoom* room = Layer_GetTargetRoom();
    if (!room)
        return nullptr;
    if (args[0].Kind() == VALUE_STRING)
        return Layer_FindByName(room, Arg_GetString(args, 0));
    return Layer_FindById(room, Arg_GetInt32(args, 0));
}

BUILTIN(F_LayerSetFx)
{
    SetReal(result, -1.0);
    if (!Count(argc, 2, "layer_set_fx"))
        return;
    // The effect is checked before the layer is looked up, so a bad second argument raises even
    // when the layer doesn't exist.
    if (!Effect_IsInstance(&args[1]))
    {
        Error_RaiseText("layer_set_fx() - second parameter should be an FX object");
        return;
    }
    CLayer* layer = LayerArg(args);
    if (!layer)
        return;
    Layer_SetEffect(layer, &args[1]);
    // EffectsManager::Step and Effect_CallMethodOnLayers visit only the layers in this list, so an
    // effect stored without this call would never be stepped. The room is not null here, since
    // LayerArg found a layer in it.
    Layer_GetTargetRoom()->AddEffectLayer(layer->m_id);
}

BUILTIN(F_LayerGetFx)
{
    SetReal(result, -1.0);
    if (!Count(argc, 1, "layer_get_fx"))
        return;
    const CLayer* layer = LayerArg(args);
    if (layer && Effect_IsInstance(&layer->m_effect))
        Value_AssignCopy(&result, &layer->m_effect);
}

BUILTIN(F_LayerClearFx)
{
    SetReal(result, -1.0);
    if (!Count(argc, 1, "layer_clear_fx"))
        return;
    CLayer* layer = LayerArg(args);
    if (!layer)
        return;
    // A default-made value stands for no effect. The id then leaves the room's list, so the update
    // no longer visits this layer.
    RValue none;
    Layer_SetEffect(layer, &none);
    Layer_GetTargetRoom()->RemoveEffectLayer(layer->m_id);
}

BUILTIN(F_LayerEnableFx)
{
    SetReal(result, -1.0);
    if (!Count(argc, 2, "layer_enable_fx"))
        return;
    // Only the pending flag is written. EffectsManager::Step copies it to m_effectEnabled, so the
    // change takes hold at the next step.
    if (CLayer* layer = LayerArg(args))
        layer->m_effectEnabledPending = Arg_GetBool(args, 1) ? 1 : 0;
}

BUILTIN(F_LayerFxIsEnabled)
{
    SetReal(result, -1.0);
    if (!Count(argc, 1, "layer_fx_is_enabled"))
        return;
    const CLayer* layer = LayerArg(args);
    // Reads the pending flag, so a script sees what it just set with layer_enable_fx without
    // waiting for a step. A layer that isn't found reports 1.
    SetReal(result, !layer || layer->m_effectEnabledPending ? 1.0 : 0.0);
}

// The counts match the checks in the handlers; fx_set_parameter is listed with -1 because it takes
// three or more arguments.
const BuiltinFunctionEntry kEffectBuiltins[] = {
    {"fx_create", F_FxCreate, 1},
    {"fx_get_name", F_FxGetName, 1},
    {"fx_get_parameter_names", F_FxGetParameterNames, 1},
    {"fx_get_parameter", F_FxGetParameter, 2},
    {"fx_get_parameters", F_FxGetParameters, 1},
    {"fx_get_single_layer", F_FxGetSingleLayer, 1},
    {"fx_set_parameter", F_FxSetParameter, -1},
    {"fx_set_parameters", F_FxSetParameters, 2},
    {"fx_set_single_layer", F_FxSetSingleLayer, 2},
    {"layer_set_fx", F_LayerSetFx, 2},
    {"layer_get_fx", F_LayerGetFx, 1},
    {"layer_clear_fx", F_LayerClearFx, 1},
    {"layer_enable_fx", F_LayerEnableFx, 2},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled, 1},
};
} // namespace

void Effect_RegisterBuiltins()
{
    Function_AddTable(kEffectBuiltins);
}
