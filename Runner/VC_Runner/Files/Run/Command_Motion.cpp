#include "Files/Run/Command_Motion.h"

#include "Files/Base/Random.h"
#include "Files/Code/ArgAccess.h"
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
#include <vector>
#include <cmath>

namespace
{
constexpr float kDegToRad = 3.1415927f / 180.0f;

struct PlaceQuery
{
    CInstance* self;
    int32_t target;
    bool solidOnly;
    CInstance* hit;
    std::vector<CInstance*>* all = nullptr; // every hit, for the list form
};

} // namespace

bool Command_TargetMatches(const CInstance* b, int32_t target)
{
    if (target == -3) return true;
    if (target >= 100000) return b->m_id == target;
    return target >= 0 && (b->m_objectIndex == target || Object_HasAncestor(b->m_pObject, target));
}

namespace
{
bool Matches(const CInstance* b, int32_t target)
{
    return Command_TargetMatches(b, target);
}

bool VisitPlace(CInstance* b, void* context)
{
    auto* q = static_cast<PlaceQuery*>(context);
    if (CollisionTree_QueryAborted()) return false;
    if (b == q->self || !b->IsLive()) return true;
    if (q->solidOnly && !(b->m_instanceFlags & INST_SOLID)) return true;
    if (!Matches(b, q->target)) return true;
    if (!CInstance::CollisionInstance(q->self, b, false)) return true;
    q->hit = b;
    if (q->all)
    {
        q->all->push_back(b);
        return true;
    }
    return false;
}

// Self's position, box and flags, put back after a probe.
struct Placement
{
    CInstance* inst;
    float x, y, l, t, r, b;
    uint32_t flags;
    explicit Placement(CInstance* i)
        : inst(i), x(i->m_x), y(i->m_y), l(i->m_bboxLeft), t(i->m_bboxTop), r(i->m_bboxRight),
          b(i->m_bboxBottom), flags(i->m_instanceFlags)
    {
    }
    ~Placement()
    {
        inst->m_x = x;
        inst->m_y = y;
        inst->m_bboxLeft = l;
        inst->m_bboxTop = t;
        inst->m_bboxRight = r;
        inst->m_bboxBottom = b;
        inst->m_instanceFlags = flags;
    }
};

void RequireInstance(CInstance* self, const char* message)
{
    if (!self || self->m_kind != OBJECT_KIND_CINSTANCE) Error_Raise("%s", message);
}

bool IsInstance(CInstance* self)
{
    return self && self->m_kind == OBJECT_KIND_CINSTANCE;
}

bool FreeAt(CInstance* self, float x, float y, bool all)
{
    return all ? Command_PlaceEmpty(self, x, y) : Command_PlaceFree(self, x, y);
}

int32_t Steps(float maxDistance)
{
    return maxDistance > 0 ? int32_t(std::nearbyint(maxDistance)) : 1000;
}
} // namespace

void Command_PrepareQuery()
{
    if (g_CollisionWholeRoom && CollisionTree_Get()) return;
    g_CollisionWholeRoom = true;
    CollisionTree_Rebuild(false);
}

namespace
{
CInstance* Place(CInstance* self, float x, float y, int32_t target, bool solidOnly, std::vector<CInstance*>* all)
{
    Command_PrepareQuery();
    CollisionTree_FlushMoved();
    RTree* tree = CollisionTree_Get();
    if (!tree) return nullptr;
    self->EnsureBoundingBox(true);
    Placement keep(self);
    self->m_x = x;
    self->m_y = y;
    self->ComputeBoundingBox(false);
    PlaceQuery q{self, target, solidOnly, nullptr, all};
    tree->Search(CollisionTree_InstanceRect(self), VisitPlace, &q);
    // Managed instances of a rollback game stay out of the tree: they are
    // tested one by one.
    if (Run_IsRollbackGame() && (!q.hit || all))
        if (CRoom* room = Room_GetCurrent())
            for (CInstance* b = room->m_active.head; b; b = b->m_pNext)
                if ((b->m_instanceFlags & INST_MANAGED) && !VisitPlace(b, &q)) break;
    return q.hit;
}
} // namespace

