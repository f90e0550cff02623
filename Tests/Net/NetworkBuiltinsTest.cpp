#include "Data/DataTestSupport.h"

#include "Files/Networking/Network_Init.h"
#include "Files/Networking/ReliableUdp.h"
#include "Files/Networking/Server.h"
#include "Files/Networking/Socket.h"
#include "Files/Networking/SocketFraming.h"
#include "Files/Networking/SocketTable.h"
#include "Files/Networking/WebSocketFrame.h"
#include "Files/Option/CommandLine.h"
#include "Files/Script/Script.h"
#include "Host/Net.h"
#include "Host/WebSocket.h"
#include "Net/HostilePeers.h"
#include "Net/WebSocketPeers.h"
#include "Support/Wait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// The network_ built-ins over loopback: servers and clients of this program,
// driven by the per-step machine, and peers written here.
namespace
{
using namespace data;
namespace HN = Host::Net;
using Bytes = std::string;

// One networking event as the game sees it during the event.
struct NetEvent
{
    std::map<std::string, std::string> keys;
    Bytes payload;           // the bytes of the "buffer" key
    bool bufferGone = false; // the buffer no longer exists once the event is over
    int32_t buffer = -1;     // the index the "buffer" key names
    std::string operator[](const char* key) const
    {
        auto it = keys.find(key);
        return it == keys.end() ? "<none>" : it->second;
    }
    int Num(const char* key) const { return std::atoi((*this)[key].c_str()); }
};

// A peer written here: a plain TCP or UDP socket of its own.
class Peer
{
  public:
    explicit Peer(int port, int type = SOCK_STREAM)
    {
        fd = socket(AF_INET, type, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        if (port) connected = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Peer() { close(fd); }
    void Send(const Bytes& b) { ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); }
    int fd = -1;
    bool connected = false;
};

class Network : public DataFixture
{
  protected:
    static void SetUpTestSuite()
    {
        DataFixture::SetUpTestSuite();
        int32_t id;
        if (!Function_Find("network_create_socket", &id)) Network_RegisterBuiltins();
    }
    Network() { Network_ClearTable(); }
    ~Network() override
    {
        Network_ClearTable();
        g_network_async_connect = false;
        g_network_connect_timeout = 50000;
        g_RunnerOptions.networkDebug = false;
    }

    int32_t Buf(const Bytes& bytes)
    {
        const int32_t index = Buffer_Create(int32_t(bytes.size()), BUFFER_GROW, 1);
        if (!bytes.empty()) std::memcpy(Buffer_Get(index)->Data(), bytes.data(), bytes.size());
        Buffer_Get(index)->SetUsedSize(int32_t(bytes.size()));
        return index;
    }

    // One network step and one asynchronous phase; the events are added to events.
    void Step()
    {
        Network_Process();
        std::vector<HTTP_REQ_CONTEXT*> done;
        for (HTTP_REQ_CONTEXT** link = &g_pHttpRequests; *link;)
        {
            HTTP_REQ_CONTEXT* e = *link;
            if (e->status == HTTP_STATUS_DONE)
            {
                done.push_back(HTTP_UnlinkRequest(link));
                continue;
            }
            link = &e->next;
        }
        for (HTTP_REQ_CONTEXT* e : done)
        {
            int32_t map = -1;
            EXPECT_EQ(e->completion(e, e->userData, &map), 68);
            NetEvent ev;
            int32_t buffer = -1;
            if (CDS_Map* m = DS_GetMap(map))
                for (CDS_Map::Entry* x = m->First(); x; x = m->Next(x))
                {
                    const RValue* v = &x->value;
                    if (v->Kind() == VALUE_REF)
                    {
                        buffer = int32_t(uint32_t(v->v64));
                        ev.keys[Text(x->key)] = "buffer";
                        if (IBuffer* b = Buffer_Get(buffer))
                            ev.payload.assign(reinterpret_cast<const char*>(b->Data()),
                                              size_t(b->UsedSize()));
                    }
                    else if (v->Kind() == VALUE_STRING)
                        ev.keys[Text(x->key)] = Text(*v);
                    else
                        ev.keys[Text(x->key)] = std::to_string(int64_t(RValue_ToReal(v)));
                }
            ev.buffer = buffer;
            if (during) during(ev);
            DS_MapDestroy(map);
            if (e->cleanup) e->cleanup(e);
            delete e;
            ev.bufferGone = buffer >= 0 && !Buffer_Get(buffer);
            events.push_back(ev);
        }
    }

    // Steps until the predicate holds, however long a loaded machine takes.
    bool StepUntil(const std::function<bool()>& done)
    {
        Step();
        return TestWait::Until(done, [this] { Step(); });
    }
    // The first event of the type (and socket id, when given) seen so far.
    const NetEvent* Find(int type, int id = -1)
    {
        for (const NetEvent& e : events)
            if (e.Num("type") == type && (id < 0 || e.Num("id") == id)) return &e;
        return nullptr;
    }
    const NetEvent* WaitEvent(int type, int id = -1)
    {
        StepUntil([&] { return Find(type, id) != nullptr; });
        return Find(type, id);
    }
    std::vector<Bytes> Payloads(int id)
    {
        std::vector<Bytes> out;
        for (const NetEvent& e : events)
            if (e.Num("type") == 3 && e.Num("id") == id) out.push_back(e.payload);
        return out;
    }
    // Reads exactly n bytes from a peer while the engine keeps stepping.
    Bytes PeerRead(Peer& p, size_t n)
    {
        Bytes got;
        StepUntil(
            [&]
            {
                char buf[4096];
                const ssize_t r = recv(p.fd, buf, std::min(sizeof buf, n - got.size()), MSG_DONTWAIT);
                if (r > 0) got.append(buf, size_t(r));
                return got.size() >= n || r == 0;
            });
        return got;
    }
    int Port(int id)
    {
        SocketTableEntry* e = Network_GetSlot(id);
        kxSocket* s = e->socket ? e->socket : e->server->listening;
        return HN::LocalPort(s->handle);
    }
    int Server(int kind, int maximum = 8, bool raw = false)
    {
        return int(Real(raw ? "network_create_server_raw" : "network_create_server",
                        {Num(kind), Num(0), Num(maximum)}));
    }
    static Bytes Str2(const char* s, size_t n) { return Bytes(s, n); }

    std::vector<NetEvent> events;
    // What the game's handler does during each event, while its map and buffer exist.
    std::function<void(const NetEvent&)> during;
};

TEST_F(Network, ServerAndClientConnectExchangePacketsAndDisconnect)
{
    const int server = Server(0);
    ASSERT_GE(server, 0);
    const int client = int(Real("network_create_socket", {Num(0)}));
    ASSERT_GE(client, 0);
    // A blocking connect: the server of this program answers while the client waits.
    EXPECT_EQ(Real("network_connect", {Num(client), Str("127.0.0.1"), Num(Port(server))}), 0);
    const NetEvent* connected = WaitEvent(1, server);
    ASSERT_NE(connected, nullptr);
    const int accepted = connected->Num("socket");
    EXPECT_NE(accepted, client);
    EXPECT_EQ((*connected)["ip"], "127.0.0.1");
    EXPECT_EQ(connected->Num("port"), Port(server));
    EXPECT_EQ(connected->Num("other_port"), HN::LocalPort(Network_GetSocket(client)->handle));

    // Framed packets both ways; two sent back to back arrive as two events in order.
    EXPECT_EQ(Real("network_send_packet", {Num(client), Num(Buf("hello")), Num(5)}), 17);
    EXPECT_EQ(Real("network_send_packet", {Num(client), Num(Buf("world!")), Num(6)}), 18);
    EXPECT_EQ(Real("network_send_packet", {Num(client), Num(Buf("")), Num(0)}), 12);
    StepUntil([&] { return Payloads(accepted).size() == 3; });
    EXPECT_EQ(Payloads(accepted), (std::vector<Bytes>{"hello", "world!", ""}));
    const NetEvent* data = Find(3, accepted);
    EXPECT_EQ(data->Num("size"), 5);
    EXPECT_TRUE(data->bufferGone);
    EXPECT_EQ(data->keys.count("message_type"), 0u);

    EXPECT_EQ(Real("network_send_packet", {Num(accepted), Num(Buf("back")), Num(4)}), 16);
    StepUntil([&] { return !Payloads(client).empty(); });
    EXPECT_EQ(Payloads(client), std::vector<Bytes>{"back"});
    EXPECT_EQ((*Find(3, client))["ip"], "127.0.0.1");

    // A size beyond the buffer sends only what the buffer holds.
    EXPECT_EQ(Real("network_send_packet", {Num(client), Num(Buf("abc")), Num(1000)}), 15);

    // The client leaves: the server reports the disconnect and frees the slot.
    Call("network_destroy", {Num(client)});
    const NetEvent* gone = WaitEvent(2, server);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->Num("socket"), accepted);
    EXPECT_NE(console.debug.Text().find("Disconnected: 127.0.0.1"), std::string::npos);
    EXPECT_EQ(Network_GetSocket(accepted), nullptr);
}

TEST_F(Network, AsynchronousConnectsReportTheirOutcome)
{
    const int server = Server(0);
    const int ok = int(Real("network_create_socket", {Num(0)}));
    EXPECT_EQ(Real("network_connect_async", {Num(ok), Str("localhost"), Num(Port(server))}), ok);
    const NetEvent* result = WaitEvent(4, ok);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Num("succeeded"), 1);
    EXPECT_EQ(result->Num("socket"), ok);
    EXPECT_EQ(result->Num("port"), Port(server));
    EXPECT_EQ((*result)["ip"], "127.0.0.1");
    EXPECT_FALSE(g_network_async_connect);

