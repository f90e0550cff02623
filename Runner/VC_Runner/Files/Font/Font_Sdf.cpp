#include "Files/Font/Font.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Variable/Variable.h"
#include "Files/Font/Font_Device.h"

#include <cstring>

// The three distance-field programs, the uniforms they take for a pass, and
// the bracket around each pass of a distance-field font.

namespace
{
const char kVertex[] = R"(attribute vec4 in_Position;
attribute vec4 in_Colour;
attribute vec2 in_TextureCoord;
uniform mat4 gm_Matrices[5];
varying vec2 v_vTexcoord;
varying vec4 v_vColour;
void main()
{
    gl_Position = gm_Matrices[4] * vec4(in_Position.xyz, 1.0);
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
}
)";

const char kPlain[] = R"(varying vec2 v_vTexcoord;
varying vec4 v_vColour;
uniform sampler2D gm_BaseTexture;
void main()
{
    float d = texture2D(gm_BaseTexture, v_vTexcoord).a;
    float w = fwidth(d) * 0.5;
    float a = smoothstep(0.5 - w, 0.5 + w, d);
    gl_FragColor = vec4(v_vColour.rgb, v_vColour.a * a);
}
)";

const char kEffect[] = R"(varying vec2 v_vTexcoord;
varying vec4 v_vColour;
uniform sampler2D gm_BaseTexture;
uniform float ov_SDF_DrawGlow;
uniform vec2 ov_SDF_Glow_MinMax;
uniform vec4 ov_SDF_Glow_Col;
uniform float ov_SDF_DrawOutline;
uniform float ov_SDF_Outline_Thresh;
uniform vec4 ov_SDF_Outline_Col;
uniform float ov_SDF_Core_Thresh;
uniform vec4 ov_SDF_Core_Col;
void main()
{
    float d = texture2D(gm_BaseTexture, v_vTexcoord).a;
    float w = fwidth(d) * 0.5;
    vec4 col = vec4(0.0);
    if (ov_SDF_DrawGlow > 0.5)
    {
        float g = smoothstep(ov_SDF_Glow_MinMax.x, ov_SDF_Glow_MinMax.y, d);
        col = vec4(ov_SDF_Glow_Col.rgb, ov_SDF_Glow_Col.a * g);
    }
    if (ov_SDF_DrawOutline > 0.5)
    {
        float o = smoothstep(ov_SDF_Outline_Thresh - w, ov_SDF_Outline_Thresh + w, d);
        col = mix(col, vec4(ov_SDF_Outline_Col.rgb, ov_SDF_Outline_Col.a), o);
    }
    float c = smoothstep(ov_SDF_Core_Thresh - w, ov_SDF_Core_Thresh + w, d);
    col = mix(col, vec4(ov_SDF_Core_Col.rgb * v_vColour.rgb, ov_SDF_Core_Col.a), c);
    gl_FragColor = vec4(col.rgb, col.a * v_vColour.a);
}
)";

const char kBlur[] = R"(varying vec2 v_vTexcoord;
varying vec4 v_vColour;
uniform sampler2D gm_BaseTexture;
uniform vec2 ov_SDF_Blur_MinMax;
uniform vec4 ov_SDF_Blur_Col;
void main()
{
    float d = texture2D(gm_BaseTexture, v_vTexcoord).a;
    float a = smoothstep(ov_SDF_Blur_MinMax.x, ov_SDF_Blur_MinMax.y, d);
    gl_FragColor = vec4(ov_SDF_Blur_Col.rgb, ov_SDF_Blur_Col.a * a * v_vColour.a);
}
)";

int32_t g_Engaged = -1;

float Clamp(float v)
{
    return v < 0.001f ? 0.001f : v > 0.9999f ? 0.9999f : v;
}

void Rgba(uint32_t c, float a, float out[4])
{
    out[0] = float(c & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float((c >> 16) & 0xFF) / 255.0f;
    out[3] = a;
}
} // namespace

