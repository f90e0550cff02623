/*
 * Gives scripts their skeletal-animation calls: playback, skins, attachments, bones, slots, bounds
 * and drawing. Most handlers write a fallback into the result first, so an early return already
 * carries its answer. Instance handlers get their target from Own or the same test inline, sprite
 * handlers from AssetOf, and the Skeleton_ functions then do the work. The handlers keep no state
 * of their own between calls; changes land in the skeleton, the calling instance or the script's
 * list. They reach the script side through the table at the end, which Skeleton_RegisterFunctions
 * hands over.
 */
#include "Files/Base/Console.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Object/Instance.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"

#include <cmath>
#include <string>
#include <vector>

// The skeleton built-ins: each reads and checks its arguments, finds the
// skeleton (the calling instance's own, or a sprite's shared data) and makes
// one call.

namespace
{
// Releases whatever the value holds before the overwrite, since replacing the kind first would
// lose the reference.
void SetUndefined(RValue& r)
{
    RValue_FreeIfRefCounted(&r);
    RValue_SetUndefined(&r);
}

// An array value of reals (and strings where given).
struct ArrayBuilder
{
    // Created along with the builder, which has no destructor, so each user must pass the array on
    // through Into once.
    RValueArray* array = Array_Create();
    RValue* Add()
    {
        // The old length is the index of the new last item: with 2 items the array grows to 3 and
        // item 2 comes back. Fill the item before the next Add, which resizes the array again.
        const int32_t n = RValueArray_Length(array);
        RValueArray_Resize(array, n + 1);
        return RValueArray_Item(array, n);
    }
    void Real(double d)
    {
        RValue* v = Add();
        v->val = d;
        v->flags = 0;
        v->kind = VALUE_REAL;
    }
    void String(const char* text) { RValue_SetString(Add(), text); }
    // Hands the array to r after releasing what r held. Items may still be added before this call,
    // and the builders here are not touched after it.
    void Into(RValue& r)
    {
        RValue_FreeIfRefCounted(&r);
        RValue_SetArray(&r, array);
    }
};

// Accepts null, so callers can test self before reading any instance field from it.
bool IsInstance(const CInstance* self)
{
    return self && self->m_kind == OBJECT_KIND_CINSTANCE;
}

// The calling instance's skeleton; raises the instance-context error for a
// non-instance.
CInstanceSkeleton* Own(CInstance* self)
{
    Arg_RequireInstance(self);
    // The kind is tested again so that a non-instance yields null if control comes back from the
    // check above. Null therefore means either no instance or no skeleton, and every caller has to
    // test for it before use.
    return IsInstance(self) ? self->GetSkeletonInstance() : nullptr;
}

CSprite* SpriteArg(const RValue* args, int32_t i)
{
    return Sprite_Get(
        Arg_GetResource(args, i, REFTYPE_SPRITE, Sprite_TableSize(), Sprite_Slots(), false, false));
}

// The cast holds only because the sprite type is checked first. A null sprite or one of another
// type gives null, so the result of Sprite_Get can be passed straight in.
CSkeletonAsset* AssetOf(const CSprite* s)
{
    return s && s->m_spriteType == SPRITE_SKELETON ? static_cast<CSkeletonAsset*>(s->m_pSkeleton) : nullptr;
}

// A ds_list argument: raises for an index that names no list.
int32_t ListArg(const RValue* args, int32_t i)
{
    // Callers treat a negative return as the signal to stop, so the raw index is never passed on
    // when it names no list.
    const int32_t list = Arg_GetInt32(args, i);
    return DS_GetList(list) ? list : -1;
}

// ---------------------------------------------------------------------------
// Animations

BUILTIN(F_SkeletonAnimationSet)
{
    // Starts an animation on the caller's skeleton, looping unless a second argument says
    // otherwise. The result is 0 without a skeleton and 1 otherwise, even when
    // Skeleton_SetAnimation returned false.
    Arg_RequireInstance(self);
    SetReal(result, 0);
    const char* name = Arg_GetString(args, 0);
    const bool loop = argc >= 2 ? Arg_GetBool(args, 1) : true;
    CInstanceSkeleton* s = IsInstance(self) ? self->GetSkeletonInstance() : nullptr;
    if (!s) return;
    // On a false return the instance's image index and track 0 are both put back to frame 0. They
    // are reset together so that the two do not disagree about the current frame.
    if (!Skeleton_SetAnimation(s, name, loop, self))
    {
        self->m_imageIndex = 0;
        Skeleton_SetAnimationFrame(s, 0, 0);
    }
    SetReal(result, 1);
}

// Same as the plain setter but for a chosen track, with looping as the optional third argument and
// -1 rather than 0 when there is no skeleton.
BUILTIN(F_SkeletonAnimationSetExt)
{
    Arg_RequireInstance(self);
    SetReal(result, -1);
    const char* name = Arg_GetString(args, 0);
    const int32_t track = Arg_GetInt32(args, 1);
    const bool loop = argc >= 3 ? Arg_GetBool(args, 2) : true;
    CInstanceSkeleton* s = IsInstance(self) ? self->GetSkeletonInstance() : nullptr;
    if (!s) return;
    // The rewind is limited to track 0 because m_imageIndex is one value for the whole instance; a
    // false return for track 2, say, leaves it alone.
    if (!Skeleton_SetAnimationExt(s, name, track, loop, self) && track == 0)
    {
        self->m_imageIndex = 0;
        Skeleton_SetAnimationFrame(s, 0, 0);
    }
    SetReal(result, 1);
}

// Serves two script names: with exactly one argument that argument is the track, otherwise track 0
// is used. The text stays empty when there is no skeleton.
BUILTIN(F_SkeletonAnimationGet)
{
    Arg_RequireInstance(self);
    SetText(result, "");
    const int32_t track = argc == 1 ? Arg_GetInt32(args, 0) : 0;
    if (CInstanceSkeleton* s = IsInstance(self) ? self->GetSkeletonInstance() : nullptr)
        SetText(result, Skeleton_GetAnimationName(s, track));
}

BUILTIN(F_SkeletonAnimationMix)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    const char* from = Arg_GetString(args, 0);
    // The first name is copied so that it does not depend on its pointer staying valid while the
    // second string is read. A null name becomes an empty one, as std::string cannot be built from
    // null.
    const std::string fromName = from ? from : "";
    const char* to = Arg_GetString(args, 1);
    const float duration = Arg_GetFloat(args, 2);
    if (!s) return;
    Skeleton_SetMix(s, fromName.c_str(), to, duration);
    SetReal(result, 1);
}

