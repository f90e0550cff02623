// Loading a saved state into a room: instances made since the save go,
// instances that are gone come back (and references follow them), a load
// without the id list makes every saved instance anew; and the destroy of a
// managed instance while rollback runs only marks it.
#include "Object/ObjectTestSupport.h"

#include "multiplayer/Rollback.h"
#include "multiplayer/Rollback_Input.h"
#include "multiplayer/Rollback_Listener.h"
#include "multiplayer/Rollback_State.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/IO/DataReader.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"

#include <string>
#include <vector>

namespace
{
// Indexes into the object list built in SetUp, so the order there must match these numbers.
constexpr int32_t kManaged = 0;
constexpr int32_t kPlain = 1;

class RollbackStateLoad : public ObjectTest::Fixture
{
  protected:
    void SetUp() override
    {
        ObjectTest::Fixture::SetUp();
        g_Header.newByteCode = true;
        DataFile::ObjectDef managed;
        managed.name = "oManaged";
        managed.managed = true;
        // Clean Up is given code 1, the number that ObjectTest::Codes is expected to return for an
        // instance removed by a load.
        managed.events = {{EV_CLEANUP, 0, 1}};
        DataFile::ObjectDef plain;
        plain.name = "oPlain";
        std::vector<std::optional<DataFile::ObjectDef>> o = {managed, plain};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        room = UseRoom();
    }
    void TearDown() override
    {
        // Both settings are global and would carry over into the next test.
        Run_SetRollbackRunning(false);
        Run_SetCurrentFrame(0);
        ObjectTest::Fixture::TearDown();
    }
    struct Saved
    {
        std::vector<uint8_t> bytes;
        std::vector<int32_t> ids; // without the count
    };
    static Saved Save()
    {
        RollbackWriter out;
        std::vector<int32_t> idList;
        EXPECT_TRUE(Rollback_SaveState(out, idList));
        // The saver puts the count in front of the ids, while Rollback_LoadState is handed the ids
        // alone, so the first entry is dropped.
        return {out.bytes, std::vector<int32_t>(idList.begin() + 1, idList.end())};
    }
    static bool Restore(const Saved& saved, bool withIds)
    {
        DataReader in(saved.bytes.data(), saved.bytes.size());
        size_t pos = 0;
        // A null list is a case of its own: the loader then cannot match saved records to living
        // instances.
        return Rollback_LoadState(in, pos, withIds ? &saved.ids : nullptr);
    }
    // Stores the target's id and not a pointer, so the reference would go stale once the target is
    // replaced by an instance with another id; the load has to rewrite it.
    static void SetRef(CInstance* owner, const char* name, CInstance* target)
    {
        RValue ref;
        RValue_SetRef(&ref, target->m_id, REFTYPE_INSTANCE);
        owner->SetMemberRValue(name, &ref, 0);
    }
    // Follows the active list alone, so sleeping instances do not appear, and passes over
    // instances marked dead that are still linked in.
    static std::vector<CInstance*> LiveManaged(CRoom* room)
    {
        std::vector<CInstance*> out;
        for (CInstance* i = room->m_active.head; i; i = i->m_pNext)
            if ((i->m_instanceFlags & INST_MANAGED) && !(i->m_instanceFlags & INST_DEAD)) out.push_back(i);
        return out;
    }
    CRoom* room = nullptr;
};

TEST_F(RollbackStateLoad, MadeSinceTheSaveGoesAndGoneComesBackWithItsReferences)
{
    CInstance* a = room->AddNewInstance(10, 0, kManaged);
    CInstance* b = room->AddNewInstance(20, 0, kManaged);
    // Must stay out of the saved ids and be left alone by the load, although it is not in the
    // state.
    CInstance* unmanaged = room->AddNewInstance(30, 0, kPlain);
    // a holds b in two ways, by id here and by object pointer in holder, and the load has to
    // redirect both.
    SetRef(a, "friend", b);
    RValue asObject;
    asObject.kind = VALUE_OBJECT;
    asObject.flags = 0;
    asObject.pObj = b;
    a->SetMemberRValue("holder", &asObject, 0); // an instance as an object value
    b->SetMemberReal("hp", 7, 0);
    b->m_instanceFlags &= ~INST_VISIBLE; // made invisible by the game, unlike its object
    Saved saved = Save();
    ASSERT_EQ(saved.ids, (std::vector<int32_t>{a->m_id, b->m_id}));

    a->m_x = 99;
    // Taken now because b is not to be read once it has been removed.
    const int32_t oldB = b->m_id;
    room->RemoveInstance(b, true, true, true); // gone for good
    // Made after the save and so missing from the saved ids, which is why the load has to remove
    // it.
    CInstance* later = room->AddNewInstance(40, 0, kManaged);
    // Emptied so that the calls checked below are the ones made during the load.
    ObjectTest::g_Calls.clear();
    ASSERT_TRUE(Restore(saved, true));

    // a is still alive and is updated in place: its x goes from 99 back to the saved 10.
    EXPECT_EQ(a->m_x, 10.0f);
    EXPECT_TRUE(later->m_instanceFlags & INST_DEAD);
    EXPECT_EQ(ObjectTest::Codes(later), std::vector<int>{1}); // its Clean Up, no Destroy
    EXPECT_FALSE(unmanaged->m_instanceFlags & INST_DEAD);
    std::vector<CInstance*> live = LiveManaged(room);
    ASSERT_EQ(live.size(), 2u);
    // Saved order is kept, so the second live instance is the new b. It has a new id but the saved
    // object, position, flags and variables.
    CInstance* again = live[1];
    EXPECT_NE(again->m_id, oldB);
    EXPECT_EQ(again->m_objectIndex, kManaged);
    EXPECT_EQ(again->m_x, 20.0f);
    EXPECT_FALSE(again->m_instanceFlags & INST_VISIBLE); // the saved flags win over the object's
    RValue* hp = again->FindMember("hp");
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(RValue_AsReal(hp), 7.0);
    RValue* ref = a->FindMember("friend");
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->v32, again->m_id);
    RValue* holder = a->FindMember("holder");
    ASSERT_NE(holder, nullptr);
    // The old pointer led to the removed b, so leaving it as it was would give a a dangling
    // reference.
    EXPECT_EQ(holder->pObj, again);
}

