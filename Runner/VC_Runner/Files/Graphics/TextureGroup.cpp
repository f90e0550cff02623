/*
 * Reads the texture group table and drives the loading, cancelling and unloading of the textures
 * those groups name. The table has to be parsed, then remapped to texture ids, then written into
 * the slots, since loading finds a texture's group through its slot. Loads run as small state
 * machines: a request steps forward until it finishes or has to wait for a worker, whose
 * completion stores its result and sets the next state. Update then resumes the waiting requests,
 * textures before groups, and deletes finished ones. Group flags are recomputed from the slots
 * each time a texture request ends, and group requests watch those flags.
 */
#include "Files/Graphics/TextureGroup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TextureLoadRequest.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/DataReader.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/LoadGame.h"
#include "Platform/MemoryManager.h"

// Null until TextureLoadManager_Startup runs. The free functions here check it first and fall back
// to a plain answer without it.
TextureLoadManager* g_pTextureLoadManager = nullptr;

namespace
{
// A group's position here is the groupIndex kept in its texture slots. TextureGroup_Get hands out
// pointers into this vector, so they go stale when the table is loaded again or cleared.
std::vector<TextureGroup> s_groups;

// A slot that only borrows its texture counts as not loaded, so a load still goes ahead for it.
bool OwnTexture(const TexturePage* p)
{
    return p && p->texture && !p->borrowed;
}

// Bytes read from a file come as new[]; the device texture that keeps them
// frees through the engine allocator, so they move there once.
uint8_t* AdoptFileBytes(uint8_t* bytes, uint32_t size)
{
    if (!bytes) return nullptr;
    // An empty file still asks for one byte, so the result is null only for a missing input or a
    // failed allocation.
    auto* copy = static_cast<uint8_t*>(MemoryManager::AllocRaw(size ? size : 1, __FILE__, __LINE__, false));
    if (copy) std::memcpy(copy, bytes, size);
    // The source goes even when the allocation failed; the caller then sees null and treats it as
    // a failed read.
    delete[] bytes;
    return copy;
}

// Both pointers are nulled because a request can pass through here twice: once when a step gives
// up, and again just before it is deleted.
void DropBuffers(TextureFileRequest* r)
{
    MemoryManager::Free(r->data);
    Image_FreePixels(r->pixels);
    r->data = nullptr;
    r->pixels = nullptr;
}

// The tag carries the request's id, not its address, so a request deleted during the read is
// simply not found.
void OnBundleRead(uint8_t* data, uint32_t size, void* tag)
{
    TextureLoadManager::OnTextureFileRead(AdoptFileBytes(data, size), size, int32_t(intptr_t(tag)));
}

void OnDecoded(uint8_t* pixels, int32_t width, int32_t height, void* tag)
{
    // A negative size is raised to 0 before the unsigned conversion, which would turn -1 into
    // 4294967295.
    TextureLoadManager::OnTextureDecoded(pixels, uint32_t(std::max(width, 0)), uint32_t(std::max(height, 0)),
                                         int32_t(intptr_t(tag)));
}

// The device texture made from a request's file, put into its slot; false
// when the bytes are no image at all.
bool AttachTexture(TextureFileRequest* r, TexturePage* p)
{
    Texture_LogLoaded(r->fileName.c_str(), r->size);
    TextureInfo info;
    DeviceTexture* t = Graphics_CreateTextureFromImage(r->data, r->size, &info, 6, false);
    if (!t)
    {
        // On failure the file bytes are still the request's and are freed here. On success the
        // pointer is only cleared, because freeing it later would pull the data from under the
        // texture.
        MemoryManager::Free(r->data);
        r->data = nullptr;
        return false;
    }
    r->data = nullptr; // the texture owns the bytes now
    t->slot = r->textureId;
    p->texture = t;
    p->borrowed = 0;
    p->loadError = 0; // a file that failed before has been read now
    p->width = p->textureWidth = uint16_t(info.width);
    p->height = p->textureHeight = uint16_t(info.height);
    // Factors from pixels to texture coordinates: a width of 256 gives 1/256 = 0.00390625. A size
    // of zero gives 1 instead of a division by zero.
    p->invTextureWidth = info.width > 0 ? 1.0f / float(info.width) : 1.0f;
    p->invTextureHeight = info.height > 0 ? 1.0f / float(info.height) : 1.0f;
    return true;
}
} // namespace

