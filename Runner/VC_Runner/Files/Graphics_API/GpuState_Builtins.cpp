// The gpu_* built-ins: render and sampler states of the render-state cache
// one by one, the GPU state stack, and whole states in and out of a ds_map.
// Setting a state only changes the cache; the batch starts a new draw for it.
#include "Files/Base/Console.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Handlers reach the cache through this one reference. Depth goes through the Win32_ calls
// instead, and F_SetBlendMode hands its mode to Graphics_SetBlendMode. The handlers keep no state
// of their own: the tables are constant, so what a getter reports is whatever the cache holds at
// that moment.
RenderStateManager& Cache()
{
    return g_RenderStateManager;
}

// The cache stores every state as a uint32_t, so floats go in as their bit pattern: 1.0f is stored
// as 0x3F800000. A plain numeric cast would turn 0.5 into 0. Readers of these states must undo it
// with std::bit_cast<float>.
uint32_t FloatBits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// ---------------------------------------------------------------------------
// Single render states.

enum class Value : uint8_t { Int, Bool, Float };

// One row per built-in. F_RenderSet<I> and the registration both use the row's index, so rows can
// be reordered or added without touching the handlers.
struct RenderSetter
{
    const char* name;
    // State id in the render-state cache. The getter table and kRenderKeys repeat the same number
    // for the same state, so a change has to be made in all of them.
    int32_t id;
    Value value;
    // Raised whenever the argument count is not one. It is passed as data to a "%s" format, so a
    // percent sign in it would not be interpreted.
    const char* message;
};
// The four switches' count messages carry a form feed right after "true"
// (where "true\false" had its backslash read as an escape): "alse" follows it.
const RenderSetter kRenderSetters[] = {
    {"gpu_set_blendenable", 12, Value::Int,
     "gpu_set_blendenable() - wrong number of parameters (takes a single true\f"
     "alse parameter)"},
    {"gpu_set_ztestenable", 1, Value::Int,
     "gpu_set_ztestenable() - wrong number of parameters (takes a single true\f"
     "alse parameter)"},
    {"gpu_set_zwriteenable", 4, Value::Bool,
     "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\f"
     "alse parameter)"},
    {"gpu_set_alphatestenable", 5, Value::Bool,
     "gpu_set_alphatestenable() - wrong number of parameters (takes a single true\f"
     "alse parameter)"},
    {"gpu_set_alphatestref", 10, Value::Int,
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
    {"gpu_set_zfunc", 9, Value::Int, "gpu_set_zfunc() - should be passed a single parameter"},
    {"gpu_set_cullmode", 8, Value::Int, "gpu_set_cullmode() - should be passed a single parameter"},
};

template <int I> BUILTIN(F_RenderSet)
{
    const RenderSetter& s = kRenderSetters[I];
    // The result is filled in before the argument check, so the early return still leaves a
    // defined value. The other handlers that can refuse their arguments follow the same order.
    SetReal(result, -1);
    if (argc != 1)
    {
        Error_Raise("%s", s.message);
        return;
    }
    // Bool rows store exactly 0 or 1. Other rows store the integer unchanged, so
    // gpu_set_blendenable(2) puts 2 in the cache, and -1 becomes 0xFFFFFFFF.
    const uint32_t v = s.value == Value::Bool ? (Arg_GetBool(args, 0) ? 1u : 0u) : uint32_t(Arg_GetInt32(args, 0));
    Cache().SetRenderState(s.id, v);
}

struct RenderGetter
{
    const char* name;
    int32_t id;
    // Reports any non-zero state as 1, which matters for switches whose setter stores the raw
    // integer: a cached 2 reads back as 1.
    bool asBool;
};
// The four blend factors (6, 7, 34, 35) can be read one by one here, but are set only together,
// through the blend mode built-ins or a state map.
const RenderGetter kRenderGetters[] = {
    {"gpu_get_blendenable", 12, true}, {"gpu_get_ztestenable", 1, true},  {"gpu_get_zwriteenable", 4, true},
    {"gpu_get_alphatestenable", 5, true}, {"gpu_get_alphatestref", 10, false}, {"gpu_get_zfunc", 9, false},
    {"gpu_get_cullmode", 8, false},     {"gpu_get_blendmode_src", 6, false}, {"gpu_get_blendmode_dest", 7, false},
    {"gpu_get_blendmode_srcalpha", 34, false}, {"gpu_get_blendmode_destalpha", 35, false},
};

// True when the call may go on. On false the error has already been raised, so the caller only
// returns, and must have set its default result beforehand.
bool NoArguments(const char* name, int argc, const char* tail = "arguments")
{
    if (argc == 0) return true;
    Error_Raise("%s() - shouldn't take any %s", name, tail);
    return false;
}

template <int I> BUILTIN(F_RenderGet)
{
    const RenderGetter& g = kRenderGetters[I];
    SetReal(result, 0);
    if (!NoArguments(g.name, argc)) return;
    const uint32_t v = Cache().GetRenderState(g.id);
    // The conversion is from unsigned, so a state holding 0xFFFFFFFF reads back as 4294967295, not
    // as -1.
    SetReal(result, g.asBool ? (v != 0 ? 1 : 0) : double(v));
}

BUILTIN(F_SetDepth)
{
    SetReal(result, -1);
    if (argc != 1)
    {
        Error_Raise("gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)");
        return;
    }
    // Depth is not a render state of the cache, so kRenderKeys has no entry for it and the map
    // from gpu_get_state does not carry it.
    Win32_SetCurrentDepth(Arg_GetFloat(args, 0));
}

BUILTIN(F_GetDepth)
{
    SetReal(result, 0);
    if (NoArguments("gpu_get_depth", argc)) SetReal(result, Win32_GetCurrentDepth());
}

// ---------------------------------------------------------------------------
// Blend modes, colour writes and fog: a full argument list or one array.

// The values of an array form into out; false (raised) when malformed.
bool ArrayOrArgs(int argc, RValue* args, int32_t n, bool exact, const char* countMessage, const char* arrayMessage,
                 double* out)
{
    // A single argument always selects the array form, even if it is a plain number, and then
    // fails with the array message. Any other count is judged as a full argument list.
    if (argc == 1)
    {
        const RValue& a = args[0];
        // Anything that is not an array, or an array without storage, gets length -1 and is
        // refused by the same test as a wrong length.
        const int32_t len = a.Kind() == VALUE_ARRAY && a.pArray ? RValueArray_Length(a.pArray) : -1;
        // With exact set the length must be n. Otherwise a longer array passes and only its first
        // n values are used: for n = 2, three values are accepted and the third is ignored.
        if (len < 0 || (exact ? len != n : len < n))
        {
            Error_Raise("%s", arrayMessage);
            return false;
        }
        // out is written only once the form has been accepted. After a false return it is still
        // uninitialised in the callers, so they must not read it.
        for (int32_t i = 0; i < n; ++i) out[i] = RValue_AsReal(RValueArray_Item(a.pArray, i));
        return true;
    }
    if (argc != n)
    {
        Error_Raise("%s", countMessage);
        return false;
    }
    for (int32_t i = 0; i < n; ++i) out[i] = Arg_GetReal(args, i);
    return true;
}

BUILTIN(F_SetBlendMode)
{
    SetReal(result, -1);
    if (argc != 1)
    {
        Error_Raise("gpu_set_blendmode() - should be passed a single parameter");
        return;
    }
    Graphics_SetBlendMode(Arg_GetInt32(args, 0));
    // State 33 is the separate alpha switch ("sepalphaenable" in the state map). Clearing it ends
    // the effect of an earlier gpu_set_blendmode_ext_sepalpha.
    Cache().SetRenderState(33, 0);
}

BUILTIN(F_SetBlendModeExt)
{
    SetReal(result, -1);
    double v[2];
    if (!ArrayOrArgs(argc, args, 2, false, "gpu_set_blendmode_ext() - should be passed two parameters",
                     "gpu_set_blendmode_ext() - invalid array (must be 2 values)", v))
        return;
    // Each factor is written to its colour state and its alpha state, which keeps the pairs equal
    // as F_GetBlendMode requires: (5, 6) sets 6 and 34 to 5, 7 and 35 to 6. The cast goes through
    // int32_t because converting a negative double straight to unsigned is undefined.
    Cache().SetRenderState(6, uint32_t(int32_t(v[0])));
    Cache().SetRenderState(34, uint32_t(int32_t(v[0])));
    Cache().SetRenderState(7, uint32_t(int32_t(v[1])));
    Cache().SetRenderState(35, uint32_t(int32_t(v[1])));
    Cache().SetRenderState(33, 0);
}

BUILTIN(F_SetBlendModeSepAlpha)
{
    SetReal(result, -1);
    double v[4];
    if (!ArrayOrArgs(argc, args, 4, true, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                     "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", v))
        return;
    // The order of the arguments: colour source, colour destination, alpha source, alpha
    // destination. F_GetBlendModeSepAlpha returns its values in the same order, so its array can
    // be passed back unchanged.
    const int32_t ids[4] = {6, 7, 34, 35};
    for (int32_t i = 0; i < 4; ++i) Cache().SetRenderState(ids[i], uint32_t(int32_t(v[i])));
    Cache().SetRenderState(33, 1);
}

BUILTIN(F_SetColourWrite)
{
    SetReal(result, -1);
    double v[4];
    if (!ArrayOrArgs(argc, args, 4, true, "gpu_set_colourwriteenable() - should be passed four parameters",
                     "gpu_set_colourwriteenable() - invalid array (must be 4 values)", v))
        return;
    // Argument i becomes bit i, and any non-zero value counts as on: (1, 0, 1, 1) gives 1 + 4 + 8
    // = 13.
    uint32_t mask = 0;
    for (int32_t i = 0; i < 4; ++i) mask |= v[i] != 0 ? 1u << i : 0;
    Cache().SetRenderState(24, mask);
}

BUILTIN(F_SetFog)
{
    SetReal(result, -1);
    double v[4];
    if (!ArrayOrArgs(argc, args, 4, true, "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                     "gpu_set_fog() - invalid array (must be 4 values)", v))
        return;
    const bool on = v[0] != 0;
    Cache().SetRenderState(13, on ? 1 : 0);
    // Switching fog off leaves the cached colour, start and end as they were. The call still needs
    // all four values, even though three of them are not used then.
    if (!on) return;
    // The top byte is forced to FF, so colour 255 is stored as 0xFF0000FF. Going through int64_t
    // lets values above the int32_t range, such as a colour read back from gpu_get_fog, convert
    // intact.
    Cache().SetRenderState(15, uint32_t(int64_t(v[1])) | 0xFF000000u);
    Cache().SetRenderState(17, FloatBits(float(v[2])));
    Cache().SetRenderState(18, FloatBits(float(v[3])));
}

BUILTIN(F_GetFog)
{
    // The colour is returned as stored, top byte included: after setting 255 it reads 4278190335.
    // Start and end are turned back from their bit patterns.
    const double v[4] = {Cache().GetRenderState(13) != 0 ? 1.0 : 0.0, double(Cache().GetRenderState(15)),
                         std::bit_cast<float>(Cache().GetRenderState(17)),
                         std::bit_cast<float>(Cache().GetRenderState(18))};
    SetRealArray(result, v, 4);
}

BUILTIN(F_GetBlendMode)
{
    SetReal(result, -1);
    if (!NoArguments("gpu_get_blendmode", argc)) return;
    const uint32_t src = Cache().GetRenderState(6), dst = Cache().GetRenderState(7);
    // A named mode is reported only when alpha uses the same factors as colour. Otherwise the -1
    // set above stays as the result. The comparison looks at the factors themselves, not at switch
    // 33.
    if (Cache().GetRenderState(34) != src || Cache().GetRenderState(35) != dst) return;
    // A factor pair outside the four listed ones also gives -1. For example, the pair (5, 6) is
    // mode 0, while (6, 5) matches nothing.
    int32_t mode = -1;
    if (src == 1 && dst == 4)
        mode = 3;
    else if (src == 5 && dst == 2)
        mode = 1;
    else if (src == 5 && dst == 4)
        mode = 2;
    else if (src == 5 && dst == 6)
        mode = 0;
    SetReal(result, mode);
}

BUILTIN(F_GetBlendModeExt)
{
    SetReal(result, -1);
    if (!NoArguments("gpu_get_blendmode_ext", argc)) return;
    // Only the colour factors are returned, so separate alpha factors do not show here.
    // F_GetBlendModeSepAlpha returns all four.
    const double v[2] = {double(Cache().GetRenderState(6)), double(Cache().GetRenderState(7))};
    SetRealArray(result, v, 2);
}

BUILTIN(F_GetBlendModeSepAlpha)
{
    SetReal(result, -1);
    if (!NoArguments("gpu_get_blendmode_ext_sepalpha", argc)) return;
    const double v[4] = {double(Cache().GetRenderState(6)), double(Cache().GetRenderState(7)),
                         double(Cache().GetRenderState(34)), double(Cache().GetRenderState(35))};
    SetRealArray(result, v, 4);
}

BUILTIN(F_GetColourWrite)
{
    SetReal(result, -1);
    if (!NoArguments("gpu_get_colorwriteenable_r", argc)) return;
    const uint32_t m = Cache().GetRenderState(24);
    // Splits the mask back into the four switches in argument order: 13 gives 1, 0, 1, 1.
    const double v[4] = {double(m & 1), double((m >> 1) & 1), double((m >> 2) & 1), double((m >> 3) & 1)};
    SetRealArray(result, v, 4);
}

// ---------------------------------------------------------------------------
// Sampler states: the plain forms set every stage and read stage 0.

enum class Sampler : uint8_t { Filter, Repeat, Int, Float, Aniso };
// One sampler setting with all its spellings. AppendSamplerFamily turns each row into four
// handlers: plain and per-stage setter, plain and per-stage getter.
struct SamplerFamily
{
    const char* setName;    // registered plain setter
    const char* setExtName; // registered _ext setter
    const char* alias;      // second spelling of both (null none)
    const char* aliasExt;
    const char* getName;
    const char* getExtName;
    const char* getAlias;
    const char* getAliasExt;
    // Sampler state kind in the cache. Filter and Repeat rows own this kind and the next one, 0
    // and 1 or 2 and 3, so no other row may use those numbers.
    int32_t kind;
    // Chooses the conversion in both directions. SetSampler and GetSampler must agree on it, or a
    // value would not read back as it was set.
    Sampler form;
    // Several messages spell the function differently from its registered name:
    // gpu_set_tex_mip_filter reports itself as gpu_set_texmipfilter. When tracing an error text,
    // search this table rather than the names.
    const char* setMessage;
    const char* setExtMessage;
    const char* getMessage;
    const char* getExtMessage;
};
const SamplerFamily kSamplerFamilies[] = {
    {"gpu_set_texfilter", "gpu_set_texfilter_ext", "gpu_set_tex_filter", "gpu_set_tex_filter_ext",
     "gpu_get_texfilter", "gpu_get_texfilter_ext", "gpu_get_tex_filter", "gpu_get_tex_filter_ext", 0,
     Sampler::Filter, "gpu_set_texfilter() - should be passed a single parameter",
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)",
     "gpu_get_texfilter() - shouldn't take any arguments",
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {"gpu_set_texrepeat", "gpu_set_texrepeat_ext", "gpu_set_tex_repeat", "gpu_set_tex_repeat_ext",
     "gpu_get_texrepeat", "gpu_get_texrepeat_ext", "gpu_get_tex_repeat", "gpu_get_tex_repeat_ext", 2,
     Sampler::Repeat, "gpu_set_texrepeat() - should be passed a single parameter",
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)",
     "gpu_get_texrepeat() - shouldn't take any arguments",
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {"gpu_set_tex_mip_filter", "gpu_set_tex_mip_filter_ext", nullptr, nullptr, "gpu_get_tex_mip_filter",
     "gpu_get_tex_mip_filter_ext", nullptr, nullptr, 4, Sampler::Int,
     "gpu_set_texmipfilter() - should be passed a single parameter",
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)",
     "gpu_get_texmipfilter() - shouldn't take any arguments",
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_set_tex_mip_bias", "gpu_set_tex_mip_bias_ext", nullptr, nullptr, "gpu_get_tex_mip_bias",
     "gpu_get_tex_mip_bias_ext", nullptr, nullptr, 7, Sampler::Float,
     "gpu_set_texmipbias() - should be passed a single parameter",
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)",
     "gpu_get_texmipbias() - shouldn't take any parameters",
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_set_tex_min_mip", "gpu_set_tex_min_mip_ext", nullptr, nullptr, "gpu_get_tex_min_mip",
     "gpu_get_tex_min_mip_ext", nullptr, nullptr, 5, Sampler::Float,
     "gpu_set_texminmip() - should be passed a single parameter",
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)",
     "gpu_get_texminmip() - shouldn't take any parameters",
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {"gpu_set_tex_max_mip", "gpu_set_tex_max_mip_ext", nullptr, nullptr, "gpu_get_tex_max_mip",
     "gpu_get_tex_max_mip_ext", nullptr, nullptr, 6, Sampler::Float,
     "gpu_set_texmaxmip() - should be passed a single parameter",
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)",
     "gpu_get_texmaxmip() - shouldn't take any parameters", "gpu_get_texmaxmip_ext() - should take stage index"},
    {"gpu_set_tex_max_aniso", "gpu_set_tex_max_aniso_ext", nullptr, nullptr, "gpu_get_tex_max_aniso",
     "gpu_get_tex_max_aniso_ext", nullptr, nullptr, 8, Sampler::Aniso,
     "gpu_set_texmaxaniso() - should be passed a single parameter",
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)",
     "gpu_get_texmaxaniso() - shouldn't take any parameters", "gpu_get_texmaxaniso_ext() - should take stage index"},
    {"gpu_set_tex_mip_enable", "gpu_set_tex_mip_enable_ext", nullptr, nullptr, "gpu_get_tex_mip_enable",
     "gpu_get_tex_mip_enable_ext", nullptr, nullptr, 9, Sampler::Int,
     "gpu_set_texmipenable() - should be passed a single parameter",
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)",
     "gpu_get_texmipenable() - shouldn't take any parameters", "gpu_get_texmipenable_ext() - should take stage index"},
};

