// The collision tree (split and removal), the collision pass order, instance
// bounding boxes and the box, pixel-centre and oriented-box tests.
#include "ObjectTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Code/Function.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Option/Option.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Command_Motion.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"

#include <cstdint>
#include <set>

using namespace ObjectTest;
using DataFile::ObjectDef;

namespace
{
CInstance* Fake(uintptr_t n)
{
    return reinterpret_cast<CInstance*>(n * 16);
}

std::set<CInstance*> Found(const RTree& tree, const RTreeRect& r)
{
    std::set<CInstance*> out;
    tree.Search(
        r, [](CInstance* d, void* c) { return static_cast<std::set<CInstance*>*>(c)->insert(d), true; }, &out);
    return out;
}

int32_t CountLeaves(const RTree::Node* n)
{
    if (n->level == 0) return n->count;
    int32_t total = 0;
    for (int32_t i = 0; i < n->count; ++i)
        total += CountLeaves(n->branches[i].child);
    return total;
}
} // namespace

TEST(RTree, SeventhInsertSplitsTheRootLeaf)
{
    RTree tree(1024);
    // Two clusters far apart: three on the left, four on the right.
    const RTreeRect rects[7] = {{0, 0, 10, 10},  {2, 20, 12, 30},  {500, 0, 510, 10}, {4, 40, 14, 50},
                                {520, 5, 530, 15}, {540, 0, 550, 10}, {505, 30, 515, 40}};
    for (int i = 0; i < 6; ++i)
        tree.Insert(rects[i], Fake(uintptr_t(i + 1)));
    EXPECT_EQ(tree.Root()->level, 0);
    EXPECT_EQ(tree.Root()->count, 6);
    tree.Insert(rects[6], Fake(7));
    const RTree::Node* root = tree.Root();
    ASSERT_EQ(root->level, 1);
    ASSERT_EQ(root->count, 2);
    for (int32_t i = 0; i < 2; ++i)
    {
        const RTree::Node* leaf = root->branches[i].child;
        EXPECT_EQ(leaf->level, 0);
        EXPECT_GE(leaf->count, 2);
        // Each leaf holds one cluster.
        const RTreeRect& cover = root->branches[i].rect;
        EXPECT_TRUE(cover.maxX <= 14 || cover.minX >= 500) << cover.minX << ".." << cover.maxX;
    }
    EXPECT_EQ(root->branches[0].child->count + root->branches[1].child->count, 7);
    EXPECT_EQ(Found(tree, {-1000, -1000, 1000, 1000}).size(), 7u);
    EXPECT_EQ(Found(tree, {10, 10, 10, 10}), (std::set<CInstance*>{Fake(1)})); // touching counts
    EXPECT_TRUE(Found(tree, {100, 100, 200, 200}).empty());
}