bool TextureGroup_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    // The old groups go first and the new ones are built in a local vector that is moved in only
    // once complete, so any early return leaves no groups instead of half a table.
    s_groups.clear();
    DataReader r = WAD_ChunkReader(payload, size);
    const uint32_t version = r.U32(0);
    if (!r.ok()) return WAD_ReportDamage("TGIN", "no version word");
    // A later layout is not read: the groups are left out, which is no damage.
    if (version > 1) return false;
    // The counted list of group offsets follows the version word, hence the 4 bytes taken off the
    // front.
    DataReader tail = r.Record(uint32_t(r.FileOffset(4)), r.Size() - 4);
    const DataReader::List list = tail.CountedList(0);
    std::vector<TextureGroup> groups(list.count);
    for (uint32_t i = 0; i < list.count && tail.ok(); ++i)
    {
        // A group record is eight 32-bit words: name, directory and extension strings, the type,
        // then the positions of four lists at 16, 20, 24 and 28.
        DataReader rec = tail.Record(list[i], 32);
        TextureGroup& g = groups[i];
        g.name = rec.String(rec.U32(0));
        g.directory = rec.String(rec.U32(4));
        g.extension = rec.String(rec.U32(8));
        g.type = rec.U32(12);
        // Default groups start as loaded; a dynamic group stays unloaded until
        // TextureGroup_UpdateStatus finds all its textures present.
        g.loaded = g.type == 0;
        const uint32_t lists[4] = {rec.U32(16), rec.U32(20), rec.U32(24), rec.U32(28)};
        if (!rec.ok()) return WAD_ReportDamage("TGIN", "bad texture group");
        int32_t* counts[4] = {&g.textureCount, &g.spriteCount, &g.fontCount, &g.tilesetCount};
        // The texture list has no pointer here because its values are copied, so that
        // TextureGroup_RemapTextures can rewrite them. The other three lists keep only a pointer
        // to their raw values.
        const uint8_t** where[4] = {nullptr, &g.sprites, &g.fonts, &g.tilesets};
        for (int k = 0; k < 4; ++k)
        {
            // Each list is a count word followed by that many 4-byte values: with a count of 3,
            // the values take the 12 bytes from lists[k] + 4.
            DataReader head = rec.Record(lists[k], 4);
            const uint32_t n = head.Count(0);
            DataReader values = rec.Record(lists[k] + 4, size_t(n) * 4);
            // Checked before the values are used, so a damaged count cannot drive the copy loop
            // below.
            if (!head.ok() || !values.ok()) return WAD_ReportDamage("TGIN", "bad texture group list");
            *counts[k] = int32_t(n);
            if (k == 0)
                for (uint32_t v = 0; v < n; ++v) g.textures.push_back(values.I32(v * 4));
            else
                *where[k] = values.Window();
        }
    }
    if (!tail.ok()) return WAD_ReportDamage("TGIN", "bad texture group table");
    s_groups = std::move(groups);
    return true;
}

// Turns TXTR indices into texture ids in place: with a map of {5, 6, 9}, the list {0, 2} becomes
// {5, 9}. It must run once per loaded table, after TXTR is read, since a second run would map ids
// as if they were indices. Values outside the map stay as they are.
void TextureGroup_RemapTextures()
{
    const std::vector<int32_t>& map = Texture_GetTXTRMap();
    for (TextureGroup& g : s_groups)
        for (int32_t& t : g.textures)
            if (t >= 0 && size_t(t) < map.size()) t = map[size_t(t)];
}

// Needs the ids that TextureGroup_RemapTextures leaves. A texture listed in several groups ends up
// with the last of them.
void TextureGroup_AssignSlots()
{
    for (size_t i = 0; i < s_groups.size(); ++i)
    {
        const TextureGroup& g = s_groups[i];
        // Texture_Prepare loads textures marked internal even when implicit loading is switched
        // off.
        const bool internal = g.name && std::strncmp(g.name, "__KX__", 6) == 0;
        for (int32_t t : g.textures)
            if (TexturePage* p = t >= 0 && t < Texture_GetSlotCount() ? Texture_GetSlot(t) : nullptr)
            {
                p->groupIndex = int32_t(i);
                p->internal = internal;
            }
    }
}