// Sets the family's state on stages [first, last]; false when refused.
bool SetSampler(const SamplerFamily& f, const RValue* value, int32_t first, int32_t last)
{
    // The value is converted before the stage range is looked at, so a bad anisotropy value is
    // reported even when the stage would be ignored.
    uint32_t v = 0;
    switch (f.form)
    {
    case Sampler::Filter: v = Arg_GetBool(value, 0) ? 1 : 0; break;
    // Inverted on purpose of the stored value: repeat on is 0 and repeat off is 1. GetSampler
    // inverts it again.
    case Sampler::Repeat: v = Arg_GetBool(value, 0) ? 0 : 1; break;
    case Sampler::Float: v = FloatBits(Arg_GetFloat(value, 0)); break;
    case Sampler::Int: v = uint32_t(Arg_GetInt32(value, 0)); break;
    case Sampler::Aniso:
    {
        const int32_t a = Arg_GetInt32(value, 0);
        // An anisotropy outside 1 to 16, such as 0 or 17, prints a console line and changes no
        // stage. It does not raise a script error.
        if (a < 1 || a > 16)
        {
            g_pDebugConsole->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16");
            return false;
        }
        v = uint32_t(a);
        break;
    }
    }
    // The range is accepted or refused as a whole, so no stage is changed when either end lies
    // outside.
    if (first < 0 || last >= kSamplerStages) return false;
    for (int32_t stage = first; stage <= last; ++stage)
    {
        Cache().SetSamplerState(stage, f.kind, v);
        // Filter and repeat set both of their kinds.
        if (f.form == Sampler::Filter || f.form == Sampler::Repeat) Cache().SetSamplerState(stage, f.kind + 1, v);
    }
    return true;
}