    // A port nobody listens on: the result event says it failed.
    Peer closedPort(0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(closedPort.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(closedPort.fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int refused = int(Real("network_create_socket", {Num(0)}));
    EXPECT_EQ(Real("network_connect_raw_async", {Num(refused), Str("127.0.0.1"), Num(ntohs(a.sin_port))}),
              refused);
    const NetEvent* failed = WaitEvent(4, refused);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->Num("succeeded"), 0);

    // Config option 1 makes a plain connect asynchronous too.
    Call("network_set_config", {Num(1), Num(1)});
    const int later = int(Real("network_create_socket", {Num(0)}));
    EXPECT_EQ(Real("network_connect", {Num(later), Str("127.0.0.1"), Num(Port(server))}), 0);
    ASSERT_NE(WaitEvent(4, later), nullptr);
    EXPECT_EQ(Find(4, later)->Num("succeeded"), 1);
}

TEST_F(Network, RawServerAndClientPassBytesThrough)
{
    const int server = Server(0, 4, true);
    const int client = int(Real("network_create_socket", {Num(0)}));
    EXPECT_EQ(Real("network_connect_raw", {Num(client), Str("127.0.0.1"), Num(Port(server))}), 0);
    const NetEvent* connected = WaitEvent(1, server);
    ASSERT_NE(connected, nullptr);
    const int accepted = connected->Num("socket");

    EXPECT_EQ(Real("network_send_raw", {Num(client), Num(Buf("no header")), Num(9)}), 9);
    StepUntil([&] { return !Payloads(accepted).empty(); });
    EXPECT_EQ(Payloads(accepted), std::vector<Bytes>{"no header"});

    // Mixing the two kinds of send is allowed but warned about.
    EXPECT_EQ(Real("network_send_packet", {Num(client), Num(Buf("x")), Num(1)}), 13);
    EXPECT_NE(
        console.debug.Text().find("WARNING: network_send_packet() called on RAW socket - you appear to be "
                                "mixing raw/non-raw APIs.\n"),
        std::string::npos);
    StepUntil([&] { return Payloads(accepted).size() == 2; });
    EXPECT_EQ(Payloads(accepted)[1].size(), 13u);
}

TEST_F(Network, FullServerRefusesAndBadLoginIsDropped)
{
    const int server = Server(0, 1);
    const int first = int(Real("network_create_socket", {Num(0)}));
    EXPECT_EQ(Real("network_connect", {Num(first), Str("127.0.0.1"), Num(Port(server))}), 0);
    const int second = int(Real("network_create_socket", {Num(0)}));
    EXPECT_EQ(Real("network_connect", {Num(second), Str("127.0.0.1"), Num(Port(server))}), -1);
    EXPECT_NE(console.debug.Text().find("Client Refused: 127.0.0.1\n"), std::string::npos);

    // A peer that answers the greeting with wrong words is dropped; the server goes on.
    const int open = Server(0);
    Peer bad(Port(open));
    EXPECT_EQ(PeerRead(bad, NetFraming::kGreetingSize), Str2("OV:Vantor-Connect", 18));
    bad.Send(Bytes(16, 'x'));
    StepUntil([&] { return console.debug.Text().find("ERROR: login failed\n") != std::string::npos; });
    EXPECT_EQ(PeerRead(bad, 1), ""); // closed by the server
    const int good = int(Real("network_create_socket", {Num(0)}));
    EXPECT_EQ(Real("network_connect", {Num(good), Str("127.0.0.1"), Num(Port(open))}), 0);
    EXPECT_NE(WaitEvent(1, open), nullptr);
}

TEST_F(Network, ScriptErrorsAndRefusals)
{
    const int server = Server(0);
    const int tcp = int(Real("network_create_socket", {Num(0)}));
    const int buf = Buf("abc");
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* error;
    };
    const Case cases[] = {
        {"network_create_socket", {Num(2)}, "Error: Bluetooth not yet implemented"},
        {"network_create_server",
         {Num(0), Num(0), Num(1015)},
         "Maximum number of clients for server must be less than 1014 on this platform"},
        {"network_create_server",
         {Num(0), Num(0), Num(0)},
         "Maximum number of clients for server cannot be less than 1"},
        {"network_create_server", {Num(2), Num(0), Num(4)}, "Error: Bluetooth not yet implemented"},
        {"network_create_server_raw", {Num(7), Num(0), Num(4)}, "Error: WSS not yet implemented"},
        {"network_connect", {Num(tcp), Str("127.0.0.1")}, "Illegal argument count"},
        {"network_connect", {Num(-1), Str("127.0.0.1"), Num(1)}, "Illegal socket index"},
        {"network_connect_raw", {Num(-3), Str("127.0.0.1"), Num(1)}, "Illegal socket index"},
        // The options are checked before the socket is.
        {"network_send_raw",
         {Num(5000), Num(buf), Num(3), Num(3)},
         "network_send_raw() - Invalid combined use of network_send_binary and network_send_text"},
        {"network_send_raw",
         {Num(tcp), Num(buf), Num(3), Num(4)},
         "network_send_raw() - Invalid 'options' parameter"},
        {"network_send_raw",
         {Num(tcp), Num(buf), Num(3), Num(1)},
         "network_send_raw() - Invalid use of network_send_binary option with non-WebSocket socket"},
        {"network_send_raw",
         {Num(tcp), Num(buf), Num(3), Num(2)},
         "network_send_raw() - Invalid use of network_send_text option with non-WebSocket socket"},
        {"network_send_broadcast", {Num(tcp), Num(4000), Num(9999), Num(3)}, "Illegal Buffer ID"},
        {"network_set_config",
         {Num(2), Num(server)},
         "unable to enable reliable UDP on a server it must be a socket"},
        {"network_set_config",
         {Num(3), Num(server)},
         "unable to disable reliable UDP on a server it must be a socket"},
        {"network_set_config",
         {Num(5), Num(server), Str("chat")},
         "unable to set WS Protocol on a server it must be a socket"},
        {"network_set_config", {Num(42), Num(0)}, "network_set_config : unknown parameter"},
    };
    for (const Case& c : cases)
        EXPECT_NE(Raised(c.name, c.args).find(c.error), std::string::npos) << c.name << " " << c.error;

    // Results without a script error.
    EXPECT_EQ(Real("network_send_packet", {Num(1023), Num(buf), Num(3)}), -1);   // free slot
    EXPECT_EQ(Real("network_send_packet", {Num(server), Num(buf), Num(3)}), -1); // a server, no socket
    EXPECT_EQ(Real("network_send_packet", {Num(tcp), Num(9999), Num(3)}), -1);   // no such buffer
    EXPECT_EQ(Real("network_send_udp", {Num(2000), Str("127.0.0.1"), Num(1), Num(buf), Num(3)}), -1);
    EXPECT_EQ(Real("network_set_timeout", {Num(2000), Num(5), Num(5)}), 0);
    EXPECT_EQ(Real("network_send_broadcast", {Num(tcp), Num(4000), Num(buf), Num(3)}), -1);
    EXPECT_NE(console.debug.Text().find("network_send_broadcast - can only send broadcast on UDP sockets\n"),
              std::string::npos);
    EXPECT_EQ(Real("network_send_broadcast", {Num(1000), Num(4000), Num(buf), Num(3)}), -1);
    EXPECT_NE(console.debug.Text().find("network_send_broadcast - invalid socket ID specified (1000)\n"),
              std::string::npos);
    Call("network_destroy", {Num(2000)});
    EXPECT_NE(console.debug.Text().find("FreeSocket: Specified socket 2000 invalid\n"), std::string::npos);
    EXPECT_EQ(Txt("network_resolve", {Str("localhost")}), "127.0.0.1");
    EXPECT_EQ(Txt("network_resolve", {Str("no-such-host.invalid")}), "");
    EXPECT_EQ(Real("network_create_server", {Num(0), Num(0), Num(1014)}) >= 0, true);
}

// network_send_raw takes socket, buffer and size (and options when given): a
// call that gives fewer, through script_execute or a method value, reads the
// missing ones as undefined, rather than whatever lies past the caller's list.
TEST_F(Network, SendRawCalledShortReadsItsMissingArgumentsAsUndefined)
{
    int32_t sendRaw = -1;
    ASSERT_TRUE(Function_Find("network_send_raw", &sendRaw));
    if (int32_t id; !Function_Find("script_execute", &id)) Script_RegisterBuiltins();
    const int tcp = int(Real("network_create_socket", {Num(0)}));
    const int buf = Buf("abc");
    EXPECT_NE(Raised("script_execute", {Num(sendRaw), Num(tcp), Num(buf)})
                  .find("network_send_raw argument 3 incorrect type (undefined) expecting a Number"),
              std::string::npos);
    // Given whole, the same call goes through to the send (here a socket with no connection).
    EXPECT_EQ(Real("script_execute", {Num(sendRaw), Num(tcp), Num(buf), Num(3)}), -1);
}

// Only the connects with the engine's login insist on exactly three
// arguments; the raw ones read the three they take and connect.
TEST_F(Network, OnlyTheHandshakeConnectsCountTheirArguments)
{
    const int server = Server(0, 8, true);
    struct Case
    {
        const char* name;
        bool counted;
    } cases[] = {
        {"network_connect", true},
        {"network_connect_async", true},
        {"network_connect_raw", false},
        {"network_connect_raw_async", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int socket = int(Real("network_create_socket", {Num(0)}));
        std::string error;
        const RValue r = Call(c.name, {Num(socket), Str("127.0.0.1"), Num(Port(server)), Num(0)}, &error);
        if (c.counted)
        {
            EXPECT_NE(error.find("Illegal argument count"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(error, "");
        const bool async = std::string(c.name).find("async") != std::string::npos;
        EXPECT_EQ(RValue_ToReal(&r), async ? socket : 0);
        if (async)
        {
            const NetEvent* result = WaitEvent(4, socket);
            ASSERT_NE(result, nullptr);
            EXPECT_EQ(result->Num("succeeded"), 1);
        }
    }
}

TEST_F(Network, DatagramsFramedRawEmptyAndServers)
{
    const int receiver = int(Real("network_create_socket_ext", {Num(1), Num(0)}));
    const int sender = int(Real("network_create_socket", {Num(1)}));
    ASSERT_GE(receiver, 0);
    const int port = Port(receiver);
    EXPECT_EQ(
        Real("network_send_udp", {Num(sender), Str("127.0.0.1"), Num(port), Num(Buf("framed")), Num(6)}), 18);
    // An empty datagram is taken off the queue and does not hold up the next one.
    EXPECT_EQ(Real("network_send_udp_raw", {Num(sender), Str("127.0.0.1"), Num(port), Num(Buf("")), Num(0)}),
              0);
    EXPECT_EQ(
        Real("network_send_udp_raw", {Num(sender), Str("127.0.0.1"), Num(port), Num(Buf("short")), Num(5)}),
        5);
    StepUntil([&] { return Payloads(receiver).size() == 2; });
    EXPECT_EQ(Payloads(receiver), (std::vector<Bytes>{"framed", "short"}));
    const NetEvent* e = Find(3, receiver);
    EXPECT_EQ((*e)["ip"], "127.0.0.1");
    EXPECT_EQ(e->Num("port"), HN::LocalPort(Network_GetSocket(sender)->handle));

    // A datagram server reports under its own id.
    const int server = Server(1);
    ASSERT_GE(server, 0);
    EXPECT_EQ(Real("network_send_udp",
                   {Num(sender), Str("localhost"), Num(Port(server)), Num(Buf("to server")), Num(9)}),
              21);
    StepUntil([&] { return !Payloads(server).empty(); });
    EXPECT_EQ(Payloads(server), std::vector<Bytes>{"to server"});

    // A port another socket holds: the bind is retried with SO_REUSEADDR, then
    // the create gives -1 and frees the slot again.
    console.debug.Clear();
    EXPECT_EQ(Real("network_create_socket_ext", {Num(1), Num(port)}), -1);
    EXPECT_NE(
        console.debug.Text().find("Error (0x      62): Can't bind port\nSetting SO_REUSEADDR and retrying..."
                                "Error (0x      62): Can't bind port even with SO_REUSEADDR\n"),
        std::string::npos);
    EXPECT_EQ(Real("network_create_socket_ext", {Num(4), Num(port)}), -1);
    EXPECT_EQ(Network_GetSlot(int(Real("network_create_socket", {Num(0)})))->socket->kind, 0);
}

TEST_F(Network, BroadcastAndMulticast)
{
    const int receiver = int(Real("network_create_socket_ext", {Num(1), Num(0)}));
    const int sender = int(Real("network_create_socket", {Num(1)}));
    const double r =
        Real("network_send_broadcast", {Num(sender), Num(Port(receiver)), Num(Buf("all")), Num(3)});
    if (r == 3)
    {
        StepUntil([&] { return !Payloads(receiver).empty(); });
        EXPECT_EQ(Payloads(receiver), std::vector<Bytes>{"all"});
    }
    else
    {
        // A host without a broadcast route: the failure is reported, not raised.
        EXPECT_LT(r, 0);
        EXPECT_NE(console.debug.Text().find("Error sending broadcast message to 255.255.255.255:"),
                  std::string::npos);
    }

    Call("network_set_config", {Num(6), Num(receiver)});
    kxSocket* s = Network_GetSocket(receiver);
    EXPECT_TRUE(s->multicast);
    EXPECT_EQ(s->joined, HN::LinkLocalInterfaces());
    Call("network_set_config", {Num(7), Num(receiver)});
    EXPECT_FALSE(s->multicast);
    EXPECT_TRUE(s->joined.empty());
}

// A WebSocket client written here: the upgrade request, then masked frames.
class WsPeer : public Peer
{
  public:
    using Peer::Peer;
    void Frame(int opcode, const Bytes& payload, bool fin = true)
    {
        static const uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
        std::vector<uint8_t> f = WebSocket_EncodeFrame(
            opcode, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), mask);
        if (!fin) f[0] &= 0x7F;
        Send(Bytes(f.begin(), f.end()));
    }
};

const char kUpgrade[] =
    "GET /chat HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: keep-alive, "
    "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
const char kSwitching[] = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

TEST_F(Network, WebSocketServerUpgradesAndExchangesFrames)
{
    EXPECT_EQ(WebSocket_AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const int server = Server(6, 4, true);
    ASSERT_GE(server, 0);
    WsPeer peer(Port(server));
    // The request arrives in two pieces and is answered once it is whole.
    const Bytes request = kUpgrade;
    peer.Send(request.substr(0, 20));
    for (int i = 0; i < 5; ++i)
        Step();
    peer.Send(request.substr(20));
    EXPECT_EQ(PeerRead(peer, sizeof kSwitching - 1), kSwitching);
    const NetEvent* connected = WaitEvent(1, server);
    ASSERT_NE(connected, nullptr);
    const int client = connected->Num("socket");

    // A 126-byte masked text frame (16-bit length), then a message in three
    // fragments with a ping between them.
    peer.Frame(1, Bytes(126, 't'));
    peer.Frame(2, "one", false);
    peer.Frame(9, "are you there");
    peer.Frame(0, "two", false);
    peer.Frame(0, "three");
    StepUntil([&] { return Payloads(client).size() == 2; });
    ASSERT_EQ(Payloads(client), (std::vector<Bytes>{Bytes(126, 't'), "onetwothree"}));
    std::vector<const NetEvent*> data;
    for (const NetEvent& e : events)
        if (e.Num("type") == 3) data.push_back(&e);
    EXPECT_EQ(data[0]->Num("message_type"), 2);
    EXPECT_EQ(data[1]->Num("message_type"), 1);
    const Bytes pong = PeerRead(peer, 15);
    EXPECT_EQ(pong, Bytes("\x8A\x0D") + "are you there");

    // The server's messages are unmasked single frames.
    EXPECT_EQ(Real("network_send_raw", {Num(client), Num(Buf("hi")), Num(2), Num(2)}), 2);
    EXPECT_EQ(PeerRead(peer, 4), Bytes("\x81\x02hi"));

    // A close frame stops decoding; the bytes after it are not delivered.
    peer.Frame(8, Bytes("\x03\xE8", 2));
    peer.Frame(2, "after");
    StepUntil(
        [&] { return console.debug.Text().find("Connection closed, error code 1000.") != std::string::npos; });
    for (int i = 0; i < 5; ++i)
        Step();
    EXPECT_EQ(Payloads(client).size(), 2u);
}

TEST_F(Network, WebSocketServerGreetsAndChecksTheLogin)
{
    const int server = Server(6);
    WsPeer peer(Port(server));
    peer.Send(kUpgrade);
    EXPECT_EQ(PeerRead(peer, sizeof kSwitching - 1), kSwitching);
    // The greeting comes as one binary frame, the answer to the reply too.
    EXPECT_EQ(PeerRead(peer, 20), Bytes("\x82\x12") + Str2("OV:Vantor-Connect", 18));
    const std::vector<uint8_t> reply = NetFraming::BuildReply();
    peer.Frame(2, Bytes(reply.begin(), reply.end()));
    const std::vector<uint8_t> answer = NetFraming::BuildAnswer();
    EXPECT_EQ(PeerRead(peer, 14), Bytes("\x82\x0C") + Bytes(answer.begin(), answer.end()));
    const NetEvent* connected = WaitEvent(1, server);
    ASSERT_NE(connected, nullptr);
    const int client = connected->Num("socket");
    const std::vector<uint8_t> packet = NetFraming::BuildPacket(reinterpret_cast<const uint8_t*>("game"), 4);
    peer.Frame(2, Bytes(packet.begin(), packet.end()));
    StepUntil([&] { return !Payloads(client).empty(); });
    EXPECT_EQ(Payloads(client), std::vector<Bytes>{"game"});
    EXPECT_EQ(Find(3, client)->Num("message_type"), 1);
}

TEST_F(Network, WebSocketUpgradeFailures)
{
    const int server = Server(6, 8, true);
    struct Case
    {
        Bytes request;
        const char* reason;
    };
    const Case cases[] = {
        {"POST / HTTP/1.1\r\n\r\n", "first packet isn't a HTTP request"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         "'Sec-WebSocket-Key' was not sent"},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: x\r\n\r\n", "'Connection' was not sent"},
        {"GET / HTTP/1.1\r\nConnection: Upgrade\r\nSec-WebSocket-Key: x\r\n\r\n", "'Upgrade' was not sent"},
        {"GET / HTTP/1.1\r\nUpgrade: h2c\r\n\r\n", "'Upgrade' is not 'websocket'"},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "'Connection' does not contain 'Upgrade'"},
        {"GET / HTTP/1.1\r\nX: " + Bytes(kWebSocketUpgradeLimit, 'a'), "request header too long"},
    };
    for (const Case& c : cases)
    {
        WsPeer peer(Port(server));
        peer.Send(c.request);
        const std::string line = std::string("WS handshake failed (") + c.reason + ").\n";
        EXPECT_TRUE(StepUntil([&] { return console.debug.Text().find(line) != std::string::npos; }))
            << c.reason;
        EXPECT_EQ(PeerRead(peer, 1), "") << c.reason; // dropped
    }
    EXPECT_NE(console.debug.Text().find("Request data: P O S T"), std::string::npos);
    EXPECT_EQ(Network_GetSlot(server)->server->clientCount, 0);
}

TEST_F(Network, NetworkDebugDumpsWhatIsSentAndReceived)
{
    console.debug.Clear();
    const Bytes bytes = "0123456789abcdef\x01Z";
    Network_HexDump(&console.debug, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(
        console.debug.Text(),
        "00000000 ::  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66\t 0 1 2 3 4 5 6 7 8 9 a b c d e f\n"
        "00000010 ::  01 5a\t . Z\n");

    g_RunnerOptions.networkDebug = true;
    const int receiver = int(Real("network_create_socket_ext", {Num(1), Num(0)}));
    const int sender = int(Real("network_create_socket", {Num(1)}));
    Real("network_send_udp_raw",
         {Num(sender), Str("127.0.0.1"), Num(Port(receiver)), Num(Buf("AB")), Num(2)});
    StepUntil([&] { return !Payloads(receiver).empty(); });
    EXPECT_NE(console.debug.Text().find("RCV : 00000000 ::  41 42\t A B\n"), std::string::npos);
}
} // namespace

namespace
{
// A listener whose queue is full drops further connection requests, so a
// connect to it is never answered. The peers that fill it live as long as it.
struct UnansweredListener
{
    UnansweredListener()
    {
        for (int i = 0; i < 4; ++i)
            filling.push_back(std::make_unique<Peer>(0));
        for (auto& p : filling)
        {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(uint16_t(port));
            HN::SetBlocking(p->fd, false);
            connect(p->fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~UnansweredListener() { Close(); }
    void Close()
    {
        HN::Close(listener.exchange(-1));
    }
    std::atomic<int> listener{HN::Listen(0, 0)};
    int port = HN::LocalPort(listener);
    std::vector<std::unique_ptr<Peer>> filling;
};

TEST_F(Network, ConnectTimeOutComesFromTheConfig)
{
    UnansweredListener unanswered;
    Call("network_set_config", {Num(0), Num(300)});
    const int s = int(Real("network_create_socket", {Num(0)}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Real("network_connect_raw", {Num(s), Str("127.0.0.1"), Num(unanswered.port)}), -1);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 3000);
    EXPECT_NE(console.debug.Text().find("Connection to 127.0.0.1 failed (timeout)\n"), std::string::npos);
}

// A negative time-out has passed before the connect begins, for a blocking
// connect as for the rest: it does not wait for an answer that never comes.
TEST_F(Network, ANegativeConnectTimeOutWaitsForNoAnswer)
{
    UnansweredListener unanswered;
    Call("network_set_config", {Num(0), Num(-1)});
    const int s = int(Real("network_create_socket", {Num(0)}));
    // Should the connect wait, the listener goes after a while, and the
    // refusal of the next attempt ends it.
    std::atomic<bool> returned{false}, closedFirst{false};
    std::thread watchdog(
        [&]
        {
            for (int i = 0; i < 500 && !returned; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!returned) closedFirst = true;
            unanswered.Close();
        });
    EXPECT_EQ(Real("network_connect_raw", {Num(s), Str("127.0.0.1"), Num(unanswered.port)}), -1);
    returned = true;
    watchdog.join();
    EXPECT_FALSE(closedFirst) << "the connect waited for the listener to go";
    EXPECT_NE(console.debug.Text().find("Connection to 127.0.0.1 failed (timeout)\n"), std::string::npos);
}
} // namespace

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
// Node's "ws" module (Debian's node-ws) as a client of another implementation:
// it checks our upgrade answer, masks its frames and pings.
const char kNodeClient[] = R"(
const WebSocket = require('ws');
const ws = new WebSocket('ws://127.0.0.1:' + process.argv[2]);
ws.on('open', () => { ws.ping('p'); ws.send('hello from node'); ws.send(Buffer.from([1, 2, 3])); });
ws.on('pong', () => console.log('pong'));
ws.on('message', (m, binary) => { console.log('got ' + (binary ? 'binary ' : 'text ') + m.toString()); ws.terminate(); });
ws.on('close', () => process.exit(0));
ws.on('error', e => { console.log('error ' + e.message); process.exit(1); });
setTimeout(() => process.exit(2), 5000);
)";

TEST_F(Network, WebSocketServerTalksToNodesClient)
{
    if (access("/usr/share/nodejs/ws/package.json", R_OK) != 0 ||
        system("node --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "node and node-ws are not installed";
    const int server = Server(6, 4, true);
    root.Write("client.js", kNodeClient);
    const std::string script = root / "client.js", out = root / "out.txt",
                      port = std::to_string(Port(server));
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env = {"NODE_PATH=/usr/share/nodejs"};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "NODE_PATH=", 10) != 0) env.push_back(*e);
    std::vector<char*> envp, argv = {const_cast<char*>("node"), const_cast<char*>(script.c_str()),
                                     const_cast<char*>(port.c_str()), nullptr};
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "node", &files, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);

    const NetEvent* connected = nullptr;
    StepUntil([&] { return (connected = Find(1, server)) != nullptr || Find(2, server); });
    ASSERT_NE(connected, nullptr);
    const int client = connected->Num("socket");
    StepUntil([&] { return Payloads(client).size() == 2; });
    EXPECT_EQ(Payloads(client), (std::vector<Bytes>{"hello from node", Bytes("\x01\x02\x03")}));
    std::vector<int> types;
    for (const NetEvent& e : events)
        if (e.Num("type") == 3) types.push_back(e.Num("message_type"));
    EXPECT_EQ(types, (std::vector<int>{kMessageText, kMessageBinary}));
    EXPECT_EQ(Real("network_send_raw", {Num(client), Num(Buf("welcome")), Num(7), Num(2)}), 7);
    EXPECT_NE(WaitEvent(2, server), nullptr); // node leaves once it has the answer
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(out), "pong\ngot text welcome\n");
}

// Engine ws sockets against the engine's WebSocket server in the same program:
// the handshake and packets travel inside binary messages.
TEST_F(Network, WebSocketSocketsTalkToTheEngineServer)
{
    const int server = Server(6);
    ASSERT_GE(server, 0);
    const int client = int(Real("network_create_socket", {Num(6)}));
    EXPECT_EQ(Real("network_connect", {Num(client), Str("ws://127.0.0.1/game"), Num(Port(server))}), 0);
    EXPECT_NE(console.debug.Text().find("Socket(" + std::to_string(client) +
                                      "): Waiting for synchronous connection to 127.0.0.1 to complete...\n"),
              std::string::npos);
    EXPECT_NE(console.debug.Text().find("Socket(" + std::to_string(client) + "): Handshake completed.\n"),
              std::string::npos);
    const NetEvent* connected = WaitEvent(1, server);
    ASSERT_NE(connected, nullptr);
    const int accepted = connected->Num("socket");

    EXPECT_EQ(Real("network_send_packet", {Num(client), Num(Buf("up")), Num(2)}), 2);
    EXPECT_EQ(Real("network_send_packet", {Num(client), Num(Buf("")), Num(0)}), 0);
    StepUntil([&] { return Payloads(accepted).size() == 2; });
    EXPECT_EQ(Payloads(accepted), (std::vector<Bytes>{"up", ""}));
    EXPECT_EQ(Find(3, accepted)->Num("message_type"), kMessageBinary);

    EXPECT_EQ(Real("network_send_packet", {Num(accepted), Num(Buf("down")), Num(4)}), 4);
    StepUntil([&] { return !Payloads(client).empty(); });
    EXPECT_EQ(Payloads(client), std::vector<Bytes>{"down"});
    EXPECT_EQ(Find(3, client)->Num("message_type"), kMessageBinary);
    EXPECT_EQ((*Find(3, client))["ip"], "127.0.0.1");

    // A message without an engine header is dropped on a framed socket.
    EXPECT_EQ(Real("network_send_raw", {Num(accepted), Num(Buf("bare")), Num(4), Num(1)}), 4);
    StepUntil([&] { return console.debug.Text().find("Got a WebSocket message, but UnpackOVS() didn't like it, "
                                                   "dropping!\n") != std::string::npos; });
    EXPECT_EQ(Payloads(client).size(), 1u);

    // The server drops the client: the client reports the disconnect once and refuses sends.
    Call("network_destroy", {Num(accepted)});
    const NetEvent* lost = WaitEvent(2, client);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->Num("socket"), client);
    EXPECT_EQ((*lost)["ip"], "127.0.0.1");
    EXPECT_EQ(Real("network_send_packet", {Num(client), Num(Buf("late")), Num(4)}), -1);
    EXPECT_NE(console.debug.Text().find("Attempted to send packet on closed WebSocket\n"), std::string::npos);
    for (int i = 0; i < 5; ++i)
        Step();
    int disconnects = 0;
    for (const NetEvent& e : events)
        disconnects += e.Num("type") == 2 && e.Num("id") == client;
    EXPECT_EQ(disconnects, 1);

    // An asynchronous connect runs the open and the handshake in later steps.
    const int later = int(Real("network_create_socket", {Num(6)}));
    EXPECT_EQ(Real("network_connect_async", {Num(later), Str("127.0.0.1"), Num(Port(server))}), later);
    const NetEvent* result = WaitEvent(4, later);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->Num("succeeded"), 1);
    EXPECT_EQ(result->Num("port"), Port(server));
    EXPECT_EQ(Real("network_send_packet", {Num(later), Num(Buf("again")), Num(5)}), 5);
    auto arrived = [&]
    {
        for (const NetEvent& e : events)
            if (e.Num("type") == 3 && e.payload == "again") return true;
        return false;
    };
    StepUntil(arrived);
    EXPECT_TRUE(arrived());
}

// Raw ws sockets: one message is one event, text or binary as sent.
TEST_F(Network, RawWebSocketSocketsPassMessagesThrough)
{
    const int server = Server(6, 4, true);
    const int client = int(Real("network_create_socket", {Num(6)}));
    EXPECT_EQ(Real("network_connect_raw",
                   {Num(client), Str(("ws://localhost:" + std::to_string(Port(server)) + "/").c_str()), Num(0)}),
              0);
    const NetEvent* connected = WaitEvent(1, server);
    ASSERT_NE(connected, nullptr);
    const int accepted = connected->Num("socket");
    EXPECT_EQ(Real("network_send_raw", {Num(client), Num(Buf("text")), Num(4), Num(2)}), 4);
    EXPECT_EQ(Real("network_send_raw", {Num(client), Num(Buf("bin")), Num(3)}), 3);
    StepUntil([&] { return Payloads(accepted).size() == 2; });
    EXPECT_EQ(Payloads(accepted), (std::vector<Bytes>{"text", "bin"}));
    EXPECT_EQ(Real("network_send_raw", {Num(accepted), Num(Buf("")), Num(0), Num(2)}), 0);
    EXPECT_EQ(Real("network_send_raw", {Num(accepted), Num(Buf("reply")), Num(5), Num(1)}), 5);
    StepUntil([&] { return Payloads(client).size() == 2; });
    EXPECT_EQ(Payloads(client), (std::vector<Bytes>{"", "reply"}));
    std::vector<int> types;
    for (const NetEvent& e : events)
        if (e.Num("type") == 3) types.push_back(e.Num("message_type"));
    EXPECT_EQ(types, (std::vector<int>{kMessageText, kMessageBinary, kMessageText, kMessageBinary}));
}

// A message the game sends and then closes its WebSocket on at once still
// goes out, ahead of the close: the send said it was taken.
TEST_F(Network, AWebSocketDestroyedRightAfterASendStillSendsIt)
{
    const int listener = HN::ListenLoopback(0, 4);
    const int port = HN::LocalPort(listener);
    std::vector<std::pair<int, Bytes>> frames; // opcode and payload of each frame, up to the close
    std::thread peer([&] {
        const int fd = hostile::AcceptWebSocket(listener);
        if (fd < 0) return;
        std::vector<uint8_t> in;
        uint8_t buf[4096];
        for (bool closed = false; !closed;)
        {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.insert(in.end(), buf, buf + n);
            WebSocketFrame f;
            size_t used = 0;
            while (!closed && WebSocket_DecodeFrame(in.data(), in.size(), &f, &used) == WebSocketDecode::Frame)
            {
                frames.emplace_back(f.opcode, Bytes(f.payload.begin(), f.payload.end()));
                in.erase(in.begin(), in.begin() + ptrdiff_t(used));
                closed = f.opcode == 8;
            }
        }
        const std::vector<uint8_t> answer = WebSocket_EncodeFrame(8, nullptr, 0, nullptr);
        hostile::SendAll(fd, answer.data(), answer.size());
        HN::Close(fd);
    });
    const int client = int(Real("network_create_socket", {Num(6)}));
    EXPECT_EQ(Real("network_connect_raw",
                   {Num(client), Str(("ws://127.0.0.1:" + std::to_string(port) + "/").c_str()), Num(0)}),
              0);
    EXPECT_EQ(Real("network_send_raw", {Num(client), Num(Buf("last words")), Num(10), Num(2)}), 10);
    Call("network_destroy", {Num(client)});
    peer.join();
    HN::Close(listener);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first, 1);
    EXPECT_EQ(frames[0].second, "last words");
    EXPECT_EQ(frames[1].first, 8);
}

// A server that sends its last messages and hangs up at once: what came
// before the end is delivered, then the loss.
TEST_F(Network, AWebSocketServerThatHangsUpAfterItsLastMessagesHasThemDelivered)
{
    struct Case
    {
        const char* name;
        Bytes tail; // after the last messages, before the hang-up
    } cases[] = {
        {"no close frame", ""},
        {"a close frame", Str2("\x88\x02\x03\xe8", 4)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        events.clear();
        const int listener = HN::ListenLoopback(0, 4);
        std::atomic<bool> connected{false};
        std::thread peer([&] {
            const int fd = hostile::AcceptWebSocket(listener);
            if (fd < 0) return;
            TestWait::Until([&] { return connected.load(); });
            const Bytes last = Str2("\x81\x03" "bye\x82\x02" "ok", 9) + c.tail;
            hostile::SendAll(fd, last.data(), last.size());
            HN::Close(fd);
        });
        const int client = int(Real("network_create_socket", {Num(6)}));
        EXPECT_EQ(Real("network_connect_raw",
                       {Num(client), Str(("ws://127.0.0.1:" + std::to_string(HN::LocalPort(listener)) + "/").c_str()),
                        Num(0)}),
                  0);
        connected = true;
        EXPECT_NE(WaitEvent(2, client), nullptr);
        peer.join();
        HN::Close(listener);
        EXPECT_EQ(Payloads(client), (std::vector<Bytes>{"bye", "ok"}));
        Call("network_destroy", {Num(client)});
    }
}

TEST_F(Network, WebSocketConnectFailures)
{
    const int refusedPort = [] {
        const int fd = HN::Listen(0, 1);
        const int port = HN::LocalPort(fd);
        HN::Close(fd);
        return port;
    }();
    const int ws = int(Real("network_create_socket", {Num(6)}));
    EXPECT_EQ(Real("network_connect", {Num(ws), Str("http://127.0.0.1"), Num(0)}), -1);
    EXPECT_NE(console.debug.Text().find("Unable to parse WebSocket URL 'http://127.0.0.1'\n"), std::string::npos);
    EXPECT_EQ(Real("network_connect", {Num(ws), Str("ws://127.0.0.1"), Num(70000)}), -1);
    EXPECT_EQ(Real("network_connect_raw", {Num(ws), Str("127.0.0.1"), Num(refusedPort)}), -1);
    EXPECT_NE(console.debug.Text().find("WebSocket connection failed\n"), std::string::npos);

    // A wss socket given a ws:// URL is upgraded; the refused connect ends in a failed result event.
    const int wss = int(Real("network_create_socket", {Num(7)}));
    EXPECT_EQ(Real("network_connect_raw_async", {Num(wss), Str("ws://127.0.0.1"), Num(refusedPort)}), wss);
    EXPECT_NE(console.debug.Text().find("Socket type is eSocketType_wss, but URL (ws://127.0.0.1) is insecure - "
                                      "upgrading to wss://\n"),
              std::string::npos);
    EXPECT_TRUE(Network_GetSocket(wss)->wsUrl.secure);
    const NetEvent* failed = WaitEvent(4, wss);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->Num("succeeded"), 0);
    EXPECT_EQ(Network_GetSocket(wss)->wsClient, nullptr);

    // A server that never answers the upgrade: the open times out after the configured time.
    const int silent = HN::Listen(0, 4);
    Call("network_set_config", {Num(0), Num(300)});
    const int slow = int(Real("network_create_socket", {Num(6)}));
    Call("network_set_config", {Num(5), Num(slow), Str("chat")});
    EXPECT_EQ(Real("network_connect_async", {Num(slow), Str("127.0.0.1"), Num(HN::LocalPort(silent))}), slow);
    const auto asyncStart = std::chrono::steady_clock::now();
    const NetEvent* timedOut = WaitEvent(4, slow);
    ASSERT_NE(timedOut, nullptr);
    EXPECT_EQ(timedOut->Num("succeeded"), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - asyncStart, std::chrono::milliseconds(250));
    // The socket's step and the client's own guard share the limit; either may end it first.
    const std::string prefix = "Socket(" + std::to_string(slow) + "): WebSocket connection ";
    EXPECT_TRUE(console.debug.Text().find(prefix + "timed out (start=") != std::string::npos ||
                console.debug.Text().find(prefix + "failed\n") != std::string::npos)
        << console.debug.Text();
    // The sub-protocol set for the socket went out with its upgrade request.
    const int accepted = HN::Accept(silent);
    ASSERT_GE(accepted, 0);
    char request[4096] = {};
    HN::WaitReadable(accepted, 1000);
    EXPECT_GT(HN::Receive(accepted, reinterpret_cast<uint8_t*>(request), sizeof request - 1), 0);
    EXPECT_NE(std::string(request).find("\r\nSec-WebSocket-Protocol: chat\r\n"), std::string::npos) << request;
    HN::Close(accepted);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Real("network_connect", {Num(slow), Str("127.0.0.1"), Num(HN::LocalPort(silent))}), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    // The setting may change while a client opens on its own thread: the
    // open keeps the limit it began with, and the step the new one.
    const int changed = int(Real("network_create_socket", {Num(6)}));
    EXPECT_EQ(Real("network_connect_async", {Num(changed), Str("127.0.0.1"), Num(HN::LocalPort(silent))}), changed);
    Call("network_set_config", {Num(0), Num(400)});
    const NetEvent* gaveUp = WaitEvent(4, changed);
    ASSERT_NE(gaveUp, nullptr);
    EXPECT_EQ(gaveUp->Num("succeeded"), 0);
    HN::Close(silent);
}

// The console names the URL a game connects to, never the credentials or
// access token it carries.
TEST_F(Network, WebSocketUrlsAreLoggedWithoutCredentialsOrTokens)
{
    // Nobody listens here: the connects that start fail by themselves.
    const int refusedPort = []
    {
        const int fd = HN::Listen(0, 1);
        const int port = HN::LocalPort(fd);
        HN::Close(fd);
        return port;
    }();
    const struct
    {
        int kind; // 6 ws, 7 wss
        const char* url;
        const char* line;
    } cases[] = {
        {6, "ws://player:hunter2@127.0.0.1/chat",
         "Unable to parse WebSocket URL 'ws://***@127.0.0.1/chat'\n"},
        {6, "ws://127.0.0.1:99999/chat?token=hunter2",
         "Unable to parse WebSocket URL 'ws://127.0.0.1:99999/chat?***'\n"},
        {6, "wss://127.0.0.1/#hunter2", nullptr},
        {7, "ws://127.0.0.1/chat?token=hunter2",
         "Socket type is eSocketType_wss, but URL (ws://127.0.0.1/chat?***) is insecure - upgrading to "
         "wss://\n"},
        {7, "ws://127.0.0.1/#hunter2",
         "Socket type is eSocketType_wss, but URL (ws://127.0.0.1/#***) is insecure - upgrading to wss://\n"},
        {7, "http://player:hunter2@127.0.0.1/?k=hunter2",
         "Unable to parse WebSocket URL 'http://***@127.0.0.1/?***'\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        console.debug.Clear();
        const int socket = int(Real("network_create_socket", {Num(c.kind)}));
        ASSERT_GE(socket, 0);
        Real("network_connect_raw_async", {Num(socket), Str(c.url), Num(refusedPort)});
        const std::string log = console.debug.Text();
        if (c.line)
        {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
        Call("network_destroy", {Num(socket)});
    }
}

// Reliable UDP through the built-ins, across a relay written here that loses
// and doubles datagrams both ways; the resend clock is stepped by hand.
int64_t g_relyClock = 0;
int64_t RelyClock() { return g_relyClock; }

TEST_F(Network, ReliableUdpDeliversEachPacketOnceThroughALossyRelay)
{
    ReliableUdp_Reset();
    ReliableUdp_SetClock(RelyClock);
    g_relyClock = 1000000;
    const int a = int(Real("network_create_socket_ext", {Num(1), Num(0)}));
    const int b = int(Real("network_create_socket_ext", {Num(1), Num(0)}));
    Call("network_set_config", {Num(2), Num(a)});
    Call("network_set_config", {Num(2), Num(b)});
    const int relay = HN::CreateDatagram();
    ASSERT_EQ(HN::Bind(relay, 0, false), 0);
    const int relayPort = HN::LocalPort(relay);
    int forwarded = 0;
    auto pumpRelay = [&]
    {
        uint8_t buf[65536];
        std::string from;
        int fromPort = 0;
        long n;
        while ((n = HN::ReceiveFrom(relay, buf, sizeof buf, &from, &fromPort)) >= 0)
        {
            HN::Address to;
            HN::Resolve("127.0.0.1", uint16_t(fromPort == Port(a) ? Port(b) : Port(a)), &to);
            ++forwarded;
            if (forwarded % 3 == 0) continue; // lost
            for (int i = forwarded % 5 == 0 ? 2 : 1; i > 0; --i)
                HN::SendTo(relay, to, buf, size_t(n));
        }
    };
    const int kPackets = 30;
    for (int i = 0; i < kPackets; ++i)
    {
        const Bytes text = "packet " + std::to_string(i);
        EXPECT_EQ(Real("network_send_udp", {Num(a), Str("127.0.0.1"), Num(relayPort), Num(Buf(text)),
                                            Num(double(text.size()))}),
                  double(text.size()));
    }
    for (int step = 0; step < 2000 && (Payloads(b).size() < size_t(kPackets) || ReliableUdp_PendingResends());
         ++step)
    {
        pumpRelay();
        Step();
        g_relyClock += 100000;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<Bytes> got = Payloads(b);
    std::sort(got.begin(), got.end());
    std::vector<Bytes> want;
    for (int i = 0; i < kPackets; ++i)
        want.push_back("packet " + std::to_string(i));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want); // each once: duplicates and resent copies are not delivered again
    EXPECT_TRUE(Payloads(a).empty()); // acknowledgements deliver nothing
    EXPECT_EQ(ReliableUdp_PendingResends(), 0u);
    EXPECT_EQ((*Find(3, b))["port"], std::to_string(relayPort));
    EXPECT_NE(console.debug.Text().find("Already received packet"), std::string::npos);

    // A raw send stays raw: the reliable receiver drops it as damaged.
    console.debug.Clear();
    EXPECT_EQ(Real("network_send_udp_raw", {Num(a), Str("127.0.0.1"), Num(Port(b)), Num(Buf("plain")), Num(5)}),
              5);
    StepUntil([&] { return console.debug.Text().find("RELY: crc on incoming packet from 127.0.0.1:" +
                                                   std::to_string(Port(a)) + " does not match, discarding!\n") !=
                           std::string::npos; });
    EXPECT_EQ(Payloads(b).size(), size_t(kPackets));
    HN::Close(relay);
    ReliableUdp_Reset();
    ReliableUdp_SetClock(nullptr);
}

// A wss socket against node's ws package over TLS, with a certificate made
// here and trusted for this process only; the URL needs no scheme on a wss socket.
TEST_F(Network, SecureWebSocketSocketTalksToNode)
{
    static wspeers::Certificate cert("DNS:localhost,IP:127.0.0.1");
    static const bool trusted = Host::WebSocket::TrustCertificate(cert.Pem());
    ASSERT_TRUE(trusted);
    wspeers::NodePeer peer;
    if (!peer.Start(true, cert)) GTEST_SKIP() << "node and its ws package are not installed";
    const int s = int(Real("network_create_socket", {Num(7)}));
    EXPECT_EQ(Real("network_connect_raw", {Num(s), Str("localhost/echo"), Num(peer.port)}), 0);
    EXPECT_TRUE(Network_GetSocket(s)->wsUrl.secure);
    EXPECT_EQ(Real("network_send_raw", {Num(s), Num(Buf("hello")), Num(5), Num(2)}), 5);
    EXPECT_EQ(Real("network_send_raw", {Num(s), Num(Buf("bin")), Num(3), Num(1)}), 3);
    StepUntil([&] { return Payloads(s).size() == 2; });
    EXPECT_EQ(Payloads(s), (std::vector<Bytes>{"hello", "bin"}));
    std::vector<int> types;
    for (const NetEvent& e : events)
        if (e.Num("type") == 3) types.push_back(e.Num("message_type"));
    EXPECT_EQ(types, (std::vector<int>{kMessageText, kMessageBinary}));
}

// Peers that send as fast as they can: one step takes a bounded share of
// each, in order, and the rest waits for later steps.
struct HostileCase
{
    const char* name;
    int kind;
    bool raw;
};

TEST_F(Network, ServerStepTakesABoundedShareOfOnePeer)
{
    const HostileCase cases[] = {{"framed TCP", 0, false}, {"raw WebSocket", 6, true}};
    constexpr int kPackets = 10000;
    for (const HostileCase& k : cases)
    {
        SCOPED_TRACE(k.name);
        events.clear();
        const int server = Server(k.kind, 8, k.raw);
        WsPeer peer(Port(server));
        if (k.kind == 6)
        {
            peer.Send(kUpgrade);
            EXPECT_EQ(PeerRead(peer, sizeof kSwitching - 1), kSwitching);
        }
        else
        {
            EXPECT_EQ(PeerRead(peer, NetFraming::kGreetingSize), Str2("OV:Vantor-Connect", 18));
            const std::vector<uint8_t> reply = NetFraming::BuildReply();
            peer.Send(Bytes(reply.begin(), reply.end()));
        }
        const NetEvent* connected = WaitEvent(1, server);
        ASSERT_NE(connected, nullptr);
        const int client = connected->Num("socket");

        // Ten thousand one-byte packets in one send, most waiting before the
        // first step (as many as the system's buffer holds).
        Bytes wire;
        static const uint8_t mask[4] = {9, 8, 7, 6};
        for (int i = 0; i < kPackets; ++i)
        {
            const uint8_t b = uint8_t(i % 251);
            const std::vector<uint8_t> unit =
                k.kind == 6 ? WebSocket_EncodeFrame(2, &b, 1, mask) : NetFraming::BuildPacket(&b, 1);
            wire.append(unit.begin(), unit.end());
        }
        peer.Send(wire);
        kxSocket* socket = Network_GetSocket(client);
        ASSERT_TRUE(TestWait::Until(
            [&] { return size_t(HN::BytesAvailable(socket->handle)) >= std::min(wire.size(), size_t(65536)); }));

        size_t most = 0;
        int steps = 0;
        while (Payloads(client).size() < size_t(kPackets) && steps < 1000)
        {
            const size_t before = events.size();
            Step();
            ++steps;
            most = std::max(most, events.size() - before);
            EXPECT_LE(socket->HeldBytes(), NetFraming::kStepReadBytes);
        }
        EXPECT_GT(steps, 1);
        EXPECT_LE(most, size_t(NetFraming::kStepItems));
        const std::vector<Bytes> got = Payloads(client);
        ASSERT_EQ(got.size(), size_t(kPackets));
        for (int i = 0; i < kPackets; ++i)
            ASSERT_EQ(got[size_t(i)], Bytes(1, char(i % 251))) << i;
        Call("network_destroy", {Num(server)});
    }
}

// Clients that each announce a large packet and send most of it: past the
// server's limit on what all of them hold, the newest holder is sent away.
TEST_F(Network, ServerSendsAwayTheNewestClientPastItsHeldLimit)
{
    const int server = Server(0, 8);
    constexpr size_t kPart = 48u << 20;
    std::vector<uint8_t> part = NetFraming::BuildPacket(nullptr, 0);
    part[8] = 0;
    part[9] = 0;
    part[10] = 0;
    part[11] = 4; // announces 64 MiB
    part.resize(NetFraming::kHeaderSize + kPart, 'p');

    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i)
    {
        peers.push_back(std::make_unique<Peer>(Port(server)));
        EXPECT_EQ(PeerRead(*peers.back(), NetFraming::kGreetingSize), Str2("OV:Vantor-Connect", 18));
        const std::vector<uint8_t> reply = NetFraming::BuildReply();
        peers.back()->Send(Bytes(reply.begin(), reply.end()));
        const size_t seen = events.size();
        StepUntil([&] { return events.size() > seen && events.back().Num("type") == 1; });
        clients.push_back(events.back().Num("socket"));
        EXPECT_EQ(PeerRead(*peers.back(), NetFraming::kAnswerSize).size(), NetFraming::kAnswerSize);
    }
    auto held = [&](int id)
    {
        kxSocket* s = Network_GetSocket(id);
        return s ? s->HeldBytes() : 0;
    };
    for (int i = 0; i < 3; ++i)
    {
        Peer& p = *peers[size_t(i)];
        std::thread sender([&] { ::send(p.fd, part.data(), part.size(), MSG_NOSIGNAL); });
        StepUntil([&] { return !Network_GetSocket(clients[size_t(i)]) || held(clients[size_t(i)]) >= kPart; });
        sender.join();
    }
    // The first two hold their parts; the third went over and is gone.
    EXPECT_EQ(held(clients[0]), kPart + NetFraming::kHeaderSize);
    EXPECT_EQ(held(clients[1]), kPart + NetFraming::kHeaderSize);
    EXPECT_EQ(Network_GetSocket(clients[2]), nullptr);
    const NetEvent* gone = Find(2, server);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->Num("socket"), clients[2]);
    EXPECT_NE(console.debug.Text().find("Client(" + std::to_string(clients[2]) + ") Disconnected: 127.0.0.1\n"),
              std::string::npos);
    EXPECT_EQ(PeerRead(*peers[2], 1), ""); // closed by the server
}

// A ws:// server that sends one-byte binary messages as fast as it can: the
// client's reader stops at its backlog, and each step takes a bounded share.
TEST_F(Network, WebSocketSocketHoldsBackAFloodingServer)
{
    constexpr int kMessages = 100000;
    const int listener = HN::Listen(0, 4);
    std::thread flood(
        [&]
        {
            const int fd = hostile::AcceptWebSocket(listener);
            if (fd < 0) return;
            const std::string wire = hostile::OneByteMessages(kMessages);
            hostile::SendAll(fd, wire.data(), wire.size());
            char buf[256];
            while (recv(fd, buf, sizeof buf, 0) > 0)
            {
            }
            HN::Close(fd);
        });
    const int s = int(Real("network_create_socket", {Num(6)}));
    EXPECT_EQ(Real("network_connect_raw",
                   {Num(s), Str(("ws://127.0.0.1:" + std::to_string(HN::LocalPort(listener)) + "/").c_str()), Num(0)}),
              0);
    WebSocketClient& ws = *Network_GetSocket(s)->wsClient;
    ASSERT_TRUE(TestWait::Until([&] { return ws.Waiting() >= kWebSocketMaxWaiting; }));
    // The reader holds at its backlog while the game takes nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ws.Waiting(), kWebSocketMaxWaiting);

    size_t most = 0, last = events.size();
    StepUntil(
        [&]
        {
            most = std::max(most, events.size() - last);
            last = events.size();
            return Payloads(s).size() >= size_t(kMessages);
        });
    EXPECT_LE(most, size_t(NetFraming::kStepItems));
    const std::vector<Bytes> got = Payloads(s);
    ASSERT_EQ(got.size(), size_t(kMessages));
    for (int i = 0; i < kMessages; ++i)
        ASSERT_EQ(got[size_t(i)], Bytes(1, char(i % 251))) << i;
    Call("network_destroy", {Num(s)});
    flood.join();
    HN::Close(listener);
}
// A wss server that goes away while the client still holds its messages for
// the game: the game's next sends find the connection gone, and the game is
// told so once it has taken what arrived, rather than a write to the reset
// connection ending the program.
TEST_F(Network, SecureWebSocketSendsToAServerThatLeftReportTheLoss)
{
    static wspeers::Certificate cert("IP:127.0.0.1");
    static const bool trusted = Host::WebSocket::TrustCertificate(cert.Pem());
    ASSERT_TRUE(trusted);
    const int listener = HN::Listen(0, 4);
    std::atomic<bool> flooded{false};
    std::thread peer(
        [&]
        {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            if (!HN::WaitReadable(listener, 5000)) return;
            const int fd = HN::Accept(listener);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            SSL_CTX* ctx = cert.ServerContext();
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            std::string request;
            char buf[4096];
            int n;
            if (SSL_accept(ssl) == 1)
                while (request.find("\r\n\r\n") == std::string::npos && (n = SSL_read(ssl, buf, sizeof buf)) > 0)
                    request.append(buf, size_t(n));
            const size_t key = request.find("Sec-WebSocket-Key: ");
            if (key != std::string::npos)
            {
                const size_t at = key + 19;
                const std::string wire =
                    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " +
                    Host::WebSocket::AcceptFor(request.substr(at, request.find("\r\n", at) - at)) + "\r\n\r\n" +
                    hostile::OneByteMessages(int(kWebSocketMaxWaiting));
                SSL_write(ssl, wire.data(), int(wire.size()));
                while (!flooded)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // Gone without a close frame: the client's first write after
            // this is answered with a reset, which its next write meets.
            SSL_free(ssl);
            SSL_CTX_free(ctx);
            HN::Close(fd);
        });
    const int s = int(Real("network_create_socket", {Num(7)}));
    EXPECT_EQ(Real("network_connect_raw",
                   {Num(s), Str(("wss://127.0.0.1:" + std::to_string(HN::LocalPort(listener)) + "/").c_str()), Num(0)}),
              0);
    WebSocketClient* ws = Network_GetSocket(s)->wsClient.get();
    ASSERT_NE(ws, nullptr);
    EXPECT_TRUE(TestWait::Until([&] { return ws->Waiting() >= kWebSocketMaxWaiting; }));
    flooded = true;
    peer.join();
    HN::Close(listener);
    // Sends until the client has met the reset: each is taken or refused,
    // none may stop the program.
    const int32_t buffer = Buf("x");
    EXPECT_TRUE(TestWait::Until(
        [&]
        {
            Real("network_send_raw", {Num(s), Num(buffer), Num(1), Num(1)});
            return ws->IsClosed();
        }));
    StepUntil([&] { return Find(2, s) != nullptr; });
    EXPECT_EQ(Payloads(s).size(), kWebSocketMaxWaiting);
    EXPECT_NE(Find(2, s), nullptr);
}

// A socket connected again starts its new connection afresh: nothing of the
// earlier one (a packet it left half sent, a handshake still running) reaches
// the new connection's data.
TEST_F(Network, ASecondConnectStartsAfresh)
{
    const int client = int(Real("network_create_socket", {Num(0)}));
    {
        const int first = Server(0);
        EXPECT_EQ(Real("network_connect", {Num(client), Str("127.0.0.1"), Num(Port(first))}), 0);
        const int accepted = WaitEvent(1, first)->Num("socket");
        // A header that promises ten bytes, and three of them.
        Bytes half = Str2("\xDE\xC0\xAD\xDE\x0C\0\0\0\x0A\0\0\0abc", 15);
        EXPECT_EQ(Real("network_send_raw", {Num(accepted), Num(Buf(half)), Num(15)}), 15);
        kxSocket* s = Network_GetSocket(client);
        StepUntil([&] { return s->HeldBytes() == 15; });
        ASSERT_EQ(s->HeldBytes(), 15u);
        Call("network_destroy", {Num(first)});
    }
    const int second = Server(0);
    EXPECT_EQ(Real("network_connect", {Num(client), Str("127.0.0.1"), Num(Port(second))}), 0);
    const int accepted = WaitEvent(1, second)->Num("socket");
    EXPECT_EQ(Real("network_send_packet", {Num(accepted), Num(Buf("hello")), Num(5)}), 17);
    StepUntil([&] { return !Payloads(client).empty(); });
    EXPECT_EQ(Payloads(client), std::vector<Bytes>{"hello"});

    // An asynchronous connect left waiting for the handshake's answer, then
    // a blocking connect elsewhere: the first handshake is over with it.
    const int listener = HN::Listen(0, 4);
    const int again = int(Real("network_create_socket", {Num(0)}));
    EXPECT_EQ(Real("network_connect_async", {Num(again), Str("127.0.0.1"), Num(HN::LocalPort(listener))}), again);
    int silent = -1;
    StepUntil([&] { return (silent = HN::Accept(listener)) >= 0; });
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(hostile::SendAll(silent, NetFraming::kGreeting, NetFraming::kGreetingSize));
    StepUntil([&] { return Network_GetSocket(again)->handshakeStep == 3; });
    const int third = Server(0);
    EXPECT_EQ(Real("network_connect", {Num(again), Str("127.0.0.1"), Num(Port(third))}), 0);
    const int acceptedThird = WaitEvent(1, third)->Num("socket");
    EXPECT_EQ(Real("network_send_packet", {Num(acceptedThird), Num(Buf("still here")), Num(10)}), 22);
    StepUntil([&] { return !Payloads(again).empty() || Find(4, again) != nullptr; });
    EXPECT_EQ(Payloads(again), std::vector<Bytes>{"still here"});
    EXPECT_EQ(Find(4, again), nullptr);
    HN::Close(silent);
    HN::Close(listener);
}
} // namespace

namespace
{
// Every way a client leaves gives its place back: a server of two keeps
// taking two after clients left by each way, and one that dropped in the
// middle of a packet is reported gone with nothing of that packet delivered.
TEST_F(Network, ClientsThatLeaveGiveTheirPlacesBack)
{
    const int server = Server(0, 2);
    auto connect = [&](int socket) {
        return Real("network_connect", {Num(socket), Str("127.0.0.1"), Num(Port(server))});
    };
    auto login = [&](Peer& p) {
        EXPECT_EQ(PeerRead(p, NetFraming::kGreetingSize), Str2("OV:Vantor-Connect", 18));
        const std::vector<uint8_t> reply = NetFraming::BuildReply();
        p.Send(Bytes(reply.begin(), reply.end()));
    };
    const int leaves = int(Real("network_create_socket", {Num(0)}));
    const int sentAway = int(Real("network_create_socket", {Num(0)}));
    EXPECT_EQ(connect(leaves), 0);
    EXPECT_EQ(connect(sentAway), 0);
    StepUntil([&] { return events.size() >= 2; });
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(connect(int(Real("network_create_socket", {Num(0)}))), -1); // full
    Call("network_destroy", {Num(leaves)});
    ASSERT_NE(WaitEvent(2, server), nullptr);
    Call("network_destroy", {Num(events[1].Num("socket"))}); // the server's side of the other
    events.clear();
    {
        Peer beforeLogin(Port(server));
        EXPECT_EQ(PeerRead(beforeLogin, NetFraming::kGreetingSize).size(), NetFraming::kGreetingSize);
    }
    {
        Peer badLogin(Port(server));
        EXPECT_EQ(PeerRead(badLogin, NetFraming::kGreetingSize).size(), NetFraming::kGreetingSize);
        badLogin.Send(Bytes(16, 'x'));
        EXPECT_EQ(PeerRead(badLogin, 1), "");
    }
    int midPacket = -1;
    {
        Peer p(Port(server));
        login(p);
        const NetEvent* in = WaitEvent(1, server);
        ASSERT_NE(in, nullptr);
        midPacket = in->Num("socket");
        p.Send(Str2("\xDE\xC0\xAD\xDE\x0C\0\0\0\x0A\0\0\0abc", 15));
        StepUntil([&] { return Network_GetSocket(midPacket)->HeldBytes() == 15; });
    }
    const NetEvent* gone = WaitEvent(2, server);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->Num("socket"), midPacket);
    EXPECT_EQ((*gone)["ip"], "127.0.0.1");
    EXPECT_EQ(gone->Num("port"), Port(server));
    EXPECT_GT(gone->Num("other_port"), 0);
    EXPECT_EQ(Find(3), nullptr);
    EXPECT_EQ(Network_GetSocket(midPacket), nullptr);

