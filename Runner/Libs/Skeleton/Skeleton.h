#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Orvane's skeleton runtime: atlases, skeleton data read from JSON, posed
// skeletons, animations and their mixing, skins, bounds and clipping, for
// the skeleton sprites. Shared data (atlas, SkeletonData) is read-only once
// loaded; every drawn skeleton owns a Skeleton and an AnimationState over it.
// Bones are stored parents first, so one pass in order computes the pose.

namespace skel
{

struct Color
{
    float r = 1, g = 1, b = 1, a = 1;
    void Clamp();
};

// ---------------------------------------------------------------------------
// Atlas

struct Atlas;

struct AtlasPage
{
    std::string name;
    int32_t width = 0, height = 0;
    std::string format = "RGBA8888";
    std::string minFilter = "Nearest", magFilter = "Nearest";
    std::string uWrap = "ClampToEdge", vWrap = "ClampToEdge";
    bool pma = false;
    void* rendererObject = nullptr;
    Atlas* atlas = nullptr;
};

struct AtlasRegion
{
    std::string name;
    AtlasPage* page = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
    float u = 0, v = 0, u2 = 0, v2 = 0;
    float offsetX = 0, offsetY = 0;
    int32_t originalWidth = 0, originalHeight = 0;
    int32_t degrees = 0;
    int32_t index = -1;
};

// The engine's page hooks: called for every page an atlas makes (with the
// image path: folder + page name) and disposes.
using PageCreateFn = void (*)(AtlasPage* page, const char* path);
using PageDisposeFn = void (*)(AtlasPage* page);
void SetPageCallbacks(PageCreateFn create, PageDisposeFn dispose);

struct Atlas
{
    std::vector<std::unique_ptr<AtlasPage>> pages;
    std::vector<std::unique_ptr<AtlasRegion>> regions;
    void* rendererObject = nullptr;
    // A parse error, empty when the text was read.
    std::string error;

