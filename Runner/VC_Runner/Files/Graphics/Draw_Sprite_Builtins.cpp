/*
 * Connects script functions for drawing sprites and text, reading texture coordinates, describing
 * sprites and measuring strings to the engine's classes. A drawing handler resolves its sprite,
 * refuses the kinds it cannot draw, settles the sub-image and passes the other arguments on in
 * order. Information handlers build structs and arrays in local values and set the result when
 * they are complete. A texture argument may be a slot id or a page entry's address, and
 * Draw_FindPageEntry decides which before anything is read through it. The two registration
 * functions at the end add the tables.
 */
#include "Files/Base/GC.h"
#include "Files/Base/GCRootScope.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Draw_Builtins.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Variable/Conversions.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

// Sprite and text drawing built-ins, and the texture-coordinate, sprite
// information and text-measuring built-ins of the graphics family.

namespace
{
inline float F(const RValue* a, int32_t i)
{
    return Arg_GetFloat(a, i);
}
// Colours are read as signed integers and reinterpreted, so -1 becomes 0xFFFFFFFF.
inline uint32_t C(const RValue* a, int32_t i)
{
    return uint32_t(Arg_GetInt32(a, i));
}

// draw_sprite and draw_sprite_ext: -1 (within the epsilon) is the caller's
// current image index, fraction included.
float SubImageFloat(const RValue* args, int32_t i, CInstance* self)
{
    const float s = F(args, i);
    // The argument is a float, so -1 is matched with a tolerance. If there is no instance to ask,
    // the value goes on as it was read.
    if (std::fabs(double(s) + 1.0) < g_GMLMathEpsilon)
        if (CInstance* inst = Draw_SelfInstance(self)) return inst->GetImageIndex();
    return s;
}

// The integer forms: exactly -1 is floor(image_index).
int32_t SubImageInt(const RValue* args, int32_t i, CInstance* self)
{
    // An image_index of 2.7 gives sub-image 2. Without an instance the -1 is returned unchanged.
    const int32_t s = Arg_GetInt32(args, i);
    if (s == -1)
        if (CInstance* inst = Draw_SelfInstance(self)) return int32_t(std::floor(inst->GetImageIndex()));
    return s;
}

// Returns null after raising an error when the number names no sprite. If the number exists but
// yields no object, unableForm is the error format that takes the index; passing null makes that
// case silent.
CSprite* SpriteByNumber(const RValue* args, const char* unableForm)
{
    const int32_t index = Arg_GetInt32(args, 0);
    if (!Sprite_Exists(index))
    {
        Error_RaiseText("Trying to draw non-existing sprite.");
        return nullptr;
    }
    CSprite* s = Sprite_Get(index);
    if (!s && unableForm) Error_Raise(unableForm, index);
    return s;
}

// The checked reference read of the other sprite handlers, then the kinds
// the handler refuses (null for a kind it draws).
// A checked sprite reference: inside the table and a filled slot, else the
// reference error (a deleted sprite too).
int32_t SpriteReference(const RValue* args)
{
    return Arg_GetResource(args, 0, REFTYPE_SPRITE, Sprite_TableSize(), Sprite_Slots(), false, false);
}

// A null vectorText or skeletonText means that the handler can draw that kind, so it is let
// through. With unable false, an existing index without a sprite object returns null and raises
// nothing. The kind is tested last, since it needs the object.
CSprite* SpriteByReference(const RValue* args, const char* vectorText, const char* skeletonText, bool unable)
{
    const int32_t index = SpriteReference(args);
    if (!Sprite_Exists(index))
    {
        Error_RaiseText("Trying to draw non-existing sprite.");
        return nullptr;
    }
    CSprite* s = Sprite_Get(index);
    if (!s)
    {
        if (unable) Error_Raise("Unable to render sprite %d\n", index);
        return nullptr;
    }
    if (s->m_spriteType == SPRITE_VECTOR && vectorText)
    {
        Error_RaiseText(vectorText);
        return nullptr;
    }
    if (s->m_spriteType == SPRITE_SKELETON && skeletonText)
    {
        Error_RaiseText(skeletonText);
        return nullptr;
    }
    return s;
}

// Draws the calling instance with its own position, scale, angle, blend and alpha. The sprite is
// checked before g_CurrentDrawInstance is set, so the error path leaves that global alone; after
// the draw it is cleared to null.
BUILTIN(F_DrawSelf)
{
    CInstance* inst = Draw_SelfInstance(self);
    if (!inst) return;
    CSprite* s = Sprite_Get(inst->m_spriteIndex);
    if (!s) return Error_RaiseText("Trying to draw non-existing sprite.");
    g_CurrentDrawInstance = inst;
    s->Draw(inst->GetImageIndex(), inst->m_x, inst->m_y, inst->m_imageXScale, inst->m_imageYScale,
            inst->m_imageAngle, inst->m_imageBlend, inst->m_imageAlpha);
    g_CurrentDrawInstance = nullptr;
}

// The sub-image keeps its fraction here, unlike in the part, stretched and tiled forms.
BUILTIN(F_DrawSprite)
{
    CSprite* s = SpriteByNumber(args, "Unable to render sprite %d\n");
    if (!s) return;
    s->DrawSimple(SubImageFloat(args, 1, self), F(args, 2), F(args, 3));
}

BUILTIN(F_DrawSpriteExt)
{
    CSprite* s = SpriteByNumber(args, "Unable to render sprite %d\n");
    if (!s) return;
    const float subimg = SubImageFloat(args, 1, self);
    // The caller is the drawing instance only while it draws its own sprite.
    CInstance* previous = g_CurrentDrawInstance;
    CInstance* inst = Draw_SelfInstance(self);
    // Compares the instance's sprite with the requested one. Drawing a different sprite sets the
    // global to null for this call, so the draw is not taken for the instance's own, and the
    // earlier value is put back afterwards.
    g_CurrentDrawInstance = inst && inst->m_spriteIndex == Arg_GetInt32(args, 0) ? inst : nullptr;
    s->Draw(subimg, F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), C(args, 7), F(args, 8));
    g_CurrentDrawInstance = previous;
}

