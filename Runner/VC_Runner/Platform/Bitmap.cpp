#include "Platform/Bitmap.h"

#include "Files/IO/DataReader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
int32_t BitsPerPixel(int32_t format)
{
    switch (format)
    {
    case 1:
        return 1;
    case 2:
        return 4;
    case 3:
        return 8;
    case 4:
        return 15;
    case 5:
        return 16;
    case 6:
        return 24;
    default:
        return 32;
    }
}

int32_t FormatFromBits(uint32_t bits)
{
    switch (bits)
    {
    case 1:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    case 15:
        return 4;
    case 16:
        return 5;
    case 24:
        return 6;
    default:
        return 7;
    }
}

int64_t StrideOf(int32_t format, int32_t width)
{
    const int64_t w = width > 0 ? width : 0;
    switch (format)
    {
    case 1:
        return w / 8;
    case 2:
        return w / 2;
    case 3:
        return w;
    case 4:
    case 5:
        return 2 * w;
    case 6:
        return 3 * w;
    default:
        return 4 * w;
    }
}

// A cleared block with its header filled in and the rows at +52.
uint8_t* MakeBlock(int32_t width, int32_t height, int32_t format, size_t rowBytes, uint32_t& size)
{
    const uint64_t total = uint64_t(rowBytes) + kBitmapRowOffset;
    if (total > UINT32_MAX) return nullptr;
    uint8_t* block = new (std::nothrow) uint8_t[total]();
    if (!block) return nullptr;
    size = uint32_t(total);
    DataReader::StoreU32(block + 8, kBitmapRowOffset);
    DataReader::StoreU32(block + 12, 40);
    DataReader::StoreU32(block + 16, uint32_t(width));
    DataReader::StoreU32(block + 20, uint32_t(height));
    block[24] = 1;
    block[26] = uint8_t(BitsPerPixel(format));
    return block;
}
} // namespace

// ---------------------------------------------------------------------------
// TBitmap

TBitmap::~TBitmap()
{
    delete[] m_block;
    ++m_changes;
}

void TBitmap::RecomputeStride()
{
    const int64_t stride = StrideOf(m_format, m_width);
    m_stride = stride > INT32_MAX ? 0 : int32_t(stride);
}

void TBitmap::SetWidth(int32_t width)
{
    m_width = width;
    RecomputeStride();
    ++m_changes;
}

void TBitmap::SetHeight(int32_t height)
{
    m_height = height;
    RecomputeStride();
    ++m_changes;
}

void TBitmap::SetFormat(int32_t format)
{
    m_format = format;
    RecomputeStride();
    ++m_changes;
}

uint8_t* TBitmap::Lock(int32_t row, uint8_t** outRow, int32_t* outStride)
{
    if (!m_block && m_width > 0 && m_height > 0 && m_stride > 0)
    {
        m_block = MakeBlock(m_width, m_height, m_format, size_t(m_stride) * size_t(m_height), m_blockSize);
        m_pixels = m_block ? m_block + kBitmapRowOffset : nullptr;
    }
    if (outRow)
        *outRow =
            m_pixels && row >= 0 && row < m_height ? m_pixels + size_t(row) * size_t(m_stride) : nullptr;
    if (outStride) *outStride = m_stride;
    return m_pixels;
}

bool TBitmap::AdoptBlock(uint8_t* block, uint32_t size, bool formatFromHeader)
{
    // The header and every row must lie in the block: it may come from
    // anywhere.
    DataReader r(block, size);
    const uint32_t rowOffset = r.U32(8);
    const int32_t width = r.I32(16), height = r.I32(20);
    const uint16_t bits = r.U16(26);
    const int32_t format = formatFromHeader ? FormatFromBits(bits) : 7;
    const int64_t stride = StrideOf(format, width);
    if (!r.ok() || width <= 0 || height <= 0 || !r.Has(rowOffset, size_t(stride) * size_t(height)))
    {
        delete[] block;
        return false;
    }
    m_block = block;
    m_blockSize = size;
    m_pixels = block + rowOffset;
    m_width = width;
    m_height = height;
    m_format = format;
    RecomputeStride();
    return true;
}

void TBitmap::CopyFrom(IBitmap* other)
{
    if (other == this) return;
    FreeData();
    m_pixels = nullptr;
    m_blockSize = 0;
    m_width = other ? other->GetWidth() : 0;
    m_height = other ? other->GetHeight() : 0;
    RecomputeStride();
    ++m_changes;
    TBitmap* source = dynamic_cast<TBitmap*>(other);
    if (!source || !source->m_block) return;
    uint8_t* copy = new (std::nothrow) uint8_t[source->m_blockSize];
    if (!copy) return;
    std::memcpy(copy, source->m_block, source->m_blockSize);
    AdoptBlock(copy, source->m_blockSize, true);
}

