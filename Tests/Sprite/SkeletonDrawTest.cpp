// Skeletons drawn into the vertex batch on the recording device.
#include "SkeletonFixtures.h"

#include "DataFile/Writer.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/IO/DataReader.h"
#include "Files/Shader/Shader.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Support/GraphicsFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Mirrors the bytes of one batch vertex, 24 in all, because Flushed copies raw buffer contents
// into it. Field order and sizes must follow the batch's format.
struct Vertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// The one region fills the whole page. Its name is what the attachments in the tests' JSON refer
// to.
const char* kAtlas = "page.png\nsize: 4, 4\nsquare\n  bounds: 0, 0, 4, 4\n";

// Draws on a device that records its calls instead of rendering, so that the tests can rebuild the
// vertices from the buffer updates.
class SkeletonDraw : public RecordingDeviceTest
{
  protected:
    // The record is cleared last, so calls made while setting up the shaders and the texture
    // aren't taken for a test's drawing.
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        Vertex_CreateBuiltinShaders();
        Vertex_EndFrame();
        const std::vector<uint8_t> pixels(4 * 4 * 4, 255);
        texture = Texture_CreateFromData(4, 4, pixels.data(), uint32_t(pixels.size()), 6);
        entry.texture = int16_t(texture);
        skel::SetYDown(true);
        device->calls.clear();
    }
    // Pending vertices are flushed while the asset and texture still exist, and only then are
    // those released. The blend flag and y direction are global and go back to off for the next
    // test.
    void TearDown() override
    {
        Vertex_FlushBatch();
        asset.reset();
        Texture_Free(texture);
        Vertex_ReleaseDeviceObjects();
        g_SkeletonBlendModes = false;
        skel::SetYDown(false);
        RecordingDeviceTest::TearDown();
    }
    // Builds an asset with the test's texture as its only page. The fixture keeps ownership: the
    // pointer is good until the next Make or TearDown.
    CSkeletonAsset* Make(const char* json)
    {
        const std::vector<uint8_t> p = SkeletonFixture::ChunkPayload(json, kAtlas, 4, 4);
        TexturePageEntry* table[1] = {&entry};
        bool damaged = false;
        asset.reset(SkeletonAsset_FromPayload(p.data(), uint32_t(p.size()), table, 1, &damaged));
        EXPECT_TRUE(SkeletonAsset_IsValid(asset.get())) << Skeleton_GetLastError();
        return asset.get();
    }
    // The vertices the batch sends to its ring of vertex buffers when flushed.
    std::vector<Vertex> Flushed()
    {
        Vertex_FlushBatch();
        std::vector<const void*> ring;
        // Collects the batch's own buffers first, so that updates of other buffers in the record
        // aren't read as vertices.
        for (const DeviceVertexBuffer* b = Vertex_GetRing(); b; b = b->next)
            ring.push_back(b->buffer);
        std::vector<Vertex> out;
        for (const HostCallRecord& c : device->calls)
            if (c.call == HostCall::UpdateBuffer &&
                std::find(ring.begin(), ring.end(), c.object) != ring.end())
            {
                // Appends each upload in call order, which keeps the vertices in drawing order.
                // Only whole vertices are copied, and the record isn't cleared, so a second call
                // would return the earlier ones again.
                const size_t at = out.size();
                out.resize(at + c.bytes.size() / sizeof(Vertex));
                std::memcpy(out.data() + at, c.bytes.data(), (out.size() - at) * sizeof(Vertex));
            }
        return out;
    }
    // Sums half the cross product of each triangle. The absolute value keeps triangles of opposite
    // winding from cancelling out, and overlapping ones count twice. A 20 x 20 square gives 200 +
    // 200 = 400.
    static float Area(const std::vector<Vertex>& v, size_t from, size_t to)
    {
        float a = 0;
        for (size_t i = from; i + 2 < to; i += 3)
            a += std::fabs((v[i + 1].x - v[i].x) * (v[i + 2].y - v[i].y) -
                           (v[i + 1].y - v[i].y) * (v[i + 2].x - v[i].x)) /
                 2;
        return a;
    }
    int32_t texture = -1;
    TexturePageEntry entry = {};
    std::unique_ptr<CSkeletonAsset> asset;
};
} // namespace

