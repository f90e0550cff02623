/*
 * Implements the script functions that report on a font and change its SDF and effect settings.
 * Each handler resolves argument 0 to a font first and stops if there is none, most of them with
 * an error text. Queries that return a struct build it in a local value under a GCOwnerScope and
 * move it into the result at the end, so an early return leaves the result untouched. Texture
 * positions come from the font's page entry when it has one, and the table at the end ties script
 * names to handlers.
 */
#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Base/Utf8.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Font/Font.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Draw_Builtins.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Variable/Conversions.h"

#include <vector>

// Font queries and font options of the graphics family.

namespace
{
// Passing null for missing makes an absent font silent; otherwise the text is raised as an error.
// Both ways the caller gets null and has to return.
CFontOV* FontArg(const RValue* args, const char* missing)
{
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_FONT, Font_Count(), nullptr, false, false);
    CFontOV* f = Font_Get(index);
    if (!f && missing) Error_RaiseText(missing);
    return f;
}

// Fills out with a new plain struct and returns the same object for direct member access. Callers
// open a GCOwnerScope on it before they add members.
KXObjectBase* NewStruct(RValue& out)
{
    out.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    out.flags = 0;
    out.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&out);
    return out.pObj;
}

// The glyphs' origin on the texture page: the page entry's position when the
// font draws from one, else (0, 0).
void PageOrigin(const CFontOV* f, int32_t* x, int32_t* y)
{
    *x = f->m_pTPE ? f->m_pTPE->x : 0;
    *y = f->m_pTPE ? f->m_pTPE->y : 0;
}

// Builds three levels: the font struct, its glyphs struct, and one struct per glyph stored under
// the glyph's own character as the member name. An unknown font returns without an error and
// without setting the result.
BUILTIN(F_FontGetInfo)
{
    CFontOV* f = FontArg(args, nullptr);
    if (!f) return;
    RValue made;
    KXObjectBase* o = NewStruct(made);
    GCOwnerScope owner(o);
    o->SetMemberReal("ascenderOffset", f->m_ascenderOffset, 0);
    o->SetMemberReal("ascender", f->m_ascender, 0);
    o->SetMemberReal("size", double(f->GetSize()), 0);
    o->SetMemberReal("spriteIndex", f->m_sprite, 0);
    // The cast makes the page number a signed 16-bit value, so the bits 0xFFFF are reported as -1.
    o->SetMemberReal("texture", f->m_pTPE ? int16_t(f->m_pTPE->texture) : f->m_texture, 0);
    o->SetMemberString("name", f->GetName(), 0);
    o->SetMemberBool("bold", f->IsBold(), 0);
    o->SetMemberBool("italic", f->IsItalic(), 0);
    o->SetMemberBool("freetype", f->IsFreeTypeFont(), 0);
    o->SetMemberReal("sdfSpread", f->GetSdfSpread(), 0);
    o->SetMemberBool("sdfEnabled", f->IsSdfEnabled(), 0);
    o->SetMemberBool("effectsEnabled", f->m_effects.enabled != 0, 0);
    RValue effects;
    f->GetEffectParams(&effects);
    o->SetMemberRValue("effectParams", &effects, 0);
    RValue_FreeIfRefCounted(&effects);

    RValue glyphsValue;
    KXObjectBase* glyphs = NewStruct(glyphsValue);
    GCOwnerScope glyphsOwner(glyphs);
    int32_t ox, oy;
    PageOrigin(f, &ox, &oy);
    for (int32_t i = 0; i < f->m_glyphCount; ++i)
    {
        const FontGlyph* g = f->m_glyphs ? f->m_glyphs[i] : nullptr;
        // Empty glyph slots are skipped, so the glyphs struct can have fewer members than
        // m_glyphCount.
        if (!g) continue;
        // A UTF-8 character takes at most four bytes, so eight leave room for the terminator.
        // UTF8_WriteChar moves at past the bytes it wrote, which is where the 0 goes.
        char name[8] = {};
        char* at = name;
        UTF8_WriteChar(&at, g->ch);
        *at = 0;
        RValue glyphValue;
        KXObjectBase* go = NewStruct(glyphValue);
        GCOwnerScope glyphOwner(go);
        if (f->m_sprite >= 0)
        {
            // Sprite fonts keep the frame number in the width field.
            go->SetMemberReal("char", g->width, 0);
        }
        else
        {
            go->SetMemberReal("char", g->ch, 0);
            // Adding the page origin turns a position inside the font's image into one on the
            // whole texture page. The origin is (0, 0) for a font without a page entry.
            go->SetMemberReal("x", g->x + ox, 0);
            go->SetMemberReal("y", g->y + oy, 0);
            go->SetMemberReal("w", g->width, 0);
            go->SetMemberReal("h", g->height, 0);
            go->SetMemberReal("shift", g->shift, 0);
            go->SetMemberReal("offset", g->offset, 0);
            if (g->kerningCount > 0)
            {
                RValue kerning;
                // Kerning is flattened into one array of alternating other and amount values, so
                // two pairs give four elements. Glyphs without kerning get no such member.
                std::vector<double> pairs;
                for (int32_t k = 0; k < g->kerningCount; ++k)
                {
                    pairs.push_back(g->Kerning()[k].other);
                    pairs.push_back(g->Kerning()[k].amount);
                }
                Array_FromReals(kerning, int32_t(pairs.size()), pairs.data());
                go->SetMemberRValue("kerning", &kerning, 0);
            }
        }
        glyphs->SetMemberRValue(name, &glyphValue, 0);
    }
    o->SetMemberRValue("glyphs", &glyphsValue, 0);
    // The old result is released just before it is overwritten, once the whole struct is finished.
    RValue_FreeIfRefCounted(&result);
    result = made;
}