TEST(RTree, ALineEntersOnlyTheBoxesItCrosses)
{
    // The box covers [10, 20) x [10, 20).
    const RTreeRect box = {10, 10, 19, 19};
    struct Case
    {
        float x1, y1, x2, y2;
        bool crosses;
    };
    const Case cases[] = {
        {0, 15, 15, 0, false},   // beside the corner, inside the box's bounding square
        {15, 0, 0, 15, false},   // the same line from its other end
        {0, 30, 30, 0, true},    // through the corner region
        {30, 0, 0, 30, true},    //
        {15, 0, 15, 30, true},   // vertical, through
        {25, 0, 25, 30, false},  // vertical, right of it
        {0, 19.5f, 40, 19.5f, true},
        {0, 20, 40, 20, false},  // on the bottom edge + 1
        {0, 9, 40, 9.9f, false}, // above the top
        {19.5f, 0, 19.5f, 5, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Collision_LineOverlapsBox(RTreeLine_FromEnds(c.x1, c.y1, c.x2, c.y2), box), c.crosses)
            << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2;

    RTree tree(1024);
    tree.Insert(box, Fake(1));
    auto visits = [&](float x1, float y1, float x2, float y2)
    { return tree.SearchLine(RTreeLine_FromEnds(x1, y1, x2, y2), [](CInstance*, void*) { return true; }, nullptr); };
    EXPECT_EQ(visits(0, 15, 15, 0), 0);
    EXPECT_EQ(visits(0, 30, 30, 0), 1);
}

TEST(RTree, RemovalReinsertsUnderfullNodesAndShrinks)
{
    RTree tree(4); // small blocks: nodes come from several blocks and the free list
    std::vector<RTreeRect> rects;
    for (int i = 0; i < 60; ++i)
    {
        const float x = float((i * 37) % 400), y = float((i * 91) % 300);
        rects.push_back({x, y, x + 8, y + 8});
        tree.Insert(rects.back(), Fake(uintptr_t(i + 1)));
    }
    EXPECT_GT(tree.Root()->level, 0);
    EXPECT_EQ(CountLeaves(tree.Root()), 60);
    // A rectangle that no longer matches the entry misses; the root cover finds it.
    const RTreeRect stale = {1000, 1000, 1001, 1001};
    EXPECT_TRUE(tree.Remove(stale, Fake(5)));
    EXPECT_FALSE(tree.Remove(tree.RootCover(), Fake(5)));
    EXPECT_EQ(Found(tree, rects[4]).count(Fake(5)), 0u);
    for (int i = 0; i < 60; ++i)
        if (i != 4)
        {
            EXPECT_FALSE(tree.Remove(rects[size_t(i)], Fake(uintptr_t(i + 1)))) << i;
        }
    EXPECT_EQ(CountLeaves(tree.Root()), 0);
    EXPECT_EQ(tree.Root()->level, 0);
    // Freed nodes are reused.
    for (int i = 0; i < 60; ++i)
        tree.Insert(rects[size_t(i)], Fake(uintptr_t(i + 1)));
    EXPECT_EQ(Found(tree, {-1, -1, 1000, 1000}).size(), 60u);
}

namespace
{
enum : int32_t
{
    BALL = 0,  // collision event with BALL: code 1
    WALL = 1,  // no events
    SOLID = 2, // solid; collision event with BALL: code 2
    MANAGED = 3, // rollback-managed; collision event with itself: code 3
};

class Collisions : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(4);
        o[BALL] = ObjectDef{};
        o[BALL]->name = "oBall";
        o[BALL]->events = {{EV_COLLISION, BALL, 1}};
        o[WALL] = ObjectDef{};
        o[WALL]->name = "oWall";
        o[SOLID] = ObjectDef{};
        o[SOLID]->name = "oSolid";
        o[SOLID]->solid = true;
        o[SOLID]->events = {{EV_COLLISION, BALL, 2}};
        o[MANAGED] = ObjectDef{};
        o[MANAGED]->name = "oManaged";
        o[MANAGED]->managed = true;
        o[MANAGED]->events = {{EV_COLLISION, MANAGED, 3}};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        CreateColPairs();
        Sprite_Shutdown();
        m_box = Box(16, 16, 0, 0, COLLISION_BOX);
        g_Options.collisionCompat = false;
        g_CollisionWholeRoom = false; // another test's query may have left it set
        UseRoom();
        CollisionTree_Reset();
    }
    void TearDown() override
    {
        CollisionTree_Destroy();
        g_Options.collisionCompat = false;
        Fixture::TearDown();
        Sprite_Shutdown();
    }
    // A sprite whose mask box covers the whole w x h frame.
    static int32_t Box(int32_t w, int32_t h, int32_t ox, int32_t oy, int32_t kind)
    {
        const int32_t index = Sprite_CreateNew();
        CSprite* s = Sprite_Get(index);
        s->m_numFrames = 1;
        s->m_width = w;
        s->m_height = h;
        s->m_xOrigin = ox;
        s->m_yOrigin = oy;
        s->m_bboxLeft = 0;
        s->m_bboxTop = 0;
        s->m_bboxRight = float(w - 1);
        s->m_bboxBottom = float(h - 1);
        s->m_collisionKind = kind;
        return index;
    }
    CInstance* Add(float x, float y, int32_t object, int32_t sprite = -2)
    {
        CInstance* inst = m_room->AddNewInstance(x, y, object);
        inst->SetSpriteIndex(sprite == -2 ? m_box : sprite);
        inst->ComputeBoundingBox(true);
        return inst;
    }
    int32_t m_box = -1;
};
} // namespace

TEST_F(Collisions, TwoCandidatesMakeOnePairAndTheNewerGoesFirst)
{
    CInstance* b = Add(0, 0, BALL);
    CInstance* a = Add(8, 8, BALL); // pushed last: heads the candidate list
    CollisionTree_MarkCandidate(b);
    CollisionTree_MarkCandidate(a);
    g_Calls.clear();
    Collision_ProcessStep();
    ASSERT_EQ(g_Calls.size(), 2u);
    EXPECT_EQ(g_Calls[0].self, a);
    EXPECT_EQ(g_Calls[0].other, b);
    EXPECT_EQ(g_Calls[1].self, b);
    // The pair queued b again: while they overlap they collide every step.
    g_Calls.clear();
    Collision_ProcessStep();
    ASSERT_EQ(g_Calls.size(), 2u);
    EXPECT_EQ(g_Calls[0].self, b);
    // Apart, nothing is found.
    a->SetPosition(500, 500);
    g_Calls.clear();
    Collision_ProcessStep();
    Collision_ProcessStep();
    EXPECT_TRUE(g_Calls.empty());
}

