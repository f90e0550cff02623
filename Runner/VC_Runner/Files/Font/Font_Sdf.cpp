/*
 * Draws distance-field text by engaging one of three GLSL programs around a pass and translating
 * effect settings into shader thresholds. Font_InitSdfShaders registers the programs and caches
 * their uniform indices in g_Sdf; it has to run before a pass can engage one. Font_BeginSdf then
 * fills g_FontSdfPass from the settings, commits the program, uploads its uniforms and switches
 * the sampler filter, and Font_EndSdf undoes that from what g_Sdf saved. The CFontOV methods at
 * the end read and write the same settings as script structs through one key table.
 */
#include "Files/Font/Font.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Variable/Variable.h"
#include "Files/Font/Font_Device.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Shader/Shader.h"

#include <iterator>

#include <cstring>

// The three distance-field programs, the uniforms they take for a pass, and
// the bracket around each pass of a distance-field font.

namespace
{
// Matrices come as the shader area fills "ov_Matrices" (row vectors, so
// `m * v`); the pass's numbers sit in one pixel block per program.
const char kVertex[] = R"(#version 330 core
layout(std140) uniform SdfMatrices { mat4 ov_Matrices[5]; };
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
out vec2 v_vTexcoord;
out vec4 v_vColour;
void main()
{
    gl_Position = ov_Matrices[4] * vec4(in_Position, 1.0);
    v_vColour = in_Colour;
    v_vTexcoord = in_TextureCoord;
}
)";

// The glyph edge lies at distance 0.5. fwidth gives the change of d across one pixel, so the ramp
// from 0.5 - w to 0.5 + w stays about one pixel wide at whatever scale the text is drawn.
const char kPlain[] = R"(#version 330 core
in vec2 v_vTexcoord;
in vec4 v_vColour;
uniform sampler2D ov_BaseTexture;
out vec4 o_Colour;
void main()
{
    float d = texture(ov_BaseTexture, v_vTexcoord).a;
    float w = fwidth(d) * 0.5;
    float a = smoothstep(0.5 - w, 0.5 + w, d);
    o_Colour = vec4(v_vColour.rgb, v_vColour.a * a);
}
)";

// Layers are laid from back to front: glow, then outline, then core, each mixed over the previous
// one, so their order decides what covers what. The vertex colour tints only the core, while the
// vertex alpha fades the finished result. The order of the block's members fixes the offsets in
// kEffectUniforms.
const char kEffect[] = R"(#version 330 core
in vec2 v_vTexcoord;
in vec4 v_vColour;
uniform sampler2D ov_BaseTexture;
layout(std140) uniform SdfEffect
{
    vec4 ov_SDF_Glow_Col;
    vec4 ov_SDF_Outline_Col;
    vec4 ov_SDF_Core_Col;
    vec2 ov_SDF_Glow_MinMax;
    float ov_SDF_DrawGlow;
    float ov_SDF_DrawOutline;
    float ov_SDF_Outline_Thresh;
    float ov_SDF_Core_Thresh;
};
out vec4 o_Colour;
void main()
{
    float d = texture(ov_BaseTexture, v_vTexcoord).a;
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
    o_Colour = vec4(col.rgb, col.a * v_vColour.a);
}
)";

// The ramp comes wholly from the two uniforms, without fwidth, so its softness scales with the
// text. Only the alpha of the vertex colour is used; the shadow keeps its own colour even under
// coloured text.
const char kBlur[] = R"(#version 330 core
in vec2 v_vTexcoord;
in vec4 v_vColour;
uniform sampler2D ov_BaseTexture;
layout(std140) uniform SdfBlur
{
    vec4 ov_SDF_Blur_Col;
    vec2 ov_SDF_Blur_MinMax;
};
out vec4 o_Colour;
void main()
{
    float d = texture(ov_BaseTexture, v_vTexcoord).a;
    float a = smoothstep(ov_SDF_Blur_MinMax.x, ov_SDF_Blur_MinMax.y, d);
    o_Colour = vec4(ov_SDF_Blur_Col.rgb, ov_SDF_Blur_Col.a * a * v_vColour.a);
}
)";