void TextureGroup_Clear()
{
    s_groups.clear();
}

int32_t TextureGroup_GetCount()
{
    return int32_t(s_groups.size());
}

// Null for an index out of range, so callers can pass a slot's groupIndex unchecked and test the
// result.
TextureGroup* TextureGroup_Get(int32_t index)
{
    return index >= 0 && size_t(index) < s_groups.size() ? &s_groups[size_t(index)] : nullptr;
}

// The match is exact and case-sensitive, and the first hit wins. outIndex may be null and is left
// untouched when nothing matches.
TextureGroup* TextureGroup_FindByName(const char* name, int32_t* outIndex)
{
    if (!name) return nullptr;
    for (size_t i = 0; i < s_groups.size(); ++i)
        if (s_groups[i].name && std::strcmp(s_groups[i].name, name) == 0)
        {
            if (outIndex) *outIndex = int32_t(i);
            return &s_groups[i];
        }
    return nullptr;
}

TextureGroup* TextureGroup_FindByTexture(int32_t id)
{
    for (TextureGroup& g : s_groups)
        if (std::find(g.textures.begin(), g.textures.end(), id) != g.textures.end()) return &g;
    return nullptr;
}

// Recomputes the three flags from the slots. Loaded needs every texture to have its own device
// texture; fetched also needs each of those to be created on the device.
void TextureGroup_UpdateStatus(int32_t group)
{
    TextureGroup* g = TextureGroup_Get(group);
    if (!g) return;
    // Starts from the best case and lets the textures take it away.
    g->loaded = g->fetched = 1;
    g->error = 0;
    bool early = false;
    for (int32_t t : g->textures)
    {
        const TexturePage* p = Texture_GetSlot(t);
        if (!p)
        {
            early = true;
            break;
        }
        // Read before the test that ends the loop, so the failure that left a texture missing is
        // still recorded. Errors of textures after the first missing one are not looked at.
        if (p->loadError) g->error = 1;
        if (!OwnTexture(p))
        {
            early = true;
            break;
        }
        if (!(p->texture->flags & kTexCreated)) g->fetched = 0;
    }
    // One missing texture undoes both flags, whatever the earlier ones showed.
    if (early) g->loaded = g->fetched = 0;
}

int32_t TextureGroup_GetStatus(int32_t group)
{
    const TextureGroup* g = TextureGroup_Get(group);
    if (!g) return -1;
    // Tested before the manager, so a fetched group reports 3 even when there is none.
    if (g->fetched) return 3;
    TextureLoadManager* m = g_pTextureLoadManager;
    if (!m) return -1;
    std::lock_guard<std::recursive_mutex> hold(m->lock);
    // A request only tells loading from unloaded. A group that is already loaded reports 2 while a
    // request to fetch it is still open.
    for (const TextureGroupRequest* r : m->groupRequests)
        if (r->group == group) return g->loaded ? 2 : 1;
    return g->loaded ? 2 : 0;
}