// The pointer result carries one of two things: the address of the page entry, or a plain texture
// id cast to a pointer. The texture built-ins tell them apart by asking Draw_FindPageEntry first.
BUILTIN(F_FontGetTexture)
{
    CFontOV* f = FontArg(args, "trying to get texture from non-existing font");
    if (!f) return;
    RValue_FreeIfRefCounted(&result);
    result.flags = 0;
    result.kind = VALUE_PTR;
    result.ptr = f->m_pTPE ? reinterpret_cast<void*>(const_cast<TexturePageEntry*>(f->m_pTPE))
                           : reinterpret_cast<void*>(intptr_t(f->m_texture));
}

// Returns left, top, right and bottom as fractions of the texture page. An entry at x 64 with
// width 128 on a page 512 wide gives 0.125 and 0.375.
BUILTIN(F_FontGetUVs)
{
    CFontOV* f = FontArg(args, "trying to get texture from non-existing font");
    if (!f) return;
    const TexturePageEntry* e = f->m_pTPE;
    const TexturePage* page = e ? Texture_GetSlot(int32_t(uint16_t(e->texture))) : nullptr;
    // Without a usable page the whole texture, 0 to 1, is the answer; testing the sizes also keeps
    // zero out of the divisions below.
    if (!page || !page->inUse || !page->textureWidth || !page->textureHeight)
    {
        const double whole[4] = {0, 0, 1, 1};
        return Array_FromReals(result, 4, whole);
    }
    const double W = page->textureWidth, H = page->textureHeight;
    const double uvs[4] = {e->x / W, e->y / H, (e->x + e->width) / W, (e->y + e->height) / H};
    Array_FromReals(result, 4, uvs);
}

// Argument 1 is a character code. The struct holds the glyph's position on the texture page, and a
// character the font lacks leaves the result as it was.
BUILTIN(F_FontCacheGlyph)
{
    CFontOV* f = FontArg(args, "trying to get texture from non-existing font");
    if (!f) return;
    const FontGlyph* g = f->FindGlyph(uint32_t(Arg_GetInt32(args, 1)));
    if (!g) return;
    int32_t ox, oy;
    PageOrigin(f, &ox, &oy);
    RValue made;
    KXObjectBase* o = NewStruct(made);
    GCOwnerScope owner(o);
    o->SetMemberReal("x", g->x + ox, 0);
    o->SetMemberReal("y", g->y + oy, 0);
    RValue_FreeIfRefCounted(&result);
    result = made;
}

BUILTIN(F_FontGetSdfEnabled)
{
    if (CFontOV* f = FontArg(args, "font_get_sdf_enabled() - font not found"))
        SetReal(result, f->IsSdfEnabled() ? 1 : 0);
}

BUILTIN(F_FontGetSdfSpread)
{
    if (CFontOV* f = FontArg(args, "font_get_sdf_spread() - font not found"))
        SetReal(result, f->GetSdfSpread());
}

// Fonts that are not freetype fonts are refused before the flag argument is read, so their state
// stays as it is.
BUILTIN(F_FontEnableSdf)
{
    CFontOV* f = FontArg(args, "font_enable_sdf() - font not found");
    if (!f) return;
    if (!f->IsFreeTypeFont())
        return Error_RaiseText("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for "
                               "freetype fonts added using font_add()");
    f->SetSdfEnabled(Arg_GetBool(args, 1));
}

BUILTIN(F_FontSdfSpread)
{
    CFontOV* f = FontArg(args, "font_sdf_spread() - font not found");
    if (!f) return;
    if (!f->IsFreeTypeFont())
        return Error_RaiseText(
            "font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
    const int32_t spread = Arg_GetInt32(args, 1);
    // Both ends are allowed: 2 and 32 pass, 1 and 33 do not. A bad value is printed to the console
    // and the old spread stays; no script error is raised.
    if (spread < 2 || spread > 32)
    {
        g_pDebugConsole->Output("font_sdf_spread() - specified spread value %d out of range (must be between %d and "
                                "%d)\n",
                                spread, 2, 32);
        return;
    }
    f->SetSdfSpread(spread);
}

// The third argument is optional. Parameters are applied only when it is present and a non-null
// object; otherwise the call just switches the effects on or off.
BUILTIN(F_FontEnableEffects)
{
    CFontOV* f = Font_Get(Arg_GetInt32(args, 0));
    if (!f) return Error_RaiseText("font_enable_effects() - font not found");
    const RValue* params = argc >= 3 && args[2].Kind() == VALUE_OBJECT && args[2].pObj ? &args[2] : nullptr;
    f->m_effects.enabled = Arg_GetBool(args, 1) ? 1 : 0;
    if (params) f->SetEffectParams(params);
}

// Each row holds the script name, its handler and an argument count. The count for
// font_enable_effects leaves out the optional parameter struct, which is why that handler checks
// argc itself.
const BuiltinFunctionEntry kFontBuiltins[] = {
    {"font_get_info", F_FontGetInfo, 1},
    {"font_get_texture", F_FontGetTexture, 1},
    {"font_get_uvs", F_FontGetUVs, 1},
    {"font_cache_glyph", F_FontCacheGlyph, 2},
    {"font_get_sdf_enabled", F_FontGetSdfEnabled, 1},
    {"font_get_sdf_spread", F_FontGetSdfSpread, 1},
    {"font_enable_sdf", F_FontEnableSdf, 2},
    {"font_sdf_spread", F_FontSdfSpread, 2},
    {"font_enable_effects", F_FontEnableEffects, 2},
};
} // namespace

void Draw_RegisterFontBuiltins()
{
    Function_AddTable(kFontBuiltins);
}