    // Reads atlas text. Pages are handed to the create hook as they are met.
    static std::unique_ptr<Atlas> Parse(const char* text, size_t length, const char* folder,
                                        void* rendererObject);
    // An atlas built by hand (custom attachments): no hook is called.
    Atlas() = default;
    ~Atlas(); // every page goes to the dispose hook
    Atlas(const Atlas&) = delete;
    Atlas& operator=(const Atlas&) = delete;
    AtlasRegion* FindRegion(const std::string& name) const;
    bool IsPremultiplied() const;
};

// ---------------------------------------------------------------------------
// Data

enum class Inherit : uint8_t
{
    Normal,
    OnlyTranslation,
    NoRotationOrReflection,
    NoScale,
    NoScaleOrReflection
};

enum class BlendMode : int32_t
{
    Normal = 0,
    Additive = 1,
    Multiply = 2,
    Screen = 3
};

struct BoneData
{
    int32_t index = 0;
    std::string name;
    BoneData* parent = nullptr;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    Inherit inherit = Inherit::Normal;
    bool skinRequired = false;
};

struct SlotData
{
    int32_t index = 0;
    std::string name;
    BoneData* bone = nullptr;
    Color color;
    Color dark{0, 0, 0, 0};
    bool hasDark = false;
    std::string attachmentName; // empty: none
    BlendMode blendMode = BlendMode::Normal;
};

enum class AttachmentType : uint8_t
{
    Region,
    Mesh,
    BoundingBox,
    Clipping,
    Path,
    Point
};

struct Attachment
{
    std::string name;
    AttachmentType type;
    explicit Attachment(AttachmentType t, std::string n) : name(std::move(n)), type(t) {}
    virtual ~Attachment() = default;
};

struct Bone;
struct Slot;

struct RegionAttachment : Attachment
{
    std::string path;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 32, height = 32;
    Color color;
    float offset[8] = {};
    float uvs[8] = {};
    AtlasRegion* region = nullptr;
    explicit RegionAttachment(std::string n) : Attachment(AttachmentType::Region, std::move(n)) {}
    // Sets the texture coordinates from the region (rotated regions turn).
    void SetRegion(AtlasRegion* r);
    // Recomputes the local corners from position, size, scale and rotation.
    void UpdateOffset();
    // The four world corners (x, y pairs) over the bone.
    void ComputeWorldVertices(const Bone& bone, float* out, int32_t offset, int32_t stride) const;
};

struct VertexAttachment : Attachment
{
    // Empty: vertices are x, y pairs in the slot bone's space. Else per
    // vertex: bone count, then (bone index, x, y, weight) per bone.
    std::vector<int32_t> bones;
    std::vector<float> vertices;
    int32_t worldVerticesLength = 0;
    using Attachment::Attachment;
    // World positions of `count` floats from `start`, deformed by the slot.
    void ComputeWorldVertices(const Slot& slot, int32_t start, int32_t count, float* out, int32_t offset,
                              int32_t stride) const;
};

struct MeshAttachment : VertexAttachment
{
    std::string path;
    std::vector<float> regionUVs;
    std::vector<float> uvs;
    std::vector<uint16_t> triangles;
    int32_t hullLength = 0;
    Color color;
    AtlasRegion* region = nullptr;
    // A linked mesh shares its parent's vertices and deform keys.
    MeshAttachment* parentMesh = nullptr;
    explicit MeshAttachment(std::string n) : VertexAttachment(AttachmentType::Mesh, std::move(n)) {}
    void UpdateUVs();
};

struct BoundingBoxAttachment : VertexAttachment
{
    explicit BoundingBoxAttachment(std::string n)
        : VertexAttachment(AttachmentType::BoundingBox, std::move(n))
    {
    }
};

struct ClippingAttachment : VertexAttachment
{
    SlotData* endSlot = nullptr;
    explicit ClippingAttachment(std::string n) : VertexAttachment(AttachmentType::Clipping, std::move(n)) {}
};

struct PathAttachment : VertexAttachment
{
    std::vector<float> lengths;
    bool closed = false, constantSpeed = true;
    explicit PathAttachment(std::string n) : VertexAttachment(AttachmentType::Path, std::move(n)) {}
};

struct PointAttachment : Attachment
{
    float x = 0, y = 0, rotation = 0;
    explicit PointAttachment(std::string n) : Attachment(AttachmentType::Point, std::move(n)) {}
};

using AttachmentPtr = std::shared_ptr<Attachment>;

struct IkConstraintData;
struct TransformConstraintData;
struct PathConstraintData;

struct Skin
{
    std::string name;
    // Keyed by (slot index, attachment name); ordered, so listing is stable.
    std::map<std::pair<int32_t, std::string>, AttachmentPtr> attachments;
    std::vector<BoneData*> bones;
    std::vector<IkConstraintData*> ik;
    std::vector<TransformConstraintData*> transform;
    std::vector<PathConstraintData*> path;

    explicit Skin(std::string n) : name(std::move(n)) {}
    void SetAttachment(int32_t slot, const std::string& name, AttachmentPtr attachment);
    Attachment* GetAttachment(int32_t slot, const std::string& name) const;
    // Adds every attachment, bone and constraint of another skin (shared).
    void CopySkin(const Skin& other);
};

struct EventData
{
    std::string name;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    std::string audioPath;
    float volume = 1, balance = 0;
};

struct Event
{
    const EventData* data = nullptr;
    float time = 0;
    int32_t intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    bool hasString = false;
};

struct IkConstraintData
{
    std::string name;
    int32_t order = 0;
    bool skinRequired = false;
    std::vector<BoneData*> bones;
    BoneData* target = nullptr;
    int32_t bendDirection = 1;
    bool compress = false, stretch = false, uniform = false;
    float mix = 1, softness = 0;
};

struct TransformConstraintData
{
    std::string name;
    int32_t order = 0;
    bool skinRequired = false;
    std::vector<BoneData*> bones;
    BoneData* target = nullptr;
    float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
    float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
    bool relative = false, local = false;
};

struct PathConstraintData
{
    std::string name;
    int32_t order = 0;
    bool skinRequired = false;
    std::vector<BoneData*> bones;
    SlotData* target = nullptr;
    std::string positionMode = "percent", spacingMode = "length", rotateMode = "tangent";
    float offsetRotation = 0, position = 0, spacing = 0, mixRotate = 1, mixX = 1, mixY = 1;
};

struct Animation;

struct SkeletonData
{
    std::string name, version, hash;
    float x = 0, y = 0, width = 0, height = 0;
    std::vector<std::unique_ptr<BoneData>> bones;
    std::vector<std::unique_ptr<SlotData>> slots;
    std::vector<std::unique_ptr<Skin>> skins;
    Skin* defaultSkin = nullptr;
    std::vector<std::unique_ptr<EventData>> events;
    std::vector<std::unique_ptr<Animation>> animations;
    std::vector<std::unique_ptr<IkConstraintData>> ik;
    std::vector<std::unique_ptr<TransformConstraintData>> transform;
    std::vector<std::unique_ptr<PathConstraintData>> path;

