#include "Files/Code/Function.h"

#include "Files/Extension/Extension.h"
#include "Files/Script/Script.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

BuiltinFunctionEntry* g_BuiltinFunctions = nullptr;
int32_t g_BuiltinFunctionCount = 0;
int32_t g_BuiltinFunctionCapacity = 0;
const BuiltinFunctionEntry* g_pCurrentBuiltin = nullptr;
TRoutine g_StructGetByName = nullptr;
TRoutine g_StructSetByName = nullptr;
TRoutine g_StructExistsByName = nullptr;

namespace
{
// Each name's first entry, which a scan from the start would find: the
// loader binds hundreds of names against thousands of built-ins.
std::unordered_map<std::string_view, int32_t> g_BuiltinIndex;

int32_t FindBuiltin(const char* name)
{
    const auto it = g_BuiltinIndex.find(name);
    return it == g_BuiltinIndex.end() ? -1 : it->second;
}
} // namespace

const char* Function_GetName(const BuiltinFunctionEntry* entry)
{
    return (entry && entry->name) ? entry->name : "Unknown Function";
}

void Function_Add(const char* name, TRoutine handler, int32_t argumentCount, bool)
{
    if (g_BuiltinFunctionCount >= g_BuiltinFunctionCapacity)
    {
        // Grow in place of a std::vector so that the call path reads two plain globals.
        int32_t capacity = g_BuiltinFunctionCapacity + FUNCTION_TABLE_GROWTH;
        auto* entries = new BuiltinFunctionEntry[static_cast<size_t>(capacity)];
        if (g_BuiltinFunctionCount > 0)
            std::memcpy(entries, g_BuiltinFunctions,
                        sizeof(BuiltinFunctionEntry) * size_t(g_BuiltinFunctionCount));
        delete[] g_BuiltinFunctions;
        g_BuiltinFunctions = entries;
        g_BuiltinFunctionCapacity = capacity;
    }
    if (name)
        g_BuiltinIndex.emplace(name, g_BuiltinFunctionCount); // an earlier entry of the name stays first
    g_BuiltinFunctions[g_BuiltinFunctionCount++] = BuiltinFunctionEntry{name, handler, argumentCount};
}

bool Function_Find(const char* name, int32_t* id)
{
    *id = FUNCTION_ID_NONE;
    if (!name || !*name) return false;
    int32_t n = Script_FindIndex(name);
    if (n >= 0)
    {
        *id = FUNCTION_ID_SCRIPT_BASE + n;
        return true;
    }
    n = Extension_FindFunctionByName(name);
    if (n >= 0)
    {
        *id = FUNCTION_ID_EXTENSION_BASE + n;
        return true;
    }
    n = FindBuiltin(name);
    if (n < 0) return false;
    *id = n;
    return true;
}

void Function_GetEntry(int32_t id, const char** name, TRoutine* handler, int32_t* argumentCount)
{
    if (id < 0 || id >= g_BuiltinFunctionCount) return;
    const BuiltinFunctionEntry& e = g_BuiltinFunctions[id];
    *name = e.name;
    *handler = e.handler;
    *argumentCount = e.argumentCount;
}

void Function_Replace(const char* name, TRoutine handler)
{
    if (!name) return;
    const int32_t i = FindBuiltin(name);
    if (i >= 0) g_BuiltinFunctions[i].handler = handler;
}

void Function_Free()
{
    delete[] g_BuiltinFunctions;
    g_BuiltinFunctions = nullptr;
    g_BuiltinFunctionCount = 0;
    g_BuiltinFunctionCapacity = 0;
    g_BuiltinIndex.clear();
}

int32_t Function_GetCount()
{
    return g_BuiltinFunctionCount;
}
