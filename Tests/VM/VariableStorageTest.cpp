#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run_Main.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Variable.h"
#include "VM/VMTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace
{
// Objects of the fixture: BOSS is a child of ENEMY.
enum : int32_t
{
    ENEMY = 3,
    BOSS = 5,
    ROCK = 6,
};

bool GetX(CInstance* self, int32_t, RValue* out)
{
    Variable_ReturnReal(out, self->m_x);
    return true;
}
bool SetX(CInstance* self, int32_t, RValue* value)
{
    self->m_x = Variable_SetterFloat(value);
    return true;
}
bool GetBboxLeft(CInstance*, int32_t, RValue* out)
{
    Variable_ReturnReal(out, -1.0);
    return true;
}
bool GetRoomSpeed(CInstance*, int32_t, RValue* out)
{
    Variable_ReturnReal(out, 60.0);
    return true;
}

void RegisterInstance()
{
    Variable_AddBuiltin("x", GetX, SetX, true);
    Variable_AddBuiltin("bbox_left", GetBboxLeft, nullptr, false);
}
void RegisterGlobal()
{
    Variable_AddBuiltin("room_speed", GetRoomSpeed, nullptr, false);
}

void BuiltinHandler(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue(99.0);
}

double Real(const RValue& v)
{
    EXPECT_EQ(v.Kind(), VALUE_REAL);
    return v.val;
}

std::string RaisedBy(auto&& f)
{
    try
    {
        f();
    }
    catch (const ScriptErrorRaised& e)
    {
        return e.what();
    }
    return "";
}

class VariableStorage : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_Header.newByteCode = true;
        Variable_InitBuiltins(RegisterInstance, RegisterGlobal);
        VMTest_ResetNames(0, 0);
        Variable_Global_Init();
        Object_InitTable();
        const std::pair<int32_t, int32_t> objects[] = {{ENEMY, -1}, {BOSS, ENEMY}, {ROCK, -1}};
        for (auto [index, parent] : objects)
        {
            auto* def = new CObjectDef(uint32_t(index));
            def->m_name = String_Duplicate(index == ENEMY  ? "obj_enemy"
                                           : index == BOSS ? "obj_boss"
                                                           : "obj_rock");
            def->m_parentIndex = parent;
            Object_Insert(def);
        }
        g_ObjectCount = ROCK + 1;
        Object_PrepareAll();
        Room_SetLastInstanceId(100000);
        Room_SetCurrent(&m_room);
        idA = Variable_GetSlot("a");
        idB = Variable_GetSlot("b");
    }
    void TearDown() override
    {
        for (KXObjectBase* o : m_rooted)
            GC_RemoveFromRootContainer(o);
        m_rooted.clear();
        Room_SetCurrent(nullptr);
        m_room.Clear();
        Object_FreeAll();
        Function_Free();
        Variable_Free();
        VMTest_ResetNames(0, 0);
    }

    // Rooted until the test ends: the collector does not see C++ locals.
    KXObjectBase* NewStruct()
    {
        KXObjectBase* o = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        GC_AddToRootContainer(o);
        m_rooted.push_back(o);
        return o;
    }
    // An instance in the fixture's room (which keeps it alive), with the next instance id.
    CInstance* NewInstance(int32_t objectIndex, float x = 0.0f)
    {
        return m_room.AddNewInstance(x, 0, objectIndex);
    }

    // Reads member a through a target: the value, or -1 when nothing is found.
    double ReadA(int32_t target)
    {
        RValue out;
        if (!Variable_GetByTarget(target, idA, ARRAY_INDEX_NONE, &out, false, false)) return -1.0;
        return Real(out);
    }
    // Member a of an instance, -1 when it has none.
    double OwnA(KXObjectBase* instance)
    {
        const RValue* slot = instance->FindSlotInMap(idA);
        return slot ? slot->val : -1.0;
    }

    CRoom m_room;
    int32_t idA = -1, idB = -1;
    std::vector<KXObjectBase*> m_rooted;
};