CInstance* Command_PlaceHit(CInstance* self, float x, float y, int32_t target, bool solidOnly)
{
    return Place(self, x, y, target, solidOnly, nullptr);
}

void Command_PlaceHits(CInstance* self, float x, float y, int32_t target, std::vector<CInstance*>& out)
{
    Place(self, x, y, target, false, &out);
}

bool Command_PlaceFree(CInstance* self, float x, float y)
{
    return !Command_PlaceHit(self, x, y, -3, true);
}

bool Command_PlaceEmpty(CInstance* self, float x, float y)
{
    return !Command_PlaceHit(self, x, y, -3, false);
}

bool Command_PlaceMeeting(CInstance* self, float x, float y, int32_t target)
{
    return Command_PlaceHit(self, x, y, target, false) != nullptr;
}

void Command_MoveContact(CInstance* self, float direction, float maxDistance, bool all)
{
    RequireInstance(self, "current self is not an instance");
    if (!IsInstance(self)) return;
    const int32_t steps = Steps(maxDistance);
    const float dx = std::cos(direction * kDegToRad), dy = -std::sin(direction * kDegToRad);
    if (!FreeAt(self, self->m_x, self->m_y, all)) return;
    for (int32_t i = 0; i < steps; ++i)
    {
        if (!FreeAt(self, self->m_x + dx, self->m_y + dy, all)) return;
        self->SetPosition(self->m_x + dx, self->m_y + dy);
    }
}

void Command_MoveOutside(CInstance* self, float direction, float maxDistance, bool all)
{
    RequireInstance(self, "current self is not an instance");
    if (!IsInstance(self)) return;
    const int32_t steps = Steps(maxDistance);
    const float dx = std::cos(direction * kDegToRad), dy = -std::sin(direction * kDegToRad);
    if (FreeAt(self, self->m_x, self->m_y, all)) return;
    for (int32_t i = 0; i < steps; ++i)
    {
        self->SetPosition(self->m_x + dx, self->m_y + dy);
        if (FreeAt(self, self->m_x, self->m_y, all)) return;
    }
}

void Command_MoveBounce(CInstance* self, bool advanced, bool all)
{
    RequireInstance(self, "current self is not an instance");
    if (!IsInstance(self)) return;
    bool collided = false;
    if (!FreeAt(self, self->m_x, self->m_y, all))
    {
        self->SetPosition(self->m_xprevious, self->m_yprevious);
        collided = true;
    }
    const float x = self->m_x, y = self->m_y;
    if (advanced)
    {
        const float d0 = std::nearbyint(self->m_direction / 10.0f) * 10.0f;
        const float speed = self->m_speed;
        auto probe = [&](float a)
        {
            const bool free = FreeAt(self, x + std::cos(a * kDegToRad) * speed, y - std::sin(a * kDegToRad) * speed, all);
            if (!free) collided = true;
            return free;
        };
        float a = d0, b = d0;
        for (int32_t i = 0; i < 35; ++i)
        {
            a -= 10;
            if (probe(a)) break;
        }
        for (int32_t i = 0; i < 35; ++i)
        {
            b += 10;
            if (probe(b)) break;
        }
        if (!collided) return;
        self->SetDirection(a + b + 180 - d0);
        return;
    }
    const float hs = self->m_hspeed, vs = self->m_vspeed;
    const bool h = FreeAt(self, x + hs, y, all);
    const bool v = FreeAt(self, x, y + vs, all);
    if (!h)
    {
        self->SetHSpeed(-hs);
        if (!v) self->SetVSpeed(-self->m_vspeed);
    }
    else if (!v)
        self->SetVSpeed(-vs);
    else if (!FreeAt(self, x + hs, y + vs, all))
    {
        self->SetHSpeed(-hs);
        self->SetVSpeed(-self->m_vspeed);
    }
}

void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed)
{
    self->SetHSpeed(x - self->m_x);
    self->SetVSpeed(y - self->m_y);
    if (self->m_speed != speed) self->SetSpeed(speed);
}

