// What a playing sequence instance exposes and owns: evaluation nodes as
// script structs, the instance's properties, the emitters and game instances
// keyed by key paths, and the point lists of parameter tracks.
#include "SequenceTestSupport.h"

#include "Files/Room/Room_Layers.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Run_Event.h"
#include "Files/Sound/Audio_Engine.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace
{
using namespace SequenceTest;
using DataFile::ObjectDef;

// Nodes from NodeFor are built by hand without a playing instance, so they belong to this fixture
// and go in TearDown; the derived fixtures below share the same helpers and lists.
class SequencePlayback : public Fixture
{
  protected:
    // Each pair is a start frame and a value, and makes a key one frame long on channel 0. The
    // value goes to the object, sequence or sound index that fits the track type; for other types
    // it is ignored.
    static CSequenceBaseTrack* Keyed(int32_t type, std::vector<std::pair<float, int32_t>> keys)
    {
        CSequenceBaseTrack* t = Keep(SequenceTrack_Create(type));
        for (auto [frame, value] : keys)
        {
            auto* map = new KeyChannelMap(1);
            CTrackKeyBase* k = Keep(TrackKey_Create(type));
            k->m_channel = 0;
            if (type == TRACK_INSTANCE) static_cast<CInstanceTrackKey*>(k)->m_objectIndex = value;
            if (type == TRACK_SEQUENCE) static_cast<CSequenceTrackKey*>(k)->m_sequence = value;
            if (type == TRACK_AUDIO) static_cast<CAudioTrackKey*>(k)->m_soundIndex = value;
            map->Insert(0, k);
            t->GetKeyframeStore()->AddKeyframe(frame, 1, false, false, map);
        }
        return t;
    }
    // The node and its track are separate allocations, so each is entered in its own list for
    // TearDown to delete.
    static TrackEvalNode* NodeFor(int32_t type)
    {
        auto* n = Keep(new TrackEvalNode());
        n->m_track = Keep(SequenceTrack_Create(type));
        s_owned.push_back(n);
        s_tracks.push_back(n->m_track);
        return n;
    }
    void TearDown() override
    {
        // Nodes are deleted while the tracks they point to still exist.
        for (TrackEvalNode* n : s_owned)
            delete n;
        for (CSequenceBaseTrack* t : s_tracks)
            delete t;
        // The lists are static and outlive each test object; left filled, the next TearDown would
        // delete the same pointers a second time.
        s_owned.clear();
        s_tracks.clear();
        Fixture::TearDown();
    }
    static RValue Numbers(std::vector<double> values)
    {
        std::vector<RValue> items;
        for (double v : values)
            items.emplace_back(v);
        return ArrayOf(items);
    }
    // A value that is not an array gives an empty vector, so a wrong result shows up as a failed
    // comparison instead of a bad read.
    static std::vector<double> NumbersOf(const RValue& v)
    {
        std::vector<double> out;
        if (v.Kind() != VALUE_ARRAY || !v.pArray) return out;
        for (int32_t i = 0; i < v.pArray->m_Length; ++i)
            out.push_back(RValue_AsReal(&v.pArray->m_Array[i]));
        return out;
    }
    static inline std::vector<TrackEvalNode*> s_owned;
    static inline std::vector<CSequenceBaseTrack*> s_tracks;
};

TEST_F(SequencePlayback, NodeTransformsRebuildTheMatrixAndSetOverrideBits)
{
    TrackEvalNode* n = NodeFor(TRACK_GRAPHIC);
    EXPECT_STREQ(n->m_class, "SequenceEvalNode");
    EXPECT_EQ(Set(n, "posx", RValue(10.0)), "");
    // The second write must replace the first: adding them up would put 40 in matrix[12], not 30.
    // The bit for the position is simply set again, so the mask stays 0x4000.
    EXPECT_EQ(Set(n, "posx", RValue(30.0)), "");
    EXPECT_EQ(n->m_params.overrideMask, 0x4000u);
    EXPECT_EQ(Set(n, "gain", RValue(0.5)), "");
    // Bits pile up across properties: 0x4000 from posx together with 0x20 from gain.
    EXPECT_EQ(n->m_params.overrideMask, 0x4020u);
    // Rebuilt from the components each time, never accumulated.
    EXPECT_EQ(n->m_params.matrix[12], 30.0f);
    EXPECT_EQ(n->m_params.matrix[0], 1.0f);

    // Origin (2, 0), scale 2, a quarter turn, then position (30, 0): the
    // local point (2, 0) lands on the position.
    Set(n, "xorigin", RValue(2.0));
    Set(n, "scalex", RValue(2.0));
    Set(n, "rotation", RValue(90.0));
    const float* m = n->m_params.matrix;
    // After a quarter turn m[0] is close to 0, so m[12] alone must supply the 30. m[1] is 2 in
    // size, so m[13] has to cancel a product of 4. The tolerance covers the rounding of the sine
    // and cosine.
    EXPECT_NEAR(2 * m[0] + m[12], 30.0, 1e-5);
    EXPECT_NEAR(2 * m[1] + m[13], 0.0, 1e-5);
    EXPECT_EQ(n->m_params.scriptSet, 1u);
    EXPECT_EQ(NumbersOf(Get(n, "matrix")).size(), 16u);

    std::string error;
    // The matrix has elements 0 to 15, so 16 is the first index outside it.
    Get(n, "matrix", 16, &error);
    EXPECT_EQ(error, "trying to access index 16 from an array with 16 elements");
    // A whole array of the wrong length is refused with an error, while a single number with an
    // index is written straight into that element, as the next lines show.
    EXPECT_EQ(Set(n, "matrix", Numbers({1, 2, 3})), "Invalid array passed to matrix property");
    EXPECT_EQ(Set(n, "matrix", RValue(5.0), 3), "");
    EXPECT_EQ(n->m_params.matrix[3], 5.0f);
}

TEST_F(SequencePlayback, NodeColoursReadAlphaFirst)
{
    TrackEvalNode* n = NodeFor(TRACK_GRAPHIC);
    EXPECT_EQ(NumbersOf(Get(n, "colourmultiply")), (std::vector<double>{1, 1, 1, 1}));
    // The number is split from its top byte down as alpha, red, green, blue: 0x80 gives 128/255,
    // 0xFF gives 1 and 0x00 gives 0. The value is written under one spelling of the name and read
    // under the other, so both must reach the same property.
    EXPECT_EQ(Set(n, "colormultiply", RValue(double(0x80FF0000u))), "");
    RValue alpha = Get(n, "colourmultiply", 0), red = Get(n, "colourmultiply", 1), green = Get(n, "colourmultiply", 2);
    EXPECT_NEAR(RValue_AsReal(&alpha), 128.0 / 255.0, 1e-6);
    EXPECT_EQ(RValue_AsReal(&red), 1.0);
    EXPECT_EQ(RValue_AsReal(&green), 0.0);
    EXPECT_EQ(n->m_params.overrideMask, 1u << 10);
    // One component by index leaves the override mask alone.
    n->m_params.overrideMask = 0;
    EXPECT_EQ(Set(n, "coloradd", RValue(0.25), 3), "");
    // Script order starts with alpha but storage starts with red, so script index 3, the blue
    // component, lands in slot 2.
    EXPECT_EQ(n->m_params.colourAdd[2], 0.25f);
    EXPECT_EQ(n->m_params.overrideMask, 0u);
    EXPECT_EQ(Set(n, "coloradd", Numbers({1, 2})), "Invalid array passed to colorAdd property");
    // Four components means indices 0 to 3. The write error begins with a capital letter, unlike
    // the read error for the matrix, and the comparison is exact.
    EXPECT_EQ(Set(n, "coloradd", RValue(1.0), 4), "Trying to access index 4 from an array with 4 elements");
}

TEST_F(SequencePlayback, TypeSpecificAndTextValuesFollowTheTrack)
{
    TrackEvalNode* graphic = NodeFor(TRACK_GRAPHIC);
    TrackEvalNode* text = NodeFor(TRACK_TEXT);
    graphic->m_params.spriteIndex = 7;
    EXPECT_EQ(Num(graphic, "spriteIndex"), 7);
    // Only the sprite index was filled in; the values that belong to other track types read as
    // fixed numbers on a graphic node, and the instance one differs from the other two.
    EXPECT_EQ(Num(graphic, "instanceID"), -4);
    EXPECT_EQ(Num(graphic, "soundIndex"), -1);
    EXPECT_EQ(Num(graphic, "sequence"), -1);

    // Text values and effects: writes reach text tracks only.
    EXPECT_EQ(Set(graphic, "frameSizeX", RValue(40.0)), "");
    // The write above reported no error and yet changed nothing: the value still reads -1 and no
    // override bit is set. A script gets no sign that the node has the wrong type.
    EXPECT_EQ(Num(graphic, "frameSizeX"), -1);
    EXPECT_EQ(graphic->m_params.overrideMask, 0u);
    EXPECT_EQ(Set(text, "frameSizeX", RValue(40.0)), "");
    EXPECT_EQ(Num(text, "frameSizeX"), 40);
    EXPECT_EQ(text->m_params.overrideMask, 1u << 20);
    // An untouched text node already has a default here, while a graphic node answers 0.
    EXPECT_EQ(Num(text, "glowEnd"), 32);
    EXPECT_EQ(Num(graphic, "glowEnd"), 0);
    EXPECT_EQ(Set(text, "shadowOffsetY", RValue(3.0)), "");
    // Bit 32 does not fit in 32 bits, so the mask must be a 64-bit field and the constants need
    // the ull suffix. The bit from frameSizeX stays set.
    EXPECT_EQ(text->m_params.overrideMask, (1ull << 20) | (1ull << 32));
    EXPECT_EQ(Set(text, "outlineEnabled", RValue(1.0)), "");
    EXPECT_EQ(Num(text, "outlineEnabled"), 1);

    EXPECT_EQ(Set(text, "coreColour", RValue(double(0x80FF0000u))), "");
    // The script value has red in bits 16 to 23, the stored colour has it in the lowest byte, so
    // 0xFF0000 turns into 0x0000FF. The alpha byte is taken out and kept as a separate fraction.
    EXPECT_EQ(text->m_params.textEffects->coreColour, 0x000000FFu);
    EXPECT_NEAR(text->m_params.textEffects->coreAlpha, 128.0 / 255.0, 1e-6);
    // Reading an effect colour from a node that is not text still gives a four-element array, all
    // zeros, so scripts can index it.
    EXPECT_EQ(NumbersOf(Get(graphic, "coreColour")), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(Set(text, "glowColor", Numbers({0.5, 1, 0, 1})), "");
    // The array is alpha, red, green, blue: 0.5 goes to glowAlpha, red 1 fills the low byte, green
    // 0 leaves the middle one empty and blue 1 fills the third.
    EXPECT_EQ(text->m_params.textEffects->glowColour, 0x00FF00FFu);
    EXPECT_EQ(text->m_params.textEffects->glowAlpha, 0.5f);
}

TEST_F(SequencePlayback, NodeTreesReadAsArrays)
{
    TrackEvalNode* root = NodeFor(TRACK_GROUP);
    TrackEvalNode* a = NodeFor(TRACK_GRAPHIC);
    TrackEvalNode* b = NodeFor(TRACK_AUDIO);
    // Children form a linked list: the parent points at the first one and each child points at its
    // next sibling. The array is expected in that list order.
    root->m_firstChild = a;
    a->m_next = b;
    a->m_parent = b->m_parent = root;
    EXPECT_EQ(Objects(Get(root, "activeTracks")), (std::vector<KXObjectBase*>{a, b}));
    EXPECT_EQ(Get(b, "parent").pObj, root);
    EXPECT_EQ(Get(a, "track").pObj, a->m_track);
    std::string error;
    Get(root, "activeTracks", 2, &error);
    EXPECT_EQ(error, "trying to access index 2 from an array with 2 elements");
}

TEST_F(SequencePlayback, InstancePropertiesKeepTheirRules)
{
    CSequence* s = Sequence_Alloc();
    // The length is the upper limit for the head position in the cases below.
    s->m_length = 60;
    CSequenceInstance* i = Sequence_AllocInstance();
    i->m_sequenceIndex = s->m_index;
    const struct
    {
        const char* name;
        double written, read;
    } cases[] = {{"headPosition", -5, 0},   {"headPosition", 500, 60}, {"headPosition", 12, 12},
                 {"headDirection", -3, -1}, {"headDirection", 0, -1},  {"headDirection", 2, 1},
                 {"volume", -1, 0},         {"volume", 0.5, 0.5},      {"speedScale", -2, -2}};
    // The cases run in order on one instance, and some depend on the one before: direction 0 reads
    // -1 because it leaves the -1 from writing -3 in place. Positions are clamped to 0 and 60, a
    // negative volume becomes 0, and a negative speed is kept.
    for (const auto& c : cases)
    {
        EXPECT_EQ(Set(i, c.name, RValue(c.written)), "");
        EXPECT_EQ(Num(i, c.name), c.read) << c.name << " = " << c.written;
    }
    // The last head position follows the last write to headPosition, 12; the writes to the other
    // properties after it leave it alone.
    EXPECT_EQ(i->m_lastHeadPosition, 12.0f);

    ConsoleCapture console;
    // Neither an unused index nor an object of the wrong kind is a script error: both only print a
    // message, and the sequence set before stays.
    Set(i, "sequence", RValue(9.0));
    Set(i, "sequence", Obj(i));
    EXPECT_EQ(console.debug.Text(), "sequence property - specified sequence does not exist\n"
                                  "sequence property - specified object is not a sequence\n");
    EXPECT_EQ(Get(i, "sequence").pObj, s);
    // With an index that names no sequence there is no object to hand out, so the property falls
    // back to the bare number.
    i->m_sequenceIndex = 40;
    EXPECT_EQ(Num(i, "sequence"), 40);

    g_AsyncLoad = 3;
    EXPECT_EQ(Num(i, "async_load"), 3);
    // The variable is global and outlives the test, so it is not left at 3.
    g_AsyncLoad = -1;
    EXPECT_EQ(Num(i, "event_data"), double(g_EventDataMap));
    // Nothing has been evaluated yet, which must read as an empty array and not as undefined.
    EXPECT_EQ(Get(i, "activeTracks").pArray->m_Length, 0);
}

TEST_F(SequencePlayback, ElementIdIsFoundOnTheRoomsLayersAndCached)
{
    CRoom* room = UseRoom();
    CSequenceInstance* i = Sequence_AllocInstance();
    // An instance that is on no layer has no element, and reads -1.
    EXPECT_EQ(Num(i, "elementID"), -1);
    CLayer* layer = Layer_CreateNamed(room, 0, "Sequences");
    ASSERT_NE(layer, nullptr);
    auto* e = new CLayerSequenceElement();
    e->m_type = LAYER_ELEMENT_SEQUENCE;
    // The element refers to the playing instance by index; this link is what the look-up goes by.
    e->m_instanceIndex = i->m_index;
    Layer_AddElement(room, layer, e, false);
    EXPECT_EQ(Num(i, "elementID"), e->m_id);
    EXPECT_EQ(i->m_elementId, e->m_id);
    Room_SetCurrent(nullptr);
    // The cached id must not be answered blindly: without a current room the property reads -1,
    // and the cache is reset along with it.
    EXPECT_EQ(Num(i, "elementID"), -1);
    EXPECT_EQ(i->m_elementId, -1);
}

// A game with two objects, for the instance tracks to create.
class SequenceBinding : public SequencePlayback
{
  protected:
    // The objects get indices 0 and 1 from their place in the list. The room comes after loading,
    // since the created instances need one to live in.
    void SetUp() override
    {
        SequencePlayback::SetUp();
        std::vector<std::optional<ObjectDef>> o(2, ObjectDef{});
        o[0]->name = "obj_a";
        o[1]->name = "obj_b";
        ASSERT_TRUE(LoadWith([&](Writer& w) { w.AddObjects(o, 15); }));
        UseRoom();
    }
    // An instance marked dead can still be found by its id, so the flag is checked too; dead and
    // missing both give -1.
    static int32_t ObjectOf(int32_t id)
    {
        CInstance* inst = Instance_FindById(id);
        return inst && !(inst->m_instanceFlags & INST_DEAD) ? inst->m_pObject->m_index : -1;
    }
    // The pointers lead into the map of the playing instance, so the list is fetched anew after
    // each binding call that may change the entries.
    static std::vector<SequenceBindingEntry*> Entries(CSequenceInstance* i)
    {
        std::vector<SequenceBindingEntry*> out;
        for (auto& e : i->m_bindings)
            out.push_back(&e.v);
        return out;
    }
};

TEST_F(SequenceBinding, InstanceKeysCreateOncePerPathAndOverridesReplaceThem)
{
    CSequence* inner = Sequence_Alloc();
    inner->SetTracks({Keyed(TRACK_INSTANCE, {{0, 0}})});
    CSequence* outer = Sequence_Alloc();
    // The same nested sequence twice, and the outer sequence nesting itself.
    outer->SetTracks({Keyed(TRACK_SEQUENCE, {{0, inner->m_index}, {5, inner->m_index}, {9, outer->m_index}})});
    CSequenceInstance* i = Sequence_AllocInstance();
    i->m_sequenceIndex = outer->m_index;

    // Entries are keyed by the full path, so the sequence must be pushed before the walk starts on
    // its tracks. The count of 0 after the pop shows that the walk takes off all it puts on.
    TrackPath_Push(outer);
    Sequence_BindInstanceTracks(i, outer->m_firstTrack, -1, -1, -1);
    // A repeated walk must find the entries of the first one instead of creating more instances.
    Sequence_BindInstanceTracks(i, outer->m_firstTrack, -1, -1, -1);
    TrackPath_Pop();
    EXPECT_EQ(TrackPath_Count(), 0);
    auto entries = Entries(i);
    ASSERT_EQ(entries.size(), 2u);
    for (SequenceBindingEntry* e : entries)
    {
        EXPECT_EQ(ObjectOf(e->instanceId), 0);
        EXPECT_EQ(e->created, 1);
        EXPECT_EQ(Instance_FindById(e->instanceId)->m_pSequenceInstance, i);
    }
    // The id is copied because the override below replaces the instance in the entry.
    const int32_t first = entries[0]->instanceId;

    // Override object 0 with object 1: the created instances go, new ones
    // come on the next binding walk.
    TrackPath_Push(outer);
    Sequence_BindInstanceTracks(i, outer->m_firstTrack, 0, 1, -1);
    // The override call itself destroys the old instance; its replacement appears only after the
    // plain walk that follows.
    EXPECT_EQ(ObjectOf(first), -1);
    Sequence_BindInstanceTracks(i, outer->m_firstTrack, -1, -1, -1);
    for (SequenceBindingEntry* e : Entries(i))
        EXPECT_EQ(ObjectOf(e->instanceId), 1);

    // An id from 10000 adopts that instance; adopted instances outlive their
    // key being overridden again.
    CInstance* adopted = Command_InstanceCreateDepth(0, 5, 5, 0, nullptr, nullptr);
    ASSERT_NE(adopted, nullptr);
    // The same argument takes either an object index or an instance id, and the value alone tells
    // them apart, so the id has to lie in the upper range.
    ASSERT_GE(adopted->m_id, 10000);
    // Passing -3 as the object to replace reaches both entries, whatever object they have at this
    // point, and both then share the one instance.
    Sequence_BindInstanceTracks(i, outer->m_firstTrack, -3, adopted->m_id, -1);
    for (SequenceBindingEntry* e : Entries(i))
        EXPECT_EQ(e->instanceId, adopted->m_id);
    Sequence_BindInstanceTracks(i, outer->m_firstTrack, -3, 0, -1);
    TrackPath_Pop();
    // The adopted instance is of object 0 and must still be alive, while instances the binding
    // created itself were destroyed by the same kind of override.
    EXPECT_EQ(ObjectOf(adopted->m_id), 0);

    Sequence_SetInstancesControlled(i, true);
    // Destroying the playing instance lets go of what it drives.
    Sequence_BindInstanceTracks(i, outer->m_firstTrack, -3, adopted->m_id, -1);
    // The flag is set again after the second adoption, so that the destruction below has something
    // to clear.
    Sequence_SetInstancesControlled(i, true);
    EXPECT_TRUE(adopted->m_instanceFlags & INST_IN_SEQUENCE);
    Sequence_DestroyInstance(i);
    EXPECT_EQ(ObjectOf(adopted->m_id), 0);
    // The instance lives on after its driver, so both the flag and the pointer back to the playing
    // instance must be cleared; a pointer left behind would dangle.
    EXPECT_FALSE(adopted->m_instanceFlags & INST_IN_SEQUENCE);
    EXPECT_EQ(adopted->m_pSequenceInstance, nullptr);
}

TEST_F(SequenceBinding, AudioKeysGetOneEmitterPerPathIncludingClipMasks)
{
    CSequence* s = Sequence_Alloc();
    CSequenceBaseTrack* mask = Keep(SequenceTrack_Create(TRACK_CLIPMASK));
    // The audio track sits two levels down, below a mask track inside the clip mask track, so it
    // is found only if the walk goes through both.
    mask->AddSubTrack([] {
        CSequenceBaseTrack* m = Keep(SequenceTrack_Create(TRACK_CLIPMASK_MASK));
        m->AddSubTrack(Keyed(TRACK_AUDIO, {{0, 2}}));
        return m;
    }());
    s->SetTracks({Keyed(TRACK_AUDIO, {{0, 1}, {3, -1}, {6, 4}}), mask});
    CSequenceInstance* i = Sequence_AllocInstance();
    TrackPath_Push(s);
    Sequence_CreateAudioEmitters(i, s->m_firstTrack);
    // The second walk must add nothing: the count below stays at three.
    Sequence_CreateAudioEmitters(i, s->m_firstTrack);
    TrackPath_Pop();
    // Keys 1 and 4 of the first track and the mask track's key; no sound, no key.
    ASSERT_EQ(i->m_audio.GetCount(), 3);
    // The handles are copied out because the entries go away with the playing instance, and the
    // test still has to ask about the emitters afterwards.
    std::vector<int32_t> emitters;
    for (auto& e : i->m_audio)
    {
        EXPECT_TRUE(Audio_EmitterExists(e.v.emitter));
        // The entry has an emitter but no sound yet: creating emitters does not start playback.
        EXPECT_EQ(e.v.soundId, -1);
        emitters.push_back(e.v.emitter);
    }
    Sequence_DestroyInstance(i);
    for (int32_t e : emitters)
        EXPECT_FALSE(Audio_EmitterExists(e));
    Audio_Shutdown(); // the engine keeps freed emitters for reuse
}

// Two keys of one track whose paths share a hash (the hash of heap addresses
// is far from one-to-one): keyframes and keys are drawn from a pool until two
// pairings collide, then the track is built from those two.
class SequencePathCollision : public SequenceBinding
{
  protected:
    // Both keys lie on one track of one sequence; keyframes[n] holds keys[n], so the two paths
    // differ only in their last two items.
    struct Colliding
    {
        CSequence* sequence;
        CSequenceBaseTrack* track;
        Keyframe* keyframes[2];
        CTrackKeyBase* keys[2];
    };
    // What the evaluation and the draw find for key n: they look the key up
    // by the path it is reached by.
    template <typename Map> static auto* Lookup(const Map& map, const Colliding& c, int n)
    {
        // The order has to match the walk: sequence, track, keyframe, key. The casts give the list
        // a single element type.
        for (const void* item : {static_cast<const void*>(c.sequence), static_cast<const void*>(c.track),
                                 static_cast<const void*>(c.keyframes[n]), static_cast<const void*>(c.keys[n])})
            TrackPath_Push(item);
        auto* found = map.Find(TrackPath_Current());
        // The four items are popped before returning, so the look-up leaves the path as it found
        // it whether or not an entry was found.
        for (int popped = 0; popped < 4; ++popped)
            TrackPath_Pop();
        return found;
    }
    static std::optional<Colliding> Build(int32_t type)
    {
        CSequence* s = Sequence_Alloc();
        CSequenceBaseTrack* t = Keep(SequenceTrack_Create(type));
        // 512 keyframes times 512 keys make 262144 paths, or about 2^35 pairs. Spread evenly over
        // 2^31 hash values, that gives around 16 collisions, so finding none is very unlikely.
        constexpr uint32_t kPool = 512;
        std::vector<Keyframe*> keyframes;
        std::vector<CTrackKeyBase*> keys;
        for (uint32_t i = 0; i < kPool; ++i)
        {
            keyframes.push_back(Keep(new Keyframe()));
            keys.push_back(Keep(TrackKey_Create(type)));
        }
        // hash << 32 | keyframe << 16 | key, sorted: equal hashes sit side by side.
        std::vector<uint64_t> hashes;
        hashes.reserve(kPool * kPool);
        for (uint32_t f = 0; f < kPool; ++f)
            for (uint32_t k = 0; k < kPool; ++k)
            {
                const void* path[] = {s, t, keyframes[f], keys[k]};
                // Masking to 31 bits leaves room to shift the hash into the upper half of the
                // word. Both indices are below 512 and fit their 16-bit fields, so the parts never
                // overlap.
                const uint64_t h = Sequence_KeyPathHash(path, 4) & 0x7FFFFFFFu;
                hashes.push_back(h << 32 | f << 16 | k);
            }
        std::sort(hashes.begin(), hashes.end());
        for (size_t i = 1; i < hashes.size(); ++i)
        {
            // Only the upper half is compared; the lower half differs for each pairing.
            if (hashes[i] >> 32 != hashes[i - 1] >> 32) continue;
            std::vector<Keyframe*> chosen;
            Colliding c{s, t, {}, {}};
            for (int n = 0; n < 2; ++n)
            {
                // n = 0 takes the earlier of the two neighbours and n = 1 the later one; the
                // indices are then unpacked from the low 32 bits.
                const uint64_t at = hashes[i - 1 + size_t(n)];
                Keyframe* kf = c.keyframes[n] = keyframes[(at >> 16) & 0xFFFF];
                c.keys[n] = keys[at & 0xFFFF];
                if (type == TRACK_AUDIO) static_cast<CAudioTrackKey*>(c.keys[n])->m_soundIndex = 1;
                // The two instance keys name objects 0 and 1, so a test can tell from the created
                // instance which key it came from. The keyframes start at frames 0 and 5.
                if (type == TRACK_INSTANCE) static_cast<CInstanceTrackKey*>(c.keys[n])->m_objectIndex = n;
                kf->m_frame = float(n * 5);
                kf->m_length = 1;
                kf->m_channels->Insert(0, c.keys[n]);
                chosen.push_back(kf);
            }
            t->GetKeyframeStore()->SetKeyframes(chosen);
            s->SetTracks({t});
            return c;
        }
        return std::nullopt;
    }
};

TEST_F(SequencePathCollision, KeysWhosePathsShareAHashGetAnEmitterAndAnInstanceEach)
{
    std::optional<Colliding> audio = Build(TRACK_AUDIO);
    ASSERT_TRUE(audio) << "no two paths of the pool share a hash";
    CSequenceInstance* i = Sequence_AllocInstance();
    TrackPath_Push(audio->sequence);
    Sequence_CreateAudioEmitters(i, audio->track);
    TrackPath_Pop();
    // Two entries are possible only if the map compares whole paths; comparing hashes alone would
    // merge the keys into one.
    ASSERT_EQ(i->m_audio.GetCount(), 2);
    std::vector<int32_t> emitters;
    for (auto& e : i->m_audio)
        emitters.push_back(e.v.emitter);
    EXPECT_NE(emitters[0], emitters[1]);
    const SequenceAudioEntry* found[2] = {Lookup(i->m_audio, *audio, 0), Lookup(i->m_audio, *audio, 1)};
    ASSERT_TRUE(found[0] && found[1]);
    // Each look-up must lead to its own emitter, not to the first entry with a matching hash.
    EXPECT_NE(found[0]->emitter, found[1]->emitter);

    std::optional<Colliding> driven = Build(TRACK_INSTANCE);
    ASSERT_TRUE(driven) << "no two paths of the pool share a hash";
    TrackPath_Push(driven->sequence);
    Sequence_BindInstanceTracks(i, driven->track, -1, -1, -1);
    TrackPath_Pop();
    // Each key drives an instance of its own object.
    std::vector<int32_t> objects;
    for (SequenceBindingEntry* e : Entries(i))
        objects.push_back(ObjectOf(e->instanceId));
    // The order in which the map is walked is not part of what is tested, so the objects are
    // sorted first.
    std::sort(objects.begin(), objects.end());
    EXPECT_EQ(objects, (std::vector<int32_t>{0, 1}));
    for (int n = 0; n < 2; ++n)
    {
        const SequenceBindingEntry* b = Lookup(i->m_bindings, *driven, n);
        ASSERT_NE(b, nullptr);
        // Counting entries would not notice two swapped ones, so the key and the object are
        // checked for each path.
        EXPECT_EQ(b->key, driven->keys[n]);
        EXPECT_EQ(ObjectOf(b->instanceId), n);
    }

    Sequence_DestroyInstance(i);
    Audio_Shutdown();
}

// Parameter tracks: keys become point lists per channel.
class ParameterTracks : public SequencePlayback
{
  protected:
    // Interpolation 0 holds a value until the next point, 1 ramps to it. The track is entered in
    // the fixture's list, so TearDown deletes it.
    static CSequenceParameterTrack* Track(int32_t type, int32_t interpolation)
    {
        auto* t = static_cast<CSequenceParameterTrack*>(Keep(SequenceTrack_Create(type)));
        t->m_interpolation = interpolation;
        s_tracks.push_back(t);
        return t;
    }
    // The channel is set on the key and used as its place in the map, and the two have to agree.
    // Length and stretch decide whether the key gets an end point.
    static void AddReal(CSequenceParameterTrack* t, float frame, float length, float value, int32_t channel = 0,
                        bool stretch = false)
    {
        auto* map = new KeyChannelMap(1);
        auto* k = static_cast<CRealTrackKey*>(Keep(TrackKey_Create(TRACK_REAL)));
        k->m_channel = channel;
        k->m_value = value;
        map->Insert(channel, k);
        t->GetKeyframeStore()->AddKeyframe(frame, length, stretch, false, map);
    }
    // The value starts at zero, so a failed look-up records a failure and returns 0 instead of an
    // undefined number.
    static float Value(CSequenceParameterTrack* t, int32_t channel, float head, float length = 60)
    {
        ParameterValue v{};
        EXPECT_TRUE(t->GetValue(channel, head, length, &v));
        return v.real;
    }
};

TEST_F(ParameterTracks, ConstantKeysHoldOrRamp)
{
    for (int32_t interpolation : {0, 1})
    {
        CSequenceParameterTrack* t = Track(TRACK_REAL, interpolation);
        // A key of length 1 adds only its start point.
        AddReal(t, 0, 1, 10);
        AddReal(t, 10, 5, 20);
        // Before the first point its value holds, and after the last point the last value does. In
        // between, frame 5 is halfway from 10 to 20, so a ramp gives 15.
        EXPECT_EQ(Value(t, 0, -3), 10.0f);
        EXPECT_EQ(Value(t, 0, 5), interpolation ? 15.0f : 10.0f) << interpolation;
        EXPECT_EQ(Value(t, 0, 12), 20.0f);
        EXPECT_EQ(Value(t, 0, 99), 20.0f);
        // One point comes from the key of length 1, and a start and an end point from the key of
        // length 5.
        EXPECT_EQ(t->m_channelPoints[0].size(), 3u);
    }
    // A stretched last key runs to the end of the sequence plus one.
    CSequenceParameterTrack* t = Track(TRACK_REAL, 1);
    AddReal(t, 2, 1, 4, 0, true);
    EXPECT_EQ(Value(t, 0, 30, 30), 4.0f);
    ASSERT_EQ(t->m_channelPoints[0].size(), 2u);
    // The sequence length of 30 passed to the look-up gives the end point at 31; the key's own
    // length of 1 plays no part.
    EXPECT_EQ(t->m_channelPoints[0][1].x, 31.0f);
}

TEST_F(ParameterTracks, ColourChannelsAndPacking)
{
    CSequenceParameterTrack* t = Track(TRACK_COLOUR, 0);
    auto* map = new KeyChannelMap(1);
    auto* k = static_cast<CColorTrackKey*>(Keep(TrackKey_Create(TRACK_COLOUR)));
    k->m_channel = 0;
    k->m_colour = 0x80FF0010u; // alpha 128, blue 255, red 16
    map->Insert(0, k);
    t->GetKeyframeStore()->AddKeyframe(0, 4, false, false, map);
    float v = 0;
    // Asking channel 3 first builds the channels below it too.
    ASSERT_TRUE(t->GetCachedValue(3, 1, 60, &v));
    // Channel 0 is alpha and channel 3 is blue, whose byte is 0xFF; red is channel 1 and ends up
    // in the lowest byte when packed.
    EXPECT_EQ(v, 1.0f);
    ASSERT_TRUE(t->GetCachedValue(0, 1, 60, &v));
    EXPECT_NEAR(v, 128.0 / 255.0, 1e-6);
    ParameterValue packed{};
    ASSERT_TRUE(t->GetValue(0, 1, 60, &packed));
    EXPECT_EQ(packed.colour, 0x80FF0010u);
    // A colour key ends a frame early.
    EXPECT_EQ(t->m_channelPoints[1].back().x, 3.0f);

    // A negative channel value packs as 255.
    t->m_channelPoints[1] = {{0, -0.1f}};
    t->m_pointCounts[1] = 1;
    // The stamp marks the hand-made list as current. Without it the next look-up could rebuild the
    // points from the key and the negative value would be lost.
    t->m_visitStamp = g_SequenceChangeCounter;
    ASSERT_TRUE(t->GetValue(0, 1, 60, &packed));
    EXPECT_EQ(packed.colour & 0xFF, 0xFFu);
}

TEST_F(ParameterTracks, CurveKeysSampleTheirCurveOverTheirSpan)
{
    CAnimCurve* curve = AnimCurve_Alloc();
    auto* channel = Keep(new CAnimCurveChannel());
    auto* p0 = Keep(new CCurvePoint());
    auto* p1 = Keep(new CCurvePoint());
    p0->m_x = 0, p0->m_value = 0;
    p1->m_x = 1, p1->m_value = 100;
    // The curve runs from 0 to 100 while x goes from 0 to 1, so a sampled value is the percentage
    // of the key's span that has passed.
    channel->SetPoints({p0, p1});
    curve->m_channels.push_back(channel);

    CSequenceParameterTrack* t = Track(TRACK_REAL, 1);
    auto* map = new KeyChannelMap(1);
    auto* k = static_cast<CRealTrackKey*>(Keep(TrackKey_Create(TRACK_REAL)));
    k->m_channel = 0;
    k->m_curveIndex = curve->m_index;
    map->Insert(0, k);
    // The span is frames 10 to 30. Frame 20 is (20 - 10) / 20 = 0.5 of the way and gives 50; frame
    // 30 is the end and gives 100.
    t->GetKeyframeStore()->AddKeyframe(10, 20, false, false, map);
    // Channel 2 is missing: a real key with a curve lends its first channel,
    // and the curve's last channel serves a channel beyond it.
    EXPECT_EQ(Value(t, 2, 20), 50.0f);
    EXPECT_EQ(Value(t, 0, 30), 100.0f);

    // A point that moves rebuilds the lists on the next look-up.
    p1->m_value = 200;
    // Writing the field directly tells nobody; this call is what makes the track see its lists as
    // out of date.
    p1->MarkChanged();
    EXPECT_EQ(Value(t, 0, 30), 200.0f);

    // A key naming a missing curve adds nothing and says so.
    k->m_curveIndex = 77;
    // The curve index was also changed directly, so the track and its keyframe store are marked by
    // hand to force a rebuild.
    t->MarkChanged();
    t->GetKeyframeStore()->MarkChanged();
    ConsoleCapture console;
    ParameterValue v{};
    EXPECT_FALSE(t->GetValue(0, 30, 60, &v));
    // Once per channel rebuilt: the look-up of channel 2 listed three.
    EXPECT_EQ(console.debug.Text(), "Could not find anim curve.\nCould not find anim curve.\nCould not find anim curve.\n");
}

TEST_F(ParameterTracks, IntegrationOverPointLists)
{
    CSequenceParameterTrack* step = Track(TRACK_REAL, 0);
    CSequenceParameterTrack* linear = Track(TRACK_REAL, 1);
    for (CSequenceParameterTrack* t : {step, linear})
    {
        AddReal(t, 0, 1, 0);
        AddReal(t, 10, 1, 10);
        float unused;
        // Integration takes no sequence length and works on lists that already exist, so one
        // look-up is made first to build them.
        t->GetCachedValue(0, 0, 60, &unused);
    }
    const struct
    {
        CSequenceParameterTrack* track;
        float a, b, area;
    } cases[] = {
        {step, 2, 2, 0},      {step, 0, 10, 0},     {step, -5, 20, 100},
        {linear, 0, 10, 50},  {linear, 5, 10, 37.5}, {linear, 10, 12, 20},
    };
    for (const auto& c : cases)
    {
        // The starting value of -1 shows that an area of 0 was really written.
        float area = -1;
        // Held, the value is 0 up to frame 10 and then 10, so -5 to 20 gives 10 * 10 = 100.
        // Ramped, 5 to 10 averages 7.5 over 5 frames, 37.5, and 10 to 12 holds the last value for
        // 20.
        ASSERT_TRUE(c.track->IntegrateChannel(0, c.a, c.b, &area));
        EXPECT_FLOAT_EQ(area, c.area) << c.a << ".." << c.b << " linear " << c.track->m_interpolation;
    }
    CSequenceParameterTrack* one = Track(TRACK_REAL, 1);
    AddReal(one, 4, 1, 3);
    float v, area;
    one->GetCachedValue(0, 0, 60, &v);
    ASSERT_TRUE(one->IntegrateChannel(0, 1, 5, &area));
    // A single point counts as a constant on both sides of it: 3 over the 4 frames from 1 to 5 is
    // 12, even though the point lies at frame 4.
    EXPECT_EQ(area, 12.0f);
    // A channel without a point list reports failure instead of an area of 0.
    EXPECT_FALSE(one->IntegrateChannel(5, 1, 5, &area));
}

// A whole keyframe array given to a track is what its values come from next,
// also when every keyframe in it is older than the point lists.
TEST_F(ParameterTracks, KeyframesSetAsAnArrayRebuildTheLists)
{
    CSequenceParameterTrack* t = Track(TRACK_REAL, 0);
    AddReal(t, 0, 1, 10);
    AddReal(t, 10, 1, 20);
    // Both keyframes are held on to separately, since some cases leave one out of the track and a
    // later case puts it back.
    Keyframe* first = Keep(t->GetKeyframeStore()->At(0));
    Keyframe* second = Keep(t->GetKeyframeStore()->At(1));
    // This look-up builds the lists before any array is set, so each case below starts from lists
    // that are already there.
    EXPECT_EQ(Value(t, 0, 15), 20.0f);
    const struct
    {
        std::vector<Keyframe*> keys;
        float at15;
    } cases[] = {{{first}, 10.0f}, {{first, second}, 20.0f}, {{second}, 20.0f}, {{first}, 10.0f}};
    for (const auto& c : cases)
    {
        std::vector<RValue> items;
        for (Keyframe* k : c.keys)
            items.push_back(Obj(k));
        ASSERT_EQ(Set(t, "keyframes", ArrayOf(items)), "");
        // With only the first keyframe its 10 holds through frame 15; whenever the second is
        // present, frame 15 lies past its start at 10 and gives 20.
        EXPECT_EQ(Value(t, 0, 15), c.at15) << c.keys.size() << " keyframes";
        // With the second keyframe alone, frame 0 lies before the only point and takes its value,
        // 20.
        EXPECT_EQ(Value(t, 0, 0), c.keys.front() == first ? 10.0f : 20.0f) << c.keys.size() << " keyframes";
    }
}
} // namespace
