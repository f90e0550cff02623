/*
 * Runs the accepting end of a connection. Process is called once a step; for stream kinds it polls
 * the listening socket and its clients together, reads the ready clients, then accepts at most one
 * new one, and for other kinds it reads datagrams from the bound socket. Incoming data returns
 * through OnClientData, which acts on the client's state: 4 waits for the WebSocket upgrade, 1 for
 * the login reply, 2 is connected, 3 is marked for dropping. A raw server skips state 1. Code
 * running inside a client's read only marks it with 3, and AcceptClients removes it once the read
 * has returned.
 */
#include "Files/Networking/Server.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Buffer/Digest.h"
#include "Files/IO/DataReader.h"
#include "Files/Networking/Socket.h"
#include "Files/Networking/SocketFraming.h"
#include "Files/Networking/SocketTable.h"
#include "Files/Networking/WebSocketFrame.h"
#include "Host/Net.h"

// Hashes the key followed by the fixed GUID of the WebSocket protocol and encodes the 20 digest
// bytes as Base64, which gives 28 characters. The peer computes the same value and gives up the
// connection if they differ.
std::string WebSocket_AcceptKey(const std::string& key)
{
    static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    SHA1Context sha;
    SHA1_Init(&sha);
    SHA1_Update(&sha, key.data(), key.size());
    // The minus one leaves out the terminating zero, which would change the digest.
    SHA1_Update(&sha, kGuid, sizeof kGuid - 1);
    SHA1_Final(&sha);
    uint8_t digest[20];
    // The digest is the five 32-bit words written high byte first: byte 5, for example, is H[1]
    // shifted right by 16.
    for (int i = 0; i < 20; ++i)
        digest[i] = uint8_t(sha.H[i / 4] >> (24 - 8 * (i % 4)));
    return Base64_Encode(digest, sizeof digest);
}

kxServer::kxServer(bool r) : raw(r)
{
    m_receive.resize(65536);
}

kxServer::~kxServer()
{
    delete listening;
}

int kxServer::Listen(int k, int p, int maximum, bool hardClose)
{
    maximumClients = maximum;
    kind = k;
    if (k > 7 || k < 0 || k == kSocketBluetooth) return -1;
    delete listening;
    listening = new kxSocket(k);
    // Set before CreateHandle, which passes the flag on when it creates the stream.
    listening->hardClose = hardClose;
    if (listening->CreateHandle() < 0)
    {
        g_pDebugConsole->Output("Error: Can't open main server socket\n");
        delete listening;
        listening = nullptr;
        return -1;
    }
    int r = listening->Bind(p);
    if (r != 0)
    {
        g_pDebugConsole->Output("cannot bind port ");
        delete listening;
        listening = nullptr;
        return r;
    }
    if (Network_IsStreamKind(k))
    {
        // The queue holds as many waiting connections as the server may take:
        // a burst of clients connecting in one frame is accepted one a step,
        // not left hanging half open by a queue that overflowed.
        int err = Host::Net::ListenHandle(listening->handle, std::max(5, maximumClients));
        if (err)
        {
            g_pDebugConsole->Output("Error: Can't listen to socket\n");
            g_pDebugConsole->Output("cannot listen on selected port");
            delete listening;
            listening = nullptr;
            // ListenHandle reports an error as a positive number; it is negated so that a failed
            // Listen stays negative for the caller.
            return -err;
        }
    }
    // Port 0 asks for any free port: the one the system picked is the server's.
    listening->port = p ? p : Host::Net::LocalPort(listening->handle);
    m_clients.clear();
    return 0;
}

// The index labels the events the server queues. The listening socket needs it as well, because a
// datagram is delivered through that socket and its data event carries the socket's own index.
void kxServer::SetIndex(int i)
{
    index = i;
    if (listening) listening->index = i;
}

void kxServer::Process()
{
    if (!listening) return;
    if (Network_IsStreamKind(kind))
    {
        AcceptClients();
        return;
    }
    // One step's share of datagrams: a sender that keeps pace waits for the next step.
    for (int items = 0; items < NetFraming::kStepItems; ++items)
    {
        // The buffer starts at 65536 bytes and grows by one block of 32768 when more is waiting,
        // so the next size is 98304. It keeps that size for later steps.
        if (Host::Net::BytesAvailable(listening->handle) > int(m_receive.size()))
            m_receive.resize(m_receive.size() + 32768);
        std::string from;
        int fromPort = 0;
        long n =
            Host::Net::ReceiveFrom(listening->handle, m_receive.data(), m_receive.size(), &from, &fromPort);
        // A negative count ends the loop. Zero is an empty datagram and is delivered like the
        // others.
        if (n < 0) break;
        // The sender is noted before delivery because the data event is given no address of its
        // own; these fields hold the latest sender.
        listening->addressText = from;
        listening->port = listening->otherPort = fromPort;
        OnClientData(listening, m_receive.data(), size_t(n), -1);
    }
}