// readyAnyway is the answer given for a texture that is not there yet, letting a caller go on
// while it loads. force starts a load even in explicit mode, and synchronous finishes it before
// returning.
bool Texture_Prepare(int32_t id, bool readyAnyway, bool force, bool synchronous, bool wholeGroup)
{
    TexturePage* p = Texture_GetSlot(id);
    if (!p) return false;
    bool ready = OwnTexture(p);
    TextureLoadManager* m = g_pTextureLoadManager;
    if (!m) return readyAnyway || ready;
    if (!force && !p->internal && !m->implicitLoading) return readyAnyway || ready;
    const bool async = !synchronous && m->asynchronous;
    TextureGroup* g = TextureGroup_Get(p->groupIndex);
    // One texture of a dynamic group brings in the whole group, through a single group request.
    if (wholeGroup && g && g->type == 1)
    {
        if (g->loaded) return true;
        // A fetching request for this group is already under way; a second one would queue every
        // texture again.
        if (m->FindGroupRequest(p->groupIndex, true) >= 0) return readyAnyway || ready;
        auto* r = new TextureGroupRequest;
        r->id = m->NewId(m->nextGroupId);
        r->group = p->groupIndex;
        m->ProcessGroupRequest(r, async);
        ready = OwnTexture(p);
        // An asynchronous request now belongs to groupRequests and is deleted by Update, even if
        // it already finished. Only the synchronous one is still owned here.
        if (!async) delete r;
        return readyAnyway || ready;
    }
    if (ready) return true;
    {
        std::lock_guard<std::recursive_mutex> hold(m->lock);
        // Drawing may ask for the same texture many times before it arrives, so a fetching request
        // already listed is left to do the work.
        for (const TextureFileRequest* r : m->textureRequests)
            if (r->textureId == id && r->fetch) return readyAnyway || ready;
    }
    auto* r = new TextureFileRequest;
    r->id = m->NewId(m->nextTextureId);
    r->textureId = id;
    m->LoadTextureFile(r, async);
    // Looked up again because even an asynchronous request can attach its texture during the call,
    // for instance when a save-area file has no decoder that takes it.
    ready = OwnTexture(p);
    if (!async)
    {
        DropBuffers(r);
        delete r;
    }
    return readyAnyway || ready;
}

// The extension is used as stored, with no dot added: directory "tex", group "ui", file number 3
// and extension ".png" give "tex/ui_3.png". A slot without a group is named by its TXTR index
// instead.
std::string TextureLoadManager_FileName(int32_t textureId)
{
    const TexturePage* p = Texture_GetSlot(textureId);
    if (!p) return {};
    // snprintf cuts a longer name at 259 characters and still ends it with a zero.
    char name[260];
    const TextureGroup* g = TextureGroup_Get(p->groupIndex);
    const char* ext = g && g->extension ? g->extension : "";
    const char* groupName = g && g->name ? g->name : "";
    if (g && g->directory && *g->directory)
        std::snprintf(name, sizeof name, "%s/%s_%d%s", g->directory, groupName, int32_t(p->fileNumber), ext);
    else if (g)
        std::snprintf(name, sizeof name, "%s_%d%s", groupName, int32_t(p->fileNumber), ext);
    else
        std::snprintf(name, sizeof name, "texture_%d.kxtex", p->txtrIndex);
    return name;
}

void TextureLoadManager::Init()
{
    initialised = true;
}

// Returns the counter and then advances it, so 7 gives 7 and leaves 8. Wrapping from INT32_MAX to
// 0 keeps ids non-negative, which leaves -1 free to mean none in FindGroupRequest.
int32_t TextureLoadManager::NewId(int32_t& counter)
{
    const int32_t id = counter;
    counter = counter == INT32_MAX ? 0 : counter + 1;
    return id;
}

