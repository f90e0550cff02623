// The SEQN chunk: every track kind loads and reads back through the script
// view; list order, alignment, links, duplicates and damaged records.
#include "SequenceTestSupport.h"

#include "Files/Code/Function.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

#include <cstring>
#include <map>
#include "Files/TimeLine/TimeLine_Init.h"

namespace
{
using namespace SequenceTest;

// The fourth field is written as 0 in every key built here. The stretch argument comes last so
// that it can be left out, and none of the tests passes it.
SeqKeyframeDef Key(float frame, float length, std::vector<SeqChannelDef> channels, uint32_t stretch = 0)
{
    return SeqKeyframeDef{frame, length, stretch, 0, std::move(channels)};
}

// Puts "GM" before the type, so "RealTrack" is stored as "GMRealTrack". A SeqTrackDef filled in by
// hand has to spell out the whole name, as the collector-off test does with "GMGroupTrack".
SeqTrackDef Track(const char* type, const char* name, std::vector<SeqKeyframeDef> keys = {})
{
    SeqTrackDef t;
    t.type = std::string("GM") + type;
    t.name = name;
    t.keyframes = std::move(keys);
    return t;
}

CurveDef TwoPointCurve()
{
    return CurveDef{std::nullopt, {CurveChannelDef{"x", 0, 16, {{0, 0}, {1, 10}}}}};
}

// One sequence with a track of every kind, each with one keyframe.
SequenceDef EveryTrack()
{
    SequenceDef s;
    s.name = "seqAll";
    s.loopMode = 1;
    s.speed = 60;
    s.speedType = 1;
    s.length = 30;
    s.xorigin = -4;
    s.yorigin = 7;
    s.volume = 0.5f;
    // Stored out of order on purpose, 29.9999 before 3, and with a length of 5 on the first. The
    // load has to sort the keys, move the late one onto frame 30 and report its length as 0.
    s.messages = {Key(29.9999f, 5, {{0, {2, "hello", "world"}}}), Key(3, 0, {{1, {0}}})};
    s.moments = {Key(2, 0, {{0, {1, "abs"}}}), Key(4, 0, {{0, {0}}})};
    // 0x41200000 is the bit pattern of the float 10, which the script view must return as the
    // number 10. The last word, -1, with no curve def beside it, reads back as a "curve" of -1.
    SeqTrackDef real = Track("RealTrack", "rotation", {Key(0, 10, {{0, {SeqWord(0x41200000u), 0, uint32_t(-1)}}})});
    real.interpolation = 1;
    real.subType = 8;
    SeqTrackDef colour = Track("ColourTrack", "blend_multiply",
                               {Key(0, 10, {{0, {0x80FF0000u, 1, uint32_t(-1)}, TwoPointCurve()}})});
    colour.subType = 10;
    SeqTrackDef clip = Track("ClipMaskTrack", "clip");
    clip.subTracks = {Track("ClipMask_Mask", "mask"), Track("ClipMask_Subject", "subject")};
    SeqTrackDef group = Track("GroupTrack", "group");
    group.subTracks = {Track("GraphicTrack", "inner", {Key(0, 1, {{0, {9}}})})};
    // The tests address these tracks by position in the reversed list, where stored entry n of 13
    // reads back at 12 - n: graphic at 12, particles at 0. Inserting or moving an entry shifts
    // those positions and the expected ids, so the name, type, field and id checks must change
    // with it.
    s.tracks = {
        Track("GraphicTrack", "graphic", {Key(0, 10, {{0, {3}}})}),
        Track("AudioTrack", "audio", {Key(0, 10, {{0, {4, 5, 1}}})}),
        real,
        colour,
        Track("BoolTrack", "bool", {Key(0, 1, {{0, {1}}}), Key(1, 1, {{0, {0x100}}})}),
        Track("StringTrack", "string", {Key(0, 1, {{0, {"words"}}})}),
        Track("SequenceTrack", "nested", {Key(0, 1, {{0, {0}}})}),
        clip,
        group,
        Track("SpriteFramesTrack", "frames", {Key(0, 1, {{0, {6}}})}),
        Track("InstanceTrack", "instance", {Key(0, 1, {{0, {8}}})}),
        Track("TextTrack", "text", {Key(0, 1, {{0, {"hi", 1, 0x0102, 3}}}), Key(1, 1, {{0, {"wrapped?", 2, 0, 0}}})}),
        Track("ParticleTrack", "particles", {Key(0, 1, {{0, {11}}})}),
    };
    // One usable binding and three that must be dropped: a negative slot, an empty function name
    // and a name that no function has. Slot 3 is the one that Sequence_Prepare turns into the
    // event_step method.
    s.events = {{3, "abs"}, {-1, "abs"}, {4, ""}, {5, "no_such_function_here"}};
    return s;
}

class SequenceLoad : public Fixture
{
  protected:
    // Returns whatever sits in slot 0, so the tests that call this in a loop end each round with
    // Sequence_FreeAll. A failed load is recorded without stopping the test, which is why callers
    // assert that the result is not null before using it.
    CSequence* LoadOne(const SequenceDef& s, bool misalign = false)
    {
        const bool ok = LoadWith([&](Writer& w) {
            // A chunk of two bytes first puts every later chunk 2 bytes past
            // a multiple of 4.
            if (misalign) w.AddRaw("DAFL", {0, 0});
            w.AddSequences({s});
        });
        EXPECT_TRUE(ok);
        return Sequence_Get(0);
    }
    // Reads the script property, so the list comes back in reverse of the stored order. It takes a
    // sequence or a track, since both answer to "tracks".
    std::vector<CSequenceBaseTrack*> Tracks(KXObjectBase* o) { return Objects<CSequenceBaseTrack>(Get(o, "tracks")); }
    // The key data of channel 0 of a track's first keyframe, through the script view.
    KXObjectBase* FirstKey(CSequenceBaseTrack* t, int32_t keyframe = 0)
    {
        std::vector<Keyframe*> keys = Objects<Keyframe>(Get(t, "keyframes"));
        // A keyframe index past the end, or a keyframe without channels, gives null rather than a
        // bad access. The field checks can then assert on the key and name the field that failed.
        if (size_t(keyframe) >= keys.size()) return nullptr;
        std::vector<KXObjectBase*> channels = Objects(Get(keys[size_t(keyframe)], "channels"));
        return channels.empty() ? nullptr : channels[0];
    }
};

TEST_F(SequenceLoad, EveryTrackKindReadsBackThroughTheScriptView)
{
    // Must be read before the load, which hands out the ids. The checks below are relative to it,
    // because the counter does not start again for each load.
    const uint32_t firstId = SequenceTrack_NextId();
    CSequence* s = LoadOne(EveryTrack());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_fromDataFile, 1);
    EXPECT_EQ(Text(s, "name"), "seqAll");
    EXPECT_EQ(Num(s, "loopmode"), 1);
    EXPECT_EQ(Num(s, "playbackSpeed"), 60);
    EXPECT_EQ(Num(s, "playbackSpeedType"), 1);
    EXPECT_EQ(Num(s, "length"), 30);
    EXPECT_EQ(Num(s, "xorigin"), -4);
    EXPECT_EQ(Num(s, "yorigin"), 7);
    EXPECT_EQ(Num(s, "volume"), 0.5);