void Command_MoveSnap(CInstance* self, float hsnap, float vsnap)
{
    RequireInstance(self, "current self is not an instance");
    if (!IsInstance(self)) return;
    float x = self->m_x, y = self->m_y;
    if (hsnap > 0) x = std::nearbyint(x / hsnap) * hsnap;
    if (vsnap > 0) y = std::nearbyint(y / vsnap) * vsnap;
    self->SetPosition(x, y);
}

// ---------------------------------------------------------------------------
// Built-ins.

namespace
{
#define MOTION_BUILTIN(name) \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, \
              [[maybe_unused]] CInstance* other, [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

float F(RValue* args, int32_t i)
{
    return Arg_GetFloat(args, i);
}

// Self as an instance; a struct or global scope refuses the call.
CInstance* Self(CInstance* self)
{
    RequireInstance(self, "current self is not an instance");
    return IsInstance(self) ? self : nullptr;
}

// -1 and -2 name self and other for the target tests that allow it.
int32_t Target(const RValue* v, CInstance* self, CInstance* other)
{
    if (v->Kind() == VALUE_REF)
    {
        const int32_t type = RValue_RefType(v);
        if (type != REFTYPE_INSTANCE && type != REFTYPE_OBJECT)
            Error_Raise("Collision test being called with handle that isn't a tilemap, instance or object %d\n", type);
        return v->v32;
    }
    const int32_t t = RValue_ToInt32(v);
    if (t == -1) return self ? self->m_id : -4;
    if (t == -2) return other && other->m_kind == OBJECT_KIND_CINSTANCE ? other->m_id : -4;
    return t;
}

// What self would meet at (x, y) among the targets of an argument: an array
// (elements in order), a tilemap handle, or an integer target.
struct PlaceHit
{
    bool hit = false;
    bool tilemap = false;
    int32_t value = -1; // the tilemap's handle or the instance's id
};

bool IsTilemap(const RValue* v)
{
    return v->Kind() == VALUE_REF && RValue_RefType(v) == REFTYPE_BACKGROUND;
}

PlaceHit PlaceTarget(CInstance* self, float x, float y, const RValue* v, CInstance* other)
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
        const int32_t t = Target(e, self, other);
        if (t == -4) return r;
        if (CInstance* h = Command_PlaceHit(self, x, y, t, false))
        {
            r.hit = true;
            r.value = h->m_id;
        }
        return r;
    };
    if (v->Kind() != VALUE_ARRAY || !v->pArray) return one(v);
    for (int32_t i = 0, n = RValueArray_Length(v->pArray); i < n; ++i)
        if (PlaceHit r = one(RValueArray_Item(v->pArray, i)); r.hit) return r;
    return {};
}

// Whether the target argument needs the general decoding above.
bool TilemapOrArray(const RValue* v)
{
    return IsTilemap(v) || v->Kind() == VALUE_ARRAY;
}

MOTION_BUILTIN(F_MoveRandom)
{
    CInstance* s = Self(self);
    CRoom* room = Room_GetCurrent();
    if (!s || !room) return;
    const int32_t hsnap = Arg_GetInt32(args, 0), vsnap = Arg_GetInt32(args, 1);
    float xmin = 0, xmax = float(room->m_width), ymin = 0, ymax = float(room->m_height);
    if (Sprite_Exists(s->m_spriteIndex) || Sprite_Exists(s->m_maskIndex))
    {
        s->EnsureBoundingBox(true);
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
        if (hsnap > 0) rx = std::floor(rx / float(hsnap)) * float(hsnap);
        if (vsnap > 0) ry = std::floor(ry / float(vsnap)) * float(vsnap);
        if (Command_PlaceFree(s, rx, ry))
        {
            s->SetPosition(rx, ry);
            return;
        }
    }
}

MOTION_BUILTIN(F_PlaceFree)
{
    CInstance* s = Self(self);
    SetReal(result, s && Command_PlaceFree(s, F(args, 0), F(args, 1)) ? 1 : 0);
}

