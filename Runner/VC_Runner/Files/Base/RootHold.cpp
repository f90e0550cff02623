/*
 * Maps a value to the object the collector roots for it, null for other kinds.
 */
#include "Files/Base/RootHold.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"

namespace
{
KXObjectBase* HeldObject(const RValue& v)
{
    switch (v.Kind())
    {
    case VALUE_OBJECT: return v.pObj;
    // Release looks this up again, so the holder must not change in between.
    case VALUE_ARRAY: return v.pArray ? v.pArray->m_pHolder : nullptr;
    default: return nullptr;
    }
}
} // namespace

void Root_HoldValue(const RValue& v)
{
    GC_HoldRoot(HeldObject(v));
}

void Root_ReleaseValue(const RValue& v)
{
    GC_ReleaseRoot(HeldObject(v));
}
