/*
 * Finds touching instances each step and runs their collision events, using an R-tree of bounding
 * boxes to avoid testing each pair. Moves and changes put instances on two intrusive lists: the
 * moved list is flushed first, to bring boxes up to date, and then the candidates are searched
 * against the tree. Pairs are gathered in g_Pairs before one is handled, because events may change
 * the tree and the lists. INST_IN_TREE on an instance records that it has an entry, and removal
 * needs the box it was inserted with. In a rollback game, managed instances stay out of the tree
 * and are paired by brute force after the tree's pairs.
 */
#include "Files/Object/CollisionTree.h"
#include "Files/Run/Run_Main.h"

#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Path/Path_Init.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>

bool g_CollisionWholeRoom = false;

namespace
{
float Area(const RTreeRect& r)
{
    return (r.maxX - r.minX) * (r.maxY - r.minY);
}

RTreeRect Union(const RTreeRect& a, const RTreeRect& b)
{
    return {std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX), std::max(a.maxY, b.maxY)};
}

// Edges are inclusive, so boxes spanning 0..10 and 10..20 overlap.
bool Overlap(const RTreeRect& a, const RTreeRect& b)
{
    return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
}
} // namespace

// Reads the first branch unconditionally, so the node must hold at least one entry; RootCover
// tests for the empty root itself.
RTreeRect RTree_Cover(const RTree::Node* node)
{
    RTreeRect r = node->branches[0].rect;
    for (int32_t i = 1; i < node->count; ++i)
        r = Union(r, node->branches[i].rect);
    return r;
}

// Starting m_nextInBlock at the block size makes the first AllocNode open a block, as m_blocks is
// still empty.
RTree::RTree(int32_t nodesPerBlock) : m_nodesPerBlock(nodesPerBlock), m_nextInBlock(nodesPerBlock)
{
    m_root = AllocNode();
    m_root->level = 0;
}

RTree::~RTree()
{
    for (Node* block : m_blocks)
        delete[] block;
}

// Reuses freed nodes first, then takes the next slot of the newest block. Blocks are never
// resized, so node pointers stay valid until the tree is destroyed. The branches are left unset:
// only those below count may be read, and the caller must set the level.
RTree::Node* RTree::AllocNode()
{
    Node* n;
    if (!m_free.empty())
    {
        n = m_free.back();
        m_free.pop_back();
    }
    else
    {
        if (m_nextInBlock >= m_nodesPerBlock)
        {
            m_blocks.push_back(new Node[size_t(m_nodesPerBlock)]);
            m_nextInBlock = 0;
        }
        n = &m_blocks.back()[m_nextInBlock++];
    }
    n->count = 0;
    n->level = -1;
    return n;
}

void RTree::FreeNode(Node* node)
{
    m_free.push_back(node);
}

// An empty tree yields a zero rectangle at the origin, which can't be told from a real point
// there.
RTreeRect RTree::RootCover() const
{
    if (m_root->count == 0) return {0, 0, 0, 0};
    return RTree_Cover(m_root);
}

void RTree::Insert(const RTreeRect& rect, CInstance* data)
{
    InsertAtLevel(Branch{rect, nullptr, data}, 0);
}

// Levels count up from the leaves, so level 0 takes instances and a higher level takes a subtree
// whose root is one level lower. When the root itself splits, a new root is put above both halves;
// the tree grows only at the top, which keeps its leaves at equal depth.
void RTree::InsertAtLevel(const Branch& branch, int32_t level)
{
    Node* split = nullptr;
    if (InsertRec(branch, m_root, &split, level))
    {
        Node* root = AllocNode();
        root->level = m_root->level + 1;
        Branch a{RTree_Cover(m_root), m_root, nullptr};
        Branch b{RTree_Cover(split), split, nullptr};
        AddBranch(a, root, nullptr);
        AddBranch(b, root, nullptr);
        m_root = root;
    }
}

