// CHashMap against std::unordered_map: insert, find and erase of integer and
// string keys, 1e3 to 1e6 entries.
#include "Platform/CHashMap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
// Builds n distinct keys on the first call for a given n and hands back the cached vector after
// that. The seed is n itself, so both maps are measured on the same keys. The returned reference
// stays good when other sizes are added later, because std::unordered_map does not move its
// elements on a rehash.
const std::vector<int32_t>& IntKeys(size_t n)
{
    static std::unordered_map<size_t, std::vector<int32_t>> cache;
    auto& keys = cache[n];
    // An empty vector doubles as the mark for "not built yet".
    if (keys.empty())
    {
        std::mt19937 rng{uint32_t(n)};
        std::unordered_set<int32_t> seen;
        while (keys.size() < n)
        {
            int32_t k = int32_t(rng());
            // Duplicates are drawn but dropped, so the loop ends with exactly n distinct keys. At
            // 1,000,000 draws from 2^32 values, about 116 repeats are to be expected. The cast to
            // int32_t makes about half of the keys negative.
            if (seen.insert(k).second) keys.push_back(k);
        }
    }
    return keys;
}

// The stems hold no digits and every i is used once, so no two names are equal even when they
// share a stem. Callers may keep c_str() pointers into the result: the vector is static and is not
// changed once filled.
const std::vector<std::string>& StrKeys(size_t n)
{
    static std::unordered_map<size_t, std::vector<std::string>> cache;
    auto& keys = cache[n];
    if (keys.empty())
    {
        // Names shaped like script variables and struct members.
        static const char* stems[] = {"sprite_", "image_", "player_", "enemy_",
                                      "global_", "x",      "speed_",  "hp_"};
        std::mt19937 rng(uint32_t(n) + 1);
        for (size_t i = 0; i < n; ++i)
            keys.push_back(std::string(stems[rng() % 8]) + std::to_string(i));
        // Without this the numeric suffixes would reach the maps in ascending order.
        std::shuffle(keys.begin(), keys.end(), rng);
    }
    return keys;
}

// Lookup order differs from insertion order.
template <typename T> std::vector<T> Shuffled(const std::vector<T>& keys)
{
    std::vector<T> out = keys;
    // The fixed seed gives the same order for every vector of the same length and type, so the two
    // maps of a pair are probed alike.
    std::shuffle(out.begin(), out.end(), std::mt19937(7));
    return out;
}

// --- integer keys -----------------------------------------------------------

