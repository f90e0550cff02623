#include "Runner/ConsoleCapture.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Code/VM.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Debug/Debug_Expression.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Debug/Debug_Messages.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Instance.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Option/CommandLine.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"
#include "Files/Runner/Header.h"
#include "Files/Run/Run.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Dialogs.h"
#include "Host/Net.h"
#include "Support/ByteCodeAssembler.h"
#include "Support/DebuggerClient.h"
#include "Support/GraphicsFixture.h"
#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"
#include "Support/Wait.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace bc;

namespace
{
// A debugger request: {magic, 44, size, command} and the payload, at least 44 bytes.
class Req
{
public:
    explicit Req(uint32_t command)
    {
        U32(kDebugMagic).U32(44).U32(0).U32(command);
    }
    Req& U32(uint32_t v) { return Raw(&v, 4); }
    Req& U64(uint64_t v) { return Raw(&v, 8); }
    Req& F64(double v) { return Raw(&v, 8); }
    Req& Raw(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    std::vector<uint8_t> Finish() const
    {
        std::vector<uint8_t> out = bytes;
        if (out.size() < 44) out.resize(44, 0);
        DataReader::StoreU32(out.data() + 8, uint32_t(out.size()));
        return out;
    }
    std::vector<uint8_t> bytes;
};

// Reads a reply word by word.
struct Rd
{
    std::string b;
    size_t pos = 0;
    uint32_t U32()
    {
        uint32_t v = 0;
        if (pos + 4 <= b.size()) std::memcpy(&v, b.data() + pos, 4);
        pos += 4;
        return v;
    }
    uint64_t U64()
    {
        uint64_t v = 0;
        if (pos + 8 <= b.size()) std::memcpy(&v, b.data() + pos, 8);
        pos += 8;
        return v;
    }
    double F64()
    {
        double v = 0;
        if (pos + 8 <= b.size()) std::memcpy(&v, b.data() + pos, 8);
        pos += 8;
        return v;
    }
    uint16_t U16()
    {
        uint16_t v = 0;
        if (pos + 2 <= b.size()) std::memcpy(&v, b.data() + pos, 2);
        pos += 2;
        return v;
    }
    std::string Str()
    {
        const uint32_t n = U32();
        std::string s = pos + n <= b.size() && n > 0 ? b.substr(pos, n - 1) : std::string();
        pos += n;
        return s;
    }
};

bool SendAll(int handle, const std::vector<uint8_t>& bytes)
{
    return Host::Net::Send(handle, bytes.data(), bytes.size()) == long(bytes.size());
}

// Reads one whole reply; pump runs between reads (the main thread's polling), or
// nothing when the game's side is served elsewhere.
std::string ReadReply(int handle, bool pump, int timeoutMs = 5000)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end)
    {
        if (pump) Debug_PollServer();
        if (Host::Net::WaitReadable(handle, pump ? 5 : 50))
        {
            uint8_t chunk[65536];
            const long n = Host::Net::Receive(handle, chunk, sizeof chunk);
            if (n > 0) got.append(reinterpret_cast<const char*>(chunk), size_t(n));
            if (n == 0) break;
        }
        if (got.size() >= 8)
        {
            uint32_t length;
            std::memcpy(&length, got.data() + 4, 4);
            if (got.size() >= length) return got;
        }
    }
    return got;
}

class DebugLinkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_pGlobal)
        {
            GC_Init();
            ObjectModel_CreateGlobal();
        }
        g_Header.major = 2;
        ASSERT_TRUE(Debug_StartServer(0));
        ASSERT_NO_FATAL_FAILURE(Attach(true));
        Debug_ClearMessages();
        Debug_ClearCapture();
    }
    void TearDown() override
    {
        if (client >= 0) Host::Net::Close(client);
        Debug_StopServer();
        Debug_ResetBreakpointTable();
        Debug_ClearMessages();
        DS_FreeAll();
        Buffer_FreeAll();
    }
    Rd Ask(const Req& r)
    {
        EXPECT_TRUE(SendAll(client, r.Finish()));
        Rd rd{ReadReply(client, true)};
        return rd;
    }
    // Connects a debugger client (true) or closes it (false), polling the
    // game's side until it sees the change.
    void Attach(bool attached)
    {
        if (attached)
            client = DebuggerClient::Connect(Debug_ServerPort(), Debug_PollServer);
        else
            Host::Net::Close(std::exchange(client, -1));
        ASSERT_EQ(client >= 0, attached);
        TestWait::Until([&] { return Debug_IsConnected() == attached; }, Debug_PollServer);
        ASSERT_EQ(Debug_IsConnected(), attached);
    }
    // Lets the game's side take a request that has no reply.
    void Deliver(const Req& r)
    {
        ASSERT_TRUE(SendAll(client, r.Finish()));
        for (int i = 0; i < 20; ++i)
        {
            Debug_PollServer();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    int client = -1;
};

TEST_F(DebugLinkTest, StatusCarriesQueuedMessagesAndCapture)
{
    Debug_QueueMessage(2, "Game restarted");
    Debug_AppendConsoleOutput("hello\n");
    Rd r = Ask(Req(1).U32(77).U32(0));
    EXPECT_EQ(r.U32(), kDebugMagic);
    EXPECT_EQ(r.U32(), r.b.size());
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 0u);  // not paused
    EXPECT_EQ(r.U32(), 77u); // the echo
    const uint32_t frames = r.U32();
    r.pos += 4 * frames + 4; // frame rates and the fps count
    r.pos += 4 + 8;          // memory figures
    ASSERT_EQ(r.U16(), 1u);
    EXPECT_EQ(r.U16(), 2u);
    EXPECT_EQ(r.Str(), "Game restarted");
    EXPECT_EQ(r.Str(), "hello\n");
    EXPECT_EQ(r.U32(), 0u); // the profiler has nothing
    EXPECT_EQ(r.pos, r.b.size());
    EXPECT_TRUE(Debug_QueuedMessages().empty());
}

