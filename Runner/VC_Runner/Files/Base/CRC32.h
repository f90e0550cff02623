#pragma once
#include <cstdint>

// The engine's CRC-32: the reflected polynomial 0xEDB88320, register started at
// 0xFFFFFFFF and no final inversion, so results are the bitwise complement of
// the usual CRC-32 ("abc" gives 0xCADBBE3D). Buffer checksums, data-structure
// key hashes, array set hashes and network packet checks depend on these exact
// values.

// Kept for the start-up sequence: the table is built at compile time, so there
// is nothing left to do and no thread can see it half-built.
void CRC32_InitTable();

// 0xFFFFFFFF for a length below 1 or null bytes.
uint32_t CRC32_Buffer(const void* bytes, int length);

// Over the bytes before the terminator; 0xFFFFFFFF for a null or empty text.
uint32_t CRC32_String(const char* text);
