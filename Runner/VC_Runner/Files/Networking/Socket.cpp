#include "Files/Networking/Socket.h"

#include <sys/ioctl.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Host/Net.h"

int g_network_connect_timeout = 50000;

int64_t Network_NowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

kxSocket::kxSocket(int k) : kind(k) { Reset(); }

kxSocket::~kxSocket() { Close(); }

void kxSocket::Reset()
{
    handle = -1;
    state = 0;
    index = -1;
    hardClose = handshakeWanted = handshakeWanted2 = handshakeRunning = raw = false;
    handshakeStep = 0;
    stepStart = connectStart = 0;
    port = 0;
    addressText.clear();
}

void kxSocket::Close()
{
    Host::Net::Close(handle);
    handle = -1;
}

int kxSocket::ConnectWrap(const char* host, int p, bool handshake)
{
    handshakeWanted = handshakeWanted2 = handshake;
    connectStart = Network_NowMicros();
    addressText = host;
    port = p;
    // Stand-in: only blocking TCP connects are built; asynchronous and WebSocket connects come with the socket table.
    Close();  // a second connect must not leak the first handle
    handle = Host::Net::ConnectBlocking(host, uint16_t(p), g_network_connect_timeout);
    if (handle < 0) {
        g_pDebugConsole->Output("Socket ConnectWrap failed error:%d\n", -1);
        return -1;
    }
    if (handshake) {
        handshakeStep = 0;
        for (;;) {
            int r = ProcessOVSHandshakeData2();
            if (r == 2) break;
            if (r == 0) {
                Close();
                return -1;
            }
            Host::Net::WaitReadable(handle, 10);
        }
    }
    g_pDebugConsole->Output("Socket(%d): Synchronous connection completed\n", index);
    state = 2;
    return 0;
}

int kxSocket::ProcessOVSHandshakeData2()
{
    int64_t now = Network_NowMicros();
    auto timedOut = [&] { return (now - stepStart) / 1000 > g_network_connect_timeout; };
    switch (handshakeStep) {
    case 0:
        stepStart = now;
        if (!handshakeWanted2) {
            g_pDebugConsole->Output("ProcessOVSHandshake shouldn't happen %d\n", index);
            return 2;
        }
        g_pDebugConsole->Output("Starting OVS handshake for socket(%d) at t=%lld\n", index, (long long)now);
        handshakeStep = 1;
        return 1;
    case 1: {
        uint8_t greeting[NetFraming::kGreetingSize];
        int r = ReadExact(greeting, sizeof greeting);
        if (r == 2 && NetFraming::GreetingMatches(greeting, sizeof greeting)) {
            std::vector<uint8_t> reply = NetFraming::BuildReply();
            Host::Net::Send(handle, reply.data(), reply.size());
            g_pDebugConsole->Output("Socket(%d): Handshake step 1 completed.\n", index);
            stepStart = now;
            handshakeStep = 3;
            return 1;
        }
        if (r != 1) {
            g_pDebugConsole->Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", index);
            return 0;
        }
        if (timedOut()) {
            g_pDebugConsole->Output("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", index,
                                    (long long)stepStart, (long long)now);
            return 0;
        }
        return 1;
    }
    case 3: {
        uint8_t answer[NetFraming::kAnswerSize];
        int r = ReadExact(answer, sizeof answer);
        if (r == 2) {
            NetFraming::AnswerWords w;
            if (NetFraming::AnswerMatches(answer, sizeof answer, &w)) {
                g_pDebugConsole->Output("ProcessOVSHandshakeData2 returning true %d\n", index);
                g_pDebugConsole->Output("Socket(%d): Handshake completed.\n", index);
                return 2;
            }
            g_pDebugConsole->Output("ProcessOVSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int(w.sig1),
                                    int(w.sig2), int(w.size));
        }
        if (r != 1) {
            g_pDebugConsole->Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", index);
            return 0;
        }
        if (timedOut()) {
            g_pDebugConsole->Output("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", index,
                                    (long long)stepStart, (long long)now);
            return 0;
        }
        return 1;
    }
    default: return 1;
    }
}

int kxSocket::ReadExact(uint8_t* dest, size_t n)
{
    if (handle < 0) return 0;
    int avail = 0;
    if (ioctl(handle, FIONREAD, &avail) != 0) return 0;
    if (size_t(avail) >= n) {
        long got = Host::Net::Receive(handle, dest, n);
        return got == long(n) ? 2 : 0;
    }
    // A peer that has closed (a refusal, or end of stream) fails at once rather than at the time-out.
    if (Host::Net::PeerClosed(handle)) return 0;
    return 1;
}

long kxSocket::SendPacket(const uint8_t* payload, size_t size)
{
    std::vector<uint8_t> packet = NetFraming::BuildPacket(payload, size);
    return Host::Net::Send(handle, packet.data(), packet.size());
}

bool kxSocket::ReadStream(const NetFraming::PacketCutter::Deliver& deliver)
{
    if (handle < 0) return false;
    m_cutter.SetRaw(raw);
    m_cutter.SetIndex(index);
    bool any = false;
    uint8_t buf[65536];
    for (;;) {
        long n = Host::Net::Receive(handle, buf, sizeof buf);
        if (n <= 0) break;
        any = true;
        m_cutter.Feed(buf, size_t(n), deliver);
    }
    return any;
}
