#include "Files/Graphics/TextureLoadRequest.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Networking/Http.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
std::vector<TextureLoadRequest*> s_requests;

std::recursive_mutex& Lock()
{
    static std::recursive_mutex alone; // before the manager exists
    return g_pTextureLoadManager ? g_pTextureLoadManager->lock : alone;
}

// Worker tags: the request id and the file's index.
void* Tag(int32_t id, size_t file)
{
    return reinterpret_cast<void*>((intptr_t(uint32_t(id)) << 16) | intptr_t(file & 0xFFFF));
}
int32_t TagId(void* tag)
{
    return int32_t(uint32_t(intptr_t(tag) >> 16));
}
size_t TagFile(void* tag)
{
    return size_t(intptr_t(tag) & 0xFFFF);
}

// The sprite loader's file completion: keeps the bytes and lowers the count.
void Sprite_AsyncFileLoaded(uint8_t* data, uint32_t size, void* tag)
{
    std::lock_guard<std::recursive_mutex> hold(Lock());
    TextureLoadRequest* r = TextureLoadManager_FindRequest(TagId(tag));
    if (!r || TagFile(tag) >= r->fileData.size())
    {
        delete[] data; // the request went meanwhile
        return;
    }
    r->fileData[TagFile(tag)] = data;
    r->fileSizes[TagFile(tag)] = data ? size : 0;
    r->pending.fetch_sub(1);
}

// The sprite loader's decode completion.
void Sprite_AsyncImageDecoded(uint8_t* pixels, int32_t width, int32_t height, void* tag)
{
    std::lock_guard<std::recursive_mutex> hold(Lock());
    TextureLoadRequest* r = TextureLoadManager_FindRequest(TagId(tag));
    if (!r || TagFile(tag) >= r->pixels.size())
    {
        Image_FreePixels(pixels);
        return;
    }
    r->pixels[TagFile(tag)] = pixels;
    r->widths[TagFile(tag)] = width;
    r->heights[TagFile(tag)] = height;
    r->pending.fetch_sub(1);
}

// The sprite loader's last step: the sprite takes the first file's image.
bool Sprite_BuildFromLoadRequest(TextureLoadRequest* r)
{
    CSprite* sprite = Sprite_Get(r->owner);
    if (!sprite || r->pixels.empty() || !r->pixels[0]) return false;
    SpriteAsyncImage image;
    image.pixels = reinterpret_cast<const uint32_t*>(r->pixels[0]);
    image.width = r->widths[0];
    image.height = r->heights[0];
    image.frames = r->frameCount;
    image.xorigin = r->value1;
    image.yorigin = r->value2;
    image.prefetch = r->prefetch;
    Sprite_AddExtComputeFrames(image);
    return Sprite_ApplyAsyncLoad(sprite, image);
}

// What the request read and decoded so far goes (between the two reads of a
// skeleton request).
void ReleaseFiles(TextureLoadRequest* r)
{
    for (uint8_t*& p : r->pixels)
        Image_FreePixels(std::exchange(p, nullptr));
    for (uint8_t*& d : r->fileData)
        delete[] std::exchange(d, nullptr);
    r->fileData.clear();
    r->fileSizes.clear();
    r->pixels.clear();
    r->widths.clear();
    r->heights.clear();
}

