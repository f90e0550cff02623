#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small platform-support routines shared across the engine.

// MurmurHash3, x86 32-bit variant. The engine's string hash maps use it with seed 0.
uint32_t Hash_Murmur3(const void* data, uint32_t length, uint32_t seed);

// Smallest power of two not below v; 0 for 0 and for values above 2^31.
uint32_t Math_NextPowerOfTwo(uint32_t v);

// The path up to its last backslash or slash, the separator included when asked;
// empty when there is no separator or nothing would be left.
std::string IO_ExtractFilePath(std::string_view path, bool keepSeparator);

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> Platform_GetEnvironmentVariable(const char* name);

// Vertex data never needs converting on this platform, so the vertex-buffer and
// buffer-copy built-ins skip their conversion pass.
inline bool Platform_NeedsVertexConversion() { return false; }
