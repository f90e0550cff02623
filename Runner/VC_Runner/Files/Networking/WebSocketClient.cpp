#include "Files/Networking/WebSocketClient.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Networking/Socket.h"
#include "Files/Networking/WebSocketFrame.h"
#include "Host/WebSocket.h"

namespace {

enum Opcode { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// Time a closing client waits for the peer's answering close frame.
constexpr int kCloseWaitMs = 250;
// Received messages waiting for the game beyond these stop further decoding
// and reading until it catches up: the peer then waits on its own socket.
constexpr size_t kMaxReceivedCost = kWebSocketMaxPayload;
// Each waiting message's bookkeeping: its record, its block's header and its queue slot.
constexpr size_t kMessageOverhead = 64;
// Bytes read ahead of decoding; a larger frame still gathers over several reads.
constexpr size_t kReadAhead = 1u << 20;

size_t MessageCost(size_t payload)
{
    return payload + kMessageOverhead;
}

// Host and path go into the request line and the Host header as they are, so
// spaces and control characters would let a URL add lines of its own.
bool PlainText(const std::string& s)
{
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

// A protocol list: tokens separated by commas and spaces, as the header allows.
bool ValidProtocolList(const char* p)
{
    static const char kTokenExtras[] = "!#$%&'*+-.^_`|~";
    size_t len = std::strlen(p);
    if (len == 0 || len > 512) return false;
    bool sawToken = false;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            (c && std::strchr(kTokenExtras, c)))
            sawToken = true;
        else if (c != ',' && c != ' ')
            return false;
    }
    return sawToken;
}

// The URL as the log shows it: a user name and password, and a query or
// fragment (where a WebSocket's access token usually travels), are written
// as "***", so the console and its files hold no credentials.
std::string UrlForLog(const char* url)
{
    std::string u = url ? url : "";
    const size_t scheme = u.find("://");
    const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t hidden = u.find_first_of("?#", authority);
    if (hidden != std::string::npos) u.replace(hidden + 1, std::string::npos, "***");
    const size_t authorityEnd = std::min(u.find_first_of("/?#", authority), u.size());
    const size_t at = u.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at != std::string::npos && at >= authority && at < authorityEnd)
        u.replace(authority, at - authority, "***");
    return u;
}

}  // namespace

bool WebSocket_ParseUrl(const char* url, bool secureByDefault, WebSocketUrl* out, std::string* error)
{
    const std::string u = url ? url : "";
    *error = "Invalid WebSocket URL '" + u + "'";
    WebSocketUrl parts;
    parts.secure = secureByDefault ? 1 : 0;
    size_t pos = 0;
    const size_t sep = u.size() < 3 ? std::string::npos : u.find("://");
    if (sep != std::string::npos) {
        const std::string scheme = u.substr(0, sep);
        if (scheme == "ws") parts.secure = 0;
        else if (scheme == "wss") parts.secure = 1;
        else return false;
        pos = sep + 3;
    }
    const size_t hostEnd = std::min(u.find_first_of(":/", pos), u.size());
    parts.host = u.substr(pos, hostEnd - pos);
    if (parts.host.empty() || !PlainText(parts.host)) return false;
    pos = hostEnd;
    parts.port = parts.secure ? 443 : 80;
    if (pos < u.size() && u[pos] == ':') {
        ++pos;
        long port = 0;
        size_t digits = 0;
        while (pos < u.size() && u[pos] >= '0' && u[pos] <= '9') {
            port = port * 10 + (u[pos] - '0');
            if (port > 65535) return false;
            ++pos;
            ++digits;
        }
        if (digits == 0) return false;
        parts.port = int(port);
    }
    if (pos == u.size()) {
        parts.path.assign(1, '/');
    } else {
        if (u[pos] != '/') return false;
        parts.path = u.substr(pos);
        if (!PlainText(parts.path)) return false;
    }
    *out = parts;
    error->clear();
    return true;
}

