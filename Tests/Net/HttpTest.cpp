#include "Data/DataTestSupport.h"

#include "Files/Function/Function_Misc.h"
#include "Files/Networking/Http.h"
#include "Files/Run/Run_Event.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/JobManager.h"
#include "Files/Base/IniFile.h"
#include "Files/Option/CommandLine.h"
#include "Host/Http.h"
#include "Host/Net.h"
#include "Platform/Mutex.h"
#include "Support/Wait.h"
#include "Net/WebSocketPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

// The http built-ins against a small HTTP server of the test's own on
// loopback.
namespace
{
using namespace data;

class LoopbackServer
{
  public:
    LoopbackServer()
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listen(m_listen, 32);
        m_accept = std::thread([this] { AcceptLoop(); });
    }
    ~LoopbackServer()
    {
        Release();
        m_stop = true;
        m_accept.join();
        for (std::thread& t : m_workers)
            t.join();
        close(m_listen);
    }
    std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // Lets every request held at "/hold" answer, and "/slow" send its second half.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }
    int32_t Held()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    std::string LastRequest()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }
    // Serves the bytes at the path from now on.
    void Put(const std::string& path, const std::string& body)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files[path] = body;
    }

    int port = 0;

  private:
    void AcceptLoop()
    {
        while (!m_stop)
        {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            m_workers.emplace_back([this, fd] { Serve(fd); });
        }
    }
    static void Send(int fd, const std::string& s) { (void)!send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
    static std::string Reply(const char* status, const std::string& body, const std::string& extra = "")
    {
        return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + extra + "\r\n" + body;
    }
    void Serve(int fd)
    {
        std::string in;
        char buf[4096];
        size_t headerEnd = std::string::npos;
        size_t want = 0;
        for (int i = 0; i < 1000; ++i)
        {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, size_t(n));
            if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos)
            {
                const size_t cl = in.find("Content-Length: ");
                if (cl != std::string::npos && cl < headerEnd) want = std::stoul(in.substr(cl + 16));
            }
            if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + want) break;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_last = in;
        }
        const std::string path = in.substr(in.find(' ') + 1, in.find(' ', in.find(' ') + 1) - in.find(' ') - 1);
        std::string file;
        bool put = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_files.find(path);
            if ((put = it != m_files.end())) file = it->second;
        }
        if (put)
            Send(fd, Reply("200 OK", file));
        else if (path == "/hello")
            Send(fd, Reply("200 OK", "hello world", "X-Test: yes\r\nX-Test: again\r\n"));
        else if (path == "/echo")
            Send(fd, Reply("200 OK", in));
        else if (path == "/setcookie")
            Send(fd, Reply("200 OK", "set", "Set-Cookie: flavour=oat; Path=/\r\n"));
        else if (path == "/redirect")
            Send(fd, Reply("302 Found", "", "Location: /hello\r\n"));
        else if (path == "/seeother")
            Send(fd, Reply("303 See Other", "moved", "Location: /echo\r\n"));
        else if (path == "/temporary")
            Send(fd, Reply("307 Temporary Redirect", "moved", "Location: /echo\r\n"));
        else if (path == "/elsewhere")
            Send(fd, Reply("307 Temporary Redirect", "moved",
                           "Location: http://localhost:" + std::to_string(port) + "/echo\r\n"));
        else if (path == "/slow")
        {
            // Half the body, then the rest once the test has seen the half.
            const std::string half(10000, 'x');
            const std::string whole = Reply("200 OK", half + half);
            Send(fd, whole.substr(0, whole.size() - half.size()));
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cv.wait_for(lock, TestWait::kCeiling, [this] { return m_released; });
            }
            Send(fd, half);
        }
        else if (path == "/hugelength")
            Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\nConnection: close\r\n\r\nsome");
        else if (path == "/endless")
        {
            // No length, and more body than anyone should hold (bounded
            // here); ends when the client hangs up.
            Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            const std::string piece(1 << 16, 'e');
            for (int i = 0; i < 2048 && !m_stop; ++i)
                if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) break;
        }
        else if (path == "/steady")
        {
            // A byte every 10 ms: above any low-speed limit, but never done
            // (bounded here; ends when the client hangs up or the test releases).
            Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_held;
            for (int i = 0; i < 6000 && !m_released; ++i)
            {
                m_cv.wait_for(lock, std::chrono::milliseconds(10));
                if (send(fd, "s", 1, MSG_NOSIGNAL) <= 0) break;
            }
        }
        else if (path == "/silent" || path == "/drip")
        {
            // Never answers, or answers a byte at a time, until released.
            if (path == "/drip") Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_held;
            for (int i = 0; i < 100 && !m_released; ++i)
            {
                m_cv.wait_for(lock, std::chrono::milliseconds(100));
                if (path == "/drip" && send(fd, "d", 1, MSG_NOSIGNAL) <= 0) break;
            }
        }
        else if (path == "/hold")
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_held;
            m_cv.wait_for(lock, TestWait::kCeiling, [this] { return m_released; });
            lock.unlock();
            Send(fd, Reply("200 OK", "held"));
        }
        else
            Send(fd, Reply("404 Not Found", "not here"));
        shutdown(fd, SHUT_WR);
        while (recv(fd, buf, sizeof buf, 0) > 0)
        {
        }
        close(fd);
    }

    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_accept;
    std::vector<std::thread> m_workers;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
    int32_t m_held = 0;
    std::string m_last;
    std::map<std::string, std::string> m_files;
};

// What one event of an HTTP request carried.
struct Event
{
    int32_t number = 0;
    std::map<std::string, std::string> map;
    std::map<std::string, std::string> headers; // the "response_headers" map
    int32_t headerMap = -1;
};

std::string AsText(const RValue* v)
{
    if (v->Kind() == VALUE_STRING) return RValue_StringOrEmpty(v);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", RValue_ToReal(v));
    return buf;
}

std::string Id(double id)
{
    return std::to_string(int64_t(id));
}

std::map<std::string, std::string> Snapshot(int32_t index)
{
    std::map<std::string, std::string> out;
    if (CDS_Map* m = index >= 0 ? DS_GetMap(index) : nullptr)
        for (CDS_Map::Entry* x = m->First(); x; x = m->Next(x))
            out[AsText(&x->key)] = AsText(&x->value);
    return out;
}

