/*
 * Turns raw bytes into one WebSocket frame and back, keeping no state between calls. Decoding
 * walks the header in order and checks that enough bytes are present before each read, so a short
 * buffer gives NeedMore and the caller tries again from the same frame start with more data.
 * *consumed is written only for Frame and TooLong. Encoding picks the shortest length form that
 * fits.
 */
#include "Files/Networking/WebSocketFrame.h"

#include "Files/IO/DataReader.h"

WebSocketDecode WebSocket_DecodeFrame(const uint8_t* bytes, size_t size, WebSocketFrame* out,
                                      size_t* consumed)
{
    DataReader r(bytes, size);
    if (!r.Has(0, 2)) return WebSocketDecode::NeedMore;
    const uint8_t b0 = r.U8(0), b1 = r.U8(1);
    // Reserved bits without a negotiated extension are a protocol error.
    if (b0 & 0x70) return WebSocketDecode::Bad;
    const int opcode = b0 & 0x0F;
    const bool masked = (b1 & 0x80) != 0;
    uint64_t length = b1 & 0x7F;
    size_t pos = 2;
    // Values up to 125 are the length itself; 126 and 127 announce a 2-byte or 8-byte big-endian
    // length. After 126, the bytes 0x01 0x2C give 1 * 256 + 44 = 300.
    if (length == 126)
    {
        if (!r.Has(pos, 2)) return WebSocketDecode::NeedMore;
        length = uint64_t(r.U8(pos)) << 8 | r.U8(pos + 1);
        pos += 2;
    }
    else if (length == 127)
    {
        if (!r.Has(pos, 8)) return WebSocketDecode::NeedMore;
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = length << 8 | r.U8(pos + size_t(i));
        pos += 8;
    }
    // Control frames are short and never fragmented.
    if (opcode >= 8 && (length > 125 || !(b0 & 0x80))) return WebSocketDecode::Bad;
    uint8_t key[4] = {0, 0, 0, 0};
    if (masked)
    {
        if (!r.Has(pos, 4)) return WebSocketDecode::NeedMore;
        for (int i = 0; i < 4; ++i)
            key[i] = r.U8(pos + size_t(i));
        pos += 4;
    }
    out->fin = (b0 & 0x80) != 0;
    out->opcode = opcode;
    out->payloadLength = length;
    // Tested before the payload is awaited and before the cast to size_t, so an oversized length
    // is neither answered with NeedMore nor cut short where size_t has 32 bits.
    if (length > kWebSocketMaxPayload)
    {
        // The reader may skip the payload to stay in step with the stream.
        out->payload.clear();
        *consumed = pos;
        return WebSocketDecode::TooLong;
    }
    if (!r.Has(pos, size_t(length))) return WebSocketDecode::NeedMore;
    out->payload.assign(bytes + pos, bytes + pos + length);
    if (masked)
        for (size_t i = 0; i < out->payload.size(); ++i)
            out->payload[i] ^= key[i & 3];
    *consumed = pos + size_t(length);
    return WebSocketDecode::Frame;
}

std::vector<uint8_t> WebSocket_EncodeFrame(int opcode, const uint8_t* payload, size_t size,
                                           const uint8_t* mask)
{
    std::vector<uint8_t> out;
    // The longest header is 14 bytes: 2 fixed, 8 of length and 4 of key.
    out.reserve(size + 14);
    out.push_back(uint8_t(0x80 | (opcode & 0x0F)));
    const uint8_t maskBit = mask ? 0x80 : 0;
    if (size < 126)
    {
        out.push_back(uint8_t(maskBit | size));
    }
    else if (size <= 0xFFFF)
    {
        out.push_back(uint8_t(maskBit | 126));
        out.push_back(uint8_t(size >> 8));
        out.push_back(uint8_t(size));
    }
    else
    {
        out.push_back(uint8_t(maskBit | 127));
        for (int i = 7; i >= 0; --i)
            out.push_back(uint8_t(uint64_t(size) >> (8 * i)));
    }
    if (mask) out.insert(out.end(), mask, mask + 4);
    for (size_t i = 0; i < size; ++i)
        out.push_back(mask ? uint8_t(payload[i] ^ mask[i & 3]) : payload[i]);
    return out;
}
