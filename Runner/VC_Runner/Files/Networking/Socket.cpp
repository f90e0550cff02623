/*
 * Carries a socket from creation through connecting and login to reading, sending and closing.
 * ConnectWrap either waits in place or leaves flags that Process works through step by step, and
 * both ways use ProcessOVSHandshakeData2 for the login. Stream data passes from ReceiveWaiting,
 * through DecodeWebSocketFrames for a server's WebSocket clients, to a cutter that yields packets;
 * these go to the owning server's OnClientData or straight to DeliverData, which queues them as
 * events. A step handles a limited number of items, and what is left over is kept and taken first
 * in the next step, so the order of the data holds.
 */
#include "Files/Networking/Socket.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Networking/ReliableUdp.h"
#include "Files/Networking/Server.h"
#include "Files/Networking/SocketTable.h"
#include "Files/Networking/WebSocketFrame.h"
#include "Files/Option/CommandLine.h"
#include "Host/Net.h"

// In milliseconds, so 50000 is 50 seconds. It is multiplied by 1000 where it is compared with the
// microsecond clock.
int g_network_connect_timeout = 50000;
// When set, a connect returns 0 as soon as it has started, and the outcome arrives later as an
// event queued by Process.
bool g_network_async_connect = false;

// Tells how data is handled, not whether a handle can be made: kSocketStreamNoHandle counts as a
// stream, but CreateHandle opens nothing for it.
bool Network_IsStreamKind(int kind)
{
    return kind == kSocketTcp || kind == kSocketStreamNoHandle || kind == kSocketWs || kind == kSocketWss;
}

bool Network_IsDatagramKind(int kind)
{
    return kind == kSocketUdp || kind == kSocketDatagramNoHandle || kind == kSocketDatagramNoHandle2;
}

bool Network_IsPort(int port)
{
    return port >= 0 && port <= 65535;
}

// Uses the steady clock, so a change of the system time neither triggers nor delays a time-out.
// The values only mean something as differences.
int64_t Network_NowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Prints 16 bytes to a row, as hex and then as characters, with a dot for what has no visible
// form. For 20 bytes the rows start at 00000000 and 00000010, and the second has four cells.
void Network_HexDump(tagIConsole* console, const uint8_t* bytes, size_t size)
{
    for (size_t row = 0; row < size; row += 16)
    {
        std::string line;
        char cell[16];
        // The offset takes 12 characters and the terminating zero, which fits the 16 of the cell.
        std::snprintf(cell, sizeof cell, "%08x :: ", unsigned(row));
        line += cell;
        size_t end = std::min(size, row + 16);
        for (size_t i = row; i < end; ++i)
        {
            std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
            line += cell;
        }
        line += '\t';
        for (size_t i = row; i < end; ++i)
        {
            line += ' ';
            line += std::isgraph(bytes[i]) ? char(bytes[i]) : '.';
        }
        console->Output("%s\n", line.c_str());
    }
}

kxSocket::kxSocket(int k) : kind(k)
{
    Reset();
}

kxSocket::~kxSocket()
{
    Close();
}

// Only sets fields and closes nothing. On a socket that is still open the handle would be
// forgotten, so Close has to come first.
void kxSocket::Reset()
{
    handle = -1;
    state = 0;
    index = -1;
    hardClose = tcpConnecting = wsConnecting = false;
    handshakeWanted = handshakeWanted2 = handshakeRunning = false;
    reliable = raw = multicast = broadcastEnabled = false;
    handshakeStep = 0;
    stepStart = connectStart = 0;
    hasReceiveBuffer = false;
    port = otherPort = 0;
    // In milliseconds, and used by CreateHandle when it opens the handle.
    receiveTimeout = sendTimeout = 120;
    addressText.clear();
    wsProtocol.clear();
    server = nullptr;
    joined.clear();
}

void kxSocket::CloseHandle()
{
    Host::Net::Close(handle);
    // A negative handle means closed: the reading code tests for it, and CreateHandle opens a new
    // one only then.
    handle = -1;
}

void kxSocket::Close()
{
    // Leaving a multicast group needs the open handle, so this comes before CloseHandle.
    if (handle >= 0)
        for (uint32_t i : joined)
            Host::Net::AllNodesGroup(handle, i, false);
    joined.clear();
    CloseHandle();
    DropWebSocketClient();
    m_carry.Clear();
    m_carryBacklogged = false;
    m_fragments.clear();
    m_cutter = NetFraming::PacketCutter{true, false, index};
    m_messageCutter.Clear();
}

// Returns 0 at once if a handle exists, so one that was made or bound earlier is kept for the
// connect. Failures are negative.
int kxSocket::CreateHandle()
{
    if (handle >= 0) return 0;
    if (kind == kSocketTcp || kind == kSocketWs || kind == kSocketWss)
        handle = Host::Net::CreateStream(hardClose);
    else if (kind == kSocketUdp)
        handle = Host::Net::CreateDatagram();
    else
        return -1;
    if (handle < 0)
    {
        g_pDebugConsole->Output("Error: Can't create socket\n");
        return -1;
    }
    // SetTimeouts gives a positive error number, which is returned negated like the other
    // failures.
    int err = Host::Net::SetTimeouts(handle, receiveTimeout, sendTimeout);
    return err ? -err : 0;
}