double GetSampler(const SamplerFamily& f, int32_t stage)
{
    // Only the family's first kind is read. The plain setters keep both kinds equal, but
    // gpu_set_state can set them apart: with magfilter0 at 1 and minfilter0 at 0, the filter
    // getter still reports 1.
    const uint32_t v = Cache().GetSamplerState(stage, f.kind);
    switch (f.form)
    {
    case Sampler::Filter: return v == 1 ? 1 : 0;
    case Sampler::Repeat: return v == 0 ? 1 : 0;
    case Sampler::Float: return std::bit_cast<float>(v);
    default: return double(v);
    }
}

// The result a getter leaves after a wrong argument count or an out-of-range stage: 0 for the two
// on/off families, -1 for the numeric ones.
double InitialOf(const SamplerFamily& f)
{
    return f.form == Sampler::Filter || f.form == Sampler::Repeat ? 0 : -1;
}

template <int I> BUILTIN(F_SamplerSet)
{
    const SamplerFamily& f = kSamplerFamilies[I];
    SetReal(result, -1);
    if (argc != 1)
    {
        Error_Raise("%s", f.setMessage);
        return;
    }
    // Applies the value to every stage. SetSampler reads element 0 of the pointer it gets, which
    // is the only argument here and args + 1 in the _ext form.
    SetSampler(f, args, 0, kSamplerStages - 1);
}

