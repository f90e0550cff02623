#include "Files/Runner/Binding.h"

#include "Files/Base/Console.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/ByteCodeTranslate.h"
#include "Files/Code/Function.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Runner/RefChain.h"
#include "Files/Variable/Variable.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

VariableCounts g_VariableCounts;
void (*g_pBindingExit)(int code) = std::exit;

namespace
{
std::vector<std::string> g_LinkInstanceNames; // empty string: no name

// One entry of FUNC or VARI, checked: its name and its patch words, which
// are [first, end) of the chunk's word list.
struct BoundName
{
    const char* name;
    size_t first, end;
};

// Reads every entry, then walks every chain (side by side: see
// WAD_WalkRefChains) before anything is patched, so that damage anywhere
// leaves the code as it was. Chains are followed only inside the code area; a
// chain that leaves it or loops fails the chunk.
class ChainCollector
{
  public:
    explicit ChainCollector(DataReader& r) : m_r(r) {}

    void Add(uint32_t nameOffset, RefChainForm form, uint32_t count, uint32_t first)
    {
        const char* name = m_r.String(nameOffset);
        if (!name)
        {
            m_r.Fail(); // an entry without a name cannot be bound
            return;
        }
        names.push_back({name, 0, 0});
        m_chains.push_back({form, first, count});
    }

    // Walks the chains of the entries added; fails the reader on damage.
    void Walk()
    {
        if (!m_r.ok()) return;
        std::vector<RefChainWords> ranges;
        if (WAD_WalkRefChains(g_WAD.base, g_WAD.size, g_WAD.codeBegin, g_WAD.codeEnd, m_chains, words,
                              ranges) != RefChainResult::Ok)
        {
            m_r.Fail();
            return;
        }
        for (size_t i = 0; i < names.size(); ++i)
        {
            names[i].first = ranges[i].begin;
            names[i].end = ranges[i].end;
        }
    }

    void Reserve(size_t n)
    {
        names.reserve(n);
        m_chains.reserve(n);
    }

    std::vector<BoundName> names;
    std::vector<uint32_t> words; // file offsets of the words to patch

  private:
    DataReader& m_r;
    std::vector<RefChain> m_chains;
};

// Reports a name that resolves to nothing and ends the program. Should the
// exit hook return (a harness that must keep running), the load fails.
bool Unresolved(const char* chunk, const char* format, const char* name)
{
    // Whether the raise reports or throws, nothing of the game runs after
    // it; a thrown report is written out so that it is never lost.
    try
    {
        Error_Raise(format, name);
    }
    catch (const KXTSLException& e)
    {
        g_pDebugConsole->Output("%s", e.what());
    }
    g_pBindingExit(kExitUnresolvedName);
    return WAD_ReportDamage(chunk, "a name that resolves to nothing");
}

uint32_t Load(uint32_t at)
{
    return DataReader::LoadU32(g_WAD.base + at);
}
void Store(uint32_t at, uint32_t v)
{
    DataReader::StoreU32(g_WAD.base + at, v);
}

// Patch words lie all over the code area: each is fetched a few uses ahead.
constexpr size_t kPatchAhead = 16;

// Words of a variable use keep their top five bits (the reference kind).
void PatchVariable(const std::vector<uint32_t>& words, const BoundName& n, int32_t id)
{
    for (size_t i = n.first; i < n.end; ++i)
    {
        if (i + kPatchAhead < n.end) __builtin_prefetch(g_WAD.base + words[i + kPatchAhead], 1);
        Store(words[i], (Load(words[i]) & 0xF8000000u) | (uint32_t(id) & 0x07FFFFFFu));
    }
}
} // namespace

void Binding_Reset()
{
    g_VariableCounts = VariableCounts{};
    g_LinkInstanceNames.clear();
}

// ---------------------------------------------------------------------------
// FUNC