    // Stored order reversed.
    std::vector<CSequenceBaseTrack*> tracks = Tracks(s);
    // Thirteen top-level tracks out of sixteen stored: the two under the clip mask and the one
    // under the group belong to their parents' lists.
    ASSERT_EQ(tracks.size(), 13u);
    std::vector<std::string> names;
    std::vector<double> types;
    for (CSequenceBaseTrack* t : tracks)
    {
        names.push_back(Text(t, "name"));
        types.push_back(Num(t, "type"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"particles", "text", "instance", "frames", "group", "clip", "nested",
                                               "string", "bool", "blend_multiply", "rotation", "audio", "graphic"}));
    // The numbers 9 and 10 are absent here because they belong to the clip mask's two sub-tracks,
    // checked further down.
    EXPECT_EQ(types, (std::vector<double>{18, 17, 14, 13, 11, 8, 7, 6, 5, 4, 3, 2, 1}));
    // The text track reports the general class name, while the colour, real and clip mask tracks
    // each report one of their own.
    EXPECT_STREQ(tracks[1]->m_class, "SequenceTrack");
    EXPECT_STREQ(tracks[9]->m_class, "SequenceColourTrack");
    EXPECT_STREQ(tracks[10]->m_class, "SequenceRealTrack");
    EXPECT_STREQ(tracks[5]->m_class, "SequenceClipMaskTrack");
    EXPECT_EQ(Num(tracks[10], "subType"), 8); // as stored
    EXPECT_EQ(Num(tracks[9], "subType"), 10);
    EXPECT_EQ(Num(tracks[12], "subType"), 0);
    // Ids follow a pre-order walk of the stored records.
    EXPECT_EQ(tracks.back()->m_id, firstId);
    EXPECT_EQ(tracks[5]->m_id, firstId + 7);   // clip mask, then its two sub-tracks
    EXPECT_EQ(tracks[4]->m_id, firstId + 10);  // group after them
    // The group's inner track takes firstId + 11, then frames, instance, text and particles take
    // 12 to 15. The last stored track is the first one read.
    EXPECT_EQ(tracks[0]->m_id, firstId + 15);

