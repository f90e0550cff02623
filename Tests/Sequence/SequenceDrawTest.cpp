// Sequence drawing on the recording device: which tracks draw which sprite
// frames, the stencil passes of nested clip masks, and the particle systems
// of particle tracks.
#include "SequenceTestSupport.h"

#include "Files/Font/Font.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Particle/Particle_Structs.h"
#include "Files/Runner/Header.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/Sequence_Draw.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Support/DrawCapture.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace
{
// A 64 x 32 texture; frame i of a test sprite lies at x = 8 i on it.
class SequenceDrawing : public DrawCaptureTest
{
  protected:
    void SetUp() override
    {
        DrawCaptureTest::SetUp();
        std::vector<uint8_t> pixels(64 * 32 * 4, 0xFF);
        slot = Texture_CreateFromData(64, 32, pixels.data(), uint32_t(pixels.size()), 6);
        Graphics_SetViewArea(0, 0, 640, 480, 0);
        float identity[16];
        Matrix_Identity(identity);
        Matrix_Set(MATRIX_WORLD, identity);
        Win32_SetCurrentDepth(0);
        Draw_SetAlpha(1.0f);
        g_NoViewCulling = 1;
        sprite = MakeSprite(4);
        // The root container holds the tables' sequences and what the test makes.
        if (!g_pGlobal) ObjectModel_CreateGlobal();
        sequence = Sequence_Alloc();
        sequence->m_length = 60;
        sequence->m_playbackSpeed = 30;
        instance = Sequence_AllocInstance();
        instance->m_sequenceIndex = sequence->m_index;
        element.m_instanceIndex = instance->m_index;
        element.m_sequenceIndex = sequence->m_index;
    }
    void TearDown() override
    {
        Vertex_FlushBatch();
        SequenceTest::ReleaseKept();
        Sequence_FreeAll();
        Sprite_Shutdown();
        Texture_Free(slot);
        g_NoViewCulling = 0;
        DrawCaptureTest::TearDown();
    }
    int32_t MakeSprite(int32_t frames)
    {
        const int32_t index = Sprite_CreateNew();
        CSprite* s = Sprite_Get(index);
        s->m_numFrames = frames;
        s->m_width = s->m_height = 8;
        s->m_cullRadius = 12;
        s->m_playbackSpeed = 30;
        s->m_playbackSpeedType = 0;
        entries.emplace_back(size_t(frames));
        std::vector<TexturePageEntry>& e = entries.back();
        s->m_ppTPE = new TexturePageEntry*[size_t(frames)];
        for (int32_t i = 0; i < frames; ++i)
        {
            e[size_t(i)] = TexturePageEntry{uint16_t(8 * i), 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(slot)};
            s->m_ppTPE[i] = &e[size_t(i)];
        }
        return index;
    }
    static void AddKey(CSequenceBaseTrack* t, float frame, float length, CTrackKeyBase* key)
    {
        auto* map = new KeyChannelMap(1);
        key->m_channel = 0;
        map->Insert(0, key);
        t->GetKeyframeStore()->AddKeyframe(frame, length, false, false, map);
    }
    CSequenceBaseTrack* Graphic(int32_t spriteIndex, float frame = 0, float length = 60)
    {
        CSequenceBaseTrack* t = SequenceTest::Keep(SequenceTrack_Create(TRACK_GRAPHIC));
        auto* key = static_cast<CGraphicTrackKey*>(SequenceTest::Keep(TrackKey_Create(TRACK_GRAPHIC)));
        key->m_spriteIndex = spriteIndex;
        AddKey(t, frame, length, key);
        return t;
    }
    static CSequenceBaseTrack* With(int32_t type, std::vector<CSequenceBaseTrack*> subs)
    {
        CSequenceBaseTrack* t = SequenceTest::Keep(SequenceTrack_Create(type));
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) t->AddSubTrack(*it);
        return t;
    }
    void SetTracks(std::vector<CSequenceBaseTrack*> tracks) { sequence->SetTracks(tracks); }
    // Evaluates the sequence at the head and draws it.
    std::vector<CapturedDraw> DrawAt(float head)
    {
        return Capture([&] { SequenceTest::EvaluateAndDraw(sequence, instance, &element, head); });
    }
    static std::vector<int32_t> Frames(const std::vector<CapturedDraw>& draws)
    {
        std::vector<int32_t> out;
        for (const CapturedDraw& d : draws)
            for (int32_t q = 0; q + 3 < d.count || q == 0; q += 6)
            {
                if (d.count == 0) break;
                out.push_back(int32_t(std::lround(d.V24()[q].u * 64.0f / 8.0f)));
                if (d.count < 6) break;
            }
        return out;
    }

    int32_t slot = -1;
    int32_t sprite = -1;
    std::vector<std::vector<TexturePageEntry>> entries;
    CSequence* sequence = nullptr;
    CSequenceInstance* instance = nullptr;
    CLayerSequenceElement element;
};

