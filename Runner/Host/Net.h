#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

// The engine's socket layer over POSIX sockets. Every handle is an IPv6
// socket with IPv4 mapping allowed, so one handle serves both families.
// Handles are plain descriptors; -1 means none.
namespace Host::Net
{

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

// A socket address as the layer hands it around: an IPv6 socket address
// (IPv4 addresses mapped) in a 128-byte block.
struct Address
{
    alignas(8) unsigned char raw[128] = {};
};

// A datagram handle: dual-stack, non-blocking.
int CreateDatagram();
// Binds to the port on the IPv6 any-address; 0 or the errno value. With
// reuse, SO_REUSEADDR is set first.
int Bind(int handle, uint16_t port, bool reuse);
// 0 or the errno value. SO_REUSEADDR is set on the handle, and so on every
// connection it accepts.
int ListenHandle(int handle, int backlog);
// The address of host at port: "localhost" is 127.0.0.1; of every address
// found the last IPv4 one (mapped) is preferred, else the last IPv6 one.
// On failure *gaiResult holds getaddrinfo's result.
bool Resolve(const char* host, uint16_t port, Address* out, int* gaiResult = nullptr);
// Dotted text for IPv4 and mapped addresses, IPv6 text otherwise with
// "%<scope>" for link-local ones; false (and empty) for another family.
bool AddressToText(const Address& a, std::string* text);
int AddressPort(const Address& a);
// The broadcast address ::ffff:255.255.255.255, and ff02::1 on an interface.
Address BroadcastAddress(uint16_t port);
Address AllNodesAddress(uint32_t interfaceIndex, uint16_t port);
// Starts a non-blocking connect: 0 when connected or in progress, else the errno value.
int ConnectStart(int handle, const Address& a);
// Tests a connect in progress, waiting up to timeoutMs: 1 connected, 0
// pending, -1 failed with *err set (0 when the error could not be read).
int ConnectCheck(int handle, int timeoutMs, int* err);
void SetBlocking(int handle, bool blocking);
// Bytes waiting to be read (the next datagram's size on a datagram handle).
int BytesAvailable(int handle);
// One datagram; its size (0 for an empty one), -2 when none waits, -1 on error.
long ReceiveFrom(int handle, uint8_t* dest, size_t size, std::string* senderText, int* senderPort);
// One datagram; the count sent or -1 (errno kept).
long SendTo(int handle, const Address& a, const uint8_t* bytes, size_t size);
int SetBroadcast(int handle);
// Joins or leaves ff02::1 on an interface; 0 or the errno value.
int AllNodesGroup(int handle, uint32_t interfaceIndex, bool join);
// Interfaces that have an IPv6 link-local address.
std::set<uint32_t> LinkLocalInterfaces();
// True once after the set of addresses changed (and at the first call).
bool InterfacesChanged();
// Linger on with a zero time-out; 0 or the errno value.
int SetLinger(int handle);
int SetTimeouts(int handle, int receiveMs, int sendMs);
// The peer's numeric address text and port.
bool PeerAddress(int handle, std::string* text, int* port);
int LastError();

// The error line logged for an errno value, in the engine's own wording; empty when it has none.
std::string ErrorText(int err);

} // namespace Host::Net
