/*
 * Implements byte buffers over one memory block: typed reads and writes at a moving position,
 * access by offset, and bulk work such as files, hashes, Base64, zlib and surface pixels. At its
 * end a buffer grows, wraps round to its start or refuses, depending on Grows() and Wraps();
 * Buffer_Fast narrows the typed calls to single bytes. Typed values pass between RValue and raw
 * bytes through Encode and Decode. m_Size is the room, m_UsedSize marks how far the data reaches,
 * and m_AlignPhase carries alignment across wraps. Growth goes through Resize, which replaces the
 * block, so m_pData must be read afresh after a call that can grow.
 */
#include "Files/Buffer/Buffer.h"

#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Buffer/Digest.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/IO/SaveArea.h"
#include "Platform/MemoryManager.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The old value is released first, since overwriting a reference-counted RValue would drop its
// reference without giving it up. SetInt32 and SetInt64 keep the same order.
void SetReal(RValue* out, double d)
{
    RValue_FreeIfRefCounted(out);
    out->val = d;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

void SetInt32(RValue* out, int32_t v)
{
    RValue_FreeIfRefCounted(out);
    out->v64 = 0;
    out->v32 = v;
    out->flags = 0;
    out->kind = VALUE_INT32;
}

void SetInt64(RValue* out, int64_t v)
{
    RValue_FreeIfRefCounted(out);
    out->v64 = v;
    out->flags = 0;
    out->kind = VALUE_INT64;
}

// The bytes need not end in a zero, so the std::string copy supplies the terminator. Read and Peek
// pass lengths that stop before the first zero.
void SetText(RValue* out, const uint8_t* bytes, size_t n)
{
    const std::string text(reinterpret_cast<const char*>(bytes), n);
    RValue_AssignString(out, text.c_str());
    out->flags = 0;
}

// Non-negative remainder.
int64_t Mod(int64_t a, int64_t m)
{
    // C++ remainders take the sign of the dividend: -3 % 10 is -3, which becomes 7 here. m must be
    // above zero, so callers rule out an empty buffer first.
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

// One value as the bytes a typed write, poke or fill stores.
struct Encoded
{
    uint8_t local[8];
    // Text is not copied: bytes then points into the caller's value and is usable only while that
    // value lives.
    const uint8_t* bytes = local;
    int32_t n = 0;
    bool ok = true; // false: a text type without text
};

// Stores the low n bytes, lowest first, whatever the host's byte order. Higher bits are dropped:
// 0x1234 gives 34 12 in two bytes and 34 in one.
void PutLE(uint8_t* p, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Fill reads every integer type as a signed 32-bit value.
Encoded Encode(int32_t type, const RValue* value, bool forFill)
{
    Encoded e;
    switch (type)
    {
    case BUFFER_U8:
    case BUFFER_S8:
        PutLE(e.local, uint32_t(Arg_GetInt32(value, 0)), 1), e.n = 1;
        break;
    case BUFFER_U16:
        PutLE(e.local, forFill ? uint32_t(Arg_GetInt32(value, 0)) : Arg_GetUInt32(value, 0), 2), e.n = 2;
        break;
    case BUFFER_S16:
        PutLE(e.local, uint32_t(Arg_GetInt32(value, 0)), 2), e.n = 2;
        break;
    case BUFFER_U32:
        PutLE(e.local, forFill ? uint32_t(Arg_GetInt32(value, 0)) : Arg_GetUInt32(value, 0), 4), e.n = 4;
        break;
    case BUFFER_S32:
        PutLE(e.local, uint32_t(Arg_GetInt32(value, 0)), 4), e.n = 4;
        break;
    case BUFFER_F16:
        PutLE(e.local, Buffer_FloatToHalf(Arg_GetReal(value, 0)), 2), e.n = 2;
        break;
    case BUFFER_F32:
    {
        const float f = Arg_GetFloat(value, 0);
        std::memcpy(e.local, &f, 4);
        e.n = 4;
        break;
    }
    case BUFFER_F64:
    {
        const double d = Arg_GetReal(value, 0);
        std::memcpy(e.local, &d, 8);
        e.n = 8;
        break;
    }
    case BUFFER_BOOL:
        e.local[0] = Arg_GetBool(value, 0) ? 1 : 0;
        e.n = 1;
        break;
    case BUFFER_U64:
        PutLE(e.local, uint64_t(RValue_ToInt64(value)), 8), e.n = 8;
        break;
    case BUFFER_STRING:
    case BUFFER_TEXT:
    {
        const char* text = Arg_GetString(value, 0);
        if (!text)
        {
            e.ok = false;
            break;
        }
        const size_t len = std::strlen(text);
        e.bytes = reinterpret_cast<const uint8_t*>(text);
        // A string takes its terminating zero along and text does not: "abc" gives 4 bytes as
        // BUFFER_STRING and 3 as BUFFER_TEXT. The cap keeps the length within int32_t.
        e.n = static_cast<int32_t>(std::min<size_t>(len + (type == BUFFER_STRING ? 1 : 0), 0x7FFFFFFF));
        break;
    }
    default:
        e.ok = false;
        break;
    }
    return e;
}

// p must hold Buffer_SizeOf(type) bytes. Text does not arrive here, since Read and Peek deal with
// it first.
void Decode(int32_t type, const uint8_t* p, RValue* out)
{
    switch (type)
    {
    case BUFFER_U8:
        SetInt32(out, p[0]);
        break;
    case BUFFER_S8:
        SetInt32(out, int8_t(p[0]));
        break;
    case BUFFER_U16:
        SetInt32(out, int32_t(GetLE(p, 2)));
        break;
    case BUFFER_S16:
        SetInt32(out, int16_t(GetLE(p, 2)));
        break;
    case BUFFER_U32:
        // An unsigned 32-bit value can exceed int32_t, so it is widened: FF FF FF FF reads as
        // 4294967295.
        SetInt64(out, int64_t(GetLE(p, 4)));
        break;
    case BUFFER_S32:
        SetInt32(out, int32_t(uint32_t(GetLE(p, 4))));
        break;
    case BUFFER_F16:
        SetReal(out, Buffer_HalfToFloat(uint16_t(GetLE(p, 2))));
        break;
    case BUFFER_F32:
    {
        float f;
        std::memcpy(&f, p, 4);
        SetReal(out, f);
        break;
    }
    case BUFFER_F64:
    {
        double d;
        std::memcpy(&d, p, 8);
        SetReal(out, d);
        break;
    }
    case BUFFER_BOOL:
        SetInt32(out, p[0] != 0 ? 1 : 0);
        break;
    case BUFFER_U64:
        // Values from 2^63 up come out negative, because the RValue holds a signed 64-bit integer.
        SetInt64(out, int64_t(GetLE(p, 8)));
        break;
    default:
        SetReal(out, 0.0);
        break;
    }
}

uint8_t* AllocBlock(uint64_t n, bool clear)
{
    return static_cast<uint8_t*>(MemoryManager::Alloc(n ? n : 1, __FILE__, __LINE__, clear));
}

// Moves the address up by at most alignment - 1 bytes, which the block must have to spare. The
// mask works for powers of two alone: with 16, 0x1005 becomes 0x1010.
uint8_t* AlignUp(uint8_t* p, int32_t alignment)
{
    const uintptr_t a = uintptr_t(alignment);
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

// The whole file from the save area, else the bundle; null when in neither.
uint8_t* ReadFileEitherPlace(const char* name, uint32_t* length)
{
    if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, length);
    if (LoadSave_BundleFileExists(name)) return LoadSave_ReadBundleFile(name, length);
    return nullptr;
}
} // namespace

// ---------------------------------------------------------------------------
// Free functions

namespace
{
// Shared by all buffers: the most bytes one Decompress call may produce.
int32_t g_DecompressLimit = kBufferDecompressLimit;
}

void Buffer_SetDecompressLimit(int32_t bytes)
{
    g_DecompressLimit = bytes > 0 ? bytes : kBufferDecompressLimit;
}

int32_t Buffer_GetDecompressLimit()
{
    return g_DecompressLimit;
}

// Gives the smallest power of two not below requested % 512, so 24 becomes 32. Zero, negative
// values and multiples of 512 give 1, meaning no alignment. The masks in AlignUp and AlignPosition
// depend on the power of two.
int32_t Buffer_AlignmentFor(int32_t requested)
{
    const int32_t r = requested % 512;
    int32_t p = 1;
    while (p < r)
        p <<= 1;
    return p;
}

// Zero stands for a type without a fixed size or an unknown one; Read and Peek take it to mean
// there is no number to load.
int32_t Buffer_SizeOf(int32_t type)
{
    static const int32_t kSizes[14] = {0, 1, 1, 2, 2, 4, 4, 2, 4, 8, 1, 0, 8, 0};
    return type >= 0 && type <= 13 ? kSizes[type] : 0;
}

// Moves the three fields into binary32: the exponent bias rises by 112, from 15 to 127, and the
// mantissa gains 13 low zero bits. 0x3C00 has exponent 15, which becomes 127, giving 1.0.
float Buffer_HalfToFloat(uint16_t half)
{
    const uint32_t sign = uint32_t(half & 0x8000) << 16;
    uint32_t exponent = (half >> 10) & 0x1F;
    uint32_t mantissa = half & 0x3FF;
    uint32_t bits;
    if (exponent == 0)
    {
        if (mantissa == 0)
            bits = sign;
        else
        {
            // Denormal: normalise into a binary32 normal number.
            exponent = 113;
            // Shifts until the leading one reaches the implied-bit place, lowering the exponent
            // each time. For 0x0001 that takes ten shifts, 113 falls to 103 and the result is
            // 2^-24. A zero mantissa would never end the loop, hence the separate branch above.
            while (!(mantissa & 0x400))
            {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3FF;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    }
    else if (exponent == 31)
        bits = sign | 0x7F800000u | (mantissa << 13);
    else
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

uint16_t Buffer_FloatToHalf(double value)
{
    const float f = static_cast<float>(value);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const uint32_t s = bits >> 31;
    const uint32_t e = (bits >> 23) & 0xFF;
    const uint32_t m = bits & 0x7FFFFF;
    // Bit 12 is the highest bit lost in the later shift by 13. For a value that stays in the
    // normal range, adding 0x2000 when it is set rounds to nearest, with ties away from zero.
    const uint32_t M = (m & 0x1000) ? m + 0x2000 : m;
    // Exponent 143 means 2^16, above the largest half, so it goes to infinity. In the normal range
    // a round-up can carry out of the mantissa; the exponent then rises by one and the mantissa is
    // zero. 65520 carries at exponent 142 and gives 31 << 10, which is infinity.
    uint32_t h;
    if (e == 255 && (m & 0x400000))
        h = 0x7E00;
    else if (e >= 143)
        h = 0x7C00;
    else if (e >= 113)
        h = (M & 0x800000) ? (e - 111) << 10 : ((e - 112) << 10) | (M >> 13);
    else
    {
        // Below 2^-14 the implied one is made explicit and shifted down: 2^-15 has shift 1 and
        // gives 0x200. From a shift of 24 nothing remains, and the test also avoids shift counts
        // of 32 or more, which are undefined.
        const uint32_t shift = 113 - e;
        h = shift >= 24 ? 0 : ((M | 0x800000) >> shift) >> 13;
    }
    return uint16_t(h | (s << 15));
}

// Copies between two raw blocks and returns the destination offset just after the last byte. The
// result is -1 when either block is absent or empty, or when a destination that does not wrap
// would start past its end. A negative size means the whole source length.
int32_t Buffer_CopyBlock(uint8_t* dest, int32_t destLength, const uint8_t* src, int32_t srcLength,
                         int32_t srcOffset, int32_t size, int32_t destOffset, bool destWraps, bool srcWraps)
{
    if (!dest || !src || srcLength < 1 || destLength < 1) return -1;
    int64_t start, count;
    if (srcWraps)
    {
        start = Mod(srcOffset, srcLength);
        count = size < 0 ? srcLength : size;
    }
    else
    {
        // Without wrapping, an offset past the end lands on the last byte and the count is cut to
        // what follows: length 10 and offset 50 copy at most one byte.
        start = std::min<int64_t>(std::max(srcOffset, 0), srcLength - 1);
        count = std::min<int64_t>(size < 0 ? srcLength : size, srcLength - start);
    }
    int64_t d;
    if (destWraps)
        d = Mod(destOffset, destLength);
    else
    {
        d = std::max(destOffset, 0);
        if (d >= destLength) return -1;
        count = std::min<int64_t>(count, destLength - d);
    }
    // One straight move is enough when neither side crosses its end. It returns d + count
    // unreduced, so a copy that stops exactly at the end yields destLength, not 0.
    if (!(srcWraps && start + count > srcLength) && !(destWraps && d + count > destLength))
    {
        std::memmove(dest + d, src + start, size_t(count));
        return int32_t(d + count);
    }
    while (count > 0)
    {
        // Each piece stops at the nearer end of the two blocks. With destLength 10, d 8, srcLength
        // 6, start 4 and count 5, two bytes go to 8, then three to 0, and 3 is returned.
        const int64_t piece = std::min({count, destLength - d, srcLength - start});
        std::memmove(dest + d, src + start, size_t(piece));
        count -= piece;
        d = (d + piece) % destLength;
        start = (start + piece) % srcLength;
    }
    return int32_t(d);
}

// ---------------------------------------------------------------------------
// Construction

IBuffer::IBuffer(int32_t size, uint32_t type, int32_t alignment)
{
    m_Alignment = Buffer_AlignmentFor(alignment);
    m_Type = type;
    m_Size = std::max(size, 0);
    // The extra m_Alignment bytes make up for what AlignUp skips, so m_Size bytes remain behind
    // m_pData.
    m_AllocSize = uint32_t(m_Size) + uint32_t(m_Alignment);
    m_pBlock = AllocBlock(m_AllocSize, true);
    m_pData = AlignUp(m_pBlock, m_Alignment);
    m_OwnsMemory = true;
}

// Works directly in the given memory, neither copied nor aligned. With owns set, the destructor
// hands it to MemoryManager::Free, so it has to come from that allocator.
IBuffer::IBuffer(uint8_t* data, int32_t size, uint32_t type, int32_t alignment, bool owns)
{
    m_Alignment = Buffer_AlignmentFor(alignment);
    m_Type = type;
    m_Size = std::max(size, 0);
    m_pBlock = data;
    m_AllocSize = uint32_t(m_Size);
    m_pData = data;
    m_OwnsMemory = owns;
}

IBuffer::IBuffer() = default;

IBuffer::~IBuffer()
{
    // m_pBlock is the address the allocator gave out; m_pData may lie some bytes further in and
    // cannot be freed.
    if (m_OwnsMemory && m_pBlock) MemoryManager::Free(m_pBlock);
    FreeHeldBlocks();
    RValue_FreeIfRefCounted(&m_Scratch);
    m_pBlock = m_pData = nullptr;
    m_Size = m_UsedSize = 0;
    m_AllocSize = 0;
}

// ---------------------------------------------------------------------------
// Helpers

void IBuffer::AlignPosition()
{
    if (m_Alignment <= 1) return;
    const int64_t a = m_Alignment;
    // The phase adds back the bytes passed in earlier laps, so alignment counts along the stream
    // and not within the block. With size 10 and alignment 4 the phase is 2 after one lap, and
    // position 0 moves to 2, which is stream offset 12.
    const int64_t p = ((int64_t(m_Position) + m_AlignPhase + a - 1) & ~(a - 1)) - m_AlignPhase;
    m_Position = int32_t(std::min<int64_t>(p, INT32_MAX));
}

void IBuffer::RaiseUsed(int64_t end)
{
    // A smaller end leaves the used size as it was, and an end past the buffer counts as m_Size.
    m_UsedSize = int32_t(std::min<int64_t>(std::max<int64_t>(end, m_UsedSize), m_Size));
}

// Takes whole laps off a position at or past the end and adds their length to the phase. With size
// 10 and alignment 4, position 13 becomes 3 and the phase grows by 2.
void IBuffer::WrapForward(int32_t& p)
{
    if (m_Size < 1 || p < m_Size) return;
    const int64_t k = p / m_Size;
    p = int32_t(p - k * m_Size);
    m_AlignPhase = int32_t(Mod(m_AlignPhase + Mod(k * m_Size, m_Alignment), m_Alignment));
}

// at must already lie inside a buffer that is not empty. Going byte by byte lets n exceed the
// buffer size, in which case later bytes replace earlier ones. Poke passes false for
// advancePosition, which leaves position and phase alone.
void IBuffer::StoreWrapping(int32_t at, const uint8_t* bytes, int32_t n, bool advancePosition)
{
    for (int32_t i = 0; i < n; ++i)
    {
        m_pData[at++] = bytes[i];
        if (at >= m_Size)
        {
            at = 0;
            if (advancePosition) m_AlignPhase = int32_t(Mod(m_AlignPhase + m_Size, m_Alignment));
        }
    }
    if (advancePosition) m_Position = at;
}

// A value across the end is put together from both sides: with size 10, four bytes at 8 come from
// 8, 9, 0 and 1.
void IBuffer::LoadWrapping(int32_t at, uint8_t* bytes, int32_t n, bool advancePosition)
{
    for (int32_t i = 0; i < n; ++i)
    {
        bytes[i] = m_pData[at++];
        if (at >= m_Size)
        {
            at = 0;
            if (advancePosition) m_AlignPhase = int32_t(Mod(m_AlignPhase + m_Size, m_Alignment));
        }
    }
    if (advancePosition) m_Position = at;
}

// Doubling keeps reallocations few over many small writes: an empty buffer that needs 9 bytes goes
// through 4 and 8 to 16.
void IBuffer::Grow(int64_t needed)
{
    int64_t size = m_Size == 0 ? 4 : int64_t(m_Size) * 2;
    while (size < needed)
        size *= 2;
    Resize(int32_t(std::min<int64_t>(size, INT32_MAX)));
}

// Clips a request to the bytes in use; false means there is nothing to take. With 10 bytes used,
// offset 7 and size -1 give start 7 and length 3, while offset 50 is pulled back to 9.
bool IBuffer::UsedRegion(int32_t offset, int32_t size, int32_t* start, int32_t* length) const
{
    if (m_UsedSize <= 0) return false;
    *start = std::min(std::max(offset, 0), m_UsedSize - 1);
    *length = std::min(size < 0 ? m_UsedSize : size, m_UsedSize - *start);
    return *length > 0;
}

// Works on the full m_Size, so bytes behind the used size count too, unlike in UsedRegion. In a
// wrapping buffer the length is not cut and may exceed m_Size.
bool IBuffer::SizedRegion(int32_t offset, int32_t size, int32_t* start, int64_t* length) const
{
    if (m_Size <= 0 || !m_pData) return false;
    *length = size < 0 ? m_Size : size;
    if (Wraps())
        *start = int32_t(Mod(offset, m_Size));
    else
    {
        *start = std::min(std::max(offset, 0), m_Size - 1);
        *length = std::min<int64_t>(*length, m_Size - *start);
    }
    return true;
}

// Hands fn straight runs in stream order: size 10, start 7 and length 15 give runs of 3, 10 and 2.
template <typename Fn> void IBuffer::ForEachSizedPiece(int32_t start, int64_t length, Fn fn) const
{
    int64_t at = start;
    while (length > 0)
    {
        const int64_t piece = std::min<int64_t>(length, m_Size - at);
        fn(m_pData + at, size_t(piece));
        length -= piece;
        at = 0;
    }
}

// ---------------------------------------------------------------------------
// Typed operations

int32_t IBuffer::Write(int32_t type, const RValue* value)
{
    AlignPosition();
    int32_t p = m_Position;
    // Only a wrapping buffer moves the position back here; a growing one keeps p and gets its room
    // further down.
    if (p >= m_Size)
    {
        if (Wraps())
        {
            if (m_Size < 1) return BUFFER_NO_SPACE;
            WrapForward(p);
            m_Position = p;
        }
        else if (!Grows())
            return BUFFER_NO_SPACE;
    }
    // The type is checked after the room, so a full fixed buffer answers BUFFER_NO_SPACE even for
    // an unknown type.
    if (type < 1 || type > 13) return BUFFER_BAD_TYPE;
    if (type == BUFFER_U8 || type == BUFFER_S8)
    {
        const uint8_t b = uint8_t(Arg_GetInt32(value, 0));
        if (p >= m_Size) Grow(int64_t(p) + 1);
        m_pData[p] = b;
        m_Position = p + 1;
        RaiseUsed(m_Position);
        return BUFFER_OK;
    }
    const Encoded e = Encode(type, value, false);
    if (!e.ok) return BUFFER_BAD_TYPE;
    const int64_t end = int64_t(p) + e.n;
    if (end > m_Size)
    {
        if (Grows())
        {
            // Sizes are int32_t, so a write ending past INT32_MAX is refused before any memory is
            // touched.
            if (end > INT32_MAX) return BUFFER_NO_SPACE;
            Grow(end);
        }
        else if (!Wraps())
            return BUFFER_NO_SPACE;
    }
    if (Wraps())
        StoreWrapping(p, e.bytes, e.n, true);
    else
    {
        if (e.n) std::memcpy(m_pData + p, e.bytes, size_t(e.n));
        m_Position = int32_t(end);
    }
    RaiseUsed(m_Position);
    return BUFFER_OK;
}

int32_t IBuffer::Read(int32_t type, RValue* out)
{
    // An unknown type leaves this 0.0 behind, while running out of data replaces it with -3.0.
    SetReal(out, 0.0);
    AlignPosition();
    int32_t p = m_Position;
    if (p >= m_Size)
    {
        if (!Wraps() || m_Size < 1)
        {
            SetReal(out, -3.0);
            return BUFFER_BAD_TYPE;
        }
        WrapForward(p);
        m_Position = p;
    }
    if (type == BUFFER_STRING || type == BUFFER_TEXT)
    {
        // Text runs to the first zero, or to the end of the buffer when there is none. The
        // position steps over the terminator in either case, so without one it becomes m_Size + 1,
        // which the check above catches on the next read.
        const void* zero = std::memchr(m_pData + p, 0, size_t(m_Size - p));
        const int32_t len = zero ? int32_t(static_cast<const uint8_t*>(zero) - (m_pData + p)) : m_Size - p;
        SetText(out, m_pData + p, size_t(len));
        m_Position = p + len + 1;
        return BUFFER_OK;
    }
    const int32_t n = Buffer_SizeOf(type);
    if (n == 0) return BUFFER_BAD_TYPE;
    // A number is not read in part: with size 10 and position 8, a four-byte type gives -3.0 and
    // the position stays.
    if (int64_t(p) + n > m_Size && !Wraps())
    {
        SetReal(out, -3.0);
        return BUFFER_BAD_TYPE;
    }
    uint8_t bytes[8];
    if (Wraps())
        LoadWrapping(p, bytes, n, true);
    else
    {
        std::memcpy(bytes, m_pData + p, size_t(n));
        m_Position = p + n;
    }
    Decode(type, bytes, out);
    return BUFFER_OK;
}

void IBuffer::Peek(int32_t offset, int32_t type, RValue* out)
{
    // For an offset out of range out is not touched, so the caller keeps the value it put there.
    if (offset < 0 || !out) return;
    const bool text = type == BUFFER_STRING || type == BUFFER_TEXT;
    // With n at 0 for text, offset m_Size itself passes the range check of a buffer that does not
    // wrap and gives an empty text.
    const int32_t n = text ? 0 : Buffer_SizeOf(type);
    if (Wraps())
    {
        if (m_Size < 1) return;
        offset = int32_t(Mod(offset, m_Size));
    }
    else if (int64_t(offset) > int64_t(m_Size) - n)
        return;
    if (text)
    {
        const void* zero = std::memchr(m_pData + offset, 0, size_t(m_Size - offset));
        const size_t len =
            zero ? size_t(static_cast<const uint8_t*>(zero) - (m_pData + offset)) : size_t(m_Size - offset);
        SetText(out, m_pData + offset, len);
        return;
    }
    SetReal(out, 0.0);
    if (n == 0) return;
    uint8_t bytes[8];
    for (int32_t i = 0; i < n; ++i)
        bytes[i] = m_pData[(int64_t(offset) + i) % m_Size];
    Decode(type, bytes, out);
}

// Writes at an offset without moving the position, aligning or growing, and drops a value that
// does not fit whole. With size 10, four bytes at 7 do nothing in a fixed buffer, but a wrapping
// one stores them at 7, 8, 9 and 0.
void IBuffer::Poke(int32_t offset, int32_t type, const RValue* value)
{
    if (offset < 0 || type < 1 || type > 13) return;
    if (type == BUFFER_U8 || type == BUFFER_S8)
    {
        if (Wraps())
        {
            if (m_Size < 1) return;
            offset = int32_t(Mod(offset, m_Size));
        }
        else if (offset >= m_Size)
            return;
        m_pData[offset] = uint8_t(Arg_GetInt32(value, 0));
        RaiseUsed(int64_t(offset) + 1);
        return;
    }
    const Encoded e = Encode(type, value, false);
    if (!e.ok) return;
    if (Wraps())
    {
        if (m_Size < 1) return;
        offset = int32_t(Mod(offset, m_Size));
    }
    else if (int64_t(offset) > int64_t(m_Size) - e.n)
        return;
    RaiseUsed(int64_t(offset) + e.n);
    if (Wraps())
        StoreWrapping(offset, e.bytes, e.n, false);
    else if (e.n)
        std::memcpy(m_pData + offset, e.bytes, size_t(e.n));
}

// Base 0 counts from the start, 1 from the current position and 2 back from the end, so base 2
// with offset 3 in 10 bytes gives 7. An unknown base changes nothing.
int32_t IBuffer::Seek(int32_t base, int32_t offset)
{
    switch (base)
    {
    case 0:
        m_AlignPhase = 0;
        m_Position = std::max(offset, 0);
        break;
    case 1:
    {
        int64_t p = int64_t(m_Position) + offset;
        if (Wraps() && m_Size > 0)
        {
            if (p >= m_Size)
            {
                int32_t q = int32_t(std::min<int64_t>(p, INT32_MAX));
                WrapForward(q);
                p = q;
            }
            else if (p < 0)
            {
                // k is the number of laps that brings p back to zero or above: size 10 and p -3
                // give one lap and position 7. The phase loses those laps, the reverse of
                // WrapForward, so alignment still follows the stream.
                const int64_t k = (-p + m_Size - 1) / m_Size;
                p += k * m_Size;
                m_AlignPhase = int32_t(Mod(m_AlignPhase - Mod(k * m_Size, m_Alignment), m_Alignment));
            }
        }
        else
            p = std::max<int64_t>(p, 0);
        m_Position = int32_t(std::min<int64_t>(p, INT32_MAX));
        break;
    }
    case 2:
        m_AlignPhase = 0;
        m_Position = m_Size - std::min(std::max(offset, 0), m_Size);
        break;
    default:
        break;
    }
    return m_Position;
}

// While m_RefCount is above zero the old block is kept, so pointers into it stay readable after a
// Resize. Held blocks are freed when a later block is given up at a count of zero, or in the
// destructor.
void IBuffer::GiveUpBlock(uint8_t* block)
{
    if (m_RefCount > 0)
    {
        m_HeldBlocks.push_back(block);
        return;
    }
    MemoryManager::Free(block);
    FreeHeldBlocks();
}

void IBuffer::FreeHeldBlocks()
{
    for (uint8_t* block : m_HeldBlocks)
        MemoryManager::Free(block);
    m_HeldBlocks.clear();
}

int32_t IBuffer::Resize(int32_t newSize)
{
    // A negative size leaves an empty buffer rather than a corrupt one.
    newSize = std::max(newSize, 0);
    const uint32_t alloc = uint32_t(newSize) + uint32_t(m_Alignment);
    // The block needs no clearing: the kept bytes are copied in and the rest is zeroed just below.
    uint8_t* block = AllocBlock(alloc, false);
    uint8_t* data = AlignUp(block, m_Alignment);
    const int32_t keep = std::min(m_Size, newSize);
    // The copy has to come before GiveUpBlock, which may free the memory read here.
    if (keep > 0 && m_pData) std::memcpy(data, m_pData, size_t(keep));
    if (newSize > keep) std::memset(data + keep, 0, size_t(newSize - keep));
    // Foreign memory is never freed: the buffer owns its new block from now on.
    if (m_OwnsMemory && m_pBlock) GiveUpBlock(m_pBlock);
    m_pBlock = block;
    m_pData = data;
    m_AllocSize = alloc;
    m_OwnsMemory = true;
    m_Size = newSize;
    // A position outside the new size starts again at 0, and the phase with it, since the laps it
    // counted no longer apply.
    if (m_Position >= newSize)
    {
        m_Position = 0;
        m_AlignPhase = 0;
    }
    m_UsedSize = std::min(std::max(m_UsedSize, m_Position), m_Size);
    return m_UsedSize;
}

// Appends raw bytes without alignment, all or nothing. Only a buffer that grows can go past its
// end; it then doubles or takes the exact end, whichever is larger, which suits repeated calls
// such as the rows from GetSurface.
int32_t IBuffer::WriteArray(int32_t type, const uint8_t* bytes, int32_t count)
{
    if (type != BUFFER_U8) return BUFFER_TYPE_NOT_ALLOWED;
    if (count <= 0 || !bytes) return BUFFER_OK;
    const int64_t end = int64_t(std::max(m_Position, 0)) + count;
    if (end > m_Size)
    {
        if (!Grows() || end > INT32_MAX) return BUFFER_NO_SPACE;
        Resize(int32_t(
            std::max<int64_t>(int64_t(m_Size) * 2 > INT32_MAX ? INT32_MAX : int64_t(m_Size) * 2, end)));
    }
    m_Position = std::max(m_Position, 0);
    std::memcpy(m_pData + m_Position, bytes, size_t(count));
    m_Position += count;
    RaiseUsed(m_Position);
    return BUFFER_OK;
}

// Returns the bytes taken. A growing buffer is enlarged to just the size needed, a wrapping one
// goes round, and a fixed one stops at its end: with 4 bytes left it accepts 4 of 10.
int32_t IBuffer::WriteBytes(const void* bytes, int32_t itemSize, int32_t count)
{
    const int64_t n64 = int64_t(itemSize) * count;
    if (!bytes) return 0;
    if (n64 <= 0)
    {
        RaiseUsed(m_Position);
        return 0;
    }
    if (n64 > INT32_MAX) return 0;
    int32_t n = int32_t(n64);
    const auto* src = static_cast<const uint8_t*>(bytes);
    if (Grows())
    {
        m_Position = std::max(m_Position, 0);
        if (int64_t(m_Position) + n > INT32_MAX) return 0;
        if (m_Position + n > m_Size) Resize(m_Position + n);
    }
    else if (m_Size == 0)
        return 0;
    else if (Wraps())
    {
        int32_t p = int32_t(Mod(m_Position, m_Size));
        int32_t left = n;
        while (left > 0)
        {
            const int32_t piece = std::min(left, m_Size - p);
            std::memcpy(m_pData + p, src, size_t(piece));
            src += piece;
            left -= piece;
            RaiseUsed(int64_t(p) + piece);
            p = (p + piece) % m_Size;
        }
        m_Position = p;
        return n;
    }
    else
    {
        m_Position = std::max(m_Position, 0);
        if (m_Position >= m_Size) return 0;
        n = std::min(n, m_Size - m_Position);
    }
    std::memcpy(m_pData + m_Position, src, size_t(n));
    m_Position += n;
    RaiseUsed(m_Position);
    return n;
}

// Returns the bytes delivered. A buffer that does not wrap stops at m_Size, not at the used size;
// a wrapping one goes round until n bytes are filled, repeating its contents if n is larger.
int32_t IBuffer::ReadBytes(void* bytes, int32_t itemSize, int32_t count)
{
    const int64_t n64 = int64_t(itemSize) * count;
    if (!bytes || n64 <= 0 || n64 > INT32_MAX) return 0;
    int32_t n = int32_t(n64);
    auto* dst = static_cast<uint8_t*>(bytes);
    if (Wraps())
    {
        if (m_Size < 1) return 0;
        int32_t p = int32_t(Mod(m_Position, m_Size));
        int32_t left = n;
        while (left > 0)
        {
            const int32_t piece = std::min(left, m_Size - p);
            std::memcpy(dst, m_pData + p, size_t(piece));
            dst += piece;
            left -= piece;
            p = (p + piece) % m_Size;
        }
        m_Position = p;
        return n;
    }
    m_Position = std::max(m_Position, 0);
    if (m_Position >= m_Size) return 0;
    n = std::min(n, m_Size - m_Position);
    std::memcpy(dst, m_pData + m_Position, size_t(n));
    m_Position += n;
    return n;
}

// A null text is stored as the single character with code 4. m_Scratch is set back to undefined
// afterwards, so it does not hold on to the string between calls.
int32_t IBuffer::WriteString(const char* text)
{
    RValue_AssignString(&m_Scratch, text ? text : "\x04");
    m_Scratch.flags = 0;
    const int32_t r = Write(BUFFER_STRING, &m_Scratch);
    RValue_FreeIfRefCounted(&m_Scratch);
    RValue_SetUndefined(&m_Scratch);
    return r;
}

// Returns a duplicate that the caller owns, or null when Read ran out of data, since m_Scratch
// then holds the number -3.0 and not a string.
char* IBuffer::ReadString()
{
    Read(BUFFER_STRING, &m_Scratch);
    char* copy = nullptr;
    if (m_Scratch.Kind() == VALUE_STRING && m_Scratch.pString && m_Scratch.pString->Text())
        copy = String_Duplicate(m_Scratch.pString->Text());
    RValue_FreeIfRefCounted(&m_Scratch);
    RValue_SetUndefined(&m_Scratch);
    return copy;
}

// ---------------------------------------------------------------------------
// Fast buffers

int32_t Buffer_Fast::Write(int32_t type, const RValue* value)
{
    // Single bytes only, with no alignment, growth or wrapping. The used size is raised inline,
    // without the clamp in RaiseUsed, because the position has just been checked against m_Size.
    if (type != BUFFER_U8) return BUFFER_TYPE_NOT_ALLOWED;
    if (m_Position >= m_Size || m_Position < 0) return BUFFER_NO_SPACE;
    if (m_Position >= m_UsedSize) m_UsedSize = m_Position + 1;
    m_pData[m_Position++] = uint8_t(Arg_GetInt32(value, 0));
    return BUFFER_OK;
}

int32_t Buffer_Fast::Read(int32_t type, RValue* out)
{
    SetReal(out, 0.0);
    if (type != BUFFER_U8) return BUFFER_TYPE_NOT_ALLOWED;
    if (m_Position >= m_Size || m_Position < 0) return BUFFER_NO_SPACE;
    // The byte comes back as a real, whereas IBuffer::Read gives BUFFER_U8 as a 32-bit integer.
    SetReal(out, m_pData[m_Position++]);
    return BUFFER_OK;
}

void Buffer_Fast::Peek(int32_t offset, int32_t type, RValue* out)
{
    if (!out) return;
    // Set before the checks, so a bad offset or type reads as zero, where IBuffer::Peek leaves out
    // alone for a bad offset.
    SetReal(out, 0.0);
    if (type == BUFFER_U8 && offset >= 0 && offset < m_Size) SetReal(out, m_pData[offset]);
}

void Buffer_Fast::Poke(int32_t offset, int32_t type, const RValue* value)
{
    if (type != BUFFER_U8 || offset < 0 || offset >= m_Size) return;
    if (offset >= m_UsedSize) m_UsedSize = offset + 1;
    m_pData[offset] = uint8_t(Arg_GetInt32(value, 0));
}

// ---------------------------------------------------------------------------
// Bulk operations

bool IBuffer::Save(const char* fileName, int32_t offset, int32_t size)
{
    int32_t start = 0, length = 0;
    // With nothing to save the file is still written, with length zero.
    if (!UsedRegion(offset, size, &start, &length)) return LoadSave_WriteSaveFile(fileName, "", 0);
    std::vector<uint8_t> copy(m_pData + start, m_pData + start + length);
    return LoadSave_WriteSaveFile(fileName, copy.data(), uint32_t(length));
}

// False means that the name was null or a web address, or that the file was not found. A file that
// was found gives true even when it is empty or no byte lands in the buffer.
bool IBuffer::Load(const char* fileName, int32_t srcOffset, int32_t size, int32_t destOffset)
{
    if (!fileName || std::strncmp(fileName, "http://", 7) == 0 || std::strncmp(fileName, "https://", 8) == 0)
        return false;
    uint32_t length = 0;
    uint8_t* file = ReadFileEitherPlace(fileName, &length);
    if (!file) return false;
    std::unique_ptr<uint8_t[]> hold(file);
    if (length == 0) return true;
    if (length > uint32_t(INT32_MAX)) return true;
    const int32_t L = int32_t(length);
    const int32_t start = std::min(std::max(srcOffset, 0), L - 1);
    int64_t count = std::min<int64_t>(size < 0 ? L : size, L - start);
    if (count <= 0) return true;
    if (Grows())
    {
        const int64_t d = std::max(destOffset, 0);
        if (d + count > INT32_MAX) return true;
        if (m_Size < d + count) Resize(int32_t(d + count));
        std::memcpy(m_pData + d, file + start, size_t(count));
        RaiseUsed(d + count);
        return true;
    }
    if (m_Size == 0) return true;
    if (Wraps())
    {
        // A file longer than the buffer goes round and overwrites its own beginning: 25 bytes into
        // size 10 at offset 0 go in as 10, 10 and 5.
        int64_t d = Mod(destOffset, m_Size);
        int64_t s = start;
        while (count > 0)
        {
            const int64_t piece = std::min<int64_t>(count, m_Size - d);
            std::memcpy(m_pData + d, file + s, size_t(piece));
            RaiseUsed(d + piece);
            count -= piece;
            s += piece;
            d = (d + piece) % m_Size;
        }
        return true;
    }
    const int64_t d = std::max(destOffset, 0);
    if (d >= m_Size) return true;
    count = std::min<int64_t>(count, m_Size - d);
    std::memcpy(m_pData + d, file + start, size_t(count));
    RaiseUsed(d + count);
    return true;
}

void IBuffer::Base64Encode(RValue* out, int32_t offset, int32_t size)
{
    if (!out) return;
    int32_t start = 0, length = 0;
    if (!UsedRegion(offset, size, &start, &length))
    {
        RValue_AssignString(out, "");
        out->flags = 0;
        return;
    }
    // Three bytes become four characters, rounded up, plus a terminator: 10 bytes need 16 + 1, and
    // 40 / 3 + 4 is 17.
    const int32_t capacity = int32_t(std::min<int64_t>(4 * int64_t(length) / 3 + 4, INT32_MAX));
    std::vector<char> text(size_t(capacity), 0);
    base64_encode(m_pData + start, length, text.data(), capacity);
    RValue_AssignString(out, text.data());
    out->flags = 0;
}

bool IBuffer::Base64Decode(const char* text, int32_t destOffset, int32_t size)
{
    if (!text) return false;
    const int32_t L = Base64_DecodedLength(text);
    if (L < 1) return false;
    std::vector<uint8_t> bytes(size_t(L), 0);
    Base64_Decode(text, L, bytes.data(), false);
    CopyFromMemory(bytes.data(), L, 0, size, destOffset, Grows() || m_Size == 0, Wraps(), false);
    return true;
}

void IBuffer::MD5(RValue* out, int32_t offset, int32_t size)
{
    // An empty buffer leaves out unchanged here, while SHA1 goes on and yields the digest of no
    // input.
    if (!out || m_Size == 0) return;
    int32_t start = 0;
    int64_t length = 0;
    MD5Context c;
    MD5_Init(&c);
    if (SizedRegion(offset, size, &start, &length))
        ForEachSizedPiece(start, length, [&](const uint8_t* p, size_t n) { MD5_Update(&c, p, n); });
    MD5_Final(&c);
    RValue_AssignString(out, MD5_Text(c).c_str());
    out->flags = 0;
}

void IBuffer::SHA1(RValue* out, int32_t offset, int32_t size)
{
    if (!out) return;
    int32_t start = 0;
    int64_t length = 0;
    SHA1Context c;
    SHA1_Init(&c);
    if (SizedRegion(offset, size, &start, &length))
        ForEachSizedPiece(start, length, [&](const uint8_t* p, size_t n) { SHA1_Update(&c, p, n); });
    SHA1_Final(&c);
    RValue_AssignString(out, SHA1_Text(c).c_str());
    out->flags = 0;
}

void IBuffer::CRC32(RValue* out, int32_t offset, int32_t size)
{
    if (!out) return;
    int32_t start = 0;
    int64_t length = 0;
    // This start value is also the answer for an empty region, 4294967295. The result is a real
    // because a double holds all 32-bit values exactly.
    uint32_t crc = 0xFFFFFFFFu;
    if (SizedRegion(offset, size, &start, &length) && length > 0)
    {
        if (!Wraps() || start + length <= m_Size)
            crc = CRC32_Buffer(m_pData + start, int(length));
        else if (length <= INT32_MAX)
        {
            // A region that wraps is hashed as the byte run it stands for.
            std::vector<uint8_t> run;
            run.reserve(size_t(length));
            ForEachSizedPiece(start, length,
                              [&](const uint8_t* p, size_t n) { run.insert(run.end(), p, p + n); });
            crc = CRC32_Buffer(run.data(), int(run.size()));
        }
    }
    SetReal(out, double(crc));
}

// Follows the offset rules of Buffer_CopyBlock, but can enlarge the buffer and keeps the used size
// up to date. Copy and Base64Decode both end here. Returns the offset after the last byte, or -1
// when nothing could be placed.
int32_t IBuffer::CopyFromMemory(const uint8_t* src, int32_t srcLength, int32_t srcOffset, int32_t size,
                                int32_t destOffset, bool mayGrow, bool destWraps, bool srcWraps)
{
    if (!src || srcLength < 1) return -1;
    int64_t start, count;
    if (srcWraps)
    {
        start = Mod(srcOffset, srcLength);
        count = size < 0 ? srcLength : size;
    }
    else
    {
        start = std::min<int64_t>(std::max(srcOffset, 0), srcLength - 1);
        count = std::min<int64_t>(size < 0 ? srcLength : size, srcLength - start);
    }
    if (count > INT32_MAX) count = INT32_MAX;
    int64_t d;
    bool wrapDest = false;
    // mayGrow alone is not enough. Callers also pass true for an empty buffer, and if that one
    // cannot grow, the size test below returns -1.
    if (mayGrow && Grows())
    {
        d = std::max(destOffset, 0);
        if (d + count > INT32_MAX) return -1;
        if (d + count > m_Size) Resize(int32_t(d + count));
    }
    else
    {
        if (m_Size < 1) return -1;
        if (destWraps)
        {
            d = Mod(destOffset, m_Size);
            wrapDest = d + count > m_Size;
        }
        else
        {
            d = std::max(destOffset, 0);
            if (d >= m_Size) return -1;
            count = std::min<int64_t>(count, m_Size - d);
        }
    }
    const bool wrapSrc = srcWraps && start + count > srcLength;
    if (!wrapSrc && !wrapDest)
    {
        if (count > 0) std::memmove(m_pData + d, src + start, size_t(count));
        RaiseUsed(d + count);
        return int32_t(d + count);
    }
    while (count > 0)
    {
        // The used size is raised after each piece, since the last piece of a wrapped copy ends
        // low in the block and would not show that the end was reached.
        const int64_t piece = std::min({count, int64_t(m_Size) - d, int64_t(srcLength) - start});
        std::memmove(m_pData + d, src + start, size_t(piece));
        RaiseUsed(d + piece);
        count -= piece;
        d = (d + piece) % m_Size;
        start = (start + piece) % srcLength;
    }
    return int32_t(d);
}

void IBuffer::Copy(int32_t srcOffset, int32_t size, IBuffer* dest, int32_t destOffset)
{
    if (!dest) return;
    const int64_t available = int64_t(m_UsedSize) - std::min(srcOffset, m_UsedSize);
    const int64_t n = size < 0 ? available : std::min<int64_t>(size, available);
    if (n == 0) return;
    dest->CopyFromMemory(m_pData, m_Size, srcOffset, size, destOffset, dest->Grows() || dest->Size() == 0,
                         dest->Wraps(), Wraps());
}

// Repeats one encoded value over a region. With a stride, elements start stride bytes apart;
// without one, at multiples of the alignment. Size 10, a two-byte type and stride 4 put elements
// at 0, 4 and 8; bytes 2-3 and 6-7 are gaps, zeroed only if zeroGaps is set.
void IBuffer::Fill(int32_t offset, int32_t size, int32_t type, const RValue* value, int32_t stride,
                   bool zeroGaps)
{
    if (m_Size == 0 || type < 1 || type > 13) return;
    const Encoded e = Encode(type, value, true);
    // An empty text has no element to repeat.
    if (!e.ok || e.n == 0) return;
    int64_t total = size < 0 ? m_Size : size;
    if (Wraps())
        offset = int32_t(Mod(offset, m_Size));
    else
    {
        if (offset < 0 || offset >= m_Size) return;
        total = std::min<int64_t>(total, m_Size - offset);
    }
    if (total <= 0) return;
    const int64_t end = int64_t(offset) + total;
    // An element longer than its stride is cut to the stride, so it cannot run into the next one.
    const int64_t elementLength = stride > 0 ? std::min<int64_t>(e.n, stride) : e.n;

    // Folds positions past m_Size back into the block; a null bytes pointer writes zeros. A store
    // that crosses the end has filled the last byte, so the whole buffer counts as used.
    auto store = [&](int64_t at, const uint8_t* bytes, int64_t n)
    {
        const int64_t first = at % m_Size;
        if (first + n > m_Size) m_UsedSize = m_Size;
        for (int64_t i = 0; i < n; ++i)
            m_pData[(first + i) % m_Size] = bytes ? bytes[i] : 0;
        RaiseUsed(std::min<int64_t>(first + n, m_Size));
    };

    int64_t cur = offset;
    while (cur < end)
    {
        const int64_t remaining = end - cur;
        // A last element that does not fit is left out, not cut: with alignment 1, four-byte
        // values over 10 bytes go to 0 and 4, and the last two bytes are zeroed or left.
        if (elementLength > remaining)
        {
            if (zeroGaps) store(cur, nullptr, remaining);
            break;
        }
        int64_t elementStart = cur;
        // Without a stride, a start off the alignment writes no element yet: with alignment 4 and
        // offset 1, the first one goes to 4.
        const bool atStart = stride > 0 || cur % m_Alignment == 0;
        if (atStart)
        {
            store(cur, e.bytes, elementLength);
            cur += elementLength;
        }
        int64_t next =
            stride > 0 ? elementStart + stride : (cur + m_Alignment - 1) / m_Alignment * m_Alignment;
        next = std::min(next, end);
        if (next > cur)
        {
            if (zeroGaps) store(cur, nullptr, next - cur);
            cur = next;
        }
    }
}

// The whole surface, row by row at the position: rows that do not fit in a
// buffer that cannot grow are dropped.
void IBuffer::GetSurface(int32_t surface)
{
    if (!Surface_Exists(surface)) return;
    DeviceTexture* texture = Texture_GetDeviceTexture(Surface_GetTexture(surface));
    if (!texture) return;
    const int32_t w = Surface_GetWidth(surface), h = Surface_GetHeight(surface);
    // WriteArray takes the length as int32_t, so the row size is formed in 64 bits and tested
    // before it is narrowed.
    const int64_t row = int64_t(w) * Texture_BytesPerPixel(int32_t(texture->format));
    if (w < 1 || h < 1 || row > INT32_MAX) return;
    uint8_t* pixels = Graphics_ReadTexturePixels(texture, 0, 0, w, h);
    if (!pixels) return;
    for (int32_t y = 0; y < h; ++y)
        if (WriteArray(BUFFER_U8, pixels + size_t(y) * size_t(row), int32_t(row)) != BUFFER_OK) break;
    // The pixel block belongs to this function, also when a refused row ended the loop early.
    MemoryManager::Free(pixels);
}

// The bytes from offset cover the whole surface, rows top first; a buffer
// too small for that changes nothing.
void IBuffer::SetSurface(int32_t surface, int32_t offset)
{
    if (!Surface_Exists(surface) || offset < 0) return;
    DeviceTexture* texture = Texture_GetDeviceTexture(Surface_GetTexture(surface));
    if (!texture) return;
    const int32_t w = Surface_GetWidth(surface), h = Surface_GetHeight(surface);
    // Counts the offset in, so the test below covers the last byte read: 4 x 2 pixels of 4 bytes
    // at offset 8 need 40 bytes.
    const int64_t needed = int64_t(w) * h * Texture_BytesPerPixel(int32_t(texture->format)) + offset;
    if (w < 1 || h < 1 || m_Size < needed) return;
    Graphics_WriteTexturePixels(m_pData + offset, texture, 0, 0, w, h);
}

// Compresses used bytes into a new block that the caller owns. Null, with outSize 0, stands for an
// empty region or a zlib error.
uint8_t* IBuffer::Compress(int32_t offset, int32_t size, int32_t* outSize)
{
    if (outSize) *outSize = 0;
    int32_t start = 0, length = 0;
    if (!UsedRegion(offset, size, &start, &length)) return nullptr;
    // The room a stream needs at worst: zlib's own bound covers inputs that do
    // not compress, which a smaller block would refuse.
    const uLong capacity =
        std::max<uLong>(uLong(length) + uLong(length) / 100 + 12, compressBound(uLong(length)));
    uint8_t* block = AllocBlock(capacity, false);
    // Goes in as the room in block and comes back as the length written.
    uLongf produced = capacity;
    if (compress2(block, &produced, m_pData + start, uLong(length), Z_DEFAULT_COMPRESSION) != Z_OK)
    {
        MemoryManager::Free(block);
        return nullptr;
    }
    block = static_cast<uint8_t*>(MemoryManager::Realloc(block, produced ? produced : 1, __FILE__, __LINE__));
    if (outSize) *outSize = int32_t(produced);
    return block;
}

// Inflates the used bytes from the start of the buffer, whatever the position, into a block the
// caller owns. That block may be larger than the result, so outSize gives the valid length.
uint8_t* IBuffer::Decompress(int32_t* outSize)
{
    if (outSize) *outSize = 0;
    if (!m_pData || m_UsedSize < 1) return nullptr;
    z_stream zs{};
    const int init = inflateInit(&zs);
    if (init != Z_OK)
    {
        g_pDebugConsole->Output("inflateInit failed with error:%d\n", init);
        return nullptr;
    }
    // The first block and each later growth are twice the input, but at least 8192: 1000 bytes
    // give steps of 8192, 10000 give 20000.
    const int64_t step = 2 * int64_t(m_UsedSize) <= 8192 ? 8192 : 2 * int64_t(m_UsedSize);
    int64_t capacity = std::min<int64_t>(step, g_DecompressLimit);
    uint8_t* out = AllocBlock(uint64_t(capacity), false);
    zs.next_in = m_pData;
    zs.avail_in = uInt(m_UsedSize);
    zs.next_out = out;
    zs.avail_out = uInt(capacity);
    for (;;)
    {
        const int r = inflate(&zs, Z_NO_FLUSH);
        if (r == Z_STREAM_END) break;
        if (r != Z_OK)
        {
            g_pDebugConsole->Output("inflate failed with error:%d %s\n", r, zs.msg ? zs.msg : "");
            inflateEnd(&zs);
            MemoryManager::Free(out);
            return nullptr;
        }
        // Full output is tested before exhausted input, because inflate may have taken in all its
        // input and still hold bytes it had no room to write.
        if (zs.avail_out == 0)
        {
            // The output is capped: a small stream may not inflate without end.
            if (capacity >= g_DecompressLimit)
            {
                g_pDebugConsole->Output("inflate failed with error:%d %s\n", Z_BUF_ERROR,
                                        "output larger than the decompression limit");
                inflateEnd(&zs);
                MemoryManager::Free(out);
                return nullptr;
            }
            const int64_t grown = std::min<int64_t>(capacity + step, g_DecompressLimit);
            out = static_cast<uint8_t*>(MemoryManager::Realloc(out, uint64_t(grown), __FILE__, __LINE__));
            // Realloc may move the block, so the output pointer is set anew, just behind the
            // capacity bytes already filled.
            zs.next_out = out + capacity;
            zs.avail_out = uInt(grown - capacity);
            capacity = grown;
        }
        else if (zs.avail_in == 0)
        {
            // The input ended before the stream did.
            g_pDebugConsole->Output("inflate failed with error:%d %s\n", Z_BUF_ERROR, zs.msg ? zs.msg : "");
            inflateEnd(&zs);
            MemoryManager::Free(out);
            return nullptr;
        }
    }
    if (outSize) *outSize = int32_t(zs.total_out);
    inflateEnd(&zs);
    return out;
}
