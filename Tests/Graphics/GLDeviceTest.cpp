// The OpenGL device against read-back pixels: clears, blend factors, depth
// and stencil, scissor, culling and a textured quad that must come back right
// side up. States go through the engine's cache and back end as the game's do.
#include "Support/GraphicsFixture.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
RenderStateManager& Cache()
{
    return g_RenderStateManager;
}

float Channel(uint32_t c, int32_t i)
{
    return float((c >> (8 * i)) & 0xFF) / 255.0f;
}

using GLClearTest = OffscreenGLTest;
using GLBlendTest = OffscreenGLTest;
using GLDepthStencilTest = OffscreenGLTest;
using GLRasterTest = OffscreenGLTest;
} // namespace

TEST_F(GLClearTest, ClearColoursReadBackExactly)
{
    BindTarget();
    for (const uint32_t c : {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80402010u, 0x00000000u, 0xFFFFFFFFu})
    {
        const float rgba[4] = {Channel(c, 0), Channel(c, 1), Channel(c, 2), Channel(c, 3)};
        device->ClearRenderTarget(colour, rgba);
        const std::vector<uint32_t> pixels = ReadTarget();
        EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [c](uint32_t p) { return p == c; }))
            << std::hex << c << " read " << pixels[0];
    }
}

TEST_F(GLClearTest, UnsupportedFormatIsRefusedWithAResult)
{
    HostTextureDesc desc;
    desc.format = HostFormat(7); // no engine format
    HostTexture* t = nullptr;
    EXPECT_EQ(device->CreateTexture(desc, nullptr, 0, &t), kHostUnsupported);
    EXPECT_EQ(t, nullptr);
    // Block-compressed textures are sampled, never drawn into.
    desc.format = HostFormat::BC3;
    desc.bind = kHostBindShaderResource | kHostBindRenderTarget;
    EXPECT_EQ(device->CreateTexture(desc, nullptr, 0, &t), kHostInvalidArg);
    desc.bind = kHostBindShaderResource;
    desc.format = HostFormat::RGBA8;
    desc.width = 0;
    EXPECT_EQ(device->CreateTexture(desc, nullptr, 0, &t), kHostInvalidArg);
}

TEST_F(GLBlendTest, FactorsCombineSourceAndDestination)
{
    struct Case
    {
        uint32_t src, dst; // engine (Direct3D) blend numbers for colour; alpha uses the same
        float (*factor)(int32_t channel, const float* s, const float* d, bool source);
    };
    auto zero = [](int32_t, const float*, const float*, bool) { return 0.0f; };
    auto one = [](int32_t, const float*, const float*, bool) { return 1.0f; };
    auto srcAlpha = [](int32_t, const float* s, const float*, bool) { return s[3]; };
    auto invSrcAlpha = [](int32_t, const float* s, const float*, bool) { return 1.0f - s[3]; };
    auto srcColour = [](int32_t i, const float* s, const float*, bool) { return s[i]; };
    auto dstColour = [](int32_t i, const float*, const float* d, bool) { return d[i]; };
    auto invDstAlpha = [](int32_t, const float*, const float* d, bool) { return 1.0f - d[3]; };
    struct Pair
    {
        uint32_t src, dst;
        decltype(+zero) fs, fd;
    };
    const Pair cases[] = {
        {5, 6, +srcAlpha, +invSrcAlpha}, // normal
        {5, 2, +srcAlpha, +one},         // additive
        {2, 1, +one, +zero},             // replace
        {9, 1, +dstColour, +zero},       // multiply
        {3, 8, +srcColour, +invDstAlpha},
        {12, 2, +zero, +one},            // 12 is no factor: zero
    };
    const uint32_t dstWord = 0x80406080u, srcWord = 0x6020C040u;
    float s[4], d[4];
    for (int32_t i = 0; i < 4; ++i)
    {
        s[i] = Channel(srcWord, i);
        d[i] = Channel(dstWord, i);
    }
    BindTarget();
    for (const Pair& c : cases)
    {
        const float rgba[4] = {d[0], d[1], d[2], d[3]};
        device->ClearRenderTarget(colour, rgba);
        Cache().SetRenderState(12, 1);
        Cache().SetRenderState(6, c.src);
        Cache().SetRenderState(7, c.dst);
        Cache().SetRenderState(34, c.src);
        Cache().SetRenderState(35, c.dst);
        DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 0, srcWord));
        uint32_t expected = 0;
        for (int32_t i = 0; i < 4; ++i)
        {
            // The alpha channel takes the alpha counterparts of colour factors.
            const int32_t fi = i == 3 ? 3 : i;
            const float v = s[i] * c.fs(fi, s, d, true) + d[i] * c.fd(fi, s, d, false);
            expected |= uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)) << (8 * i);
        }
        EXPECT_TRUE(ColourNear(Pixel(3, 3), expected)) << c.src << "/" << c.dst << std::hex << " got " << Pixel(3, 3)
                                                       << " want " << expected;
    }
}