// Runs the request until it finishes (state 10) or must wait for a worker (2 or 4). False means
// waiting as well as failed, so Update looks at the state instead. A bundled PNG loaded
// asynchronously with fetch goes 0, 1, 2, then 3, 4, then 6, 8, 10, with a worker between the
// groups; a synchronous one goes 0, 1, 5, 7, 8, 10.
bool TextureLoadManager::LoadTextureFile(TextureFileRequest* r, bool async)
{
    for (;;)
    {
        // Looked up again for every step, because the slot may have gone while the request waited.
        TexturePage* p = Texture_GetSlot(r->textureId);
        switch (r->state)
        {
        case 0:
            r->state = p ? 1 : 11;
            if (async)
            {
                // Listed before any read starts, since a completion finds its request through this
                // list. A request without a slot is listed too, so that Update deletes it.
                std::lock_guard<std::recursive_mutex> hold(lock);
                textureRequests.push_back(r);
            }
            break;
        case 1:
        {
            if (r->cancelled) { r->state = 9; break; }
            if (!p) { r->state = 11; break; }
            // The texture arrived by another way, so no file is needed; with fetch it still goes
            // through the prefetch step.
            if (OwnTexture(p)) { r->state = r->fetch ? 7 : 8; break; }
            r->fileName = TextureLoadManager_FileName(r->textureId);
            const char* name = r->fileName.c_str();
            uint8_t* bytes = nullptr;
            uint32_t size = 0;
            // A file in the save area wins over the bundled one of the same name, and is read on
            // the spot even for an asynchronous load.
            if (LoadSave_SaveFileExists(name))
                bytes = LoadSave_ReadSaveFile(name, &size);
            else if (async)
            {
                // Set before the read starts: the completion accepts only a request in state 2 and
                // would otherwise throw the bytes away. If the read cannot start, bytes stays null
                // and the request fails below.
                r->state = 2;
                if (LoadSave_ReadBundleFileAsync(name, &OnBundleRead, reinterpret_cast<void*>(intptr_t(r->id))))
                    return false;
            }
            else
                bytes = LoadSave_ReadBundleFile(name, &size);
            r->data = AdoptFileBytes(bytes, size);
            r->size = size;
            if (!r->data || size == 0)
            {
                MemoryManager::Free(r->data);
                r->data = nullptr;
                // TextureGroup_UpdateStatus turns this into the group's error flag, which ends a
                // waiting group request.
                p->loadError = -1;
                r->state = 12;
                break;
            }
            // Decoding on a worker pays off only when the pixels are wanted now; otherwise the
            // texture is made straight from the file bytes.
            r->state = async && r->fetch ? 3 : 5;
            break;
        }
        case 2:
        case 4: return false; // a worker finishes this step
        case 3:
        {
            if (r->cancelled) { DropBuffers(r); r->state = 9; break; }
            if (!p) { r->state = 11; break; }
            if (OwnTexture(p)) { DropBuffers(r); r->state = r->fetch ? 7 : 8; break; }
            if (!r->data) { p->loadError = -1; r->state = 12; break; }
            void* tag = reinterpret_cast<void*>(intptr_t(r->id));
            bool queued = false;
            // Set before queueing for the same reason as state 2: a decode that finishes at once
            // must find the request waiting for it.
            r->state = 4;
            switch (Image_GetKind(r->data, r->size))
            {
            case ImageKind::PNG: r->decoder = 1; queued = Image_QueuePNGDecode(r->data, r->size, &OnDecoded, tag, -1, true); break;
            case ImageKind::Fioq: r->decoder = 2; queued = Image_QueueFioqDecode(r->data, r->size, &OnDecoded, tag, -1, true); break;
            case ImageKind::GIF: r->decoder = 3; queued = Image_QueueGIFDecode(r->data, r->size, &OnDecoded, tag, -1, true); break;
            case ImageKind::JPEG: r->decoder = 4; queued = Image_QueueJPEGDecode(r->data, r->size, &OnDecoded, tag, -1, true); break;
            default: break;
            }
            // An unknown format or a refused decode is no failure yet; state 5 tries to make the
            // texture from the file bytes directly.
            if (!queued) r->state = 5;
            else return false;
            break;
        }
        case 5:
        case 6:
        {
            if (r->cancelled) { DropBuffers(r); r->state = 9; break; }
            if (!p) { r->state = 11; break; }
            // From state 6 the prefetch is skipped, while a fetching request in state 5 still has
            // to create the texture that is now there.
            if (OwnTexture(p)) { DropBuffers(r); r->state = r->state == 5 && r->fetch ? 7 : 8; break; }
            if (!r->data) { p->loadError = -1; r->state = 12; break; }
            const bool withPixels = r->state == 6;
            if (!AttachTexture(r, p))
            {
                DropBuffers(r);
                r->state = 13;
                break;
            }
            if (withPixels)
            {
                // The pixels serve only this call and are freed right after, while the device
                // texture goes on holding the file bytes.
                if (r->pixels && OwnTexture(p)) Graphics_PrefetchTextureData(p->texture, r->pixels, r->width, r->height);
                Image_FreePixels(r->pixels);
                r->pixels = nullptr;
                r->state = 8;
            }
            else
                r->state = r->fetch ? 7 : 8;
            break;
        }
        case 7:
            if (r->cancelled) { r->state = 9; break; }
            if (p && OwnTexture(p)) Graphics_PrefetchTexture(p->texture);
            r->state = 8;
            break;
        case 8:
        case 9:
            // Cancelled requests come through here too and count as a success, so a group's flags
            // are brought up to date however its textures ended.
            if (p) TextureGroup_UpdateStatus(p->groupIndex);
            r->result = true;
            r->state = 10;
            break;
        case 10: return r->result;
        default: // 11..14: failed
            // A read or decode that failed on a worker marks the slot as the
            // reads here do, so that its group's load ends instead of waiting.
            if (p && (r->state == 12 || r->state == 13)) p->loadError = -1;
            if (p) TextureGroup_UpdateStatus(p->groupIndex);
            r->result = false;
            r->state = 10;
            break;
        }
    }
}

