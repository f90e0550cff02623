#include "Files/Base/GC.h"
#include "Files/Code/ArgAccess.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/Header.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/VariableInternal.h"
#include "Platform/CHashMap.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
// An owned copy of a name (new[]), or null.
char* CopyName(const char* name)
{
    size_t n = std::strlen(name);
    char* copy = new char[n + 1];
    std::memcpy(copy, name, n + 1);
    return copy;
}

struct NameList
{
    std::vector<char*> names; // null entries are free

    ~NameList() { Clear(); }
    void Clear()
    {
        for (char* n : names)
            delete[] n;
        names.clear();
    }
    int32_t Count() const { return static_cast<int32_t>(names.size()); }
    int32_t Append(const char* name)
    {
        // Growth by eight entries, as the registry's arrays grow.
        if (names.size() == names.capacity()) names.reserve(names.size() + 8);
        names.push_back(CopyName(name));
        return Count() - 1;
    }
    // The lowest free entry, else a new one at the end.
    int32_t Take(const char* name)
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (!names[i])
            {
                names[i] = CopyName(name);
                return static_cast<int32_t>(i);
            }
        return Append(name);
    }
    // Puts a name at position pos, growing the list to reach it.
    void Install(int32_t pos, const char* name)
    {
        if (pos >= Count()) names.resize(static_cast<size_t>(pos) + 1, nullptr);
        delete[] names[static_cast<size_t>(pos)];
        names[static_cast<size_t>(pos)] = CopyName(name);
    }
    const char* At(int32_t pos) const
    {
        return pos >= 0 && pos < Count() ? names[static_cast<size_t>(pos)] : nullptr;
    }
};

struct GlobalName
{
    char* name;
    int32_t id;
};

void FreeGlobalNames();

// The declared globals; names are freed with the list.
struct GlobalNameList : std::vector<GlobalName>
{
    ~GlobalNameList() { FreeGlobalNames(); }
};

struct CodeLocals
{
    std::string codeName;
    std::vector<std::string> locals;
};

// Name to id of every user variable; the keys are owned copies.
StrHashMap* g_pSlotMap = nullptr;
// Entry n names id 100000 + n. Data files before byte-code version 15 bind
// their variables here too: the engine's own members take ids from this list
// whatever the file, and two lists handing out ids side by side would give
// one id to two names (a game variable on the global object's root container).
NameList g_InstanceNames;
GlobalNameList g_GlobalNames; // declared globals, in the game's order
std::vector<CodeLocals> g_CodeLocals;
int32_t g_DeclaredGlobalCount = 0;
int32_t g_DeclaredInstanceCount = 0;

// Recent finds of a name's id by the address of its text: member names
// mostly come from the same constant texts or from the same string values
// held in variables, so a repeated name skips the length, hash and probe.
// A hit still compares the text with the registry's own key (an address
// freed and reused for other text misses); every entry goes when a name's id
// changes, a built-in is registered or the keys are freed. Variable_GetSlot
// adds names, so it runs on the main thread only, as does this cache.
enum FindKind : uint32_t
{
    FIND_NONE,
    FIND_SLOT,             // the name map's id (the name may also be a built-in's)
    FIND_SLOT_NOT_BUILTIN, // the name map's id, and no built-in has the name
    FIND_BUILTIN,          // a built-in's index; the key is the built-in's name
};
struct RecentFind
{
    const char* text;
    const char* key;
    int32_t id;
    FindKind kind;
};
constexpr uintptr_t kRecentFinds = 256;
RecentFind g_RecentFinds[kRecentFinds];

RecentFind& RecentFindOf(const char* text)
{
    const auto at = reinterpret_cast<uintptr_t>(text);
    return g_RecentFinds[((at >> 4) ^ (at >> 12)) & (kRecentFinds - 1)];
}

// Member names are short: a byte loop beats the library's call.
bool SameText(const char* a, const char* b)
{
    for (; *a == *b; ++a, ++b)
        if (*a == '\0') return true;
    return false;
}