NetWebSocketClient::NetWebSocketClient(int socketIndex, const WebSocketUrl& url, const char* protocol)
    : m_index(socketIndex), m_url(url), m_protocol(protocol ? protocol : ""),
      m_openTimeoutMs(g_network_connect_timeout), m_stream(std::make_unique<Host::WebSocket::Stream>())
{
    if (protocol && !ValidProtocolList(protocol)) {
        g_pDebugConsole->Output("Socket(%d): Error add request headers (error code %u)\n", m_index, 87u);
        m_failed = true;
        m_done = true;
        return;
    }
    m_thread = std::thread([this] { Run(); });
}

NetWebSocketClient::~NetWebSocketClient()
{
    bool connecting;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        connecting = !m_open && !m_failed;
    }
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_stop = true;
    }
    // A connect in progress is abandoned; an open connection is closed
    // politely, but a peer that stalls cannot hold the game up for long.
    if (connecting) {
        m_stream->Abort();
    } else {
        m_stream->Wake();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kCloseWaitMs);
        while (!m_done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!m_done) m_stream->Abort();
    }
    if (m_thread.joinable()) m_thread.join();
}

void NetWebSocketClient::Fail(const char* format, ...)
{
    bool stopping;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        stopping = m_stop;
    }
    if (!stopping) {
        char line[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        g_pDebugConsole->Output("%s", line);
    }
    MarkFailed();
}

void NetWebSocketClient::MarkFailed()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_failed = true;
    m_stateChanged.notify_all();
}

bool NetWebSocketClient::Connect()
{
    Host::WebSocket::Target target;
    target.secure = m_url.secure != 0;
    target.host = m_url.host;
    target.port = uint16_t(m_url.port);
    target.path = m_url.path;
    target.protocol = m_protocol;
    Host::WebSocket::OpenResult r;
    if (!m_stream->Open(target, m_openTimeoutMs, &r)) {
        using Host::WebSocket::OpenError;
        switch (r.error) {
        case OpenError::Refused: {
            g_pDebugConsole->Output("Socket(%d): Bad HTTP response code from server (%u)\n", m_index, r.code);
            size_t pos = 0;
            while (pos < r.body.size()) {
                size_t end = r.body.find('\n', pos);
                if (end == std::string::npos) end = r.body.size();
                std::string line = r.body.substr(pos, end - pos);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                g_pDebugConsole->Output("Socket(%d): %s\n", m_index, line.c_str());
                pos = end + 1;
            }
            MarkFailed();
            break;
        }
        case OpenError::BadUpgrade:
            Fail("Socket(%d): WebSocket upgrade failed (error code %u)\n", m_index, r.code);
            break;
        case OpenError::BadResponse: Fail("Socket(%d): Bad response (error code %u)\n", m_index, r.code); break;
        default: Fail("Socket(%d): WebSocket connection failed\n", m_index); break;
        }
        return false;
    }
    const std::string early = m_stream->TakeLeftOver();
    m_in.assign(early.begin(), early.end());
    g_pDebugConsole->Output("Socket(%d): WebSocket connection established\n", m_index);
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_open = true;
    m_stateChanged.notify_all();
    return true;
}

void NetWebSocketClient::Run()
{
    // TLS writes go through the library's own socket calls, which raise
    // SIGPIPE on a connection the peer has left: on this thread, which does
    // all of the connection's I/O, that comes back as a failed write instead
    // of ending the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    RunConnection();
    m_done = true;
}