// A skeleton request's steps on the main thread. First the two texts give the
// skeleton data, with the atlas recording its pages on the request; when it
// has pages, their images are read and decoded next (state 2 again). Then the
// pages get their textures and the sprite is built on the data. The next
// state: 7 done, 2 page images to read, 12 no sprite any more, 13 a text
// missing or data that cannot be read, 15 a skeleton the sprite cannot take.
int32_t Sprite_BuildSkeletonFromLoadRequest(TextureLoadRequest* r)
{
    CSprite* sprite = Sprite_Get(r->owner);
    if (!sprite) return 12;
    if (!r->skeleton->m_pAtlas)
    {
        if (r->fileData.size() < 2 || !r->fileData[0] || !r->fileData[1]) return 13;
        if (!SkeletonAsset_FromTexts(r->skeleton, reinterpret_cast<const char*>(r->fileData[1]),
                                     r->fileSizes[1], reinterpret_cast<const char*>(r->fileData[0]),
                                     r->fileSizes[0], r->folder.c_str(), r))
            return 13;
        if (!r->pages.empty())
        {
            ReleaseFiles(r);
            r->files = r->pagePaths;
            r->decode = true;
            return 2;
        }
    }
    if (!SkeletonAsset_CreatePageTextures(r->skeleton, r) || !SkeletonAsset_IsValid(r->skeleton)) return 15;
    sprite->Clear();
    sprite->m_pSkeleton = r->skeleton;
    sprite->m_numFrames = kSkeletonFrameCount;
    sprite->m_spriteType = SPRITE_SKELETON;
    Skeleton_SetupPoseSize(r->skeleton, &sprite->m_width, &sprite->m_height);
    r->skeleton = nullptr;
    return 7;
}

struct SpriteEvent
{
    std::string name;
    int32_t id, httpStatus, status;
};

int32_t SpriteEventMap(HTTP_REQ_CONTEXT*, void* user, int32_t* map)
{
    const auto* e = static_cast<const SpriteEvent*>(user);
    *map = DS_CreateMapFromArgs(4, "filename", 0.0, e->name.c_str(), "id", double(e->id), nullptr, "http_status",
                                double(e->httpStatus), nullptr, "status", double(e->status), nullptr);
    return 60;
}

void SpriteEventCleanup(HTTP_REQ_CONTEXT* entry)
{
    delete static_cast<SpriteEvent*>(entry->userData);
}

void PostEvent(const TextureLoadRequest* r, int32_t status)
{
    Sprite_PostLoadEvent(r->name.c_str(), r->owner, r->httpStatus, status);
}

// Starts the decoder the data's first bytes name; false for data no decoder
// takes, or a decoder that cannot start (which says so).
bool QueueDecode(const uint8_t* data, uint32_t size, void* tag)
{
    const char* decoder = nullptr;
    bool queued = false;
    switch (Image_GetKind(data, size))
    {
    case ImageKind::PNG:
        decoder = "PNG";
        queued = Image_QueuePNGDecode(data, size, &Sprite_AsyncImageDecoded, tag, -1, true);
        break;
    case ImageKind::Fioq:
        decoder = "QIOF";
        queued = Image_QueueFioqDecode(data, size, &Sprite_AsyncImageDecoded, tag, -1, true);
        break;
    case ImageKind::GIF:
        decoder = "GIF";
        queued = Image_QueueGIFDecode(data, size, &Sprite_AsyncImageDecoded, tag, -1, true);
        break;
    case ImageKind::JPEG:
        decoder = "JPEG";
        queued = Image_QueueJPEGDecode(data, size, &Sprite_AsyncImageDecoded, tag, -1, true);
        break;
    default: return false;
    }
    if (!queued) g_pDebugConsole->Output("sprite_add_ext() - couldn't decompress %s\n", decoder);
    return queued;
}

// A downloaded image's completion (asynchronous phase, main thread): good
// bytes become the request's one file and go to the decoders; anything else
// fails the request with the server's status. The manager posts the event.
int32_t Sprite_AddExtHttpLoaded(HTTP_REQ_CONTEXT* base, void* user, int32_t* map)
{
    *map = -1;
    const auto* entry = static_cast<const HttpRequest*>(base);
    std::lock_guard<std::recursive_mutex> hold(Lock());
    TextureLoadRequest* r = TextureLoadManager_FindRequest(*static_cast<const int32_t*>(user));
    if (!r || r->state != 1 || r->failed) return -1;
    const int32_t status = entry->httpStatus.load();
    if (status == 200 && !entry->body.empty() && Sprite_Exists(r->owner))
    {
        auto* data = new uint8_t[entry->body.size()];
        std::memcpy(data, entry->body.data(), entry->body.size());
        r->fileData.assign(1, data);
        r->fileSizes.assign(1, uint32_t(entry->body.size()));
        r->pixels.assign(1, nullptr);
        r->widths.assign(1, 0);
        r->heights.assign(1, 0);
        r->state = 4;
    }
    else
    {
        r->httpStatus = status;
        r->state = 13;
    }
    return -1;
}

