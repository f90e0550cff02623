// The byte-code VM side by side with two other script interpreters on the same
// work: the programs of the shared peers folder (fib, loop, array, method,
// strbuild, strappend) and the programs of Bench/peers (one program of every
// shape a game's scripts take: struct maths, allocation, sorting, strings,
// calls of every argument count, loops over locals, arrays, grids, globals
// and arrays of structs, integer steps, maths built-ins, flags and signs,
// the classic small benchmarks), each written here as byte code through the
// test assembler the way the compiler emits it. Each case runs the VM and
// starts "lua5.4" and "luajit -joff" on the peer's program with the same
// size, in turns (VM, lua, luajit, five rounds: a slower spell of the machine
// then falls on every side alike), best of five each, and reports the ratios:
//   x_lua    = VM time / lua5.4 time
//   x_luajit = VM time / luajit -joff time
//   vm_faults, vm_sys_ms, vm_waits = page faults, system time and blocking
//   waits of the VM's best run, on its thread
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
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Struct.h"
#include "Files/Runner/Binding.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawnp, so the peers run with this process's environment.
extern char** environ;

using namespace bc;

namespace
{
constexpr int kRounds = 5;
// Targets that the push and pop instructions carry to say where a variable lives. With kStackTop
// the owner is not named by the instruction but taken from the stack.
constexpr int16_t kLocal = -7;
constexpr int16_t kSelf = -1;
constexpr int16_t kStackTop = -9;
constexpr int16_t kArgument = -15;
constexpr uint32_t kLess = 1, kGreater = 6;

std::string PeersDir()
{
    // The environment variable wins over the folder set at build time, so another copy of the
    // peers can be tried without building again.
    if (const char* dir = std::getenv("ORVANE_PEERS_DIR")) return dir;
    return ORVANE_PEERS_DIR;
}

// A program of the project's own (Bench/peers) when it has one of that name,
// else the shared peers folder's.
std::string PeerProgram(const char* program)
{
    const std::string own = std::string(ORVANE_BENCH_PEERS_DIR) + "/" + program;
    if (access(own.c_str(), R_OK) == 0) return own;
    // Returned without a check: if the program is missing here too, the interpreter exits with an
    // error and the peer is reported as 0.
    return PeersDir() + "/" + program;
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
    // Output goes to /dev/null so that it neither mixes with the benchmark's report nor adds the
    // cost of a terminal. The peer's answer is therefore not read; only its exit status counts.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A signal or a non-zero exit counts as a failed run, like a failed spawn. This includes
    // status 127, by which some systems report that the program could not be started.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(start);
}

// The command line of a peer's program at size n.
std::vector<std::string> PeerCommand(const char* interpreter, bool joff, const char* program, int64_t n)
{
    std::vector<std::string> command{interpreter};
    // The option has to come before the program, since what follows the program are its own
    // arguments: luajit -joff fib.lua 30.
    if (joff) command.push_back("-joff");
    command.push_back(PeerProgram(program));
    command.push_back(std::to_string(n));
    return command;
}

// The best of the times so far; -1 stays once a run failed.
void KeepBest(double* best, double t, bool* failed)
{
    // The flag is needed because -1 in best also means that no run has been timed yet. Times of
    // 0.30, 0.28 and 0.31 give 0.28, while one failure among them gives -1 whatever the later runs
    // do.
    if (t < 0) *failed = true;
    if (*failed)
        *best = -1;
    else if (*best < 0 || t < *best)
        *best = t;
}

// Variable slots of the names in Setup, indexed by the enum below. Setup must have run before a
// program is assembled from them.
int32_t g_Slot[8];
// The order must match the names array in Setup. NAME_ entries are struct members; METHOD_ entries
// are the globals that hold the method values from which those members are filled.
enum Name
{
    NAME_X,
    NAME_Y,
    NAME_ADD,
    NAME_LEN2,
    METHOD_ADD,
    METHOD_LEN2,
};
// The lookup happens while a program is assembled, and the id goes into its call instruction, so
// no search by name falls in the timed run. The built-in must be registered by then.
int32_t Builtin(const char* name)
{
    int32_t id = -1;
    Function_Find(name, &id);
    return id;
}
// Arguments are addressed as variables whose ids follow the instance built-ins, so argument 0 is
// the count plus 2 and argument 3 the count plus 5.
int32_t Argument(int32_t k)
{
    return g_InstanceBuiltinCount + 2 + k;
}

// Brings up the parts of the engine that the programs use. Every case calls it first, and the
// static flag makes all calls after the first return at once, so the cases can run in any order or
// alone.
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
    // Supplies @@NewObject@@ and @@This@@, which the struct cases look up by name.
    JS_RegisterInternalFunctions();
    String_RegisterBuiltins();
    String_RegisterSearchBuiltins();
    Array_RegisterBuiltins();
    Math_RegisterMathBuiltins();
    // Has to cover the highest local id of any program. BM_NBody and BM_ElementKinds use the most,
    // ids 0 to 10.
    g_VariableCounts.maxLocals = 16;
    const char* names[] = {"x", "y", "add", "len2", "vec_add", "vec_len2"};
    for (int i = 0; i < 6; ++i)
        g_Slot[i] = Variable_GetSlot(names[i]);
}

// A method value of script index in a global, for the struct members.
void SetMethodGlobal(int32_t slot, int32_t scriptIndex)
{
    auto* method = new CScriptRef();
    // The script is taken by its index, so the scripts must be loaded before this is called.
    method->m_callScript = Script_Get(scriptIndex);
    RValue* global = g_pGlobal->GetSlot(slot);
    global->pObj = method;
    global->kind = VALUE_OBJECT;
    // Made a root of its own, so the method's life does not depend on the collector reaching it
    // through the global, whose fields are set by hand here.
    GC_AddToRootContainer(method);
}

// for (local i = from; i < count; i++) body
template <typename Body> void For(ByteCodeAssembler& a, int32_t i, int32_t from, int32_t count, Body body)
{
    // The test stands at the top, so a count not above from runs the body zero times. The body
    // must leave the stack as it found it, because the jump back does not tidy it.
    const auto top = a.NewLabel(), end = a.NewLabel();
    a.PushInt(from).Conv(I, V).Pop(V, V, kLocal, VarRef(i));
    a.Bind(top).PushLocal(i).PushInt(count).Set(kLess, I, V).Bf(end);
    body();
    a.PushLocal(i).PushI(1).Bin(ADD, I, V).Pop(V, V, kLocal, VarRef(i));
    a.B(top).Bind(end);
}

struct Outcome
{
    // Below zero means that no run has succeeded yet; Compare takes the first good run on that
    // sign.
    double seconds = -1;
    // Page faults and system time of the run on its own thread: fresh memory
    // shows here.
    int64_t faults = 0;
    double systemSeconds = 0;
    int64_t waits = 0; // the thread blocked (a lock, a page being made)
    RValue value;
    std::string error;
};

// One run of the VM.
Outcome RunVM(const std::vector<uint32_t>& words)
{
    Outcome outcome;
    rusage before{}, after{};
    // The counters are read outside the clock's span, so reading them is not timed. RUSAGE_THREAD
    // limits them to this thread, leaving out work done on others.
    getrusage(RUSAGE_THREAD, &before);
    const auto start = std::chrono::steady_clock::now();
    VMRun run = VMTest_Run(words);
    // Taken straight after the run, before the second getrusage.
    const double t = Seconds(start);
    getrusage(RUSAGE_THREAD, &after);
    outcome.faults = after.ru_minflt - before.ru_minflt + after.ru_majflt - before.ru_majflt;
    outcome.waits = after.ru_nvcsw - before.ru_nvcsw;
    // The microsecond part may be negative and still come out right: from 1.9 s to 2.1 s is 1 +
    // (100000 - 900000) * 1e-6 = 0.2 s.
    outcome.systemSeconds = double(after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                            double(after.ru_stime.tv_usec - before.ru_stime.tv_usec) * 1e-6;
    // A failed run keeps seconds at -1 and hands over only its message, which is what Compare
    // tests.
    if (run.Failed())
        outcome.error = run.error;
    else
    {
        outcome.seconds = t;
        outcome.value = run.value;
    }
    return outcome;
}

// A program may end with an integer or a real, depending on its operators, while the expected
// results are doubles. The two integer kinds are read from their own fields and the rest as a
// real.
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

// Runs a finished program against both peers and fills in the counters. The VM's result is checked
// against the value that the case worked out in C++, so a fast but wrong run is not reported as a
// time.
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
            // An error from the VM ends the case at once, before any peer is started in that
            // round.
            if (!run.error.empty())
            {
                state.SkipWithError(run.error.c_str());
                return;
            }
            // Only the fastest run is kept. The value it replaces is released first, and a slower
            // run's value is released on the spot.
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
        // The manual time is the best VM run alone, so the peers' runs do not count in the time
        // the library shows.
        state.SetIterationTime(vm.seconds);
    }
    // The allowed difference is relative, with a floor for small results: 0.001 for an expected
    // 1000000, but 1e-9 for an expected 0.
    if (std::fabs(Number(vm.value) - expected) > 1e-9 * std::fmax(1.0, std::fabs(expected)))
    {
        const std::string text = "wrong result " + std::to_string(Number(vm.value)) + ", expected " +
                                 std::to_string(expected);
        state.SkipWithError(text.c_str());
        return;
    }
    RValue_Free(&vm.value);
    state.counters["vm_ms"] = vm.seconds * 1e3;
    state.counters["vm_faults"] = double(vm.faults);
    state.counters["vm_sys_ms"] = vm.systemSeconds * 1e3;
    state.counters["vm_waits"] = double(vm.waits);
    state.counters["lua_ms"] = lua > 0 ? lua * 1e3 : 0;
    state.counters["luajit_ms"] = jit > 0 ? jit * 1e3 : 0;
    // Below 1 the VM is faster: 30 ms against 60 ms gives 0.5. A failed peer holds -1, so the test
    // turns it into 0 rather than a negative ratio.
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
    // The comparison is typed by its operands, right one first: an integer 2 against a value. Bf
    // jumps when it is false, so the return is skipped for 2 and above.
    f.PushVar(kArgument, VarRef(Argument(0))).PushI(2).Set(kLess, I, V).Bf(recurse);
    f.PushVar(kArgument, VarRef(Argument(0))).Ret(V);
    f.Bind(recurse);
    // SCRIPT_ID_BASE is script 0, the first one loaded, which is this function itself. The first
    // result stays on the stack while the second call runs.
    f.PushVar(kArgument, VarRef(Argument(0))).PushI(1).Bin(SUB, I, V).Call(SCRIPT_ID_BASE, 1);
    f.PushVar(kArgument, VarRef(Argument(0))).PushI(2).Bin(SUB, I, V).Call(SCRIPT_ID_BASE, 1);
    f.Bin(ADD, V, V).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{f.Finish(), 1}});
    ByteCodeAssembler a;
    a.PushInt(n).Conv(I, V).Call(SCRIPT_ID_BASE, 1).Ret(V);
    // Steps through the sequence with no recursion: after 30 steps x is fib(30) = 832040.
    double x = 0, y = 1;
    for (int i = 0; i < n; ++i)
    {
        const double t = x + y;
        x = y;
        y = t;
    }
    Compare(state, a.Finish(), "fib.lua", n, x);
}
// One iteration is enough because Compare repeats the runs itself. The cases that follow are
// registered in the same way.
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
            // Keeps x bounded. It grows by about 0.5 a turn, so the subtraction is reached only
            // about once in two thousand turns and the branch mostly goes one way.
            a.PushLocal(x).PushD(1000.0).Set(kGreater, D, V).Bf(skip);
            a.PushLocal(x).PushD(999.0).Bin(SUB, D, V).Pop(V, V, kLocal, VarRef(x));
            a.Bind(skip);
            a.PushLocal(acc).PushLocal(x).PushD(0.5).Bin(MUL, D, V).Bin(ADD, V, V).Pop(V, V, kLocal, VarRef(acc));
        });
    a.PushLocal(acc).Ret(V);
    // The same operations in the same order as the byte code, so that both sides round alike over
    // the five million turns.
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
            // The value lies below the index on the stack, and the index must be an integer, hence
            // the conversion before the pop.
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
    // The terms are multiples of 0.5 and the total is 249997500000, so the additions are exact and
    // rounding plays no part in the check.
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
    // The owner code is pushed first and tells the next push to take its owner from the stack. A
    // struct must therefore lie on top; it is replaced by the member's value.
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
        // The argument pushed just before is the struct whose member is read; self's own member
        // waits below it for the addition.
        PushMember(add, m);
        add.Bin(ADD, V, V).Pop(V, V, kSelf, VarRef(m));
    }
    // Returns self, as the peer's method does; the calling loop drops it again with PopZ.
    add.Call(Builtin("@@This@@"), 0).Ret(V);
    // len2(): return self.x * self.x + self.y * self.y
    ByteCodeAssembler len2;
    len2.PushVar(kSelf, VarRef(g_Slot[NAME_X])).PushVar(kSelf, VarRef(g_Slot[NAME_X])).Bin(MUL, V, V);
    len2.PushVar(kSelf, VarRef(g_Slot[NAME_Y])).PushVar(kSelf, VarRef(g_Slot[NAME_Y])).Bin(MUL, V, V);
    len2.Bin(ADD, V, V).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{add.Finish(), 1}, {len2.Finish(), 0}});
    // Indexes follow the order of the Load call: add is script 0 and len2 is script 1.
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
        // Pushed from the last member to the first, with each name above its value, so the
        // built-in finds "x", x, "y", y and so on as its arguments: 8 for 4 members. PushS numbers
        // refer to the string table above.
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
            // The factor keeps the sum small: p reaches (1000000, 500000), and the sum of its
            // squared lengths is scaled down to about 833000.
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
            // Each addition is typed by its operands, right one first: a value added to a string,
            // then a string added to the value that gave.
            a.PushS(0).PushLocal(i).Call(Builtin("string"), 1).Bin(ADD, V, S).PushS(1).Bin(ADD, S, V);
            a.PushLocal(i).Conv(V, I).Pop(V, V, kLocal, VarRef(parts, true, true));
        });
    // The separator is pushed last because it is the built-in's first argument; it is the empty
    // string, number 2 of the table.
    a.PushLocal(parts).PushS(2).Conv(S, V).Call(Builtin("string_join_ext"), 2).Pop(V, V, kLocal, VarRef(text));
    a.PushLocal(text).Call(Builtin("string_length"), 1).Ret(V);
    // Each part adds its digits plus 5, for "item" and ";": 123 gives "item123;", which is 8
    // characters. The total is 2088890.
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
    // The text is both operand and target. Were the whole text copied at each step, the 50000
    // steps would move about 1.25 billion characters, so this case shows how appending is handled.
    For(a, i, 0, n, [&] { a.PushLocal(text).PushS(1).Bin(ADD, S, V).Pop(V, V, kLocal, VarRef(text)); });
    a.PushLocal(text).Call(Builtin("string_length"), 1).Ret(V);
    Compare(state, a.Finish(), "strappend.lua", n, n);
}
BENCHMARK(BM_StrAppend)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// The broader suite: the programs of Bench/peers. A small typed writer keeps
// each program readable: it tracks the type of every item it pushed, so the
// operators get the typed forms the compiler gives them (a constant on the
// right makes mul.d.v, a value times a value mul.v.v).