TEST_F(SequenceDrawing, GraphicTracksDrawTheirFramesThroughGroupsAndSkipHiddenTracks)
{
    CSequenceBaseTrack* first = Graphic(sprite);
    CSequenceBaseTrack* disabled = Graphic(sprite);
    disabled->SetTag(new TagDisable());
    CSequenceBaseTrack* hidden = Graphic(sprite);
    hidden->SetTag(new TagInvisible());
    CSequenceBaseTrack* last = Graphic(sprite);
    SetTracks({With(TRACK_GROUP, {first, disabled, hidden, last})});
    // One sprite frame per second at a 30-frame sequence speed: head 45 is image 1.
    const std::vector<CapturedDraw> draws = DrawAt(45);
    EXPECT_EQ(Frames(draws), (std::vector<int32_t>{1, 1}));

    // A key naming no sprite draws nothing and leaves the world as it was.
    SetTracks({Graphic(99)});
    float before[16], after[16];
    Matrix_Get(MATRIX_WORLD, before);
    EXPECT_TRUE(DrawAt(10).empty());
    Matrix_Get(MATRIX_WORLD, after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
}

// Key data of another kind than its track's (a script may put any kind into
// a keyframe) is no key there: nothing is drawn from it.
TEST_F(SequenceDrawing, KeysOfAnotherKindDrawNothing)
{
    const struct
    {
        int32_t track, key;
    } cases[] = {{TRACK_GRAPHIC, TRACK_BOOL}, {TRACK_TEXT, TRACK_GRAPHIC}, {TRACK_SEQUENCE, TRACK_BOOL},
                 {TRACK_PARTICLE, TRACK_BOOL}};
    for (const auto& c : cases)
    {
        CSequenceBaseTrack* t = SequenceTest::Keep(SequenceTrack_Create(c.track));
        CTrackKeyBase* key = SequenceTest::Keep(TrackKey_Create(c.key));
        if (c.key == TRACK_GRAPHIC) static_cast<CGraphicTrackKey*>(key)->m_spriteIndex = sprite;
        AddKey(t, 0, 60, key);
        SetTracks({t});
        instance->m_rootNode = nullptr;
        EXPECT_TRUE(DrawAt(10).empty()) << c.track << " " << c.key;
    }
}

TEST_F(SequenceDrawing, ImagesWrapByTheSpritesFrameCount)
{
    // Sprite speed 30 frames a second at 30: one image per sequence frame.
    const struct
    {
        float head;
        int32_t frame;
    } cases[] = {{0, 0}, {5, 1}, {3.5f, 3}};
    for (const auto& c : cases)
    {
        SetTracks({Graphic(sprite)});
        Sprite_Get(sprite)->m_playbackSpeed = 900; // 30 images per sequence frame
        Sprite_Get(sprite)->m_playbackSpeedType = 0;
        instance->m_rootNode = nullptr;
        const float head = c.head / 30.0f;
        EXPECT_EQ(Frames(DrawAt(head)), (std::vector<int32_t>{c.frame})) << c.head;
    }
}

TEST_F(SequenceDrawing, NestedClipMasksStepTheStencilOncePerLevel)
{
    CSequenceBaseTrack* inner = With(TRACK_CLIPMASK, {With(TRACK_CLIPMASK_MASK, {Graphic(sprite)}),
                                                      With(TRACK_CLIPMASK_SUBJECT, {Graphic(sprite)})});
    CSequenceBaseTrack* outer = With(TRACK_CLIPMASK, {With(TRACK_CLIPMASK_MASK, {Graphic(sprite)}),
                                                      With(TRACK_CLIPMASK_SUBJECT, {inner, Graphic(sprite)})});
    SetTracks({outer});
    const int32_t stackDepth = g_RenderStateManager.depth;
    const uint32_t stencil = g_RenderStateManager.GetRenderState(25);
    DrawAt(0);
    // The stencil reference each draw met, in order.
    std::vector<uint32_t> refs;
    uint32_t ref = 0;
    for (const HostCallRecord& c : device->calls)
    {
        if (c.call == HostCall::SetDepthStencilState) ref = c.args[0];
        if (c.call == HostCall::Draw) refs.push_back(ref);
    }
    // Outer mask, inner mask, inner subject, inner unmask, the outer
    // subject's own sprite, outer unmask.
    EXPECT_EQ(refs, (std::vector<uint32_t>{0, 1, 2, 2, 1, 1}));
    EXPECT_EQ(Sequence_ClipMaskDepth(), 0u);
    EXPECT_EQ(g_RenderStateManager.depth, stackDepth);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(25), stencil);

    // Without its subject a clip mask draws nothing.
    SetTracks({With(TRACK_CLIPMASK, {With(TRACK_CLIPMASK_MASK, {Graphic(sprite)})})});
    instance->m_rootNode = nullptr;
    EXPECT_TRUE(DrawAt(0).empty());
    EXPECT_EQ(g_RenderStateManager.depth, stackDepth);
}

