/*
 * Swaps a test device into g_pGraphicsDevice and brings the engine's cached state back to
 * defaults, so a test does not depend on what ran before it. The off-screen fixture also builds
 * two small programs, their input layouts and one shared vertex buffer, through which the draw
 * helpers send a test's floats. A test there binds its target first, with BindTarget or
 * PrepareBatch, then draws and reads pixels back from the colour texture. Both teardowns drop what
 * the engine holds on the device while that device still exists, and clear the global around its
 * end.
 */
#include "Support/GraphicsFixture.h"

#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"

#include "Files/Graphics_API/Graphics_Init.h"

#include <cstdlib>
#include <cstring>

namespace
{
// Call this once g_pGraphicsDevice points at the new device, as both SetUps do: the flushes at the
// end send state.
void ResetStates()
{
    // Other suites' draws leave their world transform behind.
    float identity[16];
    Matrix_Identity(identity);
    Matrix_Set(MATRIX_WORLD, identity);
    StateManager_SetNewGeneration(true);
    g_RenderStateManager.SetDefaults();
    g_RenderStateManager.depth = 0;
    StateManager_SetDefaults();
    // A new device has received none of the state sent to an earlier one, so values that equal the
    // cached ones must go out as well.
    StateManager_MarkAllDirty();
    g_RenderStateManager.ApplyAll();
    StateManager_Flush(true);
}

const char kColouredVS[] = R"(#version 330 core
layout(std140) uniform ModelViewProjectionConstantBuffer { mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat; };
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_Colour;
void main() { v_Colour = in_Colour; gl_Position = worldviewprojmat * vec4(in_Position, 1.0); }
)";
const char kColouredFS[] = R"(#version 330 core
in vec4 v_Colour;
out vec4 o_Colour;
void main() { o_Colour = v_Colour; }
)";
const char kTexturedVS[] = R"(#version 330 core
layout(std140) uniform ModelViewProjectionConstantBuffer { mat4 worldmat; mat4 worldviewmat; mat4 worldviewprojmat; };
in vec2 in_TextureCoord;
in vec4 in_Colour;
in vec3 in_Position;
out vec2 v_TextureCoord;
out vec4 v_Colour;
void main() { v_TextureCoord = in_TextureCoord; v_Colour = in_Colour; gl_Position = worldviewprojmat * vec4(in_Position, 1.0); }
)";
const char kTexturedFS[] = R"(#version 330 core
uniform sampler2D gm_BaseTexture;
in vec2 v_TextureCoord;
in vec4 v_Colour;
out vec4 o_Colour;
void main() { o_Colour = texture(gm_BaseTexture, v_TextureCoord) * v_Colour; }
)";
const char* const kBlocks[] = {"ModelViewProjectionConstantBuffer"};
// Each attribute list follows the order of the elements in the input layout used with it: here
// position then colour, as in colouredLayout.
const char* const kColouredAttributes[] = {"in_Position", "in_Colour"};
const char* const kTexturedAttributes[] = {"in_TextureCoord", "in_Colour", "in_Position"};
const char* const kSamplers[] = {"gm_BaseTexture"};
} // namespace

void RecordingDeviceTest::SetUp()
{
    device = new HostRecordingDevice;
    g_pGraphicsDevice = device;
    ResetStates();
    // ResetStates has just sent the defaults through the recorder; dropping those calls leaves a
    // test with only its own.
    device->Clear();
}

void RecordingDeviceTest::TearDown()
{
    // Device textures drop their objects before the device that made them goes
    // (the white texture of empty stages too: it outlives the test).
    Texture_FlushAll(true);
    Graphics_ReleaseTextureViews(Graphics_GetWhiteTexture());
    StateManager_ReleaseObjects();
    g_pGraphicsDevice = nullptr;
    delete device;
}

