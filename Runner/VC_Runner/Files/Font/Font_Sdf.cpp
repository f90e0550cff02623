#include "Files/Font/Font.h"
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
