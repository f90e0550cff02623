/*
 * Adds acknowledgement and resending to UDP sends. Rely_Send puts a header before the payload,
 * sends the datagram and queues a copy; Rely_Unpack checks what arrives, passes new payloads on,
 * records their numbers for acknowledgement and removes queued copies the other side has
 * acknowledged. ReliableUdp_Process, run once per step, flushes due acknowledgements and resends
 * or drops overdue copies. The peer list, resend queue and sequence counter are shared by all
 * sockets and guarded by the socket mutex; helpers that do not lock rely on their caller holding
 * it.
 */
#include "Files/Networking/ReliableUdp.h"

#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/IO/DataReader.h"
#include "Files/Networking/Socket.h"
#include "Files/Networking/SocketTable.h"

namespace {

constexpr size_t kHeaderSize = 12;

// Holds the complete datagram, header included, so a resend repeats the same number and checksum.
// The socket is kept as an index and looked up again at each send, so no pointer can outlive it.
struct RelyResendEntry
{
    uint32_t sequence = 0;
    std::vector<uint8_t> datagram;
    std::string address;
    int port = 0;
    int socketIndex = -1;
    int64_t lastSend = 0;
    int resends = 0;
};

// Least recently heard first; the map finds a peer's place in the list.
std::list<RelyPeerRecord> g_peers;
// Storing iterators works because moving or removing other list nodes leaves them valid. An entry
// has to go whenever its peer leaves the list.
std::unordered_map<std::string, std::list<RelyPeerRecord>::iterator> g_peerIndex;
std::list<RelyResendEntry> g_resends;
// One counter serves all peers and sockets, so a single peer may see gaps in the numbers it
// receives.
uint32_t g_sequence = 1;
int64_t (*g_now)() = Network_NowMicros;

std::string PeerKey(const char* address, int port, int socketIndex)
{
    // The line breaks keep the parts apart: without them port 1 with socket 23 and port 12 with
    // socket 3 would both end in "123".
    return std::string(address ? address : "") + '\n' + std::to_string(port) + '\n' + std::to_string(socketIndex);
}

void PutU32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

// Header with the CRC over everything after it filled in last.
void WriteHeader(uint8_t* datagram, size_t size, RelyType type, uint32_t sequence)
{
    // The payload must already be in place, because the checksum covers it. Clearing first also
    // sets bytes 5 to 7 to zero, and the checksum field itself is left out of the sum.
    std::memset(datagram, 0, kHeaderSize);
    datagram[4] = type;
    PutU32(datagram + 8, sequence);
    PutU32(datagram, CRC32_Buffer(datagram + 4, int(size - 4)));
}

void RemoveResend(std::list<RelyResendEntry>::iterator it) { g_resends.erase(it); }

RelyPeerRecord* FindOrAddPeer(int socketIndex, const char* address, int port, bool* created)
{
    const std::string key = PeerKey(address, port, socketIndex);
    auto found = g_peerIndex.find(key);
    *created = found == g_peerIndex.end();
    if (!*created) {
        // Hearing from a peer moves it to the back without copying it, which keeps the front the
        // one to evict.
        g_peers.splice(g_peers.end(), g_peers, found->second);
        return &*found->second;
    }
    if (g_peers.size() >= kRelyMaxPeers) {
        // The evicted peer's pending numbers still go out before it is forgotten.
        Rely_FlushAcks(&g_peers.front());
        g_peerIndex.erase(PeerKey(g_peers.front().address.c_str(), g_peers.front().port, g_peers.front().socketIndex));
        g_peers.pop_front();
    }
    RelyPeerRecord& p = g_peers.emplace_back();
    p.address = address ? address : "";
    p.port = port;
    p.socketIndex = socketIndex;
    // Starting at the current time gives a new peer a full interval to collect numbers before its
    // first timed flush.
    p.lastFlush = g_now();
    g_peerIndex.emplace(key, std::prev(g_peers.end()));
    return &p;
}

void StorePending(RelyPeerRecord* p, uint32_t sequence)
{
    p->ring[p->tail] = sequence;
    p->tail = uint8_t((p->tail + 1) % kRelyRingSize);
    // The count stops at 255, so the duplicate check covers the last 255 stored numbers and does
    // not mistake the ring's initial zeros for received ones.
    if (p->stored < kRelyRingSize) ++p->stored;
    // Full: no free place is left between tail and head.
    if ((p->tail + 1) % kRelyRingSize == p->head) Rely_FlushAcks(p);
}

}  // namespace