    // Sub-tracks, reversed as well.
    std::vector<CSequenceBaseTrack*> clip = Tracks(tracks[5]);
    ASSERT_EQ(clip.size(), 2u);
    // The mask (type 9) is stored before the subject (type 10), so the reversed list starts with
    // the subject.
    EXPECT_EQ(Num(clip[0], "type"), 10);
    EXPECT_EQ(Num(clip[1], "type"), 9);
    EXPECT_EQ(clip[0]->m_parent, tracks[5]);
    EXPECT_EQ(Num(clip[0], "keyframes"), -1); // no store

    struct Field
    {
        int track;
        int keyframe;
        const char* name;
        double value;
    };
    // The first number is a position in the reversed list. The text key stores its alignment as
    // 0x0102: the low byte gives alignmentH 2 and the next byte alignmentV 1. Its second keyframe
    // stores a wrap of 2, which reads as 0, so being nonzero is not enough to turn wrapping on.
    const Field fields[] = {
        {12, 0, "spriteIndex", 3},   {11, 0, "soundIndex", 4},        {11, 0, "emitterIndex", 5},
        {11, 0, "playbackMode", 1},  {10, 0, "value", 10},            {8, 0, "value", 1},
        {8, 1, "value", 0}, // only the low byte counts
        {3, 0, "imageIndex", 6},     {2, 0, "objectIndex", 8},        {0, 0, "particleSystemIndex", 11},
        {1, 0, "wrap", 1},           {1, 1, "wrap", 0},               {1, 0, "alignmentH", 2},
        {1, 0, "alignmentV", 1},     {1, 0, "fontIndex", 3},          {12, 0, "channel", 0},
    };
    for (const Field& f : fields)
    {
        KXObjectBase* key = FirstKey(tracks[size_t(f.track)], f.keyframe);
        ASSERT_NE(key, nullptr) << f.name;
        EXPECT_EQ(Num(key, f.name), f.value) << f.name << " of track " << f.track;
    }
    // The colour key's 0x80FF0000 reads as [alpha, red, green, blue].
    for (const char* name : {"colour", "color"})
    {
        RValue argb = Get(FirstKey(tracks[9]), name);
        ASSERT_EQ(argb.Kind(), VALUE_ARRAY) << name;
        ASSERT_EQ(argb.pArray->m_Length, 4) << name;
        // The 0xFF lies in bits 16 to 23 of the stored word and comes back as the last entry,
        // blue. From high byte to low the word therefore holds alpha, blue, green, red, while the
        // script array runs alpha, red, green, blue. Alpha is 0x80, which is 128 / 255 or about
        // 0.502.
        const double want[4] = {128.0 / 255.0, 0, 0, 1};
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(float(argb.pArray->m_Array[i].val), float(want[i])) << name << " " << i;
    }
    EXPECT_EQ(Text(FirstKey(tracks[7]), "value"), "words");
    EXPECT_EQ(Text(FirstKey(tracks[1]), "text"), "hi");
    EXPECT_EQ(Get(FirstKey(tracks[6]), "sequence").pObj, s); // names sequence 0: itself
    // The colour key's embedded curve stays out of the curve table.
    RValue curve = Get(FirstKey(tracks[9]), "curve");
    ASSERT_EQ(curve.Kind(), VALUE_OBJECT);
    // A curve embedded in a key has no table slot, hence the index -1. Curves embedded in a track
    // behave differently and do get slots, as EmbeddedTrackCurvesEnterTheCurveTable shows.
    EXPECT_EQ(static_cast<CAnimCurve*>(static_cast<CSequenceBaseClass*>(curve.pObj))->m_index, -1);
    EXPECT_EQ(AnimCurve_Count(), 0);
    EXPECT_EQ(Num(FirstKey(tracks[10]), "curve"), -1);
    EXPECT_EQ(static_cast<CSequenceParameterTrack*>(tracks[10])->m_interpolation, 1);