// An https server of the test's own: each connection gets the next of the
// canned answers, over TLS with the certificate given.
class TlsServer
{
  public:
    // On the given port, or on a free one; Listening() tells whether it could be had.
    // With preferH2 the server picks HTTP/2 whenever the client offers it.
    TlsServer(const wspeers::Certificate& cert, std::vector<std::string> answers, uint16_t on = 0,
              bool preferH2 = false)
        : m_ctx(cert.ServerContext()), m_answers(std::move(answers))
    {
        if (preferH2) SSL_CTX_set_alpn_select_cb(m_ctx, PreferH2, this);
        m_listen = Host::Net::ListenLoopback(on, 8);
        if (m_listen < 0) return;
        port = Host::Net::LocalPort(m_listen);
        m_thread = std::thread([this] { Serve(); });
    }
    ~TlsServer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) close(m_listen);
        SSL_CTX_free(m_ctx);
    }
    bool Listening() const { return m_listen >= 0; }
    std::string Url(const char* path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
    int port = 0;
    std::atomic<int> served{0}; // requests that arrived over TLS

    std::atomic<bool> h2Offered{false};

  private:
    static int PreferH2(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                        unsigned inLength, void* self)
    {
        const char* chosen = nullptr;
        for (unsigned at = 0; at < inLength; at += 1u + in[at])
        {
            const std::string name(reinterpret_cast<const char*>(in + at + 1),
                                   std::min<unsigned>(in[at], inLength - at - 1));
            if (name == "h2")
            {
                static_cast<TlsServer*>(self)->h2Offered = true;
                chosen = "h2";
            }
            else if (name == "http/1.1" && !chosen)
                chosen = "http/1.1";
        }
        if (!chosen) return SSL_TLSEXT_ERR_NOACK;
        *out = reinterpret_cast<const unsigned char*>(chosen);
        *outLength = static_cast<unsigned char>(std::strlen(chosen));
        return SSL_TLSEXT_ERR_OK;
    }

    void Serve()
    {
        // A client that refuses the certificate hangs up on our writes: they
        // fail here, as writes to a closed peer, without ending the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        for (const std::string& answer : m_answers)
        {
            int fd = -1;
            while (!m_stop && fd < 0)
            {
                pollfd p{m_listen, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) fd = accept(m_listen, nullptr, nullptr);
            }
            if (fd < 0) return;
            timeval tv{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* ssl = SSL_new(m_ctx);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1)
            {
                std::string in;
                char buf[4096];
                int n;
                while (in.find("\r\n\r\n") == std::string::npos && (n = SSL_read(ssl, buf, sizeof buf)) > 0)
                    in.append(buf, size_t(n));
                // Counted before the answer goes, so a client that has its
                // answer finds the request counted.
                if (!in.empty()) ++served;
                SSL_write(ssl, answer.data(), int(answer.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            close(fd);
        }
    }
    SSL_CTX* m_ctx;
    std::vector<std::string> m_answers;
    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class Http : public DataFixture
{
  protected:
    ~Http() override { HTTP_Shutdown(); }

    // One asynchronous phase in the engine's order: the poll, progress
    // events of receiving requests, then the finished ones.
    std::vector<Event> Phase()
    {
        HTTP_Poll();
        std::vector<Event> events;
        std::vector<HTTP_REQ_CONTEXT*> done;
        // The request threads write the entries' state under the list's lock;
        // completions run after it, as the asynchronous phase runs them.
        {
            ::MutexLock lock(HTTP_GetMutex());
            for (HTTP_REQ_CONTEXT** link = &g_pHttpRequests; *link;)
            {
                HTTP_REQ_CONTEXT* e = *link;
                if (e->status == HTTP_STATUS_RECEIVING && e->completion)
                {
                    const int32_t map = DS_CreateProgressMap(e->id, e->url, e->contentLength, e->downloaded);
                    events.push_back({62, Snapshot(map), {}, -1});
                    DS_MapDestroy(map);
                }
                if (e->status == HTTP_STATUS_DONE)
                {
                    done.push_back(HTTP_UnlinkRequest(link));
                    continue;
                }
                link = &e->next;
            }
        }
        for (HTTP_REQ_CONTEXT* e : done)
        {
            int32_t map = -1;
            Event ev;
            ev.number = e->completion(e, e->userData, &map);
            ev.map = Snapshot(map);
            // Final events; sprite downloads carry no header map.
            ev.headerMap = ev.map.count("response_headers") ? std::stoi(ev.map["response_headers"]) : 1 << 30;
            ev.headers = Snapshot(ev.headerMap);
            events.push_back(ev);
            DS_MapDestroy(map);
            if (e->cleanup) e->cleanup(e);
            delete e;
        }
        return events;
    }

    // Phases until `finals` final events arrived.
    std::vector<Event> Run(size_t finals, std::vector<Event>* progress = nullptr)
    {
        std::vector<Event> out;
        TestWait::Until(
            [&] {
                for (Event& e : Phase())
                {
                    if (e.headerMap >= 0)
                        out.push_back(e);
                    else if (progress)
                        progress->push_back(e);
                }
                return out.size() >= finals;
            });
        EXPECT_EQ(out.size(), finals);
        return out;
    }

    LoopbackServer server;
};

TEST_F(Http, GetAndPostDeliverBodyStatusAndHeaders)
{
    const double get = Real("http_get", {Str(server.Url("/hello").c_str())});
    const double post = Real("http_post_string", {Str(server.Url("/echo").c_str()), Str("a=1&b=2")});
    EXPECT_GE(get, 0);
    EXPECT_EQ(post, get + 1);
    std::vector<Event> events = Run(2);
    ASSERT_EQ(events.size(), 2u);
    for (const Event& e : events)
    {
        EXPECT_EQ(e.number, 62);
        EXPECT_EQ(e.map.at("status"), "0");
        EXPECT_EQ(e.map.at("http_status"), "200");
        const bool isGet = e.map.at("id") == Id(get);
        const std::string& result = e.map.at("result");
        if (isGet)
        {
            EXPECT_EQ(e.map.at("url"), server.Url("/hello"));
            EXPECT_EQ(result, "hello world");
            // A repeated header keeps its first value.
            EXPECT_EQ(e.headers.at("X-Test"), "yes");
            EXPECT_EQ(e.headers.at("Content-Length"), "11");
        }
        else
        {
            EXPECT_EQ(result.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << result;
            EXPECT_NE(result.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
            EXPECT_NE(result.find("\r\n\r\na=1&b=2"), std::string::npos);
        }
        // The header map lives exactly as long as its request.
        EXPECT_EQ(DS_GetMap(e.headerMap), nullptr);
    }
    EXPECT_EQ(g_pHttpRequests, nullptr);
}

TEST_F(Http, RedirectsAreFollowed)
{
    Real("http_get", {Str(server.Url("/redirect").c_str())});
    std::vector<Event> events = Run(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].map.at("http_status"), "200");
    EXPECT_EQ(events[0].map.at("result"), "hello world");
    EXPECT_EQ(events[0].map.at("url"), server.Url("/redirect"));
    EXPECT_EQ(events[0].headers.count("Location"), 0u);
}

// A request of any method that is told to "see other" fetches the new place
// with a GET, never sending its own method (a DELETE, say) there; one
// redirected for the time being goes there as it was, body and all.
TEST_F(Http, RedirectsOfOtherMethodsFetchAsHttpSays)
{
    struct Case
    {
        const char* path;
        const char* method;
        const char* body;
        const char* requestLine; // what reached the final place
        bool bodySent;
    } cases[] = {
        {"/seeother", "DELETE", "", "GET /echo HTTP/1.1", false},
        {"/seeother", "PUT", "payload", "GET /echo HTTP/1.1", false},
        {"/seeother", "POST", "payload", "GET /echo HTTP/1.1", false},
        {"/temporary", "PUT", "payload", "PUT /echo HTTP/1.1", true},
        {"/temporary", "DELETE", "", "DELETE /echo HTTP/1.1", false},
    };
    for (const Case& c : cases)
    {
        Real("http_request", {Str(server.Url(c.path).c_str()), Str(c.method), Num(-1), Str(c.body)});
        std::vector<Event> events = Run(1);
        ASSERT_EQ(events.size(), 1u);
        const std::string& result = events[0].map.at("result");
        EXPECT_EQ(events[0].map.at("http_status"), "200") << c.method << " " << c.path;
        EXPECT_EQ(result.substr(0, result.find("\r\n")), c.requestLine) << c.method << " " << c.path;
        EXPECT_EQ(result.find("payload") != std::string::npos, c.bodySent) << c.method << " " << c.path;
        EXPECT_EQ(events[0].headers.count("Location"), 0u);
    }
}

// The game's credentials go with a redirect only to the place they were
// meant for (localhost is another place than 127.0.0.1), whatever the method.
TEST_F(Http, RedirectedElsewhereTheCredentialsStayBehind)
{
    struct Case
    {
        const char* path;
        const char* method;
        bool credentialsSent;
    } cases[] = {
        {"/temporary", "DELETE", true},
        {"/elsewhere", "DELETE", false},
        {"/elsewhere", "GET", false},
    };
    for (const Case& c : cases)
    {
        const int32_t map = DS_MapCreate();
        DS_MapAddString(map, "Authorization", "Bearer secret");
        DS_MapAddString(map, "Cookie", "session=secret");
        DS_MapAddString(map, "X-Kept", "yes");
        Real("http_request", {Str(server.Url(c.path).c_str()), Str(c.method), Num(map), Str("")});
        std::vector<Event> events = Run(1);
        ASSERT_EQ(events.size(), 1u);
        const std::string& result = events[0].map.at("result");
        EXPECT_EQ(events[0].map.at("http_status"), "200") << c.method << " " << c.path;
        EXPECT_NE(result.find("X-Kept: yes"), std::string::npos) << c.method << " " << c.path;
        EXPECT_EQ(result.find("secret") != std::string::npos, c.credentialsSent) << c.method << " " << c.path;
        DS_MapDestroy(map);
    }
}

// A URL is written on the wire as a browser writes it: spaces, controls and
// non-ASCII bytes after the host percent-encoded, the rest as given.
TEST_F(Http, UnsafeUrlBytesArePercentEncoded)
{
    const struct
    {
        const char* path;
        const char* requestLine;
    } cases[] = {
        {"/my file.txt?name=John Smith", "GET /my%20file.txt?name=John%20Smith HTTP/1.1\r\n"},
        {"/\xC3\xA9t\xC3\xA9?q=\xC3\xA9", "GET /%C3%A9t%C3%A9?q=%C3%A9 HTTP/1.1\r\n"},
        {"/echo\r\nX-Injected: 1", "GET /echo%0D%0AX-Injected:%201 HTTP/1.1\r\n"},
        {"/already%20encoded?a=1&b=%2F", "GET /already%20encoded?a=1&b=%2F HTTP/1.1\r\n"},
    };
    for (const auto& c : cases)
    {
        const std::string url = server.Url(c.path);
        ASSERT_GE(Real("http_get", {Str(url.c_str())}), 0) << c.path;
        std::vector<Event> events = Run(1);
        ASSERT_EQ(events.size(), 1u) << c.path;
        EXPECT_EQ(events[0].map.at("http_status"), "404") << c.path;
        EXPECT_EQ(events[0].map.at("url"), url);
        const std::string seen = server.LastRequest();
        EXPECT_EQ(seen.rfind(c.requestLine, 0), 0u) << c.path << "\n" << seen;
        EXPECT_EQ(seen.find("X-Injected"), seen.find("X-Injected:%201")) << c.path;
    }
}

TEST_F(Http, FailuresAndRefusedUrls)
{
    // A port that nobody listens on.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";

    Real("http_get", {Str(server.Url("/missing").c_str())});
    Real("http_get", {Str(refused.c_str())});
    std::vector<Event> events = Run(2);
    ASSERT_EQ(events.size(), 2u);
    for (const Event& e : events)
    {
        if (e.map.at("url") == refused)
        {
            EXPECT_EQ(e.map.at("status"), "-1");
            EXPECT_EQ(e.map.at("http_status"), "0");
            EXPECT_EQ(e.map.at("result"), "");
        }
        else
        {
            // An error page is still a response with a body.
            EXPECT_EQ(e.map.at("status"), "0");
            EXPECT_EQ(e.map.at("http_status"), "404");
            EXPECT_EQ(e.map.at("result"), "not here");
        }
    }
    EXPECT_NE(console.debug.Text().find("HttpError:"), std::string::npos);

    const int32_t before = HTTP_PeekRequestId();
    const struct
    {
        const char* name;
        std::vector<RValue> args;
    } bad[] = {
        {"http_get", {Str("ftp://127.0.0.1/x")}},
        {"http_get", {Str("HTTP://127.0.0.1/x")}},
        {"http_get", {Num(3)}},
        {"http_post_string", {Str("file:///etc/passwd"), Str("x")}},
        {"http_get_file", {Str("gopher://x/"), Str("f.txt")}},
        {"http_request", {Str("mailto:a@b"), Str("GET"), Num(-1), Str("")}},
    };
    for (const auto& c : bad)
        EXPECT_EQ(Real(c.name, c.args), -1) << c.name << " " << AsText(&c.args[0]);
    EXPECT_EQ(g_pHttpRequests, nullptr);
    EXPECT_EQ(HTTP_PeekRequestId(), before);
    EXPECT_EQ(Txt("http_get_request_crossorigin", {}), "");
}

TEST_F(Http, FileDownloadReportsProgressThenWritesTheFile)
{
    const double id = Real("http_get_file", {Str(server.Url("/slow").c_str()), Str("dl/sub/data.bin")});
    ASSERT_GE(id, 0);
    // The body goes to disk as it arrives: while the server stalls half way,
    // half of it is already written (beside the file, renamed at the end).
    auto written = [&] {
        uintmax_t bytes = 0;
        std::error_code ec;
        for (const auto& f : std::filesystem::directory_iterator(save + "dl/sub", ec))
            bytes += f.file_size(ec);
        return bytes;
    };
    EXPECT_TRUE(TestWait::Until([&] { return written() >= 10000; }));
    EXPECT_EQ(written(), 10000u);
    EXPECT_FALSE(std::filesystem::exists(save + "dl/sub/data.bin"));
    // A phase sees the request part-way; then the server sends the rest.
    std::vector<Event> progress;
    EXPECT_TRUE(TestWait::Until([&] {
        for (Event& e : Phase())
            if (e.headerMap < 0) progress.push_back(e);
        return !progress.empty() && progress.back().map.at("sizeDownloaded") == "10000";
    }));
    server.Release();
    std::vector<Event> events = Run(1, &progress);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].map.at("status"), "0");
    EXPECT_EQ(events[0].map.at("result"), save + "dl/sub/data.bin");
    EXPECT_TRUE(ReadFile(save + "dl/sub/data.bin") == std::string(20000, 'x'));
    ASSERT_FALSE(progress.empty());
    for (const Event& p : progress)
    {
        EXPECT_EQ(p.map.at("status"), "1");
        EXPECT_EQ(p.map.at("id"), Id(id));
        EXPECT_EQ(p.map.at("contentLength"), "20000");
        EXPECT_EQ(p.map.at("url"), server.Url("/slow"));
    }
    // The body stalls half way: some step saw it part-way.
    bool partial = false;
    for (const Event& p : progress)
        partial |= p.map.at("sizeDownloaded") == "10000";
    EXPECT_TRUE(partial);

    // A name the save area refuses starts nothing.
    EXPECT_EQ(Real("http_get_file", {Str(server.Url("/hello").c_str()), Str("../../outside.bin")}), -1);
}

// A hostile server's stated length or endless body ends the request with a
// failure; nothing is held past the limit and the engine goes on.
TEST_F(Http, OversizedResponsesFailTheRequest)
{
    for (const char* path : {"/hugelength", "/endless"})
    {
        SCOPED_TRACE(path);
        const double id = Real("http_get", {Str(server.Url(path).c_str())});
        ASSERT_GE(id, 0);
        std::vector<Event> events = Run(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].map.at("id"), Id(id));
        EXPECT_EQ(events[0].map.at("status"), "-1");
        EXPECT_EQ(events[0].map.at("http_status"), "200");
        EXPECT_EQ(events[0].map.at("result"), "");
        EXPECT_NE(console.debug.Text().find("HttpError:response body"), std::string::npos) << console.debug.Text();
    }
}

// Peers that never answer, or drip their answer, end the transfer at the
// low-speed limit; engine shutdown ends a transfer at once.
TEST_F(Http, SilentAndDrippingPeersTimeOut)
{
    for (const char* path : {"/silent", "/drip"})
    {
        SCOPED_TRACE(path);
        Host::HttpTransfer t;
        t.url = server.Url(path);
        t.lowSpeedBytes = 32;
        t.lowSpeedSeconds = 1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(Host::Http_Perform(t, {}), "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }

    const double id = Real("http_get", {Str(server.Url("/silent").c_str())});
    ASSERT_GE(id, 0);
    TestWait::Until([&] { return server.Held() >= 3; });
    const auto start = std::chrono::steady_clock::now();
    HTTP_Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(HTTP_RunningThreads(), 0);
    // Requests after a shutdown run again.
    Real("http_get", {Str(server.Url("/hello").c_str())});
    std::vector<Event> events = Run(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].map.at("status"), "-1");
    EXPECT_EQ(events[1].map.at("result"), "hello world");
}

// Eight requests to a server that sends a byte every 10 ms, too fast for
// the low-speed limit: the overall time-out ends them, and a ninth request
// that waited for a thread then runs.
TEST_F(Http, OverallTimeOutFreesThreadsForWaitingRequests)
{
    const int32_t timeout = g_RunnerOptions.httpTimeoutSeconds;
    g_RunnerOptions.httpTimeoutSeconds = 1;
    std::vector<double> ids;
    for (int i = 0; i < 8; ++i)
        ids.push_back(Real("http_get", {Str(server.Url("/steady").c_str())}));
    const double healthy = Real("http_get", {Str(server.Url("/hello").c_str())});
    EXPECT_EQ(g_pHttpRequests->status, HTTP_STATUS_WAIT_GET);
    std::vector<Event> events = Run(9);
    g_RunnerOptions.httpTimeoutSeconds = timeout;
    ASSERT_EQ(events.size(), 9u);
    for (const Event& e : events)
    {
        const bool isHealthy = e.map.at("id") == Id(healthy);
        EXPECT_EQ(e.map.at("status"), isHealthy ? "0" : "-1");
        if (isHealthy)
        {
            EXPECT_EQ(e.map.at("result"), "hello world");
        }
    }
    EXPECT_NE(console.debug.Text().find("HttpError:Operation timed out"), std::string::npos) << console.debug.Text();
}

// Both limits are settings of options.ini's [Network] section; 0 turns one
// off and a negative value leaves the default.
TEST(HttpSettings, ReadFromOptionsIni)
{
    struct Case
    {
        const char* text;
        int64_t downloadLimit;
        int32_t timeout;
    };
    const RunnerOptions defaults, saved = g_RunnerOptions;
    const Case cases[] = {
        {"[Network]\nHttpDownloadLimitMB=5\nHttpTimeout=30\n", 5 << 20, 30},
        {"[Network]\nHttpDownloadLimitMB=0\nHttpTimeout=0\n", 0, 0},
        {"[Network]\nHttpDownloadLimitMB=-1\nHttpTimeout=-3\n", defaults.httpDownloadLimit, defaults.httpTimeoutSeconds},
        {"[DEFAULT]\nHttpTimeout=30\n", defaults.httpDownloadLimit, defaults.httpTimeoutSeconds},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.text);
        g_RunnerOptions = RunnerOptions{};
        IniFile ini;
        ini.LoadFromString(k.text);
        WAD_ReadOptionsIni(&ini);
        EXPECT_EQ(g_RunnerOptions.httpDownloadLimit, k.downloadLimit);
        EXPECT_EQ(g_RunnerOptions.httpTimeoutSeconds, k.timeout);
    }
    g_RunnerOptions = saved;
}

// A download to a file past the limit fails, whether the server states its
// length or sends without end, and leaves no file, whole or partial.
TEST_F(Http, OversizedDownloadsToAFileFailAndLeaveNothing)
{
    const int64_t limit = g_RunnerOptions.httpDownloadLimit;
    g_RunnerOptions.httpDownloadLimit = 1 << 20;
    for (const char* path : {"/hugelength", "/endless"})
    {
        SCOPED_TRACE(path);
        const double id = Real("http_get_file", {Str(server.Url(path).c_str()), Str("big/file.bin")});
        ASSERT_GE(id, 0);
        std::vector<Event> events = Run(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].map.at("status"), "-1");
        EXPECT_EQ(events[0].map.at("http_status"), "200");
        EXPECT_NE(console.debug.Text().find("HttpError:download"), std::string::npos) << console.debug.Text();
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::is_empty(save + "big", ec));
    }
    // Within the limit, a download still arrives whole.
    g_RunnerOptions.httpDownloadLimit = 11;
    Real("http_get_file", {Str(server.Url("/hello").c_str()), Str("big/file.bin")});
    std::vector<Event> events = Run(1);
    g_RunnerOptions.httpDownloadLimit = limit;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].map.at("status"), "0");
    EXPECT_EQ(ReadFile(save + "big/file.bin"), "hello world");
}

