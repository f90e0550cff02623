// N sprites drawn with rotation and scale through draw_sprite_ext (the
// built-in: argument reads, frame rule, culling, the quad) beside the same N
// quads written straight through the textured-quad family, into the vertex
// batch with no device behind it (CPU cost only). Reported per sprite.
#include "Files/Code/Function.h"
#include "Files/Graphics/Draw.h"
#include "Files/Function/Families.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/TexturedQuad.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// One 26 x 37 sprite on a 64 x 64 texture, a 1280 x 720 view, N positions.
struct Scene
{
    int32_t slot = -1;
    TexturePageEntry entry{};
    int32_t index = -1;
    std::vector<float> xs, ys;
    int32_t drawSpriteExt = -1;

    explicit Scene(int32_t n)
    {
        std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
        slot = Texture_CreateFromData(64, 64, pixels.data(), uint32_t(pixels.size()), 6);
        entry = TexturePageEntry{0, 0, 26, 37, 0, 0, 26, 37, 26, 37, int16_t(slot)};
        // A run-time slot whose one frame is the entry (the table of entry
        // pointers is the sprite's; the entry stays the scene's).
        index = Sprite_CreateNew();
        CSprite* sprite = Sprite_Get(index);
        sprite->m_numFrames = 1;
        sprite->m_width = 26;
        sprite->m_height = 37;
        sprite->m_xOrigin = 13;
        sprite->m_yOrigin = 18;
        sprite->m_cullRadius = 23;
        sprite->m_ppTPE = new TexturePageEntry*[1]{&entry};
        Graphics_SetViewArea(0, 0, 1280, 720, 0);
        Draw_SetAlpha(1);
        for (int32_t i = 0; i < n; ++i)
        {
            xs.push_back(float((i * 37) % 1280));
            ys.push_back(float((i * 53) % 720));
        }
        Function_Free();
        Graphics_RegisterFunctions();
        Function_Find("draw_sprite_ext", &drawSpriteExt);
    }
    ~Scene()
    {
        Vertex_FlushBatch();
        Sprite_Delete(index);
        Texture_Free(slot);
        Function_Free();
    }
};

void PerSprite(benchmark::State& state)
{
    state.counters["per_sprite"] = benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The quad figure: the entry drawn with origin, scale and rotation.
void Quads(benchmark::State& state)
{
    Scene scene(int32_t(state.range(0)));
    for (auto _ : state)
    {
        for (size_t i = 0; i < scene.xs.size(); ++i)
            Texture_DrawEntryExt(&scene.entry, 13, 18, scene.xs[i], scene.ys[i], 1.5f, 1.5f, 0.5f, 0xFFFFFF, 1);
        Vertex_FlushBatch();
    }
    PerSprite(state);
}
BENCHMARK(Quads)->Arg(10000)->Arg(50000)->ArgNames({"sprites"})->Unit(benchmark::kMicrosecond);

// The same sprites through the draw_sprite_ext built-in (sprite index 0).
void DrawSpriteExt(benchmark::State& state)
{
    Scene scene(int32_t(state.range(0)));
    RValue args[9];
    args[0] = RValue(double(scene.index));
    args[1] = RValue(0.0);
    args[2] = RValue(0.0);
    args[3] = RValue(0.0);
    args[4] = RValue(1.5);
    args[5] = RValue(1.5);
    args[6] = RValue(28.6);
    args[7] = RValue(double(0xFFFFFF));
    args[8] = RValue(1.0);
    RValue result;
    for (auto _ : state)
    {
        for (size_t i = 0; i < scene.xs.size(); ++i)
        {
            args[2].val = scene.xs[i];
            args[3].val = scene.ys[i];
            Function_CallByIndex(scene.drawSpriteExt, result, nullptr, nullptr, 9, args);
        }
        Vertex_FlushBatch();
    }
    PerSprite(state);
}
BENCHMARK(DrawSpriteExt)->Arg(10000)->Arg(50000)->ArgNames({"sprites"})->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
