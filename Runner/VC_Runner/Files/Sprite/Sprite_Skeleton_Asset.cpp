/*
 * Turns atlas and JSON texts into the atlas, reader and skeleton data of a CSkeletonAsset, and
 * hangs a record naming a texture on the atlas pages. Parsing an atlas calls back into
 * SkeletonAtlasPage_CreateTexture, so a loader must first fill g_SkeletonChunkPages or pass a
 * request for the atlas to carry. The callback then takes the page from the data file's entries,
 * reads its image file at once, or leaves it to SkeletonAsset_CreatePageTextures. Freeing drops
 * the atlas last, under a flag that lets the dispose callback release records and textures.
 */
#include "Files/Base/Console.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TextureLoadRequest.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/IO/SaveArea.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"

#include <cstring>

// Shared skeleton data of skeleton sprites: built from an SPRT payload or
// from an .atlas/.json file pair; atlas pages take their textures from the
// sprite's texture-page entries (data file) or from page image files.


namespace
{
// Shared by successive loads, and its vectors only grow, so each load must set pageCount before
// parsing.
SkeletonChunkPages g_SkeletonChunkPages;
std::string g_lastError;
// True only while SkeletonAsset_Free drops an atlas; the dispose callback does nothing at other
// times.
bool g_releasingAsset = false;

// The static object's constructor registers the page callbacks at program start, so no loader has
// to do it.
struct HookInstaller
{
    HookInstaller()
    {
        skel::SetPageCallbacks(SkeletonAtlasPage_CreateTexture, SkeletonAtlasPage_DisposeTexture);
    }
} g_hookInstaller;

// The save area is tried first, so a saved file wins over a bundled one of the same name. The
// caller owns the returned buffer and releases it with delete[]; null means neither place has the
// file.
uint8_t* ReadWhole(const char* name, uint32_t* size)
{
    if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, size);
    if (LoadSave_BundleFileExists(name)) return LoadSave_ReadBundleFile(name, size);
    return nullptr;
}

// Atlas, reader and skeleton data from the two texts.
bool Build(CSkeletonAsset* asset, const char* json, uint32_t jsonLength, const char* atlas,
           uint32_t atlasLength, const char* folder, void* rendererObject = nullptr)
{
    // The reader is given a raw pointer to the atlas, so the atlas must be built first and outlive
    // it. The page callback runs inside this parse.
    asset->m_pAtlas = skel::Atlas::Parse(atlas, atlasLength, folder, rendererObject);
    asset->m_pJson = std::make_unique<skel::SkeletonJson>(asset->m_pAtlas.get());
    // An atlas error ends the build before the JSON is read, so a cleared asset keeps a null
    // m_pData and SkeletonAsset_IsValid reports it.
    if (!asset->m_pAtlas->error.empty())
    {
        asset->m_pJson->error = asset->m_pAtlas->error;
        g_lastError = asset->m_pJson->error;
        return false;
    }
    asset->m_pData = asset->m_pJson->Read(json, jsonLength);
    if (!asset->m_pData) g_lastError = asset->m_pJson->error;
    return asset->m_pData != nullptr;
}

// A page image decoded by its first bytes: "RAW " pixels, PNG, the engine's
// compressed streams, GIF or JPEG; null for anything else. *sharedPng: the
// pixels belong to the shared PNG reader.
uint8_t* DecodePage(const uint8_t* data, uint32_t size, int32_t* w, int32_t* h, bool* sharedPng)
{
    *w = *h = -1;
    *sharedPng = false;
    switch (Image_GetKind(data, size))
    {
    case ImageKind::Raw:
    {
        // A "RAW " page must hold the pixels its header promises.
        RawImageInfo info;
        // The copy below takes four bytes a pixel, so a 64 by 32 page copies 8192 bytes. Sizes of
        // zero or less are refused before they reach the allocation.
        if (!Image_GetRawInfo(data, size, info) || info.format != 6 || info.width <= 0 || info.height <= 0)
            return nullptr;
        uint8_t* pixels = Image_AllocPixels(info.width, info.height);
        if (!pixels) return nullptr;
        std::memcpy(pixels, info.pixels, size_t(info.width) * size_t(info.height) * 4);
        *w = info.width;
        *h = info.height;
        return pixels;
    }
    case ImageKind::PNG:
        *sharedPng = true;
        return Image_DecodePNG(data, size, *w, *h, false);
    case ImageKind::Fioq:
        return Image_DecodeFioq(data, size, *w, *h, false);
    case ImageKind::GIF:
        return ReadGIF(data, size, *w, *h, false, false);
    case ImageKind::JPEG:
        return Image_DecodeJPEG(data, size, *w, *h, false);
    default:
        return nullptr;
    }
}