TEST_F(Collisions, RollbackGameTestsManagedPairsByBruteForce)
{
    Run_MarkRollbackGame();
    CInstance* a = Add(0, 0, MANAGED);
    CInstance* b = Add(8, 8, MANAGED);
    CInstance* ball = Add(4, 4, BALL);
    EXPECT_FALSE(a->m_instanceFlags & INST_IN_TREE);
    EXPECT_TRUE(ball->m_instanceFlags & INST_IN_TREE);
    // Each pair of a managed object's own instances, in both orders.
    g_Calls.clear();
    Collision_ProcessStep();
    std::vector<std::pair<CInstance*, CInstance*>> managed;
    for (const Call& c : g_Calls)
        if (c.code == 3) managed.emplace_back(c.self, c.other);
    EXPECT_EQ(managed, (std::vector<std::pair<CInstance*, CInstance*>>{{a, b}, {b, a}, {b, a}, {a, b}}));
    // Queries still see them.
    EXPECT_TRUE(Command_PlaceMeeting(ball, 4, 4, MANAGED));
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("collision_point", &id));
    RValue args[5] = {RValue(20.0), RValue(20.0), RValue(double(MANAGED)), RValue(0.0), RValue(0.0)};
    RValue hit;
    Function_CallByIndex(id, hit, nullptr, nullptr, 5, args);
    EXPECT_EQ(hit.Kind(), VALUE_REF);
    EXPECT_EQ(hit.v32, b->m_id);
    g_CollisionWholeRoom = false; // the query's preparation
    Run_UnmarkRollbackGame();
    EXPECT_TRUE(a->m_instanceFlags & INST_IN_TREE);
}

TEST_F(Collisions, UninterestedInstancesStayOutOfTheTree)
{
    CInstance* wall = Add(0, 0, WALL);
    EXPECT_FALSE(wall->m_instanceFlags & INST_IN_TREE);
    CInstance* ball = Add(0, 0, BALL);
    EXPECT_TRUE(ball->m_instanceFlags & INST_IN_TREE);
    CInstance* bare = Add(0, 0, BALL, -1); // no sprite: a point box, kept out
    EXPECT_EQ(bare->m_bboxLeft, bare->m_bboxRight);
    EXPECT_FALSE(bare->m_instanceFlags & INST_IN_TREE);
    // A destroyed candidate is skipped and leaves the list.
    ball->m_instanceFlags |= INST_DEAD;
    CollisionTree_MarkCandidate(ball);
    Collision_ProcessStep();
    EXPECT_TRUE(g_Calls.empty());
    ball->m_instanceFlags &= ~INST_DEAD;
}

TEST_F(Collisions, AQueryOfAllFindsAnUninterestedInstanceWhereItMovedTo)
{
    // Neither object has collision events or is solid: only a query of all
    // puts them in the tree, and from then on their moves must reach it.
    CInstance* wall = Add(0, 0, WALL);
    CInstance* probe = Add(300, 300, WALL);
    EXPECT_TRUE(Command_PlaceMeeting(probe, 4, 4, -3));
    wall->SetPosition(200, 0);
    EXPECT_FALSE(Command_PlaceMeeting(probe, 4, 4, -3));
    EXPECT_TRUE(Command_PlaceMeeting(probe, 204, 4, -3));
    wall->SetSpriteIndex(Box(64, 64, 0, 0, COLLISION_BOX));
    EXPECT_TRUE(Command_PlaceMeeting(probe, 250, 50, -3));
    g_CollisionWholeRoom = false; // the query's preparation
}

TEST_F(Collisions, StaleTreeEntryIsStillRemoved)
{
    std::vector<CInstance*> all;
    for (int i = 0; i < 20; ++i)
        all.push_back(Add(float(i * 40), 0, BALL));
    CInstance* moved = all[3];
    moved->m_x = 5000; // moved without the tree knowing
    moved->ComputeBoundingBox(false);
    CollisionTree_Remove(moved);
    EXPECT_FALSE(moved->m_instanceFlags & INST_IN_TREE);
    EXPECT_EQ(CountLeaves(CollisionTree_Get()->Root()), 19);
}