// Recent finds by a name's string holder (Variable_MemberIdOf,
// g_VariableHeldFinds). Each entry holds a count of its holder: the address
// then names no other holder while the entry lasts, and the text is not
// written in place (that is done only to a holder with no other holder,
// IsSoleInline), so a hit needs no compare. Forgotten with the finds above.
VariableHeldFind& HeldFindOf(const RefCountedString* holder)
{
    return const_cast<VariableHeldFind&>(Variable_HeldFindOf(holder));
}

void ForgetTextFinds();

void ForgetRecentFinds()
{
    ForgetTextFinds();
    for (RecentFind& e : g_RecentFinds)
        e = RecentFind{};
    for (VariableHeldFind& e : g_VariableHeldFinds)
        if (RefCountedString* holder = std::exchange(e.holder, nullptr)) holder->Release();
}

void FreeSlotMap()
{
    ForgetRecentFinds();
    // The collector keeps the id of the dispose member's name: it is found
    // again in the next table.
    g_GC.disposeVarId = -1;
    if (!g_pSlotMap) return;
    for (auto& e : *g_pSlotMap)
        delete[] e.k;
    delete g_pSlotMap;
    g_pSlotMap = nullptr;
}

StrHashMap& SlotMap()
{
    if (!g_pSlotMap) g_pSlotMap = new StrHashMap(8);
    return *g_pSlotMap;
}

int32_t SlotMapFind(const char* name)
{
    if (!g_pSlotMap) return -1;
    const uint32_t* id = g_pSlotMap->FindValue(name);
    return id ? static_cast<int32_t>(*id) : -1;
}

void SlotMapSet(const char* name, int32_t id)
{
    if (uint32_t* existing = SlotMap().FindValue(name))
    {
        if (*existing != static_cast<uint32_t>(id)) ForgetRecentFinds();
        *existing = static_cast<uint32_t>(id);
        return;
    }
    SlotMap().Insert(CopyName(name), static_cast<uint32_t>(id));
}

void FreeGlobalNames()
{
    for (GlobalName& g : g_GlobalNames)
        delete[] g.name;
    g_GlobalNames.clear();
}
} // namespace

VariableHeldFind g_VariableHeldFinds[VARIABLE_HELD_FINDS];
VariableTextFind g_VariableTextFinds[VARIABLE_TEXT_FINDS];

void Variable_InitNameTables(int32_t globalCount, int32_t instanceCount)
{
    FreeGlobalNames();
    g_InstanceNames.Clear();
    g_GlobalNames.reserve(static_cast<size_t>(globalCount > 0 ? globalCount : 0));
    g_InstanceNames.names.reserve(static_cast<size_t>(instanceCount > 0 ? instanceCount : 0));
    g_DeclaredGlobalCount = globalCount > 0 ? globalCount : 0;
    g_DeclaredInstanceCount = instanceCount > 0 ? instanceCount : 0;
    FreeSlotMap();
    SlotMap();
}

bool Variable_HasSlotMap()
{
    return g_pSlotMap != nullptr;
}

void Variable_FreeNameTables()
{
    FreeGlobalNames();
    g_InstanceNames.Clear();
    g_CodeLocals.clear();
    FreeSlotMap();
    g_DeclaredGlobalCount = 0;
    g_DeclaredInstanceCount = 0;
}

int32_t Variable_GetGlobalCount()
{
    return g_DeclaredGlobalCount;
}

int32_t Variable_GetInstanceVariableCount()
{
    return g_DeclaredInstanceCount;
}

int32_t Variable_ResolveName(const char* name)
{
    if (!name) return VARIABLE_ID_NONE;
    for (const GlobalName& g : g_GlobalNames)
        if (std::strcmp(g.name, name) == 0) return g.id;
    int32_t id = SlotMapFind(name);
    if (id >= 0) return id;
    id = Variable_FindBuiltin(name);
    if (id >= 0) return id;
    id = VARIABLE_ID_USER_BASE + g_InstanceNames.Append(name);
    SlotMapSet(name, id);
    return id;
}

void Variable_AddGlobalName(const char* name, int32_t id)
{
    if (!name) return;
    g_GlobalNames.push_back(GlobalName{CopyName(name), id});
    if (static_cast<int32_t>(g_GlobalNames.size()) > g_DeclaredGlobalCount)
        g_DeclaredGlobalCount = static_cast<int32_t>(g_GlobalNames.size());
}

