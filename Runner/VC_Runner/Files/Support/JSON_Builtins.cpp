// The json_* built-ins: ds map trees and script values to and from JSON text.
#include "Files/Support/Support_JSON.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"
#include "Platform/Mutex.h"

#include <json-c/json.h>

namespace
{
int PrettyFlag(int argc, RValue* args)
{
    return argc >= 2 && Arg_GetBool(args, 1) ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN;
}

BUILTIN(F_JsonEncode)
{
    SetText(result, "");
    if (argc < 1) return;
    // A handle of another kind names no map, whatever its index.
    if (args[0].Kind() == VALUE_REF && RValue_RefType(&args[0]) != REFTYPE_DS_MAP) return;
    const int32_t index = args[0].Kind() == VALUE_REF ? args[0].v32 : RValue_ToInt32(&args[0]);
    MutexLock lock(DS_GetMutex());
    CDS_Map* map = g_DSMaps.Get(index);
    if (!map) return;
    json_object* json = JSON_FromMap(map);
    SetText(result, JSON_ToText(json, PrettyFlag(argc, args)));
    json_object_put(json);
}

BUILTIN(F_JsonDecode)
{
    RValue_SetRef(&result, -1, REFTYPE_DS_MAP);
    if (args[0].Kind() != VALUE_STRING || !args[0].pString || !args[0].pString->Text()) return;
    const char* text = args[0].pString->Text();
    json_object* json = JSON_ParseText(text);
    if (!json)
        json = JSON_WrapDefault(json_object_new_string(text));
    else if (json_object_get_type(json) != json_type_object)
        json = JSON_WrapDefault(json);
    if (!json) return;
    RValue_SetRef(&result, JSON_ToNewMap(json), REFTYPE_DS_MAP);
    json_object_put(json);
}

BUILTIN(F_JsonStringify)
{
    if (argc < 1)
    {
        Error_Raise("json_stringify expects a parameter");
        return;
    }
    json_object* json = JSON_FromValue(&args[0]);
    SetText(result, JSON_ToText(json, PrettyFlag(argc, args)));
    json_object_put(json);
}

BUILTIN(F_JsonParse)
{
    if (args[0].Kind() != VALUE_STRING)
    {
        Error_Raise("json_parse : expects a string argument");
        return;
    }
    const char* text = args[0].pString ? args[0].pString->Text() : nullptr;
    if (!JSON_Parse(&result, text)) Error_Raise("JSON parse error");
}
} // namespace

const BuiltinFunctionEntry kJsonBuiltins[] = {
    {"json_encode", F_JsonEncode, -1},
    {"json_decode", F_JsonDecode, 1},
    {"json_stringify", F_JsonStringify, -1},
    {"json_parse", F_JsonParse, 1},
};

void JSON_RegisterBuiltins()
{
    Function_AddTable(kJsonBuiltins);
}
