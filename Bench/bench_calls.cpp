// Built-in calls by index with 0, 2 and 6 arguments, and global and instance
// variable reads and writes by id.
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Function.h"
#include "Files/Variable/Variable.h"

#include <benchmark/benchmark.h>

namespace
{
void Sum(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    double s = 0.0;
    for (int i = 0; i < argc; ++i)
        s += args[i].val;
    result.val = s;
    result.kind = VALUE_REAL;
}

void Setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    for (int i = 0; i < 2600; ++i)
        Function_Add("sum", Sum, -1, true);
    GC_Init();
    ObjectModel_CreateGlobal();
    Variable_Global_Init();
}

void BM_CallBuiltin(benchmark::State& state)
{
    Setup();
    int argc = int(state.range(0));
    RValue args[6] = {RValue(1.0), RValue(2.0), RValue(3.0), RValue(4.0), RValue(5.0), RValue(6.0)};
    RValue result;
    int32_t id = 1234;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(id);
        Function_CallByIndex(id, result, nullptr, nullptr, argc, args);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_CallBuiltin)->Arg(0)->Arg(2)->Arg(6);

void BM_GlobalRead(benchmark::State& state)
{
    Setup();
    int32_t id = Variable_GetSlot("bench_global");
    RValue v(3.0), out;
    Variable_SetGlobal(id, ARRAY_INDEX_NONE, &v);
    for (auto _ : state)
    {
        Variable_GetGlobal(id, ARRAY_INDEX_NONE, &out, false, false);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_GlobalRead);

void BM_GlobalWrite(benchmark::State& state)
{
    Setup();
    int32_t id = Variable_GetSlot("bench_global");
    RValue v(3.0);
    for (auto _ : state)
    {
        Variable_SetGlobal(id, ARRAY_INDEX_NONE, &v);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GlobalWrite);

KXObjectBase* BenchInstance()
{
    static KXObjectBase* object = nullptr;
    if (!object)
    {
        object = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        GC_AddToRootContainer(object);
        // A few members so that the read is a real map probe.
        for (const char* n : {"hp", "ammo", "speed_x", "speed_y", "target", "timer"})
        {
            RValue v(1.0);
            Variable_SetOnObject(object, Variable_GetSlot(n), ARRAY_INDEX_NONE, &v);
        }
    }
    return object;
}

void BM_InstanceRead(benchmark::State& state)
{
    Setup();
    KXObjectBase* object = BenchInstance();
    int32_t id = Variable_GetSlot("ammo");
    RValue out;
    for (auto _ : state)
    {
        Variable_GetFromObject(object, id, ARRAY_INDEX_NONE, &out, false, false);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_InstanceRead);

void BM_InstanceWrite(benchmark::State& state)
{
    Setup();
    KXObjectBase* object = BenchInstance();
    int32_t id = Variable_GetSlot("ammo");
    RValue v(2.0);
    for (auto _ : state)
    {
        Variable_SetOnObject(object, id, ARRAY_INDEX_NONE, &v);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InstanceWrite);
} // namespace

BENCHMARK_MAIN();