// The result is 0 whether or not a track was cleared, so it tells the script nothing about
// success.
BUILTIN(F_SkeletonAnimationClear)
{
    SetReal(result, 0);
    CInstanceSkeleton* s = Own(self);
    const int32_t track = Arg_GetInt32(args, 0);
    if (s) Skeleton_ClearTrack(s, track);
}

BUILTIN(F_SkeletonAnimationGetDuration)
{
    SetReal(result, 0);
    CInstanceSkeleton* s = Own(self);
    const char* name = Arg_GetString(args, 0);
    if (s) SetReal(result, Skeleton_GetAnimationDuration(s, name));
}

BUILTIN(F_SkeletonAnimationGetFrames)
{
    SetReal(result, 0);
    CInstanceSkeleton* s = Own(self);
    const char* name = Arg_GetString(args, 0);
    if (s) SetReal(result, Skeleton_GetAnimationFrames(s, name));
}

// The fallback is -1 rather than 0, because 0 is a real frame number.
BUILTIN(F_SkeletonAnimationGetFrame)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    const int32_t track = Arg_GetInt32(args, 0);
    if (s) SetReal(result, Skeleton_GetAnimationFrame(s, track));
}

// Passes the frame on as a float, unclamped and with its fraction kept, unlike the position
// setter, which works out a whole frame within the count.
BUILTIN(F_SkeletonAnimationSetFrame)
{
    SetReal(result, 0);
    CInstanceSkeleton* s = Own(self);
    const int32_t track = Arg_GetInt32(args, 0);
    const float frame = Arg_GetFloat(args, 1);
    if (s) Skeleton_SetAnimationFrame(s, track, frame);
}

// Turns the track's current frame into a fraction from 0 to 1. Both numbers are cut to whole
// frames first: frame 7.9 of 30 gives 7 / 30, about 0.233. The result is -1 without a skeleton or
// with no whole frame.
BUILTIN(F_SkeletonAnimationGetPosition)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    const int32_t track = Arg_GetInt32(args, 0);
    if (!s) return;
    const float n = std::trunc(Skeleton_GetAnimationFrameCount(s, nullptr, track));
    // Tested after the cut, so a count such as 0.6 also stops here and the division below cannot
    // be by zero.
    if (n == 0) return;
    const float f = std::trunc(Skeleton_GetAnimationFrame(s, track));
    double p = double(f) / double(n);
    SetReal(result, p < 0 ? 0 : (p > 1 ? 1 : p));
}

