/*
 * Tells whether an instance could stand at a place, and moves it by asking that repeatedly. Each
 * probe puts self there for a moment, searches the collision tree with its box, filters the
 * candidates through one visitor and puts self back. The contact, outside and bounce moves build
 * on these probes; their all flag makes every instance an obstacle when true and just solid ones
 * when false.
 */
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
#include "Libs/NumberText.h"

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

void Command_RequireInstance(CInstance* self, const char* message)
{
    if (!self || self->m_kind != OBJECT_KIND_CINSTANCE) Error_Raise("%s", message);
}

bool Command_IsInstance(CInstance* self)
{
    return self && self->m_kind == OBJECT_KIND_CINSTANCE;
}

// -3 matches every instance, 100000 and up a single instance id, and 0 to 99999 an object index: 7
// matches object 7 and objects that have 7 as an ancestor. Other negative values match nothing.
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

// True lets the search go on, false ends it. The single form stops at its first hit; the list form
// collects every hit, so hit ends up as the last one found.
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


bool FreeAt(CInstance* self, float x, float y, bool all)
{
    return all ? Command_PlaceEmpty(self, x, y) : Command_PlaceFree(self, x, y);
}

// Zero or less means 1000 steps. Otherwise the distance is rounded, by default with halves going
// to the even number: 2.5 gives 2 steps and 0.4 gives none.
int32_t Steps(float maxDistance)
{
    return maxDistance > 0 ? NumberText_TruncInt32(std::nearbyint(maxDistance)) : 1000;
}
} // namespace

// Rebuilds only when the flag is off or there is no tree, so a run of probes can share one tree.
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
    // Taken before self is moved and undone by its destructor on return, so self gets its place,
    // box and flags back whatever the search finds.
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

// Takes steps of length one and stops at the last free place; an instance that already overlaps an
// obstacle does not move. y grows downwards, hence the minus: direction 90 gives dx about 0 and dy
// -1.
void Command_MoveContact(CInstance* self, float direction, float maxDistance, bool all)
{
    Command_RequireInstance(self, "current self is not an instance");
    if (!Command_IsInstance(self)) return;
    const int32_t steps = Steps(maxDistance);
    const float dx = std::cos(direction * kDegToRad), dy = -std::sin(direction * kDegToRad);
    if (!FreeAt(self, self->m_x, self->m_y, all)) return;
    for (int32_t i = 0; i < steps; ++i)
    {
        if (!FreeAt(self, self->m_x + dx, self->m_y + dy, all)) return;
        self->SetPosition(self->m_x + dx, self->m_y + dy);
    }
}

// Steps first and tests afterwards, so it ends on the first free place. If no step frees it, self
// stays where the last one left it.
void Command_MoveOutside(CInstance* self, float direction, float maxDistance, bool all)
{
    Command_RequireInstance(self, "current self is not an instance");
    if (!Command_IsInstance(self)) return;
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
    Command_RequireInstance(self, "current self is not an instance");
    if (!Command_IsInstance(self)) return;
    bool collided = false;
    // An overlap at the start puts self back at its previous position and already counts as a
    // collision.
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
        // From the rounded direction a turns down and b up by 10 degrees a try, until each finds a
        // free place or 35 tries are used. Heading 300 onto a flat floor, a may stop at 180 and b
        // at 360: 180 + 360 + 180 - 300 = 420, which is 60, the mirrored direction.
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
        // Reached when both first tries were free and there was no overlap. After an overlap the
        // same tries give d0 + 180, straight back.
        if (!collided) return;
        self->SetDirection(a + b + 180 - d0);
        return;
    }
    // Each axis is tried alone, then both together for a corner that only the diagonal hits. With
    // speeds 4 and 3 and just x + 4 blocked, the horizontal speed becomes -4.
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

// The offset to the point first serves as the speed, which fixes the direction; SetSpeed then
// adjusts the length. An offset of 30 and 40 has length 50.
void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed)
{
    self->SetHSpeed(x - self->m_x);
    self->SetVSpeed(y - self->m_y);
    if (self->m_speed != speed) self->SetSpeed(speed);
}

// Rounds to the nearest multiple: x 37 with hsnap 16 is 2.3125, rounded to 2, giving 32. A snap of
// zero or less leaves that axis alone, which also avoids dividing by zero.
void Command_MoveSnap(CInstance* self, float hsnap, float vsnap)
{
    Command_RequireInstance(self, "current self is not an instance");
    if (!Command_IsInstance(self)) return;
    float x = self->m_x, y = self->m_y;
    if (hsnap > 0) x = std::nearbyint(x / hsnap) * hsnap;
    if (vsnap > 0) y = std::nearbyint(y / vsnap) * vsnap;
    self->SetPosition(x, y);
}