MOTION_BUILTIN(F_PlaceEmpty)
{
    CInstance* s = Self(self);
    if (s && argc > 2 && TilemapOrArray(&args[2]))
    {
        SetReal(result, PlaceTarget(s, F(args, 0), F(args, 1), &args[2], other).hit ? 0 : 1);
        return;
    }
    const int32_t target = argc > 2 ? Target(&args[2], self, other) : -3;
    SetReal(result, s && !Command_PlaceHit(s, F(args, 0), F(args, 1), target, false) ? 1 : 0);
}

MOTION_BUILTIN(F_PlaceMeeting)
{
    CInstance* s = Self(self);
    if (s && TilemapOrArray(&args[2]))
    {
        SetReal(result, PlaceTarget(s, F(args, 0), F(args, 1), &args[2], other).hit ? 1 : 0);
        return;
    }
    const int32_t target = Target(&args[2], self, other);
    SetReal(result, s && target != -4 && Command_PlaceMeeting(s, F(args, 0), F(args, 1), target) ? 1 : 0);
}

MOTION_BUILTIN(F_MoveSnap)
{
    Command_MoveSnap(self, F(args, 0), F(args, 1));
}

MOTION_BUILTIN(F_MoveTowardsPoint)
{
    if (CInstance* s = Self(self)) Command_MoveTowardsPoint(s, F(args, 0), F(args, 1), F(args, 2));
}

MOTION_BUILTIN(F_MoveContactSolid)
{
    Command_MoveContact(self, F(args, 0), F(args, 1), false);
}

MOTION_BUILTIN(F_MoveContactAll)
{
    Command_MoveContact(self, F(args, 0), F(args, 1), true);
}

MOTION_BUILTIN(F_MoveOutsideSolid)
{
    Command_MoveOutside(self, F(args, 0), F(args, 1), false);
}

MOTION_BUILTIN(F_MoveOutsideAll)
{
    Command_MoveOutside(self, F(args, 0), F(args, 1), true);
}

MOTION_BUILTIN(F_MoveBounceSolid)
{
    Command_MoveBounce(self, Arg_GetBool(args, 0), false);
}

MOTION_BUILTIN(F_MoveBounceAll)
{
    Command_MoveBounce(self, Arg_GetBool(args, 0), true);
}

MOTION_BUILTIN(F_MoveWrap)
{
    CInstance* s = Self(self);
    CRoom* room = Room_GetCurrent();
    if (!s || !room) return;
    const bool hor = Arg_GetBool(args, 0), vert = Arg_GetBool(args, 1);
    const float m = F(args, 2), w = float(room->m_width), h = float(room->m_height);
    float x = s->m_x, y = s->m_y;
    if (hor)
    {
        if (x < -m) x = x + w + 2 * m;
        if (x > w + m) x = x - w - 2 * m;
    }
    if (vert)
    {
        if (y < -m) y = y + h + 2 * m;
        if (y > h + m) y = y - h - 2 * m;
    }
    if (x != s->m_x || y != s->m_y) s->SetPosition(x, y);
}

MOTION_BUILTIN(F_MotionSet)
{
    CInstance* s = Self(self);
    if (!s) return;
    s->SetDirection(F(args, 0));
    s->SetSpeed(F(args, 1));
}

MOTION_BUILTIN(F_MotionAdd)
{
    CInstance* s = Self(self);
    if (!s) return;
    const float d = F(args, 0) * kDegToRad, sp = F(args, 1);
    s->m_hspeed += std::cos(d) * sp;
    s->m_vspeed -= std::sin(d) * sp;
    s->ComputeSpeedFromComponents();
}

MOTION_BUILTIN(F_DistanceToPoint)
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