// Maps a fraction of the animation to a whole frame, the reverse of the position getter. The
// result is 0 in every case.
BUILTIN(F_SkeletonAnimationSetPosition)
{
    SetReal(result, 0);
    CInstanceSkeleton* s = Own(self);
    const int32_t track = Arg_GetInt32(args, 0);
    float position = Arg_GetFloat(args, 1);
    if (!s) return;
    // Only the fraction counts, so positions wrap: 1.25 becomes 0.25, and -0.25 becomes 0.75 after
    // the next line. Exactly 1 becomes 0 and selects the first frame, not the last.
    position = position - std::trunc(position);
    if (position < 0) position += 1;
    const float n = std::trunc(Skeleton_GetAnimationFrameCount(s, nullptr, track));
    if (n == 0) return;
    // With 30 frames, 0.75 gives 22.5 and so frame 22. The upper bound matters when a tiny
    // negative position has 1 added and rounds to exactly 1 as a float: n * 1 would be frame 30,
    // one past the last, and is held to 29.
    const float frame = std::min(std::max(std::trunc(n * position), 0.0f), n - 1);
    Skeleton_SetAnimationFrame(s, track, frame);
}

// False also covers the case of no skeleton, so a script cannot tell that apart from an animation
// still running.
BUILTIN(F_SkeletonAnimationIsFinished)
{
    SetBool(result, false);
    CInstanceSkeleton* s = Own(self);
    const int32_t track = Arg_GetInt32(args, 0);
    if (s) SetBool(result, Skeleton_IsAnimationFinished(s, track));
}

BUILTIN(F_SkeletonAnimationIsLooping)
{
    SetBool(result, false);
    CInstanceSkeleton* s = Own(self);
    const int32_t track = Arg_GetInt32(args, 0);
    if (s) SetBool(result, Skeleton_IsAnimationLooping(s, track));
}

// Returns the frames at which the named event occurs in the animation. The array is never empty:
// no skeleton or no match gives a single -1, so a script can test the first item.
BUILTIN(F_SkeletonAnimationGetEventFrames)
{
    CInstanceSkeleton* s = Own(self);
    const std::string animation = Arg_GetString(args, 0);
    const char* event = Arg_GetString(args, 1);
    std::vector<float> frames;
    if (s) frames = Skeleton_GetEventFrames(s, animation.c_str(), event);
    ArrayBuilder a;
    if (frames.empty())
        a.Real(-1);
    else
        for (float f : frames)
            a.Real(f);
    a.Into(result);
}

// ---------------------------------------------------------------------------
// Lists over a sprite's shared data

template <void (*List)(const CSkeletonAsset*, int32_t)>
void SpriteList(RValue& result, const RValue* args, const char* error, double value)
{
    // Stays in place if either argument is refused. On success it is replaced by value, which is
    // -1 for the animation, skin, bone and slot lists as well, so for those only the list itself
    // shows whether anything was found.
    SetReal(result, -1);
    CSprite* sprite = SpriteArg(args, 0);
    // The type is checked here rather than left to AssetOf, so that a sprite of another kind
    // raises the caller's own message instead of quietly giving null.
    if (!sprite || sprite->m_spriteType != SPRITE_SKELETON)
    {
        Error_RaiseText(error);
        return;
    }
    const int32_t list = ListArg(args, 1);
    if (list < 0) return;
    List(AssetOf(sprite), list);
    SetReal(result, value);
}

BUILTIN(F_SkeletonAnimationList)
{
    SpriteList<Skeleton_ListAnimations>(result, args, "skeleton_animation_list: Sprite is not a Skeleton",
                                        -1);
}
BUILTIN(F_SkeletonSkinList)
{
    SpriteList<Skeleton_ListSkins>(result, args, "skeleton_skin_list: Sprite is not a Skeleton", -1);
}
BUILTIN(F_SkeletonBoneList)
{
    SpriteList<Skeleton_ListBones>(result, args, "skeleton_bone_list: Sprite is not a Skeleton", -1);
}
BUILTIN(F_SkeletonSlotList)
{
    SpriteList<Skeleton_ListSlots>(result, args, "skeleton_slot_list: Sprite is not a Skeleton", -1);
}
BUILTIN(F_SkeletonSlotData)
{
    SpriteList<Skeleton_ListSlotData>(result, args, "skeleton_slot_map: Sprite is not a Skeleton", 1);
}