int kxSocket::Bind(int p)
{
    // A number beyond 65535 names no port: cut to 16 bits it would take
    // whatever port it wrapped to.
    if (!Network_IsPort(p))
    {
        g_pDebugConsole->Output("Error: Can't bind port %d, it is out of range\n", p);
        return -EINVAL;
    }
    int err = Host::Net::Bind(handle, uint16_t(p), false);
    if (err == 0) return 0;
    g_pDebugConsole->Output("Error (0x%8x): Can't bind port\n", unsigned(err));
    g_pDebugConsole->Output("Setting SO_REUSEADDR and retrying...");
    // The second try sets SO_REUSEADDR, which can succeed where the address is still tied up by an
    // earlier connection. The plain try comes first, so sharing is asked for only when it is
    // needed.
    err = Host::Net::Bind(handle, uint16_t(p), true);
    if (err == 0) return 0;
    g_pDebugConsole->Output("Error (0x%8x): Can't bind port even with SO_REUSEADDR\n", unsigned(err));
    return -err;
}

int kxSocket::ConnectTCP(const char* host, int p)
{
    if (!Network_IsPort(p))
    {
        g_pDebugConsole->Output("Socket(%d): Connection to %s failed (port %d is out of range)\n", index,
                                host, p);
        return -1;
    }
    Host::Net::Address a;
    // Resolved before the old handle is touched: if the lookup fails, an existing connection, its
    // address and its port stay as they were.
    if (!Host::Net::Resolve(host, uint16_t(p), &a)) return -1;
    Host::Net::AddressToText(a, &addressText);
    port = p;
    // A handle made (and perhaps bound) before is used; one that has been
    // connected is closed first, so a second connect does not leak it.
    if (state != 0 || tcpConnecting || handshakeRunning) CloseHandle();
    tcpConnecting = false;
    // Has to follow the test above, which still reads handshakeRunning, the flag cleared here.
    StartAfresh();
    if (CreateHandle() < 0) return -1;
    int err = Host::Net::ConnectStart(handle, a);
    if (err)
    {
        g_pDebugConsole->Output("Socket(%d): Connection to %s failed (%u)\n", index, host, unsigned(err));
        CloseHandle();
        return -1;
    }
    // Here 0 means that the connect is under way. Process watches it from now on and measures its
    // time from connectStart.
    if (g_network_async_connect)
    {
        tcpConnecting = true;
        connectStart = Network_NowMicros();
        return 0;
    }
    // The wait lasts at most the time-out: a negative one has passed at once,
    // as it has for the handshake and for an asynchronous connect, rather
    // than meaning the platform's wait without end.
    int r = Host::Net::ConnectCheck(handle, std::max(g_network_connect_timeout, 0), &err);
    // ConnectCheck gives 1 for connected, 0 for still pending and a negative value for failed, so
    // 0 after the full wait is a time-out.
    if (r == 1) return 0;
    if (r == 0)
        g_pDebugConsole->Output("Socket(%d): Connection to %s failed (timeout)\n", index, host);
    else if (err)
        g_pDebugConsole->Output("Socket(%d): Connection to %s failed (%u)\n", index, host, unsigned(err));
    else
        g_pDebugConsole->Output("Socket(%d): Connection to %s failed (unknown error)\n", index, host);
    CloseHandle();
    return -1;
}

// Looks at a pending connect without waiting: 1 when connected, 0 while pending, -1 when failed.
// Only a failure is logged; queuing the event is left to Process.
int kxSocket::ReportConnectFailure()
{
    int err = 0;
    int r = Host::Net::ConnectCheck(handle, 0, &err);
    if (r >= 0) return r;
    if (err)
        g_pDebugConsole->Output("Socket(%d): Connection failed (%u)\n", index, unsigned(err));
    else
        g_pDebugConsole->Output("Socket(%d): Connection failed (unknown error)\n", index);
    return -1;
}

void kxSocket::DropWebSocketClient()
{
    wsClient.reset();
    wsConnecting = false;
    // Cleared with the client, so the next connection can report its own loss once.
    wsLostReported = false;
}

void kxSocket::StartAfresh()
{
    // Nothing of an earlier connection may run on into the new one's data:
    // neither its handshake nor the packet or message it left unfinished.
    handshakeRunning = false;
    handshakeStep = 0;
    m_cutter.Clear();
    m_messageCutter.Clear();
    m_carry.Clear();
    m_carryBacklogged = false;
    m_fragments.clear();
}

