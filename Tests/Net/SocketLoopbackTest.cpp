/*
 * Runs the packet framing over real TCP sockets on loopback. A pair object opens a listener,
 * connects a client to it and accepts the server end, and a test then plays both ends from one
 * thread. Bytes are therefore sent first and read back from the kernel's buffers afterwards; a
 * step that waits for data this thread has yet to send would stall until its time-out. The
 * remaining tests cover refused connects, writes to a closed peer and the error texts.
 */
#include "Files/Networking/SocketFraming.h"
#include "Host/Net.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

// The engine's handshake and framed packets between two sockets on loopback.
namespace
{
using namespace NetFraming;
using Bytes = std::vector<uint8_t>;
namespace HN = Host::Net;

// Reads exactly n bytes, waiting up to a second for each part.
Bytes ReadExact(int fd, size_t n)
{
    // A result of -2 from Receive means nothing to read yet, so the loop waits again. Zero or
    // another negative value ends it. The buffer is cut to what arrived, so a closed or silent
    // peer shows as a short result.
    Bytes out(n);
    size_t got = 0;
    while (got < n && HN::WaitReadable(fd, 1000))
    {
        long r = HN::Receive(fd, out.data() + got, n - got);
        if (r <= 0 && r != -2) break;
        if (r > 0) got += size_t(r);
    }
    out.resize(got);
    return out;
}

struct Pair
{
    // Port 0 lets the system choose a free port. Member initialisers run before the constructor
    // body, so LocalPort can read the chosen port there.
    int listener = HN::Listen(0, 5);
    int client = -1;
    int server = -1;
    Pair()
    {
        // The kernel completes the connection from the listen backlog, so the connect can return
        // before Accept is called on the same thread.
        client = HN::ConnectBlocking("localhost", HN::LocalPort(listener), 2000);
        if (HN::WaitReadable(listener, 2000)) server = HN::Accept(listener);
    }
    // A test that closes an end early sets it to -1, because the system may already have given
    // that descriptor number to something else.
    ~Pair()
    {
        HN::Close(client);
        HN::Close(server);
        HN::Close(listener);
    }
};

// The client's side of the handshake: greeting in, reply out, answer in.
bool ClientHandshake(int fd)
{
    Bytes greeting = ReadExact(fd, kGreetingSize);
    if (!GreetingMatches(greeting.data(), greeting.size())) return false;
    Bytes reply = BuildReply();
    if (HN::Send(fd, reply.data(), reply.size()) != long(reply.size())) return false;
    Bytes answer = ReadExact(fd, kAnswerSize);
    return AnswerMatches(answer.data(), answer.size(), nullptr);
}

TEST(SocketLoopback, HandshakeAndRefusal)
{
    for (bool refuse : {false, true})
    {
        SCOPED_TRACE(refuse ? "refused" : "accepted");
        Pair p;
        ASSERT_GE(p.client, 0);
        ASSERT_GE(p.server, 0);
        if (refuse)
        {
            HN::Send(p.server, reinterpret_cast<const uint8_t*>(kRefusal), kRefusalSize);
            HN::Close(p.server);
            p.server = -1;
            EXPECT_FALSE(ClientHandshake(p.client));
            continue;
        }
        // Both sides are written out step by step here, since ClientHandshake would wait for an
        // answer that this same thread has to send.
        HN::Send(p.server, kGreeting, kGreetingSize);
        // The server cuts the reply as one 16-byte packet, then answers.
        PacketCutter cutter(true, false, 0);
        cutter.SetReplyAwaited(true);
        bool replied = false;
        int clientOk = -1;
        {
            Bytes greeting = ReadExact(p.client, kGreetingSize);
            ASSERT_TRUE(GreetingMatches(greeting.data(), greeting.size()));
            Bytes reply = BuildReply();
            ASSERT_EQ(HN::Send(p.client, reply.data(), reply.size()), 16);
            Bytes got = ReadExact(p.server, 16);
            cutter.Feed(got.data(), got.size(),
                        [&](const uint8_t* b, size_t n) { replied = ReplyMatches(b, n); });
            ASSERT_TRUE(replied);
            Bytes answer = BuildAnswer();
            HN::Send(p.server, answer.data(), answer.size());
            Bytes in = ReadExact(p.client, kAnswerSize);
            clientOk = AnswerMatches(in.data(), in.size(), nullptr);
        }
        EXPECT_EQ(clientOk, 1);
    }
}

TEST(SocketLoopback, PacketsSplitAndMergedOnTheWire)
{
    Pair p;
    ASSERT_GE(p.client, 0);
    ASSERT_GE(p.server, 0);
    // At 4096 bytes a read, 100000 bytes need at least 25 reads, so the cutter must hold a partial
    // packet between calls to Feed.
    std::string big(100000, 'z');
    Bytes wire;
    for (const std::string& s : {std::string("one"), std::string("two"), big})
    {
        Bytes pk = BuildPacket(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        wire.insert(wire.end(), pk.begin(), pk.end());
    }
    // Two packets in one send, the third split across sends.
    size_t cut = wire.size() - 500;
    ASSERT_EQ(HN::Send(p.client, wire.data(), cut), long(cut));
    ASSERT_EQ(HN::Send(p.client, wire.data() + cut, wire.size() - cut), long(wire.size() - cut));

    PacketCutter cutter(true, false, 0);
    std::vector<std::string> got;
    uint8_t buf[4096];
    while (got.size() < 3 && HN::WaitReadable(p.server, 2000))
    {
        long n = HN::Receive(p.server, buf, sizeof buf);
        if (n <= 0) break;
        // One call may yield no packet, one or several, depending on how the bytes arrived.
        cutter.Feed(buf, size_t(n),
                    [&](const uint8_t* b, size_t len)
                    { got.emplace_back(reinterpret_cast<const char*>(b), len); });
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "one");
    EXPECT_EQ(got[1], "two");
    EXPECT_EQ(got[2], big);
}

TEST(SocketLoopback, ConnectRefusedAndSendToClosedPeer)
{
    // Opening and closing a listener yields a port number on which nothing is listening any more.
    int l = HN::Listen(0, 1);
    uint16_t port = HN::LocalPort(l);
    HN::Close(l);
    EXPECT_EQ(HN::ConnectBlocking("127.0.0.1", port, 1000), -1);

    Pair p;
    ASSERT_GE(p.server, 0);
    HN::Close(p.server);
    p.server = -1;
    // Writing to a closed peer fails instead of killing the process.
    Bytes chunk(65536, 1);
    // The first sends can still succeed, because they just fill the local buffer before the peer's
    // reset arrives. Hence up to 50 tries, ending at the first negative result, which must be
    // exactly -1.
    long r = 0;
    for (int i = 0; i < 50 && r >= 0; ++i)
        r = HN::Send(p.client, chunk.data(), chunk.size());
    EXPECT_EQ(r, -1);
}

TEST(SocketLoopback, ErrorTexts)
{
    EXPECT_EQ(HN::ErrorText(ECONNREFUSED), "Error (WSAECONNREFUSED): Connection refused.\n");
    EXPECT_EQ(HN::ErrorText(ETIMEDOUT), "Error (WSAETIMEDOUT): Connection timed out.\n");
    // An error without a text of its own gives an empty string.
    EXPECT_EQ(HN::ErrorText(ENOENT), "");
}

} // namespace