TEST_F(VariableStorage, SlotsAreSharedAndReuseTheLowestFreeName)
{
    EXPECT_GE(idA, VARIABLE_ID_USER_BASE);
    EXPECT_EQ(idB, idA + 1);
    EXPECT_EQ(Variable_GetSlot("a"), idA);
    EXPECT_EQ(Variable_FindSlot("c"), -1);
    EXPECT_EQ(Variable_LookupSlot("c"), -1);
    EXPECT_EQ(Variable_GetSlot("x"), 0); // a built-in
    // The compiled game installs sparse ids; new names fill the gap.
    Variable_AddSlotName("far", idA + 5);
    EXPECT_EQ(Variable_GetSlot("c"), idA + 2);
    EXPECT_STREQ(Variable_GetName(idA + 5), "far");
    EXPECT_STREQ(Variable_GetName(idA + 2), "c");
    EXPECT_STREQ(Variable_GetName(idA + 4), "<unknown variable>");
    EXPECT_STREQ(Variable_GetName(idA + 50), "<unknown variable>");
    EXPECT_STREQ(Variable_GetName(99999), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_GetName(0), "x");
}

TEST_F(VariableStorage, SlotMapComesBeforeBuiltinsForSlotsButNotForOldFiles)
{
    Variable_AddSlotName("x", VARIABLE_ID_USER_BASE + 9);
    EXPECT_EQ(Variable_GetSlot("x"), VARIABLE_ID_USER_BASE + 9);
    EXPECT_EQ(Variable_FindOrAddName("x"), 0);
}

// A data file before byte-code version 15 binds its variables by name; the
// engine names its own members (struct members, the global object's root
// container) by text. One name is one id, and no id names two.
TEST_F(VariableStorage, OldFilesAndTheEngineShareOneIdPerName)
{
    g_Header.newByteCode = false;
    const int32_t score = Variable_FindOrAddName("score");
    EXPECT_GE(score, VARIABLE_ID_USER_BASE);
    EXPECT_NE(score, idA);
    EXPECT_NE(score, idB);
    EXPECT_EQ(Variable_FindOrAddName("score"), score);
    EXPECT_EQ(Variable_GetSlot("score"), score);
    EXPECT_EQ(Variable_FindSlot("score"), score);
    EXPECT_STREQ(Variable_GetName(score), "score");
    EXPECT_STREQ(Variable_GetName(idA), "a");
    const int32_t later = Variable_GetSlot("later");
    EXPECT_NE(later, score);
    EXPECT_EQ(Variable_FindOrAddName("later"), later);
    EXPECT_STREQ(Variable_GetName(later), "later");
}

// Struct member names come from the same constant texts again and again, so
// a lookup may remember a text by its address: it must still follow the text
// (rewritten in place), the name's id (bound anew) and the tables (made anew).
TEST_F(VariableStorage, RepeatedLookupsOfOneTextFollowTheTextTheIdAndTheTables)
{
    char text[8] = "a";
    EXPECT_EQ(Variable_GetSlot(text), idA);
    EXPECT_EQ(Variable_GetSlot(text), idA);
    std::strcpy(text, "b");
    EXPECT_EQ(Variable_GetSlot(text), idB);
    std::strcpy(text, "ab");
    const int32_t idAB = Variable_GetSlot(text);
    EXPECT_EQ(idAB, idB + 1);
    std::strcpy(text, "b");
    EXPECT_EQ(Variable_GetSlot(text), idB);
    Variable_AddSlotName("b", idA + 20);
    EXPECT_EQ(Variable_GetSlot(text), idA + 20);
    std::strcpy(text, "x");
    EXPECT_EQ(Variable_GetSlot(text), 0); // a built-in
    Variable_AddSlotName("x", idA + 21);
    EXPECT_EQ(Variable_GetSlot(text), idA + 21);
    // New tables: the names take ids in the order they come again.
    std::strcpy(text, "ab");
    EXPECT_EQ(Variable_GetSlot(text), idAB);
    VMTest_ResetNames(0, 0);
    const int32_t fresh = Variable_GetSlot("fresh");
    EXPECT_EQ(Variable_GetSlot(text), fresh + 1);
    EXPECT_STREQ(Variable_GetName(fresh + 1), "ab");
}

TEST_F(VariableStorage, ResolveNameBindsGlobalsFirst)
{
    VMTest_ResetNames(1, 4);
    int32_t score = Variable_ResolveName("score");
    Variable_AddGlobalName("score", score);
    EXPECT_EQ(Variable_GetName(score), std::string("score"));
    EXPECT_EQ(Variable_ResolveName("score"), score);
    EXPECT_EQ(Variable_ResolveName("room_speed"), 2);
    int32_t hp = Variable_ResolveName("hp");
    EXPECT_EQ(hp, score + 1);
    EXPECT_EQ(Variable_GetSlot("hp"), hp);
    EXPECT_EQ(Variable_GetGlobalCount(), 1);
}

