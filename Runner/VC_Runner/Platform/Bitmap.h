#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

// CPU-side images: CBitmap32 (a plain 32-bit RGBA array, bytes R, G, B, A,
// rows from the top), TBitmap (rows in a device-independent-bitmap block, the
// form sprite building and the PNG writer exchange) and BitmapLoader (raw
// pixels presented as a source of bitmaps). Every object owns its pixels or
// block; a bitmap that cannot be built stays invalid and every call on it
// does nothing or answers null.

// A bitmap block: a bitmap file without its first two bytes. +0 u32 file
// size, +4 u32 reserved, +8 u32 offset of the rows from the block's start,
// +12 a 40-byte info header (+16 i32 width, +20 i32 height, +24 u16 planes,
// +26 u16 bits per pixel). Blocks made here put the rows at +52.
constexpr uint32_t kBitmapRowOffset = 52;

// Formats: 1: 1 bit, 2: 4 bits, 3: 8 bits, 4: 15 bits, 5: 16 bits, 6: 24 bits,
// 7: 32 bits a pixel (any other value counts as 7).
class IBitmap
{
  public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() = 0;
    virtual void SetFormat(int32_t format) = 0;
    virtual int32_t GetFormat() = 0;
    // The rows, made (cleared) when there are none yet; the given row's
    // address and the stride go to the out-parameters that are not null.
    virtual uint8_t* Lock(int32_t row, uint8_t** outRow, int32_t* outStride) = 0;
    virtual void Unlock(int32_t token) = 0;
    virtual void CopyFrom(IBitmap* other) = 0;
    virtual void FreeData() = 0;
    virtual void* GetHandle() = 0;
    // Takes ownership of a new[] block of size bytes.
    virtual void Attach(uint8_t* block, uint32_t size) = 0;
};

class TBitmap final : public IBitmap
{
  public:
    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    void SetWidth(int32_t width) override;
    int32_t GetWidth() override { return m_width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() override { return m_height; }
    void SetFormat(int32_t format) override;
    int32_t GetFormat() override { return m_format; }
    uint8_t* Lock(int32_t row, uint8_t** outRow, int32_t* outStride) override;
    void Unlock(int32_t) override {}
    void CopyFrom(IBitmap* other) override;
    void FreeData() override;
    void* GetHandle() override { return m_handle; }
    void Attach(uint8_t* block, uint32_t size) override;

    const uint8_t* GetBlock() const { return m_block; }
    uint32_t GetBlockSize() const { return m_blockSize; }
    int32_t GetStride() const { return m_stride; }
    int32_t GetChangeCount() const { return m_changes; }

  private:
    void RecomputeStride();
    // Adopts a block whose header and rows were checked to lie inside it;
    // false (block freed, none kept) otherwise.
    bool AdoptBlock(uint8_t* block, uint32_t size, bool formatFromHeader);

    uint8_t* m_block = nullptr;
    void* m_handle = nullptr; // never set by this class
    uint8_t* m_pixels = nullptr;
    uint32_t m_blockSize = 0;
    int32_t m_format = 7;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_stride = 0;
    int32_t m_changes = -1;
};

class IBitmapLoader
{
  public:
    virtual ~IBitmapLoader() = default;
    virtual bool HasSeparateFrames() = 0;
    virtual int32_t GetFrameCount() = 0;
    // A new bitmap of the frame, or null for an index not below the count.
    virtual std::unique_ptr<IBitmap> GetFrame(int32_t index) = 0;
};

// One 32-bit frame; callers cut it into frames as a strip.
class BitmapLoader final : public IBitmapLoader
{
  public:
    BitmapLoader(const uint32_t* pixels, int32_t width, int32_t height);
    ~BitmapLoader() override;
    BitmapLoader(const BitmapLoader&) = delete;
    BitmapLoader& operator=(const BitmapLoader&) = delete;

    bool HasSeparateFrames() override { return false; }
    int32_t GetFrameCount() override { return m_frameCount; }
    std::unique_ptr<IBitmap> GetFrame(int32_t index) override;

  private:
    uint8_t* m_block = nullptr;
    uint32_t m_blockSize = 0;
    int32_t m_frameCount = 0;
};

class CBitmap32
{
  public:
    struct BoundingBox
    {
        float left, top, right, bottom;
    };
    // The size and pixel-pointer pair that GetDataRef answers.
    struct DataRef
    {
        int32_t size; // width x height x 4 bytes
        uint32_t* pixels;
    };

    // width and height of at least 1; every pixel opaque colour 0x..RRGGBB.
    CBitmap32(int32_t width, int32_t height, uint32_t colour);
    CBitmap32(IBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha);
    CBitmap32(const CBitmap32& other);
    CBitmap32(const CBitmap32& other, int32_t x, int32_t y, int32_t width, int32_t height);
    // A copy of raw 32-bit pixels (width x height); invalid for null.
    static CBitmap32 FromPixels(int32_t width, int32_t height, const uint32_t* pixels);
    virtual ~CBitmap32();
    CBitmap32& operator=(const CBitmap32&) = delete;

    void Assign(const CBitmap32& other);
    BoundingBox GetBoundingBox() const;
    std::unique_ptr<TBitmap> CreateBitmap() const;
    void SetAlphaFromBitmap(const CBitmap32* other);
    void Resize(int32_t width, int32_t height);

    bool IsValid() const { return m_valid != 0; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    DataRef* GetDataRef() { return &m_data; }
    uint32_t* GetPixels() const { return m_data.pixels; }
    uint32_t GetPixel(int32_t x, int32_t y) const
    {
        return m_data.pixels[size_t(y) * size_t(m_width) + size_t(x)];
    }

  private:
    CBitmap32() = default;
    void Clear();
    bool Allocate(int32_t width, int32_t height);
    void RemoveBackground();
    void Smooth();

    uint8_t m_valid = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    DataRef m_data{0, nullptr};
};