TEST_F(DebugLinkTest, DataStructuresArePaged)
{
    const int32_t list = DS_ListCreate();
    for (int i = 0; i < 120; ++i)
    {
        RValue v{double(i)};
        g_DSLists.Get(list)->Add(&v);
    }
    struct Case
    {
        int32_t start;
        uint32_t count;
        double first;
    };
    for (const Case& c : {Case{-1, 0, 0}, Case{100, 20, 100}, Case{0, 50, 0}, Case{130, 0, 0}})
    {
        Rd r = Ask(Req(13).U32(1).U32(0).U32(uint32_t(list)).U32(uint32_t(c.start)));
        r.pos = 12;
        ASSERT_EQ(r.U32(), 1u);
        r.pos += 12;
        EXPECT_EQ(r.U32(), 120u) << c.start;
        ASSERT_EQ(r.U32(), c.count) << c.start;
        if (c.count)
        {
            EXPECT_EQ(r.U32(), uint32_t(VALUE_REAL));
            EXPECT_EQ(r.F64(), c.first);
        }
    }
    struct GridCase
    {
        int32_t size;
        int32_t start;
        uint32_t columns;
    };
    for (const GridCase& g : {GridCase{10, -1, 10}, GridCase{30, -1, 0}, GridCase{10, 3, 1}})
    {
        const int32_t grid = DS_CreateGrid(g.size, g.size);
        Rd r = Ask(Req(13).U32(1).U32(5).U32(uint32_t(grid)).U32(uint32_t(g.start)));
        r.pos = 12 + 4 + 12;
        EXPECT_EQ(r.U32(), uint32_t(g.size));
        EXPECT_EQ(r.U32(), uint32_t(g.size));
        EXPECT_EQ(r.U32(), g.columns) << g.size << " " << g.start;
    }
    // A priority queue sends each value with its priority as a double,
    // whatever number kind the priority was given as.
    const int32_t queue = g_DSPriorities.Alloc();
    g_DSPriorities.slots[queue] = new CDS_Priority();
    RValue big, small, yes;
    big.v64 = int64_t(1) << 40;
    big.kind = VALUE_INT64;
    small.v32 = -7;
    small.kind = VALUE_INT32;
    yes.val = 1.0;
    yes.kind = VALUE_BOOL;
    const RValue priorities[] = {RValue(2.5), big, small, yes};
    for (const RValue& priority : priorities)
    {
        RValue value{1.0};
        g_DSPriorities.Get(queue)->Add(&value, &priority);
    }
    Rd pq = Ask(Req(13).U32(1).U32(4).U32(uint32_t(queue)).U32(uint32_t(-1)));
    pq.pos = 12 + 4 + 12;
    EXPECT_EQ(pq.U32(), 4u);
    ASSERT_EQ(pq.U32(), 4u);
    std::vector<double> sent;
    for (int i = 0; i < 4; ++i)
    {
        pq.pos += 12; // the value
        sent.push_back(pq.F64());
    }
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<double>{-7.0, 1.0, 2.5, double(int64_t(1) << 40)}));

    // A structure that does not exist.
    Rd missing = Ask(Req(13).U32(1).U32(0).U32(999).U32(0));
    missing.pos = 12 + 4 + 12;
    EXPECT_EQ(missing.U32(), 0xFFFFFFFFu);

    // Setting an element: a position that exists, and one that does not.
    Rd set = Ask(Req(17).U32(0).U32(uint32_t(list)).U32(5).U32(0).U32(0).F64(9.5));
    set.pos = 12;
    EXPECT_EQ(set.U32(), 1u);
    EXPECT_EQ(g_DSLists.Get(list)->GetValue(5)->val, 9.5);
    Rd outside = Ask(Req(17).U32(0).U32(uint32_t(list)).U32(120).U32(0).U32(0).F64(1));
    outside.pos = 12;
    EXPECT_EQ(outside.U32(), 0u);
}

TEST_F(DebugLinkTest, BuffersAnswerOneBlock)
{
    const int32_t index = Buffer_Create(3000, BUFFER_FIXED, 1);
    IBuffer* b = Buffer_Get(index);
    for (int i = 0; i < 3000; ++i)
        b->Data()[i] = uint8_t(i);
    Rd r = Ask(Req(16).U32(2).U32(uint32_t(index)).U32(5).U32(777).U32(0));
    r.pos = 12;
    ASSERT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), uint32_t(index));
    EXPECT_EQ(r.U32(), 3000u);
    EXPECT_EQ(r.U32(), uint32_t(BUFFER_FIXED));
    EXPECT_EQ(r.U32(), 1u);
    r.U32(); // position
    EXPECT_EQ(r.U32(), 2048u);
    ASSERT_EQ(r.U32(), 952u);
    EXPECT_EQ(uint8_t(r.b[r.pos]), uint8_t(2048));
    r.pos += 952;
    EXPECT_EQ(r.U32(), 777u);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.pos, r.b.size());
}

// A debugger that goes away halfway through a request: the game forgets the
// part it had, and the next debugger's requests are read from their start.
TEST_F(DebugLinkTest, ConnectionDroppedMidRequestLeavesNothingBehind)
{
    const std::vector<uint8_t> whole = Req(15).Finish();
    ASSERT_TRUE(SendAll(client, std::vector<uint8_t>(whole.begin(), whole.begin() + 20)));
    for (int i = 0; i < 10; ++i)
        Debug_PollServer();
    ASSERT_NO_FATAL_FAILURE(Attach(false));
    EXPECT_FALSE(g_DebugLink.paused);
    ASSERT_NO_FATAL_FAILURE(Attach(true));
    g_DebugLink.pickedId = 4321;
    Rd r = Ask(Req(15));
    EXPECT_EQ(r.U32(), kDebugMagic);
    EXPECT_EQ(r.U32(), 16u);
    EXPECT_EQ(r.U32(), 15u);
    EXPECT_EQ(r.U32(), 4321u);
    EXPECT_EQ(r.pos, r.b.size());
    g_DebugLink.pickedId = -1;
}

