#pragma once
#include <cstdint>
#include <vector>

// The collision tree: an R-tree of instance bounding boxes (at most 6, at
// least 2 entries per node, quadratic split) with the moved list (boxes to
// refresh) and the candidate list (instances whose objects have collision
// events), and the per-step collision pass over them.

class CInstance;

struct RTreeRect
{
    float minX, minY, maxX, maxY;
};

// A line by its left end, its width (>= 0) and the signed height to its right end.
struct RTreeLine
{
    float x, y, width, height;
};
RTreeLine RTreeLine_FromEnds(float x1, float y1, float x2, float y2);
// Whether the line crosses the box [min x, max x + 1] x [min y, max y + 1].
bool Collision_LineOverlapsBox(const RTreeLine& line, const RTreeRect& box);

class RTree
{
  public:
    static constexpr int32_t kMaxEntries = 6;
    static constexpr int32_t kMinEntries = 2;

    struct Node;
    struct Branch
    {
        RTreeRect rect;
        Node* child;
        CInstance* data;
    };
    struct Node
    {
        int32_t count;
        int32_t level; // 0 for a leaf
        Branch branches[kMaxEntries];
    };
    using Visitor = bool (*)(CInstance* data, void* context); // false stops the search

    explicit RTree(int32_t nodesPerBlock);
    ~RTree();
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    void Insert(const RTreeRect& rect, CInstance* data);
    // True when the entry was not found.
    bool Remove(const RTreeRect& rect, CInstance* data);
    // Visits every leaf entry whose rectangle overlaps (touching counts); the
    // number visited.
    int32_t Search(const RTreeRect& rect, Visitor visitor, void* context) const;
    // Visits the leaf entries whose boxes the line crosses, entering only the
    // nodes it crosses.
    int32_t SearchLine(const RTreeLine& line, Visitor visitor, void* context) const;
    const Node* Root() const { return m_root; }
    RTreeRect RootCover() const;

  private:
    Node* AllocNode();
    void FreeNode(Node* node);
    bool InsertRec(const Branch& branch, Node* node, Node** split, int32_t level);
    void InsertAtLevel(const Branch& branch, int32_t level);
    bool AddBranch(const Branch& branch, Node* node, Node** split);
    void SplitNode(Node* node, const Branch& extra, Node** split);
    bool RemoveRec(const RTreeRect& rect, CInstance* data, Node* node, std::vector<Node*>& reinsert);
    using ShapeTest = bool (*)(const void* shape, const RTreeRect& box);
    int32_t SearchRec(const Node* node, ShapeTest meets, const void* shape, Visitor visitor, void* context,
                      bool* stop) const;

    int32_t m_nodesPerBlock;
    std::vector<Node*> m_blocks;
    int32_t m_nextInBlock;
    std::vector<Node*> m_free;
    Node* m_root;
};

RTreeRect RTree_Cover(const RTree::Node* node);

void CollisionTree_Add(CInstance* instance);
void CollisionTree_Update(CInstance* instance, const RTreeRect& oldBox);
void CollisionTree_MarkMoved(CInstance* instance);
void CollisionTree_MarkCandidate(CInstance* instance);
void CollisionTree_Remove(CInstance* instance);
void CollisionTree_FlushMoved();
bool CollisionTree_QueryAborted();
void CollisionTree_Rebuild(bool resetInterest);
void CollisionTree_Reset();
void CollisionTree_Destroy(); // drops the tree without rebuilding (mass removal)
// The tree, or null before it is first needed.
RTree* CollisionTree_Get();
// The normalised rectangle of an instance's current box.
RTreeRect CollisionTree_InstanceRect(const CInstance* instance);
// Every instance is kept in the tree, whatever its object's collision flags.
extern bool g_CollisionWholeRoom;

// The collision pass of the game step, and the handling of one found pair.
void Collision_ProcessStep();
void Collision_HandlePair(CInstance* a, CInstance* b);
