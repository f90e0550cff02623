/*
 * Checks that one instance's record can be written and read back into a different instance. Write
 * serialises an instance with itself as the whole saved list, and Read applies the bytes to
 * another instance and insists that they are used up exactly. The tests cover a full round trip, a
 * record without path data and a record that is cut short.
 */
#include "multiplayer/Rollback_State.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Instance.h"
#include "Files/Runner/Header.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class RollbackStateInstance : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!g_pGlobal) ObjectModel_CreateGlobal(); // the root container the fixtures use
        g_Header.newByteCode = true;
    }
    void TearDown() override
    {
        for (CInstance* i : m_made)
            GC_RemoveFromRootContainer(i);
    }
    // The root container keeps the instance from being collected while a test holds a bare pointer
    // to it; TearDown releases it.
    CInstance* Make(int32_t id)
    {
        auto* inst = new CInstance(0, 0, id, -1, false);
        GC_AddToRootContainer(inst);
        m_made.push_back(inst);
        return inst;
    }
    static std::vector<uint8_t> Write(CInstance* instance)
    {
        // The saved list has to contain the instance, so that a reference to itself can be written
        // in a form that fits whichever instance reads the record.
        RollbackSerializeContext context({instance});
        RollbackWriter out;
        EXPECT_TRUE(Rollback_SerializeInstance(context, out, instance));
        return out.bytes;
    }
    static void Read(const std::vector<uint8_t>& bytes, CInstance* into)
    {
        DataReader in(bytes.data(), bytes.size());
        RollbackDeserializeContext context;
        size_t pos = 0;
        EXPECT_TRUE(Rollback_DeserializeInstance(context, in, pos, into));
        // Reader and writer must agree on the length, or whatever follows a record in a longer
        // state would be read from the wrong place.
        EXPECT_EQ(pos, bytes.size());
    }
    std::vector<CInstance*> m_made;
};

TEST_F(RollbackStateInstance, FieldsVariablesAndSelfReferenceRoundTrip)
{
    CInstance* a = Make(100200);
    // The coordinates and the angle are exact in float, so the checks below can use plain
    // equality.
    a->m_x = 12.5f;
    a->m_y = -3;
    a->m_imageAngle = 30;
    a->m_imageBlend = 0x123456;
    a->m_alarm[3] = 17;
    a->m_instanceFlags |= INST_PERSISTENT | INST_SOLID | INST_MANAGED | INST_IN_TREE;
    a->PathTimeline().pathIndex = 2;
    a->PathTimeline().timelineSpeed = 3;
    a->m_mouseOver = 5;
    a->m_depth = -100;
    a->SetMemberReal("hp", 42, 0);
    RValue self;
    self.kind = VALUE_OBJECT;
    self.flags = 0;
    // Points at a itself. Read into b it must become b, not a pointer back to a.
    self.pObj = a;
    a->SetMemberRValue("me", &self, 0);

    std::vector<uint8_t> bytes = Write(a);
    CInstance* b = Make(100201);
    // Set on the target alone, to show that reading the flags does not simply overwrite them.
    b->m_instanceFlags |= INST_ON_LAYER;
    Read(bytes, b);
    EXPECT_EQ(b->m_id, 100201); // the record does not carry the id
    EXPECT_EQ(b->m_x, 12.5f);
    EXPECT_EQ(b->m_y, -3.0f);
    EXPECT_EQ(b->m_imageAngle, 30.0f);
    EXPECT_EQ(b->m_imageBlend, 0x123456u);
    EXPECT_EQ(b->m_alarm[3], 17);
    EXPECT_EQ(b->m_depth, -100.0f);
    EXPECT_EQ(b->m_mouseOver, 5);
    ASSERT_NE(b->m_pPathTimeline, nullptr);
    EXPECT_EQ(b->m_pPathTimeline->pathIndex, 2);
    EXPECT_EQ(b->m_pPathTimeline->timelineSpeed, 3.0f);
    EXPECT_TRUE(b->m_instanceFlags & INST_PERSISTENT);
    EXPECT_TRUE(b->m_instanceFlags & INST_ON_LAYER); // kept from the instance
    EXPECT_FALSE(b->m_instanceFlags & INST_IN_TREE); // never taken from the stream
    EXPECT_EQ(RValue_AsReal(b->FindMember("hp")), 42.0);
    EXPECT_EQ(b->FindMember("me")->pObj, b); // its own instance again

    // Written again, the copy gives the same record.
    b->m_instanceFlags &= ~static_cast<uint32_t>(INST_ON_LAYER);
    EXPECT_EQ(Write(b), bytes);
}

TEST_F(RollbackStateInstance, RecordWithoutPathKeepsTheInstancesOwn)
{
    // a never calls PathTimeline, so its record carries no path data; reading it must neither
    // remove nor reset what b already has.
    CInstance* a = Make(100210);
    std::vector<uint8_t> bytes = Write(a);
    CInstance* b = Make(100211);
    b->PathTimeline().pathIndex = 4;
    Read(bytes, b);
    ASSERT_NE(b->m_pPathTimeline, nullptr);
    EXPECT_EQ(b->m_pPathTimeline->pathIndex, 4);
}

TEST_F(RollbackStateInstance, CutRecordChangesNothing)
{
    CInstance* a = Make(100220);
    a->m_x = 99;
    std::vector<uint8_t> bytes = Write(a);
    // Too short for the whole record, so the reader runs out and throws. b must keep its x of 1
    // and not take the 99 from the record.
    bytes.resize(40);
    CInstance* b = Make(100221);
    b->m_x = 1;
    DataReader in(bytes.data(), bytes.size());
    RollbackDeserializeContext context;
    size_t pos = 0;
    EXPECT_ANY_THROW(Rollback_DeserializeInstance(context, in, pos, b));
    EXPECT_EQ(b->m_x, 1.0f);
}
} // namespace
