/*
 * Wraps POSIX sockets behind integer descriptors, turning IPV6_V6ONLY off so that one IPv6 socket
 * also carries IPv4 traffic as mapped addresses. Targets travel as an Address block, which Resolve
 * and the address builders fill with a sockaddr_in6 and the connect and send calls hand straight
 * to the kernel. A stream starts at CreateStream, followed by ConnectStart and ConnectCheck, or at
 * a listening handle that feeds Accept; a datagram handle goes from CreateDatagram through Bind to
 * the receive and send calls. Between calls the code itself keeps nothing but the routing socket
 * in InterfacesChanged.
 */
#include "Host/Net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Host::Net
{

namespace
{

// F_SETFL replaces the whole set of status flags, so the current ones are read first and
// O_NONBLOCK alone is changed.
bool SetNonBlocking(int fd, bool on)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

int MakeHandle(int type)
{
    // SOCK_CLOEXEC sets close-on-exec as the descriptor is created. A separate fcntl would leave a
    // moment in which a process started from another thread could inherit it.
    int fd = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int off = 0;
    // The default for this option is a system setting, so it is cleared explicitly rather than
    // assumed to be off.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    return fd;
}

} // namespace

int CreateStream(bool hardClose)
{
    int fd = MakeHandle(SOCK_STREAM);
    if (fd < 0) return -1;
    int one = 1;
    // With Nagle's algorithm off, small writes go out without waiting for earlier data to be
    // acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (hardClose)
    {
        // The fields are l_onoff = 1 and l_linger = 0: close then discards unsent data and returns
        // at once, and the connection skips TIME_WAIT.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    SetNonBlocking(fd, true);
    return fd;
}

namespace {
// Declared early because Listen and ListenLoopback call it before its body. The unnamed namespace
// blocks of one source file are the same namespace, so this is the function defined below.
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
    // Bytes 0 to 9 stay zero, 10 and 11 are FF and 12 to 15 become 127, 0, 0, 1, which is
    // ::ffff:127.0.0.1. A client that connects to ::1 does not reach this listener.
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
    // The first attempt runs without SO_REUSEADDR. When it fails, for example because old
    // connections on the port are still in TIME_WAIT, the option is set and the bind tried once
    // more. A failure with another cause simply fails twice.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        {
            close(fd);
            return -1;
        }
    }
    // From here the descriptor belongs to this function until it is returned, so a failure of
    // either step has to close it.
    if (listen(fd, backlog) != 0 || !SetNonBlocking(fd, true))
    {
        close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

// Asks the kernel for the bound address, which is how a caller learns the port chosen after
// listening on port 0. A result of 0 means the query failed or the socket is not bound.
uint16_t LocalPort(int handle)
{
    sockaddr_in6 a{};
    socklen_t len = sizeof a;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin6_port);
}

int Accept(int listenHandle)
{
    // On Linux an accepted socket does not take O_NONBLOCK from its listener, so the flag is
    // requested here. Nothing pending and a real error both give -1; errno tells them apart.
    int fd = accept4(listenHandle, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Runs the non-blocking connect to its end before returning. The handle stays non-blocking
// afterwards, so the caller must still expect -2 from Receive. The time limit applies to the
// connect, not to the name lookup before it.
int ConnectBlocking(const char* host, uint16_t port, int timeoutMs)
{
    Address addr;
    if (!Resolve(host, port, &addr)) return -1;
    int fd = CreateStream(false);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(addr.raw), sizeof(sockaddr_in6)) != 0)
    {
        if (errno != EINPROGRESS)
        {
            close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // Writability only says that the attempt has ended, well or badly. SO_ERROR holds the
        // outcome, and 0 there means connected.
        if (poll(&p, 1, timeoutMs) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// Loops because send may take only part of the data. A result of -1 does not mean that nothing
// went out: if 600 of 1000 bytes are accepted and the buffer then stays full, the peer still gets
// the 600, so the call must not be repeated with the same data.
long Send(int handle, const uint8_t* bytes, size_t size)
{
    size_t sent = 0;
    while (sent < size)
    {
        ssize_t n = send(handle, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0)
        {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            // The send buffer is full, so this waits up to one second for room. The limit starts
            // afresh at each wait; a slow but steady peer can therefore keep the call going much
            // longer than a second.
            pollfd p{handle, POLLOUT, 0};
            if (poll(&p, 1, 1000) == 1) continue;
        }
        return -1;
    }
    return long(sent);
}

long Receive(int handle, uint8_t* dest, size_t size)
{
    for (;;)
    {
        ssize_t n = recv(handle, dest, size, 0);
        if (n >= 0) return long(n);
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
}

// An end of stream or a socket error also counts as readable, so true does not promise data; the
// next Receive tells which it is.
bool WaitReadable(int handle, int timeoutMs)
{
    pollfd p{handle, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

bool PeerClosed(int handle)
{
    pollfd p{handle, POLLRDHUP, 0};
    // The zero time-out makes this a pure test, and no data is consumed. POLLHUP and POLLERR are
    // reported by poll without being asked for, so a reset connection counts as closed too.
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Close(int handle)
{
    // Negative handles are ignored, so the -1 of a failed create can be passed in.
    if (handle >= 0) close(handle);
}

namespace
{

// Views the raw block as an IPv6 socket address. The 8-byte alignment of Address makes the cast
// fit, and the view is meaningful only while the block holds AF_INET6.
sockaddr_in6* In6(Address* a)
{
    return reinterpret_cast<sockaddr_in6*>(a->raw);
}
const sockaddr_in6* In6(const Address& a)
{
    return reinterpret_cast<const sockaddr_in6*>(a.raw);
}

Address Mapped(uint32_t ipv4NetOrder, uint16_t port)
{
    Address a;
    sockaddr_in6* s = In6(&a);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(port);
    s->sin6_addr.s6_addr[10] = 0xFF;
    s->sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&s->sin6_addr.s6_addr[12], &ipv4NetOrder, 4);
    return a;
}

} // namespace

int CreateDatagram()
{
    int fd = MakeHandle(SOCK_DGRAM);
    if (fd >= 0) SetNonBlocking(fd, true);
    return fd;
}

int Bind(int handle, uint16_t port, bool reuse)
{
    if (reuse)
    {
        int one = 1;
        // The kernel looks at this option when binding, so it has to be set before the bind below.
        setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(port);
    return bind(handle, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

int ListenHandle(int handle, int backlog)
{
    // The connections it accepts take the flag with them, so once the server
    // is gone, a new one's bind retry with SO_REUSEADDR can take the port
    // while they wait out their close. A second listener is still refused.
    int one = 1;
    setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return listen(handle, backlog) == 0 ? 0 : errno;
}

bool Resolve(const char* host, uint16_t port, Address* out, int* gaiResult)
{
    if (!host) return false;
    // The numeric form needs no lookup, so the answer does not depend on the hosts file or a name
    // server.
    if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
    addrinfo hints{};
    // No socket type is given, so getaddrinfo may list an address once per type. The loop below
    // overwrites its picks, so repeats do no harm.
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_ALL | AI_ADDRCONFIG;
    addrinfo* res = nullptr;
    int r = getaddrinfo(host, nullptr, &hints, &res);
    if (r != 0)
    {
        // A host without a configured address of its own (a container with
        // loopback only) hides every address under AI_ADDRCONFIG.
        hints.ai_flags = AI_ALL;
        r = getaddrinfo(host, nullptr, &hints, &res);
    }
    if (gaiResult) *gaiResult = r;
    if (r != 0 || !res) return false;
    bool haveV4 = false, haveV6 = false;
    Address v4, v6;
    // Later entries replace earlier ones of the same family: the list IPv4 A, IPv6 B, IPv4 C ends
    // with v4 = C and v6 = B, and C is returned.
    for (addrinfo* i = res; i; i = i->ai_next)
    {
        if (i->ai_family == AF_INET && i->ai_addrlen >= sizeof(sockaddr_in))
        {
            v4 = Mapped(reinterpret_cast<const sockaddr_in*>(i->ai_addr)->sin_addr.s_addr, port);
            haveV4 = true;
        }
        else if (i->ai_family == AF_INET6 && i->ai_addrlen >= sizeof(sockaddr_in6))
        {
            const auto* s = reinterpret_cast<const sockaddr_in6*>(i->ai_addr);
            // A mapped address inside an IPv6 entry counts as IPv4 and takes part in that
            // preference.
            if (IN6_IS_ADDR_V4MAPPED(&s->sin6_addr))
            {
                uint32_t ip;
                std::memcpy(&ip, &s->sin6_addr.s6_addr[12], 4);
                v4 = Mapped(ip, port);
                haveV4 = true;
            }
            else
            {
                v6 = Address{};
                // The whole structure is copied to keep the scope id, without which a link-local
                // address names no interface. The port is filled in afterwards because the lookup
                // was made without a service.
                std::memcpy(v6.raw, s, sizeof *s);
                In6(&v6)->sin6_port = htons(port);
                haveV6 = true;
            }
        }
    }
    // v4 and v6 hold copies, so the list can go before the result is written.
    freeaddrinfo(res);
    if (!haveV4 && !haveV6) return false;
    *out = haveV4 ? v4 : v6;
    return true;
}

bool AddressToText(const Address& a, std::string* text)
{
    text->clear();
    char buf[INET6_ADDRSTRLEN + 16];
    const auto* family = reinterpret_cast<const sockaddr*>(a.raw);
    // Plain IPv4 blocks do not come from the builders here, but the kernel can fill one in when
    // the handle is an IPv4 socket.
    if (family->sa_family == AF_INET)
    {
        const auto* s = reinterpret_cast<const sockaddr_in*>(a.raw);
        if (!inet_ntop(AF_INET, &s->sin_addr, buf, sizeof buf)) return false;
        *text = buf;
        return true;
    }
    if (family->sa_family != AF_INET6) return false;
    const sockaddr_in6* s = In6(a);
    if (IN6_IS_ADDR_V4MAPPED(&s->sin6_addr))
    {
        // The last four bytes of a mapped address are an IPv4 address in network order, just what
        // inet_ntop expects for AF_INET.
        if (!inet_ntop(AF_INET, &s->sin6_addr.s6_addr[12], buf, sizeof buf)) return false;
        *text = buf;
        return true;
    }
    if (!inet_ntop(AF_INET6, &s->sin6_addr, buf, sizeof buf)) return false;
    *text = buf;
    // The scope is the interface's number, not its name: fe80::1 on interface 2 becomes
    // "fe80::1%2".
    if (IN6_IS_ADDR_LINKLOCAL(&s->sin6_addr)) *text += "%" + std::to_string(s->sin6_scope_id);
    return true;
}

// Reads the block as an IPv6 address without checking it; ReceiveFrom and PeerAddress test the
// family before they call it.
int AddressPort(const Address& a)
{
    return ntohs(In6(a)->sin6_port);
}

// The handle needs SetBroadcast before it sends here, or the kernel refuses with EACCES.
Address BroadcastAddress(uint16_t port)
{
    return Mapped(htonl(INADDR_BROADCAST), port);
}

Address AllNodesAddress(uint32_t interfaceIndex, uint16_t port)
{
    Address a;
    sockaddr_in6* s = In6(&a);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(port);
    inet_pton(AF_INET6, "ff02::1", &s->sin6_addr);
    // ff02::1 exists on every link, so the interface index is what selects the link to send on.
    s->sin6_scope_id = interfaceIndex;
    return a;
}

int ConnectStart(int handle, const Address& a)
{
    if (connect(handle, reinterpret_cast<const sockaddr*>(a.raw), sizeof(sockaddr_in6)) == 0) return 0;
    // An attempt under way counts as success here, so 0 does not prove a connection; ConnectCheck
    // gives the outcome.
    return errno == EINPROGRESS ? 0 : errno;
}

int ConnectCheck(int handle, int timeoutMs, int* err)
{
    pollfd p{handle, POLLOUT, 0};
    int n = poll(&p, 1, timeoutMs);
    // While the connect is pending, *err keeps the caller's old value.
    if (n == 0) return 0;
    *err = 0;
    socklen_t len = sizeof *err;
    // Reading SO_ERROR also clears it in the kernel, so a failure's code is delivered once and the
    // caller has to remember it.
    if (n < 0 || getsockopt(handle, SOL_SOCKET, SO_ERROR, err, &len) != 0) return -1;
    return *err == 0 ? 1 : -1;
}

// In blocking mode Receive waits for data, but ReceiveFrom still returns at once because it passes
// MSG_DONTWAIT.
void SetBlocking(int handle, bool blocking)
{
    SetNonBlocking(handle, !blocking);
}

// A result of 0 can mean nothing waiting, an empty datagram or a failed query.
int BytesAvailable(int handle)
{
    int n = 0;
    return ioctl(handle, FIONREAD, &n) == 0 ? n : 0;
}

// A datagram longer than size is cut and its remainder lost; BytesAvailable gives the needed size
// beforehand. Both sender outputs may be null.
long ReceiveFrom(int handle, uint8_t* dest, size_t size, std::string* senderText, int* senderPort)
{
    Address from;
    for (;;)
    {
        // recvfrom overwrites the length, so it is set again for each retry.
        socklen_t len = sizeof from.raw;
        ssize_t n = recvfrom(handle, dest, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(from.raw), &len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
        if (senderText) AddressToText(from, senderText);
        if (senderPort)
        {
            const auto* family = reinterpret_cast<const sockaddr*>(from.raw);
            *senderPort = family->sa_family == AF_INET6 ? AddressPort(from)
                          : family->sa_family == AF_INET
                              ? ntohs(reinterpret_cast<sockaddr_in*>(from.raw)->sin_port)
                              : 0;
        }
        return long(n);
    }
}

// The length passed is always that of sockaddr_in6, so the address must be in IPv6 or mapped form,
// as Resolve and the builders make it. Unlike Send, this does not wait when the buffer is full.
long SendTo(int handle, const Address& a, const uint8_t* bytes, size_t size)
{
    for (;;)
    {
        ssize_t n = sendto(handle, bytes, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(a.raw),
                           sizeof(sockaddr_in6));
        if (n < 0 && errno == EINTR) continue;
        return long(n);
    }
}

int SetBroadcast(int handle)
{
    int one = 1;
    return setsockopt(handle, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0 ? 0 : errno;
}

// Membership is held per interface, so a handle joins once for each index, and leaving must name
// the index used to join.
int AllNodesGroup(int handle, uint32_t interfaceIndex, bool join)
{
    ipv6_mreq m{};
    inet_pton(AF_INET6, "ff02::1", &m.ipv6mr_multiaddr);
    m.ipv6mr_interface = interfaceIndex;
    return setsockopt(handle, IPPROTO_IPV6, join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP, &m,
                      sizeof m) == 0
               ? 0
               : errno;
}

std::set<uint32_t> LinkLocalInterfaces()
{
    std::set<uint32_t> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next)
    {
        // The list has one entry per address, and an interface without an address can appear with
        // a null pointer.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET6) continue;
        const auto* s = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
        if (IN6_IS_ADDR_LINKLOCAL(&s->sin6_addr))
        {
            uint32_t index = if_nametoindex(i->ifa_name);
            // Index 0 means the name no longer resolves, for instance because the interface has
            // just gone. The set folds several link-local addresses on one interface into one
            // entry.
            if (index) out.insert(index);
        }
    }
    freeifaddrs(list);
    return out;
}

bool InterfacesChanged()
{
    // The kernel tells of address and link changes on a routing socket; the
    // first call always reports a change, so the first refresh builds the set.
    static int s_watch = -2;
    if (s_watch == -2)
    {
        s_watch = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (s_watch >= 0)
        {
            sockaddr_nl nl{};
            nl.nl_family = AF_NETLINK;
            // Subscribes to link changes and IPv6 address changes; IPv4 address changes are not
            // among the groups.
            nl.nl_groups = RTMGRP_LINK | RTMGRP_IPV6_IFADDR;
            if (bind(s_watch, reinterpret_cast<sockaddr*>(&nl), sizeof nl) != 0)
            {
                close(s_watch);
                s_watch = -1;
            }
        }
        // Reported even if the socket could not be opened; later calls then return false.
        return true;
    }
    if (s_watch < 0) return false;
    bool changed = false;
    uint8_t buf[4096];
    // Empties the queue without reading the messages' contents, so a burst of events counts as one
    // change.
    while (recv(s_watch, buf, sizeof buf, MSG_DONTWAIT) > 0)
        changed = true;
    return changed;
}

// Gives an existing handle the closing behaviour that CreateStream sets up with hardClose.
int SetLinger(int handle)
{
    linger l{1, 0};
    return setsockopt(handle, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : errno;
}

int SetTimeouts(int handle, int receiveMs, int sendMs)
{
    // Splits milliseconds into seconds and microseconds, as the microsecond part must stay below
    // one million: 2500 becomes 2 s and 500000 µs. Zero means no time limit. When a blocking
    // receive runs out of time, Receive returns -2.
    timeval r{receiveMs / 1000, (receiveMs % 1000) * 1000};
    timeval w{sendMs / 1000, (sendMs % 1000) * 1000};
    if (setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return errno;
    // If this second call fails, the receive time-out set above stays in force.
    if (setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0) return errno;
    return 0;
}

bool PeerAddress(int handle, std::string* text, int* port)
{
    Address a;
    socklen_t len = sizeof a.raw;
    if (getpeername(handle, reinterpret_cast<sockaddr*>(a.raw), &len) != 0) return false;
    if (!AddressToText(a, text)) return false;
    // AddressToText has already refused other families, so whatever is not AF_INET6 here is
    // AF_INET.
    const auto* family = reinterpret_cast<const sockaddr*>(a.raw);
    *port = family->sa_family == AF_INET6 ? AddressPort(a)
                                          : ntohs(reinterpret_cast<sockaddr_in*>(a.raw)->sin_port);
    return true;
}

// errno belongs to the calling thread and the next library call may change it, so this has to be
// read right after the failure.
int LastError()
{
    return errno;
}

// Maps Linux errno values to Winsock-style names. Each text ends with a newline, so the caller
// need not add one.
std::string ErrorText(int err)
{
    switch (err)
    {
    case EINTR:
        return "Error (WSAEINTR): interrupted system call\n";
    case EBADF:
        return "Error (WSAEBADF): bad file number\n";
    case EACCES:
        return "Error (WSAEACCES): permission denied\n";
    case EFAULT:
        return "Error (WSAEFAULT): bad address\n";
    case EINVAL:
        return "Error (WSAEINVAL): invalid argument\n";
    case EMFILE:
        return "Error (WSAEMFILE): too many open files\n";
    // EAGAIN has the same value on Linux, so this case covers both.
    case EWOULDBLOCK:
        return "Error (WSAEWOULDBLOCK): operation would block\n";
    case EINPROGRESS:
        return "Error (WSAEINPROGRESS): operation now in progress\n";
    case EALREADY:
        return "Error (WSAEALREADY): operation already in progress\n";
    case ENOTSOCK:
        return "Error (WSAENOTSOCK): socket operation on non-socket\n";
    case EDESTADDRREQ:
        return "Error (WSAEDESTADDRREQ): destination address required\n";
    case EPROTOTYPE:
        return "Error (WSAEPROTOTYPE): protocol wrong type for socket\n";
    case EPROTONOSUPPORT:
        return "Error (WSAEPROTONOSUPPORT): protocol not suppported\n";
    case EOPNOTSUPP:
        return "Error (WSAEOPNOTSUPP): operation not supported on socket\n";
    case ETIMEDOUT:
        return "Error (WSAETIMEDOUT): Connection timed out.\n";
    case ECONNREFUSED:
        return "Error (WSAECONNREFUSED): Connection refused.\n";
    default:
        return "";
    }
}

} // namespace Host::Net
