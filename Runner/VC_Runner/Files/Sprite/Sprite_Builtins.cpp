/*
 * Gives scripts named functions that query, create, change, save, prefetch and delete sprites,
 * listed in three tables that the registration functions at the end hand over. A handler turns an
 * argument into an index, looks the sprite up with Sprite_Get, and tests for null before it
 * touches a field. The table of sprites is the shared state, so changes made here are seen by
 * later calls. Handlers that alter the origin, box, mask or frames finish by calling
 * Sprite_DirtyInstanceBounds, since instances in the room hold boxes worked out from the old
 * values.
 */
#include "Files/Sprite/Sprite_Init.h"

#include "Files/Base/Console.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics/TextureLoadRequest.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/Variable/Conversions.h"
#include "Platform/Bitmap.h"

#include <cstdint>
#include <cstring>
#include <memory>

// The sprite built-ins. Handlers are thin: they read their arguments, check
// the sprite's type and state, and call the sprite routines. Sprite
// arguments are strict reads (an index outside the table or an empty slot
// raises the invalid-reference error) unless marked loose.

namespace
{
// Passing Sprite_Slots() lets the read see null entries, so an empty slot is caught as well as an
// index beyond the table. Callers still test Sprite_Get for null before using the sprite.
int32_t Strict(const RValue* args, int32_t i)
{
    return Arg_GetResource(args, i, REFTYPE_SPRITE, Sprite_TableSize(), Sprite_Slots(), false, false);
}

// No slot array is passed, so an empty slot cannot be recognised during this read. The caller
// learns of it from a null Sprite_Get.
int32_t Loose(const RValue* args, int32_t i)
{
    return Arg_GetResource(args, i, REFTYPE_SPRITE, Sprite_TableSize(), nullptr, true, false);
}

// A getter of a loose read: -1 when the sprite does not exist.
template <typename F> void LooseGet(RValue& result, const RValue* args, F field)
{
    // The field lambda runs only on a non-null sprite, so the lambdas passed in need no check of
    // their own. The double conversion lets one template serve fields of different number types.
    const CSprite* s = Sprite_Get(Loose(args, 0));
    SetReal(result, s ? double(field(s)) : -1.0);
}

// A getter of a strict read.
template <typename F> void StrictGet(RValue& result, const RValue* args, F field)
{
    const CSprite* s = Sprite_Get(Strict(args, 0));
    SetReal(result, s ? double(field(s)) : -1.0);
}

BUILTIN(F_SpriteExists)
{
    // Loose, and a reference of another kind is simply no sprite.
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_SPRITE, Sprite_TableSize(), nullptr, true, true);
    // Only 1 or 0 is returned, so a script can test any index here before it uses the strict
    // functions.
    SetReal(result, Sprite_Exists(index) ? 1.0 : 0.0);
}

BUILTIN(F_SpriteGetName)
{
    // The result may still hold a reference-counted value from earlier use. It is released before
    // the string is stored, as overwriting it would lose that reference.
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, Sprite_GetName(Loose(args, 0)));
}

BUILTIN(F_SpriteGetNumber)
{
    LooseGet(result, args, [](const CSprite* s) { return s->m_numFrames; });
}

// Width is read loosely and height strictly: for a missing sprite this gives -1, while
// sprite_get_height raises the invalid-reference error. The frame count follows the width's rule.
BUILTIN(F_SpriteGetWidth)
{
    LooseGet(result, args, [](const CSprite* s) { return s->m_width; });
}

BUILTIN(F_SpriteGetHeight)
{
    StrictGet(result, args, [](const CSprite* s) { return s->m_height; });
}

// The origin can be negative, because sprite_set_offset stores whatever integer it is given. A
// result of -1 here can therefore be a real origin and is no proof of a missing sprite.
BUILTIN(F_SpriteGetXOffset)
{
    StrictGet(result, args, [](const CSprite* s) { return s->m_xOrigin; });
}

BUILTIN(F_SpriteGetYOffset)
{
    StrictGet(result, args, [](const CSprite* s) { return s->m_yOrigin; });
}

