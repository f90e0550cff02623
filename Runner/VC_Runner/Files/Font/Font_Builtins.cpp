/*
 * Exposes the font functions to game scripts by name. A handler reads its arguments, turns an
 * asset argument into an index, calls the matching Font_ function and writes the answer into
 * result. Functions that make a font answer with a font reference, while those that change or
 * query one answer with a number or a string. The handlers keep no state of their own, and the
 * antialias switch they set and read is the global g_FontAddAntialias. Nothing can be called by
 * name until the two registration functions at the end have handed over their tables.
 */
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Font/Font.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Conversions.h"

// The font built-ins of the resource family.

namespace
{
// An index of -1, which the font makers return on failure, is wrapped like any other, so scripts
// receive a reference to -1 rather than an error.
void SetFontRef(RValue& result, int32_t index)
{
    SetRef(result, index, REFTYPE_FONT);
}

// Differs from LooseFontArg only in the last two flags given to Arg_GetResource. The replace and
// delete calls and the property getters use this form; font_exists and font_get_name use the loose
// one.
int32_t FontArg(const RValue* args, int32_t i)
{
    return Arg_GetResource(args, i, REFTYPE_FONT, Font_Count(), nullptr, false, false);
}

int32_t LooseFontArg(const RValue* args, int32_t i)
{
    return Arg_GetResource(args, i, REFTYPE_FONT, Font_Count(), nullptr, true, true);
}

int32_t SpriteArg(const RValue* args, int32_t i)
{
    return Arg_GetResource(args, i, REFTYPE_SPRITE, Sprite_TableSize(), nullptr, true, true);
}

BUILTIN(F_FontAdd)
{
    SetFontRef(result, Font_AddFromFile(Arg_GetString(args, 0), Arg_GetFloat(args, 1), Arg_GetBool(args, 2),
                                        Arg_GetBool(args, 3), Arg_GetInt32(args, 4), Arg_GetInt32(args, 5)));
}

BUILTIN(F_FontAddEnableAA)
{
    g_FontAddAntialias = Arg_GetBool(args, 0);
    SetReal(result, 0.0);
}

BUILTIN(F_FontAddGetEnableAA)
{
    SetReal(result, g_FontAddAntialias ? 1.0 : 0.0);
}

// A missing sprite raises the error and returns before any font is built. A sprite that exists but
// has no frames passes this test and ends as a reference to -1.
BUILTIN(F_FontAddSprite)
{
    const int32_t sprite = SpriteArg(args, 0);
    if (!Sprite_Exists(sprite))
        return Error_RaiseText("Trying to create font from non-existing sprite.");
    SetFontRef(result, Font_AddSprite(sprite, Arg_GetInt32(args, 1), Arg_GetBool(args, 2), Arg_GetInt32(args, 3)));
}

BUILTIN(F_FontAddSpriteExt)
{
    const int32_t sprite = SpriteArg(args, 0);
    if (!Sprite_Exists(sprite))
        return Error_RaiseText("Trying to create font from non-existing sprite.");
    SetFontRef(result,
               Font_AddSpriteExt(sprite, Arg_GetString(args, 1), Arg_GetBool(args, 2), Arg_GetInt32(args, 3)));
}

BUILTIN(F_FontReplaceSprite)
{
    const int32_t font = FontArg(args, 0);
    if (!Font_Exists(font))
        return Error_RaiseText("Trying to replace non-existing font.");
    const int32_t sprite = SpriteArg(args, 1);
    if (!Sprite_Exists(sprite))
        return Error_RaiseText("Trying to replace font from non-existing sprite.");
    // 0 means the new font could not be built from the sprite. The old font then stays in its
    // slot, because Replace deletes it only once the new one is known to be valid.
    SetReal(result, Font_ReplaceSprite(font, sprite, Arg_GetInt32(args, 2), Arg_GetBool(args, 3),
                                       Arg_GetInt32(args, 4))
                        ? 1.0
                        : 0.0);
}

BUILTIN(F_FontReplaceSpriteExt)
{
    const int32_t font = FontArg(args, 0);
    if (!Font_Exists(font))
        return Error_RaiseText("Trying to replace non-existing font.");
    const int32_t sprite = SpriteArg(args, 1);
    if (!Sprite_Exists(sprite))
        return Error_RaiseText("Trying to replace font from non-existing sprite.");
    SetReal(result, Font_ReplaceSpriteExt(font, sprite, Arg_GetString(args, 2), Arg_GetBool(args, 3),
                                          Arg_GetInt32(args, 4))
                        ? 1.0
                        : 0.0);
}

BUILTIN(F_FontDelete)
{
    const int32_t font = FontArg(args, 0);
    if (!Font_Exists(font))
        return Error_RaiseText("Trying to delete non-existing font.");
    SetReal(result, Font_Delete(font) ? 1.0 : 0.0);
}

BUILTIN(F_FontExists)
{
    SetReal(result, Font_Exists(LooseFontArg(args, 0)) ? 1.0 : 0.0);
}

BUILTIN(F_FontGetName)
{
    // The old value of result is released first, since the string is about to overwrite it.
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, Font_GetName(LooseFontArg(args, 0)));
}