TEST_F(Http, NinthRequestWaitsForAFreeThread)
{
    std::vector<double> ids;
    for (int i = 0; i < 9; ++i)
        ids.push_back(Real("http_get", {Str(server.Url("/hold").c_str())}));
    for (int i = 1; i < 9; ++i)
        EXPECT_EQ(ids[size_t(i)], ids[0] + i);
    EXPECT_EQ(HTTP_RunningThreads(), 8);
    // Requests stand newest first; the ninth waits.
    ASSERT_NE(g_pHttpRequests, nullptr);
    EXPECT_EQ(g_pHttpRequests->id, int32_t(ids[8]));
    EXPECT_EQ(g_pHttpRequests->status, HTTP_STATUS_WAIT_GET);
    for (HTTP_REQ_CONTEXT* e = g_pHttpRequests->next; e; e = e->next)
        EXPECT_NE(e->status, HTTP_STATUS_WAIT_GET);
    TestWait::Until([&] { return server.Held() >= 8; });
    EXPECT_EQ(server.Held(), 8);
    server.Release();
    std::vector<Event> events = Run(9);
    ASSERT_EQ(events.size(), 9u);
    for (const Event& e : events)
        EXPECT_EQ(e.map.at("result"), "held");
}

TEST_F(Http, RequestWithHeaderMapsAndBodies)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, const char*>> headers;
        const char* body;
        const char* sentLength; // "Content-Length" seen by the server; null for none
        const char* sentBody;
    };
    const Case cases[] = {
        {"plain", {{"X-One", "1"}}, "0123456789", "10", "0123456789"},
        {"shortened", {{"Content-Length", "5"}}, "0123456789", "5", "01234"},
        {"never past the text", {{"Content-Length", "50"}}, "0123456789", "10", "0123456789"},
        // The name in the game's own spelling still says what is sent.
        {"lower case, never past the text", {{"content-length", "50"}}, "0123456789", "10", "0123456789"},
        {"upper case, shortened", {{"CONTENT-LENGTH", "4"}}, "0123456789", "4", "0123"},
    };
    for (const Case& c : cases)
    {
        const int32_t map = DS_MapCreate();
        for (const auto& [k, v] : c.headers)
            DS_MapAddString(map, k, v);
        const double id = Real("http_request", {Str(server.Url("/echo").c_str()), Str("PUT"), Num(map), Str(c.body)});
        ASSERT_GE(id, 0) << c.what;
        std::vector<Event> events = Run(1);
        ASSERT_EQ(events.size(), 1u) << c.what;
        const std::string& seen = events[0].map.at("result");
        EXPECT_EQ(seen.rfind("PUT /echo HTTP/1.1\r\n", 0), 0u) << c.what;
        const char* lengthName = "Content-Length";
        for (const auto& [k, v] : c.headers)
            if (strcasecmp(k, lengthName) == 0) lengthName = k;
        EXPECT_NE(seen.find(std::string(lengthName) + ": " + c.sentLength + "\r\n"), std::string::npos) << c.what;
        EXPECT_EQ(seen.substr(seen.find("\r\n\r\n") + 4), c.sentBody) << c.what;
        for (const auto& [k, v] : c.headers)
            EXPECT_NE(seen.find(std::string(k) + ": "), std::string::npos) << c.what;
        DS_MapDestroy(map);
    }

    // A line break in a name or value would start a header of its own.
    for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
             {"X-Evil", "a\r\nInjected: 1"}, {"X-Bad\nName", "v"}})
    {
        const int32_t map = DS_MapCreate();
        DS_MapAddString(map, k, v);
        EXPECT_EQ(Real("http_request", {Str(server.Url("/echo").c_str()), Str("GET"), Num(map), Str("")}), -1);
        DS_MapDestroy(map);
    }
    EXPECT_EQ(g_pHttpRequests, nullptr);
    EXPECT_NE(console.debug.Text().find("holds a line break"), std::string::npos);
}

