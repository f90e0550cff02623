// One step of a peer's data: received bytes cut into packets (framed, or
// WebSocket frames on a server's client), each packet queued as a data event,
// then the asynchronous phase delivering every event. Two shapes a peer can
// send: many small packets arriving at once, and one large packet arriving a
// small read at a time.
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Networking/Socket.h"
#include "Files/Networking/SocketFraming.h"
#include "Files/Networking/SocketTable.h"
#include "Files/Networking/WebSocketFrame.h"
#include "Files/Run/Run_Event.h"
#include "Platform/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
constexpr size_t kPiece = 1024;

std::vector<uint8_t> Framed(size_t count, size_t payload)
{
    std::vector<uint8_t> wire;
    const std::vector<uint8_t> bytes(payload, 'p');
    for (size_t i = 0; i < count; ++i)
    {
        const std::vector<uint8_t> packet = NetFraming::BuildPacket(bytes.data(), bytes.size());
        wire.insert(wire.end(), packet.begin(), packet.end());
    }
    return wire;
}

// Raw WebSocket messages: the server's client delivers each message whole.
std::vector<uint8_t> Frames(size_t count, size_t payload)
{
    std::vector<uint8_t> wire;
    const std::vector<uint8_t> bytes(payload, 'w');
    const uint8_t mask[4] = {1, 2, 3, 4};
    for (size_t i = 0; i < count; ++i)
    {
        const std::vector<uint8_t> frame = WebSocket_EncodeFrame(2, bytes.data(), bytes.size(), mask);
        wire.insert(wire.end(), frame.begin(), frame.end());
    }
    return wire;
}

enum Shape
{
    kFramedPackets,
    kWebSocketFrames,
};

// The wire bytes of one step, handed over in pieces of `piece` bytes.
void Step(benchmark::State& state, const std::vector<uint8_t>& wire, size_t piece, Shape shape)
{
    // A game's socket: in the table, with its peer's address and port.
    const int index = Network_AllocSocketSlot();
    kxSocket& socket = *(Network_GetSlot(index)->socket = new kxSocket(0));
    socket.index = index;
    socket.raw = shape == kWebSocketFrames;
    socket.addressText = "127.0.0.1";
    socket.port = 6510;
    NetFraming::PacketCutter cutter(true, false, index);
    auto deliver = [&](const uint8_t* p, size_t n) { socket.DeliverData(p, n, -1); };
    auto message = [&](const uint8_t* p, size_t n, bool) { deliver(p, n); };
    for (auto _ : state)
    {
        {
            HTTP_RequestBurst burst; // as a socket's read does
            for (size_t at = 0; at < wire.size(); at += piece)
            {
                const size_t n = std::min(piece, wire.size() - at);
                if (shape == kFramedPackets)
                    cutter.Feed(wire.data() + at, n, deliver);
                else
                    socket.DecodeWebSocketFrames(wire.data() + at, n, message);
            }
        }
        Event_DispatchAsyncHttp();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(wire.size()));
    Network_DestroySocket(index);
}

void BM_SmallPacketsInOneRead(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    const Shape shape = Shape(state.range(1));
    const std::vector<uint8_t> wire = shape == kFramedPackets ? Framed(count, 1) : Frames(count, 1);
    Step(state, wire, wire.size(), shape);
}
BENCHMARK(BM_SmallPacketsInOneRead)
    ->ArgNames({"packets", "websocket"})
    ->Args({8000, kFramedPackets})
    ->Args({64000, kFramedPackets})
    ->Args({8000, kWebSocketFrames})
    ->Args({64000, kWebSocketFrames})
    ->Unit(benchmark::kMillisecond);

void BM_LargePacketInSmallReads(benchmark::State& state)
{
    const size_t size = size_t(state.range(0)) << 20;
    const Shape shape = Shape(state.range(1));
    const std::vector<uint8_t> wire = shape == kFramedPackets ? Framed(1, size) : Frames(1, size);
    Step(state, wire, kPiece, shape);
}
BENCHMARK(BM_LargePacketInSmallReads)
    ->ArgNames({"MiB", "websocket"})
    ->Args({4, kFramedPackets})
    ->Args({32, kFramedPackets})
    ->Args({4, kWebSocketFrames})
    ->Args({32, kWebSocketFrames})
    ->Unit(benchmark::kMillisecond);
} // namespace

// The engine's allocator as a run sets it up: small blocks come from its pools.
int main(int argc, char** argv)
{
    MemoryManager::Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
