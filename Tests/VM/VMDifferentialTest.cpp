#include "VM/VMProgramGenerator.h"
#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Code/VM.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Struct.h"
#include "Files/Runner/Binding.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Variable.h"
#include "Platform/MemoryManager.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

// Random programs run once prepared (fused and typed handlers) and once with
// the general handlers alone must agree on everything a script can see: the
// result, the error text, what was caught, and the arguments, members of
// self and globals they leave. ORVANE_VM_DIFF_SECONDS runs programs for that
// long instead of the usual few; ORVANE_VM_DIFF_SEED picks the first seed;
// ORVANE_VM_DIFF_KNOWN_FAULTS=1 lets the faults still being mended in;
// ORVANE_VM_DIFF_MEMORY_ONLY=1 prints mismatches without failing (only a
// sanitizer's own report then ends the run), to look over many at once;
// ORVANE_VM_DIFF_LIST=n prints the program of seed n before it runs.

namespace
{
using namespace vmdiff;

// The one place every ptr value points at.
int g_Place;

void FirstOf(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc > 0)
        Value_AssignCopy(&result, &args[0]);
    else
        RValue_SetUndefined(&result);
}

void Fails(RValue&, CInstance*, CInstance*, int argc, RValue*)
{
    Error_Raise("vmdiff_fail with %d arguments", argc);
}

Names MakeNames()
{
    Names n{};
    static const char* const members[kMembers] = {"vmd_m0", "vmd_m1", "vmd_m2", "vmd_m3"};
    for (int32_t k = 0; k < kMembers; ++k)
        n.member[k] = Variable_GetSlot(members[k]);
    n.missingMember = Variable_GetSlot("vmd_missing");
    for (int32_t k = 0; k < kGlobals; ++k)
        n.global[k] = Variable_GetSlot(("vmd_g" + std::to_string(k)).c_str());
    n.methodGlobal = Variable_GetSlot("vmd_method");
    n.argumentBase = g_InstanceBuiltinCount + 2;
    if (!Function_Find("@@try_hook@@", &n.tryHook)) JS_RegisterInternalFunctions();
    Function_Find("@@try_hook@@", &n.tryHook);
    Function_Find("@@try_unhook@@", &n.tryUnhook);
    Function_Find("@@throw@@", &n.throwValue);
    Function_Find("@@finish_catch@@", &n.finishCatch);
    Function_Find("@@typeof@@", &n.typeOf);
    Function_Find("@@This@@", &n.self);
    Function_Find("@@NewObject@@", &n.newObject);
    if (!Function_Find("variable_struct_get", &n.structGet)) Struct_RegisterBuiltins();
    Function_Find("variable_struct_get", &n.structGet);
    Function_Find("variable_struct_set", &n.structSet);
    Function_Find("variable_struct_exists", &n.structExists);
    if (!Function_Find("array_resize", &n.arrayResize)) Array_RegisterBuiltins();
    if (!Function_Find("array_resize", &n.arrayResize)) n.arrayResize = -1;
    int32_t id = -1;
    if (!Function_Find("string_char_at", &id))
    {
        Math_RegisterMathBuiltins();
        String_RegisterBuiltins();
        String_RegisterSearchBuiltins();
    }
    static const char* const plain[][2] = {
        {"string_char_at", "sn"}, {"string_ord_at", "sn"}, {"string_byte_at", "sn"}, {"string_copy", "snn"},
        {"string_delete", "snn"}, {"string_insert", "ssn"}, {"string_length", "s"},   {"ord", "s"},
        {"string", "n"},          {"chr", "n"},            {"string_pos", "ss"},      {"string_repeat", "sc"},
        {"string_upper", "s"},    {"string_trim", "s"},    {"string_concat", "s*"},   {"abs", "n"},
        {"floor", "n"},           {"sqrt", "n"},           {"round", "n"},            {"power", "nn"},
        {"clamp", "nnn"},         {"max", "n*"},           {"min", "n*"},             {"point_distance", "nnnn"},
        {"is_string", "s"},       {"is_real", "n"},        {"is_numeric", "n"},       {"typeof", "n"},
        {"typeof", "s"},
    };
    for (const auto& [name, kinds] : plain)
        if (Function_Find(name, &id)) n.plain.push_back({id, kinds});
    n.firstOf = VMTest_Builtin("vmdiff_first", FirstOf, -1);
    n.fail = VMTest_Builtin("vmdiff_fail", Fails, 0);
    return n;
}