bool ColourNear(uint32_t a, uint32_t b, int32_t tolerance)
{
    // Compares byte by byte, alpha included, in signed arithmetic so a negative difference does
    // not wrap. The limit is inclusive: with tolerance 2, 0x80 matches 0x82 but not 0x83.
    for (int32_t shift = 0; shift < 32; shift += 8)
        if (std::abs(int32_t((a >> shift) & 0xFF) - int32_t((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

void OffscreenGLTest::SetUp()
{
    std::string error;
    device = Host_CreateOffscreenGraphicsDevice(kSize, kSize, &error);
    // Skipping leaves SetUp at once with device null; the test body does not run, but TearDown
    // still does.
    if (!device) GTEST_SKIP() << "no off-screen OpenGL: " << error;
    g_pGraphicsDevice = device;
    ResetStates();
    HostProgramDesc desc;
    desc.vertexText = kColouredVS;
    desc.fragmentText = kColouredFS;
    desc.attributes = kColouredAttributes;
    desc.attributeCount = 2;
    desc.vertexBlocks = kBlocks;
    desc.vertexBlockCount = 1;
    std::string log;
    ASSERT_EQ(device->CreateProgram(desc, &coloured, &log), kHostOk) << log;
    // The description is reused, so the vertex block set for the first program carries over; the
    // sampler is added only now because the coloured program has none.
    desc.vertexText = kTexturedVS;
    desc.fragmentText = kTexturedFS;
    desc.attributes = kTexturedAttributes;
    desc.attributeCount = 3;
    desc.samplers = kSamplers;
    desc.samplerCount = 1;
    ASSERT_EQ(device->CreateProgram(desc, &textured, &log), kHostOk) << log;
    // Offsets are in bytes: three floats take 12, so the colour word sits at 12 and a vertex is 16
    // long. Its bytes arrive as fractions, red first: 0xFF0000FF becomes (1, 0, 0, 1).
    const HostInputElement c[2] = {{HostElementFormat::Float3, 0}, {HostElementFormat::UByte4Norm, 12}};
    const HostInputElement t[3] = {{HostElementFormat::Float2, 0},
                                   {HostElementFormat::UByte4Norm, 8},
                                   {HostElementFormat::Float3, 12}};
    ASSERT_EQ(device->CreateInputLayout(c, 2, &colouredLayout), kHostOk);
    ASSERT_EQ(device->CreateInputLayout(t, 3, &texturedLayout), kHostOk);
    ASSERT_EQ(device->CreateBuffer(HostBufferKind::Vertex, 64 * 1024, nullptr, &vertices), kHostOk);
}

void OffscreenGLTest::TearDown()
{
    if (!device) return;
    Texture_FlushAll(true);
    Graphics_ReleaseTextureViews(Graphics_GetWhiteTexture());
    StateManager_ReleaseObjects();
    device->Release(colour);
    device->Release(depth);
    device->Release(coloured);
    device->Release(textured);
    device->Release(colouredLayout);
    device->Release(texturedLayout);
    device->Release(vertices);
    g_pGraphicsDevice = nullptr;
    Host_DestroyGraphicsDevice(device);
}

// Call at most once per test: it overwrites colour and depth, and TearDown releases only the
// handles held last.
void OffscreenGLTest::BindTarget()
{
    HostTextureDesc desc;
    desc.width = desc.height = kSize;
    desc.bind = kHostBindRenderTarget | kHostBindShaderResource;
    ASSERT_EQ(device->CreateTexture(desc, nullptr, 0, &colour), kHostOk);
    desc.format = HostFormat::D24S8;
    desc.bind = kHostBindDepthStencil;
    ASSERT_EQ(device->CreateTexture(desc, nullptr, 0, &depth), kHostOk);
    device->SetRenderTargets(1, &colour, depth);
    Graphics_SetDeviceViewport(0, 0, kSize, kSize);
    Graphics_SetViewArea(0, 0, kSize, kSize, 0);
    const float black[4] = {0, 0, 0, 1};
    device->ClearRenderTarget(colour, black);
    device->ClearDepthStencil(depth, 3, 1.0f, 0);
}

void OffscreenGLTest::PrepareBatch()
{
    BindTarget();
    float identity[16];
    Matrix_Identity(identity);
    Matrix_Set(MATRIX_WORLD, identity);
    Vertex_CreateBuiltinShaders();
    g_RenderStateManager.SetRenderState(12, 0);
    Win32_SetCurrentDepth(0);
}

void OffscreenGLTest::ReleaseBatch()
{
    // Pending vertices have to be drawn before the shaders they use are released.
    Vertex_FlushBatch();
    Vertex_ReleaseDeviceObjects();
}

void OffscreenGLTest::DrawColoured(HostPrimitive primitive, const std::vector<float>& xyzc)
{
    g_RenderStateManager.Flush();
    StateManager_Flush(true);
    // The buffer holds 64 KiB, which is 4096 coloured vertices or 2730 textured ones; a single
    // draw must fit in it.
    device->UpdateBuffer(vertices, 0, xyzc.data(), uint32_t(xyzc.size() * 4), HostUpdate::Discard);
    device->SetProgram(coloured);
    device->SetInputLayout(colouredLayout);
    device->SetVertexBuffer(vertices, 16, 0);
    device->Draw(primitive, uint32_t(xyzc.size() / 4), 0);
}

void OffscreenGLTest::DrawTextured(HostTexture* texture, const std::vector<float>& uvcxyz)
{
    // The device texture is bound by hand below; the back end only needs to
    // know that stage 0 samples something.
    StateManager_SetStageBound(0, true);
    g_RenderStateManager.Flush();
    StateManager_Flush(true);
    // Bound after the flush, so nothing the flush sends for stage 0 can replace it.
    device->SetShaderResource(0, texture);
    device->UpdateBuffer(vertices, 0, uvcxyz.data(), uint32_t(uvcxyz.size() * 4), HostUpdate::Discard);
    device->SetProgram(textured);
    device->SetInputLayout(texturedLayout);
    device->SetVertexBuffer(vertices, 24, 0);
    // Six floats make a vertex, so 36 floats draw two triangles.
    device->Draw(HostPrimitive::TriangleList, uint32_t(uvcxyz.size() / 6), 0);
}

std::vector<uint32_t> OffscreenGLTest::ReadTarget()
{
    std::vector<uint32_t> pixels(kSize * kSize);
    // Rows are packed with no padding, 64 bytes each, so pixel (3, 2) is element 2 * 16 + 3 = 35.
    EXPECT_EQ(device->ReadTexture(colour, 0, 0, kSize, kSize, pixels.data(), kSize * 4), kHostOk);
    return pixels;
}

uint32_t OffscreenGLTest::Pixel(uint32_t x, uint32_t y)
{
    // A failed read marks the test failed but still returns, normally with this zero.
    uint32_t p = 0;
    EXPECT_EQ(device->ReadTexture(colour, x, y, 1, 1, &p, 4), kHostOk);
    return p;
}

std::vector<float> OffscreenGLTest::Quad(float x0, float y0, float x1, float y1, float z, uint32_t colour)
{
    float c;
    // The colour's bits are copied, not converted to a number, so they pass through the float list
    // unchanged and the layout reads them back as four bytes.
    std::memcpy(&c, &colour, 4);
    // Both triangles wind the same way, so culling treats them alike. The 24 floats are six
    // vertices in DrawColoured's order, for a triangle list.
    return {x0, y0, z, c, x1, y0, z, c, x1, y1, z, c, x1, y1, z, c, x0, y1, z, c, x0, y0, z, c};
}
