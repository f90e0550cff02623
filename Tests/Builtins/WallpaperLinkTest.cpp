/*
 * Plays the host program over a real loopback TCP socket and checks what the engine's wallpaper
 * link sends, accepts and drops. A message is a four-byte length, low byte first, followed by JSON
 * text. Tests with a connection take the ping first, then trigger messages through built-ins or
 * host frames; since Receive takes the next frame in the stream, replies must be read in the order
 * sent. The engine reads its socket when polled, so a host frame is followed by polling before its
 * effect is checked. Console lines are collected through an output hook, because many link errors
 * are printed and not raised. The last tests need no host: they cover monitor choice, frame pacing
 * and refused built-ins.
 */
#include "MathStringTestSupport.h"

#include "Files/Base/Console.h"
#include "Files/Option/CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Support/Support_JSON.h"
#include "wallpaper/Wallpaper.h"

#include <json-c/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace mathstr;

namespace
{
// Global because the output hook is a plain function without a context argument. SetUp empties it
// for each test.
std::vector<std::string> g_printed;

// Equal JSON values, members in any order.
::testing::AssertionResult SameJSON(const std::string& got, const char* expected)
{
    // json_tokener_parse gives null for text it can't parse, so broken JSON on either side counts
    // as different and not as equal. json_object_put accepts null, which is why both are released
    // without a check.
    json_object* a = json_tokener_parse(got.c_str());
    json_object* b = json_tokener_parse(expected);
    const bool same = a && b && json_object_equal(a, b);
    json_object_put(a);
    json_object_put(b);
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " is not " << expected;
}
void Capture(const char* text)
{
    g_printed.emplace_back(text);
}

// The host program's end of the link: a listening socket on the loopback
// interface and the one connection the engine makes to it.
class TestHost
{
public:
    // Binding to port 0 lets the system pick a free one, so tests running side by side don't
    // collide. The number is known only after bind, hence getsockname, and it comes back in
    // network byte order.
    TestHost()
    {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_listen, 1);
        socklen_t length = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~TestHost()
    {
        if (m_peer >= 0) close(m_peer);
        close(m_listen);
    }
    // The kernel completes the engine's connect through the listen queue, so one thread can
    // connect first and accept afterwards. The two-second limit makes a missing connection a
    // failure and not a hang.
    bool Accept()
    {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return false;
        m_peer = accept(m_listen, nullptr, nullptr);
        return m_peer >= 0;
    }
    // Sends bytes without adding a length, for frames that are joined, cut or given a false
    // length. MSG_NOSIGNAL makes a closed peer an error result where a SIGPIPE would end the test
    // process.
    void SendRaw(const std::string& bytes) { ASSERT_EQ(send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // Each char cast keeps the low eight bits of its shift: a text of 300 bytes (0x12C) starts
    // with 2C 01 00 00.
    static std::string Frame(const std::string& text)
    {
        const uint32_t n = uint32_t(text.size());
        std::string out = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
        return out + text;
    }
    void Send(const std::string& text) { SendRaw(Frame(text)); }
    // The next frame the engine sent; empty after a timeout.
    std::string Receive()
    {
        uint8_t head[4];
        if (!ReadExactly(head, 4)) return "";
        // The bytes are widened before shifting, because a uint8_t promotes to a signed int and a
        // high byte shifted by 24 might not fit. 0F 00 00 00 gives 15.
        const uint32_t n = uint32_t(head[0]) | uint32_t(head[1]) << 8 | uint32_t(head[2]) << 16 | uint32_t(head[3]) << 24;
        std::string text(n, '\0');
        // A frame of length 0 also returns an empty string, so the result alone doesn't tell it
        // from a timeout.
        if (n && !ReadExactly(reinterpret_cast<uint8_t*>(text.data()), n)) return "";
        return text;
    }
    bool Quiet()
    {
        pollfd p{m_peer, POLLIN, 0};
        return poll(&p, 1, 50) == 0;
    }
    int32_t port = 0;

private:
    // TCP keeps no message borders, so one recv may return part of what was asked for; the loop
    // adds up pieces until n bytes are there. The two seconds apply to each wait, not to the whole
    // read. A closed connection (0) or an error ends it with false.
    bool ReadExactly(uint8_t* out, size_t n)
    {
        size_t got = 0;
        while (got < n)
        {
            pollfd p{m_peer, POLLIN, 0};
            if (poll(&p, 1, 2000) != 1) return false;
            const ssize_t r = recv(m_peer, out + got, n - got, 0);
            if (r <= 0) return false;
            got += size_t(r);
        }
        return true;
    }
    // -1 means not open. A host that never accepted a connection has no peer to close.
    int m_listen = -1;
    int m_peer = -1;
};

class WallpaperLink : public BuiltinFixture
{
protected:
    // The function table belongs to the process, so the look-up keeps the built-ins from being
    // registered again when the suite is repeated.
    static void SetUpTestSuite()
    {
        BuiltinFixture::SetUpTestSuite();
        int32_t id;
        if (!Function_Find("wallpaper_set_config", &id)) Wallpaper_RegisterBuiltins();
    }
    void SetUp() override
    {
        g_printed.clear();
        Console_SetOutputHook(Capture);
        // The option and the header flag are global to the process; both are saved here and put
        // back in TearDown, so other suites see them unchanged.
        m_wallpaper = g_RunnerOptions.wallpaper;
        // Member names are read back by the instance-variable list, as in games of today.
        m_newByteCode = g_Header.newByteCode;
        g_Header.newByteCode = true;
    }
    void TearDown() override
    {
        // The link is shut down first, while the hook and the wallpaper settings of the test are
        // still in place.
        Wallpaper_Shutdown();
        g_RunnerOptions.wallpaper = m_wallpaper;
        g_Header.newByteCode = m_newByteCode;
        Console_SetOutputHook(nullptr);
        BuiltinFixture::TearDown();
    }
    // Starts wallpaper mode against the test host; the first poll pings.
    void Connect(TestHost& host)
    {
        // Option and port must be set before Wallpaper_ConnectHost, which takes no arguments.
        // Reading the ping at the end leaves the stream at the first message of the test itself.
        g_RunnerOptions.wallpaper = true;
        Wallpaper_SetHostPort(host.port);
        Wallpaper_ConnectHost();
        ASSERT_TRUE(host.Accept());
        Wallpaper_PollHost();
        EXPECT_EQ(host.Receive(), "{\"type\": \"ping\"}");
    }
    RValue Value(const char* json)
    {
        RValue v;
        EXPECT_TRUE(JSON_Parse(&v, json)) << json;
        // Arrays and objects are rooted so that a collection during later calls doesn't take them;
        // an array is rooted through its holder object.
        if (v.Kind() == VALUE_ARRAY) Root(v.pArray->m_pHolder);
        if (v.Kind() == VALUE_OBJECT) Root(v.pObj);
        return v;
    }
    // Polls until the engine has read what the host sent.
    void PollSoon()
    {
        // Twenty rounds of 5 ms give the bytes at least 100 ms to cross the socket. A single poll
        // could run before they arrive.
        for (int i = 0; i < 20; ++i)
        {
            usleep(5000);
            Wallpaper_PollHost();
        }
    }
    // Compares whole entries, newline included. One hook call is one entry, so a line printed in
    // pieces would not match.
    bool Printed(const std::string& line) const
    {
        for (const std::string& p : g_printed)
            if (p == line) return true;
        return false;
    }
    // Members in any order; numbers as the engine writes them.
    static constexpr const char* kDefaults =
        R"({"type":"config","value":{"colours":{"speed":2.0},"fast":1.0,"title":"hi"}})";
    // Matches kDefaults item by item: the section becomes a nested object, 2 becomes 2.0 and true
    // becomes 1.0. The setting and the section without a name leave no trace in the config.
    static constexpr const char* kDefinition =
        R"([{"type":"section","name":"colours","children":[{"name":"speed","value":2}]},)"
        R"({"name":"fast","value":true},{"name":"title","value":"hi"},{"value":5},{"type":"section","children":[]}])";
    bool m_wallpaper = false;
    bool m_newByteCode = false;
};

TEST_F(WallpaperLink, ConfigDefinitionAndConnectedHandshake)
{
    TestHost host;
    Connect(host);
    Call("wallpaper_set_config", {Value(kDefinition)});
    // Kept as text because the replay after "connected" must repeat it byte for byte.
    const std::string definition = host.Receive();
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    EXPECT_EQ(definition.rfind("{\"type\":\"config_definition\",\"value\":[", 0), 0u) << definition;
    EXPECT_TRUE(SameJSON(host.Receive(), kDefaults));
    Call("wallpaper_set_subscriptions", {Value(R"(["weather","desktop_mouse"])")});
    EXPECT_EQ(host.Receive(),
              R"({"type":"subscriptions","value":{"subscriber":"win_runner","subscriptions":["weather","desktop_mouse"]}})");
    EXPECT_TRUE(Printed("LiveWallpaper: mouse input enabled\n"));

    // "connected" without a value: definition, config, subscriptions, in order.
    host.Send(R"({"type":"connected"})");
    // The request is answered inside a poll, so without this nothing would be there to receive.
    PollSoon();
    EXPECT_EQ(host.Receive(), definition);
    EXPECT_TRUE(SameJSON(host.Receive(), kDefaults));
    EXPECT_EQ(host.Receive().rfind("{\"type\":\"subscriptions\"", 0), 0u);
}

TEST_F(WallpaperLink, FramesTogetherSplitAndUpdates)
{
    TestHost host;
    Connect(host);
    Call("wallpaper_set_config", {Value(kDefinition)});
    // wallpaper_set_config sends two messages, definition and config. Both are taken here so that
    // later reads start at the replies.
    host.Receive();
    host.Receive();
    // Two frames in one write are both handled, in order.
    host.SendRaw(TestHost::Frame(R"({"type":"config_update","value":{"speed":3}})") +
                 TestHost::Frame(R"({"type":"config_update","value":{"speed":4}})"));
    PollSoon();
    // A frame cut in two arrives whole over two polls.
    const std::string split = TestHost::Frame(R"({"type":"config_update","value":{"speed":5,"n":"x"}})");
    // Seven bytes are the four of the length and just three of the text, so the engine must hold
    // an incomplete body between polls.
    host.SendRaw(split.substr(0, 7));
    PollSoon();
    host.SendRaw(split.substr(7));
    PollSoon();
    host.Send(R"({"type":"connected"})");
    PollSoon();
    host.Receive();
    // Speed 5 shows that the split frame was applied last, after 3 and 4. The members colours,
    // fast and title are gone: an update replaces the whole config and does not merge into it.
    EXPECT_TRUE(SameJSON(host.Receive(), R"({"type":"config","value":{"speed":5.0,"n":"x"}})"));
    host.Receive();
    // config_reset goes back to the defaults and says so.
    host.Send(R"({"type":"config_reset"})");
    PollSoon();
    EXPECT_TRUE(SameJSON(host.Receive(), kDefaults));
}

TEST_F(WallpaperLink, MalformedPacketsAreDroppedWithALine)
{
    TestHost host;
    Connect(host);
    Call("wallpaper_set_config", {Value(kDefinition)});
    host.Receive();
    host.Receive();
    struct Case
    {
        const char* packet;
        const char* line;
    };
    // One case per stage: text that isn't JSON, JSON that isn't an object, and a known type whose
    // value has the wrong kind.
    const Case cases[] = {
        {"not json", "JSON parse error of packet.\n"},
        {"[1,2]", "Unsupported structure of packet.\n"},
        {R"({"type":"config_update","value":7})", "Error in LiveWallpaper config update. Expected object as argument.\n"},
    };
    for (const Case& c : cases)
    {
        // Emptied for each packet, so that a line from an earlier case can't satisfy this one.
        g_printed.clear();
        host.Send(c.packet);
        PollSoon(); // raises nothing
        EXPECT_TRUE(Printed(c.line)) << c.packet;
    }
    // Packets without a type, or of a type nobody knows, are ignored.
    host.Send(R"({"value":{"speed":9}})");
    host.Send(R"({"type":"weather","value":{}})");
    PollSoon();
    // The link still works.
    host.Send(R"({"type":"connected"})");
    PollSoon();
    host.Receive();
    EXPECT_TRUE(SameJSON(host.Receive(), kDefaults));
}

TEST_F(WallpaperLink, OversizeFramesDropTheLinkAndOversizeSendsAreRefused)
{
    TestHost host;
    Connect(host);
    const std::string big(70000, 'x');
    // Refused before a byte goes out: the next frame the host reads is "{}", and the link is still
    // up.
    EXPECT_EQ(Wallpaper_Send(big.c_str(), int32_t(big.size())), -1);
    EXPECT_TRUE(Printed("Error sending packet. Message of 70000 bytes is too large.\n"));
    // The result counts the length prefix too: 4 + 2 = 6.
    EXPECT_EQ(Wallpaper_Send("{}", 2), 6);
    EXPECT_EQ(host.Receive(), "{}");
    // The explicit count of 4 is needed because the literal starts with zero bytes, which would
    // otherwise end the string. Low byte first, 00 00 00 10 is 0x10000000, or 268435456.
    host.SendRaw(std::string("\x00\x00\x00\x10", 4) + "xxxx");
    PollSoon();
    EXPECT_TRUE(Printed("NetworkManager::Process, frame of 268435456 bytes is too large; link dropped.\n"));
    // After a bad length there is no telling where the next frame starts, so the link is gone and
    // sending fails.
    EXPECT_EQ(Wallpaper_Send("{}", 2), -1);
}

TEST_F(WallpaperLink, DefinitionErrorsAndModeOff)
{
    g_RunnerOptions.wallpaper = false;
    struct Case
    {
        const char* definition;
        const char* raised;
    };
    // An element that isn't an object, children that aren't an array, and a value of an
    // unsupported kind all raise the same general text.
    const Case cases[] = {
        {"[1]", "Error parsing LiveWallpaper initial config."},
        {R"([{"type":"section","name":"a","children":3}])", "Error parsing LiveWallpaper initial config."},
        {R"([{"name":"a","value":[1]}])", "Error parsing LiveWallpaper initial config."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Raised("wallpaper_set_config", {Value(c.definition)}), c.raised) << c.definition;
    // A member that holds undefined is there, and of a kind no setting holds.
    struct Undefined
    {
        const char* definition;
        const char* member; // set to undefined
        const char* detail;
    };
    const Undefined undefinedCases[] = {
        {R"([{"name":"a","value":0}])", "value",
         "Error in LiveWallpaper config definition. Unsupported value of property 'a' of kind '5'.\n"},
        {R"([{"type":"section","name":"s","children":[]}])", "children",
         "Error in LiveWallpaper config definition. Expected array in children property in section.\n"},
    };
    for (const Undefined& c : undefinedCases)
    {
        RValue definition = Value(c.definition);
        RValue undefined;
        RValue_SetUndefined(&undefined);
        // JSON can't express undefined, so the definition is parsed with an ordinary value and the
        // member is overwritten afterwards.
        RValueArray_Item(definition.pArray, 0)->pObj->SetMemberRValue(c.member, &undefined, RVALUE_FLAGS_LITERAL);
        g_printed.clear();
        EXPECT_EQ(Raised("wallpaper_set_config", {definition}), "Error parsing LiveWallpaper initial config.")
            << c.member;
        // The raised text is the same for both cases; the printed line is what tells the reason.
        EXPECT_TRUE(Printed(c.detail)) << c.member;
    }
    EXPECT_EQ(Raised("wallpaper_set_config", {Num(1)}), "Error in LiveWallpaper config definition. Expected array.");
    EXPECT_EQ(Raised("wallpaper_set_subscriptions", {Str("x")}),
              "Error in LiveWallpaper subscriptions definition. Expected array.");
    EXPECT_EQ(Raised("wallpaper_set_subscriptions", {Value("[1]")}),
              "Error in LiveWallpaper subscriptions definition. Array members should be strings.");
    // Outside wallpaper mode the values are built, nothing is sent, and no link exists.
    EXPECT_EQ(Raised("wallpaper_set_config", {Value(kDefinition)}), "");
    EXPECT_FALSE(Wallpaper_HasHostLink());
    EXPECT_EQ(Wallpaper_Send("{}", 2), -1);
}

TEST_F(WallpaperLink, NoHostListening)
{
    TestHost host;
    const int32_t port = host.port;
    // Ending the first host closes its listening socket, so its port no longer answers. The
    // placement new puts a live object back into the same storage, because the destructor runs on
    // it again at the end of the scope.
    host.~TestHost();
    new (&host) TestHost(); // a new port; the old one is closed
    g_RunnerOptions.wallpaper = true;
    Wallpaper_SetHostPort(port);
    Wallpaper_ConnectHost();
    Wallpaper_PollHost(); // the ping fails: the socket is dropped, nothing raised
    EXPECT_EQ(Wallpaper_Send("{}", 2), -1);
}

TEST_F(WallpaperLink, MonitorChoiceAndFramePeriod)
{
    // The second monitor starts 200 above the main one, so its top is negative and a span can't
    // simply begin at 0.
    const std::vector<HostMonitorArea> monitors = {{0, 0, 1920, 1080}, {1920, -200, 3200, 824}};
    struct Case
    {
        int32_t choice;
        HostMonitorArea area;
    };
    // Choice 2 is past the end of the two monitors and falls back to the main one. The span takes
    // the outermost edges: left 0, top -200 from the second, right 3200, bottom 1080 from the
    // first.
    const Case cases[] = {{kMonitorMain, {0, 0, 1920, 1080}},
                          {1, {1920, -200, 3200, 824}},
                          {2, {0, 0, 1920, 1080}},
                          {kMonitorSpan, {0, -200, 3200, 1080}}};
    for (const Case& c : cases)
    {
        const HostMonitorArea a = Wallpaper_ChooseMonitorArea(monitors, 0, c.choice);
        EXPECT_EQ(std::vector<int32_t>({a.left, a.top, a.right, a.bottom}),
                  std::vector<int32_t>({c.area.left, c.area.top, c.area.right, c.area.bottom}))
            << c.choice;
    }
    // Microseconds per frame from the whole part of the rate: 1000000 / 60 is 16666, and 59.9
    // counts as 59, giving 16949 where the exact rate would give 16694. A rate of 0 falls back to
    // 33333, about 30 frames a second.
    EXPECT_EQ(Wallpaper_FramePeriod(60.0), 16666);
    EXPECT_EQ(Wallpaper_FramePeriod(59.9), 16949);
    EXPECT_EQ(Wallpaper_FramePeriod(0.0), 33333);
}

TEST_F(WallpaperLink, FrameTimerPacesFramesOnceTheMouseIsHooked)
{
    const bool timedWaits = g_FrameTiming.timedWaits;
    g_RunnerOptions.wallpaper = true;
    EXPECT_FALSE(Wallpaper_FrameTimerActive());
    // Subscribing to the mouse is enough to start the pacing, even without a host connection.
    Call("wallpaper_set_subscriptions", {Value(R"(["desktop_mouse"])")});
    EXPECT_TRUE(Printed("#######!!!!!####### Hooking Mouse Input\n"));
    EXPECT_TRUE(Wallpaper_FrameTimerActive());
    // While the frame timer paces the frames, the ordinary timed waits are switched off.
    EXPECT_FALSE(g_FrameTiming.timedWaits);
    Wallpaper_StartFrameTimer();
    int waits = 1;
    // False means that the wait ended without a frame being due. The limit of 100 turns a timer
    // that never fires into a failed check.
    while (!Wallpaper_WaitFrameTimer() && waits < 100)
        ++waits;
    EXPECT_LE(waits, 3); // one frame period is at most a few 33 ms waits
    // The checks above are EXPECTs, which carry on after a failure, so this restore is still
    // reached.
    g_FrameTiming.timedWaits = timedWaits;
}
} // namespace

namespace
{
// The 42 proves that the call got through to the handler.
void F_Reached(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue(42.0);
}

// Refusing built-ins changes the process's one table; every handler goes back
// at the end of the scope, so a later test (or a repeat) finds them working.
class BuiltinHandlersKept
{
public:
    BuiltinHandlersKept()
    {
        for (int32_t id = 0; id < g_BuiltinFunctionCount; ++id)
            m_handlers.push_back(g_BuiltinFunctions[id].handler);
    }
    ~BuiltinHandlersKept()
    {
        // Goes by the size of the saved list, so functions added after the snapshot are left
        // alone.
        for (size_t id = 0; id < m_handlers.size(); ++id)
            g_BuiltinFunctions[id].handler = m_handlers[id];
    }
    // A copy would write the handlers back at the end of its own scope, possibly while the
    // refusals are still being tested.
    BuiltinHandlersKept(const BuiltinHandlersKept&) = delete;
    BuiltinHandlersKept& operator=(const BuiltinHandlersKept&) = delete;

private:
    std::vector<TRoutine> m_handlers;
};

TEST_F(WallpaperLink, NetworkAndNativeBuiltinsAreRefusedInWallpaperMode)
{
    int32_t id;
    // Only names not yet in the table are added, so a repeated run finds its own entries again.
    for (const char* name : {"http_get", "network_create_socket_ext", "external_call"})
        if (!Function_Find(name, &id)) Function_Add(name, F_Reached, -1, false);
    // Must come after the additions, so that their handlers are saved too, and before the refusal
    // replaces them.
    const BuiltinHandlersKept kept;
    EXPECT_DOUBLE_EQ(Real("http_get", {Str("https://example.org")}), 42.0);
    Wallpaper_RefuseBuiltins();
    struct Case
    {
        const char* name;
        const char* raised;
    };
    // The text isn't always made from the name called: network_create_socket_ext is refused as
    // network_create_socket.
    const Case cases[] = {
        {"http_get", "Error :: http_get invalid in a Live Wallpaper\n"},
        {"network_create_socket_ext", "Error :: network_create_socket invalid in a Live Wallpaper\n"},
        {"external_call", "Error :: external_call invalid in a Live Wallpaper\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Raised(c.name, {Num(1)}), c.raised) << c.name;
}
} // namespace
