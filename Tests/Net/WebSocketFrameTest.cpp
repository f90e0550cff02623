#include "Files/Networking/Socket.h"
#include "Files/Networking/WebSocketFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Encoding and decoding single WebSocket frames.
namespace
{
using Bytes = std::vector<uint8_t>;

TEST(WebSocketFrame, RoundTripsEveryLengthForm)
{
    const uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
    for (size_t size : {size_t(0), size_t(5), size_t(125), size_t(126), size_t(65535), size_t(65536)})
    {
        for (const uint8_t* mask : {static_cast<const uint8_t*>(nullptr), key})
        {
            SCOPED_TRACE(testing::Message() << size << (mask ? " masked" : " plain"));
            Bytes payload(size);
            for (size_t i = 0; i < size; ++i)
                payload[i] = uint8_t(i * 7);
            Bytes frame = WebSocket_EncodeFrame(2, payload.data(), size, mask);
            WebSocketFrame f;
            size_t used = 0;
            // Every proper prefix needs more.
            for (size_t cut : {size_t(0), size_t(1), frame.size() / 2, frame.size() - 1})
            {
                EXPECT_EQ(WebSocket_DecodeFrame(frame.data(), cut, &f, &used), WebSocketDecode::NeedMore);
            }
            ASSERT_EQ(WebSocket_DecodeFrame(frame.data(), frame.size(), &f, &used), WebSocketDecode::Frame);
            EXPECT_EQ(used, frame.size());
            EXPECT_TRUE(f.fin);
            EXPECT_EQ(f.opcode, 2);
            EXPECT_EQ(f.payload, payload);
        }
    }
}

TEST(WebSocketFrame, KnownMaskedText)
{
    // "Hello" masked with 37 fa 21 3d, as a client sends it.
    const Bytes frame = {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58};
    WebSocketFrame f;
    size_t used = 0;
    ASSERT_EQ(WebSocket_DecodeFrame(frame.data(), frame.size(), &f, &used), WebSocketDecode::Frame);
    EXPECT_EQ(f.opcode, 1);
    EXPECT_EQ(std::string(f.payload.begin(), f.payload.end()), "Hello");
}

TEST(WebSocketFrame, BadFramesAreRefused)
{
    struct Case
    {
        const char* name;
        Bytes frame;
    };
    const Case cases[] = {
        {"reserved bit", {0xC1, 0x00}},
        {"long control frame", {0x89, 126, 0x00, 0x7E}},
        {"fragmented control frame", {0x09, 0x00}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebSocketFrame f;
        size_t used = 0;
        EXPECT_EQ(WebSocket_DecodeFrame(c.frame.data(), c.frame.size(), &f, &used), WebSocketDecode::Bad);
    }
}

TEST(WebSocketFrame, AFrameOverTheCapGivesItsHeaderAndLength)
{
    const Bytes frames[] = {
        {0x82, 127, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {0x02, 0xFF, 0, 0, 0, 0, 0x04, 0, 0, 1, 1, 2, 3, 4}, // masked, not final
    };
    const uint64_t lengths[] = {~uint64_t(0), kWebSocketMaxPayload + 1};
    for (size_t i = 0; i < 2; ++i)
    {
        WebSocketFrame f;
        size_t used = 0;
        ASSERT_EQ(WebSocket_DecodeFrame(frames[i].data(), frames[i].size(), &f, &used), WebSocketDecode::TooLong);
        EXPECT_EQ(used, frames[i].size());
        EXPECT_EQ(f.payloadLength, lengths[i]);
        EXPECT_TRUE(f.payload.empty());
    }
}

// A server's client socket fed a stream in reads of the given size; the messages it hands out.
std::vector<std::string> ServerReceives(const Bytes& stream, size_t readSize)
{
    kxSocket ws(kSocketWs);
    std::vector<std::string> got;
    for (size_t pos = 0; pos < stream.size(); pos += readSize)
        ws.DecodeWebSocketFrames(stream.data() + pos, std::min(readSize, stream.size() - pos),
                                 [&](const uint8_t* p, size_t n, bool) { got.emplace_back(p, p + n); });
    return got;
}

void Append(Bytes* stream, int header, const Bytes& payload)
{
    const Bytes frame = WebSocket_EncodeFrame(header & 0x0F, payload.data(), payload.size(), nullptr);
    stream->insert(stream->end(), frame.begin(), frame.end());
    if (!(header & 0x80)) (*stream)[stream->size() - frame.size()] &= 0x7F;
}

// A message over the cap is dropped whole, and what its bytes hold is never read as frames.
TEST(WebSocketServerFrames, AMessageOverTheCapIsDroppedAndTheStreamStaysInStep)
{
    // Payload bytes that look like frames of their own, each the message "X".
    Bytes smuggled;
    while (smuggled.size() <= kWebSocketMaxPayload)
        smuggled.insert(smuggled.end(), {0x81, 0x01, 'X'});
    const Bytes half(kWebSocketMaxPayload / 2 + 1, 'h');
    struct Case
    {
        const char* name;
        Bytes stream;
    };
    std::vector<Case> cases(2);
    cases[0].name = "one frame over the cap";
    Append(&cases[0].stream, 0x81, {'a'});
    Append(&cases[0].stream, 0x82, smuggled);
    Append(&cases[0].stream, 0x81, {'b'});
    cases[1].name = "fragments that together pass the cap, then a final continuation";
    Append(&cases[1].stream, 0x81, {'a'});
    Append(&cases[1].stream, 0x02, half);
    Append(&cases[1].stream, 0x00, half);
    Append(&cases[1].stream, 0x80, {'t', 'a', 'i', 'l'});
    Append(&cases[1].stream, 0x81, {'b'});
    for (const Case& c : cases)
        for (size_t readSize : {size_t(4096), size_t(1) << 22, c.stream.size()})
        {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(readSize));
            EXPECT_EQ(ServerReceives(c.stream, readSize), (std::vector<std::string>{"a", "b"}));
        }
}

} // namespace
