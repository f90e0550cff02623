// The collision query built-ins: what lies at a point or in a rectangle, and
// what self would meet at a position, over the collision tree.
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Object/Object.h"
#include "Files/Object/Tilemap_Collision.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Command_Motion.h"
#include "Files/Run/Run_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// The null test comes first, so callers may pass a missing self or other without checking it
// themselves.
bool IsInstance(const CInstance* self)
{
    return self && self->m_kind == OBJECT_KIND_CINSTANCE;
}

// The integer target of a query argument.
int32_t QueryTarget(const RValue* v, const char* name)
{
    // A reference is reduced to its bare number and its type is dropped. Run and WalkLists later
    // tell an instance from an object by the number alone: 100000 and above is an instance id.
    if (v->Kind() == VALUE_REF)
    {
        const int32_t type = RValue_RefType(v);
        if (type != REFTYPE_INSTANCE && type != REFTYPE_OBJECT)
            Error_Raise("%s being called with handle that isn't a tilemap, instance or object %d\n", name, type);
        return v->v32;
    }
    return RValue_ToInt32(v);
}

// The kind must be tested before the reference type, as the type means something only for a
// reference. Tilemaps are split off here because QueryTarget raises an error for a background
// reference.
bool IsTilemap(const RValue* v)
{
    return v->Kind() == VALUE_REF && RValue_RefType(v) == REFTYPE_BACKGROUND;
}

// One target of a query: a tilemap (its handle) or an integer target.
struct Target
{
    // Says how to read value: a tilemap handle goes to the Tilemap_ functions, anything else to
    // the instance search. The two number spaces may overlap, so value must not be read without
    // it.
    bool tilemap;
    int32_t value;
};

// An array names its elements in index order; a tilemap handle a tilemap;
// anything else an integer target.
std::vector<Target> QueryTargets(const RValue* v, const char* name)
{
    // An empty array leaves this empty, so the first-hit forms then find nothing and the list
    // forms count 0.
    std::vector<Target> out;
    auto one = [&](const RValue* e)
    { out.push_back(IsTilemap(e) ? Target{true, e->v32} : Target{false, QueryTarget(e, name)}); };
    // Only one level of array is opened. An element that is itself an array goes through
    // QueryTarget like a plain value.
    if (v->Kind() == VALUE_ARRAY && v->pArray)
        for (int32_t i = 0, n = RValueArray_Length(v->pArray); i < n; ++i)
            one(RValueArray_Item(v->pArray, i));
    else
        one(v);
    return out;
}

// One search: the shape, the filters and the place for its result. The built-ins fill it by
// position, as in {shape, x1, y1, x2, y2, target, precise, exclude, hit}, so reordering the fields
// would silently change every one of those calls.
struct Query
{
    enum Shape
    {
        POINT,
        RECTANGLE,
        ELLIPSE,
        LINE
    } shape;
    // A point uses x1 and y1 only. A rectangle or ellipse has its box here, and a line its two
    // ends, in whatever order the caller gave them.
    float x1, y1, x2, y2;
    int32_t target;
    bool precise;
    // Left out of instance hits, compared by pointer; null leaves nobody out. Tilemap tests do not
    // look at it.
    CInstance* exclude;
    CInstance* hit;
    std::vector<CInstance*>* all = nullptr; // the list forms gather every hit
};

// Tests one candidate, for the list walks and the tree search alike. Returning true means go on to
// the next candidate and false means stop, so a candidate that fails returns true.
bool Visit(CInstance* b, void* context)
{
    auto* q = static_cast<Query*>(context);
    // The cheap filters run before the shape test, which may have to look at the mask. The target
    // is matched here because a tree search offers candidates of any object.
    if (b == q->exclude || !b->IsLive() || !Command_TargetMatches(b, q->target)) return true;
    bool meets = false;
    switch (q->shape)
    {
    case Query::POINT:
        meets = b->CollisionPoint(q->x1, q->y1, q->precise);
        break;
    case Query::RECTANGLE:
        meets = b->CollisionRectangle(q->x1, q->y1, q->x2, q->y2, q->precise);
        break;
    case Query::ELLIPSE:
        meets = b->CollisionEllipse(q->x1, q->y1, q->x2, q->y2, q->precise);
        break;
    case Query::LINE:
        meets = b->CollisionLine(q->x1, q->y1, q->x2, q->y2, q->precise);
        break;
    }
    if (!meets) return true;
    // Set in the list forms too, where it ends up as the last instance met. A non-null hit
    // therefore does not mean that a list search is finished.
    q->hit = b;
    if (q->all)
    {
        q->all->push_back(b);
        return true;
    }
    return false;
}

