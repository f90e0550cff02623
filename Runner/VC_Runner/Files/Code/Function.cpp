/*
 * Keeps the built-in functions in a growable array indexed by id, beside a parallel array of
 * plain-call descriptions and a hash index from name to first id. Function_Add fills all three, so
 * an id is simply the order of registration and stays valid when the arrays move.
 * Function_SetPlain and Function_Replace edit the slot a name leads to, so they take effect only
 * after that name is registered. ArgListAtLeast and Function_CallHandler lengthen short argument
 * lists before a handler reads them.
 */
#include "Files/Code/Function.h"

#include "Files/Extension/Extension.h"
#include "Files/Script/Script.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>

BuiltinFunctionEntry* g_BuiltinFunctions = nullptr;
int32_t g_BuiltinFunctionCount = 0;
int32_t g_BuiltinFunctionCapacity = 0;
BuiltinPlainCall* g_BuiltinPlain = nullptr;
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
    // The key is a string_view built from name, which measures its length, so name must not be
    // null; the callers check that first.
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
    // Both arrays share this capacity. It starts at 0, so the first add allocates 500 slots and
    // the 501st moves everything to arrays of 1000. Pointers into the table do not survive that
    // move, ids do.
    if (g_BuiltinFunctionCount >= g_BuiltinFunctionCapacity)
    {
        // Grow in place of a std::vector so that the call path reads two plain globals.
        int32_t capacity = g_BuiltinFunctionCapacity + FUNCTION_TABLE_GROWTH;
        auto* entries = new BuiltinFunctionEntry[static_cast<size_t>(capacity)];
        // An empty table has a null array, which memcpy must not be given.
        if (g_BuiltinFunctionCount > 0)
            std::memcpy(entries, g_BuiltinFunctions,
                        sizeof(BuiltinFunctionEntry) * size_t(g_BuiltinFunctionCount));
        delete[] g_BuiltinFunctions;
        g_BuiltinFunctions = entries;
        auto* plain = new BuiltinPlainCall[static_cast<size_t>(capacity)]();
        if (g_BuiltinFunctionCount > 0)
            std::memcpy(plain, g_BuiltinPlain, sizeof(BuiltinPlainCall) * size_t(g_BuiltinFunctionCount));
        delete[] g_BuiltinPlain;
        g_BuiltinPlain = plain;
        g_BuiltinFunctionCapacity = capacity;
    }
    // An entry without a name still takes an id but cannot be found by name. If "a" is added as id
    // 3 and again as id 7, lookups keep giving 3.
    if (name)
        g_BuiltinIndex.emplace(name, g_BuiltinFunctionCount); // an earlier entry of the name stays first
    g_BuiltinPlain[g_BuiltinFunctionCount] = BuiltinPlainCall{};
    g_BuiltinFunctions[g_BuiltinFunctionCount++] = BuiltinFunctionEntry{name, handler, argumentCount};
}

// The values are lent bit for bit and no reference count changes, so until GiveBack runs only the
// lent list may be used.
void ArgListAtLeast::Lend(int32_t n)
{
    // No arguments may come with no list at all.
    const int32_t given = m_argc > 0 && m_given ? m_argc : 0;
    // Remembers how many values were really copied, so that GiveBack returns exactly those; it is
    // 0 when the caller passed no list.
    m_argc = given;
    m_length = n;
    unsigned char* bytes = m_inline;
    if (n > kInline)
    {
        m_long.reset(new unsigned char[size_t(n) * sizeof(RValue)]);
        bytes = m_long.get();
    }
    m_list = reinterpret_cast<RValue*>(bytes);
    if (given > 0) std::memcpy(static_cast<void*>(m_list), m_given, sizeof(RValue) * size_t(given));
    for (int32_t i = given; i < n; ++i)
        RValue_SetUndefined(&m_list[i]);
}

void ArgListAtLeast::GiveBack()
{
    // A handler may have freed or replaced an argument, so the caller's slots must take the
    // current bits or they would keep a stale reference.
    if (m_argc > 0) std::memcpy(static_cast<void*>(m_given), m_list, sizeof(RValue) * size_t(m_argc));
    // What a handler wrote into the undefined it was lent is its own to free.
    for (int32_t i = m_argc; i < m_length; ++i)
        RValue_FreeIfRefCounted(&m_list[i]);
}