// The values of one run, made fresh for it; the structs and arrays stay in
// the root container until the run's outcome is read.
class Values
{
  public:
    explicit Values(const Names& names) : m_names(names) {}
    ~Values()
    {
        for (KXObjectBase* o : m_roots)
            GC_RemoveFromRootContainer(o);
    }

    void Make(const ValuePlan& plan, RValue* out)
    {
        RValue_InitUnset(out);
        switch (plan.kind)
        {
        case Kind::Unset: break;
        case Kind::Real: *out = RValue(kReals[plan.variant]); break;
        case Kind::Int32:
            out->v64 = 0, out->v32 = IntConstant(plan.variant), out->flags = 0, out->kind = VALUE_INT32;
            break;
        case Kind::Int64: out->v64 = LongConstant(plan.variant), out->flags = 0, out->kind = VALUE_INT64; break;
        case Kind::Bool: *out = RValue(plan.variant ? 1.0 : 0.0), out->kind = VALUE_BOOL; break;
        case Kind::String: RValue_SetString(out, kStrings[plan.variant]); break;
        case Kind::Undefined: RValue_SetUndefined(out); break;
        case Kind::Ptr: out->v64 = 0, out->ptr = &g_Place, out->flags = 0, out->kind = VALUE_PTR; break;
        case Kind::Method:
            if (Method_CreateFromIndex(out, 100000))
                Root(out->pObj);
            else
                RValue_SetUndefined(out);
            break;
        case Kind::Array:
        {
            RValue_SetArray(out, Array_Create());
            Root(out->pArray->m_pHolder);
            for (size_t k = 0; k < plan.items.size(); ++k)
            {
                RValue item;
                Make(plan.items[k], &item);
                if (item.Kind() == VALUE_UNSET) RValue_SetUndefined(&item);
                Array_SetElement(out, &item, nullptr, int32_t(k));
                RValue_Free(&item);
            }
            break;
        }
        case Kind::Struct:
        {
            KXObjectBase* o = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
            Root(o);
            Fill(o, plan.items);
            out->pObj = o, out->flags = 0, out->kind = VALUE_OBJECT;
            break;
        }
        }
    }

    // Members m0 .. of a struct, those set in the list.
    void Fill(KXObjectBase* o, const std::vector<ValuePlan>& members)
    {
        for (size_t k = 0; k < members.size(); ++k)
        {
            if (members[k].kind == Kind::Unset) continue;
            RValue v;
            Make(members[k], &v);
            Value_AssignCopy(o->GetSlot(m_names.member[k]), &v);
            RValue_Free(&v);
        }
    }

    KXObjectBase* NewRootedStruct()
    {
        KXObjectBase* o = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        Root(o);
        return o;
    }

  private:
    void Root(KXObjectBase* o)
    {
        GC_AddToRootContainer(o);
        m_roots.push_back(o);
    }
    const Names& m_names;
    std::vector<KXObjectBase*> m_roots;
};

// What a script can see of a value, structs and arrays followed a few levels.
std::string Show(const RValue* v, const Names& names, bool anyNaN, int32_t depth = 3)
{
    if (!v) return "none";
    const auto bits = [&](double d)
    {
        if (anyNaN && std::isnan(d)) return std::string("nan");
        uint64_t b;
        std::memcpy(&b, &d, 8);
        return std::to_string(b);
    };
    switch (v->Kind())
    {
    case VALUE_REAL: return "r" + bits(v->val);
    case VALUE_BOOL: return "b" + bits(v->val);
    case VALUE_INT32: return "i" + std::to_string(v->v32);
    case VALUE_INT64: return "l" + std::to_string(v->v64);
    case VALUE_STRING:
    {
        std::string text = v->pString ? v->pString->Text() : "<null>";
        // A NaN's sign shows in its text too.
        if (anyNaN && text == "-nan") text = "nan";
        return "'" + text + "'";
    }
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_UNSET: return "unset";
    case VALUE_PTR: return v->ptr == &g_Place ? "ptr" : v->ptr ? "ptr elsewhere" : "null ptr";
    case VALUE_ARRAY:
    {
        if (!v->pArray) return "null array";
        if (depth == 0) return "[...]";
        std::string out = "[";
        const int32_t length = v->pArray->m_Length;
        for (int32_t k = 0; k < length && k < 16; ++k)
            out += (k ? ", " : "") + Show(&v->pArray->m_Array[k], names, anyNaN, depth - 1);
        return out + (length > 16 ? ", ... " + std::to_string(length) + "]" : "]");
    }
    case VALUE_OBJECT:
    {
        if (!v->pObj) return "null object";
        if (v->pObj->m_kind == OBJECT_KIND_SCRIPTREF) return "method";
        if (depth == 0) return "{...}";
        std::string out = "{";
        for (int32_t k = 0; k < kMembers; ++k)
            out += (k ? ", " : "") + Show(v->pObj->FindSlot(names.member[k]), names, anyNaN, depth - 1);
        return out + "}";
    }
    default: return "kind " + std::to_string(v->Kind());
    }
}

