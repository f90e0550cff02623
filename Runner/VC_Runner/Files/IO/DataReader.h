#pragma once
#include <cstddef>
#include <cstdint>

// The one bounds-checked reader of loaded files (the game data file, the
// debug-information file, saves, packets). A reader sees a window of bytes
// (positions count from the window's first byte) inside a whole file (for the
// absolute offsets that records use to point at each other). A read outside
// the window, a string without its 0 byte or a count that does not fit marks
// the reader failed and returns 0 or null; the failure is sticky, so a loader
// reads its fields and checks ok() once.
class DataReader
{
public:
    DataReader() = default;
    // The window is the whole file.
    DataReader(const uint8_t* file, size_t fileSize);
    // A window inside the file; a window that does not lie inside it fails.
    DataReader(const uint8_t* file, size_t fileSize, const uint8_t* window, size_t windowSize);

    bool ok() const { return !m_failed; }
    void Fail() { m_failed = true; }

    const uint8_t* File() const { return m_file; }
    size_t FileSize() const { return m_fileSize; }
    const uint8_t* Window() const { return m_window; }
    size_t Size() const { return m_size; }
    // Absolute file offset of a window position.
    size_t FileOffset(size_t pos) const { return size_t(m_window - m_file) + pos; }

    // True when [pos, pos + len) lies in the window; never marks failure.
    bool Has(size_t pos, size_t len) const { return pos <= m_size && len <= m_size - pos; }

    uint8_t U8(size_t pos);
    uint16_t U16(size_t pos);
    int16_t I16(size_t pos) { return int16_t(U16(pos)); }
    uint32_t U32(size_t pos);
    int32_t I32(size_t pos) { return int32_t(U32(pos)); }
    uint64_t U64(size_t pos);
    float F32(size_t pos);
    double F64(size_t pos);
    // A count stored as i32: negative fails.
    uint32_t Count(size_t pos);
    // Pointer to len bytes of the window, or null.
    const uint8_t* Bytes(size_t pos, size_t len);

    // Absolute references (offsets from the first byte of the file).
    // The 0-terminated string at that offset; null for offset 0, null and
    // failure for an offset outside the file or a string that runs off its end.
    const char* String(uint32_t fileOffset);
    // A reader whose window is [fileOffset, fileOffset + len) of the file; on
    // a bad range both readers fail.
    DataReader Record(uint32_t fileOffset, size_t len);
    // True when [fileOffset, fileOffset + len) lies in the file.
    bool FileHas(size_t fileOffset, size_t len) const
    {
        return fileOffset <= m_fileSize && len <= m_fileSize - fileOffset;
    }

    // A counted list at pos: u32 count, then count u32 entries. A count that
    // is negative as i32 or whose table runs past the window fails and gives
    // an empty list.
    struct List
    {
        uint32_t count = 0;
        const uint8_t* table = nullptr;
        uint32_t operator[](uint32_t i) const;
    };
    List CountedList(size_t pos);

    // Unaligned little-endian loads for data already bounds-checked.
    static uint16_t LoadU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
    static uint32_t LoadU32(const uint8_t* p)
    {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    static void StoreU32(uint8_t* p, uint32_t v)
    {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
        p[3] = uint8_t(v >> 24);
    }

private:
    const uint8_t* m_file = nullptr;
    size_t m_fileSize = 0;
    const uint8_t* m_window = nullptr;
    size_t m_size = 0;
    bool m_failed = false;
};
