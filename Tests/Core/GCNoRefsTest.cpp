#include "Files/Base/GC.h"
#include "Files/Code/Method.h"
#include "Files/Variable/Variable.h"

#include "GCTestSupport.h"
#include "Platform/Timing.h"

#include <atomic>
#include <functional>
#include <string>

// A struct whose members refer to nothing collected is marked from its header
// alone once a collection has scanned it. Every way of storing a reference
// into it must undo that, or what it then holds is freed while reachable.

namespace
{
KXObjectBase* NewPlain()
{
    return KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
}

void NoCall(CInstance*, CInstance*, RValue*, int, RValue**) {}

bool HeaderOnly(const KXObjectBase* o)
{
    return (o->m_flags & KXFLAG_NO_REFS) != 0;
}

// Stores into the struct something through which target stays reachable.
struct StorePath
{
    const char* name;
    std::function<void(KXObjectBase* into, KXObjectBase* target)> store;
};

const std::vector<StorePath>& StorePaths()
{
    static const std::vector<StorePath> paths = {
        {"native member setter", [](KXObjectBase* into, KXObjectBase* target)
         { into->SetMemberObject("held", target, 0); }},
        {"value copied with the struct as owner", [](KXObjectBase* into, KXObjectBase* target)
         {
             GCOwnerScope owner(into);
             RValue value = ObjectValue(target);
             Value_AssignCopy(into->GetSlot(Variable_GetSlot("held")), &value);
         }},
        {"member store", [](KXObjectBase* into, KXObjectBase* target)
         {
             RValue value = ObjectValue(target);
             Variable_SetOnObject(into, Variable_GetSlot("held"), ARRAY_INDEX_NONE, &value);
         }},
        {"member store over an old number", [](KXObjectBase* into, KXObjectBase* target)
         {
             RValue value = ObjectValue(target);
             Variable_SetOnObject(into, Variable_GetSlot("n"), ARRAY_INDEX_NONE, &value);
         }},
        {"indexed member store (makes the array)", [](KXObjectBase* into, KXObjectBase* target)
         {
             RValue value = ObjectValue(target);
             Variable_SetOnObject(into, Variable_GetSlot("held"), 2, &value);
         }},
        {"array value holding it", [](KXObjectBase* into, KXObjectBase* target)
         {
             RValue array;
             RValue_SetArray(&array, Array_Create());
             RValue value = ObjectValue(target);
             Array_SetElement(&array, &value, nullptr, 0);
             Variable_SetOnObject(into, Variable_GetSlot("held"), ARRAY_INDEX_NONE, &array);
         }},
        {"method bound to it", [](KXObjectBase* into, KXObjectBase* target)
         {
             RValue method;
             Method_CreateForFunction(&method, NoCall, target);
             Variable_SetOnObject(into, Variable_GetSlot("held"), ARRAY_INDEX_NONE, &method);
         }},
        {"prototype", [](KXObjectBase* into, KXObjectBase* target) { into->SetPrototype(target); }},
        {"member set by name (struct literals)", [](KXObjectBase* into, KXObjectBase* target)
         {
             RValue value = ObjectValue(target);
             into->SetMemberRValue("held", &value, RVALUE_FLAGS_LITERAL);
         }},
        {"member set by name over a string", [](KXObjectBase* into, KXObjectBase* target)
         {
             into->SetMemberString("held", "text", 0);
             RValue value = ObjectValue(target);
             into->SetMemberRValue("held", &value, 0);
         }},
        {"array value set by name", [](KXObjectBase* into, KXObjectBase* target)
         {
             RValue array;
             RValue_SetArray(&array, Array_Create());
             RValue value = ObjectValue(target);
             Array_SetElement(&array, &value, nullptr, 0);
             into->SetMemberRValue("held", &array, 0);
         }},
    };
    return paths;
}

class GCNoRefs : public GCFixture
{
  protected:
    // A rooted struct holding one number, scanned by complete collections.
    KXObjectBase* ScannedStruct()
    {
        KXObjectBase* s = NewStruct();
        s->SetMemberReal("n", 1, 0);
        GC_CollectAll();
        GC_CollectAll();
        return s;
    }
};
} // namespace

TEST_F(GCNoRefs, OnlyPlainStructsWithoutReferencesAreMarkedFromTheirHeader)
{
    KXObjectBase* numbers = ScannedStruct();
    KXObjectBase* holder = ScannedStruct();
    KXObjectBase* empty = NewStruct();
    holder->SetMemberObject("child", empty, 0);
    RValue method;
    Method_CreateForFunction(&method, NoCall, nullptr);
    auto* methodObject = Root(method.pObj);
    RValue array;
    RValue_SetArray(&array, Array_Create());
    KXObjectBase* arrayHolder = Root(array.pArray->m_pHolder);
    KXObjectBase* weakTarget = ScannedStruct();
    Watch(weakTarget);
    GC_CollectAll();

    EXPECT_TRUE(HeaderOnly(numbers));
    EXPECT_TRUE(HeaderOnly(empty));
    EXPECT_FALSE(HeaderOnly(holder));
    EXPECT_FALSE(HeaderOnly(weakTarget)) << "its weak references are marked through it";
    EXPECT_FALSE(HeaderOnly(methodObject)) << "a method marks more than its members";
    EXPECT_FALSE(HeaderOnly(arrayHolder));

    // Dropping the reference makes the holder header-only at the next scan.
    holder->SetMemberReal("child", 0, 0);
    GC_CollectAll();
    EXPECT_TRUE(HeaderOnly(holder));
}