TEST_F(GLDepthStencilTest, DepthComparisonDecidesWhichQuadStays)
{
    struct Case
    {
        uint32_t zfunc, zwrite;
        uint32_t expected; // near red drawn first, then far green
    };
    const Case cases[] = {
        {2, 1, 0xFF0000FFu}, // less: the far quad fails
        {5, 1, 0xFF00FF00u}, // greater: the far quad passes
        {8, 1, 0xFF00FF00u}, // always
        {2, 0, 0xFF00FF00u}, // no depth written by the first quad
    };
    BindTarget();
    for (const Case& c : cases)
    {
        device->ClearDepthStencil(depth, 3, 1.0f, 0);
        Cache().SetRenderState(1, 1);
        Cache().SetRenderState(9, c.zfunc);
        Cache().SetRenderState(4, c.zwrite);
        DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 100, 0xFF0000FFu));
        Cache().SetRenderState(9, c.zfunc == 5 ? 8 : c.zfunc);
        DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 200, 0xFF00FF00u));
        EXPECT_EQ(Pixel(8, 8), c.expected) << "zfunc " << c.zfunc << " zwrite " << c.zwrite;
    }
}

TEST_F(GLDepthStencilTest, StencilMarksThenMasks)
{
    BindTarget();
    // Mark the left half with 1 without touching colour.
    Cache().SetRenderState(25, 1);
    Cache().SetRenderState(29, 8);
    Cache().SetRenderState(28, 3);
    Cache().SetRenderState(30, 1);
    Cache().SetRenderState(24, 0);
    DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize / 2, kSize, 0, 0xFFFFFFFFu));
    EXPECT_EQ(Pixel(2, 2), 0xFF000000u);
    // Draw everywhere the mark is.
    Cache().SetRenderState(24, 15);
    Cache().SetRenderState(28, 1);
    Cache().SetRenderState(29, 3);
    DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 0, 0xFF00FF00u));
    EXPECT_EQ(Pixel(2, 8), 0xFF00FF00u);
    EXPECT_EQ(Pixel(12, 8), 0xFF000000u);
    // Increment where marked: the second pass with "not equal 1" finds 2 there.
    Cache().SetRenderState(29, 8);
    Cache().SetRenderState(28, 7);
    Cache().SetRenderState(24, 0);
    DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize / 2, kSize, 0, 0));
    Cache().SetRenderState(24, 15);
    Cache().SetRenderState(28, 1);
    Cache().SetRenderState(29, 6);
    DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 0, 0xFFFF0000u));
    EXPECT_EQ(Pixel(2, 8), 0xFFFF0000u);  // 2 != 1
    EXPECT_EQ(Pixel(12, 8), 0xFFFF0000u); // 0 != 1
}