    StepUntil([&] { return Network_GetSlot(server)->server->clientCount == 0; });
    EXPECT_EQ(Network_GetSlot(server)->server->clientCount, 0);
    EXPECT_EQ(connect(int(Real("network_create_socket", {Num(0)}))), 0);
    EXPECT_EQ(connect(int(Real("network_create_socket", {Num(0)}))), 0);
}

// A datagram has no rest to wait for: one whose header promises more than
// it holds reaches the game whole, on a socket as on a datagram server.
TEST_F(Network, DatagramPromisingMoreThanItHoldsIsDeliveredWhole)
{
    const int receiver = int(Real("network_create_socket_ext", {Num(1), Num(0)}));
    const int server = Server(1);
    const int sender = int(Real("network_create_socket", {Num(1)}));
    const Bytes lying = Str2("\xDE\xC0\xAD\xDE\x0C\0\0\0\x0A\0\0\0abc", 15);
    for (const int to : {receiver, server})
    {
        SCOPED_TRACE(to == server ? "server" : "socket");
        EXPECT_EQ(Real("network_send_udp_raw",
                       {Num(sender), Str("127.0.0.1"), Num(Port(to)), Num(Buf(lying)), Num(15)}),
                  15);
        EXPECT_TRUE(StepUntil([&] { return !Payloads(to).empty(); }));
        EXPECT_EQ(Payloads(to), std::vector<Bytes>{lying});
    }
    EXPECT_EQ(console.debug.Text().find("didn't like it"), std::string::npos);
}


// The data event's buffer is the engine's to free after the event, but a
// handler may delete it itself and make buffers of its own, which take the
// freed index: the engine then frees nothing of the game's.
TEST_F(Network, AHandlerThatDeletesTheEventBufferKeepsTheBuffersItMakes)
{
    const int receiver = int(Real("network_create_socket_ext", {Num(1), Num(0)}));
    const int sender = int(Real("network_create_socket", {Num(1)}));
    double kept = -1;
    during = [&](const NetEvent& e) {
        if (e.Num("type") != 3) return;
        Call("buffer_delete", {Num(e.buffer)});
        kept = Real("buffer_create", {Num(16), Num(BUFFER_GROW), Num(1)});
    };
    EXPECT_EQ(Real("network_send_udp_raw",
                   {Num(sender), Str("127.0.0.1"), Num(Port(receiver)), Num(Buf("data")), Num(4)}),
              4);
    ASSERT_TRUE(StepUntil([&] { return !Payloads(receiver).empty(); }));
    during = nullptr;
    EXPECT_EQ(kept, events.back().buffer) << "the freed index is taken again";
    EXPECT_NE(Buffer_Get(int32_t(kept)), nullptr);
}

// A reliable datagram still waiting for its acknowledgement when its socket
// is destroyed goes out through whatever the slot holds then, but only a
// datagram socket: a TCP socket that took the freed id is not sent it, so
// its stream stays the game's own.
TEST_F(Network, ResendsOfADestroyedSocketStayOutOfAStreamThatTookItsId)
{
    ReliableUdp_Reset();
    g_relyClock = 1000000;
    ReliableUdp_SetClock(RelyClock);
    Peer silent(0, SOCK_DGRAM); // never acknowledges
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(silent.fd, reinterpret_cast<sockaddr*>(&a), &len);

    const int udp = int(Real("network_create_socket", {Num(1)}));
    Call("network_set_config", {Num(2), Num(udp)});
    EXPECT_EQ(Real("network_send_udp", {Num(udp), Str("127.0.0.1"), Num(ntohs(a.sin_port)), Num(Buf("lost")), Num(4)}),
              4);
    EXPECT_EQ(ReliableUdp_PendingResends(), 1u);
    Call("network_destroy", {Num(udp)});

    const int tcp = int(Real("network_create_socket", {Num(0)}));
    ASSERT_EQ(tcp, udp) << "the freed id is taken again";
    const int server = Server(0, 4, true);
    EXPECT_EQ(Real("network_connect_raw", {Num(tcp), Str("127.0.0.1"), Num(Port(server))}), 0);
    const NetEvent* connected = WaitEvent(1, server);
    ASSERT_NE(connected, nullptr);
    const int accepted = connected->Num("socket");

    g_relyClock += 4000000; // past the resend interval
    for (int i = 0; i < 5; ++i)
        Step();
    EXPECT_EQ(ReliableUdp_PendingResends(), 0u) << "the resend failed and was dropped";
    EXPECT_EQ(Real("network_send_raw", {Num(tcp), Num(Buf("mine")), Num(4)}), 4);
    StepUntil([&] { return !Payloads(accepted).empty(); });
    EXPECT_EQ(Payloads(accepted), std::vector<Bytes>{"mine"});
    ReliableUdp_SetClock(nullptr);
    ReliableUdp_Reset();
}

// A server made again on its fixed port right after the last was destroyed
// with a client still on: the old connection waits out its close on that
// port, and the bind's retry with SO_REUSEADDR takes it all the same.
TEST_F(Network, AServerMadeAgainOnItsPortAfterADestroyListens)
{
    const int first = Server(0);
    const int port = Port(first);
    const int client = int(Real("network_create_socket", {Num(0)}));
    EXPECT_EQ(Real("network_connect", {Num(client), Str("127.0.0.1"), Num(port)}), 0);
    ASSERT_NE(WaitEvent(1, first), nullptr);
    Call("network_destroy", {Num(first)}); // the server closes first
    console.debug.Clear();
    const int again = int(Real("network_create_server", {Num(0), Num(port), Num(4)}));
    ASSERT_GE(again, 0) << console.debug.Text();
    EXPECT_NE(console.debug.Text().find("Can't bind port\nSetting SO_REUSEADDR and retrying..."), std::string::npos);
    EXPECT_EQ(Port(again), port);
    // A second server on a port that one listens on is still refused.
    EXPECT_EQ(Real("network_create_server", {Num(0), Num(port), Num(4)}), -1);
    const int other = int(Real("network_create_socket", {Num(0)}));
    EXPECT_EQ(Real("network_connect", {Num(other), Str("127.0.0.1"), Num(port)}), 0);
    EXPECT_NE(WaitEvent(1, again), nullptr);
}
} // namespace

