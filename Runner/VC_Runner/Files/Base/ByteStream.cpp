/*
 * Implements a byte stream in memory with one cursor shared by reads and writes, and a zlib
 * decompressor that reads from one such stream and fills another. A stream either owns its buffer
 * or views memory of the caller; Reserve turns a view into an owned copy before the first write.
 * Numbers are stored low byte first. The typed reads return zero or null when data runs out and
 * set m_readFailed, so a caller can check once after several reads.
 */
#include "Files/Base/ByteStream.h"

#include "Files/Base/Console.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <zlib.h>

CByteStream::CByteStream(int32_t initialSize)
{
    if (initialSize > 0)
    {
        m_buffer = new uint8_t[size_t(initialSize)]();
        m_size = initialSize;
    }
}

// The caller must keep the data alive while the stream is a view. Casting const away is acceptable
// because Write calls Reserve first, which copies a view, so the caller's bytes are not modified.
// Null data or a size below 1 gives an empty stream.
CByteStream::CByteStream(const uint8_t* data, int64_t size)
    : m_mode(kView), m_size(data && size > 0 ? size : 0), m_buffer(const_cast<uint8_t*>(data))
{
}

CByteStream::~CByteStream()
{
    if (m_mode == kOwned) delete[] m_buffer;
}

// Origins 0, 1 and 2 count from the start, the cursor and the end; other values just report the
// cursor. In a 10-byte stream, Seek(5, 2) stops at 10 and Seek(-20, 2) at 0.
int32_t CByteStream::Seek(int32_t offset, int32_t origin)
{
    int64_t base;
    switch (origin)
    {
    case 0:
        base = 0;
        break;
    case 1:
        base = m_position;
        break;
    case 2:
        base = m_size;
        break;
    default:
        return int32_t(m_position);
    }
    // Kept inside the buffer so that no later read or write starts outside it.
    m_position = std::clamp<int64_t>(base + offset, 0, m_size);
    return int32_t(m_position);
}

// Checks without advancing on success; the caller moves the cursor itself. With 2 bytes left,
// ReadInteger returns 0 and the cursor lands at the end.
bool CByteStream::Available(int64_t n)
{
    if (m_position >= m_size)
    {
        m_readFailed = true;
        return false;
    }
    if (m_size - m_position < n)
    {
        // Cut short: consume the rest so that what follows is not misread.
        m_readFailed = true;
        m_position = m_size;
        return false;
    }
    return true;
}

// Unlike the typed reads, this hands over whatever is left and does not set m_readFailed, so the
// returned count is the only sign of a short read.
int32_t CByteStream::Read(void* destination, int32_t count)
{
    if (!destination || count < 1 || m_position >= m_size) return 0;
    int64_t n = std::min<int64_t>(count, m_size - m_position);
    std::memcpy(destination, m_buffer + m_position, size_t(n));
    m_position += n;
    return int32_t(n);
}