int32_t Variable_FindOrAddName(const char* name)
{
    if (!name) return VARIABLE_ID_NONE;
    int32_t id = Variable_FindBuiltin(name);
    if (id >= 0) return id;
    // Every name of the list is in the name map; entered there, a variable
    // named by text (the variable_ built-ins) is the one the byte code uses.
    id = SlotMapFind(name);
    if (id >= 0) return id;
    id = VARIABLE_ID_USER_BASE + g_InstanceNames.Append(name);
    SlotMapSet(name, id);
    return id;
}

namespace
{
// Variable_GetSlot past its recent finds, apart so that a hit saves no registers.
__attribute__((noinline)) int32_t GetSlotUncached(const char* name, RecentFind& recent)
{
    if (g_pSlotMap)
        if (const auto* entry = g_pSlotMap->FindEntry(name); entry && static_cast<int32_t>(entry->v) >= 0)
        {
            recent = RecentFind{name, entry->k, static_cast<int32_t>(entry->v), FIND_SLOT};
            return recent.id;
        }
    int32_t id = Variable_FindBuiltin(name);
    if (id >= 0) return id;
    id = VARIABLE_ID_USER_BASE + g_InstanceNames.Take(name);
    SlotMapSet(name, id);
    return id;
}
} // namespace

int32_t Variable_GetSlot(const char* name)
{
    if (!name) return VARIABLE_ID_NONE;
    RecentFind& recent = RecentFindOf(name);
    if (recent.text == name && (recent.kind == FIND_SLOT || recent.kind == FIND_SLOT_NOT_BUILTIN) &&
        SameText(name, recent.key))
        return recent.id;
    return GetSlotUncached(name, recent);
}

namespace
{
// Variable_MemberId past its recent finds.
__attribute__((noinline)) int32_t MemberIdUncached(const char* name, bool create, bool* builtin,
                                                   RecentFind& recent)
{
    // One hash for both maps: a name built as the program runs is new text each time.
    const uint32_t hash = StrHashMap::KeyHash(name);
    int32_t id = Variable_FindBuiltinHashed(name, hash);
    *builtin = id >= 0;
    if (id >= 0)
    {
        recent = RecentFind{name, Variable_GetBuiltinName(id), id, FIND_BUILTIN};
        return id;
    }
    if (g_pSlotMap)
        if (const auto* entry = g_pSlotMap->FindEntryHashed(name, hash))
        {
            id = static_cast<int32_t>(entry->v);
            if (id >= 0) recent = RecentFind{name, entry->k, id, FIND_SLOT_NOT_BUILTIN};
            if (id >= 0 || !create) return id;
        }
    return create ? Variable_GetSlot(name) : VARIABLE_ID_NONE;
}
} // namespace

int32_t Variable_MemberId(const char* name, bool create, bool* builtin)
{
    bool unused;
    if (!builtin) builtin = &unused;
    *builtin = false;
    if (!name) return VARIABLE_ID_NONE;
    RecentFind& recent = RecentFindOf(name);
    if (recent.text == name && (recent.kind == FIND_SLOT_NOT_BUILTIN || recent.kind == FIND_BUILTIN) &&
        SameText(name, recent.key))
    {
        *builtin = recent.kind == FIND_BUILTIN;
        return recent.id;
    }
    return MemberIdUncached(name, create, builtin, recent);
}

namespace
{
void ForgetTextFinds()
{
    for (VariableTextFind& e : g_VariableTextFinds)
        e = VariableTextFind{};
}

// The one find of a name with no id.
const VariableHeldFind kNoFind{nullptr, VARIABLE_ID_NONE, false, false, 0};
} // namespace