BUILTIN(F_DrawSpriteGeneral)
{
    // The final false means that a sprite index without an object ends the call quietly.
    CSprite* s = SpriteByReference(args, "draw_sprite_general: not supported for vector sprites",
                                   "draw_sprite_general: not supported for skeleton based sprites", false);
    if (!s) return;
    s->DrawGeneral(SubImageInt(args, 1, self), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6),
                   F(args, 7), F(args, 8), F(args, 9), F(args, 10), C(args, 11), C(args, 12), C(args, 13),
                   C(args, 14), F(args, 15));
}

BUILTIN(F_DrawSpritePart)
{
    CSprite* s = SpriteByReference(args, "draw_sprite_part: not supported for vector sprites",
                                   "draw_sprite_part: not supported for skeleton based sprites", false);
    if (!s) return;
    // The short form supplies scale 1, white and the current draw alpha, which the _ext form reads
    // from arguments 8 to 11.
    s->DrawPart(SubImageInt(args, 1, self), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
                1, 1, 0xFFFFFF, Draw_GetAlpha());
}

BUILTIN(F_DrawSpritePartExt)
{
    CSprite* s = SpriteByReference(args, "draw_sprite_part_ext: not supported for vector sprites",
                                   "draw_sprite_part_ext: not supported for skeleton based sprites", false);
    if (!s) return;
    s->DrawPart(SubImageInt(args, 1, self), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
                F(args, 8), F(args, 9), C(args, 10), F(args, 11));
}

// Takes four corner points in arguments 2 to 9 and the alpha in 10. The sub-image is passed on as
// read, without the -1 replacement of the other handlers.
BUILTIN(F_DrawSpritePos)
{
    CSprite* s = Sprite_Get(SpriteReference(args));
    if (!s) return Error_RaiseText("Trying to draw non-existing sprite.");
    if (s->m_spriteType == SPRITE_VECTOR) return Error_RaiseText("draw_sprite_pos: not supported for vector sprites");
    if (s->m_spriteType == SPRITE_SKELETON)
        return Error_RaiseText("draw_sprite_pos: not supported for skeleton based sprites");
    s->DrawPos(Arg_GetInt32(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6), F(args, 7),
               F(args, 8), F(args, 9), 0xFFFFFFFFu, F(args, 10));
}

// The null text lets vector sprites through to DrawStretched; skeleton sprites alone are refused
// by kind.
BUILTIN(F_DrawSpriteStretched)
{
    CSprite* s =
        SpriteByReference(args, nullptr, "draw_sprite_stretched: not supported for skeleton based sprites", true);
    if (!s) return;
    s->DrawStretched(SubImageInt(args, 1, self), F(args, 2), F(args, 3), F(args, 4), F(args, 5), 0xFFFFFF,
                     Draw_GetAlpha());
}

BUILTIN(F_DrawSpriteStretchedExt)
{
    CSprite* s =
        SpriteByReference(args, nullptr, "draw_sprite_stretched_ext: not supported for skeleton based sprites", true);
    if (!s) return;
    s->DrawStretched(SubImageInt(args, 1, self), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6),
                     F(args, 7));
}

