/*
 * Drives the reliable UDP layer between real datagram sockets on one machine, with time read from
 * g_clock so that waits pass without sleeping. An Endpoint puts a socket in the shared table and
 * sends through Rely_Send; the datagrams are then read raw with Drain, to check or lose them, or
 * passed through Rely_Unpack by Receive. Acknowledgements and resends that depend on time go out
 * when a test moves g_clock and then calls ReliableUdp_Process. Queue, peers and clock belong to
 * the whole process, so the fixture resets them around each test.
 */
#include "Files/Base/CRC32.h"
#include "Files/Networking/ReliableUdp.h"
#include "Files/Networking/Socket.h"
#include "Files/Networking/SocketTable.h"
#include "Host/Net.h"
#include "Runner/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

// Reliable UDP between two engine sockets on loopback, on a clock the test steps by hand.
namespace
{
using Bytes = std::vector<uint8_t>;
namespace HN = Host::Net;

// Microseconds as the reliable layer sees them; time stands still until a test changes it, which
// makes the exact edge of an interval testable.
int64_t g_clock = 0;
int64_t TestClock() { return g_clock; }

// A datagram handle of the socket layer bound to a free port.
int OpenUdp()
{
    int fd = HN::CreateDatagram();
    if (fd >= 0 && HN::Bind(fd, 0, false) != 0) {
        HN::Close(fd);
        return -1;
    }
    return fd;
}

long SendDatagram(int fd, uint16_t port, const uint8_t* bytes, size_t size)
{
    HN::Address a;
    return HN::Resolve("127.0.0.1", port, &a) ? HN::SendTo(fd, a, bytes, size) : -1;
}

// Ties a bound socket to a slot in the socket table. The destructor destroys the slot, so
// endpoints are passed by reference: a copy would destroy the same slot a second time.
struct Endpoint
{
    int slot = -1;
    uint16_t port = 0;
    Endpoint()
    {
        slot = Network_AllocSocketSlot();
        SocketTableEntry* e = Network_GetSlot(slot);
        e->socket = new kxSocket(1);
        e->socket->handle = OpenUdp();
        port = HN::LocalPort(e->socket->handle);
    }
    ~Endpoint() { Network_DestroySocket(slot); }
    int fd() const { return Network_GetSocket(slot)->handle; }
    long Send(const Endpoint& to, const std::string& text)
    {
        return Rely_Send(slot, "127.0.0.1", to.port, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
};

struct Datagram
{
    Bytes bytes;
    std::string address;
    int port = 0;
};

// Empties the socket's receive queue without telling the reliable layer, so the datagrams count as
// lost unless the test unpacks them. A zero-length datagram is kept, since the loop ends on a
// negative result.
std::vector<Datagram> Drain(int fd)
{
    std::vector<Datagram> out;
    uint8_t buf[65536];
    for (;;) {
        Datagram d;
        long n = HN::ReceiveFrom(fd, buf, sizeof buf, &d.address, &d.port);
        if (n < 0) return out;
        d.bytes.assign(buf, buf + n);
        out.push_back(std::move(d));
    }
}

// Hands every waiting datagram to the reliable layer; returns the payloads it delivers.
std::vector<std::string> Receive(const Endpoint& at)
{
    std::vector<std::string> delivered;
    for (const Datagram& d : Drain(at.fd())) {
        const uint8_t* payload = nullptr;
        size_t size = 0;
        // False covers acknowledgements, duplicates and rejected datagrams alike, so none of those
        // leaves an entry in the result.
        if (Rely_Unpack(at.slot, d.bytes.data(), d.bytes.size(), d.address.c_str(), d.port, &payload, &size))
            delivered.emplace_back(reinterpret_cast<const char*>(payload), size);
    }
    return delivered;
}

uint32_t U32At(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class ReliableUdp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ReliableUdp_Reset();
        // AcknowledgementAndResendTiming repeats this start value as a literal; change both
        // together.
        g_clock = 1000000;
        ReliableUdp_SetClock(TestClock);
    }
    void TearDown() override
    {
        ReliableUdp_Reset();
        ReliableUdp_SetClock(nullptr);
    }
    ConsoleCapture console;
};

TEST_F(ReliableUdp, DatagramLayout)
{
    Endpoint a, b;
    EXPECT_EQ(a.Send(b, "hello"), 5);
    std::vector<Datagram> got = Drain(b.fd());
    ASSERT_EQ(got.size(), 1u);
    const Bytes& d = got[0].bytes;
    ASSERT_EQ(d.size(), 17u);
    // The checksum covers what follows it, here 13 of the 17 bytes: type, sequence and five of
    // payload.
    EXPECT_EQ(U32At(d, 0), CRC32_Buffer(d.data() + 4, int(d.size() - 4)));
    EXPECT_EQ(Bytes(d.begin() + 4, d.begin() + 8), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(U32At(d, 8), 1u);  // the counter starts at 1
    EXPECT_EQ(std::string(d.begin() + 12, d.end()), "hello");
    EXPECT_EQ(ReliableUdp_PendingResends(), 1u);
    // An empty payload sends only the header, which counts as nothing sent.
    EXPECT_EQ(a.Send(b, ""), -4);
    EXPECT_EQ(Rely_Send(kSocketTableSize + 3, "127.0.0.1", b.port, nullptr, 0), -1);
}

// Every message arrives exactly once through a relay that drops and duplicates
// datagrams both ways, and the sender's queue empties.
TEST_F(ReliableUdp, DeliversEachMessageOnceThroughALossyRelay)
{
    Endpoint a, b;
    int relay = OpenUdp();
    const uint16_t relayPort = HN::LocalPort(relay);
    int forwarded = 0;
    auto pumpRelay = [&] {
        uint8_t buf[65536];
        std::string from;
        int fromPort = 0;
        long n;
        while ((n = HN::ReceiveFrom(relay, buf, sizeof buf, &from, &fromPort)) >= 0) {
            const uint16_t to = fromPort == a.port ? b.port : a.port;
            ++forwarded;
            // The count runs over both directions, and loss is tested first: of datagrams 1 to 15,
            // numbers 3, 6, 9, 12 and 15 vanish, 5 and 10 go out twice, and 15 is not doubled
            // although 5 divides it.
            if (forwarded % 3 == 0) continue;  // lost
            const int copies = forwarded % 5 == 0 ? 2 : 1;
            for (int i = 0; i < copies; ++i) SendDatagram(relay, to, buf, size_t(n));
        }
    };
    const int kMessages = 40;
    for (int i = 0; i < kMessages; ++i)
        Rely_Send(a.slot, "127.0.0.1", relayPort, reinterpret_cast<const uint8_t*>(&i), sizeof i);
    std::map<int, int> delivered;
    // Delivery alone does not end the loop: the resend queue must empty too, which needs
    // acknowledgements to get through. The cap of 3000 steps, 300 seconds of test time, turns a
    // message that never settles into a failure instead of a hang.
    for (int step = 0; step < 3000 && (delivered.size() < size_t(kMessages) || ReliableUdp_PendingResends()); ++step) {
        pumpRelay();
        for (const std::string& p : Receive(b)) {
            ASSERT_EQ(p.size(), sizeof(int));
            ++delivered[*reinterpret_cast<const int*>(p.data())];
        }
        pumpRelay();
        EXPECT_TRUE(Receive(a).empty());  // acknowledgements deliver nothing
        g_clock += 100000;
        ReliableUdp_Process();
    }
    ASSERT_EQ(delivered.size(), size_t(kMessages));
    for (const auto& [message, count] : delivered) EXPECT_EQ(count, 1) << message;
    EXPECT_EQ(ReliableUdp_PendingResends(), 0u);
    EXPECT_NE(console.debug.Text().find("Already received packet"), std::string::npos);
    HN::Close(relay);
}

// Acknowledgements go out a second after the peer is first heard; a datagram
// whose acknowledgement is lost is resent once more than 3 s have passed,
// counted as a duplicate and acknowledged again.
TEST_F(ReliableUdp, AcknowledgementAndResendTiming)
{
    Endpoint a, b;
    a.Send(b, "one");
    EXPECT_EQ(Receive(b), std::vector<std::string>{"one"});
    g_clock += kRelyAckIntervalMicros;
    ReliableUdp_Process();
    EXPECT_TRUE(Drain(a.fd()).empty()) << "no acknowledgement at exactly the interval";
    g_clock += 1;
    ReliableUdp_Process();
    std::vector<Datagram> acks = Drain(a.fd());  // lost: never handed to the sender
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].bytes[4], RELY_ACKS);
    EXPECT_EQ(acks[0].bytes.size(), 16u);
    EXPECT_EQ(U32At(acks[0].bytes, 12), 1u);
    EXPECT_EQ(ReliableUdp_PendingResends(), 1u) << "acknowledgements are not queued";