constexpr int16_t kGlobal = -5;
// The codes that the Set instruction takes for its comparison; LT and GT equal kLess and kGreater
// above.
enum Relation : uint32_t
{
    LT = 1,
    LE = 2,
    EQ = 3,
    NE = 4,
    GE = 5,
    GT = 6,
};

// m_types mirrors the VM's stack while the program is written: pushing calls record a type, and
// consuming calls take types off in the same order as the instruction will. The calls must thus be
// made in the order of execution, and the stack must have the same shape wherever two paths meet.
class Program
{
  public:
    // Public for labels and for instructions that have no wrapper. What is written through it
    // directly is not recorded in m_types, so the caller has to keep the two in step.
    ByteCodeAssembler a;

    Program& Local(int32_t id) { return Push(a.PushLocal(id), V); }
    Program& Arg(int32_t k) { return Push(a.PushVar(kArgument, VarRef(Argument(k))), V); }
    Program& Global(int32_t slot) { return Push(a.PushGlobal(slot), V); }
    Program& Self(int32_t slot) { return Push(a.PushVar(kSelf, VarRef(slot)), V); }
    // A whole number as push.i when it fits the word, else push.i32; a real as push.d.
    Program& Int(int32_t v)
    {
        if (v >= -32768 && v <= 32767) return Push(a.PushI(int16_t(v)), I);
        return Push(a.PushInt(v), I);
    }
    Program& Real(double v) { return Push(a.PushD(v), D); }
    Program& Str(uint32_t index) { return Push(a.PushS(index), S); }
    Program& AsValue() { return Convert(V); }
    Program& AsIndex() { return Convert(I); }
    Program& Op(Binary op)
    {
        const uint32_t r = Take(), l = Take();
        a.Bin(op, r, l);
        return Push(a, l == V || r == V ? V : (l == D || r == D ? D : I));
    }
    Program& Cmp(Relation kind)
    {
        // The result is recorded as B, which Bf and Bt consume directly; AsValue is needed before
        // it can serve as a value.
        const uint32_t r = Take(), l = Take();
        a.Set(kind, r, l);
        return Push(a, B);
    }
    Program& Store(int32_t id) { return PopTo(kLocal, VarRef(id)); }
    Program& StoreGlobal(int32_t slot) { return PopTo(kGlobal, VarRef(slot)); }
    Program& StoreSelf(int32_t slot) { return PopTo(kSelf, VarRef(slot)); }
    // local[index] and global[index], the index on the stack.
    Program& Element(int32_t id, int16_t target = kLocal)
    {
        // The index's type is taken off before the push that reads the element. The array itself
        // is named by the id, so nothing else is consumed.
        AsIndex();
        Take();
        return Push(a.PushVar(target, VarRef(id, true, true)), V);
    }
    // local[index] = value, the value below the index on the stack.
    Program& StoreElement(int32_t id, int16_t target = kLocal)
    {
        // Used as Int(1).Local(i).StoreElement(g): the index comes off first, and PopTo then finds
        // the type of the value below it.
        AsIndex();
        Take();
        return PopTo(target, VarRef(id, true, true));
    }
    // struct.member, the struct on the stack.
    Program& Member(int32_t slot)
    {
        Take();
        a.PushE(kStackTop).PushVar(0, VarRef(slot, false));
        return Push(a, V);
    }
    // struct.member = value, the value below the struct on the stack.
    Program& StoreMember(int32_t slot)
    {
        Take();
        // Marks the struct on the stack as owner of the pop that follows, in the same way as
        // Member does for a push.
        a.PushE(kStackTop);
        return PopTo(0, VarRef(slot, false));
    }
    Program& Call(int32_t id, int32_t argc)
    {
        // Arguments are pushed last first, so argument 0 is on top. Their types are dropped
        // whatever they are, and the result is recorded as V.
        for (int32_t k = 0; k < argc; ++k)
            Take();
        return Push(a.Call(id, argc), V);
    }
    Program& Builtin(const char* name, int32_t argc) { return Call(::Builtin(name), argc); }
    // struct.method(args): the arguments, then the struct, on the stack.
    Program& CallMethod(int32_t slot, int32_t argc)
    {
        // One copy of the struct becomes self, and the other is turned into the method. Those raw
        // pushes are not recorded, so just argc + 1 types come off: the arguments and the struct.
        // With one argument that is two.
        a.Dup(V);
        a.PushE(kStackTop).PushVar(0, VarRef(slot, false));
        for (int32_t k = 0; k <= argc; ++k)
            Take();
        return Push(a.CallV(argc), V);
    }
    Program& Ret()
    {
        // Ret is emitted for a value, so an integer or real result is converted first.
        AsValue();
        Take();
        a.Ret(V);
        return *this;
    }
    Program& Drop()
    {
        // The pop has to name the type of what it discards, which is the type last recorded.
        a.PopZ(Take());
        return *this;
    }
    Program& Bf(ByteCodeAssembler::Label label)
    {
        Take();
        a.Bf(label);
        return *this;
    }
    Program& Bt(ByteCodeAssembler::Label label)
    {
        Take();
        a.Bt(label);
        return *this;
    }
    // a[i][j] of an array held in an element: the outer array, then each
    // index, on the stack; pushaf reads the element at the top index of the
    // array below it, pushac points at it for the next, popaf stores through
    // that pointer the value below it.
    Program& ElementOf() { return Nested(0xFFFE, 2, true); }
    Program& ElementPointer() { return Nested(0xFFFC, 2, true); }
    Program& StoreThroughPointer() { return Nested(0xFFFD, 3, false); }
    // for (local i = from; i < to; i += step) body, or down to to with a negative step.
    template <typename From, typename To, typename Body>
    Program& For(int32_t i, From from, To to, Body body, int32_t step = 1)
    {
        // to() is written inside the loop, so the limit is worked out again on each turn and may
        // be any expression. With a negative step the test becomes greater-than: from n - 1 to -1
        // still visits element 0.
        const auto top = a.NewLabel(), end = a.NewLabel();
        from();
        Store(i);
        a.Bind(top);
        Local(i);
        to();
        Cmp(step > 0 ? LT : GT).Bf(end);
        body();
        Local(i).Int(step).Op(ADD).Store(i);
        a.B(top).Bind(end);
        return *this;
    }
    template <typename Body> Program& For(int32_t i, int32_t from, int32_t to, Body body)
    {
        return For(i, [&] { Int(from); }, [&] { Int(to); }, body);
    }
    // while (test) body
    template <typename Test, typename Body> Program& While(Test test, Body body)
    {
        const auto top = a.NewLabel(), end = a.NewLabel();
        a.Bind(top);
        // The test receives the end label and branches there itself, so it can chain several
        // conditions and leave at the first that fails.
        test(end);
        body();
        a.B(top).Bind(end);
        return *this;
    }
    template <typename Body> Program& If(Body body)
    {
        // Consumes the condition on top of the stack. A body that ends in Ret works too, since the
        // code after the label is then reached only by the jump.
        const auto skip = a.NewLabel();
        Bf(skip);
        body();
        a.Bind(skip);
        return *this;
    }
    template <typename Then, typename Else> Program& IfElse(Then then, Else otherwise)
    {
        const auto no = a.NewLabel(), end = a.NewLabel();
        Bf(no);
        then();
        // Without this jump the first branch would run on into the second. m_types sees both
        // bodies one after the other, so each must leave the stack as it found it.
        a.B(end).Bind(no);
        otherwise();
        a.Bind(end);
        return *this;
    }
    std::vector<uint32_t> Finish() const { return a.Finish(); }

  private:
    Program& Nested(uint16_t subop, int32_t items, bool pushes)
    {
        // The top item is the index and is converted first. The count of items includes it: two
        // for the array and index, three when a value to store lies below the pointer and index.
        AsIndex();
        for (int32_t k = 0; k < items; ++k)
            Take();
        a.Ext(subop);
        return pushes ? Push(a, V) : *this;
    }
    // The assembler parameter is there only for its argument: evaluating it emits the instruction,
    // and the type is recorded afterwards.
    Program& Push(ByteCodeAssembler&, uint32_t type)
    {
        m_types.push_back(type);
        return *this;
    }
    uint32_t Take()
    {
        // An empty record is read as V, so taking a type is defined even when nothing was
        // recorded.
        const uint32_t type = m_types.empty() ? V : m_types.back();
        if (!m_types.empty()) m_types.pop_back();
        return type;
    }
    Program& Convert(uint32_t to)
    {
        const uint32_t from = Take();
        // No instruction is emitted when the type already fits, so asking for a conversion twice
        // costs nothing in the program.
        if (from != to) a.Conv(from, to);
        return Push(a, to);
    }
    Program& PopTo(int16_t target, uint32_t ref)
    {
        const uint32_t type = Take();
        a.Pop(V, type, target, ref);
        return *this;
    }
    std::vector<uint32_t> m_types;
};