BUILTIN(F_SpriteGetBBoxMode)
{
    StrictGet(result, args, [](const CSprite* s) { return s->m_bboxMode; });
}

BUILTIN(F_SpriteGetBBoxLeft)
{
    StrictGet(result, args, [](const CSprite* s) { return s->m_bboxLeft; });
}

BUILTIN(F_SpriteGetBBoxTop)
{
    StrictGet(result, args, [](const CSprite* s) { return s->m_bboxTop; });
}

BUILTIN(F_SpriteGetBBoxRight)
{
    StrictGet(result, args, [](const CSprite* s) { return s->m_bboxRight; });
}

BUILTIN(F_SpriteGetBBoxBottom)
{
    StrictGet(result, args, [](const CSprite* s) { return s->m_bboxBottom; });
}

// Replaces the sprite's mask and box settings from nine arguments. A sprite without frames is left
// as it is, with no error, and only bitmap sprites get past the type check.
BUILTIN(F_SpriteCollisionMask)
{
    const int32_t index = Strict(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s || s->m_numFrames <= 0)
        return;
    if (s->m_spriteType != SPRITE_BITMAP)
    {
        Error_RaiseText("sprite_collision_mask: not supported for vector sprites");
        return;
    }
    // Counts as true for anything above zero, so 0.5 turns separate masks on.
    const bool separate = Arg_GetReal(args, 1) > 0;
    const int32_t mode = Arg_GetInt32(args, 2);
    const float l = Arg_GetFloat(args, 3), t = Arg_GetFloat(args, 4), r = Arg_GetFloat(args, 5),
                b = Arg_GetFloat(args, 6);
    const int32_t shape = Arg_GetInt32(args, 7);
    // Moves the tolerance into the top byte of a 32-bit pixel value. 128 becomes 0x80000000; only
    // the low eight bits survive the shift, so 255 is the largest useful value and 256 becomes 0.
    const uint32_t tolerance = uint32_t(Arg_GetInt32(args, 8)) << 24;
    // A rectangle needs no per-pixel test, so it takes the box kind; every other shape takes the
    // mask kind. Both this and the new mask must be in place before the instances are marked
    // below.
    s->m_collisionKind = shape == MASK_RECTANGLE ? COLLISION_BOX : COLLISION_MASK;
    s->SetCollisionMask(separate, mode, l, t, r, b, shape, tolerance);
    // Instances showing it take its new box and collision kind.
    Sprite_DirtyInstanceBounds(index);
}

// Shared by the two cache-size functions and sprite_get_tpe. The arguments are not read, so even
// an invalid sprite index gives 0 without an error.
BUILTIN(F_SpriteReturnsZero)
{
    SetReal(result, 0.0);
}

BUILTIN(F_SpriteSetOffset)
{
    const int32_t index = Strict(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s)
        return;
    // Both origin values are stored before ComputeCullRadius runs, so the radius is worked out
    // from the new pair and not from one old and one new value.
    s->m_xOrigin = Arg_GetInt32(args, 1);
    s->m_yOrigin = Arg_GetInt32(args, 2);
    s->ComputeCullRadius();
    // Nine-slice geometry cached for the old origin is built anew.
    if (s->m_pNineSlice)
        s->m_pNineSlice->m_dirty = 1;
    Sprite_DirtyInstanceBounds(index);
}

BUILTIN(F_SpriteSetBBoxMode)
{
    const int32_t index = Strict(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s)
        return;
    s->SetBBoxMode(Arg_GetInt32(args, 1));
    // Marked after the mode has changed, so the boxes are recomputed from the new setting. The
    // same order holds in the other setters.
    Sprite_DirtyInstanceBounds(index);
}

BUILTIN(F_SpriteSetBBox)
{
    const int32_t index = Strict(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s)
        return;
    s->SetBBox(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4));
    Sprite_DirtyInstanceBounds(index);
}