void kxServer::AcceptClients()
{
    // Held for the whole pass, over the slot allocation, the reads and the removals. The mutex is
    // recursive, so code called from here on the same thread may lock it again.
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    // A copy, since Disconnect and DropClient erase from m_clients while this pass is still
    // walking the clients.
    std::vector<kxSocket*> members = m_clients;
    std::vector<pollfd> fds;
    // Entry 0 is the listening socket, so the client at position i is found at i + 1 below.
    fds.push_back({listening->handle, POLLIN, 0});
    for (kxSocket* c : members)
        fds.push_back({c->handle, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 0) < 0)
    {
        g_pDebugConsole->Output("%s", Host::Net::ErrorText(Host::Net::LastError()).c_str());
        return;
    }
    // A running total of what the clients hold, adjusted after each read instead of being summed
    // again. If 100 bytes are held in all and a client goes from 30 to 50, the total becomes 120.
    size_t held = 0;
    for (const kxSocket* c : members)
        held += c->HeldBytes();
    for (size_t i = 0; i < members.size(); ++i)
    {
        kxSocket* client = members[i];
        // A client with data left from a spent step goes on with it even when nothing new came.
        const bool readable = (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) || client->HasBacklog();
        if (!readable || !HasClient(client)) continue;
        const size_t before = client->HeldBytes();
        if (client->ReadStream(this))
        {
            if (client->state == 3)
            {
                // The min keeps the unsigned total from wrapping below zero.
                held -= std::min(held, before);
                DropClient(client);
                continue;
            }
            held = held - std::min(held, before) + client->HeldBytes();
            if (held > kServerHeldLimit) held = DropNewestHolders(held);
            continue;
        }
        // The read found neither new bytes nor a backlog although poll reported the socket, which
        // means that the peer has closed or the connection failed.
        held -= std::min(held, before);
        Disconnect(client);
    }
    if (!(fds[0].revents & POLLIN)) return;
    int fd = Host::Net::Accept(listening->handle);
    if (fd < 0) return;
    auto* client = new kxSocket(kind);
    client->handle = fd;
    // Without this flag ReadStream returns false at once, and the client would be taken for one
    // that has gone.
    client->hasReceiveBuffer = true;
    client->server = this;
    client->raw = raw;
    // The limit is tested first, so a client that is over it never takes a table slot.
    int slot = clientCount >= maximumClients ? -1 : Network_TryAllocSocketSlot();
    if (slot < 0)
    {
        client->SetPeerAddress();
        Refuse(client);
        return;
    }
    SocketTableEntry* e = Network_GetSlot(slot);
    e->serverClient = true;
    e->socket = client;
    ++clientCount;
    m_clients.push_back(client);
    client->SetPeerAddress();
    g_pDebugConsole->Output("Client(%d) Connected: %s\n", slot, client->addressText.c_str());
    // For an accepted client, port is the server's port and otherPort the one on the peer's side,
    // which SetPeerAddress has just filled in.
    client->port = listening->port;
    client->index = slot;
    if (kind == kSocketWs)
    {
        // Nothing is sent yet: the peer speaks first with its HTTP request, and the greeting waits
        // until HandleUpgrade has answered it.
        client->state = 4;
    }
    else if (!raw)
    {
        client->state = 1;
        // The size is cast to long so that a result of -1 compares as less than it; against an
        // unsigned size it would look like a huge count.
        if (client->SendRaw(NetFraming::kGreeting, NetFraming::kGreetingSize) <
            long(NetFraming::kGreetingSize))
        {
            g_pDebugConsole->Output("send error");
            DropClient(client);
        }
    }
    else
    {
        client->state = 2;
        Network_QueueConnectEvent(1, index, slot, client->port, client->otherPort, client->addressText);
    }
}