// The index is the program number used throughout: 0 plain, 1 effect, 2 blur. It also indexes
// SdfShaders::shader and is stored in g_FontSdfPass.program, so the order must not change alone.
const char* const kProgramNames[3] = {"__kx_sdf_shader", "__kx_sdf_effect_shader", "__kx_sdf_blur_shader"};

// One uniform of a pixel block: name, std140 offset, floats.
struct BlockUniform
{
    const char* name;
    uint32_t offset, columns;
};
// Offsets follow std140 for the SdfEffect block: three vec4 at 0, 16 and 32, a vec2 at 48, then
// floats packed at 56, 60, 64 and 68. The data ends at 72 and rounds up to the 80 bytes that
// MakeProgram gives the buffer.
const BlockUniform kEffectUniforms[] = {
    {"ov_SDF_Glow_Col", 0, 4},       {"ov_SDF_Outline_Col", 16, 4},   {"ov_SDF_Core_Col", 32, 4},
    {"ov_SDF_Glow_MinMax", 48, 2},   {"ov_SDF_DrawGlow", 56, 1},      {"ov_SDF_DrawOutline", 60, 1},
    {"ov_SDF_Outline_Thresh", 64, 1}, {"ov_SDF_Core_Thresh", 68, 1},
};
// Here the data ends at 24, which std140 rounds up to 32 bytes.
const BlockUniform kBlurUniforms[] = {{"ov_SDF_Blur_Col", 0, 4}, {"ov_SDF_Blur_MinMax", 16, 2}};

// The looked-up programs and uniforms; -1 where missing.
struct SdfShaders
{
    int32_t shader[3] = {-1, -1, -1};
    int32_t drawGlow = -1, glowMinMax = -1, glowColour = -1, drawOutline = -1, outlineThreshold = -1,
            outlineColour = -1, coreThreshold = -1, coreColour = -1;
    int32_t blurMinMax = -1, blurColour = -1;
    int32_t engaged = -1; // index into shader[] while a pass is engaged
    // The texture stage and its two filter states as they were before the pass; they hold
    // meaningful values only while engaged is 0 or more.
    int32_t stage = 0;
    uint32_t savedFilter[2] = {};
} g_Sdf;

// Describes a program by hand: sources, vertex inputs, constant buffers and uniforms must agree
// with the GLSL text above, since nothing here reads them back from it. The result is a new object
// that Font_InitSdfShaders hands to Shader_AddEngineProgram.
ShaderProgram* MakeProgram(int32_t which)
{
    auto* p = new ShaderProgram;
    p->vertexText = kVertex;
    p->pixelText = which == 0 ? kPlain : which == 1 ? kEffect : kBlur;
    p->attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    p->inputs = {{1, 0}, {2, 0}, {4, 0}}; // position, colour, texture coordinate
    p->vertexBlockNames = {"SdfMatrices"};
    ShaderConstantBuffer matrices;
    matrices.slot = 0;
    // Five 4x4 float matrices of 64 bytes each, 320 bytes in all.
    matrices.size = 5 * 64;
    matrices.stage = 0;
    p->buffers.push_back(matrices);
    ShaderUniform m;
    m.name = "ov_Matrices";
    m.bufferIndex = 0;
    m.size = 5 * 64;
    m.columns = m.rows = 4;
    m.elements = 5;
    m.type = 3;
    p->uniforms.push_back(m);
    // The plain program has no pixel block, so its list stays null and it ends up with the
    // matrices as its only buffer.
    const BlockUniform* list = which == 1 ? kEffectUniforms : which == 2 ? kBlurUniforms : nullptr;
    const size_t count = which == 1 ? std::size(kEffectUniforms) : which == 2 ? std::size(kBlurUniforms) : 0;
    if (list)
    {
        p->pixelBlockNames = {which == 1 ? "SdfEffect" : "SdfBlur"};
        ShaderConstantBuffer block;
        block.slot = 0;
        block.size = which == 1 ? 80 : 32;
        block.stage = 1;
        p->buffers.push_back(block);
        for (size_t i = 0; i < count; ++i)
        {
            ShaderUniform u;
            u.name = list[i].name;
            // An index into p->buffers, not a slot: the matrices were pushed first as 0, so the
            // pixel block is 1. Both buffers use slot 0, but in different stages.
            u.bufferIndex = 1;
            u.offset = list[i].offset;
            u.size = list[i].columns * 4;
            u.columns = list[i].columns;
            u.rows = 1;
            u.type = 3;
            p->uniforms.push_back(u);
        }
    }
    p->samplerNames = {"ov_BaseTexture"};
    p->samplers = {{"ov_BaseTexture", 0, 1}};
    return p;
}