template <int I> BUILTIN(F_SamplerSetExt)
{
    const SamplerFamily& f = kSamplerFamilies[I];
    SetReal(result, -1);
    if (argc != 2)
    {
        Error_Raise("%s", f.setExtMessage);
        return;
    }
    // For a bad stage the call below passes kSamplerStages as the last stage, which SetSampler
    // always refuses. That way its value check still runs, but nothing is written.
    const int32_t stage = Arg_GetInt32(args, 0);
    // The value is checked first; an out-of-range stage is ignored quietly.
    SetSampler(f, args + 1, stage, stage < 0 || stage >= kSamplerStages ? kSamplerStages : stage);
}

template <int I> BUILTIN(F_SamplerGet)
{
    const SamplerFamily& f = kSamplerFamilies[I];
    SetReal(result, InitialOf(f));
    if (argc != 0)
    {
        Error_Raise("%s", f.getMessage);
        return;
    }
    SetReal(result, GetSampler(f, 0));
}

template <int I> BUILTIN(F_SamplerGetExt)
{
    const SamplerFamily& f = kSamplerFamilies[I];
    SetReal(result, InitialOf(f));
    if (argc != 1)
    {
        Error_Raise("%s", f.getExtMessage);
        return;
    }
    const int32_t stage = Arg_GetInt32(args, 0);
    // An out-of-range stage raises nothing and returns the initial value set above.
    if (stage < 0 || stage >= kSamplerStages) return;
    SetReal(result, GetSampler(f, stage));
}