// The sprite being changed is checked first, so when neither is a bitmap sprite the error names
// that one. Both checks come before any pixel is touched.
BUILTIN(F_SpriteSetAlphaFromSprite)
{
    CSprite* to = Sprite_Get(Strict(args, 0));
    CSprite* from = Sprite_Get(Strict(args, 1));
    if (!to || !from)
        return;
    if (to->m_spriteType != SPRITE_BITMAP)
    {
        Error_RaiseText(
            "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
        return;
    }
    if (from->m_spriteType != SPRITE_BITMAP)
    {
        Error_RaiseText("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive "
                        "transparency from is a vector sprite");
        return;
    }
    to->SetAlphaFromSprite(from);
}

// New sprites from this call start with the box collision kind, while sprite_replace uses the mask
// kind. The two on/off arguments count as true for any value above zero.
BUILTIN(F_SpriteAdd)
{
    const int32_t index = Sprite_Add(Arg_GetString(args, 0), Arg_GetInt32(args, 1), COLLISION_BOX,
                                     Arg_GetReal(args, 2) > 0, Arg_GetReal(args, 3) > 0, Arg_GetInt32(args, 4),
                                     Arg_GetInt32(args, 5));
    SetRef(result, index, REFTYPE_SPRITE);
}

BUILTIN(F_SpriteAddExt)
{
    // The file is read (or downloaded) and decoded on workers; event 60 reports the outcome.
    SetRef(result,
           Sprite_AddExt(Arg_GetString(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), Arg_GetInt32(args, 3),
                         Arg_GetBool(args, 4)),
           REFTYPE_SPRITE);
}

BUILTIN(F_SpriteCreateFromSurface)
{
    // The slot is made first: its index is the result when the read works.
    const int32_t index = Sprite_CreateNew();
    const int32_t surface = Arg_GetResourceChecked(args, 0, REFTYPE_SURFACE, nullptr, true, true);
    // Read once and used for two opposite flags of the same call: at 1 or more the background is
    // removed and the last flag is false, below 1 it is the other way round. Here 0.5 counts as
    // off, unlike in sprite_add.
    const float removeBackground = Arg_GetFloat(args, 5);
    // The unique_ptr owns the captured bitmap and deletes it on every way out. CreateFromBitmap
    // gets only a borrowed pointer, so it must copy what it wants to keep.
    std::unique_ptr<TBitmap> pixels(GR_Surface_Screenshot_Part(surface, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2),
                                                               Arg_GetInt32(args, 3), Arg_GetInt32(args, 4)));
    CSprite* s = Sprite_Get(index);
    if (!pixels || !s)
    {
        // A read that fails leaves no empty slot behind.
        Sprite_Delete(index);
        SetReal(result, -1.0);
        return;
    }
    s->CreateFromBitmap(pixels.get(), COLLISION_MASK, removeBackground >= 1, Arg_GetFloat(args, 6) >= 1, false,
                        Arg_GetInt32(args, 7), Arg_GetInt32(args, 8), removeBackground < 1);
    SetRef(result, index, REFTYPE_SPRITE);
}

BUILTIN(F_SpriteAddFromSurface)
{
    const int32_t index = Strict(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s)
        return;
    if (s->m_spriteType != SPRITE_BITMAP)
    {
        Error_RaiseText("sprite_add_from_surface: not supported with vector sprites");
        return;
    }
    // The new frame is appended to bitmaps the sprite owns. A sprite without any has nothing to
    // append to and is refused before the surface is read.
    if (s->m_numBitmaps == 0 || !s->m_ppBitmaps)
    {
        Error_RaiseText("sprite_add_from_surface() requires the destination sprite to have been duplicated");
        return;
    }
    const int32_t surface = Arg_GetResourceChecked(args, 1, REFTYPE_SURFACE, nullptr, true, true);
    // As in sprite_create_from_surface, one value drives two opposite flags with the limit at 1.
    // The seventh argument is tested differently in the two functions: 0.5 turns it on here, while
    // the matching one there needs at least 1.
    const float removeBackground = Arg_GetFloat(args, 6);
    std::unique_ptr<TBitmap> pixels(GR_Surface_Screenshot_Part(surface, Arg_GetInt32(args, 2), Arg_GetInt32(args, 3),
                                                               Arg_GetInt32(args, 4), Arg_GetInt32(args, 5)));
    // A failed read appends nothing.
    if (pixels)
    {
        s->AddBitmapFrame(pixels.get(), removeBackground >= 1, Arg_GetFloat(args, 7) > 0, removeBackground < 1);
        Sprite_DirtyInstanceBounds(index);
    }
}

