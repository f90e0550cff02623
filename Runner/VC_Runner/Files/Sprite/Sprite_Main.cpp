/*
 * Owns the table of sprites, in which a sprite's index is its slot, and the map that finds an
 * index from a name. The table is filled in bulk from a data chunk and then grows one slot at a
 * time as sprites are added from files, downloads or other sprites. Image loads decode to pixels,
 * cut those into frame bitmaps, and then build textures, page entries, bounds and masks in that
 * order. Deleting a sprite empties its slot and leaves the others where they are, so indices held
 * elsewhere keep their meaning.
 */
#include "Files/Sprite/Sprite.h"

#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/IO/SaveArea.h"
#include "Files/Networking/Http.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Texture.h"
#include "Files/Graphics/TextureLoadRequest.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Bitmap.h"
#include "Platform/CHashMap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// The sprite table: slots of sprites and their owned names, and the map from
// name to index. Main thread only.
namespace
{
// The two arrays run in parallel and share one index. A null sprite marks an empty slot.
struct SpriteTable
{
    // Counts slots, empty ones included, so it is the bound for indices and not the number of
    // sprites.
    int32_t count = 0;
    CSprite** sprites = nullptr;
    // Each text is allocated with new[] and owned by the table; the sprites' m_pName and the map's
    // keys only point at it.
    char** names = nullptr;
};
SpriteTable g_Sprites;
CHashMap<const char*, int32_t, StrKeyTraits>* g_pSpriteNames = nullptr;

// Created on demand because FreeAll deletes the map while later inserts still need one. Searches
// test g_pSpriteNames themselves, so looking up a name does not create it.
CHashMap<const char*, int32_t, StrKeyTraits>& NameMap()
{
    if (!g_pSpriteNames)
        g_pSpriteNames = new CHashMap<const char*, int32_t, StrKeyTraits>(8);
    return *g_pSpriteNames;
}

char* CopyText(const char* text)
{
    const size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    // The extra byte carries the terminating zero along with the text.
    std::memcpy(copy, text, n + 1);
    return copy;
}

// Grows both arrays to count entries (new slots empty).
void Resize(int32_t count)
{
    auto** sprites = new CSprite*[size_t(count)]();
    auto** names = new char*[size_t(count)]();
    // Only pointers move. The sprites and name texts stay at their addresses, so the map's keys,
    // m_pName and any CSprite pointer a caller holds survive the growth.
    for (int32_t i = 0; i < g_Sprites.count && i < count; ++i)
    {
        sprites[i] = g_Sprites.sprites[i];
        names[i] = g_Sprites.names[i];
    }
    delete[] g_Sprites.sprites;
    delete[] g_Sprites.names;
    g_Sprites.sprites = sprites;
    g_Sprites.names = names;
    g_Sprites.count = count;
}

// Leaves an empty table and no map, and may be run again at once: the loop then has nothing to do
// and deleting null is harmless.
void FreeAll()
{
    for (int32_t i = 0; i < g_Sprites.count; ++i)
    {
        if (g_Sprites.sprites[i])
        {
            g_Sprites.sprites[i]->FreeTextures();
            delete g_Sprites.sprites[i];
        }
        delete[] g_Sprites.names[i];
    }
    delete[] g_Sprites.sprites;
    delete[] g_Sprites.names;
    g_Sprites = SpriteTable{};
    delete g_pSpriteNames;
    g_pSpriteNames = nullptr;
}

// A new slot at the end of the table named "__newsprite%d" (entered in the
// map when enter is set), holding a new empty sprite.
int32_t AppendSlot(bool enter)
{
    // The old count is the index of the slot about to be added: with 5 slots the new one is 5 and
    // is named __newsprite5.
    const int32_t index = g_Sprites.count;
    Resize(index + 1);
    char name[32];
    std::snprintf(name, sizeof name, "__newsprite%d", index);
    g_Sprites.names[index] = CopyText(name);
    auto* sprite = new CSprite;
    sprite->m_index = index;
    // The sprite borrows the table's text, so whoever frees or replaces a slot's name has to deal
    // with this pointer too.
    sprite->m_pName = g_Sprites.names[index];
    g_Sprites.sprites[index] = sprite;
    // Callers whose load can still fail pass false and enter the name once they have succeeded, so
    // a failed load leaves nothing to find.
    if (enter)
        NameMap().Insert(g_Sprites.names[index], index);
    return index;
}

// Takes a slot's name out of the map before the name is freed. The map
// keeps the first key text it was given for a name: when that text is this
// slot's but another slot holds the entry, the entry is re-keyed on that
// slot's own copy.
void ForgetName(int32_t index)
{
    const char* name = g_Sprites.names[index];
    if (!name || !g_pSpriteNames)
        return;
    auto* entry = g_pSpriteNames->FindEntry(name);
    if (!entry)
        return;
    const int32_t holder = entry->v;
    // Neither the key text nor the index is this slot's, so the entry belongs wholly to another
    // slot and stays valid when this name is freed.
    if (entry->k != name && holder != index)
        return;
    g_pSpriteNames->Remove(name);
    // Say slots 2 and 7 share a name: 2 supplied the key text and 7, entered later, is the index
    // held. Forgetting 2 removes the entry, then puts 7 back under its own text.
    if (holder != index && holder >= 0 && holder < g_Sprites.count && g_Sprites.names[holder])
        g_pSpriteNames->Insert(g_Sprites.names[holder], holder);
}

// Drops the last slot again ("lowering the count"): the sprite made for it
// is destroyed first, so nothing is left behind.
void DropLastSlot()
{
    const int32_t last = g_Sprites.count - 1;
    if (last < 0)
        return;
    // Has to run before the text is freed below, since it reads the name and the map may be using
    // that very text as its key.
    ForgetName(last);
    delete g_Sprites.sprites[last];
    delete[] g_Sprites.names[last];
    g_Sprites.sprites[last] = nullptr;
    g_Sprites.names[last] = nullptr;
    // The arrays keep their length. The next Resize copies only count entries, so the spare
    // element is never carried over.
    --g_Sprites.count;
}

// Ties a slot's sprite to its index and name again and enters the name in the map. Loads pass
// through Clear, which does not keep those two fields, so this follows them. The slot must hold a
// sprite.
void Rename(int32_t index)
{
    CSprite* sprite = g_Sprites.sprites[index];
    sprite->m_index = index;
    sprite->m_pName = g_Sprites.names[index];
    if (g_Sprites.names[index])
        NameMap().Insert(g_Sprites.names[index], index);
}

// The comparison is case-sensitive and knows just these two lower-case prefixes; a name that
// starts in another way is treated as a file.
bool IsURL(const char* name)
{
    return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0;
}

// Whole-file read: the save area first, then the bundle. Null when in neither.
uint8_t* ReadFile(const char* name, uint32_t* size)
{
    // When both places hold the name, the saved file wins over the bundled one. The caller owns
    // the result and frees it with delete[].
    if (LoadSave_SaveFileExists(name))
        return LoadSave_ReadSaveFile(name, size);
    if (LoadSave_BundleFileExists(name))
        return LoadSave_ReadBundleFile(name, size);
    return nullptr;
}

// Looks in the same two places as ReadFile, so callers can refuse a missing name before they add a
// slot for it.
bool FileFound(const char* name)
{
    return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name);
}