// Instance counterpart of the slot data list: it reads the caller's own skeleton instead of a
// sprite's shared data, so no sprite argument is taken and the list comes first.
BUILTIN(F_SkeletonSlotDataInstance)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    const int32_t list = ListArg(args, 0);
    if (!s || list < 0) return;
    Skeleton_ListInstanceSlots(s, list);
    SetReal(result, 1);
}

// ---------------------------------------------------------------------------
// Skins

BUILTIN(F_SkeletonSkinSet)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    if (!s) return;
    const RValue& v = args[0];
    // A skin object, such as one made by skeleton_skin_create, is used directly. The kind, the
    // pointer and the object's own kind are tested in that order because each test relies on the
    // one before; any other value is read as a skin name.
    if (v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_kind == OBJECT_KIND_SKELETON_SKIN)
        Skeleton_SetSkinObject(s, static_cast<CSkeletonSkin*>(v.pObj));
    else
        Skeleton_SetSkinByName(s, Arg_GetString(args, 0));
    SetReal(result, 1);
}

BUILTIN(F_SkeletonSkinGet)
{
    SetText(result, "");
    CInstanceSkeleton* s = Own(self);
    if (s) SetText(result, Skeleton_GetSkinName(s));
}

// Builds a new skin from an array of existing names and returns it as an object. The result stays
// undefined unless all checks pass.
BUILTIN(F_SkeletonSkinCreate)
{
    SetUndefined(result);
    CInstanceSkeleton* s = Own(self);
    const std::string name = Arg_GetString(args, 0);
    const RValue& list = args[1];
    if (list.Kind() != VALUE_ARRAY || !list.pArray)
    {
        Error_Raise("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array",
                    RValue_KindName(&list));
        return;
    }
    std::vector<std::string> names;
    const int32_t n = RValueArray_Length(list.pArray);
    // Every item is checked and copied before the skin is created, so one wrong item means no skin
    // at all rather than a partial one. The index in the message counts from 0. An empty array
    // passes and gives an empty list of names.
    for (int32_t i = 0; i < n; ++i)
    {
        const RValue* item = RValueArray_Item(list.pArray, i);
        if (item->Kind() != VALUE_STRING)
        {
            Error_Raise(
                "skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String",
                i, RValue_KindName(item));
            return;
        }
        names.emplace_back(RValue_StringOrEmpty(item));
    }
    // Tested only now, so wrong argument types are reported even for an instance that has no
    // skeleton.
    if (!s) return;
    CSkeletonSkin* skin = Skeleton_CreateSkin(s, name.c_str(), names);
    // The old value is released before the fields are overwritten by hand; the object kind is set
    // last, once the pointer is in place.
    RValue_FreeIfRefCounted(&result);
    result.pObj = skin;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// ---------------------------------------------------------------------------
// Attachments

bool IsMinusOne(const RValue& v)
{
    switch (v.Kind())
    {
    case VALUE_REAL:
        return v.val == -1;
    case VALUE_INT32:
        return v.v32 == -1;
    case VALUE_INT64:
        return v.v64 == -1;
    default:
        return false;
    }
}

// The second argument picks one of three paths: a string names an attachment, -1 passes a null
// name, and anything else must be a sprite, whose attachment is made on first use. The string test
// comes first, so a name is never taken for a number.
BUILTIN(F_SkeletonAttachmentSet)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    const std::string slot = Arg_GetString(args, 0);
    if (!s) return;
    const RValue& v = args[1];
    if (v.Kind() == VALUE_STRING)
        Skeleton_SetAttachment(s, slot.c_str(), Arg_GetString(args, 1), false);
    else if (IsMinusOne(v))
        Skeleton_SetAttachment(s, slot.c_str(), nullptr, false);
    else
    {
        CSprite* sprite = SpriteArg(args, 1);
        if (!sprite) return;
        const char* name = sprite->m_pName ? sprite->m_pName : "";
        // The attachment goes by the sprite's name and is created only if the slot lookup does not
        // find it, so repeated calls reuse it. A new one takes frame 0, the sprite's origin, scale
        // 1, no rotation and alpha 1.
        if (!Skeleton_FindAttachment(s, slot.c_str(), name, false))
            Skeleton_CreateAttachment(s, name, sprite, 0, float(sprite->m_xOrigin), float(sprite->m_yOrigin),
                                      1, 1, 0, 0xFFFFFFFFu, 1, false);
        Skeleton_SetAttachment(s, slot.c_str(), name, false);
    }
    SetReal(result, 1);
}