// Returns true when this node was split, with the new sibling in *split for the caller to link in.
// On false, the caller only has to widen the rectangle it holds for this node.
bool RTree::InsertRec(const Branch& branch, Node* node, Node** split, int32_t level)
{
    if (node->level > level)
    {
        // The branch needing the least enlargement; ties go to the smaller area.
        int32_t best = 0;
        float bestGrowth = 0, bestArea = 0;
        for (int32_t i = 0; i < node->count; ++i)
        {
            const float area = Area(node->branches[i].rect);
            const float growth = Area(Union(branch.rect, node->branches[i].rect)) - area;
            if (i == 0 || growth < bestGrowth || (growth == bestGrowth && area < bestArea))
            {
                best = i;
                bestGrowth = growth;
                bestArea = area;
            }
        }
        Node* childSplit = nullptr;
        Branch& chosen = node->branches[best];
        if (!InsertRec(branch, chosen.child, &childSplit, level))
        {
            chosen.rect = Union(branch.rect, chosen.rect);
            return false;
        }
        // After a split the child holds only part of its entries, so its rectangle is computed
        // afresh, as widening would leave it too large. This must precede AddBranch, which may
        // redistribute this node's branches and leave the reference on another entry.
        chosen.rect = RTree_Cover(chosen.child);
        return AddBranch(Branch{RTree_Cover(childSplit), childSplit, nullptr}, node, split);
    }
    return AddBranch(branch, node, split);
}

// split may be null only where the node is sure to have room, as for a new root or the two halves
// of a split.
bool RTree::AddBranch(const Branch& branch, Node* node, Node** split)
{
    if (node->count < kMaxEntries)
    {
        node->branches[node->count++] = branch;
        return false;
    }
    SplitNode(node, branch, split);
    return true;
}

// Quadratic split of the 6 entries plus the extra one. They are copied out first because node is
// emptied and reused as one half, while a new node takes the other.
void RTree::SplitNode(Node* node, const Branch& extra, Node** split)
{
    constexpr int32_t kTotal = kMaxEntries + 1;
    Branch all[kTotal];
    for (int32_t i = 0; i < kMaxEntries; ++i)
        all[i] = node->branches[i];
    all[kMaxEntries] = extra;
    const int32_t level = node->level;
    node->count = 0;

    // Seeds: the pair that would waste the most area together.
    int32_t seed0 = 0, seed1 = 1;
    // Overlapping boxes give negative waste, so the first flag is what lets the first pair set the
    // mark. Two 1 x 1 boxes at x 0..1 and 9..10 in one row have a union of area 10 and waste 10 -
    // 1 - 1 = 8.
    float worst = 0;
    bool first = true;
    for (int32_t i = 0; i < kTotal - 1; ++i)
        for (int32_t j = i + 1; j < kTotal; ++j)
        {
            const float waste = Area(Union(all[i].rect, all[j].rect)) - Area(all[i].rect) - Area(all[j].rect);
            if (first || waste > worst)
            {
                worst = waste;
                seed0 = i;
                seed1 = j;
                first = false;
            }
        }

    int32_t group[kTotal];
    std::fill(group, group + kTotal, -1);
    int32_t count[2] = {0, 0};
    RTreeRect cover[2];
    float area[2];
    int32_t assigned = 0;
    auto classify = [&](int32_t i, int32_t g)
    {
        group[i] = g;
        cover[g] = count[g] == 0 ? all[i].rect : Union(cover[g], all[i].rect);
        area[g] = Area(cover[g]);
        ++count[g];
        ++assigned;
    };
    classify(seed0, 0);
    classify(seed1, 1);
    // With 7 entries and a minimum of 2, a group may take 5 at most. Once one has 5, the loop ends
    // and the rest go to the other, so neither half is underfull or beyond a node's capacity.
    constexpr int32_t kLimit = kTotal - kMinEntries;
    while (assigned < kTotal && count[0] < kLimit && count[1] < kLimit)
    {
        // Each round places the entry with the strongest preference, meaning the largest
        // difference in growth between the groups. If an entry would enlarge group 0 by 10 and
        // group 1 by 50, d is 40 and it prefers group 0. Starting at -1 lets an entry with no
        // preference (0) be chosen too.
        float biggest = -1;
        int32_t chosen = -1, chosenGroup = 0;
        for (int32_t i = 0; i < kTotal; ++i)
        {
            if (group[i] >= 0) continue;
            const float g0 = Area(Union(cover[0], all[i].rect)) - area[0];
            const float g1 = Area(Union(cover[1], all[i].rect)) - area[1];
            const float d = g1 - g0;
            const int32_t g = d >= 0 ? 0 : 1;
            const float ad = std::fabs(d);
            if (ad > biggest || (ad == biggest && count[g] < count[chosenGroup]))
            {
                biggest = ad;
                chosen = i;
                chosenGroup = g;
            }
        }
        classify(chosen, chosenGroup);
    }
    if (assigned < kTotal)
    {
        const int32_t g = count[0] >= kLimit ? 1 : 0;
        for (int32_t i = 0; i < kTotal; ++i)
            if (group[i] < 0) classify(i, g);
    }

    Node* other = AllocNode();
    node->level = level;
    other->level = level;
    for (int32_t i = 0; i < kTotal; ++i)
        AddBranch(all[i], group[i] == 0 ? node : other, nullptr);
    *split = other;
}