// The page's texture from decoded pixels; the page takes the image's size.
void SetPageTexture(skel::AtlasPage* page, const uint8_t* pixels, int32_t w, int32_t h)
{
    // The record's entry stays null, so Skeleton_PageTexture uses this textureId, and notOwned
    // stays 0, so disposing the page frees the texture.
    auto* record = new SkeletonPageRecord;
    record->textureId =
        Texture_CreateFromData(uint32_t(w), uint32_t(h), pixels, uint32_t(w) * uint32_t(h) * 4, 6);
    page->width = w;
    page->height = h;
    page->rendererObject = record;
}

// The page's texture from its image file's bytes; nothing for bytes that are
// no image.
void GivePageTexture(skel::AtlasPage* page, const uint8_t* data, uint32_t size)
{
    int32_t w = -1, h = -1;
    bool sharedPng = false;
    uint8_t* pixels = DecodePage(data, size, &w, &h, &sharedPng);
    if (pixels && w > 0 && h > 0) SetPageTexture(page, pixels, w, h);
    // PNG pixels stay with their reader; the other kinds are freed here, after the texture is made
    // or when the size was unusable.
    if (pixels && !sharedPng) Image_FreePixels(pixels);
}

// Loaders call this before building into an asset. Assigning a new atlas over an old one would
// destroy the old one with g_releasingAsset false, and its page records and textures would stay
// allocated.
void Clear(CSkeletonAsset* asset)
{
    SkeletonAsset_Free(asset);
}
} // namespace

CSkeletonAsset::CSkeletonAsset() = default;

// Leaving the members to their own destructors would drop the atlas without the flag that lets
// page textures be released.
CSkeletonAsset::~CSkeletonAsset()
{
    SkeletonAsset_Free(this);
}

// The pointer is valid only until the error text next changes.
const char* Skeleton_GetLastError()
{
    return g_lastError.c_str();
}

void Skeleton_SetLastError(const char* text)
{
    // A null text clears the error, since a std::string cannot be assigned from null.
    g_lastError = text ? text : "";
}

void Skeleton_Unscramble(uint8_t* text, uint32_t length)
{
    // Each byte is xored with a running key, so stored texts are not plain
    // JSON to a casual reader; the same pass scrambles and unscrambles.
    uint8_t key = 0x5A;
    // The key depends on the position alone, running 0x5A, 0x99, 0xCC and on, modulo 256, which is
    // why a second pass restores the text. A leading '{' (0x7B) is stored as 0x21.
    for (uint32_t i = 0; i < length; ++i)
    {
        text[i] ^= key;
        key = uint8_t(key * 13 + 7);
    }
}

void Skeleton_Scramble(uint8_t* text, uint32_t length)
{
    Skeleton_Unscramble(text, length);
}

bool SkeletonAsset_FromChunk(CSkeletonAsset* asset, uint8_t* texts, uint32_t jsonLength, uint32_t atlasLength,
                             uint32_t pageCount, const uint32_t* pageRecords,
                             TexturePageEntry* const* entries, uint32_t entryCount)
{
    Clear(asset);
    SkeletonChunkPages& t = g_SkeletonChunkPages;
    t.pageCount = pageCount;
    t.nextPage = 0;
    // The four vectors are resized together, so the size of one stands for all. They are not
    // shrunk for a smaller sprite.
    if (t.widths.size() < pageCount)
    {
        t.widths.resize(pageCount);
        t.heights.resize(pageCount);
        t.third.resize(pageCount);
        t.entries.resize(pageCount);
    }
    // Page k uses words 3k to 3k+2 of the records, so page 2 reads words 6, 7 and 8. A page past
    // the sprite's frames gets a null entry, which also overwrites one left by an earlier sprite.
    for (uint32_t k = 0; k < pageCount; ++k)
    {
        t.widths[k] = pageRecords[k * 3];
        t.heights[k] = pageRecords[k * 3 + 1];
        t.third[k] = pageRecords[k * 3 + 2];
        t.entries[k] = entries && k < entryCount ? entries[k] : nullptr;
    }
    // Each text was scrambled with a key starting afresh, so the two need separate passes; one
    // pass over both would garble the atlas text.
    Skeleton_Unscramble(texts, jsonLength);
    Skeleton_Unscramble(texts + jsonLength, atlasLength);
    return Build(asset, reinterpret_cast<const char*>(texts), jsonLength,
                 reinterpret_cast<const char*>(texts + jsonLength), atlasLength, "");
}