BUILTIN(F_SkeletonAttachmentGet)
{
    SetText(result, "");
    CInstanceSkeleton* s = Own(self);
    const char* slot = Arg_GetString(args, 0);
    if (s) SetText(result, Skeleton_GetSlotAttachmentName(s, slot));
}

// Shared body of the create and replace built-ins, in both their plain and coloured forms. The
// result is 1 only if Skeleton_CreateAttachment succeeds; every other way out leaves -1.
void CreateAttachment(RValue& result, CInstance* self, const RValue* args, bool withColour, bool replace)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    const std::string name = Arg_GetString(args, 0);
    const int32_t index = Arg_GetResource(args, 1, REFTYPE_SPRITE, Sprite_TableSize(), nullptr, true, false);
    const int32_t frame = Arg_GetInt32(args, 2);
    const float xo = Arg_GetFloat(args, 3), yo = Arg_GetFloat(args, 4);
    const float xs = Arg_GetFloat(args, 5), ys = Arg_GetFloat(args, 6), rot = Arg_GetFloat(args, 7);
    // Arguments 8 and 9 exist only in the ten-argument forms. The eight-argument forms must not
    // read them and use all colour bits set and alpha 1 instead.
    const uint32_t colour = withColour ? Arg_GetUInt32(args, 8) : 0xFFFFFFFFu;
    const float alpha = withColour ? Arg_GetFloat(args, 9) : 1.0f;
    const CSprite* sprite = Sprite_Get(index);
    if (!s || !sprite || frame < 0) return;
    // Only bitmap sprites can be attached, so a skeleton sprite ends here with a console message
    // and no raised error.
    if (sprite->m_spriteType != SPRITE_BITMAP)
    {
        g_pReleaseConsole->Output(
            "ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
            sprite->m_pName ? sprite->m_pName : "");
        return;
    }
    if (Skeleton_CreateAttachment(s, name.c_str(), sprite, frame, xo, yo, xs, ys, rot, colour, alpha,
                                  replace))
        SetReal(result, 1);
}

BUILTIN(F_SkeletonAttachmentCreate)
{
    CreateAttachment(result, self, args, false, false);
}
BUILTIN(F_SkeletonAttachmentCreateColour)
{
    CreateAttachment(result, self, args, true, false);
}
BUILTIN(F_SkeletonAttachmentReplace)
{
    CreateAttachment(result, self, args, false, true);
}
BUILTIN(F_SkeletonAttachmentReplaceColour)
{
    CreateAttachment(result, self, args, true, true);
}

// The result is undefined in every case. A failed removal is only noted on the debug console, and
// a missing skeleton is passed over in silence.
BUILTIN(F_SkeletonAttachmentDestroy)
{
    SetUndefined(result);
    CInstanceSkeleton* s = Own(self);
    const char* name = Arg_GetString(args, 0);
    if (s && !Skeleton_DestroyAttachment(s, name))
        g_pDebugConsole->Output(
            "skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n",
            name ? name : "");
}

// Gives true or false only when there is a skeleton; without one the result stays undefined. The
// slot is null here, whereas skeleton_attachment_set looks within a named slot.
BUILTIN(F_SkeletonAttachmentExists)
{
    SetUndefined(result);
    CInstanceSkeleton* s = Own(self);
    const char* name = Arg_GetString(args, 0);
    if (s) SetBool(result, Skeleton_FindAttachment(s, nullptr, name, true) != nullptr);
}

BUILTIN(F_SkeletonCollisionDrawSet)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    const bool on = Arg_GetBool(args, 0);
    if (!s) return;
    // Only stores the flag on this instance's skeleton; nothing is drawn by this call.
    s->m_drawCollision = on ? 1 : 0;
    SetReal(result, 1);
}

// ---------------------------------------------------------------------------
// Bones and slots

template <bool (*Call)(CInstanceSkeleton*, const char*, int32_t)>
void BoneData(RValue& result, CInstance* self, const RValue* args)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    const std::string bone = Arg_GetString(args, 0);
    const int32_t map = Arg_GetInt32(args, 1);
    if (s) SetReal(result, Call(s, bone.c_str(), map) ? 1 : 0);
}

// Same as BoneData, except that the call also receives the instance. The two signatures differ,
// which is why there are two templates.
template <bool (*Call)(CInstanceSkeleton*, CInstance*, const char*, int32_t)>
void BoneState(RValue& result, CInstance* self, const RValue* args)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    const std::string bone = Arg_GetString(args, 0);
    const int32_t map = Arg_GetInt32(args, 1);
    if (s) SetReal(result, Call(s, self, bone.c_str(), map) ? 1 : 0);
}

