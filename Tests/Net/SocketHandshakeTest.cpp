/*
 * Runs kxSocket against listeners on the same machine to check connecting, with and without the
 * handshake, and reading a stream. In the handshake test a thread plays the server because
 * ConnectWrap blocks: it sends the greeting, reads the reply, sends the answer and takes one
 * framed packet, or departs from this as the case says. The later tests need no thread, since the
 * system completes a TCP connection before the listener accepts it. The read tests hold both ends
 * and so decide what is waiting before each ReadStream.
 */
#include "Files/Networking/Socket.h"
#include "Host/Net.h"
#include "Runner/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

// An engine socket connecting, blocking, to a peer on loopback that plays the
// server's side of the handshake in each of its variants.
namespace
{
using namespace NetFraming;
using Bytes = std::vector<uint8_t>;
namespace HN = Host::Net;

// Returns fewer than n bytes when the peer closes, an error occurs or two seconds pass without
// data, so the size of the result matters. A result of -2 does not end the loop, which goes back
// to waiting.
Bytes ReadExactly(int fd, size_t n)
{
    Bytes out(n);
    size_t got = 0;
    while (got < n && HN::WaitReadable(fd, 2000))
    {
        long r = HN::Receive(fd, out.data() + got, n - got);
        if (r <= 0 && r != -2) break;
        if (r > 0) got += size_t(r);
    }
    out.resize(got);
    return out;
}

enum class Peer
{
    Genuine,
    WrongGreeting,
    WrongAnswerSize,
    Refuses
};

struct Case
{
    const char* name;
    Peer peer;
    int result;
    const char* logged;
};

TEST(SocketHandshake, BlockingConnect)
{
    // A refusal arrives where the greeting is expected, so it gives the same log line as a wrong
    // greeting.
    const Case cases[] = {
        {"genuine", Peer::Genuine, 0, "Socket(4): Handshake completed.\n"},
        {"greeting differs", Peer::WrongGreeting, -1,
         "Socket(4): Handshake step 1 failed (format mismatch).\n"},
        {"answer size not 12", Peer::WrongAnswerSize, -1,
         "Socket(4): Handshake step 2 failed (format mismatch).\n"},
        {"refusal", Peer::Refuses, -1, "Socket(4): Handshake step 1 failed (format mismatch).\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConsoleCapture console;
        int listener = HN::Listen(0, 5);
        ASSERT_GE(listener, 0);
        std::string received;
        std::thread server(
            [&]
            {
                if (!HN::WaitReadable(listener, 3000)) return;
                int fd = HN::Accept(listener);
                if (c.peer == Peer::Refuses)
                {
                    HN::Send(fd, reinterpret_cast<const uint8_t*>(kRefusal), kRefusalSize);
                    HN::Close(fd);
                    return;
                }
                Bytes greeting(kGreeting, kGreeting + kGreetingSize);
                if (c.peer == Peer::WrongGreeting) greeting[17] = '!';
                HN::Send(fd, greeting.data(), greeting.size());
                Bytes reply = ReadExactly(fd, kReplySize);
                // If the client gives up at the greeting, the reply comes up short and no answer
                // is sent.
                if (ReplyMatches(reply.data(), reply.size()))
                {
                    Bytes answer = BuildAnswer();
                    // Changes the low byte of the answer's size from 12 to 16, so the greeting
                    // passes and step 2 fails.
                    if (c.peer == Peer::WrongAnswerSize) answer[8] = 16;
                    HN::Send(fd, answer.data(), answer.size());
                    // Then one framed packet from the client.
                    PacketCutter cutter(true, false, 0);
                    while (received.empty() && HN::WaitReadable(fd, 2000))
                    {
                        uint8_t buf[256];
                        long n = HN::Receive(fd, buf, sizeof buf);
                        if (n <= 0) break;
                        cutter.Feed(buf, size_t(n),
                                    [&](const uint8_t* b, size_t len)
                                    { received.assign(reinterpret_cast<const char*>(b), len); });
                    }
                }
                HN::Close(fd);
            });
        kxSocket s(0);
        // Gives the 4 in the expected log lines.
        s.index = 4;
        int64_t start = Network_NowMicros();
        EXPECT_EQ(s.ConnectWrap("localhost", HN::LocalPort(listener), true), c.result);
        // Failures come at once, not at the 50-second connect time-out.
        EXPECT_LT(Network_NowMicros() - start, 5'000'000);
        EXPECT_NE(console.debug.Text().find(c.logged), std::string::npos) << console.debug.Text();
        if (c.result == 0)
        {
            const std::string hello = "hello";
            // Twelve bytes of header and five of payload.
            EXPECT_EQ(s.SendPacket(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()), 17);
        }
        // Closing first ends a wait of the server for more bytes, and the join must come before
        // received is read, because the thread writes it.
        s.Close();
        server.join();
        HN::Close(listener);
        if (c.result == 0)
        {
            EXPECT_EQ(received, "hello");
        }
    }
}

TEST(SocketHandshake, ConnectWithoutHandshakeAndRefusedPort)
{
    ConsoleCapture console;
    int listener = HN::Listen(0, 5);
    kxSocket s(0);
    EXPECT_EQ(s.ConnectWrap("127.0.0.1", HN::LocalPort(listener), false), 0);
    EXPECT_EQ(s.state, 2);
    // The port must be read while the listener is still open; after the close, nothing listens
    // there and the connection is refused.
    uint16_t port = HN::LocalPort(listener);
    HN::Close(listener);
    kxSocket refused(0);
    EXPECT_EQ(refused.ConnectWrap("127.0.0.1", port, true), -1);
    EXPECT_NE(console.debug.Text().find("Socket ConnectWrap failed error:-1\n"), std::string::npos);
}

} // namespace

namespace
{
// Stream reads keep an incomplete packet for the next read; raw sockets hand up each read whole.
TEST(SocketHandshake, ReadStreamAcrossReads)
{
    for (bool raw : {false, true})
    {
        SCOPED_TRACE(raw ? "raw" : "framed");
        int listener = HN::Listen(0, 5);
        kxSocket s(0);
        s.raw = raw;
        ASSERT_EQ(s.ConnectWrap("127.0.0.1", HN::LocalPort(listener), false), 0);
        ASSERT_TRUE(HN::WaitReadable(listener, 2000));
        int peer = HN::Accept(listener);
        const std::string text = "split payload";
        Bytes packet = BuildPacket(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        std::vector<std::string> got;
        auto sink = [&](const uint8_t* b, size_t n)
        { got.emplace_back(reinterpret_cast<const char*>(b), n); };
        // Seven of 25 bytes, less than a header. The framed socket keeps them and delivers
        // nothing, though ReadStream returns true; the raw one hands them up at once.
        HN::Send(peer, packet.data(), 7);
        ASSERT_TRUE(HN::WaitReadable(s.handle, 2000));
        EXPECT_TRUE(s.ReadStream(sink));
        EXPECT_EQ(got.size(), raw ? 1u : 0u);
        HN::Send(peer, packet.data() + 7, packet.size() - 7);
        ASSERT_TRUE(HN::WaitReadable(s.handle, 2000));
        EXPECT_TRUE(s.ReadStream(sink));
        if (raw)
        {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0] + got[1], std::string(packet.begin(), packet.end()));
        }
        else
        {
            EXPECT_EQ(got, (std::vector<std::string>{text}));
        }
        // False here means that nothing was waiting; the peer is still open.
        EXPECT_FALSE(s.ReadStream(sink));
        HN::Close(peer);
        HN::Close(listener);
    }
}
} // namespace