MOTION_BUILTIN(F_DistanceToObject)
{
    CInstance* s = Self(self);
    if (!s) return;
    const int32_t target = Arg_GetInt32(args, 0);
    float best = 1000000.0f;
    InstanceIterator it;
    InstanceIter_Init(it, target, s, other, false);
    for (KXObjectBase* o = InstanceIter_Get(it); o; InstanceIter_Next(it), o = InstanceIter_Get(it))
    {
        if (o->m_kind != OBJECT_KIND_CINSTANCE) continue;
        auto* b = static_cast<CInstance*>(o);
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
    RValueArray_Resize(hits, n + 1);
    RValue_SetRef(RValueArray_Item(hits, n), hit.value, type);
}

MOTION_BUILTIN(F_MoveAndCollide)
{
    if (!IsInstance(self))
    {
        Error_Raise("Error:: move_and_collide::current self is not an instance");
        return;
    }
    RValueArray* hits = Array_Create();
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, hits);
    const double dx = Arg_GetReal(args, 0), dy = Arg_GetReal(args, 1);
    const RValue* target = &args[2];
    auto given = [&](int32_t i) { return argc > i && args[i].Kind() != VALUE_UNDEFINED; };
    int32_t iterations = 4;
    float xoff = 0, yoff = 0, maxX = -1, maxY = -1;
    if (argc >= 4 && given(3)) iterations = Arg_GetInt32(args, 3);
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
    if (PlaceTarget(s, s->m_x, s->m_y, target, other).hit) return;
    const float x0 = s->m_x, y0 = s->m_y;
    auto clamp = [&](float v, float origin, float max)
    {
        if (max < 0) return v;
        if (v < origin - max) return origin - max;
        return std::min(origin + max, v);
    };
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
    int32_t k = iterations + 1;
    constexpr float kHalfRoot2 = 0.70710677f;
    for (int32_t pass = 0; pass < iterations; ++pass, --k)
    {
        if (remaining <= 0) return;
        const float sz = step > remaining ? remaining : step;
        const float x = s->m_x, y = s->m_y;
        const float cx = clamp(x + ux * sz, x0, maxX), cy = clamp(y + uy * sz, y0, maxY);
        const PlaceHit hit = PlaceTarget(s, cx, cy, target, other);
        if (!hit.hit)
        {
            s->SetPosition(cx, cy);
            remaining -= sz;
            continue;
        }
        AppendHit(hits, hit);
        if (k <= 1) return;
        bool moved = false;
        for (int32_t j = 1; j < k && !moved; ++j)
        {
            const float fj = float(j);
            float cand[2][2];
            int32_t count;
            if (slide)
            {
                cand[0][0] = x + (ux + fj * nx) * kHalfRoot2 * sz;
                cand[0][1] = y + (uy + fj * ny) * kHalfRoot2 * sz;
                count = 1;
            }
            else
            {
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
                remaining -= fj * sz;
                moved = true;
                break;
            }
        }
        if (!moved) return;
    }
}
} // namespace

void Motion_RegisterPlaceBuiltins()
{
    Function_Add("move_random", F_MoveRandom, 2, false);
    Function_Add("place_free", F_PlaceFree, 2, false);
    Function_Add("place_empty", F_PlaceEmpty, 2, false);
    Function_Add("place_meeting", F_PlaceMeeting, 3, false);
}

void Motion_RegisterMoveBuiltins()
{
    Function_Add("move_snap", F_MoveSnap, 2, false);
    Function_Add("move_towards_point", F_MoveTowardsPoint, 3, false);
    Function_Add("move_contact_solid", F_MoveContactSolid, 2, false);
    Function_Add("move_contact_all", F_MoveContactAll, 2, false);
    Function_Add("move_outside_solid", F_MoveOutsideSolid, 2, false);
    Function_Add("move_outside_all", F_MoveOutsideAll, 2, false);
    Function_Add("move_and_collide", F_MoveAndCollide, 5, false);
    Function_Add("move_bounce_solid", F_MoveBounceSolid, 1, false);
    Function_Add("move_bounce_all", F_MoveBounceAll, 1, false);
    Function_Add("move_wrap", F_MoveWrap, 3, false);
    Function_Add("motion_set", F_MotionSet, 2, false);
    Function_Add("motion_add", F_MotionAdd, 2, false);
    Function_Add("distance_to_point", F_DistanceToPoint, 2, false);
    Function_Add("distance_to_object", F_DistanceToObject, 1, false);
}
