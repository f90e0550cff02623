// The ini_* built-ins: one current INI at a time.
#include "Files/Base/IniFile.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Variable/Conversions.h"

#include <cstdlib>
#include <string>

namespace
{
// Owned here; null means no INI is open, which the built-ins check before they use it.
IniFile* g_CurrentIni = nullptr;

// The text to double conversion: leading blanks, the longest number prefix,
// 0 when there is none.
double TextToReal(const char* text)
{
    return text ? std::strtod(text, nullptr) : 0.0;
}

BUILTIN(F_IniOpen)
{
    const char* name = Arg_GetString(args, 0);
    // An empty name returns before the close, so the INI already open stays current.
    if (!name || !*name) return;
    // The old INI is written before the new one is read, so opening the same name again sees the
    // changes made so far.
    Ini_Close();
    // A script's INI is read through the save area and the bundle only.
    g_CurrentIni = new IniFile(name, false);
    g_CurrentIni->Load();
}

BUILTIN(F_IniOpenFromString)
{
    const char* text = Arg_GetString(args, 0);
    Ini_Close();
    // It has no name, so Serialise writes no file for it; the changed text reaches the script only
    // as the result of ini_close.
    g_CurrentIni = new IniFile();
    g_CurrentIni->LoadFromString(text ? text : "");
}

BUILTIN(F_IniClose)
{
    if (!g_CurrentIni)
    {
        SetText(result, "");
        return;
    }
    // The text is a copy of its own and outlives the INI deleted next.
    const std::string text = g_CurrentIni->Serialise();
    delete g_CurrentIni;
    g_CurrentIni = nullptr;
    SetText(result, text.c_str());
}

BUILTIN(F_IniReadString)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to read from undefined INI file");
        return;
    }
    const char* section = Arg_GetString(args, 0);
    const char* key = Arg_GetString(args, 1);
    if (const IniKey* k = g_CurrentIni->FindKey(section, key))
    {
        SetText(result, k->value.c_str());
        return;
    }
    // The default can be of another kind than text; ValueText makes text of it.
    ValueText text;
    text.Append(&args[2]);
    SetText(result, text.Text());
}

BUILTIN(F_IniReadReal)
{
    // Read before the check because the error path returns it too.
    const double fallback = Arg_GetReal(args, 2);
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to read from undefined INI file");
        SetReal(result, fallback);
        return;
    }
    const IniKey* k = g_CurrentIni->FindKey(Arg_GetString(args, 0), Arg_GetString(args, 1));
    // The default stands in for a missing key only: a key holding "abc" gives 0, and "12px" gives
    // 12.
    SetReal(result, k ? TextToReal(k->value.c_str()) : fallback);
}

BUILTIN(F_IniWriteString)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to write to undefined INI file");
        return;
    }
    const char* section = Arg_GetString(args, 0);
    const char* key = Arg_GetString(args, 1);
    ValueText text;
    text.Append(&args[2]);
    g_CurrentIni->WriteKey(section, key, text.Text());
}

BUILTIN(F_IniWriteReal)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to write to undefined INI file");
        return;
    }
    const char* section = Arg_GetString(args, 0);
    const char* key = Arg_GetString(args, 1);
    // "%f" writes the largest double with 309 digits, a point and 6 decimals, which fits with a
    // sign and the end mark. It keeps six decimals, so 0.1234567 is stored as "0.123457".
    char number[400];
    std::snprintf(number, sizeof number, "%f", Arg_GetReal(args, 2));
    g_CurrentIni->WriteKey(section, key, number);
}

BUILTIN(F_IniKeyExists)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to read from undefined INI file");
        return;
    }
    const char* section = Arg_GetString(args, 0);
    SetReal(result, g_CurrentIni->FindKey(section, Arg_GetString(args, 1)) ? 1 : 0);
}

BUILTIN(F_IniSectionExists)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to read from undefined INI file");
        return;
    }
    SetReal(result, g_CurrentIni->FindSection(Arg_GetString(args, 0)) ? 1 : 0);
}

BUILTIN(F_IniKeyDelete)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to change undefined INI file");
        return;
    }
    const char* section = Arg_GetString(args, 0);
    // Deleting a key that does not exist is no error; the result is ignored.
    g_CurrentIni->DeleteKey(section, Arg_GetString(args, 1));
}

BUILTIN(F_IniSectionDelete)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to change undefined INI file");
        return;
    }
    g_CurrentIni->DeleteSection(Arg_GetString(args, 0));
}
} // namespace

void Ini_Close()
{
    if (!g_CurrentIni) return;
    // Called for its file write, which happens only when something changed; the returned text is
    // dropped.
    g_CurrentIni->Serialise();
    delete g_CurrentIni;
    g_CurrentIni = nullptr;
}

void Ini_Discard()
{
    // Unsaved changes are lost here, unlike in Ini_Close. Deleting null does nothing.
    delete g_CurrentIni;
    g_CurrentIni = nullptr;
}

// The number is how many arguments the function reads from args, so the two have to change
// together.
const BuiltinFunctionEntry kIniBuiltins[] = {
    {"ini_open", F_IniOpen, 1},
    {"ini_open_from_string", F_IniOpenFromString, 1},
    {"ini_close", F_IniClose, 0},
    {"ini_read_string", F_IniReadString, 3},
    {"ini_read_real", F_IniReadReal, 3},
    {"ini_write_string", F_IniWriteString, 3},
    {"ini_write_real", F_IniWriteReal, 3},
    {"ini_key_exists", F_IniKeyExists, 2},
    {"ini_section_exists", F_IniSectionExists, 1},
    {"ini_key_delete", F_IniKeyDelete, 2},
    {"ini_section_delete", F_IniSectionDelete, 1},
};

void Ini_RegisterBuiltins()
{
    Function_AddTable(kIniBuiltins);
}
