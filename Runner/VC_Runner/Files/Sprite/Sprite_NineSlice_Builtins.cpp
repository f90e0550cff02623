/*
 * Gives scripts access to a sprite's nine-slice data: one function reads it, one replaces or
 * removes it, and one makes a new object tied to no sprite. The getter and setter store -1 in the
 * result before anything else and then look up the sprite, so each early exit leaves -1 for the
 * script. The two functions that return an object expose it before putting it in the result. The
 * table at the end is what the registration function hands to the engine.
 */
#include "Files/Sprite/Sprite_NineSlice.h"

#include "Files/Base/Console.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Variable/Conversions.h"

namespace
{
BUILTIN(F_SpriteGetNineSlice)
{
    SetReal(result, -1.0);
    if (argc != 1)
    {
        Error_RaiseText("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
        return;
    }
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_SPRITE, Sprite_TableSize(), Sprite_Slots(), false, false);
    CSprite* s = Sprite_Get(index);
    if (!s)
    {
        g_pDebugConsole->Output("Sprite id %d not found\n", index);
        return;
    }
    // A sprite without nine-slice data gets a default object attached on first read, so
    // m_pNineSlice is set for the two calls below.
    if (!s->m_pNineSlice)
        s->SetNineSlice(new CNineSliceData);
    s->ExposeNineSlice();
    SetStruct(result, s->m_pNineSlice);
}

BUILTIN(F_SpriteSetNineSlice)
{
    SetReal(result, -1.0);
    if (argc != 2)
    {
        Error_RaiseText("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
        return;
    }
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_SPRITE, Sprite_TableSize(), Sprite_Slots(), false, false);
    CSprite* s = Sprite_Get(index);
    if (!s)
    {
        g_pDebugConsole->Output("Sprite id %d not found\n", index);
        return;
    }
    const RValue& v = args[1];
    // The kind is tested before the conversion, so an object is not converted to a number. A plain
    // -1 detaches the data; the result stays -1 on success as well.
    if (v.Kind() != VALUE_OBJECT && RValue_ToInt32(&v) == -1)
    {
        s->SetNineSlice(nullptr);
        return;
    }
    // The pointer must be tested before m_kind is read, and the kind must match before the cast to
    // CNineSliceData.
    if (v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_kind == OBJECT_KIND_NINESLICE)
    {
        s->SetNineSlice(static_cast<CNineSliceData*>(v.pObj));
        return;
    }
    g_pDebugConsole->Output(
        "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
}

BUILTIN(F_SpriteNineSliceCreate)
{
    auto* settings = new CNineSliceData;
    settings->Expose();
    SetStruct(result, settings);
}
} // namespace

const BuiltinFunctionEntry kNineSliceBuiltins[] = {
    {"sprite_get_nineslice", F_SpriteGetNineSlice, 1},
    {"sprite_set_nineslice", F_SpriteSetNineSlice, 2},
    {"sprite_nineslice_create", F_SpriteNineSliceCreate, 0},
};

void Sprite_RegisterNineSliceBuiltins()
{
    Function_AddTable(kNineSliceBuiltins);
}