namespace
{
// Clients that all connect in one frame: the server's queue holds as many
// as it may take, so each is accepted in turn and none is left hanging half
// open until its handshake gives up.
TEST_F(Network, ABurstOfClientsConnectingInOneFrameAllGetIn)
{
    constexpr int kClients = 40;
    Call("network_set_config", {Num(0), Num(5000)}); // a hung handshake fails within the test
    const int server = Server(0, kClients);
    for (int i = 0; i < kClients; ++i)
    {
        const int client = int(Real("network_create_socket", {Num(0)}));
        EXPECT_EQ(Real("network_connect_async", {Num(client), Str("127.0.0.1"), Num(Port(server))}), client);
    }
    auto count = [&](int type, const char* key = nullptr) {
        int n = 0;
        for (const NetEvent& e : events)
            n += e.Num("type") == type && (!key || e.Num(key) == 1);
        return n;
    };
    StepUntil([&] { return count(4) == kClients && count(1) == kClients; });
    EXPECT_EQ(count(4, "succeeded"), kClients);
    EXPECT_EQ(count(1), kClients);
    EXPECT_EQ(Network_GetSlot(server)->server->clientCount, kClients);
}
} // namespace

namespace
{
// A web server that refuses the upgrade and keeps its connection open, as
// servers with keep-alive do: the connect fails as soon as the refusal's body
// is complete, and the log shows the body the way the response framed it.
TEST_F(Network, RefusedUpgradeIsReadAsItsResponseFramesIt)
{
    struct Case
    {
        const char* what;
        const char* answer;
        const char* logged; // after the status line
    };
    const Case cases[] = {
        {"chunked", "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nNot here\n\r\n8\r\nGo away\n\r\n0\r\n\r\n",
         "Not here\nGo away\n"},
        {"chunk extensions and a trailer",
         "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nNo \r\n5\r\nroom\n\r\n0\r\nX-T: 1\r\n\r\n",
         "No room\n"},
        {"no body by its status", "HTTP/1.1 304 Not Modified\r\nETag: \"a\"\r\n\r\n", ""},
        {"stated length", "HTTP/1.1 403 Forbidden\r\nContent-Length: 7\r\n\r\nDenied\n", "Denied\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        const int listener = HN::Listen(0, 1);
        std::thread peer([&] {
            if (!HN::WaitReadable(listener, 5000)) return;
            const int fd = HN::Accept(listener);
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos && HN::WaitReadable(fd, 5000))
            {
                const long n = HN::Receive(fd, reinterpret_cast<uint8_t*>(buf), sizeof buf);
                if (n <= 0) break;
                request.append(buf, size_t(n));
            }
            hostile::SendAll(fd, c.answer, std::strlen(c.answer));
            while (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            HN::Close(fd);
        });
        console.debug.Clear();
        const int s = int(Real("network_create_socket", {Num(6)}));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Real("network_connect", {Num(s), Str("ws://127.0.0.1/"), Num(HN::LocalPort(listener))}), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        done = true;
        peer.join();
        HN::Close(listener);
        const std::string tag = "Socket(" + std::to_string(s) + "): ";
        std::string want = tag + "Bad HTTP response code from server (" + std::string(c.answer + 9, 3) + ")\n";
        for (const char* line = c.logged; *line;)
        {
            const char* end = std::strchr(line, '\n');
            want += tag + std::string(line, end) + "\n";
            line = end + 1;
        }
        const std::string log = console.debug.Text();
        EXPECT_NE(log.find(want), std::string::npos) << log;
        EXPECT_EQ(log.find(tag, log.find(want) + want.size()), std::string::npos) << log;
        Call("network_destroy", {Num(s)});
    }
}
} // namespace

namespace
{
// The server side of the engine's login, written here over blocking
// sockets: what it sends after the login is the test's.
struct LoginPeer
{
    explicit LoginPeer(std::function<void(int fd)> after) : listener(HN::ListenLoopback(0, 4))
    {
        port = HN::LocalPort(listener);
        thread = std::thread(
            [this, after]
            {
                if (!HN::WaitReadable(listener, 10000)) return;
                const int fd = HN::Accept(listener);
                if (fd < 0) return;
                HN::SetBlocking(fd, true);
                timeval tv{10, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                hostile::SendAll(fd, NetFraming::kGreeting, NetFraming::kGreetingSize);
                uint8_t reply[NetFraming::kReplySize];
                replied = hostile::RecvAll(fd, reply, sizeof reply) &&
                          NetFraming::ReplyMatches(reply, sizeof reply);
                if (replied) after(fd);
                HN::Close(fd);
            });
    }
    ~LoginPeer()
    {
        thread.join();
        HN::Close(listener);
    }
    static void Write(int fd, const Bytes& b) { hostile::SendAll(fd, b.data(), b.size()); }
    static Bytes Packet(const Bytes& payload)
    {
        const std::vector<uint8_t> p =
            NetFraming::BuildPacket(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
        return Bytes(p.begin(), p.end());
    }
    static Bytes Answer()
    {
        const std::vector<uint8_t> a = NetFraming::BuildAnswer();
        return Bytes(a.begin(), a.end());
    }
    int listener;
    int port = 0;
    std::atomic<bool> replied{false};
    std::thread thread;
};
} // namespace

// A game's client session, as a second game runs one: one socket id tried
// against a name that does not resolve, a refusing port and a peer that
// hangs up at once, then logged in to a server whose packets come with the
// login's answer, two to a write and one split over writes.
TEST_F(Network, OneClientSocketThroughFailedConnectsToALoggedInSession)
{
    const int s = int(Real("network_create_socket", {Num(0)}));
    const auto ConnectResults = [&]
    {
        std::vector<const NetEvent*> out;
        for (const NetEvent& e : events)
            if (e.Num("type") == 4) out.push_back(&e);
        return out;
    };

    // A name that does not resolve fails in the call and queues nothing.
    EXPECT_EQ(Real("network_connect_async", {Num(s), Str("no-such-host.invalid"), Num(80)}), -1);
    for (int i = 0; i < 5; ++i)
        Step();
    EXPECT_TRUE(events.empty());

    Peer spare(0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(spare.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(spare.fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int refusing = ntohs(a.sin_port);

    const int hangsUp = HN::ListenLoopback(0, 4);
    std::thread closer(
        [hangsUp]
        {
            if (!HN::WaitReadable(hangsUp, 10000)) return;
            HN::Close(HN::Accept(hangsUp));
        });
    const struct
    {
        const char* what;
        int port;
    } failures[] = {{"refused", refusing}, {"accepted and closed", HN::LocalPort(hangsUp)}};
    for (const auto& f : failures)
    {
        const size_t before = ConnectResults().size();
        EXPECT_EQ(Real("network_connect_async", {Num(s), Str("127.0.0.1"), Num(f.port)}), s) << f.what;
        StepUntil([&] { return ConnectResults().size() > before; });
        ASSERT_EQ(ConnectResults().size(), before + 1) << f.what;
        const NetEvent& e = *ConnectResults().back();
        EXPECT_EQ(e.keys, (std::map<std::string, std::string>{{"type", "4"},
                                                                {"socket", std::to_string(s)},
                                                                {"id", std::to_string(s)},
                                                                {"succeeded", "0"},
                                                                {"ip", "127.0.0.1"},
                                                                {"port", std::to_string(f.port)}}))
            << f.what;
    }
    closer.join();
    HN::Close(hangsUp);

    // The peer goes on as the test reaches each stage (for 10 s at most).
    std::atomic<int> stage{0};
    const auto WaitFor = [&](int n)
    {
        for (int i = 0; i < 5000 && stage.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    LoginPeer server(
        [&](int fd)
        {
            LoginPeer::Write(fd, LoginPeer::Answer() + LoginPeer::Packet("welcome"));
            WaitFor(1);
            LoginPeer::Write(fd, LoginPeer::Packet("two") + LoginPeer::Packet("in one"));
            const Bytes split = LoginPeer::Packet(Bytes(40000, 'z'));
            LoginPeer::Write(fd, split.substr(0, 5));
            WaitFor(2);
            LoginPeer::Write(fd, split.substr(5, 20000));
            WaitFor(3);
            LoginPeer::Write(fd, split.substr(20005));
            WaitFor(4);
        });
    EXPECT_EQ(Real("network_connect_async", {Num(s), Str("localhost"), Num(server.port)}), s);
    StepUntil([&] { return Payloads(s).size() == 1; });
    ASSERT_EQ(ConnectResults().size(), 3u);
    EXPECT_EQ((*ConnectResults().back())["succeeded"], "1");
    EXPECT_EQ(ConnectResults().back()->Num("port"), server.port);
    EXPECT_TRUE(server.replied);
    EXPECT_EQ(Payloads(s), std::vector<Bytes>{"welcome"});
    // The connect result comes before the data that came with the login.
    EXPECT_EQ(events.back().Num("type"), 3);
    EXPECT_EQ(events[events.size() - 2].Num("type"), 4);
    const NetEvent& welcome = events.back();
    EXPECT_EQ(welcome.keys.size(), 6u);
    EXPECT_EQ(welcome["id"], std::to_string(s));
    EXPECT_EQ(welcome["size"], "7");
    EXPECT_EQ(welcome["ip"], "127.0.0.1");
    EXPECT_EQ(welcome.Num("port"), server.port);
    EXPECT_TRUE(welcome.bufferGone);

    stage = 1;
    StepUntil([&] { return Payloads(s).size() == 3; });
    EXPECT_EQ(Payloads(s), (std::vector<Bytes>{"welcome", "two", "in one"}));
    // A packet cut over three writes is delivered once, after the last.
    stage = 2;
    for (int i = 0; i < 20; ++i)
        Step();
    EXPECT_EQ(Payloads(s).size(), 3u);
    stage = 3;
    StepUntil([&] { return Payloads(s).size() == 4; });
    ASSERT_EQ(Payloads(s).size(), 4u);
    EXPECT_EQ(Payloads(s)[3], Bytes(40000, 'z'));
    EXPECT_EQ(events.back().Num("size"), 40000);
    stage = 4;

    // Destroyed while a connect is pending: the freed id is the next one
    // made, and nothing of the old connect reaches it.
    UnansweredListener unanswered;
    EXPECT_EQ(Real("network_connect_async", {Num(s), Str("127.0.0.1"), Num(unanswered.port)}), s);
    Step();
    Call("network_destroy", {Num(s)});
    EXPECT_EQ(Network_GetSlot(s)->inUse, 0);
    const size_t seen = events.size();
    const int again = int(Real("network_create_socket", {Num(1)}));
    EXPECT_EQ(again, s);
    for (int i = 0; i < 5; ++i)
        Step();
    EXPECT_EQ(events.size(), seen);
    Call("network_destroy", {Num(again)});
}
