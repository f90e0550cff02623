#include "Files/Base/Support.h"

#include <cstdlib>
#include <cstring>

namespace
{
inline uint32_t Rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
} // namespace

uint32_t Hash_Murmur3(const void* data, uint32_t length, uint32_t seed)
{
    constexpr uint32_t c1 = 0xCC9E2D51u;
    constexpr uint32_t c2 = 0x1B873593u;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint32_t blocks = length / 4;
    uint32_t h = seed;

    for (uint32_t i = 0; i < blocks; ++i)
    {
        uint32_t k;
        std::memcpy(&k, bytes + i * 4, 4); // unaligned-safe; the engine runs little-endian
        k *= c1;
        k = Rotl32(k, 15);
        k *= c2;
        h ^= k;
        h = Rotl32(h, 13);
        h = h * 5 + 0xE6546B64u;
    }

    const uint8_t* tail = bytes + blocks * 4;
    uint32_t k = 0;
    switch (length & 3)
    {
    case 3:
        k ^= uint32_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= uint32_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = Rotl32(k, 15);
        k *= c2;
        h ^= k;
    }

    h ^= length;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
}

uint32_t Math_NextPowerOfTwo(uint32_t v)
{
    // 0 wraps to 0xFFFFFFFF and back to 0; above 2^31 everything ors up to the top and wraps to 0.
    --v;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

std::string IO_ExtractFilePath(std::string_view path, bool keepSeparator)
{
    // Both separators are ASCII, so a byte search is safe inside UTF-8 text.
    size_t at = path.find_last_of("\\/");
    if (at == std::string_view::npos)
        return {};
    size_t length = at + (keepSeparator ? 1 : 0);
    if (length < 1)
        return {};
    return std::string(path.substr(0, length));
}

std::optional<std::string> Platform_GetEnvironmentVariable(const char* name)
{
    if (!name || !*name)
        return std::nullopt;
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}
