// The instance save record: a round trip, and damaged records refused
// before anything changes.
#include "ObjectTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Variable/Variable.h"

#include <cstring>
#include <functional>
#include <string>

using namespace ObjectTest;
using DataFile::ObjectDef;

namespace
{
class InstanceSave : public Fixture
{
  protected:
    // The two objects take indices 0 and 1: instances are saved as object 0 and usually loaded
    // into one of object 1, so a restored object index can be told from an untouched one. The
    // slots are looked up by name once and kept, since records name members by these ids.
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(2);
        o[0] = ObjectDef{};
        o[0]->name = "oSaved";
        o[1] = ObjectDef{};
        o[1]->name = "oOther";
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        m_hp = Variable_GetSlot("save_hp");
        m_name = Variable_GetSlot("save_name");
        m_list = Variable_GetSlot("save_list");
        m_cycle = Variable_GetSlot("save_cycle");
    }
    // Arrays under construction are kept from the collector.
    static void Root(const RValue& array)
    {
        // The collector works on the array's holder object, not on the RValue, so the holder is
        // what gets rooted.
        GC_AddToRootContainer(reinterpret_cast<KXObjectBase*>(array.pArray->m_pHolder));
    }
    static CInstance* Make(float x, float y, int32_t id, int32_t object)
    {
        // The instance is created outside any room, so the root container is what keeps it from
        // being collected during a test.
        auto* inst = new CInstance(x, y, id, object, false);
        GC_AddToRootContainer(inst);
        return inst;
    }
    // The saved bytes of a filled-in instance.
    std::vector<uint8_t> Saved()
    {
        CInstance* a = Make(12.5f, -3, 100123, 0);
        a->m_imageAngle = 30;
        a->m_imageBlend = 0x123456;
        a->SetAlarm(3, 17);
        a->m_instanceFlags |= INST_PERSISTENT | INST_SOLID;
        // The path and timeline setters give the instance its path record. Without one the record
        // flag would be 0 and kMembersAt would point to the wrong place.
        a->SetPathIndex(2);
        a->SetPathPosition(0.25f);
        a->SetTimelineSpeed(3);
        a->m_layer = 7;
        RValue hp{42.0};
        Value_AssignCopy(a->FindOrAddSlotInMap(m_hp), &hp);
        RValue name;
        RValue_SetString(&name, "hero");
        Value_AssignCopy(a->FindOrAddSlotInMap(m_name), &name);
        RValue inner;
        RValue_SetArray(&inner, Array_Create());
        Root(inner);
        // Only element 1 of the inner array is given a value, so the round trip has to keep an
        // element's position as well as its content.
        RValueArray_Resize(inner.pArray, 2);
        RValueArray_Item(inner.pArray, 1)->val = 9;
        RValue outer;
        RValue_SetArray(&outer, Array_Create());
        Root(outer);
        RValueArray_Resize(outer.pArray, 2);
        Value_AssignCopy(RValueArray_Item(outer.pArray, 0), &inner);
        Value_AssignCopy(a->FindOrAddSlotInMap(m_list), &outer);
        // An array holding itself is cut off instead of recursing for ever.
        RValue cycle;
        RValue_SetArray(&cycle, Array_Create());
        Root(cycle);
        // The resize comes first because element 0 must exist before the array can be stored in
        // it.
        RValueArray_Resize(cycle.pArray, 1);
        Value_AssignCopy(RValueArray_Item(cycle.pArray, 0), &cycle);
        Value_AssignCopy(a->FindOrAddSlotInMap(m_cycle), &cycle);
        Buffer_Standard b(64, BUFFER_GROW, 1);
        a->Serialise(&b);
        // Only the used bytes are copied, not the whole grown allocation, and the copy outlives
        // the local buffer.
        return std::vector<uint8_t>(b.Data(), b.Data() + b.UsedSize());
    }
    // The caller owns the returned buffer; the tests hold it in a unique_ptr.
    static Buffer_Standard* Into(const std::vector<uint8_t>& bytes)
    {
        auto* b = new Buffer_Standard(int32_t(bytes.size()) + 1, BUFFER_GROW, 1);
        b->WriteBytes(bytes.data(), 1, int32_t(bytes.size()));
        // Writing leaves the position behind the bytes, so it is put back to the record's first
        // byte for Deserialise.
        b->Seek(0, 0);
        return b;
    }
    int32_t m_hp = -1, m_name = -1, m_list = -1, m_cycle = -1;
};

// Where the member count lies in a record with a path record: the fixed
// fields, the record flag and its 13 values, the layer id.
constexpr size_t kMembersAt = (43 + 1 + 13 + 1) * 4;
} // namespace