int32_t CByteStream::ReadInteger()
{
    if (!Available(4)) return 0;
    const uint8_t* b = m_buffer + m_position;
    m_position += 4;
    // Each byte is widened to unsigned first, as shifting a high byte by 24 in a signed int could
    // overflow. Bytes 1, 2, 0, 0 give 513.
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

int64_t CByteStream::ReadInt64()
{
    if (!Available(8)) return 0;
    const uint8_t* b = m_buffer + m_position;
    m_position += 8;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | b[i];
    return int64_t(v);
}

double CByteStream::ReadReal()
{
    int64_t bits = ReadInt64();
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

// Returns null both for a stored length of 0 and for a missing length word; only the latter sets
// m_readFailed.
std::unique_ptr<char[]> CByteStream::ReadString()
{
    if (!Available(4)) return nullptr;
    // Taken as unsigned, so a stored -1 becomes a huge length that is cut to the bytes present.
    uint32_t n = uint32_t(ReadInteger());
    if (n == 0) return nullptr;
    // A damaged length must not make us allocate what is not there: the text
    // holds the bytes present, which is all a longer buffer would have held.
    int64_t remaining = m_size - m_position;
    int64_t copy = std::min<int64_t>(n, remaining);
    if (copy < int64_t(n)) m_readFailed = true;
    std::unique_ptr<char[]> text(new char[size_t(copy) + 1]());
    if (copy > 0) std::memcpy(text.get(), m_buffer + m_position, size_t(copy));
    m_position += copy;
    return text;
}

bool CByteStream::Reserve(int64_t needed)
{
    // A view is copied even when it has enough room, because its memory belongs to someone else.
    if (m_mode == kOwned && m_size - m_position >= needed) return true;
    int64_t newSize = m_size;
    // Doubling keeps repeated small writes cheap. A full 16384-byte buffer that needs 100 more
    // grows to 32768. m_size is capacity and readable length in one, so the zeros past the written
    // data can be read too.
    if (m_size - m_position < needed) newSize = std::max(2 * m_size, m_position + needed);
    // On failure nothing has changed yet, and the old buffer stays usable.
    uint8_t* grown = new (std::nothrow) uint8_t[size_t(newSize)]();
    if (!grown) return false;
    if (m_buffer && m_size > 0) std::memcpy(grown, m_buffer, size_t(m_size));
    if (m_mode == kOwned) delete[] m_buffer;
    m_buffer = grown;
    m_size = newSize;
    m_mode = kOwned;
    return true;
}

// All or nothing: returns count, or 0 with the cursor unmoved.
int32_t CByteStream::Write(const void* source, int32_t count)
{
    if (!source || count < 1) return 0;
    if (!Reserve(count)) return 0;
    std::memcpy(m_buffer + m_position, source, size_t(count));
    m_position += count;
    return count;
}

void CByteStream::WriteInteger(int32_t value)
{
    uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(uint32_t(value) >> (8 * i));
    Write(b, 4);
}

void CByteStream::WriteInt64(int64_t value)
{
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = uint8_t(uint64_t(value) >> (8 * i));
    Write(b, 8);
}

void CByteStream::WriteReal(double value)
{
    int64_t bits;
    std::memcpy(&bits, &value, 8);
    WriteInt64(bits);
}

// The terminator is not stored. Null and empty text both write length 0, which ReadString returns
// as null.
void CByteStream::WriteString(const char* text)
{
    size_t length = text ? std::strlen(text) : 0;
    WriteInteger(int32_t(length));
    if (length) Write(text, int32_t(length));
}

namespace
{
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
} // namespace

// Null or empty text leaves the stream alone, while text without a valid first pair empties it.
void CByteStream::FromHexString(const char* text)
{
    if (!text || !*text) return;
    size_t pairs = 0;
    // The second digit is looked at only if the first is valid, so the scan cannot pass the
    // terminator. "A1F" gives the single byte A1.
    while (HexDigit(text[2 * pairs]) >= 0 && HexDigit(text[2 * pairs + 1]) >= 0)
        ++pairs;
    uint8_t* bytes = pairs ? new uint8_t[pairs] : nullptr;
    for (size_t i = 0; i < pairs; ++i)
        bytes[i] = uint8_t(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
    // The old buffer goes only after decoding, so a failed allocation above leaves the stream as
    // it was.
    if (m_mode == kOwned) delete[] m_buffer;
    m_buffer = bytes;
    m_mode = kOwned;
    m_size = int64_t(pairs);
    m_position = 0;
    m_readFailed = false;
}

std::unique_ptr<char[]> CByteStream::ToHexString() const
{
    // Converts the bytes before the cursor, not the whole buffer. Right after FromHexString the
    // cursor is 0, so the result is null until it is moved.
    if (m_position < 1) return nullptr;
    static const char digits[] = "0123456789ABCDEF";
    std::unique_ptr<char[]> text(new char[size_t(2 * m_position + 1)]);
    for (int64_t i = 0; i < m_position; ++i)
    {
        text[2 * i] = digits[m_buffer[i] >> 4];
        text[2 * i + 1] = digits[m_buffer[i] & 15];
    }
    text[2 * m_position] = 0;
    return text;
}

namespace
{
// zlib's memory requests go through the engine's allocator.
voidpf ZAlloc(voidpf, uInt items, uInt size)
{
    // Must return null instead of throwing: zlib is C code and reports null as Z_MEM_ERROR.
    return ::operator new(size_t(items) * size, std::nothrow);
}
void ZFree(voidpf, voidpf address)
{
    ::operator delete(address);
}

constexpr int kZChunk = 16384;
} // namespace

// A nonzero length word selects that many bytes after it. With length 0, or the cursor already at
// the end, the whole buffer from byte 0 is the input. Returns null on failure, though the source
// cursor may have moved.
std::unique_ptr<CByteStream> ZDecompressStream(CByteStream* source)
{
    if (!source) return nullptr;
    const uint8_t* data = source->GetBuffer();
    const int64_t size = source->GetSize();
    const int64_t start = source->GetPosition();

    // The length word, when there is one, must be whole, and the data it
    // announces must be there.
    int32_t length = 0;
    if (start < size)
    {
        if (size - start < 4)
        {
            g_pDebugConsole->Output("ZDecompressStream: length word cut short\n");
            return nullptr;
        }
        length = source->ReadInteger();
    }
    g_pDebugConsole->Output("ZDecompressStream %d\n", length);

    const uint8_t* in;
    int64_t inLength;
    if (length != 0)
    {
        int64_t remaining = size - source->GetPosition();
        if (length < 0 || length > remaining)
        {
            g_pDebugConsole->Output("ZDecompressStream: length %d exceeds the %lld bytes present\n", length,
                                    static_cast<long long>(remaining));
            return nullptr;
        }
        in = data + source->GetPosition();
        inLength = length;
        // Steps over the compressed bytes before inflating, so the source stands at the next item
        // even if inflating fails.
        source->Seek(length, 1);
    }
    else
    {
        in = data;
        inLength = size;
        source->Seek(0, 2);
    }

    z_stream z{};
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    if (inflateInit(&z) != Z_OK) return nullptr;

    auto out = std::make_unique<CByteStream>(0);
    uint8_t piece[kZChunk];
    int64_t fed = 0;
    int status = Z_OK;
    bool ok = false;
    while (status != Z_STREAM_END)
    {
        // Input is refilled only once zlib has used up the last piece: 40000 bytes go in as 16384,
        // 16384 and 7232.
        if (z.avail_in == 0)
        {
            if (fed >= inLength) break; // the input ended before the end of the stream
            int64_t n = std::min<int64_t>(kZChunk, inLength - fed);
            z.next_in = const_cast<Bytef*>(in + fed);
            z.avail_in = uInt(n);
            fed += n;
        }
        z.next_out = piece;
        z.avail_out = kZChunk;
        status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR ||
            status == Z_STREAM_ERROR)
            break;
        int32_t produced = kZChunk - int32_t(z.avail_out);
        if (produced > 0 && out->Write(piece, produced) != produced) break; // out of memory
        // Only the end marker of the zlib stream counts as success, so cut-off input yields null,
        // not partial data.
        if (status == Z_STREAM_END) ok = true;
    }
    // Every way out of the loop leads here, which releases zlib's state on errors as well.
    inflateEnd(&z);
    if (!ok) return nullptr;
    g_pDebugConsole->Output("Done ZDecompressStream\n");
    out->Seek(0, 0);
    return out;
}