// What goes on the wire is the game's own request: its method as the request
// line's first word and no content type or expectation it did not ask for.
TEST_F(Http, RequestLineAndHeadersAreTheGamesOwn)
{
    // Past the size at which a transfer would otherwise wait for "100 Continue".
    const std::string big(1536 * 1024, 'b');
    struct Case
    {
        const char* what;
        const char* method;
        std::vector<std::pair<const char*, const char*>> headers;
        const std::string* body;
        const char* requestLine;
        std::vector<const char*> present, absent;
    };
    const Case cases[] = {
        {"no method is a GET", "", {}, nullptr, "GET /echo HTTP/1.1\r\n", {}, {"Content-Length", "Content-Type"}},
        {"a body without a type", "PUT", {}, &big, "PUT /echo HTTP/1.1\r\n", {"Content-Length: 1572864\r\n"},
         {"Content-Type", "Expect"}},
        {"the game's type, once", "PATCH", {{"Content-Type", "application/json"}}, &big, "PATCH /echo HTTP/1.1\r\n",
         {"Content-Type: application/json\r\n"}, {"urlencoded", "Expect"}},
        {"a form post", "POST", {}, &big, "POST /echo HTTP/1.1\r\n", {}, {"Expect"}},
        {"the game's accept, alone", "POST", {{"Accept", "application/json"}}, &big, "POST /echo HTTP/1.1\r\n",
         {"Accept: application/json\r\n"}, {"Accept: */*"}},
        {"any accept by default", "DELETE", {}, nullptr, "DELETE /echo HTTP/1.1\r\n", {"Accept: */*\r\n"}, {}},
    };
    for (const Case& c : cases)
    {
        const int32_t map = DS_MapCreate();
        for (const auto& [k, v] : c.headers)
            DS_MapAddString(map, k, v);
        const bool form = std::string(c.what) == "a form post";
        const double id = form ? Real("http_post_string", {Str(server.Url("/echo").c_str()), Str(big.c_str())})
                               : Real("http_request", {Str(server.Url("/echo").c_str()), Str(c.method), Num(map),
                                                       Str(c.body ? c.body->c_str() : "")});
        DS_MapDestroy(map);
        ASSERT_GE(id, 0) << c.what;
        std::vector<Event> events = Run(1);
        ASSERT_EQ(events.size(), 1u) << c.what;
        const std::string& seen = events[0].map.at("result");
        EXPECT_EQ(seen.rfind(c.requestLine, 0), 0u) << c.what << "\n" << seen;
        const std::string head = seen.substr(0, seen.find("\r\n\r\n"));
        for (const char* p : c.present)
        {
            const size_t at = seen.find(p);
            EXPECT_NE(at, std::string::npos) << c.what << ": " << p;
            EXPECT_EQ(seen.find(p, at + 1), std::string::npos) << c.what << ": twice " << p;
        }
        for (const char* a : c.absent)
            EXPECT_EQ(head.find(a), std::string::npos) << c.what << ": " << a;
        if (c.body)
        {
            EXPECT_EQ(seen.substr(seen.find("\r\n\r\n") + 4), *c.body) << c.what;
        }
    }

    // A method that is not a token would write lines of its own.
    const int32_t before = HTTP_PeekRequestId();
    for (const char* method : {"GET /echo HTTP/1.1\r\nX-Injected: 1\r\nX-Pad:", "GET ME", "P\tUT"})
        EXPECT_EQ(Real("http_request", {Str(server.Url("/echo").c_str()), Str(method), Num(-1), Str("")}), -1)
            << method;
    EXPECT_EQ(g_pHttpRequests, nullptr);
    EXPECT_EQ(HTTP_PeekRequestId(), before);
    EXPECT_NE(console.debug.Text().find("http_request: method \"GET ME\" is not a token; request refused\n"),
              std::string::npos);
    // A library's request with such a method fails as a request.
    ASSERT_TRUE(HTTP_Request(server.Url("/echo").c_str(), "GET /\r\nX:", {}, nullptr, 0, false,
                             HTTP_StringCompletion, nullptr, nullptr));
    std::vector<Event> events = Run(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].map.at("status"), "-1");
    EXPECT_EQ(events[0].map.at("http_status"), "0");
    EXPECT_NE(console.debug.Text().find("HttpError:method \"GET /\r\nX:\" is not a token\n"), std::string::npos);
}

