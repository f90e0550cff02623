// The render-state cache, the GPU state stack and the device back end, on the
// recording device: what reaches the device, and the bytes of the constant
// blocks.
#include "Runner/ConsoleCapture.h"
#include "Support/GraphicsFixture.h"

#include "Files/Graphics_API/DeviceTexture.h"

#include <bit>
#include <cstring>

namespace
{
// Hands out the one global manager by reference, so a test reads the same object that calls such
// as Graphics_SetBlendMode write to.
RenderStateManager& Cache()
{
    return g_RenderStateManager;
}

// Sends what the cache holds and builds the back end's objects.
void Draw()
{
    // The cache goes first: the back end builds from what this call sends it, so in the other
    // order a draw would miss the latest changes.
    Cache().Flush();
    // True stands for drawing with the built-in shaders, which also uploads the fog and pixel
    // constants; false would leave those two blocks pending.
    StateManager_Flush(true);
}

const HostBlendDesc& BoundBlend(HostRecordingDevice* d)
{
    // The bound pointer is not checked here, so call this only after a draw that has bound a blend
    // object.
    return d->boundBlend->desc;
}

using CacheTest = RecordingDeviceTest;
using StackTest = RecordingDeviceTest;
using BackEndTest = RecordingDeviceTest;
} // namespace

TEST_F(CacheTest, EachChangeIsSentOnceAndToggledStatesCostNothing)
{
    // Back to what was last sent before the draw: nothing pending, nothing sent.
    Cache().SetRenderState(6, 2);
    // 5 is the value last sent for state 6, so this write clears the pending bit that the 2 before
    // it had set.
    Cache().SetRenderState(6, 5);
    EXPECT_EQ(Cache().anyDirty, 0u);
    Draw();
    EXPECT_EQ(device->Count(HostCall::CreateBlendState), 0u);

    // A real change: one blend object, once.
    Cache().SetRenderState(6, 2);
    // A render state's bit in the any-dirty word is its own number.
    EXPECT_EQ(Cache().anyDirty, uint64_t(1) << 6);
    Draw();
    Draw();
    // The second draw finds nothing pending, so the count stays at one.
    EXPECT_EQ(device->Count(HostCall::CreateBlendState), 1u);
    EXPECT_EQ(BoundBlend(device).srcColour, 2);

    // Setting the current value again changes nothing.
    Cache().SetRenderState(6, 2);
    EXPECT_EQ(Cache().anyDirty, 0u);

    // A sampler change only marks bit 0 of the any-dirty word.
    Cache().SetSamplerState(7, 9, 0);
    EXPECT_EQ(Cache().anyDirty, 1u);
    // Sampler states are flattened as stage * 10 + state: 7 * 10 + 9 = 79, which is bit 15 of the
    // second 64-bit word.
    EXPECT_EQ(Cache().samplerDirty[1], uint64_t(1) << (79 - 64));
    // 2 is the value already applied, so the sampler's own bit goes, and with it the summary bit
    // in the any-dirty word.
    Cache().SetSamplerState(7, 9, 2);
    EXPECT_EQ(Cache().anyDirty, 0u);
}

TEST_F(CacheTest, OutOfRangeStatesAreIgnoredAndReadAsZero)
{
    // Valid render states run from 0 to 35. The number is signed, so -1 has to be refused as well
    // as 36.
    Cache().SetRenderState(36, 1);
    Cache().SetRenderState(-1, 1);
    Cache().SetSamplerState(8, 0, 0);
    // Flattened, stage 0 state 10 would be index 10, which is stage 1 state 0. The state number
    // therefore needs its own limit; a check of the index alone would let this write change
    // another stage.
    Cache().SetSamplerState(0, 10, 0);
    EXPECT_EQ(Cache().anyDirty, 0u);
    EXPECT_EQ(Cache().GetRenderState(40), 0u);
    EXPECT_EQ(Cache().GetSamplerState(8, 0), 0u);
    EXPECT_EQ(Cache().GetAppliedSamplerState(0, 10), 0u);
    // A valid state keeps its non-zero default, so the zeros above come from the range check and
    // not from an empty cache.
    EXPECT_EQ(Cache().GetRenderState(24), 15u);
}

