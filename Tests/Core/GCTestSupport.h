#pragma once
#include "Files/Base/GC.h"
#include "Files/Variable/Variable.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Code.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Base/ScriptError.h"
#include "Platform/Timing.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A clock that moves one millisecond per reading: every marking slice runs
// out of budget at its first clock check.
inline std::atomic<int64_t> g_fakeNow{0};
inline int64_t FakeNow()
{
    return g_fakeNow.fetch_add(1000) + 1000;
}

struct SlowClock
{
    SlowClock()
    {
        Timing_SetSource({FakeNow, nullptr});
        Timing_Init();
    }
    ~SlowClock()
    {
        Timing_SetSource({});
        Timing_Init();
    }
};

// A script value holding the object.
inline RValue ObjectValue(KXObjectBase* o)
{
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

struct NoStress
{
    bool was = GC_GetStressMode();
    NoStress() { GC_SetStressMode(false); }
    ~NoStress() { GC_SetStressMode(was); }
};

// The message of the script error that fn raises, or "" when none.
template <typename Fn> std::string RaisedBy(Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const ScriptErrorRaised& e)
    {
        return e.what();
    }
    return "";
}

// Objects made by a test stay reachable through the root container until the
// test ends, so collections (the stress switch runs one at every allocation)
// free only what a test drops on purpose.
class GCFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!g_pGlobal) ObjectModel_CreateGlobal();
    }
    void TearDown() override
    {
        for (KXObjectBase* o : m_rooted)
            GC_RemoveFromRootContainer(o);
        m_rooted.clear();
        Run_SetGameRunning(false);
        GC_CollectAll();
    }
    template <typename T> T* Root(T* object)
    {
        GC_AddToRootContainer(object);
        m_rooted.push_back(object);
        return object;
    }
    void Unroot(KXObjectBase* object)
    {
        GC_RemoveFromRootContainer(object);
        std::erase(m_rooted, object);
    }
    KXObjectBase* NewStruct() { return Root(KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false)); }
    // A weak reference (rooted) that tells whether its target is alive.
    CWeakRef* Watch(KXObjectBase* target)
    {
        auto* w = Root(new CWeakRef());
        w->SetTarget(target);
        target->AddWeakRef(w);
        return w;
    }
    static bool Alive(CWeakRef* w)
    {
        RValue* ref = w->FindProperty(Variable_GetSlot("ref"));
        return ref->Kind() == VALUE_OBJECT;
    }

    std::vector<KXObjectBase*> m_rooted;
};
