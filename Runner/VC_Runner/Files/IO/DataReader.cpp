/*
 * Reads numbers, strings, sub-records and lists out of a byte buffer it does not own. Fixed-width
 * reads go through Bytes, which checks the range and marks failure, while String and Record check
 * against the whole file instead of the window.
 */
#include "Files/IO/DataReader.h"

#include <cstring>

DataReader::DataReader(const uint8_t* file, size_t fileSize)
    : m_file(file), m_fileSize(file ? fileSize : 0), m_window(file), m_size(file ? fileSize : 0), m_failed(!file)
{
}

DataReader::DataReader(const uint8_t* file, size_t fileSize, const uint8_t* window, size_t windowSize)
    : m_file(file), m_fileSize(file ? fileSize : 0)
{
    // Compare as integers: the window may be any pointer a caller was given.
    uintptr_t f = uintptr_t(file), w = uintptr_t(window);
    // Written with subtractions so that no sum can overflow. In a 100-byte file, a window at 90 of
    // 20 bytes fails, as only 10 remain.
    if (file && window && w >= f && w - f <= fileSize && windowSize <= fileSize - (w - f))
    {
        m_window = window;
        m_size = windowSize;
    }
    else
        m_failed = true;
}

const uint8_t* DataReader::Bytes(size_t pos, size_t len)
{
    if (!Has(pos, len))
    {
        m_failed = true;
        return nullptr;
    }
    return m_window + pos;
}

uint8_t DataReader::U8(size_t pos)
{
    const uint8_t* p = Bytes(pos, 1);
    return p ? *p : 0;
}

uint16_t DataReader::U16(size_t pos)
{
    const uint8_t* p = Bytes(pos, 2);
    return p ? LoadU16(p) : 0;
}

uint32_t DataReader::U32(size_t pos)
{
    const uint8_t* p = Bytes(pos, 4);
    return p ? LoadU32(p) : 0;
}

uint64_t DataReader::U64(size_t pos)
{
    const uint8_t* p = Bytes(pos, 8);
    // The low word comes first; the high one is widened before the shift so its bits survive.
    return p ? uint64_t(LoadU32(p)) | uint64_t(LoadU32(p + 4)) << 32 : 0;
}

float DataReader::F32(size_t pos)
{
    uint32_t bits = U32(pos);
    float v;
    // Copies the bit pattern without an aliasing cast; a failed read gives 0.0.
    std::memcpy(&v, &bits, 4);
    return v;
}

double DataReader::F64(size_t pos)
{
    uint64_t bits = U64(pos);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

uint32_t DataReader::Count(size_t pos)
{
    int32_t n = I32(pos);
    if (n < 0)
    {
        m_failed = true;
        return 0;
    }
    return uint32_t(n);
}

const char* DataReader::String(uint32_t fileOffset)
{
    if (fileOffset == 0)
        return nullptr;
    // The search for the 0 byte stops at the end of the file, not of the window.
    if (fileOffset >= m_fileSize || !std::memchr(m_file + fileOffset, 0, m_fileSize - fileOffset))
    {
        m_failed = true;
        return nullptr;
    }
    return reinterpret_cast<const char*>(m_file + fileOffset);
}

DataReader DataReader::Record(uint32_t fileOffset, size_t len)
{
    if (!FileHas(fileOffset, len))
    {
        m_failed = true;
        DataReader bad;
        bad.m_failed = true;
        return bad;
    }
    // The new reader starts without failure and keeps its own flag, so later failures in it do not
    // reach this one.
    return DataReader(m_file, m_fileSize, m_file + fileOffset, len);
}

DataReader::List DataReader::CountedList(size_t pos)
{
    List list;
    uint32_t n = Count(pos);
    // Also taken when the reader had failed earlier, whatever the count.
    if (!ok())
        return list;
    // A count of 3 at position 8 needs bytes 12 to 23.
    if (!Has(pos + 4, size_t(n) * 4))
    {
        m_failed = true;
        return list;
    }
    list.count = n;
    list.table = m_window + pos + 4;
    return list;
}

uint32_t DataReader::List::operator[](uint32_t i) const
{
    // An index past the end gives 0 without marking the reader failed.
    return i < count ? LoadU32(table + size_t(i) * 4) : 0;
}