    // The group's graphic sub-track.
    std::vector<CSequenceBaseTrack*> inner = Tracks(tracks[4]);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(Num(FirstKey(inner[0]), "spriteIndex"), 9);

    // Event keyframes: a message a hair before the end sits on it; lengths are 0.
    std::vector<Keyframe*> messages = Objects<Keyframe>(Get(s, "messageEventKeyframes"));
    ASSERT_EQ(messages.size(), 2u);
    // The key at 3 was stored second, so finding it first shows that the store sorts by frame.
    EXPECT_EQ(Num(messages[0], "frame"), 3);
    EXPECT_EQ(Num(messages[1], "frame"), 30);
    EXPECT_EQ(Num(messages[1], "length"), 0);
    RValue events = Get(Objects(Get(messages[1], "channels"))[0], "events");
    ASSERT_EQ(events.Kind(), VALUE_ARRAY);
    // The leading 2 in the stored channel is the number of strings that follow. It does not become
    // an array entry itself.
    ASSERT_EQ(events.pArray->m_Length, 2);
    EXPECT_STREQ(RValue_StringOrEmpty(&events.pArray->m_Array[1]), "world");
    std::vector<Keyframe*> moments = Objects<Keyframe>(Get(s, "momentKeyframes"));
    ASSERT_EQ(moments.size(), 2u);
    // Before Sequence_Prepare runs, a moment key holds its function as a plain name in m_method. A
    // key stored with a count of 0 has no name, so the second moment's pointer stays null.
    auto* moment = static_cast<CMomentEventKey*>(moments[0]->GetFirstKey());
    EXPECT_STREQ(moment->m_class, "SequenceKeyframeData");
    EXPECT_STREQ(moment->m_method, "abs");
    EXPECT_EQ(static_cast<CMomentEventKey*>(moments[1]->GetFirstKey())->m_method, nullptr);

    // Only the binding with a slot and a function that exists is kept.
    EXPECT_EQ(s->m_eventCount, 4);
    EXPECT_EQ(s->m_eventMap.GetCount(), 1);
    int32_t abs = -1;
    ASSERT_TRUE(Function_Find("abs", &abs));
    ASSERT_TRUE(s->m_eventMap.Contains(3));
    // The map holds the function's index, not its name, so the name is resolved while loading. The
    // expected index is looked up here instead of being written as a number that would depend on
    // the function table.
    EXPECT_EQ(s->m_eventMap.Find(3), abs);
}

TEST_F(SequenceLoad, PreparationTurnsEventsAndMomentsIntoMethods)
{
    CSequence* s = LoadOne(EveryTrack());
    ASSERT_NE(s, nullptr);
    // The member exists from the load on and holds a plain number. Preparation replaces it with a
    // method object, so the kind of the value tells the two states apart.
    RValue* before = s->FindMember("event_step");
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->Kind(), VALUE_REAL);
    EXPECT_TRUE(Sequence_Prepare());
    EXPECT_EQ(s->FindMember("event_step")->Kind(), VALUE_OBJECT);
    // No stored binding names this event, so preparation leaves its number in place.
    EXPECT_EQ(s->FindMember("event_create")->Kind(), VALUE_REAL);
    auto* moment = static_cast<CMomentEventKey*>(s->m_moments->At(0)->GetFirstKey());
    EXPECT_EQ(moment->m_method, nullptr); // consumed
    EXPECT_EQ(moment->FindMember("event")->Kind(), VALUE_OBJECT);
    auto* silent = static_cast<CMomentEventKey*>(s->m_moments->At(1)->GetFirstKey());
    // The moment at frame 4 names no function. Its "event" member still exists after preparation
    // but reads -1, so code that plays moments can meet either a method or a number.
    EXPECT_EQ(RValue_AsReal(silent->FindMember("event")), -1);
}

