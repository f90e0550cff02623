#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Files/Base/RValue.h"
#include "Files/Networking/SocketFraming.h"
#include "Files/Networking/WebSocketClient.h"

class kxServer;

// Connect time-out in milliseconds (network config option 0).
extern int g_network_connect_timeout;
// When set, connects return at once and finish in later steps (config option 1).
extern bool g_network_async_connect;

// Socket kinds as scripts name them.
enum SocketKind : int
{
    kSocketTcp = 0,
    kSocketUdp = 1,
    kSocketBluetooth = 2,
    kSocketStreamNoHandle = 3,
    kSocketDatagramNoHandle = 4,
    kSocketDatagramNoHandle2 = 5,
    kSocketWs = 6,
    kSocketWss = 7,
};
bool Network_IsStreamKind(int kind);
bool Network_IsDatagramKind(int kind);
// Whether a script's number names a port, rather than one cut to 16 bits.
bool Network_IsPort(int port);

// WebSocket message types of a data event.
constexpr int kMessageBinary = 1;
constexpr int kMessageText = 2;

// The engine's socket: one handle with what it needs to connect, run the
// connection handshake, cut its stream into packets and hand each packet to
// the game as a data event.
class kxSocket
{
  public:
    explicit kxSocket(int kind);
    ~kxSocket();
    kxSocket(const kxSocket&) = delete;
    kxSocket& operator=(const kxSocket&) = delete;

    void Reset();
    // Frees the buffers, closes the handle and leaves every multicast group.
    void Close();
    void CloseHandle();

    // Makes the platform handle of the kind (stream or datagram); 0 or -1.
    int CreateHandle();
    // Binds to the port on every address, retrying with SO_REUSEADDR; 0 or the error.
    int Bind(int port);
    // A TCP connect with the connect time-out (or started only, when connects
    // are asynchronous); 0 or a negative value.
    int ConnectTCP(const char* host, int port);
    // The test of a connect in progress: 1 connected, 0 pending, -1 failed.
    int ReportConnectFailure();
    // Connects to host:port and, when asked, runs the handshake; 0 or -1.
    int ConnectWrap(const char* host, int port, bool handshake);
    // The per-step machine of a connect and its handshake.
    void Process();
    // One call of the client's handshake: 0 failed, 1 continue, 2 completed.
    int ProcessOVSHandshakeData2();
    // 0 failed (error or the peer closed), 1 not yet, 2 read.
    int ReadExact(uint8_t* dest, size_t n);
    // A connect or its handshake still running: nothing is read meanwhile.
    bool Connecting() const { return tcpConnecting || wsConnecting || handshakeRunning; }
    // Whether a script's send may go out now: not ahead of the handshake,
    // nor into a connect that has not come up.
    bool ReadyToSend();

    long SendPacket(const uint8_t* payload, size_t size);
    // Unframed bytes; the count sent or -1.
    long SendRaw(const uint8_t* bytes, size_t size);
    // One datagram to host:port; its size or a negative error.
    long SendTo(const char* host, int port, const uint8_t* payload, size_t size, bool framed);
    // One WebSocket message from a server's client; size or -1.
    long SendWebSocket(const uint8_t* payload, size_t size, bool framed, bool text);

    // Receives what is waiting and cuts its packets, within one step's share
    // (NetFraming::kStepReadBytes and kStepItems); false when nothing was read or left over.
    bool ReadStream(const NetFraming::PacketCutter::Deliver& deliver);
    // The same, handing each packet to the server's client handler, or as a data event.
    bool ReadStream(kxServer* owner);
    // Every waiting datagram, each cut and delivered as a data event.
    void ReadDatagrams();
    // Queues a data event with a buffer holding exactly the payload; messageType -1 when none.
    void DeliverData(const uint8_t* payload, size_t size, int messageType);
    // Server side: the WebSocket messages in received bytes; an incomplete
    // frame is held for the next read. With items given, each frame costs
    // one (the sink may spend more) and decoding stops, holding the rest,
    // once none are left.
    using MessageSink = std::function<void(const uint8_t* bytes, size_t size, bool text)>;
    void DecodeWebSocketFrames(const uint8_t* bytes, size_t size, const MessageSink& sink, int* items = nullptr);
    // Complete data already taken from the system that waits for the next
    // step, because one step's share was spent.
    bool HasBacklog() const;
    // Bytes this socket holds of packets, frames and messages not yet complete
    // (and of its backlog): what a server counts against its limit.
    size_t HeldBytes() const;

