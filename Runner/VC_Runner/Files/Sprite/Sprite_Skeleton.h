#pragma once
#include "Files/Base/ObjectModel.h"
#include "Libs/Skeleton/Skeleton.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Skeleton sprites. A skeleton sprite's shared, read-only data is its
// CSkeletonAsset (atlas, reader, skeleton data); every instance showing it
// poses its own CInstanceSkeleton, whose clock turns the engine's frames
// (image_index, game speed) into the runtime's seconds. Nothing here frees
// a skeleton while its update or draw is running: frees asked for during an
// update wait until it returns, and the instance events the runtime reports
// are run only after the runtime has returned.

class CSprite;
class CInstance;
struct TexturePageEntry;

// The engine's record hung on each atlas page.
struct SkeletonPageRecord
{
    const TexturePageEntry* entry = nullptr;
    int32_t textureId = -1;
    uint8_t notOwned = 0;
};

// Pages of the skeleton being read from the data file: a chunk load fills
// them just before the runtime reads the atlas text.
struct SkeletonChunkPages
{
    uint32_t pageCount = 0; // 0: pages come from image files
    uint32_t nextPage = 0;
    std::vector<uint32_t> widths, heights, third;
    std::vector<const TexturePageEntry*> entries;
};

class CSkeletonAsset
{
  public:
    CSkeletonAsset();
    ~CSkeletonAsset();
    CSkeletonAsset(const CSkeletonAsset&) = delete;
    CSkeletonAsset& operator=(const CSkeletonAsset&) = delete;

    std::unique_ptr<skel::Atlas> m_pAtlas;
    std::unique_ptr<skel::SkeletonJson> m_pJson;
    std::unique_ptr<skel::SkeletonData> m_pData;
    std::unique_ptr<skel::SkeletonClipping> m_pClipper;
};

// The runtime's last error text (reader failures).
const char* Skeleton_GetLastError();
void Skeleton_SetLastError(const char* text);

// Builds from an SPRT skeleton payload (versions 2-3 and 0-1). The texts
// are unscrambled in place.
// Page k takes entries[k] (the sprite's frame k) while k < entryCount.
bool SkeletonAsset_FromChunk(CSkeletonAsset* asset, uint8_t* texts, uint32_t jsonLength, uint32_t atlasLength,
                             uint32_t pageCount, const uint32_t* pageRecords,
                             TexturePageEntry* const* entries, uint32_t entryCount);
bool SkeletonAsset_FromChunkV1(CSkeletonAsset* asset, uint8_t* texts, uint32_t jsonLength,
                               uint32_t atlasLength, uint32_t word4, uint32_t pageWidth, uint32_t pageHeight);
// Reads the payload after a skeleton sprite's entry table (the record's
// bytes from there on); null when the version is above 3 or the block does
// not fit.
CSkeletonAsset* SkeletonAsset_FromPayload(const uint8_t* payload, uint32_t size,
                                          TexturePageEntry* const* entries, uint32_t entryCount,
                                          bool* damaged);
bool SkeletonAsset_FromFile(CSkeletonAsset* asset, const char* path, int32_t requestId);
bool SkeletonAsset_LoadFiles(CSkeletonAsset* asset, const char* name, const char* folder);
// Splits a ".json" path at its last folder separator and its last dot: the
// folder keeps the separator; without a separator the folder is empty.
void SkeletonAsset_SplitPath(const char* path, std::string* folder, std::string* name);
// Atlas, reader and skeleton data from texts already read (the load
// manager's skeleton requests). With a load request, the atlas carries it and
// each page is only recorded on it (its image is read and decoded as one of
// the request's files); without one, page images are read from the folder now.
struct TextureLoadRequest;
bool SkeletonAsset_FromTexts(CSkeletonAsset* asset, const char* json, uint32_t jsonLength, const char* atlas,
                             uint32_t atlasLength, const char* folder, TextureLoadRequest* request = nullptr);