// Takes its own copy of the query, so a hit reaches the caller only through the return value. The
// vector behind all is shared through its pointer and is filled for the caller.
CInstance* Run(Query q);

// Puts the query's shape to one tilemap and answers only yes or no, since a tilemap counts as a
// single hit however many of its cells are met.
bool TilemapHit(const Query& q, int32_t handle)
{
    switch (q.shape)
    {
    case Query::POINT:
        return Tilemap_PointPlace(q.x1, q.y1, handle, nullptr, q.precise);
    case Query::RECTANGLE:
        return Tilemap_CollisionRect(q.x1, q.y1, q.x2, q.y2, handle, nullptr, q.precise);
    case Query::ELLIPSE:
        return Tilemap_CollisionEllipse(q.x1, q.y1, q.x2, q.y2, handle, nullptr, q.precise);
    case Query::LINE:
        return Tilemap_CollisionLine(q.x1, q.y1, q.x2, q.y2, handle, nullptr, q.precise);
    }
    return false;
}

// The first-hit forms: the first target, in order, that the shape meets.
void RunFirst(RValue& result, Query q, const std::vector<Target>& targets)
{
    // Order of targets beats distance: for [a, b] an instance of a is returned even if one of b
    // lies nearer.
    for (const Target& t : targets)
    {
        if (t.tilemap)
        {
            if (!TilemapHit(q, t.value)) continue;
            SetRef(result, t.value, REFTYPE_BACKGROUND);
            return;
        }
        // q is this function's own copy and is reused, so both fields are set again for each
        // integer target. The 0 that the built-ins pass as target is only a placeholder.
        q.target = t.value;
        q.hit = nullptr;
        if (CInstance* hit = Run(q))
        {
            SetInstance(result, hit);
            return;
        }
    }
    SetInstance(result, nullptr);
}

// A hit of a list form: an instance, or a tilemap's handle.
struct Hit
{
    // A non-null instance marks an instance hit, and tilemap is then -1. When it is null, tilemap
    // holds the handle.
    CInstance* instance;
    int32_t tilemap;
};

// The list forms: every hit appended to the ds_list as a reference, nearest
// to the reference point first when ordered (a tilemap by its element's
// position); the count.
void AppendList(RValue& result, std::vector<Hit>& hits, CDS_List* list, bool ordered, float rx, float ry)
{
    // Unordered hits stay in the order of the targets and, within a target, in the order the
    // search met them.
    if (ordered)
    {
        auto key = [&](const Hit& h)
        {
            // These defaults stand when no tilemap element is found for the handle, so such a hit
            // is ranked as if it lay at (0, 0).
            float x = 0, y = 0;
            if (h.instance)
                x = h.instance->m_x, y = h.instance->m_y;
            else if (CLayerElement* e = Layer_FindElement(Layer_GetTargetRoom(), h.tilemap);
                     e && e->m_type == LAYER_ELEMENT_TILEMAP)
                x = static_cast<CLayerTilemapElement*>(e)->m_x, y = static_cast<CLayerTilemapElement*>(e)->m_y;
            // The squared distance ranks the same as the distance and saves a root: from (0, 0), a
            // hit at (3, 4) gives 25 and comes before one at (6, 0) with 36. Equal keys may come
            // out in either order, as std::sort is not stable.
            return (x - rx) * (x - rx) + (y - ry) * (y - ry);
        };
        std::sort(hits.begin(), hits.end(), [&](const Hit& a, const Hit& b) { return key(a) < key(b); });
    }
    for (const Hit& h : hits)
    {
        RValue ref;
        if (h.instance)
            RValue_SetRef(&ref, h.instance->m_id, REFTYPE_INSTANCE);
        else
            RValue_SetRef(&ref, h.tilemap, REFTYPE_BACKGROUND);
        list->Add(&ref);
    }
    // Counts this query's hits, not the length of the list, which may have held entries before.
    SetReal(result, double(hits.size()));
}

// The -1 only fills the tilemap field; AppendList reads the instance first.
void AppendInstances(std::vector<Hit>& hits, const std::vector<CInstance*>& instances)
{
    for (CInstance* inst : instances)
        hits.push_back({inst, -1});
}

