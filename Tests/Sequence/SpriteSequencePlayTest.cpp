// Sprites whose frames come from a sequence of their own, played on
// instances and on layer sprite elements: the head, the frame it shows, the
// messages it passes, and a sprite change.
#include "SequenceTestSupport.h"
#include "Support/BuiltinCall.h"

#include "Files/Base/GameClock.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Init.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/Sequence_Play.h"

#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace SequenceTest;
using DataFile::ObjectDef;

constexpr int kMessageCode = 3;  // Other 76
constexpr int kAnimationEnd = 4; // Other 7
constexpr int32_t kLooping = 0;  // 4 frames, loop, a message at 3
constexpr int32_t kOneShot = 1;  // 2 frames, one-shot, first key at 1

SeqKeyframeDef FramesKey(float frame, float length, uint32_t image)
{
    SeqKeyframeDef k;
    k.frame = frame;
    k.length = length;
    k.channels = {SeqChannelDef(0, {SeqWord(image)})};
    return k;
}

DataFile::SpriteDef OwnSequenceSprite(const char* name, int32_t frames, int32_t loopMode, float length,
                                      std::vector<SeqKeyframeDef> keys, std::vector<SeqKeyframeDef> messages)
{
    auto seq = std::make_shared<SequenceDef>();
    seq->name = name;
    seq->loopMode = loopMode;
    seq->speed = 1;
    seq->speedType = 1; // a frame of the sequence per game frame
    seq->length = length;
    SeqTrackDef track;
    track.type = "GMSpriteFramesTrack";
    track.name = "frames";
    track.keyframes = std::move(keys);
    seq->tracks = {track};
    seq->messages = std::move(messages);
    DataFile::SpriteDef s;
    s.name = name;
    s.width = s.height = 8;
    s.frames.assign(size_t(frames), -1);
    s.sequence = seq;
    return s;
}

class SpriteSequencePlay : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(1, ObjectDef{});
        o[0]->name = "obj_player";
        o[0]->sprite = kLooping;
        o[0]->events = {{EV_OTHER, 76, kMessageCode}, {EV_OTHER, 7, kAnimationEnd}};
        SeqKeyframeDef hit;
        hit.frame = 3;
        hit.channels = {SeqChannelDef(0, {1, "hit"})};
        // Per-frame timing: frames 1 and 3 show for two sequence frames.
        const std::vector<std::optional<DataFile::SpriteDef>> sprites = {
            OwnSequenceSprite(
                "spr_loop", 4, 1, 6,
                {FramesKey(0, 1, 0), FramesKey(1, 2, 1), FramesKey(3, 1, 2), FramesKey(4, 2, 3)}, {hit}),
            OwnSequenceSprite("spr_once", 2, 0, 4, {FramesKey(1, 1, 0), FramesKey(2, 2, 1)}, {}),
        };
        ASSERT_TRUE(LoadWith(
            [&](Writer& w)
            {
                w.AddSprites(sprites, 2, {});
                w.AddObjects(o, 15);
            }));
        ObjectLists_Build();
        UseRoom();
        g_GameClock.SetFPS(60);
        ObjectTest::g_Hooks[kMessageCode] = [this](CInstance* self, CInstance*)
        { heard.push_back(Entry("message") + "@" + Entry("element_id") + ">" + std::to_string(self->m_id)); };
    }
    void TearDown() override
    {
        g_GameClock.SetFPS(0);
        Fixture::TearDown();
        Sprite_Shutdown();
    }
    static std::string Entry(const char* key)
    {
        RValue k;
        RValue_SetString(&k, key);
        const CDS_Map* map = DS_GetMap(g_AsyncLoad);
        const CDS_Map::Entry* entry = map ? map->Find(&k) : nullptr;
        RValue_Free(&k);
        if (!entry) return "<none>";
        if (entry->value.Kind() == VALUE_STRING) return RValue_StringOrEmpty(&entry->value);
        return std::to_string(int(RValue_AsReal(&entry->value)));
    }
    // The start of an update: animation, then (after Step) the sprites'
    // messages go out.
    static void Animate(CInstance* inst)
    {
        Run_AnimateInstance(inst);
        Sequence_ProcessAsyncEvents();
        Sequence_ClearSpriteMessages();
    }
    static int AnimationEnds(CInstance* inst)
    {
        int n = 0;
        for (int code : ObjectTest::Codes(inst))
            n += code == kAnimationEnd;
        return n;
    }

    std::vector<std::string> heard;
};

