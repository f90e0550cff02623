/*
 * Checksums go byte by byte through one 256-entry table that the compiler fills.
 */
#include "Files/Base/CRC32.h"

#include <array>

namespace
{
constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        // Eight shifts turn a byte into its effect on the register: 128 is shifted down to 1 by
        // the first seven, and the eighth folds in the polynomial, so entry 128 is 0xEDB88320.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> g_crcTable = MakeTable();
// Two known entries stop the build if the table's generation is ever changed.
static_assert(g_crcTable[1] == 0x77073096u && g_crcTable[255] == 0x2D02EF8Du);
} // namespace

void CRC32_InitTable() {}

uint32_t CRC32_Buffer(const void* bytes, int length)
{
    uint32_t crc = 0xFFFFFFFFu;
    if (!bytes || length < 1)
        return crc;
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (int i = 0; i < length; ++i)
        crc = (crc >> 8) ^ g_crcTable[(crc ^ p[i]) & 0xFF];
    return crc;
}

uint32_t CRC32_String(const char* text)
{
    uint32_t crc = 0xFFFFFFFFu;
    if (!text)
        return crc;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
        crc = (crc >> 8) ^ g_crcTable[(crc ^ *p) & 0xFF];
    return crc;
}
