// CPU cost of draw_text per glyph: 10,000 glyphs a frame (100 lines of 100
// characters) with the built-in default font, into the vertex batch with no
// device behind it (a full batch is dropped where a device would draw it).
#include "Files/Font/Font.h"
#include "Files/Font/Font_Device.h"
#include "Files/Font/Text.h"
#include "Files/Runner/Header.h"
#include "Files/Sprite/Sprite_Init.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
void BM_DrawTextPerGlyph(benchmark::State& state)
{
    g_Header.newGeneration = true;
    Text_SetFont(-1);
    std::string line;
    for (int i = 0; i < 100; ++i)
        line += char('!' + (i * 7) % 90);
    for (auto _ : state)
    {
        for (int l = 0; l < 100; ++l)
            Text_Draw(10.0f, float(l * 12), line.c_str(), -1, -1);
        Vertex_FlushBatch();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 10000);
    state.counters["ns_per_glyph"] =
        benchmark::Counter(double(state.iterations()) * 10000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Text_Shutdown();
}
BENCHMARK(BM_DrawTextPerGlyph)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