// Starts a file request per texture, then waits in state 1 for the group's flags. States 2 and 3
// are done and cancelled, 5 and 6 failed, and 4 is the end that Update looks for.
bool TextureLoadManager::ProcessGroupRequest(TextureGroupRequest* r, bool async)
{
    for (;;)
    {
        TextureGroup* g = TextureGroup_Get(r->group);
        switch (r->state)
        {
        case 0:
            if (!g) { r->state = 5; break; }
            for (int32_t t : g->textures)
            {
                if (t < 0 || t >= Texture_GetSlotCount()) continue;
                auto* f = new TextureFileRequest;
                f->id = NewId(nextTextureId);
                f->textureId = t;
                f->fetch = r->fetch;
                // Asynchronous file requests pass to textureRequests and must not be touched after
                // this; synchronous ones are complete on return and deleted here.
                LoadTextureFile(f, async);
                if (!async)
                {
                    DropBuffers(f);
                    delete f;
                }
            }
            r->state = 1;
            if (async)
            {
                std::lock_guard<std::recursive_mutex> hold(lock);
                groupRequests.push_back(r);
            }
            break;
        case 1:
            if (r->cancelled) { r->state = 3; break; }
            if (!g) { r->state = 5; break; }
            // One failed file ends the group's request, though its other textures go on loading
            // through their own requests.
            if (g->error) { r->state = 6; break; }
            if (g->loaded && (!r->fetch || g->fetched)) { r->state = 2; break; }
            // Waiting is for later frames; a load on this thread that is not
            // complete now never will be (a group without textures), so it fails.
            if (async) return false;
            r->state = 5;
            break;
        case 2:
        case 3: r->result = true; r->state = 4; break;
        case 4: return r->result;
        default: r->result = false; r->state = 4; break;
        }
    }
}

// The result can be deleted by Update as soon as the lock is free, so the completions hold the
// lock around both this call and their use of the pointer.
TextureFileRequest* TextureLoadManager::FindTextureRequest(int32_t id)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    for (TextureFileRequest* r : textureRequests)
        if (r->id == id) return r;
    return nullptr;
}

int32_t TextureLoadManager::FindGroupRequest(int32_t group, bool fetch)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    // Asking for a fetch matches only requests that fetch; asking for a plain load accepts either
    // kind.
    for (const TextureGroupRequest* r : groupRequests)
        if (r->group == group && (!fetch || r->fetch)) return r->id;
    return -1;
}

bool TextureLoadManager::LoadGroup(int32_t group, bool fetch, bool async)
{
    TextureGroup* g = TextureGroup_Get(group);
    if (!g)
    {
        g_pDebugConsole->Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->type == 0)
    {
        g_pDebugConsole->Output("TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with "
                                "texturegroup_load() - \"%s\" is of type Default\n",
                                g->name ? g->name : "");
        // Default groups are already available, so the call reports success besides the message.
        return true;
    }
    if (g->loaded && (!fetch || g->fetched)) return true;
    // False here means a suitable request is already running, not that it failed.
    if (FindGroupRequest(group, fetch) >= 0) return false;
    auto* r = new TextureGroupRequest;
    r->id = NewId(nextGroupId);
    r->group = group;
    r->fetch = fetch;
    const bool result = ProcessGroupRequest(r, async);
    // True only says the request was accepted; TextureGroup_GetStatus tells when the group is
    // there. The request now belongs to the manager.
    if (async) return true;
    delete r;
    return result && g->loaded && (!fetch || g->fetched);
}