    // Set from the time of the send rather than moved on from the last step, because the resend
    // interval counts from there.
    g_clock = 1000000 + kRelyResendIntervalMicros;
    ReliableUdp_Process();
    EXPECT_TRUE(Drain(b.fd()).empty()) << "no resend at exactly 3 s";
    g_clock += 1;
    ReliableUdp_Process();
    EXPECT_TRUE(Receive(b).empty());
    EXPECT_NE(console.debug.Text().find("Already received packet 1 from 127.0.0.1:" + std::to_string(a.port) + "\n"),
              std::string::npos);
    g_clock += kRelyAckIntervalMicros + 1;
    ReliableUdp_Process();
    EXPECT_TRUE(Receive(a).empty());
    EXPECT_EQ(ReliableUdp_PendingResends(), 0u);
}

TEST_F(ReliableUdp, OneResendPerStepAndRetriesGiveUp)
{
    Endpoint a, b;
    a.Send(b, "x");
    a.Send(b, "y");
    // Discards the originals without unpacking them, so no acknowledgement falls due and the later
    // drains count resends alone.
    Drain(b.fd());
    g_clock += kRelyResendIntervalMicros + 1;
    // Both messages are overdue, but a step resends at most one; the second goes out at the next
    // call with the clock unmoved.
    ReliableUdp_Process();
    EXPECT_EQ(Drain(b.fd()).size(), 1u);
    ReliableUdp_Process();
    EXPECT_EQ(Drain(b.fd()).size(), 1u);
    int resends = 2;
    // Each round makes both messages overdue again and steps twice, once per message. The two
    // resends seen above are already in the total. The bound of 40 ends the loop if the queue
    // fails to empty.
    for (int i = 0; i < 40 && ReliableUdp_PendingResends(); ++i) {
        g_clock += kRelyResendIntervalMicros + 1;
        ReliableUdp_Process();
        ReliableUdp_Process();
        resends += int(Drain(b.fd()).size());
    }
    EXPECT_EQ(ReliableUdp_PendingResends(), 0u);
    EXPECT_EQ(resends, 2 * kRelyMaxResends);
    EXPECT_NE(console.debug.Text().find("RELY: no acknowledgement for packet 1 to 127.0.0.1:" + std::to_string(b.port) +
                                      ", giving up\n"),
              std::string::npos);
}

TEST_F(ReliableUdp, BadDatagramsAreDropped)
{
    Endpoint a, b;
    a.Send(b, "payload");
    const Bytes good = Drain(b.fd())[0].bytes;
    auto unpack = [&](const Bytes& d) {
        const uint8_t* p = nullptr;
        size_t n = 0;
        return Rely_Unpack(b.slot, d.data(), d.size(), "10.0.0.1", 7, &p, &n);
    };
    // Writes a matching checksum into the first four bytes, lowest byte first, so that a hand-made
    // datagram reaches the checks behind the checksum. The input needs at least four bytes, or the
    // size subtraction wraps.
    auto sealed = [](Bytes d) {
        const uint32_t crc = CRC32_Buffer(d.data() + 4, int(d.size() - 4));
        for (int i = 0; i < 4; ++i) d[size_t(i)] = uint8_t(crc >> (8 * i));
        return d;
    };
    const std::string crcLine = "RELY: crc on incoming packet from 10.0.0.1:7 does not match, discarding!\n";
    // Flips one bit in each byte that the checksum covers. At i = 4 this turns type 1 into 0x21,
    // yet the checksum line is expected and not the one for an unknown type, so the checksum must
    // be tested before the type.
    for (size_t i = 4; i < good.size(); ++i) {
        Bytes d = good;
        d[i] ^= 0x20;
        console.debug.Clear();
        EXPECT_FALSE(unpack(d)) << i;
        EXPECT_EQ(console.debug.Text(), crcLine) << i;
    }
    struct Case
    {
        const char* name;
        Bytes datagram;
        const char* logged;
    };
    // The three-byte case is left unsealed because it has no room for a checksum. The others carry
    // a valid one and fail later: type 3 is not known, type 1 lacks the four bytes of its
    // sequence, and type 2 with no entries is ignored without a log line.
    const Case cases[] = {
        {"shorter than a header", {1, 2, 3}, "RELY: crc on incoming packet from 10.0.0.1:7 does not match, discarding!\n"},
        {"unknown type", sealed({0, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0}),
         "RELY: malformed packet from 10.0.0.1:7 (unknown type).  discarding!\n"},
        {"reliable without a sequence", sealed({0, 0, 0, 0, 1, 0, 0, 0}),
         "RELY: malformed packet from 10.0.0.1:7 (too short).  discarding!\n"},
        {"empty acknowledgement list", sealed({0, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.debug.Clear();
        EXPECT_FALSE(unpack(c.datagram));
        EXPECT_EQ(console.debug.Text(), c.logged);
    }
    // A plain datagram is handed up from offset 8, without acknowledgement.
    const uint8_t* p = nullptr;
    size_t n = 0;
    const Bytes plain = sealed({0, 0, 0, 0, 0, 0, 0, 0, 'h', 'i'});
    ASSERT_TRUE(Rely_Unpack(b.slot, plain.data(), plain.size(), "10.0.0.1", 7, &p, &n));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), "hi");
    EXPECT_EQ(ReliableUdp_PeerCount(), 0u);
}

// Two senders on one host have their own rings; a full ring is flushed at once.
TEST_F(ReliableUdp, PeersHaveSeparateRingsAndAFullRingFlushesAtOnce)
{
    Endpoint a1, a2, b;
    a1.Send(b, "from a1");
    a2.Send(b, "from a2");
    EXPECT_EQ(Receive(b).size(), 2u);
    EXPECT_EQ(ReliableUdp_PeerCount(), 2u);
    g_clock += kRelyAckIntervalMicros + 1;
    ReliableUdp_Process();
    // Each sender gets its own acknowledgement with one entry, 12 + 4 bytes. Unpacking it returns
    // false, as there is no payload to deliver, but takes the message off the resend queue.
    for (const Endpoint* e : {&a1, &a2}) {
        std::vector<Datagram> acks = Drain(e->fd());
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].bytes.size(), 16u);
        const uint8_t* p = nullptr;
        size_t n = 0;
        EXPECT_FALSE(Rely_Unpack(e->slot, acks[0].bytes.data(), acks[0].bytes.size(), "127.0.0.1", b.port, &p, &n));
    }
    EXPECT_EQ(ReliableUdp_PendingResends(), 0u);

