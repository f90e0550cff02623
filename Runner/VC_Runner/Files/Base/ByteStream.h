#pragma once
// CByteStream: a growable in-memory byte buffer with one read/write position.
// Values are little-endian: integers of 4 bytes, 64-bit integers and reals of
// 8, strings as a 4-byte length followed by the bytes (no terminator). The ds_*
// serialisers turn a stream into upper-case hexadecimal text and back.
//
// Reads never go past the data: a read at the end yields 0 (or copies nothing)
// and leaves the position; a value cut short by the end of the data yields 0
// (or the bytes that are there, for strings) and moves to the end. Either way
// ReadFailed() reports it until the contents are replaced.

#include <cstdint>
#include <memory>

class CByteStream
{
  public:
    enum Mode : int32_t
    {
        kOwned = 0, // the stream frees its buffer
        kView = 1,  // the bytes belong to someone else; a write first takes a private copy
    };

    explicit CByteStream(int32_t initialSize = 0);
    // A read view over bytes that stay owned by the caller.
    CByteStream(const uint8_t* data, int64_t size);
    ~CByteStream();
    CByteStream(const CByteStream&) = delete;
    CByteStream& operator=(const CByteStream&) = delete;

    int32_t GetSize() const { return int32_t(m_size); }
    int64_t GetPosition() const { return m_position; }
    const uint8_t* GetBuffer() const { return m_buffer; }
    Mode GetMode() const { return m_mode; }
    bool ReadFailed() const { return m_readFailed; }

    // origin 0 start, 1 current, 2 end; the result stays within [0, size].
    // Other origins leave the position. Returns the new position.
    int32_t Seek(int32_t offset, int32_t origin);

    // Copies up to count bytes; returns how many were copied.
    int32_t Read(void* destination, int32_t count);
    int32_t ReadInteger();
    int64_t ReadInt64();
    double ReadReal();
    // A new zero-terminated text, or null for length 0 (or nothing left).
    std::unique_ptr<char[]> ReadString();

    // Returns count, or 0 for a null source, count < 1 or a failed growth.
    int32_t Write(const void* source, int32_t count);
    void WriteInteger(int32_t value);
    void WriteInt64(int64_t value);
    void WriteReal(double value);
    void WriteString(const char* text); // null writes length 0

    // Replaces the contents with the bytes of the leading run of hex digit pairs
    // (either case); an empty text leaves the stream as it is.
    void FromHexString(const char* text);
    // Upper-case hex of the bytes before the position; null when there are none.
    std::unique_ptr<char[]> ToHexString() const;

  private:
    bool Reserve(int64_t needed);
    // True when n more bytes are there; otherwise marks the read failed.
    bool Available(int64_t n);

    Mode m_mode = kOwned;
    int64_t m_size = 0;
    int64_t m_position = 0;
    uint8_t* m_buffer = nullptr;
    bool m_readFailed = false;
};

// Inflates the zlib data at the source position: a 4-byte length L followed by
// L compressed bytes, or, when L is 0, the whole source from its first byte.
// Returns a new stream positioned at 0, or null for corrupt, truncated or
// over-long data (an L beyond the bytes present is refused).
std::unique_ptr<CByteStream> ZDecompressStream(CByteStream* source);
