// The motion built-ins of the game family: place tests, moves, motion and
// distances, over the place tests and motion commands.
#include "Files/Run/Command_Motion.h"

#include "Files/Base/Random.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Tilemap_Collision.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Conversions.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// The motion code's single-precision degrees.
constexpr float kDegToRad = 3.1415927f / 180.0f;

float F(RValue* args, int32_t i)
{
    return Arg_GetFloat(args, i);
}

// Self as an instance; a struct or global scope refuses the call.
CInstance* Self(CInstance* self)
{
    // The kind is tested again after the refusal, so a caller gets null instead of a struct read
    // as an instance. Each built-in that calls Self has to handle that null.
    Command_RequireInstance(self, "current self is not an instance");
    return Command_IsInstance(self) ? self : nullptr;
}

// -1 and -2 name self and other for the target tests that allow it; for the
// others they name no instance (-4).
int32_t Target(const RValue* v, CInstance* self, CInstance* other, bool selfAndOther = true)
{
    // A reference states its own type, so its number goes on as it is; the special meanings of -1
    // and -2 below are for plain numbers only.
    if (v->Kind() == VALUE_REF)
    {
        const int32_t type = RValue_RefType(v);
        if (type != REFTYPE_INSTANCE && type != REFTYPE_OBJECT)
            Error_Raise("Collision test being called with handle that isn't a tilemap, instance or object %d\n", type);
        return v->v32;
    }
    const int32_t t = RValue_ToInt32(v);
    if ((t == -1 || t == -2) && !selfAndOther) return -4;
    if (t == -1) return self ? self->m_id : -4;
    // other can be a struct as well as an instance, and only an instance has an id to give.
    // Without one the answer is -4, which callers treat as no target.
    if (t == -2) return other && other->m_kind == OBJECT_KIND_CINSTANCE ? other->m_id : -4;
    // Other numbers pass unchanged, including -3 and a -4 given by the caller.
    return t;
}

// What self would meet at (x, y) among the targets of an argument: an array
// (elements in order), a tilemap handle, or an integer target.
struct PlaceHit
{
    bool hit = false;
    bool tilemap = false;
    // The number alone does not identify the hit: AppendHit needs the tilemap flag as well to
    // choose the reference type.
    int32_t value = -1; // the tilemap's handle or the instance's id
};

bool IsTilemap(const RValue* v)
{
    return v->Kind() == VALUE_REF && RValue_RefType(v) == REFTYPE_BACKGROUND;
}

// Decodes and tests one target, or the elements of an array until one is hit. Only one level of
// array is opened, and an empty array hits nothing. Callers must look at hit first, because value
// is filled in for a tilemap even when it was missed.
PlaceHit PlaceTarget(CInstance* self, float x, float y, const RValue* v, CInstance* other, bool selfAndOther = true)
{
    auto one = [&](const RValue* e)
    {
        PlaceHit r;
        if (IsTilemap(e))
        {
            r.hit = r.tilemap = Tilemap_InstancePlace(self, x, y, e->v32, nullptr, true);
            r.value = e->v32;
            return r;
        }
        const int32_t t = Target(e, self, other, selfAndOther);
        // No instance is meant, so the test is left out and the default result, a miss, goes back.
        if (t == -4) return r;
        if (CInstance* h = Command_PlaceHit(self, x, y, t, false))
        {
            r.hit = true;
            r.value = h->m_id;
        }
        return r;
    };
    if (v->Kind() != VALUE_ARRAY || !v->pArray) return one(v);
    // The first element hit ends the search, so the order of the array decides which hit is
    // reported when several overlap.
    for (int32_t i = 0, n = RValueArray_Length(v->pArray); i < n; ++i)
        if (PlaceHit r = one(RValueArray_Item(v->pArray, i)); r.hit) return r;
    return {};
}

// Whether the target argument needs the general decoding above.
bool TilemapOrArray(const RValue* v)
{
    return IsTilemap(v) || v->Kind() == VALUE_ARRAY;
}