void TBitmap::FreeData()
{
    delete[] m_block;
    m_block = nullptr;
    m_pixels = nullptr;
    m_blockSize = 0;
    ++m_changes;
}

void TBitmap::Attach(uint8_t* block, uint32_t size)
{
    FreeData();
    if (block) AdoptBlock(block, size, false);
}

// ---------------------------------------------------------------------------
// BitmapLoader

BitmapLoader::BitmapLoader(const uint32_t* pixels, int32_t width, int32_t height)
{
    if (!pixels || width <= 0 || height <= 0) return;
    m_block = MakeBlock(width, height, 7, size_t(width) * size_t(height) * 4, m_blockSize);
    if (!m_block) return;
    std::memcpy(m_block + kBitmapRowOffset, pixels, size_t(width) * size_t(height) * 4);
    m_frameCount = 1;
}

BitmapLoader::~BitmapLoader()
{
    delete[] m_block;
}

std::unique_ptr<IBitmap> BitmapLoader::GetFrame(int32_t index)
{
    if (index < 0 || index >= m_frameCount) return nullptr;
    uint8_t* copy = new (std::nothrow) uint8_t[m_blockSize];
    if (!copy) return nullptr;
    std::memcpy(copy, m_block, m_blockSize);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->Attach(copy, m_blockSize);
    return bitmap;
}

// ---------------------------------------------------------------------------
// CBitmap32

CBitmap32::CBitmap32(int32_t width, int32_t height, uint32_t colour)
{
    if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
    const uint32_t pixel = 0xFF000000u | (colour >> 16 & 0xFF) | (colour & 0xFF00) | (colour & 0xFF) << 16;
    std::fill_n(m_data.pixels, size_t(m_width) * size_t(m_height), pixel);
}

CBitmap32 CBitmap32::FromPixels(int32_t width, int32_t height, const uint32_t* pixels)
{
    CBitmap32 bitmap;
    if (pixels && bitmap.Allocate(width, height))
        std::memcpy(bitmap.m_data.pixels, pixels, size_t(bitmap.m_data.size));
    return bitmap;
}

CBitmap32::CBitmap32(const CBitmap32& other)
{
    Assign(other);
}

CBitmap32::CBitmap32(const CBitmap32& other, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!other.IsValid() || x < 0 || y < 0 || width <= 0 || height <= 0 ||
        int64_t(x) + width > other.m_width || int64_t(y) + height > other.m_height ||
        !Allocate(width, height))
        return;
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(m_data.pixels + size_t(row) * size_t(width),
                    other.m_data.pixels + size_t(y + row) * size_t(other.m_width) + size_t(x),
                    size_t(width) * 4);
}

CBitmap32::CBitmap32(IBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha)
{
    if (!bitmap) return;
    const int32_t width = bitmap->GetWidth(), height = bitmap->GetHeight();
    if (width <= 0 || height <= 0) return;
    IBitmap* source = bitmap;
    std::unique_ptr<TBitmap> copy;
    if (keepAlpha)
    {
        // A bitmap with a system handle would copy itself first; ours never
        // have one.
        if (bitmap->GetFormat() != 7) return;
    }
    else if (bitmap->GetFormat() != 6 && bitmap->GetFormat() != 7)
    {
        copy = std::make_unique<TBitmap>();
        copy->CopyFrom(bitmap);
        source = copy.get();
        if (source->GetFormat() != 6 && source->GetFormat() != 7) return;
    }
    const int32_t w = source->GetWidth(), h = source->GetHeight();
    int32_t stride = 0;
    if (w <= 0 || h <= 0 || !source->Lock(0, nullptr, &stride) || !Allocate(w, h)) return;
    const int32_t bytes = source->GetFormat() == 6 ? 3 : 4;
    if (stride < w * bytes)
    {
        Clear();
        return;
    }
    for (int32_t y = 0; y < h; ++y)
    {
        uint8_t* row = nullptr;
        source->Lock(y, &row, nullptr);
        uint32_t* out = m_data.pixels + size_t(y) * size_t(w);
        if (!row)
        {
            Clear();
            return;
        }
        if (keepAlpha)
            std::memcpy(out, row, size_t(w) * 4);
        else
            for (int32_t x = 0; x < w; ++x, row += bytes)
                out[x] = uint32_t(row[0]) | uint32_t(row[1]) << 8 | uint32_t(row[2]) << 16 | 0xFF000000u;
        source->Unlock(0);
    }
    if (removeBackground) RemoveBackground();
    if (smooth) Smooth();
}

CBitmap32::~CBitmap32()
{
    Clear();
}

void CBitmap32::Clear()
{
    delete[] m_data.pixels;
    m_data.pixels = nullptr;
    m_data.size = 0;
    m_width = m_height = 0;
    m_valid = 0;
}