BUILTIN(F_SkeletonBoneDataGet)
{
    BoneData<Skeleton_GetBoneData>(result, self, args);
}
BUILTIN(F_SkeletonBoneDataSet)
{
    BoneData<Skeleton_SetBoneData>(result, self, args);
}
BUILTIN(F_SkeletonBoneStateGet)
{
    BoneState<Skeleton_GetBoneState>(result, self, args);
}
BUILTIN(F_SkeletonBoneStateSet)
{
    BoneState<Skeleton_SetBoneState>(result, self, args);
}

// Sets colour and alpha through two separate calls. Neither outcome is looked at, so 1 means only
// that a skeleton was there.
BUILTIN(F_SkeletonSlotColourSet)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    const std::string slot = Arg_GetString(args, 0);
    const uint32_t colour = Arg_GetUInt32(args, 1);
    const float alpha = Arg_GetFloat(args, 2);
    if (!s) return;
    Skeleton_SetSlotColour(s, slot.c_str(), colour);
    Skeleton_SetSlotAlpha(s, slot.c_str(), alpha);
    SetReal(result, 1);
}

BUILTIN(F_SkeletonSlotColourGet)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    const char* slot = Arg_GetString(args, 0);
    if (s) SetReal(result, double(Skeleton_GetSlotColour(s, slot)));
}

// Here -1 stands for no skeleton.
BUILTIN(F_SkeletonSlotAlphaGet)
{
    SetReal(result, -1);
    CInstanceSkeleton* s = Own(self);
    const char* slot = Arg_GetString(args, 0);
    if (s) SetReal(result, Skeleton_GetSlotAlpha(s, slot));
}

// ---------------------------------------------------------------------------
// Bounds

BUILTIN(F_SkeletonGetMinMax)
{
    CInstanceSkeleton* s = Own(self);
    float v[4] = {0, 0, 0, 0};
    // A failed call may have written some of the four values, so all are set back to zero. The
    // script therefore gets an array of four numbers in every case.
    if (s && !Skeleton_GetMinMax(s, &v[0], &v[1], &v[2], &v[3])) v[0] = v[1] = v[2] = v[3] = 0;
    ArrayBuilder a;
    for (float f : v)
        a.Real(f);
    a.Into(result);
}

BUILTIN(F_SkeletonGetNumBounds)
{
    SetReal(result, 0);
    CInstanceSkeleton* s = Own(self);
    if (s) SetReal(result, Skeleton_GetNumBounds(s));
}

// Returns one flat array: the count, the name, then the point values. If there is no skeleton or
// no such box it is just 0 and an empty string, so the first two items can be read without a
// length check.
BUILTIN(F_SkeletonGetBounds)
{
    CInstanceSkeleton* s = Own(self);
    const int32_t n = Arg_GetInt32(args, 0);
    std::string name;
    int32_t count = 0;
    std::vector<float> points;
    ArrayBuilder a;
    if (s && Skeleton_GetBoundingBox(s, n, &name, &count, &points))
    {
        a.Real(count);
        a.String(name.c_str());
        for (float f : points)
            a.Real(f);
    }
    else
    {
        a.Real(0);
        a.String("");
    }
    a.Into(result);
}

BUILTIN(F_SkeletonFindSlot)
{
    // The slots come back in the list; the result is an empty array.
    ArrayBuilder a;
    // Done before any check, so that every early return below still leaves an array in the result.
    a.Into(result);
    Arg_RequireInstance(self);
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const int32_t list = ListArg(args, 2);
    if (list < 0 || !IsInstance(self)) return;
    // The search goes through the instance's current sprite, not through its skeleton directly,
    // and adds nothing when that sprite does not exist.
    CSprite* sprite = Sprite_Get(self->m_spriteIndex);
    if (sprite) sprite->FindSkeletonSlots(self, x, y, list);
}

// ---------------------------------------------------------------------------
// Drawing

BUILTIN(F_DrawSkeleton)
{
    SetReal(result, -1);
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_SPRITE, Sprite_TableSize(), nullptr, true, false);
    const std::string animation = Arg_GetString(args, 1);
    const std::string skin = Arg_GetString(args, 2);
    const float frame = Arg_GetFloat(args, 3), x = Arg_GetFloat(args, 4), y = Arg_GetFloat(args, 5);
    const float xs = Arg_GetFloat(args, 6), ys = Arg_GetFloat(args, 7), rot = Arg_GetFloat(args, 8);
    const uint32_t colour = Arg_GetUInt32(args, 9);
    const float alpha = Arg_GetFloat(args, 10);
    CSkeletonAsset* asset = AssetOf(Sprite_Get(index));
    if (!asset) return;
    // The caller is passed along only if its own sprite is the one being drawn; in any other case
    // the draw call gets null.
    CInstance* inst = IsInstance(self) && self->m_spriteIndex == index ? self : nullptr;
    Skeleton_Draw(asset, animation.c_str(), skin.c_str(), frame, x, y, xs, ys, rot, colour, alpha, inst);
}

