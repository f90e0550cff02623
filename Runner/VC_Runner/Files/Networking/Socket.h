#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "Files/Networking/SocketFraming.h"

// Connect time-out in milliseconds (network config option 0).
extern int g_network_connect_timeout;

// The engine's socket: one handle with what it needs to connect, run the
// connection handshake and cut its stream into packets.
class kxSocket
{
public:
    explicit kxSocket(int kind);
    ~kxSocket();
    kxSocket(const kxSocket&) = delete;
    kxSocket& operator=(const kxSocket&) = delete;

    void Reset();
    void Close();

    // Connects to host:port and, when asked, runs the handshake to its end; 0 or -1.
    int ConnectWrap(const char* host, int port, bool handshake);
    // One call of the client's handshake: 0 failed, 1 continue, 2 completed.
    int ProcessOVSHandshakeData2();
    // 0 failed (error or the peer closed), 1 not yet, 2 read.
    int ReadExact(uint8_t* dest, size_t n);
    long SendPacket(const uint8_t* payload, size_t size);
    // Receives what is waiting and cuts every packet; false when nothing was read.
    bool ReadStream(const NetFraming::PacketCutter::Deliver& deliver);

    int handle = -1;
    int kind = 0;
    int state = 0;
    int index = -1;
    bool hardClose = false;
    bool handshakeWanted = false;
    bool handshakeWanted2 = false;
    bool handshakeRunning = false;
    bool raw = false;
    int handshakeStep = 0;
    int64_t stepStart = 0;
    int64_t connectStart = 0;
    int port = 0;
    std::string addressText;

private:
    NetFraming::PacketCutter m_cutter{true, false, -1};
};

// Microseconds of the steady clock.
int64_t Network_NowMicros();