// Draws up to 100 positions and takes the first free one. If none is free, the instance stays
// where it is.
BUILTIN(F_MoveRandom)
{
    CInstance* s = Self(self);
    CRoom* room = Room_GetCurrent();
    if (!s || !room) return;
    const int32_t hsnap = Arg_GetInt32(args, 0), vsnap = Arg_GetInt32(args, 1);
    float xmin = 0, xmax = float(room->m_width), ymin = 0, ymax = float(room->m_height);
    // With neither a sprite nor a mask there is no box to keep inside the room, and the origin may
    // fall anywhere in it.
    if (Sprite_Exists(s->m_spriteIndex) || Sprite_Exists(s->m_maskIndex))
    {
        s->EnsureBoundingBox(true);
        // The range is for the origin, narrowed so that the whole box stays in the room. With a
        // room 640 wide, x at 100 and a box from 84 to 116, xmin is 100 - 84 = 16 and xmax is 640
        // + 100 - 116 = 624.
        xmin = std::nearbyint(s->m_x - s->m_bboxLeft);
        xmax = std::nearbyint(float(room->m_width) + s->m_x - s->m_bboxRight);
        ymin = std::nearbyint(s->m_y - s->m_bboxTop);
        ymax = std::nearbyint(float(room->m_height) + s->m_y - s->m_bboxBottom);
    }
    for (int32_t attempt = 0; attempt < 100; ++attempt)
    {
        // A box as wide as the room leaves a range of 0: the generator
        // answers 0 for it rather than dividing.
        float rx = float(Random_IRandom(int(xmax - xmin))) + xmin;
        float ry = float(Random_IRandom(int(ymax - ymin))) + ymin;
        // Snapping rounds down to a multiple, so 37 with a snap of 16 becomes 32. A snap of zero
        // or less leaves the axis as drawn, which also keeps the division away from zero.
        if (hsnap > 0) rx = std::floor(rx / float(hsnap)) * float(hsnap);
        if (vsnap > 0) ry = std::floor(ry / float(vsnap)) * float(vsnap);
        // The test comes after snapping because the snapped position is the one the instance will
        // take.
        if (Command_PlaceFree(s, rx, ry))
        {
            s->SetPosition(rx, ry);
            return;
        }
    }
}

BUILTIN(F_PlaceFree)
{
    CInstance* s = Self(self);
    SetReal(result, s && Command_PlaceFree(s, F(args, 0), F(args, 1)) ? 1 : 0);
}

// Answers 1 when nothing is met. The third argument is optional, so argc is checked before args[2]
// is read.
BUILTIN(F_PlaceEmpty)
{
    CInstance* s = Self(self);
    if (s && argc > 2 && TilemapOrArray(&args[2]))
    {
        SetReal(result, PlaceTarget(s, F(args, 0), F(args, 1), &args[2], other, false).hit ? 0 : 1);
        return;
    }
    // A target asks what instance_place asks, where -1 and -2 name nothing.
    const int32_t target = argc > 2 ? Target(&args[2], self, other, false) : -3;
    // A target of -4 cannot be met, so the place counts as empty and the answer is 1. A self that
    // is no instance gives 0 whatever the target.
    SetReal(result, s && (target == -4 || !Command_PlaceHit(s, F(args, 0), F(args, 1), target, false)) ? 1 : 0);
}

// Unlike in F_PlaceEmpty, -1 and -2 name self and other here. Tilemaps and arrays take the general
// route, since the plain command is given a single integer target.
BUILTIN(F_PlaceMeeting)
{
    CInstance* s = Self(self);
    if (s && TilemapOrArray(&args[2]))
    {
        SetReal(result, PlaceTarget(s, F(args, 0), F(args, 1), &args[2], other).hit ? 1 : 0);
        return;
    }
    const int32_t target = Target(&args[2], self, other);
    // The -4 test must come before the command: no target means no meeting, so the answer is 0.
    SetReal(result, s && target != -4 && Command_PlaceMeeting(s, F(args, 0), F(args, 1), target) ? 1 : 0);
}

BUILTIN(F_MoveSnap)
{
    Command_MoveSnap(self, F(args, 0), F(args, 1));
}

BUILTIN(F_MoveTowardsPoint)
{
    if (CInstance* s = Self(self)) Command_MoveTowardsPoint(s, F(args, 0), F(args, 1), F(args, 2));
}

// The solid and all forms of contact, outside and bounce differ only in the last argument they
// hand on: false for solid, true for all.
BUILTIN(F_MoveContactSolid)
{
    Command_MoveContact(self, F(args, 0), F(args, 1), false);
}

BUILTIN(F_MoveContactAll)
{
    Command_MoveContact(self, F(args, 0), F(args, 1), true);
}

BUILTIN(F_MoveOutsideSolid)
{
    Command_MoveOutside(self, F(args, 0), F(args, 1), false);
}