TEST_F(SkeletonDraw, VerticesTurnAboutThePositionByMinusTheAngle)
{
    CSkeletonAsset* a =
        Make(R"({"bones":[{"name":"root"}],"slots":[{"name":"s","bone":"root","attachment":"square"}],
        "skins":[{"name":"default","attachments":{"s":{"square":{"x":10,"width":2,"height":2}}}}]})");
    // Angle 90 and alpha 0.5. The expected alpha byte is 0x7F because 127.5 is cut, not rounded
    // up.
    Skeleton_Draw(a, nullptr, nullptr, 0, 100, 100, 1, 1, 90, 0x0000FF, 0.5f, nullptr);
    const std::vector<Vertex> v = Flushed();
    ASSERT_EQ(v.size(), 6u);
    // The two triangles repeat two opposite corners of the square. Their midpoint is the centre
    // too, so the plain mean of all six vertices is still the centre.
    float cx = 0, cy = 0;
    for (const Vertex& p : v)
    {
        cx += p.x / 6;
        cy += p.y / 6;
        // Colour: red from the tint, alpha from the alpha argument.
        EXPECT_EQ(p.colour, 0x7F0000FFu);
    }
    // 10 units right of the skeleton's position lands 10 units above it.
    EXPECT_NEAR(cx, 100, 1e-3);
    EXPECT_NEAR(cy, 90, 1e-3);
}

// Clipped slots can yield varying numbers of triangles, so the test compares areas and relies on
// the last six vertices being the unclipped slot c.
TEST_F(SkeletonDraw, ClippingCoversTheSlotsUpToItsEndSlot)
{
    // A clip over the quarter x 0..10, y 0..10 (y up), then regions a and b
    // (b ends the clip) and c, each 20 x 20 about the position.
    CSkeletonAsset* a = Make(R"({"bones":[{"name":"root"}],
        "slots":[{"name":"clip","bone":"root","attachment":"clip"},
                 {"name":"a","bone":"root","attachment":"square"},
                 {"name":"b","bone":"root","attachment":"square"},
                 {"name":"c","bone":"root","attachment":"square"}],
        "skins":[{"name":"default","attachments":{
           "clip":{"clip":{"type":"clipping","end":"b","vertexCount":6,"vertices":[0,0,10,0,10,10,5,10,5,5,0,5]}},
           "a":{"square":{"width":20,"height":20}},"b":{"square":{"width":20,"height":20}},
           "c":{"square":{"width":20,"height":20}}}}]})");
    Skeleton_Draw(a, nullptr, nullptr, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1, nullptr);
    const std::vector<Vertex> v = Flushed();
    // Also guards the subtraction of 6 below, which would wrap around on an unsigned size.
    ASSERT_GT(v.size(), 6u);
    // The clipping polygon (concave, area 75) keeps that much of a and of b;
    // c comes after the end slot and is whole.
    EXPECT_NEAR(Area(v, 0, v.size() - 6), 150, 1e-2);
    // The full 20 x 20 square shows that the clip ended with b.
    EXPECT_NEAR(Area(v, v.size() - 6, v.size()), 400, 1e-2);
    for (size_t i = 0; i + 6 < v.size(); ++i)
    {
        EXPECT_GE(v[i].x, 100 - 1e-3);
        EXPECT_LE(v[i].y, 100 + 1e-3); // y up 0..10 is y down 90..100
    }
    // The clipper belongs to the asset, so a clip left open would carry over into its next draw.
    EXPECT_FALSE(asset->m_pClipper->IsClipping());
}

TEST_F(SkeletonDraw, BlendStatesPerSlotAndRestoredAfterwards)
{
    // Each row gives a mode, the pma flag and the two factors expected. Mode 7 gets the same pair
    // as mode 0 without pma, even though its flag is set.
    struct Case
    {
        int32_t mode;
        bool pma;
        uint32_t src, dst;
    } cases[] = {{0, true, 2, 6},  {0, false, 5, 6}, {1, true, 2, 2}, {1, false, 5, 2},
                 {2, false, 9, 6}, {3, true, 2, 4},  {7, true, 5, 6}};
    for (const Case& c : cases)
    {
        uint32_t f[2];
        Skeleton_GetBlendFactors(c.mode, c.pma, f);
        EXPECT_EQ(f[0], c.src) << c.mode << " " << c.pma;
        EXPECT_EQ(f[1], c.dst) << c.mode << " " << c.pma;
    }
    CSkeletonAsset* a = Make(R"({"bones":[{"name":"root"}],
        "slots":[{"name":"s","bone":"root","attachment":"square","blend":"additive"}],
        "skins":[{"name":"default","attachments":{"s":{"square":{}}}}]})");
    const int32_t states[4] = {6, 7, 34, 35};
    // The render states must come back unchanged whether or not the slot's own blend mode is
    // applied.
    for (bool on : {false, true})
    {
        g_SkeletonBlendModes = on;
        // Four different values, 11 to 14, so that a state restored with another's value is
        // noticed.
        for (int32_t i = 0; i < 4; ++i)
            g_RenderStateManager.SetRenderState(states[i], uint32_t(11 + i));
        Skeleton_Draw(a, nullptr, nullptr, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1, nullptr);
        for (int32_t i = 0; i < 4; ++i)
            EXPECT_EQ(g_RenderStateManager.GetRenderState(states[i]), uint32_t(11 + i)) << on;
    }
}