// The tiling area is the size of the current room, so without a room the call returns before it
// even checks the sprite.
BUILTIN(F_DrawSpriteTiled)
{
    const CRoom* room = Room_GetCurrent();
    if (!room) return;
    CSprite* s = SpriteByReference(args, nullptr, "draw_sprite_tiled: not supported for skeleton based sprites", true);
    if (!s) return;
    // The short form fixes both scales at 1 and uses white with the current alpha. The _ext form
    // takes them from arguments 4 to 7, with the rest of the call the same.
    s->DrawTiled(SubImageInt(args, 1, self), F(args, 2), F(args, 3), 1, 1, true, true, 0, 0, float(room->m_width),
                 float(room->m_height), 0xFFFFFF, Draw_GetAlpha());
}

BUILTIN(F_DrawSpriteTiledExt)
{
    const CRoom* room = Room_GetCurrent();
    if (!room) return;
    CSprite* s =
        SpriteByReference(args, nullptr, "draw_sprite_tiled_ext: not supported for skeleton based sprites", true);
    if (!s) return;
    s->DrawTiled(SubImageInt(args, 1, self), F(args, 2), F(args, 3), F(args, 4), F(args, 5), true, true, 0, 0,
                 float(room->m_width), float(room->m_height), C(args, 6), F(args, 7));
}

// Text: x, y, the string, sep, w, then the rest in order.
BUILTIN(F_DrawText) { Text_Draw(F(args, 0), F(args, 1), Arg_GetString(args, 2), -1, -1); }
// The ext forms read sep and w from arguments 3 and 4, while the others pass -1 for both. That
// shifts every later argument by two: the first transform value is argument 3 in
// F_DrawTextTransformed and 5 in F_DrawTextExtTransformed.
BUILTIN(F_DrawTextExt)
{
    Text_Draw(F(args, 0), F(args, 1), Arg_GetString(args, 2), Arg_GetInt32(args, 3), Arg_GetInt32(args, 4));
}
BUILTIN(F_DrawTextTransformed)
{
    Text_DrawTransformed(F(args, 0), F(args, 1), Arg_GetString(args, 2), -1, -1, F(args, 3), F(args, 4), F(args, 5));
}
BUILTIN(F_DrawTextExtTransformed)
{
    Text_DrawTransformed(F(args, 0), F(args, 1), Arg_GetString(args, 2), Arg_GetInt32(args, 3),
                         Arg_GetInt32(args, 4), F(args, 5), F(args, 6), F(args, 7));
}
// Four colours come first and the alpha last. The transformed variants put their three transform
// values ahead of the colours.
BUILTIN(F_DrawTextColour)
{
    Text_DrawColour(F(args, 0), F(args, 1), Arg_GetString(args, 2), -1, -1, C(args, 3), C(args, 4), C(args, 5),
                    C(args, 6), F(args, 7));
}
BUILTIN(F_DrawTextExtColour)
{
    Text_DrawColour(F(args, 0), F(args, 1), Arg_GetString(args, 2), Arg_GetInt32(args, 3), Arg_GetInt32(args, 4),
                    C(args, 5), C(args, 6), C(args, 7), C(args, 8), F(args, 9));
}
BUILTIN(F_DrawTextTransformedColour)
{
    Text_DrawTransformedColour(F(args, 0), F(args, 1), Arg_GetString(args, 2), -1, -1, F(args, 3), F(args, 4),
                               F(args, 5), C(args, 6), C(args, 7), C(args, 8), C(args, 9), F(args, 10));
}
BUILTIN(F_DrawTextExtTransformedColour)
{
    Text_DrawTransformedColour(F(args, 0), F(args, 1), Arg_GetString(args, 2), Arg_GetInt32(args, 3),
                               Arg_GetInt32(args, 4), F(args, 5), F(args, 6), F(args, 7), C(args, 8), C(args, 9),
                               C(args, 10), C(args, 11), F(args, 12));
}