BUILTIN(F_MoveOutsideAll)
{
    Command_MoveOutside(self, F(args, 0), F(args, 1), true);
}

BUILTIN(F_MoveBounceSolid)
{
    Command_MoveBounce(self, Arg_GetBool(args, 0), false);
}

BUILTIN(F_MoveBounceAll)
{
    Command_MoveBounce(self, Arg_GetBool(args, 0), true);
}

// The margin in the third argument is how far outside the room the origin may go before it wraps.
// It is applied on both sides, hence the doubled margin in each shift.
BUILTIN(F_MoveWrap)
{
    CInstance* s = Self(self);
    CRoom* room = Room_GetCurrent();
    if (!s || !room) return;
    const bool hor = Arg_GetBool(args, 0), vert = Arg_GetBool(args, 1);
    const float m = F(args, 2), w = float(room->m_width), h = float(room->m_height);
    float x = s->m_x, y = s->m_y;
    if (hor)
    {
        // In a room 640 wide with a margin of 16, x = -20 becomes -20 + 640 + 32 = 652, which is
        // within the right limit of 656, so the next test leaves it there. The shift is made once
        // per call, so an instance several room widths away needs several calls.
        if (x < -m) x = x + w + 2 * m;
        if (x > w + m) x = x - w - 2 * m;
    }
    if (vert)
    {
        if (y < -m) y = y + h + 2 * m;
        if (y > h + m) y = y - h - 2 * m;
    }
    // An instance that did not wrap is not repositioned at all.
    if (x != s->m_x || y != s->m_y) s->SetPosition(x, y);
}

BUILTIN(F_MotionSet)
{
    CInstance* s = Self(self);
    if (!s) return;
    s->SetDirection(F(args, 0));
    s->SetSpeed(F(args, 1));
}

BUILTIN(F_MotionAdd)
{
    CInstance* s = Self(self);
    if (!s) return;
    const float d = F(args, 0) * kDegToRad, sp = F(args, 1);
    // The new motion is added as a vector. Room y grows downward while angles turn
    // counterclockwise, so the vertical part is subtracted: direction 90 with speed 2 changes
    // vspeed by -2 and hspeed by practically nothing.
    s->m_hspeed += std::cos(d) * sp;
    s->m_vspeed -= std::sin(d) * sp;
    // The components were written directly, so the speed derived from them has to be brought up to
    // date afterwards.
    s->ComputeSpeedFromComponents();
}

// Measures from the nearest point of the box, not from the origin. For a box from 10 to 20 on both
// axes and the point (23, 24), dx is 3 and dy is 4, giving 5. A point inside or on the edge gives
// 0.
BUILTIN(F_DistanceToPoint)
{
    CInstance* s = Self(self);
    if (!s) return;
    s->EnsureBoundingBox(true);
    const double x = Arg_GetReal(args, 0), y = Arg_GetReal(args, 1);
    double dx = 0, dy = 0;
    if (x < s->m_bboxLeft)
        dx = x - s->m_bboxLeft;
    else if (x > s->m_bboxRight)
        dx = x - s->m_bboxRight;
    if (y < s->m_bboxTop)
        dy = y - s->m_bboxTop;
    else if (y > s->m_bboxBottom)
        dy = y - s->m_bboxBottom;
    SetReal(result, std::sqrt(dx * dx + dy * dy));
}

// The gap between two boxes. An axis on which they overlap adds 0, so overlapping boxes are at
// distance 0, and boxes side by side with edges at 20 and 25 are 5 apart. The signs of dx and dy
// vanish in the squares.
float BoxDistance(CInstance* a, CInstance* b)
{
    a->EnsureBoundingBox(true);
    b->EnsureBoundingBox(true);
    float dx = 0, dy = 0;
    if (b->m_bboxLeft > a->m_bboxRight) dx = b->m_bboxLeft - a->m_bboxRight;
    if (a->m_bboxLeft > b->m_bboxRight) dx = b->m_bboxRight - a->m_bboxLeft;
    if (b->m_bboxTop > a->m_bboxBottom) dy = b->m_bboxTop - a->m_bboxBottom;
    if (a->m_bboxTop > b->m_bboxBottom) dy = b->m_bboxBottom - a->m_bboxTop;
    return std::sqrt(dx * dx + dy * dy);
}

