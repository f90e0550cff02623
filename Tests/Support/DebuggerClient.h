#pragma once
// A debugger connecting to the game's debugger link: it logs in as every
// engine peer does (the game's greeting, the login words, the game's answer)
// before it sends requests.
#include "Files/Networking/SocketFraming.h"
#include "Host/Net.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace DebuggerClient
{
// Connects and logs in; pump serves the game's side meanwhile. The handle,
// or -1 when the game did not greet and answer.
template <typename Pump> int Connect(uint16_t port, Pump pump)
{
    const int client = Host::Net::ConnectBlocking("127.0.0.1", port, 2000);
    if (client < 0) return -1;
    const std::vector<uint8_t> login = NetFraming::BuildReply();
    if (Host::Net::Send(client, login.data(), login.size()) != long(login.size()))
    {
        Host::Net::Close(client);
        return -1;
    }
    constexpr size_t kWanted = NetFraming::kGreetingSize + NetFraming::kAnswerSize;
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got.size() < kWanted && std::chrono::steady_clock::now() < end)
    {
        pump();
        if (!Host::Net::WaitReadable(client, 5)) continue;
        uint8_t chunk[kWanted];
        // Only the login's bytes: what follows belongs to the first reply.
        const long n = Host::Net::Receive(client, chunk, kWanted - got.size());
        if (n <= 0) break;
        got.insert(got.end(), chunk, chunk + n);
    }
    if (got.size() != kWanted || !NetFraming::GreetingMatches(got.data(), NetFraming::kGreetingSize) ||
        !NetFraming::AnswerMatches(got.data() + NetFraming::kGreetingSize, NetFraming::kAnswerSize, nullptr))
    {
        Host::Net::Close(client);
        return -1;
    }
    return client;
}
} // namespace DebuggerClient
