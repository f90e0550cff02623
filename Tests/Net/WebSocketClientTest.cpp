/*
 * Tests the WebSocket client against a server that runs on a thread inside the test, and finally
 * against a separate Node process. The server accepts one connection, optionally does the TLS
 * handshake, and hands it to a lambda that reads the upgrade request, answers it and exchanges
 * frames. Meanwhile the test thread opens the client, sends, and pumps for messages. The lambda
 * writes its findings into locals of the test, so these are read after the server thread has been
 * joined. Console output is captured and compared whole, so an extra or missing log line fails a
 * test.
 */
#include "Files/Networking/Socket.h"
#include "Files/Networking/WebSocketClient.h"
#include "Files/Networking/WebSocketFrame.h"
#include "Host/Net.h"
#include "Host/WebSocket.h"
#include "Runner/ConsoleCapture.h"
#include "Net/WebSocketPeers.h"
#include "Support/Wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The engine's ws/wss client against a small WebSocket server run by the test.
namespace
{
using Bytes = std::vector<uint8_t>;
namespace HN = Host::Net;
namespace HW = Host::WebSocket;
using wspeers::Certificate;
using wspeers::NodePeer;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One accepted connection of the test server, plain or TLS, blocking with a time-out.
struct Conn
{
    int fd = -1;
    SSL* ssl = nullptr;
    // Bytes received but not yet consumed. One read may bring the end of the request and the first
    // frame together, so ReadRequest and ReadFrame each remove what they used and leave the rest.
    Bytes in;
    std::vector<bool> masked;  // per frame read: whether the client masked it
    std::vector<Bytes> masks;