bool SkeletonAsset_FromChunkV1(CSkeletonAsset* asset, uint8_t* texts, uint32_t jsonLength,
                               uint32_t atlasLength, uint32_t word4, uint32_t pageWidth, uint32_t pageHeight)
{
    (void)word4;
    Clear(asset);
    SkeletonChunkPages& t = g_SkeletonChunkPages;
    t.pageCount = 1;
    t.nextPage = 0;
    // Resizing keeps an entry that SkeletonAsset_FromPayload has already put in slot 0, so entries
    // is not written again here.
    if (t.widths.empty())
    {
        t.widths.resize(1);
        t.heights.resize(1);
        t.third.resize(1);
        t.entries.resize(1);
    }
    t.widths[0] = pageWidth;
    t.heights[0] = pageHeight;
    Skeleton_Unscramble(texts, jsonLength);
    Skeleton_Unscramble(texts + jsonLength, atlasLength);
    return Build(asset, reinterpret_cast<const char*>(texts), jsonLength,
                 reinterpret_cast<const char*>(texts + jsonLength), atlasLength, "");
}

CSkeletonAsset* SkeletonAsset_FromPayload(const uint8_t* p, uint32_t size, TexturePageEntry* const* entries,
                                          uint32_t entryCount, bool* damaged)
{
    *damaged = false;
    // Copies the bytes because the payload may not be aligned for 32-bit reads. It checks no
    // bounds: the size tests below must come before the words they cover.
    auto word = [&](uint32_t i)
    {
        uint32_t w;
        std::memcpy(&w, p + i * 4, 4);
        return w;
    };
    if (size < 16)
    {
        *damaged = true;
        return nullptr;
    }
    const uint32_t version = word(0);
    // A newer version returns null with *damaged still false, so the caller can tell an unknown
    // layout from a block that is cut short.
    if (version > 3) return nullptr;
    const uint32_t jsonLength = word(2), atlasLength = word(3);
    // Versions 2 and 3 have five header words, the last being the page count; versions 0 and 1
    // have seven.
    const uint32_t header = version >= 2 ? 20 : 28;
    if (size < header)
    {
        *damaged = true;
        return nullptr;
    }
    // Summed in 64 bits so large lengths cannot wrap around and pass the size test. For version 2
    // with 100 bytes of JSON, 50 of atlas and 2 pages, the texts end at 170 and the page records
    // at 194.
    const uint64_t textEnd = uint64_t(header) + jsonLength + atlasLength;
    uint32_t pageCount = version >= 2 ? word(4) : 1;
    if (textEnd > size || (version >= 2 && textEnd + uint64_t(pageCount) * 12 > size))
    {
        *damaged = true;
        return nullptr;
    }
    // The loader unscrambles in place; the data file stays as it was.
    std::vector<uint8_t> texts(p + header, p + textEnd);
    // The caller owns the asset. It is returned even when its texts fail to parse, so
    // SkeletonAsset_IsValid must tell whether it holds skeleton data.
    auto* asset = new CSkeletonAsset;
    if (version >= 2)
    {
        std::vector<uint32_t> pages(size_t(pageCount) * 3);
        // The text lengths can leave the page records at any byte offset, so they are copied to
        // where they can be read as 32-bit words.
        if (pageCount) std::memcpy(pages.data(), p + textEnd, pages.size() * 4);
        SkeletonAsset_FromChunk(asset, texts.data(), jsonLength, atlasLength, pageCount, pages.data(),
                                entries, entryCount);
    }
    else
    {
        // The single page of an old payload draws from frame 0's entry, never
        // from an entry left in the table by an earlier sprite.
        if (g_SkeletonChunkPages.entries.empty()) g_SkeletonChunkPages.entries.resize(1);
        g_SkeletonChunkPages.entries[0] = entries && entryCount ? entries[0] : nullptr;
        SkeletonAsset_FromChunkV1(asset, texts.data(), jsonLength, atlasLength, word(4), word(5), word(6));
    }
    return asset;
}

void SkeletonAsset_SplitPath(const char* path, std::string* folder, std::string* name)
{
    const std::string full = path ? path : "";
    const size_t sep = full.find_last_of("/\\");
    // Without a folder separator the whole path (up to its last dot) is the
    // name and the folder is empty.
    const size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    const size_t dot = full.find_last_of('.');
    // A dot inside the folder part does not end the name: "chars.v2/hero" gives "chars.v2/" and
    // "hero", while "anim/hero.json" gives "anim/" and "hero".
    const size_t nameEnd = dot == std::string::npos || dot < nameStart ? full.size() : dot;
    *folder = full.substr(0, nameStart);
    *name = full.substr(nameStart, nameEnd - nameStart);
}