// Gives three results: -1 when the index names no sprite, 0 when the replacement fails and 1 when
// it works. The index stays the same, so instances that show the sprite need marking.
BUILTIN(F_SpriteReplace)
{
    const int32_t index = Strict(args, 0);
    if (!Sprite_Exists(index))
    {
        SetReal(result, -1.0);
        return;
    }
    const bool ok = Sprite_Replace(index, Arg_GetString(args, 1), Arg_GetInt32(args, 2), COLLISION_MASK,
                                   Arg_GetReal(args, 3) > 0, Arg_GetReal(args, 4) > 0, Arg_GetInt32(args, 5),
                                   Arg_GetInt32(args, 6));
    Sprite_DirtyInstanceBounds(index);
    SetReal(result, ok ? 1.0 : 0.0);
}

BUILTIN(F_SpriteSaveStrip)
{
    CSprite* s = Sprite_Get(Strict(args, 0));
    const char* name = Arg_GetString(args, 1);
    if (!s || !name || s->m_numFrames <= 0)
        return;
    if (s->m_spriteType != SPRITE_BITMAP)
    {
        Error_RaiseText("sprite_save_strip: not supported for vector sprites");
        return;
    }
    // Widened to 64 bits so that the width times the frame count below cannot overflow before it
    // is compared with INT32_MAX.
    const int64_t w = s->m_width, h = s->m_height;
    // Every frame is checked before anything is allocated or written, so a sprite with one missing
    // bitmap produces no file instead of a strip with a gap.
    for (int32_t i = 0; i < s->m_numFrames; ++i)
        if (!s->m_ppBitmaps || i >= s->m_numBitmaps || !s->m_ppBitmaps[i] || !s->m_ppBitmaps[i]->IsValid())
        {
            g_pDebugConsole->Output("sprite_save_strip() failed - Missing bitmap data\n");
            return;
        }
    // Only a strip wider than an image can be is refused (its frames hold
    // as many pixels as the strip).
    if (w <= 0 || h <= 0 || w * s->m_numFrames > INT32_MAX)
        return;
    const int32_t stripWidth = int32_t(w * s->m_numFrames);
    // The trailing parentheses zero the buffer. A frame bitmap smaller than the sprite leaves the
    // rest of its cell at 0, not at random memory.
    std::unique_ptr<uint32_t[]> strip(new uint32_t[size_t(stripWidth) * size_t(h)]());
    for (int32_t i = 0; i < s->m_numFrames; ++i)
    {
        const CBitmap32* b = s->m_ppBitmaps[i];
        // Bounded by both the sprite's size and the bitmap's own, so a larger bitmap cannot spill
        // into the next frame's cell and a smaller one is not read past its edge.
        for (int32_t y = 0; y < h && y < b->GetHeight(); ++y)
            for (int32_t x = 0; x < w && x < b->GetWidth(); ++x)
                strip[size_t(y) * size_t(stripWidth) + size_t(i * w + x)] = b->GetPixel(x, y);
    }
    // Frames lie side by side from left to right. With four frames 32 wide the strip is 128 wide,
    // and pixel (5, 2) of frame 3 lands at 2 * 128 + 3 * 32 + 5 = 357.
    write_png_file(name, reinterpret_cast<const uint8_t*>(strip.get()), stripWidth, int32_t(h));
}

