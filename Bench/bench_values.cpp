// Copy and release of script values, and struct member access.
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Base/RootHold.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Code.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Function/Families.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
// Makes the global object only when there is none yet, so any case can call this first, whatever
// ran before it or was filtered out.
void EnsureGlobal()
{
    if (!g_pGlobal) ObjectModel_CreateGlobal();
}

void BM_CopyReleaseNumber(benchmark::State& state)
{
    // A number has no text or array behind it, so this case is the baseline for the string and
    // array cases below.
    RValue source(3.5);
    for (auto _ : state)
    {
        // The copy's life ends with its iteration, so its release is timed together with its
        // making.
        RValue copy = source;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyReleaseNumber);

void BM_CopyReleaseString(benchmark::State& state)
{
    RValue source;
    RValue_SetString(&source, "a string shared by every copy");
    for (auto _ : state)
    {
        RValue copy = source;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyReleaseString);

void BM_CopyReleaseArray(benchmark::State& state)
{
    EnsureGlobal();
    RValue source;
    RValue_SetArray(&source, Array_Create());
    // The holder stays a root for the whole case, because otherwise only a C++ local would name
    // the array. The matching removal is at the end, so later cases start without it.
    GC_AddToRootContainer(source.pArray->m_pHolder);
    KXObjectBase* owner = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(owner);
    GCOwnerScope scope(owner); // copies pass the write barrier of this owner
    for (auto _ : state)
    {
        RValue copy = source;
        benchmark::DoNotOptimize(copy);
    }
    GC_RemoveFromRootContainer(owner);
    GC_RemoveFromRootContainer(source.pArray->m_pHolder);
}
BENCHMARK(BM_CopyReleaseArray);

// Assigns "second" and "first" in turn, so from the second iteration on each assignment replaces a
// string by a different one.
void BM_AssignString(benchmark::State& state)
{
    RValue a, b, slot;
    RValue_SetString(&a, "first");
    RValue_SetString(&b, "second");
    bool flip = false;
    for (auto _ : state)
    {
        Value_AssignCopy(&slot, flip ? &a : &b);
        flip = !flip;
        benchmark::DoNotOptimize(slot);
    }
}
BENCHMARK(BM_AssignString);

void BM_StructGet(benchmark::State& state)
{
    EnsureGlobal();
    KXObjectBase* s = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(s);
    const char* names[] = {"x", "y", "z", "w", "speed"};
    int32_t ids[5];
    for (int i = 0; i < 5; ++i)
    {
        s->SetMemberReal(names[i], i, RVALUE_FLAGS_LITERAL);
        // The slot ids are found before the timed loop, which then measures FindProperty by id
        // alone.
        ids[i] = Variable_GetSlot(names[i]);
    }
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(s->FindProperty(ids[i]));
        i = (i + 1) % 5;
    }
    GC_RemoveFromRootContainer(s);
}
BENCHMARK(BM_StructGet);

void BM_StructSet(benchmark::State& state)
{
    EnsureGlobal();
    KXObjectBase* s = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(s);
    int32_t id = Variable_GetSlot("x");
    RValue value(1.0);
    GCOwnerScope scope(s);
    for (auto _ : state)
    {
        value.val += 1.0;
        // GetSlot stays inside the loop, so the figure is for finding the slot and assigning to
        // it. The value changes each time, so no store repeats the last one.
        Value_AssignCopy(s->GetSlot(id), &value);
    }
    GC_RemoveFromRootContainer(s);
}
BENCHMARK(BM_StructSet);

// The same store as BM_StructSet, but the member is given by name, so getting from the text to the
// member is part of the time.
void BM_StructSetByName(benchmark::State& state)
{
    EnsureGlobal();
    KXObjectBase* s = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    GC_AddToRootContainer(s);
    double v = 0;
    for (auto _ : state)
        s->SetMemberReal("x", v += 1.0, RVALUE_FLAGS_LITERAL);
    GC_RemoveFromRootContainer(s);
}
BENCHMARK(BM_StructSetByName);

// Struct literals {l: 0, r: 0} made through the literal built-in and dropped,
// then one young collection that frees them (on the main thread: no
// collector thread runs here). make_ns and drop_ns are per struct.
void BM_StructLiteralMadeAndDropped(benchmark::State& state)
{
    MemoryManager::Init();
    EnsureGlobal();
    int32_t newObject = -1;
    if (!Function_Find("@@NewObject@@", &newObject)) JS_RegisterInternalFunctions();
    // The index is looked up again because registration may only just have added the built-in.
    Function_Find("@@NewObject@@", &newObject);
    const int32_t batch = int32_t(state.range(0));
    RValue args[4];
    RValue_SetString(&args[0], "l");
    args[1] = RValue(0.0);
    RValue_SetString(&args[2], "r");
    args[3] = RValue(0.0);
    // Clears what earlier cases left, so that the first timed collection does not pay for it.
    GC_CollectAll();
    double make = 0, drop = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < batch; ++i)
        {
            // Goes out of scope at once, so by t1 the whole batch of structs has been dropped and
            // is left for the collections.
            RValue made;
            Function_CallByIndex(newObject, made, nullptr, nullptr, 4, args);
        }
        const auto t1 = std::chrono::steady_clock::now();
        GC_Collect(0);
        GC_Collect(0); // frees what the first left for later
        const auto t2 = std::chrono::steady_clock::now();
        make += std::chrono::duration<double>(t1 - t0).count();
        drop += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double n = double(state.iterations()) * batch;
    // Totals over all iterations, divided by structs made: 10 iterations of 4096 structs are
    // 40960, and 0.004096 s of making then gives 100 ns each.
    state.counters["make_ns"] = make * 1e9 / n;
    state.counters["drop_ns"] = drop * 1e9 / n;
    for (RValue& a : args)
        RValue_Free(&a);
}
BENCHMARK(BM_StructLiteralMadeAndDropped)->Arg(4096)->UseManualTime();
// A string built-in called through the function table, as compiled code
// calls it, on a text of the length the argument gives (ASCII, '7' last).
void CallStringBuiltin(benchmark::State& state, const char* name, std::vector<RValue> args)
{
    if (Function_GetCount() == 0) Math_RegisterBuiltins();
    int32_t id = -1;
    // A name that is not registered ends the case with an error instead of calling index -1.
    if (!Function_Find(name, &id))
    {
        state.SkipWithError("no such built-in");
        return;
    }
    for (auto _ : state)
    {
        RValue result;
        Function_CallByIndex(id, result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
        benchmark::DoNotOptimize(result);
    }
}

RValue TextOfLength(int64_t length)
{
    std::string text(size_t(length), 'a');
    // Length 9 gives "aaaaaaaa7". Length 0 stays empty, as back() needs at least one character.
    if (length > 0) text.back() = '7';
    RValue v;
    RValue_SetString(&v, text.c_str());
    return v;
}

void BM_StringOfNumber(benchmark::State& state)
{
    // The arguments give texts of 1, 6 and 13 digits; the last number is too large for 32 bits but
    // exact in a double.
    CallStringBuiltin(state, "string", {RValue(double(state.range(0)))});
}
BENCHMARK(BM_StringOfNumber)->Arg(7)->Arg(123456)->Arg(1234567890123);

void BM_StringLength(benchmark::State& state)
{
    CallStringBuiltin(state, "string_length", {TextOfLength(state.range(0))});
}
BENCHMARK(BM_StringLength)->Arg(9)->Arg(100)->Arg(4096);

void BM_StringByteAt(benchmark::State& state)
{
    // The position stays near the start for both lengths, so a difference between 9 and 4096 comes
    // from work that depends on the length.
    CallStringBuiltin(state, "string_byte_at", {TextOfLength(state.range(0)), RValue(2.0)});
}
BENCHMARK(BM_StringByteAt)->Arg(9)->Arg(4096);

void BM_StringPos(benchmark::State& state)
{
    RValue needle;
    RValue_SetString(&needle, "7");
    // The only '7' is the last character, so the search has to pass over the whole text.
    CallStringBuiltin(state, "string_pos", {needle, TextOfLength(state.range(0))});
}
BENCHMARK(BM_StringPos)->Arg(9)->Arg(4096);

void BM_StringCopy(benchmark::State& state)
{
    // Five characters from position 2 are "aaaaa" for both lengths, so the result costs the same
    // and only the source differs.
    CallStringBuiltin(state, "string_copy", {TextOfLength(state.range(0)), RValue(2.0), RValue(5.0)});
}
BENCHMARK(BM_StringCopy)->Arg(9)->Arg(4096);
} // namespace

// An object entering and leaving the root container while a few hundred
// others stay there: its owner's add and remove, and a held value's hold and
// release (a queued call, an exception in flight).
void BM_RootAddRemove(benchmark::State& state)
{
    EnsureGlobal();
    std::vector<KXObjectBase*> others;
    for (int i = 0; i < 300; ++i)
    {
        others.push_back(KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
        GC_AddToRootContainer(others.back());
    }
    KXObjectBase* o = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    RValue held;
    held.pObj = o;
    held.flags = 0;
    held.kind = VALUE_OBJECT;
    for (auto _ : state)
    {
        // Argument 0 times the plain add and remove, argument 1 the hold and release of a value.
        // Both leave the object out of the container after each turn, so only the others need
        // removing at the end.
        if (state.range(0) == 0)
        {
            GC_AddToRootContainer(o);
            GC_RemoveFromRootContainer(o);
        }
        else
        {
            Root_HoldValue(held);
            Root_ReleaseValue(held);
        }
    }
    for (KXObjectBase* other : others)
        GC_RemoveFromRootContainer(other);
}
BENCHMARK(BM_RootAddRemove)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