TEST_F(Collisions, SolidPairsGoBackAndRetryTheirMotion)
{
    CInstance* wall = Add(20, 0, SOLID);
    CInstance* ball = Add(0, 0, BALL);
    ball->m_xprevious = -50;
    ball->m_yprevious = 0;
    ball->SetHSpeed(4);
    ball->SetPosition(10, 0);
    wall->m_xprevious = 20;
    wall->m_yprevious = 0;
    CollisionTree_MarkCandidate(ball);
    g_Calls.clear();
    Collision_ProcessStep();
    // Only the wall's object has an event for the other: one event runs.
    ASSERT_EQ(Codes(), (std::vector<int>{2}));
    EXPECT_EQ(g_Calls[0].self, wall);
    // Back to -50, then the retry step with its speed, which is free.
    EXPECT_FLOAT_EQ(ball->m_x, -46);
    EXPECT_FLOAT_EQ(wall->m_x, 20);
    // A retry that still collides goes back again.
    ball->m_xprevious = 12;
    ball->SetPosition(14, 0);
    CollisionTree_MarkCandidate(ball);
    Collision_ProcessStep();
    EXPECT_FLOAT_EQ(ball->m_x, 12);
}

TEST_F(Collisions, BoundingBoxes)
{
    const int32_t big = Box(32, 32, 0, 0, COLLISION_BOX);
    CInstance* i = Add(10, 10, WALL, big);
    EXPECT_FLOAT_EQ(i->m_bboxLeft, 10);
    EXPECT_FLOAT_EQ(i->m_bboxRight, 42);
    EXPECT_FLOAT_EQ(i->m_bboxBottom, 42);
    g_Options.collisionCompat = true;
    i->ComputeBoundingBox(false);
    EXPECT_FLOAT_EQ(i->m_bboxRight, 41);
    EXPECT_FLOAT_EQ(i->m_bboxBottom, 41);
    g_Options.collisionCompat = false;
    i->SetImageXScale(-1);
    i->ComputeBoundingBox(false);
    EXPECT_FLOAT_EQ(i->m_bboxLeft, -22);
    EXPECT_FLOAT_EQ(i->m_bboxRight, 10);

    const int32_t wide = Box(32, 16, 0, 0, COLLISION_BOX);
    CInstance* r = Add(100, 100, WALL, wide);
    r->SetImageAngle(90);
    r->ComputeBoundingBox(false);
    EXPECT_NEAR(r->m_bboxRight - r->m_bboxLeft, 16, 1e-3);
    EXPECT_NEAR(r->m_bboxBottom - r->m_bboxTop, 32, 1e-3);
    EXPECT_NEAR(r->m_bboxTop, 68, 1e-3); // rotated counter-clockwise: the box rises
    EXPECT_FALSE(r->m_instanceFlags & INST_PRECISE_MASK);
}

TEST_F(Collisions, BoxEdgesNeedAPixelCentre)
{
    struct Case
    {
        bool compat;
        float bx;
        bool hit;
    };
    // a: 16 x 16 at x 0; b at bx.
    const Case cases[] = {
        {false, 16, false},  // edge to edge
        {false, 15.6f, false}, // 0.4 of a pixel: no centre covered
        {false, 15.4f, true},  // covers the centre at 15.5
        {true, 16, false},     // inclusive 0..15 and 16..31
        {true, 15, true},      // share column 15
    };
    for (const Case& c : cases)
    {
        g_Options.collisionCompat = c.compat;
        CInstance* a = Add(0, 0, WALL);
        CInstance* b = Add(c.bx, 0, WALL);
        EXPECT_EQ(CInstance::CollisionInstance(a, b, true), c.hit) << c.compat << " " << c.bx;
        EXPECT_EQ(CInstance::CollisionInstance(b, a, true), c.hit) << c.compat << " " << c.bx;
        EXPECT_FALSE(CInstance::CollisionInstance(a, a, true));
    }
}

TEST_F(Collisions, PointAndRectangleEdges)
{
    struct Case
    {
        bool compat;
        float x;
        bool hit;
    };
    for (Case c : {Case{false, 15.9f, true}, Case{false, 16, false}, Case{false, -0.01f, false},
                   Case{true, 15.99f, true}, Case{true, 16, false}})
    {
        g_Options.collisionCompat = c.compat;
        CInstance* a = Add(0, 0, WALL);
        EXPECT_EQ(a->CollisionPoint(c.x, 5, true), c.hit) << c.compat << " " << c.x;
    }
    g_Options.collisionCompat = false;
    CInstance* a = Add(0, 0, WALL);
    EXPECT_TRUE(a->CollisionRectangle(20, 20, 15.4f, 15.4f, false)); // corners in any order
    EXPECT_FALSE(a->CollisionRectangle(15.6f, 0, 30, 10, false));
}