// Relies on ConnectWrap having set connectStart and the handshake flags. Host and port for display
// are taken from the parsed URL rather than from the arguments.
int kxSocket::ConnectWebSocket(const char* url, int p)
{
    DropWebSocketClient();
    StartAfresh();
    const char* protocol = wsProtocol.empty() ? nullptr : wsProtocol.c_str();
    wsClient = WebSocketClient_Connect(index, url, kind == kSocketWss, p, protocol, &wsUrl);
    if (!wsClient) return -1;
    addressText = wsUrl.host;
    port = wsUrl.port;
    wsConnecting = true;
    if (g_network_async_connect)
    {
        g_pDebugConsole->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                                int(handshakeWanted), index);
        return 0;
    }
    g_pDebugConsole->Output("Socket(%d): Waiting for synchronous connection to %s to complete...\n", index,
                            wsUrl.host.c_str());
    // Widened before multiplying: 50000 gives 50,000,000 microseconds, but a time-out above
    // 2,147,483 would overflow a 32-bit product.
    const int64_t limit = int64_t(g_network_connect_timeout) * 1000;
    int open = WebSocketClient::Connecting;
    while (open == WebSocketClient::Connecting && Network_NowMicros() - connectStart <= limit)
    {
        // Waits in short slices instead of once for the whole time-out, so that the servers get
        // their turn in between.
        open = wsClient->WaitUntilOpen(50);
        // Servers of this program keep answering while the client waits.
        Network_PumpServerDuringConnect();
    }
    wsConnecting = false;
    if (open != WebSocketClient::Open)
    {
        DropWebSocketClient();
        return -1;
    }
    if (handshakeWanted)
    {
        handshakeStep = 0;
        for (;;)
        {
            int h = ProcessOVSHandshakeData2();
            if (h == 2) break;
            if (h == 0)
            {
                DropWebSocketClient();
                return -1;
            }
            Network_PumpServerDuringConnect();
            // The connection is held by wsClient and not by handle, so there is nothing to wait on
            // here; a short sleep keeps the loop from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    g_pDebugConsole->Output("Socket(%d): Synchronous connection completed\n", index);
    state = 2;
    return 0;
}

// Returns 0 on success and a negative value on failure. In asynchronous mode 0 only says that the
// connect has begun, and state becomes 2 later in Process.
int kxSocket::ConnectWrap(const char* host, int p, bool handshake)
{
    // Process and the connect functions read the first flag to decide whether a login follows; the
    // handshake itself checks the second in its step 0.
    handshakeWanted = handshakeWanted2 = handshake;
    // Set before either connect begins, since both time-outs count from here.
    connectStart = Network_NowMicros();
    if (IsWebSocketClient()) return ConnectWebSocket(host, p);
    int r = ConnectTCP(host, p);
    if (r != 0)
    {
        g_pDebugConsole->Output("Socket ConnectWrap failed error:%d\n", r < 1 ? r : -1);
        return r < 1 ? r : -1;
    }
    if (g_network_async_connect)
    {
        g_pDebugConsole->Output("ConnectWrap with g_network_async_connect setting handshake state to %d %d\n",
                                int(handshake), index);
        return 0;
    }
    if (handshake)
    {
        handshakeStep = 0;
        for (;;)
        {
            int h = ProcessOVSHandshakeData2();
            if (h == 2) break;
            if (h == 0)
            {
                CloseHandle();
                return -1;
            }
            // Servers of this program keep answering while the client waits.
            Network_PumpServerDuringConnect();
            // Returns early when data arrives, so a quick peer is answered without delay while the
            // servers are still served regularly.
            Host::Net::WaitReadable(handle, 5);
        }
    }
    g_pDebugConsole->Output("Socket(%d): Synchronous connection completed\n", index);
    state = 2;
    return 0;
}

// Advances an asynchronous connect by whatever is ready. The blocks run in the order connect,
// WebSocket connect, login, so a connection that comes up in this step begins its login in the
// same call. An attempt ends in one result event: on failure, on connecting without a login, or at
// the end of the login.
void kxSocket::Process()
{
    const int64_t now = Network_NowMicros();
    const int64_t limit = int64_t(g_network_connect_timeout) * 1000;
    if (tcpConnecting)
    {
        int r = ReportConnectFailure();
        // Only a connect that is still pending can time out; one that is found complete after the
        // limit is accepted.
        if (r == 0 && now - connectStart > limit)
        {
            g_pDebugConsole->Output("Socket(%d): Socket connection timed out (start=%lld, now=%lld)\n", index,
                                    (long long)connectStart, (long long)now);
            r = -1;
        }
        if (r < 0)
        {
            tcpConnecting = false;
            CloseHandle();
            Network_QueueConnectResultEvent(index, false);
        }
        else if (r == 1)
        {
            tcpConnecting = false;
            if (handshakeWanted)
            {
                handshakeStep = 0;
                // No event yet: success is reported only once the login block below is done.
                handshakeRunning = true;
            }
            else
            {
                state = 2;
                Network_QueueConnectResultEvent(index, true);
            }
        }
    }
    if (wsConnecting)
    {
        // A flag without a client counts as a failure, so the attempt still ends and reports its
        // result.
        const int open = wsClient ? wsClient->GetState() : int(WebSocketClient::Failed);
        if (open == WebSocketClient::Connecting && now - connectStart > limit)
        {
            g_pDebugConsole->Output("Socket(%d): WebSocket connection timed out (start=%lld, now=%lld)\n", index,
                                    (long long)connectStart, (long long)now);
            DropWebSocketClient();
            Network_QueueConnectResultEvent(index, false);
        }
        else if (open == WebSocketClient::Failed)
        {
            DropWebSocketClient();
            Network_QueueConnectResultEvent(index, false);
        }
        else if (open == WebSocketClient::Open)
        {
            wsConnecting = false;
            if (handshakeWanted)
            {
                handshakeStep = 0;
                handshakeRunning = true;
            }
            else
            {
                state = 2;
                Network_QueueConnectResultEvent(index, true);
            }
        }
    }
    if (handshakeRunning)
    {
        int h = ProcessOVSHandshakeData2();
        if (h == 2)
        {
            handshakeRunning = false;
            state = 2;
            Network_QueueConnectResultEvent(index, true);
        }
        else if (h == 0)
        {
            // Both are dropped because the login runs over either transport, and this code does
            // not ask which one was in use.
            DropWebSocketClient();
            CloseHandle();
            handshakeRunning = false;
            Network_QueueConnectResultEvent(index, false);
        }
    }
}

// Moves the login on without blocking and returns 2 when done, 1 to be called again and 0 on
// failure. Step 0 starts the clock, step 1 waits for the greeting and sends the reply, and step 3
// waits for the answer. The caller sets handshakeStep to 0 before the first call.
int kxSocket::ProcessOVSHandshakeData2()
{
    int64_t now = Network_NowMicros();
    // Whole milliseconds are compared: with 50000, an age of 50,000,999 microseconds still passes
    // and 50,001,000 is too late.
    auto timedOut = [&] { return (now - stepStart) / 1000 > g_network_connect_timeout; };
    switch (handshakeStep)
    {
    case 0:
        stepStart = now;
        if (!handshakeWanted2)
        {
            g_pDebugConsole->Output("ProcessOVSHandshake shouldn't happen %d\n", index);
            return 2;
        }
        g_pDebugConsole->Output("Starting OVS handshake for socket(%d) at t=%lld\n", index, (long long)now);
        handshakeStep = 1;
        return 1;
    case 1:
    {
        uint8_t greeting[NetFraming::kGreetingSize];
        int r = ReadExact(greeting, sizeof greeting);
        if (r == 2 && NetFraming::GreetingMatches(greeting, sizeof greeting))
        {
            std::vector<uint8_t> reply = NetFraming::BuildReply();
            // A WebSocket client sends the reply as one binary message; otherwise the bytes go
            // straight to the handle.
            if (wsClient)
                wsClient->Send(reply.data(), reply.size(), false);
            else
                Host::Net::Send(handle, reply.data(), reply.size());
            g_pDebugConsole->Output("Socket(%d): Handshake step 1 completed.\n", index);
            // The clock starts again, so the answer has the full time-out to itself, however long
            // the greeting took.
            stepStart = now;
            handshakeStep = 3;
            return 1;
        }
        // Reached with 0 when the read failed and with 2 when the bytes did not match. Only 1,
        // nothing complete yet, goes on to the time-out.
        if (r != 1)
        {
            g_pDebugConsole->Output("Socket(%d): Handshake step 1 failed (format mismatch).\n", index);
            return 0;
        }
        if (timedOut())
        {
            g_pDebugConsole->Output("Socket(%d): Handshake step 1 timed out (start=%lld, now=%lld).\n", index,
                                    (long long)stepStart, (long long)now);
            return 0;
        }
        return 1;
    }
    case 3:
    {
        uint8_t answer[NetFraming::kAnswerSize];
        int r = ReadExact(answer, sizeof answer);
        if (r == 2)
        {
            NetFraming::AnswerWords w;
            if (NetFraming::AnswerMatches(answer, sizeof answer, &w))
            {
                g_pDebugConsole->Output("ProcessOVSHandshakeData2 returning true %d\n", index);
                g_pDebugConsole->Output("Socket(%d): Handshake completed.\n", index);
                return 2;
            }
            g_pDebugConsole->Output("ProcessOVSHandshakeData2 failed SIG1 %d SIG2 %d Size %d\n", int(w.sig1),
                                    int(w.sig2), int(w.size));
        }
        // A wrong answer falls through to here with 2 and fails in the same way as a broken read.
        if (r != 1)
        {
            g_pDebugConsole->Output("Socket(%d): Handshake step 2 failed (format mismatch).\n", index);
            return 0;
        }
        if (timedOut())
        {
            g_pDebugConsole->Output("Socket(%d): Handshake step 2 timed out (start=%lld, now=%lld).\n", index,
                                    (long long)stepStart, (long long)now);
            return 0;
        }
        return 1;
    }
    default:
        return 1;
    }
}

// Returns 2 when exactly n bytes were read, 1 when they are not there yet and 0 when they can no
// longer come. On a plain stream nothing is taken until n bytes wait, and bytes behind them stay
// in the system's buffer for the later packet reads.
int kxSocket::ReadExact(uint8_t* dest, size_t n)
{
    if (IsWebSocketClient())
    {
        if (!wsClient) return 0;
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        bool text = false;
        // No message yet: keep waiting while the client lives, fail once it has closed.
        if (!wsClient->Pump(&bytes, &size, &text)) return wsClient->IsClosed() ? 0 : 1;
        // A message has to be exactly the expected piece; a longer or shorter one fails the login.
        if (size != n) return 0;
        std::memcpy(dest, bytes, n);
        return 2;
    }
    if (handle < 0) return 0;
    if (size_t(Host::Net::BytesAvailable(handle)) >= n)
    {
        long got = Host::Net::Receive(handle, dest, n);
        return got == long(n) ? 2 : 0;
    }
    // A peer that has closed (a refusal, or end of stream) fails at once rather than at the time-out.
    if (Host::Net::PeerClosed(handle)) return 0;
    return 1;
}

bool kxSocket::ReadyToSend()
{
    // Bytes sent before the login is over would be read as its reply, and
    // the server would drop us; a send into a pending connect would hold
    // the game until it came up.
    if (handshakeRunning || wsConnecting) return false;
    if (!tcpConnecting) return true;
    int err = 0;
    // The connect may have finished before Process has noticed it. Sending is allowed then, but
    // not if a login still has to come first.
    return !handshakeWanted && Host::Net::ConnectCheck(handle, 0, &err) == 1;
}

// The result is that of sending the whole packet, so on success it counts the added header as well
// as the payload.
long kxSocket::SendPacket(const uint8_t* payload, size_t size)
{
    if (g_RunnerOptions.networkDebug)
    {
        g_pDebugConsole->Output("WRI : ");
        Network_HexDump(g_pDebugConsole, payload, size);
    }
    std::vector<uint8_t> packet = NetFraming::BuildPacket(payload, size);
    return Host::Net::Send(handle, packet.data(), packet.size());
}

long kxSocket::SendRaw(const uint8_t* bytes, size_t size)
{
    if (handle < 0) return -1;
    return Host::Net::Send(handle, bytes, size);
}

// Returns the size of the datagram, header included when framed. Failures are -1 for a bad port or
// a lookup without a code, the negated lookup code, -2 when sending failed and -3 when it was cut
// short.
long kxSocket::SendTo(const char* host, int p, const uint8_t* payload, size_t size, bool framed)
{
    std::vector<uint8_t> datagram =
        framed ? NetFraming::BuildPacket(payload, size) : std::vector<uint8_t>(payload, payload + size);
    if (!Network_IsPort(p)) return -1;
    Host::Net::Address a;
    int gai = 0;
    // The sign of lookup codes differs between platforms; taking the absolute value first makes
    // the result negative on all of them.
    if (!Host::Net::Resolve(host, uint16_t(p), &a, &gai)) return gai ? -std::abs(gai) : -1;
    long n = Host::Net::SendTo(handle, a, datagram.data(), datagram.size());
    if (n < 0)
    {
        g_pDebugConsole->Output("%s", Host::Net::ErrorText(Host::Net::LastError()).c_str());
        return -2;
    }
    if (size_t(n) < datagram.size()) return -3;
    return long(datagram.size());
}

// On success returns the payload's size without header or frame, unlike SendPacket. A send that is
// cut short gives -1.
long kxSocket::SendWebSocket(const uint8_t* payload, size_t size, bool framed, bool text)
{
    if (!server && !wsClient) return -1;
    std::vector<uint8_t> message =
        framed ? NetFraming::BuildPacket(payload, size) : std::vector<uint8_t>(payload, payload + size);
    // A client's own connection does its framing in wsClient. A socket accepted by a server writes
    // the frame itself, with opcode 1 for text and 2 for binary.
    if (!server) return wsClient->Send(message.data(), message.size(), text) ? long(size) : -1;
    std::vector<uint8_t> frame = WebSocket_EncodeFrame(text ? 1 : 2, message.data(), message.size(), nullptr);
    return Host::Net::Send(handle, frame.data(), frame.size()) == long(frame.size()) ? long(size) : -1;
}

// Keeps the address as a script string and rebuilds it only when the text has changed, so repeated
// calls do not allocate a new one. The reference belongs to the socket.
const RValue& kxSocket::AddressValue()
{
    if (m_addressValue.Kind() != VALUE_STRING || m_addressValueText != addressText)
    {
        m_addressValueText = addressText;
        RValue_AssignString(&m_addressValue, addressText.c_str());
    }
    return m_addressValue;
}

// Reads at most one step's share and hands each piece to take, which returns false to stop. A
// false result means that nothing was waiting, which a server treats as the end of the connection
// once poll has reported the socket.
bool kxSocket::ReceiveWaiting(const std::function<bool(const uint8_t* bytes, size_t size)>& take)
{
    if (handle < 0) return false;
    const int first = Host::Net::BytesAvailable(handle);
    if (first <= 0) return false;
    // One scratch for every socket: what a receive leaves unfinished is
    // copied into the socket's own held bytes, so the main thread's reads
    // never need more than one step's share at a time.
    static std::vector<uint8_t> scratch(NetFraming::kStepReadBytes);
    HTTP_RequestBurst burst; // the read's events join the request list at once
    size_t share = NetFraming::kStepReadBytes;
    for (int available = first; available > 0 && share > 0; available = Host::Net::BytesAvailable(handle))
    {
        // The share starts at the size of the scratch buffer and only shrinks, so this bound also
        // keeps the receive inside the buffer.
        const long n = Host::Net::Receive(handle, scratch.data(), std::min(size_t(available), share));
        if (n <= 0) break;
        share -= size_t(n);
        const bool more = take(scratch.data(), size_t(n));
        if (server && state == 3) break; // dropped by its server while its data was handled
        // A peer that keeps sending waits for the next step.
        if (!more || n >= first) break;
    }
    return true;
}

// True only when work was put off because the step's items ran out. An incomplete packet or frame
// alone does not count, as it cannot go on without new bytes.
bool kxSocket::HasBacklog() const
{
    return m_cutter.Backlogged() || m_carryBacklogged || m_messageCutter.Backlogged();
}

// What the server adds up against kServerHeldLimit. It counts both cutters, the carried bytes, the
// unfinished fragments and an upgrade request that is still arriving.
size_t kxSocket::HeldBytes() const
{
    return m_cutter.Held() + m_carry.Size() + m_fragments.size() + upgradeRequest.size() + m_messageCutter.Held();
}

bool kxSocket::ReadStream(const NetFraming::PacketCutter::Deliver& deliver)
{
    m_cutter.SetRaw(raw);
    m_cutter.SetIndex(index);
    int items = NetFraming::kStepItems;
    const bool backlog = m_cutter.Backlogged();
    if (backlog)
    {
        HTTP_RequestBurst burst;
        // Feeding no new bytes works off what the last step left, which must be delivered before
        // anything newer.
        items -= m_cutter.Feed(nullptr, 0, deliver, items);
        // The items are spent, so new bytes stay in the system's buffer; that also slows down a
        // peer that sends too much.
        if (m_cutter.Backlogged()) return true;
    }
    const bool read = ReceiveWaiting(
        [&](const uint8_t* bytes, size_t size)
        {
            items -= m_cutter.Feed(bytes, size, deliver, items);
            return items > 0 && !m_cutter.Backlogged();
        });
    // A backlog counts as a successful read. Otherwise a client for which nothing new had arrived
    // would be taken for closed.
    return read || backlog;
}

bool kxSocket::ReadWebSocketMessages(kxServer* owner)
{
    if (!wsClient) return false;
    HTTP_RequestBurst burst;
    auto deliver = [&](const uint8_t* p, size_t n)
    {
        if (owner)
            owner->OnClientData(this, p, n, m_messageType);
        else
            DeliverData(p, n, m_messageType);
    };
    // Each message is cut on its own: a packet never continues into the next
    // message, and an incomplete tail is dropped with the message.
    auto cut = [&](const uint8_t* bytes, size_t size, int* items)
    {
        const int n = m_messageCutter.Feed(bytes, size, deliver, *items);
        *items -= n;
        // Added up in a member because one message may take several steps; the complaint below is
        // meant only for a message that gave no packet in any of them.
        m_messagePackets += n;
        // The rest of this message waits for the next step. No further message is taken before it
        // is finished.
        if (m_messageCutter.Backlogged()) return;
        m_messageCutter.Clear();
        if (m_messagePackets == 0)
            g_pDebugConsole->Output("Got a WebSocket message, but UnpackOVS() didn't like it, dropping!\n");
    };
    int items = NetFraming::kStepItems;
    bool any = false;
    if (m_messageCutter.Backlogged())
    {
        any = true;
        cut(nullptr, 0, &items);
    }
    // Only what had arrived when the step began: the client's reader may
    // keep adding messages while these are handled.
    size_t waiting = wsClient->Waiting();
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    bool text = false;
    while (items > 0 && waiting > 0 && !m_messageCutter.Backlogged() && wsClient->Pump(&bytes, &size, &text))
    {
        --waiting;
        any = true;
        // Kept in a member, so packets left for a later step are still delivered with the type of
        // their message.
        m_messageType = text ? kMessageText : kMessageBinary;
        if (raw)
        {
            --items;
            deliver(bytes, size); // an empty message too: it is one
            continue;
        }
        m_messageCutter.SetIndex(index);
        m_messagePackets = 0;
        // Taking a message costs an item even when it holds no packet.
        --items;
        cut(bytes, size, &items);
    }
    // The loss is reported once, and only after the waiting messages and the backlog have been
    // delivered. State 2 limits it to connections that were up; a failed connect is reported by
    // Process.
    if (state == 2 && !wsLostReported && !wsClient->Waiting() && !m_messageCutter.Backlogged() &&
        wsClient->IsClosed())
    {
        wsLostReported = true;
        Network_QueueConnectEvent(2, index, index, port, port, addressText);
    }
    return any;
}

bool kxSocket::ReadStream(kxServer* owner)
{
    if (!hasReceiveBuffer) return false;
    if (IsWebSocketClient()) return ReadWebSocketMessages(owner);
    // OnClientData may change state while packets of the same read are still being cut, so the
    // cutter is given access to the live value.
    if (owner) m_cutter.SetStateProbe(&state);
    auto packet = [&](int messageType)
    {
        return [this, owner, messageType](const uint8_t* p, size_t n)
        {
            if (owner)
                owner->OnClientData(this, p, n, messageType);
            else
                DeliverData(p, n, messageType);
        };
    };
    if (kind != kSocketWs || !owner) return ReadStream(packet(-1));

    // A server's WebSocket client: frames first, then packets within each
    // message. What a spent step left is taken first, in order: packets the
    // cutter holds, then frames the carry holds, then the system's buffer.
    m_cutter.SetRaw(raw);
    m_cutter.SetIndex(index);
    int items = NetFraming::kStepItems;
    auto message = [&](const uint8_t* m, size_t len, bool text)
    {
        // Remembered for packets that a spent step leaves in the cutter; they are delivered later
        // without their message at hand.
        m_cutterType = text ? kMessageText : kMessageBinary;
        items -= m_cutter.Feed(m, len, packet(m_cutterType), items);
    };
    const bool backlog = HasBacklog();
    if (backlog)
    {
        HTTP_RequestBurst burst;
        if (m_cutter.Backlogged()) items -= m_cutter.Feed(nullptr, 0, packet(m_cutterType), items);
        // Carried frames wait until the cutter has no backlog, or their packets would overtake the
        // older ones.
        if (m_carryBacklogged && !m_cutter.Backlogged()) DecodeWebSocketFrames(nullptr, 0, message, &items);
        if (HasBacklog()) return true;
    }
    const bool read = ReceiveWaiting(
        [&](const uint8_t* bytes, size_t size)
        {
            // Tested for each piece, as the upgrade may complete between two of them: pieces
            // before that are HTTP text, those after it are frames.
            if (state == 4)
            {
                owner->OnClientData(this, bytes, size, -1);
                return true;
            }
            DecodeWebSocketFrames(bytes, size, message, &items);
            return items > 0 && !HasBacklog();
        });
    return read || backlog;
}

void kxSocket::ReadDatagrams()
{
    if (handle < 0) return;
    m_datagramCutter.SetIndex(index);
    std::vector<uint8_t> buf(65536);
    // Until the queue is empty: an empty datagram is taken off the queue too,
    // so it cannot hold up the ones behind it. A sender that keeps pace with
    // the reads waits for the next step after one step's share.
    for (int items = 0; items < NetFraming::kStepItems; ++items)
    {
        std::string from;
        int fromPort = 0;
        long n = Host::Net::ReceiveFrom(handle, buf.data(), buf.size(), &from, &fromPort);
        if (n < 0) break;
        // Set before delivery, because the data event is given no address; the fields hold the
        // latest sender.
        addressText = from;
        port = fromPort;
        const uint8_t* data = buf.data();
        size_t size = size_t(n);
        // Acknowledgements, duplicates and damaged datagrams end here.
        if (reliable && !Rely_Unpack(index, buf.data(), size, from.c_str(), fromPort, &data, &size)) continue;
        int cut = m_datagramCutter.Feed(data, size,
                                        [this](const uint8_t* p, size_t size) { DeliverData(p, size, -1); });
        if (cut == 0)
            g_pDebugConsole->Output("Got a UDP packet, but UnpackOVS() didn't like it, dropping!\n");
    }
}

// Last station of received data: copies the payload into a new fixed buffer and queues its number,
// so the caller may reuse its memory as soon as this returns.
void kxSocket::DeliverData(const uint8_t* payload, size_t size, int messageType)
{
    if (g_RunnerOptions.networkDebug)
    {
        g_pDebugConsole->Output("RCV : ");
        Network_HexDump(g_pDebugConsole, payload, size);
    }
    // Filled before it has a slot: one lock to store it.
    auto* b = new Buffer_Standard(int32_t(size), BUFFER_FIXED, 1);
    // An empty message may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (size) std::memcpy(b->Data(), payload, size);
    b->SetUsedSize(int32_t(size));
    const int32_t buffer = Buffer_Store(b);
    Network_QueueDataEvent(index, buffer, int(size), messageType);
}

// Reads the held bytes and the new ones as one run and passes each complete message to the sink.
// An incomplete frame at the end is held for the next call. The counter behind items is shared
// with the caller, whose sink lowers it further for the packets it delivers.
void kxSocket::DecodeWebSocketFrames(const uint8_t* bytes, size_t size, const MessageSink& sink, int* items)
{
    m_carryBacklogged = false;
    const NetFraming::HeldBytes::Run run = m_carry.Join(bytes, size);
    const uint8_t* data = run.data;
    const size_t total = run.size;
    // What is not held when the loop ends is dropped.
    size_t pos = 0;
    bool hold = false;
    // Settles the held bytes on every way out of the loop, reading pos and hold as they are at
    // that moment. A return that leaves hold false therefore drops the rest of the run.
    struct Settle
    {
        NetFraming::HeldBytes& carry;
        const NetFraming::HeldBytes::Run& run;
        const size_t& pos;
        const bool& hold;
        ~Settle()
        {
            if (hold)
                carry.Keep(run, pos);
            else
                carry.Clear();
        }
    } settle{m_carry, run, pos, hold};
    while (pos < total)
    {
        if (m_skipPayload)
        {
            // With 100 bytes left to skip and 40 in the run, all 40 are passed over and 60 remain
            // for the next call. This comes before the test of items, so skipping costs none.
            const size_t n = size_t(std::min<uint64_t>(m_skipPayload, total - pos));
            pos += n;
            m_skipPayload -= n;
            continue;
        }
        // Tested before the frame is decoded, so pos still stands at its start and the frame is
        // read whole next time. A null pointer means no limit.
        if (items && *items <= 0)
        {
            hold = m_carryBacklogged = true;
            return;
        }
        // The low four bits are the opcode. 0 to 2 carry data and 8 to 10 are control frames; the
        // values between and above are reserved.
        const int opcode = data[pos] & 0x0F;
        if (opcode > 10 || (opcode >= 3 && opcode <= 7))
        {
            g_pDebugConsole->Output(
                "Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", index, opcode,
                unsigned(data[pos]), int(total - pos));
            return;
        }
        WebSocketFrame frame;
        size_t used = 0;
        WebSocketDecode d = WebSocket_DecodeFrame(data + pos, total - pos, &frame, &used);
        if (d == WebSocketDecode::NeedMore)
        {
            // The 14 bytes are the longest possible frame header: 2 fixed, 8 for the extended
            // length and 4 for the mask.
            hold = total - pos <= kWebSocketMaxPayload + 14; // never held beyond one frame's cap
            return;
        }
        if (d == WebSocketDecode::Bad)
        {
            // Reserved bits, an oversized or fragmented control frame, or a length over the cap.
            g_pDebugConsole->Output(
                "Socket(%d): Unknown WebSocket opcode %d (header is 0x%x, length is %d)\n", index, opcode,
                unsigned(data[pos]), int(total - pos));
            return;
        }
        pos += used;
        if (d == WebSocketDecode::TooLong)
        {
            // Its payload is skipped as it arrives, so the stream stays in step, and the
            // message it belongs to is dropped whole.
            g_pDebugConsole->Output("Socket(%d): WebSocket frame of %llu bytes is over the limit, dropped\n",
                                    index, static_cast<unsigned long long>(frame.payloadLength));
            m_skipPayload = frame.payloadLength;
            m_fragments.clear();
            // If more frames of this message follow, they are dropped as well, up to the one that
            // ends it.
            m_dropMessage = !frame.fin;
            continue;
        }
        if (items) --*items;
        if (opcode == 8)
        {
            if (frame.payload.size() < 2)
                g_pDebugConsole->Output("Socket(%d): Connection closed, no error.\n", index);
            else
                g_pDebugConsole->Output("Socket(%d): Connection closed, error code %d.\n", index,
                                        int(frame.payload[0]) << 8 | frame.payload[1]);
            return;
        }
        if (opcode == 9)
        {
            // A pong returns the payload of its ping. Pings may come between the fragments of a
            // message, so m_fragments is left alone.
            std::vector<uint8_t> pong =
                WebSocket_EncodeFrame(10, frame.payload.data(), frame.payload.size(), nullptr);
            Host::Net::Send(handle, pong.data(), pong.size());
            continue;
        }
        if (opcode == 10) continue;
        if (opcode != 0)
        {
            // Only the first frame of a message tells its type; the continuation frames, opcode 0,
            // rely on this copy.
            m_fragmentText = opcode == 1;
            m_dropMessage = false;
        }
        else if (m_dropMessage)
        {
            m_dropMessage = !frame.fin;
            continue;
        }
        // A message in a single frame goes straight to the sink without a copy through
        // m_fragments.
        if (frame.fin && opcode != 0)
        {
            m_fragments.clear();
            sink(frame.payload.data(), frame.payload.size(), m_fragmentText);
            continue;
        }
        // A new first fragment replaces whatever an unfinished message had left behind.
        if (opcode != 0) m_fragments.clear();
        if (m_fragments.size() + frame.payload.size() > kWebSocketMaxPayload)
        {
            // A message beyond the cap is dropped whole rather than held.
            m_fragments.clear();
            m_dropMessage = !frame.fin;
            continue;
        }
        m_fragments.insert(m_fragments.end(), frame.payload.begin(), frame.payload.end());
        if (frame.fin)
        {
            std::vector<uint8_t> message;
            // Moved out before delivery, so m_fragments is already empty when the handler runs and
            // HeldBytes no longer counts the message.
            message.swap(m_fragments);
            sink(message.data(), message.size(), m_fragmentText);
        }
    }
}

// Sends the bytes as given, without adding a header. Returns 0, -1 if broadcasting could not be
// enabled, -2 if a send failed and -3 if the broadcast was cut short.
int kxSocket::Broadcast(int p, const uint8_t* bytes, size_t size)
{
    if (!broadcastEnabled)
    {
        int err = Host::Net::SetBroadcast(handle);
        if (err)
        {
            g_pDebugConsole->Output("Error setting SO_BROADCAST option (%u)\n", unsigned(err));
            return -1;
        }
        broadcastEnabled = true;
    }
    int result = 0;
    long n = Host::Net::SendTo(handle, Host::Net::BroadcastAddress(uint16_t(p)), bytes, size);
    if (n < 0)
    {
        g_pDebugConsole->Output("Error sending broadcast message to 255.255.255.255:%d (%u)\n", p,
                                unsigned(Host::Net::LastError()));
        result = -2;
    }
    else if (size_t(n) < size)
    {
        result = -3;
    }
    if (multicast)
    {
        // One send for each interface, since a link-local group exists separately on each of them.
        // A failure is noted in the result, but the other interfaces are still tried.
        for (uint32_t i : Host::Net::LinkLocalInterfaces())
        {
            if (Host::Net::SendTo(handle, Host::Net::AllNodesAddress(i, uint16_t(p)), bytes, size) < 0)
            {
                g_pDebugConsole->Output("Failed to send multicast message to [FF02::1%%%u]:%d: (%u)\n", i, p,
                                        unsigned(Host::Net::LastError()));
                result = -2;
            }
        }
    }
    return result;
}

// The flag is stored for any kind, while groups are joined only for UDP. Switching off passes an
// empty set, which leaves all joined groups.
void kxSocket::EnableMulticast(bool on)
{
    multicast = on;
    if (kind != kSocketUdp) return;
    SetMulticast(on ? Host::Net::LinkLocalInterfaces() : std::set<uint32_t>{});
}

// Makes the joined groups match the given interfaces. With 2 and 3 joined and 3 and 5 wanted, it
// leaves 2, keeps 3 and joins 5.
void kxSocket::SetMulticast(const std::set<uint32_t>& interfaces)
{
    if (handle < 0) return;
    for (auto it = joined.begin(); it != joined.end();)
    {
        if (interfaces.count(*it))
        {
            ++it;
            continue;
        }
        if (int err = Host::Net::AllNodesGroup(handle, *it, false))
            g_pDebugConsole->Output(
                "[Socket %d] Failed to leave multicast group FF02::1%%%u (error code %u)\n", index, *it,
                unsigned(err));
        // Forgotten even when leaving failed, as it may when the interface has gone, so the
        // attempt is not repeated. The returned iterator continues the walk after the erase.
        it = joined.erase(it);
    }
    for (uint32_t i : interfaces)
    {
        if (joined.count(i)) continue;
        // An interface is recorded only when the join worked, so a failed one is tried again on
        // the next call.
        if (int err = Host::Net::AllNodesGroup(handle, i, true))
            g_pDebugConsole->Output(
                "[Socket %d] Failed to join multicast group FF02::1%%%u (error code %u)\n", index, i,
                unsigned(err));
        else
            joined.insert(i);
    }
}

int kxSocket::SetLinger()
{
    int err = Host::Net::SetLinger(handle);
    if (err) g_pDebugConsole->Output("Error (0x%08x): Could not set socket option\n", unsigned(err));
    return err ? -err : 0;
}

// The values are stored even without a handle, and CreateHandle applies them when it opens one.
int kxSocket::SetTimeouts(int receiveMs, int sendMs)
{
    receiveTimeout = receiveMs;
    sendTimeout = sendMs;
    if (handle < 0) return 0;
    int err = Host::Net::SetTimeouts(handle, receiveMs, sendMs);
    return err ? -err : 0;
}

void kxSocket::SetPeerAddress()
{
    int p = 0;
    // otherPort changes only if the peer could be read; otherwise it keeps its earlier value.
    if (Host::Net::PeerAddress(handle, &addressText, &p)) otherPort = p;
}
