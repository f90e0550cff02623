/*
 * Fills a sprite from a data-file record or from run-time bitmaps, and keeps its frames, collision
 * masks and bounding box in step. Much of the control flow turns on who owns the texture page
 * entries: with m_ownsTPE at 0 a non-null m_ppTPE points at entries in the loaded file, and the
 * methods that make textures, entries or masks leave such a sprite's frames alone. For run-time
 * frames the order is bitmaps, then CreateTextures, then BuildTexturePageEntries, since each step
 * reads what the one before left. Masks built here take precedence over those in the file, and
 * Clear returns the object to an empty 1 by 1 bitmap sprite.
 */
#include "Files/Sprite/Sprite_Class.h"

#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/IO/DataReader.h"
#include "Files/Option/Option.h"
#include "Files/Runner/Header.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_Texture.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/TimeLine/Sequence.h"
#include "Platform/Bitmap.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

extern GameHeader g_Header;

namespace
{
// Bytes in one mask row at one bit per pixel, rounded up: a width of 10 gives (10 + 7) >> 3 = 2.
// The sum is made in 64 bits so that a width near the 32-bit limit can't overflow.
int32_t MaskStride(int32_t width)
{
    return width > 0 ? int32_t((int64_t(width) + 7) >> 3) : 0;
}

// Rows are padded to whole bytes, so a 10 by 4 mask takes 2 * 4 = 8 bytes. A zero or negative
// width or height gives 0.
size_t MaskBytes(int32_t width, int32_t height)
{
    return height > 0 ? size_t(MaskStride(width)) * size_t(height) : 0;
}

// The % operator keeps the sign of a, so -1 % 4 is -1 and is moved up to 3. The callers check that
// n is above zero first, as zero would divide by zero.
int32_t PositiveMod(int32_t a, int32_t n)
{
    int32_t r = a % n;
    return r < 0 ? r + n : r;
}

} // namespace

float Sprite_WrapFrame(float x, float n)
{
    if (n <= 0.0f || (x >= 0.0f && x < n))
        return x;
    // The inner fmod may be negative, hence the added n; the outer one takes that n off again when
    // x was positive (1.25 + 4 = 5.25, then 1.25).
    return std::fmod(std::fmod(x, n) + n, n);
}

CSprite::~CSprite()
{
    Clear();
}

// m_numBitmaps must count just the slots that were filled. Resetting the pointer and the count
// makes a second call harmless, and tells MakeBitmapsFromTextures that there are no bitmaps.
void CSprite::FreeBitmaps()
{
    for (int32_t i = 0; i < m_numBitmaps; ++i)
        delete m_ppBitmaps[i];
    delete[] m_ppBitmaps;
    m_ppBitmaps = nullptr;
    m_numBitmaps = 0;
}

// Entries that live in the loaded file must not be deleted, so this does nothing unless m_ownsTPE
// is set. Afterwards m_ppTPE is null and the sprite counts as having no entries.
void CSprite::FreeOwnedEntries()
{
    if (!m_ownsTPE)
        return;
    for (int32_t i = 0; i < m_numOwnedTPE; ++i)
        delete m_ppTPE[i];
    delete[] m_ppTPE;
    m_ppTPE = nullptr;
    m_numOwnedTPE = 0;
    m_ownsTPE = 0;
}

void CSprite::Clear()
{
    // Vector and skeleton data are the sprite's own; its embedded sequence
    // is let go of below.
    Sprite_FreeVector(this);
    // The skeleton was built with m_ppTPE as an argument, so it goes before that table is deleted.
    delete static_cast<CSkeletonAsset*>(m_pSkeleton);
    m_pSkeleton = nullptr;
    // Entries from the data file live there; the table of pointers to them
    // is the sprite's own.
    if (!m_ownsTPE)
    {
        delete[] m_ppTPE;
        m_ppTPE = nullptr;
    }
    // Handles the other case, where both the table and its entries belong to the sprite. After the
    // branch above it returns at once.
    FreeOwnedEntries();
    for (int32_t i = 0; i < m_numBitmaps; ++i)
    {
        delete m_ppBitmaps[i];
        m_ppBitmaps[i] = nullptr;
    }
    Sequence_ReleaseEmbedded(m_pSequence);
    m_pSequence = nullptr;
    SetNineSlice(nullptr);
    // Must run while m_pTextureIds and m_numTextures still stand, because it walks them to release
    // the texture slots. The array itself is deleted just below.
    FreeTextures();
    delete[] m_ppBitmaps;
    m_ppBitmaps = nullptr;
    delete[] m_pTextureIds;
    m_pTextureIds = nullptr;
    // Zeroed after the loops above, which need these counts to find what they release.
    m_numBitmaps = m_numTextures = m_numFrames = 0;
    m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0;
    m_width = m_height = 1;
    m_xOrigin = m_yOrigin = 0;
    m_transparent = 1;
    m_smooth = 0;
    m_preload = 1;
    m_bboxMode = BBOX_AUTOMATIC;
    m_collisionKind = COLLISION_MASK;
    m_ppTPE = nullptr;
    m_numTPE = 0;
    FreeMasks();
    // The data file's masks belong to the frames just let go of (their size
    // and their sharing among frames): frames made later build their own, or
    // are solid.
    m_pFileMasks = nullptr;
    m_numFileMasks = 0;
    m_sepMasks = 1;
    m_pName = nullptr;
    m_index = 0;
    m_spriteType = SPRITE_BITMAP;
}