void Function_CallHandler(TRoutine handler, int32_t declared, RValue& result, CInstance* self, CInstance* other,
                          int argc, RValue* args)
{
    // No built-in declares this many; a larger figure names no real list.
    constexpr int32_t kMostDeclared = 64;
    if (argc < 0 || !args) argc = 0;
    // A declared count of -1 is never above argc, so the caller's list is used as it is. With 2
    // declared and 1 given, the handler sees a second, undefined slot while argc stays 1.
    ArgListAtLeast list(argc, args, std::min(declared, kMostDeclared));
    handler(result, self, other, argc, list.List());
}

bool Function_Find(const char* name, int32_t* id)
{
    *id = FUNCTION_ID_NONE;
    if (!name || !*name) return false;
    // The order decides who wins a shared name: a script hides an extension function, and both
    // hide a built-in. Script 3 gives 100003, extension function 3 gives 500003.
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
    if (i < 0) return;
    g_BuiltinFunctions[i].handler = handler;
    // The old description spoke for the old handler. A Function_SetPlain made before the
    // replacement is therefore lost.
    g_BuiltinPlain[i] = BuiltinPlainCall{};
}

namespace
{
// The value kinds of an argument kind, as bits.
uint32_t KindsOf(BuiltinArg kind)
{
    // Natural shares this mask because a sign is not a value kind; SetPlain records that demand in
    // naturals.
    constexpr uint32_t kNumbers = 1u << VALUE_REAL | 1u << VALUE_INT32 | 1u << VALUE_INT64 | 1u << VALUE_BOOL;
    switch (kind)
    {
    case BuiltinArg::Number:
    case BuiltinArg::Natural: return kNumbers;
    case BuiltinArg::String: return 1u << VALUE_STRING;
    case BuiltinArg::Any: break;
    }
    return ~0u;
}

// Builds the description from nothing, so a second call replaces the first. Listing Number and
// Natural without a rest gives counts 4 (only two arguments) and naturals 2 (argument 1). With a
// rest, counts becomes 4 + 8 + 16 = 28, for two to four arguments.
void SetPlain(const char* name, std::initializer_list<BuiltinArg> listed, BuiltinArg rest, int32_t most)
{
    if (!name || listed.size() > size_t(BUILTIN_PLAIN_ARGS)) return;
    const int32_t id = FindBuiltin(name);
    if (id < 0) return;
    BuiltinPlainCall plain{};
    for (int32_t i = 0; i < BUILTIN_PLAIN_ARGS; ++i)
    {
        const BuiltinArg kind = size_t(i) < listed.size() ? listed.begin()[i] : rest;
        plain.kinds[i] = KindsOf(kind);
        if (kind == BuiltinArg::Natural) plain.naturals |= 1u << i;
    }
    for (int32_t n = int32_t(listed.size()); n <= most; ++n)
        plain.counts |= 1u << n;
    g_BuiltinPlain[id] = plain;
}
} // namespace

void Function_SetPlain(const char* name, std::initializer_list<BuiltinArg> listed)
{
    SetPlain(name, listed, BuiltinArg::Any, int32_t(listed.size()));
}

void Function_SetPlain(const char* name, std::initializer_list<BuiltinArg> listed, BuiltinArg rest)
{
    SetPlain(name, listed, rest, BUILTIN_PLAIN_ARGS);
}

void Function_Free()
{
    // The name index has to go with the arrays, since its ids would lead to freed slots. A
    // capacity of 0 makes the next Function_Add allocate afresh.
    delete[] g_BuiltinFunctions;
    g_BuiltinFunctions = nullptr;
    delete[] g_BuiltinPlain;
    g_BuiltinPlain = nullptr;
    g_BuiltinFunctionCount = 0;
    g_BuiltinFunctionCapacity = 0;
    g_BuiltinIndex.clear();
}

int32_t Function_GetCount()
{
    return g_BuiltinFunctionCount;
}