// Walks from the back of the list, so erasing an entry leaves the lower positions valid. With 150
// MiB held, a newest client holding 10 and the next holding 20, both go and the walk stops at 120,
// which is under the limit of 128.
size_t kxServer::DropNewestHolders(size_t held)
{
    // The newest clients go first: the ones that were here before keep
    // what they have sent so far.
    for (size_t i = m_clients.size(); i-- > 0 && held > kServerHeldLimit;)
    {
        kxSocket* client = m_clients[i];
        const size_t part = client->HeldBytes();
        // Sending away a client that holds nothing would free nothing.
        if (part == 0) continue;
        held -= std::min(held, part);
        Disconnect(client);
    }
    return held;
}

void kxServer::Disconnect(kxSocket* client)
{
    g_pDebugConsole->Output("Client(%d) Disconnected: %s\n", client->index, client->addressText.c_str());
    // The event is queued after the socket has been destroyed, so what it needs is copied first,
    // including the state that is overwritten with 3 below.
    const int wasState = client->state;
    const int slot = client->index, clientPort = client->port, otherPort = client->otherPort;
    const std::string ip = client->addressText;
    RemoveClientCounted(client);
    client->CloseHandle();
    client->state = 3;
    Network_DestroySocketObject(client);
    if (wasState > 1) Network_QueueConnectEvent(2, index, slot, clientPort, otherPort, ip);
}

void kxServer::Refuse(kxSocket* client)
{
    g_pDebugConsole->Output("Client Refused: %s\n", client->addressText.c_str());
    if (client->SendRaw(reinterpret_cast<const uint8_t*>(NetFraming::kRefusal), NetFraming::kRefusalSize) <
        long(NetFraming::kRefusalSize))
        g_pDebugConsole->Output("send error");
    // A refused client was never put in the list or in a slot, so it is simply deleted, and its
    // destructor closes the handle.
    delete client;
}

// No disconnect event is queued: clients that come here failed before their connect event was
// sent.
void kxServer::DropClient(kxSocket* client)
{
    RemoveClientCounted(client);
    client->state = 3;
    Network_DestroySocketObject(client);
}

void kxServer::OnClientData(kxSocket* client, const uint8_t* bytes, size_t size, int messageType)
{
    const bool stream = Network_IsStreamKind(kind);
    if (stream && client->state == 4)
    {
        HandleUpgrade(client, bytes, size);
        return;
    }
    if (stream && client->state == 1)
    {
        DataReader r(bytes, size);
        const bool ok = r.U32(0) == NetFraming::kSignature1 && r.U32(4) == NetFraming::kSignature2 &&
                        r.U32(8) == 16 && r.ok();
        if (!ok)
        {
            g_pDebugConsole->Output("ERROR: login failed\n");
            // Dropped once its read ends: the socket is still reading.
            client->state = 3;
            return;
        }
        std::vector<uint8_t> answer = NetFraming::BuildAnswer();
        // After the upgrade the peer expects frames, so the answer travels in a binary one (opcode
        // 2).
        if (kind == kSocketWs)
        {
            std::vector<uint8_t> frame = WebSocket_EncodeFrame(2, answer.data(), answer.size(), nullptr);
            client->SendRaw(frame.data(), frame.size());
        }
        else
        {
            client->SendRaw(answer.data(), answer.size());
        }
        Network_QueueConnectEvent(1, index, client->index, client->port, client->otherPort,
                                  client->addressText);
        client->state = 2;
        return;
    }
    // Packets that follow a failed login in the same read arrive here with state 3 and are thrown
    // away.
    if (stream && client->state != 2) return;
    if (stream)
    {
        client->DeliverData(bytes, size, messageType);
        return;
    }
    // A datagram loses a complete engine header whose payload fits.
    DataReader r(bytes, size);
    // The size is tested first, so the subtraction cannot wrap. With 10 bytes behind the header, a
    // stated length of up to 10 is delivered without the header; 11 does not fit, and the datagram
    // goes on whole.
    if (size >= NetFraming::kHeaderSize && r.U32(0) == NetFraming::kPacketMagic &&
        r.U32(4) == NetFraming::kHeaderSize && r.U32(8) <= size - NetFraming::kHeaderSize)
    {
        client->DeliverData(bytes + NetFraming::kHeaderSize, r.U32(8), messageType);
        return;
    }
    client->DeliverData(bytes, size, messageType);
}