// https: the certificate must chain to a trusted one and name the host, and
// what began over TLS is not sent on in the clear by a redirect.
TEST_F(Http, SecureRequestsCheckTheCertificateAndStayOnTls)
{
    static wspeers::Certificate trusted("IP:127.0.0.1");
    static wspeers::Certificate otherName("DNS:elsewhere.example");
    static wspeers::Certificate untrusted("IP:127.0.0.1");
    static const bool once =
        Host::Http_TrustCertificate(trusted.Pem()) && Host::Http_TrustCertificate(otherName.Pem());
    ASSERT_TRUE(once);
    auto answer = [](const char* status, const std::string& extra, const std::string& body) {
        return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + extra + "\r\n" + body;
    };
    const std::string ok = answer("200 OK", "", "secure");
    struct Case
    {
        const char* what;
        const wspeers::Certificate* cert;
        std::vector<std::string> answers;
        const char* status;
        const char* result;
        int served;
        const char* method = nullptr; // http_request's, else an http_get
    };
    const Case cases[] = {
        {"trusted", &trusted, {ok}, "0", "secure", 1},
        {"not trusted", &untrusted, {ok}, "-1", "", 0},
        {"another host's certificate", &otherName, {ok}, "-1", "", 0},
        {"a redirect on https", &trusted, {answer("302 Found", "Location: /next\r\n", ""), ok}, "0", "secure", 2},
        {"a redirect to plain http", &trusted,
         {answer("302 Found", "Location: " + server.Url("/echo") + "\r\n", "")}, "-1", "", 1},
        {"a DELETE redirected on https", &trusted, {answer("307 Temporary Redirect", "Location: /next\r\n", ""), ok},
         "0", "secure", 2, "DELETE"},
        {"a DELETE redirected to plain http", &trusted,
         {answer("307 Temporary Redirect", "Location: " + server.Url("/echo") + "\r\n", "")}, "-1", "", 1, "DELETE"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TlsServer tls(*c.cert, c.answers);
        if (c.method)
            ASSERT_GE(Real("http_request", {Str(tls.Url("/start").c_str()), Str(c.method), Num(-1), Str("")}), 0);
        else
            ASSERT_GE(Real("http_get", {Str(tls.Url("/start").c_str())}), 0);
        std::vector<Event> events = Run(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].map.at("status"), c.status);
        EXPECT_EQ(events[0].map.at("result"), c.result);
        if (std::string(c.status) == "-1")
        {
            EXPECT_EQ(events[0].map.at("http_status"), "0");
        }
        EXPECT_EQ(tls.served.load(), c.served);
    }
    // The plain server never heard the redirected request.
    EXPECT_EQ(server.LastRequest(), "");
}

