/*
 * Opens a TCP connection, wraps it in TLS when asked, performs the WebSocket upgrade over HTTP/1.1
 * and then offers timed reads and writes of raw bytes. Stream::Open runs these steps in order
 * against one deadline; a failure at any step closes the connection and describes itself in the
 * OpenResult. Bytes received behind the response head are kept, so a caller must collect them with
 * TakeLeftOver before reading on. An eventfd is polled beside the socket so that Wake and Abort
 * can cut a wait short. TLS connections share one client context, to which TrustCertificate adds
 * certificates.
 */
#include "Host/WebSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "Host/Net.h"

namespace Host::WebSocket {

namespace {

// The fixed text that RFC 6455 appends to the client's key before hashing; both ends must use
// exactly this value.
const char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The steady clock keeps deadlines unaffected when the system time is changed.
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The result goes to poll, where a negative number would mean waiting forever, so a passed
// deadline gives 0. The cap keeps the value within an int.
int Remaining(int64_t deadline)
{
    const int64_t left = deadline - NowMs();
    return left <= 0 ? 0 : int(left > 1000000 ? 1000000 : left);
}

std::string Base64(const uint8_t* bytes, size_t size)
{
    // Four characters per started group of three bytes, plus one for the terminator
    // EVP_EncodeBlock writes: 16 bytes need 24 + 1. The resize drops the terminator.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, int(size));
    out.resize(size_t(n));
    return out;
}

// Folds just ASCII letters, so the result does not depend on the locale.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// True when the comma-separated list holds the token (compared without case).
bool ListHas(const std::string& list, const std::string& token)
{
    size_t pos = 0;
    // In "keep-alive, Upgrade" the second item is trimmed and folded, and so matches "upgrade".
    // The last item ends at the size of the list, and the step past it ends the loop.
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        if (Lower(Trim(list.substr(pos, comma - pos))) == Lower(token)) return true;
        pos = comma + 1;
    }
    return false;
}

// Expects IPv6 addresses without brackets, as in "::1"; Upgrade adds the brackets for the Host
// header.
bool IsIpLiteral(const std::string& host)
{
    in6_addr a6;
    in_addr a4;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// The data of a chunked body from its raw bytes so far (chunk extensions and
// trailers skipped); done once the last chunk has been seen.
struct ChunkedBody
{
    bool done = false;
    // Starts over from the first byte on each call, so the caller passes everything received so
    // far. "4\r\nWiki\r\n0\r\n" gives "Wiki" with done set; without the last line it gives "Wiki"
    // with done false.
    std::string Decode(const std::string& raw)
    {
        std::string out;
        size_t pos = 0;
        done = false;
        for (;;) {
            const size_t lineEnd = raw.find("\r\n", pos);
            if (lineEnd == std::string::npos) return out;
            char* end = nullptr;
            const std::string sizeText = raw.substr(pos, lineEnd - pos);
            // The conversion stops at the first character that is not a hex digit, which is how a
            // chunk extension after ";" is skipped.
            const unsigned long long size = std::strtoull(sizeText.c_str(), &end, 16);
            if (end == sizeText.c_str()) {
                done = true;  // not chunked after all: what came so far is the body
                return out;
            }
            if (size == 0) {
                done = true;
                return out;
            }
            const size_t data = lineEnd + 2;
            // Compared by subtraction because data + size could wrap for a huge stated size. A
            // chunk that has arrived in part contributes what is there.
            if (raw.size() - data < size) {
                out.append(raw, data, raw.size() - data);
                return out;
            }
            out.append(raw, data, size_t(size));
            pos = data + size_t(size);
            // The line end after the chunk has not fully arrived; more input is needed before the
            // next size can be read.
            if (raw.size() - pos < 2) return out;
            pos += 2;
        }
    }
};

// Serializes additions to the certificate store; the creation of the context relies on the static
// initialization instead.
std::mutex g_trustMutex;

SSL_CTX* ClientContext()
{
    // Built once, on first use, even when several threads arrive together. A failure is kept too:
    // later calls get the same null.
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (!c) return c;
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(c);
        // Makes the handshake fail when the server's certificate does not verify against the
        // trusted ones.
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        return c;
    }();
    return ctx;
}

std::string SslErrorText()
{
    // Takes the oldest queued error and clears the rest, so that they cannot be mistaken for the
    // result of a later TLS call on this thread.
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) return "TLS failure";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

}  // namespace