TEST_F(RollbackStateLoad, DestroyMarkedByTheLoadedFrameIsLeftAlone)
{
    CInstance* a = room->AddNewInstance(10, 0, kManaged);
    Run_SetRollbackRunning(true);
    Run_SetCurrentFrame(4);
    // doomed is made after this save, so its id is not in the list and the load would normally
    // treat it as a newcomer and mark it dead.
    Saved saved = Save();
    CInstance* doomed = room->AddNewInstance(20, 0, kManaged);
    // While rollback runs a managed destroy only marks, once, with the frame.
    ASSERT_TRUE(Instance_Destroy(doomed, true, false));
    Run_SetCurrentFrame(5);
    // A second request succeeds but changes nothing: the frame stays 4, not 5, and the event flag
    // set by the first call stays although this one passes false.
    ASSERT_TRUE(Instance_Destroy(doomed, false, false));
    EXPECT_EQ(doomed->m_instanceFlags & (INST_DEAD | INST_ROLLBACK_DESTROY | INST_ROLLBACK_DESTROY_EVENT),
              uint32_t(INST_ROLLBACK_DESTROY | INST_ROLLBACK_DESTROY_EVENT));
    EXPECT_EQ(doomed->m_rollbackDestroyFrame, 4);
    // Loading frame 4 keeps a destroy asked for at frame 4.
    Run_SetCurrentFrame(4);
    ASSERT_TRUE(Restore(saved, true));
    // The mark from frame 4 stands because frame 4 is the one being loaded, so the instance is
    // left waiting for its destroy.
    EXPECT_FALSE(doomed->m_instanceFlags & INST_DEAD);
    EXPECT_TRUE(doomed->m_instanceFlags & INST_ROLLBACK_DESTROY);
    EXPECT_FALSE(a->m_instanceFlags & INST_DEAD);
}

