#include "Files/Base/RootHold.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"

#include <unordered_map>

namespace
{
struct RootCount
{
    int32_t holders;
    bool wasRooted;
};
std::unordered_map<KXObjectBase*, RootCount>& Rooted()
{
    static auto* map = new std::unordered_map<KXObjectBase*, RootCount>();
    return *map;
}

KXObjectBase* HeldObject(const RValue& v)
{
    switch (v.Kind())
    {
    case VALUE_OBJECT: return v.pObj;
    case VALUE_ARRAY: return v.pArray ? v.pArray->m_pHolder : nullptr;
    default: return nullptr;
    }
}
} // namespace

void Root_HoldValue(const RValue& v)
{
    KXObjectBase* o = HeldObject(v);
    if (!o || !g_pRootContainer) return;
    auto [it, added] = Rooted().try_emplace(o, RootCount{0, false});
    if (added)
    {
        it->second.wasRooted = g_pRootContainer->m_pObjects->Contains(o);
        if (!it->second.wasRooted) GC_AddToRootContainer(o);
    }
    ++it->second.holders;
}

void Root_ReleaseValue(const RValue& v)
{
    KXObjectBase* o = HeldObject(v);
    if (!o) return;
    auto it = Rooted().find(o);
    if (it == Rooted().end()) return;
    if (--it->second.holders > 0) return;
    if (!it->second.wasRooted) GC_RemoveFromRootContainer(o);
    Rooted().erase(it);
}

void Root_ForgetHeldValues()
{
    Rooted().clear();
}
