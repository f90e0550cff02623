// Device textures on a recording device: creation from sizes, pixels and
// encoded images, copies with edge replication, lazy GPU creation with CPU
// mip levels, binding, the render-target stack and freeing.
#include "ImageTestSupport.h"
#include "Runner/ConsoleCapture.h"
#include "Support/GraphicsFixture.h"

#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Option/CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"
#include "Win32/Win32.h"

#include <cstring>
#include <vector>

namespace
{
// Fixture for the tests that check device calls: the base class supplies the recording device, and
// the helpers below build textures and read their CPU pixels back. No window or GPU is involved,
// so results are judged by counted calls, recorded objects and the texture's own fields.
class TextureDevice : public RecordingDeviceTest
{
  protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        Graphics_SetMaxTextureSize();
    }
    void TearDown() override
    {
        // Textures go first, while the device set up by the base class is still there to release
        // their objects.
        Graphics_FreeAllTextures();
        RecordingDeviceTest::TearDown();
    }
    // A format-6 texture of w x h filled with the given pixels.
    static DeviceTexture* Filled(uint32_t w, uint32_t h, uint32_t flags = 0)
    {
        // Each pixel holds its own index, so pixel (x, y) reads y * w + x. In a 4 x 4 texture the
        // last one, (3, 3), is 15, which a later test uses to recognise surviving pixels.
        DeviceTexture* t = Graphics_CreateTexture(w, h, 0, flags, 6);
        std::vector<uint32_t> pixels(size_t(w) * h);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint32_t(i);
        EXPECT_TRUE(Graphics::CopySurface(t, 0, w, h, pixels.data(), uint32_t(pixels.size() * 4), 6));
        return t;
    }
    // Counts from the last device->Clear(), or from the start of the test if there was none. Tests
    // either clear first or compare against an earlier count.
    size_t Count(HostCall call) const { return device->Count(call); }
};

// Encoded sources outside the data file belong to the texture: engine memory.
uint8_t* EngineCopy(const std::vector<uint8_t>& bytes)
{
    // The block is handed over with the texture that is created from it; the tests do not free it
    // themselves.
    auto* copy = static_cast<uint8_t*>(MemoryManager::AllocRaw(bytes.size(), __FILE__, __LINE__, false));
    std::memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

// Reads one four-byte pixel from the CPU store, not from the device. The store must exist and the
// coordinates lie inside the texture, as neither is checked. With a width of 4, (3, 3) is read at
// byte (3 * 4 + 3) * 4 = 60.
uint32_t StoreAt(const DeviceTexture* t, uint32_t x, uint32_t y)
{
    uint32_t v;
    std::memcpy(&v, t->store + (size_t(y) * t->width + x) * 4, 4);
    return v;
}
} // namespace