TEST_F(RollbackStateLoad, WithoutTheIdListEverySavedInstanceIsMadeAnew)
{
    CInstance* a = room->AddNewInstance(10, 0, kManaged);
    CInstance* b = room->AddNewInstance(20, 0, kManaged);
    SetRef(a, "friend", b);
    Saved saved = Save();
    // Emptied first, so the two instances found afterwards must have come from the load.
    room->RemoveManagedInstances();
    ASSERT_TRUE(LiveManaged(room).empty());
    ASSERT_TRUE(Restore(saved, false));
    std::vector<CInstance*> live = LiveManaged(room);
    ASSERT_EQ(live.size(), 2u);
    // The x values tell the new instances apart, as their ids are not known beforehand: 10 was a
    // and 20 was b.
    EXPECT_EQ(live[0]->m_x, 10.0f);
    EXPECT_EQ(live[1]->m_x, 20.0f);
    EXPECT_EQ(live[1]->m_objectIndex, kManaged);
    // The saved position of b names the new b.
    RValue* ref = live[0]->FindMember("friend");
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->v32, live[1]->m_id);
}

TEST_F(RollbackStateLoad, SleepingInstancesAreSavedAndComeBackAsleep)
{
    CInstance* awake = room->AddNewInstance(10, 0, kManaged);
    CInstance* asleep = room->AddNewInstance(20, 0, kManaged);
    asleep->m_instanceFlags |= INST_DEACTIVATED;
    // The flag alone does not move the instance; the change is queued here and the flush puts it
    // on the inactive list.
    Run_AddActivationChange(asleep);
    Run_FlushActivation();
    ASSERT_TRUE(asleep->m_instanceFlags & INST_IN_INACTIVE_LIST);
    Saved saved = Save();
    // Sleeping instances are part of the state too, listed here after the one that is awake.
    EXPECT_EQ(saved.ids, (std::vector<int32_t>{awake->m_id, asleep->m_id}));

    // Without the id list the room's managed instances, asleep or not, give
    // way to the saved ones, which sleep where they slept.
    room->RemoveManagedInstances();
    ASSERT_TRUE(Restore(saved, false));
    std::vector<CInstance*> live = LiveManaged(room);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->m_x, 10.0f);
    std::vector<CInstance*> sleeping;
    // Managed instances that sleep are linked here and not in the active list, so LiveManaged
    // cannot find them.
    for (CInstance* i = room->m_deactivated.head; i; i = i->m_pNext)
        if (i->m_instanceFlags & INST_MANAGED) sleeping.push_back(i);
    ASSERT_EQ(sleeping.size(), 1u);
    EXPECT_EQ(sleeping[0]->m_x, 20.0f);
    EXPECT_EQ(sleeping[0]->m_objectIndex, kManaged);
    // Both bits must be back: the state of being asleep and the membership of the inactive list
    // that goes with it.
    EXPECT_EQ(sleeping[0]->m_instanceFlags & (INST_DEACTIVATED | INST_IN_INACTIVE_LIST),
              uint32_t(INST_DEACTIVATED | INST_IN_INACTIVE_LIST));
}

TEST_F(RollbackStateLoad, ManagedInstancesAreLockedWhileTheLockIsHeld)
{
    CInstance* a = room->AddNewInstance(10, 0, kManaged);
    std::string error;
    {
        // The lock ends with this scope, after the exception has been caught, so the count is 0
        // again below. The text given here is not the one raised: the failed destroy has a message
        // of its own.
        RollbackReadOnlyScope lock("Managed object can't be changed during the draw event");
        try
        {
            Instance_Destroy(a, true, false);
        }
        catch (const ScriptErrorRaised& e)
        {
            error = e.what();
        }
    }
    EXPECT_EQ(error,
              "Unable to destroy managed object during draw or destroy event and before the rollback start event.");
    EXPECT_FALSE(a->m_instanceFlags & INST_DEAD);
    EXPECT_EQ(Rollback_ReadOnlyCount(), 0);
}