TEST_F(SequenceDrawing, ParticleTracksKeepOneSystemPerKey)
{
    // One particle-system asset without emitters; systems go on layers.
    const int32_t major = g_Header.major;
    g_Header.major = 2;
    auto asset = std::make_unique<ParticleSystemAsset>();
    *asset = ParticleSystemAsset{};
    g_ParticleSystemAssets.push_back(asset.get());
    struct Restore
    {
        int32_t major;
        ~Restore()
        {
            ParticleSystem_DestroyAll();
            g_ParticleSystemAssets.clear();
            g_Header.major = major;
        }
    } restore{major};

    CSequenceBaseTrack* track = SequenceTest::Keep(SequenceTrack_Create(TRACK_PARTICLE));
    auto* a = static_cast<CParticleTrackKey*>(SequenceTest::Keep(TrackKey_Create(TRACK_PARTICLE)));
    a->m_particleSystemIndex = 0;
    AddKey(track, 0, 10, a);
    auto* b = static_cast<CParticleTrackKey*>(SequenceTest::Keep(TrackKey_Create(TRACK_PARTICLE)));
    b->m_particleSystemIndex = 0;
    AddKey(track, 10, 10, b);
    auto* none = static_cast<CParticleTrackKey*>(SequenceTest::Keep(TrackKey_Create(TRACK_PARTICLE)));
    AddKey(track, 20, 10, none);
    SetTracks({track});
    const int32_t id = int32_t(track->m_id);
    auto system = [&]
    {
        const int32_t* h = instance->m_particles.FindValue(id);
        return h ? *h : -2;
    };

    auto live = []
    {
        int32_t n = 0;
        for (ParticleSystem* ps : g_ParticleSystems) n += ps != nullptr;
        return n;
    };
    const int32_t before = live();
    DrawAt(1);
    const int32_t first = system();
    ASSERT_GE(first, 0);
    DrawAt(2);
    EXPECT_EQ(system(), first); // the same key keeps its system
    EXPECT_EQ(live(), before + 1);
    DrawAt(11);
    EXPECT_GE(system(), 0);
    EXPECT_EQ(live(), before + 1); // the old key's system made way for the new one's
    DrawAt(21);
    EXPECT_EQ(system(), -1); // a key without an asset draws nothing
    EXPECT_EQ(live(), before);

    DrawAt(1);
    EXPECT_GE(system(), 0);
    Sequence_DestroyInstance(instance);
    instance = nullptr;
    EXPECT_EQ(live(), before);
}
} // namespace

