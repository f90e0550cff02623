#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// Small platform-support routines shared across the engine.

// MurmurHash3, x86 32-bit variant. The engine's string hash maps use it with
// seed 0; inline because every string-keyed lookup starts with it.
inline uint32_t Hash_Murmur3(const void* data, uint32_t length, uint32_t seed)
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
        k = std::rotl(k, 15);
        k *= c2;
        h ^= k;
        h = std::rotl(h, 13);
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
        k = std::rotl(k, 15);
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

// Smallest power of two not below v; 0 for 0 and for values above 2^31.
uint32_t Math_NextPowerOfTwo(uint32_t v);

// The path up to its last backslash or slash, the separator included when asked;
// empty when there is no separator or nothing would be left.
std::string IO_ExtractFilePath(std::string_view path, bool keepSeparator);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> Platform_GetEnvironmentVariable(const char* name);

// Vertex data never needs converting on this platform, so the vertex-buffer and
// buffer-copy built-ins skip their conversion pass.
inline bool Platform_NeedsVertexConversion()
{
    return false;
}
