// Sprites whose frames come from a sequence of their own: the block read with
// the sprite, and a frame value mapped onto the frames track.
#include "SpriteTestSupport.h"

#include "Files/Code/Function.h"
#include "Files/Graphics/Draw.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/TimeLine_Init.h"

namespace
{
using namespace SpriteTest;
using namespace DataFile;

// One key of a frames track: from the given frame on, for the given length, the sprite shows the
// given image. The image number travels as a raw word on channel 0.
SeqKeyframeDef FramesKey(float frame, float length, uint32_t image)
{
    SeqKeyframeDef k;
    k.frame = frame;
    k.length = length;
    SeqChannelDef ch;
    ch.channel = 0;
    ch.words = {SeqWord(image)};
    k.channels = {ch};
    return k;
}

class SpriteSequences : public Fixture
{
  protected:
    void TearDown() override
    {
        // The base goes first and the sequences after it, the same order in which the reload
        // inside a test below shuts down sprites and then sequences.
        Fixture::TearDown();
        Sequence_FreeAll();
    }
    // Loads two sprites: index 0 with a sequence of its own, index 1 without. The track type and
    // the keys are parameters so that a test can spoil either one and see the mapping refuse.
    bool LoadWithOwnSequence(std::vector<SeqKeyframeDef> keys, const char* trackType = "GMSpriteFramesTrack",
                             std::vector<SeqKeyframeDef> messages = {})
    {
        auto seq = std::make_shared<SequenceDef>();
        seq->speed = 12;
        seq->speedType = 1;
        seq->messages = std::move(messages);
        seq->name = "frames";
        // Six frames, which the two keys used by most mapping checks fill exactly: 0 to 2 and 2 to
        // 6.
        seq->length = 6;
        seq->xorigin = 7;
        seq->yorigin = 2;
        SeqTrackDef frames;
        frames.type = trackType;
        frames.name = "frames";
        frames.keyframes = std::move(keys);
        seq->tracks = {frames};
        SpriteDef own = Bitmap("spr_own", 8, 8, {});
        // These differ from the sequence's 7 and 2 so that a test can see which origin the sprite
        // ends up with.
        own.xorigin = 3;
        own.yorigin = 5;
        own.sequence = seq;
        GameSpec spec;
        spec.sprites = {own, Bitmap("spr_plain", 8, 8, {})};
        return LoadSpec(spec);
    }
};

TEST_F(SpriteSequences, AFrameValueMapsOntoTheFramesTrack)
{
    ASSERT_TRUE(LoadWithOwnSequence({FramesKey(0, 2, 0), FramesKey(2, 4, 1)}));
    const CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->m_pSequence, nullptr);
    // The sprite takes its sequence's origin over the record's (3, 5).
    EXPECT_EQ(s->m_xOrigin, 7);
    EXPECT_EQ(s->m_yOrigin, 2);
    EXPECT_EQ(s->m_pSequence->m_xOrigin, 7.0f);
    EXPECT_EQ(s->m_pSequence->m_yOrigin, 2.0f);
    EXPECT_EQ(s->m_pSequence->m_index, -1); // not in the sequence table
    // The whole part of a value picks the key and the fraction runs along its length: 1.25 is key
    // 1, which starts at 2 and lasts 4, so the position is 2 + 0.25 * 4 = 3. Values wrap over the
    // two keys, so 3.5 and -0.5 both become 1.5, at 2 + 0.5 * 4 = 4.
    const struct
    {
        float value, frame, position;
    } cases[] = {{0.5f, 0.5f, 1.0f}, {1.25f, 1.25f, 3.0f}, {3.5f, 1.5f, 4.0f}, {-0.5f, 1.5f, 4.0f}};
    for (const auto& c : cases)
    {
        // No case expects -1, so a call that reports success without writing its results fails.
        float frame = -1, position = -1;
        ASSERT_TRUE(Sequence_MapSpriteFrame(0, c.value, &frame, &position)) << c.value;
        EXPECT_FLOAT_EQ(frame, c.frame) << c.value;
        EXPECT_FLOAT_EQ(position, c.position) << c.value;
    }
    float frame, position;
    // Sprite 1 has no sequence and sprite 7 does not exist; both are refused.
    EXPECT_FALSE(Sequence_MapSpriteFrame(1, 0.5f, &frame, &position));
    EXPECT_FALSE(Sequence_MapSpriteFrame(7, 0.5f, &frame, &position));
}

TEST_F(SpriteSequences, OnlyAFramesTrackWithKeysMaps)
{
    ASSERT_TRUE(LoadWithOwnSequence({}));
    float frame, position;
    EXPECT_FALSE(Sequence_MapSpriteFrame(0, 0.5f, &frame, &position));
    // The first load is cleared away so that index 0 names the newly loaded sprite.
    Sprite_Shutdown();
    Sequence_FreeAll();
    // This track has a key but the wrong type, where the first load had the right type but no key.
    ASSERT_TRUE(LoadWithOwnSequence({FramesKey(0, 2, 0)}, "GMGraphicTrack"));
    EXPECT_FALSE(Sequence_MapSpriteFrame(0, 0.5f, &frame, &position));
}