    int Broadcast(int port, const uint8_t* bytes, size_t size);
    void EnableMulticast(bool on);
    // Brings the joined all-nodes groups in line with the interface set.
    void SetMulticast(const std::set<uint32_t>& interfaces);
    int SetLinger();
    int SetTimeouts(int receiveMs, int sendMs);
    // The peer's address text and remote port (accepted clients).
    void SetPeerAddress();

    bool IsStream() const { return Network_IsStreamKind(kind); }
    // A ws/wss socket of a script, which talks through its WebSocket client (not one a server accepted).
    bool IsWebSocketClient() const { return (kind == kSocketWs || kind == kSocketWss) && !server; }
    bool IsDatagram() const { return Network_IsDatagramKind(kind); }

    int handle = -1;
    int kind = 0;
    int state = 0; // 0 new, 1 reply awaited, 2 connected, 3 closed, 4 upgrade awaited
    int index = -1;
    bool hardClose = false;
    bool tcpConnecting = false;
    bool wsConnecting = false;
    bool handshakeWanted = false;
    bool handshakeWanted2 = false;
    bool handshakeRunning = false;
    bool reliable = false;
    bool raw = false;
    bool multicast = false;
    bool broadcastEnabled = false;
    int handshakeStep = 0;
    int64_t stepStart = 0;
    int64_t connectStart = 0;
    bool hasReceiveBuffer = false;
    int port = 0;
    int otherPort = 0;
    int receiveTimeout = 120;
    int sendTimeout = 120;
    std::string addressText;
    std::string wsProtocol;
    std::string upgradeRequest; // a server's WebSocket client: its request so far
    WebSocketUrl wsUrl;
    std::unique_ptr<WebSocketClient> wsClient;
    bool wsLostReported = false; // the disconnect event of a closed WebSocket client went out
    kxServer* server = nullptr;
    std::set<uint32_t> joined;

    // The address text as a script string, made once while the text stays the
    // same and shared by every data event's map.
    const RValue& AddressValue();

  private:
    int ConnectWebSocket(const char* url, int port);
    // Forgets what an earlier connection left: its handshake and its held bytes.
    void StartAfresh();
    // Receives what the socket reports waiting, handing each receive to take;
    // stops on an error, at the end of data, once one receive took all that
    // was first reported, after kStepReadBytes, or when take says the step's
    // items are spent, so a peer that keeps sending cannot hold the step: the
    // rest stays in the system's buffer. False when nothing was waiting (a
    // server's client: the peer left).
    bool ReceiveWaiting(const std::function<bool(const uint8_t* bytes, size_t size)>& take);
    // Takes the messages the WebSocket client had completed when the step
    // began, cutting each into packets, within the step's items.
    bool ReadWebSocketMessages(kxServer* owner);
    void DropWebSocketClient();

    NetFraming::PacketCutter m_cutter{true, false, -1};
    NetFraming::PacketCutter m_datagramCutter{false, false, -1};
    NetFraming::HeldBytes m_carry;    // incomplete WebSocket frame bytes
    bool m_carryBacklogged = false;   // m_carry holds frames left for the next step
    int m_cutterType = -1;            // the message type of the packets m_cutter holds
    // A script's WebSocket socket: the message being cut, when a step's items
    // ran out inside it; how many packets it has given so far.
    NetFraming::PacketCutter m_messageCutter{true, false, -1};
    int m_messageType = kMessageBinary;
    int m_messagePackets = 0;
    std::vector<uint8_t> m_fragments; // a WebSocket message being reassembled
    bool m_fragmentText = false;
    bool m_dropMessage = false;       // the message being received went over the cap: its frames are dropped
    uint64_t m_skipPayload = 0;       // bytes left of a refused frame's payload
    RValue m_addressValue;
    std::string m_addressValueText;
};

// Microseconds of the steady clock.
int64_t Network_NowMicros();
// Rows of 16 bytes: offset, hexadecimal bytes, a tab and the printable characters.
struct tagIConsole;
void Network_HexDump(tagIConsole* console, const uint8_t* bytes, size_t size);