// A peer is a debugger only once it has logged in as the engine's peers do;
// until then nothing it sends is a request, and wrong login words end it.
TEST_F(DebugLinkTest, APeerLogsInBeforeItsRequestsAreTaken)
{
    ASSERT_NO_FATAL_FAILURE(Attach(false));
    ConsoleCapture console;
    const std::vector<uint8_t> status = Req(1).U32(5).U32(0).Finish();
    struct Case
    {
        const char* name;
        std::vector<uint8_t> sent; // the peer's first bytes
        bool loggedIn;
    };
    std::vector<uint8_t> login = NetFraming::BuildReply();
    std::vector<uint8_t> loginThenStatus = login;
    loginThenStatus.insert(loginThenStatus.end(), status.begin(), status.end());
    const Case cases[] = {
        {"nothing yet", {}, false},
        {"a request in place of the login", status, false},
        {"the login and a request", loginThenStatus, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        console.debug.Clear();
        const int peer = Host::Net::ConnectBlocking("127.0.0.1", Debug_ServerPort(), 2000);
        ASSERT_GE(peer, 0);
        if (!c.sent.empty())
        {
            ASSERT_TRUE(SendAll(peer, c.sent));
        }
        std::string got;
        bool closed = false;
        const size_t wanted = c.loggedIn ? 30 : 18;
        TestWait::Until(
            [&]
            {
                if (Host::Net::WaitReadable(peer, 1))
                {
                    uint8_t chunk[4096];
                    const long n = Host::Net::Receive(peer, chunk, sizeof chunk);
                    if (n > 0) got.append(reinterpret_cast<const char*>(chunk), size_t(n));
                    closed = closed || n == 0;
                }
                if (c.loggedIn) return got.size() > wanted && got.size() >= 30 + 8;
                return got.size() > wanted || (got.size() == wanted && (c.sent.empty() || closed));
            },
            Debug_PollServer);
        ASSERT_GE(got.size(), 18u);
        EXPECT_TRUE(NetFraming::GreetingMatches(reinterpret_cast<const uint8_t*>(got.data()), 18));
        EXPECT_EQ(Debug_IsConnected(), c.loggedIn);
        if (c.loggedIn)
        {
            EXPECT_TRUE(NetFraming::AnswerMatches(reinterpret_cast<const uint8_t*>(got.data()) + 18, 12, nullptr));
            Rd reply{got.substr(30)};
            EXPECT_EQ(reply.U32(), kDebugMagic);
            reply.pos = 12;
            EXPECT_EQ(reply.U32(), 0u);
            EXPECT_EQ(reply.U32(), 5u); // the echo
        }
        else
        {
            EXPECT_EQ(got.size(), 18u); // the greeting and no reply
        }
        const bool refused = console.debug.Text().find("ERROR: login failed\n") != std::string::npos;
        EXPECT_EQ(refused, !c.sent.empty() && !c.loggedIn);
        EXPECT_EQ(closed, refused);
        Host::Net::Close(peer);
        TestWait::Until([&] { return !Debug_IsConnected(); }, Debug_PollServer);
        for (int i = 0; i < 20; ++i)
            Debug_PollServer();
    }
    // Only the peer that logged in was a debugger.
    const std::string release = console.release.Text();
    EXPECT_NE(release.find("Debugger connected\n"), std::string::npos);
    EXPECT_EQ(release.find("Debugger connected\n"), release.rfind("Debugger connected\n"));
}

// Whatever the peer names is looked up: unknown ids, stray addresses and
// counts far beyond the request are refused without harm.
TEST_F(DebugLinkTest, BadRequestsAreRefused)
{
    ConsoleCapture console;
    struct Case
    {
        Req request;
        std::vector<uint32_t> expected; // the words after the header
    };
    const Case cases[] = {
        {Req(7).U32(1).U32(123456), {1, 123456, 0}},
        // Counts are held to what the (44-byte) request carries.
        {Req(7).U32(0x7FFFFFFF), {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {Req(13).U32(0xFFFFFFFF), {2, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFF}},
        {Req(16).U32(0x40000000), {3, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF}},
        {Req(8).U32(1).U64(0x1234), {1, 0x1234, 0, 0}},
        {Req(18).U32(1).U32(4242).U32(0), {1, 0xFFFFFFFF}},
        {Req(15), {0xFFFFFFFF}},
    };
    for (const Case& c : cases)
    {
        Rd r = Ask(c.request);
        ASSERT_GE(r.b.size(), 12u);
        r.pos = 12;
        for (uint32_t w : c.expected)
            EXPECT_EQ(r.U32(), w) << c.request.bytes[12];
        EXPECT_EQ(r.pos, r.b.size());
    }
    // A breakpoint at an address that is no instruction of any code is not set.
    Deliver(Req(9).U32(1).U64(0x1000).U32(1).U32(0));
    EXPECT_EQ(Debug_UsedBreakpointCount(), 0);
    Deliver(Req(5));
    EXPECT_NE(console.release.Text().find("ProcessDebugPacket called with unknown command 5\n"), std::string::npos);
}

TEST_F(DebugLinkTest, BatchAnswersEachSubCommand)
{
    ConsoleCapture console;
    Rd r = Ask(Req(19).U32(2).U32(15).U32(2));
    r.pos = 8;
    EXPECT_EQ(r.U32(), 19u);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 15u);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.pos, r.b.size());
    EXPECT_NE(console.debug.Text().find("Debug_ReadCommand: unknown command 2\n"), std::string::npos);

    Rd data = Ask(Req(2));
    data.pos = 8;
    EXPECT_EQ(data.U32(), 2u);
    EXPECT_EQ(data.U32(), 0x5645525Fu);
    EXPECT_EQ(data.U32(), 17u);
    EXPECT_EQ(data.U32(), 0u);
    EXPECT_EQ(data.U32(), 0x434F4445u);
    // Without timelines the packet ends with the timeline tag and a zero count.
    data.pos = data.b.size() - 8;
    EXPECT_EQ(data.U32(), 0x544D4C4Eu);
    EXPECT_EQ(data.U32(), 0u);
}

// The debugger sets a breakpoint in byte code; the run stops there, the
// debugger looks at the paused state and resumes; the run ends as it would.
TEST_F(DebugLinkTest, BreakpointPausesAndResumes)
{
    AssembledCode code(ByteCodeAssembler().PushI(20).PushI(22).Bin(ADD, I, I).Conv(I, V).Finish(), "gml_Break");
    const uint32_t* words = code.code->m_code->m_pBuffer;
    const uint64_t address = uint64_t(uintptr_t(words + 2)); // the add
    const uint32_t original = words[2];
    Deliver(Req(9).U32(1).U64(address).U32(1).U32(0));
    ASSERT_EQ(Debug_UsedBreakpointCount(), 1);
    EXPECT_EQ(words[2], kDebugBreakWord);
    // The same address twice is one breakpoint; the middle of a word is no instruction.
    Deliver(Req(9).U32(2).U64(address).U32(1).U32(0).U64(address + 2).U32(1).U32(0));
    EXPECT_EQ(Debug_UsedBreakpointCount(), 1);

    std::atomic<bool> sawPause{false};
    uint64_t pausedAt = 0;
    uint32_t pausedOffset = 0;
    std::thread debugger(
        [&]()
        {
            for (int i = 0; i < 200 && !sawPause; ++i)
            {
                SendAll(client, Req(1).U32(1).U32(0).Finish());
                Rd status{ReadReply(client, false)};
                status.pos = 12;
                if (status.U32() == 1) sawPause = true;
            }
            SendAll(client, Req(11).U32(0).Finish());
            Rd state{ReadReply(client, false)};
            state.pos = 12;
            if (state.U32() == 1)
            {
                state.pos += 12; // memory figures
                pausedAt = state.U64();
                pausedOffset = state.U32();
            }
            // A breakpoint list sent while paused here writes the break word
            // back; the instruction still runs when the game resumes.
            SendAll(client, Req(9).U32(1).U64(address).U32(1).U32(0).Finish());
            SendAll(client, Req(4).Finish());
        });
    RValue result;
    Code_Execute(nullptr, nullptr, code.code, result, 0);
    debugger.join();
    EXPECT_TRUE(sawPause);
    EXPECT_EQ(pausedAt, uint64_t(uintptr_t(words)));
    EXPECT_EQ(pausedOffset, 8u);
    EXPECT_EQ(result.val, 42.0);
    EXPECT_FALSE(g_DebugLink.paused);
    EXPECT_EQ(words[2], kDebugBreakWord); // set again for the next run

    Deliver(Req(9).U32(1).U64(address).U32(0).U32(0));
    EXPECT_EQ(Debug_UsedBreakpointCount(), 0);
    EXPECT_EQ(words[2], original);
}

// Reads one value as the debugger's encoding writes it: its kind, and its
// payload as text for the kinds the checks below meet.
std::string ReadValue(Rd& rd)
{
    const uint32_t kind = rd.U32() & 0x0FFFFFFF;
    switch (kind)
    {
    case 0:
    case 13:
        return "real " + std::to_string(int(rd.F64()));
    case 1:
        return "string " + rd.Str();
    case 2:
    case 3:
    case 10:
    case 15:
        rd.U64();
        return "kind " + std::to_string(kind);
    case 6:
        rd.U64();
        rd.U32();
        return "object";
    case 7:
        return "int32 " + std::to_string(int32_t(rd.U32()));
    default:
        return "kind " + std::to_string(kind);
    }
}

// Self or other: an instance id, or 0xFFFFFFFF and the value.
void SkipSelfOther(Rd& rd)
{
    if (rd.U32() == 0xFFFFFFFFu) ReadValue(rd);
}

// A locals list: its count, then slot and value per entry.
void SkipLocals(Rd& rd)
{
    for (uint32_t n = rd.U32(); n > 0; --n)
    {
        rd.U32();
        ReadValue(rd);
    }
}

// The engine's device replaced by a recording one, for surfaces.
struct RecordingDevice : RecordingDeviceTest
{
    void TestBody() override {}
    using RecordingDeviceTest::SetUp;
    using RecordingDeviceTest::TearDown;
};

// Paused in a called script, the game state lists every surface with its
// texture, and its call stack carries the paused function's value stack and
// the arguments of each caller.
TEST_F(DebugLinkTest, PausedStateListsSurfacesTheValueStackAndCallersArguments)
{
    RecordingDevice device;
    device.SetUp();
    const int32_t first = Surface_Create(8, 8, -1, 6);
    const int32_t second = Surface_Create(4, 4, -1, 6);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    // script 0(a): 20 + 22 (paused at the add); script 1(a): script0(7);
    // the run: script1(5).
    VMTest_EnsureGlobal();
    AssembledScripts scripts;
    scripts.Load({{ByteCodeAssembler().PushI(20).PushI(22).Bin(ADD, I, I).Conv(I, V).Ret(V).Finish(), 1},
                  {ByteCodeAssembler().PushI(7).Conv(I, V).Call(100000, 1).Ret(V).Finish(), 1}});
    AssembledCode run(ByteCodeAssembler().PushI(5).Conv(I, V).Call(100001, 1).Ret(V).Finish(), "gml_Run");
    const uint32_t* calleeWords = Script_Get(0)->m_code->m_code->m_pBuffer;
    const uint64_t address = uint64_t(uintptr_t(calleeWords + 2));
    Deliver(Req(9).U32(1).U64(address).U32(1).U32(0));
    ASSERT_EQ(Debug_UsedBreakpointCount(), 1);

    std::vector<std::string> stackValues, callerArgs[2];
    uint64_t callerCode[2] = {0, 0};
    uint32_t frames = 0, pages = 0;
    std::vector<std::pair<int32_t, int32_t>> surfaces;
    std::atomic<bool> sawPause{false};
    std::thread debugger(
        [&]()
        {
            for (int i = 0; i < 200 && !sawPause; ++i)
            {
                SendAll(client, Req(1).U32(1).U32(0).Finish());
                Rd status{ReadReply(client, false)};
                status.pos = 12;
                if (status.U32() == 1) sawPause = true;
            }
            SendAll(client, Req(11).U32(4 | 64).Finish());
            Rd state{ReadReply(client, false)};
            state.pos = 12;
            if (state.U32() == 1)
            {
                state.pos += 12; // memory figures
                state.U64();
                state.U32();
                SkipSelfOther(state);
                SkipSelfOther(state);
                state.U32(); // no locals asked for
                state.U32(); // no instance record
                for (uint32_t n = state.U32(); n > 0 && n < 100; --n)
                    stackValues.push_back(ReadValue(state));
                frames = state.U32();
                for (uint32_t f = 0; f < frames && f < 2; ++f)
                {
                    callerCode[f] = state.U64();
                    state.U32();
                    SkipSelfOther(state);
                    SkipSelfOther(state);
                    for (uint32_t n = state.U32(); n > 0 && n < 100; --n)
                        callerArgs[f].push_back(ReadValue(state));
                    SkipLocals(state);
                }
                state.U32(); // globals
                state.Str(); // console capture
                state.pos += 24; // data-structure counts
                state.U32();     // instances
                state.U32();     // render states
                pages = state.U32();
                const uint32_t m = state.U32();
                state.pos += 4 * size_t(pages);
                for (uint32_t k = 0; k < m && k < 100; ++k)
                {
                    const int32_t id = int32_t(state.U32());
                    surfaces.emplace_back(id, int32_t(state.U32()));
                }
            }
            SendAll(client, Req(4).Finish());
        });
    RValue result;
    Code_Execute(nullptr, nullptr, run.code, result, 0);
    debugger.join();
    EXPECT_TRUE(sawPause);
    EXPECT_EQ(result.val, 42.0);

    EXPECT_EQ(stackValues, (std::vector<std::string>{"int32 22", "int32 20"}));
    ASSERT_EQ(frames, 2u);
    EXPECT_EQ(callerCode[0], uint64_t(uintptr_t(Script_Get(1)->m_code->m_code->m_pBuffer)));
    EXPECT_EQ(callerArgs[0], (std::vector<std::string>{"real 5"}));
    EXPECT_EQ(callerCode[1], uint64_t(uintptr_t(run.code->m_code->m_pBuffer)));
    EXPECT_EQ(callerArgs[1], (std::vector<std::string>{}));
    EXPECT_EQ(surfaces, (std::vector<std::pair<int32_t, int32_t>>{{first, Surface_GetTexture(first)},
                                                                  {second, Surface_GetTexture(second)}}));

    Deliver(Req(9).U32(1).U64(address).U32(0).U32(0));
    Surface_FreeAll();
    device.TearDown();
}

// Code that ran before the debugger attached was prepared with fused groups
// (several instructions in one handler); after the attach a breakpoint on any
// instruction of it stops there.
TEST_F(DebugLinkTest, BreakpointsStopInsideCodePreparedBeforeTheAttach)
{
    // local0 = 5; local0 = local0 * 2 + 1; return local0
    ByteCodeAssembler a;
    a.PushI(5).Conv(I, V).Pop(V, V, -7, VarRef(0));
    a.PushLocal(0).PushI(2).Bin(MUL, I, V).PushI(1).Bin(ADD, I, V).Pop(V, V, -7, VarRef(0));
    a.PushLocal(0).Ret(V);
    AssembledCode code(a.Finish(), "gml_Fused", 0, 1);
    const uint32_t* words = code.code->m_code->m_pBuffer;

    // Detached, the code runs once and is prepared.
    ASSERT_NO_FATAL_FAILURE(Attach(false));
    RValue result;
    Code_Execute(nullptr, nullptr, code.code, result, 0);
    EXPECT_EQ(result.val, 11.0);
    const VMBuffer* buffer = code.code->m_code;
    ASSERT_NE(buffer->m_prepared, nullptr);
    const auto* ops = static_cast<const VMOp*>(buffer->m_prepared);
    std::vector<uint32_t> offsets;
    bool fused = false;
    for (const VMOp* op = ops; op->offset < buffer->m_size; ++op)
    {
        offsets.push_back(uint32_t(op->offset));
        fused = fused || op->handler != OpcodeHandlerTable[(op->word >> 24) & 0x1F];
    }
    ASSERT_TRUE(fused) << "the code should hold a fused group";

    ASSERT_NO_FATAL_FAILURE(Attach(true));
    for (const uint32_t offset : offsets)
    {
        SCOPED_TRACE(offset);
        const uint64_t address = uint64_t(uintptr_t(words + offset / 4));
        Deliver(Req(9).U32(1).U64(address).U32(1).U32(0));
        uint32_t pausedOffset = 0xFFFFFFFF;
        std::thread debugger(
            [&]()
            {
                for (int i = 0; i < 200; ++i)
                {
                    SendAll(client, Req(11).U32(0).Finish());
                    Rd state{ReadReply(client, false)};
                    state.pos = 12;
                    if (state.U32() == 1)
                    {
                        state.pos += 12 + 8; // memory figures, code address
                        pausedOffset = state.U32();
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                // Cleared while paused, so it is not written back; then on.
                SendAll(client, Req(9).U32(1).U64(address).U32(0).U32(0).Finish());
                SendAll(client, Req(4).Finish());
            });
        RValue again;
        Code_Execute(nullptr, nullptr, code.code, again, 0);
        debugger.join();
        EXPECT_EQ(pausedOffset, offset);
        EXPECT_EQ(again.val, 11.0);
        Deliver(Req(9).U32(1).U64(address).U32(0).U32(0));
    }
}

TEST_F(DebugLinkTest, TableKeeps255AndDisconnectClearsIt)
{
    std::vector<uint32_t> body;
    for (int i = 0; i < 300; ++i)
        body.push_back(0x84000000u | 1); // push.i 1
    AssembledCode code(body, "gml_Many");
    const uint32_t* words = code.code->m_code->m_pBuffer;
    for (int i = 0; i < 256; ++i)
        Debug_AddBreakpoint(uint64_t(uintptr_t(words + i)), 0, nullptr);
    EXPECT_EQ(Debug_UsedBreakpointCount(), kDebugBreakpointCount);
    Debug_ApplyBreakpointWords();
    EXPECT_EQ(words[254], kDebugBreakWord);
    EXPECT_EQ(words[255], 0x84000001u);
    // Code that is freed takes its breakpoints with it; nothing is written into freed words.
    {
        AssembledCode gone(ByteCodeAssembler().PushI(1).Conv(I, V).Finish(), "gml_Gone");
        Debug_ClearBreakpoint(uint64_t(uintptr_t(words)));
        Debug_AddBreakpoint(uint64_t(uintptr_t(gone.code->m_code->m_pBuffer)), 0, nullptr);
        Debug_ApplyBreakpointWords();
        EXPECT_EQ(gone.code->m_code->m_pBuffer[0], kDebugBreakWord);
    }
    EXPECT_EQ(Debug_UsedBreakpointCount(), kDebugBreakpointCount - 1);
    // The debugger goes away: the table empties and the code is as it was.
    Host::Net::Close(client);
    client = -1;
    TestWait::Until([] { return !Debug_IsConnected(); }, Debug_PollServer);
    EXPECT_FALSE(Debug_IsConnected());
    EXPECT_EQ(Debug_UsedBreakpointCount(), 0);
    EXPECT_EQ(words[0], 0x84000001u);
}

// An expression as the debugger sends it: name, code, no variable or
// function fix-ups, the string table and the debugger-string pushes.
Req& Expression(Req& r, const std::vector<uint32_t>& words, const std::vector<std::string>& strings = {},
                const std::vector<uint32_t>& pushes = {})
{
    r.U32(5).Raw("watch", 5).U32(uint32_t(words.size() * 4)).Raw(words.data(), words.size() * 4).U32(0).U32(0);
    r.U32(uint32_t(strings.size()));
    for (const std::string& t : strings)
        r.U32(uint32_t(t.size())).Raw(t.data(), t.size());
    r.U32(uint32_t(pushes.size()));
    for (uint32_t o : pushes)
        r.U32(o);
    return r;
}

std::vector<uint8_t> ExpressionBytes(const std::vector<uint32_t>& words)
{
    Req r(0);
    Expression(r, words);
    return std::vector<uint8_t>(r.bytes.begin() + 16, r.bytes.end());
}

// A quiet run (a watch, a getter the debugger reads) fails on a silenced
// raise even when a code run it starts afterwards clears the raise flag.
TEST_F(DebugLinkTest, AQuietRunFailsOnARaiseThatACodeRunFollows)
{
    AssembledCode nested(ByteCodeAssembler().PushI(1).Conv(I, V).Finish(), "gml_Nested");
    RValue result;
    EXPECT_FALSE(Debug_RunQuietly([&] {
        Error_Raise("a bad argument");
        Code_Execute(nullptr, nullptr, nested.code, result, 0);
    }));
    EXPECT_TRUE(Debug_RunQuietly([&] { Code_Execute(nullptr, nullptr, nested.code, result, 0); }));
    EXPECT_FALSE(g_ErrorRaised);
}

TEST_F(DebugLinkTest, WatchesEvaluateExpressions)
{
    Req request(10);
    request.U32(3);
    Expression(request.U32(11), ByteCodeAssembler().PushI(5).PushI(6).Bin(MUL, I, I).Conv(I, V).Finish());
    std::vector<uint32_t> push = ByteCodeAssembler().Word(0).Word(0).Conv(S, V).Finish();
    Expression(request.U32(12), push, {"hi"}, {4}); // the fix-up makes word 0 the push
    Expression(request.U32(13), {0xFFFF1234u}); // an instruction that does not exist
    Rd r = Ask(request);
    r.pos = 12;
    ASSERT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U32(), 11u);
    EXPECT_EQ(r.U32(), uint32_t(VALUE_REAL));
    EXPECT_EQ(r.F64(), 30.0);
    EXPECT_EQ(r.U32(), 12u);
    EXPECT_EQ(r.U32(), uint32_t(VALUE_STRING));
    EXPECT_EQ(r.Str(), "hi");
    EXPECT_EQ(r.U32(), 13u);
    EXPECT_EQ(r.U32(), uint32_t(VALUE_STRING));
    EXPECT_EQ(r.Str(), "Unable to evaluate");
    EXPECT_EQ(r.pos, r.b.size());
    // Outside any script the debugger's own instance is self, and the
    // collector keeps it alive as one of the dummy instances.
    ASSERT_NE(Debug_PeekInstance(), nullptr);
    EXPECT_EQ(Run_GetDummyInstance(2), Debug_PeekInstance());
    Debug_FreeInstance();
    EXPECT_EQ(Run_GetDummyInstance(2), nullptr);
}

// A condition that evaluates to 0 lets the run go on without the debugger;
// one that fails stops it until the debugger resumes.
TEST_F(DebugLinkTest, ConditionalBreakpoints)
{
    AssembledCode code(ByteCodeAssembler().PushI(20).PushI(22).Bin(ADD, I, I).Conv(I, V).Finish(), "gml_Cond");
    const uint32_t* words = code.code->m_code->m_pBuffer;
    const uint64_t address = uint64_t(uintptr_t(words + 1));
    const std::vector<uint8_t> zero = ExpressionBytes(ByteCodeAssembler().PushI(0).Conv(I, V).Finish());
    Deliver(Req(9).U32(1).U64(address).U32(1).U32(uint32_t(zero.size())).Raw(zero.data(), zero.size()));
    ASSERT_EQ(Debug_UsedBreakpointCount(), 1);
    RValue result;
    Code_Execute(nullptr, nullptr, code.code, result, 0);
    EXPECT_EQ(result.val, 42.0);
    EXPECT_FALSE(g_DebugLink.paused);

    const std::vector<uint8_t> failing = ExpressionBytes({0xFFFF1234u});
    Deliver(Req(9).U32(2).U64(address).U32(0).U32(0).U64(address).U32(1).U32(uint32_t(failing.size()))
                .Raw(failing.data(), failing.size()));
    ASSERT_EQ(Debug_UsedBreakpointCount(), 1);
    std::atomic<bool> sawPause{false};
    std::thread debugger(
        [&]()
        {
            for (int i = 0; i < 200 && !sawPause; ++i)
            {
                SendAll(client, Req(1).U32(1).U32(0).Finish());
                Rd status{ReadReply(client, false)};
                status.pos = 12;
                if (status.U32() == 1) sawPause = true;
            }
            SendAll(client, Req(4).Finish());
        });
    RValue again;
    Code_Execute(nullptr, nullptr, code.code, again, 0);
    debugger.join();
    EXPECT_TRUE(sawPause);
    EXPECT_EQ(again.val, 42.0);
}

// Stepping into stops at the next instruction of another source line.
TEST_F(DebugLinkTest, StepStopsOnTheNextLine)
{
    AssembledCode code(ByteCodeAssembler().PushI(20).PushI(22).Bin(ADD, I, I).Conv(I, V).Finish(), "gml_Step");
    static const char kSource[] = "a = 20;\nb = 22;\nc = a + b;\nreturn c;\n";
    const uint32_t lines[] = {0, 0, 4, 8, 8, 16, 12, 27};
    VMBuffer lineBuffer;
    lineBuffer.m_pBuffer = lines;
    lineBuffer.m_size = sizeof lines;
    code.code->m_lines = &lineBuffer;
    code.code->m_source2 = kSource;
    const uint32_t* words = code.code->m_code->m_pBuffer;
    Deliver(Req(9).U32(1).U64(uint64_t(uintptr_t(words))).U32(1).U32(0));

    std::vector<uint32_t> offsets;
    std::thread debugger(
        [&]()
        {
            // Pause at the breakpoint, step into twice, then resume.
            for (uint32_t command : {6u, 6u, 4u})
            {
                for (int i = 0; i < 200; ++i)
                {
                    SendAll(client, Req(11).U32(0).Finish());
                    Rd state{ReadReply(client, false)};
                    state.pos = 12;
                    if (state.U32() != 1) continue;
                    state.pos += 12 + 8;
                    offsets.push_back(state.U32());
                    break;
                }
                SendAll(client, Req(command).U32(0).Finish());
            }
        });
    RValue result;
    Code_Execute(nullptr, nullptr, code.code, result, 0);
    debugger.join();
    code.code->m_lines = nullptr;
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 4, 8}));
    EXPECT_EQ(result.val, 42.0);
    EXPECT_EQ(g_DebugLink.stepKind, -1);
}