uint64_t PeakBytes()
{
    uint64_t used, free, peak;
    MemoryManager::GetUsage(used, free, peak);
    return peak;
}

uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

class VMDifferential : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        names = MakeNames();
        const char* known = std::getenv("ORVANE_VM_DIFF_KNOWN_FAULTS");
        if (known && std::strcmp(known, "1") == 0) faults = KnownFaults{false, false, false};
    }
    void TearDown() override
    {
        g_VMGeneralFormsOnly = false;
        Exception_ClearPending();
    }

    // One run of the program: its outcome, then what it left behind.
    std::string Run(const Program& p, bool general)
    {
        ByteCodeStrings strings(std::vector<std::string>(kStrings, kStrings + kStringCount));
        AssembledScripts scripts;
        std::vector<std::pair<std::vector<uint32_t>, int32_t>> bodies;
        for (size_t k = 0; k < p.scripts.size(); ++k)
            bodies.push_back({p.scripts[k], p.scriptArguments[k]});
        if (!bodies.empty()) scripts.Load(bodies, kLocals + kLoopLocals);

        Values values(names);
        KXObjectBase* self = values.NewRootedStruct();
        {
            std::vector<ValuePlan> members = p.members;
            values.Fill(self, members);
        }
        const auto global = [&](int32_t id) { return g_pGlobal->GetSlot(id); };
        for (int32_t k = 0; k < kGlobals; ++k)
        {
            RValue_Free(global(names.global[k]));
            values.Make(p.globals[k], global(names.global[k]));
        }
        RValue_Free(global(names.methodGlobal));
        values.Make(ValuePlan{p.scripts.empty() ? Kind::Undefined : Kind::Method, 0, {}}, global(names.methodGlobal));
        std::vector<RValue> args(p.arguments.size());
        for (size_t k = 0; k < args.size(); ++k)
            values.Make(p.arguments[k], &args[k]);

        const int32_t declared = g_VariableCounts.maxLocals;
        g_VariableCounts.maxLocals = p.inlineLocals;
        g_VMGeneralFormsOnly = general;
        // Each run starts as the first array owner (the programs set others).
        g_CurrentArrayOwner = 0;
        VMRun r = VMTest_Run(p.main, &args, AsInstance(self), nullptr, 2);
        g_CurrentArrayOwner = 0;
        g_VMGeneralFormsOnly = false;
        g_VariableCounts.maxLocals = declared;
        Exception_ClearPending();

        const bool anyNaN = faults.nanOperandOrder;
        std::string out = r.Failed() ? "error: " + r.error : "result " + Show(&r.value, names, anyNaN);
        RValue self_;
        self_.pObj = self, self_.flags = 0, self_.kind = VALUE_OBJECT;
        out += "\nself " + Show(&self_, names, anyNaN);
        for (int32_t k = 0; k < kGlobals; ++k)
            out += "\nglobal " + std::to_string(k) + " " + Show(g_pGlobal->FindSlot(names.global[k]), names, anyNaN);
        for (size_t k = 0; k < args.size(); ++k)
            out += "\nargument " + std::to_string(k) + " " + Show(&args[k], names, anyNaN);
        RValue_Free(&r.value);
        for (RValue& a : args)
            RValue_Free(&a);
        for (int32_t k = 0; k < kGlobals; ++k)
            RValue_Free(global(names.global[k])), RValue_InitUnset(global(names.global[k]));
        RValue_Free(global(names.methodGlobal));
        RValue_InitUnset(global(names.methodGlobal));
        return out;
    }

    // Whether a mismatch followed where objects landed after all, by a way
    // the engine does not count (a struct's address made a number, say): the
    // program runs each way again with more structs and arrays alive, a
    // different count each time, so that the objects made in the run come
    // from other places. The collector's recycled objects make such an
    // outcome a coin toss that can fall alike twice over and then the other
    // way, and alike again at a single further placement now and then. A
    // fault of the prepared handlers gives its outcome at every placement.
    bool FollowsAddresses(const Program& p, const std::string& general, const std::string& fast)
    {
        constexpr int32_t kPlacements = 12;
        for (int32_t extra = 1; extra <= kPlacements; ++extra)
        {
            Values ballast(names);
            std::vector<RValue> arrays(static_cast<size_t>(extra));
            for (RValue& array : arrays)
            {
                ballast.NewRootedStruct();
                ballast.Make(ValuePlan{Kind::Array, 0, {}}, &array);
            }
            const bool moved = Run(p, false) != fast || Run(p, true) != general;
            for (RValue& array : arrays)
                RValue_Free(&array);
            if (moved) return true;
        }
        return false;
    }

    // The program of seed run both ways: its report when they differ, empty
    // when they agree or the outcome followed addresses (*skipped set).
    std::string Mismatch(uint64_t seed, bool* skipped)
    {
        *skipped = false;
        const uint32_t orders = VM_AddressOrderCount();
        const Program p = Generate(seed, names, faults);
        // A run that crashes prints nothing: this shows the program first.
        if (EnvNumber("ORVANE_VM_DIFF_LIST", 0) == seed) std::printf("--- program %llu:\n%s", static_cast<unsigned long long>(seed), Listing(p).c_str());
        const std::string general = Run(p, true);
        // Results that follow addresses (a struct made a number, say)
        // differ from run to run: such programs say nothing.
        if (Run(p, true) != general)
        {
            *skipped = true;
            return "";
        }
        const std::string fast = Run(p, false);
        if (fast == general) return "";
        // An order of two structs or arrays by where they lie (self < {})
        // follows the allocator, whose placements can differ between the
        // two ways all the same.
        if (VM_AddressOrderCount() != orders || FollowsAddresses(p, general, fast))
        {
            *skipped = true;
            return "";
        }
        std::ostringstream report;
        report << "seed " << seed << ": prepared and general runs differ\n--- general:\n"
               << general << "\n--- prepared:\n"
               << fast << "\n--- program:\n"
               << Listing(p);
        return report.str();
    }

    // Runs programs from seed on until the time is up or count are done;
    // the mismatches reported (at most a few), with their listings.
    void RunPrograms(uint64_t seed, int32_t count, double seconds)
    {
        const auto start = std::chrono::steady_clock::now();
        const bool memoryOnly = EnvNumber("ORVANE_VM_DIFF_MEMORY_ONLY", 0) != 0;
        // The programs keep their arrays small: one grown at an index made
        // of an address (a struct made a number) takes gigabytes, and the
        // collections after it crawl through them.
        constexpr uint64_t kMostGrowth = uint64_t{256} << 20;
        const uint64_t peakBefore = PeakBytes();
        int32_t run = 0, skipped = 0, mismatches = 0;
        for (uint64_t s = seed;; ++s)
        {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (seconds > 0 ? elapsed >= seconds : run >= count) break;
            bool left = false;
            const std::string report = Mismatch(s, &left);
            ++run;
            if (const uint64_t growth = PeakBytes() - peakBefore; growth > kMostGrowth)
            {
                ADD_FAILURE() << "seed " << s << ": the peak of the memory in use rose by " << (growth >> 20)
                              << " MB\n--- program:\n"
                              << Listing(Generate(s, names, faults));
                break;
            }
            // A game collects between frames; nothing here would, and a long
            // run's garbage would fill the memory.
            if (run % 1000 == 0) GC_CollectAll();
            skipped += left ? 1 : 0;
            if (report.empty()) continue;
            if (memoryOnly)
                std::printf("[vm differential] (not counted) %s\n", report.c_str());
            else
                ADD_FAILURE() << report;
            if (++mismatches >= 3) break;
        }
        std::printf("[vm differential] seeds %llu..%llu: %d programs, %d left out as address-dependent, %.1f s\n",
                    static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed + run - 1), run,
                    skipped,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    Names names{};
    KnownFaults faults;
};