TEST_F(SpriteSequencePlay, TheHeadDrivesTheFrameAndPassesMessagesToTheInstance)
{
    CInstance* inst = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(inst, nullptr);
    const int32_t element = Layer_GetInstanceElementId(m_room, inst->m_id);
    ASSERT_GE(element, 0);
    const std::string hit = "hit@" + std::to_string(element) + ">" + std::to_string(inst->m_id);
    // The frame between two keys runs on towards the next key's image.
    const struct
    {
        float head, image;
        bool hears;
    } steps[] = {{1, 1, false},    {2, 1.5f, false}, {3, 2, false}, {4, 3, true},
                 {5, 3.5f, false}, {0, 0, false},    {1, 1, false}};
    for (const auto& s : steps)
    {
        heard.clear();
        Animate(inst);
        EXPECT_FLOAT_EQ(inst->m_sequenceHead, s.head) << s.head;
        EXPECT_FLOAT_EQ(inst->m_imageIndex, s.image) << s.head;
        EXPECT_EQ(heard, s.hears ? std::vector<std::string>{hit} : std::vector<std::string>{}) << s.head;
    }
    // A looping sequence never ends the animation.
    EXPECT_EQ(AnimationEnds(inst), 0);

    // A script's image_index moves the head to that frame's keyframe; the
    // jump passes no message.
    const struct
    {
        float imageIndex, head, image;
    } sets[] = {{2.5f, 3.5f, 2.5f}, {1.5f, 2, 1.5f}, {5.5f, 2, 1.5f}, {-1, 4, 3}};
    for (const auto& c : sets)
    {
        heard.clear();
        inst->m_imageSpeed = 0;
        inst->m_imageIndex = c.imageIndex;
        Animate(inst);
        EXPECT_FLOAT_EQ(inst->m_sequenceHead, c.head) << c.imageIndex;
        EXPECT_FLOAT_EQ(inst->m_imageIndex, c.image) << c.imageIndex;
        EXPECT_TRUE(heard.empty()) << c.imageIndex;
    }
    // Backwards over the message: heard once more.
    heard.clear();
    inst->m_imageSpeed = -1;
    Animate(inst); // 4 -> 3
    Animate(inst); // 3 -> 2
    Animate(inst); // 2 -> 1
    EXPECT_EQ(heard, std::vector<std::string>{hit});
}

TEST_F(SpriteSequencePlay, ASpriteChangeRestartsTheHeadAndAOneShotEndsTheAnimation)
{
    CInstance* inst = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(inst, nullptr);
    for (int i = 0; i < 5; ++i)
        Animate(inst);
    ASSERT_FLOAT_EQ(inst->m_sequenceHead, 5);
    ASSERT_FLOAT_EQ(inst->m_imageIndex, 3.5f);
    // Frame 3 is past the new sprite's two frames: its sequence starts over
    // at its first keyframe.
    inst->SetSpriteIndex(kOneShot);
    EXPECT_FLOAT_EQ(inst->m_sequenceHead, 1);
    EXPECT_FLOAT_EQ(inst->m_imageIndex, 0);
    Animate(inst);
    EXPECT_FLOAT_EQ(inst->m_sequenceHead, 2);
    EXPECT_FLOAT_EQ(inst->m_imageIndex, 1);
    Animate(inst);
    EXPECT_EQ(AnimationEnds(inst), 0);
    Animate(inst); // reaches the end: clamped there, and the animation ends
    EXPECT_FLOAT_EQ(inst->m_sequenceHead, 4);
    EXPECT_EQ(AnimationEnds(inst), 1);
}

