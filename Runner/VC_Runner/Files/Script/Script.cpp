#include "Files/Script/Script.h"
#include "Files/Debug/Debug_Link.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/IO/DataReader.h"
#include "Files/Run/Run.h"
#include "Files/Runner/LoadGame.h"
#include "Platform/CHashMap.h"

#include <cstdio>
#include <cstring>

std::vector<CScript*> g_Scripts;

namespace
{
std::vector<char*> g_ScriptNames;  // heap copies, same indices
std::vector<CCode*> g_GlobalInits; // the global initialisers' blocks
bool g_GlobalInitsRun = false;

// Lookup caches; a miss is cached too (a null script).
CHashMap<const void*, CScript*, PointerKeyTraits>* g_pByFunction = nullptr;
CHashMap<int32_t, CScript*, IntKeyTraits>* g_pByCodeIndex = nullptr;

constexpr char kScriptPrefix[] = "tsl_Script_";
constexpr size_t kScriptPrefixLength = sizeof(kScriptPrefix) - 1;

int32_t IndexOf(int32_t id)
{
    return id >= SCRIPT_ID_BASE ? id - SCRIPT_ID_BASE : id;
}

char* CopyText(const char* text)
{
    size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

void ClearCaches()
{
    // Scripts are about to be deleted: cached pointers must not outlive them.
    delete g_pByFunction;
    delete g_pByCodeIndex;
    g_pByFunction = nullptr;
    g_pByCodeIndex = nullptr;
}

void DeleteScripts()
{
    for (CScript* s : g_Scripts)
        CScript::Delete(s);
    for (char* n : g_ScriptNames)
        delete[] n;
    g_Scripts.clear();
    g_ScriptNames.clear();
    ClearCaches();
}

void DeleteGlobalInits()
{
    for (CCode* c : g_GlobalInits)
        delete c;
    g_GlobalInits.clear();
}

// A program that ends without Script_Free (a test, an early exit) still
// releases what the tables hold.
struct FreeAtExit
{
    ~FreeAtExit()
    {
        DeleteScripts();
        DeleteGlobalInits();
    }
} g_FreeAtExit;
} // namespace

// ---------------------------------------------------------------------------
// CScript.

CScript::~CScript()
{
    delete m_code;
    delete[] m_source;
}

void CScript::LoadFromRecord(DataReader& r, uint32_t recordOffset)
{
    DataReader record = r.Record(recordOffset, 8);
    const char* name = r.String(record.U32(0));
    m_name = name ? name : "";
    delete m_code;
    m_code = nullptr;
    m_index = record.I32(4);
    if (!g_bCompiledCode && !g_CodeChunk.seen)
    {
        // Without code in the file the second word is the source text's offset.
        const char* source = r.String(record.U32(4));
        delete[] m_source;
        m_source = CopyText(source ? source : "");
    }
}

bool CScript::Prepare()
{
    int32_t index = m_index & 0x7FFFFFFF;
    if (g_bCompiledCode)
    {
        if (!g_pCompiledFunctions || index >= g_CompiledFunctionCount) return false;
        m_compiled = &g_pCompiledFunctions[index];
        return true;
    }
    if (!g_CodeChunk.seen) return false;
    delete m_code;
    // Bit 31 of the index passes the constructor flag on to the block.
    m_code = new CCode(m_index, 0);
    return true;
}

// ---------------------------------------------------------------------------
// Tables.

void Script_Init()
{
    if (!g_Scripts.empty())
        g_pReleaseConsole->Output("Script_Init called with Script_Main_number %d\n", Script_GetCount());
    DeleteScripts();
}

bool Script_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    return Script_LoadChunkFrom(r);
}

bool Script_LoadChunkFrom(DataReader& r)
{
    DataReader::List list = r.CountedList(0);
    // Check every record before anything changes.
    for (uint32_t i = 0; r.ok() && i < list.count; ++i)
        if (uint32_t at = list[i])
        {
            DataReader record = r.Record(at, 8);
            if (!r.String(record.U32(0))) r.Fail();
        }
    if (!r.ok()) return WAD_ReportDamage("SCPT", "bad script entry");
    DeleteScripts();
    g_Scripts.assign(list.count, nullptr);
    g_ScriptNames.assign(list.count, nullptr);
    for (uint32_t i = 0; i < list.count; ++i)
        if (uint32_t at = list[i])
        {
            auto* script = new CScript();
            script->LoadFromRecord(r, at);
            g_Scripts[i] = script;
            g_ScriptNames[i] = CopyText(script->m_name);
        }
    return true;
}

bool Script_Prepare()
{
    JS_CreateMethodPrototype();
    for (CScript* s : g_Scripts)
        if (s && !s->Prepare())
        {
            Error_Raise("COMPILATION ERROR in Script: %s\n%s", s->m_name, Error_LastText());
            return false;
        }
    Debug_WaitForDebugger();
    if (g_GlobalInitsRun) return true;
    g_GlobalInitsRun = true;
    auto* global = reinterpret_cast<CInstance*>(g_pGlobal);
    for (int32_t i = 0; i < g_WAD.globCount; ++i)
    {
        // A game end asked for by an initialiser stops the rest.
        if (PendingRoom == PENDING_ROOM_END_GAME) break;
        auto* code = new CCode(WAD_GetGlobalInitCode(i), 0);
        g_GlobalInits.push_back(code);
        RValue result;
        Code_ExecuteOrRaise(global, global, code, result, 0);
        RValue_FreeIfRefCounted(&result);
    }
    return true;
}

