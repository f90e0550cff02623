// Sequence clip masks and text frames through OpenGL: a subject shows only
// where its mask drew an opaque pixel (also one mask inside another), a
// wrapped text that overflows its frame shows only inside it, and the
// stencil is clear and off again afterwards.
#include "SequenceTestSupport.h"

#include "Files/Font/Font_Device.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Runner/Header.h"
#include "Files/Shader/Shader.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/Sequence_Draw.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Support/GraphicsFixture.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFF0000FF, kWhite = 0xFFFFFFFF, kClear = 0x00FFFFFF;

class SequenceClipGL : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        if (!device) return;
        PrepareBatch();
        g_RenderStateManager.SetRenderState(2, 0);  // no depth test
        g_RenderStateManager.SetRenderState(12, 1); // blending on
        g_RenderStateManager.SetSamplerLinear(false);
        Draw_SetAlpha(1.0f);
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
        if (device)
        {
            Vertex_FlushBatch();
            SequenceTest::ReleaseKept();
            Sequence_FreeAll();
            Sprite_Shutdown();
            for (int32_t slot : slots) Texture_Free(slot);
            ReleaseBatch();
        }
        OffscreenGLTest::TearDown();
    }
    // A one-frame 16 x 16 sprite whose texel at (x, y) is texel(x, y).
    template <typename F> int32_t MakeSprite(F texel)
    {
        std::vector<uint32_t> texels(kSize * kSize);
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x) texels[y * kSize + x] = texel(x, y);
        const int32_t slot = Texture_CreateFromData(kSize, kSize, reinterpret_cast<const uint8_t*>(texels.data()),
                                                    uint32_t(texels.size() * 4), 6);
        slots.push_back(slot);
        const int32_t index = Sprite_CreateNew();
        CSprite* s = Sprite_Get(index);
        s->m_numFrames = 1;
        s->m_width = s->m_height = int32_t(kSize);
        s->m_cullRadius = 32;
        entries.push_back(std::make_unique<TexturePageEntry>(
            TexturePageEntry{0, 0, uint16_t(kSize), uint16_t(kSize), 0, 0, uint16_t(kSize), uint16_t(kSize),
                             uint16_t(kSize), uint16_t(kSize), int16_t(slot)}));
        s->m_ppTPE = new TexturePageEntry*[1];
        s->m_ppTPE[0] = entries.back().get();
        return index;
    }
    CSequenceBaseTrack* Graphic(int32_t spriteIndex)
    {
        CSequenceBaseTrack* t = SequenceTest::Keep(SequenceTrack_Create(TRACK_GRAPHIC));
        auto* key = static_cast<CGraphicTrackKey*>(SequenceTest::Keep(TrackKey_Create(TRACK_GRAPHIC)));
        key->m_spriteIndex = spriteIndex;
        key->m_channel = 0;
        auto* map = new KeyChannelMap(1);
        map->Insert(0, key);
        t->GetKeyframeStore()->AddKeyframe(0, 60, false, false, map);
        return t;
    }
    static CSequenceBaseTrack* With(int32_t type, std::vector<CSequenceBaseTrack*> subs)
    {
        CSequenceBaseTrack* t = SequenceTest::Keep(SequenceTrack_Create(type));
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) t->AddSubTrack(*it);
        return t;
    }
    CSequenceBaseTrack* Clip(CSequenceBaseTrack* mask, CSequenceBaseTrack* subject)
    {
        return With(TRACK_CLIPMASK, {With(TRACK_CLIPMASK_MASK, {mask}), With(TRACK_CLIPMASK_SUBJECT, {subject})});
    }
    void DrawAt(float head)
    {
        SequenceTest::EvaluateAndDraw(sequence, instance, &element, head);
        Vertex_FlushBatch();
    }
    // The target's pixels as rows of '#' (the colour) and '.' (anything else).
    std::vector<std::string> Rows(uint32_t colour)
    {
        const std::vector<uint32_t> pixels = ReadTarget();
        std::vector<std::string> rows;
        for (uint32_t y = 0; y < kSize; y += 4)
        {
            std::string row;
            for (uint32_t x = 0; x < kSize; x += 4) row += ColourNear(pixels[y * kSize + x], colour) ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }

    std::vector<int32_t> slots;
    std::vector<std::unique_ptr<TexturePageEntry>> entries;
    CSequence* sequence = nullptr;
    CSequenceInstance* instance = nullptr;
    CLayerSequenceElement element;
};

TEST_F(SequenceClipGL, TheSubjectShowsOnlyWhereTheMaskIsOpaque)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    // Mask: opaque in the left half only. Subject: red everywhere.
    const int32_t leftHalf = MakeSprite([](uint32_t x, uint32_t) { return x < kSize / 2 ? kWhite : kClear; });
    const int32_t red = MakeSprite([](uint32_t, uint32_t) { return kRed; });
    sequence->SetTracks({Clip(Graphic(leftHalf), Graphic(red))});
    DrawAt(0);
    EXPECT_EQ(Rows(kRed), (std::vector<std::string>{"##..", "##..", "##..", "##.."}));
    EXPECT_EQ(Rows(kBlack), (std::vector<std::string>{"..##", "..##", "..##", "..##"}));
    EXPECT_EQ(Sequence_ClipMaskDepth(), 0u);

    // Drawn again, the unmask pass left the stencil clear: the same picture.
    DrawAt(0);
    EXPECT_EQ(Rows(kRed), (std::vector<std::string>{"##..", "##..", "##..", "##.."}));
}