    SkeletonData();
    ~SkeletonData();
    BoneData* FindBone(const std::string& name) const;
    SlotData* FindSlot(const std::string& name) const;
    Skin* FindSkin(const std::string& name) const;
    EventData* FindEvent(const std::string& name) const;
    Animation* FindAnimation(const std::string& name) const;
};

// Reads skeleton JSON over an atlas (regions and meshes find their images
// there). On failure Read gives null and `error` says why.
struct SkeletonJson
{
    Atlas* atlas = nullptr;
    float scale = 1;
    std::string error;
    explicit SkeletonJson(Atlas* a) : atlas(a) {}
    std::unique_ptr<SkeletonData> Read(const char* text, size_t length);
};

// ---------------------------------------------------------------------------
// Posed skeleton

struct Skeleton;

struct Bone
{
    BoneData* data = nullptr;
    Skeleton* skeleton = nullptr;
    Bone* parent = nullptr;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    float ax = 0, ay = 0, arotation = 0, ascaleX = 1, ascaleY = 1, ashearX = 0, ashearY = 0;
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
    bool active = true;

    void SetToSetupPose();
    void UpdateWorldTransform();
    void UpdateWorldTransformWith(float x, float y, float rotation, float scaleX, float scaleY, float shearX,
                                  float shearY);
    float WorldRotationX() const;
    float WorldRotationY() const;
    float WorldScaleX() const;
    float WorldScaleY() const;
    void WorldToLocal(float wx, float wy, float& lx, float& ly) const;
    void LocalToWorld(float lx, float ly, float& wx, float& wy) const;
};

struct Slot
{
    SlotData* data = nullptr;
    Bone* bone = nullptr;
    Color color;
    Color dark{0, 0, 0, 0};
    bool hasDark = false;
    Attachment* attachment = nullptr;
    std::vector<float> deform;
    void SetAttachment(Attachment* a);
    void SetToSetupPose();
};

struct IkConstraint
{
    IkConstraintData* data = nullptr;
    std::vector<Bone*> bones;
    Bone* target = nullptr;
    int32_t bendDirection = 1;
    bool compress = false, stretch = false;
    float mix = 1, softness = 0;
    bool active = true;
};

struct TransformConstraint
{
    TransformConstraintData* data = nullptr;
    std::vector<Bone*> bones;
    Bone* target = nullptr;
    float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
    bool active = true;
};

struct PathConstraint
{
    PathConstraintData* data = nullptr;
    std::vector<Bone*> bones;
    Slot* target = nullptr;
    float position = 0, spacing = 0, mixRotate = 1, mixX = 1, mixY = 1;
    bool active = true;
};

// Skeletons and their bounds point y down when this is on.
void SetYDown(bool on);
bool IsYDown();

struct Skeleton
{
    SkeletonData* data = nullptr;
    std::vector<Bone> bones;
    std::vector<Slot> slots;
    std::vector<Slot*> drawOrder;
    std::vector<IkConstraint> ik;
    std::vector<TransformConstraint> transform;
    std::vector<PathConstraint> path;
    Skin* skin = nullptr;
    Color color;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;

    explicit Skeleton(SkeletonData* data);
    Skeleton(const Skeleton&) = delete;
    Skeleton& operator=(const Skeleton&) = delete;

    void UpdateWorldTransform();
    void SetToSetupPose();
    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();
    Bone* FindBone(const std::string& name);
    Slot* FindSlot(const std::string& name);
    int32_t FindSlotIndex(const std::string& name) const;
    // Shows a skin: attachments of the old skin that are still shown are
    // swapped for the new skin's of the same name; without an old skin each
    // slot's setup attachment is taken from the new one.
    void SetSkin(Skin* newSkin);
    // False when the data has no skin of that name (nothing changes).
    bool SetSkin(const std::string& name);
    // The attachment of a slot by name: the current skin, then the default skin.
    Attachment* GetAttachment(int32_t slotIndex, const std::string& name) const;
    IkConstraint* FindIk(const std::string& name);
    TransformConstraint* FindTransform(const std::string& name);
    PathConstraint* FindPath(const std::string& name);