// A GET of the URL whose completion decodes the bytes into the sprite.
bool StartDownload(const char* url, const SpriteHttpContext& context)
{
    // The context is copied to the heap because the caller's is a local that is gone by the time
    // the download ends. Sprite_AsyncLoadFree is the matching release.
    return HTTP_Get(url, Sprite_AsyncLoadComplete, Sprite_AsyncLoadFree, new SpriteHttpContext(context));
}
} // namespace

// Adapts the HTTP layer's callback to Sprite_HttpLoaded by taking the request apart into address,
// status and body. The base pointer must really be an HttpRequest, as the cast does not check.
int32_t Sprite_AsyncLoadComplete(HTTP_REQ_CONTEXT* base, void* userData, int32_t* asyncMap)
{
    auto* entry = static_cast<HttpRequest*>(base);
    const auto* context = static_cast<const SpriteHttpContext*>(userData);
    return Sprite_HttpLoaded(*context, entry->url ? entry->url : "", entry->httpStatus.load(), entry->body.data(),
                             entry->body.size(), asyncMap);
}

void Sprite_AsyncLoadFree(HTTP_REQ_CONTEXT* entry)
{
    delete static_cast<SpriteHttpContext*>(entry->userData);
    // Cleared so that no dangling pointer stays in the request; a second call would delete null,
    // which does nothing.
    entry->userData = nullptr;
}

void Sprite_Init()
{
    FreeAll();
    // Called just for its side effect of creating the empty map.
    NameMap();
}

// Replaces the whole table with the chunk's list. Each list item is the file offset of one record,
// and its position in the list becomes the sprite's index. A damaged record ends the load with a
// report, and the sprites read before it stay in the table.
bool Sprite_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List list = r.CountedList(0);
    // Checked before FreeAll, so a damaged list leaves the present table untouched.
    if (!r.ok())
        return WAD_ReportDamage("SPRT", "bad sprite table");
    FreeAll();
    if (list.count == 0)
        return true;
    Resize(int32_t(list.count));
    for (uint32_t i = 0; i < list.count; ++i)
    {
        const uint32_t at = list[i];
        // Offset 0 stands for a slot without a sprite. It is skipped but keeps its place, so later
        // indices still match the file.
        if (at == 0)
            continue;
        auto* sprite = new CSprite;
        // The record begins with the file offset of its name, so those four bytes are
        // bounds-checked before they are read.
        const char* name = r.FileHas(at, 4) ? r.String(DataReader::LoadU32(r.File() + at)) : nullptr;
        if (!r.ok() || !sprite->LoadFromChunk(r, at))
        {
            // The sprite is not in the table yet, so FreeAll would never reach it and it has to be
            // deleted here.
            delete sprite;
            return WAD_ReportDamage("SPRT", "bad sprite record");
        }
        // Copied instead of pointed at, because the table frees its names with delete[].
        g_Sprites.names[i] = CopyText(name ? name : "");
        g_Sprites.sprites[i] = sprite;
        Rename(int32_t(i));
    }
    return true;
}

// A separate step from Sprite_LoadChunk, which only parses the records. Textures are made before
// the page entries, the order kept throughout this area.
void Sprite_InitTextures()
{
    for (int32_t i = 0; i < g_Sprites.count; ++i)
        if (CSprite* s = g_Sprites.sprites[i])
        {
            s->CreateTextures();
            s->BuildTexturePageEntries();
        }
}

void Sprite_Shutdown()
{
    FreeAll();
}

// A negative index, one past the end and an emptied slot all come back as null, so callers need
// just one check.
CSprite* Sprite_Get(int32_t sprite)
{
    return sprite >= 0 && sprite < g_Sprites.count ? g_Sprites.sprites[sprite] : nullptr;
}

bool Sprite_Exists(int32_t sprite)
{
    return Sprite_Get(sprite) != nullptr;
}

// Finds only names that have been entered in the map. Before the map exists the answer is -1, the
// same as for an unknown name.
int32_t Sprite_Find(const char* name)
{
    if (!name || !g_pSpriteNames)
        return -1;
    const int32_t* found = g_pSpriteNames->FindValue(name);
    return found ? *found : -1;
}

// Never returns null. A real name belongs to the table and is freed with its slot, so callers
// should not keep the pointer across a delete.
const char* Sprite_GetName(int32_t sprite)
{
    return Sprite_Exists(sprite) && g_Sprites.names[sprite] ? g_Sprites.names[sprite] : "<undefined>";
}

// Walks the table because emptied slots stay in it: 10 slots with 3 empty give 7 here, while
// Sprite_TableSize gives 10.
int32_t Sprite_Count()
{
    int32_t n = 0;
    for (int32_t i = 0; i < g_Sprites.count; ++i)
        n += g_Sprites.sprites[i] != nullptr;
    return n;
}

int32_t Sprite_TableSize()
{
    return g_Sprites.count;
}

// Appends the used indices in rising order and does not clear what the list already holds.
void Sprite_GetAssetIds(std::vector<int32_t>& list)
{
    for (int32_t i = 0; i < g_Sprites.count; ++i)
        if (g_Sprites.sprites[i])
            list.push_back(i);
}

// Gives 0 for a missing sprite. A skeleton loaded from a file reports kSkeletonFrameCount, which
// is a marker and not a count of images.
int32_t Sprite_GetFrameCount(int32_t sprite)
{
    const CSprite* s = Sprite_Get(sprite);
    return s ? s->m_numFrames : 0;
}

// On false the four outputs are left unwritten, so the caller has to test the result before using
// them.
bool Sprite_GetGeometry(int32_t sprite, int32_t* width, int32_t* height, int32_t* xorigin, int32_t* yorigin)
{
    const CSprite* s = Sprite_Get(sprite);
    if (!s)
        return false;
    *width = s->m_width;
    *height = s->m_height;
    *xorigin = s->m_xOrigin;
    *yorigin = s->m_yOrigin;
    return true;
}

// A missing sprite still yields usable values, speed 1 with type 1, and both outputs are set on
// either path.
float Sprite_GetPlaybackSpeed(int32_t sprite, int32_t* speedType)
{
    const CSprite* s = Sprite_Get(sprite);
    if (!s)
    {
        *speedType = 1;
        return 1.0f;
    }
    *speedType = s->m_playbackSpeedType;
    return s->m_playbackSpeed;
}

// Hands out the live array, whose entries can be null. Adding a sprite replaces the array through
// Resize, so the pointer must not be kept across that.
const void* const* Sprite_Slots()
{
    return reinterpret_cast<const void* const*>(g_Sprites.sprites);
}

