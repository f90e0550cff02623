// Update and draw of 200 instances of a 30-bone skeleton a frame, on the
// recording device (its call log cleared every frame): the cost per instance
// per frame is the time per iteration / 200.
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Host/GraphicsRecording.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int32_t kBones = 30;
constexpr int32_t kInstances = 200;

// A chain of 30 bones, each with a region slot; every bone turns in "wave".
std::string SkeletonJson()
{
    // The root has no parent and so stands outside the loop. For i = 1 the loop adds bone b1 with
    // parent b0, 8 units along it, which keeps every parent ahead of its child in the list.
    std::string bones = R"({"name":"b0"})", slots, skin, timelines;
    for (int32_t i = 1; i < kBones; ++i)
        bones += R"(,{"name":"b)" + std::to_string(i) + R"(","parent":"b)" + std::to_string(i - 1) +
                 R"(","x":8,"length":8})";
    for (int32_t i = 0; i < kBones; ++i)
    {
        const std::string n = std::to_string(i);
        // The comma goes before each item except the first, since JSON allows no trailing one. The
        // slot name joins three lists: slot s5 sits on bone b5 and finds its region "r" under s5
        // in the skin.
        slots +=
            std::string(i ? "," : "") + R"({"name":"s)" + n + R"(","bone":"b)" + n + R"(","attachment":"r"})";
        skin += std::string(i ? "," : "") + R"("s)" + n + R"(":{"r":{"width":8,"height":4}})";
        timelines +=
            std::string(i ? "," : "") + R"("b)" + n +
            R"(":{"rotate":[{"time":0,"value":0,"curve":[0.3,0,0.7,10]},{"time":0.5,"value":10},{"time":1,"value":0}]})";
    }
    return R"({"bones":[)" + bones + R"(],"slots":[)" + slots +
           R"(],"skins":[{"name":"default","attachments":{)" + skin +
           R"(}}],"animations":{"wave":{"bones":{)" + timelines + "}}}}";
}

std::vector<uint8_t> Payload(const std::string& json, const std::string& atlas)
{
    // Layout: a 20-byte header of five words, the JSON, the atlas, then a 12-byte page record.
    // With 5,000 bytes of JSON and 46 of atlas, the atlas starts at 5020 and the page record at
    // 5066.
    std::vector<uint8_t> out(20);
    const uint32_t words[5] = {2, 0, uint32_t(json.size()), uint32_t(atlas.size()), 1};
    std::memcpy(out.data(), words, 20);
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), atlas.begin(), atlas.end());
    // Scrambled in place as two separate runs, each with its own length. The pointers are taken
    // after the inserts above, which may move the buffer; the header and the page record stay
    // plain.
    Skeleton_Scramble(out.data() + 20, uint32_t(json.size()));
    Skeleton_Scramble(out.data() + 20 + json.size(), uint32_t(atlas.size()));
    const uint32_t page[3] = {16, 16, 0};
    out.insert(out.end(), reinterpret_cast<const uint8_t*>(page),
               reinterpret_cast<const uint8_t*>(page) + 12);
    return out;
}

void BM_SkeletonUpdateAndDraw(benchmark::State& state)
{
    auto* device = new HostRecordingDevice;
    // Set before the state, shader and texture calls below, so that they work on this device.
    g_pGraphicsDevice = device;
    StateManager_SetDefaults();
    Vertex_CreateBuiltinShaders();
    const std::vector<uint8_t> pixels(16 * 16 * 4, 255);
    const int32_t texture = Texture_CreateFromData(16, 16, pixels.data(), uint32_t(pixels.size()), 6);
    TexturePageEntry entry = {};
    // Only the texture slot is filled in; the other fields of the entry stay zero.
    entry.texture = int16_t(texture);
    TexturePageEntry* table[1] = {&entry};
    const std::vector<uint8_t> p =
        Payload(SkeletonJson(), "page.png\nsize: 16, 16\nr\n  bounds: 0, 0, 8, 4\n");
    bool damaged = false;
    std::unique_ptr<CSkeletonAsset> asset(
        SkeletonAsset_FromPayload(p.data(), uint32_t(p.size()), table, 1, &damaged));
    if (!SkeletonAsset_IsValid(asset.get()))
    {
        state.SkipWithError(Skeleton_GetLastError());
        return;
    }
    CSprite sprite;
    sprite.m_playbackSpeed = 60;
    std::vector<CInstanceSkeleton*> skeletons;
    for (int32_t i = 0; i < kInstances; ++i)
        skeletons.push_back(Skeleton_CreateInstance(asset.get()));
    skel::SetYDown(true);
    float frame = 0;
    for (auto _ : state)
    {
        frame += 1;
        for (int32_t i = 0; i < kInstances; ++i)
        {
            CInstanceSkeleton* s = skeletons[size_t(i)];
            // A grid of 20 columns, 30 apart: instance 45 lands at x = 150, y = 60.
            const float x = float(i % 20) * 30, y = float(i / 20) * 30;
            // Adding i to the frame gives each instance a different time within the same
            // iteration, and the angle cycles through 0, 10, 20 and 30.
            Skeleton_Update(s, frame + float(i), x, y, 1, 1, float(i % 4) * 10, nullptr, &sprite);
            Skeleton_Render(asset.get(), s->m_pSkeleton.get(), 0xFFFFFF, 1, s->m_angle, x, y);
        }
        Vertex_FlushBatch();
        Vertex_EndFrame();
        // Without this the log would grow with every iteration, and its memory cost would creep
        // into the timing.
        device->calls.clear();
    }
    // The count is per iteration; the library scales it by the iterations and inverts the rate, so
    // 400 us an iteration reads as 2 us per instance.
    state.counters["per_instance"] = benchmark::Counter(
        double(kInstances), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Teardown runs from user to used: instances before their asset, then the texture and the
    // device objects while the global still points at the device, and the device itself last.
    for (CInstanceSkeleton* s : skeletons)
        Skeleton_Release(s);
    asset.reset();
    Texture_Free(texture);
    Texture_FlushAll(true);
    Vertex_ReleaseDeviceObjects();
    StateManager_ReleaseObjects();
    g_pGraphicsDevice = nullptr;
    delete device;
}
BENCHMARK(BM_SkeletonUpdateAndDraw)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