FontSdfPass g_FontSdfPass;

const char* Font_SdfShaderSource(const char* name, bool fragment)
{
    if (!name)
        return nullptr;
    const char* body = std::strcmp(name, "__kx_sdf_shader") == 0          ? kPlain
                       : std::strcmp(name, "__kx_sdf_effect_shader") == 0 ? kEffect
                       : std::strcmp(name, "__kx_sdf_blur_shader") == 0   ? kBlur
                                                                          : nullptr;
    if (!body)
        return nullptr;
    return fragment ? body : kVertex;
}

// Stand-in: the shader work fills this: it compiles the three programs from
// Font_SdfShaderSource and looks them up with their uniforms. Until then no
// program exists and distance-field text draws with the current shader.
void Font_InitSdfShaders()
{
    g_Engaged = -1;
}

bool Font_NeedsShadowPass(CFontOV* font, const FontEffects* effects)
{
    if (!font || FontDevice_UserShaderSet() || !font->IsSdfEnabled())
        return false;
    const FontEffects& e = effects ? *effects : font->m_effects;
    return e.enabled && e.dropShadowEnable;
}

void Font_ApplySpread(CFontOV* font);

void Font_BeginSdf(CFontOV* font, bool shadowPass, const FontEffects* effects)
{
    if (!font)
        return;
    Font_ApplySpread(font);
    const FontEffects& e = effects ? *effects : font->m_effects;
    if (FontDevice_UserShaderSet())
        return;
    FontSdfPass& p = g_FontSdfPass;
    p.program = !e.enabled ? 0 : shadowPass && e.dropShadowEnable ? 2 : 1;
    const float k = 1.0f / (2.0f * float(font->m_sdfSpread)), t = e.thickness;
    if (p.program == 1)
    {
        p.glowMinMax[0] = Clamp(1.0f - ((t + e.glowEnd) * k + 0.5f));
        p.glowMinMax[1] = Clamp(1.0f - ((t + e.glowStart) * k + 0.5f));
        p.drawGlow = e.glowEnable ? 1.0f : 0.0f;
        Rgba(e.glowColour, e.glowAlpha, p.glowColour);
        p.outlineThreshold = Clamp(1.0f - ((t + e.outlineDistance) * k + 0.5f));
        p.drawOutline = e.outlineEnable ? 1.0f : 0.0f;
        Rgba(e.outlineColour, e.outlineAlpha, p.outlineColour);
        p.coreThreshold = Clamp(1.0f - (t * k + 0.5f));
        Rgba(e.coreColour, e.coreAlpha, p.coreColour);
    }
    else if (p.program == 2)
    {
        const float h = e.dropShadowSoftness * 0.5f;
        p.blurMinMax[0] = Clamp(1.0f - ((h + t) * k + 0.5f));
        p.blurMinMax[1] = 1.0f - ((t - h) * k + 0.5f);
        Rgba(e.dropShadowColour, e.dropShadowAlpha, p.blurColour);
    }
    // The programs come with the shader work; without them nothing is engaged.
}

void Font_EndSdf()
{
    g_Engaged = -1;
}

// ---------------------------------------------------------------------------
// Effect settings as script structs

