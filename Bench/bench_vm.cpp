// The byte-code VM: a loop of arithmetic on locals, a loop of built-in calls
// and a loop of script calls through method values. Each reports the time per
// executed instruction ("ns/instr").
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Code.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Runner/Binding.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace
{
// Instruction words (see the VM's instruction layout).
constexpr uint32_t kPushI = 0x840F0000u;     // push.i | imm16
constexpr uint32_t kConvIV = 0x07520000u;    // conv.i.v
constexpr uint32_t kAddIV = 0x0C520000u;     // add.i.v
constexpr uint32_t kMulIV = 0x08520000u;     // mul.i.v
constexpr uint32_t kSetLtVV = 0x15550100u;   // set.v.v <
constexpr uint32_t kPopLocal = 0x4555FFF9u;  // pop.v.v local (+ ref)
constexpr uint32_t kPushLocal = 0xC005FFF9u; // push.v local (+ ref)
constexpr uint32_t kPopZV = 0x9E050000u;
constexpr uint32_t kRetV = 0x9C050000u;

uint32_t Ref(int32_t id)
{
    return 0xA0000000u | uint32_t(id);
}
uint32_t Branch(uint8_t opcode, int32_t from, int32_t to)
{
    return uint32_t(opcode) << 24 | (uint32_t((to - from) / 4) & 0x7FFFFF);
}

struct Block
{
    std::vector<uint32_t> words;
    CCode* code = nullptr;
    explicit Block(std::vector<uint32_t> w, int32_t args = 0) : words(std::move(w))
    {
        g_bCompiledCode = true;
        g_CompiledFunctionCount = 0;
        code = new CCode(0, 0);
        code->m_name = "gml_Bench";
        code->m_args = args;
        code->m_code = new VMBuffer;
        code->m_code->m_pBuffer = words.data();
        code->m_code->m_size = int32_t(words.size() * 4);
    }
};

void Sum(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    double s = 0;
    for (int i = 0; i < argc; ++i)
        s += args[i].val;
    result = RValue(s);
}

void Setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    GC_Init();
    ObjectModel_CreateGlobal();
    Variable_Global_Init();
    Function_Add("bench_sum", Sum, -1, false);
    g_VariableCounts.maxLocals = 4;
}

// for (i = 0; i < n; i++) body; with the loop's own instructions counted.
// Returns the instructions executed per iteration.
int32_t Loop(std::vector<uint32_t>& w, int16_t n, const std::vector<uint32_t>& body, int32_t bodyInstructions)
{
    const int32_t i = 0;
    w.insert(w.end(), {kPushI | 0, kConvIV, kPopLocal, Ref(i)});
    const int32_t top = int32_t(w.size() * 4);
    w.insert(w.end(), {kPushLocal, Ref(i), kPushI | uint16_t(n), kConvIV, kSetLtVV});
    const size_t exitAt = w.size();
    w.push_back(0);
    w.insert(w.end(), body.begin(), body.end());
    w.insert(w.end(), {kPushLocal, Ref(i), kPushI | 1, kAddIV, kPopLocal, Ref(i)});
    w.push_back(Branch(0xB6, int32_t(w.size() * 4), top));
    w[exitAt] = Branch(0xB8, int32_t(exitAt * 4), int32_t(w.size() * 4));
    return 5 + 1 + bodyInstructions + 4 + 1;
}

void Report(benchmark::State& state, int64_t instructionsPerRun)
{
    // Seconds per instruction (shown with an SI prefix: "n" is nanoseconds).
    state.counters["per_instr"] =
        benchmark::Counter(double(instructionsPerRun) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ArithmeticLoop(benchmark::State& state)
{
    Setup();
    // s = s + i * 3
    std::vector<uint32_t> body = {
        kPushLocal, Ref(1), kPushLocal, Ref(0), kPushI | 3, kMulIV, 0x0C550000u /*add.v.v*/,
        kPopLocal,  Ref(1)};
    std::vector<uint32_t> w = {kPushI | 0, kConvIV, kPopLocal, Ref(1)};
    const int32_t per = Loop(w, 1000, body, 6);
    Block block(w);
    RValue result;
    for (auto _ : state)
        Code_Execute(nullptr, nullptr, block.code, result, 0);
    Report(state, 3 + 1000 * int64_t(per) + 5);
    delete block.code;
}
BENCHMARK(BM_ArithmeticLoop);

void BM_BuiltinCallLoop(benchmark::State& state)
{
    Setup();
    int32_t id;
    Function_Find("bench_sum", &id);
    std::vector<uint32_t> body = {kPushLocal, Ref(0), kPushI | 2, kConvIV, 0xD9020002u, uint32_t(id), kPopZV};
    std::vector<uint32_t> w;
    const int32_t per = Loop(w, 1000, body, 5);
    Block block(w);
    RValue result;
    for (auto _ : state)
        Code_Execute(nullptr, nullptr, block.code, result, 0);
    Report(state, 3 + 1000 * int64_t(per) + 5);
    delete block.code;
}
BENCHMARK(BM_BuiltinCallLoop);

void BM_ScriptCallLoop(benchmark::State& state)
{
    Setup();
    // The callee: return argument0 + 1 (argument ids follow the instance built-ins).
    const int32_t arg0 = g_InstanceBuiltinCount + 2;
    Block callee({0xC005FFF1u, Ref(arg0), kPushI | 1, kAddIV, kRetV}, 1);
    auto* script = new CScript();
    script->m_code = callee.code;
    auto* method = new CScriptRef();
    method->m_callScript = script;
    const int32_t slot = Variable_GetSlot("bench_method");
    RValue* global = g_pGlobal->GetSlot(slot);
    global->pObj = method;
    global->kind = VALUE_OBJECT;
    // callee(i): push the argument, a target (self), the method, call.v 1
    std::vector<uint32_t> body = {kPushLocal,  Ref(0),    kPushI | 0xFFFF, kConvIV,
                                  0xC205FFFBu, Ref(slot), 0x99050001u,     kPopZV};
    std::vector<uint32_t> w;
    const int32_t per = Loop(w, 1000, body, 6 + 5);
    Block block(w);
    RValue result;
    for (auto _ : state)
        Code_Execute(nullptr, nullptr, block.code, result, 0);
    Report(state, 3 + 1000 * int64_t(per) + 5);
    delete block.code;
}
BENCHMARK(BM_ScriptCallLoop);
} // namespace

BENCHMARK_MAIN();