int32_t Slot(const char* name)
{
    return Variable_GetSlot(name);
}

// A struct of the named members: the values are pushed by value(k), in
// reverse as @@NewObject@@ takes them. The names are strings 0.. of the table.
template <typename Value> void NewStruct(Program& p, int32_t members, Value value)
{
    // For two members the stack receives value 1, name 1, value 0, name 0. The call thus sees name
    // 0 as its first argument. The case's string table must begin with the member names in this
    // order.
    for (int32_t k = members - 1; k >= 0; --k)
    {
        value(k);
        p.AsValue();
        p.Str(uint32_t(k)).AsValue();
    }
    p.Builtin("@@NewObject@@", 2 * members);
}

void BM_NBody(benchmark::State& state)
{
    Setup();
    const int32_t n = 8000;
    ByteCodeStrings strings({"x", "y", "vx", "vy", "m"});
    const int32_t x = Slot("x"), y = Slot("y"), vx = Slot("vx"), vy = Slot("vy"), m = Slot("m");
    enum
    {
        bodies,
        s,
        i,
        j,
        b,
        c,
        dx,
        dy,
        d2,
        mag,
        e
    };
    const double dt = 0.01;
    Program p;
    p.For(i, 0, 5,
          [&]
          {
              // Factors that give the five bodies different starts: each member is i times its
              // factor, with y lowered and m raised by 1. Body 2 gets x 3, y 0, vx 0.2, vy -0.1
              // and m 1.5.
              const double k[] = {1.5, 0.5, 0.1, -0.05, 0.25};
              NewStruct(p, 5,
                        [&](int32_t member)
                        {
                            p.Local(i).Real(k[member]).Op(MUL);
                            // These tests run while the program is written, so the byte code holds
                            // only the instructions of the member concerned.
                            if (member == 1) p.Int(1).Op(SUB);
                            if (member == 4) p.Int(1).Op(ADD);
                        });
              p.Local(i).StoreElement(bodies);
          });
    // a.f = a.f op (l * r.g * mag), with a and r locals holding structs.
    auto pull = [&](int32_t to, int32_t field, Binary op, int32_t l, int32_t from)
    {
        // For pull(b, vx, SUB, dx, c) this writes b.vx = b.vx - dx * c.m * mag. The struct is
        // pushed again afterwards because StoreMember needs it above the new value.
        p.Local(to).Member(field).Local(l).Local(from).Member(m).Op(MUL).Local(mag).Op(MUL).Op(op);
        p.Local(to).StoreMember(field);
    };
    p.For(s, 0, n,
          [&]
          {
              p.For(i, 0, 5,
                    [&]
                    {
                        p.Local(i).Element(bodies).Store(b);
                        // Starting at i + 1 handles each pair once, 10 pairs for 5 bodies; both
                        // bodies of the pair are updated in the same turn.
                        p.For(
                            j, [&] { p.Local(i).Int(1).Op(ADD); }, [&] { p.Int(5); },
                            [&]
                            {
                                p.Local(j).Element(bodies).Store(c);
                                p.Local(b).Member(x).Local(c).Member(x).Op(SUB).Store(dx);
                                p.Local(b).Member(y).Local(c).Member(y).Op(SUB).Store(dy);
                                p.Local(dx).Local(dx).Op(MUL).Local(dy).Local(dy).Op(MUL).Op(ADD);
                                // The added 0.01 keeps the divisor above zero even if two bodies
                                // meet.
                                p.Real(0.01).Op(ADD).Store(d2);
                                p.Real(dt).Local(d2).Local(d2).Builtin("sqrt", 1).Op(MUL).Op(DIV).Store(mag);
                                pull(b, vx, SUB, dx, c);
                                pull(b, vy, SUB, dy, c);
                                pull(c, vx, ADD, dx, b);
                                pull(c, vy, ADD, dy, b);
                            });
                    });
              // Positions move only after all pairs have changed the velocities, so the forces of
              // one step are based on the same positions.
              p.For(i, 0, 5,
                    [&]
                    {
                        p.Local(i).Element(bodies).Store(b);
                        for (auto [pos, vel] : {std::pair{x, vx}, std::pair{y, vy}})
                        {
                            p.Local(b).Member(pos).Real(dt).Local(b).Member(vel).Op(MUL).Op(ADD);
                            p.Local(b).StoreMember(pos);
                        }
                    });
          });
    p.Int(0).Store(e);
    p.For(i, 0, 5,
          [&]
          {
              p.Local(e).Local(i).Element(bodies).Member(x).Op(ADD);
              p.Local(i).Element(bodies).Member(y).Op(ADD).Store(e);
          });
    p.Local(e).Ret();

    struct Body
    {
        double x, y, vx, vy, m;
    } body[5];
    // The same start values and order of operations as the byte code, because rounding differences
    // could grow over 8000 steps.
    for (int k = 0; k < 5; ++k)
        body[k] = {k * 1.5, k * 0.5 - 1, k * 0.1, k * -0.05, k * 0.25 + 1};
    for (int step = 0; step < n; ++step)
    {
        for (int k = 0; k < 5; ++k)
            for (int l = k + 1; l < 5; ++l)
            {
                Body& u = body[k];
                Body& w = body[l];
                const double ddx = u.x - w.x, ddy = u.y - w.y;
                const double dd2 = ddx * ddx + ddy * ddy + 0.01;
                const double mg = dt / (dd2 * std::sqrt(dd2));
                u.vx = u.vx - ddx * w.m * mg;
                u.vy = u.vy - ddy * w.m * mg;
                w.vx = w.vx + ddx * u.m * mg;
                w.vy = w.vy + ddy * u.m * mg;
            }
        for (Body& u : body)
        {
            u.x = u.x + dt * u.vx;
            u.y = u.y + dt * u.vy;
        }
    }
    double expected = 0;
    for (const Body& u : body)
        expected = expected + u.x + u.y;
    Compare(state, p.Finish(), "nbody.lua", n, expected);
}
BENCHMARK(BM_NBody)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BinaryTrees(benchmark::State& state)
{
    Setup();
    const int32_t n = 10, depth = 12;
    ByteCodeStrings strings({"l", "r"});
    const int32_t l = Slot("l"), r = Slot("r");
    // make(d): a leaf {l: 0, r: 0} at depth 0, else {l: make(d - 1), r: make(d - 1)}
    Program make;
    // A leaf holds plain zeros and no structs, so a walk cannot tell from the node that it has
    // ended; check therefore carries the depth along.
    make.Arg(0).Int(0).Cmp(EQ).If([&] { NewStruct(make, 2, [&](int32_t) { make.Int(0); }); make.Ret(); });
    NewStruct(make, 2, [&](int32_t) { make.Arg(0).Int(1).Op(SUB).Call(SCRIPT_ID_BASE, 1); });
    make.Ret();
    // check(t, d): 1 at depth 0, else 1 + check(t.l, d - 1) + check(t.r, d - 1)
    Program check;
    check.Arg(1).Int(0).Cmp(EQ).If([&] { check.Int(1).Ret(); });
    check.Int(1);
    for (int32_t side : {l, r})
    {
        // The reduced depth goes in first and the child last, which makes the child argument 0.
        // The running sum stays below them until the addition.
        check.Arg(1).Int(1).Op(SUB).Arg(0).Member(side).Call(SCRIPT_ID_BASE + 1, 2);
        check.Op(ADD);
    }
    check.Ret();
    AssembledScripts scripts;
    scripts.Load({{make.Finish(), 1}, {check.Finish(), 2}});
    enum
    {
        total,
        i
    };
    Program p;
    p.Int(0).Store(total);
    p.For(i, 0, n,
          [&]
          {
              // The first depth waits on the stack as the second argument of check, while the
              // other is consumed by make, whose tree then becomes check's first argument. No
              // variable holds the tree, so it can be released after the walk.
              p.Local(total).Int(depth).AsValue().Int(depth).AsValue().Call(SCRIPT_ID_BASE, 1);
              p.Call(SCRIPT_ID_BASE + 1, 2).Op(ADD).Store(total);
          });
    p.Local(total).Ret();
    // Each node counts 1, and a tree of depth 12 has 2^13 - 1 = 8191 nodes, so ten trees give
    // 81910.
    Compare(state, p.Finish(), "bintrees.lua", n, double(n) * ((1 << (depth + 1)) - 1));
}
BENCHMARK(BM_BinaryTrees)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_InsertionSort(benchmark::State& state)
{
    Setup();
    const int32_t n = 2000;
    enum
    {
        arr,
        x,
        i,
        j,
        v
    };
    Program p;
    p.Real(1.0).Store(x);
    p.For(i, 0, n,
          [&]
          {
              // x starts as a real, so the product, up to about 3.6e13, does not overflow 32 bits
              // and is still exact in a double. The first two values are 16807 and 282475249.
              p.Local(x).Int(16807).Op(MUL).Int(2147483647).Op(MOD).Store(x);
              p.Local(x).Local(i).StoreElement(arr);
          });
    p.For(i, 1, n,
          [&]
          {
              p.Local(i).Element(arr).Store(v);
              p.Local(i).Int(1).Op(SUB).Store(j);
              p.While(
                  [&](ByteCodeAssembler::Label end)
                  {
                      // Must come before the element test: once j is -1 this leaves the loop
                      // before arr[j] is read.
                      p.Local(j).Int(0).Cmp(GE).Bf(end);
                      p.Local(j).Element(arr).Local(v).Cmp(GT).Bf(end);
                  },
                  [&]
                  {
                      p.Local(j).Element(arr).Local(j).Int(1).Op(ADD).StoreElement(arr);
                      p.Local(j).Int(1).Op(SUB).Store(j);
                  });
              p.Local(v).Local(j).Int(1).Op(ADD).StoreElement(arr);
          });
    // The result combines the smallest element, number 999 of the sorted 2000 and the largest, so
    // an order that is wrong at these places shows.
    p.Int(0).Element(arr).Int(n / 2 - 1).Element(arr).Op(ADD).Int(n - 1).Element(arr).Op(ADD).Ret();
    std::vector<double> sorted(n);
    double sx = 1.0;
    for (double& e : sorted)
        e = sx = std::fmod(sx * 16807, 2147483647.0);
    // The check sorts by another method than the program does, so the two agree only on the order
    // itself.
    std::sort(sorted.begin(), sorted.end());
    Compare(state, p.Finish(), "isort.lua", n, sorted[0] + sorted[n / 2 - 1] + sorted[n - 1]);
}
BENCHMARK(BM_InsertionSort)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Strings(benchmark::State& state)
{
    Setup();
    const int32_t n = 100000;
    ByteCodeStrings strings({"item", "item777", "7"});
    enum
    {
        total,
        hits,
        i,
        s
    };
    Program p;
    p.Int(0).Store(total).Int(0).Store(hits);
    p.For(i, 1, n + 1,
          [&]
          {
              p.Str(0).Local(i).Builtin("string", 1).Op(ADD).Store(s);
              p.Local(total).Local(s).Builtin("string_length", 1).Op(ADD);
              // Position 2 of "item" is 't', so this adds 116 each time; the C++ check below adds
              // the same character.
              p.Int(2).AsValue().Local(s).Builtin("string_byte_at", 2).Op(ADD).Store(total);
              p.Local(s).Str(1).Cmp(EQ).If([&] { p.Local(hits).Int(1).Op(ADD).Store(hits); });
              p.Local(total).Local(s).Str(2).AsValue().Builtin("string_pos", 2).Op(ADD).Store(total);
          });
    p.Local(total).Local(hits).Op(ADD).Ret();
    double expected = 0;
    for (int k = 1; k <= n; ++k)
    {
        const std::string text = "item" + std::to_string(k);
        expected += double(text.size() + 't');
        if (text == "item777") expected += 1;
        // find counts from 0 and string_pos from 1, hence the added 1; a text without a '7' adds
        // nothing. For "item17" the sum is length 6, 't' 116 and position 6, which makes 128.
        const size_t at = text.find('7');
        if (at != std::string::npos) expected += double(at + 1);
    }
    Compare(state, p.Finish(), "strings.lua", n, expected);
}
BENCHMARK(BM_Strings)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int TakOf(int x, int y, int z)
{
    // The plain C++ form of the script, used only to work out the expected value.
    return y >= x ? z : TakOf(TakOf(x - 1, y, z), TakOf(y - 1, z, x), TakOf(z - 1, x, y));
}