bool RandomBytes(uint8_t* dest, size_t size) { return RAND_bytes(dest, int(size)) == 1; }

// Computes the answer a server must give for a key: the SHA-1 digest of 20 bytes becomes 28
// characters. Empty when hashing fails.
std::string AcceptFor(const std::string& key)
{
    const std::string joined = key + kAcceptGuid;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(joined.data(), joined.size(), digest, &len, EVP_sha1(), nullptr) != 1) return "";
    return Base64(digest, len);
}

bool TrustCertificate(const std::string& pem)
{
    SSL_CTX* ctx = ClientContext();
    if (!ctx) return false;
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    // Reads one certificate, so of a PEM text holding several just the first is added.
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!cert) return false;
    std::lock_guard<std::mutex> lock(g_trustMutex);
    const bool ok = X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), cert) == 1;
    // The store holds its own reference after a successful add; this releases ours in either case.
    X509_free(cert);
    return ok;
}

// Non-blocking, so that reading the counter cannot hang. If it cannot be created, m_wake is -1,
// which poll ignores, and waits then end by socket activity or time-out.
Stream::Stream() { m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

Stream::~Stream()
{
    Close();
    if (m_wake >= 0) close(m_wake);
}

// May be called repeatedly. The TLS object goes first because it works on the descriptor; SSL_free
// does not close a descriptor given through SSL_set_fd, so that is done separately.
void Stream::Close()
{
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
    if (m_fd >= 0) {
        Host::Net::Close(m_fd);
        m_fd = -1;
    }
}

void Stream::Wake()
{
    const uint64_t one = 1;
    // The eventfd adds up its writes, so several wakes before a wait are consumed by one read.
    if (m_wake >= 0) (void)!write(m_wake, &one, sizeof one);
}

void Stream::Abort()
{
    // Set before the wake so that the woken waiter sees it. Neither Open nor Close resets it, so a
    // later Open on this stream fails as well.
    m_abort = true;
    Wake();
}

// Waits for the events on the connection; false on time-out, a wake or abort.
bool Stream::WaitFor(short events, int timeoutMs)
{
    pollfd p[2] = {{m_fd, events, 0}, {m_wake, POLLIN, 0}};
    int n;
    do n = poll(p, 2, timeoutMs);
    while (n < 0 && errno == EINTR);
    // Empties the counter so that an old wake does not end the next wait too.
    if (p[1].revents & POLLIN) {
        uint64_t count;
        (void)!read(m_wake, &count, sizeof count);
    }
    if (m_abort) return false;
    // Error and hang-up events count as ready, which lets the caller's next operation find the
    // cause. A wake that coincides with socket activity still returns true.
    return n > 0 && p[0].revents != 0;
}

bool Stream::WaitReadable(int timeoutMs)
{
    // TLS may have decrypted more than the last read took. Those bytes are invisible to poll,
    // which would wait although data is at hand.
    if (m_ssl && SSL_pending(m_ssl) > 0) return true;
    return m_fd >= 0 && WaitFor(POLLIN, timeoutMs);
}

// On a TLS connection, more than 0 is a byte count, 0 an orderly close by the peer, -1 a failure
// and -2 nothing available yet. Upgrade reads the plain path's results the same way.
long Stream::Read(uint8_t* dest, size_t size)
{
    if (m_fd < 0) return -1;
    if (!m_ssl) return Host::Net::Receive(m_fd, dest, size);
    // SSL_get_error also looks at the thread's error queue, so leftovers from earlier calls have
    // to go first.
    ERR_clear_error();
    const int n = SSL_read(m_ssl, dest, int(size > 1 << 30 ? 1 << 30 : size));
    if (n > 0) return n;
    switch (SSL_get_error(m_ssl, n)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE: return -2;
    case SSL_ERROR_ZERO_RETURN: return 0;
    default: return -1;
    }
}

// True when all bytes were handed over. After a false result part of them may already be sent, so
// the same data cannot simply be written again.
bool Stream::Write(const uint8_t* bytes, size_t size, int timeoutMs)
{
    if (m_fd < 0) return false;
    const int64_t deadline = NowMs() + timeoutMs;
    size_t done = 0;
    while (done < size) {
        if (m_abort) return false;
        short want = POLLOUT;
        if (m_ssl) {
            ERR_clear_error();
            // After a want-read or want-write, done has not moved, so the retry passes the same
            // pointer and length, as OpenSSL requires by default.
            const int n = SSL_write(m_ssl, bytes + done, int(size - done > 1 << 30 ? 1 << 30 : size - done));
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            const int e = SSL_get_error(m_ssl, n);
            // TLS may have to receive a record before it can send, so the wait below turns to
            // readability.
            if (e == SSL_ERROR_WANT_READ) want = POLLIN;
            else if (e != SSL_ERROR_WANT_WRITE) return false;
        } else {
            const ssize_t n = send(m_fd, bytes + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        }
        if (Remaining(deadline) == 0) return false;
        pollfd p{m_fd, want, 0};
        // This poll does not watch the eventfd; slices of at most 50 ms let the loop notice
        // m_abort soon.
        if (poll(&p, 1, Remaining(deadline) < 50 ? Remaining(deadline) : 50) < 0 && errno != EINTR) return false;
    }
    return true;
}

std::string Stream::TakeLeftOver()
{
    std::string out;
    // The swap leaves the member empty, so the bytes are handed out once.
    out.swap(m_leftOver);
    return out;
}

bool Stream::Open(const Target& t, int timeoutMs, OpenResult* result)
{
    *result = OpenResult{};
    Close();
    const int64_t deadline = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
    auto fail = [&](OpenError e, unsigned code, const std::string& detail) {
        result->error = e;
        result->code = code;
        result->detail = detail;
        Close();
        return false;
    };

    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    // IPv4 addresses come back mapped into IPv6 form (::ffff:a.b.c.d), so the loop below handles
    // one address type for both families.
    hints.ai_flags = AI_V4MAPPED | AI_ALL;
    // Skips the resolver for this name. The Host header and the certificate check still use
    // t.host.
    const char* host = t.host == "localhost" ? "127.0.0.1" : t.host.c_str();
    addrinfo* res = nullptr;
    const int gai = getaddrinfo(host, nullptr, &hints, &res);
    if (gai != 0 || !res) return fail(OpenError::Connect, unsigned(gai), "cannot resolve the host");
    std::vector<sockaddr_in6> addresses;
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family != AF_INET6 || a->ai_addrlen < sizeof(sockaddr_in6)) continue;
        sockaddr_in6 addr{};
        std::memcpy(&addr, a->ai_addr, sizeof addr);
        addr.sin6_port = htons(t.port);
        addresses.push_back(addr);
    }
    freeaddrinfo(res);

    // Each address in turn (IPv6 first when the resolver says so), so one
    // unreachable family does not stop the connect; each try gets a fair
    // share of the time left.
    unsigned lastError = ECONNREFUSED;
    for (size_t i = 0; i < addresses.size() && m_fd < 0 && !m_abort; ++i) {
        // With 9000 ms left and three addresses the first gets 3000; if it fails at once, the
        // second gets 4500. The floor of 300 ms, or whatever is left if less, keeps a long list
        // from shrinking a try to almost nothing.
        const int share = std::max(Remaining(deadline) / int(addresses.size() - i), std::min(Remaining(deadline), 300));
        m_fd = Host::Net::CreateStream(false);
        if (m_fd < 0) return fail(OpenError::Connect, unsigned(errno), "no socket");
        int err = 0;
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&addresses[i]), sizeof addresses[i]) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                socklen_t len = sizeof err;
                // Writability just means that the attempt has ended; SO_ERROR then tells how, with
                // 0 for connected. A wake during the wait is reported as a time-out too.
                if (!WaitFor(POLLOUT, share)) err = ETIMEDOUT;
                else if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
            }
        }
        if (err != 0) {
            lastError = unsigned(err);
            // Resets m_fd to -1, which the loop condition needs to go on to the next address. A
            // success leaves it set and ends the loop.
            Close();
        }
    }
    if (m_fd < 0) return fail(OpenError::Connect, lastError, std::strerror(int(lastError)));
    // Handshake and Upgrade fill in the result themselves, so just the closing is left to do here.
    if (t.secure && !Handshake(t, deadline, result)) {
        Close();
        return false;
    }
    if (!Upgrade(t, deadline, result)) {
        Close();
        return false;
    }
    return true;
}