void FreeRequestId(HTTP_REQ_CONTEXT* entry)
{
    delete static_cast<int32_t*>(entry->userData);
    entry->userData = nullptr;
}
} // namespace

void Sprite_PostLoadEvent(const char* name, int32_t id, int32_t httpStatus, int32_t status)
{
    // Event 60 runs in the asynchronous phase with the other finished requests.
    auto* entry = new HTTP_REQ_CONTEXT;
    entry->status = HTTP_STATUS_DONE;
    entry->completion = &SpriteEventMap;
    entry->cleanup = &SpriteEventCleanup;
    entry->userData = new SpriteEvent{name ? name : "", id, httpStatus, status};
    entry->id = HTTP_NextRequestId();
    HTTP_AddRequest(entry);
}

TextureLoadRequest::~TextureLoadRequest()
{
    // The sprite copies what it keeps, so nothing here is ever its own.
    for (uint8_t* p : pixels) Image_FreePixels(p);
    for (uint8_t* d : fileData) delete[] d;
    delete skeleton; // a skeleton no sprite took
}

void Texture_InitLoadRequest(TextureLoadRequest* r, const char* name, int32_t owner, int32_t frameCount,
                             int32_t value1, int32_t value2, bool decode)
{
    TextureLoadManager* m = g_pTextureLoadManager;
    r->id = m ? m->NewId(m->nextFileId) : 0;
    r->owner = owner;
    r->frameCount = std::max(frameCount, 0);
    r->value1 = value1;
    r->value2 = value2;
    r->decode = decode;
    r->name = name ? name : "";
    r->httpStatus = 200;
    r->pending = 0;
    r->state = 0;
}

bool TextureLoadManager_ProcessRequest(TextureLoadRequest* r, bool async)
{
    for (;;)
    {
        switch (r->state.load())
        {
        case 0:
            r->state = 1;
            if (async)
            {
                std::lock_guard<std::recursive_mutex> hold(Lock());
                s_requests.push_back(r);
            }
            break;
        case 1:
        case 3:
        case 5:
            // Waiting: for the download, the file reads or the decodes.
            if (r->state == 1 && r->failed) r->state = 8;
            else if (r->state == 3 && r->pending.load() <= 0) r->state = r->decode ? 4 : 6;
            else if (r->state == 5 && r->pending.load() <= 0) r->state = 6;
            else return false;
            break;
        case 2:
        {
            if (r->cancelled) { r->state = 9; break; }
            if (r->failed) { r->state = 8; break; }
            if (r->files.empty()) { r->state = 12; break; }
            const size_t n = r->files.size();
            r->fileData.assign(n, nullptr);
            r->fileSizes.assign(n, 0);
            r->pixels.assign(n, nullptr);
            r->widths.assign(n, 0);
            r->heights.assign(n, 0);
            r->pending = int32_t(n);
            r->state = 3;
            for (size_t i = 0; i < n; ++i)
            {
                const char* file = r->files[i].c_str();
                uint32_t size = 0;
                if (LoadSave_SaveFileExists(file))
                {
                    // Read first: the size is set by the read, and argument
                    // order would otherwise be free to pass it before.
                    uint8_t* data = LoadSave_ReadSaveFile(file, &size);
                    Sprite_AsyncFileLoaded(data, size, Tag(r->id, i));
                }
                else if (LoadSave_BundleFileExists(file))
                {
                    if (!async || !LoadSave_ReadBundleFileAsync(file, &Sprite_AsyncFileLoaded, Tag(r->id, i)))
                    {
                        uint8_t* data = LoadSave_ReadBundleFile(file, &size);
                        Sprite_AsyncFileLoaded(data, size, Tag(r->id, i));
                    }
                }
                else
                    r->pending.fetch_sub(1); // found nowhere: skipped
            }
            break;
        }
        case 4:
        {
            if (r->cancelled) { r->state = 9; break; }
            if (r->failed) { r->state = 8; break; }
            if (r->fileData.empty()) { r->state = 12; break; }
            std::lock_guard<std::recursive_mutex> hold(Lock());
            // A sprite's image that was not read fails the load (13), one
            // that does not decode likewise (14); a skeleton's page images
            // that fail only leave their page without a texture.
            const bool image = !r->skeleton;
            if (image && (!r->fileData[0] || !r->fileSizes[0])) { r->state = 13; break; }
            r->state = 5;
            for (size_t i = 0; i < r->fileData.size(); ++i)
            {
                if (!r->fileData[i] || !r->fileSizes[i]) continue;
                r->pending.fetch_add(1);
                if (QueueDecode(r->fileData[i], r->fileSizes[i], Tag(r->id, i))) continue;
                r->pending.fetch_sub(1);
                if (image) r->state = 14;
            }
            break;
        }
        case 6:
            if (r->cancelled) { r->state = 9; break; }
            if (r->failed) { r->state = 8; break; }
            if (!Sprite_Exists(r->owner)) { r->state = 12; break; }
            if (r->skeleton)
                r->state = Sprite_BuildSkeletonFromLoadRequest(r);
            else if (r->pixels.empty() || !r->pixels[0])
                r->state = 14; // the decoder gave nothing
            else
                r->state = Sprite_BuildFromLoadRequest(r) ? 7 : 15;
            break;
        case 7:
            PostEvent(r, 0);
            r->handedOver = true;
            r->state = 11;
            break;
        case 8:
            PostEvent(r, -2);
            r->state = 11;
            break;
        case 9: r->state = 11; break;
        case 10: r->state = 11; return false;
        case 11: return true;
        default: // 12..15
            PostEvent(r, -(r->state.load() - 9));
            r->state = 10;
            return false;
        }
    }
}