void BM_Tak(benchmark::State& state)
{
    Setup();
    const int32_t n = 21;
    // tak(x, y, z): z when y >= x, else tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
    Program tak;
    tak.Arg(1).Arg(0).Cmp(GE).If([&] { tak.Arg(2).Ret(); });
    // The arguments of the inner call that gives the outer call's argument k.
    const int32_t calls[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    // The inner calls are made from the third to the first, so their results lie on the stack in
    // the order the outer call needs, argument 0 on top. Row {1, 2, 0} stands for tak(y - 1, z,
    // x).
    for (int32_t k = 2; k >= 0; --k)
    {
        tak.Arg(calls[k][2]).Arg(calls[k][1]).Arg(calls[k][0]).Int(1).Op(SUB);
        tak.Call(SCRIPT_ID_BASE, 3);
    }
    tak.Call(SCRIPT_ID_BASE, 3).Ret();
    AssembledScripts scripts;
    scripts.Load({{tak.Finish(), 3}});
    Program p;
    // Pushed in reverse, so this is tak(21, 16, 8).
    p.Int(8).AsValue().Int(16).AsValue().Int(n).AsValue().Call(SCRIPT_ID_BASE, 3).Ret();
    Compare(state, p.Finish(), "tak.lua", n, TakOf(n, 16, 8));
}
BENCHMARK(BM_Tak)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Calls(benchmark::State& state)
{
    Setup();
    const int32_t n = 300000;
    // f0() = 1, f1(a) = a, f2(a, b) = a + b, f3(a, b, c) = a + b - c, f4(a, b, c, d) = a + b - c + d
    Program f[5];
    f[0].Int(1).Ret();
    f[1].Arg(0).Ret();
    f[2].Arg(0).Arg(1).Op(ADD).Ret();
    f[3].Arg(0).Arg(1).Op(ADD).Arg(2).Op(SUB).Ret();
    f[4].Arg(0).Arg(1).Op(ADD).Arg(2).Op(SUB).Arg(3).Op(ADD).Ret();
    AssembledScripts scripts;
    scripts.Load({{f[0].Finish(), 0}, {f[1].Finish(), 1}, {f[2].Finish(), 2}, {f[3].Finish(), 3}, {f[4].Finish(), 4}});
    enum
    {
        s,
        i
    };
    Program p;
    p.Int(0).Store(s);
    p.For(i, 1, n + 1,
          [&]
          {
              p.Local(s);
              // One call of each argument count per turn. The script index equals the count, as
              // the scripts are loaded in that order, and the running sum stays below the
              // arguments.
              for (int32_t argc = 0; argc <= 4; ++argc)
              {
                  // The arguments i, 1, 2, 3, pushed last first.
                  for (int32_t k = argc - 1; k >= 1; --k)
                      p.Int(k).AsValue();
                  if (argc > 0) p.Local(i);
                  p.Call(SCRIPT_ID_BASE + argc, argc).Op(ADD);
              }
              p.Store(s);
          });
    p.Local(s).Ret();
    // One turn adds 1 + k + (k + 1) + (k - 1) + (k + 2) = 4k + 3, which is 7 for the first.
    double expected = 0;
    for (double k = 1; k <= n; ++k)
        expected = expected + 1 + k + (k + 1) + (k + 1 - 2) + (k + 1 - 2 + 3);
    Compare(state, p.Finish(), "calls.lua", n, expected);
}
BENCHMARK(BM_Calls)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Collatz(benchmark::State& state)
{
    Setup();
    const int32_t n = 10000;
    enum
    {
        total,
        i,
        x
    };
    Program p;
    p.Int(0).Store(total);
    p.For(i, 1, n + 1,
          [&]
          {
              p.Local(i).Store(x);
              // A start of 1 does no steps. A start of 6 takes eight: 3, 10, 5, 16, 8, 4, 2, 1.
              p.While([&](ByteCodeAssembler::Label end) { p.Local(x).Int(1).Cmp(NE).Bf(end); },
                      [&]
                      {
                          p.Local(x).Int(2).Op(MOD).Int(0).Cmp(EQ);
                          // The division is reached only for even x, so its result is still a
                          // whole number and the next remainder test holds.
                          p.IfElse([&] { p.Local(x).Int(2).Op(DIV).Store(x); },
                                   [&] { p.Int(3).Local(x).Op(MUL).Int(1).Op(ADD).Store(x); });
                          p.Local(total).Int(1).Op(ADD).Store(total);
                      });
          });
    p.Local(total).Ret();
    double expected = 0;
    for (int64_t k = 1; k <= n; ++k)
        for (int64_t c = k; c != 1; c = c % 2 == 0 ? c / 2 : 3 * c + 1)
            ++expected;
    Compare(state, p.Finish(), "collatz.lua", n, expected);
}
BENCHMARK(BM_Collatz)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// a[i] = i * 0.5 for every i, then rounds times total += term(i) over the
// array, forwards or backwards.
template <typename Term>
void SumCase(benchmark::State& state, const char* program, bool backwards, double factor, Term term)
{
    Setup();
    const int32_t n = 50000, rounds = 100;
    enum
    {
        arr,
        total,
        i,
        r,
        k
    };
    Program p;
    p.For(i, 0, n, [&] { p.Local(i).Real(0.5).Op(MUL).Local(i).StoreElement(arr); });
    // Stored in both variants so that they differ only in the loop; the backwards term does not
    // read it.
    p.Real(factor).Store(k);
    p.Real(0.0).Store(total);
    p.For(r, 0, rounds,
          [&]
          {
              auto body = [&]
              {
                  p.Local(total);
                  term(p, arr, i, k);
                  p.Op(ADD).Store(total);
              };
              // Decided while the program is written, so the byte code contains just one of the
              // two loops and no test for the direction.
              if (backwards)
                  p.For(i, [&] { p.Int(n - 1); }, [&] { p.Int(-1); }, body, -1);
              else
                  p.For(i, 0, n, body);
          });
    p.Local(total).Ret();
    // The factor is left out backwards because that term does not apply it. Terms are multiples of
    // 0.25, so the order of adding does not change the sum: 62498750000 backwards, 93748125000
    // scaled.
    double expected = 0;
    for (int round = 0; round < rounds; ++round)
        for (int e = 0; e < n; ++e)
            expected += backwards ? (n - 1 - e) * 0.5 : e * 0.5 * factor;
    Compare(state, p.Finish(), program, n, expected);
}

void BM_SumBackwards(benchmark::State& state)
{
    SumCase(state, "sumback.lua", true, 1.0, [](Program& p, int32_t arr, int32_t i, int32_t) { p.Local(i).Element(arr); });
}
BENCHMARK(BM_SumBackwards)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SumScaled(benchmark::State& state)
{
    SumCase(state, "sumscaled.lua", false, 1.5,
            [](Program& p, int32_t arr, int32_t i, int32_t k) { p.Local(i).Element(arr).Local(k).Op(MUL); });
}
BENCHMARK(BM_SumScaled)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FiveLocals(benchmark::State& state)
{
    Setup();
    const int32_t n = 1000000;
    enum
    {
        a,
        b,
        c,
        d,
        e,
        i
    };
    Program p;
    p.Real(1.0).Store(a).Real(2.0).Store(b).Real(3.0).Store(c).Real(4.0).Store(d).Real(0.0).Store(e);
    p.For(i, 0, n,
          [&]
          {
              // Each line uses what the lines before it just stored, so the C++ check below has to
              // keep the same order.
              p.Local(a).Local(b).Real(0.5).Op(MUL).Op(ADD).Store(a);
              p.Local(b).Local(c).Real(0.25).Op(MUL).Op(SUB).Int(1).Op(ADD).Store(b);
              p.Local(c).Local(d).Op(ADD).Real(0.5).Op(MUL).Store(c);
              p.Local(d).Real(0.999).Op(MUL).Local(e).Op(ADD).Store(d);
              p.Local(e).Int(1).Op(ADD).Store(e);
              // e counts up to 100 and falls back to 0 on reaching 101, so this branch is taken
              // once in 101 turns.
              p.Local(e).Int(100).Cmp(GT).If([&] { p.Int(0).Store(e); });
          });
    p.Local(a).Local(b).Op(ADD).Local(c).Op(ADD).Local(d).Op(ADD).Local(e).Op(ADD).Ret();
    double va = 1, vb = 2, vc = 3, vd = 4, ve = 0;
    for (int k = 0; k < n; ++k)
    {
        va = va + vb * 0.5;
        vb = vb - vc * 0.25 + 1;
        vc = (vc + vd) * 0.5;
        vd = vd * 0.999 + ve;
        ve = ve + 1;
        if (ve > 100) ve = 0;
    }
    Compare(state, p.Finish(), "locals5.lua", n, va + vb + vc + vd + ve);
}
BENCHMARK(BM_FiveLocals)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Sieve(benchmark::State& state)
{
    Setup();
    const int32_t n = 100000;
    enum
    {
        flags,
        count,
        r,
        i,
        k
    };
    Program p;
    p.For(r, 0, 5,
          [&]
          {
              // Each round starts from an empty array, so the fill that follows includes the
              // growth of the array. Only elements 1 to n are written.
              p.Int(0).AsValue().Builtin("array_create", 1).Store(flags);
              p.For(i, 1, n + 1, [&] { p.Int(1).Local(i).StoreElement(flags); });
              p.Int(0).Store(count);
              p.For(i, 2, n + 1,
                    [&]
                    {
                        p.Local(i).Element(flags).Int(0).Cmp(NE);
                        p.If(
                            [&]
                            {
                                p.Local(count).Int(1).Op(ADD).Store(count);
                                // The loop is written by hand because its step is the variable i
                                // and its limit is inclusive, while For takes a constant step and
                                // stops before its limit.
                                const auto top = p.a.NewLabel(), end = p.a.NewLabel();
                                p.Local(i).Local(i).Op(ADD).Store(k);
                                p.a.Bind(top);
                                p.Local(k).Int(n).Cmp(LE).Bf(end);
                                p.Int(0).Local(k).StoreElement(flags);
                                p.Local(k).Local(i).Op(ADD).Store(k);
                                p.a.B(top).Bind(end);
                            });
                    });
          });
    // count is cleared in each round, so the result is that of the last one: the 9592 primes up to
    // 100000.
    p.Local(count).Ret();
    std::vector<bool> sieve(n + 1, true);
    double expected = 0;
    for (int k = 2; k <= n; ++k)
        if (sieve[k])
        {
            ++expected;
            for (int q = k + k; q <= n; q += k)
                sieve[q] = false;
        }
    Compare(state, p.Finish(), "sieve.lua", n, expected);
}
BENCHMARK(BM_Sieve)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// An array filled one element past its end from empty, 1-4 M elements: what
// growth costs per element (moves of the items, zeroing, the collector's
// share), beside a Lua table filled the same way.
void BM_ArrayGrow(benchmark::State& state)
{
    Setup();
    const int32_t n = int32_t(state.range(0));
    enum
    {
        arr,
        i
    };
    Program p;
    p.Int(0).AsValue().Builtin("array_create", 1).Store(arr);
    p.For(i, 0, n, [&] { p.Local(i).Local(i).StoreElement(arr); });
    // Adds the last element and the length, so a lost item or a wrong length shows. For a million
    // elements that is 999999 + 1000000 = 1999999.
    p.Int(n - 1).Element(arr).Local(arr).Builtin("array_length", 1).Op(ADD).Ret();
    Compare(state, p.Finish(), "growarray.lua", n, double(n - 1) + n);
}
BENCHMARK(BM_ArrayGrow)
    ->Arg(1000000)
    ->Arg(2000000)
    ->Arg(4000000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Queens(benchmark::State& state)
{
    Setup();
    const int32_t n = 50, size = 8;
    const int32_t cols = Slot("queens_cols"), d1 = Slot("queens_d1"), d2 = Slot("queens_d2");
    // place(row): the count of ways to fill the rows from row on.
    enum
    {
        count,
        c
    };
    Program place;
    // Reaching row 8 means that all rows are filled, which counts as one solution.
    place.Arg(0).Int(size).Cmp(EQ).If([&] { place.Int(1).Ret(); });
    place.Int(0).Store(count);
    auto columns = [&] { place.Local(c); };
    auto rising = [&] { place.Arg(0).Local(c).Op(ADD); };
    // Row minus column runs from -7 to 7; adding 7 turns it into an index from 0 to 14. The rising
    // diagonal, row plus column, has the same range, and both fit the 16 elements created for
    // them.
    auto falling = [&] { place.Arg(0).Local(c).Op(SUB).Int(size - 1).Op(ADD); };
    auto mark = [&](int32_t value)
    {
        // Each value is pushed before its index, so a chain ends by pushing the value for the next
        // array.
        place.Int(value).AsValue();
        columns();
        place.StoreElement(cols, kGlobal).Int(value).AsValue();
        rising();
        place.StoreElement(d1, kGlobal).Int(value).AsValue();
        falling();
        place.StoreElement(d2, kGlobal);
    };
    place.For(c, 0, size,
              [&]
              {
                  const auto skip = place.a.NewLabel();
                  columns();
                  place.Element(cols, kGlobal).Int(0).Cmp(EQ).Bf(skip);
                  rising();
                  place.Element(d1, kGlobal).Int(0).Cmp(EQ).Bf(skip);
                  falling();
                  place.Element(d2, kGlobal).Int(0).Cmp(EQ).Bf(skip);
                  mark(1);
                  // The marks are set only for the time of this call. Clearing them again
                  // afterwards lets the next column be tried on the same three arrays.
                  place.Local(count).Arg(0).Int(1).Op(ADD).Call(SCRIPT_ID_BASE, 1).Op(ADD).Store(count);
                  mark(0);
                  place.a.Bind(skip);
              });
    place.Local(count).Ret();
    AssembledScripts scripts;
    // The second argument matches the two locals that the script uses, count and c.
    scripts.Load({{place.Finish(), 1}}, 2);
    enum
    {
        total,
        k,
        i
    };
    Program p;
    p.Int(0).Store(total);
    p.For(k, 0, n,
          [&]
          {
              for (int32_t array : {cols, d1, d2})
                  p.Int(2 * size).AsValue().Builtin("array_create", 1).StoreGlobal(array);
              p.Local(total).Int(0).AsValue().Call(SCRIPT_ID_BASE, 1).Op(ADD).Store(total);
          });
    p.Local(total).Ret();
    // The board of 8 has 92 solutions, and 50 runs give 4600.
    Compare(state, p.Finish(), "queens.lua", n, 92.0 * n);
}
BENCHMARK(BM_Queens)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Towers(benchmark::State& state)
{
    Setup();
    const int32_t n = 19;
    const int32_t pegs = Slot("towers_pegs");
    // move(n, from, to, via): moves n discs, keeps the pegs' counts; the count of moves.
    enum
    {
        moved
    };
    Program move;
    move.Arg(0).Int(0).Cmp(EQ).If([&] { move.Int(0).Ret(); });
    // The order on the stack makes this move(n - 1, from, via, to): the smaller tower goes to the
    // spare peg, so that the largest disc is free to move.
    move.Arg(2).Arg(3).Arg(1).Arg(0).Int(1).Op(SUB).Call(SCRIPT_ID_BASE, 4).Store(moved);
    move.Arg(1).Element(pegs, kGlobal).Int(1).Op(SUB).Arg(1).StoreElement(pegs, kGlobal);
    move.Arg(2).Element(pegs, kGlobal).Int(1).Op(ADD).Arg(2).StoreElement(pegs, kGlobal);
    move.Local(moved).Int(1).Op(ADD);
    // This is move(n - 1, via, to, from), which puts the smaller tower on top of the disc just
    // moved. The result is both calls' moves plus 1.
    move.Arg(1).Arg(2).Arg(3).Arg(0).Int(1).Op(SUB).Call(SCRIPT_ID_BASE, 4).Op(ADD).Ret();
    AssembledScripts scripts;
    scripts.Load({{move.Finish(), 4}}, 1);
    Program p;
    p.Int(4).AsValue().Builtin("array_create", 1).StoreGlobal(pegs);
    // Pegs are numbered 1 to 3, so element 0 of the four is left alone; all 19 discs start on peg
    // 1.
    p.Int(n).AsValue().Int(1).StoreElement(pegs, kGlobal);
    p.Int(2).AsValue().Int(3).AsValue().Int(1).AsValue().Int(n).AsValue().Call(SCRIPT_ID_BASE, 4);
    // Adding the target peg's count checks the bookkeeping as well as the moves: 524287 + 19 =
    // 524306.
    p.Int(3).Element(pegs, kGlobal).Op(ADD).Ret();
    Compare(state, p.Finish(), "towers.lua", n, double((1 << n) - 1 + n));
}
BENCHMARK(BM_Towers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Permute(benchmark::State& state)
{
    Setup();
    const int32_t n = 50;
    const int32_t items = Slot("permute_items"), count = Slot("permute_count");
    // swap(i, j) of two items.
    enum
    {
        t
    };
    Program swap;
    // The first item is saved in a local before it is overwritten by the second.
    swap.Arg(0).Element(items, kGlobal).Store(t);
    swap.Arg(1).Element(items, kGlobal).Arg(0).StoreElement(items, kGlobal);
    swap.Local(t).Arg(1).StoreElement(items, kGlobal);
    swap.Int(0).Ret();
    // permute(n): counts itself, then every order of items 1 .. n.
    enum
    {
        k
    };
    Program permute;
    permute.Global(count).Int(1).Op(ADD).StoreGlobal(count);
    permute.Arg(0).Int(1).Cmp(NE).If(
        [&]
        {
            // The first order leaves the last item in place. The results of these calls carry
            // nothing, so they are dropped to keep the stack level.
            permute.Arg(0).Int(1).Op(SUB).Call(SCRIPT_ID_BASE + 1, 1).Drop();
            permute.For(
                k, [&] { permute.Arg(0).Int(1).Op(SUB); }, [&] { permute.Int(0); },
                [&]
                {
                    permute.Local(k).Arg(0).Call(SCRIPT_ID_BASE, 2).Drop();
                    permute.Arg(0).Int(1).Op(SUB).Call(SCRIPT_ID_BASE + 1, 1).Drop();
                    // Undoes the swap made before the call, so each turn of the loop starts from
                    // the same arrangement.
                    permute.Local(k).Arg(0).Call(SCRIPT_ID_BASE, 2).Drop();
                },
                -1);
        });
    permute.Int(0).Ret();
    AssembledScripts scripts;
    scripts.Load({{swap.Finish(), 2}, {permute.Finish(), 1}}, 1);
    enum
    {
        r,
        i
    };
    Program p;
    p.Int(0).StoreGlobal(count);
    p.Int(8).AsValue().Builtin("array_create", 1).StoreGlobal(items);
    p.For(r, 0, n,
          [&]
          {
              p.For(i, 1, 8, [&] { p.Local(i).Int(1).Op(SUB).Local(i).StoreElement(items, kGlobal); });
              p.Int(7).AsValue().Call(SCRIPT_ID_BASE + 1, 1).Drop();
          });
    p.Global(count).Ret();
    // The calls follow c(1) = 1 and c(n) = 1 + n * c(n - 1), giving 3, 10, 41, 206, 1237 and, for
    // 7 items, 8660.
    Compare(state, p.Finish(), "permute.lua", n, 8660.0 * n);
}
BENCHMARK(BM_Permute)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Mandelbrot(benchmark::State& state)
{
    Setup();
    const int32_t n = 150;
    enum
    {
        count,
        y,
        x,
        ci,
        cr,
        zr,
        zi,
        k,
        t
    };
    Program p;
    p.Int(0).Store(count);
    p.For(y, 0, n,
          [&]
          {
              p.Real(2.0).Local(y).Op(MUL).Int(n).Op(DIV).Real(1.0).Op(SUB).Store(ci);
              p.For(x, 0, n,
                    [&]
                    {
                        p.Real(2.0).Local(x).Op(MUL).Int(n).Op(DIV).Real(1.5).Op(SUB).Store(cr);
                        p.Real(0.0).Store(zr).Real(0.0).Store(zi).Int(0).Store(k);
                        p.While(
                            [&](ByteCodeAssembler::Label end)
                            {
                                // A point stops at 50 steps or as soon as its squared length
                                // exceeds 4; only those that got to 50 are counted afterwards.
                                p.Local(k).Int(50).Cmp(LT).Bf(end);
                                p.Local(zr).Local(zr).Op(MUL).Local(zi).Local(zi).Op(MUL).Op(ADD);
                                p.Real(4.0).Cmp(LE).Bf(end);
                            },
                            [&]
                            {
                                p.Local(zr).Local(zr).Op(MUL).Local(zi).Local(zi).Op(MUL).Op(SUB);
                                // The new real part waits in t because the imaginary part on the
                                // next line still needs the old one.
                                p.Local(cr).Op(ADD).Store(t);
                                p.Real(2.0).Local(zr).Op(MUL).Local(zi).Op(MUL).Local(ci).Op(ADD).Store(zi);
                                p.Local(t).Store(zr);
                                p.Local(k).Int(1).Op(ADD).Store(k);
                            });
                        p.Local(k).Int(50).Cmp(EQ).If([&] { p.Local(count).Int(1).Op(ADD).Store(count); });
                    });
          });
    p.Local(count).Ret();
    double expected = 0;
    for (int py = 0; py < n; ++py)
    {
        const double vi = 2.0 * py / n - 1.0;
        for (int px = 0; px < n; ++px)
        {
            const double vr = 2.0 * px / n - 1.5;
            double a = 0, b = 0;
            int steps = 0;
            // The engine's compares hold within its epsilon.
            while (steps < 50 && a * a + b * b - 4.0 <= g_GMLMathEpsilon)
            {
                const double na = a * a - b * b + vr;
                b = 2.0 * a * b + vi;
                a = na;
                ++steps;
            }
            if (steps == 50) ++expected;
        }
    }
    Compare(state, p.Finish(), "mandelbrot.lua", n, expected);
}
BENCHMARK(BM_Mandelbrot)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Dispatch(benchmark::State& state)
{
    Setup();
    const int32_t n = 500000;
    ByteCodeStrings strings({"count", "step", "run"});
    const int32_t countSlot = Slot("count"), step = Slot("step"), run = Slot("run");
    const int32_t kinds[3] = {Slot("dispatch_a"), Slot("dispatch_b"), Slot("dispatch_c")};
    // a.run(v): count += v, next 1; b.run(v): count += step * v, next 2; c.run(v): count = count * 0.5 + v, next 3.
    Program kind[3];
    // Each script returns how far to move on in the list of tasks, so the next object to call
    // depends on the call just made.
    kind[0].Self(countSlot).Arg(0).Op(ADD).StoreSelf(countSlot).Int(1).Ret();
    kind[1].Self(countSlot).Self(step).Arg(0).Op(MUL).Op(ADD).StoreSelf(countSlot).Int(2).Ret();
    kind[2].Self(countSlot).Real(0.5).Op(MUL).Arg(0).Op(ADD).StoreSelf(countSlot).Int(3).Ret();
    AssembledScripts scripts;
    scripts.Load({{kind[0].Finish(), 1}, {kind[1].Finish(), 1}, {kind[2].Finish(), 1}});
    for (int32_t k = 0; k < 3; ++k)
        SetMethodGlobal(kinds[k], k);
    enum
    {
        tasks,
        k,
        i,
        total
    };
    Program p;
    const int32_t taskKind[4] = {0, 1, 2, 1}, taskStep[4] = {0, 2, 0, 3};
    for (int32_t task = 0; task < 4; ++task)
    {
        NewStruct(p, 3,
                  [&](int32_t member)
                  {
                      if (member == 0) p.Int(0);
                      if (member == 1) p.Int(taskStep[task]);
                      // The member holds a method value read from a global, so the calling loop
                      // finds its script through the struct and not by a fixed id.
                      if (member == 2) p.Global(kinds[taskKind[task]]);
                  });
        p.Int(task).StoreElement(tasks);
    }
    p.Int(0).Store(k);
    p.For(i, 1, n + 1,
          [&]
          {
              // The old k stays at the bottom of the stack for the addition after the call. Above
              // it lie the argument, i % 7, and the struct. From task 0 the returned 1 leads to
              // task 1, whose 2 leads to task 3.
              p.Local(k).Local(i).Int(7).Op(MOD).Local(k).Element(tasks).CallMethod(run, 1);
              p.Op(ADD).Int(4).Op(MOD).Store(k);
          });
    p.Int(0).Store(total);
    p.For(i, 0, 4, [&] { p.Local(total).Local(i).Element(tasks).Member(countSlot).Op(ADD).Store(total); });
    p.Local(total).Ret();
    double count[4] = {}, expected = 0;
    int task = 0;
    for (int v = 1; v <= n; ++v)
    {
        const double arg = v % 7;
        switch (taskKind[task])
        {
        case 0:
            count[task] = count[task] + arg;
            break;
        case 1:
            count[task] = count[task] + taskStep[task] * arg;
            break;
        default:
            count[task] = count[task] * 0.5 + arg;
            break;
        }
        // The kind plus 1 is the number that the matching script returns.
        task = (task + taskKind[task] + 1) % 4;
    }
    for (double c : count)
        expected += c;
    Compare(state, p.Finish(), "dispatch.lua", n, expected);
}
BENCHMARK(BM_Dispatch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// An array of structs moved a step at a time: a member read, changed and
// stored back through a local holding the element, and through the element
// itself.
void BM_Particles(benchmark::State& state)
{
    Setup();
    const int32_t n = 200, count = 1000;
    ByteCodeStrings strings({"x", "vx"});
    const int32_t x = Slot("x"), vx = Slot("vx");
    enum
    {
        parts,
        r,
        i,
        q,
        total
    };
    Program p;
    p.For(i, 0, count,
          [&]
          {
              NewStruct(p, 2,
                        [&](int32_t member)
                        {
                            if (member == 0)
                                p.Local(i);
                            else
                                p.Local(i).Real(0.5).Op(MUL);
                        });
              p.Local(i).StoreElement(parts);
          });
    p.For(r, 0, n,
          [&]
          {
              p.For(i, 0, count,
                    [&]
                    {
                        // The first pass fetches the struct from the array once and then works
                        // through the local.
                        p.Local(i).Element(parts).Store(q);
                        p.Local(q).Member(x).Local(q).Member(vx).Real(0.01).Op(MUL).Op(ADD);
                        p.Local(q).StoreMember(x);
                    });
              p.For(i, 0, count,
                    [&]
                    {
                        // The second pass fetches the element anew for each access. It reads x
                        // after the first pass has moved it, so the two passes cannot be merged
                        // without changing the result.
                        p.Local(i).Element(parts).Member(vx);
                        p.Local(i).Element(parts).Member(x).Real(0.001).Op(MUL).Op(SUB);
                        p.Local(i).Element(parts).StoreMember(vx);
                    });
          });
    p.Real(0.0).Store(total);
    p.For(i, 0, count, [&] { p.Local(total).Local(i).Element(parts).Member(x).Op(ADD).Store(total); });
    p.Local(total).Ret();
    std::vector<double> px(count), pv(count);
    for (int k = 0; k < count; ++k)
        px[k] = k, pv[k] = k * 0.5;
    for (int round = 0; round < n; ++round)
    {
        for (int k = 0; k < count; ++k)
            px[k] = px[k] + pv[k] * 0.01;
        for (int k = 0; k < count; ++k)
            pv[k] = pv[k] - px[k] * 0.001;
    }
    double expected = 0;
    for (double v : px)
        expected = expected + v;
    Compare(state, p.Finish(), "particles.lua", n, expected);
}
BENCHMARK(BM_Particles)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A grid in one array, each cell's four neighbours summed at index
// expressions.
void BM_Grid(benchmark::State& state)
{
    Setup();
    const int32_t n = 100, w = 64;
    enum
    {
        g,
        total,
        r,
        y,
        x,
        i
    };
    Program p;
    p.For(i, 0, w * w,
          [&]
          {
              // 7 leaves remainder 1 by 3, so the cell is 1 when i is divisible by 3 and 0
              // otherwise.
              p.Local(i).Int(7).Op(MUL).Int(3).Op(MOD).Int(0).Cmp(EQ);
              p.IfElse([&] { p.Int(1).Local(i).StoreElement(g); },
                       [&] { p.Int(0).Local(i).StoreElement(g); });
          });
    p.Int(0).Store(total);
    p.For(r, 0, n,
          [&]
          {
              // The border is left out so that all four neighbours exist. At y = 1 and x = 1 they
              // are cells 1, 129, 64 and 66.
              p.For(y, 1, w - 1,
                    [&]
                    {
                        p.For(
                            x, 1, w - 1,
                            [&]
                            {
                                p.Local(total);
                                // The total stays on the stack through the four additions and is
                                // stored once per cell.
                                p.Local(y).Int(1).Op(SUB).Int(w).Op(MUL).Local(x).Op(ADD).Element(g).Op(ADD);
                                p.Local(y).Int(1).Op(ADD).Int(w).Op(MUL).Local(x).Op(ADD).Element(g).Op(ADD);
                                p.Local(y).Int(w).Op(MUL).Local(x).Op(ADD).Int(1).Op(SUB).Element(g).Op(ADD);
                                p.Local(y).Int(w).Op(MUL).Local(x).Op(ADD).Int(1).Op(ADD).Element(g).Op(ADD);
                                p.Store(total);
                            });
                    });
          });
    p.Local(total).Ret();
    std::vector<int> cells(w * w);
    for (int k = 0; k < w * w; ++k)
        cells[k] = (k * 7) % 3 == 0;
    double expected = 0;
    for (int round = 0; round < n; ++round)
        for (int yy = 1; yy < w - 1; ++yy)
            for (int xx = 1; xx < w - 1; ++xx)
                expected += cells[(yy - 1) * w + xx] + cells[(yy + 1) * w + xx] + cells[yy * w + xx - 1] +
                            cells[yy * w + xx + 1];
    Compare(state, p.Finish(), "grid.lua", n, expected);
}
BENCHMARK(BM_Grid)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A loop whose state lives in globals.
void BM_Globals(benchmark::State& state)
{
    Setup();
    const int32_t n = 1000000;
    const int32_t acc = Slot("globals_acc"), count = Slot("globals_count"), scale = Slot("globals_scale");
    enum
    {
        i
    };
    Program p;
    p.Int(0).StoreGlobal(acc).Int(0).StoreGlobal(count).Real(0.5).StoreGlobal(scale);
    p.For(i, 0, n,
          [&]
          {
              // The target is read first and written last, so one turn costs several reads and two
              // writes of globals; only the counter i is a local.
              p.Global(acc).Local(i).Global(scale).Op(MUL).Op(ADD).StoreGlobal(acc);
              p.Global(count).Int(1).Op(ADD).StoreGlobal(count);
          });
    p.Global(acc).Global(count).Op(ADD).Ret();
    double expected = 0;
    for (int k = 0; k < n; ++k)
        expected += k * 0.5;
    Compare(state, p.Finish(), "globals.lua", n, expected + n);
}
BENCHMARK(BM_Globals)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Integer steps of a hash: multiply, add, mod, shift, and, xor.
void BM_Bits(benchmark::State& state)
{
    Setup();
    const int32_t n = 1000000;
    enum
    {
        x,
        total,
        i
    };
    Program p;
    p.Int(1).Store(x).Int(0).Store(total);
    p.For(i, 0, n,
          [&]
          {
              // x stays below 65537, so the product plus 74 is at most 4915274 and fits 32 bits.
              p.Local(x).Int(75).Op(MUL).Int(74).Op(ADD).Int(65537).Op(MOD).Store(x);
              // From x = 1 the first step gives 149: 149 >> 3 is 18, its low three bits are 2, and
              // 2 xor 1 adds 3 to the total.
              p.Local(total).Local(x).Int(3).Op(SHR).Int(7).Op(AND);
              p.Local(x).Int(1).Op(AND).Op(XOR).Op(ADD).Store(total);
          });
    p.Local(total).Ret();
    int64_t xx = 1, expected = 0;
    for (int k = 0; k < n; ++k)
    {
        xx = (xx * 75 + 74) % 65537;
        expected += ((xx >> 3) & 7) ^ (xx & 1);
    }
    Compare(state, p.Finish(), "bits.lua", n, double(expected));
}
BENCHMARK(BM_Bits)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Maths built-ins in a loop: sin, abs, floor, max, min.
void BM_Builtins(benchmark::State& state)
{
    Setup();
    const int32_t n = 300000;
    enum
    {
        total,
        i
    };
    Program p;
    p.Int(0).Store(total);
    p.For(i, 0, n,
          [&]
          {
              p.Local(total);
              p.Local(i).AsValue().Builtin("sin", 1).Builtin("abs", 1);
              // Gives 0 to 10: for i = 8, sin is about 0.989, so 9 is added.
              p.Int(10).Op(MUL).Builtin("floor", 1).Op(ADD);
              p.Int(3).AsValue().Local(i).Int(7).Op(MOD).Builtin("max", 2).Op(ADD);
              // The 9 waits on the stack as the second argument of min while max is worked out
              // above it: i = 8 gives max(8, 2) = 8 and then min(8, 9) = 8.
              p.Int(9).AsValue().Int(2).AsValue().Local(i).Int(13).Op(MOD);
              p.Builtin("max", 2).Builtin("min", 2).Op(ADD);
              p.Store(total);
          });
    p.Local(total).Ret();
    double expected = 0;
    for (int k = 0; k < n; ++k)
        expected += std::floor(std::fabs(std::sin(double(k))) * 10) + std::max(k % 7, 3) +
                    std::min(std::max(k % 13, 2), 9);
    Compare(state, p.Finish(), "builtins.lua", n, expected);
}
BENCHMARK(BM_Builtins)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Whole division and remainders of integers.
void BM_IntDiv(benchmark::State& state)
{
    Setup();
    const int32_t n = 1000000;
    enum
    {
        total,
        i
    };
    Program p;
    p.Int(0).Store(total);
    p.For(i, 0, n,
          [&]
          {
              // REM gives the whole quotient here and MOD the remainder, as the C++ check shows.
              // For 23 the sum is 3 + 3 * 2 - 7 % 4 = 6.
              p.Local(total).Local(i).Int(7).Op(REM).Op(ADD);
              p.Local(i).Int(5).Op(MOD).Int(2).Op(MUL).Op(ADD);
              p.Local(i).Int(3).Op(REM).Int(4).Op(MOD).Op(SUB).Store(total);
          });
    p.Local(total).Ret();
    double expected = 0;
    for (int k = 0; k < n; ++k)
        expected += k / 7 + (k % 5) * 2 - (k / 3) % 4;
    Compare(state, p.Finish(), "intdiv.lua", n, expected);
}
BENCHMARK(BM_IntDiv)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Flags and signs: a bool's not, a truth test and its branch, negation.
void BM_Logic(benchmark::State& state)
{
    Setup();
    const int32_t n = 1000000;
    enum
    {
        count,
        flag,
        sign,
        total,
        i
    };
    Program p;
    p.Int(0).Store(count).Int(0).Store(total).Int(1).Store(sign);
    p.Int(0).Int(1).Cmp(EQ).AsValue().Store(flag);
    p.For(i, 0, n,
          [&]
          {
              p.Local(flag);
              // Written straight to the assembler: a value goes in and a value comes out, so
              // m_types still holds true.
              p.a.Conv(V, B).Not(B).Conv(B, V);
              p.Store(flag);
              const auto skip = p.a.NewLabel();
              p.Local(flag);
              // The recorded type stays V though the item is now a bool. This does no harm because
              // the next call only takes one entry off and does not look at it.
              p.a.Conv(V, B);
              p.Bf(skip);
              p.Local(i).Int(3).Op(MOD).Int(0).Cmp(EQ).Bf(skip);
              p.Local(count).Int(1).Op(ADD).Store(count);
              p.a.Bind(skip);
              p.Local(sign);
              p.a.Neg(V);
              p.Store(sign);
              p.Local(total).Local(sign).Local(i).Op(MUL).Op(ADD).Store(total);
          });
    // The flag is true on even turns, so the count is that of the multiples of 6, 166667. The
    // signed terms pair up to 1 each, -2 + 3 for instance, which gives 500000.
    p.Local(count).Local(total).Op(ADD).Ret();
    double c = 0, t = 0, s = 1;
    bool f = false;
    for (int k = 0; k < n; ++k)
    {
        f = !f;
        if (f && k % 3 == 0) ++c;
        s = -s;
        t += s * k;
    }
    Compare(state, p.Finish(), "logic.lua", n, c + t);
}
BENCHMARK(BM_Logic)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Ordinary programs over each mechanism of the machine at once: a tree of
// structs walked by a script that takes the node, arrays whose elements are
// structs, strings and arrays, a recursive-descent parser over a string, and
// a loop of built-in calls around a script with four locals.

// A tree of structs {value, left, right} built once by a recursive script,
// then summed n times by another that takes the node as its argument, reads
// its members into locals and recurses into the children; a leaf's children
// are noone (-4).
void BM_TreeWalk(benchmark::State& state)
{
    Setup();
    const int32_t n = 40, depth = 14;
    ByteCodeStrings strings({"value", "left", "right"});
    const int32_t value = Slot("value"), left = Slot("left"), right = Slot("right");
    constexpr int32_t kNoone = -4;
    // make(d, v): {value: v, left: noone, right: noone} at depth 0, else
    // {value: v, left: make(d - 1, v * 2), right: make(d - 1, v * 2 + 1)}
    Program make;
    make.Arg(0).Int(0).Cmp(EQ).If(
        [&]
        {
            NewStruct(make, 3, [&](int32_t member) { member == 0 ? make.Arg(1) : make.Int(kNoone); });
            make.Ret();
        });
    NewStruct(make, 3,
              [&](int32_t member)
              {
                  if (member == 0)
                  {
                      make.Arg(1);
                      return;
                  }
                  // The child's number is pushed first and its depth last, which makes the depth
                  // argument 0. The right child gets the number of the left one plus 1.
                  make.Arg(1).Int(2).Op(MUL);
                  if (member == 2) make.Int(1).Op(ADD);
                  make.Arg(0).Int(1).Op(SUB).Call(SCRIPT_ID_BASE, 2);
              });
    make.Ret();
    // sum(node): var total = node.value, l = node.left, r = node.right;
    // each child not noone adds its sum; return total
    enum
    {
        total,
        l,
        r
    };
    Program sum;
    // The members are copied to locals before any recursion, and the child struct is then passed
    // on from the local.
    sum.Arg(0).Member(value).Store(total);
    sum.Arg(0).Member(left).Store(l);
    sum.Arg(0).Member(right).Store(r);
    // Runs while the script is written and gives it two copies of the test and call. A leaf fails
    // both tests and returns just its own value.
    for (int32_t child : {l, r})
        sum.Local(child).Int(kNoone).Cmp(NE).If(
            [&] { sum.Local(total).Local(child).Call(SCRIPT_ID_BASE + 1, 1).Op(ADD).Store(total); });
    sum.Local(total).Ret();
    AssembledScripts scripts;
    scripts.Load({{make.Finish(), 2}, {sum.Finish(), 1}}, 3);
    enum
    {
        root,
        grand,
        i
    };
    Program p;
    p.Int(1).AsValue().Int(depth).AsValue().Call(SCRIPT_ID_BASE, 2).Store(root);
    p.Int(0).Store(grand);
    p.For(i, 0, n, [&] { p.Local(grand).Local(root).Call(SCRIPT_ID_BASE + 1, 1).Op(ADD).Store(grand); });
    p.Local(grand).Ret();
    // The nodes are numbered 1 .. m breadth first.
    const double m = double((int64_t(1) << (depth + 1)) - 1);
    Compare(state, p.Finish(), "treewalk.lua", n, n * m * (m + 1) / 2);
}
BENCHMARK(BM_TreeWalk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// An inventory in arrays: items whose elements are structs (read into a
// local and its members read, and a member read off the element itself),
// names whose elements are strings stored into another array, and rows held
// in the elements of an array, read through a local and updated in place as
// rows[k][j].
void BM_ElementKinds(benchmark::State& state)
{
    Setup();
    const int32_t n = 1000, count = 1000;
    const char* const words[8] = {"sword", "shield", "potion", "arrow", "gem", "key", "map", "coin"};
    // The two member names must come first, as NewStruct takes strings 0 and 1 for them; the words
    // therefore start at string 2.
    std::vector<std::string> texts{"count", "weight"};
    texts.insert(texts.end(), std::begin(words), std::end(words));
    ByteCodeStrings strings(texts);
    const int32_t countSlot = Slot("count"), weight = Slot("weight");
    enum
    {
        names,
        items,
        rows,
        labels,
        total,
        r,
        i,
        k,
        j,
        it,
        row
    };
    Program p;
    for (int32_t w = 0; w < 8; ++w)
        p.Str(uint32_t(2 + w)).Int(w).StoreElement(names);
    p.For(i, 0, count,
          [&]
          {
              NewStruct(p, 2,
                        [&](int32_t member)
                        {
                            if (member == 0)
                                p.Local(i).Int(5).Op(MOD).Int(1).Op(ADD);
                            else
                                p.Local(i).Real(0.25).Op(MUL);
                        });
              p.Local(i).StoreElement(items);
          });
    p.For(k, 0, 4, [&] { p.Int(16).AsValue().Builtin("array_create", 1).Local(k).StoreElement(rows); });
    p.Int(0).Store(total);
    p.For(r, 0, n,
          [&]
          {
              p.For(i, 0, count,
                    [&]
                    {
                        p.Local(i).Element(items).Store(it);
                        // Adds the product of the two members read through the local, and then the
                        // same count once more through the element itself.
                        p.Local(total).Local(it).Member(countSlot).Local(it).Member(weight).Op(MUL).Op(ADD);
                        p.Local(i).Element(items).Member(countSlot).Op(ADD).Store(total);
                        p.Local(i).Local(r).Op(ADD).Int(8).Op(MOD).Element(names).Local(i).StoreElement(labels);
                        p.Local(i).Int(4).Op(MOD).Store(k);
                        p.Local(i).Local(r).Op(ADD).Int(16).Op(MOD).Store(j);
                        // The cell is added to the total before it is raised, so the total
                        // receives its value from the earlier turns.
                        p.Local(k).Element(rows).Store(row);
                        p.Local(total).Local(j).Element(row).Op(ADD).Store(total);
                        // Reads rows[k][j] from the outer array on the stack. The sum stays there
                        // while the next line but one walks to the same element again, this time
                        // to a pointer, and stores through it.
                        p.Local(rows).Local(k).ElementOf().Local(j).ElementOf();
                        p.Local(it).Member(countSlot).Op(ADD);
                        p.Local(rows).Local(k).ElementPointer().Local(j).StoreThroughPointer();
                    });
          });
    p.For(i, 0, count,
          [&] { p.Local(total).Local(i).Element(labels).Builtin("string_length", 1).Op(ADD).Store(total); });
    p.Local(total).Ret();
    double expected = 0, cells[4][16] = {};
    std::vector<int32_t> label(count);
    for (int32_t round = 0; round < n; ++round)
        for (int32_t e = 0; e < count; ++e)
        {
            const double c = e % 5 + 1;
            expected = expected + c * (e * 0.25);
            expected = expected + c;
            label[e] = (e + round) % 8;
            // The cell that the program reaches through k = i % 4 and j = (i + r) % 16. It is read
            // before it is changed, as in the byte code.
            double& cell = cells[e % 4][(e + round) % 16];
            expected = expected + cell;
            cell = cell + c;
        }
    for (int32_t w : label)
        expected += double(std::strlen(words[w]));
    Compare(state, p.Finish(), "elements.lua", n, expected);
}
BENCHMARK(BM_ElementKinds)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The parser's expressions: whole numbers, the four operators and brackets,
// ended by a ';' that no rule takes.
const char* const kExpressions[4] = {
    "(12+34)*5-6*(7+8*9)-100/4+((3+4)*(5-2))*2;",
    "1+2*3+4*5*6-7-8/16+(9+10)*(11-12);",
    "((((1+2)*3+4)*5+6)*7+8)*9-123456/789;",
    "42*42-41*43+1000/8-(2*(3*(4*(5+1))));",
};

// The same grammar in C++: expr = term {(+|-) term}, term = factor {(*|/)
// factor}, factor = number | '(' expr ')'.
struct ExpressionParser
{
    const char* at;
    double Number()
    {
        double v = 0;
        // "12" gives 1 and then 1 * 10 + 2 = 12. Where no digit stands the result is 0 and at does
        // not move.
        while (*at >= '0' && *at <= '9')
            v = v * 10 + (*at++ - '0');
        return v;
    }
    double Factor()
    {
        if (*at != '(') return Number();
        // Steps over the opening bracket; the second step after Expr is over the closing one, at
        // which Expr stopped because it is no operator.
        ++at;
        const double v = Expr();
        ++at;
        return v;
    }
    double Term()
    {
        double v = Factor();
        for (char c = *at; c == '*' || c == '/'; c = *at)
        {
            ++at;
            const double r = Factor();
            // The result so far becomes the left side of the next step, so operators of one rank
            // group from the left: 100/4/5 is 25/5 = 5.
            v = c == '*' ? v * r : v / r;
        }
        return v;
    }
    // Additions are applied to finished terms, which gives * and / their precedence. The second
    // expression comes to 1 + 6 + 120 - 7 - 0.5 - 19 = 100.5.
    double Expr()
    {
        double v = Term();
        for (char c = *at; c == '+' || c == '-'; c = *at)
        {
            ++at;
            const double r = Term();
            v = c == '+' ? v + r : v - r;
        }
        return v;
    }
};

// A recursive-descent parser over a string, one script a rule: the text and
// the position in globals, each character read with string_char_at, digits
// told by ord, operators by comparing one-character strings.
void BM_Parser(benchmark::State& state)
{
    Setup();
    const int32_t n = 20000;
    // The order must match the enum Text below; the four expressions follow from FIRST on.
    std::vector<std::string> texts{"(", "+", "-", "*", "/"};
    texts.insert(texts.end(), std::begin(kExpressions), std::end(kExpressions));
    ByteCodeStrings strings(texts);
    enum Text : uint32_t
    {
        OPEN,
        PLUS,
        MINUS,
        TIMES,
        OVER,
        FIRST
    };
    const int32_t text = Slot("parser_text"), pos = Slot("parser_pos");
    // These are the indexes in the Load call further down. Fixing them first lets a script call
    // one that is written later, as factor does with expr.
    enum Script
    {
        PEEK,
        NUMBER,
        FACTOR,
        TERM,
        EXPR
    };
    auto advance = [&](Program& q) { q.Global(pos).Int(1).Op(ADD).StoreGlobal(pos); };
    // peek(): return string_char_at(global.parser_text, global.parser_pos)
    Program peek;
    peek.Global(pos).Global(text).Builtin("string_char_at", 2).Ret();
    // number(): var v = 0, d = ord(peek()) - 48;
    // while (d >= 0 && d <= 9) { v = v * 10 + d; pos++; d = ord(peek()) - 48; } return v
    enum
    {
        v,
        d,
        // Shares the id of d, which is possible because d is used only in number and c only in the
        // other scripts. The scripts so need three locals in all.
        c = 1,
        rhs
    };
    Program number;
    // Leaves a digit's value in d, or a number outside 0 to 9 for another character: "(" gives 40
    // - 48 = -8 and ";" gives 59 - 48 = 11.
    auto digit = [&] { number.Call(SCRIPT_ID_BASE + PEEK, 0).Builtin("ord", 1).Int(48).Op(SUB).Store(d); };
    number.Int(0).Store(v);
    digit();
    number.While(
        [&](ByteCodeAssembler::Label end)
        {
            number.Local(d).Int(0).Cmp(GE).Bf(end);
            number.Local(d).Int(9).Cmp(LE).Bf(end);
        },
        [&]
        {
            number.Local(v).Int(10).Op(MUL).Local(d).Op(ADD).Store(v);
            advance(number);
            digit();
        });
    number.Local(v).Ret();
    // factor(): var c = peek(); if (c == "(") { pos++; var v = expr(); pos++; return v } return number()
    Program factor;
    factor.Call(SCRIPT_ID_BASE + PEEK, 0).Store(c);
    factor.Local(c).Str(OPEN).Cmp(EQ).If(
        [&]
        {
            advance(factor);
            factor.Call(SCRIPT_ID_BASE + EXPR, 0).Store(v);
            advance(factor);
            factor.Local(v).Ret();
        });
    factor.Call(SCRIPT_ID_BASE + NUMBER, 0).Ret();
    // term and expr: var v = next(); var c = peek(); while (c == first || c == second)
    // { pos++; var rhs = next(); v = c == first ? v op1 rhs : v op2 rhs; c = peek(); } return v
    auto chain = [&](Program& q, Script next, Text first, Binary op1, Text second, Binary op2)
    {
        // One writer serves both rules, as term and expr differ only in the rule they call and in
        // their two operators.
        q.Call(SCRIPT_ID_BASE + next, 0).Store(v);
        q.Call(SCRIPT_ID_BASE + PEEK, 0).Store(c);
        q.While(
            [&](ByteCodeAssembler::Label end)
            {
                const auto body = q.a.NewLabel();
                // An "or": the first operator jumps into the body, and only a character that is
                // neither of the two leaves the loop.
                q.Local(c).Str(first).Cmp(EQ).Bt(body);
                q.Local(c).Str(second).Cmp(EQ).Bf(end);
                q.a.Bind(body);
            },
            [&]
            {
                advance(q);
                q.Call(SCRIPT_ID_BASE + next, 0).Store(rhs);
                // c still holds the operator, because it was saved before the right side was
                // parsed and the called script has locals of its own.
                q.Local(c).Str(first).Cmp(EQ).IfElse([&] { q.Local(v).Local(rhs).Op(op1).Store(v); },
                                                     [&] { q.Local(v).Local(rhs).Op(op2).Store(v); });
                q.Call(SCRIPT_ID_BASE + PEEK, 0).Store(c);
            });
        q.Local(v).Ret();
    };
    Program term, expr;
    chain(term, FACTOR, TIMES, MUL, OVER, DIV);
    chain(expr, TERM, PLUS, ADD, MINUS, SUB);
    AssembledScripts scripts;
    scripts.Load({{peek.Finish(), 0},
                  {number.Finish(), 0},
                  {factor.Finish(), 0},
                  {term.Finish(), 0},
                  {expr.Finish(), 0}},
                 3);
    enum
    {
        exprs,
        total,
        i
    };
    Program p;
    for (int32_t e = 0; e < 4; ++e)
        p.Str(FIRST + uint32_t(e)).Int(e).StoreElement(exprs);
    p.Int(0).Store(total);
    p.For(i, 0, n,
          [&]
          {
              p.Local(i).Int(4).Op(MOD).Element(exprs).StoreGlobal(text);
              // String positions count from 1, so parsing starts there. The position has to be set
              // again for each expression, as the last one left it at its ';'.
              p.Int(1).StoreGlobal(pos);
              p.Local(total).Call(SCRIPT_ID_BASE + EXPR, 0).Op(ADD).Store(total);
          });
    p.Local(total).Ret();
    double expected = 0;
    for (int32_t e = 0; e < n; ++e)
        expected += ExpressionParser{kExpressions[e % 4]}.Expr();
    Compare(state, p.Finish(), "parser.lua", n, expected);
}
BENCHMARK(BM_Parser)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A loop of built-in calls (abs, floor, sqrt, min, max) around a script call
// whose four locals are made and released every call.
void BM_CallMix(benchmark::State& state)
{
    Setup();
    const int32_t n = 300000;
    // step(x, y): var dx = x - y, dy = x + y, m = max(abs(dx), abs(dy)), f = floor(m * 0.5);
    // return f + min(dx, dy)
    enum
    {
        dx,
        dy,
        m,
        f
    };
    Program step;
    step.Arg(0).Arg(1).Op(SUB).Store(dx);
    step.Arg(0).Arg(1).Op(ADD).Store(dy);
    // The inner results are made in reverse: abs(dy) first and abs(dx) on top, as the first
    // argument of max.
    step.Local(dy).Builtin("abs", 1).Local(dx).Builtin("abs", 1).Builtin("max", 2).Store(m);
    step.Local(m).Real(0.5).Op(MUL).Builtin("floor", 1).Store(f);
    step.Local(f).Local(dy).Local(dx).Builtin("min", 2).Op(ADD).Ret();
    AssembledScripts scripts;
    scripts.Load({{step.Finish(), 2}}, 4);
    enum
    {
        total,
        i
    };
    // total += step(i % 100, i % 37) + abs(i % 11 - 5) + floor(sqrt(i)) + min(i % 7, 4) + max(i % 9, 3)
    Program p;
    p.Int(0).Store(total);
    p.For(i, 0, n,
          [&]
          {
              p.Local(total);
              // y is pushed before x. For i = 50 this is step(50, 13): dx 37, dy 63, f 31, and 31
              // + 37 = 68.
              p.Local(i).Int(37).Op(MOD).Local(i).Int(100).Op(MOD).Call(SCRIPT_ID_BASE, 2);
              p.Local(i).Int(11).Op(MOD).Int(5).Op(SUB).Builtin("abs", 1).Op(ADD);
              p.Local(i).Builtin("sqrt", 1).Builtin("floor", 1).Op(ADD);
              p.Int(4).AsValue().Local(i).Int(7).Op(MOD).Builtin("min", 2).Op(ADD);
              p.Int(3).AsValue().Local(i).Int(9).Op(MOD).Builtin("max", 2).Op(ADD);
              // The five terms were summed above the total, which is added last; the C++ check
              // groups them in the same way. For i = 50 they are 68 + 1 + 7 + 1 + 5 = 82.
              p.Op(ADD).Store(total);
          });
    p.Local(total).Ret();
    double expected = 0;
    for (int32_t k = 0; k < n; ++k)
    {
        const double x = k % 100, y = k % 37, ex = x - y, ey = x + y;
        const double stepOf = std::floor(std::max(std::fabs(ex), std::fabs(ey)) * 0.5) + std::min(ex, ey);
        expected = expected + (stepOf + std::fabs(double(k % 11 - 5)) + std::floor(std::sqrt(double(k))) +
                               std::min(k % 7, 4) + std::max(k % 9, 3));
    }
    Compare(state, p.Finish(), "callmix.lua", n, expected);
}
BENCHMARK(BM_CallMix)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// A struct used as a map by name: members read and written by names held in
// an array, then read by names built as the loop runs, through the built-ins
// that struct[$ name] compiles to, beside a Lua table with string keys.
void BM_StructNames(benchmark::State& state)
{
    Setup();
    // Setup does not register the struct built-ins, so this case does; the static keeps it to one
    // time per process.
    static const bool registered = (Struct_RegisterBuiltins(), true);
    (void)registered;
    const int32_t n = 1000000, count = 64;
    ByteCodeStrings strings({"k"});
    enum
    {
        keys,
        m,
        i,
        name,
        total
    };
    Program p;
    p.For(i, 0, count, [&] { p.Str(0).Local(i).Builtin("string", 1).Op(ADD).Local(i).StoreElement(keys); });
    // With no arguments the built-in gives an empty struct, to which the next loop adds the 64
    // members.
    p.Builtin("@@NewObject@@", 0).Store(m);
    p.For(i, 0, count,
          [&] { p.Int(0).AsValue().Local(i).Element(keys).Local(m).Builtin("variable_struct_set", 3).Drop(); });
    p.For(i, 0, n,
          [&]
          {
              p.Local(i).Int(count).Op(MOD).Element(keys).Store(name);
              // The new value is worked out first and stays on the stack as the third argument of
              // the set on the next line.
              p.Local(name).Local(m).Builtin("variable_struct_get", 2).Local(i).Int(7).Op(MOD).Op(ADD);
              p.Local(name).Local(m).Builtin("variable_struct_set", 3).Drop();
          });
    p.Int(0).Store(total);
    p.For(i, 0, n / 4,
          [&]
          {
              p.Local(total);
              // The name is put together anew on each turn, so the lookup is given a text made in
              // the loop and not the one kept in keys.
              p.Str(0).Local(i).Int(count).Op(MOD).Builtin("string", 1).Op(ADD);
              p.Local(m).Builtin("variable_struct_get", 2).Op(ADD).Store(total);
          });
    p.For(i, 0, count,
          [&] { p.Local(total).Local(i).Element(keys).Local(m).Builtin("variable_struct_get", 2).Op(ADD).Store(total); });
    p.Local(total).Ret();
    std::vector<double> values(count);
    // Member k % 64 collects the same amounts as in the program's second loop.
    for (int k = 0; k < n; ++k)
        values[k % count] += k % 7;
    double expected = 0;
    // 250000 reads over 64 names are 3906 full rounds and 16 more, so the first 16 members are
    // read once more than the others.
    for (int k = 0; k < n / 4; ++k)
        expected += values[k % count];
    for (double v : values)
        expected += v;
    Compare(state, p.Finish(), "structnames.lua", n, expected);
}
BENCHMARK(BM_StructNames)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