bool CBitmap32::Allocate(int32_t width, int32_t height)
{
    Clear();
    if (width <= 0 || height <= 0 || int64_t(width) * height * 4 > INT32_MAX) return false;
    m_data.pixels = new (std::nothrow) uint32_t[size_t(width) * size_t(height)]();
    if (!m_data.pixels) return false;
    m_width = width;
    m_height = height;
    m_data.size = width * height * 4;
    m_valid = 1;
    return true;
}

void CBitmap32::Assign(const CBitmap32& other)
{
    if (&other == this) return;
    Clear();
    if (other.IsValid() && Allocate(other.m_width, other.m_height))
        std::memcpy(m_data.pixels, other.m_data.pixels, size_t(m_data.size));
}

void CBitmap32::RemoveBackground()
{
    uint32_t* px = m_data.pixels;
    const int32_t w = m_width, h = m_height;
    const uint32_t key = px[size_t(h - 1) * size_t(w)] & 0xFFFFFF;
    const size_t count = size_t(w) * size_t(h);
    for (size_t i = 0; i < count; ++i)
        if ((px[i] & 0xFFFFFF) == key) px[i] &= 0xFFFFFF;
    // Transparent pixels take a neighbour's colour so filtering at the edge
    // of the shape does not blend in the key colour.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            uint32_t& p = px[size_t(y) * size_t(w) + size_t(x)];
            if (p >> 24) continue;
            const int32_t nx[4] = {x - 1, x + 1, x, x};
            const int32_t ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k)
            {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
                const uint32_t q = px[size_t(ny[k]) * size_t(w) + size_t(nx[k])];
                if (q >> 24)
                {
                    p = q & 0xFFFFFF;
                    break;
                }
            }
        }
}

void CBitmap32::Smooth()
{
    uint32_t* px = m_data.pixels;
    const int32_t w = m_width, h = m_height;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            if (px[size_t(y) * size_t(w) + size_t(x)] >> 24) continue;
            for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, h - 1); ++ny)
                for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, w - 1); ++nx)
                {
                    uint32_t& q = px[size_t(ny) * size_t(w) + size_t(nx)];
                    if ((q >> 24) >= 32) q -= 32u << 24;
                }
        }
}

CBitmap32::BoundingBox CBitmap32::GetBoundingBox() const
{
    if (!IsValid() || m_data.size == 0) return {0, 0, 0, 0};
    int32_t left = m_width - 1, top = m_height - 1, right = 0, bottom = 0;
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x)
            if (GetPixel(x, y) >> 24)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return {float(left), float(top), float(right), float(bottom)};
}

std::unique_ptr<TBitmap> CBitmap32::CreateBitmap() const
{
    if (!IsValid()) return nullptr;
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetFormat(7);
    bitmap->SetWidth(m_width);
    bitmap->SetHeight(m_height);
    if (!bitmap->Lock(0, nullptr, nullptr)) return nullptr;
    for (int32_t y = 0; y < m_height; ++y)
    {
        uint8_t* row = nullptr;
        bitmap->Lock(y, &row, nullptr);
        std::memcpy(row, m_data.pixels + size_t(y) * size_t(m_width), size_t(m_width) * 4);
    }
    bitmap->Unlock(0);
    return bitmap;
}

void CBitmap32::SetAlphaFromBitmap(const CBitmap32* other)
{
    if (!IsValid() || !other || !other->IsValid()) return;
    const int32_t w = std::min(m_width, other->m_width), h = std::min(m_height, other->m_height);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const uint32_t o = other->GetPixel(x, y);
            const uint32_t average = ((o & 0xFF) + (o >> 8 & 0xFF) + (o >> 16 & 0xFF)) / 3;
            uint32_t& p = m_data.pixels[size_t(y) * size_t(m_width) + size_t(x)];
            const uint32_t alpha = std::min(p >> 24, average);
            p = (p & 0xFFFFFF) | alpha << 24;
        }
}

void CBitmap32::Resize(int32_t width, int32_t height)
{
    if (!IsValid() || (width == m_width && height == m_height) || width <= 0 || height <= 0 ||
        int64_t(width) * height * 4 > INT32_MAX)
        return;
    uint32_t* resized = new (std::nothrow) uint32_t[size_t(width) * size_t(height)]();
    if (!resized) return;
    for (int32_t y = 0; y < height; ++y)
    {
        const size_t sy = size_t(int64_t(m_height) * y / height);
        for (int32_t x = 0; x < width; ++x)
        {
            const size_t sx = size_t(int64_t(m_width) * x / width);
            resized[size_t(y) * size_t(width) + size_t(x)] = m_data.pixels[sy * size_t(m_width) + sx];
        }
    }
    delete[] m_data.pixels;
    m_data.pixels = resized;
    m_width = width;
    m_height = height;
    m_data.size = width * height * 4;
}
