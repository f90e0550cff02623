#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Texture groups (the TGIN chunk) and the texture load manager. A default
// group's textures are in the data file and count as loaded from the start;
// a dynamic group keeps each texture in an external file and loads it on
// demand or on request. The manager reads those files and decodes them on
// job-system workers; only its per-frame update on the main thread touches
// slots, groups and device textures. Completions from workers find their
// request by id under the manager's lock and, when it is gone, free what
// they carry.

struct TextureGroup
{
    const char* name = nullptr;
    const char* directory = nullptr;
    const char* extension = nullptr;
    uint32_t type = 0; // 0 default, 1 dynamic
    uint8_t loaded = 0, fetched = 0, error = 0;
    int32_t textureCount = 0, spriteCount = 0, fontCount = 0, tilesetCount = 0;
    std::vector<int32_t> textures; // TXTR indices, texture ids once TXTR is read
    const uint8_t* sprites = nullptr;
    const uint8_t* fonts = nullptr;
    const uint8_t* tilesets = nullptr;
};

bool TextureGroup_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
void TextureGroup_RemapTextures();
void TextureGroup_AssignSlots();
void TextureGroup_Clear();
int32_t TextureGroup_GetCount();
TextureGroup* TextureGroup_Get(int32_t index);
TextureGroup* TextureGroup_FindByName(const char* name, int32_t* outIndex);
TextureGroup* TextureGroup_FindByTexture(int32_t id);
void TextureGroup_UpdateStatus(int32_t group);
// -1 no such group, 0 unloaded, 1 loading, 2 loaded, 3 fetched.
int32_t TextureGroup_GetStatus(int32_t group);

// Whether texture id can be drawn now, starting loads as needed.
bool Texture_Prepare(int32_t id, bool readyAnyway, bool force, bool synchronous, bool wholeGroup);
// One texture slot's prefetch: loaded as needed, its device texture made
// now and its group's status updated.
void Texture_PrefetchSlot(int32_t id);
// One texture slot's flush: its device resources go, the record stays; false
// when the slot has no texture of its own.
bool Texture_FlushSlot(int32_t id);

struct TextureFileRequest
{
    int32_t id = 0;
    int32_t textureId = -1;
    bool fetch = true;
    std::string fileName;
    uint8_t* data = nullptr; // engine allocator; handed to the device texture
    uint32_t size = 0;
    uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    int32_t decoder = -1; // 1 PNG, 2 fioq/2zoq, 3 GIF, 4 JPEG
    int32_t state = 0;
    bool cancelled = false;
    bool result = false;
};

struct TextureGroupRequest
{
    int32_t id = 0;
    int32_t group = -1;
    bool fetch = true;
    int32_t state = 0;
    bool cancelled = false;
    bool result = false;
};

class TextureLoadManager
{
  public:
    std::vector<TextureFileRequest*> textureRequests;
    std::vector<TextureGroupRequest*> groupRequests;
    bool implicitLoading = true;
    bool debug = false;
    bool asynchronous = true;
    int32_t fallbackSprite = -1;
    std::recursive_mutex lock; // completions wait while a pass holds it
    bool initialised = false;
    int32_t nextTextureId = 0, nextGroupId = 0, nextFileId = 0;

    void Init();
    bool LoadGroup(int32_t group, bool fetch, bool asynchronous);
    bool UnloadGroup(int32_t group);
    void Update();
    bool LoadTextureFile(TextureFileRequest* request, bool asynchronous);
    bool ProcessGroupRequest(TextureGroupRequest* request, bool asynchronous);
    TextureFileRequest* FindTextureRequest(int32_t id);
    int32_t FindGroupRequest(int32_t group, bool fetch);
    void CancelTexture(int32_t id, bool alsoGroup);
    void CancelGroup(int32_t group, bool alsoTextures);
    void CancelGroupRequest(TextureGroupRequest* request, bool alsoTextures);
    static void OnTextureFileRead(uint8_t* data, uint32_t size, int32_t requestId);
    static void OnTextureDecoded(uint8_t* pixels, uint32_t width, uint32_t height, int32_t requestId);
    // Drops every request (their buffers freed) and returns to the start-up settings.
    void Reset();
    // The "Texture Group Info" panel on the debug font: every group's name
    // and load status; statuses read "Unknown" while there is no manager.
    static void DrawDebugPanel();

    int32_t NewId(int32_t& counter);
};
extern TextureLoadManager* g_pTextureLoadManager;

// texturegroup_set_mode: explicit mode, debug panel, fallback sprite.
void TextureLoadManager_SetMode(bool explicitMode, bool debug, int32_t fallbackSprite);
int32_t TextureLoadManager_GetFallbackSprite();
// The external file of a slot ("dir/group_N.ext", "group_N.ext" or "texture_N.kxtex").
std::string TextureLoadManager_FileName(int32_t textureId);

// The texture group and texture loading built-ins ("Resource..", major
// version 2 and later).
void Texture_RegisterGroupBuiltins();