TEST_F(InstanceSave, RoundTripRestoresFieldsRecordAndMembers)
{
    const std::vector<uint8_t> bytes = Saved();
    std::unique_ptr<Buffer_Standard> b(Into(bytes));
    // Position, id and object all differ from the saved ones, so each match below must come from
    // the record.
    CInstance* c = Make(0, 0, 100999, 1);
    c->m_instanceFlags |= INST_ON_LAYER;
    ASSERT_TRUE(c->Deserialise(b.get(), false));
    // The load must consume exactly the record, neither leaving bytes nor reading beyond them.
    EXPECT_EQ(b->Position(), int32_t(bytes.size()));
    EXPECT_EQ(c->m_id, 100123);
    EXPECT_EQ(c->m_objectIndex, 0);
    EXPECT_FLOAT_EQ(c->m_x, 12.5f);
    EXPECT_FLOAT_EQ(c->m_imageAngle, 30);
    EXPECT_EQ(c->m_imageBlend, 0x123456u);
    EXPECT_EQ(c->GetAlarm(3), 17);
    EXPECT_TRUE(c->m_instanceFlags & INST_PERSISTENT);
    EXPECT_TRUE(c->m_instanceFlags & INST_SOLID);
    EXPECT_TRUE(c->m_instanceFlags & INST_ON_LAYER); // the current on-layer bit stays
    ASSERT_NE(c->PathTimelineIfAny(), nullptr);
    EXPECT_EQ(c->PathTimelineIfAny()->pathIndex, 2);
    EXPECT_FLOAT_EQ(c->PathTimelineIfAny()->pathPosition, 0.25f);
    EXPECT_FLOAT_EQ(c->PathTimelineIfAny()->timelineSpeed, 3);
    EXPECT_EQ(c->m_layer, 7);
    EXPECT_EQ(c->FindOrAddSlotInMap(m_hp)->val, 42);
    const RValue* name = c->FindOrAddSlotInMap(m_name);
    ASSERT_EQ(name->Kind(), VALUE_STRING);
    EXPECT_STREQ(name->pString->Text(), "hero");
    const RValue* list = c->FindOrAddSlotInMap(m_list);
    ASSERT_EQ(list->Kind(), VALUE_ARRAY);
    const RValue* inner = RValueArray_Item(list->pArray, 0);
    ASSERT_EQ(inner->Kind(), VALUE_ARRAY);
    EXPECT_EQ(RValueArray_Item(inner->pArray, 1)->val, 9);
    const RValue* cycle = c->FindOrAddSlotInMap(m_cycle);
    int32_t depth = 0;
    // The limit of 1000 ends the loop should the loaded array still contain itself.
    while (cycle->Kind() == VALUE_ARRAY && depth < 1000)
    {
        cycle = RValueArray_Item(cycle->pArray, 0);
        ++depth;
    }
    EXPECT_EQ(cycle->Kind(), VALUE_UNDEFINED);
    // Each pass steps through one array: 64 nested arrays come back, and the element of the last
    // one is undefined.
    EXPECT_EQ(depth, 64);

    // Without a path record the flag is 0 and no record values follow.
    CInstance* plain = Make(1, 2, 100500, 0);
    Buffer_Standard out(64, BUFFER_GROW, 1);
    plain->Serialise(&out);
    int32_t flag;
    // The flag follows 43 four-byte fields, at byte 172.
    std::memcpy(&flag, out.Data() + 43 * 4, 4);
    EXPECT_EQ(flag, 0);
    // 46 values of four bytes make 184 bytes: the fixed fields, the flag, the layer id and a
    // member count of 0.
    EXPECT_EQ(out.UsedSize(), (43 + 1 + 1 + 1) * 4);
}