namespace
{
// A shader whose pixel block holds one vec4 uniform of the given name.
DataFile::ShaderDef OneUniform(const char* name, const char* uniform)
{
    // The two shaders made here differ only in their names and the uniform's name, so a difference
    // in batching comes from that uniform.
    DataFile::ShaderDef s;
    s.name = name;
    s.glslVertex =
        "#version 330 core\nin vec3 in_Position;\nvoid main() { gl_Position = vec4(in_Position, 1.0); }\n";
    s.glslPixel = std::string("#version 330 core\nlayout(std140) uniform PixelBlock { vec4 ") + uniform +
                  "; };\nout vec4 o;\nvoid main() { o = " + uniform + "; }\n";
    s.attributes = {"in_Position"};
    DataFile::ShaderStageDef vs;
    vs.inputs = {{"POSITION", 0}};
    DataFile::ShaderStageDef ps;
    ps.buffers = {{"PixelBlock", 0, 16}};
    ps.uniforms = {{uniform, 0, 0, 16, 3, 4, 1, 0}};
    s.vertex = vs;
    s.pixel = ps;
    return s;
}
} // namespace

TEST_F(SkeletonDraw, TintBlackIsSentOnlyWhenItChanges)
{
    DataFile::Writer w;
    const int32_t id =
        w.AddShaders({OneUniform("shTint", "ov_SpineTintBlackColour"), OneUniform("shPlain", "u_Other")})
            .Id();
    std::vector<uint8_t> file = w.Build();
    // The reader covers the shader chunk's payload only, not the whole file.
    DataReader r(file.data(), file.size(), file.data() + w.PayloadStart(id), w.Get(id).Size());
    ASSERT_TRUE(Shader_LoadRecords(r));
    CSkeletonAsset* a = Make(R"({"bones":[{"name":"root"}],
        "slots":[{"name":"s","bone":"root","attachment":"square","dark":"ffffff"}],
        "skins":[{"name":"default","attachments":{"s":{"square":{}}}}]})");
    // A large first reservation, so that later ones fit the store and join.
    Vertex_AllocVerts(kPrimTriangleList, nullptr, 24, 4096);
    // Leaves the batch empty but keeps the room just reserved. Without that room draws might fail
    // to join for lack of space, and the counts below would prove nothing.
    Vertex_FlushBatch();
    auto draw = [&](uint32_t tint)
    { Skeleton_Draw(a, nullptr, nullptr, 0, 0, 0, 1, 1, 0, tint, 1, nullptr); };
    for (const char* name : {"shTint", "shPlain"})
    {
        Shader_SetPending(Shader_Get(Shader_FindByName(name)));
        Shader_Commit();
        // Each shader starts with an empty batch, so the pending counts cover its own draws alone.
        Vertex_FlushBatch();
        draw(0x0000FF);
        draw(0x0000FF); // same floats: joins the batch
        // Two squares of six vertices each are waiting if the second draw joined the first.
        const int32_t same = Vertex_GetPendingCount();
        draw(0x00FF00); // other floats: the batch is flushed first where the uniform exists
        // With the tint uniform the first 12 vertices have been sent and only the third square's 6
        // wait; without it all 18 are still together.
        const int32_t changed = Vertex_GetPendingCount();
        EXPECT_EQ(same, 12) << name;
        EXPECT_EQ(changed, std::strcmp(name, "shTint") == 0 ? 6 : 18) << name;
        Vertex_FlushBatch();
    }
    // The current shader is unset before all shaders are freed, so nothing keeps pointing at a
    // freed one.
    Shader_SetPending(nullptr);
    Shader_Commit();
    Shader_FreeAll();
}
