// Built-in calls by index with 0, 2 and 6 arguments, global and instance
// variable reads and writes by id, and script calls from byte code with and
// without locals (seconds per call, call and return together).
#include "Support/ByteCodeAssembler.h"
#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Function.h"
#include "Files/Code/Code.h"
#include "Files/Runner/Binding.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"

#include <benchmark/benchmark.h>
#include <chrono>

namespace
{
// The built-in that BM_CallBuiltin calls. It reads `val` without looking at the kind, so its
// arguments must be reals; with no arguments the loop is skipped and the result is a real 0.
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
    // Each benchmark calls this, and the library may run a benchmark function several times to
    // settle its iteration count. The flag keeps the 2600 registrations from being repeated.
    static bool done = false;
    if (done) return;
    done = true;
    // The same function is registered 2600 times, so that the index 1234 used by BM_CallBuiltin
    // lies well inside the registered count.
    for (int i = 0; i < 2600; ++i)
        Function_Add("sum", Sum, -1, true);
    VMTest_EnsureGlobal();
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
        // Makes the compiler treat the index as unknown in each pass, so it cannot be folded into
        // the call as a constant.
        benchmark::DoNotOptimize(id);
        // The array holds six values whatever the count; `argc` alone decides how many are added:
        // 2 gives 1 + 2 = 3, 6 gives 21.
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
    // Stores a value before the timed loop, so the reads find a real instead of an unset variable.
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
    // Made on first use and shared by the instance read and write benchmarks, so both work on the
    // same set of members.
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

// for (i = 0; i < n; i++) s = script0(i), where script0(a) returns a + 1
// straight from its argument or through two locals of its own.
void BM_ScriptCall(benchmark::State& state)
{
    using namespace bc;
    Setup();
    g_VariableCounts.maxLocals = 4;
    const bool locals = state.range(0) != 0;
    const int32_t n = 200000;
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    ByteCodeAssembler f;
    f.PushVar(-15, VarRef(arg0)).PushI(1).Bin(ADD, I, V);
    // Both forms leave a + 1 on the stack for the shared return. This one first stores it in local
    // 0, reloads it, stores it in local 1 and reloads it again.
    if (locals)
        f.Pop(V, V, -7, VarRef(0)).PushLocal(0).Pop(V, V, -7, VarRef(1)).PushLocal(1);
    f.Ret(V);
    AssembledScripts scripts;
    scripts.Load({{f.Finish(), 1}});
    // Set by hand because the script's code uses locals 0 and 1; the script must be loaded before
    // it can be fetched here.
    Script_Get(0)->GetCode()->m_locals = 2;
    ByteCodeAssembler a;
    const auto top = a.NewLabel(), end = a.NewLabel();
    // In the calling code local 0 is the counter i and local 1 is s.
    a.PushInt(0).Conv(I, V).Pop(V, V, -7, VarRef(0));
    a.Bind(top).PushLocal(0).PushInt(n).Set(1, I, V).Bf(end);
    a.PushLocal(0).Call(100000, 1).Pop(V, V, -7, VarRef(1));
    a.PushLocal(0).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(0));
    a.B(top).Bind(end);
    a.PushLocal(1).Ret(V);
    const std::vector<uint32_t> words = a.Finish();
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        VMRun run = VMTest_Run(words);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // s is overwritten in each pass, so the last call, with i = 199999, must leave 200000,
        // which is n.
        if (run.Failed() || run.value.val != double(n))
        {
            state.SkipWithError(run.Failed() ? run.error.c_str() : "wrong result");
            return;
        }
    }
    // The inverted rate turns time into seconds per call: a run of 20 ms gives 0.02 / 200000, or
    // 100 ns. The calling loop's own instructions are part of that figure.
    state.counters["per_call"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScriptCall)->ArgName("locals")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
