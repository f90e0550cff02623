#include "Files/Base/Console.h"
#include "Files/Networking/ReliableUdp.h"
#include "Files/Networking/Server.h"
#include "Files/Networking/Socket.h"
#include "Files/Networking/SocketFraming.h"
#include "Files/Networking/WebSocketFrame.h"

#include <cstring>

// Any bytes a peer sends, cut at any points, must be cut into packets (or
// WebSocket frames and messages, an upgrade request, or reliable datagrams)
// that lie inside what was received, or be refused, and never be read past.
namespace
{
struct Silent final : tagIConsole
{
    void Output(const char*, ...) override {}
} g_silent;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    g_pDebugConsole = &g_silent;
    // First byte: the socket's mode; second: the size of each read.
    const uint8_t mode = data[0];
    const size_t step = size_t(data[1]) + 1;
    data += 2;
    size -= 2;
    NetFraming::PacketCutter cutter((mode & 1) == 0, (mode & 2) != 0, 0);
    cutter.SetReplyAwaited((mode & 4) != 0);
    size_t total = 0;
    auto deliver = [&](const uint8_t* p, size_t n)
    {
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum = uint8_t(sum + p[i]);
        total += n;
    };
    // A server's WebSocket client without a handle: its frames, and its upgrade request.
    kxSocket ws(kSocketWs);
    kxSocket upgrading(kSocketWs);
    upgrading.state = 4;
    kxServer server(false);
    for (size_t pos = 0; pos < size; pos += step)
    {
        const size_t n = size - pos < step ? size - pos : step;
        // Each read in its own allocation, so a read past it is caught.
        uint8_t* copy = new uint8_t[n];
        std::memcpy(copy, data + pos, n);
        cutter.Feed(copy, n, deliver);
        ws.DecodeWebSocketFrames(copy, n,
                                 [&](const uint8_t* p, size_t len, bool)
                                 {
                                     volatile uint8_t sum = 0;
                                     for (size_t i = 0; i < len; ++i)
                                         sum = uint8_t(sum + p[i]);
                                 });
        if (upgrading.state == 4) server.HandleUpgrade(&upgrading, copy, n);
        delete[] copy;
    }
    WebSocketFrame frame;
    for (size_t pos = 0, used = 0; pos < size; pos += used)
    {
        if (WebSocket_DecodeFrame(data + pos, size - pos, &frame, &used) != WebSocketDecode::Frame) break;
        total += frame.payload.size() > size ? size + 2 : 0;
    }
    // Every read as one reliable datagram, from a socket slot that holds nothing,
    // so acknowledgements it provokes go nowhere. Each copy is exactly the datagram.
    for (size_t pos = 0; pos < size; pos += step)
    {
        const size_t n = size - pos < step ? size - pos : step;
        uint8_t* copy = new uint8_t[n];
        std::memcpy(copy, data + pos, n);
        const uint8_t* payload = nullptr;
        size_t payloadSize = 0;
        if (Rely_Unpack(-1, copy, n, "fuzz", int(mode), &payload, &payloadSize))
        {
            if (payload < copy || payloadSize > n || size_t(payload - copy) > n - payloadSize) total += size + 2;
        }
        delete[] copy;
    }
    NetFraming::AnswerWords words;
    NetFraming::AnswerMatches(data, size, &words);
    NetFraming::ReplyMatches(data, size);
    NetFraming::GreetingMatches(data, size);
    return total > size + 1 ? 1 : 0;
}