// The device leaves the depth image off the framebuffer while no state tests
// it: what was written stays, and a clear made meanwhile still lands.
TEST_F(GLDepthStencilTest, DepthLeftOffWhileUnusedKeepsWhatWasWrittenAndItsClears)
{
    struct Case
    {
        bool clearWhileOff;
        uint32_t left, right; // after a far green quad over the whole target
    };
    const Case cases[] = {
        {false, 0xFFFF0000u, 0xFF00FF00u}, // the near left half still blocks
        {true, 0xFF00FF00u, 0xFF00FF00u},  // cleared to far: nothing blocks
    };
    for (const Case& c : cases)
    {
        // A fresh pair of targets per case; the fixture releases the last.
        device->Release(colour);
        device->Release(depth);
        BindTarget();
        Cache().SetRenderState(1, 1);
        Cache().SetRenderState(9, 2);
        Cache().SetRenderState(4, 1);
        DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize / 2, kSize, 100, 0xFF0000FFu));
        // No depth test: the targets bound again leave the depth image off.
        Cache().SetRenderState(1, 0);
        DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 0, 0xFFFF0000u));
        device->SetRenderTargets(1, &colour, depth);
        DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 0, 0xFFFF0000u));
        if (c.clearWhileOff) device->ClearDepthStencil(depth, 1, 1.0f, 0);
        Cache().SetRenderState(1, 1);
        DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 200, 0xFF00FF00u));
        EXPECT_EQ(Pixel(2, 8), c.left) << "cleared while off: " << c.clearWhileOff;
        EXPECT_EQ(Pixel(12, 8), c.right) << "cleared while off: " << c.clearWhileOff;
        Cache().SetRenderState(1, 0);
    }
}

// The back buffer's storage follows the window's byte order; what the engine
// clears, draws, uploads and reads stays RGBA, pixel for pixel as in a plain
// target.
TEST_F(GLRasterTest, AWindowOrderTargetKeepsRGBAInAndOut)
{
    BindTarget();
    // An RGBA texture with a half-transparent corner, drawn at its own size
    // and stretched, with a colour, blended, as sprites are.
    std::vector<uint32_t> texels(4 * 4, 0xFF2080C0u);
    texels[0] = 0x80FF0000u;
    HostTextureDesc small;
    small.width = small.height = 4;
    HostTexture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(small, texels.data(), 16, &texture), kHostOk);
    Cache().SetSamplerLinear(false);
    float w;
    const uint32_t grey = 0xFF808080u;
    std::memcpy(&w, &grey, 4);
    auto draw = [&](HostTexture* target) {
        device->SetRenderTargets(1, &target, nullptr);
        const float clear[4] = {0.0f, 1.0f, 0.0f, 1.0f};
        device->ClearRenderTarget(target, clear);
        Cache().SetRenderState(12, 1);
        for (float size : {4.0f, 9.0f})
        {
            const float l = size == 4 ? 2 : 6, t = l, r = l + size, b = t + size;
            DrawTextured(texture, {0, 0, w, l, t, 0, 1, 0, w, r, t, 0, 1, 1, w, r, b, 0,
                                   1, 1, w, r, b, 0, 0, 1, w, l, b, 0, 0, 0, w, l, t, 0});
        }
        Cache().SetRenderState(12, 0);
        std::vector<uint32_t> pixels(kSize * kSize);
        EXPECT_EQ(device->ReadTexture(target, 0, 0, kSize, kSize, pixels.data(), kSize * 4), kHostOk);
        return pixels;
    };
    HostTextureDesc desc;
    desc.width = desc.height = kSize;
    desc.bind = kHostBindRenderTarget | kHostBindShaderResource | kHostBindWindowOrder;
    HostTexture* target = nullptr;
    ASSERT_EQ(device->CreateTexture(desc, nullptr, 0, &target), kHostOk);
    const std::vector<uint32_t> got = draw(target), want = draw(colour);
    EXPECT_EQ(want[4 * kSize + 4], 0xFF104060u);
    for (uint32_t i = 0; i < kSize * kSize; ++i)
        EXPECT_TRUE(ColourNear(got[i], want[i])) << i << std::hex << ": " << got[i] << " want " << want[i];

    // Uploaded rows come back as given.
    const uint32_t rows[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x40102030u};
    ASSERT_EQ(device->UpdateTexture(target, 0, 10, 10, 2, 2, rows, 8), kHostOk);
    uint32_t back[4] = {};
    ASSERT_EQ(device->ReadTexture(target, 10, 10, 2, 2, back, 8), kHostOk);
    EXPECT_TRUE(std::equal(back, back + 4, rows));
    Graphics_SetTexture(0, nullptr);
    device->SetRenderTargets(1, &colour, depth);
    device->Release(texture);
    device->Release(target);
}

