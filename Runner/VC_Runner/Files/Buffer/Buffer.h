#pragma once
#include "Files/Base/RValue.h"

#include <atomic>
#include <cstdint>
#include <vector>

// Buffers: blocks of raw bytes with a read/write position, through which
// scripts, files, the network, zip archives and other subsystems exchange
// binary data. Multi-byte values are little-endian; offsets, sizes and counts
// are signed 32-bit. The used size never exceeds the size, and only the used
// part is saved, encoded, compressed or copied.

enum BufferType : uint32_t
{
    BUFFER_FIXED = 0,
    BUFFER_GROW = 1,
    BUFFER_WRAP = 2,
    BUFFER_FAST = 3,
    BUFFER_VBUFFER = 4,
};

enum BufferDataType : int32_t
{
    BUFFER_U8 = 1,
    BUFFER_S8 = 2,
    BUFFER_U16 = 3,
    BUFFER_S16 = 4,
    BUFFER_U32 = 5,
    BUFFER_S32 = 6,
    BUFFER_F16 = 7,
    BUFFER_F32 = 8,
    BUFFER_F64 = 9,
    BUFFER_BOOL = 10,
    BUFFER_STRING = 11,
    BUFFER_U64 = 12,
    BUFFER_TEXT = 13,
};

// Return codes of Write, WriteArray and Read.
constexpr int32_t BUFFER_OK = 0;
constexpr int32_t BUFFER_BAD_TYPE = -1;
constexpr int32_t BUFFER_NO_SPACE = -2;
constexpr int32_t BUFFER_TYPE_NOT_ALLOWED = -4;

// What Decompress may produce at most: a damaged or hostile stream cannot make
// the engine take more memory than this.
constexpr int32_t kBufferDecompressLimit = 256 << 20;
void Buffer_SetDecompressLimit(int32_t bytes);
int32_t Buffer_GetDecompressLimit();

class IBuffer
{
  public:
    IBuffer(int32_t size, uint32_t type, int32_t alignment);
    // Over memory given by the caller (owned when owns is set).
    IBuffer(uint8_t* data, int32_t size, uint32_t type, int32_t alignment, bool owns);
    // Empty grow buffer; gains memory on its first growth.
    IBuffer();
    virtual ~IBuffer();
    IBuffer(const IBuffer&) = delete;
    IBuffer& operator=(const IBuffer&) = delete;