namespace
{
// The context points at the sprite index. The mask index is tested as well, since an instance may
// collide with one sprite while it shows another, and a change to either moves its box.
bool MarkIfShowing(KXObjectBase* object, void* context)
{
    auto* inst = static_cast<CInstance*>(object);
    const int32_t sprite = *static_cast<int32_t*>(context);
    if (inst->m_spriteIndex == sprite || inst->m_maskIndex == sprite)
    {
        inst->m_instanceFlags |= INST_BBOX_DIRTY;
        // The collision tree finds it by its box, so the box is taken again
        // there too (a box that grew is found where it now reaches).
        CollisionTree_MarkMoved(inst);
    }
    return true;
}

// Which of the source's texture slots holds the page an entry of it lies on,
// or -1.
int32_t SourceTextureIndex(const CSprite* source, int16_t texture)
{
    // Only the low 16 bits are compared, because an entry stores its texture in an int16_t. Id
    // 40000 is held there as -25536, and the uint16_t cast turns it back into 40000.
    for (int32_t k = 0; k < source->m_numTextures; ++k)
        if ((source->m_pTextureIds[k] & 0xFFFF) == uint16_t(texture)) return k;
    return -1;
}

// A copy's own entries show each frame trimmed as its source's entry does
// (the UVs' offsets, proportional sprite fonts and draw_sprite_pos go by the
// trimmed rectangle); the copy's texture holds the frame whole, so the
// rectangle lies on it where it stands in the frame.
void TrimEntriesLike(CSprite* copy, const CSprite* source)
{
    for (int32_t i = 0; i < copy->m_numOwnedTPE && i < copy->m_numBitmaps; ++i)
    {
        TexturePageEntry* e = copy->m_ppTPE[i];
        TexturePageEntry* from;
        int32_t id;
        // A frame that lacks an entry, a bitmap or a source texture keeps the entry it was built
        // with.
        if (!e || !copy->m_ppBitmaps[i] || !source->GetFrameTexture(i, &from, &id) || !from) continue;
        const int32_t bw = copy->m_ppBitmaps[i]->GetWidth(), bh = copy->m_ppBitmaps[i]->GetHeight();
        // Without this, clamp below would get an upper limit smaller than its lower limit of 1,
        // which is undefined.
        if (bw < 1 || bh < 1) continue;
        // Placed as a read-back places it: moved to fit inside the frame.
        const int32_t w = std::clamp<int32_t>(from->cropWidth, 1, bw), h = std::clamp<int32_t>(from->cropHeight, 1, bh);
        // With a bitmap 32 wide and a crop 20 wide at offset 15, x is clamped to 32 - 20 = 12, so
        // the rectangle ends exactly at the right edge.
        const int32_t x = std::clamp<int32_t>(from->xOffset, 0, bw - w), y = std::clamp<int32_t>(from->yOffset, 0, bh - h);
        e->x = uint16_t(x);
        e->y = uint16_t(y);
        e->xOffset = int16_t(x);
        e->yOffset = int16_t(y);
        e->width = e->cropWidth = uint16_t(w);
        e->height = e->cropHeight = uint16_t(h);
    }
}
} // namespace

// To be called when a sprite's size, origin or box has changed: the instances' boxes come from
// those values and do not notice the change themselves.
void Sprite_DirtyInstanceBounds(int32_t sprite)
{
    Instance_ForEachTarget(-3, MarkIfShowing, &sprite);
}

// ---------------------------------------------------------------------------
// Sprites made while the game runs

int32_t Sprite_CreateNew()
{
    // Nothing can fail after this, so the name is entered at once. The sprite stays empty until
    // something is loaded or assigned into its slot.
    return AppendSlot(true);
}

// Tries a .json path as a skeleton first and falls back to reading it as an image. The image
// format is taken from the bytes and not from the extension, so a PNG with another ending still
// loads. On false the sprite is unchanged, because Clear is reached only after the new data has
// been decoded.
bool CSprite::LoadFromFile(const char* path, int32_t frames, int32_t collisionKind, bool removeBackground, bool smooth,
                           int32_t xorigin, int32_t yorigin, bool locked)
{
    const size_t length = std::strlen(path);
    // The length test comes first, as path + length - 5 would otherwise point before the start of
    // a short path.
    if (length >= 5 && std::strcmp(path + length - 5, ".json") == 0)
    {
        auto* asset = new CSkeletonAsset;
        SkeletonAsset_FromFile(asset, path, -1);
        if (SkeletonAsset_IsValid(asset))
        {
            // The old contents go only once the asset has proved valid, and before the new fields
            // are set, so Clear cannot touch those.
            Clear();
            m_pSkeleton = asset;
            // A marker in place of a real count; AddFromSprite tests for it to turn skeletons
            // away.
            m_numFrames = kSkeletonFrameCount;
            m_spriteType = SPRITE_SKELETON;
            Skeleton_SetupPoseSize(asset, &m_width, &m_height);
            return true;
        }
        delete asset; // not a skeleton: read as an image
    }
    uint32_t size = 0;
    uint8_t* data = ReadFile(path, &size);
    if (!data)
        return false;
    int32_t w = -1, h = -1;
    uint8_t* pixels = nullptr;
    // Records who owns the pixels: PNG pixels are given back through Image_ReleasePNGReader, the
    // other formats through Image_FreePixels.
    bool shared = false;
    switch (Image_GetKind(data, size))
    {
    case ImageKind::PNG:
        pixels = Image_DecodePNG(data, size, w, h, false);
        shared = true;
        break;
    case ImageKind::GIF:
        pixels = ReadGIF(data, size, w, h, false, false);
        break;
    case ImageKind::JPEG:
        pixels = Image_DecodeJPEG(data, size, w, h, false);
        break;
    default:
        break;
    }
    delete[] data;
    if (!pixels)
        return false;
    // The frames are cut into bitmaps of their own, so the decoded pixels can be released straight
    // afterwards.
    const bool ok = LoadFromImageData(reinterpret_cast<const uint32_t*>(pixels), w, h, frames, collisionKind,
                                      removeBackground, smooth, xorigin, yorigin, locked);
    if (shared)
        Image_ReleasePNGReader();
    else
        Image_FreePixels(pixels);
    return ok;
}

bool CSprite::LoadFromImageData(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames,
                                int32_t collisionKind, bool removeBackground, bool smooth, int32_t xorigin,
                                int32_t yorigin, bool locked)
{
    LoadStrip(pixels, width, height, removeBackground, smooth, frames, locked);
    // These fields are set after LoadStrip because it starts with Clear, which would wipe them.
    m_bboxMode = BBOX_AUTOMATIC;
    m_preload = 1;
    m_collisionKind = collisionKind;
    m_xOrigin = xorigin;
    m_yOrigin = yorigin;
    CreateTextures();
    BuildTexturePageEntries();
    // Bounds and masks come last since they depend on the frames, and AddBitmapFrame and
    // AddFromSprite keep the same order.
    ComputeBoundingBox();
    BuildMasks();
    return true;
}

// Cuts an image whose frames lie side by side into one bitmap per frame. It discards the sprite's
// former contents first, name and index included, so callers put those back.
void CSprite::LoadStrip(const uint32_t* pixels, int32_t width, int32_t height, bool removeBackground, bool smooth,
                        int32_t frames, bool locked)
{
    Clear();
    m_transparent = removeBackground;
    m_smooth = smooth;
    // Counts below 1 become 1, which also keeps the width division below from dividing by zero.
    m_numFrames = frames < 1 ? 1 : frames;
    if (!pixels || width <= 0 || height <= 0)
    {
        g_pDebugConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return;
    }
    BitmapLoader loader(pixels, width, height);
    std::unique_ptr<IBitmap> image = loader.GetFrame(0);
    // When locked is set the pixels are taken as they are, with neither background removal nor
    // smoothing, while m_transparent and m_smooth still record what was asked for.
    CBitmap32 whole(image.get(), locked ? false : removeBackground, locked ? false : smooth, locked);
    if (!whole.IsValid())
    {
        g_pDebugConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return;
    }
    // Frames narrower than a pixel (more frames than columns) are clamped to
    // one pixel so that every frame has a bitmap to cut.
    m_width = std::max(width / m_numFrames, 1);
    m_height = height;
    m_ppBitmaps = new CBitmap32*[size_t(m_numFrames)]();
    for (int32_t i = 0; i < m_numFrames; ++i)
    {
        // An image 100 wide with 3 frames is cut at 0, 33 and 66, and column 99 is left over. With
        // 2 columns and 3 frames the width is 1 and the third cut is held at 1 instead of 2,
        // inside the image.
        const int32_t x = std::min(i * m_width, width - m_width);
        m_ppBitmaps[i] = new CBitmap32(whole, x, 0, m_width, m_height);
    }
    m_numBitmaps = m_numFrames;
}

