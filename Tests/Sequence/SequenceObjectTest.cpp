// The sequence object model: defaults and property rules of sequences and
// tracks, the sequence table, the objects a sequence creates and the path hash.
#include "SequenceTestSupport.h"

#include <cstring>

namespace
{
using namespace SequenceTest;

class SequenceObjects : public Fixture
{
  protected:
    // Each pair is a frame and a value, stored as a one-frame key on channel 0. The value is used
    // for instance tracks (object index) and sequence tracks (sequence index), and ignored for
    // other types. The casts rely on TrackKey_Create making the key class that belongs to the same
    // type.
    CSequenceBaseTrack* NewTrack(int32_t type, std::vector<std::pair<float, int32_t>> keys = {})
    {
        CSequenceBaseTrack* t = Keep(SequenceTrack_Create(type));
        for (auto [frame, value] : keys)
        {
            auto* map = new KeyChannelMap(1);
            CTrackKeyBase* k = Keep(TrackKey_Create(type));
            k->m_channel = 0;
            if (type == TRACK_INSTANCE) static_cast<CInstanceTrackKey*>(k)->m_objectIndex = value;
            if (type == TRACK_SEQUENCE) static_cast<CSequenceTrackKey*>(k)->m_sequence = value;
            map->Insert(0, k);
            t->GetKeyframeStore()->AddKeyframe(frame, 1, false, false, map);
        }
        return t;
    }
};

TEST_F(SequenceObjects, ANewSequenceReadsItsDefaults)
{
    CSequence* s = Sequence_Alloc();
    EXPECT_STREQ(s->m_class, "Sequence");
    const struct
    {
        const char* name;
        double value;
    } numbers[] = {{"loopmode", 0},       {"playbackSpeed", 30}, {"playbackSpeedType", 0}, {"length", 0},
                   {"xorigin", 0},        {"yorigin", 0},        {"volume", 1}};
    for (const auto& n : numbers)
        EXPECT_EQ(Num(s, n.name), n.value) << n.name;
    for (const char* list : {"messageEventKeyframes", "momentKeyframes", "tracks"})
    {
        RValue v = Get(s, list);
        ASSERT_EQ(v.Kind(), VALUE_ARRAY) << list;
        EXPECT_EQ(v.pArray->m_Length, 0) << list;
    }
    // An event with no function bound to it reads -1, from the moment the sequence is created.
    EXPECT_EQ(RValue_AsReal(s->FindMember("event_broadcast_message")), -1);
}

TEST_F(SequenceObjects, SettersKeepValuesInRange)
{
    CSequence* s = Sequence_Alloc();
    ConsoleCapture console;
    EXPECT_EQ(Set(s, "loopmode", RValue(2.0)), "");
    // Out-of-range values are not script errors: Set returns an empty string, the property keeps
    // its 2 and a line goes to the debug console. The highest accepted value, 2, is set first so
    // that the later check shows it survived both attempts.
    EXPECT_EQ(Set(s, "loopmode", RValue(3.0)), "");
    EXPECT_EQ(Set(s, "loopmode", RValue(-1.0)), "");
    EXPECT_EQ(Num(s, "loopmode"), 2);
    EXPECT_EQ(console.debug.Text(), "Trying to set loopmode property of sequence to out-of-bounds value 3.000000\n"
                                  "Trying to set loopmode property of sequence to out-of-bounds value -1.000000\n");
    console.debug.Clear();
    EXPECT_EQ(Set(s, "playbackSpeedType", RValue(2.0)), "");
    EXPECT_EQ(console.debug.Text(),
              "Trying to set playbackSpeedType property of sequence to out-of-bounds value 2.000000\n");
    // Length and volume treat a negative value differently from loopmode: they store 0 instead of
    // keeping the old value, and nothing is expected on the console.
    EXPECT_EQ(Set(s, "length", RValue(-5.0)), "");
    EXPECT_EQ(Num(s, "length"), 0);
    EXPECT_EQ(Set(s, "volume", RValue(-1.0)), "");
    EXPECT_EQ(Num(s, "volume"), 0);
    EXPECT_EQ(Set(s, "name", RValue(12.0)), "");
    EXPECT_EQ(Text(s, "name"), "12");
    // The last argument is an array index. Indexing a plain property is an error both when setting
    // and when getting.
    EXPECT_EQ(Set(s, "xorigin", RValue(1.0), 0), "trying to index a property which is not an array");
    std::string error;
    Get(s, "volume", 3, &error);
    EXPECT_EQ(error, "trying to index a property which is not an array");
}

TEST_F(SequenceObjects, TrackListsAndEventKeyframesFromArrays)
{
    CSequence* s = Sequence_Alloc();
    CSequenceBaseTrack* a = NewTrack(TRACK_GROUP);
    CSequenceBaseTrack* b = NewTrack(TRACK_REAL);
    CSequenceBaseTrack* c = NewTrack(TRACK_TEXT);
    // The array is stored back to front: a, b, c reads as c, b, a, so index 2 gives a. Writing
    // back a list that was just read therefore turns the order round.
    EXPECT_EQ(Set(s, "tracks", ArrayOf({Obj(a), Obj(b), Obj(c)})), "");
    EXPECT_EQ(Objects<CSequenceBaseTrack>(Get(s, "tracks")), (std::vector<CSequenceBaseTrack*>{c, b, a}));
    EXPECT_EQ(Get(s, "tracks", 2).pObj, a);
    std::string error;
    Get(s, "tracks", 3, &error);
    EXPECT_EQ(error, "trying to access index 3 from an array with 3 elements");
    // The first entry is a valid track, yet the whole assignment is refused. The check for three
    // tracks below shows that the old list was not touched, not even by the good entry.
    EXPECT_EQ(Set(s, "tracks", ArrayOf({Obj(a), RValue(1.0)})), "Entry 1 in array passed to tracks property is not a track");
    EXPECT_EQ(Set(s, "tracks", ArrayOf({Obj(a)}), 0), "Can't currently set an individual element of the tracks property");
    EXPECT_EQ(Objects(Get(s, "tracks")).size(), 3u);

    Keyframe* kept = nullptr;
    s->m_messageEvents->AddKeyframe(4, 0, false, false, nullptr);
    kept = s->m_messageEvents->At(0);
    // Also refused as a whole, so the list still holds just the original keyframe when it is read
    // back afterwards.
    EXPECT_EQ(Set(s, "messageEventKeyframes", ArrayOf({Obj(kept), RValue(2.0)})),
              "Invalid value found in keyframe array passed to keyframes property");
    EXPECT_EQ(Set(s, "messageEventKeyframes", ArrayOf({}), 1),
              "Can't currently set an individual element of the keyframes property");
    EXPECT_EQ(Objects<Keyframe>(Get(s, "messageEventKeyframes")), (std::vector<Keyframe*>{kept}));
    // The same keyframe object is accepted by the moment list although it was made in the message
    // list.
    EXPECT_EQ(Set(s, "momentKeyframes", ArrayOf({Obj(kept)})), "");
    EXPECT_EQ(s->m_moments->GetKeyframeCount(), 1);
}

TEST_F(SequenceObjects, TrackNamesGiveSubTypesAndIdsRunOn)
{
    CSequenceBaseTrack* first = NewTrack(TRACK_REAL);
    CSequenceBaseTrack* second = NewTrack(TRACK_BOOL);
    Sequence_Alloc()->SetTracks({first, second});
    // Ids are given out at creation, one after another, whatever the type of the track.
    EXPECT_EQ(second->m_id, first->m_id + 1);
    EXPECT_EQ(SequenceTrack_FindById(first->m_id), first);
    const struct
    {
        // Several names share a sub-type, such as rotation and image_angle with 8, and both
        // spellings of texteffect_shadowColour give 33. A name that is not known gives 0, so the
        // 33 from the case before it does not linger.
        const char* name;
        double subType;
    } cases[] = {{"image_blend", 10}, {"blend_multiply", 10}, {"rotation", 8},  {"image_angle", 8},
                 {"frame_size", 20},  {"textEffect_shadowColour", 33}, {"texteffect_shadowColour", 33},
                 {"foo", 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(Set(first, "name", Obj(nullptr)), "") << c.name;
        RValue name;
        RValue_SetString(&name, c.name);
        EXPECT_EQ(Set(first, "name", name), "");
        EXPECT_EQ(Num(first, "subType"), c.subType) << c.name;
    }
}

TEST_F(SequenceObjects, TheTableReusesSlotsAndDoubles)
{
    CSequence* a = Sequence_Alloc();
    CSequence* b = Sequence_Alloc();
    Sequence_Alloc();
    Sequence_Alloc(); // capacity 4, full
    Sequence_Destroy(b);
    EXPECT_EQ(Sequence_Count(), 3);
    // Slot 1, left by b, is the first free one and is used again. With all four slots taken once
    // more, the next sequence makes the table grow and lands in slot 4.
    CSequence* again = Sequence_Alloc();
    EXPECT_EQ(again->m_index, 1);
    CSequence* fifth = Sequence_Alloc();
    EXPECT_EQ(fifth->m_index, 4);
    EXPECT_EQ(Sequence_Get(7), nullptr);
    EXPECT_EQ(Sequence_Get(-1), nullptr);
    EXPECT_EQ(Sequence_FindIndex("same"), -1);
    a->m_name = new char[5];
    std::strcpy(a->m_name, "same");
    fifth->m_name = new char[5];
    std::strcpy(fifth->m_name, "same");
    // a in slot 0 and fifth in slot 4 now share a name, and the lookup returns the one in the
    // lower slot.
    EXPECT_EQ(Sequence_FindByName("same"), a);
    EXPECT_EQ(Sequence_FindIndex("same"), 0);
    EXPECT_STREQ(Sequence_GetName(4), "same");
    Sequence_Destroy(nullptr);
    Sequence_Destroy(a);
    Sequence_Destroy(a); // destroyed before: the count stays
    EXPECT_EQ(Sequence_Count(), 4);
    std::vector<int32_t> ids;
    Sequence_GetIds(ids);
    // Four sequences remain, but slot 0 is empty and one sits in slot 4. A walk over the first
    // four slots would miss it, so the whole table has to be searched.
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4})); // slot 4 above the count is listed too
    EXPECT_EQ(Sequence_GetInstance(0), nullptr);
    CSequenceInstance* i = Sequence_AllocInstance();
    EXPECT_EQ(Sequence_GetInstance(i->m_index), i);
    Sequence_DestroyInstance(i);
    EXPECT_EQ(Sequence_GetInstance(0), nullptr);
}

