/*
 * Turns a serialized vector sprite into a VectorData tree, items first and then frames of
 * placements, and hangs it on a CSprite with its size, bounds, collision masks and cull radius.
 * Sprite_LoadVectorPayload moves one Cursor from front to back, and the Read helpers share it, so
 * the order of their calls is the layout of the payload. Pictures and baked gradients become
 * texture slots during reading, and the tree keeps the slot numbers until Sprite_FreeVector
 * releases them. The target sprite is changed only after the whole payload has been read without
 * failure.
 */
#include "Files/Sprite/Sprite_Vector.h"

#include "Files/Base/Console.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Sprite/Sprite_Class.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// The vector payload reader. Every element takes a 4-byte slot. Each count
// is checked against the bytes left before anything is allocated, and each
// index (styles, items, vertices, palette entries) against what it names, so
// a damaged payload is refused whole instead of being read past its end.

namespace
{
constexpr int64_t kTextureSide = 16384;
// All masks of one payload together.
constexpr uint64_t kMaxMaskBytes = uint64_t(256) << 20;

// Little-endian reader over bytes it does not own. Failure is sticky: after it, U32 gives 0, Bytes
// gives null and Left gives 0, so callers may read several values in a row and test ok() once.
// m_pos never passes m_size, which keeps m_size - m_pos from wrapping.
class Cursor
{
public:
    Cursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool ok() const { return !m_failed; }
    void Fail() { m_failed = true; }
    size_t Left() const { return m_failed ? 0 : m_size - m_pos; }
    uint32_t U32()
    {
        if (m_failed || m_size - m_pos < 4)
        {
            m_failed = true;
            return 0;
        }
        const uint8_t* p = m_data + m_pos;
        m_pos += 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    int32_t I32() { return int32_t(U32()); }
    float F32()
    {
        const uint32_t v = U32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    // len bytes, the cursor then moving on by len padded to 4.
    const uint8_t* Bytes(uint64_t len)
    {
        // The padding must be present too: a block of 5 bytes takes 8, and fails if only 7 are
        // left. Lengths are 64-bit so that neither the rounding nor a sum of several 32-bit
        // lengths wraps.
        const uint64_t padded = (len + 3) & ~uint64_t(3);
        if (m_failed || padded > m_size - m_pos)
        {
            m_failed = true;
            return nullptr;
        }
        const uint8_t* p = m_data + m_pos;
        m_pos += size_t(padded);
        return p;
    }
    // A count of elements of slotBytes each that must fit in what is left.
    uint32_t Count(uint64_t slotBytes)
    {
        // The product is taken in 64 bits, so a huge count cannot wrap to a small size. A count
        // that passes is only bounded by the bytes left now; callers that read other data before
        // the elements check again.
        const uint32_t n = U32();
        if (m_failed || uint64_t(n) * slotBytes > Left())
        {
            m_failed = true;
            return 0;
        }
        return n;
    }
    void Skip(uint32_t words)
    {
        for (uint32_t i = 0; i < words; ++i)
            U32();
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_failed = false;
};

// Allocates before reading, so the caller must already have checked that the floats fit.
void ReadFloats(Cursor& c, std::vector<float>& out, uint32_t pairs)
{
    out.resize(size_t(pairs) * 2);
    for (float& f : out)
        f = c.F32();
}

// Index slots: the low 16 bits; each must name one of limit vertices.
void ReadIndices(Cursor& c, std::vector<uint16_t>& out, uint64_t count, uint32_t limit)
{
    // A bad index marks the cursor as failed but the loop runs on, which is harmless as later
    // reads give 0. A limit of 0x10000 accepts every 16-bit value, and a limit of 0 refuses any
    // index at all.
    out.resize(size_t(count));
    for (uint16_t& i : out)
    {
        i = uint16_t(c.U32() & 0xFFFF);
        if (i >= limit)
            c.Fail();
    }
}

void ReadSix(Cursor& c, float out[16])
{
    float m[6];
    for (float& f : m)
        f = c.F32();
    Vector_MatrixFromSix(out, m);
}

uint32_t ReadColour(Cursor& c)
{
    return c.U32(); // bytes red, green, blue, alpha: red in the low byte
}

// Reads the header words, checks the style indices, and then reads the arrays in stored order,
// each sized by a header word. A false return leaves the mesh partly filled; the caller then fails
// the whole payload.
bool ReadMesh(Cursor& c, VectorMesh& m, uint32_t version, uint32_t fills, uint32_t lines)
{
    // Versions below 6 have shorter headers, and the entries of h beyond count keep the values
    // VectorMesh starts with. They still take part in the size sum and the array reads below.
    const int count = version >= 6 ? 12 : version >= 5 ? 10 : 8;
    for (int i = 0; i < count; ++i)
        m.h[i] = c.U32();
    if (!c.ok())
        return false;
    // A negative index skips the range check, so a mesh may go without a fill or a line style.
    const int32_t fill = int32_t(m.h[1]), line = int32_t(m.h[2]);
    if ((fill >= 0 && uint32_t(fill) >= fills) || (line >= 0 && uint32_t(line) >= lines))
        return false;
    // Every array must fit in what is left before it is allocated.
    const uint64_t slots = uint64_t(m.h[3]) * 2 + uint64_t(m.h[4]) * 2 + uint64_t(m.h[5]) * 3 +
                           uint64_t(m.h[6]) * 2 + uint64_t(m.h[7]) * 3 + uint64_t(m.h[8]) * 2 +
                           uint64_t(m.h[9]) * 2 + uint64_t(m.h[10]) * 2 + uint64_t(m.h[11]) * 2;
    // Each slot is 4 bytes. A mesh with 4 fill vertices and 2 fill triangles and nothing else
    // needs 4 * 2 + 2 * 3 = 14 slots, or 56 bytes.
    if (slots * 4 > c.Left())
        return false;
    ReadFloats(c, m.fillVerts, m.h[3]);
    // Edge indices are taken as they come, without a check against the vertex count, unlike the
    // triangle and fringe indices.
    ReadIndices(c, m.edges, uint64_t(m.h[4]) * 2, 0x10000);
    ReadIndices(c, m.fillTris, uint64_t(m.h[5]) * 3, m.h[3]);
    ReadFloats(c, m.lineVerts, m.h[6]);
    ReadIndices(c, m.lineTris, uint64_t(m.h[7]) * 3, m.h[6]);
    // A fringe edge joins inner vertex i to outer vertex i (vertex i plus
    // offset i): both must exist.
    ReadIndices(c, m.fillFringe, uint64_t(m.h[8]) * 2, std::min(m.h[3], m.h[9]));
    ReadFloats(c, m.fillOffsets, m.h[9]);
    ReadIndices(c, m.lineFringe, uint64_t(m.h[10]) * 2, std::min(m.h[6], m.h[11]));
    ReadFloats(c, m.lineOffsets, m.h[11]);
    return c.ok();
}

// Reads one fill style, whose layout depends on its kind. An unknown kind takes no more than its
// kind word and still returns true; the caller then drops the style.
bool ReadFillStyle(Cursor& c, VectorFillStyle& f, uint32_t version, const std::vector<VectorItem>& earlier)
{
    f.kind = c.U32();
    switch (f.kind)
    {
    case VECTOR_FILL_SOLID:
        f.colour = ReadColour(c);
        break;
    case VECTOR_FILL_GRADIENT: {
        f.gradientKind = c.U32();
        // From version 8 on the gradient names a texture page entry; before that the index is -1,
        // which makes the caller bake a texture from the stops.
        f.tpe = version >= 8 ? c.I32() : -1;
        ReadSix(c, f.matrix);
        c.Skip(3);
        const uint32_t stops = c.Count(8);
        f.stops.resize(stops);
        for (VectorGradientStop& s : f.stops)
        {
            s.ratio = c.U32();
            s.colour = ReadColour(c);
        }
        break;
    }
    case VECTOR_FILL_BITMAP: {
        f.fillMode = c.U32();
        f.bitmapId = c.U32();
        ReadSix(c, f.matrix);
        c.Skip(3);
        // Only items already read are searched, so a bitmap must come before the shape that uses
        // it. The first item with the id wins, and without a match bitmapItem keeps its initial
        // value.
        for (size_t i = 0; i < earlier.size(); ++i)
            if (earlier[i].id == f.bitmapId)
            {
                f.bitmapItem = int32_t(i);
                break;
            }
        break;
    }
    default:
        break;
    }
    return c.ok();
}

// Palette and raw pictures; decoded pictures go through the image decoders.
// The pixels are RGBA with red in the low byte.
std::vector<uint32_t> DecodeBitmap(uint32_t format, int32_t& w, int32_t& h, const uint8_t* a, uint32_t sa,
                                   const uint8_t* b, uint32_t sb, const uint8_t* cdata, uint32_t sc,
                                   const uint8_t* tables, uint32_t tablesLength, bool& refused)
{
    std::vector<uint32_t> pixels;
    // Takes over the decoder's buffer and frees it on both paths. A failed decode leaves pixels
    // empty without setting refused, so such a picture costs only its texture and not the whole
    // payload.
    auto fromDecoder = [&](uint8_t* decoded) {
        if (!decoded || w <= 0 || h <= 0)
        {
            Image_FreePixels(decoded);
            w = h = 0;
            return;
        }
        pixels.resize(size_t(w) * size_t(h));
        std::memcpy(pixels.data(), decoded, pixels.size() * 4);
        Image_FreePixels(decoded);
    };
    switch (format)
    {
    case 0:
    case 1:
    case 2: {
        std::vector<uint8_t> joined;
        const uint8_t* src = a;
        size_t size = sa;
        // Format 0 may keep its JPEG tables apart, once at the head of the payload, so they are
        // put in front of the picture's own data to give the decoder one stream.
        if (format == 0 && tablesLength > 0)
        {
            joined.assign(tables, tables + tablesLength);
            joined.insert(joined.end(), a, a + sa);
            src = joined.data();
            size = joined.size();
        }
        fromDecoder(Image_DecodeJPEG(src, size, w, h, false));
        // Format 2 has a zlib-packed alpha plane, one byte per pixel. It replaces the decoded
        // alpha only when it unpacks without error; if it is shorter than the picture, the
        // remaining pixels keep the alpha they had.
        if (format == 2 && !pixels.empty() && sb > 0)
        {
            std::vector<uint8_t> alpha(pixels.size());
            uLongf got = uLongf(alpha.size());
            if (uncompress(alpha.data(), &got, b, uLong(sb)) == Z_OK)
                for (size_t i = 0; i < size_t(got); ++i)
                    pixels[i] = (pixels[i] & 0x00FFFFFFu) | uint32_t(alpha[i]) << 24;
        }
        break;
    }
    case 3:
        fromDecoder(Image_DecodePNG(a, sa, w, h, false));
        Image_ReleasePNGReader();
        break;
    case 4:
        fromDecoder(ReadGIF(a, sa, w, h, false, false));
        break;
    case 5:
    case 8: {
        // The limit is on the area, not on each side, and it keeps the size products below well
        // inside their types.
        if (w <= 0 || h <= 0 || int64_t(w) * h > int64_t(kTextureSide) * kTextureSide)
        {
            refused = true;
            break;
        }
        // Index rows are padded to a multiple of 4 bytes, so a picture 5 wide has rows of 8 bytes
        // while the output rows stay tight.
        const uint64_t stride = (uint64_t(w) + 3) & ~uint64_t(3);
        const uint32_t entries = sc / 4;
        if (stride * uint64_t(h) > sa)
        {
            refused = true;
            break;
        }
        pixels.resize(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h && !refused; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const uint32_t index = a[size_t(y) * stride + size_t(x)];
                // An index past the palette refuses the picture. This break leaves only the row;
                // the test of refused in the outer loop ends the rest.
                if (index >= entries)
                {
                    refused = true;
                    break;
                }
                const uint8_t* e = cdata + size_t(index) * 4;
                // Palette entries are stored blue, green, red, alpha, so the first and third bytes
                // change places.
                pixels[size_t(y) * size_t(w) + size_t(x)] =
                    uint32_t(e[2]) | uint32_t(e[1]) << 8 | uint32_t(e[0]) << 16 | uint32_t(e[3]) << 24;
            }
        break;
    }
    case 6:
    case 7:
    case 9: {
        // Raw pictures have 4 bytes per pixel and no row padding. The area test comes first, so
        // the byte count is worked out only for sizes already limited.
        if (w <= 0 || h <= 0 || int64_t(w) * h > int64_t(kTextureSide) * kTextureSide ||
            uint64_t(w) * uint64_t(h) * 4 > sa)
        {
            refused = true;
            break;
        }
        pixels.resize(size_t(w) * size_t(h));
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            const uint8_t* e = a + i * 4;
            pixels[i] = uint32_t(e[2]) | uint32_t(e[1]) << 8 | uint32_t(e[0]) << 16 | uint32_t(e[3]) << 24;
        }
        break;
    }
    default:
        break;
    }
    // Pixels converted before a bad palette index was met are thrown away, so a refused picture
    // never comes back half filled.
    if (refused)
        pixels.clear();
    return pixels;
}

int32_t MakeTexture(int32_t w, int32_t h, const std::vector<uint32_t>& pixels)
{
    if (pixels.empty())
        return -1;
    return Texture_CreateFromData(uint32_t(w), uint32_t(h), reinterpret_cast<const uint8_t*>(pixels.data()),
                                  uint32_t(pixels.size() * 4), 6);
}

// Kind 0 becomes a strip of 256 by 1 and kind 1 a 64 by 64 disc; any other kind leaves pixels
// empty and so gets the id -1.
void MakeGradientTexture(VectorFillStyle& f)
{
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    if (f.gradientKind == 0)
    {
        w = 256;
        h = 1;
        for (int32_t i = 0; i < 256; ++i)
            pixels.push_back(Vector_GradientColour(f.stops, i));
    }
    else if (f.gradientKind == 1)
    {
        w = h = 64;
        for (int32_t r = 0; r < 64; ++r)
            for (int32_t c = 0; c < 64; ++c)
            {
                // Distance from pixel (31, 31), scaled so that 31 pixels reach ratio 255. Column
                // 46 in row 31 is 15 away and gets ratio 123; a corner beyond the disc gives more
                // than 255, which Vector_GradientColour clamps to the last ratio.
                const double d = std::sqrt(double((c - 31) * (c - 31) + (r - 31) * (r - 31)));
                pixels.push_back(Vector_GradientColour(f.stops, int32_t(d / 31.0 * 255.0)));
            }
    }
    f.textureId = MakeTexture(w, h, pixels);
}

// Run-length masks: a byte is a run of (bits 0-6) + 1 pixels, solid when bit
// 7 is set, running over the rows; runs past the last pixel are cut there.
void DecodeMask(const uint8_t* runs, uint32_t length, int32_t w, int32_t h, uint8_t* bits)
{
    // Only solid pixels are written, so bits must arrive zeroed with stride * h bytes. The
    // leftmost pixel of a byte is its top bit. With w 10, the byte 0x83 met at pixel 8 is a solid
    // run of 4: columns 8 and 9 of row 0, then 0 and 1 of row 1.
    const int64_t total = int64_t(w) * h;
    const int64_t stride = (int64_t(w) + 7) / 8;
    int64_t at = 0;
    for (uint32_t i = 0; i < length && at < total; ++i)
    {
        const int64_t run = std::min<int64_t>((runs[i] & 0x7F) + 1, total - at);
        if (runs[i] & 0x80)
            for (int64_t k = at; k < at + run; ++k)
            {
                const int64_t x = k % w, y = k / w;
                bits[y * stride + x / 8] |= uint8_t(0x80 >> (x & 7));
            }
        at += run;
    }
}
} // namespace

namespace
{
// Truncation toward zero of a bound read from the payload: NaN is 0 and
// values past the integer range stop at its ends.
int32_t ToInt(double v)
{
    if (!(v == v))
        return 0;
    return int32_t(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}
} // namespace

// The six floats are two rows of three, written into out column by column: m[2] and m[5] are the
// translation and land in out[12] and out[13]. The z axis is left unchanged.
void Vector_MatrixFromSix(float out[16], const float m[6])
{
    std::fill(out, out + 16, 0.0f);
    out[0] = m[0];
    out[1] = m[3];
    out[4] = m[1];
    out[5] = m[4];
    out[10] = 1.0f;
    out[12] = m[2];
    out[13] = m[5];
    out[15] = 1.0f;
}

// Colour at a ratio from 0 to 255, blended between the two stops around it. Ratios before the
// first stop take its colour and ratios after the last stop take the last one; no stops give 0.
uint32_t Vector_GradientColour(const std::vector<VectorGradientStop>& stops, int32_t ratio)
{
    if (stops.empty())
        return 0;
    const uint32_t r = uint32_t(std::clamp(ratio, 0, 255));
    if (stops.size() == 1 || r < stops[0].ratio)
        return stops[0].colour;
    for (size_t i = 1; i < stops.size(); ++i)
    {
        if (stops[i].ratio < r)
            continue;
        // Here r0 <= r <= r1, as stop i is the first after stop 0 that reaches r, so the unsigned
        // subtraction cannot wrap. Equal ratios return early to avoid dividing by zero.
        const uint32_t r0 = stops[i - 1].ratio, r1 = stops[i].ratio;
        const uint32_t c0 = stops[i - 1].colour, c1 = stops[i].colour;
        if (r1 == r0)
            return c0;
        // Weight of the second colour, from 0 to 256. With stops at 0 and 255 and r 128, t is 128,
        // and a channel going from 0 to 255 comes out as 127. When r equals r1, t is 256 and the
        // result is exactly c1.
        const uint32_t t = ((r - r0) * 256) / (r1 - r0);
        uint32_t out = 0;
        for (int s = 0; s < 32; s += 8)
        {
            const uint32_t a = (c0 >> s) & 0xFF, b = (c1 >> s) & 0xFF;
            out |= (((a * (256 - t)) / 256 + (b * t) / 256) & 0xFF) << s;
        }
        return out;
    }
    return stops.back().colour;
}

VectorData* Sprite_VectorData(const CSprite* sprite)
{
    return sprite ? static_cast<VectorData*>(sprite->m_ppVectorItems) : nullptr;
}

// Releases the texture slots named by the items and their fills before deleting the tree that
// holds the numbers. The frame set lies inside that tree, so its pointer is cleared as well. A
// null sprite, or one without vector data, is left alone. Collision masks are not touched here.
void Sprite_FreeVector(CSprite* sprite)
{
    VectorData* data = Sprite_VectorData(sprite);
    if (!data)
        return;
    for (VectorItem& item : data->items)
    {
        if (item.textureId >= 0)
            Texture_Free(item.textureId);
        for (VectorSubShape& s : item.subShapes)
            for (auto& f : s.fills)
                if (f && f->textureId >= 0)
                    Texture_Free(f->textureId);
    }
    delete data;
    sprite->m_ppVectorItems = nullptr;
    sprite->m_pVectorFrameSet = nullptr;
    sprite->m_numVectorItems = 0;
}

// Returns false and leaves the sprite as it was if the payload is damaged; on success the new data
// replaces the old. The payload needs to live only for the length of the call, as everything kept
// from it is copied or decoded.
bool Sprite_LoadVectorPayload(CSprite* sprite, const uint8_t* payload, size_t length, int32_t xorigin,
                              int32_t yorigin, int32_t tpeCount)
{
    if (!sprite || !payload)
        return false;
    Cursor c(payload, length);
    auto data = std::make_unique<VectorData>();
    data->tpeCount = tpeCount;
    const uint32_t head = c.U32();
    // The top bit of the first word says that a version word follows; without it the version is
    // taken as 4. The low 31 bits are the byte length of the shared JPEG tables.
    data->version = (head & 0x80000000u) ? c.U32() : 4;
    const uint32_t version = data->version;
    const uint32_t tablesLength = head & 0x7FFFFFFFu;
    const uint8_t* tables = tablesLength ? c.Bytes(tablesLength) : nullptr;

    // Items: at least two words each.
    const uint32_t items = c.Count(8);
    data->items.reserve(items);
    for (uint32_t i = 0; i < items && c.ok(); ++i)
    {
        VectorItem item;
        item.kind = c.U32();
        item.id = c.U32();
        if (item.kind == VECTOR_ITEM_SHAPE)
        {
            for (uint32_t& b : item.bounds)
                b = c.U32();
            // A sub-shape takes at least its three counts, 12 bytes. Likewise a mesh below needs
            // at least 32 bytes, the shortest header of 8 words.
            const uint32_t subShapes = c.Count(12);
            item.subShapes.resize(subShapes);
            for (VectorSubShape& s : item.subShapes)
            {
                const uint32_t fills = c.Count(4);
                const uint32_t lines = c.Count(4);
                const uint32_t meshes = c.Count(32);
                if (!c.ok())
                    break;
                s.fills.resize(fills);
                for (auto& f : s.fills)
                {
                    f = std::make_unique<VectorFillStyle>();
                    if (!ReadFillStyle(c, *f, version, data->items))
                        break;
                    if (f->kind == VECTOR_FILL_GRADIENT && f->tpe < 0)
                        MakeGradientTexture(*f);
                    // The slot stays as a null entry instead of being removed, so the fill indices
                    // in the meshes still name the right styles.
                    if (f->kind < VECTOR_FILL_SOLID || f->kind > VECTOR_FILL_BITMAP)
                        f.reset();
                }
                // The earlier check of lines was made before the fills were read, so it is
                // repeated against what is left now.
                if (!c.ok() || uint64_t(lines) * 4 > c.Left())
                {
                    c.Fail();
                    break;
                }
                s.lines.resize(lines);
                for (uint32_t& l : s.lines)
                    l = ReadColour(c);
                s.meshes.resize(meshes);
                for (VectorMesh& m : s.meshes)
                    if (!ReadMesh(c, m, version, fills, lines))
                    {
                        c.Fail();
                        break;
                    }
                if (!c.ok())
                    break;
            }
        }
        else if (item.kind == VECTOR_ITEM_BITMAP)
        {
            const uint32_t format = c.U32();
            item.width = c.I32();
            item.height = c.I32();
            // From version 8 on the picture is named by an entry index and no pixel data follows
            // in the payload.
            if (version >= 8)
                item.tpe = c.I32();
            else
            {
                const uint32_t sa = c.U32(), sb = c.U32(), sc = c.U32();
                // The three blocks lie end to end and only their total is padded, so they are
                // taken in one piece and split by their lengths.
                const uint8_t* all = c.Bytes(uint64_t(sa) + sb + sc);
                if (!all)
                    break;
                bool refused = false;
                int32_t w = item.width, h = item.height;
                const std::vector<uint32_t> pixels = DecodeBitmap(format, w, h, all, sa, all + sa, sb, all + sa + sb,
                                                                  sc, tables, tables ? tablesLength : 0, refused);
                if (refused)
                {
                    c.Fail();
                    break;
                }
                if (!pixels.empty())
                {
                    item.width = w;
                    item.height = h;
                    item.textureId = MakeTexture(w, h, pixels);
                }
            }
        }
        // A shape that broke off halfway is added too, so that its gradient textures are found
        // when the data is freed. The bitmap branches that leave the loop early do so before a
        // texture is made.
        data->items.push_back(std::move(item));
    }

    // Frame set.
    VectorFrameSet& set = data->frameSet;
    set.word0 = c.U32();
    // A frame needs at least 20 bytes: its placement count and four bounds. The bounds and mask
    // words read next come out of the same bytes, so the count is tested again before the frames
    // are allocated.
    const uint32_t frames = c.Count(20);
    for (float& b : set.bounds)
        b = c.F32() * kVectorScale;
    const uint32_t masks = c.U32();
    const int32_t maskWidth = c.I32(), maskHeight = c.I32();
    if (c.ok() && uint64_t(frames) * 20 > c.Left())
        c.Fail();
    set.frames.resize(c.ok() ? frames : 0);
    for (VectorFrame& f : set.frames)
    {
        // A placement is 25 words, 100 bytes: 4 for presence, item and depths, 8 for the two
        // colours, 4 bounds, and 9 for the matrix with its three skipped words.
        const uint32_t placements = c.Count(100);
        for (float& b : f.bounds)
            b = c.F32() * kVectorScale;
        if (!c.ok() || uint64_t(placements) * 100 > c.Left())
        {
            c.Fail();
            break;
        }
        f.placements.resize(placements);
        for (VectorPlacement& p : f.placements)
        {
            p.present = c.U32();
            p.item = c.U32();
            p.depth = c.I32();
            p.clipDepth = c.I32();
            // Stored blue, green, red, alpha; held red, green, blue, alpha.
            int32_t v[4];
            for (int32_t& x : v)
                x = c.I32();
            p.mul[0] = v[2], p.mul[1] = v[1], p.mul[2] = v[0], p.mul[3] = v[3];
            for (int32_t& x : v)
                x = c.I32();
            p.add[0] = v[2], p.add[1] = v[1], p.add[2] = v[0], p.add[3] = v[3];
            std::copy(p.add, p.add + 4, p.fringeAdd);
            p.fringeAdd[0] = 0;
            for (float& b : p.bounds)
                b = c.F32() * kVectorScale;
            ReadSix(c, p.matrix);
            c.Skip(3);
            if (p.item >= data->items.size())
                c.Fail();
        }
    }

    // Masks: a size the run data could never describe is refused before the
    // mask is allocated.
    if (c.ok() && uint64_t(masks) * 4 > c.Left())
        c.Fail();
    // Pointers into the payload, not copies; they are unpacked by BuildVectorMasks before this
    // function returns.
    std::vector<std::pair<const uint8_t*, uint32_t>> maskRuns;
    for (uint32_t i = 0; c.ok() && i < masks; ++i)
    {
        const uint32_t len = c.U32();
        const uint8_t* runs = c.Bytes(len);
        maskRuns.emplace_back(runs, len);
    }
    // Masks are held unpacked at one bit per pixel with rows rounded up to bytes. At 1000 by 1000
    // a mask takes 125 * 1000 = 125000 bytes, so up to 2147 of them pass the limit.
    if (c.ok() && masks > 0 &&
        (maskWidth <= 0 || maskHeight <= 0 || maskWidth > kTextureSide || maskHeight > kTextureSide ||
         uint64_t((int64_t(maskWidth) + 7) / 8) * uint64_t(maskHeight) * masks > kMaxMaskBytes))
        c.Fail();
    if (!c.ok())
    {
        // Textures made before the damage was found go with the data.
        CSprite scratch;
        // The temporary sprite lets Sprite_FreeVector do the cleanup; deleting the tree alone
        // would leave the texture slots in use.
        scratch.m_ppVectorItems = data.release();
        Sprite_FreeVector(&scratch);
        return false;
    }

    Sprite_FreeVector(sprite);
    sprite->m_numVectorItems = int32_t(data->items.size());
    // Taken before release() empties the unique_ptr. The tree itself does not move, so this
    // pointer and the reference set remain valid afterwards.
    sprite->m_pVectorFrameSet = &data->frameSet;
    sprite->m_ppVectorItems = data.release();
    // Sprites from the data file keep their own collision kind, bounding box mode and preload
    // setting, and also their box and origin unless they collide by mask.
    const bool runtime = !sprite->m_fromDataFile;
    if (masks > 0)
    {
        sprite->m_width = maskWidth;
        sprite->m_height = maskHeight;
        if (runtime)
            sprite->m_collisionKind = COLLISION_MASK;
    }
    else
    {
        sprite->m_width = ToInt(set.bounds[1]);
        sprite->m_height = ToInt(set.bounds[3]);
        if (runtime)
            sprite->m_collisionKind = COLLISION_BOX;
    }
    // Must come after the size and the collision kind are set, as both decide whether masks are
    // made and how large they are.
    sprite->BuildVectorMasks(maskRuns);
    if (runtime)
    {
        sprite->m_bboxMode = BBOX_AUTOMATIC;
        sprite->m_preload = 1;
    }
    if (runtime || sprite->m_collisionKind == COLLISION_MASK)
    {
        sprite->m_bboxLeft = set.bounds[0];
        sprite->m_bboxRight = set.bounds[1];
        sprite->m_bboxTop = set.bounds[2];
        sprite->m_bboxBottom = set.bounds[3];
        sprite->m_xOrigin = xorigin;
        sprite->m_yOrigin = yorigin;
    }
    sprite->m_numFrames = int32_t(set.frames.size());
    sprite->m_transparent = 1;
    // Distance from the origin to the farthest corner of the box. A box from 0 to 30 by 0 to 40
    // with its origin at 0, 0 gives 50. A NaN distance loses the comparison in std::max and is
    // passed over.
    double radius = 0;
    const float xs[2] = {sprite->m_bboxLeft, sprite->m_bboxRight}, ys[2] = {sprite->m_bboxTop, sprite->m_bboxBottom};
    for (float x : xs)
        for (float y : ys)
            radius = std::max(radius, std::hypot(double(x) - sprite->m_xOrigin, double(y) - sprite->m_yOrigin));
    sprite->m_cullRadius = ToInt(radius);
    return true;
}

// Unpacks one mask per run list into memory owned by the sprite. Old masks go first, even when
// none are built, so a sprite that no longer collides by mask keeps no stale ones. m_width and
// m_height must already be the mask size.
void CSprite::BuildVectorMasks(const std::vector<std::pair<const uint8_t*, uint32_t>>& runs)
{
    FreeMasks();
    if (m_collisionKind != COLLISION_MASK || runs.empty())
        return;
    const size_t stride = size_t((int64_t(m_width) + 7) / 8);
    const size_t size = stride * size_t(m_height);
    m_pMasks = new SpriteMask[runs.size()];
    for (size_t i = 0; i < runs.size(); ++i)
    {
        m_pMasks[i].size = int32_t(size);
        // The trailing parentheses zero the buffer, which DecodeMask relies on because it only
        // sets bits; pixels after a run list that ends early stay empty.
        m_pMasks[i].bits = new uint8_t[size]();
        DecodeMask(runs[i].first, runs[i].second, m_width, m_height, m_pMasks[i].bits);
    }
    m_numMasks = int32_t(runs.size());
    m_masksBuilt = 1;
}