// Appends one frame and rebuilds everything derived from the pixels for the whole sprite. The
// first frame sets the sprite's size and later ones are scaled to it. A null or invalid bitmap
// adds no frame.
void CSprite::AddBitmapFrame(IBitmap* bitmap, bool transparent, bool smooth, bool locked)
{
    if (!bitmap)
        return;
    if (m_numFrames == 0)
    {
        m_width = bitmap->GetWidth();
        m_height = bitmap->GetHeight();
    }
    auto* frame = new CBitmap32(bitmap, locked ? false : transparent, locked ? false : smooth, locked);
    if (!frame->IsValid())
    {
        delete frame;
        return;
    }
    const int32_t n = m_numFrames + 1;
    // Sized by frames and not by bitmaps, so a bitmap's position is always its frame number;
    // frames that had no bitmap stay null.
    auto** bitmaps = new CBitmap32*[size_t(n)]();
    for (int32_t i = 0; i < m_numBitmaps && i < n; ++i)
        bitmaps[i] = m_ppBitmaps[i];
    // Frees just the pointer array; the bitmaps themselves now hang on the new one.
    delete[] m_ppBitmaps;
    m_ppBitmaps = bitmaps;
    m_numFrames = n;
    m_numBitmaps = n;
    if (frame->GetWidth() != m_width || frame->GetHeight() != m_height)
        frame->Resize(m_width, m_height);
    m_ppBitmaps[n - 1] = frame;
    // The flags say how this frame's pixels were read; the sprite keeps its
    // own (a sprite made from the bitmap set them before).
    FreeOwnedEntries();
    // The entries of the former frame set are already gone here, so a full new set is built for
    // the raised count, after its textures.
    CreateTextures();
    BuildTexturePageEntries();
    ComputeBoundingBox();
    BuildMasks();
}

// Turns the sprite into one with a single frame. After Clear the frame count is zero, so
// AddBitmapFrame takes the sprite's size from the bitmap. With a null bitmap the result is an
// empty sprite that has only its settings.
void CSprite::CreateFromBitmap(IBitmap* bitmap, int32_t collisionKind, bool transparent, bool smooth, bool preload,
                               int32_t xorigin, int32_t yorigin, bool locked)
{
    // Clear wipes the identity along with the contents, yet the sprite stays in the same slot, so
    // name and index are carried across.
    const char* name = m_pName;
    const int32_t index = m_index;
    Clear();
    m_pName = name;
    m_index = index;
    m_bboxMode = BBOX_AUTOMATIC;
    m_transparent = transparent;
    m_smooth = smooth;
    m_preload = preload;
    m_collisionKind = collisionKind;
    m_xOrigin = xorigin;
    m_yOrigin = yorigin;
    AddBitmapFrame(bitmap, transparent, smooth, locked);
}

// Makes this sprite a copy of a bitmap sprite; skeleton and vector sources are ignored. Sources
// fall into three kinds: shared entries are pointed at, a sprite that exists only as textures gets
// duplicates of its texture slots and entries, and one with bitmaps gets copied bitmaps from which
// textures and entries are built anew.
void CSprite::Assign(const CSprite* source)
{
    // Assigning a sprite to itself has to stop here, as Clear below would destroy the source.
    if (!source || source->m_spriteType != SPRITE_BITMAP || source == this)
        return;
    const char* name = m_pName;
    const int32_t index = m_index;
    Clear();
    m_pName = name;
    m_index = index;
    m_width = source->m_width;
    m_height = source->m_height;
    m_bboxLeft = source->m_bboxLeft;
    m_bboxTop = source->m_bboxTop;
    m_bboxRight = source->m_bboxRight;
    m_bboxBottom = source->m_bboxBottom;
    m_transparent = source->m_transparent;
    m_smooth = source->m_smooth;
    m_preload = source->m_preload;
    m_bboxMode = source->m_bboxMode;
    m_collisionKind = source->m_collisionKind;
    m_xOrigin = source->m_xOrigin;
    m_yOrigin = source->m_yOrigin;
    m_numFrames = source->m_numFrames;
    m_cullRadius = source->m_cullRadius;
    // A copy animates as its source does: at its own sequence's speed when
    // it plays one (the copy has none).
    const CSequence* own = source->m_pSequence;
    m_playbackSpeed = own ? own->m_playbackSpeed : source->m_playbackSpeed;
    m_playbackSpeedType = own ? own->m_playbackSpeedType : source->m_playbackSpeedType;
    // Entries that are present but not owned mark a data-file sprite, or a copy of one.
    const bool shared = source->m_ppTPE && !source->m_ownsTPE;
    if (shared)
    {
        // A copy of a data-file sprite shares its entries (and its masks,
        // which live in the data file too) and never frees them. The table
        // of pointers is copied, so the copy outlives a deleted source.
        m_ppTPE = new TexturePageEntry*[size_t(std::max(source->m_numFrames, 1))]();
        for (int32_t i = 0; i < source->m_numFrames; ++i)
            m_ppTPE[i] = source->m_ppTPE[i];
    }
    // Owned entries without bitmaps, such as Sprite_ApplyAsyncLoad leaves behind: the pixels exist
    // only in textures, so those are what gets copied.
    if (!shared && source->m_ownsTPE && source->m_numBitmaps == 0)
    {
        m_numTextures = source->m_numTextures;
        m_pTextureIds = new int32_t[size_t(std::max(m_numTextures, 1))];
        // The order is kept, so position k means the same page in both sprites. The lookup below
        // depends on that.
        for (int32_t i = 0; i < m_numTextures; ++i)
            m_pTextureIds[i] = Sprite_CopyTextureSlot(source->m_pTextureIds[i]);
        m_numOwnedTPE = source->m_numOwnedTPE;
        m_ppTPE = new TexturePageEntry*[size_t(std::max(m_numOwnedTPE, 1))]();
        for (int32_t i = 0; i < m_numOwnedTPE; ++i)
        {
            if (!source->m_ppTPE[i])
                continue;
            auto* e = new TexturePageEntry(*source->m_ppTPE[i]);
            // The copied entry still names the source's texture, so it is moved to this sprite's
            // texture at the same position. With source ids 12 and 15 and copies 30 and 31, an
            // entry on 15 ends up on 31.
            const int32_t at = SourceTextureIndex(source, e->texture);
            if (at < 0)
            {
                g_pDebugConsole->Output("CSprite::Assign() Error duplicating TPE data for sprite %d\n",
                                        source->m_index);
                // The entry keeps its rectangle but refers to no texture, instead of one that
                // belongs to the source.
                e->texture = int16_t(-1);
            }
            else
                e->texture = int16_t(uint16_t(m_pTextureIds[at] & 0xFFFF));
            m_ppTPE[i] = e;
        }
        m_ownsTPE = 1;
    }
    else
    {
        if (source->m_numBitmaps > 0)
        {
            m_ppBitmaps = new CBitmap32*[size_t(source->m_numBitmaps)]();
            // Deep copies, so either sprite can be changed or deleted without the other. Missing
            // bitmaps stay missing at the same frame number.
            for (int32_t i = 0; i < source->m_numBitmaps; ++i)
                m_ppBitmaps[i] = source->m_ppBitmaps[i] ? new CBitmap32(*source->m_ppBitmaps[i]) : nullptr;
            m_numBitmaps = source->m_numBitmaps;
        }
        CreateTextures();
        // Shared entries already describe the frames, so new ones are built only for a sprite that
        // has to own its entries.
        if (!shared)
        {
            BuildTexturePageEntries();
            if (source->m_ownsTPE)
                TrimEntriesLike(this, source);
        }
    }
    CopyMasks(source);
    if (const CNineSliceData* n = source->m_pNineSlice)
    {
        // Each sprite gets its own settings object, so changing the copy's margins leaves the
        // source alone. It starts out dirty whatever the source's state was.
        auto* copy = new CNineSliceData;
        copy->m_left = n->m_left;
        copy->m_top = n->m_top;
        copy->m_right = n->m_right;
        copy->m_bottom = n->m_bottom;
        copy->m_enabled = n->m_enabled;
        for (int i = 0; i < 5; ++i)
            copy->m_tileMode[i] = n->m_tileMode[i];
        copy->m_dirty = 1;
        SetNineSlice(copy);
    }
}

