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
        {"length beyond the cap", {0x82, 127, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WebSocketFrame f;
        size_t used = 0;
        EXPECT_EQ(WebSocket_DecodeFrame(c.frame.data(), c.frame.size(), &f, &used), WebSocketDecode::Bad);
    }
}

} // namespace