bool Stream::Handshake(const Target& t, int64_t deadline, OpenResult* result)
{
    SSL_CTX* ctx = ClientContext();
    m_ssl = ctx ? SSL_new(ctx) : nullptr;
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1) {
        result->error = OpenError::Tls;
        result->detail = SslErrorText();
        return false;
    }
    // The certificate must name the host we asked for: a DNS name (also sent
    // as SNI) or an IP address.
    if (IsIpLiteral(t.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), t.host.c_str());
    } else {
        SSL_set_tlsext_host_name(m_ssl, t.host.c_str());
        // Must be set before SSL_connect, because the name is compared while the certificate is
        // verified.
        SSL_set1_host(m_ssl, t.host.c_str());
    }
    for (;;) {
        ERR_clear_error();
        const int r = SSL_connect(m_ssl);
        if (r == 1) return true;
        const int e = SSL_get_error(m_ssl, r);
        short want = 0;
        if (e == SSL_ERROR_WANT_READ) want = POLLIN;
        else if (e == SSL_ERROR_WANT_WRITE) want = POLLOUT;
        // An error other than the two wants ends the handshake at once; otherwise it waits for the
        // socket, and a time-out, wake or abort ends it.
        if (!want || !WaitFor(want, Remaining(deadline))) {
            result->error = OpenError::Tls;
            // A certificate problem explains more than the general TLS error, so it is preferred
            // for the text. The code is 0 when verification found no fault.
            const long verify = SSL_get_verify_result(m_ssl);
            result->code = unsigned(verify);
            result->detail = verify != X509_V_OK ? X509_verify_cert_error_string(verify)
                                                 : (want ? std::string("TLS handshake timed out") : SslErrorText());
            return false;
        }
    }
}