TEST_F(InstanceSave, DamagedRecordsAreRefusedWithoutChange)
{
    const std::vector<uint8_t> good = Saved();
    const size_t members = kMembersAt;
    auto put = [](std::vector<uint8_t>& v, size_t at, uint32_t value) { DataReader::StoreU32(&v[at], value); };
    // The first member: id at members + 4, kind at members + 8.
    struct Case
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Each entry damages one thing in an otherwise valid record. Cutting 3 bytes off the end
    // leaves everything before the last member intact, so a loader that applied fields as it read
    // them would be caught. 0xFFFFFFFF is -1 when read as a signed count.
    const Case cases[] = {
        {"truncated", [&](std::vector<uint8_t>& v) { v.resize(v.size() - 3); }},
        {"cut inside the fixed fields", [&](std::vector<uint8_t>& v) { v.resize(40); }},
        {"path flag not 0 or 1", [&](std::vector<uint8_t>& v) { put(v, 43 * 4, 7); }},
        {"negative member count", [&](std::vector<uint8_t>& v) { put(v, members, 0xFFFFFFFF); }},
        {"member count past the end", [&](std::vector<uint8_t>& v) { put(v, members, 100000); }},
        {"unknown variable id", [&](std::vector<uint8_t>& v) { put(v, members + 4, 99); }},
        {"unnamed user id", [&](std::vector<uint8_t>& v) { put(v, members + 4, 100000 + 99999); }},
        {"kind out of range", [&](std::vector<uint8_t>& v) { put(v, members + 8, 40); }},
    };
    for (const Case& c : cases)
    {
        // Every case starts from a fresh copy, so damage does not add up.
        std::vector<uint8_t> bad = good;
        c.damage(bad);
        std::unique_ptr<Buffer_Standard> b(Into(bad));
        CInstance* target = Make(5, 6, 100777, 1);
        EXPECT_FALSE(target->Deserialise(b.get(), false)) << c.what;
        // A refused load also puts the buffer back where it started reading.
        EXPECT_EQ(b->Position(), 0) << c.what;
        EXPECT_EQ(target->m_id, 100777) << c.what;
        EXPECT_EQ(target->m_objectIndex, 1) << c.what;
        EXPECT_FLOAT_EQ(target->m_x, 5) << c.what;
        // FindSlotInMap is used here because FindOrAddSlotInMap would create the very slot whose
        // absence is being checked.
        EXPECT_EQ(target->FindSlotInMap(m_hp), nullptr) << c.what;
    }
}

TEST_F(InstanceSave, ArrayLengthsAndDepthAreBounded)
{
    // A record whose one member is an array nested deeper than allowed, and
    // one whose array claims more elements than the bytes could hold.
    auto record = [&](const std::function<void(Buffer_Standard&)>& member)
    {
        CInstance* a = Make(0, 0, 100001, 0);
        Buffer_Standard b(64, BUFFER_GROW, 1);
        a->Serialise(&b);
        std::vector<uint8_t> bytes(b.Data(), b.Data() + b.UsedSize());
        // A fresh instance has no members, so its record ends in a four-byte count of 0. Removing
        // it lets the tail supply a count of 1, the member's id, and then the kind and value
        // written by the callback.
        bytes.resize(bytes.size() - 4); // drop the member count 0
        Buffer_Standard tail(64, BUFFER_GROW, 1);
        RValue one{1.0};
        tail.Write(BUFFER_S32, &one);
        RValue id{double(m_hp)};
        tail.Write(BUFFER_S32, &id);
        member(tail);
        bytes.insert(bytes.end(), tail.Data(), tail.Data() + tail.UsedSize());
        return bytes;
    };
    auto u32 = [](Buffer_Standard& t, double v)
    {
        RValue r{v};
        t.Write(BUFFER_U32, &r);
    };
    const auto deep = record(
        [&](Buffer_Standard& t)
        {
            // Each level is an array of length 1 whose only element is the next level. 100 levels
            // go well past the 64 that a saved cycle comes back with.
            for (int i = 0; i < 100; ++i)
            {
                u32(t, VALUE_ARRAY);
                u32(t, 1);
            }
            // The innermost element is complete, which leaves depth as the only reason to refuse.
            u32(t, VALUE_UNDEFINED);
        });
    const auto huge = record(
        [&](Buffer_Standard& t)
        {
            u32(t, VALUE_ARRAY);
            // The length claims 2147483647 elements and no bytes follow, so it has to be checked
            // against what is left in the buffer before it is believed.
            u32(t, 0x7FFFFFFF);
        });
    // Ten levels ending in the integer 5 must load. This shows that the spliced records are well
    // formed and that the other two are refused for their depth and length.
    const auto fine = record(
        [&](Buffer_Standard& t)
        {
            for (int i = 0; i < 10; ++i)
            {
                u32(t, VALUE_ARRAY);
                u32(t, 1);
            }
            u32(t, VALUE_INT32);
            u32(t, 5);
        });
    for (auto [bytes, ok] : {std::pair{deep, false}, std::pair{huge, false}, std::pair{fine, true}})
    {
        std::unique_ptr<Buffer_Standard> b(Into(bytes));
        CInstance* target = Make(0, 0, 100002, 0);
        EXPECT_EQ(target->Deserialise(b.get(), false), ok);
    }
}