void Script_Free()
{
    g_pReleaseConsole->Output("Script_Free called with %d and global %d\n", Script_GetCount(),
                              Script_GetGlobalInitCount());
    DeleteScripts();
    DeleteGlobalInits();
    g_GlobalInitsRun = false;
}

bool Script_Execute(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result,
                    ScriptArgumentBlock* block)
{
    CScript* script = Script_Get(IndexOf(id));
    if (!script) return false;
    // Nothing to run: a block bound to compiled code, or byte code of length 0.
    if (CCode* code = script->m_code;
        code && (code->m_compiled || !code->m_code || code->m_code->m_size == 0))
        return true;
    if (!script->m_code && !script->m_compiled) return false;
    if (argc < 0) argc = 0;
    RValue* values = block ? block->values : nullptr;
    if (!values) argc = 0;

    RValue* savedArgs = g_VMArgs;
    int32_t savedCount = g_VMArgCount;
    g_VMArgs = values;
    g_VMArgCount = argc;
    if (script->m_code)
    {
        Code_ExecuteOrError(self, other, script->m_code, *result, self != nullptr);
        // The callee consumed the caller's argument values.
        for (int32_t i = 0; i < argc; ++i)
        {
            RValue_FreeIfRefCounted(&values[i]);
            RValue_SetUndefined(&values[i]);
        }
    }
    else
    {
        auto fn = reinterpret_cast<CompiledScriptFn>(script->m_compiled->function);
        RValue* small[16];
        std::vector<RValue*> large;
        RValue** pointers = small;
        if (argc > 16)
        {
            large.resize(static_cast<size_t>(argc));
            pointers = large.data();
        }
        for (int32_t i = 0; i < argc; ++i)
            pointers[i] = &values[i];
        if (fn) fn(self, other, result, argc, pointers);
    }
    g_VMArgs = savedArgs;
    g_VMArgCount = savedCount;
    return true;
}

// ---------------------------------------------------------------------------
// Lookups.

bool Script_Exists(int32_t id)
{
    return Script_Get(IndexOf(id)) != nullptr;
}

int32_t Script_GetCount()
{
    return static_cast<int32_t>(g_Scripts.size());
}

int32_t Script_GetGlobalInitCount()
{
    return static_cast<int32_t>(g_GlobalInits.size());
}

const char* Script_GetName(int32_t id)
{
    CScript* s = Script_Get(IndexOf(id));
    if (!s) return "<undefined>";
    if (std::strncmp(s->m_name, kScriptPrefix, kScriptPrefixLength) == 0)
        return s->m_name + kScriptPrefixLength;
    return s->m_name;
}

int32_t Script_FindIndex(const char* name)
{
    if (!name) return -1;
    for (int32_t i = Script_GetCount() - 1; i >= 0; --i)
        if (CScript* s = g_Scripts[static_cast<size_t>(i)]; s && std::strcmp(s->m_name, name) == 0) return i;
    return -1;
}

int32_t Script_FindByName(const char* name)
{
    if (!name) return -1;
    char full[1024];
    std::snprintf(full, sizeof full, "%s%s", kScriptPrefix, name);
    for (int32_t i = Script_GetCount() - 1; i >= 0; --i)
    {
        CScript* s = g_Scripts[static_cast<size_t>(i)];
        if (s && (std::strcmp(s->m_name, full) == 0 || std::strcmp(s->m_name, name) == 0))
            return i + SCRIPT_ID_BASE;
    }
    return -1;
}

CScript* Script_FindByFunction(const void* function)
{
    if (!g_pByFunction) g_pByFunction = new CHashMap<const void*, CScript*, PointerKeyTraits>(8);
    if (auto* e = g_pByFunction->FindEntry(function)) return e->v;
    CScript* found = nullptr;
    for (CScript* s : g_Scripts)
        if (s && s->m_compiled && s->m_compiled->function == function)
        {
            found = s;
            break;
        }
    g_pByFunction->Insert(function, found);
    return found;
}

CScript* Script_FindByCodeIndex(int32_t codeIndex)
{
    if (!g_pByCodeIndex) g_pByCodeIndex = new CHashMap<int32_t, CScript*, IntKeyTraits>(8);
    if (auto* e = g_pByCodeIndex->FindEntry(codeIndex)) return e->v;
    CScript* found = nullptr;
    for (CScript* s : g_Scripts)
        if (s && s->m_code && (s->m_index & 0x7FFFFFFF) == codeIndex)
        {
            found = s;
            break;
        }
    g_pByCodeIndex->Insert(codeIndex, found);
    return found;
}

void Script_ListIds(std::vector<int32_t>& ids)
{
    for (int32_t i = 0; i < Script_GetCount(); ++i)
        if (g_Scripts[static_cast<size_t>(i)]) ids.push_back(i + SCRIPT_ID_BASE);
}