TEST_F(RollbackStateLoad, GameRunningEventStartsManagedImagesAtTheFrame)
{
    CInstance* managed = room->AddNewInstance(0, 0, kManaged);
    CInstance* plain = room->AddNewInstance(0, 0, kPlain);
    managed->m_imageIndex = 3;
    plain->m_imageIndex = 3;
    // A reference to shared state, so the values set here are what the listener sees, and they
    // must be cleared at the end.
    RollbackState& s = Rollback_State();
    s.sessionKind = 0;
    s.players = 1;
    s.localPlayer = 0;
    s.currentFrame = 9;
    SessionEvent running;
    running.code = SESSION_EVENT_RUNNING;
    Rollback_Listener().OnEvent(&running);
    // The event resets the image of the managed instance and leaves the plain one at 3; it also
    // makes the session's frame 9 the runner's current frame.
    EXPECT_EQ(managed->m_imageIndex, 0.0f);
    EXPECT_EQ(plain->m_imageIndex, 3.0f);
    EXPECT_EQ(Run_GetCurrentFrame(), 9);
    EXPECT_TRUE(s.gameRunning);

    // A player who joins needs a layer to put the object on.
    SessionEvent joined;
    joined.code = SESSION_EVENT_PLAYER_JOINED;
    joined.SetField(4, 1);
    std::string error;
    try
    {
        // No layer is available for the new player's object in this test, so the event ends in a
        // script error, caught here to compare its text.
        Rollback_Listener().OnEvent(&joined);
    }
    catch (const ScriptErrorRaised& e)
    {
        error = e.what();
    }
    EXPECT_EQ(error, "Could not get the layer to create players. You should pass layer name to the "
                     "rollback_define_player function or create Instances layer.");
    Rollback_ClearInputs();
    // Assigning through the reference resets the shared state itself, so that later tests do not
    // find a running game.
    s = RollbackState{};
}

TEST(RollbackBlocks, CompressedBlocksComeBackWhole)
{
    // A pattern that repeats after 7 bytes, so compression is sure to have something to gain.
    std::vector<uint8_t> block(3000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i % 7);
    OVSessionListener& listener = Rollback_Listener();
    uint8_t* packed = nullptr;
    int32_t packedSize = 0;
    ASSERT_TRUE(listener.CompressBlock(block.data(), int32_t(block.size()), &packed, &packedSize));
    EXPECT_LT(packedSize, int32_t(block.size()));
    uint8_t* back = nullptr;
    int32_t backSize = 0;
    ASSERT_TRUE(listener.DecompressBlock(packed, packedSize, &back, &backSize));
    EXPECT_EQ(std::vector<uint8_t>(back, back + backSize), block);
    // Both blocks were handed out by the listener, so they go back through it and not through
    // delete.
    listener.FreeBlock(packed);
    listener.FreeBlock(back);
    // Damage and empty blocks are refused.
    uint8_t junk[4] = {1, 2, 3, 4};
    // back was freed above and is not read again; these two calls are judged by their result
    // alone.
    EXPECT_FALSE(listener.DecompressBlock(junk, 4, &back, &backSize));
    EXPECT_FALSE(listener.CompressBlock(nullptr, 0, &back, &backSize));
}

TEST_F(RollbackStateLoad, ManagedInstancesRefuseReferencesToUnmanagedOnes)
{
    CInstance* managed = room->AddNewInstance(0, 0, kManaged);
    CInstance* plain = room->AddNewInstance(0, 0, kPlain);
    CInstance* other = room->AddNewInstance(0, 0, kManaged);
    RValue toPlain, toManaged;
    RValue_SetRef(&toPlain, plain->m_id, REFTYPE_INSTANCE);
    RValue_SetRef(&toManaged, other->m_id, REFTYPE_INSTANCE);
    // The name is resolved once, and ARRAY_INDEX_NONE below makes the write go to the variable
    // itself and not to an array element.
    const int32_t slot = Variable_GetSlot("target");
    // Returns the script error's text, or an empty string if the write went through, so one
    // comparison covers both outcomes.
    auto write = [&](CInstance* into, const RValue& value)
    {
        try
        {
            Variable_SetOnObject(into, slot, ARRAY_INDEX_NONE, &value);
        }
        catch (const ScriptErrorRaised& e)
        {
            return std::string(e.what());
        }
        return std::string();
    };
    // Outside a rollback game anything goes.
    EXPECT_EQ(write(managed, toPlain), "");
    // The check depends on this global mark: the write that passed a moment ago now fails. It is
    // taken off again at the end for the tests that follow.
    Run_MarkRollbackGame();
    EXPECT_EQ(write(managed, toPlain),
              "Writing reference to unmanaged object 'oPlain' to variable 'target' in managed object 'oManaged'.");
    // The refusal needs both a managed owner and an unmanaged target, so changing either of them
    // lets the write through.
    EXPECT_EQ(write(managed, toManaged), "");
    EXPECT_EQ(write(plain, toPlain), "");
    Run_UnmarkRollbackGame();
}
} // namespace