// Port 443 is spoken to over TLS whatever the URL's scheme.
TEST_F(Http, PlainUrlsOnTheTlsPortGoOverTls)
{
    static wspeers::Certificate cert("IP:127.0.0.1");
    static const bool trusted = Host::Http_TrustCertificate(cert.Pem());
    ASSERT_TRUE(trusted);
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure";
    TlsServer tls(cert, {ok, ok}, 443);
    if (!tls.Listening()) GTEST_SKIP() << "port 443 is taken";
    ASSERT_GE(Real("http_get", {Str("http://127.0.0.1:443/start")}), 0);
    ASSERT_GE(Real("http_request", {Str("http://127.0.0.1:443/start"), Str("DELETE"), Num(-1), Str("")}), 0);
    std::vector<Event> events = Run(2);
    ASSERT_EQ(events.size(), 2u);
    for (const Event& e : events)
    {
        EXPECT_EQ(e.map.at("status"), "0");
        EXPECT_EQ(e.map.at("http_status"), "200");
        EXPECT_EQ(e.map.at("result"), "secure");
        EXPECT_EQ(e.map.at("url"), "http://127.0.0.1:443/start");
    }
    EXPECT_EQ(tls.served.load(), 2);
}

// On TLS as in the clear a request is HTTP/1.1, so the response headers
// keep the names the server gave them.
TEST_F(Http, SecureRequestsAreHttp11AndKeepTheServersHeaderNames)
{
    static wspeers::Certificate cert("IP:127.0.0.1");
    static const bool trusted = Host::Http_TrustCertificate(cert.Pem());
    ASSERT_TRUE(trusted);
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nX-Game-Token-Ttl: 30\r\n"
                           "Connection: close\r\n\r\nsecure";
    TlsServer tls(cert, {ok}, 0, true);
    ASSERT_TRUE(tls.Listening());
    ASSERT_GE(Real("http_get", {Str(tls.Url("/start").c_str())}), 0);
    std::vector<Event> events = Run(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].map.at("status"), "0");
    EXPECT_EQ(events[0].map.at("result"), "secure");
    EXPECT_EQ(events[0].headers.count("X-Game-Token-Ttl"), 1u);
    EXPECT_FALSE(tls.h2Offered.load());
}

TEST_F(Http, EmptyBufferReceivesTheResponse)
{
    const int32_t b = Buffer_Create(4, 1, 1);
    const double id = Real("http_request", {Str(server.Url("/hello").c_str()), Str("GET"), Num(-1), Num(b)});
    ASSERT_GE(id, 0);
    EXPECT_EQ(Buffer_Get(b)->m_RefCount, 1);
    std::vector<Event> events = Run(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].map.at("result"), "11");
    EXPECT_EQ(events[0].map.at("sizeDownloaded"), "11");
    EXPECT_EQ(events[0].map.at("status"), "0");
    IBuffer* buffer = Buffer_Get(b);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->m_RefCount, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer->Data()), 11), "hello world");

    // A buffer with data is sent as the body.
    const int32_t sent = Buffer_Create(4, 1, 1);
    Buffer_WriteBytes(sent, reinterpret_cast<const uint8_t*>("abc"), 3);
    Real("http_request", {Str(server.Url("/echo").c_str()), Str("POST"), Num(-1), Num(sent)});
    events = Run(1);
    ASSERT_EQ(events.size(), 1u);
    const std::string& seen = events[0].map.at("result");
    EXPECT_EQ(seen.substr(seen.find("\r\n\r\n") + 4), "abc");
}

