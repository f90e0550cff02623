/*
 * Gives scripts property access to a sprite's nine-slice settings and moves ownership of those
 * settings between the sprite and the collector. Expose attaches the accessors listed in kMembers
 * to an object; those that change insets or tile modes raise m_dirty, which makes the tiled
 * drawing path rebuild its cache. CSprite::SetNineSlice is where settings change hands: it keeps a
 * rooted proxy while the held settings are exposed, and the proxy's Mark reaches them through the
 * sprite.
 */
#include "Files/Sprite/Sprite_NineSlice.h"

#include "Files/Base/GCRootScope.h"
#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Variable/Conversions.h"

namespace
{
KXObjectBase* g_pNineSlicePrototype = nullptr;

// Takes the integer field as it is, without checking the value's kind, so the accessors rely on
// their caller passing the index as an integer.
int32_t IndexOf(const RValue* arg)
{
    return static_cast<int32_t>(arg->v64);
}

// Gives null for a null self or an object of another kind; the accessors then return without
// touching the result or the settings.
CNineSliceData* Self(CInstance* self)
{
    auto* object = reinterpret_cast<KXObjectBase*>(self);
    return object && object->m_kind == OBJECT_KIND_NINESLICE ? static_cast<CNineSliceData*>(object) : nullptr;
}

// True means the error has been raised and the accessor must stop. Plain access without an index
// arrives as ARRAY_INDEX_NONE and passes.
bool NotArrayIndex(int32_t index)
{
    if (index == ARRAY_INDEX_NONE)
        return false;
    Error_RaiseText("trying to index a property which is not an array");
    return true;
}

template <int32_t CNineSliceData::*Field> BUILTIN(GetInset)
{
    CNineSliceData* n = Self(self);
    if (!n || NotArrayIndex(IndexOf(&args[0])))
        return;
    SetReal(result, double(n->*Field));
}

// Setters get the value in args[0] and the index in args[1], whereas getters get the index in
// args[0].
template <int32_t CNineSliceData::*Field> BUILTIN(SetInset)
{
    CNineSliceData* n = Self(self);
    if (!n || NotArrayIndex(IndexOf(&args[1])))
        return;
    n->*Field = RValue_ToInt32(&args[0]);
    n->m_dirty = 1;
}

BUILTIN(GetEnabled)
{
    CNineSliceData* n = Self(self);
    if (!n || NotArrayIndex(IndexOf(&args[0])))
        return;
    SetReal(result, n->m_enabled ? 1.0 : 0.0);
}

BUILTIN(SetEnabled)
{
    CNineSliceData* n = Self(self);
    if (!n || NotArrayIndex(IndexOf(&args[1])))
        return;
    // The draw cache does not depend on the switch.
    n->m_enabled = RValue_ToBool(&args[0]);
}

BUILTIN(GetTileMode)
{
    CNineSliceData* n = Self(self);
    if (!n)
        return;
    const int32_t index = IndexOf(&args[0]);
    if (index == ARRAY_INDEX_NONE)
    {
        // Reading without an index builds a new array of copies, so a script that edits it must
        // assign it back to change the settings.
        RValueArray* array = Array_Create();
        RValueArray_Resize(array, 5);
        for (int32_t i = 0; i < 5; ++i)
            RValueArray_Item(array, i)->val = double(n->m_tileMode[i]);
        // The old value of the result is released before the array replaces it.
        RValue_FreeIfRefCounted(&result);
        RValue_SetArray(&result, array);
        return;
    }
    if (index < 0 || index >= 5)
    {
        Error_Raise("trying to access index %d from an array with %d elements", index, 5);
        return;
    }
    SetReal(result, double(n->m_tileMode[index]));
}

BUILTIN(SetTileMode)
{
    CNineSliceData* n = Self(self);
    if (!n)
        return;
    const int32_t index = IndexOf(&args[1]);
    if (index != ARRAY_INDEX_NONE)
    {
        if (index < 0 || index >= 5)
        {
            Error_Raise("trying to access index %d from an array with %d elements", index, 5);
            return;
        }
        n->m_tileMode[index] = RValue_ToInt32(&args[0]);
        n->m_dirty = 1;
        return;
    }
    if (args[0].Kind() != VALUE_ARRAY)
        return;
    RValueArray* array = args[0].pArray;
    const int32_t length = array ? RValueArray_Length(array) : 0;
    if (length >= 1 && !array->m_Array)
    {
        Error_RaiseText("Invalid array passed to tilemode property");
        return;
    }
    // A null array counts as length 0 and ends here too. Longer arrays pass, and elements after
    // the fifth are ignored.
    if (length < 5)
    {
        Error_Raise("Array passed to tilemode property is too small - should have %d elements", 5);
        return;
    }
    for (int32_t i = 0; i < 5; ++i)
    {
        // A bad mode is replaced, not rejected: 1, 7, 2, 0, 4 is stored as 1, 0, 2, 0, 4.
        int32_t mode = RValue_ToInt32(RValueArray_Item(array, i));
        if (mode < 0 || mode > 4)
        {
            g_pDebugConsole->Output(
                "Invalid mode (%d) passed to tilemode property in nineslice, defaulting to stretch mode\n", mode);
            mode = 0;
        }
        n->m_tileMode[i] = mode;
    }
    n->m_dirty = 1;
}

const NativeClassMember kMembers[] = {
    {"left", GetInset<&CNineSliceData::m_left>, SetInset<&CNineSliceData::m_left>},
    {"top", GetInset<&CNineSliceData::m_top>, SetInset<&CNineSliceData::m_top>},
    {"right", GetInset<&CNineSliceData::m_right>, SetInset<&CNineSliceData::m_right>},
    {"bottom", GetInset<&CNineSliceData::m_bottom>, SetInset<&CNineSliceData::m_bottom>},
    {"enabled", GetEnabled, SetEnabled},
    {"tilemode", GetTileMode, SetTileMode},
};
} // namespace