// Gathers the hits of all targets before anything is added, so that ordering works across targets
// and not just within one. Hits are not merged: an instance matched by two targets is listed and
// counted twice.
void RunList(RValue& result, Query q, const std::vector<Target>& targets, int32_t listIndex, bool ordered, float rx,
             float ry)
{
    CDS_List* list = DS_GetList(listIndex);
    // Without a list no search is made, and result is not written.
    if (!list) return;
    std::vector<Hit> hits;
    for (const Target& t : targets)
    {
        if (t.tilemap)
        {
            if (TilemapHit(q, t.value)) hits.push_back({nullptr, t.value});
            continue;
        }
        // Each integer target gets a fresh vector, and q.all is pointed at it before every Run
        // because the vector of the previous pass is gone by then.
        std::vector<CInstance*> found;
        q.all = &found;
        q.target = t.value;
        q.hit = nullptr;
        Run(q);
        AppendInstances(hits, found);
    }
    AppendList(result, hits, list, ordered, rx, ry);
}

// The point, ellipse and position queries walk the lists, so their first
// hit is the first in list order: the room's active list for all, the one
// instance for an id, else the object's list with its descendants'. An
// object's walk is the instance iterator's: an instance changed into the
// object or activated during this step is not in that list until the step's
// lists are brought up to date, yet it is one of the object's instances.
void WalkLists(Query& q)
{
    // Needs a current room, which Run has checked before it calls here.
    if (q.target == -3)
    {
        for (CInstance* b = Room_GetCurrent()->m_active.head; b; b = b->m_pNext)
            if (!Visit(b, &q)) return;
        return;
    }
    if (q.target >= 100000)
    {
        // At most one candidate, so Visit's wish to go on or stop does not matter. Visit still
        // applies the exclusion, live and shape tests.
        if (CInstance* b = Instance_FindById(q.target)) Visit(b, &q);
        return;
    }
    InstanceIterator it;
    InstanceIter_Init(it, q.target, nullptr, nullptr, false);
    // The iterator hands out base pointers, so the kind is checked before the cast to CInstance. A
    // false from Visit ends the walk at the first hit.
    for (KXObjectBase* b; (b = InstanceIter_Get(it)); InstanceIter_Next(it))
        if (b->m_kind == OBJECT_KIND_CINSTANCE && !Visit(static_cast<CInstance*>(b), &q)) return;
}

// Searches for one integer target. Points and ellipses walk the instance lists; rectangles and
// lines use the collision tree, whose order is its own, so their first hit need not be the first
// in list order.
CInstance* Run(Query q)
{
    // -1 and -2 find nothing here. MeetingTargets has to replace them with real ids beforehand
    // where they are to mean self and other.
    if (q.target == -1 || q.target == -2 || q.target == -4 || !Room_GetCurrent()) return nullptr;
    if (q.shape == Query::POINT || q.shape == Query::ELLIPSE)
    {
        WalkLists(q);
        return q.hit;
    }
    // Both calls come before the search, so that the tree is up to date with moved instances when
    // it is read.
    Command_PrepareQuery();
    CollisionTree_FlushMoved();
    RTree* tree = CollisionTree_Get();
    if (!tree) return nullptr;
    if (q.shape == Query::LINE)
        tree->SearchLine(RTreeLine_FromEnds(q.x1, q.y1, q.x2, q.y2), Visit, &q);
    else
        tree->Search({std::min(q.x1, q.x2), std::min(q.y1, q.y2), std::max(q.x1, q.x2), std::max(q.y1, q.y2)}, Visit,
                     &q);
    // Managed instances of a rollback game stay out of the tree: each is
    // tested on its own (the shape tests reject by box first).
    if (Run_IsRollbackGame() && (!q.hit || q.all))
        for (CInstance* b = Room_GetCurrent()->m_active.head; b; b = b->m_pNext)
            if ((b->m_instanceFlags & INST_MANAGED) && !Visit(b, &q)) break;
    return q.hit;
}

// -1 and -2 name self and other in the meeting tests.
std::vector<Target> MeetingTargets(const RValue* v, CInstance* self, CInstance* other, const char* name)
{
    std::vector<Target> targets = QueryTargets(v, name);
    for (Target& t : targets)
    {
        if (t.tilemap) continue;
        // Without a usable self or other the target becomes -4, which Run refuses, so it counts as
        // a miss and raises no error. Tilemap handles are skipped above since their numbers have
        // no such meanings.
        if (t.value == -1) t.value = IsInstance(self) ? self->m_id : -4;
        else if (t.value == -2) t.value = IsInstance(other) ? other->m_id : -4;
    }
    return targets;
}