// Completes such a load on the main thread: each recorded page whose image
// the request decoded gets its texture. False unless the asset's atlas still
// carries this request.
bool SkeletonAsset_CreatePageTextures(CSkeletonAsset* asset, TextureLoadRequest* request);
void SkeletonAsset_Free(CSkeletonAsset* asset);
void SkeletonAtlasPage_CreateTexture(skel::AtlasPage* page, const char* path);
void SkeletonAtlasPage_DisposeTexture(skel::AtlasPage* page);
int32_t Skeleton_GetAtlasPageCount(const CSkeletonAsset* asset);
int32_t SkeletonAsset_GetPageTexture(const CSkeletonAsset* asset, int32_t n);
bool SkeletonAsset_IsPremultiplied(const CSkeletonAsset* asset);
bool SkeletonAsset_IsValid(const CSkeletonAsset* asset);
// The scrambling of stored skeleton texts (its own inverse).
void Skeleton_Unscramble(uint8_t* text, uint32_t length);
void Skeleton_Scramble(uint8_t* text, uint32_t length);
// The size of the skeleton's setup pose (sprites loaded from files).
void Skeleton_SetupPoseSize(CSkeletonAsset* asset, int32_t* width, int32_t* height);
// The texture a page draws with: the entry's when set, else the record's.
int32_t Skeleton_PageTexture(const skel::AtlasPage* page);

// ---------------------------------------------------------------------------
// Instances

class CSkeletonSkin : public KXObjectBase
{
  public:
    // data: the skeleton data the skin's slot indices and bones belong to.
    CSkeletonSkin(skel::Skin* skin, bool owns, const skel::SkeletonData* data);
    ~CSkeletonSkin() override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;
    void ClearWeakRefs() override;
    void Hold();
    void Release();

    skel::Skin* m_pSkin;
    const skel::SkeletonData* m_pData;
    uint8_t m_ownsSkin;
    uint32_t m_holders = 0;
};

class CInstanceSkeleton
{
  public:
    CInstanceSkeleton() = default;
    ~CInstanceSkeleton();
    CInstanceSkeleton(const CInstanceSkeleton&) = delete;
    CInstanceSkeleton& operator=(const CInstanceSkeleton&) = delete;

    float m_lastFrame = 0;
    int32_t m_lastDirection = 0;
    uint8_t m_drawCollision = 0;
    uint8_t m_dirty = 0;
    float m_angle = 0;
    std::vector<std::shared_ptr<skel::RegionAttachment>> m_customAttachments;
    std::vector<std::unique_ptr<skel::Atlas>> m_customAtlases;
    std::unique_ptr<skel::Skeleton> m_pSkeleton;
    skel::SkeletonBounds m_bounds;
    skel::Animation* m_pCurrentAnimation = nullptr;
    std::unique_ptr<skel::AnimationStateData> m_pStateData;
    std::unique_ptr<skel::AnimationState> m_pState;
    skel::SkeletonData* m_pData = nullptr;
    CSkeletonSkin* m_pHeldSkin = nullptr;
    // Set while an update or draw runs; a free asked for then waits.
    int32_t m_busy = 0;
    uint8_t m_freePending = 0;
};

CInstanceSkeleton* Skeleton_CreateInstance(CSkeletonAsset* asset);
void Skeleton_InitInstance(CInstanceSkeleton* skeleton, skel::SkeletonData* data);
void Skeleton_FreeInstance(CInstanceSkeleton* skeleton);
// Deletes a skeleton, or marks it to be deleted when its update returns.
void Skeleton_Release(CInstanceSkeleton* skeleton);
void Skeleton_CopyInstance(CInstanceSkeleton* copy, CInstanceSkeleton* source);
bool Skeleton_Update(CInstanceSkeleton* skeleton, float frame, float x, float y, float xscale, float yscale,
                     float angle, CInstance* instance, const CSprite* sprite);
// Held by the drawing calls: while one runs, the animation events of the
// skeletons it updates go to the instance being drawn (collision updates
// drop theirs).
struct SkeletonDrawing
{
    SkeletonDrawing();
    ~SkeletonDrawing();
    SkeletonDrawing(const SkeletonDrawing&) = delete;
    SkeletonDrawing& operator=(const SkeletonDrawing&) = delete;
};

bool Skeleton_SetAnimation(CInstanceSkeleton* skeleton, const char* name, bool loop, CInstance* instance);
bool Skeleton_SetAnimationExt(CInstanceSkeleton* skeleton, const char* name, int32_t track, bool loop,
                              CInstance* instance);