void NetWebSocketClient::RunConnection()
{
    if (!Connect()) return;
    // Frames that came with the upgrade response.
    bool alive = Receive();
    while (alive) {
        {
            std::lock_guard<std::mutex> lock(m_sendMutex);
            if (m_stop) break;
        }
        if (!Flush()) {
            MarkClosed();
            alive = false;
            break;
        }
        if (BacklogFull()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (m_decodePending) alive = Decode();
        else if (m_stream->WaitReadable(50)) alive = Receive();
    }
    // Messages the game was told were taken go out before our close, within
    // the time the closing client gives its thread.
    if (alive && !Flush()) {
        MarkClosed();
        alive = false;
    }
    if (alive) {
        // Closing handshake: our close frame, then the peer's answer for a short while.
        const uint8_t normal[2] = {0x03, 0xE8};
        m_closing = true;
        if (WriteFrame(kClose, normal, sizeof normal)) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
            while (alive && std::chrono::steady_clock::now() < until)
                if (m_stream->WaitReadable(10)) alive = Receive();
        }
    }
    m_stream->Close();
}

bool NetWebSocketClient::WriteFrame(int opcode, const uint8_t* bytes, size_t size)
{
    uint8_t mask[4];
    if (!Host::WebSocket::RandomBytes(mask, sizeof mask)) return false;
    const std::vector<uint8_t> frame = WebSocket_EncodeFrame(opcode, bytes, size, mask);
    return m_stream->Write(frame.data(), frame.size(), 10000);
}

bool NetWebSocketClient::Flush()
{
    for (;;) {
        const Message* front;
        {
            std::lock_guard<std::mutex> lock(m_sendMutex);
            if (m_sendQueue.empty()) return true;
            // Only this thread removes messages and appends never move them, so front stays put.
            front = &m_sendQueue.front();
        }
        const bool ok = WriteFrame(front->text ? kText : kBinary, front->bytes.data(), front->bytes.size());
        {
            std::lock_guard<std::mutex> lock(m_sendMutex);
            m_sendQueue.pop_front();
        }
        if (!ok) return false;
    }
}

void NetWebSocketClient::MarkClosed()
{
    bool stopping;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        stopping = m_stop;
    }
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    if (m_closed) return;
    m_closed = true;
    // The end of a close we started ourselves is no loss.
    if (!m_closing && !stopping) g_pDebugConsole->Output("Socket(%d) - Lost connection to %s\n", m_index, m_url.host.c_str());
}

bool NetWebSocketClient::Receive()
{
    uint8_t buf[16384];
    for (;;) {
        const long n = m_stream->Read(buf, sizeof buf);
        if (n == -2) break;
        if (n <= 0) {
            // A peer that hangs up right after its last messages: what came
            // before the end is still delivered.
            Decode();
            MarkClosed();
            return false;
        }
        m_in.insert(m_in.end(), buf, buf + n);
        if (m_in.size() > kReadAhead) break;  // decode before reading more
    }
    return Decode();
}

bool NetWebSocketClient::BacklogFull()
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    return BacklogFullLocked();
}

bool NetWebSocketClient::BacklogFullLocked() const
{
    return m_received.size() >= kWebSocketMaxWaiting || m_receivedCost >= kMaxReceivedCost;
}