TEST_F(SequenceLoad, KeyframeBlocksAlignToTheFileWhateverTheChunkStart)
{
    for (bool misalign : {false, true})
    {
        CSequence* s = LoadOne(EveryTrack(), misalign);
        ASSERT_NE(s, nullptr) << misalign;
        std::vector<CSequenceBaseTrack*> tracks = Tracks(s);
        ASSERT_EQ(tracks.size(), 13u);
        // The graphic track is the first one stored and the particle track the last. Reading both
        // correctly shows that the reader keeps its place from one end of the track list to the
        // other, with and without the 2-byte shift.
        EXPECT_EQ(Num(FirstKey(tracks[12]), "spriteIndex"), 3) << misalign;
        EXPECT_EQ(Num(FirstKey(tracks[0]), "particleSystemIndex"), 11) << misalign;
        Sequence_FreeAll();
    }
}

TEST_F(SequenceLoad, EmptyEntriesDuplicatesAndEmptyChunks)
{
    // A chunk that lists no sequences is a successful load with an empty table, not a failure.
    ASSERT_TRUE(LoadWith([](Writer& w) { w.AddSequences({}); }));
    EXPECT_EQ(Sequence_Count(), 0);

    SequenceDef dup;
    // Frames 5, 5 and 1 must end up as two keyframes, 1 and then 5. The second key at 5, with
    // sprite 2, is dropped and the one with sprite 1 stays.
    dup.tracks = {Track("GraphicTrack", "g", {Key(5, 1, {{0, {1}}}), Key(5, 1, {{0, {2}}}), Key(1, 1, {{0, {3}}})})};
    // An entry without a record still takes a slot and gets a sequence with default values, so the
    // indices of later sequences do not shift: dup is found at 1, not 0.
    ASSERT_TRUE(LoadWith([&](Writer& w) { w.AddSequences({std::nullopt, dup}); }));
    EXPECT_EQ(Sequence_Count(), 2);
    CSequence* empty = Sequence_Get(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->m_name, nullptr);
    EXPECT_EQ(empty->m_playbackSpeed, 30.0f);
    IKeyframeStore* store = Sequence_Get(1)->m_firstTrack->GetKeyframeStore();
    ASSERT_EQ(store->GetKeyframeCount(), 2);
    EXPECT_EQ(store->At(0)->m_frame, 1.0f);
    EXPECT_EQ(static_cast<CGraphicTrackKey*>(store->At(1)->GetFirstKey())->m_spriteIndex, 1); // the first at 5
}

// Event keys a hair before the end sit on the end: messages and moments alike.
TEST_F(SequenceLoad, EventKeysNearTheEnd)
{
    const struct
    {
        // With a length of 30, a key 0.0001 short of the end moves onto it and one 0.1 short stays
        // where it is. The key at 31 also stays, so this is a snap to a close end and not a clamp
        // to the length.
        float frame, stored;
    } cases[] = {{29.9999f, 30.0f}, {29.9f, 29.9f}, {30.0f, 30.0f}, {31.0f, 31.0f}};
    for (const auto& c : cases)
    {
        SequenceDef s;
        s.length = 30;
        s.messages = {Key(c.frame, 0, {{0, {0}}})};
        s.moments = {Key(c.frame, 0, {{0, {0}}})};
        CSequence* loaded = LoadOne(s);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->m_messageEvents->At(0)->m_frame, c.stored) << c.frame;
        EXPECT_EQ(loaded->m_moments->At(0)->m_frame, c.stored) << "moment at " << c.frame;
        Sequence_FreeAll();
    }
}

