/*
 * Checks how NetFraming puts a 12-byte header before a payload and how PacketCutter gets payloads
 * back out of received bytes, whatever the sizes of the reads. Tests build the bytes, feed them in
 * pieces and compare what a Collected sink gathered. A cutter keeps an unfinished packet between
 * calls to Feed, so the pieces of one stream must go to the same cutter in order. The last test
 * covers the fixed messages of the connection handshake.
 */
#include "Files/Networking/SocketFraming.h"
#include "Runner/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Cutting the engine's framed packets out of received bytes.
namespace
{
using namespace NetFraming;
using Bytes = std::vector<uint8_t>;

Bytes Packet(const std::string& payload)
{
    return BuildPacket(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Collected
{
    std::vector<std::string> packets;
    // The returned function holds a pointer to this object, which must therefore stay in place
    // while a cutter uses it. The bytes are copied.
    PacketCutter::Deliver Sink()
    {
        return [this](const uint8_t* p, size_t n)
        { packets.emplace_back(reinterpret_cast<const char*>(p), n); };
    }
};

TEST(SocketFraming, HeaderLayout)
{
    Bytes p = Packet("hi");
    EXPECT_EQ(p, (Bytes{0xDE, 0xC0, 0xAD, 0xDE, 12, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}));
}

// Each row feeds a stream in the given read sizes and expects these packets.
TEST(SocketFraming, StreamSplitsAndMerges)
{
    Bytes stream = Join({Packet("first"), Packet(""), Packet("third packet")});
    struct Case
    {
        const char* name;
        std::vector<size_t> reads;
    };
    // The packets take 17, 12 and 24 bytes, 53 in all. Reads of 5, 20 and 28 end inside the first
    // header and, at offset 25, eight bytes into the second; reads of 14 and 39 split "first"
    // after two letters.
    const Case cases[] = {
        {"all at once", {stream.size()}},
        {"byte by byte", std::vector<size_t>(stream.size(), 1)},
        {"split inside a header", {5, 20, stream.size() - 25}},
        {"split inside a payload", {14, stream.size() - 14}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PacketCutter cutter(true, false, 3);
        Collected got;
        size_t pos = 0;
        for (size_t n : c.reads)
        {
            cutter.Feed(stream.data() + pos, n, got.Sink());
            pos += n;
        }
        EXPECT_EQ(got.packets, (std::vector<std::string>{"first", "", "third packet"}));
        EXPECT_EQ(cutter.Held(), 0u);
    }
}

TEST(SocketFraming, SplitPacketDeliveredOnceAfterSecondRead)
{
    Bytes p = Packet("payload");
    PacketCutter cutter(true, false, 0);
    Collected got;
    // Fifteen bytes are the header and three letters of the payload, so Feed keeps them and
    // returns 0 packets; the other four letters complete the packet and Feed returns 1.
    EXPECT_EQ(cutter.Feed(p.data(), 15, got.Sink()), 0);
    EXPECT_TRUE(got.packets.empty());
    EXPECT_EQ(cutter.Feed(p.data() + 15, p.size() - 15, got.Sink()), 1);
    EXPECT_EQ(got.packets, (std::vector<std::string>{"payload"}));
}

TEST(SocketFraming, RawStreamDeliversEachReadWhole)
{
    PacketCutter cutter(true, true, 0);
    Collected got;
    const std::string reads[] = {"GET / HTTP/1.1\r\n", "x"};
    for (const std::string& s : reads)
        cutter.Feed(reinterpret_cast<const uint8_t*>(s.data()), s.size(), got.Sink());
    EXPECT_EQ(got.packets, (std::vector<std::string>{"GET / HTTP/1.1\r\n", "x"}));
}

TEST(SocketFraming, MalformedStreamDataIsDroppedWithWarning)
{
    ConsoleCapture console;
    // A bad header, and a header naming a size beyond the cap: both are dropped, not held.
    Bytes bad = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'a', 'c', 'k', 'e', 't'};
    Bytes huge = {0xDE, 0xC0, 0xAD, 0xDE, 12, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    for (const Bytes& b : {bad, huge})
    {
        console.debug.Clear();
        PacketCutter cutter(true, false, 7);
        Collected got;
        EXPECT_EQ(cutter.Feed(b.data(), b.size(), got.Sink()), 0);
        EXPECT_EQ(cutter.Held(), 0u);
        EXPECT_EQ(
            console.debug.Text(),
            "WARNING: Discarding malformed data on socket 7 - are you mixing raw/non-raw network APIs?\n");
        // The socket keeps working afterwards.
        Bytes good = Packet("ok");
        cutter.Feed(good.data(), good.size(), got.Sink());
        EXPECT_EQ(got.packets, (std::vector<std::string>{"ok"}));
    }
}

TEST(SocketFraming, DatagramShorterThanHeaderIsDeliveredWhole)
{
    PacketCutter cutter(false, false, 0);
    Collected got;
    const uint8_t shortGram[] = {1, 2, 3};
    cutter.Feed(shortGram, sizeof shortGram, got.Sink());
    Bytes framed = Packet("dgram");
    cutter.Feed(framed.data(), framed.size(), got.Sink());
    // A framed datagram loses its header, while the three-byte one, too short to have one, is
    // passed on as it is instead of being held for more.
    EXPECT_EQ(got.packets, (std::vector<std::string>{std::string("\1\2\3"), "dgram"}));
}

TEST(SocketFraming, DebuggerPacketHandedUpWithHeader)
{
    Bytes dbg(44, 0);
    // The first word differs from that of an ordinary packet, and 44 is the whole length, header
    // included. The cutter delivers all 44 bytes, where an ordinary packet would lose its first
    // 12.
    const uint8_t head[] = {0xDE, 0xC0, 0x11, 0xBE, 44, 0, 0, 0, 44, 0, 0, 0};
    std::copy(std::begin(head), std::end(head), dbg.begin());
    PacketCutter cutter(true, false, 0);
    Collected got;
    cutter.Feed(dbg.data(), dbg.size(), got.Sink());
    ASSERT_EQ(got.packets.size(), 1u);
    EXPECT_EQ(got.packets[0].size(), 44u);
}

TEST(SocketFraming, ReplyAwaitedTakesSixteenBytes)
{
    Bytes reply = BuildReply();
    PacketCutter cutter(true, false, 0);
    // With this set, the cutter takes 16 bytes as they come instead of looking for a framed
    // packet: ten are held, and the next six complete the reply.
    cutter.SetReplyAwaited(true);
    Collected got;
    cutter.Feed(reply.data(), 10, got.Sink());
    EXPECT_TRUE(got.packets.empty());
    cutter.Feed(reply.data() + 10, 6, got.Sink());
    ASSERT_EQ(got.packets.size(), 1u);
    EXPECT_TRUE(ReplyMatches(reinterpret_cast<const uint8_t*>(got.packets[0].data()), 16));
}

TEST(SocketFraming, HandshakeMessagesCheckEveryByte)
{
    EXPECT_TRUE(GreetingMatches(kGreeting, kGreetingSize));
    for (size_t i = 0; i < kGreetingSize; ++i)
    {
        uint8_t g[kGreetingSize];
        std::copy(kGreeting, kGreeting + kGreetingSize, g);
        g[i] ^= 1;
        EXPECT_FALSE(GreetingMatches(g, kGreetingSize)) << "byte " << i;
    }
    Bytes answer = BuildAnswer();
    AnswerWords words;
    EXPECT_TRUE(AnswerMatches(answer.data(), answer.size(), &words));
    // Byte 8 is the low byte of the size, so 12 becomes 13. The words are filled in even though
    // the match fails, which lets a caller see the wrong size.
    answer[8] = 13;
    EXPECT_FALSE(AnswerMatches(answer.data(), answer.size(), &words));
    EXPECT_EQ(words.size, 13u);
    EXPECT_FALSE(AnswerMatches(answer.data(), 8, &words));
    EXPECT_EQ(std::string(kRefusal), "OV:BYE");
}

} // namespace
