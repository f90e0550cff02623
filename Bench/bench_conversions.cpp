// Number text through the engine's value conversions against raw
// std::to_chars / std::from_chars. The aim is to stay within 1.5x of the raw
// conversions where no string value has to be made.
#include "Files/Base/ObjectRuntime.h"
#include "Files/Variable/Conversions.h"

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

// Values a game shows: coordinates, speeds and scores with a few decimals.
std::vector<double> MakeValues()
{
    std::mt19937_64 random(1234);
    std::vector<double> values;
    while (values.size() < kCount)
    {
        double v = std::round(std::ldexp(static_cast<double>(random() >> 11), -53) * 2e6 - 1e6) /
                   static_cast<double>(1 << (random() % 8));
        if (v != 0.0)
            values.push_back(v);
    }
    return values;
}

std::vector<std::string> MakeTexts()
{
    std::vector<std::string> texts;
    char buffer[64];
    for (double v : MakeValues())
    {
        auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
        texts.emplace_back(buffer, r.ptr);
    }
    return texts;
}

void BM_RawToChars(benchmark::State& state)
{
    const std::vector<double> values = MakeValues();
    char buffer[64];
    size_t i = 0;
    for (auto _ : state)
    {
        auto r = std::to_chars(buffer, buffer + sizeof buffer, values[i++ & (kCount - 1)]);
        benchmark::DoNotOptimize(r.ptr);
    }
}
BENCHMARK(BM_RawToChars);

// Shortest text into a new string value (script string conversion).
void BM_JSToString(benchmark::State& state)
{
    const std::vector<double> values = MakeValues();
    RValue text;
    size_t i = 0;
    for (auto _ : state)
    {
        RValue number(values[i++ & (kCount - 1)]);
        JS_ToString(&text, &number);
        benchmark::DoNotOptimize(text.pString);
    }
}
BENCHMARK(BM_JSToString);

// Text form appended to a reused buffer (messages, struct text).
void BM_RValueToString(benchmark::State& state)
{
    const std::vector<double> values = MakeValues();
    ValueText text(256);
    size_t i = 0;
    for (auto _ : state)
    {
        RValue number(values[i++ & (kCount - 1)]);
        text.cursor = text.start;
        text.Append(&number);
        benchmark::DoNotOptimize(text.cursor);
    }
}
BENCHMARK(BM_RValueToString);

void BM_RawFromChars(benchmark::State& state)
{
    const std::vector<std::string> texts = MakeTexts();
    size_t i = 0;
    for (auto _ : state)
    {
        const std::string& t = texts[i++ & (kCount - 1)];
        double v;
        std::from_chars(t.data(), t.data() + t.size(), v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_RawFromChars);

std::vector<RValue> MakeStringValues()
{
    std::vector<RValue> values(kCount);
    const std::vector<std::string> texts = MakeTexts();
    for (size_t i = 0; i < kCount; ++i)
        RValue_SetString(&values[i], texts[i].c_str());
    return values;
}

// Script number conversion of a string value (white space, hex and infinity rules).
void BM_JSToNumber(benchmark::State& state)
{
    const std::vector<RValue> values = MakeStringValues();
    RValue number;
    size_t i = 0;
    for (auto _ : state)
    {
        JS_ToNumber(&number, &values[i++ & (kCount - 1)], false);
        benchmark::DoNotOptimize(number.val);
    }
}
BENCHMARK(BM_JSToNumber);

// The built-ins' real conversion of a string value.
void BM_RValueToReal(benchmark::State& state)
{
    const std::vector<RValue> values = MakeStringValues();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(RValue_ToReal(&values[i++ & (kCount - 1)]));
}
BENCHMARK(BM_RValueToReal);
} // namespace

BENCHMARK_MAIN();