// ---------------------------------------------------------------------------
// The stack and state maps.

struct StateKey
{
    const char* key;
    int32_t id;
    // The state holds a float's bit pattern. A wrong flag would put the raw bits in the map as a
    // huge integer, or store a truncated number on the way back.
    bool isFloat;
};
// Render keys are matched whole and carry no stage number. The map is the only way in this group
// of built-ins to reach state 11, alphatestfunc.
const StateKey kRenderKeys[] = {
    {"blendenable", 12, false},     {"ztestenable", 1, false},     {"zfunc", 9, false},
    {"zwriteenable", 4, false},     {"fogenable", 13, false},      {"fogcolor", 15, false},
    {"fogstart", 17, true},         {"fogend", 18, true},          {"cullmode", 8, false},
    {"srcblend", 6, false},         {"destblend", 7, false},       {"srcblendalpha", 34, false},
    {"destblendalpha", 35, false},  {"sepalphaenable", 33, false}, {"colorwriteenable", 24, false},
    {"alphatestenable", 5, false},  {"alphatestref", 10, false},   {"alphatestfunc", 11, false},
};
// Parallel to kSamplerKeyKinds: the same index gives the name and the cache kind, so "addressu" at
// index 3 is kind 2. SetStateEntry matches these as prefixes, so no name may begin with another
// one.
const char* const kSamplerKeys[kSamplerKinds] = {"magfilter", "minfilter", "mipfilter", "addressu", "addressv",
                                                 "mipmip",    "maxmip",    "mipbias",   "maxaniso", "mipenable"};