// Nodes left with too few entries are detached during the descent and their branches inserted
// again at the level they came from, so a subtree stays whole. Each node is freed only after its
// loop: InsertAtLevel may allocate, and would otherwise be handed the node still being read.
bool RTree::Remove(const RTreeRect& rect, CInstance* data)
{
    std::vector<Node*> reinsert;
    if (RemoveRec(rect, data, m_root, reinsert)) return true;
    for (Node* n : reinsert)
    {
        for (int32_t i = 0; i < n->count; ++i)
            InsertAtLevel(n->branches[i], n->level);
        FreeNode(n);
    }
    // A root with a single child adds a level for nothing, so the child becomes the root.
    if (m_root->count == 1 && m_root->level > 0)
    {
        Node* old = m_root;
        m_root = old->branches[0].child;
        FreeNode(old);
    }
    return false;
}

// Returns true when nothing was found, which lets the caller go on to the next overlapping branch.
// The rectangle only steers the descent; at the leaf the instance pointer alone decides, and the
// first match is removed.
bool RTree::RemoveRec(const RTreeRect& rect, CInstance* data, Node* node, std::vector<Node*>& reinsert)
{
    if (node->level > 0)
    {
        for (int32_t i = 0; i < node->count; ++i)
        {
            Branch& b = node->branches[i];
            if (!Overlap(rect, b.rect) || RemoveRec(rect, data, b.child, reinsert)) continue;
            if (b.child->count >= kMinEntries)
                b.rect = RTree_Cover(b.child);
            else
            {
                reinsert.push_back(b.child);
                // The last branch fills the gap, so order within a node is not kept. That is
                // harmless here, as the loop returns straight after.
                node->branches[i] = node->branches[--node->count];
            }
            return false;
        }
        return true;
    }
    for (int32_t i = 0; i < node->count; ++i)
        if (node->branches[i].data == data)
        {
            node->branches[i] = node->branches[--node->count];
            return false;
        }
    return true;
}

int32_t RTree::Search(const RTreeRect& rect, Visitor visitor, void* context) const
{
    bool stop = false;
    auto overlaps = [](const void* shape, const RTreeRect& box)
    { return Overlap(*static_cast<const RTreeRect*>(shape), box); };
    return SearchRec(m_root, overlaps, &rect, visitor, context, &stop);
}

int32_t RTree::SearchLine(const RTreeLine& line, Visitor visitor, void* context) const
{
    bool stop = false;
    auto crosses = [](const void* shape, const RTreeRect& box)
    { return Collision_LineOverlapsBox(*static_cast<const RTreeLine*>(shape), box); };
    return SearchRec(m_root, crosses, &line, visitor, context, &stop);
}

// Shared walk of both searches; meets is applied to inner nodes and leaf entries alike. The entry
// at which the visitor returns false is still counted, and *stop then ends the loops at each level
// above. The visitor must not insert or remove, since the walk holds node pointers and indices.
int32_t RTree::SearchRec(const Node* node, ShapeTest meets, const void* shape, Visitor visitor, void* context,
                         bool* stop) const
{
    int32_t hits = 0;
    for (int32_t i = 0; i < node->count && !*stop; ++i)
    {
        const Branch& b = node->branches[i];
        if (!meets(shape, b.rect)) continue;
        if (node->level > 0)
            hits += SearchRec(b.child, meets, shape, visitor, context, stop);
        else
        {
            ++hits;
            if (!visitor(b.data, context)) *stop = true;
        }
    }
    return hits;
}