namespace
{
enum class Field
{
    Number,
    Clamped,
    Colour,
    Flag
};
struct EffectKey
{
    const char* key;
    const char* altKey; // the "Color" spelling, taken when key is absent
    Field field;
    float lo, hi;
    size_t offset;
};
#define EFFECT(key, alt, kind, lo, hi, member) {key, alt, Field::kind, lo, hi, offsetof(FontEffects, member)}
const EffectKey kEffectKeys[] = {
    EFFECT("thickness", nullptr, Clamped, -32, 32, thickness),
    EFFECT("coreColour", "coreColor", Colour, 0, 0, coreColour),
    EFFECT("coreAlpha", nullptr, Clamped, 0, 1, coreAlpha),
    EFFECT("glowEnable", nullptr, Flag, 0, 0, glowEnable),
    EFFECT("glowStart", nullptr, Clamped, 0, 64, glowStart),
    EFFECT("glowEnd", nullptr, Clamped, 0, 64, glowEnd),
    EFFECT("glowColour", "glowColor", Colour, 0, 0, glowColour),
    EFFECT("glowAlpha", nullptr, Clamped, 0, 1, glowAlpha),
    EFFECT("outlineEnable", nullptr, Flag, 0, 0, outlineEnable),
    EFFECT("outlineDistance", nullptr, Clamped, 0, 64, outlineDistance),
    EFFECT("outlineColour", "outlineColor", Colour, 0, 0, outlineColour),
    EFFECT("outlineAlpha", nullptr, Clamped, 0, 1, outlineAlpha),
    EFFECT("dropShadowEnable", nullptr, Flag, 0, 0, dropShadowEnable),
    EFFECT("dropShadowSoftness", nullptr, Clamped, 0, 64, dropShadowSoftness),
    EFFECT("dropShadowOffsetX", nullptr, Number, 0, 0, dropShadowOffsetX),
    EFFECT("dropShadowOffsetY", nullptr, Number, 0, 0, dropShadowOffsetY),
    EFFECT("dropShadowColour", "dropShadowColor", Colour, 0, 0, dropShadowColour),
    EFFECT("dropShadowAlpha", nullptr, Clamped, 0, 1, dropShadowAlpha),
};
#undef EFFECT

bool IsNumber(const RValue* v)
{
    const uint32_t kind = v->kind & KIND_MASK;
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

const RValue* Member(KXObjectBase* object, const char* name)
{
    if (!name)
        return nullptr;
    const int32_t id = Variable_FindSlot(name);
    return id >= 0 ? object->FindSlot(id) : nullptr;
}
} // namespace

void CFontOV::GetEffectParams(RValue* out) const
{
    RValue made;
    made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    made.flags = 0;
    made.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&made);
    GCOwnerScope owner(made.pObj);
    const auto* base = reinterpret_cast<const uint8_t*>(&m_effects);
    for (const EffectKey& k : kEffectKeys)
    {
        const uint8_t* at = base + k.offset;
        if (k.field == Field::Flag)
            made.pObj->SetMemberBool(k.key, *at != 0, 0);
        else if (k.field == Field::Colour)
            made.pObj->SetMemberReal(k.key, double(*reinterpret_cast<const uint32_t*>(at)), 0);
        else
            made.pObj->SetMemberReal(k.key, double(*reinterpret_cast<const float*>(at)), 0);
    }
    RValue_FreeIfRefCounted(out);
    *out = made;
}

void CFontOV::SetEffectParams(const RValue* structValue)
{
    if (!structValue || (structValue->kind & KIND_MASK) != VALUE_OBJECT || !structValue->pObj)
        return;
    auto* base = reinterpret_cast<uint8_t*>(&m_effects);
    for (const EffectKey& k : kEffectKeys)
    {
        const RValue* v = Member(structValue->pObj, k.key);
        if (!v && k.altKey)
            v = Member(structValue->pObj, k.altKey);
        if (!v || (v->kind & KIND_MASK) == VALUE_UNSET)
            continue;
        uint8_t* at = base + k.offset;
        switch (k.field)
        {
        case Field::Flag: *at = Arg_GetBool(v, 0) ? 1 : 0; break;
        case Field::Colour: *reinterpret_cast<uint32_t*>(at) = Arg_GetUInt32(v, 0); break;
        case Field::Number: *reinterpret_cast<float*>(at) = Arg_GetFloat(v, 0); break;
        case Field::Clamped:
        {
            const double d = IsNumber(v) ? Arg_GetReal(v, 0) : double(k.hi);
            *reinterpret_cast<float*>(at) = !(d < k.hi) ? k.hi : d <= k.lo ? k.lo : float(d);
            break;
        }
        }
    }
}
