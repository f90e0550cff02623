#include "Host/Net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Host::Net {

namespace {

bool SetNonBlocking(int fd, bool on)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

int MakeHandle(int type)
{
    int fd = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    return fd;
}

// The address to reach host at, as an IPv6 socket address (IPv4 addresses mapped).
bool Resolve(const char* host, uint16_t port, sockaddr_in6* out)
{
    if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_V4MAPPED | AI_ALL | AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) {
        // Without a configured IPv6 address AI_ADDRCONFIG may hide the mapped form.
        hints.ai_flags = AI_V4MAPPED | AI_ALL;
        if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return false;
    }
    std::memcpy(out, res->ai_addr, sizeof *out);
    out->sin6_port = htons(port);
    freeaddrinfo(res);
    return true;
}

}  // namespace

int CreateStream(bool hardClose)
{
    int fd = MakeHandle(SOCK_STREAM);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (hardClose) {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    SetNonBlocking(fd, true);
    return fd;
}

namespace {
int ListenOn(const in6_addr& address, uint16_t port, int backlog);
}

int Listen(uint16_t port, int backlog)
{
    return ListenOn(in6addr_any, port, backlog);
}

int ListenLoopback(uint16_t port, int backlog)
{
    // The IPv4 loopback as a mapped address, so 127.0.0.1 clients reach it.
    in6_addr loopback{};
    loopback.s6_addr[10] = 0xFF;
    loopback.s6_addr[11] = 0xFF;
    loopback.s6_addr[12] = 127;
    loopback.s6_addr[15] = 1;
    return ListenOn(loopback, port, backlog);
}

namespace {
int ListenOn(const in6_addr& address, uint16_t port, int backlog)
{
    int fd = MakeHandle(SOCK_STREAM);
    if (fd < 0) return -1;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = address;
    a.sin6_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    }
    if (listen(fd, backlog) != 0 || !SetNonBlocking(fd, true)) {
        close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

uint16_t LocalPort(int handle)
{
    sockaddr_in6 a{};
    socklen_t len = sizeof a;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin6_port);
}

int Accept(int listenHandle)
{
    int fd = accept4(listenHandle, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int ConnectBlocking(const char* host, uint16_t port, int timeoutMs)
{
    sockaddr_in6 a{};
    if (!Resolve(host, port, &a)) return -1;
    int fd = CreateStream(false);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) {
            close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (poll(&p, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

long Send(int handle, const uint8_t* bytes, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(handle, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{handle, POLLOUT, 0};
            if (poll(&p, 1, 1000) == 1) continue;
        }
        return -1;
    }
    return long(sent);
}

long Receive(int handle, uint8_t* dest, size_t size)
{
    for (;;) {
        ssize_t n = recv(handle, dest, size, 0);
        if (n >= 0) return long(n);
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
}

bool WaitReadable(int handle, int timeoutMs)
{
    pollfd p{handle, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

bool PeerClosed(int handle)
{
    pollfd p{handle, POLLRDHUP, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Close(int handle)
{
    if (handle >= 0) close(handle);
}

std::string ErrorText(int err)
{
    switch (err) {
    case EINTR: return "Error (WSAEINTR): interrupted system call\n";
    case EBADF: return "Error (WSAEBADF): bad file number\n";
    case EACCES: return "Error (WSAEACCES): permission denied\n";
    case EFAULT: return "Error (WSAEFAULT): bad address\n";
    case EINVAL: return "Error (WSAEINVAL): invalid argument\n";
    case EMFILE: return "Error (WSAEMFILE): too many open files\n";
    case EWOULDBLOCK: return "Error (WSAEWOULDBLOCK): operation would block\n";
    case EINPROGRESS: return "Error (WSAEINPROGRESS): operation now in progress\n";
    case EALREADY: return "Error (WSAEALREADY): operation already in progress\n";
    case ENOTSOCK: return "Error (WSAENOTSOCK): socket operation on non-socket\n";
    case EDESTADDRREQ: return "Error (WSAEDESTADDRREQ): destination address required\n";
    case EPROTOTYPE: return "Error (WSAEPROTOTYPE): protocol wrong type for socket\n";
    case EPROTONOSUPPORT: return "Error (WSAEPROTONOSUPPORT): protocol not suppported\n";
    case EOPNOTSUPP: return "Error (WSAEOPNOTSUPP): operation not supported on socket\n";
    case ETIMEDOUT: return "Error (WSAETIMEDOUT): Connection timed out.\n";
    case ECONNREFUSED: return "Error (WSAECONNREFUSED): Connection refused.\n";
    default: return "";
    }
}

}  // namespace Host::Net
