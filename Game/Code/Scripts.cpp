// The game's scripts: the power meter's display, and a value that swings on
// a sine wave over time; and the two script files' top-level code, which
// binds them as methods of the global object.
#include "Compiled.h"

#include "Files/Base/GC.h"
#include "Files/Code/Method.h"

namespace Shooter
{
namespace
{
const RValue kZero{0.0};
const RValue kOne{1.0};
const RValue kTwo{2.0};
const RValue kPi{3.141592653589793};

const RValue& Arg(int argc, RValue** args, int i)
{
    return i < argc && args && args[i] ? *args[i] : kUndefined;
}

// The segment instances, left to right.
int32_t Segment(int i)
{
    return Assets::kPowMeterSegments[i];
}

void Show(int segment, const RValue& visible)
{
    Variable_SetById(Segment(segment), Var::visible.slot, ARRAY_INDEX_NONE, &visible);
}

void Animate(int segment)
{
    Variable_SetById(Segment(segment), Var::image_speed.slot, ARRAY_INDEX_NONE, &kOne);
}

// Binds a script function of a file to the global object under its variable name.
void Bind(CInstance* self, const VariableRefEntry& v, CScriptRef::CompiledFn function)
{
    KXObjectBase* global = reinterpret_cast<KXObjectBase*>(self);
    GC_PushOwner(global);
    RValue method;
    Method_CreateForFunction(&method, function, global);
    // The slot is found after the method is made: making it may add members
    // to the global object and move its property storage.
    *global->FindOrAddProperty(v.slot) = method;
    GC_PopOwner(1);
}
} // namespace

void tsl_GlobalScript_updatePowLevel(CInstance* self, CInstance*, RValue* result, int, RValue**)
{
    Frame frame("tsl_GlobalScript_updatePowLevel");
    RValue_SetUndefined(result);
    Bind(self, Var::updatePowLevel, &tsl_Script_updatePowLevel);
}

void tsl_GlobalScript_scr_sine(CInstance* self, CInstance*, RValue* result, int, RValue**)
{
    Frame frame("tsl_GlobalScript_scr_sine");
    RValue_SetUndefined(result);
    Bind(self, Var::sine_wave, &tsl_Script_sine_wave);
    frame.Line(11);
    Bind(self, Var::sine_between, &tsl_Script_sine_between);
}

// switch (global.powLevel): each level lights one more segment; 8 and above
// match no case.
void tsl_Script_updatePowLevel(CInstance*, CInstance*, RValue* result, int, RValue**)
{
    Frame frame("tsl_Script_updatePowLevel");
    RValue_SetUndefined(result);
    struct Case
    {
        RValue value;
        int number;
    };
    static const Case kCases[] = {{RValue(1.0), 1}, {RValue(2.0), 2}, {RValue(3.0), 3}, {RValue(4.0), 4},
                                  {RValue(5.0), 5}, {RValue(6.0), 6}, {RValue(7.0), 7}};
    frame.Line(2);
    const RValue level = GetGlobal(Var::powLevel);
    int selected = 0;
    for (const Case& c : kCases)
        if (RValue_Compare(&level, &c.value, g_GMLMathEpsilon, false) == 0)
        {
            selected = c.number;
            break;
        }
    switch (selected)
    {
    case 1:
        frame.Line(5);
        for (int i = 0; i < 6; ++i)
            Show(i, kZero);
        break;
    case 2:
        frame.Line(14);
        Show(0, kOne);
        Animate(0);
        for (int i = 1; i < 6; ++i)
            Show(i, kZero);
        break;
    case 3:
        frame.Line(23);
        Show(0, kOne);
        Show(1, kOne);
        Animate(1);
        for (int i = 2; i < 6; ++i)
            Show(i, kZero);
        break;
    case 4:
        frame.Line(32);
        Show(0, kOne);
        Show(1, kOne);
        Show(2, kOne);
        Animate(2);
        break;
    case 5:
        frame.Line(38);
        Show(3, kOne);
        Show(4, kZero);
        Show(5, kZero);
        break;
    case 6:
        frame.Line(43);
        Show(3, kOne);
        Show(4, kOne);
        Show(5, kZero);
        break;
    case 7:
        frame.Line(48);
        Show(3, kOne);
        Show(4, kOne);
        Show(5, kOne);
        break;
    default:
        break;
    }
}

// sine_wave(time, period, amplitude, midpoint) =
//   sin(time * 2 * pi / period) * amplitude + midpoint
void tsl_Script_sine_wave(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args)
{
    Frame frame("tsl_Script_sine_wave");
    RValue_SetUndefined(result);
    RValue locals[2]; // a, s
    frame.Line(2);
    locals[0] = Arg(argc, args, 0);
    locals[0] *= kTwo;
    locals[0] *= kPi;
    locals[0] /= Arg(argc, args, 1);
    frame.Line(3);
    locals[1] = Call(Fn::sin, self, other, 1, &locals[0]);
    frame.Line(4);
    locals[1] *= Arg(argc, args, 2);
    locals[1] += Arg(argc, args, 3);
    *result = locals[1];
}

// sine_between(time, period, minimum, maximum): a sine wave between the two.
void tsl_Script_sine_between(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args)
{
    Frame frame("tsl_Script_sine_between");
    RValue_SetUndefined(result);
    RValue locals[4]; // time, period, amplitude, midpoint
    frame.Line(9);
    RValue bounds[2] = {Arg(argc, args, 2), Arg(argc, args, 3)};
    locals[3] = Call(Fn::mean, self, other, 2, bounds);
    frame.Line(10);
    locals[2] = Arg(argc, args, 3);
    locals[2] -= locals[3];
    frame.Line(11);
    locals[0] = Arg(argc, args, 0);
    locals[1] = Arg(argc, args, 1);
    RValue* pass[4] = {&locals[0], &locals[1], &locals[2], &locals[3]};
    tsl_Script_sine_wave(self, other, result, 4, pass);
}
} // namespace Shooter