// The raw send of network_send_udp_raw, so a slot that now holds a server sends through its listening socket.
// A slot whose socket was destroyed may hold a stream socket by now: a datagram
// sent there would land in the middle of that stream, so the send fails.
long Rely_SendBuffer(int socketIndex, const char* host, int port, const uint8_t* datagram, size_t size)
{
    kxSocket* s = Network_GetSocketOrListener(socketIndex);
    if (!s || s->handle < 0 || !s->IsDatagram() || !host || !Network_IsPort(port)) return -1;
    return s->SendTo(host, port, datagram, size, false);
}

void Rely_QueueResend(int socketIndex, const char* host, int port, std::vector<uint8_t> datagram, uint32_t sequence)
{
    RelyResendEntry& e = g_resends.emplace_back();
    e.sequence = sequence;
    e.datagram = std::move(datagram);
    e.address = host ? host : "";
    e.port = port;
    e.socketIndex = socketIndex;
    // New entries go to the back with the current time, so the queue stays ordered by last send,
    // which ReliableUdp_Process depends on.
    e.lastSend = g_now();
}

long Rely_Send(int socketIndex, const char* host, int port, const uint8_t* bytes, size_t size)
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    // Leaves room for the header within the int range that the checksum call takes.
    if (size > size_t(INT32_MAX) - kHeaderSize) return -1;
    const uint32_t sequence = g_sequence++;
    std::vector<uint8_t> d(size + kHeaderSize);
    if (size) std::memcpy(d.data() + kHeaderSize, bytes, size);
    WriteHeader(d.data(), d.size(), RELY_RELIABLE, sequence);
    const long sent = Rely_SendBuffer(socketIndex, host, port, d.data(), d.size());
    // Queued even when the first send failed, so it gets another try once the resend interval has
    // passed. This has to follow the send, because the move empties the vector.
    Rely_QueueResend(socketIndex, host, port, std::move(d), sequence);
    if (sent < 0) return sent;
    // For 20 bytes of payload, 32 sent bytes are reported as 20. An empty payload sends just the
    // 12-byte header and so reports -4.
    return sent > long(kHeaderSize) ? sent - long(kHeaderSize) : -4;
}

bool Rely_IsDuplicate(int socketIndex, const char* address, int port, uint32_t sequence)
{
    bool created = false;
    RelyPeerRecord* p = FindOrAddPeer(socketIndex, address, port, &created);
    // Numbers stay until overwritten, so recent duplicates are caught even after their acknowledgement.
    for (int i = 0; i < p->stored; ++i) {
        if (p->ring[i] == sequence) {
            g_pDebugConsole->Output("Already received packet %d from %s:%d\n", int(sequence), address, port);
            // Acknowledgements are not themselves acknowledged, so the copy means ours was lost: say it again.
            StorePending(p, sequence);
            return false;
        }
    }
    StorePending(p, sequence);
    return true;
}

void Rely_FlushAcks(RelyPeerRecord* p)
{
    // Adding the ring size keeps the difference positive after a wrap: head 250 and tail 5 give (5
    // - 250 + 255) % 255 = 10 pending numbers.
    const int pending = (p->tail - p->head + kRelyRingSize) % kRelyRingSize;
    // Returning here leaves lastFlush alone, so after a quiet spell the next number is
    // acknowledged at the next step.
    if (pending == 0) return;
    std::vector<uint8_t> d(kHeaderSize + 4 * size_t(pending));
    for (int i = 0; i < pending; ++i) PutU32(&d[kHeaderSize + 4 * size_t(i)], p->ring[(p->head + i) % kRelyRingSize]);
    // Acknowledgements take a number but are never queued: acknowledging them
    // in turn would keep two peers answering each other for ever.
    WriteHeader(d.data(), d.size(), RELY_ACKS, g_sequence++);
    Rely_SendBuffer(p->socketIndex, p->address.c_str(), p->port, d.data(), d.size());
    // The numbers stop being pending even if the send failed; the peer's resend then brings them
    // back as duplicates.
    p->head = p->tail;
    p->lastFlush = g_now();
}

