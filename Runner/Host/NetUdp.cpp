/*
 * Opens bound dual-stack UDP sockets and exchanges single datagrams with named hosts. UdpOpen
 * supplies the handle for the other two calls; each send looks the host up again, and each receive
 * turns the sender's address into text. Nothing is remembered between calls.
 */
#include "Host/NetUdp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Host::Net {

namespace {

bool ResolveDatagram(const char* host, uint16_t port, sockaddr_in6* out)
{
    if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_DGRAM;
    // With AF_INET6 these flags return IPv4 results in mapped form, so each entry is a
    // sockaddr_in6 and the fixed-size copy below fits. The first entry is taken.
    hints.ai_flags = AI_V4MAPPED | AI_ALL;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    std::memcpy(out, res->ai_addr, sizeof *out);
    out->sin6_port = htons(port);
    freeaddrinfo(res);
    return true;
}

}  // namespace

int UdpOpen(uint16_t port)
{
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The handle does not block, but the name lookup can; a numeric address avoids that delay.
long UdpSendTo(int handle, const char* host, uint16_t port, const uint8_t* bytes, size_t size)
{
    sockaddr_in6 a{};
    if (!host || !ResolveDatagram(host, port, &a)) return -1;
    for (;;) {
        ssize_t n = sendto(handle, bytes, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (n >= 0) return long(n);
        // Errors come back negated: a full send buffer, EAGAIN = 11, gives -11.
        if (errno != EINTR) return -long(errno);
    }
}

long UdpReceiveFrom(int handle, uint8_t* dest, size_t size, std::string* address, uint16_t* port)
{
    sockaddr_in6 a{};
    socklen_t len = sizeof a;
    for (;;) {
        ssize_t n = recvfrom(handle, dest, size, 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
        char text[INET6_ADDRSTRLEN] = "";
        // IPv4 senders reach this IPv6 socket as mapped addresses; printing the last four bytes
        // drops the ::ffff: prefix.
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr))
            inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        if (address) *address = text;
        if (port) *port = ntohs(a.sin6_port);
        return long(n);
    }
}

}  // namespace Host::Net
