/*
 * Checks that script values survive being packed into bytes and unpacked again, and that damaged
 * bytes raise a script error. Each test builds values through the fixture's helpers, packs them,
 * and unpacks them into new objects whose contents and sharing are then compared. Packing the copy
 * a second time and comparing the bytes covers fields that no single expectation names. Since
 * allocation may trigger a collection, the helpers root the structs they make and the objects they
 * read back, and the fixture drops those roots after each test.
 */
#include "multiplayer/Rollback_State.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Function/Function_Method.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/Runner/Header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// gtest builds a new fixture object for each test, so m_rooted starts empty, while g_pGlobal and
// g_Header are process-wide and outlive it. That is why SetUp creates the global object only when
// none exists yet.
class RollbackStateValue : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!g_pGlobal) ObjectModel_CreateGlobal(); // the root container the fixtures use
        g_Header.newByteCode = true;
    }
    void TearDown() override
    {
        for (KXObjectBase* o : m_rooted)
            GC_RemoveFromRootContainer(o);
    }
    // Returns a plain struct that stays rooted until TearDown. If into is given, it receives an
    // object value for the same struct, copied only after the prototype has been set up.
    KXObjectBase* NewStruct(RValue* into = nullptr)
    {
        RValue made;
        made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        made.flags = 0;
        made.kind = VALUE_OBJECT;
        // Rooted before its prototype is made: any allocation may collect.
        GC_AddToRootContainer(made.pObj);
        m_rooted.push_back(made.pObj);
        JS_InitGenericStruct(&made);
        if (into)
            *into = made;
        return made.pObj;
    }
    // Wraps an existing object without rooting it, so the object must already be rooted or
    // reachable from something that is.
    RValue Object(KXObjectBase* o)
    {
        RValue v;
        v.kind = VALUE_OBJECT;
        v.flags = 0;
        v.pObj = o;
        return v;
    }
    // Unpacks, rooting the result; the message of a raised error lands in error.
    RValue Unpack(const std::vector<uint8_t>& bytes, std::string* error = nullptr)
    {
        RValue out;
        try
        {
            // Only ScriptErrorRaised is caught below; any other exception leaves the helper and
            // fails the test. After a caught error, out is whatever the reader had left in it.
            Rollback_UnpackValue(bytes.data(), bytes.size(), out);
        }
        catch (const ScriptErrorRaised& e)
        {
            if (error)
                *error = e.what();
        }
        // The null check is needed because a value can have object kind and no object. An array
        // result gets no root here, so read it before anything else allocates.
        if (out.Kind() == VALUE_OBJECT && out.pObj)
        {
            GC_AddToRootContainer(out.pObj);
            m_rooted.push_back(out.pObj);
        }
        return out;
    }
    // Objects this test has added to the root container. Whatever adds a root must also push it
    // here, or TearDown will not remove it.
    std::vector<KXObjectBase*> m_rooted;
};

