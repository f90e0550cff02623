// Number text against the raw standard conversions it is built on. The aim is
// to stay within 1.5x of raw std::to_chars / std::from_chars.
#include "Libs/NumberText.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr size_t kCount = 4096;

// Two mixes: values a game shows (coordinates, speeds, scores) and arbitrary
// bit patterns over the whole exponent range.
std::vector<double> MakeValues(bool anyBits)
{
    std::mt19937_64 random(1234);
    std::vector<double> values;
    while (values.size() < kCount)
    {
        double v;
        if (anyBits)
        {
            const uint64_t bits = random();
            std::memcpy(&v, &bits, sizeof v);
        }
        else
            v = std::round(std::ldexp(static_cast<double>(random() >> 11), -53) * 2e6 - 1e6) /
                static_cast<double>(1 << (random() % 8));
        if (std::isfinite(v) && v != 0.0)
            values.push_back(v);
    }
    return values;
}

const std::vector<double>& Values(int64_t mix)
{
    static const std::vector<double> game = MakeValues(false);
    static const std::vector<double> bits = MakeValues(true);
    return mix ? bits : game;
}

// Shortest texts of the values, as the parse benchmarks read them.
const std::vector<std::string>& Texts(int64_t mix)
{
    static std::vector<std::string> texts[2];
    std::vector<std::string>& t = texts[mix];
    if (t.empty())
        for (double v : Values(mix))
        {
            char buf[64];
            const auto r = std::to_chars(buf, buf + sizeof buf, v);
            t.emplace_back(buf, r.ptr);
        }
    return t;
}

void BM_Shortest_Raw(benchmark::State& state)
{
    const auto& values = Values(state.range(0));
    char buf[64];
    size_t i = 0;
    for (auto _ : state)
    {
        const auto r = std::to_chars(buf, buf + sizeof buf, values[i++ % kCount]);
        benchmark::DoNotOptimize(r.ptr);
        benchmark::ClobberMemory();
    }
}

void BM_Shortest_NumberText(benchmark::State& state)
{
    const auto& values = Values(state.range(0));
    char buf[kNumberTextShortestCapacity];
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(NumberText_FormatShortest(buf, sizeof buf, values[i++ % kCount]));
        benchmark::ClobberMemory();
    }
}

void BM_Digits15_Raw(benchmark::State& state)
{
    const auto& values = Values(state.range(0));
    char buf[64];
    size_t i = 0;
    for (auto _ : state)
    {
        const auto r = std::to_chars(buf, buf + sizeof buf, values[i++ % kCount], std::chars_format::general, 15);
        benchmark::DoNotOptimize(r.ptr);
        benchmark::ClobberMemory();
    }
}

void BM_Digits15_NumberText(benchmark::State& state)
{
    const auto& values = Values(state.range(0));
    char buf[64];
    size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(NumberText_FormatDigits(buf, sizeof buf, values[i++ % kCount], 15));
        benchmark::ClobberMemory();
    }
}

void BM_Parse_Raw(benchmark::State& state)
{
    const auto& texts = Texts(state.range(0));
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string& t = texts[i++ % kCount];
        double v;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        benchmark::DoNotOptimize(r.ptr);
        benchmark::DoNotOptimize(v);
    }
}

void BM_Parse_NumberText(benchmark::State& state)
{
    const auto& texts = Texts(state.range(0));
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string& t = texts[i++ % kCount];
        double v;
        benchmark::DoNotOptimize(NumberText_ScanDouble(t.data(), t.data() + t.size(), &v));
        benchmark::DoNotOptimize(v);
    }
}

void BM_ParseReal_NumberText(benchmark::State& state)
{
    const auto& texts = Texts(state.range(0));
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string& t = texts[i++ % kCount];
        double v;
        benchmark::DoNotOptimize(NumberText_ParseReal(t.data(), t.data() + t.size(), &v));
        benchmark::DoNotOptimize(v);
    }
}
} // namespace

// Argument 0: everyday game values; 1: arbitrary bit patterns.
BENCHMARK(BM_Shortest_Raw)->Arg(0)->Arg(1);
BENCHMARK(BM_Shortest_NumberText)->Arg(0)->Arg(1);
BENCHMARK(BM_Digits15_Raw)->Arg(0)->Arg(1);
BENCHMARK(BM_Digits15_NumberText)->Arg(0)->Arg(1);
BENCHMARK(BM_Parse_Raw)->Arg(0)->Arg(1);
BENCHMARK(BM_Parse_NumberText)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseReal_NumberText)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