// A plain struct freed by a collection goes to the pool with no table slot.
bool Registered(const KXObjectBase* o)
{
    return o->m_slot >= 0 && o->m_slot < g_GCObjectTable.capacity && g_GCObjectTable.objects[o->m_slot] == o;
}

// Each store path, with a young target (just made) and an old one (already
// collected twice, itself marked from its header, then left reachable only
// through the struct).
TEST_F(GCNoRefs, EveryStorePathKeepsWhatItStoredAlive)
{
    for (bool oldTarget : {false, true})
        for (const StorePath& path : StorePaths())
        {
            SCOPED_TRACE(std::string(path.name) + (oldTarget ? ", old target" : ", young target"));
            KXObjectBase* into = ScannedStruct();
            ASSERT_TRUE(HeaderOnly(into));
            KXObjectBase* target = NewStruct(); // rooted until stored
            target->SetMemberReal("t", 2, 0);
            if (oldTarget)
            {
                GC_CollectAll();
                ASSERT_GE(target->m_generation, 1);
                ASSERT_TRUE(HeaderOnly(target));
            }
            {
                GCOwnerScope keep(target); // while the path makes what it needs
                Unroot(target);
                path.store(into, target);
            }
            EXPECT_FALSE(HeaderOnly(into));
            GC_CollectAll();
            EXPECT_TRUE(Registered(target));
            GC_CollectAll();
            EXPECT_TRUE(Registered(target));

            Unroot(into);
            GC_CollectAll();
            EXPECT_FALSE(Registered(target));
        }
}

// A weak reference to a struct lives as long as the struct does (the struct's
// list of weak references is marked with it).
TEST_F(GCNoRefs, AWeakReferenceMadeToAScannedStructLivesWithIt)
{
    KXObjectBase* target = ScannedStruct();
    ASSERT_TRUE(HeaderOnly(target));
    auto* weak = new CWeakRef();
    {
        GCOwnerScope keep(weak);
        weak->SetTarget(target);
        target->AddWeakRef(weak);
    }
    CWeakRef* watchWeak = Watch(weak);
    for (int i = 0; i < 3; ++i) // the first scans the struct whole
    {
        GC_CollectAll();
        EXPECT_TRUE(Alive(watchWeak));
    }
    Unroot(target);
    GC_CollectAll();
    EXPECT_FALSE(Alive(watchWeak));
}

// During a paced old collection: structs already marked from their header
// take a reference to an object the marking has not reached; those not yet
// reached take one too. All of them keep what they took.
TEST_F(GCNoRefs, StoresDuringAPacedOldCollectionKeepTheirTargets)
{
    NoStress noStress;
    RValue fill;
    RValue_SetArray(&fill, Array_Create());
    g_pGlobal->SetMemberObject("noRefsFill", fill.pArray->m_pHolder, 0);
    constexpr int kCount = 20000;
    for (int i = 0; i < kCount; ++i)
    {
        KXObjectBase* s = NewPlain();
        s->SetMemberReal("n", i, 0);
        RValue value = ObjectValue(s);
        Array_SetElement(&fill, &value, nullptr, i);
    }
    // Targets reachable only from the global object for now.
    std::vector<CWeakRef*> watches;
    std::vector<KXObjectBase*> targets;
    for (int i = 0; i < 8; ++i)
    {
        KXObjectBase* t = NewPlain();
        g_pGlobal->SetMemberObject(("noRefsTarget" + std::to_string(i)).c_str(), t, 0);
        targets.push_back(t);
        watches.push_back(Watch(t));
    }
    GC_CollectAll();
    GC_CollectAll();
    ASSERT_TRUE(HeaderOnly(fill.pArray->m_Array[0].pObj));

    // An old collection in slices, until the front of the array is marked
    // and the back is not.
    KXObjectBase* front = fill.pArray->m_Array[0].pObj;
    KXObjectBase* back = fill.pArray->m_Array[kCount - 1].pObj;
    {
        SlowClock slow;
        g_GC.nextGeneration = 3;
        GC_Collect(-1);
        ASSERT_TRUE(g_GC.cycleInProgress);
        for (int step = 0; step < 1000 && front->m_visited != g_GC.cycle; ++step)
            GC_Collect(-1);
        ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
        ASSERT_EQ(front->m_visited, g_GC.cycle);
        ASSERT_NE(back->m_visited, g_GC.cycle);
        // Each target moves from the global object into an item, half at the
        // front of the array and half at the back.
        for (int i = 0; i < 8; ++i)
        {
            const int index = i < 4 ? i : kCount - 1 - i;
            KXObjectBase* into = fill.pArray->m_Array[index].pObj;
            StorePaths()[static_cast<size_t>(i) % StorePaths().size()].store(into, targets[static_cast<size_t>(i)]);
            g_pGlobal->SetMemberReal(("noRefsTarget" + std::to_string(i)).c_str(), 0, 0);
        }
        for (int step = 0; step < 100000 && g_GC.cycleInProgress; ++step)
            GC_Collect(-1);
    }
    ASSERT_FALSE(g_GC.cycleInProgress);
    for (size_t i = 0; i < watches.size(); ++i)
        EXPECT_TRUE(Alive(watches[i])) << "target " << i;

    g_pGlobal->SetMemberReal("noRefsFill", 0, 0);
    GC_CollectAll();
    for (CWeakRef* w : watches)
        EXPECT_FALSE(Alive(w));
}