BUILTIN(F_SpriteDelete)
{
    const int32_t index = Strict(args, 0);
    if (!Sprite_Exists(index))
    {
        SetReal(result, -1.0);
        return;
    }
    // Gives 1 or 0 by the outcome of the deletion; the -1 above is kept for an index that names no
    // sprite.
    SetReal(result, Sprite_Delete(index) ? 1.0 : 0.0);
}

BUILTIN(F_SpriteDuplicate)
{
    const CSprite* s = Sprite_Get(Strict(args, 0));
    if (!s)
    {
        SetReal(result, -1.0);
        return;
    }
    if (s->m_spriteType == SPRITE_VECTOR)
    {
        Error_RaiseText("sprite_duplicate: not supported for vector sprites");
        return;
    }
    if (s->m_spriteType == SPRITE_SKELETON)
    {
        Error_RaiseText("sprite_duplicate: not supported for skeleton based sprites");
        return;
    }
    // Only sprites that are neither vector nor skeleton reach this point. The copy has its own
    // index, returned as a sprite reference.
    SetRef(result, Sprite_Duplicate(s->m_index), REFTYPE_SPRITE);
}

// The shared checks of sprite_assign and sprite_merge; the texts differ only
// in the verb.
bool CheckPair(const char* verb, CSprite* to, CSprite* from)
{
    char text[160];
    if (!to || !from)
    {
        std::snprintf(text, sizeof text, "Cannot %s to or from non-existing sprite", verb);
        Error_RaiseText(text);
        return false;
    }
    // Both arrays are indexed by the sprite type, so they rely on SPRITE_VECTOR being 1 and
    // SPRITE_SKELETON being 2. A new unsupported type needs an entry in each, and two more rows
    // below.
    const char* kind[] = {nullptr, "vector", "skeleton based"};
    const char* which[] = {nullptr, "a vector sprite", "a skeleton sprite"};
    struct
    {
        CSprite* s;
        const char* role;
        int32_t type;
    } order[] = {{to, "destination", SPRITE_VECTOR}, {from, "source", SPRITE_VECTOR},
                 {to, "destination", SPRITE_SKELETON}, {from, "source", SPRITE_SKELETON}};
    // The first match decides the message, and both vector rows come before the skeleton rows.
    // With a skeleton destination and a vector source, the error names the source as a vector
    // sprite.
    for (const auto& o : order)
        if (o.s->m_spriteType == o.type)
        {
            std::snprintf(text, sizeof text, "sprite_%s: not supported for %s sprites - %s sprite is %s", verb,
                          kind[o.type], o.role, which[o.type]);
            Error_RaiseText(text);
            return false;
        }
    return true;
}

BUILTIN(F_SpriteAssign)
{
    // The two reads run from left to right, so a bad destination is reported ahead of a bad
    // source.
    const int32_t to = Strict(args, 0), from = Strict(args, 1);
    if (!CheckPair("assign", Sprite_Get(to), Sprite_Get(from)))
        return;
    if (!Sprite_AssignIndex(to, from))
        Error_RaiseText("Error assigning a sprite.");
    // Only instances of the destination are marked, since the source is only read from.
    Sprite_DirtyInstanceBounds(to);
}

BUILTIN(F_SpriteMerge)
{
    const int32_t index = Strict(args, 0);
    CSprite* to = Sprite_Get(index);
    CSprite* from = Sprite_Get(Strict(args, 1));
    if (!CheckPair("merge", to, from))
        return;
    // The source's frames are added to the destination, which keeps its index. CheckPair has
    // already ruled out null on both sides.
    to->AddFromSprite(from);
    Sprite_DirtyInstanceBounds(index);
}