// Widens floats to the doubles that Shader_SetUniformF takes. A negative index, meaning the
// uniform was not found, is skipped. At most four values fit, so n must not exceed 4.
void SetUniform(int32_t index, const float* values, int32_t n)
{
    if (index < 0)
        return;
    double d[4] = {};
    for (int32_t i = 0; i < n; ++i)
        d[i] = values[i];
    Shader_SetUniformF(index, n, d);
}

// Keeps a threshold strictly inside 0 to 1. With a lower ramp end of at least 0.001, a texel of
// distance 0 gets no glow or shadow.
float Clamp(float v)
{
    return v < 0.001f ? 0.001f : v > 0.9999f ? 0.9999f : v;
}

// Red sits in the lowest byte, so 0x0000FF gives 1, 0, 0. The top byte is ignored because alpha
// comes as a separate setting.
void Rgba(uint32_t c, float a, float out[4])
{
    out[0] = float(c & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float((c >> 16) & 0xFF) / 255.0f;
    out[3] = a;
}
} // namespace

FontSdfPass g_FontSdfPass;

// Gives the source for one of the three program names, or null for a null or unknown name. The
// vertex source is the same for all three.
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

// Starts from a fresh g_Sdf, which also forgets an engaged pass, so it must not run between
// Font_BeginSdf and Font_EndSdf.
void Font_InitSdfShaders()
{
    g_Sdf = SdfShaders{};
    for (int32_t i = 0; i < 3; ++i)
    {
        // A program already registered under the name is reused, so a second call does not add it
        // again.
        const int32_t found = Shader_FindByName(kProgramNames[i]);
        g_Sdf.shader[i] = found >= 0 ? found : Shader_AddEngineProgram(kProgramNames[i], MakeProgram(i));
    }
    const ShaderRecord* effect = Shader_Get(g_Sdf.shader[1]);
    g_Sdf.drawGlow = Shader_GetUniform(effect, "ov_SDF_DrawGlow");
    g_Sdf.glowMinMax = Shader_GetUniform(effect, "ov_SDF_Glow_MinMax");
    g_Sdf.glowColour = Shader_GetUniform(effect, "ov_SDF_Glow_Col");
    g_Sdf.drawOutline = Shader_GetUniform(effect, "ov_SDF_DrawOutline");
    g_Sdf.outlineThreshold = Shader_GetUniform(effect, "ov_SDF_Outline_Thresh");
    g_Sdf.outlineColour = Shader_GetUniform(effect, "ov_SDF_Outline_Col");
    g_Sdf.coreThreshold = Shader_GetUniform(effect, "ov_SDF_Core_Thresh");
    g_Sdf.coreColour = Shader_GetUniform(effect, "ov_SDF_Core_Col");
    const ShaderRecord* blur = Shader_Get(g_Sdf.shader[2]);
    g_Sdf.blurMinMax = Shader_GetUniform(blur, "ov_SDF_Blur_MinMax");
    g_Sdf.blurColour = Shader_GetUniform(blur, "ov_SDF_Blur_Col");
}

