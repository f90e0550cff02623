/*
 * Keeps the table of texture slots and binds device textures to slot ids. The creators take a slot
 * from Texture_AllocSlot and hand it to Fill, which marks it in use; Texture_LoadChunk does this
 * for the data file's records and then rewrites the page entries to slot ids. Lookups go through
 * Texture_Get, which prepares the pixels or lends the slot a fallback's device texture. The
 * borrowed flag records that loan, and the freeing code relies on it to leave the fallback's
 * texture alone.
 */
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Surface.h"

#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureChunk.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/Bitmap.h"

std::vector<TexturePage*> g_TextureSlots;

namespace
{
// Another name for the global table, not a copy: what is added here is seen by the inline
// Texture_GetSlot.
std::vector<TexturePage*>& s_slots = g_TextureSlots;
// Indexed by TXTR record number, holding slot ids. An entry is -1 until its record has been given
// a slot.
std::vector<int32_t> s_txtrMap;
bool s_surfaceDepth = true;

// False both for a slot with no texture and for one on loan from a fallback, so callers can write
// to or hand out the texture only when it belongs to this slot.
bool OwnTexture(const TexturePage* p)
{
    return p->texture && !p->borrowed;
}

// Marks the slot in use with the sizes of its device texture (or the given ones).
int32_t Fill(int32_t id, DeviceTexture* t, uint32_t width, uint32_t height, uint32_t texW, uint32_t texH)
{
    TexturePage* p = s_slots[size_t(id)];
    p->inUse = 1;
    p->borrowed = 0;
    p->texture = t;
    // Sizes are kept in 16 bits. The image size and the texture size are separate because the
    // texture may be larger than the image inside it.
    p->width = uint16_t(width);
    p->height = uint16_t(height);
    p->textureWidth = uint16_t(texW);
    p->textureHeight = uint16_t(texH);
    // A zero size gives a factor of 1 instead of a division by zero; a 256 wide texture gives
    // 1/256.
    p->invTextureWidth = texW ? 1.0f / float(texW) : 1.0f;
    p->invTextureHeight = texH ? 1.0f / float(texH) : 1.0f;
    if (t) t->slot = id;
    return id;
}

// The texture id a texture page entry names.
int32_t EntryTexture(const TexturePageEntry* e)
{
    // Going through uint16_t keeps the id from turning negative: a stored -1 reads as 65535, which
    // a table of ids below 32768 does not contain. Only a null entry gives -1.
    return e ? int32_t(uint16_t(e->texture)) : -1;
}

// Lends the slot the fallback's own device texture.
TexturePage* Borrow(TexturePage* p, int32_t from, bool readyAnyway)
{
    if (from < 0 || !Texture_Prepare(from, readyAnyway, true, false, false)) return nullptr;
    TexturePage* f = Texture_GetSlot(from);
    // The lender must own its texture. A loan from a slot that is itself borrowing would leave a
    // pointer whose owner is neither of the two.
    if (!f || !OwnTexture(f)) return nullptr;
    p->texture = f->texture;
    p->borrowed = 1;
    return p;
}

void FreeSlot(int32_t id, bool release)
{
    TexturePage* p = s_slots[size_t(id)];
    // Must come before the free below: a borrowed pointer is only dropped, since the fallback slot
    // still owns that texture.
    if (p->borrowed) p->texture = nullptr;
    if (p->texture)
    {
        Graphics_FreeTexture(p->texture);
        p->texture = nullptr;
    }
    p->borrowed = 0;
    // The group can no longer count as loaded once one of its textures is gone.
    if (TextureGroup* g = TextureGroup_Get(p->groupIndex)) g->loaded = g->fetched = 0;
    // Slots made from TXTR records stay in use without a texture, because page entries still name
    // their ids. Only run-time slots become available again.
    if (release && p->txtrIndex == -1) p->inUse = 0;
}
} // namespace