TextureLoadRequest* TextureLoadManager_FindRequest(int32_t id)
{
    std::lock_guard<std::recursive_mutex> hold(Lock());
    for (TextureLoadRequest* r : s_requests)
        if (r->id == id) return r;
    return nullptr;
}

void TextureLoadManager_AbandonSpriteRequests(int32_t sprite)
{
    std::lock_guard<std::recursive_mutex> hold(Lock());
    for (TextureLoadRequest* r : s_requests)
        if (r->owner == sprite) r->failed = true;
}

void TextureLoadManager_UpdateRequests()
{
    std::lock_guard<std::recursive_mutex> hold(Lock());
    for (size_t i = 0; i < s_requests.size();)
    {
        TextureLoadRequest* r = s_requests[i];
        TextureLoadManager_ProcessRequest(r, true);
        if (r->state == 11)
        {
            s_requests.erase(s_requests.begin() + ptrdiff_t(i));
            delete r;
        }
        else
            ++i;
    }
}

void TextureLoadManager_ClearRequests()
{
    std::lock_guard<std::recursive_mutex> hold(Lock());
    for (TextureLoadRequest* r : s_requests)
    {
        // Work still out on a worker finds its request gone and frees what it carries.
        delete r;
    }
    s_requests.clear();
}

void TextureLoadManager_StartFileRequest(TextureLoadRequest* r)
{
    const size_t length = r->name.size();
    if (length >= 5 && r->name.compare(length - 5, 5, ".json") == 0)
    {
        // A skeleton: its atlas and JSON texts are read; nothing is decoded.
        std::string stem;
        SkeletonAsset_SplitPath(r->name.c_str(), &r->folder, &stem);
        r->files.push_back(r->folder + stem + ".atlas");
        r->files.push_back(r->folder + stem + ".json");
        r->decode = false;
        r->skeleton = new CSkeletonAsset;
    }
    else
        r->files.push_back(r->name);
    TextureLoadManager_ProcessRequest(r, true);
    r->state = 2; // a file needs no download first
}

bool TextureLoadManager_StartDownloadRequest(TextureLoadRequest* r)
{
    TextureLoadManager_ProcessRequest(r, true); // waits in state 1 for its bytes
    if (HTTP_Get(r->name.c_str(), &Sprite_AddExtHttpLoaded, &FreeRequestId, new int32_t(r->id))) return true;
    std::lock_guard<std::recursive_mutex> hold(Lock());
    r->state = 13;
    return false;
}