// Differs from draw_skeleton in taking a time where that takes a frame, and in never passing the
// calling instance.
BUILTIN(F_DrawSkeletonTime)
{
    SetReal(result, -1);
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_SPRITE, Sprite_TableSize(), nullptr, true, false);
    const std::string animation = Arg_GetString(args, 1);
    const std::string skin = Arg_GetString(args, 2);
    const float time = Arg_GetFloat(args, 3), x = Arg_GetFloat(args, 4), y = Arg_GetFloat(args, 5);
    const float xs = Arg_GetFloat(args, 6), ys = Arg_GetFloat(args, 7), rot = Arg_GetFloat(args, 8);
    const uint32_t colour = Arg_GetUInt32(args, 9);
    const float alpha = Arg_GetFloat(args, 10);
    CSkeletonAsset* asset = AssetOf(Sprite_Get(index));
    if (asset)
        Skeleton_DrawTime(asset, animation.c_str(), skin.c_str(), time, x, y, xs, ys, rot, colour, alpha);
}

// Takes no skin and no alpha, so from the frame on each argument sits one place earlier than in
// draw_skeleton. The sprite itself is passed as well as its skeleton data.
BUILTIN(F_DrawSkeletonCollision)
{
    SetReal(result, -1);
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_SPRITE, Sprite_TableSize(), nullptr, true, false);
    const std::string animation = Arg_GetString(args, 1);
    const float frame = Arg_GetFloat(args, 2), x = Arg_GetFloat(args, 3), y = Arg_GetFloat(args, 4);
    const float xs = Arg_GetFloat(args, 5), ys = Arg_GetFloat(args, 6), rot = Arg_GetFloat(args, 7);
    const uint32_t colour = Arg_GetUInt32(args, 8);
    const CSprite* sprite = Sprite_Get(index);
    CSkeletonAsset* asset = AssetOf(sprite);
    if (asset) Skeleton_DrawCollision(asset, animation.c_str(), frame, x, y, xs, ys, rot, colour, sprite);
}

// Draws with another instance's skeleton, found by id, so the caller's own skeleton is not
// involved. An unknown id or an instance without a skeleton is reported on the debug console and
// the result stays -1.
BUILTIN(F_DrawSkeletonInstance)
{
    SetReal(result, -1);
    const int32_t id = Arg_GetInt32(args, 0);
    const std::string animation = Arg_GetString(args, 1);
    const std::string skin = Arg_GetString(args, 2);
    const float frame = Arg_GetFloat(args, 3), x = Arg_GetFloat(args, 4), y = Arg_GetFloat(args, 5);
    const float xs = Arg_GetFloat(args, 6), ys = Arg_GetFloat(args, 7), rot = Arg_GetFloat(args, 8);
    const uint32_t colour = Arg_GetUInt32(args, 9);
    const float alpha = Arg_GetFloat(args, 10);
    // Negative ids are never looked up and end in the same message as an id that is not found.
    CInstance* inst = id >= 0 ? Instance_FindById(id) : nullptr;
    if (!inst)
    {
        g_pDebugConsole->Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CInstanceSkeleton* s = inst->GetSkeletonInstance();
    if (!s)
    {
        g_pDebugConsole->Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n",
                                id);
        return;
    }
    // The shared data comes from the found instance's current sprite, while s supplies that
    // instance's own state. If the sprite is not a skeleton, nothing is drawn and nothing is
    // printed.
    CSkeletonAsset* asset = AssetOf(Sprite_Get(inst->m_spriteIndex));
    if (asset)
        Skeleton_DrawCopy(asset, s, animation.c_str(), skin.c_str(), frame, x, y, xs, ys, rot, colour, alpha);
}