BUILTIN(F_DistanceToObject)
{
    CInstance* s = Self(self);
    if (!s) return;
    // The number goes to the iterator along with self and other, without passing through Target.
    const int32_t target = Arg_GetInt32(args, 0);
    // This is also the answer when no other live instance matches, and no larger distance is ever
    // reported.
    float best = 1000000.0f;
    InstanceIterator it;
    InstanceIter_Init(it, target, s, other, false);
    for (KXObjectBase* o = InstanceIter_Get(it); o; InstanceIter_Next(it), o = InstanceIter_Get(it))
    {
        if (o->m_kind != OBJECT_KIND_CINSTANCE) continue;
        auto* b = static_cast<CInstance*>(o);
        // Self is left out, so asking for its own object measures to the other instances of it.
        if (!b->IsLive() || b == s) continue;
        best = std::min(best, BoxDistance(s, b));
    }
    SetReal(result, best);
}

// A hit joins the result once: an equal reference already there is kept.
void AppendHit(RValueArray* hits, const PlaceHit& hit)
{
    const int32_t type = hit.tilemap ? REFTYPE_BACKGROUND : REFTYPE_INSTANCE;
    const int32_t n = RValueArray_Length(hits);
    for (int32_t i = 0; i < n; ++i)
    {
        const RValue* v = RValueArray_Item(hits, i);
        if (v->Kind() == VALUE_REF && v->v32 == hit.value && RValue_RefType(v) == type) return;
    }
    // The item is fetched only after the resize, because the slot at n does not exist before it.
    RValueArray_Resize(hits, n + 1);
    RValue_SetRef(RValueArray_Item(hits, n), hit.value, type);
}

// Walks the move in up to the given number of steps. A blocked step is replaced by a sidestep,
// tried at growing deviations, and the walk ends when no sidestep is free. The result is an array
// of everything that was hit on the way, including by rejected sidesteps.
BUILTIN(F_MoveAndCollide)
{
    if (!Command_IsInstance(self))
    {
        Error_Raise("Error:: move_and_collide::current self is not an instance");
        return;
    }
    RValueArray* hits = Array_Create();
    RValue_FreeIfRefCounted(&result);
    // The array is attached before the arguments are read, so every return below leaves a valid,
    // possibly empty, array as the result.
    RValue_SetArray(&result, hits);
    const double dx = Arg_GetReal(args, 0), dy = Arg_GetReal(args, 1);
    const RValue* target = &args[2];
    auto given = [&](int32_t i) { return argc > i && args[i].Kind() != VALUE_UNDEFINED; };
    int32_t iterations = 4;
    // A negative maximum means no limit on that axis.
    float xoff = 0, yoff = 0, maxX = -1, maxY = -1;
    if (argc >= 4 && given(3)) iterations = Arg_GetInt32(args, 3);
    // The offsets are read only when both positions are passed, and likewise the two limits below.
    // An undefined argument keeps its default.
    if (argc >= 6)
    {
        if (given(4)) xoff = F(args, 4);
        if (given(5)) yoff = F(args, 5);
    }
    if (argc >= 8)
    {
        if (given(6)) maxX = F(args, 6);
        if (given(7)) maxY = F(args, 7);
    }
    // noone meets nothing; -1 and -2 name self and other.
    if (!TilemapOrArray(target) && Target(target, self, other) == -4) return;
    CInstance* s = self;
    // An instance that already overlaps a target does not move, and the array stays empty.
    if (PlaceTarget(s, s->m_x, s->m_y, target, other).hit) return;
    const float x0 = s->m_x, y0 = s->m_y;
    // The limits are measured from the starting position, not from the current step. With a start
    // of 100 and a maximum of 10, the position stays between 90 and 110 over the whole move.
    auto clamp = [&](float v, float origin, float max)
    {
        if (max < 0) return v;
        if (v < origin - max) return origin - max;
        return std::min(origin + max, v);
    };
    // A move of no length has no direction; leaving here keeps the division by dist below away
    // from zero.
    if (std::fabs(dx) < 0.00001 && std::fabs(dy) < 0.00001) return;
    float nx = 0, ny = 0;
    const bool slide = xoff != 0 || yoff != 0;
    if (slide)
    {
        const float len = std::sqrt(xoff * xoff + yoff * yoff);
        nx = xoff / len;
        ny = yoff / len;
    }
    const float dist = float(std::sqrt(dx * dx + dy * dy));
    const float ux = float(dx) / dist, uy = float(dy) / dist;
    if (iterations < 1) return;
    const float step = dist / float(iterations);
    float remaining = dist;
    // Limits how far a blocked pass may deviate: j runs up to k - 1. With 4 iterations the first
    // pass tries j from 1 to 4 and the last only j = 1.
    int32_t k = iterations + 1;
    constexpr float kHalfRoot2 = 0.70710677f;
    for (int32_t pass = 0; pass < iterations; ++pass, --k)
    {
        if (remaining <= 0) return;
        const float sz = step > remaining ? remaining : step;
        const float x = s->m_x, y = s->m_y;
        const float cx = clamp(x + ux * sz, x0, maxX), cy = clamp(y + uy * sz, y0, maxY);
        const PlaceHit hit = PlaceTarget(s, cx, cy, target, other);
        // The full step is charged against the remaining distance even where the limits shortened
        // it.
        if (!hit.hit)
        {
            s->SetPosition(cx, cy);
            remaining -= sz;
            continue;
        }
        AppendHit(hits, hit);
        if (k <= 1) return;
        bool moved = false;
        // A larger j leans further from the wanted direction. At j = 1 with a perpendicular side
        // the candidate lies at 45 degrees, and the factor of half the root of two makes it as
        // long as the straight step.
        for (int32_t j = 1; j < k && !moved; ++j)
        {
            const float fj = float(j);
            float cand[2][2];
            int32_t count;
            if (slide)
            {
                // With offsets given, only that side is tried.
                cand[0][0] = x + (ux + fj * nx) * kHalfRoot2 * sz;
                cand[0][1] = y + (uy + fj * ny) * kHalfRoot2 * sz;
                count = 1;
            }
            else
            {
                // Both perpendiculars are tried, and the first free one wins. Moving right with a
                // step of 2, j = 1 gives (x + 1.41, y - 1.41) first, then (x + 1.41, y + 1.41).
                cand[0][0] = x + (ux + fj * uy) * kHalfRoot2 * sz;
                cand[0][1] = y + (uy - fj * ux) * kHalfRoot2 * sz;
                cand[1][0] = x + (ux - fj * uy) * kHalfRoot2 * sz;
                cand[1][1] = y + (uy + fj * ux) * kHalfRoot2 * sz;
                count = 2;
            }
            for (int32_t c = 0; c < count; ++c)
            {
                const float px = clamp(cand[c][0], x0, maxX), py = clamp(cand[c][1], y0, maxY);
                if (const PlaceHit h = PlaceTarget(s, px, py, target, other); h.hit)
                {
                    AppendHit(hits, h);
                    continue;
                }
                s->SetPosition(px, py);
                // A wider deviation uses up more of the move: j = 2 with a step of 2 costs 4. This
                // can take remaining below zero, which ends the walk at the next pass.
                remaining -= fj * sz;
                moved = true;
                break;
            }
        }
        if (!moved) return;
    }
}
} // namespace