TEST_F(Collisions, RotatedBoxesUseSeparatingAxes)
{
    const int32_t rotated = Box(16, 16, 8, 8, COLLISION_ROTATED_RECT);
    const int32_t axis = Box(16, 16, 8, 8, COLLISION_BOX);
    CInstance* corner = Add(10, 10, WALL); // box 10..26: overlaps only the rotated box's enlarged corner
    CInstance* r = Add(0, 0, WALL, rotated);
    r->SetImageAngle(45);
    r->ComputeBoundingBox(true);
    EXPECT_FALSE(CInstance::CollisionInstance(r, corner, false));
    EXPECT_FALSE(r->CollisionPoint(10.5f, 10.5f, false));
    EXPECT_TRUE(r->CollisionPoint(0, 0, false));
    CInstance* plain = Add(0, 0, WALL, axis);
    plain->SetImageAngle(45);
    plain->ComputeBoundingBox(true);
    EXPECT_TRUE(CInstance::CollisionInstance(plain, corner, false)); // the enlarged box decides
    CInstance* near = Add(3, 3, WALL);
    EXPECT_TRUE(CInstance::CollisionInstance(r, near, false));

    OrientedBox a = {{0, 10, 10, 0}, {0, 0, 10, 10}}, touching = {{10, 20, 20, 10}, {0, 0, 10, 10}};
    EXPECT_FALSE(OrientedBox_Overlap(a, touching));
}

TEST_F(Collisions, LinesAndEllipses)
{
    CInstance* a = Add(0, 0, WALL); // box 0..16
    struct Line
    {
        float x1, y1, x2, y2;
        bool hit;
    };
    for (Line l : {Line{-10, 8, 30, 8, true}, Line{30, 8, -10, 8, true} /* either direction */,
                   Line{-10, -5, 30, -1, false}, Line{8, -10, 8, 30, true} /* vertical */,
                   Line{-20, 40, 40, -20, true} /* diagonal through the box */, Line{-20, 20, 0, 40, false}})
        EXPECT_EQ(a->CollisionLine(l.x1, l.y1, l.x2, l.y2, false), l.hit) << l.x1 << "," << l.y1;
    // The ellipse's box overlaps the corner, the ellipse does not.
    EXPECT_FALSE(a->CollisionEllipse(14, 14, 30, 30, false));
    EXPECT_TRUE(a->CollisionEllipse(10, 10, 30, 30, false));
    EXPECT_TRUE(a->CollisionEllipse(4, -10, 12, 30, false)); // the centre's x lies over the box
    // Zero width once rounded: the rectangle test decides (no pixel centre
    // covered without compatibility, the inclusive edges with it).
    EXPECT_FALSE(a->CollisionEllipse(8, -5, 8.2f, 5, false));
    g_Options.collisionCompat = true;
    a->ComputeBoundingBox(true);
    EXPECT_TRUE(a->CollisionEllipse(8, -5, 8.2f, 5, false));
}

TEST_F(Collisions, GridCellsFollowTheShapeOnlyWhenAskedOrRotated)
{
    // A 16 x 16 square turned 45 degrees about its centre: a diamond whose
    // box (about 22.6 wide) reaches into the corner cells of a 4-pixel grid
    // that the diamond itself never touches.
    const int32_t rotated = Box(16, 16, 8, 8, COLLISION_ROTATED_RECT);
    const int32_t plain = Box(16, 16, 8, 8, COLLISION_BOX);
    struct Case
    {
        const char* what;
        int32_t sprite;
        bool precise;
        bool cornerBlocked;
    };
    // A box mask is its box, precise or not.
    for (const Case& c : {Case{"box, not precise", plain, false, true}, Case{"rotated rectangle", rotated, false, false},
                          Case{"rotated, precise", rotated, true, false}, Case{"box, precise", plain, true, true}})
    {
        SCOPED_TRACE(c.what);
        CInstance* inst = Add(40, 40, WALL, c.sprite);
        inst->SetImageAngle(45);
        inst->ComputeBoundingBox(true);
        CGrid grid(0, 0, 4, 4, 20, 20);
        grid.AddInstance(inst, c.precise);
        // The cell at the box's top-left corner, and the one at the centre.
        const int32_t corner = int32_t((inst->m_bboxLeft + 0.5f) / 4);
        EXPECT_EQ(grid.Cell(corner, corner) < 0, c.cornerBlocked);
        EXPECT_LT(grid.Cell(10, 10), 0);
        Command_InstanceDestroy(inst);
        m_room->RemoveDeadInstances(false);
    }
}
