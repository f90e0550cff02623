/*
 * Copies settings from a parsed ini file into g_RunnerOptions. WAD_ReadOptionsIni runs
 * File_ReadPreGraphicsOptions first, which can also be called by itself, and then reads the
 * orientation, debug, trace and network settings. For a single setting, a missing key or an empty
 * value leaves the option as it was. The three settings of the Windows section also give way to a
 * value from the command line.
 */
#include "Files/Base/IniFile.h"
#include "Files/Option/CommandLine.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <vector>

namespace
{
// A key's value, or null when the key is missing or its value is empty.
const char* Value(const IniFile* ini, const char* section, const char* key)
{
    // A null ini counts as a missing key, which lets WAD_ReadOptionsIni work without a check of
    // its own. The returned text belongs to the key and must not outlive it.
    const IniKey* k = ini ? ini->FindKey(section, key) : nullptr;
    return k && !k->value.empty() ? k->value.c_str() : nullptr;
}

// The same, within one given section.
const char* SectionValue(const IniSection* section, const char* key)
{
    // The first key with this name decides, even when its value is empty; a later duplicate is not
    // looked at.
    for (const IniKey* k = section->keys; k; k = k->next)
        if (k->name == key) return k->value.empty() ? nullptr : k->value.c_str();
    return nullptr;
}

// Takes exactly True or False, capital letter included, and reads other text as a number where
// nonzero means on.
void ReadSwitch(const IniFile* ini, const char* key, bool* value)
{
    const char* text = Value(ini, "DEFAULT", key);
    if (!text) return;
    const std::string_view v(text);
    *value = v == "True" ? true : v == "False" ? false : Runner_AtoI(text) != 0;
}
} // namespace

void File_ReadPreGraphicsOptions(const IniFile* ini)
{
    if (!ini) return;
    RunnerOptions& o = g_RunnerOptions;

    // Native libraries to start before graphics, from any section, in the
    // order of the file (the list holds the last section first). The
    // extension part loads them.
    o.preGraphicsInits.clear();
    // The sections can be followed only through next, so they are gathered and then walked
    // backwards: a list of C, B, A is handled as A, B, C. The clear above keeps a second call from
    // adding the same entries twice.
    std::vector<const IniSection*> sections;
    for (const IniSection* s = ini->Sections(); s; s = s->next)
        sections.push_back(s);
    for (auto it = sections.rbegin(); it != sections.rend(); ++it)
    {
        const char* file = SectionValue(*it, "PreGraphicsInitFile");
        if (!file) continue;
        // An argument counts only beside a file in the same section; a file without one gets an
        // empty argument.
        const char* argument = SectionValue(*it, "PreGraphicsInitArg");
        o.preGraphicsInits.push_back({file, argument ? argument : ""});
    }

    // A method outside 0 to 2 is ignored and the earlier value stays.
    if (!o.vertexBufferMethodFromCommandLine)
        if (const char* v = Value(ini, "Windows", "VertexBufferMethod"))
            if (const int32_t method = Runner_AtoI(v); method >= 0 && method <= 2)
                o.vertexBufferMethod = method;
    if (!o.syncMethodFromCommandLine)
        if (const char* v = Value(ini, "Windows", "AlternateSyncMethod"))
            o.syncMethod = Runner_AtoI(v) != 0 ? 1 : 0;
    if (!o.sleepMarginFromCommandLine)
        if (const char* v = Value(ini, "Windows", "SleepMargin"))
        {
            // A negative margin is raised to 0 instead of being ignored, so -5 gives 0.
            o.sleepMargin = std::max(Runner_AtoI(v), 0);
            Timing_SetSleepMargin(o.sleepMargin);
        }
}

void WAD_ReadOptionsIni(const IniFile* ini)
{
    File_ReadPreGraphicsOptions(ini);
    RunnerOptions& o = g_RunnerOptions;
    ReadSwitch(ini, "OrientLandscape", &o.orientLandscape);
    ReadSwitch(ini, "OrientLandscapeFlipped", &o.orientLandscapeFlipped);
    ReadSwitch(ini, "OrientPortrait", &o.orientPortrait);
    ReadSwitch(ini, "OrientPortraitFlipped", &o.orientPortraitFlipped);
    // This can only turn things on: a value of 0 does not clear what is already set, whereas Trace
    // below is assigned either way.
    if (const char* v = Value(ini, "DEFAULT", "Debug"); v && Runner_AtoI(v) != 0)
    {
        o.debugOverlayMask |= kOverlayMainWindow;
        o.physicsAssertHandler = true;
    }
    if (const char* v = Value(ini, "DEFAULT", "Trace")) o.trace = Runner_AtoI(v) != 0;
    // A negative value is a mistake: the default stays.
    if (const char* v = Value(ini, "Network", "HttpDownloadLimitMB"); v && Runner_AtoI(v) >= 0)
        o.httpDownloadLimit = int64_t(Runner_AtoI(v)) << 20;
    // Zero passes the test, here and for the limit above. The limit is widened to 64 bits before
    // the shift, so 4096 MB becomes 4294967296 bytes without overflow.
    if (const char* v = Value(ini, "Network", "HttpTimeout"); v && Runner_AtoI(v) >= 0)
        o.httpTimeoutSeconds = Runner_AtoI(v);
}
