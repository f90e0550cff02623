#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reliable delivery for UDP sockets: each reliable datagram carries a CRC-32
// and a sequence number, stays queued until the peer acknowledges it and is
// resent while it is not. Receivers acknowledge in batches and deliver each
// number once. Delivery is not ordered.
//
// Datagram header (little-endian): u32 CRC-32 of bytes 4.., u8 type
// (0 plain, 1 reliable, 2 acknowledgements), 3 zero bytes, then for type 0
// the payload, for types 1 and 2 a u32 sequence number followed by the
// payload or the list of acknowledged u32 numbers.

enum RelyType : uint8_t { RELY_PLAIN = 0, RELY_RELIABLE = 1, RELY_ACKS = 2 };

constexpr int64_t kRelyAckIntervalMicros = 1000000;
constexpr int64_t kRelyResendIntervalMicros = 3000000;
constexpr int kRelyRingSize = 255;
// Peers are remembered per (address, port, socket). The list is capped, so a
// stream of forged senders cannot grow it without end: the least recently
// heard peer makes way.
constexpr size_t kRelyMaxPeers = 1024;
// A datagram that is still unacknowledged after this many resends is given up.
constexpr int kRelyMaxResends = 10;

struct RelyPeerRecord
{
    std::string address;
    int port = 0;
    int socketIndex = -1;
    uint32_t ring[kRelyRingSize] = {};
    uint8_t head = 0;    // first pending acknowledgement
    uint8_t tail = 0;    // next place to store
    uint16_t stored = 0; // places holding a number (the ring starts empty)
    int64_t lastFlush = 0;
};

// Framed send on a reliable socket: the caller's bytes behind the header, sent
// and queued for resending. Bytes sent minus 12, a negative send error, or -4
// when no more than the header went out.
long Rely_Send(int socketIndex, const char* host, int port, const uint8_t* bytes, size_t size);
// Sends one whole datagram raw, through the socket in the slot (or its server's listening socket); the
// datagram size or a negative error, -1 without a socket.
long Rely_SendBuffer(int socketIndex, const char* host, int port, const uint8_t* datagram, size_t size);
// Checks and unwraps a received datagram. True with the payload (pointing into
// datagram) when there is something to deliver; false when it was consumed or dropped.
bool Rely_Unpack(int socketIndex, const uint8_t* datagram, size_t length, const char* address, int port,
                 const uint8_t** payload, size_t* payloadSize);
// True for a number not yet received from the peer (now recorded), false for a duplicate.
bool Rely_IsDuplicate(int socketIndex, const char* address, int port, uint32_t sequence);
// Sends the peer's pending acknowledgements in one datagram.
void Rely_FlushAcks(RelyPeerRecord* peer);
// The queue keeps its own copy of the datagram, out of reach of the script's buffer ids.
void Rely_QueueResend(int socketIndex, const char* host, int port, std::vector<uint8_t> datagram, uint32_t sequence);

// Per step, under "SocketMutex": due acknowledgements go out and at most one
// overdue datagram is resent.
void ReliableUdp_Process();

// Forgets every peer and queued datagram (shutdown) and sets the counter back to 1.
void ReliableUdp_Reset();
size_t ReliableUdp_PendingResends();
size_t ReliableUdp_PeerCount();
// The clock in microseconds; tests step it by hand.
void ReliableUdp_SetClock(int64_t (*now)());