TEST_F(GLRasterTest, ScissorCountsRowsFromTheTop)
{
    BindTarget();
    device->SetScissorRect(4, 2, 8, 6);
    DrawColoured(HostPrimitive::TriangleList, Quad(0, 0, kSize, kSize, 0, 0xFF0000FFu));
    const std::vector<uint32_t> p = ReadTarget();
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
        {
            const bool inside = x >= 4 && x < 8 && y >= 2 && y < 6;
            ASSERT_EQ(p[y * kSize + x], inside ? 0xFF0000FFu : 0xFF000000u) << x << "," << y;
        }
}

TEST_F(GLRasterTest, CullModesFollowClockwiseFrontFaces)
{
    struct Case
    {
        uint32_t cull;
        bool drawn;
    };
    // A triangle clockwise on screen (y down): top-left, top-right, bottom-left.
    auto triangle = [] {
        float c;
        const uint32_t w = 0xFFFFFFFFu;
        std::memcpy(&c, &w, 4);
        return std::vector<float>{0, 0, 0, c, kSize, 0, 0, c, 0, kSize, 0, c};
    };
    const Case cases[] = {{0, true}, {1, false}, {2, true}, {7, true}};
    BindTarget();
    for (const Case& c : cases)
    {
        const float black[4] = {0, 0, 0, 1};
        device->ClearRenderTarget(colour, black);
        Cache().SetRenderState(8, c.cull);
        DrawColoured(HostPrimitive::TriangleList, triangle());
        EXPECT_EQ(Pixel(2, 2) == 0xFFFFFFFFu, c.drawn) << "cull " << c.cull;
    }
}

TEST_F(GLRasterTest, TexturedQuadComesBackRightSideUp)
{
    // Rows top first: red, green / blue, white.
    const uint32_t texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    HostTextureDesc desc;
    desc.width = desc.height = 2;
    HostTexture* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(desc, texels, 8, &texture), kHostOk);
    BindTarget();
    Cache().SetSamplerLinear(false);
    float w;
    const uint32_t white = 0xFFFFFFFFu;
    std::memcpy(&w, &white, 4);
    const float n = kSize;
    const std::vector<float> quad = {0, 0, w, 0, 0, 0, 1, 0, w, n, 0, 0, 1, 1, w, n, n, 0,
                                     1, 1, w, n, n, 0, 0, 1, w, 0, n, 0, 0, 0, w, 0, 0, 0};
    DrawTextured(texture, quad);
    EXPECT_EQ(Pixel(1, 1), texels[0]);
    EXPECT_EQ(Pixel(kSize - 2, 1), texels[1]);
    EXPECT_EQ(Pixel(1, kSize - 2), texels[2]);
    EXPECT_EQ(Pixel(kSize - 2, kSize - 2), texels[3]);
    // Reading the texture itself gives its rows back in the order given.
    uint32_t back[4] = {};
    ASSERT_EQ(device->ReadTexture(texture, 0, 0, 2, 2, back, 8), kHostOk);
    EXPECT_TRUE(std::equal(back, back + 4, texels));
    Graphics_SetTexture(0, nullptr);
    device->Release(texture);
}

// Contexts are made so that a reset of the device is reported (and so found
// at present time), not silently survived with lost contents.
TEST_F(GLClearTest, TheContextReportsDeviceResets)
{
    GLint strategy = 0;
    glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY, &strategy);
    EXPECT_EQ(strategy, GL_LOSE_CONTEXT_ON_RESET);
    EXPECT_EQ(device->GetDeviceRemovedReason(), kHostOk);
    EXPECT_EQ(device->Present(0), kHostOk);
}