int32_t Texture_GetSlotCount()
{
    return int32_t(s_slots.size());
}

// The returned slot is not yet marked in use, so a second call before Fill would give out the same
// id. Slots are allocated one by one, so growing the table does not move the existing TexturePage
// objects.
int32_t Texture_AllocSlot()
{
    static uint32_t serial = 0;
    size_t i = 0;
    while (i < s_slots.size() && s_slots[i]->inUse) ++i;
    if (i == s_slots.size()) s_slots.push_back(new TexturePage);
    else *s_slots[i] = TexturePage{};
    s_slots[i]->serial = ++serial;
    return int32_t(i);
}

int32_t Texture_CreateFromChunk(const uint8_t* data, uint32_t size, bool scalable)
{
    const int32_t id = Texture_AllocSlot();
    // A record without data still gets a slot, with 1 by 1 as a stand-by size; Texture_LoadChunk
    // then puts in the sizes the record states.
    if (!data) return Fill(id, nullptr, 1, 1, 1, 1);
    TextureInfo info;
    DeviceTexture* t = Graphics_CreateTextureFromImage(data, size, &info, 6, scalable);
    return Fill(id, t, uint32_t(info.width), uint32_t(info.height), uint32_t(info.width), uint32_t(info.height));
}

int32_t Texture_CreateFromData(uint32_t width, uint32_t height, const uint8_t* data, uint32_t size, uint32_t format)
{
    const int32_t id = Texture_AllocSlot();
    TextureInfo info;
    // The byte count decides how the data is read: exactly the size of width by height pixels in
    // this format means raw pixels, anything else is decoded as an image file.
    DeviceTexture* t = uint64_t(size) == Texture_DataSize(format, width, height)
                           ? Graphics_CreateTextureFromPixels(data, size, width, height, &info, format)
                           : Graphics_CreateTextureFromImage(data, size, &info, 6, false);
    return Fill(id, t, width, height, uint32_t(info.width), uint32_t(info.height));
}

int32_t Texture_CreateFromImage(const uint8_t* data, uint32_t size)
{
    const int32_t id = Texture_AllocSlot();
    TextureInfo info;
    DeviceTexture* t = Graphics_CreateTextureFromImage(data, size, &info, 6, false);
    return Fill(id, t, uint32_t(info.width), uint32_t(info.height), uint32_t(info.width), uint32_t(info.height));
}

int32_t Texture_CreateFromBitmap(const CBitmap32* bitmap)
{
    // Tested before a slot is taken, so a null bitmap leaves the table as it was.
    if (!bitmap) return -1;
    const uint32_t w = uint32_t(bitmap->GetWidth()), h = uint32_t(bitmap->GetHeight());
    return Texture_CreateFromData(w, h, reinterpret_cast<const uint8_t*>(bitmap->GetPixels()), w * h * 4, 6);
}

void Texture_SetSurfaceDepth(bool on)
{
    s_surfaceDepth = on;
}

bool Texture_GetSurfaceDepth()
{
    return s_surfaceDepth;
}

int32_t Texture_CreateRenderTarget(uint32_t width, uint32_t height, bool renderTarget, uint32_t format)
{
    const int32_t id = Texture_AllocSlot();
    // The depth setting is read once, at creation, and matters only for render targets; plain
    // textures get no flags.
    const uint32_t flags = renderTarget ? uint32_t(kCreateRenderTarget) | (s_surfaceDepth ? uint32_t(kCreateDepth) : 0u) : 0u;
    DeviceTexture* t = Graphics_CreateTexture(width, height, 0, flags, format);
    return Fill(id, t, width, height, t->width, t->height);
}

int32_t Texture_CreateFromDeviceTexture(DeviceTexture* texture, uint32_t width, uint32_t height)
{
    // The slot becomes the owner of the texture, so Texture_Free on this id also frees it.
    return Fill(Texture_AllocSlot(), texture, width, height, width, height);
}