// Engine sampler kinds in key order (filters, address modes, min and max mip,
// bias, anisotropy, mip enable).
const int32_t kSamplerKeyKinds[kSamplerKinds] = {0, 1, 4, 2, 3, 5, 6, 7, 8, 9};
// Takes the key index, not the cache kind. For 5 to 7 (min mip, max mip, bias) the two happen to
// be equal, but reordering the keys would break this range.
bool SamplerKeyIsFloat(int32_t k)
{
    return k >= 5 && k <= 7;
}

BUILTIN(F_PushState)
{
    SetReal(result, -1);
    Cache().Push();
}

BUILTIN(F_PopState)
{
    SetReal(result, -1);
    Cache().Pop(false);
}

BUILTIN(F_GetState)
{
    MutexLock lock(DS_GetMutex());
    // A new map is made on each call and its index goes to the script. Nothing here destroys it,
    // so the script has to when it is done.
    const int32_t map = DS_MapCreate();
    for (const StateKey& k : kRenderKeys)
    {
        const uint32_t v = Cache().GetRenderState(k.id);
        DS_MapAddReal(map, k.key, k.isFloat ? double(std::bit_cast<float>(v)) : double(v));
    }
    for (int32_t k = 0; k < kSamplerKinds; ++k)
        for (int32_t stage = 0; stage < kSamplerStages; ++stage)
        {
            const uint32_t v = Cache().GetSamplerState(stage, kSamplerKeyKinds[k]);
            // The stage number is appended to the name, so the horizontal address mode of stage 2
            // is stored under "addressu2". SetStateEntry takes this form apart again.
            const std::string key = std::string(kSamplerKeys[k]) + std::to_string(stage);
            DS_MapAddReal(map, key.c_str(), SamplerKeyIsFloat(k) ? double(std::bit_cast<float>(v)) : double(v));
        }
    SetReal(result, map);
}