// Swaps the ends when needed to keep the width non-negative: (10, 0) to (4, 6) becomes x 4, y 6,
// width 6, height -6.
RTreeLine RTreeLine_FromEnds(float x1, float y1, float x2, float y2)
{
    if (x2 < x1) return {x2, y2, x1 - x2, y1 - y2};
    return {x1, y1, x2 - x1, y2 - y1};
}

// The box counts as [min x, max x + 1] x [min y, max y + 1], as an instance's
// pixels cover it.
bool Collision_LineOverlapsBox(const RTreeLine& line, const RTreeRect& box)
{
    const float right = box.maxX + 1, bottom = box.maxY + 1;
    const float y0 = line.y, y1 = line.y + line.height;
    if (line.x >= right || box.minX > line.x + line.width || std::min(y0, y1) >= bottom ||
        box.minY > std::max(y0, y1))
        return false;
    // Clip to the box's columns; a vertical line needs no clipping.
    float a = y0, b = y1;
    if (line.width > 0)
    {
        const float slope = line.height / line.width;
        if (box.minX > line.x) a = line.y + (box.minX - line.x) * slope;
        if (line.x + line.width > box.maxX) b = line.y + (box.maxX - line.x) * slope;
    }
    // The line's bounds may overlap the box while the line itself passes by. From (0, 0) to (10,
    // 10) against x 4..6, y 0..2, the clipped ends lie at y 4 and 6, both past the bottom at 3, so
    // it misses.
    return !((a < box.minY && b < box.minY) || (a >= bottom && b >= bottom));
}

// ---------------------------------------------------------------------------
// The engine's tree and its lists.

namespace
{
RTree* g_Tree = nullptr;

// A doubly linked list threaded through a link member of the instances, so adding and removing
// need no allocation or search. The link's owner names the list it is in: Remove ignores an
// instance that isn't in this list, and PushHead moves one already present to the front, so there
// are no duplicates.
struct IntrusiveList
{
    CInstance* head = nullptr;
    InstanceListLink CInstance::*link;