    virtual int32_t Write(int32_t type, const RValue* value);
    virtual int32_t WriteArray(int32_t type, const uint8_t* bytes, int32_t count);
    virtual int32_t Read(int32_t type, RValue* out);
    virtual int32_t Seek(int32_t base, int32_t offset);
    virtual void Peek(int32_t offset, int32_t type, RValue* out);
    virtual void Poke(int32_t offset, int32_t type, const RValue* value);
    virtual bool Save(const char* fileName, int32_t offset, int32_t size);
    virtual bool Load(const char* fileName, int32_t srcOffset, int32_t size, int32_t destOffset);
    virtual void Base64Encode(RValue* out, int32_t offset, int32_t size);
    virtual bool Base64Decode(const char* text, int32_t destOffset, int32_t size);
    virtual void MD5(RValue* out, int32_t offset, int32_t size);
    virtual void SHA1(RValue* out, int32_t offset, int32_t size);
    virtual void CRC32(RValue* out, int32_t offset, int32_t size);
    virtual int32_t Resize(int32_t newSize);
    virtual void Copy(int32_t srcOffset, int32_t size, IBuffer* dest, int32_t destOffset);
    virtual void Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t stride,
                      bool zeroGaps);
    virtual void GetSurface(int32_t surface);
    virtual void SetSurface(int32_t surface, int32_t offset);
    // New blocks from the memory manager, owned by the caller.
    virtual uint8_t* Compress(int32_t offset, int32_t size, int32_t* outSize);
    virtual uint8_t* Decompress(int32_t* outSize);

    // File-style raw access at the position (never aligned).
    int32_t WriteBytes(const void* bytes, int32_t itemSize, int32_t count);
    int32_t ReadBytes(void* bytes, int32_t itemSize, int32_t count);
    // One number of the given data type, as Write stores it.
    void WriteS32(int32_t v) { WriteNumber(BUFFER_S32, double(v)); }
    void WriteU32(uint32_t v) { WriteNumber(BUFFER_U32, double(v)); }
    void WriteF32(float v) { WriteNumber(BUFFER_F32, double(v)); }
    void WriteF64(double v) { WriteNumber(BUFFER_F64, v); }
    void WriteNumber(int32_t type, double v)
    {
        RValue r{v};
        Write(type, &r);
    }
    // Text as data type 11; a null text is written as the text "\x04".
    int32_t WriteString(const char* text);
    // A String_Duplicate copy of the next type-11 text, or null.
    char* ReadString();
    // The copy engine: returns the end offset in this buffer, or -1.
    int32_t CopyFromMemory(const uint8_t* src, int32_t srcLength, int32_t srcOffset, int32_t size,
                           int32_t destOffset, bool mayGrow, bool destWraps, bool srcWraps);

    uint8_t* Data() const { return m_pData; }
    int32_t Size() const { return m_Size; }
    int32_t UsedSize() const { return m_UsedSize; }
    void SetUsedSize(int32_t used) { m_UsedSize = used; }
    int32_t Position() const { return m_Position; }
    int32_t Alignment() const { return m_Alignment; }
    int32_t AlignPhase() const { return m_AlignPhase; }
    uint32_t Type() const { return m_Type; }
    bool Wraps() const { return m_Type == BUFFER_WRAP; }
    bool Grows() const { return m_Type == BUFFER_GROW; }

    // Pending asynchronous work that still needs this buffer.
    std::atomic<int32_t> m_RefCount{0};

  protected:
    void AlignPosition();
    void RaiseUsed(int64_t end);
    // Reduces p into [0, size) and advances the phase per wrap (wrap buffers).
    void WrapForward(int32_t& p);
    void StoreWrapping(int32_t at, const uint8_t* bytes, int32_t n, bool advancePosition);
    void LoadWrapping(int32_t at, uint8_t* bytes, int32_t n, bool advancePosition);
    void Grow(int64_t needed);
    // (start, length) of the used or the sized region; false when empty.
    bool UsedRegion(int32_t offset, int32_t size, int32_t* start, int32_t* length) const;
    bool SizedRegion(int32_t offset, int32_t size, int32_t* start, int64_t* length) const;
    template <typename Fn> void ForEachSizedPiece(int32_t start, int64_t length, Fn fn) const;

    uint8_t* m_pBlock = nullptr; // the owned allocation
    uint32_t m_AllocSize = 0;
    uint8_t* m_pData = nullptr; // the first byte, aligned in the block
    int32_t m_Size = 0;
    int32_t m_Alignment = 1;
    uint32_t m_Type = BUFFER_GROW;
    int32_t m_Position = 0;
    int32_t m_UsedSize = 0;
    int32_t m_AlignPhase = 0;
    RValue m_Scratch;
    bool m_OwnsMemory = true;

  private:
    // Blocks given up by a resize while others held the buffer (a buffer
    // sound or a queued range plays straight from its memory): freed with
    // the buffer, or at a later resize that no one holds, never under a reader.
    std::vector<uint8_t*> m_HeldBlocks;
    void GiveUpBlock(uint8_t* block);
    void FreeHeldBlocks();
};

class Buffer_Standard : public IBuffer
{
  public:
    using IBuffer::IBuffer;
    ~Buffer_Standard() override = default;
};

// Unsigned bytes only: no alignment, no growth, no conversions.
class Buffer_Fast : public IBuffer
{
  public:
    using IBuffer::IBuffer;
    ~Buffer_Fast() override = default;
    int32_t Write(int32_t type, const RValue* value) override;
    int32_t Read(int32_t type, RValue* out) override;
    void Peek(int32_t offset, int32_t type, RValue* out) override;
    void Poke(int32_t offset, int32_t type, const RValue* value) override;
};

// The alignment a requested one becomes: the smallest power of two p with
// (requested mod 512) <= p.
int32_t Buffer_AlignmentFor(int32_t requested);
// buffer_sizeof: 0 for the text types and unknown types.
int32_t Buffer_SizeOf(int32_t type);
uint16_t Buffer_FloatToHalf(double value);
float Buffer_HalfToFloat(uint16_t half);
// The copy engine between plain blocks (no growth, no used size).
int32_t Buffer_CopyBlock(uint8_t* dest, int32_t destLength, const uint8_t* src, int32_t srcLength,
                         int32_t srcOffset, int32_t size, int32_t destOffset, bool destWraps, bool srcWraps);