void SetStateEntry(const char* key, const RValue* value)
{
    const double number = RValue_AsReal(value);
    for (const StateKey& k : kRenderKeys)
        if (std::strcmp(key, k.key) == 0)
        {
            // Values are stored raw, without the conversions and checks of the single setters. In
            // particular, "addressu0" = 0 means repeat on, as SetSampler stores it. The int64_t
            // step keeps unsigned values such as an 0xFF0000FF fog colour intact.
            Cache().SetRenderState(k.id, k.isFloat ? FloatBits(float(number)) : uint32_t(int64_t(number)));
            return;
        }
    for (int32_t k = 0; k < kSamplerKinds; ++k)
    {
        const size_t len = std::strlen(kSamplerKeys[k]);
        if (std::strncmp(key, kSamplerKeys[k], len) != 0) continue;
        // The stage is what follows the name: for "addressv3" the prefix is 8 characters long and
        // atoi reads 3. With no digits atoi gives 0, so a bare "magfilter" sets stage 0.
        const int32_t stage = std::atoi(key + len);
        if (stage >= 0 && stage < kSamplerStages)
            Cache().SetSamplerState(stage, kSamplerKeyKinds[k],
                                    SamplerKeyIsFloat(k) ? FloatBits(float(number)) : uint32_t(int64_t(number)));
        // The first matching name settles the key, even if its stage was out of range and nothing
        // was set. Keys that match no name at all are ignored without a message.
        return;
    }
}