TEST_F(VMDifferential, RandomProgramsRunAlikePreparedAndGeneral)
{
    const uint64_t seed = EnvNumber("ORVANE_VM_DIFF_SEED", 1);
    const double seconds = double(EnvNumber("ORVANE_VM_DIFF_SECONDS", 0));
    RunPrograms(seed, 2000, seconds);
}

TEST_F(VMDifferential, AStructOrderThatFallsAlikeTwiceOverIsLeftOut)
{
    // With the collector at every allocation, the structs the first two
    // programs leave recycled make the third's self >= {} fall one way in
    // both general runs and the other way in the prepared one, and then
    // alike again with five more structs alive (under the sanitizers'
    // allocator, in a process of its own): an outcome that follows
    // addresses, found so only by further placements.
    const bool stress = GC_GetStressMode();
    GC_SetStressMode(true);
    for (const uint64_t seed : {2896, 2897, 3675})
    {
        bool skipped = false;
        EXPECT_EQ(Mismatch(seed, &skipped), "");
    }
    GC_SetStressMode(stress);
}
} // namespace

namespace
{
// Mismatches the programs above found, each kept as its smallest program.
class VMDifferentialFound : public testing::Test
{
  protected:
    void SetUp() override { VMTest_EnsureGlobal(); }
    void TearDown() override
    {
        g_VMGeneralFormsOnly = false;
        Exception_ClearPending();
    }
};

TEST_F(VMDifferentialFound, AScriptEndingWithoutReturnReleasesItsStringArgumentOnce)
{
    // script 0(a): the code ends without ret (real 0 is its result). Its
    // argument, argument0 of the run pushed again, is released with the
    // frame; the result written in its place must not release it again.
    using namespace bc;
    AssembledScripts scripts;
    scripts.Load({{ByteCodeAssembler().PushI(1).PopZ(I).Finish(), 1}});
    ByteCodeAssembler a;
    a.PushVar(-15, VarRef(g_InstanceBuiltinCount + 2)).Call(100000, 1).Ret(V);
    for (const bool general : {true, false})
    {
        std::vector<RValue> args(1);
        RValue_SetString(&args[0], "abcd");
        RefCountedString* text = args[0].pString;
        text->Inc(); // kept here too, so that a release too many frees nothing
        g_VMGeneralFormsOnly = general;
        VMRun r = VMTest_Run(a, &args);
        g_VMGeneralFormsOnly = false;
        ASSERT_FALSE(r.Failed()) << r.error;
        EXPECT_EQ(r.value.Kind(), VALUE_REAL) << (general ? "general" : "prepared");
        EXPECT_EQ(r.value.val, 0.0);
        EXPECT_EQ(text->m_refCount, 2) << "the run's argument and ours, " << (general ? "general" : "prepared");
        RValue_Free(&r.value);
        RValue_Free(&args[0]);
        text->Release();
    }
}

TEST_F(VMDifferentialFound, NegAndNotOfAStringItemGiveANumberInPlace)
{
    // neg.s and not.s of "12" leave a number where the string item was, over
    // an int32 item (the value 4 bytes off alignment) and over nothing.
    using namespace bc;
    ByteCodeStrings strings({"12"});
    struct Case
    {
        bool neg;
        bool aboveAnInt32;
        double expected;
    };
    const Case cases[] = {{true, false, -12.0}, {true, true, -12.0}, {false, false, double(~int64_t{12})},
                          {false, true, double(~int64_t{12})}};
    for (const Case& k : cases)
        for (const bool general : {true, false})
        {
            ByteCodeAssembler a;
            if (k.aboveAnInt32) a.PushI(1);
            a.PushS(0);
            k.neg ? a.Neg(S) : a.Not(S);
            a.Ret(V);
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(a);
            g_VMGeneralFormsOnly = false;
            const std::string what = std::string(k.neg ? "neg" : "not") + (k.aboveAnInt32 ? " above an int32" : "") +
                                     (general ? ", general" : ", prepared");
            ASSERT_FALSE(r.Failed()) << what << ": " << r.error;
            EXPECT_EQ(r.value.Kind(), VALUE_REAL) << what;
            EXPECT_EQ(r.value.val, k.expected) << what;
            RValue_Free(&r.value);
        }
}

TEST_F(VMDifferentialFound, AValueStoredFromAboveAnInt32ItemLands)
{
    // 1 (an int32 item, as a repeat's counter); place = 2.5; drop the int32;
    // return place: the stored value lies 4 bytes off alignment.
    using namespace bc;
    const int32_t global = Variable_GetSlot("vmd_found_global");
    const int32_t member = Variable_GetSlot("vmd_found_member");
    const std::pair<int16_t, int32_t> places[] = {{-5, global}, {-1, member}, {-7, 0}};
    for (const auto& [target, id] : places)
        for (const bool general : {true, false})
        {
            KXObjectBase* self = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
            GC_AddToRootContainer(self);
            ByteCodeAssembler a;
            a.PushI(1).PushD(2.5).Conv(D, V).Pop(V, V, target, VarRef(id)).PopZ(I);
            a.PushVar(target, VarRef(id)).Ret(V);
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(a, nullptr, AsInstance(self));
            g_VMGeneralFormsOnly = false;
            const std::string what = "target " + std::to_string(target) + (general ? ", general" : ", prepared");
            EXPECT_FALSE(r.Failed()) << what << ": " << r.error;
            EXPECT_EQ(r.value.Kind(), VALUE_REAL) << what;
            EXPECT_EQ(r.value.val, 2.5) << what;
            RValue_Free(&r.value);
            GC_RemoveFromRootContainer(self);
        }
}

TEST_F(VMDifferentialFound, ScriptResultsLandAboveAnInt32Item)
{
    // 1 (an int32 item); script0(2.5), whose code exits or ends without ret,
    // or returns its argument: the result slot lies 4 bytes off alignment.
    using namespace bc;
    const int32_t argument0 = g_InstanceBuiltinCount + 2;
    struct Case
    {
        const char* name;
        std::vector<uint32_t> body;
        uint32_t kind;
    };
    const Case cases[] = {
        {"exit", ByteCodeAssembler().Exit().Finish(), VALUE_UNDEFINED},
        {"end of code", ByteCodeAssembler().PushI(1).PopZ(I).Finish(), VALUE_REAL},
        {"ret", ByteCodeAssembler().PushVar(-15, VarRef(argument0)).Ret(V).Finish(), VALUE_REAL},
    };
    for (const Case& k : cases)
        for (const bool general : {true, false})
        {
            AssembledScripts scripts;
            scripts.Load({{k.body, 1}});
            ByteCodeAssembler a;
            a.PushI(1).PushD(2.5).Conv(D, V).Call(100000, 1).Ret(V);
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(a);
            g_VMGeneralFormsOnly = false;
            const std::string what = std::string(k.name) + (general ? ", general" : ", prepared");
            ASSERT_FALSE(r.Failed()) << what << ": " << r.error;
            EXPECT_EQ(r.value.Kind(), k.kind) << what;
            RValue_Free(&r.value);
        }
}

TEST_F(VMDifferentialFound, AStringMemberReadAboveAnInt32ItemLands)
{
    // 1 (an int32 item); return self.text: the string copied onto the stack
    // lies 4 bytes off alignment.
    using namespace bc;
    const int32_t member = Variable_GetSlot("vmd_found_text");
    for (const bool general : {true, false})
    {
        KXObjectBase* self = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        GC_AddToRootContainer(self);
        RValue_SetString(self->GetSlot(member), "ab");
        ByteCodeAssembler a;
        a.PushI(1).PushVar(-1, VarRef(member)).Ret(V);
        g_VMGeneralFormsOnly = general;
        VMRun r = VMTest_Run(a, nullptr, AsInstance(self));
        g_VMGeneralFormsOnly = false;
        const char* what = general ? "general" : "prepared";
        ASSERT_FALSE(r.Failed()) << what << ": " << r.error;
        ASSERT_EQ(r.value.Kind(), VALUE_STRING) << what;
        EXPECT_STREQ(r.value.pString->Text(), "ab") << what;
        RValue_Free(&r.value);
        GC_RemoveFromRootContainer(self);
    }
}
} // namespace