CNineSliceData::CNineSliceData()
{
    m_kind = OBJECT_KIND_NINESLICE;
}

CNineSliceData::~CNineSliceData()
{
    delete[] m_pCachePositions;
    delete[] m_pCacheTexCoords;
}

void CNineSliceData::Free(bool freeMap)
{
    ReleaseContents(freeMap, nullptr);
    delete this;
}

void CNineSliceData::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    delete this;
}

void CNineSliceData::Expose()
{
    if (IsExposed())
        return;
    Register();
    m_kind = OBJECT_KIND_NINESLICE;
    SetupNativeClass(this, &g_pNineSlicePrototype, "NineSlice", "NineSlicePrototype", kMembers,
                     int32_t(sizeof kMembers / sizeof kMembers[0]));
}

Sprite_GCProxy::Sprite_GCProxy(CSprite* sprite) : m_pSprite(sprite)
{
    m_kind = OBJECT_KIND_CONTAINER;
    Register();
}

bool Sprite_GCProxy::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    // The sprite pointer is null once SetNineSlice has let the proxy go, so a proxy awaiting
    // collection marks nothing through it. Settings that are not exposed have no slot and are
    // skipped.
    const bool goOn = KXObjectBase::Mark(liveBits, sizeBits);
    if (goOn && m_pSprite && m_pSprite->m_pNineSlice && m_pSprite->m_pNineSlice->IsExposed())
        GC_MarkPush(m_pSprite->m_pNineSlice, false); // through the stack: promoted with the proxy
    return goOn;
}

void Sprite_GCProxy::Free(bool freeMap)
{
    ReleaseContents(freeMap, nullptr);
    delete this;
}

void Sprite_GCProxy::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    delete this;
}

void CSprite::SetNineSlice(CNineSliceData* settings)
{
    // Without this return, passing the private settings already held would delete the very object
    // about to be stored.
    if (m_pNineSlice == settings)
        return;
    auto* proxy = static_cast<Sprite_GCProxy*>(m_pGCProxy);
    const bool exposed = settings && settings->IsExposed();
    if (exposed && !proxy)
    {
        // Making the proxy may collect: the settings, which no object holds
        // yet, are kept alive until the proxy holds them.
        GCRootScope keep(settings);
        proxy = new Sprite_GCProxy(this);
        GC_AddToRootContainer(proxy);
        m_pGCProxy = proxy;
    }
    // Settings no script has seen belong to this sprite alone.
    if (m_pNineSlice && !m_pNineSlice->IsExposed())
        delete m_pNineSlice;
    m_pNineSlice = settings;
    if (exposed)
        GC_WriteBarrier(proxy, settings);
    else if (proxy)
    {
        // The proxy is left to the collector.
        proxy->m_pSprite = nullptr;
        // With the sprite pointer cleared and the root entry gone, a later Mark of the proxy no
        // longer reads the sprite.
        GC_RemoveFromRootContainer(proxy);
        m_pGCProxy = nullptr;
    }
}

void CSprite::ExposeNineSlice()
{
    if (!m_pNineSlice || m_pNineSlice->IsExposed())
        return;
    CNineSliceData* settings = m_pNineSlice;
    settings->Expose();
    // The field is emptied first: SetNineSlice would otherwise see the same pointer and return
    // before making the proxy.
    m_pNineSlice = nullptr;
    SetNineSlice(settings);
}