// A restart takes the break words out until the new game has started; a file
// of an older version sends breakpoints without condition bytes.
TEST_F(DebugLinkTest, RestartSuspendsAndOlderListsCarryNoConditions)
{
    g_Header.major = 1;
    AssembledCode code(ByteCodeAssembler().PushI(1).PushI(2).Bin(ADD, I, I).Conv(I, V).Finish(), "gml_Restart");
    const uint32_t* words = code.code->m_code->m_pBuffer;
    Deliver(Req(9).U32(2).U64(uint64_t(uintptr_t(words))).U32(1).U64(uint64_t(uintptr_t(words + 1))).U32(1));
    ASSERT_EQ(Debug_UsedBreakpointCount(), 2);
    EXPECT_EQ(words[1], kDebugBreakWord);
    const int32_t pending = PendingRoom;
    Deliver(Req(14));
    EXPECT_EQ(PendingRoom, PENDING_ROOM_RESTART);
    PendingRoom = pending;
    EXPECT_TRUE(g_DebugLink.suspended);
    EXPECT_NE(words[0], kDebugBreakWord);
    Deliver(Req(1).U32(0).U32(0)); // the service while suspended writes nothing
    EXPECT_NE(words[1], kDebugBreakWord);
    Debug_RefreshBreakpoints(); // the new game has started
    EXPECT_FALSE(g_DebugLink.suspended);
    EXPECT_EQ(words[0], kDebugBreakWord);
    EXPECT_EQ(words[1], kDebugBreakWord);
}
// An instance named by id is described; its address names it as an object
// only because the collector knows it.
TEST_F(DebugLinkTest, InstancesAndTheirMembers)
{
    const bool newByteCode = g_Header.newByteCode;
    g_Header.newByteCode = true; // names from the slot map
    auto* inst = new CInstance(12.5f, -3, 100123, 0, false);
    GC_AddToRootContainer(inst);
    Instance_MapAdd(inst);
    RValue hp{42.0};
    *inst->FindOrAddSlotInMap(Variable_GetSlot("dbg_hp")) = hp;
    Rd r = Ask(Req(7).U32(1).U32(100123));
    r.pos = 12;
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 100123u);
    ASSERT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 100123u);
    EXPECT_EQ(r.U32(), 0u);
    float x, y;
    std::memcpy(&x, r.b.data() + r.pos, 4);
    std::memcpy(&y, r.b.data() + r.pos + 4, 4);
    EXPECT_EQ(x, 12.5f);
    EXPECT_EQ(y, -3.0f);
    // The record ends with the instance's variables: one, by name.
    Rd tail{r.b.substr(r.b.size() - 31)};
    EXPECT_EQ(tail.U32(), 1u);
    EXPECT_EQ(tail.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(tail.Str(), "dbg_hp");
    EXPECT_EQ(tail.U32(), uint32_t(VALUE_REAL));
    EXPECT_EQ(tail.F64(), 42.0);

    Rd members = Ask(Req(8).U32(1).U64(uint64_t(uintptr_t(inst))));
    members.pos = 12;
    EXPECT_EQ(members.U32(), 1u);
    EXPECT_EQ(members.U64(), uint64_t(uintptr_t(inst)));
    ASSERT_EQ(members.U32(), 1u);
    EXPECT_GE(members.U32(), 1u);

    // Arrays likewise: every element of one the collector holds, nothing for a stray address.
    RValue array;
    RValue_SetArray(&array, Array_Create());
    GC_AddToRootContainer(reinterpret_cast<KXObjectBase*>(array.pArray->m_pHolder));
    RValueArray_Resize(array.pArray, 3);
    RValueArray_Item(array.pArray, 2)->val = 7;
    Rd arrays = Ask(Req(12).U32(2).U64(uint64_t(uintptr_t(array.pArray))).U32(0).U64(0x5000).U32(0));
    arrays.pos = 12;
    EXPECT_EQ(arrays.U32(), 2u);
    EXPECT_EQ(arrays.U64(), uint64_t(uintptr_t(array.pArray)));
    EXPECT_EQ(arrays.U32(), 3u);
    EXPECT_EQ(arrays.U32(), 0u);
    EXPECT_EQ(arrays.U32(), 3u);
    arrays.pos += 2 * 12; // two elements of real 0
    EXPECT_EQ(arrays.U32(), uint32_t(VALUE_REAL));
    EXPECT_EQ(arrays.F64(), 7.0);
    EXPECT_EQ(arrays.U64(), 0x5000u);
    EXPECT_EQ(arrays.U32(), 0u);
    // Both go back to the collector.
    GC_RemoveFromRootContainer(reinterpret_cast<KXObjectBase*>(array.pArray->m_pHolder));
    GC_RemoveFromRootContainer(inst);
    Instance_MapRemove(inst);
    g_Header.newByteCode = newByteCode;
}
// The game data's script section: a script without code (every script of a
// compiled game) is 0xFFFFFFFF and its name, so the debugger reads the list
// through to the built-in function section that follows.
TEST_F(DebugLinkTest, GameDataListsScriptsWithoutCode)
{
    // An SCPT chunk: two records {name offset, code index} and their names.
    std::vector<uint8_t> chunk;
    auto u32 = [&](uint32_t v)
    {
        const size_t at = chunk.size();
        chunk.resize(at + 4);
        DataReader::StoreU32(chunk.data() + at, v);
        return at;
    };
    u32(2);
    const size_t slots = u32(0);
    u32(0);
    std::vector<size_t> names;
    for (int i = 0; i < 2; ++i)
    {
        DataReader::StoreU32(chunk.data() + slots + 4 * size_t(i), uint32_t(chunk.size()));
        names.push_back(u32(0));
        u32(0xFFFFFFFFu);
    }
    for (int i = 0; i < 2; ++i)
    {
        DataReader::StoreU32(chunk.data() + names[size_t(i)], uint32_t(chunk.size()));
        const std::string name = i == 0 ? "scr_first" : "scr_second";
        chunk.insert(chunk.end(), name.begin(), name.end());
        chunk.push_back(0);
    }
    DataReader reader(chunk.data(), chunk.size());
    ASSERT_TRUE(Script_LoadChunkFrom(reader));

    const std::vector<uint8_t> request = Req(2).Finish();
    Rd r{Debug_BuildReply(request.data(), request.size())};
    const uint32_t tag = 0x53435254u;
    const size_t at = r.b.find(std::string(reinterpret_cast<const char*>(&tag), 4));
    ASSERT_NE(at, std::string::npos);
    r.pos = at + 4;
    ASSERT_EQ(r.U32(), 2u);
    std::vector<std::string> listed;
    for (int i = 0; i < 2; ++i)
    {
        const uint32_t code = r.U32();
        if (code != 0xFFFFFFFFu) r.pos += 16; // code address and end
        listed.push_back(r.Str());
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"scr_first", "scr_second"}));
    EXPECT_EQ(r.U32(), 0x46554E43u);
    Script_Free();
}

