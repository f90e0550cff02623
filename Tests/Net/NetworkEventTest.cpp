// Networking events as a game receives them: the engine's own network step
// and asynchronous phase perform Other 68 on an instance of an object with
// that event, async_load naming the event's map while it runs.
#include "Data/DataTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Code/Code.h"
#include "Files/Networking/Http.h"
#include "Files/Networking/Network_Init.h"
#include "Files/Networking/Server.h"
#include "Files/Networking/Socket.h"
#include "Files/Networking/SocketTable.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run.h"
#include "Files/Run/Run_Event.h"
#include "Files/Variable/Variable.h"
#include "Host/Net.h"
#include "Support/OtherEventObject.h"
#include "Support/Wait.h"

#include <chrono>
#include <functional>
#include <thread>

namespace
{
using namespace data;
constexpr int32_t LISTENER = 0;

// What the handler saw of each event, and what the test has it do.
struct Seen
{
    int32_t map;
    std::map<std::string, std::string> keys;
};
std::vector<Seen> g_Seen;
std::function<void()> g_Handler;

// obj_listener's Other 68 and 62, as compiled code: records async_load's map, then
// runs the test's scripted step.
void NetworkingEvent(CInstance*, CInstance*)
{
    Seen seen{g_AsyncLoad, {}};
    if (CDS_Map* m = DS_GetMap(g_AsyncLoad))
        for (CDS_Map::Entry* x = m->First(); x; x = m->Next(x))
            seen.keys[Text(x->key)] = x->value.Kind() == VALUE_STRING
                                          ? Text(x->value)
                                          : std::to_string(int64_t(RValue_ToReal(&x->value)));
    g_Seen.push_back(seen);
    if (g_Handler) g_Handler();
}

CompiledFunctionEntry g_Code[] = {
    {"gml_Object_obj_listener_Other_68", reinterpret_cast<void (*)()>(&NetworkingEvent), nullptr},
    {"gml_Object_obj_listener_Other_62", reinterpret_cast<void (*)()>(&NetworkingEvent), nullptr},
};

class NetworkEvent : public DataFixture
{
  protected:
    static void SetUpTestSuite()
    {
        DataFixture::SetUpTestSuite();
        int32_t id;
        if (!Function_Find("network_create_socket", &id)) Network_RegisterBuiltins();
        if (!Function_Find("ds_map_create", &id)) DS_RegisterBuiltins();
    }
    void SetUp() override
    {
        Network_ClearTable();
        g_Seen.clear();
        g_Handler = nullptr;
        g_pCompiledFunctions = g_Code;
        g_CompiledFunctionCount = 2;
        TestObject_WithOtherEvents("obj_listener", {{68, 0}, {62, 1}});
        ObjectLists_Build();
        Room_SetLastInstanceId(100000);
        Room_SetCurrent(&m_room);
        m_room.AddNewInstance(0, 0, LISTENER);
    }
    void TearDown() override
    {
        g_Handler = nullptr;
        HTTP_Shutdown();
        Network_ClearTable();
        Room_SetCurrent(nullptr);
        m_room.Clear();
        ObjectLists_Free();
        Object_FreeAll();
        g_pCompiledFunctions = nullptr;
        g_CompiledFunctionCount = 0;
        DS_FreeAll();
    }