void Skeleton_SetMix(CInstanceSkeleton* skeleton, const char* from, const char* to, float duration);
void Skeleton_ClearTrack(CInstanceSkeleton* skeleton, int32_t track);
const char* Skeleton_GetAnimationName(CInstanceSkeleton* skeleton, int32_t track);
bool Skeleton_IsAnimationFinished(CInstanceSkeleton* skeleton, int32_t track);
bool Skeleton_IsAnimationLooping(CInstanceSkeleton* skeleton, int32_t track);
float Skeleton_GetAnimationFrameCount(CInstanceSkeleton* skeleton, const CSprite* sprite, int32_t track);
// The instance's image_index, first scaled to keep its place in the animation
// when the skeleton's frame count changed since the last read.
float Skeleton_KeepFrameInAnimation(CInstance* inst);
float Skeleton_GetAnimationFrame(CInstanceSkeleton* skeleton, int32_t track);
void Skeleton_SetAnimationFrame(CInstanceSkeleton* skeleton, int32_t track, float frame);
float Skeleton_GetAnimationDuration(CInstanceSkeleton* skeleton, const char* name);
int32_t Skeleton_GetAnimationFrames(CInstanceSkeleton* skeleton, const char* name);
// The frames of an event's keys, or an empty list (with a warning).
std::vector<float> Skeleton_GetEventFrames(CInstanceSkeleton* skeleton, const char* animation,
                                           const char* event);

void Skeleton_SetSkinByName(CInstanceSkeleton* skeleton, const char* name);
void Skeleton_SetSkinObject(CInstanceSkeleton* skeleton, CSkeletonSkin* skin);
const char* Skeleton_GetSkinName(CInstanceSkeleton* skeleton);
CSkeletonSkin* Skeleton_CreateSkin(CInstanceSkeleton* skeleton, const char* name,
                                   const std::vector<std::string>& names);

void Skeleton_AddCustomAttachment(CInstanceSkeleton* skeleton, const char* name, const char* pageName,
                                  int32_t textureId, int32_t width, int32_t height, float left, float top,
                                  float right, float bottom, float x, float y, float xscale, float yscale,
                                  float rotation, const skel::Color& colour, bool replace);
bool Skeleton_CreateAttachment(CInstanceSkeleton* skeleton, const char* name, const CSprite* sprite,
                               int32_t frame, float xorigin, float yorigin, float xscale, float yscale,
                               float rotation, uint32_t colour, float alpha, bool replace);
bool Skeleton_DestroyAttachment(CInstanceSkeleton* skeleton, const char* name);
const char* Skeleton_FindAttachment(CInstanceSkeleton* skeleton, const char* slot, const char* name,
                                    bool customOnly);
void Skeleton_SetAttachment(CInstanceSkeleton* skeleton, const char* slot, const char* name, bool customOnly);
const char* Skeleton_GetSlotAttachmentName(CInstanceSkeleton* skeleton, const char* slot);
std::vector<std::string> Skeleton_GetSlotAttachmentNames(const CSkeletonAsset* asset, const char* slot);

bool Skeleton_GetBoneData(CInstanceSkeleton* skeleton, const char* bone, int32_t map);
bool Skeleton_SetBoneData(CInstanceSkeleton* skeleton, const char* bone, int32_t map);
bool Skeleton_GetBoneState(CInstanceSkeleton* skeleton, CInstance* instance, const char* bone, int32_t map);
bool Skeleton_SetBoneState(CInstanceSkeleton* skeleton, CInstance* instance, const char* bone, int32_t map);
uint32_t Skeleton_GetSlotColour(CInstanceSkeleton* skeleton, const char* slot);
void Skeleton_SetSlotColour(CInstanceSkeleton* skeleton, const char* slot, uint32_t colour);
float Skeleton_GetSlotAlpha(CInstanceSkeleton* skeleton, const char* slot);
void Skeleton_SetSlotAlpha(CInstanceSkeleton* skeleton, const char* slot, float alpha);

void Skeleton_ListAnimations(const CSkeletonAsset* asset, int32_t list);
void Skeleton_ListSkins(const CSkeletonAsset* asset, int32_t list);
void Skeleton_ListBones(const CSkeletonAsset* asset, int32_t list);
void Skeleton_ListSlots(const CSkeletonAsset* asset, int32_t list);
void Skeleton_ListSlotData(const CSkeletonAsset* asset, int32_t list);
void Skeleton_ListInstanceSlots(CInstanceSkeleton* skeleton, int32_t list);