void kxServer::HandleUpgrade(kxSocket* client, const uint8_t* bytes, size_t size)
{
    // Only marks the client, which is still inside its own read; AcceptClients drops it when that
    // read returns.
    auto fail = [&](const char* reason)
    {
        g_pDebugConsole->Output("Socket(%d): WS handshake failed (%s).\n", client->index, reason);
        client->state = 3;
    };
    // The request may arrive in pieces: it is kept until its blank line, within a limit.
    std::string& request = client->upgradeRequest;
    request.append(reinterpret_cast<const char*>(bytes), size);
    // With fewer than four bytes the request is tested as a beginning of GET: "GE" may still
    // become one and is kept, while "PO" fails at once.
    const bool isGet = request.size() >= 4 ? request.compare(0, 3, "GET") == 0
                                           : std::string("GET").compare(0, request.size(), request) == 0;
    if (!isGet)
    {
        fail("first packet isn't a HTTP request");
        std::string dump = "Request data:";
        char cell[8];
        for (unsigned char c : request)
        {
            std::snprintf(cell, sizeof cell, c >= 32 && c <= 127 ? " %c" : " %02x", c);
            dump += cell;
        }
        g_pDebugConsole->Output("%s\n", dump.c_str());
        request.clear();
        return;
    }
    size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) end = request.find("\n\n");
    if (end == std::string::npos)
    {
        if (request.size() > kWebSocketUpgradeLimit)
        {
            fail("request header too long");
            request.clear();
        }
        return;
    }
    bool haveUpgrade = false, haveConnection = false, haveKey = false;
    std::string key;
    size_t pos = 0;
    while (pos < end)
    {
        size_t lineEnd = request.find_first_of("\r\n", pos);
        // The last header line has no line break before end, so it is cut there.
        if (lineEnd == std::string::npos || lineEnd > end) lineEnd = end;
        const std::string line = request.substr(pos, lineEnd - pos);
        pos = lineEnd + 1;
        // A CR LF pair counts as one line break; a lone CR or LF is accepted too.
        if (pos < request.size() && request[lineEnd] == '\r' && request[pos] == '\n') ++pos;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        // Skips the colon and the character behind it: in "Upgrade: websocket" the colon is at 7
        // and the value starts at 9. For "Host:" that start would be 6 in a line of 5, and the min
        // keeps substr from throwing.
        const std::string value = line.substr(std::min(line.size(), colon + 2));
        if (name == "Upgrade")
        {
            if (value.compare(0, 9, "websocket") != 0) return fail("'Upgrade' is not 'websocket'");
            haveUpgrade = true;
        }
        else if (name == "Connection")
        {
            // Searched for rather than compared, as the header may list several options, such as
            // "keep-alive, Upgrade".
            if (value.find("Upgrade") == std::string::npos)
                return fail("'Connection' does not contain 'Upgrade'");
            haveConnection = true;
        }
        else if (name == "Sec-WebSocket-Key")
        {
            key = value;
            haveKey = true;
        }
    }
    request.clear();
    if (!haveKey) return fail("'Sec-WebSocket-Key' was not sent");
    if (!haveConnection) return fail("'Connection' was not sent");
    if (!haveUpgrade) return fail("'Upgrade' was not sent");
    const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                               "Upgrade\r\nSec-WebSocket-Accept: " +
                               WebSocket_AcceptKey(key) + "\r\n\r\n";
    // Sent as plain bytes, because this is still the HTTP reply; frames begin after it.
    client->SendRaw(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
    g_pDebugConsole->Output("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n",
                            client->index);
    // A raw server has no login, so the client counts as connected here. Otherwise the greeting
    // goes out in a binary frame and state 1 waits for the reply.
    if (raw)
    {
        client->state = 2;
        Network_QueueConnectEvent(1, index, client->index, client->port, client->otherPort,
                                  client->addressText);
    }
    else
    {
        client->state = 1;
        client->SendWebSocket(NetFraming::kGreeting, NetFraming::kGreetingSize, false, false);
    }
}

bool kxServer::RemoveClient(kxSocket* client)
{
    auto it = std::find(m_clients.begin(), m_clients.end(), client);
    if (it == m_clients.end()) return false;
    m_clients.erase(it);
    return true;
}

// The count falls only if the client was really in the list, so a second call for the same client
// does not lower it twice.
bool kxServer::RemoveClientCounted(kxSocket* client)
{
    if (!RemoveClient(client)) return false;
    --clientCount;
    return true;
}

// Compares pointers and never looks into the client.
bool kxServer::HasClient(const kxSocket* client) const
{
    return std::find(m_clients.begin(), m_clients.end(), client) != m_clients.end();
}