// Stands in for the function name in QueryTarget's error for the circle, ellipse and
// instance_place built-ins.
constexpr const char* kCollisionTest = "Collision test";

BUILTIN(F_CollisionPoint)
{
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const auto targets = QueryTargets(&args[2], "collision_point");
    const bool prec = Arg_GetBool(args, 3), notme = Arg_GetBool(args, 4);
    // A point is passed as a box of no size, both corners being (x, y). RunFirst replaces the
    // target 0 by each target in turn.
    RunFirst(result, {Query::POINT, x, y, x, y, 0, prec, notme ? self : nullptr, nullptr}, targets);
}

BUILTIN(F_CollisionRectangle)
{
    const float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1), x2 = Arg_GetFloat(args, 2),
                y2 = Arg_GetFloat(args, 3);
    const auto targets = QueryTargets(&args[4], "collision_rectangle");
    const bool prec = Arg_GetBool(args, 5), notme = Arg_GetBool(args, 6);
    RunFirst(result, {Query::RECTANGLE, x1, y1, x2, y2, 0, prec, notme ? self : nullptr, nullptr}, targets);
}

BUILTIN(F_CollisionCircle)
{
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1), r = Arg_GetFloat(args, 2);
    const auto targets = QueryTargets(&args[3], kCollisionTest);
    const bool prec = Arg_GetBool(args, 4), notme = Arg_GetBool(args, 5);
    // A circle is the ellipse in its bounding square: x = 50, y = 20, r = 10 gives the box 40, 10
    // to 60, 30.
    RunFirst(result, {Query::ELLIPSE, x - r, y - r, x + r, y + r, 0, prec, notme ? self : nullptr, nullptr}, targets);
}

BUILTIN(F_CollisionEllipse)
{
    const float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1), x2 = Arg_GetFloat(args, 2),
                y2 = Arg_GetFloat(args, 3);
    const auto targets = QueryTargets(&args[4], kCollisionTest);
    const bool prec = Arg_GetBool(args, 5), notme = Arg_GetBool(args, 6);
    RunFirst(result, {Query::ELLIPSE, x1, y1, x2, y2, 0, prec, notme ? self : nullptr, nullptr}, targets);
}

BUILTIN(F_CollisionLine)
{
    const float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1), x2 = Arg_GetFloat(args, 2),
                y2 = Arg_GetFloat(args, 3);
    const auto targets = QueryTargets(&args[4], "collision_line");
    const bool prec = Arg_GetBool(args, 5), notme = Arg_GetBool(args, 6);
    RunFirst(result, {Query::LINE, x1, y1, x2, y2, 0, prec, notme ? self : nullptr, nullptr}, targets);
}

BUILTIN(F_CollisionPointList)
{
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const auto targets = QueryTargets(&args[2], "collision_point_list");
    const bool prec = Arg_GetBool(args, 3), notme = Arg_GetBool(args, 4);
    RunList(result, {Query::POINT, x, y, x, y, 0, prec, notme ? self : nullptr, nullptr}, targets,
            Arg_GetInt32(args, 5), Arg_GetBool(args, 6), x, y);
}

BUILTIN(F_CollisionRectangleList)
{
    const float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1), x2 = Arg_GetFloat(args, 2),
                y2 = Arg_GetFloat(args, 3);
    const auto targets = QueryTargets(&args[4], "collision_rectangle_list");
    const bool prec = Arg_GetBool(args, 5), notme = Arg_GetBool(args, 6);
    // Hits are ordered from the centre of the box: corners (0, 0) and (20, 10) measure from (10,
    // 5).
    RunList(result, {Query::RECTANGLE, x1, y1, x2, y2, 0, prec, notme ? self : nullptr, nullptr}, targets,
            Arg_GetInt32(args, 7), Arg_GetBool(args, 8), (x1 + x2) / 2, (y1 + y2) / 2);
}

BUILTIN(F_CollisionCircleList)
{
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1), r = Arg_GetFloat(args, 2);
    const auto targets = QueryTargets(&args[3], kCollisionTest);
    const bool prec = Arg_GetBool(args, 4), notme = Arg_GetBool(args, 5);
    RunList(result, {Query::ELLIPSE, x - r, y - r, x + r, y + r, 0, prec, notme ? self : nullptr, nullptr}, targets,
            Arg_GetInt32(args, 6), Arg_GetBool(args, 7), x, y);
}