TEST_F(SequenceClipGL, AMaskInsideAMaskShowsOnlyWhereBothAre)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    const int32_t leftHalf = MakeSprite([](uint32_t x, uint32_t) { return x < kSize / 2 ? kWhite : kClear; });
    const int32_t topHalf = MakeSprite([](uint32_t, uint32_t y) { return y < kSize / 2 ? kWhite : kClear; });
    const int32_t red = MakeSprite([](uint32_t, uint32_t) { return kRed; });
    sequence->SetTracks({Clip(Graphic(leftHalf), Clip(Graphic(topHalf), Graphic(red)))});
    DrawAt(0);
    EXPECT_EQ(Rows(kRed), (std::vector<std::string>{"##..", "##..", "....", "...."}));
    // Afterwards plain drawing is not held back by the stencil.
    DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 0, kRed));
    EXPECT_EQ(Rows(kRed), (std::vector<std::string>{"####", "####", "####", "####"}));
}

// A wrapped text track whose lines overflow its frame draws only inside the
// frame (its stencil rectangle), and what is drawn after it is not held back.
class SequenceTextClipGL : public SequenceClipGL
{
  protected:
    void SetUp() override
    {
        setenv("LP_NUM_THREADS", "2", 0);
        SequenceClipGL::SetUp();
        if (!device) return;
        g_Header.newGeneration = true;
        Text_ResetState();
        FontDevice_SetDrawState(0xFFFFFFFF, 1.0f, 0.0f);
    }
    void TearDown() override
    {
        if (device)
        {
            Vertex_FlushBatch();
            Text_Shutdown();
            Shader_FreeAll();
        }
        SequenceClipGL::TearDown();
    }
    // A real parameter track of two channels.
    static CSequenceBaseTrack* Parameter(const char* name, float a, float b)
    {
        CSequenceBaseTrack* t = SequenceTest::Keep(SequenceTrack_Create(TRACK_REAL));
        t->SetName(name);
        auto* values = new KeyChannelMap(2);
        for (int32_t c = 0; c < 2; ++c)
        {
            auto* v = static_cast<CRealTrackKey*>(SequenceTest::Keep(TrackKey_Create(TRACK_REAL)));
            v->m_channel = c;
            v->m_value = c == 0 ? a : b;
            values->Insert(c, v);
        }
        t->GetKeyframeStore()->AddKeyframe(0, 60, false, false, values);
        return t;
    }
    // A text track of the default font with a w x h frame.
    CSequenceBaseTrack* Text(const char* text, bool wrap, float w, float h)
    {
        CSequenceBaseTrack* t = SequenceTest::Keep(SequenceTrack_Create(TRACK_TEXT));
        auto* key = static_cast<CTextTrackKey*>(SequenceTest::Keep(TrackKey_Create(TRACK_TEXT)));
        key->m_channel = 0;
        key->m_text = new char[std::strlen(text) + 1];
        std::strcpy(key->m_text, text);
        key->m_wrap = wrap ? 1 : 0;
        auto* map = new KeyChannelMap(1);
        map->Insert(0, key);
        t->GetKeyframeStore()->AddKeyframe(0, 60, false, false, map);
        t->AddSubTrack(Parameter("frameSize", w, h));
        // The default font has no ascender: its glyphs start a line height
        // down; the node moves them up into the target, with the frame.
        t->AddSubTrack(Parameter("position", 0, -float(kSize)));
        return t;
    }
    // Whether any pixel left of x0 and above y0 is lit.
    bool LitInside(uint32_t x0, uint32_t y0)
    {
        const std::vector<uint32_t> pixels = ReadTarget();
        for (uint32_t y = 0; y < y0; ++y)
            for (uint32_t x = 0; x < x0; ++x)
                if ((pixels[y * kSize + x] & 0xFF) > 0x40) return true;
        return false;
    }
};

TEST_F(SequenceTextClipGL, OverflowingWrappedTextStaysInItsFrame)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    const char* const text = "WWW WWW WWW WWW";
    // Unwrapped, the text shows across the target.
    sequence->SetTracks({Text(text, false, 8, 8)});
    DrawAt(0);
    EXPECT_TRUE(LitInside(kSize, kSize));
    const float black[4] = {0, 0, 0, 1};
    device->ClearRenderTarget(colour, black);

    // Wrapped inside a frame it fits, it shows as well.
    instance->m_rootNode = nullptr;
    sequence->SetTracks({Text(text, true, 64, 100)});
    DrawAt(0);
    EXPECT_TRUE(LitInside(kSize, kSize));
    device->ClearRenderTarget(colour, black);

    // Wrapped, it overflows its 8 x 8 frame, which now lies above the
    // target: the stencil keeps every glyph out.
    instance->m_rootNode = nullptr;
    sequence->SetTracks({Text(text, true, 8, 8)});
    DrawAt(0);
    EXPECT_FALSE(LitInside(kSize, kSize));
    // The stencil is clear again and its test off: a quad lands everywhere.
    DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 0, kRed));
    EXPECT_EQ(Rows(kRed), (std::vector<std::string>{"####", "####", "####", "####"}));
}
} // namespace