TEST_F(SequenceObjects, ObjectsCreatedThroughNestedSequences)
{
    CSequence* outer = Sequence_Alloc();
    CSequence* inner = Sequence_Alloc();
    CSequenceBaseTrack* group = NewTrack(TRACK_GROUP);
    group->AddSubTrack(NewTrack(TRACK_INSTANCE, {{0, 3}, {1, 5}, {2, 3}}));
    // The second key names the outer sequence itself. The search must notice that it has been
    // there already, or it would never end.
    outer->SetTracks({group, NewTrack(TRACK_SEQUENCE, {{0, inner->m_index}, {1, outer->m_index}})});
    inner->SetTracks({NewTrack(TRACK_INSTANCE, {{0, 5}, {4, 7}, {5, -1}})});
    // Tracks run in reverse of the array: the nested sequence comes first.
    EXPECT_EQ(Sequence_GetObjects(outer), (std::vector<int32_t>{5, 7, 3}));
    EXPECT_EQ(Sequence_GetObjects(nullptr), std::vector<int32_t>{});
}

TEST_F(SequenceObjects, PathHashIsNotARotation)
{
    // Made-up addresses: the hash works on the pointer values alone and the pointers are not
    // followed.
    const void* path[3] = {reinterpret_cast<const void*>(uintptr_t(0x12345678u)),
                           reinterpret_cast<const void*>(uintptr_t(0x1u)),
                           reinterpret_cast<const void*>(uintptr_t(0x80000000u))};
    // i = 0: k = 7: (x << 24) | (x >> 7); i = 1: k = 8: (1 << 23); i = 2: k = 9: (x << 22) | (x >> 9).
    const uint32_t expected = ((0x12345678u << 24) | (0x12345678u >> 7)) ^ (1u << 23) ^ (0x80000000u >> 9);
    EXPECT_EQ(Sequence_KeyPathHash(path, 3), expected);
    EXPECT_EQ(Sequence_KeyPathHash(path, 0), 0u);
}
} // namespace