BUILTIN(F_CollisionEllipseList)
{
    const float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1), x2 = Arg_GetFloat(args, 2),
                y2 = Arg_GetFloat(args, 3);
    const auto targets = QueryTargets(&args[4], kCollisionTest);
    const bool prec = Arg_GetBool(args, 5), notme = Arg_GetBool(args, 6);
    RunList(result, {Query::ELLIPSE, x1, y1, x2, y2, 0, prec, notme ? self : nullptr, nullptr}, targets,
            Arg_GetInt32(args, 7), Arg_GetBool(args, 8), (x1 + x2) / 2, (y1 + y2) / 2);
}

BUILTIN(F_CollisionLineList)
{
    const float x1 = Arg_GetFloat(args, 0), y1 = Arg_GetFloat(args, 1), x2 = Arg_GetFloat(args, 2),
                y2 = Arg_GetFloat(args, 3);
    const auto targets = QueryTargets(&args[4], "collision_line_list");
    const bool prec = Arg_GetBool(args, 5), notme = Arg_GetBool(args, 6);
    // Ordered from the line's first end, by the hits' own positions and not by where the line
    // crosses them.
    RunList(result, {Query::LINE, x1, y1, x2, y2, 0, prec, notme ? self : nullptr, nullptr}, targets,
            Arg_GetInt32(args, 7), Arg_GetBool(args, 8), x1, y1);
}

BUILTIN(F_InstancePositionList)
{
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const auto targets = QueryTargets(&args[2], "instance_position_list");
    // There is no notme argument, so exclude is null and self can be among the hits. The test is
    // precise.
    RunList(result, {Query::POINT, x, y, x, y, 0, true, nullptr, nullptr}, targets, Arg_GetInt32(args, 3),
            Arg_GetBool(args, 4), x, y);
}

BUILTIN(F_InstancePosition)
{
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const auto targets = QueryTargets(&args[2], "instance_position");
    RunFirst(result, {Query::POINT, x, y, x, y, 0, true, nullptr, nullptr}, targets);
}

BUILTIN(F_InstancePlace)
{
    // The test places self at x, y, so unlike the point and shape queries it cannot run without an
    // instance.
    if (!IsInstance(self))
    {
        Error_Raise("current self is not an instance");
        return;
    }
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    for (const Target& t : QueryTargets(&args[2], kCollisionTest))
    {
        if (t.tilemap)
        {
            if (!Tilemap_InstancePlace(self, x, y, t.value, nullptr, true)) continue;
            SetRef(result, t.value, REFTYPE_BACKGROUND);
            return;
        }
        // self and other are passed over as targets here, while position_meeting resolves them to
        // ids.
        if (t.value == -1 || t.value == -2) continue;
        if (CInstance* hit = Command_PlaceHit(self, x, y, t.value, false))
        {
            SetInstance(result, hit);
            return;
        }
    }
    SetInstance(result, nullptr);
}

BUILTIN(F_InstancePlaceList)
{
    if (!IsInstance(self))
    {
        Error_Raise("current self is not an instance");
        return;
    }
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const auto targets = QueryTargets(&args[2], "instance_place_list");
    CDS_List* list = DS_GetList(Arg_GetInt32(args, 3));
    // The list is looked up before any testing; without one, result is not written.
    if (!list) return;
    const bool ordered = Arg_GetBool(args, 4);
    std::vector<Hit> hits;
    for (const Target& t : targets)
    {
        if (t.tilemap)
        {
            if (Tilemap_InstancePlace(self, x, y, t.value, nullptr, true)) hits.push_back({nullptr, t.value});
            continue;
        }
        std::vector<CInstance*> found;
        if (t.value != -1 && t.value != -2) Command_PlaceHits(self, x, y, t.value, found);
        AppendInstances(hits, found);
    }
    // Distances are measured from the tested position, not from where self stands now.
    AppendList(result, hits, list, ordered, x, y);
}

BUILTIN(F_PositionEmpty)
{
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    // Target -3 takes in every live instance, self included. Tilemaps are not tested, so a spot
    // covered only by a tilemap still gives 1.
    SetReal(result, Run({Query::POINT, x, y, x, y, -3, true, nullptr, nullptr}) ? 0 : 1);
}