    // The network step and the asynchronous phase of game steps, until the
    // handler has seen that many events.
    bool StepUntilSeen(size_t count)
    {
        return StepUntil([&] { return g_Seen.size() >= count; });
    }
    bool StepUntil(const std::function<bool()>& done)
    {
        return TestWait::Until(done, [] {
            Network_Process();
            Event_DispatchAsyncHttp();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    int32_t Buf(const std::string& bytes)
    {
        const int32_t index = Buffer_Create(int32_t(bytes.size()), BUFFER_GROW, 1);
        std::memcpy(Buffer_Get(index)->Data(), bytes.data(), bytes.size());
        Buffer_Get(index)->SetUsedSize(int32_t(bytes.size()));
        return index;
    }
    int Port(int id) { return Host::Net::LocalPort(Network_GetSocket(id)->handle); }

    CRoom m_room;
};

TEST_F(NetworkEvent, DataReachesTheInstanceWithItsMapAndBufferForTheEventOnly)
{
    const int receiver = int(Real("network_create_socket_ext", {Num(1), Num(0)}));
    const int sender = int(Real("network_create_socket", {Num(1)}));
    std::string during;
    g_Handler = [&] {
        const RValue buffer = Call("ds_map_find_value", {Num(g_AsyncLoad), Str("buffer")});
        during = std::to_string(int(Real("buffer_read", {buffer, Num(BUFFER_U8)})));
    };
    EXPECT_EQ(Real("network_send_udp", {Num(sender), Str("127.0.0.1"), Num(Port(receiver)), Num(Buf("*")), Num(1)}),
              13);
    ASSERT_TRUE(StepUntilSeen(1));
    const Seen& e = g_Seen[0];
    EXPECT_GE(e.map, 0);
    EXPECT_EQ(e.keys.at("type"), "3");
    EXPECT_EQ(e.keys.at("id"), std::to_string(receiver));
    EXPECT_EQ(e.keys.at("size"), "1");
    EXPECT_EQ(e.keys.at("ip"), "127.0.0.1");
    EXPECT_EQ(e.keys.at("port"), std::to_string(Port(sender)));
    EXPECT_EQ(during, "42");
    EXPECT_EQ(g_AsyncLoad, -1);
    EXPECT_EQ(DS_GetMap(e.map), nullptr);
    EXPECT_EQ(Buffer_Get(int32_t(std::stoi(e.keys.at("buffer")))), nullptr);
}

// A handler may destroy async_load itself and then make maps of its own (a
// json_decode, say), which take the freed index: the engine then destroys
// nothing of the game's after the event.
TEST_F(NetworkEvent, AHandlerThatDestroysAsyncLoadKeepsTheMapsItMakes)
{
    const int receiver = int(Real("network_create_socket_ext", {Num(1), Num(0)}));
    const int sender = int(Real("network_create_socket", {Num(1)}));
    int32_t kept = -1;
    g_Handler = [&] {
        Call("ds_map_destroy", {Num(g_AsyncLoad)});
        kept = Index(Call("ds_map_create", {}));
    };
    Real("network_send_udp_raw", {Num(sender), Str("127.0.0.1"), Num(Port(receiver)), Num(Buf("x")), Num(1)});
    ASSERT_TRUE(StepUntilSeen(1));
    EXPECT_EQ(kept, g_Seen[0].map) << "the freed index is taken again";
    EXPECT_NE(DS_GetMap(kept), nullptr);
    EXPECT_EQ(g_AsyncLoad, -1);
}

// The same for an HTTP request's "response_headers" map, which the request
// holds until its final event is over.
TEST_F(NetworkEvent, AHandlerThatDestroysTheResponseHeadersKeepsTheMapsItMakes)
{
    // A port bound but not listening: the request fails at once, and its
    // final event still carries its header map.
    const int closed = Host::Net::CreateStream(false);
    ASSERT_EQ(Host::Net::Bind(closed, 0, false), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(Host::Net::LocalPort(closed)) + "/";
    int32_t headers = -1, kept = -1;
    g_Handler = [&] {
        headers = Index(Call("ds_map_find_value", {Num(g_AsyncLoad), Str("response_headers")}));
        Call("ds_map_destroy", {Num(headers)});
        kept = Index(Call("ds_map_create", {}));
    };
    EXPECT_GE(Real("http_get", {Str(url.c_str())}), 0);
    ASSERT_TRUE(StepUntilSeen(1));
    Host::Net::Close(closed);
    EXPECT_EQ(g_Seen[0].keys.at("status"), "-1");
    EXPECT_EQ(kept, headers) << "the freed index is taken again";
    EXPECT_NE(DS_GetMap(kept), nullptr);
}

// A game that sends as soon as network_connect_async returns: the engine's
// login runs first, so the send is refused rather than read by the server as
// the login's reply (which drops the client); sent from the connect event,
// the packet arrives whole.
TEST_F(NetworkEvent, ASendBeforeTheConnectIsDoneLeavesTheLoginWhole)
{
    const int server = int(Real("network_create_server", {Num(0), Num(0), Num(4)}));
    ASSERT_GE(server, 0);
    const int port = Host::Net::LocalPort(Network_GetSlot(server)->server->listening->handle);
    const int client = int(Real("network_create_socket", {Num(0)}));
    double late = 0;
    std::string received;
    g_Handler = [&] {
        const int type = int(Real("ds_map_find_value", {Num(g_AsyncLoad), Str("type")}));
        if (type == 4) late = Real("network_send_packet", {Num(client), Num(Buf("late")), Num(4)});
        if (type == 3)
            if (IBuffer* b = Buffer_Get(Index(Call("ds_map_find_value", {Num(g_AsyncLoad), Str("buffer")}))))
                received.assign(reinterpret_cast<const char*>(b->Data()), size_t(b->UsedSize()));
    };
    EXPECT_EQ(Real("network_connect_async", {Num(client), Str("127.0.0.1"), Num(port)}), client);
    EXPECT_EQ(Real("network_send_packet", {Num(client), Num(Buf("early")), Num(5)}), -1);
    EXPECT_EQ(Real("network_send_raw", {Num(client), Num(Buf("early")), Num(5)}), -1);

    auto result = [&]() -> const Seen* {
        for (const Seen& e : g_Seen)
            if (e.keys.at("type") == "4") return &e;
        return nullptr;
    };
    ASSERT_TRUE(StepUntil([&] { return result() != nullptr; }));
    ASSERT_EQ(result()->keys.at("succeeded"), "1") << console.debug.Text();
    EXPECT_EQ(late, 16);
    ASSERT_TRUE(StepUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, "late");
    EXPECT_EQ(console.debug.Text().find("login failed"), std::string::npos);
}

// A port beyond 65535 names no port: a connect or a datagram to it fails,
// rather than reaching whatever listens at the number cut to 16 bits.
TEST_F(NetworkEvent, APortOutOfRangeReachesNoOtherPort)
{
    const int server = int(Real("network_create_server", {Num(0), Num(0), Num(4)}));
    const int serverPort = Host::Net::LocalPort(Network_GetSlot(server)->server->listening->handle);
    const int receiver = int(Real("network_create_socket_ext", {Num(1), Num(0)}));
    const int receiverPort = Port(receiver);
    const int tcp = int(Real("network_create_socket", {Num(0)}));
    const int udp = int(Real("network_create_socket", {Num(1)}));
    struct Case
    {
        const char* name;
        std::function<double()> call;
    } cases[] = {
        {"network_connect", [&] { return Real("network_connect", {Num(tcp), Str("127.0.0.1"), Num(serverPort + 65536)}); }},
        {"network_connect_raw",
         [&] { return Real("network_connect_raw", {Num(tcp), Str("127.0.0.1"), Num(serverPort + 65536)}); }},
        {"network_connect_async",
         [&] { return Real("network_connect_async", {Num(tcp), Str("127.0.0.1"), Num(serverPort - 65536)}); }},
        {"network_send_udp",
         [&] {
             return Real("network_send_udp",
                         {Num(udp), Str("127.0.0.1"), Num(receiverPort + 65536), Num(Buf("far")), Num(3)});
         }},
        {"network_send_udp_raw",
         [&] {
             return Real("network_send_udp_raw",
                         {Num(udp), Str("127.0.0.1"), Num(receiverPort - 65536), Num(Buf("far")), Num(3)});
         }},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), -1) << c.name;
    // A datagram to the port itself, after them, is the first thing that arrives.
    Real("network_send_udp_raw", {Num(udp), Str("127.0.0.1"), Num(receiverPort), Num(Buf("near")), Num(4)});
    ASSERT_TRUE(StepUntilSeen(1));
    EXPECT_EQ(g_Seen[0].keys.at("type"), "3");
    EXPECT_EQ(g_Seen[0].keys.at("size"), "4");
    EXPECT_EQ(Network_GetSlot(server)->server->clientCount, 0);
}

// Nor does a socket or server bound to such a number take the port it wraps
// to: the create fails and the port stays free for whoever asks for it.
TEST_F(NetworkEvent, APortOutOfRangeBindsNoOtherPort)
{
    // Free ports, each taken by the system and given back.
    auto freePort = [&](int kind)
    {
        const int probe = int(Real("network_create_server", {Num(kind), Num(0), Num(4)}));
        const int port = Host::Net::LocalPort(Network_GetSlot(probe)->server->listening->handle);
        Call("network_destroy", {Num(probe)});
        return port;
    };
    struct Case
    {
        const char* name;
        const char* function;
        int kind;
        int offset; // added to a free port
    } cases[] = {
        {"a datagram socket", "network_create_socket_ext", 1, 65536},
        {"a stream socket", "network_create_socket_ext", 0, 65536},
        {"a negative number", "network_create_socket_ext", 1, -65536},
        {"a server", "network_create_server", 0, 65536},
        {"a raw datagram server", "network_create_server_raw", 1, 131072},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int port = freePort(c.kind);
        std::vector<RValue> args{Num(c.kind), Num(port + c.offset)};
        if (std::string(c.function) != "network_create_socket_ext") args.push_back(Num(4));
        const int made = int(Real(c.function, args));
        EXPECT_EQ(made, -1);
        EXPECT_NE(console.debug.Text().find("Error: Can't bind port " + std::to_string(port + c.offset) +
                                            ", it is out of range\n"),
                  std::string::npos);
        const int again = int(Real("network_create_server", {Num(c.kind), Num(port), Num(4)}));
        EXPECT_GE(again, 0) << "the port itself is still free";
        Call("network_destroy", {Num(again)});
        if (made >= 0) Call("network_destroy", {Num(made)});
        EXPECT_FALSE(Network_GetSlot(0)->inUse) << "no slot is left taken";
    }
}
} // namespace
