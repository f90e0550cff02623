// The vertex batch on the recording device: which reservations share a draw,
// how fans are expanded, and how the ring of device buffers is used.
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/Shader/Shader.h"
#include "Runner/ConsoleCapture.h"
#include "Support/GraphicsFixture.h"

#include <cstring>

namespace
{
class BatchTest : public RecordingDeviceTest
{
  protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        Vertex_CreateBuiltinShaders();
        Vertex_EndFrame();
        textureA = Graphics_CreateTexture(2, 2, 0, 0, 6);
        device->Clear();
    }
    void TearDown() override
    {
        Vertex_FlushBatch();
        Graphics_FreeTexture(textureA);
        Vertex_ReleaseDeviceObjects();
        RecordingDeviceTest::TearDown();
    }
    // n vertices of a format, each vertex's bytes set to its index.
    void Reserve(int32_t type, uint32_t format, int32_t n, DeviceTexture* texture = nullptr)
    {
        auto* at = static_cast<uint8_t*>(Vertex_AllocVerts(type, texture, format, n));
        const uint32_t stride = Vertex_GetStride(format);
        for (int32_t i = 0; i < n; ++i) std::memset(at + size_t(i) * stride, i, stride);
    }
    std::vector<const HostCallRecord*> Draws() const
    {
        std::vector<const HostCallRecord*> out;
        for (const HostCallRecord& c : device->calls)
            if (c.call == HostCall::Draw) out.push_back(&c);
        return out;
    }
    DeviceTexture* textureA = nullptr;
};

TEST_F(BatchTest, CompatibleReservationsShareOneDrawAndChangesSplitThem)
{
    struct Case
    {
        const char* what;
        int32_t type;
        bool blendChange;
        bool otherTexture;
        size_t draws;
    };
    const Case cases[] = {
        {"two quads, same texture", kPrimTriangleList, false, false, 1},
        {"blend change between", kPrimTriangleList, true, false, 2},
        {"other texture", kPrimTriangleList, false, true, 2},
        {"two line strips", kPrimLineStrip, false, false, 2},
        {"two fans", kPrimTriangleFan, false, false, 2},
    };
    // The store grows to hold an overflowing batch whole; start from a grown one.
    Reserve(kPrimTriangleList, 24, 64);
    Vertex_FlushBatch();
    for (const Case& c : cases)
    {
        device->Clear();
        Reserve(c.type, 24, 6, textureA);
        if (c.blendChange) Graphics_SetBlendMode(1);
        Reserve(c.type, 24, 6, c.otherTexture ? nullptr : textureA);
        Vertex_FlushBatch();
        EXPECT_EQ(Draws().size(), c.draws) << c.what;
        Graphics_SetBlendMode(0);
        Vertex_FlushBatch();
    }
}

TEST_F(BatchTest, AFanIsDrawnAsATriangleList)
{
    Reserve(kPrimTriangleFan, 16, 6);
    Vertex_FlushBatch();
    const HostCallRecord* draw = device->Last(HostCall::Draw);
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->args[0], uint32_t(HostPrimitive::TriangleList));
    EXPECT_EQ(draw->args[1], 12u);
    const HostCallRecord* upload = device->Last(HostCall::UpdateBuffer);
    ASSERT_NE(upload, nullptr);
    ASSERT_EQ(upload->bytes.size(), 12u * 16);
    const uint8_t expected[12] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5};
    for (size_t v = 0; v < 12; ++v) EXPECT_EQ(upload->bytes[v * 16], expected[v]) << "vertex " << v;
}

TEST_F(BatchTest, RingAppendsWithinAFrameAndStartsOverWithDiscardLater)
{
    Reserve(kPrimTriangleList, 24, 3);
    Vertex_FlushBatch();
    Reserve(kPrimTriangleList, 24, 3);
    Vertex_FlushBatch();
    std::vector<const HostCallRecord*> uploads;
    for (const HostCallRecord& c : device->calls)
        if (c.call == HostCall::UpdateBuffer) uploads.push_back(&c);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0]->args[0], 0u);
    EXPECT_EQ(uploads[0]->args[2], uint32_t(HostUpdate::Discard));
    EXPECT_EQ(uploads[1]->args[0], 72u);
    EXPECT_EQ(uploads[1]->args[2], uint32_t(HostUpdate::NoOverwrite));
    // A stride change rounds the offset up to whole vertices of the new stride.
    Reserve(kPrimTriangleList, 36, 1);
    Vertex_FlushBatch();
    EXPECT_EQ(device->Last(HostCall::UpdateBuffer)->args[0], 144u);
    EXPECT_EQ(Vertex_GetRingCount(), 1);
}