// With a user shader set Font_BeginSdf engages nothing, so a shadow pass would merely draw the
// text twice with that shader; hence the early false. A non-null effects replaces the font's own
// settings here and in Font_BeginSdf, and callers should give both the same one.
bool Font_NeedsShadowPass(CFontOV* font, const FontEffects* effects)
{
    if (!font || FontDevice_UserShaderSet() || !font->IsSdfEnabled())
        return false;
    const FontEffects& e = effects ? *effects : font->m_effects;
    return e.enabled && e.dropShadowEnable;
}

void Font_ApplySpread(CFontOV* font);

// Must be paired with Font_EndSdf. The spread is applied even when a user shader is set, but in
// that case neither g_FontSdfPass nor the shader state is touched.
void Font_BeginSdf(CFontOV* font, bool shadowPass, const FontEffects* effects)
{
    if (!font)
        return;
    Font_ApplySpread(font);
    const FontEffects& e = effects ? *effects : font->m_effects;
    if (FontDevice_UserShaderSet())
        return;
    FontSdfPass& p = g_FontSdfPass;
    // Disabled effects give the plain program whatever the pass. With effects on, a shadow pass
    // takes the blur program if the drop shadow is enabled, and everything else takes the effect
    // program.
    p.program = !e.enabled ? 0 : shadowPass && e.dropShadowEnable ? 2 : 1;
    // Settings are distances and the texture spans twice the spread, so k turns one unit into a
    // share of the 0 to 1 range. With spread 8, k is 1/16: thickness 0 puts the core edge at 0.5,
    // and an outline distance of 2 gives 1 - (0.125 + 0.5) = 0.375.
    const float k = 1.0f / (2.0f * float(font->m_sdfSpread)), t = e.thickness;
    if (p.program == 1)
    {
        // The glow's far end has the lower field value and so becomes the minimum. With spread 8,
        // thickness 0, start 0 and end 4, the ramp runs from 0.25 to 0.5.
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
        // Softness is split evenly around the edge. Softness 4 with spread 8 and thickness 0 gives
        // h = 2 and a ramp from 0.375 to 0.625.
        const float h = e.dropShadowSoftness * 0.5f;
        p.blurMinMax[0] = Clamp(1.0f - ((h + t) * k + 0.5f));
        p.blurMinMax[1] = 1.0f - ((t - h) * k + 0.5f);
        Rgba(e.dropShadowColour, e.dropShadowAlpha, p.blurColour);
    }
    ShaderRecord* record = Shader_Get(g_Sdf.shader[p.program]);
    // A second begin inside an engaged pass stops here. Going on would save the pass's own linear
    // filter over the original one, and Font_EndSdf could no longer restore it.
    if (!record || g_Sdf.engaged >= 0)
        return;
    // The program is committed before the uniforms are set, because SetUniform passes just an
    // index and those indices belong to this program.
    Shader_SetPending(record);
    Shader_Commit();
    if (p.program == 1)
    {
        SetUniform(g_Sdf.glowMinMax, p.glowMinMax, 2);
        SetUniform(g_Sdf.drawGlow, &p.drawGlow, 1);
        SetUniform(g_Sdf.glowColour, p.glowColour, 4);
        SetUniform(g_Sdf.outlineThreshold, &p.outlineThreshold, 1);
        SetUniform(g_Sdf.drawOutline, &p.drawOutline, 1);
        SetUniform(g_Sdf.outlineColour, p.outlineColour, 4);
        SetUniform(g_Sdf.coreThreshold, &p.coreThreshold, 1);
        SetUniform(g_Sdf.coreColour, p.coreColour, 4);
    }
    else if (p.program == 2)
    {
        SetUniform(g_Sdf.blurMinMax, p.blurMinMax, 2);
        SetUniform(g_Sdf.blurColour, p.blurColour, 4);
    }
    // Distance fields are read between texels: linear filtering for the pass.
    g_Sdf.stage = Shader_GetBaseTextureStage();
    for (int32_t kind = 0; kind < 2; ++kind)
    {
        g_Sdf.savedFilter[kind] = g_RenderStateManager.GetSamplerState(g_Sdf.stage, kind);
        g_RenderStateManager.SetSamplerState(g_Sdf.stage, kind, 1);
    }
    // Set last, once the filters are saved, because this is what tells Font_EndSdf that there is
    // something to restore.
    g_Sdf.engaged = p.program;
}