namespace
{
TEST_F(SequenceDrawing, TheLayerPassRefreshesAndPlacesTheElement)
{
    SetTracks({Graphic(sprite)});
    element.m_x = 100;
    element.m_y = 20;
    element.m_overrideFlags = 0x4000; // moved by a script: the draw re-evaluates
    CLayer layer;
    float before[16], after[16];
    Matrix_Get(MATRIX_WORLD, before);
    const std::vector<CapturedDraw> draws =
        Capture([&] { Render_DrawSequenceElement(ViewClipRect{}, &layer, &element); });
    // The refresh built the nodes the draw walked; the placement was undone after.
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_NE(instance->m_rootNode, nullptr);
    Matrix_Get(MATRIX_WORLD, after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
}
} // namespace

// A text track draws with its own font, whatever font the game's text calls
// used last, also when that font has been deleted since; a track whose font
// does not exist draws with the default font.
class SequenceTextFonts : public SequenceDrawing
{
  protected:
    void TearDown() override
    {
        Vertex_FlushBatch();
        Text_Shutdown();
        Text_ResetState();
        Font_Shutdown();
        SequenceDrawing::TearDown();
    }
    CSequenceBaseTrack* TextTrack(const char* text, int32_t font)
    {
        CSequenceBaseTrack* t = SequenceTest::Keep(SequenceTrack_Create(TRACK_TEXT));
        auto* key = static_cast<CTextTrackKey*>(SequenceTest::Keep(TrackKey_Create(TRACK_TEXT)));
        key->m_text = new char[std::strlen(text) + 1];
        std::strcpy(key->m_text, text);
        key->m_fontIndex = font;
        AddKey(t, 0, 60, key);
        return t;
    }
};

TEST_F(SequenceTextFonts, ATextTrackDrawsWithItsOwnFont)
{
    g_Header.newGeneration = true;
    // Both fonts draw frames of the test sprite: "A" is frame 0 of the
    // first font and frame 1 of the second.
    const int32_t first = Font_AddSpriteExt(sprite, "AB", false, 0);
    const int32_t second = Font_AddSpriteExt(sprite, "BA", false, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    SetTracks({TextTrack("A", second)});

    Text_SetFont(first);
    Text_Draw(0, 0, "A", -1, -1);
    EXPECT_EQ(Frames(DrawAt(0)), (std::vector<int32_t>{1}));

    // The font the text calls drew with last is gone.
    Text_Draw(0, 0, "A", -1, -1);
    ASSERT_TRUE(Font_Delete(first));
    EXPECT_EQ(Frames(DrawAt(0)), (std::vector<int32_t>{1}));

    // A track font that no longer exists: the default font's glyph, not a
    // frame of the sprite.
    ASSERT_TRUE(Font_Delete(second));
    const std::vector<CapturedDraw> plain = Capture([] {
        Text_SetFont(-1);
        Text_Draw(0, 0, "A", -1, -1);
    });
    Text_SetFont(first);
    const std::vector<CapturedDraw> track = DrawAt(0);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(track.size(), 1u);
    ASSERT_EQ(track[0].count, 6);
    EXPECT_EQ(track[0].V24()[0].u, plain[0].V24()[0].u);
    EXPECT_EQ(track[0].V24()[0].v, plain[0].V24()[0].v);
}