TEST_F(Http, CredentialsInAPlainUrlAreNotSent)
{
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port) + "/echo";
    Real("http_get", {Str(url.c_str())});
    std::vector<Event> events = Run(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].map.at("result").find("Authorization"), std::string::npos);
    EXPECT_TRUE(Host::Http_UrlHasCredentials(url));
}

TEST_F(Http, CookiesAreKeptUnlessTheRequestSendsItsOwn)
{
    Real("http_get", {Str(server.Url("/setcookie").c_str())});
    Run(1);
    Real("http_get", {Str(server.Url("/echo").c_str())});
    std::vector<Event> events = Run(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].map.at("result").find("Cookie: flavour=oat\r\n"), std::string::npos);
    const int32_t own = DS_MapCreate();
    DS_MapAddString(own, "Cookie", "mine=1");
    Real("http_request", {Str(server.Url("/echo").c_str()), Str("GET"), Num(own), Str("")});
    events = Run(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].map.at("result").find("Cookie: mine=1\r\n"), std::string::npos);
    EXPECT_EQ(events[0].map.at("result").find("flavour"), std::string::npos);
    DS_MapDestroy(own);

    // Header parsing alone: status line and lines without ": " are skipped.
    const int32_t map = DS_MapCreate();
    HTTP_ParseResponseHeaders(map, "HTTP/1.1 200 OK\r\nA: 1\r\nbroken\r\n\r\nB: two: parts\r\nA: 2\r\n");
    EXPECT_EQ(Snapshot(map), (std::map<std::string, std::string>{{"A", "1"}, {"B", "two: parts"}}));
    DS_MapDestroy(map);

    int64_t length = -1;
    bool cookie = false;
    std::vector<std::string> lines;
    std::string refused;
    const int32_t headers = DS_MapCreate();
    DS_MapAddString(headers, "cookie", "k=v");
    DS_MapAddReal(headers, "content-length", 7);
    ASSERT_TRUE(HTTP_BuildRequestHeaders(headers, &length, &cookie, &lines, &refused));
    EXPECT_TRUE(cookie);
    EXPECT_EQ(length, 7);
    DS_MapDestroy(headers);
}

// Entries appended to the list are delivered in the order they were made,
// each with async_load set for its event only.
// Every entry of the request list takes an id from the one counter, so an
// event a script queues in between moves the next request's id on too, and
// each request's events still carry the id it returned.
TEST_F(Http, IdsAdvanceForEntriesThatAreNoRequests)
{
    int32_t known;
    if (!Function_Find("event_perform_async", &known)) Misc_RegisterEventBuiltins();
    const double first = Real("http_get", {Str(server.Url("/hello").c_str())});
    ASSERT_GE(first, 0);
    Call("event_perform_async", {Num(70), Num(DS_MapCreate())});
    Call("event_perform_async", {Num(10), Num(-1)});
    const double second = Real("http_get", {Str(server.Url("/hello").c_str())});
    EXPECT_EQ(second, first + 3);
    std::vector<Event> events = Run(4);
    std::set<std::string> ids;
    for (const Event& e : events)
        if (e.map.count("result")) ids.insert(e.map.at("id"));
    EXPECT_EQ(ids, (std::set<std::string>{Id(first), Id(second)}));
}

TEST_F(Http, AppendedEventsArriveInCreationOrder)
{
    static std::vector<int32_t> order;
    static std::vector<int32_t> seenMaps;
    order.clear();
    seenMaps.clear();
    for (int i = 0; i < 3; ++i)
    {
        auto* e = new HTTP_REQ_CONTEXT;
        e->id = HTTP_NextRequestId();
        e->status = HTTP_STATUS_DONE;
        e->completion = [](HTTP_REQ_CONTEXT* self, void*, int32_t* map) {
            order.push_back(self->id);
            seenMaps.push_back(*map);
            *map = DS_MapCreate();
            return 10; // below 60: consumed without an event
        };
        HTTP_AddRequest(e);
    }
    Event_DispatchAsyncHttp();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_LT(order[0], order[1]);
    EXPECT_LT(order[1], order[2]);
    for (int32_t m : seenMaps)
        EXPECT_EQ(m, -1);
    EXPECT_EQ(g_AsyncLoad, -1);
    EXPECT_EQ(g_pHttpRequests, nullptr);
}

// Appending keeps the list's tail: entries unlinked from the end or the
// middle, or a list emptied by hand, leave later appends in order at the end.
TEST_F(Http, AppendsStayInOrderAfterUnlinks)
{
    HTTP_REQ_CONTEXT entries[6];
    auto ids = [] {
        std::vector<int32_t> out;
        for (HTTP_REQ_CONTEXT* e = g_pHttpRequests; e; e = e->next)
            out.push_back(e->id);
        return out;
    };
    for (int i = 0; i < 6; ++i)
        entries[i].id = i;
    HTTP_AddRequest(&entries[0]);
    HTTP_AddRequest(&entries[1]);
    HTTP_PushRequest(&entries[2]);
    HTTP_UnlinkRequest(&entries[0].next); // the tail
    HTTP_AddRequest(&entries[3]);
    HTTP_UnlinkRequest(&g_pHttpRequests->next); // the middle
    HTTP_AddRequest(&entries[4]);
    EXPECT_EQ(ids(), (std::vector<int32_t>{2, 3, 4}));
    g_pHttpRequests = nullptr;
    HTTP_PushRequest(&entries[5]);
    HTTP_AddRequest(&entries[1]);
    EXPECT_EQ(ids(), (std::vector<int32_t>{5, 1}));
    HTTP_UnlinkRequest(&g_pHttpRequests);
    HTTP_UnlinkRequest(&g_pHttpRequests);
    HTTP_AddRequest(&entries[0]);
    EXPECT_EQ(ids(), (std::vector<int32_t>{0}));
    g_pHttpRequests = nullptr;
}

// A burst's appends join the list together when the outermost burst ends,
// in the order they were made, after what another thread appended meanwhile
// and before what is appended later.
TEST_F(Http, BurstAppendsJoinTogetherInOrder)
{
    HTTP_REQ_CONTEXT entries[6];
    auto ids = []
    {
        std::vector<int32_t> out;
        for (HTTP_REQ_CONTEXT* e = g_pHttpRequests; e; e = e->next)
            out.push_back(e->id);
        return out;
    };
    for (int i = 0; i < 6; ++i)
        entries[i].id = i;
    HTTP_AddRequest(&entries[0]);
    {
        HTTP_RequestBurst burst;
        HTTP_AddRequest(&entries[1]);
        {
            HTTP_RequestBurst inner;
            HTTP_AddRequest(&entries[2]);
        }
        HTTP_AddRequest(&entries[3]);
        std::thread([&] { HTTP_AddRequest(&entries[4]); }).join();
        EXPECT_EQ(ids(), (std::vector<int32_t>{0, 4}));
    }
    HTTP_AddRequest(&entries[5]);
    EXPECT_EQ(ids(), (std::vector<int32_t>{0, 4, 1, 2, 3, 5}));
    {
        HTTP_RequestBurst empty;
    }
    EXPECT_EQ(ids(), (std::vector<int32_t>{0, 4, 1, 2, 3, 5}));
    g_pHttpRequests = nullptr;
    HTTP_AddRequest(&entries[0]);
    EXPECT_EQ(ids(), (std::vector<int32_t>{0}));
    g_pHttpRequests = nullptr;
}
} // namespace