// Finds the distance from the origin to the farthest corner of the image, rounded up. For a 64 by
// 32 sprite with origin (16, 16) the farthest corners are 48 across and 16 down: the root of 2560
// is about 50.6, so the radius is 51.
void CSprite::ComputeCullRadius()
{
    const int32_t ox = m_xOrigin, oy = m_yOrigin, w = m_width, h = m_height;
    // 32-bit wrap-around products, as the radius has always been computed.
    auto sq = [](int32_t a, int32_t b) {
        return float(int32_t(uint32_t(a) * uint32_t(a) + uint32_t(b) * uint32_t(b)));
    };
    // Differences wrap too: a damaged record's origin may lie anywhere.
    auto sub = [](int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); };
    const float d[4] = {sq(ox, oy), sq(sub(w, ox), oy), sq(ox, sub(h, oy)), sq(sub(w, ox), sub(h, oy))};
    int32_t r = 0;
    // A wrapped sum can come out negative; raising it to 0 keeps the square root from giving NaN.
    for (float v : d)
        r = std::max(r, int32_t(std::ceil(std::sqrt(std::max(v, 0.0f)))));
    m_cullRadius = r;
}

// Reads fixed fields first, then a part that depends on the sprite type, then the optional
// sequence and nine-slice blocks. Damage is reported both by returning false and by failing the
// chunk. A failed load may leave the sprite partly filled; the next Clear, or the destructor,
// releases what it holds.
bool CSprite::LoadFromChunk(DataReader& chunk, uint32_t offset)
{
    // Besides freeing old data, this sets the type to SPRITE_BITMAP, which a record without the -1
    // marker relies on, and m_ownsTPE to 0, so that the entries read below count as borrowed.
    Clear();
    if (offset > chunk.FileSize())
    {
        chunk.Fail();
        return false;
    }
    // The record's own length isn't known here, so its window runs to the end of the file.
    DataReader r = chunk.Record(offset, chunk.FileSize() - offset);
    const bool newGen = g_Header.major >= 2;
    m_width = r.I32(4);
    m_height = r.I32(8);
    m_bboxLeft = float(r.I32(12));
    m_bboxRight = float(r.I32(16));
    m_bboxBottom = float(r.I32(20));
    m_bboxTop = float(r.I32(24));
    m_transparent = r.U32(28) != 0;
    m_smooth = r.U32(32) != 0;
    m_preload = r.U32(36) != 0;
    m_bboxMode = int32_t(r.U32(40));
    m_collisionKind = int32_t(r.U32(44));
    m_xOrigin = r.I32(48);
    m_yOrigin = r.I32(52);
    int32_t frames = r.I32(56);
    m_fromDataFile = 1;
    size_t pos = 60;
    uint32_t sequenceOffset = 0, nineSliceOffset = 0;
    // A count of -1 marks the extended layout: a version and a sprite type follow, and pos ends up
    // at the first byte of the type's own data. With a major version of 2 or more and record
    // version 3 that is 84: 68 for speed, 72 for speed type, 76 for the sequence offset and 80 for
    // the nine-slice offset.
    if (frames == -1)
    {
        const uint32_t version = r.U32(60);
        m_spriteType = int32_t(r.U32(64));
        pos = 68;
        if (newGen)
        {
            m_playbackSpeed = r.F32(68);
            m_playbackSpeedType = int32_t(r.U32(72));
            pos = 76;
            if (version >= 2)
            {
                sequenceOffset = r.U32(76);
                pos = 80;
            }
            if (version >= 3)
            {
                nineSliceOffset = r.U32(80);
                pos = 84;
            }
        }
        // The -1 was a marker and not a count. The bitmap case below reads the real count at pos
        // when newGen is set.
        frames = 0;
    }
    else if (frames == 0 && newGen)
    {
        frames = r.I32(60);
        pos = 64;
    }
    if (!r.ok())
        return false;

    // A table of file offsets of texture page entries at pos.
    auto readEntries = [&](uint32_t count) -> bool {
        const uint8_t* table = r.Bytes(pos, size_t(count) * 4);
        if (!table)
            return false;
        pos += size_t(count) * 4;
        if (count == 0)
            return true;
        // Stored in the sprite before it is filled, so a failure half way leaves nothing astray:
        // Clear deletes the table. The slots start as null, and an offset of zero leaves its slot
        // that way, so users of the table must test each entry.
        m_ppTPE = new TexturePageEntry*[count]();
        m_numTPE = int32_t(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const uint32_t at = DataReader::LoadU32(table + 4 * i);
            if (at == 0)
                continue;
            // The whole entry has to lie inside the file, because the pointer stored below is used
            // directly, with no copy made.
            if (!r.FileHas(at, sizeof(TexturePageEntry)))
            {
                r.Fail();
                return false;
            }
            // The loaded block is writable: graphics start-up rewrites the
            // entries' texture fields in place.
            m_ppTPE[i] = reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(r.File()) + at);
        }
        return true;
    };

    switch (m_spriteType)
    {
    case SPRITE_BITMAP: {
        if (frames == 0 && newGen)
        {
            frames = int32_t(r.Count(pos));
            pos += 4;
        }
        // Failing the reader here stops the line below from turning a negative count into a huge
        // unsigned one.
        if (frames < 0)
            r.Fail();
        if (!r.ok() || !readEntries(uint32_t(frames)))
            break;
        m_numFrames = frames;
        const uint32_t masks = r.Count(pos);
        pos += 4;
        const size_t one = MaskBytes(m_width, m_height);
        // Masks that cannot fit in the file are damage (and their total size
        // is never computed past what the file could hold).
        if (masks && one && masks > r.FileSize() / one)
            r.Fail();
        const uint8_t* bits = r.ok() ? r.Bytes(pos, one * masks) : nullptr;
        // Missing bits count as damage unless a mask takes no bytes at all, as for a sprite with
        // zero width.
        if (!r.ok() || (masks && !bits && one))
        {
            r.Fail();
            break;
        }
        m_numFileMasks = int32_t(masks);
        if (masks > 0)
        {
            // One mask per frame means separate masks; any other number makes all frames use the
            // first. Eight frames with one mask therefore share it, see GetMaskData.
            m_sepMasks = int32_t(masks) == m_numFrames;
            m_pFileMasks = bits;
        }
        else
            m_pFileMasks = nullptr;
        ComputeCullRadius();
        break;
    }
    case SPRITE_VECTOR: {
        const uint32_t version = r.U32(pos);
        pos += 4;
        uint32_t entries = 0;
        // From version 8 a table of texture page entries stands in front of the vector payload;
        // older records go straight to the payload.
        if (version >= 8)
        {
            entries = r.Count(pos);
            pos += 4;
            if (!r.ok() || !readEntries(entries))
                break;
        }
        // The payload runs to the end of the chunk at most; a damaged one is
        // damage of the record.
        if (!r.ok() || !r.Has(pos, 0))
            break;
        if (!Sprite_LoadVectorPayload(this, r.Window() + pos, r.Size() - pos, m_xOrigin, m_yOrigin,
                                      int32_t(entries)))
        {
            r.Fail();
            break;
        }
        m_spriteType = SPRITE_VECTOR;
        break;
    }
    case SPRITE_SKELETON: {
        const uint32_t count = r.Count(pos);
        pos += 4;
        if (!r.ok() || !readEntries(count))
            break;
        // The skeleton block follows the entry table to the record's end.
        bool damaged = false;
        // Avoids an unsigned wrap should pos lie beyond the record's end.
        const size_t left = r.Size() > pos ? r.Size() - pos : 0;
        const uint8_t* payload = r.Bytes(pos, left);
        auto* asset = payload ? SkeletonAsset_FromPayload(payload, uint32_t(std::min<size_t>(left, 0xFFFFFFFFu)),
                                                          m_ppTPE, count, &damaged)
                              : nullptr;
        // A null asset without the damaged flag is not a failure: the load goes on with no
        // skeleton data.
        if (damaged)
        {
            r.Fail();
            break;
        }
        m_pSkeleton = asset;
        // A fixed value rather than a number of frame images; ComputeBoundingBox tests for it
        // before it reads frames back.
        m_numFrames = kSkeletonFrameCount;
        // An invalid skeleton is reported on the console and in the last-error text, but it
        // doesn't fail the load, and the sprite keeps the asset.
        if (asset && !SkeletonAsset_IsValid(asset))
        {
            char text[1024];
            // The table names the sprite after this load; the record holds the name.
            DataReader names = r;
            const char* name = names.String(names.U32(0));
            std::snprintf(text, sizeof text, "Spine Error Detected: %s - %s\n", name ? name : "",
                          Skeleton_GetLastError());
            Skeleton_SetLastError(text);
            const char* bar = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n";
            g_pReleaseConsole->Output("%s%s%s%s%s", bar, bar, text, bar, bar);
        }
        break;
    }
    default:
        break;
    }
    // The cases above leave the switch with break on damage, so this is where a failed record
    // becomes a failed chunk.
    if (!r.ok())
    {
        chunk.Fail();
        return false;
    }

    if (newGen)
    {
        if (sequenceOffset)
        {
            CSequence* own = Sequence_LoadEmbedded(r, sequenceOffset);
            if (!own)
            {
                chunk.Fail();
                return false;
            }
            // The sequence's origin is the one the sprite draws with.
            m_xOrigin = int32_t(own->m_xOrigin);
            m_yOrigin = int32_t(own->m_yOrigin);
            m_pSequence = own;
        }
        if (nineSliceOffset)
        {
            // Four insets, the enabled flag and five tile modes, four bytes each: 10 * 4 = 40.
            // Checking the block as a whole lets the reads below go without checks of their own.
            DataReader n = r.Record(nineSliceOffset, 40);
            if (!n.ok())
            {
                chunk.Fail();
                return false;
            }
            auto* settings = new CNineSliceData;
            settings->m_left = n.I32(0);
            settings->m_top = n.I32(4);
            settings->m_right = n.I32(8);
            settings->m_bottom = n.I32(12);
            settings->m_enabled = n.U32(16) != 0;
            for (int i = 0; i < 5; ++i)
                settings->m_tileMode[i] = n.I32(20 + 4 * size_t(i));
            settings->m_dirty = 1;
            SetNineSlice(settings);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Boxes and masks

void CSprite::FreeMasks()
{
    // Only masks allocated by SetCollisionMask or BuildMasks are freed. Those at m_pFileMasks lie
    // inside the loaded file and are left alone.
    if (!m_masksBuilt)
        return;
    for (int32_t i = 0; i < m_numMasks; ++i)
        delete[] m_pMasks[i].bits;
    delete[] m_pMasks;
    m_pMasks = nullptr;
    m_numMasks = 0;
    m_masksBuilt = 0;
}

// Returns the packed bits for a frame, or null when the sprite has no mask. Frame numbers outside
// the range wrap round: with four masks, -1 selects mask 3. The pointer stays the sprite's, and
// one to a built mask dies with the next FreeMasks.
const uint8_t* CSprite::GetMaskData(int32_t frame) const
{
    // Masks built here are one per frame (unions with frame 0's when not
    // separate); sharing one mask is the data file's record's way only.
    if (m_masksBuilt && m_numMasks > 0)
        return m_pMasks[PositiveMod(frame, m_numMasks)].bits;
    if (!m_pFileMasks || m_numFileMasks <= 0)
        return nullptr;
    if (!m_sepMasks)
        return m_pFileMasks;
    // The file's masks lie end to end without gaps, so at 8 bytes a mask the one for frame 2
    // starts at byte 16.
    return m_pFileMasks + size_t(PositiveMod(frame, m_numFileMasks)) * MaskBytes(m_width, m_height);
}

// Recomputes the box after the frames, size or mode have changed. The cull radius is refreshed in
// every mode, even a manual one whose box is kept.
void CSprite::ComputeBoundingBox()
{
    ComputeCullRadius();
    if (m_bboxMode == BBOX_MANUAL)
        return;
    if (!m_transparent || m_bboxMode == BBOX_FULL_IMAGE)
    {
        m_bboxLeft = m_bboxTop = 0;
        // Right and bottom name the last pixel inside the box, so a width of 32 gives 31.
        // GetScaledBoundingBox adds the 1 back.
        m_bboxRight = float(m_width - 1);
        m_bboxBottom = float(m_height - 1);
    }
    if (m_numFrames == 0)
    {
        m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0;
    }
    if (m_spriteType == SPRITE_VECTOR)
    {
        // The frame set's bounds, as the vector loader gave them.
        if (m_numFrames > 0 && m_pVectorFrameSet)
        {
            // These are stored left, right, top, bottom, which is not the order of the sprite's
            // own fields. For a vector sprite they also replace the full-image box set above.
            const float* b = static_cast<const VectorFrameSet*>(m_pVectorFrameSet)->bounds;
            m_bboxLeft = b[0];
            m_bboxRight = b[1];
            m_bboxTop = b[2];
            m_bboxBottom = b[3];
        }
        return;
    }
    if (m_spriteType == SPRITE_SKELETON)
        return;
    // Only the automatic mode measures the frames: any other mode a script
    // set (a negative one too) keeps the box. Frames that kept their
    // background are measured too: their pixels still carry their alpha.
    if (m_bboxMode != BBOX_AUTOMATIC || m_numFrames == 0)
        return;
    bool temporary = false;
    if (m_numBitmaps == 0 && m_numFrames > 0 && m_numFrames != kSkeletonFrameCount)
    {
        // Bitmaps read back from the frames' textures, for this count only.
        m_ppBitmaps = new CBitmap32*[size_t(m_numFrames)]();
        for (int32_t i = 0; i < m_numFrames; ++i)
        {
            m_ppBitmaps[i] = GenerateBitmapDataForFrame(this, i);
            // Stopping here keeps the count equal to the slots filled. The box is then measured
            // from the frames read so far, or is left as it was if there are none.
            if (!m_ppBitmaps[i])
                break;
            ++m_numBitmaps;
        }
        temporary = true;
    }
    if (m_numBitmaps > 0)
    {
        // Starts from an inside-out box, so that the first frame measured sets the edges and later
        // ones can only widen it.
        float l = float(m_width - 1), t = float(m_height - 1), rr = 0, b = 0;
        for (int32_t i = 0; i < m_numBitmaps; ++i)
        {
            if (!m_ppBitmaps[i])
                continue;
            const CBitmap32::BoundingBox box = m_ppBitmaps[i]->GetBoundingBox();
            l = std::min(l, box.left);
            t = std::min(t, box.top);
            rr = std::max(rr, box.right);
            b = std::max(b, box.bottom);
        }
        m_bboxLeft = l;
        m_bboxTop = t;
        m_bboxRight = rr;
        m_bboxBottom = b;
    }
    // Dropping them brings m_numBitmaps back to 0. Left in place, they would make
    // MakeBitmapsFromTextures believe that the frames already had bitmaps and textures of their
    // own.
    if (temporary)
        FreeBitmaps();
}

void CSprite::SetBBoxMode(int32_t mode)
{
    // Modes of 3 and above are ignored, and so is setting the current mode again, which saves
    // measuring the frames.
    if (mode >= 3 || mode == m_bboxMode)
        return;
    m_bboxMode = mode;
    ComputeBoundingBox();
}

void CSprite::SetBBox(float left, float top, float right, float bottom)
{
    // In the other modes the box is derived, so values given by hand are dropped. In manual mode
    // they are stored as given, without clamping to the image.
    if (m_bboxMode != BBOX_MANUAL)
        return;
    m_bboxLeft = left;
    m_bboxTop = top;
    m_bboxRight = right;
    m_bboxBottom = bottom;
}

// Writes one frame's mask, a bit per pixel with the leftmost pixel in the highest bit. The mask
// buffer must hold MaskBytes(m_width, m_height) bytes, and so must the accumulator unless it is
// null. Ellipse and diamond come from the bounding box alone, so the box has to be settled before
// the call.
void CSprite::BuildMaskForFrame(uint8_t* accumulator, uint8_t* mask, const CBitmap32* bitmap, int32_t shape)
{
    const int32_t stride = MaskStride(m_width);
    const size_t bytes = MaskBytes(m_width, m_height);
    std::memset(mask, 0, bytes);
    if (shape == MASK_PRECISE)
    {
        if (bitmap && bitmap->IsValid())
        {
            // Pixels in the bitmap's order; nothing past its end is read.
            const size_t pixelCount = size_t(bitmap->GetWidth()) * size_t(bitmap->GetHeight());
            const uint32_t* pixels = bitmap->GetPixels();
            for (int32_t y = 0; y < m_height; ++y)
                for (int32_t x = 0; x < m_width; ++x)
                {
                    // Indexed by the sprite's width, the same row length the mask is laid out for.
                    // Once the index passes the last pixel, the remaining bits stay clear.
                    const size_t at = size_t(y) * size_t(m_width) + size_t(x);
                    if (at >= pixelCount)
                        break;
                    // Pixels with any alpha at all are solid. For x = 10 the bit is 0x80 >> 2 =
                    // 0x20 in the row's second byte.
                    if (pixels[at] >> 24)
                        mask[size_t(y) * size_t(stride) + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
                }
        }
    }
    else if (shape == MASK_ELLIPSE || shape == MASK_DIAMOND)
    {
        const float l = m_bboxLeft, t = m_bboxTop, r = m_bboxRight, b = m_bboxBottom;
        const float cx = (l + r) * 0.5f, cy = (t + b) * 0.5f;
        // The extra half counts the last pixel, as the box edges are inclusive: 0 to 9 has its
        // centre at 4.5 and a radius of 5. It also lets a box of a single pixel keep a radius of
        // 0.5 and so set that pixel. An inverted box gives a negative radius and sets nothing.
        const float rx = float(double(cx - l) + 0.5), ry = float(double(cy - t) + 0.5);
        if (rx > 0 && ry > 0)
            for (int32_t y = int32_t(t); y <= int32_t(b); ++y)
                for (int32_t x = int32_t(l); x <= int32_t(r); ++x)
                {
                    const float dx = (float(x) - cx) / rx, dy = (float(y) - cy) / ry;
                    const bool in = shape == MASK_ELLIPSE ? dx * dx + dy * dy < 1.0f
                                                          : std::fabs(dx) + std::fabs(dy) < 1.0f;
                    if (!in || x < 0 || y < 0)
                        continue;
                    const size_t at = size_t(y) * size_t(stride) + size_t(x >> 3);
                    // The box may reach past the image. Testing x keeps a bit from landing in the
                    // row's padding or in the next row, and testing the byte index covers y.
                    if (x < m_width && at < bytes)
                        mask[at] |= uint8_t(0x80 >> (x & 7));
                }
    }
    // Merges in an earlier mask, so the result is solid wherever either one is.
    if (accumulator)
        for (size_t i = 0; i < bytes; ++i)
            mask[i] |= accumulator[i];
}

// Sets the box by the given mode, then builds one mask per frame in the given shape. Nothing but
// the old masks changes on a sprite whose entries are borrowed from the file. In automatic mode it
// also trims the sprite's own entries to their visible pixels.
void CSprite::SetCollisionMask(bool separate, int32_t bboxMode, float left, float top, float right, float bottom,
                               int32_t shape, uint32_t tolerance)
{
    if (m_spriteType != SPRITE_BITMAP)
        return;
    FreeMasks();
    if (m_ppTPE && !m_ownsTPE)
        return;
    // Without bitmaps it has nothing to measure.
    MakeBitmapsFromTextures();
    m_bboxMode = bboxMode;
    if (bboxMode == BBOX_FULL_IMAGE)
    {
        m_bboxLeft = m_bboxTop = 0;
        m_bboxRight = float(m_width - 1);
        m_bboxBottom = float(m_height - 1);
    }
    else if (bboxMode == BBOX_MANUAL)
    {
        // Limits an edge to the image's pixels: with a size of 32, 40 becomes 31 and -3 becomes 0.
        auto clamp = [](float v, int32_t size) { return v < 0 ? 0.0f : std::min(v, float(size - 1)); };
        m_bboxLeft = clamp(left, m_width);
        m_bboxRight = clamp(right, m_width);
        m_bboxTop = clamp(top, m_height);
        m_bboxBottom = clamp(bottom, m_height);
    }
    else if (bboxMode == BBOX_AUTOMATIC)
    {
        // The impossible start values double as a sign that no pixel qualified, which is tested
        // after the loop.
        float l = FLT_MAX, t = FLT_MAX, r = -FLT_MAX, b = -FLT_MAX;
        for (int32_t f = 0; f < m_numBitmaps && f < m_numFrames; ++f)
        {
            const CBitmap32* bm = m_ppBitmaps[f];
            if (!bm || !bm->IsValid())
                continue;
            int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
            for (int32_t y = 0; y < bm->GetHeight(); ++y)
                for (int32_t x = 0; x < bm->GetWidth(); ++x)
                {
                    const uint32_t p = bm->GetPixel(x, y);
                    if ((p & 0xFF000000u) > tolerance)
                    {
                        l = std::min(l, float(x));
                        r = std::max(r, float(x));
                        t = std::min(t, float(y));
                        b = std::max(b, float(y));
                    }
                    // A second measurement, made per frame and from any visible pixel, for
                    // trimming the entry. The one above spans all measured frames and decides the
                    // collision box.
                    if (p >> 24)
                    {
                        minX = std::min(minX, x);
                        maxX = std::max(maxX, x);
                        minY = std::min(minY, y);
                        maxY = std::max(maxY, y);
                    }
                }
            if (m_ownsTPE && m_ppTPE && f < m_numOwnedTPE && m_ppTPE[f])
            {
                TexturePageEntry& e = *m_ppTPE[f];
                if (minX <= maxX)
                {
                    // The frame's texture holds the whole image, so the place on the page and the
                    // offset within the frame are the same. Visible columns 3 to 12 give x = 3,
                    // xOffset = 3 and a width of 12 - 3 + 1 = 10.
                    e.x = uint16_t(minX);
                    e.y = uint16_t(minY);
                    e.width = e.cropWidth = uint16_t(maxX - minX + 1);
                    e.height = e.cropHeight = uint16_t(maxY - minY + 1);
                    e.xOffset = int16_t(minX);
                    e.yOffset = int16_t(minY);
                }
                else
                {
                    // A fully transparent frame has nothing to trim to, so it is given a 1 by 1
                    // crop at offset zero.
                    e.xOffset = e.yOffset = 0;
                    e.cropWidth = e.cropHeight = 1;
                }
            }
        }
        if (l == FLT_MAX)
            l = t = r = b = 0;
        m_bboxLeft = l;
        m_bboxTop = t;
        m_bboxRight = r;
        m_bboxBottom = b;
    }
    if (m_numFrames == 0)
        m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0;
    // A rectangle is described by the box alone, so no masks are made for it.
    if (shape == MASK_RECTANGLE || m_numFrames <= 0)
        return;

    const size_t bytes = MaskBytes(m_width, m_height);
    m_numMasks = m_numFrames;
    m_pMasks = new SpriteMask[size_t(m_numMasks)];
    for (int32_t i = 0; i < m_numMasks; ++i)
    {
        m_pMasks[i].size = int32_t(bytes);
        m_pMasks[i].bits = new uint8_t[bytes ? bytes : 1]();
        const CBitmap32* bm = i < m_numBitmaps ? m_ppBitmaps[i] : nullptr;
        // Without separate masks each later frame is merged with frame 0's, which is finished by
        // then because the loop starts there. Frame 2 thus holds frames 0 and 2, but not 1.
        BuildMaskForFrame(separate || i == 0 ? nullptr : m_pMasks[0].bits, m_pMasks[i].bits, bm, shape);
    }
    // Set last: GetMaskData and FreeMasks go by this flag, so it must not be up before all masks
    // are filled.
    m_masksBuilt = 1;
}

// Rebuilds precise, separate masks from the CPU bitmaps. Where the conditions below aren't met,
// the sprite ends up without built masks, and any file masks it still has a right to remain in
// use.
void CSprite::BuildMasks()
{
    FreeMasks();
    // A copy of a data-file sprite borrows the record's masks; they describe
    // the record's frames only, so frames of the sprite's own (changed since)
    // stop using them, whether or not masks are built below.
    if (!m_ppTPE || m_ownsTPE)
    {
        m_pFileMasks = nullptr;
        m_numFileMasks = 0;
        m_sepMasks = 1;
    }
    if (m_collisionKind != COLLISION_MASK || !m_transparent)
        return;
    if (m_numFrames <= 0 || m_spriteType != SPRITE_BITMAP || m_numBitmaps == 0 || (m_ppTPE && !m_ownsTPE))
        return;
    const size_t bytes = MaskBytes(m_width, m_height);
    m_numMasks = m_numFrames;
    m_pMasks = new SpriteMask[size_t(m_numMasks)];
    for (int32_t i = 0; i < m_numMasks; ++i)
    {
        m_pMasks[i].size = int32_t(bytes);
        m_pMasks[i].bits = new uint8_t[bytes ? bytes : 1]();
        BuildMaskForFrame(nullptr, m_pMasks[i].bits, i < m_numBitmaps ? m_ppBitmaps[i] : nullptr, MASK_PRECISE);
    }
    m_masksBuilt = 1;
}

// Gives the box relative to the origin after scaling, with left <= right and top <= bottom before
// the compatibility option takes its 1 off. For a box of 0 to 31 with origin 8 and scale 2, left
// is -16 and right is (32 - 8) * 2 = 48, or 47 with the option on.
CSprite::Box CSprite::GetScaledBoundingBox(float sx, float sy) const
{
    // The game's collision-compatibility option, as every collision routine reads it.
    const float c = g_Options.collisionCompat ? 1.0f : 0.0f;
    const float W = float(m_width), H = float(m_height);
    const float ox = float(m_xOrigin), oy = float(m_yOrigin);
    const float l = m_bboxLeft, t = m_bboxTop, r1 = m_bboxRight + 1.0f, b1 = m_bboxBottom + 1.0f;
    const float ax = std::fabs(sx), ay = std::fabs(sy);
    Box box;
    const CNineSliceData* n = m_pNineSlice;
    if (!n || !n->m_enabled)
    {
        box.left = (l - ox) * ax;
        box.right = (r1 - ox) * ax;
        box.top = (t - oy) * ay;
        box.bottom = (b1 - oy) * ay;
    }
    else
    {
        if (l == 0 && t == 0 && std::trunc(r1) == std::trunc(W - 1 + c) && std::trunc(b1) == std::trunc(H - 1 + c))
        {
            box.left = box.top = 0;
            box.right = r1 * ax;
            box.bottom = b1 * ay;
        }
        else
        {
            // Maps an edge through the slices: the outer ones keep their size and the middle takes
            // up the rest. With size 30, insets of 10 and a target of 60, the middle is 40, so 5
            // stays 5, 15 becomes 5 / 10 * 40 + 10 = 30, and 25 becomes 5 + 40 + 10 = 55.
            auto map = [](float v, float size, float lo, float hi, float target) {
                float inset = lo, middle;
                // When the target is smaller than the first inset alone, that inset is cut to the
                // target and nothing is left for the middle.
                if (lo > target)
                {
                    inset = target;
                    middle = 0;
                }
                else
                    middle = lo + hi > target ? 0.0f : target - (lo + hi);
                float out = v;
                if (v > lo)
                {
                    if (v >= size - hi)
                        out = v - (size - hi) + middle + inset;
                    else
                        out = (v - lo) / (size - hi - lo) * middle + inset;
                }
                return std::min(out, target);
            };
            const float TW = W * ax, TH = H * ay;
            const float L = float(n->m_left), T = float(n->m_top), R = float(n->m_right), B = float(n->m_bottom);
            box.left = map(l, W, L, R, TW);
            box.right = map(r1, W, L, R, TW);
            box.top = map(t, H, T, B, TH);
            box.bottom = map(b1, H, T, B, TH);
        }
        // The origin scales plainly and not through the slices, so it is taken off after the
        // mapping.
        box.left -= ox * ax;
        box.right -= ox * ax;
        box.top -= oy * ay;
        box.bottom -= oy * ay;
    }
    // The box was computed with absolute scales; a negative one mirrors it about the origin. That
    // reverses the edges, so the swap below puts them in order: -8 and 24 become 8 and -24, then
    // -24 and 8.
    if (sx < 0)
    {
        box.left = -box.left;
        box.right = -box.right;
    }
    if (sy < 0)
    {
        box.top = -box.top;
        box.bottom = -box.bottom;
    }
    if (box.left > box.right)
        std::swap(box.left, box.right);
    if (box.top > box.bottom)
        std::swap(box.top, box.bottom);
    box.right -= c;
    box.bottom -= c;
    return box;
}

// Returns left, top, right, bottom in a new array that the caller must release with delete[]. It
// is never null: an unknown frame, or one with no data, gives four zeros.
float* CSprite::GetFrameBounds(int32_t frame) const
{
    float* out = new float[4]{0, 0, 0, 0};
    if (frame < 0 || frame >= m_numFrames)
        return out;
    if (m_spriteType == SPRITE_VECTOR)
    {
        // Proportional sprite fonts made from vector sprites measure their
        // glyphs by these (stored left, right, top, bottom).
        const auto* set = static_cast<const VectorFrameSet*>(m_pVectorFrameSet);
        if (set && size_t(frame) < set->frames.size())
        {
            // The two middle values change places, from the stored order to the returned one.
            const float* b = set->frames[size_t(frame)].bounds;
            out[0] = b[0];
            out[1] = b[2];
            out[2] = b[1];
            out[3] = b[3];
        }
    }
    else if (frame < EntryCount() && m_ppTPE[frame])
    {
        const TexturePageEntry& e = *m_ppTPE[frame];
        out[0] = float(e.xOffset);
        out[1] = float(e.yOffset);
        // This edge is one past the last column: an offset of 3 and a width of 10 give 13.
        out[2] = float(e.xOffset + e.width);
        out[3] = float(e.yOffset + e.height);
    }
    else if (frame < m_numBitmaps && m_ppBitmaps[frame])
    {
        const CBitmap32::BoundingBox b = m_ppBitmaps[frame]->GetBoundingBox();
        out[0] = b.left;
        out[1] = b.top;
        out[2] = b.right;
        out[3] = b.bottom;
    }
    return out;
}

// Replaces the CPU bitmaps with fresh ones for all frames, or leaves none on failure. A sprite
// without frames succeeds with no bitmaps, so true doesn't promise that m_ppBitmaps is set.
bool CSprite::GenerateAllBitmaps()
{
    if (m_spriteType != SPRITE_BITMAP)
        return false;
    FreeBitmaps();
    if (m_numFrames <= 0)
        return true;
    m_ppBitmaps = new CBitmap32*[size_t(m_numFrames)]();
    for (int32_t i = 0; i < m_numFrames; ++i)
    {
        m_ppBitmaps[i] = GenerateBitmapDataForFrame(this, i);
        if (!m_ppBitmaps[i])
        {
            // Bitmaps for some frames only would pass for the sprite's own
            // frames while its entries are still its source's.
            FreeBitmaps();
            return false;
        }
        // Counted only once the slot is filled, so that FreeBitmaps above releases exactly what
        // was made.
        ++m_numBitmaps;
    }
    return true;
}

// release() hands the new bitmap object over, so the caller becomes its owner.
IBitmap* CSprite::GetFrameBitmap(int32_t frame) const
{
    if (m_spriteType != SPRITE_BITMAP || frame < 0 || frame >= m_numFrames || frame >= m_numBitmaps ||
        !m_ppBitmaps[frame])
        return nullptr;
    return m_ppBitmaps[frame]->CreateBitmap().release();
}

// The result has two meanings: the address of a texture page entry when there is a table,
// otherwise a texture slot number. -1 means none, and a null entry in the table comes back as 0.
// Frames outside the range wrap round.
intptr_t CSprite::GetTexture(int32_t frame) const
{
    if (m_spriteType == SPRITE_VECTOR || m_numFrames <= 0)
        return -1;
    const int32_t i = PositiveMod(frame, m_numFrames);
    if (m_ppTPE)
        return i < EntryCount() ? intptr_t(m_ppTPE[i]) : -1;
    return m_pTextureIds && i < m_numTextures ? m_pTextureIds[i] : -1;
}

void CSprite::FreeTextures()
{
    for (int32_t i = 0; i < m_numTextures; ++i)
        if (m_pTextureIds && m_pTextureIds[i] >= 0)
        {
            Sprite_FreeTextureSlot(m_pTextureIds[i]);
            // Marks the slot as released, so that a second call, as from Clear after
            // CreateTextures, doesn't free it twice. The array and its count stay for the caller
            // to deal with.
            m_pTextureIds[i] = -1;
        }
}

bool CSprite::MakeBitmapsFromTextures()
{
    if (m_numBitmaps > 0 || m_numFrames <= 0)
        return true;
    // A sprite filled by an asynchronous load has no CPU bitmaps: they are
    // made from its textures, and its frames then draw from textures of
    // their own made from those bitmaps, so that entries changed later name
    // their frame's pixels (a loaded strip's entries all point into one
    // texture).
    if (!GenerateAllBitmaps())
    {
        FreeBitmaps();
        return false;
    }
    // The bitmaps must exist by now, as this releases the textures they were read from. The
    // entries come last because they copy the new slot numbers.
    CreateTextures();
    BuildTexturePageEntries();
    return true;
}

void CSprite::SetAlphaFromSprite(CSprite* source)
{
    if (!source || source->m_numFrames <= 0)
        return;
    if (m_ppTPE && !m_ownsTPE)
    {
        Error_RaiseText("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (source->m_ppTPE && !source->m_ownsTPE)
    {
        Error_RaiseText("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    // Frames held in textures only would be lost by the textures made below.
    if (!MakeBitmapsFromTextures())
        return;
    for (int32_t i = 0; i < m_numFrames && i < m_numBitmaps; ++i)
    {
        // A shorter source repeats: with 3 source frames, destination frames 0 to 4 take 0, 1, 2,
        // 0, 1.
        const int32_t s = i % source->m_numFrames;
        // A source without bitmaps has its frame read back for this call.
        std::unique_ptr<CBitmap32> readBack;
        const CBitmap32* from = s < source->m_numBitmaps ? source->m_ppBitmaps[s] : nullptr;
        if (!from && source->m_numBitmaps == 0)
        {
            readBack.reset(GenerateBitmapDataForFrame(source, s));
            from = readBack.get();
        }
        // With either side missing, the frame keeps the alpha it has.
        if (!m_ppBitmaps[i] || !from)
            continue;
        m_ppBitmaps[i]->SetAlphaFromBitmap(from);
    }
    // The change was made in the CPU bitmaps only; new textures and entries are what bring it to
    // the drawn frames.
    CreateTextures();
    BuildTexturePageEntries();
}

// ---------------------------------------------------------------------------
// Frames made at run time

void CSprite::CreateTextures()
{
    FreeTextures();
    if (m_ppTPE && !m_ownsTPE)
        return;
    delete[] m_pTextureIds;
    m_pTextureIds = nullptr;
    m_numTextures = 0;
    if (m_numFrames <= 0)
        return;
    m_pTextureIds = new int32_t[size_t(m_numFrames)];
    m_numTextures = m_numFrames;
    for (int32_t i = 0; i < m_numFrames; ++i)
        m_pTextureIds[i] =
            i < m_numBitmaps && m_ppBitmaps[i] ? Sprite_CreateTextureSlot(m_ppBitmaps[i], m_preload != 0) : -1;
}

// Makes one owned entry per bitmap, covering the whole frame. Any trimming done by
// SetCollisionMask is lost, since the old entries are deleted. Without bitmaps the sprite is left
// with no entries, and GetTexture falls back on the slot numbers.
void CSprite::BuildTexturePageEntries()
{
    if (m_ppTPE && !m_ownsTPE)
        return;
    FreeOwnedEntries();
    // Nine-slice geometry cached for the old entries names places on their
    // pages (a loaded strip's frames move to textures of their own).
    if (m_pNineSlice)
        m_pNineSlice->m_dirty = 1;
    if (m_numBitmaps <= 0)
        return;
    m_ppTPE = new TexturePageEntry*[size_t(m_numBitmaps)]();
    for (int32_t i = 0; i < m_numBitmaps; ++i)
    {
        // The braces zero the fields, so position and offsets start at 0 and match a texture that
        // holds just this frame.
        auto* e = new TexturePageEntry{};
        const CBitmap32* bm = m_ppBitmaps[i];
        const uint16_t w = bm ? uint16_t(bm->GetWidth()) : 1, h = bm ? uint16_t(bm->GetHeight()) : 1;
        e->width = e->cropWidth = e->frameWidth = w;
        e->height = e->cropHeight = e->frameHeight = h;
        const int32_t slot = m_pTextureIds && i < m_numTextures ? m_pTextureIds[i] : -1;
        // Keeps the low 16 bits, so a slot of -1 becomes 0xFFFF and is read back as -1.
        e->texture = int16_t(uint16_t(slot & 0xFFFF));
        m_ppTPE[i] = e;
    }
    // From here on FreeOwnedEntries may delete the entries, and it goes by the count set below.
    m_ownsTPE = 1;
    m_numOwnedTPE = m_numBitmaps;
}