namespace
{
TEST_F(VMDifferentialFound, AnOrderOfTwoStructsByWhereTheyLieIsCountedEitherWay)
{
    // self against a new struct or itself, the compare's truth pushed or
    // branched on: only an ordering of two distinct structs goes by their
    // addresses, and the comparison of runs leaves out the programs whose
    // runs made one, so the prepared compares must count it as the general one does.
    using namespace bc;
    const Names names = MakeNames();
    struct Case
    {
        uint32_t kind; // 1 <, 3 ==, 5 >=
        bool itself;
        bool branch;
        uint32_t counted;
    };
    const Case cases[] = {{1, false, false, 1}, {5, false, false, 1}, {1, false, true, 1}, {5, false, true, 1},
                          {3, false, false, 0}, {3, false, true, 0},  {1, true, false, 0}, {5, true, true, 0}};
    for (const Case& k : cases)
        for (const bool general : {true, false})
        {
            KXObjectBase* instance = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
            GC_AddToRootContainer(instance);
            ByteCodeAssembler a;
            a.Call(names.self, 0).Call(k.itself ? names.self : names.newObject, 0).Set(k.kind, V, V);
            if (k.branch)
            {
                const auto no = a.NewLabel();
                a.Bf(no).PushI(1).Conv(I, V).Ret(V).Bind(no).PushI(0).Conv(I, V).Ret(V);
            }
            else
                a.Conv(B, V).Ret(V);
            const uint32_t before = VM_AddressOrderCount();
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(a, nullptr, AsInstance(instance));
            g_VMGeneralFormsOnly = false;
            const std::string what = "kind " + std::to_string(k.kind) + (k.itself ? " of itself" : "") +
                                     (k.branch ? ", branched on" : "") + (general ? ", general" : ", prepared");
            EXPECT_FALSE(r.Failed()) << what << ": " << r.error;
            EXPECT_EQ(VM_AddressOrderCount() - before, k.counted) << what;
            RValue_Free(&r.value);
            GC_RemoveFromRootContainer(instance);
        }
}
} // namespace