namespace
{
// An event whose completion queues another: the new one is delivered in the
// same phase, after those that stood before it.
TEST_F(Http, EventQueuedByAnEventArrivesInTheSamePhase)
{
    static std::vector<std::string> order;
    order.clear();
    auto make = [](const char* name, HttpCompletionFn completion) {
        auto* e = new HTTP_REQ_CONTEXT;
        e->id = HTTP_NextRequestId();
        e->url = const_cast<char*>(name);
        e->status = HTTP_STATUS_DONE;
        e->completion = completion;
        HTTP_AddRequest(e);
    };
    static HttpCompletionFn record = [](HTTP_REQ_CONTEXT* self, void*, int32_t*) {
        order.push_back(self->url);
        return 0;
    };
    make("first", [](HTTP_REQ_CONTEXT* self, void*, int32_t*) {
        order.push_back(self->url);
        auto* e = new HTTP_REQ_CONTEXT;
        e->url = const_cast<char*>("queued");
        e->status = HTTP_STATUS_DONE;
        e->completion = record;
        HTTP_AddRequest(e);
        return 0;
    });
    make("second", record);
    Event_DispatchAsyncHttp();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "queued"}));
    EXPECT_EQ(g_pHttpRequests, nullptr);
}
} // namespace

namespace
{
// A sprite added from a URL downloads through the same requests; a body that
// is no image arrived all the same: status 0, with the server's status.
TEST_F(Http, SpriteFromAUrlDownloads)
{
    const std::string url = server.Url("/hello");
    const int32_t index = Sprite_Add(url.c_str(), 1, 0, true, false, 0, 0);
    ASSERT_GE(index, 0);
    std::vector<Event> events = Run(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number, 60);
    EXPECT_EQ(events[0].map.at("id"), Id(index));
    EXPECT_EQ(events[0].map.at("http_status"), "200");
    EXPECT_EQ(events[0].map.at("status"), "0");
    EXPECT_EQ(events[0].map.at("filename"), url);
}

// sprite_add_ext of a URL: the image downloads through the HTTP client,
// is decoded on workers and the sprite arrives with event 60; a failed
// download reports -4 with the server's status.
TEST_F(Http, SpriteAddExtDownloadsTheImage)
{
    const std::vector<uint32_t> pixels(6 * 2, 0xFF0000FFu);
    ASSERT_TRUE(write_png_file("strip.png", reinterpret_cast<const uint8_t*>(pixels.data()), 6, 2));
    std::ifstream in(save + "strip.png", std::ios::binary);
    server.Put("/strip.png", std::string(std::istreambuf_iterator<char>(in), {}));
    TextureLoadManager_Startup();
    g_pTextureLoadManager->Reset();
    JobManager_Startup(2);
    struct Case
    {
        std::string url;
        const char* status;
        const char* httpStatus;
    } cases[] = {
        {server.Url("/strip.png"), "0", "200"},
        {server.Url("/nothing.png"), "-4", "404"},
        {server.Url("/hello"), "-5", "200"},
    };
    int32_t loaded = -1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        const int32_t index = Sprite_AddExt(c.url.c_str(), 3, 1, 0, false);
        ASSERT_GE(index, 0);
        if (loaded < 0) loaded = index;
        std::vector<Event> sprite;
        TestWait::Until(
            [&] {
                for (Event& e : Phase())
                    if (e.number == 60) sprite.push_back(e);
                g_pTextureLoadManager->Update();
                g_pJobManager->RunMainThreadJobs(1000);
                return !sprite.empty();
            });
        ASSERT_EQ(sprite.size(), 1u);
        EXPECT_EQ(sprite[0].map.at("filename"), c.url);
        EXPECT_EQ(sprite[0].map.at("id"), Id(index));
        EXPECT_EQ(sprite[0].map.at("status"), c.status);
        EXPECT_EQ(sprite[0].map.at("http_status"), c.httpStatus);
    }
    const CSprite* s = Sprite_Get(loaded);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_numFrames, 3);
    EXPECT_EQ(s->m_width, 2);
    EXPECT_EQ(s->m_xOrigin, 1);
    JobManager_Shutdown();
    g_pTextureLoadManager->Reset();
    Sprite_Shutdown();
    Texture_Shutdown();
    Image_ReleasePNGReader();
}
} // namespace

namespace
{
std::atomic<int32_t> g_answered{0};
int32_t CountAnswer(HTTP_REQ_CONTEXT* base, void*, int32_t*)
{
    const auto* entry = static_cast<HttpRequest*>(base);
    if (std::string(entry->body.begin(), entry->body.end()) == "hello world") g_answered.fetch_add(1);
    return 0;
}
} // namespace

// Extensions start requests from threads of their own while the main thread
// polls; more requests than threads, so some wait and are started by a poll.
TEST_F(Http, RequestsStartedFromOtherThreadsWhilePollingAllFinish)
{
    constexpr int kThreads = 4, kEach = 6;
    g_answered = 0;
    const std::string url = server.Url("/hello");
    std::atomic<int> started{0}, refused{0};
    std::vector<std::thread> starters;
    for (int t = 0; t < kThreads; ++t)
        starters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
            {
                if (!HTTP_Get(url.c_str(), CountAnswer, nullptr, nullptr)) refused.fetch_add(1);
                started.fetch_add(1);
            }
        });
    int32_t finished = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((finished < kThreads * kEach || started < kThreads * kEach) && std::chrono::steady_clock::now() < end)
    {
        HTTP_Poll();
        std::vector<HTTP_REQ_CONTEXT*> done;
        {
            ::MutexLock lock(HTTP_GetMutex());
            for (HTTP_REQ_CONTEXT** link = &g_pHttpRequests; *link;)
            {
                HTTP_REQ_CONTEXT* e = *link;
                if (e->status != HTTP_STATUS_DONE)
                {
                    link = &e->next;
                    continue;
                }
                done.push_back(HTTP_UnlinkRequest(link));
            }
        }
        for (HTTP_REQ_CONTEXT* e : done)
        {
            int32_t map = -1;
            e->completion(e, e->userData, &map);
            delete e;
            ++finished;
        }
        EXPECT_LE(HTTP_RunningThreads(), kHttpMaxThreads);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::thread& t : starters)
        t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(finished, kThreads * kEach);
    EXPECT_EQ(g_answered.load(), kThreads * kEach);
    EXPECT_EQ(HTTP_RunningThreads(), 0);
    EXPECT_EQ(g_pHttpRequests, nullptr);
}
