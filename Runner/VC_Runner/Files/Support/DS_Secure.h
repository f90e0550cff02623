#pragma once
// ds_map_secure files and buffers: a map with everything it owns, as JSON in
// Base64 behind a check string built from the device identifier, so that the
// data loads back only on the device that wrote it. This binds data to a
// device and detects changes to its check string; it does not hide the data
// (Base64 is no encryption) nor stop someone who rebuilds the check string.
#include "Files/Base/RValue.h"

#include <cstdint>

// What the loads return when the file or buffer is missing or the check fails.
constexpr int32_t DS_SECURE_REFUSED = INT32_MIN;

void DS_SecureSave(int32_t mapIndex, const char* fileName);
// The buffer write's result code.
double DS_SecureSaveBuffer(int32_t mapIndex, int32_t bufferIndex);
// A new map's index; -1 when the data is not valid JSON; DS_SECURE_REFUSED.
int32_t DS_SecureLoad(const char* fileName);
int32_t DS_SecureLoadBuffer(int32_t bufferIndex);