// A struct's members as command 8 sends them: each value kind with its own
// payload, a nested struct and a method as address and kind, and a property
// with a getter read through the getter (a getter that raises gives
// undefined, and the request is still answered).
TEST_F(DebugLinkTest, StructMembersCarryEveryValueKindAndReadAccessors)
{
    const bool newByteCode = g_Header.newByteCode;
    g_Header.newByteCode = true; // names from the slot map
    if (int32_t id; !Function_Find("@@NewProperty@@", &id)) JS_RegisterInternalFunctions();
    RValue made;
    JS_ObjectConstructor(made, nullptr, nullptr, 0, nullptr);
    KXObjectBase* s = made.pObj;
    GC_AddToRootContainer(s);
    auto getter = [](RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue(42.0); };
    auto raiser = [](RValue&, CInstance*, CInstance*, int, RValue*) { Error_Raise("getter failed"); };
    // A getter that adds members to the struct being listed.
    auto grower = [](RValue& result, CInstance* self, CInstance*, int, RValue*)
    {
        auto* object = reinterpret_cast<KXObjectBase*>(self);
        for (int i = 0; i < 64; ++i)
            object->SetMemberReal(("dbg_grown" + std::to_string(i)).c_str(), i, 0);
        result = RValue(7.0);
    };
    // Each object made is stored in the rooted struct before the next is made.
    auto addProperty = [&](const char* name, TRoutine get)
    {
        RValue method;
        method.kind = VALUE_OBJECT;
        method.pObj = JS_CreateFunctionObject(get, 0, false);
        GC_AddToRootContainer(method.pObj);
        RValue args[2] = {RValue(), method}; // setter, getter
        int32_t id = -1;
        EXPECT_TRUE(Function_Find("@@NewProperty@@", &id));
        RValue out;
        Function_CallByIndex(id, out, nullptr, nullptr, 2, args);
        s->SetMemberRValue(name, &out, 0);
        GC_RemoveFromRootContainer(method.pObj);
        method.kind = VALUE_UNDEFINED;
    };
    RValue nan{std::nan("")};
    s->SetMemberRValue("dbg_nan", &nan, 0);
    s->SetMemberInt64("dbg_big", int64_t(1) << 40, 0);
    s->SetMemberString("dbg_text", "hi", 0);
    RValue inner;
    JS_ObjectConstructor(inner, nullptr, nullptr, 0, nullptr);
    s->SetMemberRValue("dbg_inner", &inner, 0);
    RValue method;
    method.kind = VALUE_OBJECT;
    method.pObj = JS_CreateFunctionObject(getter, 0, false);
    s->SetMemberRValue("dbg_method", &method, 0);
    addProperty("dbg_prop", getter);
    addProperty("dbg_badprop", raiser);
    addProperty("dbg_grow", grower);

    Rd r = Ask(Req(8).U32(1).U64(uint64_t(uintptr_t(s))));
    r.pos = 12;
    ASSERT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U64(), uint64_t(uintptr_t(s)));
    ASSERT_EQ(r.U32(), 1u);
    const uint32_t n = r.U32();
    struct Member
    {
        uint32_t kind = 0;
        double number = 0;
        uint64_t word = 0;
        int32_t objectKind = -1;
        std::string text;
    };
    std::map<std::string, Member> got;
    for (uint32_t i = 0; i < n && r.pos < r.b.size(); ++i)
    {
        const std::string name = r.Str();
        Member m;
        m.kind = r.U32();
        switch (m.kind & 0x0FFFFFFF)
        {
        case VALUE_REAL:
        case VALUE_BOOL: m.number = r.F64(); break;
        case VALUE_STRING: m.text = r.Str(); break;
        case VALUE_INT64: m.word = r.U64(); break;
        case VALUE_OBJECT:
            m.word = r.U64();
            m.objectKind = int32_t(r.U32());
            break;
        default: break;
        }
        got[name] = m;
    }
    EXPECT_EQ(r.pos, r.b.size());
    EXPECT_EQ(got["dbg_nan"].kind, uint32_t(VALUE_REAL));
    EXPECT_TRUE(std::isnan(got["dbg_nan"].number));
    EXPECT_EQ(got["dbg_big"].kind, uint32_t(VALUE_INT64));
    EXPECT_EQ(got["dbg_big"].word, uint64_t(1) << 40);
    EXPECT_EQ(got["dbg_text"].text, "hi");
    EXPECT_EQ(got["dbg_inner"].word, uint64_t(uintptr_t(inner.pObj)));
    EXPECT_EQ(got["dbg_inner"].objectKind, int32_t(OBJECT_KIND_PLAIN));
    EXPECT_EQ(got["dbg_method"].objectKind, int32_t(OBJECT_KIND_SCRIPTREF));
    EXPECT_EQ(got["dbg_prop"].kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(got["dbg_prop"].number, 42.0);
    EXPECT_EQ(got["dbg_badprop"].kind & 0x0FFFFFFF, uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(got["dbg_grow"].number, 7.0);
    EXPECT_EQ(got.count("dbg_grown0"), 0u); // listed as they were when asked for
    GC_RemoveFromRootContainer(s);
    g_Header.newByteCode = newByteCode;
}

// While a modal dialog holds the main thread, the debugger thread answers.
TEST_F(DebugLinkTest, DebuggerThreadServesDuringModalWaits)
{
    {
        DebuggerThreadScope modal;
        EXPECT_TRUE(g_Profiler.paused);
        ASSERT_TRUE(SendAll(client, Req(15).Finish()));
        Rd r{ReadReply(client, false)};
        r.pos = 8;
        EXPECT_EQ(r.U32(), 15u);
        EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    }
    EXPECT_FALSE(g_Profiler.paused);
}

// show_message and show_question tell a connected debugger why the game
// stopped answering, and its requests are answered while they wait.
TEST_F(DebugLinkTest, ModalDialogsKeepTheDebuggerServed)
{
    struct AskingDialogs : ScriptedDialogProvider
    {
        int ShowMessageBox(const HostMessageBox& box) override
        {
            // Nothing on this thread serves the link while the box is up.
            SendAll(client, Req(15).Finish());
            Rd r{ReadReply(client, false)};
            r.pos = 8;
            served = served && r.U32() == 15u;
            return ScriptedDialogProvider::ShowMessageBox(box);
        }
        int client = -1;
        bool served = true;
    } dialogs;
    dialogs.client = client;
    const GameHeader saved = g_Header;
    g_Header.newGeneration = true;
    g_Header.debugOff = 0;
    Host_SetDialogProvider(&dialogs);
    const std::function<void()> shows[] = {
        [] { InputQuery_ShowMessage("Game", "hello"); },
        [] { InputQuery_ShowQuestion("Game", "sure?"); },
    };
    for (const auto& show : shows)
    {
        Debug_ClearMessages();
        dialogs.answers = {1066};
        show();
        const std::vector<DebugMessage>& queued = Debug_QueuedMessages();
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].kind, 1);
        EXPECT_EQ(queued[0].text, "Show modal dialog");
    }
    Host_SetDialogProvider(nullptr);
    g_Header = saved;
    EXPECT_EQ(dialogs.shown.size(), 2u);
    EXPECT_TRUE(dialogs.served);
}

