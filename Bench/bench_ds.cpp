// ds_map and ds_list against the standard containers holding the same script
// values, and JSON parsing against json-c called directly. Aims: ds
// operations at most 1.5x their peer, JSON parsing at most 1.2x.
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_JSON.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Keys as a game uses them: short names, made once.
struct Keys
{
    // The two vectors run in parallel: entry i of each holds the same name, so the engine's map
    // and the standard map get equal keys in equal order.
    std::vector<std::string> text;
    std::vector<RValue> values;
    explicit Keys(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            text.push_back("item_" + std::to_string(i));
            RValue v;
            RValue_SetString(&v, text.back().c_str());
            values.push_back(v);
        }
    }
};

void DsMapAddFind(benchmark::State& state)
{
    const Keys keys(int(state.range(0)));
    for (auto _ : state)
    {
        // The map is built and destroyed inside the loop, so growth and clean-up count towards the
        // time, as they do in the peer.
        CDS_Map map;
        for (size_t i = 0; i < keys.values.size(); ++i)
        {
            RValue v(static_cast<double>(i));
            map.Add(&keys.values[i], &v);
        }
        double sum = 0;
        // Each key was added just above, so the result of Find is used without a null check. Using
        // the sum afterwards keeps the lookups from being optimised away.
        for (const RValue& k : keys.values)
            sum += map.Find(&k)->value.val;
        benchmark::DoNotOptimize(sum);
    }
    // Each key counts twice, once for the add and once for the find: 1024 keys make 2048 items per
    // iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void StdUnorderedMapAddFind(benchmark::State& state)
{
    const Keys keys(int(state.range(0)));
    for (auto _ : state)
    {
        // Keyed by std::string while the values stay RValue, so the two maps differ in their keys
        // and table but store the same kind of value.
        std::unordered_map<std::string, RValue> map;
        for (size_t i = 0; i < keys.text.size(); ++i)
            map.emplace(keys.text[i], RValue(double(i)));
        double sum = 0;
        for (const std::string& k : keys.text)
            sum += map.find(k)->second.val;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void DsListAddGet(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        CDS_List list;
        for (int i = 0; i < n; ++i)
        {
            RValue v(static_cast<double>(i));
            list.Add(&v);
        }
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += list.GetValue(i)->val;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void StdVectorAddGet(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state)
    {
        // Nothing is reserved, so the vector's reallocations are timed as well.
        std::vector<RValue> list;
        for (int i = 0; i < n; ++i)
            list.push_back(RValue(double(i)));
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += list[size_t(i)].val;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

// A save-game-like document: records with numbers, strings and nesting.
std::string Document()
{
    // 200 records, each mixing text, integers, a fraction, a boolean and an array of mixed kinds.
    // The numbers follow from the index, so both parsers get identical text: record 2 has score
    // 274 and x 0.500000.
    std::string text = "{\"version\":3,\"players\":[";
    for (int i = 0; i < 200; ++i)
    {
        if (i) text += ",";
        text += "{\"name\":\"player " + std::to_string(i) + "\",\"score\":" + std::to_string(i * 137) +
                ",\"x\":" + std::to_string(i * 0.25) + ",\"alive\":true,\"items\":[1,2,3,\"key\"]}";
    }
    return text + "]}";
}

void JsonParseEngine(benchmark::State& state)
{
    const std::string text = Document();
    for (auto _ : state)
    {
        json_object* json = JSON_ParseText(text.c_str());
        benchmark::DoNotOptimize(json);
        // Drops the reference that the parse returned, which frees the tree; the peer does the
        // same, so both timings include it.
        json_object_put(json);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void JsonParseJsonC(benchmark::State& state)
{
    const std::string text = Document();
    for (auto _ : state)
    {
        // A new tokener for every document, allowing 128 levels of nesting; its creation and
        // release are part of the measured time.
        json_tokener* tokener = json_tokener_new_ex(128);
        // The length includes the terminating zero, which tells the incremental parser that the
        // input has ended.
        json_object* json = json_tokener_parse_ex(tokener, text.c_str(), int(text.size() + 1));
        benchmark::DoNotOptimize(json);
        json_tokener_free(tokener);
        json_object_put(json);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
} // namespace

BENCHMARK(DsMapAddFind)->Arg(16)->Arg(128)->Arg(1024);
BENCHMARK(StdUnorderedMapAddFind)->Arg(16)->Arg(128)->Arg(1024);
BENCHMARK(DsListAddGet)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(StdVectorAddGet)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK(JsonParseEngine);
BENCHMARK(JsonParseJsonC);

int main(int argc, char** argv)
{
    // The memory manager comes first, then the global object, and both before the benchmarks
    // create any engine values.
    MemoryManager::Init();
    ObjectModel_CreateGlobal();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