bool SkeletonAsset_FromFile(CSkeletonAsset* asset, const char* path, int32_t requestId)
{
    Clear(asset);
    std::string folder, name;
    SkeletonAsset_SplitPath(path, &folder, &name);
    g_SkeletonChunkPages.pageCount = 0;
    // Requests of the load manager read their texts there (Sprite_AddExt)
    // and build through SkeletonAsset_FromTexts; this form reads them now.
    (void)requestId;
    return SkeletonAsset_LoadFiles(asset, name.c_str(), folder.c_str());
}

bool SkeletonAsset_FromTexts(CSkeletonAsset* asset, const char* json, uint32_t jsonLength, const char* atlas,
                             uint32_t atlasLength, const char* folder, TextureLoadRequest* request)
{
    Clear(asset);
    // Zero keeps the page callback from using a table left by an earlier data-file load.
    g_SkeletonChunkPages.pageCount = 0;
    // The request becomes the atlas's rendererObject, which is where the page callback looks for
    // it.
    if (Build(asset, json, jsonLength, atlas, atlasLength, folder, request)) return true;
    g_pDebugConsole->Output("Error: %s\n", Skeleton_GetLastError());
    return false;
}

bool SkeletonAsset_CreatePageTextures(CSkeletonAsset* asset, TextureLoadRequest* r)
{
    // The request holds raw pointers to this atlas's pages. If the asset was freed or reloaded
    // since, the pointers no longer belong to its atlas, and this comparison turns the request
    // away.
    if (!r || !asset || !asset->m_pAtlas || asset->m_pAtlas->rendererObject != r) return false;
    for (size_t k = 0; k < r->pages.size(); ++k)
    {
        // Pixels the workers decoded; else the bytes read, decoded here (kinds
        // the workers pass over); a page without an image gets no record.
        if (k < r->pixels.size() && r->pixels[k] && r->widths[k] > 0 && r->heights[k] > 0)
            SetPageTexture(r->pages[k], r->pixels[k], r->widths[k], r->heights[k]);
        else if (k < r->fileData.size() && r->fileData[k] && r->fileSizes[k] > 0)
            GivePageTexture(r->pages[k], r->fileData[k], r->fileSizes[k]);
    }
    // Dropping the link makes a second call with the same request return false, so no page is
    // given a second record.
    asset->m_pAtlas->rendererObject = nullptr;
    return true;
}

bool SkeletonAsset_LoadFiles(CSkeletonAsset* asset, const char* name, const char* folder)
{
    const std::string atlasPath = std::string(folder) + name + ".atlas";
    const std::string jsonPath = std::string(folder) + name + ".json";
    uint32_t atlasSize = 0, jsonSize = 0;
    uint8_t* atlas = ReadWhole(atlasPath.c_str(), &atlasSize);
    uint8_t* json = ReadWhole(jsonPath.c_str(), &jsonSize);
    bool ok = false;
    // Both files are needed; if either is missing, the asset and the last error text are left as
    // they were.
    if (atlas && json)
    {
        g_SkeletonChunkPages.pageCount = 0;
        asset->m_pAtlas =
            skel::Atlas::Parse(reinterpret_cast<const char*>(atlas), atlasSize, folder, nullptr);
        if (!asset->m_pAtlas->regions.empty())
        {
            const skel::AtlasRegion& r = *asset->m_pAtlas->regions[0];
            g_pDebugConsole->Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
        }
        if (!asset->m_pAtlas->pages.empty())
        {
            const skel::AtlasPage& pg = *asset->m_pAtlas->pages[0];
            g_pDebugConsole->Output("First page name: %s, size: %d, %d\n", pg.name.c_str(), pg.width,
                                    pg.height);
        }
        // These are the same steps as in Build, with console output about the first region, first
        // page and default skin between them.
        asset->m_pJson = std::make_unique<skel::SkeletonJson>(asset->m_pAtlas.get());
        if (!asset->m_pAtlas->error.empty())
            asset->m_pJson->error = asset->m_pAtlas->error;
        else
            asset->m_pData = asset->m_pJson->Read(reinterpret_cast<const char*>(json), jsonSize);
        if (asset->m_pData)
        {
            g_pDebugConsole->Output("Default skin name: %s\n", asset->m_pData->defaultSkin
                                                                   ? asset->m_pData->defaultSkin->name.c_str()
                                                                   : "");
            ok = true;
        }
        else
        {
            g_lastError = asset->m_pJson->error;
            g_pDebugConsole->Output("Error: %s\n", asset->m_pJson->error.c_str());
        }
    }
    // The texts must live until Read has returned. Either pointer may be null here, which delete[]
    // accepts.
    delete[] atlas;
    delete[] json;
    return ok;
}