void CSprite::CopyMasks(const CSprite* source)
{
    // The source's masks as they stand: a shape given by sprite_collision_mask
    // (an ellipse, frames sharing frame 0's pixels) or the data file's masks
    // of frames read back from it are not what the pixels alone would build.
    FreeMasks();
    if (source->m_masksBuilt && source->m_numMasks > 0)
    {
        // Built masks take precedence over file masks, and only one of the two kinds is copied.
        m_numMasks = source->m_numMasks;
        m_pMasks = new SpriteMask[size_t(m_numMasks)];
        for (int32_t i = 0; i < m_numMasks; ++i)
        {
            const SpriteMask& from = source->m_pMasks[i];
            const size_t bytes = size_t(std::max(from.size, 0));
            m_pMasks[i].size = from.size;
            // A size of zero or less still gets one zeroed byte, so bits is never null in a copied
            // mask.
            m_pMasks[i].bits = new uint8_t[bytes ? bytes : 1]();
            if (from.bits && bytes)
                std::memcpy(m_pMasks[i].bits, from.bits, bytes);
        }
        m_masksBuilt = 1;
        return;
    }
    if (source->m_pFileMasks)
    {
        // The pointer is shared and not duplicated, so the file data has to outlive this sprite.
        m_pFileMasks = source->m_pFileMasks;
        m_numFileMasks = source->m_numFileMasks;
        m_sepMasks = source->m_sepMasks;
    }
    // A source without masks is solid throughout (a data-file sprite whose
    // record holds none, and copies of it): so is the copy.
}

// Appends the source's frames, scaled to this sprite's size; an empty sprite takes over the
// source's size first. If this sprite has bitmaps or is empty, the frames are added as bitmaps and
// everything is rebuilt. Otherwise its textures and entries are extended directly.
void CSprite::AddFromSprite(CSprite* source)
{
    if (!source)
        return;
    if (m_numFrames == 0)
    {
        m_width = source->m_width;
        m_height = source->m_height;
    }
    // Entries this sprite does not own can be neither extended nor freed here, so sprites that
    // still rely on them are refused.
    if (m_fromDataFile || (m_ppTPE && !m_ownsTPE))
    {
        Error_RaiseText("sprite_merge() requires the destination sprite to have been either duplicated or loaded "
                        "dynamically");
        return;
    }
    // A skeleton's frame count is only a marker, so it must not be used as a number of frames to
    // copy.
    if (source->m_numFrames <= 0 || source->m_numFrames == kSkeletonFrameCount)
        return;
    if (m_numBitmaps > 0 || m_numFrames == 0)
    {
        const int32_t old = m_numFrames, n = old + source->m_numFrames;
        auto** bitmaps = new CBitmap32*[size_t(n)]();
        for (int32_t i = 0; i < m_numBitmaps && i < old; ++i)
            bitmaps[i] = m_ppBitmaps[i];
        delete[] m_ppBitmaps;
        m_ppBitmaps = bitmaps;
        for (int32_t i = 0; i < source->m_numFrames; ++i)
        {
            // A source frame without a bitmap is read back from its texture. If that fails the
            // place stays null, so later frames keep their numbers.
            CBitmap32* copy = i < source->m_numBitmaps && source->m_ppBitmaps[i]
                                  ? new CBitmap32(*source->m_ppBitmaps[i])
                                  : GenerateBitmapDataForFrame(source, i);
            if (copy && (copy->GetWidth() != m_width || copy->GetHeight() != m_height))
                copy->Resize(m_width, m_height);
            m_ppBitmaps[old + i] = copy;
        }
        // Raised only after the loop, whose limit is the source's count. A 4-frame sprite merged
        // into itself therefore ends with 8 frames.
        m_numFrames = n;
        m_numBitmaps = n;
        CreateTextures();
        BuildTexturePageEntries();
        ComputeBoundingBox();
        BuildMasks();
        return;
    }
    // Frames that exist only as textures: copies of the source's textures and
    // entries, scaled to this sprite's size. A source frame without an entry
    // of its own (a data-file sprite's) is read back from its page into a
    // texture of this sprite's size. Entries stand at their frame's index.
    const float sx = float(m_width) / float(std::max(source->m_width, 1));
    const float sy = float(m_height) / float(std::max(source->m_height, 1));
    const int32_t oldTextures = m_numTextures, oldFrames = m_numFrames;
    // Reserves for the worst case, a new texture for every source frame on top of both sprites'
    // textures. With 2 old textures, 1 from the source and 3 frames that is room for 7.
    auto* ids = new int32_t[size_t(oldTextures + source->m_numTextures + source->m_numFrames + 1)];
    for (int32_t i = 0; i < oldTextures; ++i)
        ids[i] = m_pTextureIds[i];
    for (int32_t i = 0; i < source->m_numTextures; ++i)
        ids[oldTextures + i] = Sprite_CopyTextureSlot(source->m_pTextureIds[i]);
    int32_t textures = oldTextures + source->m_numTextures;
    const int32_t oldEntries = m_ownsTPE ? std::min(m_numOwnedTPE, oldFrames) : 0;
    const int32_t owned = source->m_ownsTPE ? source->m_numOwnedTPE : 0;
    auto** entries = new TexturePageEntry*[size_t(oldFrames + source->m_numFrames + 1)]();
    // The old entries are taken over by pointer, so only their array is freed later.
    for (int32_t i = 0; i < oldEntries; ++i)
        entries[i] = m_ppTPE[i];
    // Entries beyond the frame count have no place in the new array, which is indexed by frame, so
    // they are deleted here.
    for (int32_t i = oldEntries; m_ownsTPE && i < m_numOwnedTPE; ++i)
        delete m_ppTPE[i];
    for (int32_t i = 0; i < source->m_numFrames; ++i)
    {
        TexturePageEntry* e = nullptr;
        if (i < owned && source->m_ppTPE[i])
        {
            e = new TexturePageEntry(*source->m_ppTPE[i]);
            // Only the rectangle inside the frame is scaled; x, y, width and height describe the
            // page, whose pixels are unchanged. For a source 64 wide merged into a sprite 32 wide,
            // sx is 0.5, so a crop 40 wide at offset 10 becomes 20 wide at offset 5.
            e->cropWidth = uint16_t(int32_t(float(e->cropWidth) * sx));
            e->xOffset = int16_t(int32_t(float(e->xOffset) * sx));
            e->cropHeight = uint16_t(int32_t(float(e->cropHeight) * sy));
            e->yOffset = int16_t(int32_t(float(e->yOffset) * sy));
            // The frame is one of this sprite's now: tiling steps, UVs and
            // read-backs go by its size, not the source's.
            e->frameWidth = uint16_t(m_width);
            e->frameHeight = uint16_t(m_height);
            const int32_t at = SourceTextureIndex(source, e->texture);
            if (at < 0)
            {
                g_pDebugConsole->Output("CSprite::AddFromSprite() Error duplicating TPE data for sprite %d\n",
                                        source->m_index);
                e->texture = int16_t(-1);
            }
            else
                e->texture = int16_t(uint16_t(ids[oldTextures + at] & 0xFFFF));
        }
        else if (i >= owned)
            if (CBitmap32* frame = GenerateBitmapDataForFrame(source, i))
            {
                // Scaled before the texture is made, so the entry below can describe the whole
                // frame without any scaling of its own.
                if (frame->GetWidth() != m_width || frame->GetHeight() != m_height)
                    frame->Resize(m_width, m_height);
                const int32_t slot = Sprite_CreateTextureSlot(frame, m_preload != 0);
                ids[textures++] = slot;
                // The braces zero the position and offsets: the frame fills its texture from the
                // top left corner.
                e = new TexturePageEntry{};
                e->width = e->cropWidth = e->frameWidth = uint16_t(frame->GetWidth());
                e->height = e->cropHeight = e->frameHeight = uint16_t(frame->GetHeight());
                e->texture = int16_t(uint16_t(slot & 0xFFFF));
                delete frame;
            }
        // Null is stored too, when the source's entry is missing or the read-back failed, so
        // source frame i always stands at oldFrames + i.
        entries[oldFrames + i] = e;
    }
    delete[] m_pTextureIds;
    m_pTextureIds = ids;
    m_numTextures = textures;
    delete[] m_ppTPE;
    m_ppTPE = entries;
    m_numOwnedTPE = oldFrames + source->m_numFrames;
    m_ownsTPE = 1;
    m_numFrames += source->m_numFrames;
    // The source's box is brought to this sprite's scale before the two are joined. A source span
    // of 10 to 60 at scale 0.5 is 5 to 30, which with an own span of 8 to 20 gives 5 to 30.
    m_bboxLeft = std::min(m_bboxLeft, source->m_bboxLeft * sx);
    m_bboxTop = std::min(m_bboxTop, source->m_bboxTop * sy);
    m_bboxRight = std::max(m_bboxRight, source->m_bboxRight * sx);
    m_bboxBottom = std::max(m_bboxBottom, source->m_bboxBottom * sy);
    BuildMasks();
}