// The number in each row equals the count of arguments its handler reads, so a handler that starts
// reading another argument needs its row changed too.
const BuiltinFunctionEntry kSpriteDrawBuiltins[] = {
    {"draw_self", F_DrawSelf, 0},
    {"draw_sprite", F_DrawSprite, 4},
    {"draw_sprite_ext", F_DrawSpriteExt, 9},
    {"draw_sprite_general", F_DrawSpriteGeneral, 16},
    {"draw_sprite_part", F_DrawSpritePart, 8},
    {"draw_sprite_part_ext", F_DrawSpritePartExt, 12},
    {"draw_sprite_pos", F_DrawSpritePos, 11},
    {"draw_sprite_stretched", F_DrawSpriteStretched, 6},
    {"draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8},
    {"draw_sprite_tiled", F_DrawSpriteTiled, 4},
    {"draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8},
};

// Both spellings of colour share one handler, so the two rows of a pair must keep the same count.
const BuiltinFunctionEntry kTextDrawBuiltins[] = {
    {"draw_text", F_DrawText, 3},
    {"draw_text_ext", F_DrawTextExt, 5},
    {"draw_text_transformed", F_DrawTextTransformed, 6},
    {"draw_text_ext_transformed", F_DrawTextExtTransformed, 8},
    {"draw_text_colour", F_DrawTextColour, 8},
    {"draw_text_color", F_DrawTextColour, 8},
    {"draw_text_ext_colour", F_DrawTextExtColour, 10},
    {"draw_text_ext_color", F_DrawTextExtColour, 10},
    {"draw_text_transformed_colour", F_DrawTextTransformedColour, 11},
    {"draw_text_transformed_color", F_DrawTextTransformedColour, 11},
    {"draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13},
    {"draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13},
};

// ---------------------------------------------------------------------------
// Texture coordinates, sprite information and text measuring.

constexpr double kFallbackUVs[8] = {0, 0, 1, 1, 0, 0, 1, 1};

// A texture argument: a texture slot id, or a live page entry.
int64_t TextureArg(const RValue* args, int32_t i)
{
    return int64_t(Arg_GetPtrOrNumber(args, i));
}

// A live page entry is tried first, then a slot id; anything else answers 1. The range test uses
// the full 64-bit value, so an address whose low half resembles a slot id is not accepted as one.
BUILTIN(F_TextureGetWidth)
{
    const int64_t v = TextureArg(args, 0);
    double w = 1.0;
    if (const TexturePageEntry* e = Draw_FindPageEntry(v))
        w = Texture_GetWidthFraction(reinterpret_cast<intptr_t>(e));
    else if (Texture_GetSlot(int32_t(v)) && v >= 0 && v < Texture_GetSlotCount())
        w = Texture_GetWidthFraction(intptr_t(v));
    SetReal(result, w);
}

BUILTIN(F_TextureGetHeight)
{
    const int64_t v = TextureArg(args, 0);
    double h = 1.0;
    if (const TexturePageEntry* e = Draw_FindPageEntry(v))
        h = Texture_GetHeightFraction(reinterpret_cast<intptr_t>(e));
    else if (Texture_GetSlot(int32_t(v)) && v >= 0 && v < Texture_GetSlotCount())
        h = Texture_GetHeightFraction(intptr_t(v));
    SetReal(result, h);
}

BUILTIN(F_TextureGetUVs)
{
    // A number that names no live entry gives the fallback, never a read.
    Draw_EntryUVArray(result, Draw_FindPageEntry(TextureArg(args, 0)));
}

BUILTIN(F_TexturePreload)
{
    // A page entry preloads the page it lies on, and a number from 0 to the slot count minus 1
    // preloads that slot. Other values are ignored without an error.
    const int64_t v = TextureArg(args, 0);
    if (const TexturePageEntry* e = Draw_FindPageEntry(v))
        Texture_Preload(int32_t(uint16_t(e->texture)));
    else if (v >= 0 && v < Texture_GetSlotCount())
        Texture_Preload(int32_t(v));
}

BUILTIN(F_TextureSetPriority) {}

BUILTIN(F_TextureGlobalScale)
{
    if (!Image_SetGlobalTextureScale(Arg_GetInt32(args, 0)))
        Error_RaiseText("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
}

// Raises the error itself when the sprite is missing, so callers simply return on null.
CSprite* SpriteForTexture(const RValue* args)
{
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_SPRITE, Sprite_TableSize(), nullptr, true, false);
    CSprite* s = Sprite_Get(index);
    if (!s) Error_RaiseText("Trying to get texture from non-existing sprite.");
    return s;
}

// Answers with the eight values that Draw_EntryUVArray builds for one frame of a bitmap sprite.
BUILTIN(F_SpriteGetUVs)
{
    CSprite* s = SpriteForTexture(args);
    if (!s) return;
    if (s->m_spriteType != SPRITE_BITMAP) return Error_RaiseText("sprite_get_uvs: not supported for vector sprites");
    int32_t frame = Arg_GetInt32(args, 1);
    // Any negative frame, not just -1, asks for the instance's image_index. Without an instance
    // the negative number is wrapped below.
    if (frame < 0)
        if (CInstance* inst = Draw_SelfInstance(self)) frame = int32_t(std::floor(inst->GetImageIndex()));
    // A sprite without frames has no entry: the fallback answers.
    if (s->m_numFrames <= 0) return Array_FromReals(result, 8, kFallbackUVs);
    // C++ keeps the sign of the left operand in a remainder, hence the correction. With five
    // frames, 7 becomes 2, and -1 gives -1 and then 4.
    frame %= s->m_numFrames;
    if (frame < 0) frame += s->m_numFrames;
    TexturePageEntry* entry;
    int32_t id;
    s->GetFrameTexture(frame, &entry, &id);
    Draw_EntryUVArray(result, entry);
}

// Vector and skeleton sprites have the result set to -1 before the error is raised. A bitmap
// sprite gives a pointer-kind value, like font_get_texture, which the texture built-ins accept as
// an argument.
BUILTIN(F_SpriteGetTexture)
{
    CSprite* s = SpriteForTexture(args);
    if (!s) return;
    if (s->m_spriteType == SPRITE_VECTOR)
    {
        SetReal(result, -1);
        return Error_RaiseText("sprite_get_texture: not supported for vector sprites");
    }
    if (s->m_spriteType == SPRITE_SKELETON)
    {
        SetReal(result, -1);
        return Error_RaiseText("sprite_get_texture: not supported for skeleton based sprites");
    }
    RValue_FreeIfRefCounted(&result);
    result.flags = 0;
    result.kind = VALUE_PTR;
    result.ptr = reinterpret_cast<void*>(s->GetTexture(Arg_GetInt32(args, 1)));
}

// An array of plain structs under a member of an info struct: fill is given
// a function that appends one struct and has it filled.
using InfoFill = std::function<void(KXObjectBase*)>;
using InfoItem = std::function<void(const InfoFill&)>;
// Control passes back and forth: fill receives an adder and calls it once per element, and the
// adder creates a struct, has fillItem set its members and then appends it to the list. Three
// bones mean three calls of the adder. If fill adds nothing, the owner still gets the member as an
// empty array.
void SetInfoList(KXObjectBase* owner, const char* name, const std::function<void(const InfoItem&)>& fill)
{
    RValue list;
    RValue_SetArray(&list, Array_Create());
    // Each struct's allocation may collect: the list is held until the owner holds it.
    GCRootScope keepList(list.pArray->m_pHolder);
    fill(
        [&](const InfoFill& fillItem)
        {
            RValue item;
            item.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
            item.flags = 0;
            item.kind = VALUE_OBJECT;
            // The new struct is made the owner before it is initialised and stays so while its
            // members are set; the scope ends with this call of the adder.
            GCOwnerScope itemOwner(item.pObj);
            JS_InitGenericStruct(&item);
            fillItem(item.pObj);
            Array_AppendValue(list, item);
        });
    owner->SetMemberRValue(name, &list, 0);
}

// An array of strings under a member of an info struct.
void SetInfoNames(KXObjectBase* owner, const char* name, const std::vector<std::string>& names)
{
    std::vector<const char*> texts;
    // The loop must bind by reference: texts keeps pointers into the strings of names, and a copy
    // would be gone at the end of each step. The pointers are used up before this function
    // returns.
    for (const std::string& n : names) texts.push_back(n.c_str());
    RValue list;
    Array_FromNumbersOrStrings(list, int32_t(texts.size()), nullptr, texts.data());
    owner->SetMemberRValue(name, &list, 0);
}

// What a skeleton sprite adds: its atlas pages, the names of its animations
// and skins, and its bones and slots as the skeleton data sets them up.
void SetSkeletonInfo(KXObjectBase* o, const CSkeletonAsset* asset)
{
    const int32_t pages = Skeleton_GetAtlasPageCount(asset);
    o->SetMemberReal("num_atlas", pages, 0);
    std::vector<double> textures;
    for (int32_t i = 0; i < pages; ++i) textures.push_back(SkeletonAsset_GetPageTexture(asset, i));
    RValue list;
    Array_FromReals(list, int32_t(textures.size()), textures.data());
    o->SetMemberRValue("atlas_textures", &list, 0);
    o->SetMemberBool("premultiplied", SkeletonAsset_IsPremultiplied(asset), 0);
    // Without skeleton data the name arrays and the bones and slots lists are still set, but
    // empty, so scripts find the same members.
    const skel::SkeletonData* data = asset ? asset->m_pData.get() : nullptr;
    std::vector<std::string> animations, skins;
    if (data)
    {
        for (const auto& a : data->animations) animations.push_back(a->name);
        for (const auto& k : data->skins) skins.push_back(k->name);
    }
    SetInfoNames(o, "animation_names", animations);
    SetInfoNames(o, "skin_names", skins);
    SetInfoList(o, "bones",
                [&](const InfoItem& add)
                {
                    // Testing data in the loop condition makes a missing skeleton run zero steps,
                    // so nothing is read through the null pointer.
                    for (size_t i = 0; data && i < data->bones.size(); ++i)
                        add([&](KXObjectBase* b)
                            {
                                const skel::BoneData& bone = *data->bones[i];
                                // A root bone gets an undefined parent, so the member exists on
                                // each bone struct.
                                if (bone.parent)
                                    b->SetMemberString("parent", bone.parent->name.c_str(), 0);
                                else
                                {
                                    RValue undefined;
                                    b->SetMemberRValue("parent", &undefined, 0);
                                }
                                b->SetMemberString("name", bone.name.c_str(), 0);
                                b->SetMemberReal("index", bone.index, 0);
                                b->SetMemberReal("length", bone.length, 0);
                                b->SetMemberReal("x", bone.x, 0);
                                b->SetMemberReal("y", bone.y, 0);
                                b->SetMemberReal("rotation", bone.rotation, 0);
                                b->SetMemberReal("scale_x", bone.scaleX, 0);
                                b->SetMemberReal("scale_y", bone.scaleY, 0);
                                b->SetMemberReal("shear_x", bone.shearX, 0);
                                b->SetMemberReal("shear_y", bone.shearY, 0);
                                b->SetMemberReal("transform_mode", double(bone.inherit), 0);
                            });
                });
    SetInfoList(o, "slots",
                [&](const InfoItem& add)
                {
                    for (size_t i = 0; data && i < data->slots.size(); ++i)
                        add([&](KXObjectBase* sl)
                            {
                                const skel::SlotData& slot = *data->slots[i];
                                sl->SetMemberString("name", slot.name.c_str(), 0);
                                sl->SetMemberReal("index", slot.index, 0);
                                // A slot without a bone or an attachment reports the text (none),
                                // so scripts compare strings here and do not test for undefined.
                                sl->SetMemberString("bone", slot.bone ? slot.bone->name.c_str() : "(none)", 0);
                                sl->SetMemberString(
                                    "attachment", slot.attachmentName.empty() ? "(none)" : slot.attachmentName.c_str(),
                                    0);
                                sl->SetMemberReal("red", slot.color.r, 0);
                                sl->SetMemberReal("green", slot.color.g, 0);
                                sl->SetMemberReal("blue", slot.color.b, 0);
                                sl->SetMemberReal("alpha", slot.color.a, 0);
                                sl->SetMemberReal("blend_mode", double(slot.blendMode), 0);
                                // The four dark members exist only on slots that have a dark
                                // colour, so a script has to check for them before reading.
                                if (slot.hasDark)
                                {
                                    sl->SetMemberReal("dark_red", slot.dark.r, 0);
                                    sl->SetMemberReal("dark_green", slot.dark.g, 0);
                                    sl->SetMemberReal("dark_blue", slot.dark.b, 0);
                                    sl->SetMemberReal("dark_alpha", slot.dark.a, 0);
                                }
                                // The nested array lists the attachment names found for this
                                // slot's name.
                                SetInfoNames(sl, "attachments", Skeleton_GetSlotAttachmentNames(asset, slot.name.c_str()));
                            });
                });
}

// Collects a sprite's size, bounds, playback and collision data in one struct, with extra lists
// depending on its kind. A sprite that cannot be found returns with the result untouched.
BUILTIN(F_SpriteGetInfo)
{
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_SPRITE, Sprite_TableSize(), nullptr, true, true);
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    RValue made;
    made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    made.flags = 0;
    made.kind = VALUE_OBJECT;
    // The owner scope opens before the struct is initialised and covers every member added below,
    // including the nested lists.
    GCOwnerScope owner(made.pObj);
    JS_InitGenericStruct(&made);
    KXObjectBase* o = made.pObj;
    o->SetMemberReal("width", s->m_width, 0);
    o->SetMemberReal("height", s->m_height, 0);
    o->SetMemberReal("xoffset", s->m_xOrigin, 0);
    o->SetMemberReal("yoffset", s->m_yOrigin, 0);
    o->SetMemberBool("transparent", s->m_transparent != 0, 0);
    o->SetMemberBool("smooth", s->m_smooth != 0, 0);
    o->SetMemberBool("preload", s->m_preload != 0, 0);
    o->SetMemberReal("type", s->m_spriteType, 0);
    o->SetMemberReal("bbox_left", s->m_bboxLeft, 0);
    o->SetMemberReal("bbox_top", s->m_bboxTop, 0);
    o->SetMemberReal("bbox_right", s->m_bboxRight, 0);
    o->SetMemberReal("bbox_bottom", s->m_bboxBottom, 0);
    o->SetMemberString("name", s->m_pName ? s->m_pName : "", 0);
    TexturePageEntry* first = nullptr;
    int32_t firstId = -1;
    // All three tests are needed: the sprite has frames, the lookup of frame 0 succeeds, and it
    // gives a real entry. The order also keeps an empty sprite from being asked for a frame.
    const bool hasFirst = s->m_numFrames > 0 && s->GetFrameTexture(0, &first, &firstId) && first;
    // A bitmap sprite that has an entry table but no entry for frame 0 reports 0 sub-images. In
    // the other cases the stored frame count stands.
    const int32_t frames = s->m_spriteType == SPRITE_BITMAP && s->m_ppTPE && !hasFirst ? 0 : s->m_numFrames;
    o->SetMemberReal("num_subimages", frames, 0);
    // The playback of the sprite's own sequence; speed 1 and type -1 without one.
    const CSequence* seq = s->m_pSequence;
    o->SetMemberReal("frame_speed", seq ? seq->m_playbackSpeed : 1, 0);
    o->SetMemberReal("frame_type", seq ? seq->m_playbackSpeedType : -1, 0);
    o->SetMemberBool("use_mask", s->m_collisionKind == COLLISION_MASK, 0);
    o->SetMemberBool("rotated_bounds", s->m_collisionKind == COLLISION_ROTATED_RECT, 0);
    // Uses the count stored with the file when m_numMasks is zero.
    o->SetMemberReal("num_masks", s->m_numMasks ? s->m_numMasks : s->m_numFileMasks, 0);
    // The frames list is made for bitmap sprites only.
    if (s->m_spriteType == SPRITE_BITMAP)
        SetInfoList(o, "frames",
                    [&](const InfoItem& add)
                    {
                        for (int32_t f = 0; f < frames; ++f)
                        {
                            TexturePageEntry* e;
                            int32_t id;
                            // Frames without a page entry are left out, so the list can be shorter
                            // than num_subimages and an index into it is then not the frame
                            // number.
                            if (!s->GetFrameTexture(f, &e, &id) || !e) continue;
                            // The filler captures the loop's variables by reference; that works
                            // because the adder calls it before returning.
                            add([&](KXObjectBase* fo)
                                {
                                    fo->SetMemberReal("x", e->x, 0);
                                    fo->SetMemberReal("y", e->y, 0);
                                    fo->SetMemberReal("w", e->width, 0);
                                    fo->SetMemberReal("h", e->height, 0);
                                    fo->SetMemberReal("x_offset", e->xOffset, 0);
                                    fo->SetMemberReal("y_offset", e->yOffset, 0);
                                    fo->SetMemberReal("crop_width", e->cropWidth, 0);
                                    fo->SetMemberReal("crop_height", e->cropHeight, 0);
                                    fo->SetMemberReal("original_width", e->frameWidth, 0);
                                    fo->SetMemberReal("original_height", e->frameHeight, 0);
                                    // Gives the page number as a signed 16-bit value, so the bits
                                    // 0xFFFF are reported as -1.
                                    fo->SetMemberReal("texture", int16_t(e->texture), 0);
                                });
                        }
                    });
    if (s->m_spriteType == SPRITE_SKELETON) SetSkeletonInfo(o, static_cast<const CSkeletonAsset*>(s->m_pSkeleton));
    // The member is set either way, to the sprite's nine-slice object or to undefined, so scripts
    // can test its value without checking that it exists.
    if (s->m_pNineSlice)
    {
        s->ExposeNineSlice();
        o->SetMemberObject("nineslice", s->m_pNineSlice, 0);
    }
    else
    {
        RValue undefined;
        o->SetMemberRValue("nineslice", &undefined, 0);
    }
    if (seq)
    {
        // One struct per message of the sequence, and one per key of its
        // frames track.
        SetInfoList(o, "messages",
                    [&](const InfoItem& add)
                    {
                        const IKeyframeStore* store = seq->m_messageEvents;
                        for (int32_t i = 0; store && i < store->GetKeyframeCount(); ++i)
                        {
                            const Keyframe* k = store->At(i);
                            const auto* key = k ? static_cast<const CMessageEventKey*>(k->GetFirstKey()) : nullptr;
                            if (!key) continue;
                            // One key can hold several messages, and each gets its own struct with
                            // the same frame number: two messages on frame 3 give two entries for
                            // frame 3. A null message becomes an empty string.
                            for (const char* message : key->m_messages)
                                add([&](KXObjectBase* item)
                                    {
                                        item->SetMemberReal("frame", k->m_frame, 0);
                                        item->SetMemberString("message", message ? message : "", 0);
                                    });
                        }
                    });
        SetInfoList(o, "frame_info",
                    [&](const InfoItem& add)
                    {
                        // Either the track or its store may be missing; the loop then runs no
                        // steps and frame_info is an empty array.
                        CSequenceSpriteFramesTrack* track = Sequence_SpriteFramesTrack(seq);
                        const IKeyframeStore* store = track ? track->GetKeyframeStore() : nullptr;
                        for (int32_t i = 0; store && i < store->GetKeyframeCount(); ++i)
                        {
                            const Keyframe* k = store->At(i);
                            const auto* key =
                                k ? static_cast<const CSpriteFramesTrackKey*>(k->GetFirstKey()) : nullptr;
                            if (!key) continue;
                            add([&](KXObjectBase* item)
                                {
                                    item->SetMemberReal("frame", k->m_frame, 0);
                                    item->SetMemberReal("duration", k->m_length, 0);
                                    item->SetMemberReal("image_index", key->m_imageIndex, 0);
                                });
                        }
                    });
    }
    else
    {
        // Without a sequence both members are undefined rather than empty arrays, which lets a
        // script tell the two cases apart.
        RValue undefined;
        o->SetMemberRValue("messages", &undefined, 0);
        o->SetMemberRValue("frame_info", &undefined, 0);
    }
    // Ownership passes to the result only now, with the old value released first.
    RValue_FreeIfRefCounted(&result);
    result = made;
}

// Passes -1 for both sep and w, as draw_text does, so the measure matches the plain drawing call.
BUILTIN(F_StringWidth) { SetReal(result, Text_StringWidth(Arg_GetString(args, 0), -1, -1)); }
BUILTIN(F_StringHeight) { SetReal(result, Text_StringHeight(Arg_GetString(args, 0), -1, -1)); }
BUILTIN(F_StringWidthExt)
{
    // sep and w are rounded to the nearest integer with halves away from zero: 2.5 becomes 3 and
    // -2.5 becomes -3.
    const char* text = Arg_GetString(args, 0);
    SetReal(result, Text_StringWidth(text, int32_t(std::lround(Arg_GetReal(args, 1))),
                                                int32_t(std::lround(Arg_GetReal(args, 2)))));
}
BUILTIN(F_StringHeightExt)
{
    const char* text = Arg_GetString(args, 0);
    SetReal(result, Text_StringHeight(text, int32_t(std::lround(Arg_GetReal(args, 1))),
                                                 int32_t(std::lround(Arg_GetReal(args, 2)))));
}

const BuiltinFunctionEntry kTextureBuiltins[] = {
    {"texture_get_width", F_TextureGetWidth, 1},
    {"texture_get_height", F_TextureGetHeight, 1},
    {"texture_get_uvs", F_TextureGetUVs, 1},
    {"texture_preload", F_TexturePreload, 1},
    {"texture_set_priority", F_TextureSetPriority, 2},
    {"texture_global_scale", F_TextureGlobalScale, 1},
    {"sprite_get_uvs", F_SpriteGetUVs, 2},
    {"sprite_get_texture", F_SpriteGetTexture, 2},
    {"sprite_get_info", F_SpriteGetInfo, 1},
    {"string_width", F_StringWidth, 1},
    {"string_height", F_StringHeight, 1},
    {"string_width_ext", F_StringWidthExt, 3},
    {"string_height_ext", F_StringHeightExt, 3},
};

} // namespace

// Gives four page fractions, the two offsets in pixels and the cropped size as a fraction of the
// full frame. An entry at x 256 with width 128 on a page 1024 wide gives 0.25 and 0.375, and a
// crop width of 30 in a frame of 40 gives 0.75.
void Draw_EntryUVArray(RValue& result, const TexturePageEntry* e)
{
    const TexturePage* page = e ? Texture_GetSlot(int32_t(uint16_t(e->texture))) : nullptr;
    // A null entry leaves page null, so the first test ends the check before e is read. The four
    // zero tests protect the divisions below.
    if (!page || !page->inUse || page->textureWidth == 0 || page->textureHeight == 0 || e->frameWidth == 0 ||
        e->frameHeight == 0)
        return Array_FromReals(result, 8, kFallbackUVs);
    // Taking the page size as double keeps the divisions from being done in integers, which would
    // cut the fractions to 0 or 1.
    const double W = page->textureWidth, H = page->textureHeight;
    const double uvs[8] = {e->x / W,
                           e->y / H,
                           (e->x + e->width) / W,
                           (e->y + e->height) / H,
                           double(e->xOffset),
                           double(e->yOffset),
                           double(e->cropWidth) / e->frameWidth,
                           double(e->cropHeight) / e->frameHeight};
    Array_FromReals(result, 8, uvs);
}

// Adds the sprite, surface and text drawing functions in one call; the texture, sprite information
// and string functions have a separate registration.
void Draw_RegisterSpriteBuiltins()
{
    Function_AddTable(kSpriteDrawBuiltins);
    Draw_RegisterSurfaceDrawBuiltins();
    Function_AddTable(kTextDrawBuiltins);
}

void Draw_RegisterTextureBuiltins()
{
    Function_AddTable(kTextureBuiltins);
}