bool Stream::Upgrade(const Target& t, int64_t deadline, OpenResult* result)
{
    auto fail = [&](OpenError e, unsigned code, const std::string& detail) {
        result->error = e;
        result->code = code;
        result->detail = detail;
        return false;
    };
    uint8_t nonce[16];
    if (!RandomBytes(nonce, sizeof nonce)) return fail(OpenError::Connect, 0, "no random key");
    const std::string key = Base64(nonce, sizeof nonce);
    // A colon marks an IPv6 address, which needs brackets: "::1" on port 8080 becomes
    // "[::1]:8080". The scheme's default port is left out.
    std::string hostHeader = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
    if (t.port != (t.secure ? 443 : 80)) hostHeader += ":" + std::to_string(t.port);
    std::string request = "GET " + t.path + " HTTP/1.1\r\nHost: " + hostHeader +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                          "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Orvane\r\n";
    if (!t.protocol.empty()) request += "Sec-WebSocket-Protocol: " + t.protocol + "\r\n";
    request += "\r\n";
    if (!Write(reinterpret_cast<const uint8_t*>(request.data()), request.size(), Remaining(deadline)))
        return fail(OpenError::Connect, 0, "cannot send the upgrade request");

    // The response head, read to its blank line within a limit.
    std::string in;
    size_t headEnd = std::string::npos;
    uint8_t buf[4096];
    bool ended = false;
    while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
        // Checked before each read, so the head may exceed the limit by at most one buffer of 4096
        // bytes.
        if (in.size() > kMaxResponseHead) return fail(OpenError::BadResponse, 1, "response head too large");
        const long n = Read(buf, sizeof buf);
        if (n > 0) {
            in.append(reinterpret_cast<const char*>(buf), size_t(n));
            continue;
        }
        if (n == 0 || n == -1) {
            ended = true;
            break;
        }
        if (!WaitReadable(Remaining(deadline))) return fail(OpenError::Connect, ETIMEDOUT, "no response in time");
    }
    if (ended) return fail(OpenError::BadResponse, 2, "connection closed before the response");
    // What follows the blank line is either the first bytes of the WebSocket stream or the start
    // of a refusal's body.
    m_leftOver = in.substr(headEnd + 4);
    const std::string head = in.substr(0, headEnd);

    // Status line: HTTP/1.x NNN reason
    const size_t lineEnd = head.find("\r\n");
    const std::string status = head.substr(0, lineEnd);
    unsigned code = 0;
    // In "HTTP/1.1 101 Switching Protocols" index 8 is the space and the code starts at 9, so 12
    // characters are the least that can hold three digits.
    if (status.compare(0, 7, "HTTP/1.") != 0 || status.size() < 12 || status[8] != ' ' ||
        std::sscanf(status.c_str() + 9, "%3u", &code) != 1)
        return fail(OpenError::BadResponse, 3, "malformed status line");
    std::string upgrade, connection, accept, protocol, extensions, transferEncoding;
    long contentLength = -1;
    for (size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2; pos < head.size();) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        const size_t colon = line.find(':');
        // Lines without a colon are ignored. When a header is repeated, the last value replaces
        // the earlier ones.
        if (colon == std::string::npos) continue;
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        if (name == "upgrade") upgrade = value;
        else if (name == "connection") connection = value;
        else if (name == "sec-websocket-accept") accept = value;
        else if (name == "sec-websocket-protocol") protocol = value;
        else if (name == "sec-websocket-extensions") extensions = value;
        else if (name == "content-length") contentLength = std::strtol(value.c_str(), nullptr, 10);
        else if (name == "transfer-encoding") transferEncoding = value;
    }
    if (code != 101) {
        // A refusal's body is read for the log as the response frames it:
        // chunked, to its stated length, or to the end of the connection;
        // none for the statuses that never carry one. A server that keeps
        // the connection open is not waited on once the body is complete.
        const bool noBody = (code >= 100 && code < 200) || code == 204 || code == 304;
        const bool chunked = !noBody && ListHas(transferEncoding, "chunked");
        // A Content-Length counts just when the body is not chunked. Without one, the target is
        // the size limit, so reading goes on until the connection ends or time runs out.
        const size_t want = noBody ? 0 : contentLength >= 0 && !chunked ? size_t(contentLength) : kMaxRefusalBody;
        std::string raw = TakeLeftOver(), body;
        ChunkedBody dechunk;
        // At most 2 s go to a refusal's body, so a slow server does not use up the rest of the
        // caller's time.
        const int64_t bodyDeadline = std::min<int64_t>(deadline, NowMs() + 2000);
        for (;;) {
            body = chunked ? dechunk.Decode(raw) : raw;
            // The raw size is limited as well, because chunk framing could otherwise keep arriving
            // without the body growing.
            if (body.size() >= want || raw.size() >= kMaxRefusalBody || (chunked && dechunk.done)) break;
            const long n = Read(buf, sizeof buf);
            if (n > 0) raw.append(reinterpret_cast<const char*>(buf), size_t(n));
            else if (n != -2 || !WaitReadable(Remaining(bodyDeadline))) break;
        }
        // Cuts off bytes beyond the stated length and holds the body to the limit.
        body.resize(std::min({body.size(), want, kMaxRefusalBody}));
        result->body = body;
        return fail(OpenError::Refused, code, "the server refused the upgrade");
    }
    // Connection is a list and may read "keep-alive, Upgrade", while Upgrade must be the single
    // word. The codes 1 to 4 given with BadUpgrade tell which check failed.
    if (Lower(upgrade) != "websocket" || !ListHas(connection, "upgrade"))
        return fail(OpenError::BadUpgrade, 1, "missing upgrade headers");
    // A match shows that the server processed this request's random key, rather than repeating a
    // stored or unrelated response.
    if (accept != AcceptFor(key)) return fail(OpenError::BadUpgrade, 2, "wrong Sec-WebSocket-Accept");
    // Only a protocol we offered may be chosen, and no extension we did not ask for.
    if (!protocol.empty() && (t.protocol.empty() || protocol.find(',') != std::string::npos ||
                              !ListHas(t.protocol, protocol)))
        return fail(OpenError::BadUpgrade, 3, "unexpected Sec-WebSocket-Protocol");
    // The request offers no extensions, so accepting one would leave the two ends disagreeing
    // about the frame format.
    if (!extensions.empty()) return fail(OpenError::BadUpgrade, 4, "unexpected Sec-WebSocket-Extensions");
    return true;
}

}  // namespace Host::WebSocket