namespace
{
// A read takes what was waiting when it began: bytes a peer sends meanwhile
// (here, while the first ones are handled) wait for the next step.
TEST(SocketHandshake, ReadStreamStopsAtWhatWasWaiting)
{
    int listener = HN::Listen(0, 5);
    kxSocket s(0);
    s.raw = true;
    ASSERT_EQ(s.ConnectWrap("127.0.0.1", HN::LocalPort(listener), false), 0);
    ASSERT_TRUE(HN::WaitReadable(listener, 2000));
    int peer = HN::Accept(listener);
    const Bytes chunk(1000, 'f');
    // Counts the chunk sent before the loop, so the sink adds three more and the fourth step reads
    // the last; the call after the loop finds nothing.
    int sent = 1;
    size_t reads = 0, bytes = 0;
    auto sink = [&](const uint8_t*, size_t n)
    {
        ++reads;
        bytes += n;
        // Sends the next chunk while ReadStream is still running and waits until it has arrived. A
        // ReadStream that went on until the socket was empty would take it in the same call, and
        // reads would be above 1 after the first step.
        if (sent < 4 && HN::Send(peer, chunk.data(), chunk.size()) == long(chunk.size()))
        {
            ++sent;
            HN::WaitReadable(s.handle, 2000);
        }
    };
    HN::Send(peer, chunk.data(), chunk.size());
    ASSERT_TRUE(HN::WaitReadable(s.handle, 2000));
    for (int step = 1; step <= 4; ++step)
    {
        EXPECT_TRUE(s.ReadStream(sink)) << step;
        EXPECT_EQ(reads, size_t(step));
        EXPECT_EQ(bytes, size_t(step) * chunk.size());
    }
    EXPECT_FALSE(s.ReadStream(sink));
    HN::Close(peer);
    HN::Close(listener);
}
} // namespace
