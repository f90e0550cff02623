// Tracks, keyframe stores and key data as scripts see them: every property's
// read and write rules and its error texts, through the accessors a script's
// member access reaches.
#include "SequenceTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace
{
using namespace SequenceTest;

// What a script would see of a value: numbers plain, int32 values as i:N,
// strings quoted, objects by class, arrays of those.
std::string Show(const RValue& v)
{
    char buf[64];
    switch (v.Kind())
    {
    // Three decimals round what the expected texts hold: an alpha byte of 0x80 is 128/255 =
    // 0.50196 and shows as 0.502. Differences below half a thousandth therefore pass unnoticed, so
    // exact values need a check on the field itself. The fixed buffer is enough because snprintf
    // cuts a longer number instead of overrunning it.
    case VALUE_REAL:
        std::snprintf(buf, sizeof buf, "%.3f", v.val);
        return buf;
    case VALUE_BOOL: return v.val != 0.0 ? "true" : "false";
    // The prefix keeps the kind visible, not just the number: "type" must come back as a real
    // ("3.000") while "traits" must come back as an int32 ("i:0"). A property that changes its
    // kind fails here even when its number stays right.
    case VALUE_INT32: return "i:" + std::to_string(v.v32);
    case VALUE_STRING: return std::string("\"") + RValue_StringOrEmpty(&v) + "\"";
    // Only the class name is shown, so two tracks look alike in a case table. Tests that care
    // which object came back compare pObj separately.
    case VALUE_OBJECT: return v.pObj && v.pObj->m_class ? v.pObj->m_class : "<object>";
    case VALUE_ARRAY:
    {
        // A null array shows as "[]", the same as an empty one, because the loop condition tests
        // the pointer before the length. Elements go through Show again, so nested arrays and
        // mixed kinds print by the same rules.
        std::string out = "[";
        for (int32_t i = 0; v.pArray && i < v.pArray->m_Length; ++i)
            out += (i ? "," : "") + Show(v.pArray->m_Array[i]);
        return out + "]";
    }
    default: return "undefined";
    }
}

RValue Str(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}

class SequenceProperties : public Fixture
{
  protected:
    static RValue Numbers(std::initializer_list<double> values)
    {
        std::vector<RValue> items;
        for (double d : values)
            items.emplace_back(d);
        return ArrayOf(items);
    }
    // Builds a track with one keyframe per given frame, each of length 1 and with a single key on
    // channel 0. The key is created with the track's own type, which is what lets KeyOf cast it.
    // The channel map is handed over with AddKeyframe and not used here afterwards.
    static CSequenceBaseTrack* Keyed(int32_t type, std::initializer_list<float> frames)
    {
        CSequenceBaseTrack* t = Keep(SequenceTrack_Create(type));
        for (float frame : frames)
        {
            auto* map = new KeyChannelMap(1);
            CTrackKeyBase* k = Keep(TrackKey_Create(type));
            k->m_channel = 0;
            map->Insert(0, k);
            t->GetKeyframeStore()->AddKeyframe(frame, 1, false, false, map);
        }
        return t;
    }
    static Keyframe* KeyframeOf(CSequenceBaseTrack* t, int32_t i = 0) { return t->GetKeyframeStore()->At(i); }
    // The cast is unchecked: K has to be the key class that belongs to the type given to Keyed,
    // and the track needs at least one keyframe with a key on channel 0.
    template <typename K> static K* KeyOf(CSequenceBaseTrack* t) { return static_cast<K*>(KeyframeOf(t)->GetKey(0)); }
    // Folds the two outcomes of a read into one string, so a single comparison covers both a value
    // and a refusal. An error text wins over whatever value came with it.
    std::string Read(KXObjectBase* o, const char* name, int32_t index = ARRAY_INDEX_NONE)
    {
        std::string error;
        RValue v = Get(o, name, index, &error);
        return error.empty() ? Show(v) : "error: " + error;
    }

    // One property access: a read, or a write followed by a whole read.
    struct Case
    {
        const char* name;
        int32_t index;
        std::optional<RValue> write;
        std::string want; // the read after it, or "error: <text>" of the access
    };
    // The cases share one object and run in order, so a write stays in force for the rows below
    // it; reordering rows changes what later reads must give. A row with no write reads at its
    // index, while a successful write is followed by a read of the whole property, whatever index
    // was written.
    void Run(KXObjectBase* o, const std::vector<Case>& cases)
    {
        for (const Case& c : cases)
        {
            std::string got;
            if (c.write)
            {
                // An empty string from Set means the write was accepted, not that it changed
                // anything. Ignored writes are caught by the whole read that follows, which must
                // still show the old value.
                const std::string error = Set(o, c.name, *c.write, c.index);
                got = error.empty() ? Read(o, c.name) : "error: " + error;
            }
            else
                got = Read(o, c.name, c.index);
            EXPECT_EQ(got, c.want) << o->m_class << "." << c.name << " index " << c.index;
        }
    }
    static constexpr int32_t kWhole = ARRAY_INDEX_NONE;
};

TEST_F(SequenceProperties, TracksListTheirPropertiesInOrderOnTheirClasses)
{
    const struct
    {
        int32_t type;
        const char* prototype;
        std::vector<const char*> extra; // beyond the ten every track has
    } cases[] = {
        {TRACK_GRAPHIC, "SequenceTrackPrototype", {}},
        {TRACK_GROUP, "SequenceTrackPrototype", {}},
        {TRACK_REAL, "SequenceRealTrackPrototype", {"interpolation"}},
        {TRACK_COLOUR, "SequenceColourPrototype", {"interpolation"}},
        {TRACK_CLIPMASK, "SequenceClipMaskTrackPrototype", {"mask", "subject"}},
    };
    const char* const common[] = {"type",    "name",   "subType", "traits",      "tracks",
                                  "visible", "enabled", "linked", "linkedTrack", "keyframes"};
    for (const auto& c : cases)
    {
        CSequenceBaseTrack* t = Keep(SequenceTrack_Create(c.type));
        // Asserted rather than expected, since the next line and the slot checks below dereference
        // the prototype.
        ASSERT_NE(t->m_prototype, nullptr);
        EXPECT_STREQ(t->m_prototype->m_class, c.prototype);
        for (const char* name : common)
            EXPECT_NE(Accessor(t, name), nullptr) << c.prototype << "." << name;
        for (const char* name : c.extra)
            EXPECT_NE(Accessor(t, name), nullptr) << c.prototype << "." << name;
        // The reverse check: a property special to some tracks must be missing from the prototypes
        // of the others. A group track, for example, has no extras, so all three names must find
        // no slot on its prototype.
        for (const char* name : {"interpolation", "mask", "subject"})
        {
            // The names are C strings, so they are compared by content; comparing the pointers
            // would depend on whether equal literals share storage.
            const bool own = std::any_of(c.extra.begin(), c.extra.end(),
                                         [&](const char* e) { return std::strcmp(e, name) == 0; });
            if (!own)
            {
                EXPECT_EQ(t->m_prototype->FindSlot(Id(name)), nullptr) << c.prototype << "." << name;
            }
        }
    }
}

TEST_F(SequenceProperties, TrackFieldsReadAndWriteByTheirRules)
{
    CSequenceBaseTrack* real = Keep(SequenceTrack_Create(TRACK_REAL));
    // The capture has to exist before the cases run, as it collects the debug lines that the
    // refused interpolation writes print along the way.
    ConsoleCapture console;
    // The rows build on each other. "subType" cannot be written but follows the name: "Position"
    // gives 14, and a name with no match, "speed", gives 0 again, so the direct write of 8 leaves
    // 0. "traits" drops the fraction, 7.9 becoming 7. Hiding the track twice in a row sets up the
    // tag count checked below.
    Run(real, {
                  {"type", kWhole, {}, "3.000"},
                  {"type", kWhole, RValue(5.0), "3.000"}, // read-only
                  {"type", 0, {}, "error: trying to index a property which is not an array"},
                  {"traits", kWhole, {}, "i:0"},
                  {"traits", kWhole, RValue(7.9), "i:7"},
                  {"traits", 1, RValue(1.0), "error: trying to index a property which is not an array"},
                  {"name", kWhole, Str("Position"), "\"Position\""},
                  {"subType", kWhole, {}, "14.000"}, // names match in any case
                  {"name", kWhole, Str("TEXTEFFECT_SHADOWCOLOUR"), "\"TEXTEFFECT_SHADOWCOLOUR\""},
                  {"subType", kWhole, {}, "33.000"},
                  {"name", kWhole, Str("speed"), "\"speed\""},
                  {"subType", kWhole, {}, "0.000"},
                  {"subType", kWhole, RValue(8.0), "0.000"},
                  {"visible", kWhole, RValue(0.0), "false"},
                  {"visible", kWhole, RValue(0.0), "false"},
                  {"enabled", kWhole, RValue(0.0), "false"},
                  {"enabled", kWhole, RValue(1.0), "true"},
                  {"interpolation", kWhole, {}, "0.000"},
                  {"interpolation", kWhole, RValue(1.0), "1.000"},
                  {"interpolation", kWhole, RValue(2.0), "1.000"}, // out of bounds: kept
                  {"interpolation", kWhole, RValue(-1.0), "1.000"},
                  {"interpolation", 0, RValue(0.0), "error: trying to index a property which is not an array"},
              });
    // An out-of-bounds interpolation is no script error: Set answers an empty string, the old
    // value stays and one line is printed for each attempt. The indexed write that comes last adds
    // no line, because the index is refused first.
    EXPECT_EQ(console.debug.Text(), "Trying to set interpolation property of track to out-of-bounds value 2.000000\n"
                                  "Trying to set interpolation property of track to out-of-bounds value -1.000000\n");
    ASSERT_NE(real->m_tags, nullptr);
    EXPECT_EQ(real->m_tags->GetCount(), 1); // one invisible tag, however often it is hidden
    EXPECT_EQ(static_cast<CSequenceParameterTrack*>(real)->m_interpolation, 1);

    // A colour track interpolates too.
    CSequenceBaseTrack* colour = Keep(SequenceTrack_Create(TRACK_COLOUR));
    Run(colour, {{"interpolation", kWhole, RValue(1.0), "1.000"}});
}

TEST_F(SequenceProperties, LinkedTracksShowTheKeyframesAtTheEndOfTheirLinks)
{
    // Each track in the chain differs in its own keyframes: two in the target, one in the middle
    // and none in the linked track. Reading two through the linked track therefore proves that
    // both links were followed, and not just the first.
    CSequenceBaseTrack* target = Keyed(TRACK_GRAPHIC, {0, 10});
    CSequenceBaseTrack* middle = Keyed(TRACK_GRAPHIC, {5});
    middle->SetTag(new TagLink(int32_t(target->m_id)));
    CSequenceBaseTrack* linked = Keep(SequenceTrack_Create(TRACK_GRAPHIC));
    linked->SetTag(new TagLink(int32_t(middle->m_id)));
    CSequenceBaseTrack* broken = Keyed(TRACK_GRAPHIC, {3});
    broken->SetTag(new TagLink(-5)); // names no track
    CSequenceBaseTrack* group = Keep(SequenceTrack_Create(TRACK_GROUP));

    Run(linked, {
                    {"linked", kWhole, {}, "true"},
                    {"linkedTrack", kWhole, {}, "SequenceTrack"},
                    {"keyframes", kWhole, {}, "[SequenceKeyframe,SequenceKeyframe]"},
                    {"keyframes", 1, {}, "SequenceKeyframe"},
                    {"keyframes", 2, {}, "error: trying to access index 2 from an array with 2 elements"},
                    {"keyframes", 0, ArrayOf({}),
                     "error: Can't currently set an individual element of the keyframes property"},
                });
    // The table only shows class names, so this compares identity: index 1 must be the target's
    // own keyframe at frame 10, not a copy.
    EXPECT_EQ(Get(linked, "keyframes", 1).pObj, KeyframeOf(target, 1));
    // A link to an id that no track has counts as no link at all: "linked" is false although the
    // tag is there, and the keyframes come from the track's own store, which holds the one at
    // frame 3.
    Run(broken, {
                    {"linked", kWhole, {}, "false"},
                    {"linkedTrack", kWhole, {}, "-1.000"},
                    {"keyframes", kWhole, {}, "[SequenceKeyframe]"},
                });
    // A group track answers -1 for its keyframes, and the index is not even checked, as reading
    // entry 3 shows. For writes the index is looked at first: an indexed write gets the element
    // error, a whole write the corruption error.
    Run(group, {
                   {"keyframes", kWhole, {}, "-1.000"},
                   {"keyframes", 3, {}, "-1.000"},
                   {"keyframes", kWhole, ArrayOf({}), "error: Track data is corrupted"},
                   {"keyframes", 0, ArrayOf({}),
                    "error: Can't currently set an individual element of the keyframes property"},
               });

    // Writing through a link fills the store at its end, in the given order.
    Keyframe* k10 = KeyframeOf(target, 1);
    Keyframe* k5 = KeyframeOf(middle);
    EXPECT_EQ(Set(linked, "keyframes", ArrayOf({Obj(k10), Obj(k5)})), "");
    // The order is that of the array and not of the frames: the keyframe at 10 stays ahead of the
    // one at 5. The store does not sort what a script hands it.
    EXPECT_EQ(target->GetKeyframeStore()->m_keys, (std::vector<Keyframe*>{k10, k5}));
    EXPECT_EQ(linked->GetKeyframeStore()->GetKeyframeCount(), 0);
    // The first entry is valid and the second is not. The count of 2 checked below shows that the
    // array is refused as a whole; taking the good entry alone would have left one keyframe.
    EXPECT_EQ(Set(linked, "keyframes", ArrayOf({Obj(k10), RValue(1.0)})),
              "Invalid value found in keyframe array passed to keyframes property");
    EXPECT_EQ(Set(linked, "keyframes", RValue(4.0)), ""); // not an array: ignored
    EXPECT_EQ(target->GetKeyframeStore()->GetKeyframeCount(), 2);

    // A store's own accessor reads by index too.
    IKeyframeStore* store = target->GetKeyframeStore();
    Run(store, {
                   {"keyframes", 0, {}, "SequenceKeyframe"},
                   {"keyframes", -1, {}, "error: trying to access index -1 from an array with 2 elements"},
               });
}

// A track's sub-track list follows the array it is given (a sequence's own
// list runs the other way, as the data file builds it).
TEST_F(SequenceProperties, SubTrackListsFollowTheirArray)
{
    CSequenceBaseTrack* group = Keep(SequenceTrack_Create(TRACK_GROUP));
    CSequenceBaseTrack* a = Keep(SequenceTrack_Create(TRACK_GRAPHIC));
    CSequenceBaseTrack* b = Keep(SequenceTrack_Create(TRACK_REAL));
    CSequenceBaseTrack* c = Keep(SequenceTrack_Create(TRACK_TEXT));
    using Tracks = std::vector<CSequenceBaseTrack*>;
    EXPECT_EQ(Set(group, "tracks", ArrayOf({Obj(a), Obj(b), Obj(c)})), "");
    EXPECT_EQ(Objects<CSequenceBaseTrack>(Get(group, "tracks")), (Tracks{a, b, c}));
    EXPECT_EQ(Get(group, "tracks", 0).pObj, a);
    // The list is doubly linked and keeps both ends and the parent in fields of its own, so a
    // correct read through "tracks" does not prove them. They are checked one by one.
    EXPECT_EQ(group->m_firstSub, a);
    EXPECT_EQ(group->m_lastSub, c);
    EXPECT_EQ(c->m_prev, b);
    EXPECT_EQ(b->m_parent, group);
    // Its own array back keeps the same tracks in the same order.
    EXPECT_EQ(Set(group, "tracks", Get(group, "tracks")), "");
    EXPECT_EQ(Objects<CSequenceBaseTrack>(Get(group, "tracks")), (Tracks{a, b, c}));
    // An empty array is a valid write that clears the list, unlike a value that is no array. The
    // head pointer has to be null afterwards, not merely the array that is read back.
    EXPECT_EQ(Set(group, "tracks", ArrayOf({})), "");
    EXPECT_TRUE(Objects(Get(group, "tracks")).empty());
    EXPECT_EQ(group->m_firstSub, nullptr);
}

// Arrays that would make a track list run in a circle (a track twice, a
// track under itself) are refused, and the lists stay as they were.
TEST_F(SequenceProperties, TrackArraysThatWouldLoopAreRefused)
{
    using Tracks = std::vector<CSequenceBaseTrack*>;
    // The list from first on, read no further than a few steps.
    auto chain = [](CSequenceBaseTrack* first) {
        Tracks out;
        // The cap of eight turns a circular list into a wrong answer instead of an endless loop.
        // No list expected in this test is longer than two, so reaching the cap always fails the
        // comparison.
        for (CSequenceBaseTrack* t = first; t && out.size() < 8; t = t->m_next) out.push_back(t);
        return out;
    };
    CSequence* s = Keep(Sequence_Alloc());
    CSequenceBaseTrack* a = Keep(SequenceTrack_Create(TRACK_GROUP));
    CSequenceBaseTrack* b = Keep(SequenceTrack_Create(TRACK_GROUP));
    // Gives the sequence a list before the bad write, so that the check after it can tell "left as
    // it was" from "emptied". The refusal must come before the old list is taken apart.
    EXPECT_EQ(Set(s, "tracks", ArrayOf({Obj(b)})), "");
    EXPECT_EQ(Set(s, "tracks", ArrayOf({Obj(a), Obj(a)})),
              "Entry 1 in array passed to tracks property is already in the array");
    EXPECT_EQ(chain(s->m_firstTrack), (Tracks{b}));
    EXPECT_EQ(Set(a, "tracks", ArrayOf({Obj(b), Obj(b)})),
              "Entry 1 in array passed to tracks property is already in the array");
    EXPECT_EQ(Set(a, "tracks", ArrayOf({Obj(a)})),
              "Entry 0 in array passed to tracks property holds the track it is given to");
    EXPECT_EQ(a->m_firstSub, nullptr);
    EXPECT_EQ(Set(a, "tracks", ArrayOf({Obj(b)})), "");
    // The loop here is indirect: b already lies under a, so putting a under b would close a circle
    // of two. Comparing the entry with the receiving track alone would miss it; the receiver's
    // parents have to be looked at too.
    EXPECT_EQ(Set(b, "tracks", ArrayOf({Obj(a)})),
              "Entry 0 in array passed to tracks property holds the track it is given to");
    EXPECT_EQ(b->m_firstSub, nullptr);

    // A mask already under the clip mask moves to the first mask's place.
    CSequenceBaseTrack* clip = Keep(SequenceTrack_Create(TRACK_CLIPMASK));
    CSequenceBaseTrack* m1 = Keep(SequenceTrack_Create(TRACK_CLIPMASK_MASK));
    CSequenceBaseTrack* m2 = Keep(SequenceTrack_Create(TRACK_CLIPMASK_MASK));
    CSequenceBaseTrack* subject = Keep(SequenceTrack_Create(TRACK_CLIPMASK_SUBJECT));
    EXPECT_EQ(Set(clip, "tracks", ArrayOf({Obj(m1), Obj(subject), Obj(m2)})), "");
    // Before this the list is m1, subject, m2. The new mask leaves its place at the end and takes
    // the one of m1, which drops out, giving m2, subject. Since m2 was the tail, the last pointer
    // has to move back to the subject.
    EXPECT_EQ(Set(clip, "mask", Obj(m2)), "");
    EXPECT_EQ(chain(clip->m_firstSub), (Tracks{m2, subject}));
    EXPECT_EQ(clip->m_lastSub, subject);
    // A mask that holds the clip mask cannot go under it.
    EXPECT_EQ(Set(m1, "tracks", ArrayOf({Obj(clip)})), "");
    // The track is of the right type and was accepted earlier; only its place above the clip mask
    // makes it invalid now. The refusal uses the same text as for a track of the wrong type.
    EXPECT_EQ(Set(clip, "mask", Obj(m1)), "Attempting to set mask track to an invalid value");
    EXPECT_EQ(chain(clip->m_firstSub), (Tracks{m2, subject}));
}

TEST_F(SequenceProperties, ClipMasksTakeOneMaskAndOneSubject)
{
    CSequenceBaseTrack* clip = Keep(SequenceTrack_Create(TRACK_CLIPMASK));
    CSequenceBaseTrack* mask = Keep(SequenceTrack_Create(TRACK_CLIPMASK_MASK));
    CSequenceBaseTrack* mask2 = Keep(SequenceTrack_Create(TRACK_CLIPMASK_MASK));
    CSequenceBaseTrack* subject = Keep(SequenceTrack_Create(TRACK_CLIPMASK_SUBJECT));
    CSequenceBaseTrack* group = Keep(SequenceTrack_Create(TRACK_GROUP));
    // The refused writes come first, while both slots are still empty, so each row is judged on
    // type alone. The indexed write uses a valid mask to show that the index is what gets it
    // refused.
    Run(clip, {
                  {"mask", kWhole, {}, "-1.000"},
                  {"subject", kWhole, {}, "-1.000"},
                  {"mask", kWhole, Obj(subject), "error: Attempting to set mask track to an invalid value"},
                  {"mask", kWhole, RValue(3.0), "error: Attempting to set mask track to an invalid value"},
                  {"subject", kWhole, Obj(mask), "error: Attempting to set subject track to an invalid value"},
                  {"subject", kWhole, Obj(group), "error: Attempting to set subject track to an invalid value"},
                  {"mask", 0, Obj(mask), "error: trying to index a property which is not an array"},
                  {"mask", kWhole, Obj(mask), "SequenceTrack"},
                  {"subject", kWhole, Obj(subject), "SequenceTrack"},
              });
    // The mask was set first and yet comes second: a subject that is set goes to the front of the
    // list.
    EXPECT_EQ(Objects<CSequenceBaseTrack>(Get(clip, "tracks")), (std::vector<CSequenceBaseTrack*>{subject, mask}));
    // A second mask takes the first one's place.
    EXPECT_EQ(Set(clip, "mask", Obj(mask2)), "");
    EXPECT_EQ(Objects<CSequenceBaseTrack>(Get(clip, "tracks")), (std::vector<CSequenceBaseTrack*>{subject, mask2}));
    EXPECT_EQ(mask2->m_parent, clip);
    // The first mask was the tail, so replacing it must update the last pointer as well as its
    // neighbour's link.
    EXPECT_EQ(clip->m_lastSub, mask2);
    EXPECT_EQ(mask->m_next, nullptr);
    EXPECT_EQ(Get(clip, "mask").pObj, mask2);
}

TEST_F(SequenceProperties, ColourKeysReadAndWriteAlphaRedGreenBlue)
{
    CSequenceBaseTrack* t = Keyed(TRACK_COLOUR, {0});
    auto* key = KeyOf<CColorTrackKey>(t);
    key->m_colour = 0x80FF0000u; // blue at half alpha
    // The packed value holds alpha in the top byte, then blue, green and red, while scripts see
    // alpha, red, green, blue. So 0x80FF0000 reads as [0.502, 0, 0, 1]. Written parts are cut to
    // whole bytes, not rounded: 0.5 * 255 = 127.5 is stored as 127 (0x7F) and reads back as 0.498.
    // Both spellings of the name reach the same field.
    const struct
    {
        const char* name;
        int32_t index;
        std::optional<RValue> write;
        std::string want;
        uint32_t packed;
    } cases[] = {
        {"colour", kWhole, {}, "[0.502,0.000,0.000,1.000]", 0x80FF0000u},
        {"color", 3, {}, "1.000", 0x80FF0000u},
        {"colour", 4, {}, "error: trying to access index 4 from an array with 4 elements", 0x80FF0000u},
        {"colour", kWhole, Numbers({1, 1, 0.5, 0}), "[1.000,1.000,0.498,0.000]", 0xFF007FFFu},
        {"color", kWhole, RValue(double(0x00FF00FF)), "[0.000,1.000,0.000,1.000]", 0x00FF00FFu},
        {"colour", kWhole, Numbers({1, 1}), "error: Invalid array passed to color property", 0x00FF00FFu},
        {"colour", 1, RValue(0.5), "error: Can't currently set an individual element of the colour property",
         0x00FF00FFu},
    };
    // Repeats the steps of Run by hand so that the packed field can be compared after every row.
    // This shows that the two refused writes leave the colour untouched, which their error text
    // alone would not.
    for (const auto& c : cases)
    {
        std::string got;
        if (c.write)
        {
            const std::string error = Set(key, c.name, *c.write, c.index);
            got = error.empty() ? Read(key, c.name) : "error: " + error;
        }
        else
            got = Read(key, c.name, c.index);
        EXPECT_EQ(got, c.want) << c.name << " " << c.index;
        EXPECT_EQ(key->m_colour, c.packed) << c.name << " " << c.index;
    }
}

TEST_F(SequenceProperties, WrittenValuesTakeOverFromCurves)
{
    // A key can hold a curve in two ways: from the table, or as its own with the embedded flag
    // set. The two curves stand for these, and a written value has to end both.
    CAnimCurve* table = AnimCurve_Alloc();
    auto* own = Keep(new CAnimCurve()); // outside the table
    CSequenceBaseTrack* real = Keyed(TRACK_REAL, {0});
    CSequenceBaseTrack* colour = Keyed(TRACK_COLOUR, {0});
    const struct
    {
        CSequenceBaseTrack* track;
        const char* property;
        RValue value;
    } cases[] = {{real, "value", RValue(3.0)}, {colour, "colour", Numbers({1, 0, 0, 0})}, {colour, "color", RValue(5.0)}};
    // Each property is tried with each curve, six rounds in all. Every round attaches the curve
    // anew, because the write at the end of the round before has detached it.
    for (const auto& c : cases)
        for (CAnimCurve* curve : {table, own})
        {
            auto* key = static_cast<CParameterKey*>(KeyframeOf(c.track)->GetKey(0));
            ASSERT_EQ(Set(key, "curve", Obj(curve)), "");
            EXPECT_EQ(Get(key, "curve").pObj, curve);
            EXPECT_EQ(key->m_embedded, curve == own ? 1 : 0);
            EXPECT_EQ(Set(key, c.property, c.value), "");
            EXPECT_EQ(Read(key, "curve"), "-1.000") << c.property;
            EXPECT_EQ(key->m_curveIndex, -1);
            EXPECT_EQ(key->m_curve, nullptr);
        }
    EXPECT_EQ(Num(KeyOf<CRealTrackKey>(real), "value"), 3);
}

TEST_F(SequenceProperties, CurveAndSequenceSettersCheckWhatTheyAreGiven)
{
    CAnimCurve* curve = AnimCurve_Alloc();
    CSequence* s = Sequence_Alloc();
    auto* real = KeyOf<CRealTrackKey>(Keyed(TRACK_REAL, {0}));
    auto* nested = KeyOf<CSequenceTrackKey>(Keyed(TRACK_SEQUENCE, {0}));
    // A key without a curve reads as -1, but -1 cannot be written back to clear it. A curve may be
    // given by its index and still reads back as the object.
    Run(real, {
                  {"curve", kWhole, {}, "-1.000"},
                  {"curve", kWhole, RValue(double(curve->m_index + 1)),
                   "error: Invalid curve passed to curve property of keyframe channel"},
                  {"curve", kWhole, RValue(-1.0), "error: Invalid curve passed to curve property of keyframe channel"},
                  {"curve", kWhole, RValue(double(curve->m_index)), "AnimationCurve"},
                  {"curve", 0, RValue(0.0), "error: trying to index a property which is not an array"},
              });
    EXPECT_EQ(real->m_curveIndex, curve->m_index);
    Run(nested, {
                    {"sequence", kWhole, {}, "-1.000"},
                    {"sequence", kWhole, RValue(double(s->m_index + 4)),
                     "error: Invalid sequence passed to sequence property of keyframe channel"},
                    {"sequence", kWhole, RValue(double(s->m_index)), "Sequence"},
                    {"sequence", kWhole, RValue(-1.0),
                     "error: Invalid sequence passed to sequence property of keyframe channel"},
                });
    // The last row tried to write -1 after the valid index; the field still holding that index
    // shows the refused write changed nothing.
    EXPECT_EQ(nested->m_sequence, s->m_index);
    // The key holds an index, not a pointer, so destroying the sequence does not touch the key.
    // The read must look the index up again and answer -1 once nothing is found there.
    Sequence_Destroy(s);
    EXPECT_EQ(Read(nested, "sequence"), "-1.000");
}

TEST_F(SequenceProperties, MessageKeysTakeOnlyArraysOfStrings)
{
    auto* key = static_cast<CMessageEventKey*>(Keep(TrackKey_Create(KEY_KIND_MESSAGE)));
    // In the mixed array two entries are wrong and only the first, entry 1, is named. The row
    // after it still reads the old pair of strings, so "a" was not taken over before the error. An
    // array without entries is accepted and clears the list.
    Run(key, {
                 {"events", kWhole, {}, "[]"},
                 {"events", kWhole, ArrayOf({Str("hello"), Str("world")}), "[\"hello\",\"world\"]"},
                 {"events", 1, {}, "\"world\""},
                 {"events", 2, {}, "error: Trying to access entry 2 in an array with 2 elements"},
                 {"events", -1, {}, "error: Trying to access entry -1 in an array with 2 elements"},
                 {"events", 0, Str("x"), "error: Can't currently set an individual element of the events property"},
                 {"events", kWhole, ArrayOf({Str("a"), RValue(3.0), RValue(4.0)}),
                  "error: Entry 1 in array passed to events property is not a string"},
                 {"events", kWhole, RValue(7.0), "[\"hello\",\"world\"]"}, // not an array: ignored
                 {"events", kWhole, ArrayOf({}), "[]"},
             });
}

TEST_F(SequenceProperties, TextKeyAlignmentKeepsItsTwoBytes)
{
    auto* key = KeyOf<CTextTrackKey>(Keyed(TRACK_TEXT, {0}));
    // The low byte is the horizontal part, 0x01. All the rest is the vertical part: 0x00010201
    // shifted down by eight bits is 0x0102, or 258. Writing 2 replaces that whole upper part, so
    // the bit above the second byte disappears and 0x0201 is left.
    key->m_alignment = 0x00010201;
    Run(key, {
                 {"alignmentH", kWhole, {}, "i:1"},
                 {"alignmentV", kWhole, {}, "i:258"}, // everything above the low byte
                 {"alignmentV", kWhole, RValue(2.0), "i:2"},
             });
    EXPECT_EQ(key->m_alignment, 0x0201);
    // 511 is 0x1FF, one bit too wide for the low byte. Only 0xFF may be stored: letting the ninth
    // bit through would turn the vertical 2 into 3 and give 0x03FF.
    Run(key, {{"alignmentH", kWhole, RValue(511.0), "i:255"}});
    EXPECT_EQ(key->m_alignment, 0x02FF);
}

TEST_F(SequenceProperties, KeyframeChannelsTakeOnlyKeyData)
{
    Keyframe* k = KeyframeOf(Keyed(TRACK_GRAPHIC, {0}));
    // The keyframe is offered to itself: a valid object, but not key data, so being an object is
    // not enough. The single channel it had must survive the refusal.
    EXPECT_EQ(Set(k, "channels", ArrayOf({Obj(k)})),
              "Entry 0 in array passed to channels property is not an keyframe channel");
    EXPECT_EQ(Objects(Get(k, "channels")).size(), 1u);
}
} // namespace