// The speed built-ins set and read the speed the sprite's own sequence plays at.
TEST_F(SpriteSequences, SpeedBuiltinsSetAndReadTheOwnSequence)
{
    ASSERT_TRUE(LoadWithOwnSequence({FramesKey(0, 2, 0)}));
    // Looks a built-in up by its script name and returns the number it gives back.
    auto call = [](const char* name, std::vector<RValue> args)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, nullptr, nullptr, int(args.size()), args.data());
        return result.val;
    };
    call("sprite_set_speed", {RValue(0.0), RValue(12.0), RValue(1.0)});
    const CSequence* own = Sprite_Get(0)->m_pSequence;
    EXPECT_EQ(own->m_playbackSpeed, 12.0f);
    EXPECT_EQ(own->m_playbackSpeedType, 1);
    // The getters read the sequence, whatever the sprite's own fields say.
    Sprite_Get(0)->m_playbackSpeed = 99;
    // The sprite's fields now say 99 and 0, so answers of 12 and 1 can only come from the
    // sequence.
    Sprite_Get(0)->m_playbackSpeedType = 0;
    EXPECT_EQ(call("sprite_get_speed", {RValue(0.0)}), 12.0);
    EXPECT_EQ(call("sprite_get_speed_type", {RValue(0.0)}), 1.0);
}

// A copy has no sequence of its own: it plays at the speed its source's
// sequence plays at, not at the record's.
TEST_F(SpriteSequences, ACopyPlaysAtItsSequencesSpeed)
{
    ASSERT_TRUE(LoadWithOwnSequence({FramesKey(0, 2, 0)}));
    // The loaded sprite itself holds 30 while its sequence plays at 12, so the 12 found in the
    // copy must have come from the sequence.
    ASSERT_EQ(Sprite_Get(0)->m_playbackSpeed, 30.0f);
    const int32_t copy = Sprite_Duplicate(0);
    const CSprite* s = Sprite_Get(copy);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_pSequence, nullptr);
    EXPECT_EQ(s->m_playbackSpeed, 12.0f);
    EXPECT_EQ(s->m_playbackSpeedType, 1);
}

// sprite_get_info tells a sprite's own sequence: its playback, its messages
// and its frames track's keys. A copy has no sequence of its own and tells
// none, as a sprite without one.
TEST_F(SpriteSequences, InfoTellsTheOwnSequence)
{
    ASSERT_TRUE(LoadWithOwnSequence({FramesKey(0, 2, 0), FramesKey(2, 4, 1)}, "GMSpriteFramesTrack",
                                    {SeqKeyframeDef{1, 0, 0, 0, {{0, {2, "hello", "world"}}}}}));
    const RValue copy = CallBuiltin("sprite_duplicate", {RValue(0.0)});
    // FindMember is reached through a non-const object, hence the cast. The value must be an
    // object, which is why each info is checked for its kind before its members are read.
    auto member = [](const RValue& v, const char* name) { return const_cast<RValue&>(v).pObj->FindMember(name); };
    auto number = [&](const RValue& v, const char* name) { return RValue_AsReal(member(v, name)); };
    const RValue info = CallBuiltin("sprite_get_info", {RValue(0.0)});
    ASSERT_EQ(info.Kind(), uint32_t(VALUE_OBJECT));
    EXPECT_EQ(number(info, "frame_speed"), 12);
    EXPECT_EQ(number(info, "frame_type"), 1);
    const RValue* messages = member(info, "messages");
    ASSERT_NE(messages, nullptr);
    // The load has a single message key, at frame 1, holding two texts. The info lists each text
    // as an entry of its own, and both carry frame 1.
    ASSERT_EQ(Array_GetLength(*messages), 2);
    const char* texts[] = {"hello", "world"};
    for (int32_t i = 0; i < 2; ++i)
    {
        const RValue& m = *RValueArray_Item(messages->pArray, i);
        EXPECT_EQ(number(m, "frame"), 1);
        EXPECT_STREQ(RValue_StringOrEmpty(member(m, "message")), texts[i]);
    }
    const RValue* keys = member(info, "frame_info");
    ASSERT_NE(keys, nullptr);
    ASSERT_EQ(Array_GetLength(*keys), 2);
    // Each row is a key's start, duration and image, as passed to FramesKey above.
    const double want[2][3] = {{0, 2, 0}, {2, 4, 1}};
    for (int32_t i = 0; i < 2; ++i)
    {
        const RValue& k = *RValueArray_Item(keys->pArray, i);
        EXPECT_EQ(number(k, "frame"), want[i][0]);
        EXPECT_EQ(number(k, "duration"), want[i][1]);
        EXPECT_EQ(number(k, "image_index"), want[i][2]);
    }
    // The copy of sprite 0 and the plain sprite 1 must give the same answers.
    for (const RValue& other : {copy, RValue(1.0)})
    {
        SCOPED_TRACE(other.val);
        const RValue plain = CallBuiltin("sprite_get_info", {other});
        ASSERT_EQ(plain.Kind(), uint32_t(VALUE_OBJECT));
        // Without a sequence the speed is told as 1 and the type as -1.
        EXPECT_EQ(number(plain, "frame_speed"), 1);
        EXPECT_EQ(number(plain, "frame_type"), -1);
        // The member itself exists and holds undefined; a missing one would give no value to ask
        // for its kind.
        EXPECT_EQ(member(plain, "messages")->Kind(), uint32_t(VALUE_UNDEFINED));
        EXPECT_EQ(member(plain, "frame_info")->Kind(), uint32_t(VALUE_UNDEFINED));
    }
}
} // namespace