namespace
{
using namespace SequenceTest;

// Sequence objects that no script reaches any longer are freed on the
// collector's thread while the main thread goes on making and looking up
// others. A race shows for certain under the thread sanitizer; in any build
// the tables and the id map must come out whole.
class SequencesAndTheCollectorThread : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // The skip returns from SetUp at once, so the thread is not started. TearDown still runs
        // after a skip and then calls GC_StopThread without a thread to stop.
        if (GC_GetStressMode()) GTEST_SKIP() << "thousands of objects a round: too slow with a collection at each";
        GC_StartThread();
    }
    void TearDown() override
    {
        // The thread is stopped before the base fixture tears down, so that it is not still
        // freeing objects while the shared state is taken apart.
        GC_StopThread();
        Fixture::TearDown();
    }
    // A complete collection that leaves the freeing to the thread.
    static void CollectOnTheThread()
    {
        // The flag is set for the length of the call and then put back, so the tests do not change
        // the setting they were given.
        const bool scriptEnable = g_GC.scriptEnable;
        g_GC.scriptEnable = true;
        GC_Collect(4);
        g_GC.scriptEnable = scriptEnable;
    }
};

TEST_F(SequencesAndTheCollectorThread, TheTrackIdMapKeepsTheLiveTracksAndForgetsTheFreed)
{
    std::vector<CSequenceBaseTrack*> live;
    // Each round drops tracks and makes as many new ones: the map grows
    // while the thread takes the dropped ones out.
    for (size_t round = 0, n = 3000; round < 24; ++round)
    {
        // Holds ids and not pointers, so nothing here refers to the dropped tracks once the thread
        // has freed them.
        std::vector<uint32_t> dropped;
        while (dropped.size() < n)
            dropped.push_back(SequenceTrack_Create(TRACK_GROUP)->m_id);
        CollectOnTheThread();
        for (size_t i = 0; i < n; ++i)
        {
            live.push_back(Keep(SequenceTrack_Create(TRACK_GROUP)));
            // The result is ignored, as the thread may or may not have removed this id yet. The
            // call is there to read the map while it is being changed.
            SequenceTrack_FindById(dropped[i]);
        }
        // Waits for the thread to finish its freeing. Counting before this point could still find
        // dropped tracks that are merely waiting their turn.
        GC_DrainThread();
        int32_t lost = 0, kept = 0;
        // Covers the tracks of all rounds so far, 72,000 by the last one, so an entry lost while
        // the map grew is noticed even when it was added long before.
        for (CSequenceBaseTrack* t : live)
            lost += SequenceTrack_FindById(t->m_id) == t ? 0 : 1;
        for (uint32_t id : dropped)
            kept += SequenceTrack_FindById(id) ? 1 : 0;
        EXPECT_EQ(lost, 0) << "round " << round;
        EXPECT_EQ(kept, 0) << "round " << round;
    }
}

// Destroyed sequences and curves die on the thread while new ones grow the
// tables.
TEST_F(SequencesAndTheCollectorThread, DestroyedSequencesAndCurvesLeaveTheTablesAlone)
{
    for (int round = 0; round < 6; ++round)
    {
        for (int i = 0; i < 300; ++i)
        {
            // Destroyed right after creation, so the slots are free again while the objects
            // themselves wait for the collector.
            Sequence_Destroy(Sequence_Alloc());
            AnimCurve_Destroy(AnimCurve_Alloc());
        }
        CollectOnTheThread();
        std::vector<CSequence*> sequences;
        std::vector<CAnimCurve*> curves;
        for (int i = 0; i < 300; ++i)
        {
            // New sequences may take the slots the dying ones had. If freeing an old object
            // cleared its former slot, it would wipe out the new owner, and the lookups by index
            // below would show it.
            sequences.push_back(Sequence_Alloc());
            curves.push_back(AnimCurve_Alloc());
        }
        GC_DrainThread();
        for (CSequence* s : sequences)
            EXPECT_EQ(Sequence_Get(s->m_index), s);
        for (CAnimCurve* c : curves)
            EXPECT_EQ(AnimCurve_Get(c->m_index), c);
    }
}
} // namespace
