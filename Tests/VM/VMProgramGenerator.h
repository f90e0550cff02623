#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Random well-formed byte-code programs for comparing the prepared machine
// (its fused and typed handlers) with the general handlers alone. A program
// is a main body, a few scripts it may call (script k calls only scripts
// above k, so every run ends), and the values its arguments, self's members
// and the globals hold when it starts. Everything follows from the seed.
namespace vmdiff
{
enum class Kind : uint8_t
{
    Unset,
    Real,
    Int32,
    Int64,
    Bool,
    String,
    Undefined,
    Array,
    Struct,
    Method, // a method of script 0
    Ptr,    // a pointer to one fixed place
};

// A value to make before each run: variant picks among the kind's
// constants; items are an array's elements or a struct's members m0, m1 ...
struct ValuePlan
{
    Kind kind = Kind::Unset;
    int32_t variant = 0;
    std::vector<ValuePlan> items;
};

constexpr int32_t kMembers = 4;
constexpr int32_t kGlobals = 4;
constexpr int32_t kLocals = 6;      // locals 0 .. 5 are read and written freely
constexpr int32_t kLoopLocals = 2;  // locals 6 and 7 count loops: never written otherwise
constexpr int32_t kMaxArguments = 3;

// The constants the programs and values draw on.
extern const double kReals[];
extern const int32_t kRealCount;
extern const char* const kStrings[]; // the string table of push.s
extern const int32_t kStringCount;
int32_t IntConstant(int32_t variant);
int64_t LongConstant(int32_t variant);

// Ids the generator writes into the code; found or made by the test.
struct Names
{
    int32_t member[kMembers];
    int32_t missingMember; // a member no struct has
    int32_t global[kGlobals];
    int32_t methodGlobal; // holds a method of script 0
    int32_t argumentBase; // the id of argument0
    int32_t firstOf;      // built-in: a copy of its first argument
    int32_t fail;         // built-in: raises an error
    int32_t typeOf, self, newObject, tryHook, tryUnhook, throwValue, finishCatch;
    int32_t structGet, structSet, structExists; // variable_struct_get, _set and _exists
    int32_t arrayResize;                        // array_resize; -1 where there is none
    // Built-ins with plain calls and the kinds of their arguments, first
    // argument first ('s' a string, 'n' a number, 'c' a count, cut to 0 .. 63;
    // a last '*' repeats the kind before it).
    struct Plain
    {
        int32_t id;
        const char* kinds;
    };
    std::vector<Plain> plain;
};

// The known faults of the fused handlers, each kept out of the programs
// (or of the comparison) while its switch is on.
struct KnownFaults
{
    // x[i] = x[i], or any value reading x, stored at i == length: the fused
    // store grows the array before it has the value.
    bool storeOfTheElementItReads = false;
    // holder.member with the holder above an int32 item: the fused read
    // takes the holder at a misaligned address.
    bool memberReadAboveAnInt32 = false;
    // add and mul of two NaNs keep a different operand's payload: NaN
    // results are compared as NaN, whatever their bits.
    bool nanOperandOrder = false;
};

struct Program
{
    uint64_t seed = 0;
    std::vector<uint32_t> main;
    std::vector<std::vector<uint32_t>> scripts;
    std::vector<int32_t> scriptArguments; // declared argument counts
    std::vector<ValuePlan> arguments, members, globals;
    int32_t inlineLocals = 0; // locals kept in inline slots (0: all in the member map)
};

Program Generate(uint64_t seed, const Names& names, const KnownFaults& faults);

// The listing of a program: its values, then every body disassembled.
std::string Listing(const Program& program);
} // namespace vmdiff