// The link exists only when asked for on the command line.
TEST(DebugLinkOff, NoListenerWithoutDebugOption)
{
    Runner_ParseCommandLine("prog");
    EXPECT_FALSE(g_RunnerOptions.debuggerLink);
    Debug_InitRemoteInterface();
    EXPECT_FALSE(Debug_HasServer());
    Runner_ParseCommandLine("prog -debug");
    EXPECT_TRUE(g_RunnerOptions.debuggerLink);
    Runner_ParseCommandLine("prog");
}
// With a debugger attached, an error report goes to it and the game waits
// there instead of opening the dialog.
TEST_F(DebugLinkTest, ErrorReportIsHandedToTheDebugger)
{
    std::string state;
    std::thread debugger(
        [&]()
        {
            for (int i = 0; i < 200; ++i)
            {
                SendAll(client, Req(11).U32(0).Finish());
                Rd r{ReadReply(client, false)};
                r.pos = 12;
                if (r.U32() != 1) continue;
                state = r.b;
                break;
            }
            SendAll(client, Req(4).Finish());
        });
    EXPECT_FALSE(Error_ShowDialog("ERROR in action number 1\nboom", false));
    debugger.join();
    // The paused game state ends with the report's text.
    const size_t at = state.find("boom");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(state.size(), at + 5); // "boom" and its terminating zero close the reply
    EXPECT_FALSE(g_DebugLink.paused);
}

// A poll takes what was waiting when it began: requests the debugger sends
// meanwhile (here, while the one before is handled) wait for the next poll.
TEST_F(DebugLinkTest, PollStopsAtWhatWasWaiting)
{
    struct Sink final : tagIConsole
    {
        std::function<void()> handled;
        void Output(const char* format, ...) override
        {
            if (std::strstr(format, "unknown command")) handled();
        }
    } sink;
    const std::vector<uint8_t> request = Req(5).Finish();
    int handled = 0, sent = 0;
    auto send = [&]()
    {
        ASSERT_TRUE(SendAll(client, request));
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // on the game's side by now
    };
    sink.handled = [&]()
    {
        ++handled;
        if (sent < 4) send();
    };
    tagIConsole* release = std::exchange(g_pReleaseConsole, &sink);
    send();
    for (int poll = 1; poll <= 4; ++poll)
    {
        Debug_PollServer();
        EXPECT_EQ(handled, poll);
    }
    Debug_PollServer();
    EXPECT_EQ(handled, 4);
    EXPECT_TRUE(Debug_IsConnected());
    g_pReleaseConsole = release;
}
} // namespace