void BM_IntInsert_CHashMap(benchmark::State& state)
{
    const auto& keys = IntKeys(size_t(state.range(0)));
    for (auto _ : state)
    {
        // The map lives inside the timed loop, so its construction and destruction count along
        // with the inserts.
        IntHashMap map(8);
        for (size_t i = 0; i < keys.size(); ++i)
            map.Insert(keys[i], uint32_t(i));
        // Using the count keeps the compiler from treating the work above as dead.
        benchmark::DoNotOptimize(map.GetCount());
    }
    // Counts keys rather than passes: 50 iterations over 1,000 keys report 50,000 items, which
    // makes the rates of different sizes comparable.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntInsert_StdMap(benchmark::State& state)
{
    const auto& keys = IntKeys(size_t(state.range(0)));
    for (auto _ : state)
    {
        std::unordered_map<int32_t, uint32_t> map;
        for (size_t i = 0; i < keys.size(); ++i)
            map[keys[i]] = uint32_t(i);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntFind_CHashMap(benchmark::State& state)
{
    const auto& keys = IntKeys(size_t(state.range(0)));
    // Filled once, before the timed loop; the loop only looks keys up.
    IntHashMap map(8);
    for (size_t i = 0; i < keys.size(); ++i)
        map.Insert(keys[i], uint32_t(i));
    auto probe = Shuffled(keys);
    for (auto _ : state)
    {
        // At 1,000,000 keys the indices add up to 499,999,500,000, which wraps in 32 bits. That is
        // harmless for unsigned values, as the sum only serves to make each lookup's result used.
        uint32_t sum = 0;
        for (int32_t k : probe)
            sum += *map.FindValue(k);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntFind_StdMap(benchmark::State& state)
{
    const auto& keys = IntKeys(size_t(state.range(0)));
    std::unordered_map<int32_t, uint32_t> map;
    for (size_t i = 0; i < keys.size(); ++i)
        map[keys[i]] = uint32_t(i);
    auto probe = Shuffled(keys);
    for (auto _ : state)
    {
        uint32_t sum = 0;
        // No test against end() is needed, since probe holds exactly the inserted keys. A key
        // outside that set would dereference end().
        for (int32_t k : probe)
            sum += map.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntErase_CHashMap(benchmark::State& state)
{
    const auto& keys = IntKeys(size_t(state.range(0)));
    auto order = Shuffled(keys);
    for (auto _ : state)
    {
        // Each pass empties the map, so it has to be refilled before the next one, with the clock
        // stopped. Pausing and resuming have a cost of their own, which weighs most at the
        // smallest size.
        state.PauseTiming();
        IntHashMap map(8);
        for (size_t i = 0; i < keys.size(); ++i)
            map.Insert(keys[i], uint32_t(i));
        state.ResumeTiming();
        // The clock runs from here to the end of the iteration, so the destruction of the emptied
        // map is timed too.
        for (int32_t k : order)
            map.Remove(k);
        benchmark::DoNotOptimize(map.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntErase_StdMap(benchmark::State& state)
{
    const auto& keys = IntKeys(size_t(state.range(0)));
    auto order = Shuffled(keys);
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unordered_map<int32_t, uint32_t> map;
        for (size_t i = 0; i < keys.size(); ++i)
            map[keys[i]] = uint32_t(i);
        state.ResumeTiming();
        for (int32_t k : order)
            map.erase(k);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// --- string keys ------------------------------------------------------------
// The engine's string map stores the caller's pointer; the standard map owns
// copies, as a std::string key has to.

void BM_StrInsert_CHashMap(benchmark::State& state)
{
    // Has to be a reference to the cached vector: the map is given pointers into these strings.
    const auto& keys = StrKeys(size_t(state.range(0)));
    for (auto _ : state)
    {
        StrHashMap map(8);
        for (size_t i = 0; i < keys.size(); ++i)
            map.Insert(keys[i].c_str(), uint32_t(i));
        benchmark::DoNotOptimize(map.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StrInsert_StdMap(benchmark::State& state)
{
    const auto& keys = StrKeys(size_t(state.range(0)));
    for (auto _ : state)
    {
        std::unordered_map<std::string, uint32_t> map;
        for (size_t i = 0; i < keys.size(); ++i)
            map[keys[i]] = uint32_t(i);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StrFind_CHashMap(benchmark::State& state)
{
    const auto& keys = StrKeys(size_t(state.range(0)));
    StrHashMap map(8);
    for (size_t i = 0; i < keys.size(); ++i)
        map.Insert(keys[i].c_str(), uint32_t(i));
    // Probe with separate copies so that equal pointers cannot short-cut the compare.
    auto probe = Shuffled(keys);
    for (auto _ : state)
    {
        uint32_t sum = 0;
        for (const std::string& k : probe)
            sum += *map.FindValue(k.c_str());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StrFind_StdMap(benchmark::State& state)
{
    const auto& keys = StrKeys(size_t(state.range(0)));
    std::unordered_map<std::string, uint32_t> map;
    for (size_t i = 0; i < keys.size(); ++i)
        map[keys[i]] = uint32_t(i);
    auto probe = Shuffled(keys);
    for (auto _ : state)
    {
        uint32_t sum = 0;
        // k is already a std::string, so the lookup builds no temporary key.
        for (const std::string& k : probe)
            sum += map.find(k)->second;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StrErase_CHashMap(benchmark::State& state)
{
    const auto& keys = StrKeys(size_t(state.range(0)));
    auto order = Shuffled(keys);
    for (auto _ : state)
    {
        state.PauseTiming();
        StrHashMap map(8);
        for (size_t i = 0; i < keys.size(); ++i)
            map.Insert(keys[i].c_str(), uint32_t(i));
        state.ResumeTiming();
        // These pointers lead into the shuffled copies, not to the strings that were inserted, so
        // an entry can only be matched by its text.
        for (const std::string& k : order)
            map.Remove(k.c_str());
        benchmark::DoNotOptimize(map.GetCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StrErase_StdMap(benchmark::State& state)
{
    const auto& keys = StrKeys(size_t(state.range(0)));
    auto order = Shuffled(keys);
    for (auto _ : state)
    {
        state.PauseTiming();
        std::unordered_map<std::string, uint32_t> map;
        for (size_t i = 0; i < keys.size(); ++i)
            map[keys[i]] = uint32_t(i);
        state.ResumeTiming();
        for (const std::string& k : order)
            map.erase(k);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
} // namespace

// Gives the sizes 1,000, 10,000, 100,000 and 1,000,000. RangeMultiplier has to come before Range,
// which uses the multiplier in force when it is called.
#define ORVANE_SIZES RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond)
// Registration order is run order, so each pair's figures appear next to each other in the output.
BENCHMARK(BM_IntInsert_CHashMap)->ORVANE_SIZES;
BENCHMARK(BM_IntInsert_StdMap)->ORVANE_SIZES;
BENCHMARK(BM_IntFind_CHashMap)->ORVANE_SIZES;
BENCHMARK(BM_IntFind_StdMap)->ORVANE_SIZES;
BENCHMARK(BM_IntErase_CHashMap)->ORVANE_SIZES;
BENCHMARK(BM_IntErase_StdMap)->ORVANE_SIZES;
BENCHMARK(BM_StrInsert_CHashMap)->ORVANE_SIZES;
BENCHMARK(BM_StrInsert_StdMap)->ORVANE_SIZES;
BENCHMARK(BM_StrFind_CHashMap)->ORVANE_SIZES;
BENCHMARK(BM_StrFind_StdMap)->ORVANE_SIZES;
BENCHMARK(BM_StrErase_CHashMap)->ORVANE_SIZES;
BENCHMARK(BM_StrErase_StdMap)->ORVANE_SIZES;

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