    // Both calls give a positive count on success, and zero or less on end of stream, error or
    // time-out, which the callers treat alike.
    long Read(uint8_t* b, size_t n) { return ssl ? SSL_read(ssl, b, int(n)) : recv(fd, b, n, 0); }
    bool Write(const Bytes& b)
    {
        size_t done = 0;
        while (done < b.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the test process. The loop covers partial writes.
            long n = ssl ? SSL_write(ssl, b.data() + done, int(b.size() - done))
                         : send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    bool Write(const std::string& s) { return Write(B(s)); }
    bool More()
    {
        uint8_t buf[65536];
        long n = Read(buf, sizeof buf);
        if (n <= 0) return false;
        in.insert(in.end(), buf, buf + n);
        return true;
    }
    std::string ReadRequest()
    {
        std::string head;
        for (;;) {
            // The whole buffer is searched again after each read, because the blank line that ends
            // the head may be split between two reads. An empty string means the connection ended
            // first.
            head.assign(in.begin(), in.end());
            size_t end = head.find("\r\n\r\n");
            if (end != std::string::npos) {
                in.erase(in.begin(), in.begin() + long(end + 4));
                return head.substr(0, end + 4);
            }
            if (!More()) return "";
        }
    }
    bool ReadFrame(WebSocketFrame* f)
    {
        for (;;) {
            size_t used = 0;
            // Two bytes are the least a frame header can have, and the mask test below reads the
            // second. Anything but a whole frame leads to another read, until the peer closes or
            // the read times out.
            if (in.size() >= 2 && WebSocket_DecodeFrame(in.data(), in.size(), f, &used) == WebSocketDecode::Frame) {
                masked.push_back((in[1] & 0x80) != 0);
                // In a masked frame the 4-byte key follows the length field. Length code 126 adds
                // two bytes, so the key starts at 4; code 127 adds eight, so it starts at 10;
                // otherwise it starts at 2. "hello" has its key at 2, a 100000-byte payload at 10.
                // This has to be read before the frame is erased from the buffer.
                const size_t keyAt = (in[1] & 0x7F) == 126 ? 4 : (in[1] & 0x7F) == 127 ? 10 : 2;
                masks.emplace_back(in.begin() + long(keyAt), in.begin() + long(keyAt + 4));
                in.erase(in.begin(), in.begin() + long(used));
                return true;
            }
            if (!More()) return false;
        }
    }
    // No mask is passed, since the protocol has servers send their frames unmasked.
    bool SendFrame(int opcode, const Bytes& payload) { return Write(WebSocket_EncodeFrame(opcode, payload.data(), payload.size(), nullptr)); }
};

std::string Header(const std::string& request, const std::string& name)
{
    // The leading line break ties the name to the start of a line, so it cannot match inside a
    // value. The match is case-sensitive. The 4 added below counts that line break plus the colon
    // and space.
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

// Builds a valid upgrade answer for this very request, as the accept value is derived from the
// client's key. Each line in extra must bring its own line break, because the blank line that ends
// the head follows directly.
std::string Accepting(const std::string& request, const std::string& extra = "")
{
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           HW::AcceptFor(Header(request, "Sec-WebSocket-Key")) + "\r\n" + extra + "\r\n";
}

// Serves one connection on its own thread with the given behaviour.
struct TestServer
{
    // The port is read from the listener, so the listener must stay declared before it.
    int listener = HN::Listen(0, 4);
    uint16_t port = HN::LocalPort(listener);
    SSL_CTX* tls = nullptr;
    std::thread thread;

    // The TLS context has to be set before this call, because the thread reads it without a lock.
    void Serve(std::function<void(Conn&)> behaviour)
    {
        thread = std::thread([this, behaviour] {
            // The wait is bounded so that the thread can still be joined if no client ever
            // connects.
            if (!HN::WaitReadable(listener, 5000)) return;
            Conn c;
            c.fd = HN::Accept(listener);
            // The connection is switched to blocking mode, which lets Read and Write be plain
            // loops. The five-second receive time-out below keeps a client that falls silent from
            // hanging the test.
            fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) & ~O_NONBLOCK);
            timeval tv{5, 0};
            setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            if (tls) {
                c.ssl = SSL_new(tls);
                SSL_set_fd(c.ssl, c.fd);
                // This fails, for instance, when the client rejects the certificate. The behaviour
                // is then not run at all.
                if (SSL_accept(c.ssl) != 1) {
                    SSL_free(c.ssl);
                    HN::Close(c.fd);
                    return;
                }
            }
            behaviour(c);
            if (c.ssl) SSL_free(c.ssl);
            HN::Close(c.fd);
        });
    }
    ~TestServer()
    {
        // The thread uses both the listener and the TLS context, so it must finish before either
        // is released.
        if (thread.joinable()) thread.join();
        HN::Close(listener);
        if (tls) SSL_CTX_free(tls);
    }
};

std::unique_ptr<WebSocketClient> Connect(const std::string& url, const char* protocol = nullptr)
{
    // The 3 is the socket id that appears as "Socket(3)" in the expected log lines.
    return WebSocketClient_Connect(3, url.c_str(), false, 0, protocol);
}

// Pumps until a message arrives.
bool NextMessage(WebSocketClient& c, Bytes* out, bool* text)
{
    return TestWait::Until([&] {
        const uint8_t* b = nullptr;
        size_t n = 0;
        if (!c.Pump(&b, &n, text)) return false;
        // The bytes are copied out at once, so the caller's result does not depend on what Pump
        // does with its own buffer later.
        out->assign(b, b + n);
        return true;
    });
}

TEST(WebSocketClient, ParsesUrls)
{
    struct Case
    {
        const char* url;
        bool secureByDefault;
        bool ok;
        int secure, port;
        const char *host, *path;
    };
    // A scheme in the URL overrides secureByDefault, as the first row shows; without one the flag
    // decides. The default port is 80 for plain and 443 for secure connections. Port 99999 is
    // above the limit of 65535. Spaces and line breaks are refused because the path goes into the
    // request line, where a line break would start a new header.
    const Case cases[] = {
        {"ws://example.com:8080/chat", true, true, 0, 8080, "example.com", "/chat"},
        {"wss://example.com", false, true, 1, 443, "example.com", "/"},
        {"ws://10.0.0.2/a/b?x=1", true, true, 0, 80, "10.0.0.2", "/a/b?x=1"},
        {"example.com:9000", true, true, 1, 9000, "example.com", "/"},
        {"host", false, true, 0, 80, "host", "/"},
        {"http://example.com/", false, false, 0, 0, "", ""},
        {"ws://example.com:99999/", false, false, 0, 0, "", ""},
        {"ws://example.com:/x", false, false, 0, 0, "", ""},
        {"ws://:80/", false, false, 0, 0, "", ""},
        {"ws://example.com:80x", false, false, 0, 0, "", ""},
        {"ws://example.com/a b", false, false, 0, 0, "", ""},
        {"ws://example.com/a\r\nX-Evil: 1", false, false, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        WebSocketUrl u;
        std::string error;
        ASSERT_EQ(WebSocket_ParseUrl(c.url, c.secureByDefault, &u, &error), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, std::string("Invalid WebSocket URL '") + c.url + "'");
            continue;
        }
        EXPECT_EQ(u.secure, c.secure);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.path, c.path);
    }
    ConsoleCapture console;
    // An unusable URL yields no client at all, unlike the later failures, which yield a client in
    // the Failed state.
    EXPECT_EQ(Connect("http://x/"), nullptr);
    EXPECT_EQ(console.debug.Text(), "Unable to parse WebSocket URL 'http://x/'\n");
    // The known answer to the sample key.
    EXPECT_EQ(HW::AcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// Upgrade, masked messages both ways (back to back, text and binary, a large
// one, a fragmented one), a ping, and the closing handshake started by us.
TEST(WebSocketClient, ExchangesMessagesAndClosesPolitely)
{
    ConsoleCapture console;
    TestServer server;
    std::string request;
    std::vector<WebSocketFrame> got;
    Bytes closeReceived;
    bool pongMatched = false;
    std::vector<bool> masked;
    std::vector<Bytes> masks;
    server.Serve([&](Conn& c) {
        request = c.ReadRequest();
        c.Write(Accepting(request, "Sec-WebSocket-Protocol: chat\r\n"));
        WebSocketFrame f;
        // Echoing with the same opcode lets the test check that text and binary stay distinct in
        // both directions.
        for (int i = 0; i < 3 && c.ReadFrame(&f); ++i) {
            got.push_back(f);
            c.SendFrame(f.opcode, f.payload);  // echo
        }
        // Opcode 9 is a ping. The client must answer with a pong, opcode 10, that carries the same
        // payload.
        c.SendFrame(9, B("are you there"));
        pongMatched = c.ReadFrame(&f) && f.opcode == 10 && f.payload == B("are you there");
        // A text message in two fragments.
        Bytes first = WebSocket_EncodeFrame(1, reinterpret_cast<const uint8_t*>("frag"), 4, nullptr);
        // Clearing the top bit marks the frame as not final, turning 0x81 into 0x01. The
        // continuation frame with opcode 0 then completes the message, which must surface once, as
        // the text "fragment".
        first[0] &= 0x7F;
        c.Write(first);
        c.SendFrame(0, B("ment"));
        // This read waits for the close frame that the client sends when it is destroyed.
        if (c.ReadFrame(&f) && f.opcode == 8) {
            closeReceived = f.payload;
            c.SendFrame(8, f.payload);
        }
        // The connection object dies with the server thread, so its records are copied out for the
        // checks after the join.
        masked = c.masked;
        masks = c.masks;
    });
    std::unique_ptr<WebSocketClient> client = Connect("ws://127.0.0.1:" + std::to_string(server.port) + "/chat", "chat");
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->WaitUntilOpen(3000), WebSocketClient::Open);
    EXPECT_EQ(client->GetState(), WebSocketClient::Open);
    // 100000 bytes exceed 65535, which forces the 64-bit length form, and also exceed the server's
    // 65536-byte read buffer, so the frame takes several reads.
    const Bytes big(100000, 0x5A);
    EXPECT_TRUE(client->Send(reinterpret_cast<const uint8_t*>("hello"), 5, true));
    EXPECT_TRUE(client->Send(Bytes{0, 1, 2}.data(), 3, false));
    EXPECT_TRUE(client->Send(big.data(), big.size(), false));
    struct Expect
    {
        Bytes bytes;
        bool text;
    };
    const Expect expected[] = {{B("hello"), true}, {{0, 1, 2}, false}, {big, false}, {B("fragment"), true}};
    for (const Expect& e : expected) {
        Bytes m;
        bool text = false;
        ASSERT_TRUE(NextMessage(*client, &m, &text));
        EXPECT_EQ(m, e.bytes);
        EXPECT_EQ(text, e.text);
    }
    EXPECT_FALSE(client->IsClosed());
    // Destroying the client starts the closing handshake. Joining first would leave the server
    // waiting for a close frame until its read times out.
    client.reset();
    server.thread.join();

    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /chat HTTP/1.1");
    EXPECT_EQ(Header(request, "Host"), "127.0.0.1:" + std::to_string(server.port));
    EXPECT_EQ(Header(request, "Sec-WebSocket-Version"), "13");
    EXPECT_EQ(Header(request, "Sec-WebSocket-Protocol"), "chat");
    // The key is 16 bytes in base64, which makes 24 characters.
    EXPECT_EQ(Header(request, "Sec-WebSocket-Key").size(), 24u);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].opcode, 1);
    EXPECT_EQ(got[1].opcode, 2);
    EXPECT_EQ(got[2].payload, big);
    EXPECT_TRUE(pongMatched);
    // The close code is big-endian: 0x03E8 is 3 * 256 + 232 = 1000, a normal closure.
    EXPECT_EQ(closeReceived, (Bytes{0x03, 0xE8}));
    // Three messages, the pong and the close frame make five.
    ASSERT_EQ(masked.size(), 5u);
    for (bool m : masked) EXPECT_TRUE(m);
    EXPECT_NE(masks[0], masks[1]) << "every frame gets its own random mask";
    EXPECT_EQ(console.debug.Text(), "Socket(3): WebSocket connection established\n");
}