bool NetWebSocketClient::Decode()
{
    m_decodePending = false;
    auto protocolError = [&](uint16_t code) {
        const uint8_t payload[2] = {uint8_t(code >> 8), uint8_t(code)};
        WriteFrame(kClose, payload, sizeof payload);
        MarkClosed();
        return false;
    };
    size_t at = 0;
    bool full = false;
    while (m_in.size() - at >= 2) {
        if (full) {
            // The rest waits until the game has taken some.
            m_decodePending = true;
            break;
        }
        // A server never masks its frames.
        if (m_in[at + 1] & 0x80) return protocolError(1002);
        WebSocketFrame f;
        size_t used = 0;
        const WebSocketDecode d = WebSocket_DecodeFrame(m_in.data() + at, m_in.size() - at, &f, &used);
        if (d == WebSocketDecode::NeedMore) break;
        if (d == WebSocketDecode::Bad) return protocolError(1002);
        if (d == WebSocketDecode::TooLong) return protocolError(1009);
        at += used;
        switch (f.opcode) {
        case kPing:
            if (!WriteFrame(kPong, f.payload.data(), f.payload.size())) {
                MarkClosed();
                return false;
            }
            break;
        case kPong: break;
        case kClose: {
            // Answer with the peer's own code, then the connection is over.
            if (!m_closing) WriteFrame(kClose, f.payload.data(), f.payload.size() >= 2 ? 2 : 0);
            MarkClosed();
            return false;
        }
        case kText:
        case kBinary:
        case kContinuation: {
            if ((f.opcode == kContinuation) != m_inFragment) return protocolError(1002);
            if (f.opcode != kContinuation) {
                m_partial.bytes.clear();
                m_partial.text = f.opcode == kText;
            }
            if (m_partial.bytes.size() + f.payload.size() > kWebSocketMaxPayload) return protocolError(1009);
            m_partial.bytes.insert(m_partial.bytes.end(), f.payload.begin(), f.payload.end());
            m_inFragment = !f.fin;
            if (f.fin) {
                std::lock_guard<std::mutex> lock(m_receiveMutex);
                m_receivedCost += MessageCost(m_partial.bytes.size());
                m_received.push_back(std::move(m_partial));
                m_partial = Message{};
                full = BacklogFullLocked();
            }
            break;
        }
        default: return protocolError(1002);
        }
    }
    m_in.erase(m_in.begin(), m_in.begin() + long(at));
    return true;
}

int NetWebSocketClient::GetState()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_open ? Open : m_failed ? Failed : Connecting;
}

int NetWebSocketClient::WaitUntilOpen(int ms)
{
    std::unique_lock<std::mutex> lock(m_stateMutex);
    auto ready = [&] { return m_open || m_failed; };
    if (ms < 0) m_stateChanged.wait(lock, ready);
    else m_stateChanged.wait_for(lock, std::chrono::milliseconds(ms), ready);
    return m_open ? Open : m_failed ? Failed : Connecting;
}

bool NetWebSocketClient::Send(const uint8_t* bytes, size_t size, bool text)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_open) return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_receiveMutex);
        if (m_closed) {
            g_pDebugConsole->Output("Attempted to send packet on closed WebSocket\n");
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        Message& m = m_sendQueue.emplace_back();
        if (size) m.bytes.assign(bytes, bytes + size);
        m.text = text;
    }
    m_stream->Wake();
    return true;
}

bool NetWebSocketClient::Pump(const uint8_t** bytes, size_t* size, bool* text)
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    if (m_received.empty()) return false;
    m_current = std::move(m_received.front());
    m_received.pop_front();
    m_receivedCost -= MessageCost(m_current.bytes.size());
    *bytes = m_current.bytes.data();
    *size = m_current.bytes.size();
    *text = m_current.text;
    return true;
}

size_t NetWebSocketClient::Waiting()
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    return m_received.size();
}

bool NetWebSocketClient::IsClosed()
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    return m_closed;
}

std::unique_ptr<WebSocketClient> WebSocketClient_Connect(int socketIndex, const char* url, bool secureSocket, int port,
                                                         const char* protocol, WebSocketUrl* used)
{
    WebSocketUrl parts;
    std::string error;
    // A port the script gives must be one too, or the connect would go to a truncated number.
    if (!WebSocket_ParseUrl(url, secureSocket, &parts, &error) || !Network_IsPort(port)) {
        g_pDebugConsole->Output("Unable to parse WebSocket URL '%s'\n", UrlForLog(url).c_str());
        return nullptr;
    }
    if (secureSocket && !parts.secure) {
        g_pDebugConsole->Output(
            "Socket type is eSocketType_wss, but URL (%s) is insecure - upgrading to wss://\n",
            UrlForLog(url).c_str());
        parts.secure = 1;
        if (parts.port == 80) parts.port = 443;
    }
    if (port != 0) parts.port = port;
    if (used) *used = parts;
    return std::make_unique<NetWebSocketClient>(socketIndex, parts, protocol);
}