bool CSprite::LoadVectorFile(const char* path, int32_t xorigin, int32_t yorigin)
{
    // A whole vector payload; it is copied into the sprite.
    uint32_t size = 0;
    // A missing file gives null, which makes ok false and which delete[] accepts, so it needs no
    // path of its own.
    uint8_t* data = ReadFile(path, &size);
    const bool ok = data && Sprite_LoadVectorPayload(this, data, size, xorigin, yorigin, 0);
    delete[] data;
    if (ok)
        m_spriteType = SPRITE_VECTOR;
    return ok;
}

// Returns the new index, or -1 with the table as it was. A file is loaded before this returns. A
// URL gives its index at once, and the sprite stays empty until Sprite_HttpLoaded fills it.
int32_t Sprite_Add(const char* name, int32_t frames, int32_t collisionKind, bool removeBackground, bool smooth,
                   int32_t xorigin, int32_t yorigin)
{
    if (!name)
        return -1;
    if (IsURL(name))
    {
        // The slot has to exist before the request starts, because the context carries its index
        // to the completion.
        const int32_t index = AppendSlot(false);
        SpriteHttpContext context;
        context.index = index;
        context.frames = frames;
        context.xorigin = xorigin;
        context.yorigin = yorigin;
        // Bit 0 is the collision kind, bit 1 background removal and bit 2 smoothing, as
        // Sprite_HttpLoaded reads them. Kind 1 with smoothing alone gives 1 + 4 = 5.
        context.flags = uint32_t(collisionKind & 1) | uint32_t(removeBackground) << 1 | uint32_t(smooth) << 2;
        if (!StartDownload(name, context))
        {
            // The slot just added is still the last one, so it can be dropped without moving
            // another sprite.
            DropLastSlot();
            return -1;
        }
        NameMap().Insert(g_Sprites.names[index], index);
        return index;
    }
    if (!FileFound(name))
        return -1;
    const int32_t index = AppendSlot(false);
    CSprite* sprite = g_Sprites.sprites[index];
    bool ok = false;
    const size_t n = std::strlen(name);
    // Vector files are recognised by their ending, images by their bytes. For images locked is
    // passed as the opposite of removeBackground, so without background removal the smoothing
    // request does not alter the pixels either.
    if (n >= 4 && std::strcmp(name + n - 4, ".kxs") == 0)
        ok = sprite->LoadVectorFile(name, xorigin, yorigin);
    else
        ok = sprite->LoadFromFile(name, frames, collisionKind, removeBackground, smooth, xorigin, yorigin,
                                  !removeBackground);
    if (!ok)
    {
        DropLastSlot();
        return -1;
    }
    // The load has cleared the sprite's name and index, and the name was kept out of the map until
    // now.
    Rename(index);
    return index;
}

// Hands images to the texture load manager and returns the index while the load may still be
// running; a vector file is read before this returns. A missing file or a bad vector file also
// posts a load event, which carries index -1 as there is no sprite.
int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch)
{
    if (!name)
        return -1;
    const bool url = IsURL(name);
    if (!url && !FileFound(name))
    {
        Sprite_PostLoadEvent(name, -1, 0, -3);
        return -1;
    }
    const size_t n = std::strlen(name);
    const bool vector = !url && n >= 4 && std::strcmp(name + n - 4, ".kxs") == 0;
    // Vector files do without the manager; everything else needs it, so this is tested before a
    // slot is added.
    if (!vector && !g_pTextureLoadManager)
        return -1;
    const int32_t index = AppendSlot(false);
    if (vector)
    {
        if (!g_Sprites.sprites[index]->LoadVectorFile(name, xorigin, yorigin))
        {
            DropLastSlot();
            Sprite_PostLoadEvent(name, -1, 0, -4);
            return -1;
        }
        Rename(index);
        return index;
    }
    // The request goes to the manager and is not touched after it has been started. It holds the
    // slot's index, by which the result finds its sprite.
    auto* request = new TextureLoadRequest;
    Texture_InitLoadRequest(request, name, index, frames, xorigin, yorigin, true);
    request->prefetch = prefetch;
    if (url)
        TextureLoadManager_StartDownloadRequest(request);
    else
        TextureLoadManager_StartFileRequest(request);
    Rename(index);
    return index;
}