TEST(WebSocketClient, PeerCloseStopsSendsAndReads)
{
    struct Case
    {
        const char* name;
        std::function<void(Conn&)> close;
        Bytes expectedReply;  // the close frame our client answers with
    };
    // A close frame is answered with its own code, here 0x03E9 or 1001. A masked frame from a
    // server breaks the protocol and is answered with 0x03EA, 1002. In the last case the server
    // shuts down just its sending side, so it could still read a close frame, but none is
    // expected.
    const Case cases[] = {
        {"close frame", [](Conn& c) { c.SendFrame(8, {0x03, 0xE9}); }, {0x03, 0xE9}},
        {"masked server frame", [](Conn& c) {
             const uint8_t mask[4] = {1, 2, 3, 4};
             c.Write(WebSocket_EncodeFrame(2, mask, 4, mask));
         }, {0x03, 0xEA}},
        {"end of stream", [](Conn& c) { shutdown(c.fd, SHUT_WR); }, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ConsoleCapture console;
        TestServer server;
        Bytes reply;
        server.Serve([&](Conn& c) {
            c.Write(Accepting(c.ReadRequest()));
            k.close(c);
            WebSocketFrame f;
            if (c.ReadFrame(&f) && f.opcode == 8) reply = f.payload;
        });
        std::unique_ptr<WebSocketClient> client = Connect("ws://localhost:" + std::to_string(server.port));
        ASSERT_EQ(client->WaitUntilOpen(3000), WebSocketClient::Open);
        ASSERT_TRUE(TestWait::Until([&] { return client->IsClosed(); }));
        const uint8_t one = 1;
        // This refused send produces the third line of the expected log.
        EXPECT_FALSE(client->Send(&one, 1, false));
        const uint8_t* b;
        size_t n;
        bool text;
        EXPECT_FALSE(client->Pump(&b, &n, &text));
        // Joining while the client still exists shows that a recorded reply was sent in response
        // to the peer, and not by the client's destructor.
        server.thread.join();
        client.reset();
        EXPECT_EQ(reply, k.expectedReply);
        EXPECT_EQ(console.debug.Text(), "Socket(3): WebSocket connection established\n"
                                      "Socket(3) - Lost connection to localhost\n"
                                      "Attempted to send packet on closed WebSocket\n");
    }
}

// Every way the upgrade can fail leaves the client failed with its line.
TEST(WebSocketClient, FailedUpgrades)
{
    struct Case
    {
        const char* name;
        std::function<void(Conn&, const std::string&)> answer;
        const char* protocol;
        const char* logged;
    };
    const Case cases[] = {
        {"404 with a body",
         [](Conn& c, const std::string&) {
             // The body is 10 + 8 = 18 bytes, matching Content-Length. Its two lines end
             // differently, yet each is logged as a line of its own without its line ending.
             c.Write("HTTP/1.1 404 Not Found\r\nContent-Length: 18\r\n\r\nNot here\r\nGo away\n");
         },
         nullptr,
         "Socket(3): Bad HTTP response code from server (404)\nSocket(3): Not here\nSocket(3): Go away\n"},
        {"wrong accept key",
         [](Conn& c, const std::string&) {
             // This accept value belongs to the protocol's sample key, so it does not fit the
             // random key the client sent.
             c.Write("HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
                     "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
         },
         nullptr, "Socket(3): WebSocket upgrade failed (error code 2)\n"},
        {"no upgrade header",
         [](Conn& c, const std::string& r) {
             std::string a = Accepting(r);
             // The text replaced is 18 characters long. The Connection header stays intact, so the
             // failure comes from the Upgrade header alone.
             c.Write(a.replace(a.find("Upgrade: websocket"), 18, "Upgrade: h2c"));
         },
         nullptr, "Socket(3): WebSocket upgrade failed (error code 1)\n"},
        {"protocol not offered",
         [](Conn& c, const std::string& r) { c.Write(Accepting(r, "Sec-WebSocket-Protocol: other\r\n")); }, "chat, v2",
         "Socket(3): WebSocket upgrade failed (error code 3)\n"},
        {"closed before answering", [](Conn&, const std::string&) {}, nullptr,
         "Socket(3): Bad response (error code 2)\n"},
        {"garbage status line", [](Conn& c, const std::string&) { c.Write("SSH-2.0-x\r\n\r\n"); }, nullptr,
         "Socket(3): Bad response (error code 3)\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ConsoleCapture console;
        TestServer server;
        server.Serve([&](Conn& c) { k.answer(c, c.ReadRequest()); });
        std::unique_ptr<WebSocketClient> client = Connect("ws://127.0.0.1:" + std::to_string(server.port), k.protocol);
        EXPECT_EQ(client->WaitUntilOpen(3000), WebSocketClient::Failed);
        EXPECT_EQ(client->GetState(), WebSocketClient::Failed);
        const uint8_t one = 1;
        // A client that never opened refuses the send without logging, so the expected text holds
        // just the upgrade error. A client that had been open logs a line here.
        EXPECT_FALSE(client->Send(&one, 1, false));
        server.thread.join();
        client.reset();
        EXPECT_EQ(console.debug.Text(), k.logged);
    }
    // A protocol value that would add header lines is refused before connecting.
    ConsoleCapture console;
    std::unique_ptr<WebSocketClient> client = Connect("ws://127.0.0.1:9/", "chat\r\nX-Evil: 1");
    // The state is checked without waiting, since the refusal must already have happened inside
    // Connect.
    EXPECT_EQ(client->GetState(), WebSocketClient::Failed);
    EXPECT_EQ(console.debug.Text(), "Socket(3): Error add request headers (error code 87)\n");
}

TEST(WebSocketClient, RefusedConnectFailsAtOnce)
{
    ConsoleCapture console;
    // A listener opened and closed again gives a port where a connect is refused.
    int probe = HN::Listen(0, 1);
    const uint16_t port = HN::LocalPort(probe);
    HN::Close(probe);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<WebSocketClient> client = Connect("ws://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_EQ(client->WaitUntilOpen(-1), WebSocketClient::Failed);
    // The clock shows that the refusal itself ended the wait above, within two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    client.reset();
    EXPECT_EQ(console.debug.Text(), "Socket(3): WebSocket connection failed\n");
}

// A peer that stops reading cannot hold up the closing of the client.
TEST(WebSocketClient, ClosingDoesNotWaitOnAStalledPeer)
{
    ConsoleCapture console;
    TestServer server;
    std::atomic<bool> release{false};
    server.Serve([&](Conn& c) {
        c.Write(Accepting(c.ReadRequest()));
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    std::unique_ptr<WebSocketClient> client = Connect("ws://127.0.0.1:" + std::to_string(server.port));
    ASSERT_EQ(client->WaitUntilOpen(3000), WebSocketClient::Open);
    // 32 MiB is meant to be far more than the socket buffers take while the peer is not reading,
    // so data is still queued when the client is destroyed. Send must nevertheless return true
    // without waiting for the peer.
    const Bytes big(32 << 20, 1);
    EXPECT_TRUE(client->Send(big.data(), big.size(), false));
    // Gives the client time to fill the buffers and stall before the close is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    client.reset();
    // A stalled peer would hold the close for ever; a loaded sanitizer build
    // takes a second or two to drop the 32 MiB it still holds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Must be set before the server goes out of scope, because its destructor joins a thread that
    // loops until it sees this flag.
    release = true;
    EXPECT_EQ(console.debug.Text(), "Socket(3): WebSocket connection established\n");
}

// wss: the certificate must chain to a trusted one and name the host.
TEST(WebSocketClient, SecureConnectionsCheckTheCertificate)
{
    // The failing certificates each differ in one respect. The untrusted one carries the same
    // names as the good one but is never added with TrustCertificate; the other is added but names
    // a different host.
    static Certificate trusted("DNS:localhost,IP:127.0.0.1");
    static Certificate otherName("DNS:elsewhere.example");
    static Certificate untrusted("DNS:localhost,IP:127.0.0.1");
    // A static initialiser runs once per process, so repeating the test does not add the
    // certificates again.
    static const bool once = HW::TrustCertificate(trusted.Pem()) && HW::TrustCertificate(otherName.Pem());
    ASSERT_TRUE(once);
    struct Case
    {
        const char* name;
        const Certificate* cert;
        const char* host;
        bool opens;
    };
    const Case cases[] = {
        {"trusted, by name", &trusted, "localhost", true},
        {"trusted, by address", &trusted, "127.0.0.1", true},
        {"not trusted", &untrusted, "localhost", false},
        {"another host's certificate", &otherName, "localhost", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ConsoleCapture console;
        TestServer server;
        // Each server gets a context from a new call, since its destructor frees the one it holds.
        server.tls = k.cert->ServerContext();
        Bytes echoed;
        server.Serve([&](Conn& c) {
            c.Write(Accepting(c.ReadRequest()));
            WebSocketFrame f;
            if (c.ReadFrame(&f)) c.SendFrame(f.opcode, f.payload);
            // Waits for the client's close frame, so the server does not drop the connection while
            // the echo is still being read.
            c.ReadFrame(&f);
        });
        std::unique_ptr<WebSocketClient> client =
            Connect(std::string("wss://") + k.host + ":" + std::to_string(server.port) + "/secure");
        ASSERT_EQ(client->WaitUntilOpen(5000), k.opens ? WebSocketClient::Open : WebSocketClient::Failed);
        if (k.opens) {
            EXPECT_TRUE(client->Send(reinterpret_cast<const uint8_t*>("secret"), 6, true));
            bool text = false;
            ASSERT_TRUE(NextMessage(*client, &echoed, &text));
            EXPECT_EQ(echoed, B("secret"));
        }
        client.reset();
        server.thread.join();
        EXPECT_EQ(console.debug.Text(), k.opens ? "Socket(3): WebSocket connection established\n"
                                              : "Socket(3): WebSocket connection failed\n");
    }
}

// The peer here has its own protocol code. The tests above use the engine's encoder, decoder and
// accept function on the server side too, so a mistake shared by both ends could pass there but
// not here.
TEST(WebSocketClient, TalksToAnIndependentPeer)
{
    static Certificate cert("DNS:localhost,IP:127.0.0.1");
    static const bool trusted = HW::TrustCertificate(cert.Pem());
    ASSERT_TRUE(trusted);
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        NodePeer peer;
        // Without node or its ws package the test is skipped and not failed.
        if (!peer.Start(tls, cert)) GTEST_SKIP() << "node and its ws package are not installed";
        ConsoleCapture console;
        std::unique_ptr<WebSocketClient> client =
            Connect(std::string(tls ? "wss" : "ws") + "://localhost:" + std::to_string(peer.port) + "/echo", "chat");
        ASSERT_EQ(client->WaitUntilOpen(5000), WebSocketClient::Open);
        // 70000 bytes again need the 64-bit length form, this time read and written by the other
        // implementation.
        const Bytes big(70000, 0xA5);
        EXPECT_TRUE(client->Send(reinterpret_cast<const uint8_t*>("hello"), 5, true));
        EXPECT_TRUE(client->Send(big.data(), big.size(), false));
        Bytes m;
        bool text = false;
        ASSERT_TRUE(NextMessage(*client, &m, &text));
        EXPECT_EQ(m, B("hello"));
        EXPECT_TRUE(text);
        ASSERT_TRUE(NextMessage(*client, &m, &text));
        EXPECT_EQ(m, big);
        EXPECT_FALSE(text);
        client.reset();
        EXPECT_EQ(console.debug.Text(), "Socket(3): WebSocket connection established\n");
    }
}
}  // namespace
