#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The engine's socket layer over POSIX sockets. Every handle is an IPv6
// socket with IPv4 mapping allowed, so one handle serves both families.
// Handles are plain descriptors; -1 means none.
namespace Host::Net {

// A stream handle: dual-stack, TCP_NODELAY on, non-blocking. With hardClose
// the handle lingers with a zero time-out, so closing it resets the peer.
int CreateStream(bool hardClose);
// A stream handle listening on every address at the port (0 picks a free one).
int Listen(uint16_t port, int backlog);
// The same on the loopback address only: nothing off this machine can connect.
int ListenLoopback(uint16_t port, int backlog);
uint16_t LocalPort(int handle);
// A pending connection of a listening handle, non-blocking; -1 when none.
int Accept(int listenHandle);
// Connects to host:port, waiting at most timeoutMs; the handle or -1.
int ConnectBlocking(const char* host, uint16_t port, int timeoutMs);
// Sends all bytes (never raising SIGPIPE); the count sent, or -1.
long Send(int handle, const uint8_t* bytes, size_t size);
// One receive; 0 at end of stream, -1 on error, -2 when nothing is waiting.
long Receive(int handle, uint8_t* dest, size_t size);
// Waits up to timeoutMs for the handle to become readable.
bool WaitReadable(int handle, int timeoutMs);
// True when the peer has closed its side (even with unread bytes still waiting).
bool PeerClosed(int handle);
void Close(int handle);

// The error line logged for an errno value, in the engine's own wording; empty when it has none.
std::string ErrorText(int err);

}  // namespace Host::Net