// Puts new contents into an existing slot, which keeps its index and, if it has one, its name. For
// a URL the result is false even when the download has begun, since nothing has been replaced yet.
bool Sprite_Replace(int32_t sprite, const char* name, int32_t frames, int32_t collisionKind, bool removeBackground,
                    bool smooth, int32_t xorigin, int32_t yorigin)
{
    // Tests the range instead of using Sprite_Get, because an emptied slot may be filled again.
    if (sprite < 0 || sprite >= g_Sprites.count || !name)
        return false;
    if (IsURL(name))
    {
        if (!g_Sprites.sprites[sprite])
            g_Sprites.sprites[sprite] = new CSprite;
        SpriteHttpContext context;
        context.index = sprite;
        context.frames = frames;
        context.xorigin = xorigin;
        context.yorigin = yorigin;
        context.flags = 1u | uint32_t(removeBackground) << 1 | uint32_t(smooth) << 2 | 8u;
        StartDownload(name, context);
        return false;
    }
    if (!FileFound(name))
        return false;
    if (!g_Sprites.sprites[sprite])
        g_Sprites.sprites[sprite] = new CSprite;
    CSprite* s = g_Sprites.sprites[sprite];
    const bool ok =
        s->LoadFromFile(name, frames, collisionKind, removeBackground, smooth, xorigin, yorigin, !removeBackground);
    // Sprite_Delete takes a slot's name away, so a refilled slot gets the default one: slot 12
    // becomes __newsprite12.
    if (!g_Sprites.names[sprite])
    {
        char text[32];
        std::snprintf(text, sizeof text, "__newsprite%d", sprite);
        g_Sprites.names[sprite] = CopyText(text);
    }
    // Also runs after a failed load, because a sprite created just above has no index or name yet.
    Rename(sprite);
    return ok;
}

int32_t Sprite_Duplicate(int32_t sprite)
{
    const CSprite* source = Sprite_Get(sprite);
    if (!source)
        return -1;
    // Appending replaces the table's arrays but not the sprites in them, so the source pointer
    // stays valid.
    const int32_t index = AppendSlot(true);
    CSprite* copy = g_Sprites.sprites[index];
    copy->Assign(source);
    // The copy has only textures so far. Reading its frames back gives it pixels of its own, so it
    // no longer leans on shared entries and AddFromSprite will accept it as a destination.
    if (copy->m_numBitmaps == 0 && copy->m_numFrames > 0 && copy->m_spriteType == SPRITE_BITMAP &&
        copy->GenerateAllBitmaps())
    {
        // The copy now holds its own bitmaps, read back at its frames' size:
        // it gets textures and entries of its own from them.
        if (!copy->m_ownsTPE)
        {
            // Just the array is the copy's. The entries it points to are shared, so they are not
            // deleted.
            delete[] copy->m_ppTPE;
            copy->m_ppTPE = nullptr;
        }
        copy->CreateTextures();
        copy->BuildTexturePageEntries();
        TrimEntriesLike(copy, source);
    }
    copy->m_index = index;
    copy->m_pName = g_Sprites.names[index];
    return index;
}

// The destination may be an empty slot, the source may not. With both the same it succeeds, and
// Assign changes nothing.
bool Sprite_AssignIndex(int32_t destination, int32_t source)
{
    if (source < 0 || source >= g_Sprites.count || destination < 0 || destination >= g_Sprites.count)
        return false;
    const CSprite* from = g_Sprites.sprites[source];
    if (!from)
        return false;
    if (!g_Sprites.sprites[destination])
        g_Sprites.sprites[destination] = new CSprite;
    CSprite* to = g_Sprites.sprites[destination];
    to->Assign(from);
    // Assign keeps whatever identity it finds, and a sprite created just above has none.
    to->m_index = destination;
    to->m_pName = g_Sprites.names[destination];
    return true;
}

bool Sprite_Delete(int32_t sprite)
{
    CSprite* s = Sprite_Get(sprite);
    if (!s)
        return false;
    // Loads still under way for this sprite end as failed.
    TextureLoadManager_AbandonSpriteRequests(sprite);
    delete s;
    // The slot is emptied and not removed, so the count and the other sprites' indices stay as
    // they are.
    g_Sprites.sprites[sprite] = nullptr;
    // Must come before the name is freed: it reads the text, and the map may hold that same
    // pointer as its key.
    ForgetName(sprite);
    delete[] g_Sprites.names[sprite];
    g_Sprites.names[sprite] = nullptr;
    return true;
}

// A filled circle in the drawing colour, drawn on a new surface and read
// back into the slot's one frame.
int32_t Sprite_CreatePlaceholder(int32_t sprite)
{
    CSprite* s = Sprite_Get(sprite);
    if (!s) return -1;
    const int32_t surface = Surface_Create(64, 64, -1, 6);
    if (surface < 0) return -1;
    if (!Surface_PushTarget(0, surface))
    {
        Surface_Free(surface, true);
        return -1;
    }
    // Clears to alpha 0, so the corners around the circle end up transparent.
    Draw_ClearAlpha(0, 0);
    Draw_Circle(32, 32, 32, false);
    Surface_PopTarget();
    // Read back once the former target is restored and before the surface is freed. The bitmap is
    // released on return, after the sprite has taken its frame from it.
    std::unique_ptr<TBitmap> bitmap(GR_Surface_Screenshot_Part(surface, 0, 0, 64, 64));
    Surface_Free(surface, true);
    if (!bitmap) return -1;
    s->CreateFromBitmap(bitmap.get(), COLLISION_MASK, true, true, false, 0, 0, false);
    return sprite;
}

// ---------------------------------------------------------------------------
// Loads that arrive decoded (sprite_add_ext)