  private:
    void UpdateActive();
};

// ---------------------------------------------------------------------------
// Animation

enum class MixBlend : uint8_t
{
    Setup,
    First,
    Replace,
    Add
};

enum class MixDirection : uint8_t
{
    In,
    Out
};

enum class TimelineType : uint8_t
{
    Rotate,
    Translate,
    TranslateX,
    TranslateY,
    Scale,
    ScaleX,
    ScaleY,
    Shear,
    ShearX,
    ShearY,
    Attachment,
    Rgba,
    Rgb,
    Alpha,
    Rgba2,
    Rgb2,
    Deform,
    DrawOrder,
    Event,
    IkConstraint,
    TransformConstraint,
    PathPosition,
    PathSpacing,
    PathMix
};

// Keys of one property: per frame its time, then valueCount values. Each
// frame's curve to the next is linear, stepped or a bezier per value.
struct Timeline
{
    TimelineType type;
    int32_t target = -1; // bone, slot or constraint index
    int32_t valueCount = 1;
    std::vector<float> frames;
    std::vector<uint8_t> curves; // per frame: 0 linear, 1 stepped, 2 bezier
    std::vector<float> bezier;   // per frame: cx1, cy1, cx2, cy2 per value
    // Attachment keys, deform keys, draw orders and events per frame.
    std::vector<std::string> names;
    std::vector<uint8_t> hasName;
    VertexAttachment* attachment = nullptr;
    std::vector<std::vector<float>> deforms;
    std::vector<std::vector<int32_t>> drawOrders; // empty: setup order
    std::vector<Event> events;
    std::vector<int32_t> bendDirections;
    std::vector<uint8_t> compress, stretch;

    Timeline(TimelineType t, int32_t target, int32_t values) : type(t), target(target), valueCount(values) {}
    int32_t FrameCount() const;
    float FrameTime(int32_t frame) const { return frames[size_t(frame) * (valueCount + 1)]; }
    // The frame whose time is at or before `time` (time is at or after frame 0).
    int32_t Search(float time) const;
    float Value(float time, int32_t valueIndex) const;
    void Apply(Skeleton& skeleton, float lastTime, float time, std::vector<const Event*>* events, float alpha,
               MixBlend blend, MixDirection direction) const;
    // Property identity for mixing: two timelines with the same id animate
    // the same value.
    uint64_t PropertyId() const;
};

struct Animation
{
    std::string name;
    float duration = 0;
    std::vector<std::unique_ptr<Timeline>> timelines;
    bool HasProperty(uint64_t id) const;
    void Apply(Skeleton& skeleton, float lastTime, float time, bool loop, std::vector<const Event*>* events,
               float alpha, MixBlend blend, MixDirection direction) const;
};

// Default and per-pair mix durations, by animation.
struct AnimationStateData
{
    SkeletonData* data = nullptr;
    float defaultMix = 0;
    std::map<std::pair<const Animation*, const Animation*>, float> mixes;
    explicit AnimationStateData(SkeletonData* d) : data(d) {}
    // False when either animation is missing.
    bool SetMix(const std::string& from, const std::string& to, float duration);
    void SetMix(const Animation* from, const Animation* to, float duration);
    float GetMix(const Animation* from, const Animation* to) const;
};

enum class EventType : int32_t
{
    Start = 0,
    Interrupt = 1,
    End = 2,
    Complete = 3,
    Dispose = 4,
    Event = 5
};

struct AnimationState;

struct TrackEntry
{
    Animation* animation = nullptr;
    int32_t trackIndex = 0;
    bool loop = false;
    float delay = 0, trackTime = 0, trackLast = -1, nextTrackLast = -1, trackEnd = 3.4e38f;
    float animationStart = 0, animationEnd = 0, animationLast = -1, nextAnimationLast = -1;
    float timeScale = 1, alpha = 1, mixTime = 0, mixDuration = 0, interruptAlpha = 1, totalAlpha = 0;
    float eventThreshold = 0, attachmentThreshold = 0, drawOrderThreshold = 0;
    TrackEntry* next = nullptr;
    TrackEntry* mixingFrom = nullptr;
    TrackEntry* mixingTo = nullptr;
    float AnimationTime() const;
};

using Listener = void (*)(AnimationState* state, EventType type, TrackEntry* entry, const Event* event);

struct AnimationState
{
    AnimationStateData* data = nullptr;
    std::vector<TrackEntry*> tracks;
    float timeScale = 1;
    void* rendererObject = nullptr;
    Listener listener = nullptr;

