#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Extension/DLL.h"
#include "Files/Extension/Extension.h"
#include "Files/Option/CommandLine.h"

namespace
{
#define EXT_BUILTIN(name) \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
              [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

int32_t PackageArg(const RValue* args)
{
    return Extension_FindByName(Arg_GetString(args, 0));
}

void RequireOne(int argc, const char* name)
{
    if (argc != 1) Error_Raise("%s() - requires one argument to be passed in", name);
}

EXT_BUILTIN(F_ExtensionExists)
{
    RequireOne(argc, "extension_exists");
    SetReal(result, PackageArg(args) >= 0 ? 1.0 : 0.0);
}

EXT_BUILTIN(F_ExtensionGetVersion)
{
    RequireOne(argc, "extension_get_version");
    Extension_GetVersion(PackageArg(args), &result);
}

EXT_BUILTIN(F_ExtensionGetOptions)
{
    RequireOne(argc, "extension_get_options");
    Extension_GetOptions(PackageArg(args), &result);
}

EXT_BUILTIN(F_ExtensionGetOptionCount)
{
    RequireOne(argc, "extension_get_option_count");
    Extension_GetOptionCount(PackageArg(args), &result);
}

EXT_BUILTIN(F_ExtensionGetOptionNames)
{
    RequireOne(argc, "extension_get_option_names");
    Extension_GetOptionName(PackageArg(args), &result);
}

EXT_BUILTIN(F_ExtensionGetOptionValue)
{
    if (argc != 2) Error_Raise("extension_get_option_value() - requires two arguments to be passed in");
    Extension_GetOptionValue(PackageArg(args), Arg_GetString(args, 1), &result);
}

void RefuseInWallpaper(const char* name)
{
    if (g_RunnerOptions.wallpaper) Error_Raise("Error :: %s invalid in a Live Wallpaper\n", name);
}

EXT_BUILTIN(F_ExternalDefine)
{
    RefuseInWallpaper("external_define");
    SetReal(result, -1.0);
    if (argc < 5) Error_Raise("Wrong number of arguments to external_define()");
    const int32_t count = Arg_GetInt32(args, 4);
    if (argc != count + 5) Error_Raise("Wrong number of arguments to external_define()");
    if (count > 16) Error_Raise("DLL functions can have at most 16 arguments");
    int32_t types[16] = {};
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t type = Arg_GetInt32(args, 5 + i);
        if (count >= 5 && type != 0) Error_Raise("DLL functions with more than 4 arguments cannot have string arguments");
        types[i] = type == 1 ? 1 : 0;
    }
    const char* library = Arg_GetString(args, 0);
    const char* function = Arg_GetString(args, 1);
    const int32_t callType = Arg_GetInt32(args, 2);
    const int32_t resultType = Arg_GetInt32(args, 3) == 1 ? 1 : 0;
    const int32_t id = DLL_Define(library, function, callType, count, types, resultType);
    SetReal(result, double(id));
    if (id == -1) Error_Raise("Error defining an external function.");
}

EXT_BUILTIN(F_ExternalCall)
{
    RefuseInWallpaper("external_call");
    const int32_t id = argc > 0 ? Arg_GetInt32(args, 0) : -1;
    if (id < 0)
    {
        SetReal(result, -1.0);
        return;
    }
    DLL_Call(self, other, id, argc - 1, args + 1, &result);
}

EXT_BUILTIN(F_ExternalFree)
{
    RefuseInWallpaper("external_free");
    if (argc > 0) DLL_Free(Arg_GetString(args, 0));
}
} // namespace

void Extension_RegisterBuiltins()
{
    Function_Add("extension_exists", F_ExtensionExists, 1, true);
    Function_Add("extension_get_version", F_ExtensionGetVersion, 1, true);
    Function_Add("extension_get_options", F_ExtensionGetOptions, 1, true);
    Function_Add("extension_get_option_count", F_ExtensionGetOptionCount, 1, true);
    Function_Add("extension_get_option_names", F_ExtensionGetOptionNames, 1, true);
    Function_Add("extension_get_option_value", F_ExtensionGetOptionValue, 2, true);
    if (g_RunnerOptions.steam) return;
    Function_Add("external_define", F_ExternalDefine, -1, true);
    Function_Add("external_call", F_ExternalCall, -1, true);
    Function_Add("external_free", F_ExternalFree, 1, true);
}
