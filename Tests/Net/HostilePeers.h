#pragma once
// Pieces of hostile peers shared by the tests and the attack benchmark: a
// ws:// server that accepts one client and answers its upgrade, and the
// client side of the engine's login, over blocking sockets.
#include "Files/Networking/SocketFraming.h"
#include "Host/Net.h"
#include "Host/WebSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hostile
{
inline bool SendAll(int fd, const void* bytes, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (size > 0)
    {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

inline bool RecvAll(int fd, void* bytes, size_t size)
{
    auto* p = static_cast<uint8_t*>(bytes);
    while (size > 0)
    {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Accepts one client on the listener (within 5 s) and answers its upgrade
// request; the blocking connection, or -1.
inline int AcceptWebSocket(int listener)
{
    if (!Host::Net::WaitReadable(listener, 5000)) return -1;
    const int fd = Host::Net::Accept(listener);
    if (fd < 0) return -1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos)
    {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, size_t(n));
    }
    const size_t key = request.find("Sec-WebSocket-Key: ");
    if (key == std::string::npos)
    {
        Host::Net::Close(fd);
        return -1;
    }
    const size_t at = key + 19;
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " +
                              Host::WebSocket::AcceptFor(request.substr(at, request.find("\r\n", at) - at)) +
                              "\r\n\r\n";
    SendAll(fd, reply.data(), reply.size());
    return fd;
}

// Unmasked one-byte binary messages, as a server sends them; byte i is i % 251.
inline std::string OneByteMessages(int count)
{
    std::string wire;
    wire.reserve(size_t(count) * 3);
    for (int i = 0; i < count; ++i)
    {
        wire += "\x82\x01";
        wire += char(i % 251);
    }
    return wire;
}

// The client's side of the engine's login: greeting in, reply out, answer in.
inline bool LogIn(int fd)
{
    uint8_t greeting[NetFraming::kGreetingSize];
    if (!RecvAll(fd, greeting, sizeof greeting) || !NetFraming::GreetingMatches(greeting, sizeof greeting))
        return false;
    const std::vector<uint8_t> reply = NetFraming::BuildReply();
    uint8_t answer[NetFraming::kAnswerSize];
    return SendAll(fd, reply.data(), reply.size()) && RecvAll(fd, answer, sizeof answer);
}
} // namespace hostile