TEST_F(SpriteSequencePlay, ALayerSpritePlaysItsSequenceAndPassesItsMessages)
{
    CInstance* listener = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(listener, nullptr);
    CLayer* layer = Layer_CreateNamed(m_room, 0, "Sprites");
    auto* e = static_cast<CLayerSpriteElement*>(Layer_NewElement(LAYER_ELEMENT_SPRITE));
    e->m_spriteIndex = kLooping;
    Layer_AddElement(m_room, layer, e, true);
    const std::string hit = "hit@" + std::to_string(e->m_id) + ">" + std::to_string(listener->m_id);
    // The frame is the image of the keyframe under the head.
    const struct
    {
        float head, image;
        bool hears;
    } steps[] = {{1, 1, false}, {2, 1, false}, {3, 2, false}, {4, 3, true}, {5, 3, false}, {0, 0, false}};
    for (const auto& s : steps)
    {
        heard.clear();
        LayerElement_Animate(e, 60);
        Sequence_ProcessAsyncEvents();
        Sequence_ClearSpriteMessages();
        EXPECT_FLOAT_EQ(e->m_sequencePos, s.head) << s.head;
        EXPECT_FLOAT_EQ(e->m_imageIndex, s.image) << s.head;
        EXPECT_EQ(heard, s.hears ? std::vector<std::string>{hit} : std::vector<std::string>{}) << s.head;
    }
}

// layer_sprite_index takes the frame through the sprite's frames track: the
// key of the wrapped frame, and the place inside that key.
TEST_F(SpriteSequencePlay, ALayerSpritesIndexIsTakenThroughItsFramesTrack)
{
    int32_t id;
    if (!Function_Find("layer_sprite_create", &id)) Layer_RegisterBuiltins();
    CLayer* layer = Layer_CreateNamed(m_room, 0, "Sprites");
    RValue made = CallBuiltin("layer_sprite_create",
                              {RValue(double(layer->m_id)), RValue(0.0), RValue(0.0), RValue(double(kLooping))});
    const double element = RValue_AsReal(&made);
    auto* e = static_cast<CLayerSpriteElement*>(Layer_FindElement(m_room, int32_t(element)));
    ASSERT_NE(e, nullptr);
    const struct
    {
        double value;
        float index, head;
    } cases[] = {
        {10, 2, 3},    // four keys: the third, which starts at frame 3
        {1.5, 1.5, 2}, // half way through the second key, two frames long
        {-1, 3, 4},    // from the end: the last key
    };
    for (const auto& c : cases)
    {
        RValue r = CallBuiltin("layer_sprite_index", {RValue(element), RValue(c.value)});
        EXPECT_EQ(RValue_AsReal(&r), 0) << c.value;
        RValue index = CallBuiltin("layer_sprite_get_index", {RValue(element)});
        EXPECT_FLOAT_EQ(float(RValue_AsReal(&index)), c.index) << c.value;
        EXPECT_FLOAT_EQ(e->m_sequencePos, c.head) << c.value;
    }
}

// A graphic track showing such a sprite passes the sprite's messages where
// the sprite's own frames pass them, counted from the start of the key.
TEST_F(SpriteSequencePlay, AGraphicTrackPassesItsSpritesMessagesInTheSpritesOwnTime)
{
    CInstance* listener = Command_InstanceCreateDepth(0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(listener, nullptr);
    CSequence* played = Sequence_Alloc();
    played->m_length = 40;
    played->m_playbackSpeed = 60; // a frame a step
    CSequenceBaseTrack* track = Keep(SequenceTrack_Create(TRACK_GRAPHIC));
    auto* key = static_cast<CGraphicTrackKey*>(Keep(TrackKey_Create(TRACK_GRAPHIC)));
    key->m_channel = 0;
    key->m_spriteIndex = kLooping;
    auto* channels = new KeyChannelMap(1);
    channels->Insert(0, key);
    track->GetKeyframeStore()->AddKeyframe(10, 30, false, false, channels);
    played->SetTracks({track});
    CSequenceInstance* instance = Sequence_AllocInstance();
    instance->m_sequenceIndex = played->m_index;
    CLayerSequenceElement element;
    element.m_instanceIndex = instance->m_index;
    element.m_sequenceIndex = played->m_index;
    const std::string hit = "hit@" + std::to_string(instance->m_index) + ">" + std::to_string(listener->m_id);
    // The sprite loops every 6 of its frames, which here run one a step:
    // its message at 3 is passed 3 and 9 steps into the key.
    std::vector<float> heardAt;
    for (int i = 0; i < 24; ++i)
    {
        heard.clear();
        Sequence_UpdateInstance(&element, false);
        Sequence_ProcessAsyncEvents();
        Sequence_ClearSpriteMessages();
        for (const std::string& h : heard)
        {
            EXPECT_EQ(h, hit);
            heardAt.push_back(instance->m_headPosition);
        }
    }
    EXPECT_EQ(heardAt, (std::vector<float>{14, 20}));
    Sequence_DestroyInstance(instance);
}
} // namespace
