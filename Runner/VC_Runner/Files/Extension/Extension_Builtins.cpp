#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Extension/DLL.h"
#include "Files/Extension/Extension.h"
#include "Files/Option/CommandLine.h"

namespace
{
int32_t PackageArg(const RValue* args)
{
    return Extension_FindByName(Arg_GetString(args, 0));
}

// The checks raise and answer false: a raise returns when errors are
// silenced, and the built-in must stop there all the same.
bool RequireOne(int argc, const char* name)
{
    if (argc == 1) return true;
    Error_Raise("%s() - requires one argument to be passed in", name);
    return false;
}

BUILTIN(F_ExtensionExists)
{
    if (!RequireOne(argc, "extension_exists")) return;
    SetReal(result, PackageArg(args) >= 0 ? 1.0 : 0.0);
}

BUILTIN(F_ExtensionGetVersion)
{
    if (!RequireOne(argc, "extension_get_version")) return;
    Extension_GetVersion(PackageArg(args), &result);
}

BUILTIN(F_ExtensionGetOptions)
{
    if (!RequireOne(argc, "extension_get_options")) return;
    Extension_GetOptions(PackageArg(args), &result);
}

BUILTIN(F_ExtensionGetOptionCount)
{
    if (!RequireOne(argc, "extension_get_option_count")) return;
    Extension_GetOptionCount(PackageArg(args), &result);
}

BUILTIN(F_ExtensionGetOptionNames)
{
    if (!RequireOne(argc, "extension_get_option_names")) return;
    Extension_GetOptionName(PackageArg(args), &result);
}

BUILTIN(F_ExtensionGetOptionValue)
{
    if (argc != 2)
    {
        Error_Raise("extension_get_option_value() - requires two arguments to be passed in");
        return;
    }
    Extension_GetOptionValue(PackageArg(args), Arg_GetString(args, 1), &result);
}

bool AllowedOutsideWallpaper(const char* name)
{
    if (!g_RunnerOptions.wallpaper) return true;
    Error_Raise("Error :: %s invalid in a Live Wallpaper\n", name);
    return false;
}

BUILTIN(F_ExternalDefine)
{
    if (!AllowedOutsideWallpaper("external_define")) return;
    SetReal(result, -1.0);
    const int32_t count = argc < 5 ? -1 : Arg_GetInt32(args, 4);
    if (argc < 5 || argc != count + 5)
    {
        Error_Raise("Wrong number of arguments to external_define()");
        return;
    }
    if (count > 16)
    {
        Error_Raise("DLL functions can have at most 16 arguments");
        return;
    }
    int32_t types[16] = {};
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t type = Arg_GetInt32(args, 5 + i);
        if (count >= 5 && type != 0)
        {
            Error_Raise("DLL functions with more than 4 arguments cannot have string arguments");
            return;
        }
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

BUILTIN(F_ExternalCall)
{
    if (!AllowedOutsideWallpaper("external_call")) return;
    const int32_t id = argc > 0 ? Arg_GetInt32(args, 0) : -1;
    if (id < 0)
    {
        SetReal(result, -1.0);
        return;
    }
    DLL_Call(self, other, id, argc - 1, args + 1, &result);
}

BUILTIN(F_ExternalFree)
{
    if (!AllowedOutsideWallpaper("external_free")) return;
    if (argc > 0) DLL_Free(Arg_GetString(args, 0));
}
} // namespace

const BuiltinFunctionEntry kExtensionBuiltins[] = {
    {"extension_exists", F_ExtensionExists, 1},
    {"extension_get_version", F_ExtensionGetVersion, 1},
    {"extension_get_options", F_ExtensionGetOptions, 1},
    {"extension_get_option_count", F_ExtensionGetOptionCount, 1},
    {"extension_get_option_names", F_ExtensionGetOptionNames, 1},
    {"extension_get_option_value", F_ExtensionGetOptionValue, 2},
};

void Extension_RegisterBuiltins()
{
    Function_AddTable(kExtensionBuiltins);
}

const BuiltinFunctionEntry kExternalBuiltins[] = {
    {"external_define", F_ExternalDefine, -1},
    {"external_call", F_ExternalCall, -1},
    {"external_free", F_ExternalFree, 1},
};

void Extension_RegisterExternalBuiltins()
{
    Function_AddTable(kExternalBuiltins);
}