// Each case builds a texture, overrides its data mip count and creates the device form directly
// with a given mip mode. The chain halves the larger side, rounding down, until it reaches 1.
TEST_F(TextureDevice, MipLevelsFollowTheStageSettingAndTheDataCount)
{
    struct Case
    {
        const char* what;
        uint32_t w, h, createFlags, dataMips;
        int32_t mipMode;
        // Expected levels, the base included. A larger side of 300 gives 300, 150, 75, 37, 18, 9,
        // 4, 2, 1, which is nine; 5 gives 5, 2, 1. A data count of 2 allows the base and two more,
        // while 0 sets no cap.
        uint32_t levels;
    } cases[] = {
        {"full chain of the larger side", 300, 200, 0, 0, 1, 9},
        {"data count caps the chain", 300, 200, 0, 2, 1, 3},
        {"mips off", 300, 200, 0, 0, 0, 1},
        {"marked-only without data mips", 300, 200, 0, 0, 2, 1},
        {"marked-only with data mips", 64, 16, kCreateDataMips, 0, 2, 7},
        {"a single pixel", 1, 1, 0, 0, 1, 1},
        {"a column", 1, 5, 0, 0, 1, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeviceTexture* t = Filled(c.w, c.h, c.createFlags);
        // Set after creation, because Filled() only supplies the base pixels. It stands for the
        // number of levels below the base that the data claims to have.
        t->mipCount = c.dataMips;
        // Forgets the calls made so far, so that the upload count below belongs to SetupD3DTexture
        // alone.
        device->Clear();
        ASSERT_TRUE(SetupD3DTexture(t, c.mipMode, nullptr, 0, 0));
        EXPECT_EQ(t->views->desc.mipLevels, c.levels);
        // Only the smaller levels arrive through UpdateTexture; the base does not count as one.
        // Nine levels mean eight updates, a single level none.
        EXPECT_EQ(Count(HostCall::UpdateTexture), c.levels - 1);
        EXPECT_EQ((t->views->flags & kViewsHasMips) != 0, c.levels > 1);
        EXPECT_TRUE(t->flags & kTexCreated);
        Graphics_FreeTexture(t);
    }
}

// Each channel is summed over its pixels and divided once, with the fraction dropped. Alpha is
// averaged like the colours and does not weight them: b has alpha 0 and still adds its 11 to red.
TEST_F(TextureDevice, MipLevelsAreIntegerBoxFilters)
{
    const uint32_t a = ImageTest::RGBA(10, 20, 30, 255), b = ImageTest::RGBA(11, 21, 31, 0);
    const uint32_t c = ImageTest::RGBA(0, 0, 0, 0), d = ImageTest::RGBA(255, 255, 255, 255);
    uint32_t out[2] = {};
    const uint32_t square[4] = {a, b, c, d};
    Texture_BuildMipLevel(reinterpret_cast<const uint8_t*>(square), 2, 2, reinterpret_cast<uint8_t*>(out));
    // Worked out, red is (10 + 11 + 0 + 255) / 4 = 69 and alpha (255 + 0 + 0 + 255) / 4 = 127.
    EXPECT_EQ(out[0], ImageTest::RGBA((10 + 11 + 255) / 4, (20 + 21 + 255) / 4, (30 + 31 + 255) / 4, 510 / 4));
    // A row of four: pairs of neighbours, rounded down.
    const uint32_t row[4] = {a, b, c, d};
    Texture_BuildMipLevel(reinterpret_cast<const uint8_t*>(row), 4, 1, reinterpret_cast<uint8_t*>(out));
    // With only one row, two pixels make one: red is 21 / 2 = 10 and alpha 255 / 2 = 127. Dividing
    // by four here would darken the level.
    EXPECT_EQ(out[0], ImageTest::RGBA(10, 20, 30, 127));
    EXPECT_EQ(out[1], ImageTest::RGBA(127, 127, 127, 127));
    // A column of three: the last pixel pairs with itself.
    const uint32_t column[3] = {a, b, d};
    Texture_BuildMipLevel(reinterpret_cast<const uint8_t*>(column), 1, 3, reinterpret_cast<uint8_t*>(out));
    // Half of three rounds down to one, so a single pixel comes out, equal to the mean of a and b.
    EXPECT_EQ(out[0], ImageTest::RGBA(10, 20, 30, 127));
}

// The mip setting belongs to the stage, but the chain belongs to the texture. A bind therefore has
// to compare the two and remake the device texture when they differ, and only then.
TEST_F(TextureDevice, SwitchingTheMipSettingRebuildsOnTheNextBind)
{
    DeviceTexture* t = Filled(8, 8);
    // Sampler state 9 of stage 0 is what the chain follows here: 1 gives 8, 4, 2, 1, so four
    // levels, and 0 gives the base alone.
    g_RenderStateManager.SetSamplerState(0, 9, 1);
    Graphics_BindTexture(0, t, true);
    ASSERT_TRUE(t->views);
    EXPECT_EQ(t->views->desc.mipLevels, 4u);
    // The count is kept instead of cleared, so the checks below do not depend on how many textures
    // the first bind made.
    const size_t made = Count(HostCall::CreateTexture);
    g_RenderStateManager.SetSamplerState(0, 9, 0);
    Graphics_BindTexture(0, t, true);
    EXPECT_EQ(Count(HostCall::CreateTexture), made + 1);
    EXPECT_EQ(t->views->desc.mipLevels, 1u);
    // The same setting again reuses what exists.
    Graphics_BindTexture(0, t, true);
    EXPECT_EQ(Count(HostCall::CreateTexture), made + 1);
    EXPECT_EQ(Graphics_GetStageTexture(0), t);
}

TEST_F(TextureDevice, CopySurfaceReplicatesTheImageEdges)
{
    DeviceTexture* t = Graphics_CreateTexture(4, 4, 0, 0, 6);
    // A fill that occurs nowhere in the image: a pixel the copy left out would read 0xEEEEEEEE.
    // The 64 bytes are the whole 4 x 4 store.
    std::memset(t->store, 0xEE, 64);
    const uint32_t image[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_TRUE(Graphics::CopySurface(t, 0, 3, 3, image, sizeof image, 6));
    // The 3 x 3 image leaves one column and one row free. Column 3 repeats column 2, row 3 repeats
    // row 2, and the corner takes the image's last pixel, 9.
    const uint32_t expected[4][4] = {{1, 2, 3, 3}, {4, 5, 6, 6}, {7, 8, 9, 9}, {7, 8, 9, 9}};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(StoreAt(t, x, y), expected[y][x]) << x << "," << y;
}

// A copy is checked for format first-hand and for size: 4 x 4 pixels of four bytes need 64 bytes.
// Each refusal has its own capture, so its text must match the whole output and not just be part
// of it.
TEST_F(TextureDevice, CopySurfaceRefusesWrongFormatsAndShortData)
{
    DeviceTexture* t = Graphics_CreateTexture(4, 4, 0, 0, 6);
    const std::vector<uint8_t> pixels(64, 7);
    {
        ConsoleCapture console;
        EXPECT_FALSE(Graphics::CopySurface(t, 0, 4, 4, pixels.data(), 64, 12));
        EXPECT_EQ(console.debug.Text(),
                  "Graphics::CopySurface - source buffer does not match format of destination texture\n");
    }
    {
        ConsoleCapture console;
        // One byte short of the 64 needed, with the format right, so that only the size check can
        // refuse it.
        EXPECT_FALSE(Graphics::CopySurface(t, 0, 4, 4, pixels.data(), 63, 6));
        EXPECT_EQ(console.debug.Text(),
                  "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
    }
    // Nothing to copy is not an error.
    EXPECT_TRUE(Graphics::CopySurface(t, 0, 0, 4, nullptr, 0, 6));
    // Once on the GPU, a copy uploads the whole store.
    Graphics_PrefetchTexture(t);
    // The upload made by the prefetch is not to be counted, only the one caused by the copy.
    device->Clear();
    EXPECT_TRUE(Graphics::CopySurface(t, 0, 4, 4, pixels.data(), 64, 6));
    EXPECT_EQ(Count(HostCall::UpdateTexture), 1u);
}

// Creation reads just enough of the file to learn its size and leaves decoding to the first use.
// Three sources are tried: a whole PNG, data of no known kind and a PNG cut off too early.
TEST_F(TextureDevice, CreationFromEncodedImagesProbesWithoutDecoding)
{
    const std::vector<uint8_t> png = ImageTest::EncodePNG(5, 3, 6, std::vector<uint8_t>(60, 200));
    TextureInfo info;
    DeviceTexture* t = Graphics_CreateTextureFromImage(EngineCopy(png), uint32_t(png.size()), &info, 6, false);
    ASSERT_TRUE(t);
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.height, 3);
    EXPECT_EQ(info.bitsPerPixel, 32);
    EXPECT_EQ(t->format, 6u);
    EXPECT_TRUE(t->flags & kTexNotScalable);
    // No CPU pixels and no device texture yet: at this point the texture has only its measurements
    // and the encoded bytes.
    EXPECT_FALSE(t->store);
    EXPECT_EQ(Count(HostCall::CreateTexture), 0u);
    // Decoded on first use.
    Graphics_PrefetchTexture(t);
    ASSERT_TRUE(t->views);
    EXPECT_EQ(t->views->desc.width, 5u);

    const uint8_t unknown[] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
    // Unrecognised data yields no texture, so nothing takes over the bytes. That matters here
    // because they are a local array, which must not reach the allocator.
    EXPECT_EQ(Graphics_CreateTextureFromImage(unknown, sizeof unknown, &info, 6, true), nullptr);

    // Twelve bytes hold the eight-byte PNG signature and the length field of the first chunk. The
    // data is still recognised as PNG, but its width and height cannot be read.
    std::vector<uint8_t> broken(png.begin(), png.begin() + 12);
    ConsoleCapture console;
    // Unlike unknown data, a damaged PNG still gives a texture object, 1 wide and with format 0.
    // Callers cannot take a non-null result as proof of a usable image; the failure shows again
    // when the device form is requested.
    DeviceTexture* b = Graphics_CreateTextureFromImage(EngineCopy(broken), uint32_t(broken.size()), &info, 6, true);
    ASSERT_TRUE(b);
    EXPECT_EQ(console.debug.Text(), "ReadPNG :: a PNG error occured\nan error occured");
    EXPECT_EQ(b->width, 1u);
    EXPECT_EQ(b->format, 0u);
    EXPECT_FALSE(SetupD3DTexture(b, 0, nullptr, 0, 0));
    EXPECT_FALSE(b->views);
}

// Two textures are made from the same bytes and differ only in who owns them. Freeing must release
// the engine's copy and leave the built-in table alone.
TEST_F(TextureDevice, FreeingKeepsSourcesOwnedElsewhere)
{
    // A built-in image is the table's, a copy in the engine's memory the texture's.
    EmbeddedImage_Init(g_BuiltInImageTable);
    DeviceTexture* builtIn = EmbeddedImage_CreateTexture(0);
    ASSERT_TRUE(builtIn);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(EmbeddedImage_GetBuiltIn(0, data, size));
    auto* copy = static_cast<uint8_t*>(MemoryManager::AllocRaw(size, __FILE__, __LINE__, false));
    std::memcpy(copy, data, size);
    DeviceTexture* owned = Graphics_CreateTextureFromImage(copy, size, nullptr, 6, false);
    ASSERT_TRUE(owned);
    // Only the built-in texture is prefetched, so one device object is added. The other texture is
    // freed while still undecoded, and the count must end where it started.
    const uint32_t live = device->liveObjects;
    Graphics_PrefetchTexture(builtIn);
    EXPECT_EQ(device->liveObjects, live + 1);
    // Capture starts before both frees, so that a complaint about either block would appear in it.
    ConsoleCapture console;
    Graphics_FreeTexture(builtIn);
    Graphics_FreeTexture(owned);
    EXPECT_EQ(console.debug.Text(), ""); // the allocator saw only its own blocks
    EXPECT_EQ(device->liveObjects, live);
}

// Pushing reports a full stack by returning false, which is what ends the loop. With eight entries
// and the first already taken, seven pushes succeed.
TEST_F(TextureDevice, RenderTargetStackHasEightEntries)
{
    int32_t pushes = 0;
    while (Graphics_PushRenderTarget()) ++pushes;
    EXPECT_EQ(pushes, kRenderTargetStackSize - 1); // entry 0 is the frame's own
    EXPECT_EQ(Graphics_GetRenderTargetTop(), kRenderTargetStackSize - 1);
    // Ten pops against seven pushes: the surplus ones must leave the top at entry 0 and not go
    // below it.
    for (int32_t i = 0; i < kRenderTargetStackSize + 2; ++i) Graphics_PopRenderTarget();
    EXPECT_EQ(Graphics_GetRenderTargetTop(), 0);
}

// A texture that is being drawn to cannot be sampled at the same time. The test binds it while it
// is a target, expects a refusal that leaves the stage empty, and binds again after the pop.
TEST_F(TextureDevice, TargetsSetDepthAndRefuseBeingSampled)
{
    DeviceTexture* target = Graphics_CreateTexture(16, 8, 0, kCreateRenderTarget | kCreateDepth, 6);
    // A render target gets no CPU pixels; its contents exist on the device only.
    EXPECT_FALSE(target->store);
    EXPECT_TRUE(target->flags & kTexDepth);
    // Pushing first keeps the frame's own target in the entry below, so the pop at the end can
    // bring it back.
    ASSERT_TRUE(Graphics_PushRenderTarget());
    EXPECT_FALSE(Graphics_SetRenderTarget(4, target));
    // Setting the target is also what creates its device objects, since none were requested
    // before. A texture with depth in slot 0 becomes the depth target as well.
    ASSERT_TRUE(Graphics_SetRenderTarget(0, target));
    EXPECT_EQ(Graphics_GetRenderTarget(0), target);
    EXPECT_EQ(Graphics_GetDepthTarget(), target);
    ASSERT_TRUE(target->views);
    EXPECT_TRUE(target->views->depth);
    EXPECT_TRUE(target->views->desc.bind & kHostBindRenderTarget);
    {
        ConsoleCapture console;
        Graphics_BindTexture(1, target, false);
        // This texture is both colour and depth target, and the depth message is the one reported.
        // The second texture has no depth, which is how the surface message is reached below.
        EXPECT_EQ(console.debug.Text(), "Trying to set texture that is also bound as depth buffer - bailing...\n");
        EXPECT_EQ(Graphics_GetStageTexture(1), nullptr);
    }
    DeviceTexture* second = Graphics_CreateTexture(4, 4, 0, kCreateRenderTarget, 6);
    ASSERT_TRUE(Graphics_SetRenderTarget(1, second));
    {
        ConsoleCapture console;
        Graphics_BindTexture(2, second, false);
        EXPECT_EQ(console.debug.Text(), "Trying to set texture that is also bound as surface - bailing...\n");
    }
    // Back on the frame's target the surface samples like any texture.
    Graphics_PopRenderTarget();
    Graphics_BindTexture(2, second, false);
    EXPECT_EQ(Graphics_GetStageTexture(2), second);
}

// Flushing removes what the device holds but keeps the texture itself. It also takes the texture
// off its stage, which would otherwise refer to objects that are gone.
TEST_F(TextureDevice, FlushDropsGPUObjectsAndTheNextUseRemakesThem)
{
    DeviceTexture* t = Filled(4, 4);
    Graphics_BindTexture(0, t, true);
    ASSERT_TRUE(t->views);
    Graphics_FlushTexture(t);
    EXPECT_FALSE(t->views);
    EXPECT_FALSE(t->flags & kTexCreated);
    EXPECT_EQ(Graphics_GetStageTexture(0), nullptr);
    ASSERT_TRUE(t->store); // the pixels stay to remake it
    // No explicit creation is needed: binding finds the texture without device objects and remakes
    // them from the CPU pixels.
    Graphics_BindTexture(0, t, false);
    EXPECT_TRUE(t->views);
    EXPECT_EQ(StoreAt(t, 3, 3), 15u);
}

// Ordinary textures are reduced to the limit when created. Targets are not: creation succeeds at
// the full width and the refusal comes later, when the device form is requested, so that result
// has to be checked.
TEST_F(TextureDevice, TexturesBeyondTheLimitAreClampedOrRefused)
{
    DeviceTexture* big = Graphics_CreateTexture(kTextureDimensionLimit + 10, 4, 0, 0, 6);
    EXPECT_EQ(big->width, Graphics_GetTextureSizeLimit());
    DeviceTexture* target = Graphics_CreateTexture(kTextureDimensionLimit + 10, 4, 0, kCreateRenderTarget, 6);
    EXPECT_EQ(target->width, kTextureDimensionLimit + 10); // targets keep their size
    std::vector<uint8_t> none;
    EXPECT_FALSE(SetupD3DTexture(target, 0, nullptr, 0, 0));
    EXPECT_FALSE(target->views);
}

// The device always gets something to sample here: a null texture or one without a device form is
// replaced by the white texture. The stage query still answers null, so it tells what was
// accepted, not what the device has bound.
TEST_F(TextureDevice, NullAndUnusableTexturesBindTheWhiteTexture)
{
    Graphics_BindTexture(3, nullptr, true);
    ASSERT_TRUE(Graphics_GetWhiteTexture());
    const HostCallRecord* bind = device->Last(HostCall::SetShaderResource);
    ASSERT_TRUE(bind);
    EXPECT_EQ(bind->object, Graphics_GetWhiteTexture()->views->texture);
    // A format with no device form binds white; block-compressed ones have one.
    DeviceTexture* unknown = Graphics_CreateTexture(4, 4, 0, 0, 7);
    Graphics_BindTexture(3, unknown, true);
    EXPECT_EQ(device->Last(HostCall::SetShaderResource)->object, Graphics_GetWhiteTexture()->views->texture);
    EXPECT_EQ(Graphics_GetStageTexture(3), nullptr);
    DeviceTexture* packed = Graphics_CreateTexture(4, 4, 0, 0, 3);
    Graphics_BindTexture(3, packed, true);
    ASSERT_TRUE(packed->views);
    // Format 3 has a device form although Texture_FormatName below calls it unknown. The name is
    // therefore no test for whether a format can be bound.
    EXPECT_EQ(packed->views->texture->desc.format, HostFormat::BC2);
    EXPECT_EQ(Graphics_GetStageTexture(3), packed);
    EXPECT_STREQ(Texture_FormatName(3), "surface_unknown");
    EXPECT_STREQ(Texture_FormatName(11), "surface_rgba4unorm");
}

namespace
{
// A device started as the runner starts it (a recording one here, off-screen
// OpenGL below), so that anti-aliasing levels are known.
class TextureTargets : public testing::Test
{
  protected:
    // Ignores the requested kind of device and returns a recording one, in the same size that
    // SetUp passes to Start.
    static HostGraphicsDevice* Make(HostWindow*, bool) { return new HostRecordingDevice(320, 200); }
    void SetUp() override
    {
        Start(&Make, 320, 200);
        ASSERT_NE(g_pGraphicsDevice, nullptr);
    }
    // Brings the graphics up through the factory with the given client size. Sizes, factory and
    // the headless option must be in place before GR_D3D_Init. Call it once per test: a second
    // call would save the already changed settings as the ones to restore.
    void Start(GraphicsDeviceFactory make, int32_t width, int32_t height)
    {
        SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
        // The whole block is saved, not just the four sizes, and TearDown puts it back for the
        // tests that follow.
        m_block = block;
        block.windowWidth = block.clientWidth = width;
        block.windowHeight = block.clientHeight = height;
        Graphics_SetDeviceFactory(make);
        m_headless = g_RunnerOptions.headless;
        g_RunnerOptions.headless = true;
        GR_D3D_Init(nullptr, width, height, 0);
    }
    // Runs after a skipped or failed SetUp as well, so the process-wide settings come back in
    // either case. Surfaces are freed before the device is shut down.
    void TearDown() override
    {
        Graphics_SetAntiAliasing(0);
        Surface_FreeAll();
        // The overlay frees its font's slot with the device; then the rest.
        Graphics_Shutdown();
        Graphics_FreeAllTextures();
        Graphics_SetDeviceFactory(nullptr);
        Win32_GetSharedRunnerBlock() = m_block;
        g_RunnerOptions.headless = m_headless;
    }
    // The cast is unchecked and holds only for this fixture's own factory. A derived fixture that
    // makes another kind of device must not call it.
    HostRecordingDevice* Device() { return static_cast<HostRecordingDevice*>(g_pGraphicsDevice); }

  private:
    SharedRunnerBlock m_block;
    bool m_headless = false;
};
} // namespace

// A multisampled target has two colour textures: drawing goes to the multisampled one, sampling
// reads the plain one. A flag records that the plain one is out of date, and binding it for
// sampling resolves it once.
TEST_F(TextureTargets, MultisampledTargetsResolveBeforeSampling)
{
    Graphics_SetAntiAliasing(4);
    ASSERT_EQ(Graphics_GetAntiAliasing(), 4u);
    DeviceTexture* t = Graphics_CreateTexture(8, 8, 0, kCreateRenderTarget | kCreateDepth, 6);
    ASSERT_TRUE(Graphics_PushRenderTarget());
    ASSERT_TRUE(Graphics_SetRenderTarget(0, t));
    ASSERT_TRUE(t->views && t->views->multisampled);
    // Colour and depth are both made with 4 samples; attachments used together need matching
    // sample counts.
    EXPECT_EQ(t->views->multisampled->desc.samples, 4u);
    EXPECT_EQ(t->views->depth->desc.samples, 4u);
    EXPECT_TRUE(t->views->flags & kViewsMultisampled);
    EXPECT_TRUE(t->views->flags & kViewsNeedResolve);
    EXPECT_EQ(Device()->Last(HostCall::SetRenderTargets)->object, t->views->multisampled);
    Graphics_PopRenderTarget();
    // Cleared after the pop, so the single resolve counted below is the work of the bind.
    Device()->Clear();
    Graphics_BindTexture(0, t, false);
    EXPECT_EQ(Device()->Count(HostCall::ResolveTexture), 1u);
    EXPECT_EQ(Device()->Last(HostCall::ResolveTexture)->object, t->views->texture);
    EXPECT_EQ(Device()->Count(HostCall::ReadTexture), 0u); // on the device, not through the CPU
    EXPECT_FALSE(t->views->flags & kViewsNeedResolve);
    EXPECT_EQ(Device()->Last(HostCall::SetShaderResource)->object, t->views->texture);
    // Sampled again without drawing into it: nothing more to resolve.
    Graphics_BindTexture(1, t, false);
    // The first bind cleared the flag, so the total stays at one even though the texture now goes
    // to another stage.
    EXPECT_EQ(Device()->Count(HostCall::ResolveTexture), 1u);
}

namespace
{
// A vertex colour word in a float slot of a coloured vertex.
float ColourBits(uint32_t colour)
{
    // The bits are copied, not converted. Opaque white, 0xFFFFFFFF, is a NaN when seen as a float,
    // so the result should only be copied on into vertex data, not calculated with or compared.
    float f;
    std::memcpy(&f, &colour, 4);
    return f;
}

// The same start and teardown on a real off-screen OpenGL device, so pixels can be checked. Make
// is static and hides the base version, and SetUp replaces the base one so that its own Make is
// passed on.
class TextureTargetsGL : public TextureTargets
{
  protected:
    static HostGraphicsDevice* Make(HostWindow*, bool software)
    {
        // A request for a software device gets none, so a machine without OpenGL ends in the skip
        // below and not on another renderer.
        return software ? nullptr : Host_CreateOffscreenGraphicsDevice(16, 16, nullptr);
    }
    void SetUp() override
    {
        Start(&Make, 16, 16);
        if (!g_pGraphicsDevice) GTEST_SKIP() << "no off-screen OpenGL";
    }
    // A white triangle whose long edge crosses a 16 x 16 surface diagonally;
    // the number of pixels neither black nor white.
    static int32_t InBetweenShades(int32_t id)
    {
        EXPECT_TRUE(Surface_PushTarget(0, id));
        // The background is opaque black and the triangle white, so any shade between them can
        // only come from a partly covered pixel.
        Graphics_Clear(0xFF000000, 1.0f, 0, 3);
        g_RenderStateManager.SetRenderState(12, 0);
        const float white = ColourBits(0xFFFFFFFF);
        // Three vertices of four floats: x, y, z and the colour word, 16 bytes each. The edge from
        // (16, 0) to (0, 16) cuts through the 16 pixels of the diagonal.
        const float triangle[12] = {0, 0, 0, white, 16, 0, 0, white, 0, 16, 0, white};
        std::memcpy(Vertex_AllocVerts(kPrimTriangleList, nullptr, 16, 3), triangle, sizeof triangle);
        Vertex_FlushBatch();
        EXPECT_TRUE(Surface_PopTarget());
        // The buffer comes from the engine's allocator and is the caller's to free. It may be
        // null, which the loop condition guards against.
        uint8_t* p = Graphics_ReadTexturePixels(Texture_GetSlot(Surface_GetTexture(id))->texture, 0, 0, 16, 16);
        int32_t n = 0;
        // One byte per pixel is enough, as all shades are grey. The margins at both ends ignore
        // values that are almost black or almost white.
        for (int32_t i = 0; p && i < 16 * 16; ++i) n += p[i * 4] > 0x10 && p[i * 4] < 0xF0;
        MemoryManager::Free(p);
        return n;
    }
};
} // namespace

TEST_F(TextureTargetsGL, AntiAliasedEdgesHaveInBetweenShades)
{
    const uint32_t mask = Graphics_GetMultisampleMask();
    // Each supported level is its own bit, so a level can be tested with a plain AND, as the loop
    // below does.
    EXPECT_EQ(mask & ~(2u | 4u | 8u | 16u), 0u);
    if (mask == 0) GTEST_SKIP() << "the device has no multisampled targets";
    EXPECT_EQ(InBetweenShades(Surface_Create(16, 16, -1, 6)), 0) << "without anti-aliasing";
    for (const uint32_t level : {2u, 4u, 8u, 16u})
    {
        if (!(mask & level)) continue;
        // The level is set before the surface is created, because the surface takes its sample
        // count from it.
        Graphics_SetAntiAliasing(level);
        const int32_t id = Surface_Create(16, 16, -1, 6);
        const DeviceTexture* t = Texture_GetSlot(Surface_GetTexture(id))->texture;
        ASSERT_TRUE(t->views && t->views->multisampled) << level;
        EXPECT_EQ(t->views->multisampled->desc.samples, level);
        // The long edge crosses 16 pixels, so more than 8 asks for shades on over half of them.
        EXPECT_GT(InBetweenShades(id), 8) << "level " << level;
    }
}

// An anti-aliased surface read back while it is still the target keeps what
// is drawn into it afterwards: the next read, and drawing the surface, see it.
TEST_F(TextureTargetsGL, ReadingAnAntiAliasedTargetMidwayKeepsLaterDrawing)
{
    if (!(Graphics_GetMultisampleMask() & 4)) GTEST_SKIP() << "the device has no 4-sample targets";
    Graphics_SetAntiAliasing(4);
    const int32_t id = Surface_Create(8, 8, -1, 6);
    DeviceTexture* t = Texture_GetSlot(Surface_GetTexture(id))->texture;
    // Captures t by reference, so the final read, after t is pointed at the copy, goes to the
    // other surface. A failed read gives 0, which is none of the colours expected here.
    auto pixel = [&] {
        uint32_t value = 0;
        if (uint8_t* p = Graphics_ReadTexturePixels(t, 4, 4, 1, 1))
        {
            std::memcpy(&value, p, 4);
            MemoryManager::Free(p);
        }
        return value;
    };
    ASSERT_TRUE(Surface_PushTarget(0, id));
    ASSERT_TRUE(t->views && t->views->multisampled);
    Graphics_Clear(0xFF0000FF, 1.0f, 0, 3);
    EXPECT_EQ(pixel(), 0xFF0000FFu);
    Graphics_Clear(0xFF00FF00, 1.0f, 0, 3);
    // Two reads during one use as target: the first must not mark the surface as settled for good,
    // or this one would return the old red.
    EXPECT_EQ(pixel(), 0xFF00FF00u) << "read again while still the target";
    Graphics_Clear(0xFFFF0000, 1.0f, 0, 3);
    ASSERT_TRUE(Surface_PopTarget());
    EXPECT_EQ(pixel(), 0xFFFF0000u) << "read after the target is reset";
    // Sampled afterwards without drawing into it: the last clear is there.
    const int32_t copy = Surface_Create(8, 8, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, copy));
    // The copy is now the target and t is not, so t may be sampled. This checks the drawing path,
    // where the reads above checked the readback.
    Surface_CopyRect(Surface_Get(copy), 0, 0, t, 0, 0, 8, 8);
    ASSERT_TRUE(Surface_PopTarget());
    t = Texture_GetSlot(Surface_GetTexture(copy))->texture;
    EXPECT_EQ(pixel(), 0xFFFF0000u) << "drawn into another surface";
}

// Pixels written into an anti-aliased surface that was drawn into before are
// what it then shows: the earlier drawing is resolved first, not over them.
TEST_F(TextureTargetsGL, PixelsWrittenIntoAnAntiAliasedSurfaceStay)
{
    if (!(Graphics_GetMultisampleMask() & 4)) GTEST_SKIP() << "the device has no 4-sample targets";
    Graphics_SetAntiAliasing(4);
    const int32_t id = Surface_Create(8, 8, -1, 6);
    DeviceTexture* t = Texture_GetSlot(Surface_GetTexture(id))->texture;
    ASSERT_TRUE(Surface_PushTarget(0, id));
    // Red goes into the multisampled texture. If it were resolved only after the write below, it
    // would cover the green.
    Graphics_Clear(0xFF0000FF, 1.0f, 0, 3);
    ASSERT_TRUE(Surface_PopTarget());
    const std::vector<uint32_t> green(8 * 8, 0xFF00FF00u);
    Graphics_WriteTexturePixels(green.data(), t, 0, 0, 8, 8);
    uint8_t* p = Graphics_ReadTexturePixels(t, 4, 4, 1, 1);
    ASSERT_NE(p, nullptr);
    uint32_t value = 0;
    std::memcpy(&value, p, 4);
    MemoryManager::Free(p);
    EXPECT_EQ(value, 0xFF00FF00u);
}

// Drawing into an anti-aliased surface after pixels were written into it
// keeps them: the drawing goes to its multisampled copy, which is resolved
// over the texture afterwards. Written between two uses as the target, and
// while it is the target.
TEST_F(TextureTargetsGL, PixelsWrittenIntoAnAntiAliasedSurfaceOutliveLaterDrawing)
{
    if (!(Graphics_GetMultisampleMask() & 4)) GTEST_SKIP() << "the device has no 4-sample targets";
    Graphics_SetAntiAliasing(4);
    // Both orders are run, each on a fresh surface so that nothing carries over from the first
    // round.
    for (const bool whileTarget : {false, true})
    {
        const int32_t id = Surface_Create(8, 8, -1, 6);
        DeviceTexture* t = Texture_GetSlot(Surface_GetTexture(id))->texture;
        ASSERT_TRUE(Surface_PushTarget(0, id));
        ASSERT_TRUE(t->views && t->views->multisampled);
        Graphics_Clear(0xFFFF0000, 1.0f, 0, 3); // blue
        if (!whileTarget)
        {
            ASSERT_TRUE(Surface_PopTarget());
        }
        const std::vector<uint32_t> green(8 * 4, 0xFF00FF00u);
        // Rows 0 to 3 only. The lower half keeps the blue clear, so a write that spoils its
        // surroundings shows as well.
        Graphics_WriteTexturePixels(green.data(), t, 0, 0, 8, 4); // the top half
        if (!whileTarget)
        {
            ASSERT_TRUE(Surface_PushTarget(0, id));
        }
        // A red square in the bottom-right corner.
        g_RenderStateManager.SetRenderState(12, 0);
        const float red = ColourBits(0xFF0000FF);
        // Two triangles covering x and y from 6 to 8, four pixels in all, well away from the
        // written rows.
        const float quad[24] = {6, 6, 0, red, 8, 6, 0, red, 6, 8, 0, red, 8, 6, 0, red, 8, 8, 0, red, 6, 8, 0, red};
        std::memcpy(Vertex_AllocVerts(kPrimTriangleList, nullptr, 16, 6), quad, sizeof quad);
        Vertex_FlushBatch();
        ASSERT_TRUE(Surface_PopTarget());
        auto pixel = [&](int32_t x, int32_t y) {
            uint32_t value = 0;
            if (uint8_t* p = Graphics_ReadTexturePixels(t, x, y, 1, 1))
            {
                std::memcpy(&value, p, 4);
                MemoryManager::Free(p);
            }
            return value;
        };
        // One point for each step: (2, 1) was written, (2, 5) only cleared, (7, 7) drawn last. If
        // the written pixels had not reached the multisampled copy, its resolve would bring blue
        // back at the first point.
        EXPECT_EQ(pixel(2, 1), 0xFF00FF00u) << "written; while the target: " << whileTarget;
        EXPECT_EQ(pixel(2, 5), 0xFFFF0000u) << "cleared; while the target: " << whileTarget;
        EXPECT_EQ(pixel(7, 7), 0xFF0000FFu) << "drawn; while the target: " << whileTarget;
        Surface_Free(id, true);
    }
}

// The rebuild after a device loss runs on OpenGL too: a new device whose
// targets draw and read back.
TEST_F(TextureTargetsGL, TheDeviceIsRebuiltAfterALoss)
{
    ConsoleCapture console;
    // The capture above is already running, since the line naming the new device is the evidence
    // that it was made again.
    Graphics_RecreateDevice();
    ASSERT_NE(g_pGraphicsDevice, nullptr);
    EXPECT_NE(console.debug.Text().find("DirectX11: Using "), std::string::npos); // made again
    EXPECT_TRUE(Graphics_DeviceReady());
    ASSERT_NE(Graphics_GetBackBufferTexture(), nullptr);
    // Created only after the rebuild, so this tests the new device and not whether older surfaces
    // survive.
    const int32_t id = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, id));
    Graphics_Clear(0xFF0000FF, 1.0f, 0, 3);
    ASSERT_TRUE(Surface_PopTarget());
    uint8_t* p = Graphics_ReadTexturePixels(Texture_GetSlot(Surface_GetTexture(id))->texture, 8, 8, 1, 1);
    ASSERT_NE(p, nullptr);
    uint32_t pixel = 0;
    std::memcpy(&pixel, p, 4);
    MemoryManager::Free(p);
    EXPECT_EQ(pixel, 0xFF0000FFu);
}

