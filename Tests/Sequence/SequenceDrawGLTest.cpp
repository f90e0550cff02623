// Sequence clip masks through OpenGL: the subject shows only where the mask
// drew an opaque pixel, also one mask inside another, and the stencil and
// the render states are as they were afterwards.
#include "SequenceTestSupport.h"

#include "Files/Graphics/Draw.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/Sequence_Draw.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Support/GraphicsFixture.h"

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
} // namespace
