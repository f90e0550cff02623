// Hostile peers against the per-step network phase, over loopback: the
// longest step and the largest resident size while each attack runs.
//   websocket_flood  a ws:// server sends one-byte binary messages as fast as it can
//   tiny_packets     one client sends 10,000 one-byte packets per send (framed TCP, raw WebSocket)
//   partial_packets  32 clients each announce a 64 MiB packet and send 63 MiB of it
// Each runs for a few seconds; a watchdog ends the attack early when the
// process passes 3 GiB or a step passes 8 s, so a run cannot take the machine down.
// Run one at a time (--benchmark_filter), so that one attack's pages do not
// count in the next one's figure.
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Networking/Network_Init.h"
#include "Files/Networking/Server.h"
#include "Files/Networking/Socket.h"
#include "Files/Networking/SocketFraming.h"
#include "Files/Networking/SocketTable.h"
#include "Files/Networking/WebSocketFrame.h"
#include "Files/Run/Run_Event.h"
#include "Host/Net.h"
#include "Net/HostilePeers.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace HN = Host::Net;
using Clock = std::chrono::steady_clock;

constexpr size_t kRssCeiling = size_t(3) << 30;
constexpr double kStepCeilingMs = 8000;

size_t ResidentBytes()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages = 0, resident = 0;
    if (std::fscanf(f, "%lu %lu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

// Samples the resident size, and ends the attack when it or a step runs away.
struct Watch
{
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<bool> aborted{false};
    std::atomic<int64_t> stepStart{0}; // microseconds since the epoch of steady_clock; 0 between steps
    std::atomic<size_t> peak{0};
    std::thread thread;

    Watch()
    {
        thread = std::thread(
            [this]
            {
                while (!done)
                {
                    const size_t rss = ResidentBytes();
                    peak = std::max(peak.load(), rss);
                    const int64_t begun = stepStart;
                    const double stepMs = begun ? double(Now() - begun) / 1000.0 : 0;
                    if (rss > kRssCeiling || stepMs > kStepCeilingMs)
                    {
                        aborted = true;
                        stop = true;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
    }
    ~Watch()
    {
        done = true;
        thread.join();
    }
    static int64_t Now()
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    }
};

// Steps the network phase and the asynchronous phase for the given time (or
// until stop), reporting the longest step.
void RunSteps(benchmark::State& state, Watch& watch, double seconds)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    double longest = 0;
    int64_t steps = 0;
    while (Clock::now() < end && !watch.stop)
    {
        const int64_t t0 = Watch::Now();
        watch.stepStart = t0;
        Network_Process();
        Event_DispatchAsyncHttp();
        const int64_t t1 = Watch::Now();
        watch.stepStart = 0;
        longest = std::max(longest, double(t1 - t0) / 1000.0);
        ++steps;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    watch.stop = true;
    state.counters["longest_step_ms"] = longest;
    state.counters["steps"] = double(steps);
    state.counters["peak_rss_MiB"] = double(watch.peak.load()) / double(1 << 20);
    state.counters["aborted"] = watch.aborted ? 1 : 0;
}

int Dial(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        close(fd);
        return -1;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// The engine's server of a kind in a table slot, as network_create_server makes it.
int MakeServer(int kind, bool raw, int maximum)
{
    const int slot = Network_AllocSocketSlot();
    auto* server = new kxServer(raw);
    Network_GetSlot(slot)->server = server;
    if (server->Listen(kind, 0, maximum, false) != 0) return -1;
    server->SetIndex(slot);
    return slot;
}

void BM_WebSocketFlood(benchmark::State& state)
{
    for (auto _ : state)
    {
        Watch watch;
        const int listener = HN::Listen(0, 4);
        std::thread peer(
            [&]
            {
                const int fd = hostile::AcceptWebSocket(listener);
                if (fd < 0) return;
                const std::string chunk = hostile::OneByteMessages(21845);
                while (!watch.stop && hostile::SendAll(fd, chunk.data(), chunk.size()))
                {
                }
                shutdown(fd, SHUT_RDWR);
                close(fd);
            });
        const int slot = Network_AllocSocketSlot();
        auto* socket = new kxSocket(kSocketWs);
        socket->index = slot;
        socket->hasReceiveBuffer = true;
        socket->raw = true;
        Network_GetSlot(slot)->socket = socket;
        const std::string url = "ws://127.0.0.1:" + std::to_string(HN::LocalPort(listener)) + "/";
        if (socket->ConnectWrap(url.c_str(), 0, false) != 0) state.SkipWithError("no connection");
        RunSteps(state, watch, 5.0);
        // Closed first: a peer blocked in its send ends when the connection goes.
        Network_DestroySocket(slot);
        peer.join();
        HN::Close(listener);
    }
}
BENCHMARK(BM_WebSocketFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TinyPackets(benchmark::State& state)
{
    const bool websocket = state.range(0) != 0;
    for (auto _ : state)
    {
        Watch watch;
        const int server = MakeServer(websocket ? kSocketWs : kSocketTcp, websocket, 8);
        const int port = Network_GetSlot(server)->server->listening->port;
        std::thread peer(
            [&]
            {
                const int fd = Dial(port);
                if (fd < 0) return;
                if (websocket)
                {
                    const std::string upgrade = "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                                                "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
                    hostile::SendAll(fd, upgrade.data(), upgrade.size());
                    char answer[129];
                    hostile::RecvAll(fd, answer, sizeof answer);
                }
                else
                {
                    hostile::LogIn(fd);
                }
                std::vector<uint8_t> burst;
                static const uint8_t mask[4] = {1, 2, 3, 4};
                for (int i = 0; i < 10000; ++i)
                {
                    const uint8_t b = uint8_t(i);
                    const std::vector<uint8_t> unit =
                        websocket ? WebSocket_EncodeFrame(2, &b, 1, mask) : NetFraming::BuildPacket(&b, 1);
                    burst.insert(burst.end(), unit.begin(), unit.end());
                }
                while (!watch.stop && hostile::SendAll(fd, burst.data(), burst.size()))
                {
                }
                shutdown(fd, SHUT_RDWR);
                close(fd);
            });
        RunSteps(state, watch, 5.0);
        Network_DestroySocket(server);
        peer.join();
    }
}
BENCHMARK(BM_TinyPackets)->ArgName("websocket")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PartialPackets(benchmark::State& state)
{
    constexpr int kClients = 32;
    constexpr size_t kSent = size_t(63) << 20;
    for (auto _ : state)
    {
        Watch watch;
        const int server = MakeServer(kSocketTcp, false, 64);
        const int port = Network_GetSlot(server)->server->listening->port;
        // One packet's start: a header announcing 64 MiB and 63 MiB of it, shared by every client.
        std::vector<uint8_t> part = NetFraming::BuildPacket(nullptr, 0);
        const uint32_t announced = 64u << 20;
        std::memcpy(part.data() + 8, &announced, 4);
        part.resize(NetFraming::kHeaderSize + kSent, 'p');
        std::atomic<int> finished{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < kClients; ++i)
            clients.emplace_back(
                [&]
                {
                    const int fd = Dial(port);
                    if (fd >= 0 && hostile::LogIn(fd)) hostile::SendAll(fd, part.data(), part.size());
                    ++finished;
                    while (!watch.stop)
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    if (fd >= 0) close(fd);
                });
        RunSteps(state, watch, 8.0);
        state.counters["clients_done"] = finished.load();
        Network_DestroySocket(server);
        for (std::thread& t : clients)
            t.join();
    }
}
BENCHMARK(BM_PartialPackets)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
    MemoryManager::Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