    // The flush above left the rings empty, so 254 messages fill the one for a1. The clock is not
    // moved from here on, which leaves the full ring as the reason for sending.
    for (int i = 0; i < 254; ++i) a1.Send(b, "m");
    EXPECT_EQ(Receive(b).size(), 254u);
    std::vector<Datagram> acks = Drain(a1.fd());
    ASSERT_EQ(acks.size(), 1u) << "sent before the interval, as the ring filled";
    EXPECT_EQ(acks[0].bytes.size(), 12u + 4u * 254u);
    EXPECT_EQ(ReliableUdp_PendingResends(), 254u);
    const uint8_t* p = nullptr;
    size_t n = 0;
    Rely_Unpack(a1.slot, acks[0].bytes.data(), acks[0].bytes.size(), "127.0.0.1", b.port, &p, &n);
    EXPECT_EQ(ReliableUdp_PendingResends(), 0u);
}

TEST_F(ReliableUdp, PeerListIsCappedLeastRecentFirst)
{
    Endpoint b;
    Bytes d(12, 0);
    d[4] = RELY_RELIABLE;
    // The bound is inclusive, so kRelyMaxPeers + 1 senders appear, one more than the list holds.
    // The changing sequence byte means a new checksum in each round.
    for (uint32_t i = 0; i <= kRelyMaxPeers; ++i) {
        d[8] = uint8_t(i);
        const uint32_t crc = CRC32_Buffer(d.data() + 4, int(d.size() - 4));
        for (int k = 0; k < 4; ++k) d[size_t(k)] = uint8_t(crc >> (8 * k));
        const uint8_t* p = nullptr;
        size_t n = 0;
        // Every peer's first datagram, from a different forged port.
        EXPECT_TRUE(Rely_Unpack(b.slot, d.data(), d.size(), "127.0.0.1", int(10000 + i), &p, &n));
    }
    EXPECT_EQ(ReliableUdp_PeerCount(), kRelyMaxPeers);
}
}  // namespace