    explicit AnimationState(AnimationStateData* d);
    ~AnimationState();
    AnimationState(const AnimationState&) = delete;
    AnimationState& operator=(const AnimationState&) = delete;

    void Update(float delta);
    bool Apply(Skeleton& skeleton);
    TrackEntry* SetAnimation(int32_t track, Animation* animation, bool loop);
    TrackEntry* SetAnimation(int32_t track, const std::string& name, bool loop);
    TrackEntry* AddAnimation(int32_t track, Animation* animation, bool loop, float delay);
    TrackEntry* SetEmptyAnimation(int32_t track, float mixDuration);
    void ClearTrack(int32_t track);
    void ClearTracks();
    TrackEntry* GetCurrent(int32_t track) const;
    static Animation* EmptyAnimation();

  private:
    struct Pending
    {
        EventType type;
        TrackEntry* entry;
        const Event* event;
    };
    std::vector<Pending> queue_;
    std::vector<TrackEntry*> disposed_;
    std::vector<const Event*> events_;
    bool draining_ = false;

    TrackEntry* NewEntry(int32_t track, Animation* animation, bool loop, TrackEntry* last);
    void SetCurrent(int32_t index, TrackEntry* current, bool interrupt);
    bool UpdateMixingFrom(TrackEntry* to, float delta);
    float ApplyMixingFrom(TrackEntry* to, Skeleton& skeleton);
    void QueueEvents(TrackEntry* entry, float animationTime);
    void DisposeNext(TrackEntry* entry);
    void Queue(EventType type, TrackEntry* entry, const Event* event = nullptr);
    void Drain();
    TrackEntry* ExpandTo(int32_t index);
};

// ---------------------------------------------------------------------------
// Bounds and clipping

struct SkeletonBounds
{
    std::vector<BoundingBoxAttachment*> boxes;
    std::vector<std::vector<float>> polygons; // x, y pairs
    float minX = 0, minY = 0, maxX = 0, maxY = 0;

    void Update(const Skeleton& skeleton, bool updateAabb);
    // The first box whose polygon holds the point (even-odd rule), or null.
    BoundingBoxAttachment* ContainsPoint(float x, float y) const;
    // The first box one of whose edges crosses the segment, or null.
    BoundingBoxAttachment* IntersectsSegment(float x1, float y1, float x2, float y2) const;
    static bool PolygonContainsPoint(const std::vector<float>& polygon, float x, float y);
    static bool PolygonIntersectsSegment(const std::vector<float>& polygon, float x1, float y1, float x2,
                                         float y2);
};

// Clips triangles against a clipping attachment's polygon. Concave
// polygons are split into triangles, each of which is convex.
struct SkeletonClipping
{
    std::vector<float> clippedVertices;
    std::vector<float> clippedUVs;
    std::vector<uint16_t> clippedTriangles;

    int32_t ClipStart(const Slot& slot, const ClippingAttachment* clip);
    void ClipEnd(const Slot& slot);
    void ClipEnd();
    bool IsClipping() const { return clip_ != nullptr; }
    void ClipTriangles(const float* vertices, const uint16_t* triangles, int32_t triangleCount,
                       const float* uvs, int32_t stride);
    // The convex pieces of the current clipping polygon (for tests).
    const std::vector<std::vector<float>>& Pieces() const { return pieces_; }

    // Splits a simple polygon (x, y pairs, either winding) into triangles.
    static std::vector<uint16_t> Triangulate(const std::vector<float>& polygon);

  private:
    const ClippingAttachment* clip_ = nullptr;
    std::vector<std::vector<float>> pieces_;
};

} // namespace skel