bool Rely_Unpack(int socketIndex, const uint8_t* datagram, size_t length, const char* address, int port,
                 const uint8_t** payload, size_t* payloadSize)
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    DataReader r(datagram, length);
    // The length test comes first: it guards the read of the checksum and keeps length - 4 from
    // wrapping below zero.
    if (!r.Has(0, 8) || r.U32(0) != CRC32_Buffer(datagram + 4, int(length - 4))) {
        g_pDebugConsole->Output("RELY: crc on incoming packet from %s:%d does not match, discarding!\n", address, port);
        return false;
    }
    const uint8_t type = r.U8(4);
    // Plain datagrams have no sequence number, so their payload starts at byte 8 and they are
    // neither acknowledged nor checked for duplicates.
    if (type == RELY_PLAIN) {
        *payload = datagram + 8;
        *payloadSize = length - 8;
        return true;
    }
    if (type != RELY_RELIABLE && type != RELY_ACKS) {
        g_pDebugConsole->Output("RELY: malformed packet from %s:%d (unknown type).  discarding!\n", address, port);
        return false;
    }
    if (!r.Has(0, kHeaderSize)) {
        g_pDebugConsole->Output("RELY: malformed packet from %s:%d (too short).  discarding!\n", address, port);
        return false;
    }
    const uint32_t sequence = r.U32(8);
    if (type == RELY_RELIABLE) {
        // True means the number is new, so a duplicate stops here after being recorded for another
        // acknowledgement.
        if (!Rely_IsDuplicate(socketIndex, address, port, sequence)) return false;
        *payload = datagram + kHeaderSize;
        *payloadSize = length - kHeaderSize;
        return true;
    }
    // Acknowledgements: each number removes the first queued datagram that carries it.
    for (size_t at = kHeaderSize; r.Has(at, 4); at += 4) {
        const uint32_t acked = r.U32(at);
        for (auto it = g_resends.begin(); it != g_resends.end(); ++it) {
            if (it->sequence == acked) {
                RemoveResend(it);
                break;
            }
        }
    }
    // Acknowledgements are used up here and carry nothing for the script.
    return false;
}

void ReliableUdp_Process()
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    const int64_t now = g_now();
    for (RelyPeerRecord& p : g_peers)
        if (now - p.lastFlush > kRelyAckIntervalMicros) Rely_FlushAcks(&p);
    while (!g_resends.empty()) {
        auto it = g_resends.begin();
        // The front was sent longest ago, so if it is not yet due, nothing behind it is either.
        if (now - it->lastSend <= kRelyResendIntervalMicros) break;
        // After ten resends the entry waits one more interval and is then dropped, so a datagram
        // goes out at most 11 times.
        if (it->resends >= kRelyMaxResends) {
            g_pDebugConsole->Output("RELY: no acknowledgement for packet %d to %s:%d, giving up\n", int(it->sequence),
                                    it->address.c_str(), it->port);
            RemoveResend(it);
            continue;
        }
        if (Rely_SendBuffer(it->socketIndex, it->address.c_str(), it->port, it->datagram.data(), it->datagram.size()) > 0) {
            it->lastSend = now;
            ++it->resends;
            // Moving the entry to the back with its new time keeps the queue in order of last
            // send.
            g_resends.splice(g_resends.end(), g_resends, it);
            break;  // one resend per step
        }
        // A failed resend drops the datagram for good, and the loop goes on to the next overdue
        // one.
        RemoveResend(it);
    }
}

// The clock set through ReliableUdp_SetClock is kept.
void ReliableUdp_Reset()
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    while (!g_resends.empty()) RemoveResend(g_resends.begin());
    g_peers.clear();
    g_peerIndex.clear();
    g_sequence = 1;
}

size_t ReliableUdp_PendingResends()
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    return g_resends.size();
}

size_t ReliableUdp_PeerCount()
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    return g_peers.size();
}

// Null brings back the default clock.
void ReliableUdp_SetClock(int64_t (*now)()) { g_now = now ? now : Network_NowMicros; }