void SkeletonAsset_Free(CSkeletonAsset* asset)
{
    if (!asset) return;
    // Users go before what they use: the skeleton data, then the reader that points to the atlas,
    // and the atlas last.
    asset->m_pData.reset();
    asset->m_pJson.reset();
    asset->m_pClipper.reset();
    // Restoring the earlier value, not plain false, keeps the flag set for an outer release if
    // calls ever nest.
    const bool was = g_releasingAsset;
    g_releasingAsset = true;
    asset->m_pAtlas.reset();
    g_releasingAsset = was;
}

void SkeletonAtlasPage_CreateTexture(skel::AtlasPage* page, const char* path)
{
    if (page->atlas && page->atlas->rendererObject)
    {
        // An asynchronous file load: the request reads the page's image later.
        auto* r = static_cast<TextureLoadRequest*>(page->atlas->rendererObject);
        // Both lists grow together, so index k means the same page in each. The page has no record
        // until SkeletonAsset_CreatePageTextures runs.
        r->pagePaths.emplace_back(path ? path : "");
        r->pages.push_back(page);
        return;
    }
    SkeletonChunkPages& t = g_SkeletonChunkPages;
    if (t.pageCount == 0)
    {
        uint32_t size = 0;
        uint8_t* data = ReadWhole(path, &size);
        // A page whose image file is missing gets no record, and Skeleton_PageTexture then answers
        // -1 for it.
        if (!data) return;
        GivePageTexture(page, data, size);
        delete[] data;
        return;
    }
    const uint32_t k = t.nextPage;
    // No texture is created for a data-file page: textureId stays -1 and drawing goes through the
    // entry.
    auto* record = new SkeletonPageRecord;
    record->entry = k < t.entries.size() ? t.entries[k] : nullptr;
    page->rendererObject = record;
    if (k < t.widths.size())
    {
        page->width = int32_t(t.widths[k]);
        page->height = int32_t(t.heights[k]);
    }
    // Stops at the last page: with a pageCount of 2, successive callbacks use 0, 1, 1, so surplus
    // pages in the atlas text share the last entry.
    if (t.nextPage + 1 < t.pageCount) ++t.nextPage;
}

void SkeletonAtlasPage_DisposeTexture(skel::AtlasPage* page)
{
    // An atlas destroyed outside SkeletonAsset_Free leaves its page records alone.
    if (!g_releasingAsset) return;
    auto* record = static_cast<SkeletonPageRecord*>(page->rendererObject);
    if (!record) return;
    // A record that draws from an entry has textureId -1, so only the record is deleted and the
    // entry's texture is untouched.
    if (record->textureId != -1 && !record->notOwned) Texture_Free(record->textureId);
    delete record;
    page->rendererObject = nullptr;
}

int32_t Skeleton_PageTexture(const skel::AtlasPage* page)
{
    const auto* record = page ? static_cast<const SkeletonPageRecord*>(page->rendererObject) : nullptr;
    if (!record) return -1;
    // The entry's texture is read on each call, not stored in the record, so a change to the entry
    // is seen at once.
    return record->entry ? record->entry->texture : record->textureId;
}

int32_t Skeleton_GetAtlasPageCount(const CSkeletonAsset* asset)
{
    return asset && asset->m_pAtlas ? int32_t(asset->m_pAtlas->pages.size()) : 0;
}

int32_t SkeletonAsset_GetPageTexture(const CSkeletonAsset* asset, int32_t n)
{
    if (!asset || !asset->m_pAtlas || asset->m_pAtlas->pages.empty()) return -1;
    const auto& pages = asset->m_pAtlas->pages;
    // An out-of-range index falls back to the first page: with three pages, both -1 and 3 give
    // page 0.
    if (n < 0 || n >= int32_t(pages.size())) n = 0;
    return Skeleton_PageTexture(pages[size_t(n)].get());
}

bool SkeletonAsset_IsPremultiplied(const CSkeletonAsset* asset)
{
    return asset && asset->m_pAtlas && asset->m_pAtlas->IsPremultiplied();
}

bool SkeletonAsset_IsValid(const CSkeletonAsset* asset)
{
    // The skeleton data is built last, so having it means the atlas and the reader were built too.
    return asset && asset->m_pData != nullptr;
}
