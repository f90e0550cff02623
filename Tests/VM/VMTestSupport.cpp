#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace
{
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    DataReader::StoreU32(b.data() + at, v);
}

std::vector<uint8_t> g_LoadedImage;
int32_t g_ContainerId = -1;
constexpr char kContainer[] = "@@ObjectContainer@@";

// Names that the global object and the shared prototypes were given when
// they were made ("toString", "length", the root container's member): their
// objects keep those ids, so every fresh name table must keep them too.
struct KeptName
{
    std::string name;
    int32_t id;
};
std::vector<KeptName> g_KeptNames;

void KeepNames()
{
    const bool saved = g_Header.newByteCode;
    g_Header.newByteCode = true; // names by the instance-variable list
    for (int32_t id = VARIABLE_ID_USER_BASE;; ++id)
    {
        const char* name = Variable_GetName(id);
        if (std::strcmp(name, "<unknown variable>") == 0) break;
        g_KeptNames.push_back({name, id});
    }
    g_Header.newByteCode = saved;
}
} // namespace

void VMTest_EnsureGlobal()
{
    if (g_pGlobal) return;
    GC_Init();
    ObjectModel_CreateGlobal();
    g_ContainerId = Variable_FindSlot(kContainer);
    KeepNames();
}

namespace
{
bool IsKept(int32_t id)
{
    for (const KeptName& k : g_KeptNames)
        if (k.id == id) return true;
    return false;
}

// Objects besides the global one that hold a set member under a name that
// the new table does not keep: their member ids would mean other names.
std::string ObjectsHoldingOldNames()
{
    const bool saved = g_Header.newByteCode;
    g_Header.newByteCode = true; // names by the instance-variable list
    std::string found;
    for (int32_t s = 0; s < g_GCObjectTable.capacity; ++s)
    {
        KXObjectBase* o = g_GCObjectTable.objects[s];
        if (!o || o == g_pGlobal || !o->m_yyvarsMap) continue;
        for (auto& e : *o->m_yyvarsMap)
        {
            const auto id = static_cast<int32_t>(e.k);
            if (id < VARIABLE_ID_USER_BASE || IsKept(id) || e.v->Kind() == VALUE_UNSET) continue;
            found += std::string(" ") + (o->m_class ? o->m_class : "an object") + " with \"" +
                     Variable_GetName(id) + "\";";
            break;
        }
    }
    g_Header.newByteCode = saved;
    return found;
}
} // namespace

void VMTest_ResetNames(int32_t globalCount, int32_t instanceCount)
{
    VMTest_EnsureGlobal();
    if (g_pGlobal->m_yyvarsMap)
        for (auto& e : *g_pGlobal->m_yyvarsMap)
            if (static_cast<int32_t>(e.k) != g_ContainerId)
            {
                RValue_FreeIfRefCounted(e.v);
                RValue_InitUnset(e.v);
            }
    // What the global object held dies with the rest before the names go,
    // each "dispose" looked up under the names it was made with; whatever
    // lives on with members of the old names is an earlier test's leak.
    GC_CollectAll();
    const std::string held = ObjectsHoldingOldNames();
    Variable_InitNameTables(globalCount, instanceCount);
    for (const KeptName& k : g_KeptNames)
        Variable_AddSlotName(k.name.c_str(), k.id);
    // Thrown, so that the test whose set-up met it fails with this text.
    if (!held.empty())
        throw std::logic_error("live objects hold members of the old names at a name-table reset:" + held);
}

ScptImage VMTest_MakeScpt(const std::vector<const char*>& names)
{
    // Layout: 8 header bytes, then the strings, then the records, then the chunk.
    ScptImage image;
    std::vector<uint8_t>& b = image.bytes;
    b.assign(8, 0);
    std::vector<uint32_t> nameAt;
    for (const char* n : names)
    {
        nameAt.push_back(uint32_t(b.size()));
        b.insert(b.end(), n, n + std::strlen(n) + 1);
    }
    while (b.size() % 4)
        b.push_back(0);
    std::vector<uint32_t> recordAt;
    uint32_t i = 0;
    for (const char* n : names)
    {
        if (!*n)
        {
            recordAt.push_back(0);
            ++i;
            continue;
        }
        recordAt.push_back(uint32_t(b.size()));
        b.resize(b.size() + 8);
        Put32(b, b.size() - 8, nameAt[i]);
        Put32(b, b.size() - 4, i);
        ++i;
    }
    image.payload = uint32_t(b.size());
    b.resize(b.size() + 4 + 4 * recordAt.size());
    Put32(b, image.payload, uint32_t(recordAt.size()));
    for (size_t k = 0; k < recordAt.size(); ++k)
        Put32(b, image.payload + 4 + 4 * k, recordAt[k]);
    image.size = uint32_t(b.size()) - image.payload;
    return image;
}

void VMTest_LoadScripts(const std::vector<const char*>& names)
{
    ScptImage image = VMTest_MakeScpt(names);
    g_LoadedImage = std::move(image.bytes);
    uint8_t* savedBase = g_WAD.base;
    uint32_t savedSize = g_WAD.size;
    g_WAD.base = g_LoadedImage.data();
    g_WAD.size = uint32_t(g_LoadedImage.size());
    Script_LoadChunk(g_WAD.base + image.payload, image.size, g_WAD.base);
    g_WAD.base = savedBase;
    g_WAD.size = savedSize;
}

void VMTest_ClearScripts()
{
    // As after a game: a prepare met later runs the global initialisers again.
    Script_Free();
}