TEST_F(VariableStorage, ReadsAndWritesThroughEveryScope)
{
    KXObjectBase* self = NewStruct();
    KXObjectBase* other = NewStruct();
    KXObjectBase* locals = NewStruct();
    CInstance* inst = NewInstance(ENEMY);
    VariableScope scope{self, other, locals};
    struct Case
    {
        int32_t target;
        KXObjectBase* holder;
    };
    const Case cases[] = {{TARGET_SELF, self},        {TARGET_OTHER, other}, {TARGET_LOCAL, locals},
                          {TARGET_GLOBAL, g_pGlobal}, {inst->m_id, inst},    {ENEMY, inst}};
    double n = 1.0;
    for (const Case& c : cases)
    {
        RValue v(n);
        ASSERT_TRUE(Variable_SetInScope(scope, c.target, idA, ARRAY_INDEX_NONE, &v)) << c.target;
        RValue out;
        ASSERT_TRUE(Variable_GetInScope(scope, c.target, idA, ARRAY_INDEX_NONE, &out)) << c.target;
        EXPECT_EQ(Real(out), n) << c.target;
        // The value went to that holder's own member.
        RValue* slot = c.holder->FindSlotInMap(idA);
        ASSERT_NE(slot, nullptr) << c.target;
        EXPECT_EQ(slot->val, n) << c.target;
        n += 1.0;
    }
    // -3 reads the first active instance.
    RValue out;
    ASSERT_TRUE(Variable_GetByTarget(TARGET_ALL, idA, ARRAY_INDEX_NONE, &out, false, false));
    // A member never set is a failed read with nothing found in the chain.
    EXPECT_FALSE(Variable_GetInScope(scope, TARGET_SELF, idB, ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(out.Kind(), VALUE_UNSET);
    // Struct and instance targets given as values.
    RValue structValue;
    structValue.pObj = self;
    structValue.kind = VALUE_OBJECT;
    RValue seven(7.0);
    ASSERT_TRUE(Variable_SetValue(&structValue, idB, ARRAY_INDEX_NONE, &seven));
    ASSERT_TRUE(Variable_GetValue(&structValue, idB, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(Real(out), 7.0);
    RValue instanceId(double(inst->m_id));
    ASSERT_TRUE(Variable_SetValue(&instanceId, idB, ARRAY_INDEX_NONE, &seven));
    ASSERT_TRUE(Variable_GetValue(&instanceId, idB, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(Real(out), 7.0);
}

TEST_F(VariableStorage, InstanceBuiltinsActOnInstancesOnly)
{
    CInstance* inst = NewInstance(ENEMY, 12.0f);
    KXObjectBase* st = NewStruct();
    int32_t x = Variable_FindBuiltin("x");
    RValue out;
    ASSERT_TRUE(Variable_GetFromObject(inst, x, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(Real(out), 12.0);
    RValue v(30.0);
    ASSERT_TRUE(Variable_SetOnObject(inst, x, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(inst->m_x, 30.0f);
    EXPECT_EQ(inst->FindSlotInMap(x), nullptr);

    // On a struct the same id is an ordinary member.
    EXPECT_FALSE(Variable_GetFromObject(st, x, ARRAY_INDEX_NONE, &out, false, false));
    ASSERT_TRUE(Variable_SetOnObject(st, x, ARRAY_INDEX_NONE, &v));
    ASSERT_TRUE(Variable_GetFromObject(st, x, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(Real(out), 30.0);

    // A read-only built-in refuses the write and changes nothing.
    int32_t bbox = Variable_FindBuiltin("bbox_left");
    EXPECT_EQ(RaisedBy([&] { Variable_SetOnObject(inst, bbox, ARRAY_INDEX_NONE, &v); }),
              "unable to set built in variable bbox_left\n");
    EXPECT_EQ(inst->FindSlotInMap(bbox), nullptr);
}

TEST_F(VariableStorage, MissingInstancesByTarget)
{
    CInstance* inst = NewInstance(ENEMY);
    RValue out(5.0);
    // The VM's read fails and says no instance was found ...
    EXPECT_FALSE(Variable_GetByTarget(100050, idA, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_TRUE(g_VariableLookupStatus.instanceNotFound);
    // ... while compiled code's read succeeds and leaves out as it was.
    EXPECT_TRUE(Variable_GetValueById(100050, idA, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(Real(out), 5.0);
    EXPECT_TRUE(Variable_GetValueById(77, idA, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(Real(out), 5.0);
    EXPECT_TRUE(Variable_GetValueById(TARGET_NOONE, idA, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.Kind(), VALUE_UNDEFINED);

    RValue v(1.0);
    EXPECT_EQ(RaisedBy([&] { Variable_SetById(100050, idA, ARRAY_INDEX_NONE, &v); }),
              "Unable to find any instance for object index '100050'");
    EXPECT_EQ(RaisedBy([&] { Variable_SetById(4, idA, ARRAY_INDEX_NONE, &v); }),
              "Unable to find any instance for object index '4' name '(null)'");
    EXPECT_FALSE(Variable_SetById(-8, idA, ARRAY_INDEX_NONE, &v));
    // A destroyed instance is written silently to no effect.
    inst->m_instanceFlags |= INST_DEAD;
    EXPECT_FALSE(Variable_SetById(inst->m_id, idA, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(RaisedBy([&] { Variable_SetById(3, idA, ARRAY_INDEX_NONE, &v); }),
              "Unable to find any instance for object index '3' name 'obj_enemy'");
    EXPECT_EQ(RaisedBy([&] { Variable_SetById(TARGET_ALL, idA, ARRAY_INDEX_NONE, &v); }),
              "Unable to find any instance for object index '-3'");
    Room_SetCurrent(nullptr);
    EXPECT_FALSE(Variable_SetById(TARGET_ALL, idA, ARRAY_INDEX_NONE, &v));
    EXPECT_FALSE(Variable_GetByTarget(TARGET_ALL, idA, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_FALSE(Variable_GetValueById(TARGET_ALL, idA, ARRAY_INDEX_NONE, &out, false, false));
}

// -3 and object indices select the live instances: the object's own, its
// descendants', and one that changed to it this step; a dead or deactivated
// instance is passed over, whether or not it has left the lists yet.
TEST_F(VariableStorage, TargetsSelectLiveInstancesOfTheObjectAndItsDescendants)
{
    CInstance* enemy = NewInstance(ENEMY);
    CInstance* boss = NewInstance(BOSS);
    CInstance* rock = NewInstance(ROCK);
    RValue one(1.0);
    ASSERT_TRUE(Variable_SetById(ENEMY, idA, ARRAY_INDEX_NONE, &one));
    EXPECT_EQ(OwnA(enemy), 1.0);
    EXPECT_EQ(OwnA(boss), 1.0); // a descendant
    EXPECT_EQ(OwnA(rock), -1.0);
    RValue two(2.0);
    ASSERT_TRUE(Variable_SetById(TARGET_ALL, idA, ARRAY_INDEX_NONE, &two));
    EXPECT_EQ(OwnA(rock), 2.0);
    RValue three(3.0);
    ASSERT_TRUE(Variable_SetById(BOSS, idA, ARRAY_INDEX_NONE, &three));
    EXPECT_EQ(ReadA(BOSS), 3.0);
    EXPECT_EQ(ReadA(ENEMY), 2.0); // the first of the object's list
    EXPECT_EQ(ReadA(TARGET_ALL), 2.0);

    // The rock becomes a boss: found through its new object and that object's parent.
    Instance_ChangeObject(rock, BOSS);
    Run_ProcessPending(); // the object lists follow the change between phases
    RValue four(4.0);
    ASSERT_TRUE(Variable_SetById(BOSS, idA, ARRAY_INDEX_NONE, &four));
    EXPECT_EQ(OwnA(rock), 4.0);
    EXPECT_EQ(OwnA(boss), 4.0);
    EXPECT_EQ(OwnA(enemy), 2.0);
    EXPECT_EQ(RaisedBy([&] { Variable_SetById(ROCK, idA, ARRAY_INDEX_NONE, &four); }),
              "Unable to find any instance for object index '6' name 'obj_rock'");

    struct Step
    {
        const char* what;
        bool updateLists;
    };
    for (const Step& step : {Step{"flagged only", false}, Step{"moved to the inactive list", true}})
    {
        SCOPED_TRACE(step.what);
        enemy->m_instanceFlags &= ~INST_DEACTIVATED;
        Room_UpdateActiveLists(&m_room);
        ASSERT_TRUE(Variable_SetOnObject(enemy, idA, ARRAY_INDEX_NONE, &two));
        enemy->m_instanceFlags |= INST_DEACTIVATED;
        if (step.updateLists) Room_UpdateActiveLists(&m_room);
        RValue five(5.0);
        ASSERT_TRUE(Variable_SetById(ENEMY, idA, ARRAY_INDEX_NONE, &five));
        EXPECT_EQ(OwnA(enemy), 2.0);
        EXPECT_EQ(OwnA(boss), 5.0);
        EXPECT_EQ(ReadA(ENEMY), 5.0);      // the boss, through the parent
        EXPECT_EQ(ReadA(TARGET_ALL), 5.0); // the first live one of the room
        // Its id still reaches the deactivated instance.
        EXPECT_EQ(ReadA(enemy->m_id), 2.0);
        RValue six(6.0);
        ASSERT_TRUE(Variable_SetById(enemy->m_id, idA, ARRAY_INDEX_NONE, &six));
        EXPECT_EQ(OwnA(enemy), 6.0);
    }
}

TEST_F(VariableStorage, PrototypeChainAndIndexedReads)
{
    KXObjectBase* proto = NewStruct();
    KXObjectBase* child = NewStruct();
    child->SetPrototype(proto);
    RValue v(8.0);
    Variable_SetOnObject(proto, idA, ARRAY_INDEX_NONE, &v);
    RValue out;
    ASSERT_TRUE(Variable_GetFromObject(child, idA, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(Real(out), 8.0);

    // Element writes make an array; reads past its end record the index and length.
    RValue e(3.0);
    ASSERT_TRUE(Variable_SetOnObject(child, idB, 2, &e));
    ASSERT_TRUE(Variable_GetFromObject(child, idB, 2, &out, false, false));
    EXPECT_EQ(Real(out), 3.0);
    g_VariableLookupStatus = {};
    EXPECT_FALSE(Variable_GetFromObject(child, idB, 5, &out, false, false));
    EXPECT_TRUE(g_VariableLookupStatus.indexOutOfRange);
    EXPECT_EQ(g_VariableLookupStatus.index, 5);
    EXPECT_EQ(g_VariableLookupStatus.length, 3);
    RValue target;
    target.pObj = child;
    target.kind = VALUE_OBJECT;
    EXPECT_EQ(RaisedBy([&] { Variable_GetValue(&target, idB, 5, &out, false, false); }),
              "Variable Index [5] out of range [3] - -1." + std::to_string(idB) + "(" + std::to_string(idB) +
                  ",5)");
    // Create-array makes a missing member an empty array on the object itself.
    int32_t idC = Variable_GetSlot("c");
    EXPECT_FALSE(Variable_GetFromObject(child, idC, 0, &out, true, false));
    ASSERT_NE(child->FindSlotInMap(idC), nullptr);
    EXPECT_EQ(child->FindSlotInMap(idC)->Kind(), VALUE_ARRAY);
}

namespace
{
// A native property: what its setter was given, and its getter's answer.
struct PropertyCall
{
    KXObjectBase* self = nullptr;
    int argc = 0;
    double value = 0;
    int64_t index = 0;
};
PropertyCall g_PropertySet;

void PropertySetter(RValue&, CInstance* self, CInstance*, int argc, RValue* args)
{
    g_PropertySet = {reinterpret_cast<KXObjectBase*>(self), argc, args[0].val, args[1].v64};
}
void PropertyGetter(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = RValue(100.0 + static_cast<double>(args[0].v64));
}
} // namespace

TEST_F(VariableStorage, NativePropertiesOfThePrototypeAndOfTheObject)
{
    KXObjectBase* prototype = NewStruct();
    KXObjectBase* o = NewStruct();
    o->SetPrototype(prototype);
    RValue property;
    property.pObj = Property_Create(nullptr, PropertyGetter, PropertySetter);
    property.kind = VALUE_OBJECT;
    ASSERT_TRUE(Variable_SetOnObject(prototype, idA, ARRAY_INDEX_NONE, &property));

    // A write to o goes to the prototype's setter with o as self, value and index.
    g_PropertySet = {};
    RValue v(4.0);
    EXPECT_TRUE(Variable_SetOnObject(o, idA, 3, &v));
    EXPECT_EQ(g_PropertySet.self, o);
    EXPECT_EQ(g_PropertySet.value, 4.0);
    EXPECT_EQ(g_PropertySet.index, 3);
    EXPECT_EQ(o->FindSlotInMap(idA), nullptr); // nothing was made on o

    // A member holding a property reads through its getter.
    RValue out;
    ASSERT_TRUE(Variable_GetFromObject(o, idA, 2, &out, false, false));
    EXPECT_EQ(out.val, 102.0);
}

TEST_F(VariableStorage, GlobalsKeepAttributesAndFallBackToBuiltinFunctions)
{
    int32_t idG = Variable_GetSlot("score");
    RValue v(10.0);
    Variable_SetGlobal(idG, ARRAY_INDEX_NONE, &v);
    RValue* slot = g_pGlobal->FindSlotInMap(idG);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->flags, RVALUE_FLAGS_LITERAL);
    slot->flags = RVALUE_FLAG_ENUMERABLE;
    Variable_SetGlobal(idG, ARRAY_INDEX_NONE, &v);
    EXPECT_EQ(slot->flags, RVALUE_FLAG_ENUMERABLE);

    Function_Add("show_debug", BuiltinHandler, 1, true);
    int32_t idF = Variable_GetSlot("show_debug");
    RValue out;
    ASSERT_TRUE(Variable_GetGlobal(idF, ARRAY_INDEX_NONE, &out, false, false));
    ASSERT_EQ(out.Kind(), VALUE_OBJECT);
    EXPECT_EQ(static_cast<CScriptRef*>(out.pObj)->m_callBuiltin, BuiltinHandler);
    // Any other unset global reads as unset; its reader reports it.
    EXPECT_TRUE(Variable_GetGlobal(Variable_GetSlot("nothing"), ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.Kind(), VALUE_UNSET);
}

TEST_F(VariableStorage, OwnerNames)
{
    KXObjectBase* st = NewStruct();
    st->m_class = "___struct___12";
    KXObjectBase* ctor = NewStruct();
    ctor->m_class = "tsl_Script_Enemy";
    EXPECT_STREQ(Variable_GetOwnerName(st, ctor, TARGET_SELF, idA), "struct");
    EXPECT_STREQ(Variable_GetOwnerName(st, ctor, TARGET_OTHER, idA), "Enemy");
    // An instance is named by its object.
    CInstance* boss = NewInstance(BOSS);
    EXPECT_STREQ(Variable_GetOwnerName(st, ctor, boss->m_id, idA), "obj_boss");
    EXPECT_STREQ(Variable_GetOwnerName(st, ctor, ENEMY, idA), "obj_boss");
    g_VariableLookupStatus = {};
    EXPECT_STREQ(Variable_GetOwnerName(st, ctor, 100099, idA), "<unknown_object>");
    EXPECT_TRUE(g_VariableLookupStatus.instanceNotFound);
}

TEST_F(VariableStorage, CodeLocalsAreReadSafely)
{
    // {count 1, {locals 1, name "blk", {0, "i"}}}
    std::vector<uint8_t> image(64, 0);
    std::memcpy(image.data() + 40, "blk", 4);
    std::memcpy(image.data() + 44, "i", 2);
    uint32_t words[] = {1, 1, 40, 0, 44};
    for (size_t k = 0; k < 5; ++k)
        DataReader::StoreU32(image.data() + 4 * k, words[k]);
    DataReader good(image.data(), image.size(), image.data(), 20);
    EXPECT_TRUE(Variable_LoadCodeLocals(good, 0));
    EXPECT_EQ(Variable_GetCodeLocalsCount(), 1);
    DataReader::StoreU32(image.data() + 4, 1000); // a local count past the section
    DataReader bad(image.data(), image.size(), image.data(), 20);
    EXPECT_FALSE(Variable_LoadCodeLocals(bad, 0));
    EXPECT_EQ(Variable_GetCodeLocalsCount(), 1);
}

// The save record through an in-memory stream.
struct MemorySave : VariableSaveWriter, VariableSaveReader
{
    std::deque<int32_t> ints;
    std::deque<RValue> values;
    void WriteInt32(int32_t v) override { ints.push_back(v); }
    void WriteValue(const RValue* v) override { values.push_back(*v); }
    bool ReadInt32(int32_t* v) override
    {
        if (ints.empty()) return false;
        *v = ints.front();
        ints.pop_front();
        return true;
    }
    bool ReadValue(RValue* v) override
    {
        if (values.empty()) return false;
        Value_AssignCopy(v, &values.front());
        values.pop_front();
        return true;
    }
};

TEST_F(VariableStorage, SaveRecordKeepsEveryGlobalByName)
{
    VMTest_ResetNames(2, 0);
    Variable_AddGlobalName("lives", Variable_ResolveName("lives"));
    Variable_AddGlobalName("level", Variable_ResolveName("level"));
    int32_t made = Variable_GetSlot("made_at_run_time");
    RValue three(3.0), name, four(4.0);
    RValue_SetString(&name, "ship");
    Variable_SetGlobal(Variable_FindSlot("lives"), ARRAY_INDEX_NONE, &three);
    Variable_SetGlobal(Variable_FindSlot("level"), ARRAY_INDEX_NONE, &name);
    Variable_SetGlobal(made, ARRAY_INDEX_NONE, &four);

    MemorySave save;
    Variable_SaveGlobals(&save);
    MemorySave copy = save;

    RValue zero(0.0);
    Variable_SetGlobal(Variable_FindSlot("lives"), ARRAY_INDEX_NONE, &zero);
    Variable_SetGlobal(made, ARRAY_INDEX_NONE, &zero);
    ASSERT_TRUE(Variable_LoadGlobals(&save));
    RValue out;
    ASSERT_TRUE(Variable_GetGlobal(Variable_FindSlot("lives"), ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(Real(out), 3.0);
    ASSERT_TRUE(Variable_GetGlobal(made, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(Real(out), 4.0);
    ASSERT_TRUE(Variable_GetGlobal(Variable_FindSlot("level"), ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_STREQ(RValue_StringOrEmpty(&out), "ship");
    EXPECT_EQ(Variable_IsGlobalAlias(VARIABLE_ID_USER_BASE), 0);

    // A game with a different set of declared globals refuses the record.
    copy.ints.front() = 5;
    EXPECT_EQ(RaisedBy([&] { Variable_LoadGlobals(&copy); }), "Save game format has changed");
    // A record cut short changes nothing.
    MemorySave cut;
    Variable_SaveGlobals(&cut);
    cut.values.pop_back();
    Variable_SetGlobal(made, ARRAY_INDEX_NONE, &zero);
    EXPECT_EQ(RaisedBy([&] { Variable_LoadGlobals(&cut); }), "Save game format has changed");
    ASSERT_TRUE(Variable_GetGlobal(made, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(Real(out), 0.0);
}

// A saved game of an old file neither carries nor replaces the engine's own
// members of the global object: the collector's root container stays.
TEST_F(VariableStorage, AnOldFilesLoadedGlobalsKeepTheRootContainer)
{
    g_Header.newByteCode = false;
    RValue four(4.0);
    Variable_SetGlobal(Variable_FindOrAddName("score"), ARRAY_INDEX_NONE, &four);
    MemorySave save;
    Variable_SaveGlobals(&save);
    ASSERT_TRUE(Variable_LoadGlobals(&save));
    const RValue* container = g_pGlobal->FindSlotInMap(Variable_FindSlot("@@ObjectContainer@@"));
    ASSERT_TRUE(container && container->Kind() == VALUE_OBJECT);
    EXPECT_EQ(container->pObj, g_pRootContainer);
    RValue out;
    ASSERT_TRUE(Variable_GetGlobal(Variable_FindOrAddName("score"), ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(Real(out), 4.0);
}

TEST_F(VariableStorage, AliasFlags)
{
    EXPECT_EQ(Variable_IsGlobalAlias(VARIABLE_ID_USER_BASE + 9999), 0);
    EXPECT_EQ(Variable_IsGlobalAlias(VARIABLE_ID_USER_BASE + 10000), 0);
    EXPECT_EQ(Variable_IsGlobalAlias(-1), 0);
    // A restored record with alias flags set.
    MemorySave save;
    save.WriteInt32(Variable_GetGlobalCount());
    save.WriteInt32(0);
    save.WriteInt32(2);
    save.WriteInt32(0);
    save.WriteInt32(7);
    ASSERT_TRUE(Variable_LoadGlobals(&save));
    EXPECT_EQ(Variable_IsGlobalAlias(VARIABLE_ID_USER_BASE), 0);
    EXPECT_EQ(Variable_IsGlobalAlias(VARIABLE_ID_USER_BASE + 1), 1);
    EXPECT_EQ(Variable_IsGlobalAlias(VARIABLE_ID_USER_BASE + 2), 0);
}
} // namespace