// Gives the name stored inside the font itself, whereas font_get_name gives the asset name kept in
// the font table. A missing font gives an empty string here and "<undefined>" there.
BUILTIN(F_FontGetFontName)
{
    const CFontOV* font = Font_Get(FontArg(args, 0));
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, font ? font->GetName() : "");
}

// Shared body of the numeric getters. The field callback runs only with a font that exists;
// otherwise the result is empty, so a missing font has size 0 but first character -1.
template <typename F> void Getter(RValue& result, const RValue* args, double empty, F field)
{
    const CFontOV* font = Font_Get(FontArg(args, 0));
    SetReal(result, font ? double(field(font)) : empty);
}

BUILTIN(F_FontGetSize)
{
    Getter(result, args, 0.0, [](const CFontOV* f) { return f->GetSize(); });
}

BUILTIN(F_FontGetBold)
{
    Getter(result, args, 0.0, [](const CFontOV* f) { return f->IsBold() ? 1 : 0; });
}

BUILTIN(F_FontGetItalic)
{
    Getter(result, args, 0.0, [](const CFontOV* f) { return f->IsItalic() ? 1 : 0; });
}

BUILTIN(F_FontGetFirst)
{
    Getter(result, args, -1.0, [](const CFontOV* f) { return f->GetFirst(); });
}

BUILTIN(F_FontGetLast)
{
    Getter(result, args, -1.0, [](const CFontOV* f) { return f->GetLast(); });
}

BUILTIN(F_FontSetCacheSize)
{
    SetReal(result, 0.0);
}

const BuiltinFunctionEntry kFontCacheSizeBuiltins[] = {
    {"font_set_cache_size", F_FontSetCacheSize, 2},
};

// The number in each row is the argument count, and it matches the highest index the handler
// reads: font_add reads args 0 to 5 and is listed with 6. Change both together.
const BuiltinFunctionEntry kFontBuiltins[] = {
    {"font_exists", F_FontExists, 1},
    {"font_get_name", F_FontGetName, 1},
    {"font_get_fontname", F_FontGetFontName, 1},
    {"font_get_size", F_FontGetSize, 1},
    {"font_get_bold", F_FontGetBold, 1},
    {"font_get_italic", F_FontGetItalic, 1},
    {"font_get_first", F_FontGetFirst, 1},
    {"font_get_last", F_FontGetLast, 1},
    {"font_add_enable_aa", F_FontAddEnableAA, 1},
    {"font_add_get_enable_aa", F_FontAddGetEnableAA, 0},
    {"font_add", F_FontAdd, 6},
    {"font_add_sprite", F_FontAddSprite, 4},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4},
    {"font_replace_sprite", F_FontReplaceSprite, 5},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5},
    {"font_delete", F_FontDelete, 1},
};
} // namespace

void Font_RegisterCacheSizeBuiltin()
{
    Function_AddTable(kFontCacheSizeBuiltins);
}

void Font_RegisterBuiltins()
{
    Function_AddTable(kFontBuiltins);
}
