// The byte-code VM side by side with two other script interpreters on the same
// work: the programs of the peers folder (fib, loop, array, method, strbuild,
// strappend), written here as byte code through the test assembler. Each case
// runs the VM and starts "lua5.4" and "luajit -joff" on the peer's program with
// the same size, in turns (VM, lua, luajit, five rounds: a slower spell of the
// machine then falls on every side alike), best of five each, and reports the
// ratios:
//   x_lua    = VM time / lua5.4 time
//   x_luajit = VM time / luajit -joff time
// The peers' times are wall times of the whole process (start-up is about a
// millisecond; the sizes keep every case well above that). A peer that is not
// installed shows as 0.
#include "Support/ByteCodeAssembler.h"
#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Code.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Code/VM.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_String.h"
#include "Files/Runner/Binding.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace bc;

namespace
{
constexpr int kRounds = 5;
constexpr int16_t kLocal = -7;
constexpr int16_t kSelf = -1;
constexpr int16_t kStackTop = -9;
constexpr int16_t kArgument = -15;
constexpr uint32_t kLess = 1, kGreater = 6;

std::string PeersDir()
{
    if (const char* dir = std::getenv("ORVANE_PEERS_DIR")) return dir;
    return ORVANE_PEERS_DIR;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Wall time of one run of a peer program, or -1 when it could not run.
double RunPeer(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& s : command)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(start);
}

// The command line of a peer's program at size n.
std::vector<std::string> PeerCommand(const char* interpreter, bool joff, const char* program, int64_t n)
{
    std::vector<std::string> command{interpreter};
    if (joff) command.push_back("-joff");
    command.push_back(PeersDir() + "/" + program);
    command.push_back(std::to_string(n));
    return command;
}

// The best of the times so far; -1 stays once a run failed.
void KeepBest(double* best, double t, bool* failed)
{
    if (t < 0) *failed = true;
    if (*failed)
        *best = -1;
    else if (*best < 0 || t < *best)
        *best = t;
}

int32_t g_Slot[8];
enum Name
{
    NAME_X,
    NAME_Y,
    NAME_ADD,
    NAME_LEN2,
    METHOD_ADD,
    METHOD_LEN2,
};
int32_t Builtin(const char* name)
{
    int32_t id = -1;
    Function_Find(name, &id);
    return id;
}
int32_t Argument(int32_t k)
{
    return g_InstanceBuiltinCount + 2 + k;
}

void Setup()
{
    static bool done = false;
    if (done) return;
    done = true;
    // The engine runs with its allocation pools on from start-up, as the
    // tests do; measured without them, every string would go to the C heap.
    MemoryManager::Init();
    VMTest_EnsureGlobal();
    Variable_Global_Init();
    JS_RegisterInternalFunctions();
    String_RegisterBuiltins();
    String_RegisterSearchBuiltins();
    Array_RegisterBuiltins();
    g_VariableCounts.maxLocals = 8;
    const char* names[] = {"x", "y", "add", "len2", "vec_add", "vec_len2"};
    for (int i = 0; i < 6; ++i)
        g_Slot[i] = Variable_GetSlot(names[i]);
}

// A method value of script index in a global, for the struct members.
void SetMethodGlobal(int32_t slot, int32_t scriptIndex)
{
    auto* method = new CScriptRef();
    method->m_callScript = Script_Get(scriptIndex);
    RValue* global = g_pGlobal->GetSlot(slot);
    global->pObj = method;
    global->kind = VALUE_OBJECT;
    GC_AddToRootContainer(method);
}

// for (local i = from; i < count; i++) body
template <typename Body> void For(ByteCodeAssembler& a, int32_t i, int32_t from, int32_t count, Body body)
{
    const auto top = a.NewLabel(), end = a.NewLabel();
    a.PushInt(from).Conv(I, V).Pop(V, V, kLocal, VarRef(i));
    a.Bind(top).PushLocal(i).PushInt(count).Set(kLess, I, V).Bf(end);
    body();
    a.PushLocal(i).PushI(1).Bin(ADD, I, V).Pop(V, V, kLocal, VarRef(i));
    a.B(top).Bind(end);
}

struct Outcome
{
    double seconds = -1;
    RValue value;
    std::string error;
};

// One run of the VM.
Outcome RunVM(const std::vector<uint32_t>& words)
{
    Outcome outcome;
    const auto start = std::chrono::steady_clock::now();
    VMRun run = VMTest_Run(words);
    const double t = Seconds(start);
    if (run.Failed())
        outcome.error = run.error;
    else
    {
        outcome.seconds = t;
        outcome.value = run.value;
    }
    return outcome;
}

double Number(const RValue& v)
{
    switch (v.Kind())
    {
    case VALUE_INT32:
        return v.v32;
    case VALUE_INT64:
        return double(v.v64);
    default:
        return v.val;
    }
}

void Compare(benchmark::State& state, const std::vector<uint32_t>& words, const char* program, int64_t n,
             double expected)
{
    const std::vector<std::string> luaCommand = PeerCommand("lua5.4", false, program, n);
    const std::vector<std::string> jitCommand = PeerCommand("luajit", true, program, n);
    Outcome vm;
    double lua = -1, jit = -1;
    bool luaFailed = false, jitFailed = false;
    for (auto _ : state)
    {
        for (int round = 0; round < kRounds; ++round)
        {
            Outcome run = RunVM(words);
            if (!run.error.empty())
            {
                state.SkipWithError(run.error.c_str());
                return;
            }
            if (vm.seconds < 0 || run.seconds < vm.seconds)
            {
                RValue_Free(&vm.value);
                vm = run;
            }
            else
                RValue_Free(&run.value);
            KeepBest(&lua, RunPeer(luaCommand), &luaFailed);
            KeepBest(&jit, RunPeer(jitCommand), &jitFailed);
        }
        state.SetIterationTime(vm.seconds);
    }
    if (std::fabs(Number(vm.value) - expected) > 1e-9 * std::fmax(1.0, std::fabs(expected)))
    {
        const std::string text = "wrong result " + std::to_string(Number(vm.value)) + ", expected " +
                                 std::to_string(expected);
        state.SkipWithError(text.c_str());
        return;
    }
    RValue_Free(&vm.value);
    state.counters["vm_ms"] = vm.seconds * 1e3;
    state.counters["lua_ms"] = lua > 0 ? lua * 1e3 : 0;
    state.counters["luajit_ms"] = jit > 0 ? jit * 1e3 : 0;
    state.counters["x_lua"] = lua > 0 ? vm.seconds / lua : 0;
    state.counters["x_luajit"] = jit > 0 ? vm.seconds / jit : 0;
}

// ---------------------------------------------------------------------------
// The cases.

void BM_Fib(benchmark::State& state)
{
    Setup();
    const int32_t n = 30;
    // fib(n): if (n < 2) return n; return fib(n - 1) + fib(n - 2);
    ByteCodeAssembler f;
    const auto recurse = f.NewLabel();
    f.PushVar(kArgument, VarRef(Argument(0))).PushI(2).Set(kLess, I, V).Bf(recurse);
    f.PushVar(kArgument, VarRef(Argument(0))).Ret(V);
    f.Bind(recurse);
    f.PushVar(kArgument, VarRef(Argument(0))).PushI(1).Bin(SUB, I, V).Call(SCRIPT_ID_BASE, 1);
    f.PushVar(kArgument, VarRef(Argument(0))).PushI(2).Bin(SUB, I, V).Call(SCRIPT_ID_BASE, 1);
    f.Bin(ADD, V, V).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{f.Finish(), 1}});
    ByteCodeAssembler a;
    a.PushInt(n).Conv(I, V).Call(SCRIPT_ID_BASE, 1).Ret(V);
    double x = 0, y = 1;
    for (int i = 0; i < n; ++i)
    {
        const double t = x + y;
        x = y;
        y = t;
    }
    Compare(state, a.Finish(), "fib.lua", n, x);
}
BENCHMARK(BM_Fib)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Loop(benchmark::State& state)
{
    Setup();
    const int32_t n = 5000000;
    enum
    {
        acc,
        x,
        i
    };
    ByteCodeAssembler a;
    a.PushD(0.0).Pop(V, D, kLocal, VarRef(acc));
    a.PushD(1.5).Pop(V, D, kLocal, VarRef(x));
    For(a, i, 0, n,
        [&]
        {
            // x = x * 1.000001 + 0.5; if (x > 1000) x -= 999; acc += x * 0.5
            a.PushLocal(x).PushD(1.000001).Bin(MUL, D, V).PushD(0.5).Bin(ADD, D, V).Pop(V, V, kLocal, VarRef(x));
            const auto skip = a.NewLabel();
            a.PushLocal(x).PushD(1000.0).Set(kGreater, D, V).Bf(skip);
            a.PushLocal(x).PushD(999.0).Bin(SUB, D, V).Pop(V, V, kLocal, VarRef(x));
            a.Bind(skip);
            a.PushLocal(acc).PushLocal(x).PushD(0.5).Bin(MUL, D, V).Bin(ADD, V, V).Pop(V, V, kLocal, VarRef(acc));
        });
    a.PushLocal(acc).Ret(V);
    double sAcc = 0, sX = 1.5;
    for (int k = 0; k < n; ++k)
    {
        sX = sX * 1.000001 + 0.5;
        if (sX > 1000.0) sX = sX - 999.0;
        sAcc = sAcc + sX * 0.5;
    }
    Compare(state, a.Finish(), "loop.lua", n, sAcc);
}
BENCHMARK(BM_Loop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Array(benchmark::State& state)
{
    Setup();
    const int32_t n = 100000, rounds = 100;
    enum
    {
        arr,
        total,
        i,
        r
    };
    ByteCodeAssembler a;
    // a[i] = i * 0.5 for every i, forwards; then total += a[i], rounds times.
    For(a, i, 0, n,
        [&]
        {
            a.PushLocal(i).PushD(0.5).Bin(MUL, D, V);
            a.PushLocal(i).Conv(V, I).Pop(V, V, kLocal, VarRef(arr, true, true));
        });
    a.PushD(0.0).Pop(V, D, kLocal, VarRef(total));
    For(a, r, 0, rounds,
        [&]
        {
            For(a, i, 0, n,
                [&]
                {
                    a.PushLocal(total);
                    a.PushLocal(i).Conv(V, I).PushVar(kLocal, VarRef(arr, true, true));
                    a.Bin(ADD, V, V).Pop(V, V, kLocal, VarRef(total));
                });
        });
    a.PushLocal(total).Ret(V);
    double expected = 0;
    for (int k = 0; k < rounds; ++k)
        for (int j = 0; j < n; ++j)
            expected += j * 0.5;
    Compare(state, a.Finish(), "array.lua", n, expected);
}
BENCHMARK(BM_Array)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// self.<member> through a struct value on the stack.
void PushMember(ByteCodeAssembler& a, int32_t member)
{
    a.PushE(kStackTop).PushVar(0, VarRef(member, false));
}

void BM_Method(benchmark::State& state)
{
    Setup();
    const int32_t n = 2000000;
    // add(o): self.x += o.x; self.y += o.y; return self
    ByteCodeAssembler add;
    for (int32_t m : {g_Slot[NAME_X], g_Slot[NAME_Y]})
    {
        add.PushVar(kSelf, VarRef(m));
        add.PushVar(kArgument, VarRef(Argument(0)));
        PushMember(add, m);
        add.Bin(ADD, V, V).Pop(V, V, kSelf, VarRef(m));
    }
    add.Call(Builtin("@@This@@"), 0).Ret(V);
    // len2(): return self.x * self.x + self.y * self.y
    ByteCodeAssembler len2;
    len2.PushVar(kSelf, VarRef(g_Slot[NAME_X])).PushVar(kSelf, VarRef(g_Slot[NAME_X])).Bin(MUL, V, V);
    len2.PushVar(kSelf, VarRef(g_Slot[NAME_Y])).PushVar(kSelf, VarRef(g_Slot[NAME_Y])).Bin(MUL, V, V);
    len2.Bin(ADD, V, V).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{add.Finish(), 1}, {len2.Finish(), 0}});
    SetMethodGlobal(g_Slot[METHOD_ADD], 0);
    SetMethodGlobal(g_Slot[METHOD_LEN2], 1);
    ByteCodeStrings strings({"x", "y", "add", "len2"});
    enum
    {
        p,
        d,
        s,
        i
    };
    ByteCodeAssembler a;
    // A struct {x, y, add, len2}: the arguments go in reverse.
    auto make = [&](double x, double y)
    {
        a.PushGlobal(g_Slot[METHOD_LEN2]).PushS(3).Conv(S, V);
        a.PushGlobal(g_Slot[METHOD_ADD]).PushS(2).Conv(S, V);
        a.PushD(y).Conv(D, V).PushS(1).Conv(S, V);
        a.PushD(x).Conv(D, V).PushS(0).Conv(S, V);
        a.Call(Builtin("@@NewObject@@"), 8);
    };
    make(0, 0);
    a.Pop(V, V, kLocal, VarRef(p));
    make(0.5, 0.25);
    a.Pop(V, V, kLocal, VarRef(d));
    a.PushD(0.0).Pop(V, D, kLocal, VarRef(s));
    For(a, i, 0, n,
        [&]
        {
            // p.add(d)
            a.PushLocal(d).PushLocal(p).Dup(V);
            PushMember(a, g_Slot[NAME_ADD]);
            a.CallV(1).PopZ(V);
            // s += p.len2() * 1e-12
            a.PushLocal(s).PushLocal(p).Dup(V);
            PushMember(a, g_Slot[NAME_LEN2]);
            a.CallV(0).PushD(1e-12).Bin(MUL, D, V).Bin(ADD, V, V).Pop(V, V, kLocal, VarRef(s));
        });
    a.PushLocal(s).Ret(V);
    double px = 0, py = 0, sum = 0;
    for (int k = 0; k < n; ++k)
    {
        px = px + 0.5;
        py = py + 0.25;
        sum = sum + (px * px + py * py) * 1e-12;
    }
    Compare(state, a.Finish(), "method.lua", n, sum);
}
BENCHMARK(BM_Method)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StrBuild(benchmark::State& state)
{
    Setup();
    const int32_t n = 200000;
    ByteCodeStrings strings({"item", ";", ""});
    enum
    {
        parts,
        i,
        text
    };
    ByteCodeAssembler a;
    // parts[i] = "item" + string(i) + ";"; then one join, and its length.
    For(a, i, 0, n,
        [&]
        {
            a.PushS(0).PushLocal(i).Call(Builtin("string"), 1).Bin(ADD, V, S).PushS(1).Bin(ADD, S, V);
            a.PushLocal(i).Conv(V, I).Pop(V, V, kLocal, VarRef(parts, true, true));
        });
    a.PushLocal(parts).PushS(2).Conv(S, V).Call(Builtin("string_join_ext"), 2).Pop(V, V, kLocal, VarRef(text));
    a.PushLocal(text).Call(Builtin("string_length"), 1).Ret(V);
    double expected = 0;
    for (int k = 0; k < n; ++k)
        expected += double(std::to_string(k).size() + 5);
    Compare(state, a.Finish(), "strbuild.lua", n, expected);
}
BENCHMARK(BM_StrBuild)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StrAppend(benchmark::State& state)
{
    Setup();
    const int32_t n = 50000;
    ByteCodeStrings strings({"", "x"});
    enum
    {
        text,
        i
    };
    ByteCodeAssembler a;
    a.PushS(0).Conv(S, V).Pop(V, V, kLocal, VarRef(text));
    For(a, i, 0, n, [&] { a.PushLocal(text).PushS(1).Bin(ADD, S, V).Pop(V, V, kLocal, VarRef(text)); });
    a.PushLocal(text).Call(Builtin("string_length"), 1).Ret(V);
    Compare(state, a.Finish(), "strappend.lua", n, n);
}
BENCHMARK(BM_StrAppend)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