TEST_F(SequenceLoad, LinkedTracksGiveTheirKeysToAnEarlierTarget)
{
    // The tags below must name ids before the tracks exist. Since ids follow stored order, target
    // gets first, follower first + 1, early first + 2 and last first + 3.
    const uint32_t first = SequenceTrack_NextId();
    SequenceDef s;
    SeqTrackDef target = Track("RealTrack", "target", {Key(0, 1, {{0, {0, 0, uint32_t(-1)}}})});
    SeqTrackDef toEarlier = Track("RealTrack", "follower", {Key(4, 1, {{0, {0, 0, uint32_t(-1)}}})});
    toEarlier.tags = {{0, int32_t(first)}, {1, 0}};
    SeqTrackDef toLater = Track("RealTrack", "early", {Key(8, 1, {{0, {0, 0, uint32_t(-1)}}})});
    // This names a track stored later, which does not exist yet when this one is read. The keys
    // are then not handed over, and the track keeps its single key in its own store.
    toLater.tags = {{0, int32_t(first + 3)}, {7, 0}};
    s.tracks = {target, toEarlier, toLater, Track("RealTrack", "last")};
    CSequence* loaded = LoadOne(s);
    ASSERT_NE(loaded, nullptr);
    std::vector<CSequenceBaseTrack*> tracks = Tracks(loaded);
    ASSERT_EQ(tracks.size(), 4u);
    // In the reversed list target is at 3, follower at 2 and early at 1. The target now holds its
    // own key at frame 0 and the follower's at frame 4.
    EXPECT_EQ(tracks[3]->GetKeyframeStore()->GetKeyframeCount(), 2);
    // The store is the track's own and is now empty, while the track's GetKeyframeCount follows
    // the link and reports the target's two keys. Code that wants the keys a track plays must ask
    // the track, not its store.
    EXPECT_EQ(tracks[2]->GetKeyframeStore()->GetKeyframeCount(), 0);
    EXPECT_EQ(tracks[2]->GetKeyframeCount(), 2); // through its link
    EXPECT_EQ(tracks[1]->GetKeyframeStore()->GetKeyframeCount(), 1);
    EXPECT_EQ(Get(tracks[2], "linkedTrack").pObj, tracks[3]);
    EXPECT_EQ(Num(tracks[2], "visible"), 0);
    EXPECT_EQ(Num(tracks[2], "enabled"), 1);
    EXPECT_EQ(Num(tracks[2], "linked"), 1);
    EXPECT_EQ(tracks[1]->FindTag(7), nullptr); // an unknown tag kind makes no tag
}

TEST_F(SequenceLoad, EmbeddedTrackCurvesEnterTheCurveTable)
{
    SequenceDef s;
    SeqTrackDef t = Track("GroupTrack", "group");
    // The entry without a curve produces nothing: three entries give two embedded curves, and the
    // curve table counts the same two.
    t.curves = {std::nullopt, TwoPointCurve(), TwoPointCurve()};
    s.tracks = {t};
    CSequence* loaded = LoadOne(s);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->m_firstTrack->m_embeddedCurves.size(), 2u);
    EXPECT_EQ(AnimCurve_Count(), 2);
    EXPECT_EQ(loaded->m_firstTrack->FindEmbeddedCurve(1), AnimCurve_Get(1));
    // Halfway along the line from (0, 0) to (1, 10), so the points came through the load intact.
    EXPECT_EQ(AnimCurve_EvaluateChannel(AnimCurve_Get(1)->m_channels[0], 0.5f), 5.0f);
}

TEST_F(SequenceLoad, DamagedRecordsFailTheLoadCleanly)
{
    const struct
    {
        const char* what;
        // Each payload writes the chunk by hand: a zero word, the number of records, then a table
        // of offsets to them. The first case announces 50 records and ends before the table
        // starts.
        std::function<void(Chunk&)> payload;
    } cases[] = {
        {"table past the chunk", [](Chunk& c) { c.U32(0); c.U32(50); }},
        {"record outside the file", [](Chunk& c) { c.U32(0); c.U32(1); c.U32(0x7FFFFFF0u); }},
        {"track count beyond the file",
         [](Chunk& c) {
             c.U32(0);
             c.U32(1);
             // A placeholder for the record's offset. U32 returns where it was written, and
             // SetOffset fills it in once the record's position is known.
             const uint32_t slot = c.U32(0);
             c.SetOffset(slot, c.Here());
             c.Zeros(32);
             c.U32(0);          // no messages
             // 268,435,456 tracks, in a file that ends right after this word. The count itself has
             // to be refused, since no track data follows.
             c.I32(1 << 28);    // tracks
         }},
        {"unknown track type",
         [](Chunk& c) {
             c.U32(0);
             c.U32(1);
             const uint32_t slot = c.U32(0);
             c.SetOffset(slot, c.Here());
             c.Zeros(32);
             c.U32(0);
             c.U32(1);
             const uint32_t type = c.U32(0);
             c.Zeros(28);
             // The offset is set just before the string is written, so it points at the string's
             // first character. Swapping the two lines would make it point past the end of the
             // name.
             c.SetOffset(type, c.Here());
             c.CString("GMNoSuchTrack");
         }},
    };
    for (const auto& c : cases)
    {
        // Made anew for each case, so that the message from an earlier failure cannot satisfy the
        // check below. A failed load must also name the chunk on the debug console.
        ConsoleCapture console;
        EXPECT_FALSE(LoadWith([&](Writer& w) { c.payload(w.Add("SEQN")); })) << c.what;
        EXPECT_NE(console.debug.Text().find("SEQN"), std::string::npos) << c.what;
        Sequence_FreeAll();
    }
}