bool TextureLoadManager::UnloadGroup(int32_t group)
{
    TextureGroup* g = TextureGroup_Get(group);
    if (!g)
    {
        g_pDebugConsole->Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", group);
        return false;
    }
    if (g->type == 0)
    {
        g_pDebugConsole->Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                                g->name ? g->name : "");
        return false;
    }
    // Cancelled before the textures are freed, or a request still in progress could load them
    // again afterwards.
    CancelGroup(group, true);
    // Drawing batched so far may still use these textures, so it goes out before they are freed.
    Graphics_FlushBatch();
    const std::vector<int32_t>& map = Texture_GetTXTRMap();
    for (int32_t t : g->textures)
        if (const TexturePage* p = Texture_GetSlot(t))
            if (p->txtrIndex >= 0 && size_t(p->txtrIndex) < map.size()) Texture_Free(map[size_t(p->txtrIndex)]);
    // With its textures gone, the group drops back to unloaded.
    TextureGroup_UpdateStatus(group);
    return true;
}

// Only raises flags; the request ends at its next step in Update. One waiting on a worker notices
// after the completion has moved it on.
void TextureLoadManager::CancelTexture(int32_t id, bool alsoGroup)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    for (TextureFileRequest* r : textureRequests)
    {
        if (r->textureId != id) continue;
        r->cancelled = true;
        if (!alsoGroup) continue;
        if (const TexturePage* p = Texture_GetSlot(r->textureId))
            for (TextureGroupRequest* gr : groupRequests)
                if (gr->group == p->groupIndex) gr->cancelled = true;
    }
}

void TextureLoadManager::CancelGroupRequest(TextureGroupRequest* r, bool alsoTextures)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    r->cancelled = true;
    if (!alsoTextures) return;
    // Passing false keeps the texture cancel from marking every other request for the same group.
    if (const TextureGroup* g = TextureGroup_Get(r->group))
        for (int32_t t : g->textures) CancelTexture(t, false);
}

void TextureLoadManager::CancelGroup(int32_t group, bool alsoTextures)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    for (TextureGroupRequest* r : groupRequests)
        if (r->group == group) CancelGroupRequest(r, alsoTextures);
}

// Takes over data in every case: it goes to the waiting request or is freed. Only the request's
// fields change here; slots and device textures wait for the next Update.
void TextureLoadManager::OnTextureFileRead(uint8_t* data, uint32_t size, int32_t id)
{
    TextureLoadManager* m = g_pTextureLoadManager;
    std::unique_lock<std::recursive_mutex> hold;
    // The lock stays held to the end of the function. The search below takes it again, which the
    // recursive mutex allows.
    if (m) hold = std::unique_lock<std::recursive_mutex>(m->lock);
    TextureFileRequest* r = m ? m->FindTextureRequest(id) : nullptr;
    if (!r || r->state != 2)
    {
        MemoryManager::Free(data); // nobody waits for these bytes any more
        return;
    }
    if (data && size)
    {
        r->data = data;
        r->size = size;
        // Fetching requests get their pixels decoded next, others go straight to making the
        // texture.
        r->state = r->fetch ? 3 : 5;
    }
    else
    {
        MemoryManager::Free(data);
        r->state = 12;
    }
}

void TextureLoadManager::OnTextureDecoded(uint8_t* pixels, uint32_t width, uint32_t height, int32_t id)
{
    TextureLoadManager* m = g_pTextureLoadManager;
    std::unique_lock<std::recursive_mutex> hold;
    if (m) hold = std::unique_lock<std::recursive_mutex>(m->lock);
    TextureFileRequest* r = m ? m->FindTextureRequest(id) : nullptr;
    if (!r || r->state != 4)
    {
        Image_FreePixels(pixels); // a late completion after its request went
        return;
    }
    if (pixels)
    {
        // The request keeps its file bytes besides the pixels, because state 6 makes the texture
        // from the bytes first and then fills it with these.
        r->pixels = pixels;
        r->width = width;
        r->height = height;
        r->state = 6;
    }
    else
        r->state = 13;
}