BUILTIN(F_SpriteSave)
{
    CSprite* s = Sprite_Get(Strict(args, 0));
    if (!s)
        return;
    if (s->m_spriteType != SPRITE_BITMAP)
    {
        Error_RaiseText("sprite_save: not supported for vector sprites");
        return;
    }
    const int32_t frame = Arg_GetInt32(args, 1);
    const char* name = Arg_GetString(args, 2);
    // Held in a unique_ptr because the caller owns this bitmap; it is freed on return, whether or
    // not a file is written.
    const std::unique_ptr<IBitmap> bitmap(s->GetFrameBitmap(frame));
    if (!bitmap)
    {
        g_pDebugConsole->Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    // The frame's own pixels (the bitmap above is its copy for saving).
    const CBitmap32* b = s->m_ppBitmaps[frame];
    if (name)
        write_png_file(name, reinterpret_cast<const uint8_t*>(b->GetPixels()), b->GetWidth(), b->GetHeight());
}

// sprite_prefetch / sprite_flush and their _multi forms: the texture slots
// a sprite draws from get their device textures now, or release them.
bool IsPrefetch(const char* name)
{
    // The function name doubles as the mode switch: both prefetch names contain the word and both
    // flush names lack it. A name passed in must keep to this, as it decides between loading and
    // releasing and not just the message text.
    return std::strstr(name, "prefetch") != nullptr;
}

// A skeleton sprite's atlas pages; a page without a texture slot is reported.
void SkeletonPages(const CSprite* s, const char* name, int32_t index)
{
    // The cast is valid only for a skeleton sprite, so callers check the type first.
    const auto* asset = static_cast<const CSkeletonAsset*>(s->m_pSkeleton);
    if (!asset)
    {
        g_pDebugConsole->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", name, index);
        return;
    }
    const bool prefetch = IsPrefetch(name);
    for (int32_t k = 0; k < Skeleton_GetAtlasPageCount(asset); ++k)
    {
        const int32_t texture = SkeletonAsset_GetPageTexture(asset, k);
        // A bad page is reported and skipped, and the remaining pages are still handled. The
        // negative test comes first so that such a number is not used for a lookup.
        if (texture < 0 || !Texture_GetSlot(texture))
        {
            g_pDebugConsole->Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", name, index);
            continue;
        }
        if (prefetch)
            Texture_PrefetchSlot(texture);
        else
            Texture_FlushSlot(texture);
    }
}

// A bitmap sprite's frames. A frame's texture value is a slot id when it is
// not above the slot count (or -1), else the address of its page entry.
void BitmapFrames(const CSprite* s, bool prefetch)
{
    for (int32_t f = 0; f < s->m_numFrames; ++f)
    {
        // Several frames may share one texture slot, in which case the slot is prefetched or
        // flushed once per frame.
        const intptr_t t = s->GetTexture(f);
        // Example: with 40 slots, 12 is taken as slot 12, while a large value is read as an
        // address and the slot comes from the entry's texture field. The uint16_t cast keeps that
        // number between 0 and 65535. A slot of -1 or any other without a texture is skipped
        // below.
        const int32_t slot = t == -1 || t <= intptr_t(Texture_GetSlotCount())
                                 ? int32_t(t)
                                 : int32_t(uint16_t(reinterpret_cast<const TexturePageEntry*>(t)->texture));
        if (!Texture_GetSlot(slot)) continue;
        if (prefetch)
            Texture_PrefetchSlot(slot);
        else
            Texture_FlushSlot(slot);
    }
}

void PrefetchOrFlush(RValue& result, RValue* args, const char* name)
{
    // Set first as the answer for the early returns. Vector and skeleton sprites leave it at -1,
    // even when the skeleton's pages were handled; a bitmap sprite or a missing one changes it to
    // 0.
    SetReal(result, -1.0);
    // Queued drawing may still use the textures about to be released, so it is sent out first.
    // Prefetching releases nothing and needs no such step.
    if (!IsPrefetch(name)) Graphics_FlushBatch();
    const int32_t index = Strict(args, 0);
    const CSprite* s = Sprite_Get(index);
    if (!s)
    {
        g_pDebugConsole->Output("%s: Sprite id %d not found\n", name, index);
        SetReal(result, 0.0);
        return;
    }
    if (s->m_spriteType == SPRITE_VECTOR)
    {
        g_pDebugConsole->Output("%s: not supported for vector sprites (sprite id %d)\n", name, index);
        return;
    }
    if (s->m_spriteType == SPRITE_SKELETON)
    {
        SkeletonPages(s, name, index);
        return;
    }
    BitmapFrames(s, IsPrefetch(name));
    SetReal(result, 0.0);
}

// The array form stops at the first vector or skeleton sprite and keeps -1. For a bitmap, a
// skeleton and another bitmap, the first two are handled and the third is not reached. A missing
// sprite is only reported and skipped.
void PrefetchOrFlushMulti(RValue& result, RValue* args, const char* name)
{
    SetReal(result, -1.0);
    if (args[0].Kind() != VALUE_ARRAY)
    {
        g_pDebugConsole->Output("%s: parameter should be array of sprite indices\n", name);
        return;
    }
    RValueArray* array = args[0].pArray;
    // An empty array may have no storage and is still accepted: the loop does nothing and the
    // result is 0. Missing storage with a length above zero is refused, as the loop would read
    // through null.
    if (!array || (!array->m_Array && array->m_Length > 0))
    {
        g_pDebugConsole->Output("%s: array parameter invalid\n", name);
        return;
    }
    if (!IsPrefetch(name)) Graphics_FlushBatch();
    for (int32_t i = 0; i < array->m_Length; ++i)
    {
        // Reads element i with the same strict rules as a direct argument, treating the array's
        // storage as an argument list.
        const int32_t index = Arg_GetResource(array->m_Array, i, REFTYPE_SPRITE, Sprite_TableSize(), Sprite_Slots(),
                                              false, false);
        const CSprite* s = Sprite_Get(index);
        if (!s)
        {
            g_pDebugConsole->Output("%s: Sprite id %d not found\n", name, index);
            continue;
        }
        if (s->m_spriteType == SPRITE_VECTOR)
        {
            g_pDebugConsole->Output("%s: not supported for vector sprites (sprite id %d)\n", name, index);
            return;
        }
        if (s->m_spriteType == SPRITE_SKELETON)
        {
            SkeletonPages(s, name, index);
            return;
        }
        BitmapFrames(s, IsPrefetch(name));
    }
    SetReal(result, 0.0);
}

BUILTIN(F_SpritePrefetch)
{
    PrefetchOrFlush(result, args, "sprite_prefetch");
}

BUILTIN(F_SpritePrefetchMulti)
{
    PrefetchOrFlushMulti(result, args, "sprite_prefetch_multi");
}

BUILTIN(F_SpriteFlush)
{
    PrefetchOrFlush(result, args, "sprite_flush");
}

BUILTIN(F_SpriteFlushMulti)
{
    PrefetchOrFlushMulti(result, args, "sprite_flush_multi");
}

BUILTIN(F_SpriteSetSpeed)
{
    const int32_t index = Strict(args, 0);
    CSprite* s = Sprite_Get(index);
    if (!s)
    {
        g_pDebugConsole->Output("Sprite id %d not found\n", index);
        return;
    }
    // Stored on the sprite even when it has its own sequence, so the sprite's fields and the
    // sequence's fields agree after this call.
    s->m_playbackSpeed = Arg_GetFloat(args, 1);
    s->m_playbackSpeedType = Arg_GetInt32(args, 2);
    // A sprite that plays its own sequence plays at that sequence's speed.
    if (CSequence* own = s->m_pSequence)
    {
        own->m_playbackSpeed = s->m_playbackSpeed;
        own->m_playbackSpeedType = s->m_playbackSpeedType;
    }
}

BUILTIN(F_SpriteGetSpeedType)
{
    const int32_t index = Strict(args, 0);
    const CSprite* s = Sprite_Get(index);
    if (!s)
    {
        g_pDebugConsole->Output("Sprite id %d not found\n", index);
        SetReal(result, -1.0);
        return;
    }
    // The sequence's value wins when there is one, matching sprite_get_speed, so the speed and its
    // unit come from the same place.
    SetReal(result, s->m_pSequence ? s->m_pSequence->m_playbackSpeedType : s->m_playbackSpeedType);
}

BUILTIN(F_SpriteGetSpeed)
{
    const int32_t index = Strict(args, 0);
    const CSprite* s = Sprite_Get(index);
    if (!s)
    {
        g_pDebugConsole->Output("Sprite id %d not found\n", index);
        SetReal(result, -1.0);
        return;
    }
    SetReal(result, double(s->m_pSequence ? s->m_pSequence->m_playbackSpeed : s->m_playbackSpeed));
}

// The third value is the argument count. Handlers index args without checking how many there are,
// so it must cover the highest index read: sprite_collision_mask reads 0 to 8 and is listed with
// 9.
const BuiltinFunctionEntry kSpriteBuiltins[] = {
    {"sprite_exists", F_SpriteExists, 1},
    {"sprite_get_name", F_SpriteGetName, 1},
    {"sprite_get_number", F_SpriteGetNumber, 1},
    {"sprite_get_width", F_SpriteGetWidth, 1},
    {"sprite_get_height", F_SpriteGetHeight, 1},
    {"sprite_get_xoffset", F_SpriteGetXOffset, 1},
    {"sprite_get_yoffset", F_SpriteGetYOffset, 1},
    {"sprite_get_bbox_mode", F_SpriteGetBBoxMode, 1},
    {"sprite_get_bbox_left", F_SpriteGetBBoxLeft, 1},
    {"sprite_get_bbox_right", F_SpriteGetBBoxRight, 1},
    {"sprite_get_bbox_top", F_SpriteGetBBoxTop, 1},
    {"sprite_get_bbox_bottom", F_SpriteGetBBoxBottom, 1},
    {"sprite_collision_mask", F_SpriteCollisionMask, 9},
    {"sprite_set_cache_size", F_SpriteReturnsZero, 2},
    {"sprite_set_cache_size_ext", F_SpriteReturnsZero, 3},
};

// Mostly functions that create, change or save sprites, kept apart so they can be registered
// separately from the getters. The multi forms take one argument, since the whole list arrives as
// a single array.
const BuiltinFunctionEntry kSpriteChangeBuiltins[] = {
    {"sprite_get_tpe", F_SpriteReturnsZero, 2},
    {"sprite_set_offset", F_SpriteSetOffset, 3},
    {"sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2},
    {"sprite_set_bbox", F_SpriteSetBBox, 5},
    {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2},
    {"sprite_add", F_SpriteAdd, 6},
    {"sprite_add_ext", F_SpriteAddExt, 5},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface, 9},
    {"sprite_add_from_surface", F_SpriteAddFromSurface, 8},
    {"sprite_replace", F_SpriteReplace, 7},
    {"sprite_save_strip", F_SpriteSaveStrip, 2},
    {"sprite_delete", F_SpriteDelete, 1},
    {"sprite_duplicate", F_SpriteDuplicate, 1},
    {"sprite_assign", F_SpriteAssign, 2},
    {"sprite_merge", F_SpriteMerge, 2},
    {"sprite_save", F_SpriteSave, 3},
    {"sprite_prefetch", F_SpritePrefetch, 1},
    {"sprite_prefetch_multi", F_SpritePrefetchMulti, 1},
    {"sprite_flush", F_SpriteFlush, 1},
    {"sprite_flush_multi", F_SpriteFlushMulti, 1},
};

const BuiltinFunctionEntry kSpriteSpeedBuiltins[] = {
    {"sprite_set_speed", F_SpriteSetSpeed, 3},
    {"sprite_get_speed_type", F_SpriteGetSpeedType, 1},
    {"sprite_get_speed", F_SpriteGetSpeed, 1},
};
} // namespace

// Each table has its own registration function, and registering one does not bring in the others.
// The tables carry no end marker and no count is passed, so the length comes from the array
// itself.
void Sprite_RegisterBuiltins()
{
    Function_AddTable(kSpriteBuiltins);
}

void Sprite_RegisterChangeBuiltins()
{
    Function_AddTable(kSpriteChangeBuiltins);
}

void Sprite_RegisterSpeedBuiltins()
{
    Function_AddTable(kSpriteSpeedBuiltins);
}