BUILTIN(F_PositionMeeting)
{
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const auto targets = MeetingTargets(&args[2], self, other, "position_meeting");
    RValue found;
    RunFirst(found, {Query::POINT, x, y, x, y, 0, true, nullptr, nullptr}, targets);
    // RunFirst's answer for no hit reads as the real number -4; a hit is a reference, to an
    // instance or a tilemap. The kind is tested before val is read.
    const bool hit = !(found.Kind() == VALUE_REAL && found.val == -4);
    RValue_Free(&found);
    SetReal(result, hit ? 1 : 0);
}
BUILTIN(F_PlaceSnapped)
{
    if (!IsInstance(self))
    {
        Error_Raise("current self is not an instance");
        return;
    }
    const double hsnap = Arg_GetReal(args, 0), vsnap = Arg_GetReal(args, 1);
    // Distance to the nearest multiple of snap, with 0.001 of slack for rounding: 33 with snap 16
    // is nearest to 32 and off by 1, while 32.0005 passes. A snap of 0 or less leaves that axis
    // unchecked.
    auto off = [](double v, double snap) { return snap > 0 && std::fabs(v - std::nearbyint(v / snap) * snap) >= 0.001; };
    SetReal(result, off(self->m_x, hsnap) || off(self->m_y, vsnap) ? 0 : 1);
}

// The live instances of the room's active list whose mask contains the point.
std::vector<CInstance*> AtPoint(float x, float y)
{
    // The matches are copied out before a caller acts on them, since destroying or changing an
    // instance may alter the list being walked.
    std::vector<CInstance*> out;
    if (CRoom* room = Room_GetCurrent())
        for (CInstance* inst = room->m_active.head; inst; inst = inst->m_pNext)
            if (inst->IsLive() && inst->CollisionPoint(x, y, true)) out.push_back(inst);
    return out;
}

BUILTIN(F_PositionDestroy)
{
    // The flag is read just before each destroy, as the events of one destroyed instance may
    // already have started the destruction of a later one.
    for (CInstance* inst : AtPoint(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1)))
        if (!(inst->m_instanceFlags & INST_DESTROY_STARTED)) Command_InstanceDestroy(inst);
}

BUILTIN(F_PositionChange)
{
    const float x = Arg_GetFloat(args, 0), y = Arg_GetFloat(args, 1);
    const int32_t object = Arg_GetInt32(args, 2);
    const bool events = Arg_GetBool(args, 3);
    // Refused whether or not anything lies at the point.
    if (!Object_Exists(uint32_t(object)))
    {
        Error_Raise("Asking to change into non-existing object: %d", object);
        return;
    }
    for (CInstance* inst : AtPoint(x, y))
        Command_InstanceChange(inst, object, events);
}
} // namespace

// Each row gives the script name, the function and its argument count. The count must cover the
// highest index the function reads: collision_rectangle_list reads args[8] and so has 9.
const BuiltinFunctionEntry kShapeBuiltins[] = {
    {"collision_point", F_CollisionPoint, 5},
    {"collision_point_list", F_CollisionPointList, 7},
    {"collision_rectangle", F_CollisionRectangle, 7},
    {"collision_rectangle_list", F_CollisionRectangleList, 9},
    {"collision_circle", F_CollisionCircle, 6},
    {"collision_circle_list", F_CollisionCircleList, 8},
    {"collision_ellipse", F_CollisionEllipse, 7},
    {"collision_ellipse_list", F_CollisionEllipseList, 9},
    {"collision_line", F_CollisionLine, 7},
    {"collision_line_list", F_CollisionLineList, 9},
};

void Collision_RegisterShapeBuiltins()
{
    Function_AddTable(kShapeBuiltins);
}

const BuiltinFunctionEntry kPositionBuiltins[] = {
    {"instance_position", F_InstancePosition, 3},
    {"instance_position_list", F_InstancePositionList, 5},
};

void Collision_RegisterPositionBuiltins()
{
    Function_AddTable(kPositionBuiltins);
}

const BuiltinFunctionEntry kPlaceBuiltins[] = {
    {"instance_place", F_InstancePlace, 3},
    {"instance_place_list", F_InstancePlaceList, 5},
};

void Collision_RegisterPlaceBuiltins()
{
    Function_AddTable(kPlaceBuiltins);
}

const BuiltinFunctionEntry kMeetingBuiltins[] = {
    {"position_empty", F_PositionEmpty, 2},
    {"position_meeting", F_PositionMeeting, 3},
    {"position_destroy", F_PositionDestroy, 2},
    {"position_change", F_PositionChange, 4},
};

void Collision_RegisterMeetingBuiltins()
{
    Function_AddTable(kMeetingBuiltins);
}

const BuiltinFunctionEntry kSnappedBuiltins[] = {
    {"place_snapped", F_PlaceSnapped, 2},
};

void Collision_RegisterSnappedBuiltin()
{
    Function_AddTable(kSnappedBuiltins, false);
}