namespace
{
void NewArrayOfFive(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetArray(&result, Array_Create());
    RValue five(5.0);
    Array_SetElement(&result, &five, nullptr, 0);
}

TEST_F(VMDifferentialFound, AStructOrArrayStoredIntoANewElementOutlivesTheCollectionTheElementMakes)
{
    // self.holder[0] = {m0: 7} (or [5]), holder unset: the store makes
    // holder's array, which may collect, while the new value has left the
    // stack and only the store holds it.
    using namespace bc;
    ByteCodeStrings strings({"vmd_m0"});
    const Names names = MakeNames();
    const int32_t makeArray = VMTest_Builtin("vmd_found_array", NewArrayOfFive, 0);
    const int32_t holder = Variable_GetSlot("vmd_found_holder");
    const bool stress = GC_GetStressMode();
    GC_SetStressMode(true);
    for (const bool array : {false, true})
        for (const bool general : {true, false})
        {
            KXObjectBase* self = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
            GC_AddToRootContainer(self);
            ByteCodeAssembler a;
            if (array)
                a.Call(makeArray, 0);
            else
                a.PushD(7.0).Conv(D, V).PushS(0).Conv(S, V).Call(names.newObject, 2);
            a.PushI(0).Pop(V, V, -1, VarRef(holder, true, true)).PushI(1).Conv(I, V).Ret(V);
            g_VMGeneralFormsOnly = general;
            VMRun r = VMTest_Run(a, nullptr, AsInstance(self));
            g_VMGeneralFormsOnly = false;
            const std::string what = std::string(array ? "array" : "struct") + (general ? ", general" : ", prepared");
            EXPECT_FALSE(r.Failed()) << what << ": " << r.error;
            const RValue* slot = self->FindSlot(holder);
            ASSERT_TRUE(slot && slot->Kind() == VALUE_ARRAY && slot->pArray->m_Length == 1) << what;
            const RValue& item = slot->pArray->m_Array[0];
            if (array)
            {
                ASSERT_EQ(item.Kind(), VALUE_ARRAY) << what;
                ASSERT_EQ(item.pArray->m_Length, 1) << what;
                EXPECT_EQ(item.pArray->m_Array[0].val, 5.0) << what;
            }
            else
            {
                ASSERT_EQ(item.Kind(), VALUE_OBJECT) << what;
                const RValue* m0 = item.pObj->FindSlot(names.member[0]);
                ASSERT_TRUE(m0 && m0->Kind() == VALUE_REAL) << what;
                EXPECT_EQ(m0->val, 7.0) << what;
            }
            RValue_Free(&r.value);
            GC_RemoveFromRootContainer(self);
        }
    GC_SetStressMode(stress);
}
} // namespace
