#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// WebSocket frames (RFC 6455): encoding and decoding of one frame.
struct WebSocketFrame
{
    bool fin = false;
    int opcode = 0;
    std::vector<uint8_t> payload; // unmasked
    uint64_t payloadLength = 0;   // the header's length, also when the payload is refused
};

enum class WebSocketDecode
{
    Frame,
    NeedMore,
    Bad,
    TooLong // a data frame over the cap: *consumed covers its header, the payload follows unread
};

// Frame payloads larger than this are refused, so a peer's length field cannot make us allocate at will.
constexpr uint64_t kWebSocketMaxPayload = 64u * 1024u * 1024u;

// Decodes the frame at the start of bytes; on Frame, *consumed is its length.
WebSocketDecode WebSocket_DecodeFrame(const uint8_t* bytes, size_t size, WebSocketFrame* out,
                                      size_t* consumed);
// One final frame; masked with the given key when mask is non-null (clients mask, servers do not).
std::vector<uint8_t> WebSocket_EncodeFrame(int opcode, const uint8_t* payload, size_t size,
                                           const uint8_t* mask);