BUILTIN(F_SetState)
{
    SetReal(result, -1);
    if (argc != 1)
    {
        Error_Raise("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    // Held from the lookup to the end of the walk, so other code that takes this mutex cannot
    // change or free the map in between.
    MutexLock lock(DS_GetMutex());
    CDS_Map* map = DS_GetMap(Arg_GetInt32(args, 0));
    if (!map)
    {
        Error_Raise("gpu_set_state() - ds_map index is invalid");
        return;
    }
    // Only states named in the map are changed, so a partial map is allowed and the rest keep
    // their current values. An entry writes at most one state, so the walk does not depend on the
    // order of a map made by gpu_get_state.
    for (const RValue* key = map->FindFirst(); key; key = map->FindNext(key))
    {
        // Non-string keys can name no state and are skipped, not treated as an error.
        if (key->Kind() != VALUE_STRING || !key->pString) continue;
        const CDS_Map::Entry* e = map->Find(key);
        if (e) SetStateEntry(key->pString->m_thing, &e->value);
    }
}

// The tables of the families above, one handler instance per entry, in
// registration order.
template <int... I> std::vector<BuiltinFunctionEntry> RenderSetterTable(std::integer_sequence<int, I...>)
{
    // The pack expands over the row indices, so each name is paired with the handler instance that
    // reads the same row. The last value is the argument count given at registration.
    return {{kRenderSetters[I].name, F_RenderSet<I>, 1}...};
}
template <int... I> std::vector<BuiltinFunctionEntry> RenderGetterTable(std::integer_sequence<int, I...>)
{
    return {{kRenderGetters[I].name, F_RenderGet<I>, 0}...};
}
// A family's second spellings follow the names they repeat.
template <int I> void AppendSamplerFamily(std::vector<BuiltinFunctionEntry>& table)
{
    const SamplerFamily& f = kSamplerFamilies[I];
    const BuiltinFunctionEntry entries[] = {
        {f.setName, F_SamplerSet<I>, 1},       {f.alias, F_SamplerSet<I>, 1},
        {f.setExtName, F_SamplerSetExt<I>, 2}, {f.aliasExt, F_SamplerSetExt<I>, 2},
        {f.getName, F_SamplerGet<I>, 0},       {f.getAlias, F_SamplerGet<I>, 0},
        {f.getExtName, F_SamplerGetExt<I>, 1}, {f.getAliasExt, F_SamplerGetExt<I>, 1},
    };
    // Families without second spellings have null names here, which are dropped: such a family
    // adds four entries, one with aliases adds eight.
    for (const BuiltinFunctionEntry& e : entries)
        if (e.name) table.push_back(e);
}
template <int... I> std::vector<BuiltinFunctionEntry> SamplerTable(std::integer_sequence<int, I...>)
{
    // The comma fold runs from left to right, so families are appended in table order.
    std::vector<BuiltinFunctionEntry> table;
    (AppendSamplerFamily<I>(table), ...);
    return table;
}
} // namespace

// Handlers that take either a list or one array are registered with -1, since no single count fits
// them. ArrayOrArgs does the count check instead.
const BuiltinFunctionEntry kSetterBuiltins[] = {
    {"gpu_set_depth", F_SetDepth, 1},
    {"gpu_set_blendmode", F_SetBlendMode, 1},
    {"gpu_set_blendmode_ext", F_SetBlendModeExt, -1},
    {"gpu_set_blendmode_ext_sepalpha", F_SetBlendModeSepAlpha, -1},
    {"gpu_set_colourwriteenable", F_SetColourWrite, -1},
    {"gpu_set_colorwriteenable", F_SetColourWrite, -1},
    {"gpu_set_fog", F_SetFog, -1},
};

// Both spellings of the colour write getter share one handler, as the setters do in the table
// above.
const BuiltinFunctionEntry kGetterAndStackBuiltins[] = {
    {"gpu_get_depth", F_GetDepth, 0},
    {"gpu_get_fog", F_GetFog, 0},
    {"gpu_get_blendmode", F_GetBlendMode, 0},
    {"gpu_get_blendmode_ext", F_GetBlendModeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GetBlendModeSepAlpha, 0},
    {"gpu_get_colourwriteenable", F_GetColourWrite, 0},
    {"gpu_get_colorwriteenable", F_GetColourWrite, 0},
    {"gpu_push_state", F_PushState, 0},
    {"gpu_pop_state", F_PopState, 0},
    {"gpu_get_state", F_GetState, 0},
    {"gpu_set_state", F_SetState, 1},
};

void GpuState_RegisterFunctions()
{
    // The sequence lengths come from the tables themselves, so a new row in kRenderSetters,
    // kSamplerFamilies or kRenderGetters is registered without a change here. A new standalone
    // handler needs its own line in one of the two fixed tables.
    Function_AddTable(RenderSetterTable(std::make_integer_sequence<int, int(std::size(kRenderSetters))>{}));
    Function_AddTable(kSetterBuiltins);
    Function_AddTable(SamplerTable(std::make_integer_sequence<int, int(std::size(kSamplerFamilies))>{}));
    Function_AddTable(RenderGetterTable(std::make_integer_sequence<int, int(std::size(kRenderGetters))>{}));
    Function_AddTable(kGetterAndStackBuiltins);
}