int32_t Texture_CreateFromAlpha(uint32_t width, uint32_t height, const uint8_t* coverage)
{
    if (!coverage || width == 0 || height == 0) return -1;
    std::vector<uint32_t> pixels(size_t(width) * height);
    // White with the coverage as alpha: a coverage of 128 becomes 0x80FFFFFF.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0x00FFFFFFu | (uint32_t(coverage[i]) << 24);
    const int32_t id = Texture_AllocSlot();
    DeviceTexture* t = Graphics_CreateTexture(width, height, 0, 0, 6);
    Fill(id, t, width, height, t->width, t->height);
    TexturePage* p = Texture_Get(id, false, true, true, true);
    // The ownership test keeps the glyph pixels from being copied into a fallback's texture. If
    // the copy does not succeed, the slot is given back and the caller gets -1.
    if (p && OwnTexture(p) &&
        Graphics::CopySurface(p->texture, 0, width, height, pixels.data(), uint32_t(pixels.size() * 4), 6))
        return id;
    Texture_Free(id);
    return -1;
}

bool Texture_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    std::vector<TextureRecord> records;
    // Records are read in full before any slot is made, so a damaged chunk leaves the slots and
    // the map untouched.
    if (!TextureChunk_ReadRecords(r, records)) return WAD_ReportDamage("TXTR", "bad texture entry");
    DataReader::List list = r.CountedList(0);
    g_WAD.txtrCount = list.count;
    g_WAD.txtrTable = list.table;
    s_txtrMap.assign(records.size(), -1);
    for (size_t i = 0; i < records.size(); ++i)
    {
        const TextureRecord& rec = records[i];
        const int32_t id = Texture_CreateFromChunk(rec.data, rec.size, (rec.flags & 1) != 0);
        s_txtrMap[i] = id;
        TexturePage* p = s_slots[size_t(id)];
        p->txtrIndex = int32_t(i);
        p->fileNumber = rec.fileNumber;
        p->mipCount = rec.mipCount;
        // With no device texture yet, the sizes come from the record, so size queries work before
        // the pixels are loaded.
        if (!p->texture)
        {
            p->width = p->textureWidth = rec.width;
            p->height = p->textureHeight = rec.height;
            p->invTextureWidth = rec.width ? 1.0f / rec.width : 1.0f;
            p->invTextureHeight = rec.height ? 1.0f / rec.height : 1.0f;
        }
        else if (rec.mipCount)
        {
            p->texture->mipCount = rec.mipCount;
            p->texture->flags |= kTexDataMips;
        }
    }
    // Page entries hold record numbers up to here, so the map must be complete first. If record 0
    // received slot 5, entries naming 0 now name 5.
    if (g_WAD.tpag && g_WAD.base)
        TextureChunk_RemapPageEntries(WAD_ChunkReader(g_WAD.tpag, g_WAD.tpagSize), g_WAD.base, s_txtrMap);
    TextureGroup_RemapTextures();
    TextureGroup_AssignSlots();
    return true;
}

const std::vector<int32_t>& Texture_GetTXTRMap()
{
    return s_txtrMap;
}

// Preparation is tried on each call, so a slot on loan gets a new chance at its own pixels.
// Failing that, the fallback sprite is tried, then the embedded image; null means that neither
// could lend a texture or the id is not in use.
TexturePage* Texture_Get(int32_t id, bool readyAnyway, bool force, bool synchronous, bool wholeGroup)
{
    TexturePage* p = Texture_GetSlot(id);
    if (!p) return nullptr;
    if (Texture_Prepare(id, readyAnyway, force, synchronous, wholeGroup)) return p;
    if (OwnTexture(p))
    {
        g_pDebugConsole->Output("State error for texture %d\n", id);
        return p;
    }
    const int32_t sprite = TextureLoadManager_GetFallbackSprite();
    if (CSprite* s = sprite >= 0 ? Sprite_Get(sprite) : nullptr)
    {
        // Its first frame's entry names the page (data-file sprites hold
        // entries and no texture ids of their own).
        int32_t from = -1;
        if (s->m_ppTPE && s->m_numFrames > 0) from = EntryTexture(s->m_ppTPE[0]);
        else if (s->m_pTextureIds && s->m_numTextures > 0) from = s->m_pTextureIds[0];
        // A slot cannot borrow from itself, which would mark its own texture as borrowed.
        if (from != id && Borrow(p, from, true)) return p;
    }
    if (g_pFallbackEmbeddedImage)
    {
        const int32_t from = EntryTexture(g_pFallbackEmbeddedImage->entry);
        if (from != id && Borrow(p, from, false)) return p;
    }
    return nullptr;
}