    void Remove(CInstance* inst)
    {
        InstanceListLink& l = inst->*link;
        if (l.owner != this) return;
        if (l.prev)
            (l.prev->*link).next = l.next;
        else
            head = l.next;
        if (l.next) (l.next->*link).prev = l.prev;
        l = {nullptr, nullptr, nullptr};
    }
    void PushHead(CInstance* inst)
    {
        Remove(inst);
        InstanceListLink& l = inst->*link;
        l = {head, nullptr, this};
        if (head) (head->*link).prev = inst;
        head = inst;
    }
    CInstance* PopHead()
    {
        CInstance* h = head;
        if (h) Remove(h);
        return h;
    }
    // Pops one by one instead of dropping the head, so that each instance's link is reset as well.
    void Clear()
    {
        while (PopHead())
        {
        }
    }
};
IntrusiveList g_Moved{nullptr, &CInstance::m_movedLink};
IntrusiveList g_Candidates{nullptr, &CInstance::m_candidateLink};

struct Pair
{
    CInstance *a, *b;
};
std::vector<Pair> g_Pairs;
uint32_t g_PassNumber = 0;

RTree* EnsureTree()
{
    if (!g_Tree) g_Tree = new RTree(1024);
    return g_Tree;
}

uint32_t ObjFlags(const CInstance* inst)
{
    return inst->m_pObject ? inst->m_pObject->m_flags : 0;
}

bool Interested(const CInstance* inst)
{
    return (ObjFlags(inst) & (OBJ_COLLISION_EVENTS | OBJ_COLLISION_INTEREST)) || (inst->m_instanceFlags & INST_SOLID);
}

void ClearCollisionInterest()
{
    for (int32_t index : Object_TableOrder())
        if (CObjectDef* def = Object_FindByIndex(index)) def->m_flags &= ~OBJ_COLLISION_INTEREST;
}

RTreeRect Normalise(float l, float t, float r, float b)
{
    return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

// If the entry isn't found under the given box, a second try with the root's cover meets every
// branch and so finds it by pointer at the cost of a full walk. A null tree is ignored, so
// instances can still be removed after CollisionTree_Destroy.
void RemoveFromTree(CInstance* inst, const RTreeRect& rect)
{
    if (g_Tree && g_Tree->Remove(rect, inst)) g_Tree->Remove(g_Tree->RootCover(), inst);
}
} // namespace

RTree* CollisionTree_Get()
{
    return g_Tree;
}

RTreeRect CollisionTree_InstanceRect(const CInstance* inst)
{
    return Normalise(inst->m_bboxLeft, inst->m_bboxTop, inst->m_bboxRight, inst->m_bboxBottom);
}

// Does not insert by itself; entries are made in CollisionTree_Update.
void CollisionTree_Add(CInstance* inst)
{
    EnsureTree();
    inst->ComputeBoundingBox(true);
    if (ObjFlags(inst) & OBJ_COLLISION_EVENTS) g_Candidates.PushHead(inst);
}

// Moves an instance's entry from oldBox to its current box, or makes its first one. An instance
// that is not live gets no new entry, but one already in the tree is still followed. Both boxes
// are normalised, as a bounding box may have its left and right or top and bottom swapped.
void CollisionTree_Update(CInstance* inst, const RTreeRect& oldBox)
{
    const bool inTree = (inst->m_instanceFlags & INST_IN_TREE) != 0;
    if (!inTree && !inst->IsLive()) return;
    if (!(ObjFlags(inst) & OBJ_MAY_ENTER_TREE)) return;
    if (!g_CollisionWholeRoom && !Interested(inst)) return;
    // A rollback game tests its managed instances by brute force: the tree
    // would otherwise hold state the session cannot save and restore.
    if ((inst->m_instanceFlags & INST_MANAGED) && Run_IsRollbackGame()) return;
    EnsureTree();
    if (inTree) RemoveFromTree(inst, Normalise(oldBox.minX, oldBox.minY, oldBox.maxX, oldBox.maxY));
    g_Tree->Insert(CollisionTree_InstanceRect(inst), inst);
    inst->m_instanceFlags |= INST_IN_TREE;
}

void CollisionTree_MarkMoved(CInstance* inst)
{
    // Once a query of all has put every instance in the tree, every move
    // must reach it, not only those of instances with collision interest.
    if (!inst->m_pObject || (!g_CollisionWholeRoom && !Interested(inst))) return;
    g_Moved.PushHead(inst);
    CollisionTree_MarkCandidate(inst);
}

void CollisionTree_MarkCandidate(CInstance* inst)
{
    if (ObjFlags(inst) & OBJ_COLLISION_EVENTS) g_Candidates.PushHead(inst);
}

// Takes the instance out by its current box, so it should be called before that box is changed; it
// also leaves both lists, which would otherwise keep a pointer to it.
void CollisionTree_Remove(CInstance* inst)
{
    if (inst->m_instanceFlags & INST_IN_TREE)
    {
        RemoveFromTree(inst, CollisionTree_InstanceRect(inst));
        inst->m_instanceFlags &= ~INST_IN_TREE;
    }
    g_Moved.Remove(inst);
    g_Candidates.Remove(inst);
}

// The pass and other tree searches see a move only after this has run, since
// CollisionTree_InstanceRect reads the stored box without refreshing it. Instances no longer live
// are dropped from the list.
void CollisionTree_FlushMoved()
{
    while (CInstance* inst = g_Moved.PopHead())
        if (inst->IsLive()) inst->ComputeBoundingBox(true);
}

bool CollisionTree_QueryAborted()
{
    return false;
}

void CollisionTree_Destroy()
{
    delete g_Tree;
    g_Tree = nullptr;
    g_Moved.Clear();
    g_Candidates.Clear();
}

// A cleared room (and so a room's end) starts over with only the instances
// that collide in the tree, until its own first query of all.
void CollisionTree_Reset()
{
    CollisionTree_Destroy();
    g_CollisionWholeRoom = false;
    g_Tree = new RTree(1024);
}

// Replaces the tree and enters the current room's instances again. Without a room, the new tree
// stays empty. Interest flags are cleared before the walk because Interested reads them.
void CollisionTree_Rebuild(bool resetInterest)
{
    delete g_Tree;
    g_Tree = new RTree(1024);
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    if (resetInterest) ClearCollisionInterest();
    auto enter = [](CInstance* inst)
    {
        // The new tree holds no entry yet, so a flag left from the old one would send
        // CollisionTree_Update looking for something to remove.
        inst->m_instanceFlags = (inst->m_instanceFlags & ~INST_IN_TREE) | INST_BBOX_DIRTY;
        if (Interested(inst))
        {
            g_Moved.PushHead(inst);
            CollisionTree_MarkCandidate(inst);
        }
        if (inst->IsLive() && (ObjFlags(inst) & OBJ_MAY_ENTER_TREE)) inst->ComputeBoundingBox(true);
    };
    for (CInstance* inst = room->m_active.head; inst; inst = inst->m_pNext)
        enter(inst);
    // One activated during this step is still in the inactive list until the
    // step's lists are brought up to date; nothing else would put it in the
    // tree once it moves to the active list.
    for (CInstance* inst = room->m_deactivated.head; inst; inst = inst->m_pNext)
        if (inst->m_instanceFlags & INST_DEACTIVATED)
            inst->m_instanceFlags &= ~INST_IN_TREE;
        else
            enter(inst);
}

// ---------------------------------------------------------------------------
// The pass.

namespace
{
struct QueryContext
{
    CInstance* a;
};

// An event on either side is enough, as the handling performs the event in both directions.
bool HasCollisionEvent(const CInstance* a, const CInstance* b)
{
    return a->m_pObject && b->m_pObject &&
           (Object_FindEvent(a->m_pObject, EV_COLLISION, int32_t(b->m_pObject->m_index)) ||
            Object_FindEvent(b->m_pObject, EV_COLLISION, int32_t(a->m_pObject->m_index)));
}

// Skips an instance already searched in this pass, because its own search has seen the pair. If A
// is searched first, it records A-B and is stamped; when B is searched later, it finds A stamped
// and adds nothing. Returning true keeps the search going.
bool CollectPair(CInstance* b, void* context)
{
    CInstance* a = static_cast<QueryContext*>(context)->a;
    if (b != a && b->m_collisionPass != g_PassNumber && HasCollisionEvent(a, b)) g_Pairs.push_back({a, b});
    return true;
}

int32_t MaskSprite(const CInstance* inst)
{
    return inst->m_maskIndex >= 0 ? inst->m_maskIndex : inst->m_spriteIndex;
}

// The path position goes back together with x and y, so that the two stay in step.
void BackToPrevious(CInstance* inst)
{
    inst->SetPosition(inst->m_xprevious, inst->m_yprevious);
    if (inst->m_pPathTimeline) inst->m_pPathTimeline->pathPosition = inst->m_pPathTimeline->pathPositionPrevious;
}
} // namespace

namespace
{
// The separation and events of a touching pair, boxes refreshed in the retry.
void HandleManagedPair(CInstance* a, CInstance* b)
{
    if ((a->m_instanceFlags | b->m_instanceFlags) & INST_SOLID)
    {
        BackToPrevious(a);
        BackToPrevious(b);
    }
    Event_PerformGuarded(a, b, EV_COLLISION, int32_t(b->m_objectIndex));
    Event_PerformGuarded(b, a, EV_COLLISION, int32_t(a->m_objectIndex));
    if (!((a->m_instanceFlags | b->m_instanceFlags) & INST_SOLID)) return;
    a->AdaptToPath();
    b->AdaptToPath();
    a->SetPosition(a->m_x + a->m_hspeed, a->m_y + a->m_vspeed);
    b->SetPosition(b->m_x + b->m_hspeed, b->m_y + b->m_vspeed);
    if (CInstance::CollisionInstance(a, b, true))
    {
        BackToPrevious(a);
        BackToPrevious(b);
    }
}

// A snapshot, since events run during the pairing may change the object's instance list. It can go
// stale for the same reason, so the caller asks IsLive again before each test.
std::vector<CInstance*> LiveOwnInstances(CObjectDef* def)
{
    std::vector<CInstance*> out;
    for (InstanceListNode* n = def->m_instances.head; n; n = n->next)
        if (n->instance && n->instance->IsLive()) out.push_back(n->instance);
    return out;
}

// Every pair of objects with a collision event between them of which one is
// managed: each live instance of the smaller index against each of the larger.
void ManagedPairsByBruteForce()
{
    for (const auto& [low, high] : ObjectLists_ColPairs())
    {
        CObjectDef* a = Object_FindByIndex(low);
        CObjectDef* b = Object_FindByIndex(high);
        if (!a || !b || !((a->m_flags | b->m_flags) & OBJ_MANAGED)) continue;
        const std::vector<CInstance*> first = LiveOwnInstances(a);
        const std::vector<CInstance*> second = LiveOwnInstances(b);
        for (CInstance* x : first)
            for (CInstance* y : second)
                if (x->IsLive() && y->IsLive() && CInstance::CollisionInstance(x, y, true))
                    HandleManagedPair(x, y);
    }
}
} // namespace

void Collision_ProcessStep()
{
    g_Pairs.clear();
    std::vector<CInstance*> requeue;
    if (g_Tree)
    {
        CollisionTree_FlushMoved();
        // Popping empties the list as it goes. Instances with a precise mask and several frames
        // are held in requeue until the loop ends, as pushing them back here would keep it from
        // ending. They are candidates again next step even if they haven't moved.
        while (CInstance* a = g_Candidates.PopHead())
        {
            if (!a->IsLive()) continue;
            QueryContext ctx{a};
            g_Tree->Search(CollisionTree_InstanceRect(a), CollectPair, &ctx);
            if (a->m_instanceFlags & INST_PRECISE_MASK)
            {
                const CSprite* s = Sprite_Get(MaskSprite(a));
                if (s && s->m_numFrames >= 2) requeue.push_back(a);
            }
            a->m_collisionPass = g_PassNumber;
        }
    }
    // Advanced after the searches, so the stamps just made no longer match in the next pass.
    ++g_PassNumber;
    for (CInstance* inst : requeue)
        g_Candidates.PushHead(inst);
    // Handling may append nothing, but index-based walking keeps the array safe.
    for (size_t i = 0; i < g_Pairs.size(); ++i)
        Collision_HandlePair(g_Pairs[i].a, g_Pairs[i].b);
    if (Run_IsRollbackGame()) ManagedPairsByBruteForce();
}

// The tree only showed that the boxes overlapped, so the pair is tested again here, which also
// takes account of what earlier pairs' events did in the meantime.
void Collision_HandlePair(CInstance* a, CInstance* b)
{
    if (!CInstance::CollisionInstance(a, b, false)) return;
    if ((a->m_instanceFlags | b->m_instanceFlags) & INST_DEACTIVATED) return;
    // b becomes a candidate again, if its object has collision events, so a lasting contact is
    // found next step even when neither instance moves.
    CollisionTree_MarkCandidate(b);
    if ((a->m_instanceFlags | b->m_instanceFlags) & INST_SOLID)
    {
        BackToPrevious(a);
        BackToPrevious(b);
    }
    Event_PerformGuarded(a, b, EV_COLLISION, int32_t(b->m_objectIndex));
    Event_PerformGuarded(b, a, EV_COLLISION, int32_t(a->m_objectIndex));
    // The solid flags are read anew because the events may have changed them. Both instances then
    // repeat their move with the speeds the events left. With x 100, previous x 96 and hspeed 4, x
    // goes back to 96; if the event sets hspeed to 0 it stays there, otherwise it returns to 100,
    // and goes back to 96 if they still touch (paths aside).
    if (!((a->m_instanceFlags | b->m_instanceFlags) & INST_SOLID)) return;
    a->AdaptToPath();
    b->AdaptToPath();
    a->SetPosition(a->m_x + a->m_hspeed, a->m_y + a->m_vspeed);
    b->SetPosition(b->m_x + b->m_hspeed, b->m_y + b->m_vspeed);
    // The moves above only mark the boxes dirty: the retry must see the new
    // boxes, or it would always find the old overlap.
    if (CInstance::CollisionInstance(a, b, true))
    {
        BackToPrevious(a);
        BackToPrevious(b);
    }
}