// Textures go before groups, so a group whose last texture arrives in this pass also finishes in
// it. The lock is held throughout, so completions from workers come in between passes.
void TextureLoadManager::Update()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    for (size_t i = 0; i < textureRequests.size();)
    {
        TextureFileRequest* r = textureRequests[i];
        LoadTextureFile(r, true);
        if (r->state == 10)
        {
            // The index stays put after an erase, because the next request has moved into its
            // place.
            textureRequests.erase(textureRequests.begin() + ptrdiff_t(i));
            DropBuffers(r);
            delete r;
        }
        else
            ++i;
    }
    TextureLoadManager_UpdateRequests();
    for (size_t i = 0; i < groupRequests.size();)
    {
        TextureGroupRequest* r = groupRequests[i];
        ProcessGroupRequest(r, true);
        if (r->state == 4)
        {
            groupRequests.erase(groupRequests.begin() + ptrdiff_t(i));
            delete r;
        }
        else
            ++i;
    }
}

// The id counters run on, so a late completion for a dropped request does not match a new request
// that started again from 0.
void TextureLoadManager::Reset()
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    for (TextureFileRequest* r : textureRequests)
    {
        // A request waiting on a worker is left for the completion to find
        // gone; its buffers are freed there.
        if (r->state != 2 && r->state != 4) DropBuffers(r);
        delete r;
    }
    textureRequests.clear();
    for (TextureGroupRequest* r : groupRequests) delete r;
    groupRequests.clear();
    TextureLoadManager_ClearRequests();
    implicitLoading = true;
    debug = false;
    fallbackSprite = -1;
}

// Explicit mode is stored inverted, as implicitLoading. Settings made before the manager exists
// are dropped.
void TextureLoadManager_SetMode(bool explicitMode, bool debug, int32_t fallbackSprite)
{
    if (!g_pTextureLoadManager) return;
    g_pTextureLoadManager->implicitLoading = !explicitMode;
    g_pTextureLoadManager->debug = debug;
    g_pTextureLoadManager->fallbackSprite = fallbackSprite;
}

int32_t TextureLoadManager_GetFallbackSprite()
{
    return g_pTextureLoadManager ? g_pTextureLoadManager->fallbackSprite : -1;
}

void TextureLoadManager_Startup()
{
    // A second call keeps the existing manager with its requests.
    if (g_pTextureLoadManager) return;
    g_pTextureLoadManager = new TextureLoadManager;
    g_pTextureLoadManager->Init();
}

void TextureLoadManager_Service()
{
    if (g_pTextureLoadManager) g_pTextureLoadManager->Update();
}

void TextureLoadManager::DrawDebugPanel()
{
    constexpr uint32_t kOutline = 0xFF000000u, kText = 0xFFFFFFFFu;
    const int32_t count = TextureGroup_GetCount();
    int32_t column = 200;
    // The status column clears the widest name: a name 230 wide gives 250 and, with the gap below,
    // 260, while names up to 180 leave it at 210. Internal groups are measured too, though no row
    // is drawn for them.
    for (int32_t i = 0; i < count; ++i)
        if (const TextureGroup* g = TextureGroup_Get(i))
            column = std::max(column, DebugView_TextWidth(g->name ? g->name : "", -1) + 20);
    column += 10;
    const auto line = float(DebugView_GetTextLineHeight());
    DebugView_DrawTextOutlined(10, 100, kOutline, kText, "Texture Group Info");
    DebugView_DrawTextOutlined(10, 100 + 2 * line, kOutline, kText, "Name:");
    DebugView_DrawTextOutlined(float(column), 100 + 2 * line, kOutline, kText, "Status:");
    // Rows start below the title, a blank line and the headings: with a line height of 16 the
    // first is at 148.
    float y = 100 + 3 * line;
    for (int32_t i = 0; i < count; ++i)
    {
        const TextureGroup* g = TextureGroup_Get(i);
        if (!g) continue;
        const char* name = g->name ? g->name : "";
        if (std::strncmp(name, "__KX__", 6) == 0) continue; // the engine's own groups
        const char* status = "Unknown";
        if (g_pTextureLoadManager)
            switch (TextureGroup_GetStatus(i))
            {
            case 0: status = "Unloaded"; break;
            case 1: status = "Loading"; break;
            case 2: status = "Loaded"; break;
            case 3: status = "Fetched"; break;
            default: break;
            }
        DebugView_DrawTextOutlined(10, y, kOutline, kText, "%s", name);
        DebugView_DrawTextOutlined(float(column), y, kOutline, kText, "%s", status);
        y += line;
    }
}