// Gives null for a borrowed texture, so the caller does not take a fallback's texture for the one
// it asked for.
DeviceTexture* Texture_GetDeviceTexture(int32_t id)
{
    TexturePage* p = Texture_Get(id, false, false, false, true);
    return p && OwnTexture(p) ? p->texture : nullptr;
}

namespace
{
// The share of the texture that the image covers: 100 pixels in a 128 wide texture give 0.78125.
// The value may be an id or an entry's address, so the id reading is tried first and a number
// inside the table is not treated as a pointer.
double Fraction(intptr_t value, bool width)
{
    if (value == -1) return 1.0;
    intptr_t id = value;
    if (!Texture_Prepare(int32_t(value), true, false, false, true))
    {
        if (value >= 0 && value < intptr_t(s_slots.size())) return 1.0;
        // Anything else is the address of a texture page entry.
        id = EntryTexture(reinterpret_cast<const TexturePageEntry*>(value));
    }
    const TexturePage* p = Texture_Get(int32_t(id), true, false, false, true);
    if (!p) return 1.0;
    return width ? p->width * double(p->invTextureWidth) : p->height * double(p->invTextureHeight);
}
} // namespace

double Texture_GetWidthFraction(intptr_t value)
{
    return Fraction(value, true);
}

double Texture_GetHeightFraction(intptr_t value)
{
    return Fraction(value, false);
}

void Texture_Preload(int32_t id)
{
    // An id that cannot be prepared is left alone here, before Texture_Get could lend it a
    // fallback.
    if (Texture_Prepare(id, false, false, false, true))
        if (TexturePage* p = Texture_Get(id, false, true, false, true)) Graphics_PreloadTexture(p->texture);
}

void Texture_SetPriority(int32_t id, int32_t priority)
{
    if (TexturePage* p = Texture_Get(id, false, false, false, true)) Graphics_SetTexturePriority(p->texture, priority);
}

void Texture_Free(int32_t id)
{
    if (id < 0 || size_t(id) >= s_slots.size()) return;
    FreeSlot(id, true);
}

// Deletes only the slot objects. Device textures have to be freed beforehand, as Texture_Shutdown
// does.
void Texture_FreeAllSlots()
{
    for (TexturePage* p : s_slots) delete p;
    s_slots.clear();
}

void Texture_Shutdown()
{
    // Surfaces hold slots: their table goes first.
    Surface_FreeAll();
    // The order of slots does not matter: a borrower drops its pointer without touching the
    // texture, even if the lender was freed earlier.
    for (size_t i = 0; i < s_slots.size(); ++i) FreeSlot(int32_t(i), true);
    Texture_FreeAllSlots();
    s_txtrMap.clear();
}

void Texture_FlushAll(bool includeKept)
{
    // The next link is read after the flush, so flushing must leave the texture in the list.
    for (DeviceTexture* t = Graphics_GetTextureList(); t; t = t->next)
        if (includeKept || !(t->flags & kTexKept)) Graphics_FlushTexture(t);
}

void Texture_RefreshGroupStatus(int32_t id)
{
    if (const TexturePage* p = Texture_GetSlot(id)) TextureGroup_UpdateStatus(p->groupIndex);
}
