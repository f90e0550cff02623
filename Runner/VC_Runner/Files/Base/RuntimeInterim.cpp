// Interim stand-ins for services owned by other modules (variable ids, game
// state). Each keeps the contract its owner defines; delete a function here
// when its owning module provides it.

#include "Files/Base/RuntimeInterim.h"

#include <string>
#include <unordered_map>
#include <vector>

// ---------------------------------------------------------------------------
// Variable name ids.

namespace
{
struct VariableNames
{
    std::unordered_map<std::string, int32_t> ids;
    std::vector<const std::string*> names; // by id
};

VariableNames& Names()
{
    static VariableNames names;
    return names;
}
} // namespace

int32_t Variable_GetSlot(const char* name)
{
    VariableNames& v = Names();
    auto [it, inserted] = v.ids.try_emplace(name ? name : "", static_cast<int32_t>(v.ids.size()));
    if (inserted)
        v.names.push_back(&it->first);
    return it->second;
}

int32_t Variable_LookupSlot(const char* name)
{
    VariableNames& v = Names();
    auto it = v.ids.find(name ? name : "");
    return it == v.ids.end() ? -1 : it->second;
}

int32_t Variable_FindSlot(const char* name)
{
    return Variable_LookupSlot(name);
}

const char* Variable_GetName(int32_t, int32_t id)
{
    VariableNames& v = Names();
    if (id < 0 || id >= static_cast<int32_t>(v.names.size()))
        return "<unknown variable>";
    return v.names[static_cast<size_t>(id)]->c_str();
}

int32_t Variable_BuiltinIndex(const char*)
{
    return -1;
}

// ---------------------------------------------------------------------------
// Game state.

namespace
{
bool g_GameRunning = false;
} // namespace

bool Run_IsGameRunning()
{
    return g_GameRunning;
}

void Run_SetGameRunning(bool running)
{
    g_GameRunning = running;
}

bool Run_IsRoomRunning()
{
    return false;
}

KXObjectBase* Run_GetDummyInstance(int)
{
    return nullptr;
}

bool Run_IsHeadless()
{
    return false;
}
