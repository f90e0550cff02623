#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace skel
{
struct AtlasPage;
}

// Sprite file load requests: a sprite added from a file at run time
// (sprite_add_ext) is read and decoded through a request that the texture
// load manager advances every frame. Workers only store what they read or
// decoded for their file and lower the pending count, under the manager's
// lock; the sprite is built on the main thread and the outcome posted as
// asynchronous event 60 with "filename", "id", "http_status" and "status"
// (0 success, -2 the sprite was deleted meanwhile, -3 no sprite any more,
// -4 the file or download failed, -5 the data does not decode, -6 the sprite
// could not take the image).

struct TextureLoadRequest
{
    int32_t id = 0;
    int32_t owner = -1; // sprite index
    int32_t frameCount = 0;
    int32_t value1 = 0, value2 = 0; // the sprite's origin
    bool decode = true;
    bool prefetch = false; // the texture goes to the device as soon as the sprite has it
    std::string name;
    int32_t httpStatus = 200;
    std::vector<std::string> files; // what to read
    std::vector<uint8_t*> fileData; // new[] from the readers
    std::vector<uint32_t> fileSizes;
    std::vector<uint8_t*> pixels;
    std::vector<int32_t> widths, heights;
    std::atomic<int32_t> pending{0};
    std::atomic<int32_t> state{0};
    // A skeleton sprite's load (".json"): files are the atlas and the JSON
    // text; the skeleton data is built on the main thread once both are read.
    // Owned by the request until the sprite takes it.
    class CSkeletonAsset* skeleton = nullptr;
    std::string folder;
    // The skeleton's atlas pages, recorded while its atlas is read (the atlas
    // carries the request); their images are then the request's files.
    std::vector<std::string> pagePaths;
    std::vector<skel::AtlasPage*> pages;
    bool cancelled = false;
    bool failed = false;
    bool handedOver = false;

    ~TextureLoadRequest();
};

void Texture_InitLoadRequest(TextureLoadRequest* request, const char* name, int32_t owner, int32_t frameCount,
                             int32_t value1, int32_t value2, bool decode);
// Advances a request (asynchronous: appended to the manager's list at its
// first step). True once it has finished.
bool TextureLoadManager_ProcessRequest(TextureLoadRequest* request, bool asynchronous);
// The request with that id (under the manager's lock), or null.
TextureLoadRequest* TextureLoadManager_FindRequest(int32_t id);
// Every request of the sprite fails (the sprite is being deleted).
void TextureLoadManager_AbandonSpriteRequests(int32_t sprite);
// Advances every request (the manager's update); finished ones are destroyed.
void TextureLoadManager_UpdateRequests();
// Drops every request.
void TextureLoadManager_ClearRequests();

// A load of a sprite's image file (sprite_add_ext): the request reads the
// file (a ".json" skeleton: its atlas and JSON texts), decodes it and fills
// the sprite. Registered with the manager; the sprite index is the owner.
void TextureLoadManager_StartFileRequest(TextureLoadRequest* request);
// A load whose bytes come from a download: registered now, decoded once the
// GET of the request's name (a URL) has answered; false when no request
// could be started (the request then fails with status -4).
bool TextureLoadManager_StartDownloadRequest(TextureLoadRequest* request);
// Queues event 60 with the four entries of a sprite load's outcome.
void Sprite_PostLoadEvent(const char* name, int32_t id, int32_t httpStatus, int32_t status);