// Sharing is the point here: one struct hangs from two members and an array slot, one array from
// two members, and the top struct from itself. A writer that copied at each use would split the
// shared objects and never finish on the cycle.
TEST_F(RollbackStateValue, SharedAndCyclicStructsAndArraysRoundTrip)
{
    KXObjectBase* top = NewStruct();
    KXObjectBase* shared = NewStruct();
    shared->SetMemberReal("hp", 42, 0);
    shared->SetMemberString("name", "ship", 0);
    RValue sharedValue = Object(shared);
    top->SetMemberRValue("a", &sharedValue, 0);
    top->SetMemberRValue("b", &sharedValue, 0);
    RValue self = Object(top);
    top->SetMemberRValue("me", &self, 0);

    RValue list;
    RValueArray* array = Array_Create();
    RValue_SetArray(&list, array);
    {
        // The owner scope spans the resize and the slot writes, and ends before the array is
        // stored in the struct.
        GCOwnerScope owner(reinterpret_cast<KXObjectBase*>(array->m_pHolder));
        RValueArray_Resize(array, 3);
        array->m_Array[0] = RValue(1.5);
        array->m_Array[1].kind = VALUE_INT64;
        // This number does not fit in 32 bits, so a truncated value would show. It does fit a
        // double exactly, which is why the kind is checked below as well as the value.
        array->m_Array[1].v64 = -9000000000LL;
        array->m_Array[2] = sharedValue;
    }
    top->SetMemberRValue("list", &list, 0);
    top->SetMemberRValue("list2", &list, 0);
    RValue undefinedValue;
    undefinedValue.kind = VALUE_UNDEFINED;
    top->SetMemberRValue("nothing", &undefinedValue, 0);

    std::vector<uint8_t> bytes = Rollback_PackValue(self);
    RValue back = Unpack(bytes);
    ASSERT_EQ(back.Kind(), VALUE_OBJECT);
    KXObjectBase* t = back.pObj;
    // The reader must build a new struct; getting the original back would make the comparisons
    // below meaningless.
    ASSERT_NE(t, top);
    RValue* a = t->FindMember("a");
    RValue* b = t->FindMember("b");
    ASSERT_EQ(a->Kind(), VALUE_OBJECT);
    EXPECT_EQ(a->pObj, b->pObj);                // one struct, as saved
    EXPECT_EQ(t->FindMember("me")->pObj, t);    // holds itself again
    EXPECT_EQ(RValue_AsReal(a->pObj->FindMember("hp")), 42.0);
    EXPECT_STREQ(RValue_StringOrEmpty(a->pObj->FindMember("name")), "ship");
    RValue* l1 = t->FindMember("list");
    RValue* l2 = t->FindMember("list2");
    ASSERT_EQ(l1->Kind(), VALUE_ARRAY);
    EXPECT_EQ(l1->pArray, l2->pArray); // one array
    ASSERT_EQ(l1->pArray->m_Length, 3);
    EXPECT_EQ(l1->pArray->m_Array[0].val, 1.5);
    EXPECT_EQ(l1->pArray->m_Array[1].Kind(), VALUE_INT64);
    EXPECT_EQ(l1->pArray->m_Array[1].v64, -9000000000LL);
    // Identity must also hold between containers: the array's third slot and member "a" name the
    // same struct.
    EXPECT_EQ(l1->pArray->m_Array[2].pObj, a->pObj);
    // An undefined member is still a member: it has to be found by name, not dropped while
    // packing.
    EXPECT_EQ(t->FindMember("nothing")->Kind(), VALUE_UNDEFINED);

    // Writing the copy gives the same bytes: nothing was lost or reordered.
    EXPECT_EQ(Rollback_PackValue(back), bytes);
}

// Fixes the byte layout itself, which a round trip cannot do, since a writer and reader that
// changed together would still agree.
TEST_F(RollbackStateValue, ExactBytes)
{
    struct Case
    {
        const char* name;
        RValue value;
        std::vector<uint8_t> bytes;
    };
    RValue noText;
    noText.kind = VALUE_STRING;
    noText.pString = nullptr;
    RValue int32Value;
    int32Value.kind = VALUE_INT32;
    // Clears all 64 bits first, so the half that v32 does not cover holds a known value.
    int32Value.v64 = 0;
    int32Value.v32 = -2;
    RValue emptyArray;
    emptyArray.kind = VALUE_ARRAY;
    emptyArray.pArray = nullptr;
    RValue ref;
    ref.kind = VALUE_REF;
    // Only the low half is packed: 100007 is 0x186A7, giving the bytes A7 86 01 00 after the kind
    // word 15. The high half is absent from the record, yet the check at the end expects the
    // reader to restore it.
    ref.v64 = (static_cast<int64_t>(0x4000001) << 32) | 100007;
    RValue selfStruct;
    KXObjectBase* s = NewStruct(&selfStruct);
    s->SetMemberRValue("s", &selfStruct, 0);
    std::vector<Case> cases;
    cases.push_back({"string without text", noText, {1, 0, 0, 0, 4, 0}});
    cases.push_back({"int32", int32Value, {7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}});
    cases.push_back({"array without record", emptyArray, {2, 0, 0, 0, 3, 0, 0, 0, 0}});
    cases.push_back({"reference without instance list", ref, {15, 0, 0, 0, 0xA7, 0x86, 0x01, 0x00}});
    // kind 6, not null, plain, new ref 0, one member "s": kind 6, not null,
    // plain, seen ref 0.
    cases.push_back({"struct holding itself",
                     selfStruct,
                     {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 's', 0, 6, 0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 1, 0, 0, 0, 0}});
    for (const Case& c : cases)
        EXPECT_EQ(Rollback_PackValue(c.value), c.bytes) << c.name;

    // A string without text does not come back as null: it is written as the single character 4
    // plus a terminator, and is read as that one-character string.
    RValue noTextBack = Unpack(cases[0].bytes);
    EXPECT_STREQ(RValue_StringOrEmpty(&noTextBack), "\x04");
    RValue arrayBack = Unpack(cases[2].bytes);
    ASSERT_EQ(arrayBack.Kind(), VALUE_ARRAY);
    // The missing array record likewise returns as a real array of length 0, so pArray can be
    // dereferenced.
    EXPECT_EQ(arrayBack.pArray->m_Length, 0);
    RValue refBack = Unpack(cases[3].bytes);
    EXPECT_EQ(refBack.v64, ref.v64);
}

