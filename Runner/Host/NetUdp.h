#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Datagram handles of the socket layer: dual-stack like the stream handles,
// non-blocking, so one handle talks to IPv4 and IPv6 peers.
namespace Host::Net {

// A datagram handle bound to the port on every address (0 picks a free one); -1 on failure.
int UdpOpen(uint16_t port);
// One datagram to host:port; the bytes sent, or -errno (-1 when the host cannot be resolved).
long UdpSendTo(int handle, const char* host, uint16_t port, const uint8_t* bytes, size_t size);
// One waiting datagram (zero-length ones included): its length, -2 when none waits, -1 on error.
// The sender's address comes out as text (IPv4 peers in their dotted form) with its port.
long UdpReceiveFrom(int handle, uint8_t* dest, size_t size, std::string* address, uint16_t* port);

}  // namespace Host::Net