void Sprite_AddExtComputeFrames(SpriteAsyncImage& image)
{
    // Finds the smallest rectangle of visible pixels in each frame and makes a page entry of it,
    // then joins those rectangles into the sprite's box. Without pixels the entries stay empty,
    // which Sprite_ApplyAsyncLoad treats as a failed load.
    image.entries.clear();
    image.left = image.right = image.top = image.bottom = 0;
    if (image.frames < 1)
        image.frames = 1;
    if (!image.pixels || image.width <= 0 || image.height <= 0)
        return;
    const int32_t fw = std::max(image.width / image.frames, 1);
    bool any = false;
    float l = 0, r = 0, t = 0, b = 0;
    for (int32_t f = 0; f < image.frames; ++f)
    {
        const int32_t x0 = f * fw;
        // With more frames than columns a late frame starts at or past the right edge. Its range
        // is then empty and it counts as a frame without visible pixels.
        const int32_t x1 = std::min(x0 + fw, image.width);
        // The limits start reversed so that the first visible pixel sets all four, and minX > maxX
        // afterwards means none was found. Alpha is the top byte of a pixel, and any value above 0
        // counts as visible.
        int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = x0; x < x1; ++x)
                if (image.pixels[size_t(y) * size_t(image.width) + size_t(x)] >> 24)
                {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
        TexturePageEntry e{};
        e.frameWidth = uint16_t(fw);
        e.frameHeight = uint16_t(image.height);
        e.texture = int16_t(-1);
        if (minX > maxX)
        {
            // An empty frame gets a rectangle of one pixel, kept inside the image: with 2 columns
            // and 3 frames the last starts at 2 and uses column 1.
            e.x = uint16_t(std::min(x0, image.width - 1));
            e.width = e.height = e.cropWidth = e.cropHeight = 1;
        }
        else
        {
            e.x = uint16_t(minX);
            e.y = uint16_t(minY);
            // Both ends are included, so columns 5 to 9 are 5 wide.
            e.width = e.cropWidth = uint16_t(maxX - minX + 1);
            e.height = e.cropHeight = uint16_t(maxY - minY + 1);
            // x is counted from the image's edge, xOffset from the frame's. In frame 2 of a strip
            // of 32-wide frames, a first visible column of 70 gives x = 70 and xOffset = 70 - 64 =
            // 6.
            e.xOffset = int16_t(minX - x0);
            e.yOffset = int16_t(minY);
            const float fl = float(minX - x0), fr = float(maxX - x0);
            // The first visible frame sets the box outright; joining it with the initial zeros
            // would pull the left and top edges to 0.
            l = any ? std::min(l, fl) : fl;
            r = any ? std::max(r, fr) : fr;
            t = any ? std::min(t, float(minY)) : float(minY);
            b = any ? std::max(b, float(maxY)) : float(maxY);
            any = true;
        }
        image.entries.push_back(e);
    }
    // All four stay 0 when no frame has a visible pixel.
    image.left = l;
    image.right = r;
    image.top = t;
    image.bottom = b;
}

// Installs the entries and box that Sprite_AddExtComputeFrames worked out, so that has to run
// first. On false the sprite is left as it was.
bool Sprite_ApplyAsyncLoad(CSprite* sprite, const SpriteAsyncImage& image)
{
    if (!sprite || image.width <= 0 || image.height <= 0 || image.entries.empty())
        return false;
    const char* name = sprite->m_pName;
    const int32_t index = sprite->m_index;
    sprite->Clear();
    sprite->m_pName = name;
    sprite->m_index = index;
    sprite->m_transparent = 0;
    sprite->m_smooth = 0;
    sprite->m_numFrames = int32_t(image.entries.size());
    sprite->m_width = std::max(image.width / sprite->m_numFrames, 1);
    sprite->m_height = image.height;
    sprite->m_bboxMode = BBOX_AUTOMATIC;
    sprite->m_preload = 1;
    sprite->m_collisionKind = COLLISION_BOX;
    sprite->m_xOrigin = image.xorigin;
    sprite->m_yOrigin = image.yorigin;
    // One texture holds the whole image; every frame's entry points into it.
    int32_t slot = -1;
    if (image.pixels)
    {
        const CBitmap32 whole = CBitmap32::FromPixels(image.width, image.height, image.pixels);
        slot = Sprite_CreateTextureSlot(&whole, image.prefetch);
    }
    // Without pixels the slot stays -1, and each entry then carries texture -1 as well.
    sprite->m_pTextureIds = new int32_t[1]{slot};
    sprite->m_numTextures = 1;
    // Needs no zeroing, as the loop below fills every element.
    sprite->m_ppTPE = new TexturePageEntry*[image.entries.size()];
    for (size_t i = 0; i < image.entries.size(); ++i)
    {
        sprite->m_ppTPE[i] = new TexturePageEntry(image.entries[i]);
        sprite->m_ppTPE[i]->texture = int16_t(uint16_t(slot & 0xFFFF));
    }
    // Marks the entries as this sprite's own to free, unlike those shared with the data file.
    sprite->m_ownsTPE = 1;
    sprite->m_numOwnedTPE = sprite->m_numFrames;
    sprite->ComputeCullRadius();
    sprite->m_bboxLeft = image.left;
    sprite->m_bboxRight = image.right;
    sprite->m_bboxTop = image.top;
    sprite->m_bboxBottom = image.bottom;
    // Comes last, when size, origin and box are all in place for the instances that show this
    // sprite.
    Sprite_DirtyInstanceBounds(index);
    return true;
}

// ---------------------------------------------------------------------------
// Downloads

int32_t Sprite_HttpLoaded(const SpriteHttpContext& context, const char* url, int32_t httpStatus,
                          const uint8_t* data, size_t size, int32_t* outMap)
{
    // Looks only at whether bytes came. An error page sent with status 404 is therefore reported
    // as status 0 with http_status 404, and the sprite is not touched.
    const bool arrived = data && size > 0;
    // Looked up now and not when the request began, since the sprite may have been deleted
    // meanwhile. The result map is made in either case.
    CSprite* sprite = Sprite_Get(context.index);
    if (httpStatus == 200 && arrived && sprite)
    {
        // Undoes the packing done in Sprite_Add: flags of 6 mean background removal and smoothing
        // with collision kind 0.
        const bool removeBackground = (context.flags & 2) != 0, smooth = (context.flags & 4) != 0;
        const int32_t kind = int32_t(context.flags & 1);
        int32_t w = -1, h = -1;
        uint8_t* pixels = nullptr;
        bool shared = false;
        switch (Image_GetKind(data, size))
        {
        case ImageKind::JPEG:
            pixels = Image_DecodeJPEG(data, size, w, h, false);
            break;
        case ImageKind::GIF:
            pixels = ReadGIF(data, size, w, h, false, false);
            break;
        case ImageKind::PNG:
            pixels = Image_DecodePNG(data, size, w, h, false);
            shared = true;
            break;
        default:
            break;
        }
        if (pixels)
        {
            sprite->LoadFromImageData(reinterpret_cast<const uint32_t*>(pixels), w, h, context.frames, kind,
                                      removeBackground, smooth, context.xorigin, context.yorigin, !removeBackground);
            if (shared)
                Image_ReleasePNGReader();
            else
                Image_FreePixels(pixels);
        }
        else
        {
            g_pDebugConsole->Output("Failed to decode data in Sprite_Add %s\n", url ? url : "");
        }
        // Loading the pixels clears the sprite's name and index, so they are set again here.
        Rename(context.index);
        Sprite_DirtyInstanceBounds(context.index);
    }
    // The status says whether data arrived; data that does not decode still
    // reports 0, with the real HTTP status, and leaves the sprite empty.
    const double status = arrived ? 0.0 : -1.0;
    *outMap = DS_CreateMapFromArgs(4, "filename", 0.0, url ? url : "", "id", double(context.index), nullptr,
                                   "http_status", double(httpStatus), nullptr, "status", status, nullptr);
    return 60;
}

// Adds the slot before any data has come and returns a context describing the load to be started.
// The name is entered at once, so the sprite can be found while it is still empty.
SpriteHttpContext* Sprite_PrepareAsyncAdd(int32_t* index, int32_t xorigin, int32_t yorigin, int32_t frames,
                                          uint32_t flags)
{
    *index = AppendSlot(true);
    // Allocated with new and handed to the caller; Sprite_AsyncLoadFree deletes a context of this
    // type when it is a request's user data.
    auto* context = new SpriteHttpContext;
    context->index = *index;
    context->frames = frames;
    context->xorigin = xorigin;
    context->yorigin = yorigin;
    context->flags = flags;
    return context;
}
