// Keyframe stores: ordered insertion, the keyframe under a head position,
// keyframe lengths, the keyframes crossed in one step, sprite frames and
// change stamps.
#include "SequenceTestSupport.h"

namespace
{
using namespace SequenceTest;

class KeyframeStores : public Fixture
{
  protected:
    // A keyframe in table form. When stretch is set, the length written here gives way to the
    // distance to the next key or to the end of the sequence.
    struct K
    {
        float frame, length;
        bool stretch = false;
    };
    // Builds a store and expects each insertion to succeed, so a list must not repeat a frame. The
    // store is put in the root container and noted in m_stores, from which TearDown() takes it out
    // again.
    IKeyframeStore* Store(std::vector<K> keys, int32_t kind = TRACK_GRAPHIC)
    {
        IKeyframeStore* store = Keep(KeyframeStore_Create(kind));
        GC_AddToRootContainer(store);
        m_stores.push_back(store);
        for (const K& k : keys)
            EXPECT_TRUE(store->AddKeyframe(k.frame, k.length, k.stretch, false, nullptr));
        return store;
    }
    void TearDown() override
    {
        for (IKeyframeStore* s : m_stores)
            GC_RemoveFromRootContainer(s);
        Fixture::TearDown();
    }
    std::vector<IKeyframeStore*> m_stores;
};

TEST_F(KeyframeStores, KeyframesStaySortedAndUniqueByFrame)
{
    IKeyframeStore* store = Store({{10, 1}, {0, 1}, {5, 1}});
    // A refused insertion does not take the map over, so it is deleted here; after a successful
    // one, as in the sprite test, it is left to the store.
    auto* map = new KeyChannelMap(1);
    EXPECT_FALSE(store->AddKeyframe(5, 2, false, false, map)); // the caller keeps the map
    delete map;
    ASSERT_EQ(store->GetKeyframeCount(), 3);
    EXPECT_EQ(store->At(0)->m_frame, 0);
    EXPECT_EQ(store->At(1)->m_frame, 5);
    EXPECT_EQ(store->At(2)->m_frame, 10);
    EXPECT_EQ(store->At(3), nullptr);
}

// FindKeyAt gives an index or -1. An unstretched key covers its start but not its end: {20, 5}
// holds 20 but not 25, unless the sequence itself is 25 long and the head rests there. A stretched
// key runs to the next key, so {10, 1, true} before a key at 20 covers 15.
TEST_F(KeyframeStores, TheKeyframeUnderAPosition)
{
    const struct
    {
        std::vector<K> keys;
        float at, length;
        int32_t found;
    } cases[] = {
        {{{0, 10}, {20, 5}}, 15, 30, -1},
        {{{0, 10}, {20, 5}}, 20, 30, 1},
        {{{0, 10}, {20, 5}}, 25, 30, -1},
        {{{0, 10}, {20, 5}}, 25, 25, 1},   // resting on the end of the sequence
        {{{0, 10}, {20, 5}}, 9.5f, 30, 0},
        {{{0, 0, true}}, 1e6f, 30, 0},      // a lone stretched key covers everything after it
        {{{10, 1, true}, {20, 1}}, 15, 30, 0},
        {{{10, 1, true}, {20, 1}}, 20.5f, 30, 1},
        {{{10, 1, true}, {20, 1}}, 5, 30, -1},
        {{}, 0, 30, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Store(c.keys)->FindKeyAt(c.at, c.length), c.found) << c.at << " of " << c.keys.size();
}

// A stretched key gives up its own length: the first runs up to the key at 10, 10 - 4 - 1 = 5, and
// the last to the end, 30 - 12 - 1 = 17. The middle key keeps its 3. An index outside the store
// gives 0.
TEST_F(KeyframeStores, LengthsOfStretchedKeyframes)
{
    IKeyframeStore* store = Store({{4, 2, true}, {10, 3}, {12, 1, true}});
    EXPECT_EQ(store->GetKeyframeLength(0, 30), 5);
    EXPECT_EQ(store->GetKeyframeLength(1, 30), 3);
    EXPECT_EQ(store->GetKeyframeLength(2, 30), 17);
    EXPECT_EQ(store->GetKeyframeLength(3, 30), 0);
    EXPECT_EQ(store->GetKeyframeLength(-1, 30), 0);
}

// The result is two index ranges, the second for the part of the step after a wrap or bounce; -1
// marks a range without a key. Going forward the start is inclusive and the end is not, unless
// includeEnd is set: 0 to 10 crosses the keys at 0 and 5. Wrapping forward from 8 to 2 in a length
// of 10 crosses 9 in the first range and 0 in the second.
TEST_F(KeyframeStores, KeyframesCrossedInOneStep)
{
    struct Case
    {
        const char* what;
        std::vector<K> keys;
        int32_t mode;
        float from, to, direction, length;
        // The wrapped flag is false in every row; the loop rows wrap because the end position lies
        // behind the start for the given direction.
        bool includeEnd, wrapped;
        std::array<int32_t, 4> pairs; // first[0], last[0], first[1], last[1]
        bool result;
    };
    const std::vector<K> three = {{0, 0}, {5, 0}, {10, 0}};
    const Case cases[] = {
        {"once forward", three, 0, 0, 10, 1, 30, false, false, {0, 1, -1, -1}, true},
        {"once forward to the end", three, 0, 0, 10, 1, 10, true, false, {0, 2, -1, -1}, true},
        {"once backward", three, 0, 10, 0, -1, 30, false, false, {2, 1, -1, -1}, true},
        {"once before every key", {{5, 1}}, 0, 0, 4, 1, 30, false, false, {-1, -1, -1, -1}, false},
        {"once after every key", {{5, 1}}, 0, 7, 9, 1, 30, false, false, {-1, -1, -1, -1}, false},
        {"loop wraps forward", {{0, 0}, {9, 0}}, 1, 8, 2, 1, 10, false, false, {1, 1, 0, 0}, true},
        {"loop without a wrap", {{0, 0}, {9, 0}}, 1, 1, 5, 1, 10, false, false, {-1, -1, -1, -1}, false},
        // Backward, the start is exclusive: the key at 0 is not crossed.
        {"loop wraps backward", {{0, 0}, {9, 0}}, 1, 2, 8, -1, 10, false, false, {-1, -1, 1, 1}, true},
        // Half a step (2 frames a step) is a bounce: back to 0, then forward again.
        {"ping-pong bounce at the start", three, 2, 1, 2, 1, 10, false, false, {-1, -1, 0, 0}, true},
        {"ping-pong plain step", three, 2, 4, 6, 1, 10, false, false, {1, 1, -1, -1}, true},
        {"unknown mode", three, 3, 0, 10, 1, 10, false, false, {-1, -1, -1, -1}, false},
        {"empty store", {}, 0, 0, 10, 1, 10, false, false, {-1, -1, -1, -1}, false},
    };
    for (const Case& c : cases)
    {
        // Not initialised: the call has to write all four, also when it finds nothing.
        int32_t first[2], last[2];
        const bool found = Store(c.keys)->GetKeyframeRange(c.mode, 0.5f, c.length, c.from, c.to, c.direction, first,
                                                          last, c.includeEnd, c.wrapped);
        EXPECT_EQ(found, c.result) << c.what;
        EXPECT_EQ((std::array<int32_t, 4>{first[0], last[0], first[1], last[1]}), c.pairs) << c.what;
    }
}

TEST_F(KeyframeStores, SpriteFramesBetweenKeys)
{
    auto* track = static_cast<CSequenceSpriteFramesTrack*>(Keep(SequenceTrack_Create(TRACK_SPRITEFRAMES)));
    GC_AddToRootContainer(track);
    EXPECT_EQ(track->GetFrameAt(0), -1); // no keys
    auto key = [](int32_t image) {
        auto* map = new KeyChannelMap(1);
        auto* k = static_cast<CSpriteFramesTrackKey*>(Keep(TrackKey_Create(TRACK_SPRITEFRAMES)));
        k->m_channel = 0;
        k->m_imageIndex = image;
        map->Insert(0, k);
        return map;
    };
    IKeyframeStore* store = track->GetKeyframeStore();
    store->AddKeyframe(2, 4, false, false, key(0));
    store->AddKeyframe(6, 0, true, false, key(4));
    EXPECT_EQ(track->GetFrameAt(1), -1);         // before the first key
    // Frame 3 is a quarter of the way from 2 to 6, so the image is 0 + 4 x 0.25 = 1.
    EXPECT_FLOAT_EQ(track->GetFrameAt(3), 1.0f); // between keys with data
    // The last key, stretched, of length 0: one image per frame from its own.
    EXPECT_FLOAT_EQ(track->GetFrameAt(8), 6.0f);
    EXPECT_EQ(track->GetKeyframeCount(), 2);
    // The track is not in m_stores, so TearDown() would not take it out.
    GC_RemoveFromRootContainer(track);
}

TEST_F(KeyframeStores, ChangeStampsPropagateOncePerCounterValue)
{
    IKeyframeStore* store = Store({{0, 1}});
    Keyframe* key = store->At(0);
    const uint32_t seen = store->m_changeStamp;
    EXPECT_FALSE(store->HasChangedSince(seen));
    key->MarkChanged();
    EXPECT_TRUE(store->HasChangedSince(seen));
    // The store picks up the key's stamp when HasChangedSince walks its children, and then carries
    // it itself.
    EXPECT_EQ(store->m_changeStamp, key->m_changeStamp);
    // A second question before the counter moves does not walk the children again.
    key->m_changeStamp = store->m_changeStamp + 5;
    const uint32_t stamp = store->m_changeStamp;
    // Called for its effect on the stamp: with the counter unmoved, the higher stamp written into
    // the key stays unseen.
    store->HasChangedSince(seen);
    EXPECT_EQ(store->m_changeStamp, stamp);
    // MarkChanged moves the shared counter and returns its new value, after which the store looks
    // at its children again.
    const uint32_t next = key->MarkChanged();
    EXPECT_EQ(next, g_SequenceChangeCounter);
    EXPECT_TRUE(store->HasChangedSince(stamp));
}
} // namespace