// Ties each script name to its handler. Colour and color spellings share one handler, and so do
// skeleton_animation_get and its _ext form, which the handler tells apart by argc.
const BuiltinFunctionEntry kBuiltins[] = {
    {"skeleton_animation_set", F_SkeletonAnimationSet, 1},
    {"skeleton_animation_set_ext", F_SkeletonAnimationSetExt, 2},
    {"skeleton_animation_get", F_SkeletonAnimationGet, 0},
    {"skeleton_animation_get_ext", F_SkeletonAnimationGet, 1},
    {"skeleton_animation_mix", F_SkeletonAnimationMix, 3},
    {"skeleton_animation_clear", F_SkeletonAnimationClear, 1},
    {"skeleton_animation_get_duration", F_SkeletonAnimationGetDuration, 1},
    {"skeleton_animation_get_frames", F_SkeletonAnimationGetFrames, 1},
    {"skeleton_animation_get_frame", F_SkeletonAnimationGetFrame, 1},
    {"skeleton_animation_set_frame", F_SkeletonAnimationSetFrame, 2},
    {"skeleton_animation_get_position", F_SkeletonAnimationGetPosition, 1},
    {"skeleton_animation_set_position", F_SkeletonAnimationSetPosition, 2},
    {"skeleton_animation_is_finished", F_SkeletonAnimationIsFinished, 1},
    {"skeleton_animation_is_looping", F_SkeletonAnimationIsLooping, 1},
    {"skeleton_animation_get_event_frames", F_SkeletonAnimationGetEventFrames, 2},
    {"skeleton_animation_list", F_SkeletonAnimationList, 2},
    {"skeleton_skin_list", F_SkeletonSkinList, 2},
    {"skeleton_bone_list", F_SkeletonBoneList, 2},
    {"skeleton_slot_list", F_SkeletonSlotList, 2},
    {"skeleton_slot_data", F_SkeletonSlotData, 2},
    {"skeleton_slot_data_instance", F_SkeletonSlotDataInstance, 1},
    {"skeleton_skin_set", F_SkeletonSkinSet, 2},
    {"skeleton_skin_get", F_SkeletonSkinGet, 2},
    {"skeleton_skin_create", F_SkeletonSkinCreate, 2},
    {"skeleton_attachment_set", F_SkeletonAttachmentSet, 2},
    {"skeleton_attachment_get", F_SkeletonAttachmentGet, 2},
    {"skeleton_attachment_create", F_SkeletonAttachmentCreate, 8},
    {"skeleton_attachment_create_colour", F_SkeletonAttachmentCreateColour, 10},
    {"skeleton_attachment_create_color", F_SkeletonAttachmentCreateColour, 10},
    {"skeleton_attachment_replace", F_SkeletonAttachmentReplace, 8},
    {"skeleton_attachment_replace_colour", F_SkeletonAttachmentReplaceColour, 10},
    {"skeleton_attachment_replace_color", F_SkeletonAttachmentReplaceColour, 10},
    {"skeleton_attachment_destroy", F_SkeletonAttachmentDestroy, 1},
    {"skeleton_attachment_exists", F_SkeletonAttachmentExists, 1},
    {"skeleton_collision_draw_set", F_SkeletonCollisionDrawSet, 1},
    {"skeleton_bone_data_get", F_SkeletonBoneDataGet, 2},
    {"skeleton_bone_data_set", F_SkeletonBoneDataSet, 2},
    {"skeleton_bone_state_get", F_SkeletonBoneStateGet, 2},
    {"skeleton_bone_state_set", F_SkeletonBoneStateSet, 2},
    {"skeleton_slot_colour_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_color_set", F_SkeletonSlotColourSet, 3},
    {"skeleton_slot_colour_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_color_get", F_SkeletonSlotColourGet, 1},
    {"skeleton_slot_alpha_get", F_SkeletonSlotAlphaGet, 1},
    {"skeleton_get_minmax", F_SkeletonGetMinMax, 0},
    {"skeleton_get_num_bounds", F_SkeletonGetNumBounds, 0},
    {"skeleton_get_bounds", F_SkeletonGetBounds, 1},
    {"skeleton_find_slot", F_SkeletonFindSlot, 3},
    {"draw_skeleton", F_DrawSkeleton, 11},
    {"draw_skeleton_time", F_DrawSkeletonTime, 11},
    {"draw_skeleton_collision", F_DrawSkeletonCollision, 9},
    {"draw_skeleton_instance", F_DrawSkeletonInstance, 11},
};
// Stops the build if an entry is added or dropped without changing this count, so update both
// together.
static_assert(sizeof kBuiltins / sizeof kBuiltins[0] == 52);
} // namespace

// The only function here visible outside the file; the handlers sit in the unnamed namespace and
// are reached through the table.
void Skeleton_RegisterFunctions()
{
    Function_AddTable(kBuiltins);
}