TEST_F(RollbackStateValue, MalformedInputRaisesAndNeverReadsPastTheEnd)
{
    std::vector<uint8_t> good;
    {
        RValue v;
        KXObjectBase* s = NewStruct(&v);
        s->SetMemberString("t", "text", 0);
        good = Rollback_PackValue(v);
    }
    // Every cut of a good record is refused.
    for (size_t n = 0; n < good.size(); ++n)
    {
        std::string error;
        Unpack(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)), &error);
        EXPECT_FALSE(error.empty()) << n;
    }
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    };
    // An object record starts with three 4-byte little-endian words (value kind, null flag, object
    // kind), then a 1-byte reference kind and a 4-byte id. In "unknown ref id", reference kind 1
    // means already seen, and id 5 was never introduced. "huge array" has kind 2, a new reference
    // 0 and the length 0x7FFFFFFF with no element bytes after it.
    const Case cases[] = {
        {"unknown kind", {4, 0, 0, 0}, "Invalid RValue in deserialisation."},
        {"constructed struct", {6, 0, 0, 0, 0, 0, 0, 0, 29, 0, 0, 0, 0, 0, 0, 0, 0}, "No idea how to create OBJECT_KIND=29."},
        {"bad reference kind", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, "Invalid ReferenceKind 9 (malformed input?)."},
        {"unknown ref id", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5, 0, 0, 0}, "RefID 5 has no object (malformed input?)."},
        {"huge array", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}, "Invalid RValue in deserialisation."},
    };
    for (const Case& c : cases)
    {
        std::string error;
        Unpack(c.bytes, &error);
        // The whole message is compared, so each record must fail at its intended check and not
        // merely somewhere.
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST_F(RollbackStateValue, UnsupportedKindRaisesAfterItsKindWord)
{
    RValue vec;
    vec.kind = VALUE_VEC3;
    vec.v64 = 0;
    RollbackSerializeContext context({});
    RollbackWriter out;
    std::string error;
    try
    {
        // Calls the serializer with its own writer because Rollback_PackValue returns its bytes
        // only on success. Here the bytes written before the raise must stay visible: the kind
        // word 4 and nothing more.
        Rollback_SerializeValue(context, out, nullptr, vec);
    }
    catch (const ScriptErrorRaised& e)
    {
        error = e.what();
    }
    EXPECT_EQ(error, "Can't serialize RValue with kind=4 (vec3).");
    EXPECT_EQ(out.bytes, (std::vector<uint8_t>{4, 0, 0, 0}));
}

TEST_F(RollbackStateValue, MethodsAndAnimationCurvesRoundTrip)
{
    int32_t methodId = -1;
    // Built-ins live in a process-wide table that another test may already have filled, so they
    // are registered only when "method" is not found.
    if (!Function_Find("method", &methodId))
    {
        Method_RegisterBuiltins();
        ASSERT_TRUE(Function_Find("method", &methodId));
    }
    RValue holderValue;
    KXObjectBase* holder = NewStruct(&holderValue);
    KXObjectBase* target = NewStruct();
    target->SetMemberReal("hp", 3, 0);
    // A method bound to a struct that the holder also keeps: one struct again.
    RValue args[2] = {Object(target), RValue(double(methodId))};
    RValue method;
    // The function being bound is "method" itself, simply because its index is at hand. The bound
    // method is never called; only its index and bound struct are compared.
    Function_CallByIndex(methodId, method, nullptr, nullptr, 2, args);
    ASSERT_EQ(method.Kind(), VALUE_OBJECT);
    holder->SetMemberRValue("m", &method, 0);
    holder->SetMemberRValue("t", &args[0], 0);

    CAnimCurve* curve = AnimCurve_Alloc();
    ASSERT_NE(curve, nullptr);
    GC_AddToRootContainer(curve);
    m_rooted.push_back(curve);
    curve->m_name = new char[6]{'c', 'u', 'r', 'v', 'e', 0};
    // Each part hangs from the rooted curve, through the write barrier, before
    // the next is made: making one may collect, as the loader knows.
    auto* channel = new CAnimCurveChannel();
    curve->m_channels.push_back(channel);
    GC_WriteBarrier(curve, channel);
    channel->m_name = new char[2]{'x', 0};
    channel->m_type = 2;
    channel->m_iterations = 8;
    // Makes the points (0, 0) and (1, 5). These values and 0.25 are exact in binary, so the checks
    // below can compare floats for equality.
    for (float x : {0.0f, 1.0f})
    {
        auto* point = new CCurvePoint();
        point->m_x = x;
        point->m_value = x * 5;
        point->m_outDy = 0.25f;
        channel->m_points.push_back(point);
        GC_WriteBarrier(channel, point);
    }
    RValue curveValue = Object(curve);
    holder->SetMemberRValue("c", &curveValue, 0);

    std::vector<uint8_t> bytes = Rollback_PackValue(holderValue);
    std::string error;
    RValue back = Unpack(bytes, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(back.Kind(), VALUE_OBJECT);
    RValue* m = back.pObj->FindMember("m");
    RValue* t = back.pObj->FindMember("t");
    RValue* c = back.pObj->FindMember("c");
    ASSERT_TRUE(m && t && c);
    ASSERT_EQ(m->pObj->m_kind, OBJECT_KIND_SCRIPTREF);
    auto* readMethod = static_cast<CScriptRef*>(m->pObj);
    EXPECT_EQ(Method_GetFunctionIndex(readMethod),
              Method_GetFunctionIndex(static_cast<CScriptRef*>(method.pObj)));
    // The struct bound inside the method and the holder's member "t" must be one object again, and
    // the next check makes sure it is a copy, not the original target.
    EXPECT_EQ(readMethod->m_boundSelf.pObj, t->pObj);
    EXPECT_NE(t->pObj, target);
    ASSERT_EQ(c->pObj->m_kind, OBJECT_KIND_ANIMCURVE);
    auto* readCurve = static_cast<CAnimCurve*>(c->pObj);
    EXPECT_STREQ(readCurve->m_name, "curve");
    ASSERT_EQ(readCurve->m_channels.size(), 1u);
    EXPECT_STREQ(readCurve->m_channels[0]->m_name, "x");
    EXPECT_EQ(readCurve->m_channels[0]->m_type, 2);
    EXPECT_EQ(readCurve->m_channels[0]->m_iterations, 8);
    ASSERT_EQ(readCurve->m_channels[0]->m_points.size(), 2u);
    EXPECT_EQ(readCurve->m_channels[0]->m_points[1]->m_value, 5.0f);
    EXPECT_EQ(readCurve->m_channels[0]->m_points[1]->m_outDy, 0.25f);
    // The writer and reader agree on every field: the copy packs the same.
    EXPECT_EQ(Rollback_PackValue(back), bytes);
    // Every cut of the record is refused with an error, never read past.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        std::string cutError;
        Unpack(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)), &cutError);
        EXPECT_FALSE(cutError.empty()) << cut;
    }
}
} // namespace