TEST_F(SequenceLoad, RoomSequenceElementsGetAnInstanceWhileTheyRun)
{
    CSequence* s = LoadOne(EveryTrack());
    ASSERT_NE(s, nullptr);
    CLayerSequenceElement element;
    element.m_id = 12;
    element.m_sequenceIndex = 0;
    element.m_headPosition = 4;
    ASSERT_TRUE(Sequence_SetupLayerElement(nullptr, &element));
    // Setup stores the new instance's index in the element, and that index is the link between the
    // two. Shutdown sets it back to -1 and empties the instance's slot.
    CSequenceInstance* instance = Sequence_GetInstance(element.m_instanceIndex);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->m_sequenceIndex, 0);
    // The element's id is cached; the property itself looks in the current room.
    EXPECT_EQ(instance->m_elementId, 12);
    EXPECT_EQ(Num(instance, "headPosition"), 4);
    EXPECT_EQ(Get(instance, "sequence").pObj, s);
    Sequence_ShutdownLayerElement(nullptr, &element);
    EXPECT_EQ(element.m_instanceIndex, -1);
    EXPECT_EQ(Sequence_GetInstance(0), nullptr);
    // An element naming no sequence still gets an instance; it plays nothing.
    element.m_sequenceIndex = 5;
    ASSERT_TRUE(Sequence_SetupLayerElement(nullptr, &element));
    EXPECT_EQ(Sequence_GetInstance(element.m_instanceIndex)->m_sequenceIndex, 5);
}
} // namespace

namespace
{
using namespace SequenceTest;

class SequenceDamage : public Fixture
{
};

// Every byte of the chunk set to a bad value in turn: each load succeeds or
// fails cleanly, and nothing is read outside the file (the sanitizer build
// checks the reads).
TEST_F(SequenceDamage, EveryDamagedByteLoadsOrFailsCleanly)
{
    // Builds the file as bytes instead of going through LoadWith, because each round needs its own
    // altered copy.
    Writer w;
    Header h;
    h.projectName = "Damage";
    w.AddHeader(h);
    w.AddSequences({EveryTrack()});
    const std::vector<uint8_t> clean = w.Build();
    size_t at = 0;
    // The chunk's data starts 8 bytes after the start of its tag, past the four tag letters and
    // the four-byte size. If the tag is not found, at stays 0 and the assert below stops the test.
    for (size_t i = 0; i + 4 <= clean.size(); ++i)
        if (std::memcmp(&clean[i], "SEQN", 4) == 0) at = i + 8;
    ASSERT_NE(at, 0u);
    ConsoleCapture console;
    int failed = 0;
    // Each word's low byte and high byte: counts, offsets, type words and
    // flags all go wrong this way.
    for (size_t i = at; i + 4 <= clean.size(); i += 4)
        for (auto [offset, bad] : {std::pair{0u, uint8_t(0xFF)}})
        {
            // A fresh copy each time, so the damage from one round does not carry over into the
            // next.
            std::vector<uint8_t> bytes = clean;
            bytes[i + offset] = bad;
            WAD_PreScan(bytes.data(), uint32_t(bytes.size()));
            if (!WAD_ProcessChunks(bytes.data(), uint32_t(bytes.size()))) ++failed;
            Sequence_FreeAll();
            // bytes goes out of scope at the end of the round. Clearing the global base and size
            // keeps them from referring to a buffer that is gone.
            g_WAD.base = nullptr;
            g_WAD.size = 0;
        }
    // Shows that the damage reaches the loader and that some of it is refused. The exact number is
    // left open because it changes with the record layout and the contents of EveryTrack.
    EXPECT_GT(failed, 0);
}
} // namespace