// Frames per second: the sprite-speed rule and the game-speed rule.
double Skeleton_SpriteFPS(const CSprite* sprite);
double Skeleton_GameFPS();

// ---------------------------------------------------------------------------
// Drawing and bounds

// The instance being drawn; set by the sprite drawing around an instance's draw.
// draw_enable_skeleton_blendmodes.
extern bool g_SkeletonBlendModes;

// The source and destination blend factors (colour and alpha alike) of a
// slot blend mode.
void Skeleton_GetBlendFactors(int32_t mode, bool premultiplied, uint32_t out[2]);
void Skeleton_Render(CSkeletonAsset* asset, skel::Skeleton* skeleton, uint32_t colour, float alpha,
                     float angle, float x, float y);
void Skeleton_DrawCurrentInstance(CSkeletonAsset* asset, float frame, float x, float y, float xscale,
                                  float yscale, float angle, uint32_t colour, float alpha);
void Skeleton_Draw(CSkeletonAsset* asset, const char* animation, const char* skin, float frame, float x,
                   float y, float xscale, float yscale, float angle, uint32_t colour, float alpha,
                   CInstance* instance);
void Skeleton_DrawTime(CSkeletonAsset* asset, const char* animation, const char* skin, float time, float x,
                       float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
void Skeleton_DrawCopy(CSkeletonAsset* asset, CInstanceSkeleton* source, const char* animation,
                       const char* skin, float frame, float x, float y, float xscale, float yscale,
                       float angle, uint32_t colour, float alpha);
void Skeleton_DrawCollision(CSkeletonAsset* asset, const char* animation, float frame, float x, float y,
                            float xscale, float yscale, float angle, uint32_t colour, const CSprite* sprite);
void Skeleton_DrawBounds(const skel::SkeletonBounds& bounds);
void Skeleton_DrawBoundsLine(float x1, float y1, float x2, float y2);

void Skeleton_UpdateBounds(CInstanceSkeleton* skeleton);
bool Skeleton_GetMinMax(CInstanceSkeleton* skeleton, float* minX, float* minY, float* maxX, float* maxY);
int32_t Skeleton_GetNumBounds(CInstanceSkeleton* skeleton);
bool Skeleton_GetBoundingBox(CInstanceSkeleton* skeleton, int32_t n, std::string* name, int32_t* count,
                             std::vector<float>* points);
bool Skeleton_GetInstanceBounds(CInstanceSkeleton* skeleton, float rect[4], float frame, float x, float y,
                                float xscale, float yscale, float angle);

// The pose a collision test runs at.
struct SkeletonPose
{
    float frame, x, y, xscale, yscale, angle;
};
bool Skeleton_CollisionPoint(CInstanceSkeleton* skeleton, const SkeletonPose& pose, float px, float py);
bool Skeleton_CollisionLine(CInstanceSkeleton* skeleton, const SkeletonPose& pose, float x1, float y1,
                            float x2, float y2);
bool Skeleton_CollisionRectangle(CInstanceSkeleton* skeleton, const SkeletonPose& pose, float x1, float y1,
                                 float x2, float y2);
bool Skeleton_CollisionEllipse(CInstanceSkeleton* skeleton, const SkeletonPose& pose, float x1, float y1,
                               float x2, float y2);
bool Skeleton_CollisionSkeletons(CInstanceSkeleton* a, const SkeletonPose& poseA, CInstanceSkeleton* b,
                                 const SkeletonPose& poseB);
bool Skeleton_CollisionSpriteMask(CInstanceSkeleton* skeleton, const SkeletonPose& pose, const CSprite* other,
                                  const float box[4], int32_t otherFrame, float ox, float oy, float oxscale,
                                  float oyscale, float oangle);
void Skeleton_FindSlotsAtPoint(CSkeletonAsset* asset, CInstance* instance, const char* animation,
                               const char* skin, float frame, float x, float y, float xscale, float yscale,
                               float angle, float px, float py, int32_t list);

// The skeleton of an instance's stored slot (CInstance keeps them untyped).
inline CInstanceSkeleton* Skeleton_FromSlot(void* slot)
{
    return static_cast<CInstanceSkeleton*>(slot);
}

// The skeleton built-ins, in their registration order.
void Skeleton_RegisterFunctions();