bool WAD_BindFunctions(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    ChainCollector chains(r);
    const bool newFormat = g_Header.newByteCode;
    uint32_t count;
    size_t pos;
    if (newFormat)
    {
        count = r.Count(0);
        if (!r.Has(4, size_t(count) * 12)) r.Fail();
        pos = 4;
    }
    else
    {
        // Entries back to back over the whole payload.
        if (size % 12) r.Fail();
        count = size / 12;
        pos = 0;
    }
    if (r.ok()) chains.Reserve(count);
    const RefChainForm form = newFormat ? RefChainForm::FunctionNew : RefChainForm::FunctionOld;
    for (uint32_t i = 0; r.ok() && i < count; ++i, pos += 12)
        chains.Add(r.U32(pos), form, r.U32(pos + 4), r.U32(pos + 8));
    chains.Walk();
    // The code-locals section follows the entries of the new format.
    if (newFormat && r.ok() && r.Has(pos, 4) && !Variable_LoadCodeLocals(r, pos)) r.Fail();
    if (!r.ok()) return WAD_ReportDamage("FUNC", "bad function entry");

    for (const BoundName& n : chains.names)
    {
        int32_t id;
        if (!Function_Find(n.name, &id) || id < 0)
            return Unresolved("FUNC", "Error on load\nUnable to find function %s\n", n.name);
        for (size_t i = n.first; i < n.end; ++i)
        {
            // The instruction word before it is read too (on the same line, or the one before).
            if (i + kPatchAhead < n.end)
                __builtin_prefetch(g_WAD.base + chains.words[i + kPatchAhead] - 4, 1);
            uint32_t word = chains.words[i];
            uint32_t value = uint32_t(id);
            // A reference push (sub-operation 0xFFF5) marks its function id.
            if (newFormat && (Load(word - 4) & 0xFFFF) == 0xFFF5) value |= 0x06000000u;
            Store(word, value);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// VARI

bool VARI_Load(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    if (size < 32)
    {
        Variable_InitNameTables(0, 0);
        return false;
    }
    g_VariableCounts = VariableCounts{};
    DataReader r = WAD_ChunkReader(payload, size);
    ChainCollector chains(r);
    const bool newFormat = g_Header.newByteCode;
    if (newFormat)
    {
        // Counts above the number of entries the chunk could hold are
        // damage: they size tables and the global object.
        const uint32_t capacity = (size - 12 + 19) / 20;
        uint32_t globals = r.U32(0), instances = r.U32(4), maxLocals = r.U32(8);
        if (globals > capacity || instances > capacity || maxLocals > 0x7FFFFFFFu)
            return WAD_ReportDamage("VARI", "bad variable count");
        g_VariableCounts = {int32_t(globals), instances ? int32_t(instances) : 2, int32_t(maxLocals)};
        Variable_InitNameTables(int32_t(globals), int32_t(capacity));
        for (uint32_t pos = 12; r.ok() && pos + 20 <= size; pos += 20)
        {
            uint32_t name = r.U32(pos);
            if (name == 0) break;
            chains.Add(name, RefChainForm::VariableNew, r.U32(pos + 12), r.U32(pos + 16));
        }
    }
    else
    {
        if (size % 12) r.Fail();
        for (uint32_t pos = 0; r.ok() && pos + 12 <= size; pos += 12)
            chains.Add(r.U32(pos), RefChainForm::VariableOld, r.U32(pos + 4), r.U32(pos + 8));
    }
    chains.Walk();
    if (!r.ok()) return WAD_ReportDamage("VARI", "bad variable entry");

    for (const BoundName& n : chains.names)
    {
        int32_t id = newFormat ? Variable_ResolveName(n.name) : Variable_FindOrAddName(n.name);
        if (id < 0) return Unresolved("VARI", "Error on load\nUnable to find variable %s\n", n.name);
        PatchVariable(chains.words, n, id);
    }
    return true;
}

// ---------------------------------------------------------------------------
// CODE

bool WAD_ConvertCODE(const uint8_t* payload, uint32_t size, const uint8_t* base)
{
    if (g_Header.newByteCode) return true;
    // The records and their byte code must lie in the code area.
    if (!WAD_CheckCODE(payload, size, base)) return false;
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List list = r.CountedList(0);
    std::vector<uint32_t> records(list.count);
    for (uint32_t i = 0; i < list.count; ++i)
        records[i] = list[i];
    // A record listed twice is rewritten once.
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    for (uint32_t at : records)
        ByteCode_TranslateOld(g_WAD.base + at + 8, Load(at + 4));
    return true;
}

// ---------------------------------------------------------------------------
// The compiled game's tables

void CodeLink_BindVariables(CodeLinkRecord& record)
{
    VariableCounts& c = g_VariableCounts;
    // A second load of the run keeps the global count the global object was made with.
    if (!g_pGlobal && record.globalCount > 0) c.globals = record.globalCount;
    if (record.instanceCount > 0) c.instances = record.instanceCount;
    Variable_InitNameTables(c.globals, c.instances);
    if (!record.variables) return;
    // The declared globals stand first; the table may end before the count.
    for (int32_t i = 0; i < c.globals && record.variables[i]; ++i)
    {
        VariableRefEntry& v = *record.variables[i];
        if (!v.name) continue;
        v.slot = Variable_ResolveName(v.name);
        Variable_AddGlobalName(v.name, v.slot);
    }
}

void CodeLink_BindReferences(CodeLinkRecord& record)
{
    g_LinkInstanceNames.assign(size_t(std::max(g_VariableCounts.instances, 0)), std::string());
    for (VariableRefEntry** p = record.variables; p && *p; ++p)
    {
        VariableRefEntry& v = **p;
        if (!v.name) continue;
        if (v.slot < VARIABLE_ID_USER_BASE)
        {
            v.slot = Variable_FindOrAddName(v.name);
            continue;
        }
        // An id the game brings along: recorded under that id.
        size_t n = size_t(v.slot - VARIABLE_ID_USER_BASE);
        if (n >= g_LinkInstanceNames.size()) g_LinkInstanceNames.resize(n + 1);
        g_LinkInstanceNames[n] = v.name;
        Variable_AddSlotName(v.name, v.slot);
    }
    for (FunctionRefEntry** p = record.functions; p && *p; ++p)
        Function_Find((*p)->name, &(*p)->id); // -1 when unknown
    for (int32_t i = 0; record.code && i < record.functionCount; ++i)
    {
        CompiledFunctionEntry& e = record.code[i];
        int32_t id;
        if (e.ref && Function_Find(e.name, &id) && id > 0) e.ref->id = id;
    }
}

const char* CodeLink_GetInstanceVariableName(int32_t n)
{
    if (n < 0 || size_t(n) >= g_LinkInstanceNames.size() || g_LinkInstanceNames[size_t(n)].empty())
        return nullptr;
    return g_LinkInstanceNames[size_t(n)].c_str();
}

int32_t CodeLink_GetInstanceVariableNameCount()
{
    return int32_t(g_LinkInstanceNames.size());
}