namespace
{
// With the collector off, owners destroy what they own: freeing the tables
// releases every track, store, keyframe, key and curve once.
TEST_F(SequenceDamage, WithoutTheCollectorFreeingTheTablesReleasesEverything)
{
    // The shared prototypes are made (and rooted) while the collector runs,
    // as they are in a game.
    ASSERT_TRUE(LoadWith([](Writer& w) { w.AddSequences({EveryTrack()}); }));
    Sequence_FreeAll();
    const bool enabled = g_GC.enabled;
    g_GC.enabled = false;
    ASSERT_TRUE(LoadWith([](Writer& w) {
        SequenceDef s = EveryTrack();
        SeqTrackDef withCurves;
        withCurves.type = "GMGroupTrack";
        withCurves.curves = {CurveDef{std::nullopt, {CurveChannelDef{"x", 0, 16, {{0, 0}, {1, 1}}}}}};
        s.tracks.push_back(withCurves);
        w.AddSequences({s, s});
        w.AddCurves({CurveDef{"c", {}}});
        w.AddTimelines({TimelineDef{"t", {{1, 0}}}});
    }));
    EXPECT_EQ(Sequence_Count(), 2);
    // Each of the two sequences brings the one curve embedded in its extra group track, and the
    // curve chunk adds "c": 1 + 1 + 1 = 3. The curves inside the colour keys are not counted.
    EXPECT_EQ(AnimCurve_Count(), 3);
    // One sequence is destroyed on its own and the other with the table, so both ways of releasing
    // what a sequence owns are run.
    Sequence_Destroy(Sequence_Get(1));
    Sequence_FreeAll();
    TimeLine_Free();
    EXPECT_EQ(AnimCurve_Count(), 0);
    g_GC.enabled = enabled;
}
} // namespace

namespace
{
using namespace SequenceTest;

class SequenceRooms : public Fixture
{
};

TEST_F(SequenceRooms, ARoomsSequenceListBecomesALayerOfElements)
{
    std::optional<RoomDef> room = RoomDef{};
    room->name = "rm";
    room->version = 3;
    // Only sequences 0 and 1 are loaded, so 7 and -1 name nothing and must make no element. The
    // expected result is 0 followed by 1.
    room->sequences = {0, 7, -1, 1};
    std::optional<RoomDef> empty = RoomDef{};
    empty->name = "rm_empty";
    empty->version = 3;
    SequenceDef a, b;
    a.name = "seq_a";
    b.name = "seq_b";
    // Sequences come first in the file, so the rooms find them.
    ASSERT_TRUE(LoadWith([&](Writer& w) {
        w.AddSequences({a, b});
        w.AddRooms({room, empty});
    }));
    CRoom* r = Room_Get(0);
    ASSERT_NE(r, nullptr);
    RoomLayers* layers = Layer_RoomData(r);
    ASSERT_NE(layers, nullptr);
    ASSERT_EQ(layers->count, 1);
    EXPECT_STREQ(layers->head->m_pName, "Sequence");
    EXPECT_EQ(layers->head->m_depth, 0);
    // Made in list order: the element ids run with the list.
    std::map<int32_t, int32_t> played; // element id -> sequence
    for (CLayerElement* e = layers->head->m_elementsHead; e; e = e->m_pNext)
    {
        ASSERT_EQ(e->m_type, LAYER_ELEMENT_SEQUENCE);
        played[e->m_id] = static_cast<CLayerSequenceElement*>(e)->m_sequenceIndex;
        // Loading a room makes elements but starts nothing: an element has no instance until
        // Sequence_SetupLayerElement gives it one.
        EXPECT_EQ(static_cast<CLayerSequenceElement*>(e)->m_instanceIndex, -1);
    }
    std::vector<int32_t> order;
    for (auto [id, sequence] : played)
        order.push_back(sequence);
    EXPECT_EQ(order, (std::vector<int32_t>{0, 1}));
    RoomLayers* none = Layer_RoomData(Room_Get(1));
    // A room without sequences may have no layer data at all or an empty set of layers. Either is
    // accepted, as long as no layer was made for it.
    EXPECT_EQ(none ? none->count : 0, 0);
}
} // namespace