// The number is not the most a function may read: place_empty is listed with 2 and finds its
// optional third argument through argc.
const BuiltinFunctionEntry kPlaceBuiltins[] = {
    {"move_random", F_MoveRandom, 2},
    {"place_free", F_PlaceFree, 2},
    {"place_empty", F_PlaceEmpty, 2},
    {"place_meeting", F_PlaceMeeting, 3},
};

void Motion_RegisterPlaceBuiltins()
{
    Function_AddTable(kPlaceBuiltins);
}

// move_and_collide is listed with 5 but reads up to eight arguments, testing argc for those from
// the fourth on.
const BuiltinFunctionEntry kMoveBuiltins[] = {
    {"move_snap", F_MoveSnap, 2},
    {"move_towards_point", F_MoveTowardsPoint, 3},
    {"move_contact_solid", F_MoveContactSolid, 2},
    {"move_contact_all", F_MoveContactAll, 2},
    {"move_outside_solid", F_MoveOutsideSolid, 2},
    {"move_outside_all", F_MoveOutsideAll, 2},
    {"move_and_collide", F_MoveAndCollide, 5},
    {"move_bounce_solid", F_MoveBounceSolid, 1},
    {"move_bounce_all", F_MoveBounceAll, 1},
    {"move_wrap", F_MoveWrap, 3},
    {"motion_set", F_MotionSet, 2},
    {"motion_add", F_MotionAdd, 2},
    {"distance_to_point", F_DistanceToPoint, 2},
    {"distance_to_object", F_DistanceToObject, 1},
};

void Motion_RegisterMoveBuiltins()
{
    Function_AddTable(kMoveBuiltins);
}