const VariableHeldFind& Variable_MemberFindOf(RefCountedString* name, bool create)
{
    VariableHeldFind& held = HeldFindOf(name);
    if (held.holder == name) return held;
    uint64_t words[2];
    uint32_t length = 0;
    const bool keyed = Variable_ShortTextKey(name, words, &length);
    VariableHeldFind found{name, VARIABLE_ID_NONE, false, false, 0};
    VariableTextFind* text = keyed ? &Variable_TextFindOf(words, length) : nullptr;
    if (text && Variable_TextFindHolds(*text, words, length))
    {
        // A holder only the caller's item holds is mostly a name just built
        // and gone after the call: its text's find serves it, and the holder
        // finds keep theirs.
        if (name->m_refCount <= 1) return text->find;
        found = text->find;
        found.holder = name;
    }
    else
    {
        const char* chars = name->Text() ? name->Text() : "";
        found.id = Variable_MemberId(chars, create, &found.builtin);
        if (found.id < 0) return kNoFind;
        found.writable = chars[0] && !(chars[0] == '@' && chars[1] == '@');
        if (text)
        {
            *text = VariableTextFind{{words[0], words[1]}, length, true, found};
            text->find.holder = nullptr;
            if (name->m_refCount <= 1) return text->find;
        }
    }
    name->Inc();
    if (held.holder) held.holder->Release();
    held = found;
    return held;
}

int32_t Variable_MemberIdOf(RefCountedString* name, bool create, bool* builtin)
{
    const VariableHeldFind found = Variable_MemberFindOf(name, create);
    if (builtin) *builtin = found.builtin;
    return found.id;
}

int32_t Variable_MemberIdOfArg(const RValue* args, int32_t i, bool create, bool* builtin)
{
    const RValue* v = &args[i];
    if (v->Kind() == VALUE_STRING && v->pString) return Variable_MemberIdOf(v->pString, create, builtin);
    return Variable_MemberId(Arg_GetString(args, i), create, builtin);
}

void Variable_ForgetRecentFinds()
{
    ForgetRecentFinds();
}

int32_t Variable_FindSlot(const char* name)
{
    return name ? SlotMapFind(name) : VARIABLE_ID_NONE;
}

int32_t Variable_LookupSlot(const char* name)
{
    return Variable_FindSlot(name);
}

void Variable_AddSlotName(const char* name, int32_t id)
{
    if (!name) return;
    SlotMapSet(name, id);
    if (id >= VARIABLE_ID_USER_BASE)
    {
        int32_t pos = id - VARIABLE_ID_USER_BASE;
        if (!g_InstanceNames.At(pos)) g_InstanceNames.Install(pos, name);
    }
}

const char* Variable_GetName(int32_t id)
{
    if (id < VARIABLE_ID_USER_BASE) return Variable_GetBuiltinName(id);
    int32_t pos = id - VARIABLE_ID_USER_BASE;
    if (const char* n = g_InstanceNames.At(pos)) return n;
    if (!g_Header.newByteCode) return "<unknown variable>";
    if (g_pSlotMap)
        for (auto& e : *g_pSlotMap)
            if (static_cast<int32_t>(e.v) == id) return e.k;
    return "<unknown variable>";
}

int32_t Variable_FindForDebugger(const char* name, int32_t scopeKind)
{
    if (!name) return VARIABLE_ID_NONE;
    int32_t id = Variable_FindBuiltin(name);
    if (id >= 0) return id;
    if (scopeKind == 0 || scopeKind == 1 || scopeKind == 2 || scopeKind == 4) return SlotMapFind(name);
    return VARIABLE_ID_NONE;
}

bool Variable_LoadCodeLocals(DataReader& r, size_t pos)
{
    std::vector<CodeLocals> table;
    uint32_t blocks = r.Count(pos);
    pos += 4;
    for (uint32_t b = 0; r.ok() && b < blocks; ++b)
    {
        uint32_t count = r.Count(pos);
        const char* codeName = r.String(r.U32(pos + 4));
        pos += 8;
        if (!r.Has(pos, size_t(count) * 8)) r.Fail();
        if (!r.ok()) break;
        CodeLocals record;
        record.codeName = codeName ? codeName : "";
        record.locals.reserve(count);
        for (uint32_t l = 0; r.ok() && l < count; ++l, pos += 8)
        {
            const char* local = r.String(r.U32(pos + 4));
            record.locals.emplace_back(local ? local : "");
        }
        table.push_back(std::move(record));
    }
    if (!r.ok()) return false;
    g_CodeLocals = std::move(table);
    return true;
}

int32_t Variable_GetCodeLocalsCount()
{
    return static_cast<int32_t>(g_CodeLocals.size());
}