// Does nothing when no pass is engaged, so callers can pair it with Font_BeginSdf even where that
// one returned early, for instance under a user shader.
void Font_EndSdf()
{
    if (g_Sdf.engaged < 0)
        return;
    for (int32_t kind = 0; kind < 2; ++kind)
        g_RenderStateManager.SetSamplerState(g_Sdf.stage, kind, g_Sdf.savedFilter[kind]);
    Shader_SetPending(nullptr);
    Shader_Commit();
    g_Sdf.engaged = -1;
}

// ---------------------------------------------------------------------------
// Effect settings as script structs

namespace
{
// Decides both the storage type in FontEffects and the conversion: Flag is one byte, Colour a
// uint32_t, Number and Clamped are floats. Only Clamped looks at lo and hi.
enum class Field
{
    Number,
    Clamped,
    Colour,
    Flag
};
// Ties a script key to a byte offset in FontEffects. The field kind must match the member's real
// type, since access goes through a cast pointer and the compiler cannot check it.
struct EffectKey
{
    const char* key;
    const char* altKey; // the "Color" spelling, taken when key is absent
    Field field;
    float lo, hi;
    size_t offset;
};
#define EFFECT(key, alt, kind, lo, hi, member) {key, alt, Field::kind, lo, hi, offsetof(FontEffects, member)}
// Drives both GetEffectParams and SetEffectParams, so a new row is enough to make a setting
// readable and writable. The enabled switch has no row: scripts neither see it nor change it
// through these structs.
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

// Null means the name has no slot or the object lacks the member. A null name is accepted, but
// object must be valid.
const RValue* Member(KXObjectBase* object, const char* name)
{
    if (!name)
        return nullptr;
    const int32_t id = Variable_FindSlot(name);
    return id >= 0 ? object->FindSlot(id) : nullptr;
}
} // namespace

// Builds a new struct with one member per table row, under the main spelling only. Colours go out
// as reals, which hold a 32-bit value exactly.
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
    // The old value of out is released only after the new struct is complete.
    RValue_FreeIfRefCounted(out);
    *out = made;
}

// Accepts partial structs: a missing or unset member leaves that setting as it was, and a value
// that is not a struct changes nothing.
void CFontOV::SetEffectParams(const RValue* structValue)
{
    if (!structValue || (structValue->kind & KIND_MASK) != VALUE_OBJECT || !structValue->pObj)
        return;
    auto* base = reinterpret_cast<uint8_t*>(&m_effects);
    for (const EffectKey& k : kEffectKeys)
    {
        const RValue* v = Member(structValue->pObj, k.key);
        // The second spelling is tried only if the first is absent. A first spelling that is
        // present but unset still wins, and the setting is then left alone.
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
            // A value that is not a number counts as the upper limit, and so does NaN, because the
            // test is written as not less than hi. For outlineDistance, limited to 0 to 64, 100
            // and a string both give 64 and -5 gives 0.
            const double d = IsNumber(v) ? Arg_GetReal(v, 0) : double(k.hi);
            *reinterpret_cast<float*>(at) = !(d < k.hi) ? k.hi : d <= k.lo ? k.lo : float(d);
            break;
        }
        }
    }
}