// With anti-aliasing the frame target is multisampled, and the frame still
// reaches the swap chain's image through its resolve.
TEST_F(TextureTargetsGL, AMultisampledFrameReachesTheSwapChain)
{
    const uint32_t mask = Graphics_GetMultisampleMask();
    if (mask == 0) GTEST_SKIP() << "the device has no multisampled targets";
    // ANDing an unsigned value with its negation keeps the lowest set bit: a mask of 2 + 4 + 8 =
    // 14 gives 2, and 12 gives 4.
    Graphics_SetAntiAliasing(mask & -mask); // the lowest level it has
    // The frame target exists already, so a new level has no effect on it until it is remade.
    Graphics_RecreateBackBufferTexture();
    ASSERT_TRUE(Graphics_GetBackBufferTexture()->views->multisampled);
    ConsoleCapture console;
    ASSERT_TRUE(Graphics_StartFrame());
    Graphics_Clear(0xFF00FF00, 1.0f, 0, 3);
    ASSERT_TRUE(Graphics_FinishFrame(true));
    uint32_t pixel = 0;
    // Reads the swap chain's own image, not the frame target, so the green is found only if the
    // finished frame was resolved and passed on.
    ASSERT_EQ(g_pGraphicsDevice->ReadTexture(g_pGraphicsDevice->GetBackBuffer(), 8, 8, 1, 1, &pixel, 4), kHostOk);
    EXPECT_EQ(pixel, 0xFF00FF00u);
    EXPECT_EQ(console.debug.Text().find("failed"), std::string::npos) << console.debug.Text();
}
