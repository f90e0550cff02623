#pragma once
#include "Files/Base/RValue.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The debugger's requests and replies. A request is {magic 0xBE11C0DE, 44,
// size word, command, parameter, ...}; a reply is {magic, total length,
// command, data}. Everything the peer names (instances, structures, buffers,
// surfaces, objects, arrays, code addresses) is looked up and checked, and
// every count it sends is held to what its request can actually carry.

class IBuffer;
class CInstance;

constexpr uint32_t kDebugMagic = 0xBE11C0DEu;
// The largest image a reply carries (width x height x 4 bytes).
constexpr uint32_t kDebugMaxImageBytes = 64u << 20;

// Handles one request and sends its reply (when the command has one).
void ProcessDebugPacket(const uint8_t* request, size_t length);
// Builds the reply to a request without sending it: the bytes a connected
// debugger would receive (empty for commands that answer nothing).
std::string Debug_BuildReply(const uint8_t* request, size_t length);

// The encodings (little-endian, through the buffer's writes).
void Debug_WriteString(IBuffer* b, const char* text);
void Debug_WriteValue(const RValue* value, IBuffer* b);
// Paged header: returns the element count; *start becomes 0 when negative.
int32_t Debug_WriteRangeHeader(IBuffer* b, int32_t size, int32_t* start);
void Debug_WriteInstance(IBuffer* b, CInstance* instance);