TEST_F(CacheTest, BlendModesSetColourAndAlphaFactors)
{
    struct Case
    {
        int32_t mode;
        uint32_t src, dst;
    };
    // Mode 9 gets the same factors as mode 0, so an unknown mode falls back to 5 and 6. It follows
    // mode 3, whose factors differ, so the fallback has to be written and cannot be left over.
    const Case cases[] = {{0, 5, 6}, {1, 5, 2}, {2, 5, 4}, {3, 1, 4}, {9, 5, 6}};
    for (const Case& c : cases)
    {
        Graphics_SetBlendMode(c.mode);
        // No draw is needed: the mode is written to the cache at once, as a source factor in
        // states 6 and 34 and a destination factor in 7 and 35.
        EXPECT_EQ(Cache().GetRenderState(6), c.src) << c.mode;
        EXPECT_EQ(Cache().GetRenderState(34), c.src) << c.mode;
        EXPECT_EQ(Cache().GetRenderState(7), c.dst) << c.mode;
        EXPECT_EQ(Cache().GetRenderState(35), c.dst) << c.mode;
    }
}

TEST_F(StackTest, ThirtySecondPushIsLostAndPopsRestore)
{
    ConsoleCapture console;
    for (uint32_t i = 0; i < 32; ++i)
    {
        // Snapshot i holds the value i, so a value read back later tells which entry it came from.
        Cache().SetRenderState(30, i);
        Cache().Push();
    }
    // Pushes 0 to 30 fill 31 entries. The last push only prints its message and leaves the depth
    // alone.
    EXPECT_EQ(Cache().depth, 31);
    EXPECT_EQ(console.debug.Text(), "GPU state stack has run out of space\n");
    EXPECT_EQ(Cache().PeekPrevState(30), 30u); // the 32nd snapshot is lost
    // No snapshot holds 99, so reading 30 after the pop proves that the value was restored.
    Cache().SetRenderState(30, 99);
    Cache().Pop(false);
    EXPECT_EQ(Cache().GetRenderState(30), 30u);
    Cache().Pop(false);
    EXPECT_EQ(Cache().GetRenderState(30), 29u);
    while (Cache().depth > 0) Cache().Pop(false);
    EXPECT_EQ(Cache().GetRenderState(30), 0u);
    // The captured text accumulates, and the comparisons below expect exactly one message.
    console.debug.Clear();
    Cache().SetRenderState(30, 5);
    Cache().Pop(false); // below the bottom: entry 0 again
    EXPECT_EQ(console.debug.Text(), "Attempting to drop below bottom of GPU state stack\n");
    EXPECT_EQ(Cache().depth, 0);
    EXPECT_EQ(Cache().GetRenderState(30), 0u);
    console.debug.Clear();
    // Reading the previous state at depth 0 reports the empty stack and returns zero, whereas a
    // pop there still restores entry 0.
    EXPECT_EQ(Cache().PeekPrevState(30), 0u);
    EXPECT_EQ(console.debug.Text(), "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
}

TEST_F(StackTest, PoppedTexturesAndPurgedTexturesLeaveNoStalePointer)
{
    DeviceTexture* a = Graphics_CreateTexture(2, 2, 0, 0, 6);
    DeviceTexture* b = Graphics_CreateTexture(2, 2, 0, 0, 6);
    Graphics_SetTexture(0, a);
    Graphics_SetTexture(3, b);
    Cache().Push();
    // The purge clears the texture from the live stages and from saved snapshots. If a snapshot
    // kept it, a later Pop(true) could bind a texture that has been freed.
    Cache().PurgeTexture(a);
    EXPECT_EQ(Cache().stageTextures[0], nullptr);
    EXPECT_EQ(Cache().stack[0].textures[0], nullptr);
    EXPECT_EQ(Cache().stack[0].textures[3], b);
    Graphics_SetTexture(3, nullptr);
    Cache().Pop(false); // without textures: stages left as they are
    EXPECT_EQ(Cache().stageTextures[3], nullptr);
    Cache().Push();
    // The push saved an empty stage 3. Writing b into the snapshot by hand makes it differ from
    // the live stage, so the pop has something visible to restore.
    Cache().stack[0].textures[3] = b;
    Cache().Pop(true);
    EXPECT_EQ(Cache().stageTextures[3], b);
    Cache().PurgeTexture(nullptr);
    Graphics_SetTexture(3, nullptr);
    Graphics_FreeTexture(a);
    Graphics_FreeTexture(b);
}

TEST_F(BackEndTest, TranslationTables)
{
    struct Case
    {
        uint32_t (*fn)(uint32_t);
        uint32_t in, out;
    };
    // Each function has its own fallback for values it does not know: 1 for both blend tables and
    // the stencil operations, 8 for comparisons. The alpha table also maps 3, 4, 9 and 10 to 5, 6,
    // 7 and 8, and otherwise passes known factors through.
    const Case cases[] = {
        {StateManager_TranslateBlend, 2, 2},          {StateManager_TranslateBlend, 11, 11},
        {StateManager_TranslateBlend, 12, 1},         {StateManager_TranslateBlend, 13, 1},
        {StateManager_TranslateBlend, 14, 14},        {StateManager_TranslateBlend, 0, 1},
        {StateManager_TranslateBlend, 99, 1},         {StateManager_TranslateAlphaBlend, 3, 5},
        {StateManager_TranslateAlphaBlend, 4, 6},     {StateManager_TranslateAlphaBlend, 9, 7},
        {StateManager_TranslateAlphaBlend, 10, 8},    {StateManager_TranslateAlphaBlend, 12, 1},
        {StateManager_TranslateAlphaBlend, 15, 15},   {StateManager_TranslateAlphaBlend, 1, 1},
        {StateManager_TranslateComparison, 1, 1},     {StateManager_TranslateComparison, 7, 7},
        {StateManager_TranslateComparison, 0, 8},     {StateManager_TranslateComparison, 9, 8},
        {StateManager_TranslateStencilOp, 2, 2},      {StateManager_TranslateStencilOp, 8, 8},
        {StateManager_TranslateStencilOp, 1, 1},      {StateManager_TranslateStencilOp, 9, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

TEST_F(BackEndTest, StatesReachTheirObjects)
{
    Cache().SetRenderState(34, 3); // a colour factor for alpha becomes its alpha twin
    Cache().SetRenderState(7, 13); // no such factor: zero
    // Only the low four bits reach the write mask: 0x1F becomes 15.
    Cache().SetRenderState(24, 0x1F);
    Cache().SetRenderState(8, 1);
    Cache().SetRenderState(2, 2);
    Cache().SetRenderState(25, 1);
    Cache().SetRenderState(26, 9);
    Cache().SetRenderState(29, 0);
    Cache().SetRenderState(30, 7);
    // The stencil read mask keeps the low eight bits: 0x1F0 becomes 0xF0.
    Cache().SetRenderState(31, 0x1F0);
    Draw();
    EXPECT_EQ(BoundBlend(device).srcAlpha, 5);
    EXPECT_EQ(BoundBlend(device).dstColour, 1);
    EXPECT_EQ(BoundBlend(device).writeMask, 15);
    const HostRasterizerDesc& r = device->boundRasterizer->desc;
    EXPECT_EQ(r.cull, HostCull::Front);
    EXPECT_FALSE(r.frontCounterClockwise);
    EXPECT_EQ(r.fill, HostFill::Wireframe);
    EXPECT_TRUE(r.scissorEnable);
    const HostDepthStencilDesc& ds = device->boundDepthStencil->desc;
    EXPECT_TRUE(ds.stencilEnable);
    EXPECT_EQ(ds.failOp, 1);
    EXPECT_EQ(ds.stencilFunc, 8);
    EXPECT_EQ(ds.readMask, 0xF0);
    EXPECT_EQ(device->boundStencilRef, 7u);
    Cache().SetRenderState(8, 5); // not 0, 1 or 2: no culling
    Draw();
    // The descriptor is fetched through the device again, because r still refers to the object
    // bound by the first draw.
    EXPECT_EQ(device->boundRasterizer->desc.cull, HostCull::None);
}

TEST_F(BackEndTest, SamplersFollowTheirKindsOnlyWhileATextureIsBound)
{
    struct Case
    {
        uint32_t mag, min, mip, addressU;
        uint32_t filter;
        uint8_t wrapU;
    };
    // Mag adds 0x04, min 0x10 and mip 0x01, so all three give 0x15. Mip 2 gives 0x55 even with mag
    // and min at 0. Address 1 becomes 3 and address 0 becomes 1.
    const Case cases[] = {
        {1, 1, 1, 1, 0x15, 3}, {0, 0, 0, 0, 0x00, 1}, {1, 0, 0, 1, 0x04, 3},
        {0, 1, 1, 0, 0x11, 1}, {0, 0, 2, 1, 0x55, 3},
    };
    Cache().SetSamplerState(2, 0, 0);
    Draw();
    EXPECT_EQ(device->Count(HostCall::CreateSamplerState), 0u); // nothing bound on stage 2
    DeviceTexture* texture = Graphics_CreateTexture(2, 2, 0, 0, 6);
    Graphics_SetTexture(2, texture);
    for (const Case& c : cases)
    {
        Cache().SetSamplerState(2, 0, c.mag);
        Cache().SetSamplerState(2, 1, c.min);
        Cache().SetSamplerState(2, 4, c.mip);
        Cache().SetSamplerState(2, 2, c.addressU);
        // Float states travel as their bit pattern in a 32-bit word. A plain conversion of 4.0f
        // would store the integer 4, which reads back as a tiny fraction.
        Cache().SetSamplerState(2, 6, std::bit_cast<uint32_t>(4.0f));
        Draw();
        ASSERT_NE(device->boundSamplers[2], nullptr);
        const HostSamplerDesc& s = device->boundSamplers[2]->desc;
        EXPECT_EQ(s.filter, c.filter);
        EXPECT_EQ(s.addressU, c.wrapU);
        EXPECT_EQ(s.addressW, 3);
        EXPECT_EQ(s.maxLod, 4.0f);
    }
    StateManager_SetUnlimitedMaxLod(true);
    // The switch overrides this 2.0. The value differs from the 4.0 set in the loop, so the
    // sampler is pending and the draw has to look at it again.
    Cache().SetSamplerState(2, 6, std::bit_cast<uint32_t>(2.0f));
    Draw();
    EXPECT_GT(device->boundSamplers[2]->desc.maxLod, 1e38f);
    // The switch belongs to the back end and not to this test's sampler, so it is put back for the
    // tests that follow.
    StateManager_SetUnlimitedMaxLod(false);
    Graphics_SetTexture(2, nullptr);
    Graphics_FreeTexture(texture);
}

TEST_F(BackEndTest, ConstantBlocksAreByteExact)
{
    Cache().SetRenderState(13, 1);
    // Colours keep red in the lowest byte: 0x40, 0x80 and 0xFF become 64/255, 128/255 and 1 in the
    // pixel block.
    Cache().SetRenderState(15, 0x00FF8040);
    Cache().SetRenderState(17, std::bit_cast<uint32_t>(10.0f));
    Cache().SetRenderState(18, std::bit_cast<uint32_t>(30.0f));
    Cache().SetRenderState(5, 1);
    Cache().SetRenderState(10, 51);
    Cache().SetRenderState(21, 1);
    // The second field picks the kind, 0 for directional and 1 for point. A light keeps its own
    // index within its kind's array, so light 1 fills directional 1 and leaves point 1 neutral.
    g_Lights[1] = {true, 0, 1, 2, 3, 4, 0xFF0000FF};
    g_Lights[2] = {true, 1, 5, 6, 7, 8, 0x00FF0000};
    g_AmbientColour = 0x80000000;
    // The lights and the ambient colour are plain globals written directly, so nothing has noted
    // the change; this call makes the draw build their block.
    StateManager_MarkAllDirty();
    Draw();

    auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
    // Finds the newest upload to a buffer of the given size by walking the calls backwards. Blocks
    // are told apart by size alone, so this holds only while their sizes differ.
    auto block = [&](uint32_t size) -> std::vector<uint32_t> {
        for (auto it = device->calls.rbegin(); it != device->calls.rend(); ++it)
            if ((it->call == HostCall::CreateBuffer || it->call == HostCall::UpdateBuffer) &&
                static_cast<const HostBuffer*>(it->object)->size == size)
            {
                std::vector<uint32_t> words(size / 4);
                // A buffer created without initial data has no recorded bytes; the words then stay
                // zero.
                if (!it->bytes.empty()) std::memcpy(words.data(), it->bytes.data(), size);
                return words;
            }
        // No match gives an empty vector, which the size assertions catch before anything is
        // indexed.
        return {};
    };
    const std::vector<uint32_t> fog = block(kFogLightingBlockSize);
    ASSERT_EQ(fog.size(), 4u);
    // The last word is the reciprocal of the fog range: 30 - 10 = 20, stored as 1/20. Floats are
    // compared by their bits.
    EXPECT_EQ(fog, (std::vector<uint32_t>{1, 1, f(10.0f), f(1.0f / 20.0f)}));
    const std::vector<uint32_t> pixel = block(kPixelBlockSize);
    ASSERT_EQ(pixel.size(), 8u);
    EXPECT_EQ(pixel, (std::vector<uint32_t>{1, f(64 / 255.0f), f(128 / 255.0f), f(1.0f), 1, f(51 / 255.0f), 0, 0}));
    const std::vector<uint32_t> lights = block(kLightBlockSize);
    // Four ambient words, then eight directional and eight point lights of eight words each: 4 +
    // 64 + 64 = 132. Point lights therefore start at word 68.
    ASSERT_EQ(lights.size(), 132u);
    EXPECT_EQ(std::vector<uint32_t>(lights.begin(), lights.begin() + 4), (std::vector<uint32_t>{0, 0, 0, f(128 / 255.0f)}));
    const std::vector<uint32_t> neutral = {0, f(1), 0, f(1), 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint32_t>(lights.begin() + 4, lights.begin() + 12), neutral); // directional 0
    EXPECT_EQ(std::vector<uint32_t>(lights.begin() + 12, lights.begin() + 20),
              (std::vector<uint32_t>{f(1), f(2), f(3), f(4), f(1), 0, 0, f(1)})); // directional 1
    EXPECT_EQ(std::vector<uint32_t>(lights.begin() + 68 + 16, lights.begin() + 68 + 24),
              (std::vector<uint32_t>{f(5), f(6), f(7), f(8), 0, 0, f(1), 0})); // point 2
    EXPECT_EQ(std::vector<uint32_t>(lights.begin() + 68 + 8, lights.begin() + 68 + 16), neutral); // point 1

    // A fog range that is not positive gives 1.
    Cache().SetRenderState(18, std::bit_cast<uint32_t>(10.0f));
    Draw();
    // Start and end are both 10 now, and dividing by that range of 0 would give infinity.
    EXPECT_EQ(block(kFogLightingBlockSize)[3], f(1.0f));
    g_Lights[1] = {};
    g_Lights[2] = {};
    g_AmbientColour = 0;
}

TEST_F(BackEndTest, MatrixBlockHoldsWorldWorldViewAndTheirProduct)
{
    float world[16], view[16], projection[16];
    Matrix_BuildRotationZ(world, 30.0f);
    Matrix_Identity(view);
    // A view that moves things keeps world and world-view different; with an identity view,
    // swapping the two in the block would go unnoticed.
    view[12] = 5.0f;
    Matrix_BuildOrtho(projection, 100.0f, -50.0f, 1.0f, 100.0f);
    Matrix_SetMatrices(world, view, projection);
    Draw();
    const HostCallRecord* upload = device->Last(HostCall::UpdateBuffer);
    ASSERT_NE(upload, nullptr);
    ASSERT_EQ(upload->bytes.size(), kMatrixBlockSize);
    float block[48];
    std::memcpy(block, upload->bytes.data(), sizeof block);
    float worldView[16], wvp[16];
    Matrix_Multiply(worldView, world, view);
    // The comparison below is bit for bit, so the products must be formed in the back end's order:
    // world by view first, then by projection.
    Matrix_Multiply(wvp, worldView, projection);
    EXPECT_EQ(0, std::memcmp(block, world, 64));
    EXPECT_EQ(0, std::memcmp(block + 16, worldView, 64));
    EXPECT_EQ(0, std::memcmp(block + 32, wvp, 64));
    EXPECT_EQ(device->Last(HostCall::SetVertexConstantBuffer)->args[0], 0u);
}

TEST_F(BackEndTest, WithAGameShaderFogAndAlphaTestWaitForTheBuiltInShaders)
{
    Cache().SetRenderState(13, 1);
    Cache().SetRenderState(5, 1);
    // This hands both states to the back end, which marks its pixel and fog blocks; the flush with
    // false then uploads neither and keeps the marks.
    Cache().Flush();
    StateManager_Flush(false);
    EXPECT_EQ(device->Count(HostCall::UpdateBuffer) + device->Count(HostCall::CreateBuffer), 0u);
    EXPECT_EQ(StateManager_GetDirty(), uint32_t(kStateDirtyPixelConstants | kStateDirtyFogLighting));
    StateManager_Flush(true);
    EXPECT_EQ(StateManager_GetDirty(), 0u);
    // One update for each of the two blocks that had been waiting.
    EXPECT_EQ(device->Count(HostCall::UpdateBuffer), 2u);
}

TEST_F(BackEndTest, OldDataFilesTieDepthWriteToDepthTest)
{
    StateManager_SetNewGeneration(false);
    Cache().SetRenderState(1, 1);
    Cache().SetRenderState(4, 0);
    Draw(); // ascending order: 1 sets write on, 4 then clears it
    EXPECT_FALSE(device->boundDepthStencil->desc.depthWrite);
    Cache().SetRenderState(1, 0);
    Draw();
    EXPECT_FALSE(device->boundDepthStencil->desc.depthEnable);
    // State 4 still holds 0 but is not pending, so only state 1 is sent, and it turns depth
    // writing on again. The 0 in between was needed, since setting 1 over 1 would send nothing.
    Cache().SetRenderState(1, 1);
    Draw();
    EXPECT_TRUE(device->boundDepthStencil->desc.depthWrite);
    StateManager_SetNewGeneration(true);
}