TEST_F(BatchTest, LargeReservationsGrowTheStoreAndTheRing)
{
    Reserve(kPrimTriangleList, 24, 20000);
    EXPECT_GE(Vertex_GetStoreCapacity(), 524288);
    Vertex_FlushBatch();
    ASSERT_EQ(Vertex_GetRingCount(), 1);
    EXPECT_EQ(Vertex_GetRing()->size, 589824);
    // Too big for what is left of the only entry, which is in use this frame.
    Reserve(kPrimTriangleList, 24, 30000);
    Vertex_FlushBatch();
    ASSERT_EQ(Vertex_GetRingCount(), 2);
    EXPECT_EQ(Vertex_GetRing()->next->size, 720000);
    // A later frame reuses the first entry from its start.
    Vertex_EndFrame();
    Reserve(kPrimTriangleList, 24, 20000);
    Vertex_FlushBatch();
    EXPECT_EQ(Vertex_GetRingCount(), 2);
    EXPECT_EQ(device->Last(HostCall::UpdateBuffer)->args[0], 0u);
}

TEST_F(BatchTest, FlushWithNothingPendingDrawsNothing)
{
    Reserve(kPrimTriangleList, 16, 3);
    Vertex_FlushBatch();
    device->Clear();
    Vertex_FlushBatch();
    EXPECT_EQ(device->Count(HostCall::Draw), 0u);
    EXPECT_EQ(device->Count(HostCall::UpdateBuffer), 0u);
}

TEST_F(BatchTest, ReturnedVerticesAreReservedAgain)
{
    // The vertex capacity counts vertices of the stride the store last grew
    // with (an earlier test's): grow it with this stride first.
    Reserve(kPrimTriangleList, 16, Vertex_GetStoreCapacity() / 16 + 1);
    Vertex_FlushBatch();
    void* first = Vertex_AllocVerts(kPrimTriangleList, nullptr, 16, 6);
    Vertex_ReturnVerts(3);
    void* second = Vertex_AllocVerts(kPrimTriangleList, nullptr, 16, 3);
    EXPECT_EQ(static_cast<uint8_t*>(second), static_cast<uint8_t*>(first) + 3 * 16);
    EXPECT_EQ(Vertex_GetPendingCount(), 6);
}

TEST_F(BatchTest, BuiltinCodesAndUserFormatsPickTheirProgram)
{
    // Each draw binds one program; the four built-in ones differ.
    auto programOf = [&](uint32_t format) {
        device->Clear();
        Reserve(kPrimTriangleList, format, 3);
        Vertex_FlushBatch();
        const HostCallRecord* p = device->Last(HostCall::SetProgram);
        return p ? p->object : nullptr;
    };
    const void* coloured = programOf(16);
    const void* textured = programOf(24);
    const void* normal = programOf(36);
    Graphics_SetLighting(true);
    Vertex_FlushBatch();
    const void* lit = programOf(36);
    Graphics_SetLighting(false);
    Vertex_FlushBatch();
    EXPECT_NE(coloured, nullptr);
    EXPECT_NE(coloured, textured);
    EXPECT_NE(textured, normal);
    EXPECT_NE(normal, lit);

    // An unknown user format is reported and not drawn.
    device->Clear();
    ConsoleCapture console;
    Reserve(kPrimTriangleList, 0x1000FFF, 3);
    Vertex_FlushBatch();
    EXPECT_EQ(device->Count(HostCall::Draw), 0u);
    EXPECT_NE(console.debug.Text().find("Invalid vertex format: 0x1000fff\n"), std::string::npos) << console.debug.Text();
    EXPECT_NE(console.debug.Text().find("Draw failed due to invalid input layout\n"), std::string::npos);
}
} // namespace
