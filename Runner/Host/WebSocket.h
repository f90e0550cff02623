#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/types.h>

// The transport of the engine's WebSocket client: a TCP connection (TLS for
// wss, with the peer's certificate chain and host name checked), the HTTP
// upgrade with its key and accept check, and raw byte I/O on the upgraded
// stream. Framing is the caller's. One thread at a time does the I/O; Wake
// may be called from any thread.
namespace Host::WebSocket {

struct Target
{
    bool secure = false;
    std::string host;
    uint16_t port = 0;
    std::string path = "/";
    std::string protocol;  // empty: none asked
};

enum class OpenError
{
    None,
    Connect,      // resolve, connect or I/O failure, or aborted
    Tls,          // the TLS handshake or the certificate checks failed
    BadResponse,  // no well-formed HTTP response within the limits
    Refused,      // an HTTP status other than 101
    BadUpgrade,   // 101, but the accept key or the upgrade headers are wrong
};

struct OpenResult
{
    OpenError error = OpenError::None;
    unsigned code = 0;    // the HTTP status for Refused; a detail number otherwise
    std::string detail;   // why, in words
    std::string body;     // the response body of a refusal (capped)
};

// The response head and a refusal's body are read up to these sizes.
constexpr size_t kMaxResponseHead = 16 * 1024;
constexpr size_t kMaxRefusalBody = 64 * 1024;

class Stream
{
public:
    Stream();
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Connects and upgrades, waiting at most timeoutMs in all; Abort ends it early.
    bool Open(const Target& target, int timeoutMs, OpenResult* result);
    // Bytes received after the response head: the start of the first frames.
    std::string TakeLeftOver();
    // >0 bytes read, 0 end of stream, -1 error, -2 nothing waiting.
    long Read(uint8_t* dest, size_t size);
    // Writes every byte, waiting at most timeoutMs for room; false on error or abort.
    bool Write(const uint8_t* bytes, size_t size, int timeoutMs);
    // Waits up to timeoutMs for bytes (true) or a Wake (false).
    bool WaitReadable(int timeoutMs);
    void Wake();
    // Makes Open, Write and waits give up; wakes them.
    void Abort();
    void Close();

private:
    bool WaitFor(short events, int timeoutMs);
    bool Handshake(const Target& target, int64_t deadline, OpenResult* result);
    bool Upgrade(const Target& target, int64_t deadline, OpenResult* result);

    int m_fd = -1;
    int m_wake = -1;
    SSL* m_ssl = nullptr;
    std::atomic<bool> m_abort{false};
    std::string m_leftOver;
};

// Cryptographically strong random bytes (keys and masks); false when the generator fails.
bool RandomBytes(uint8_t* dest, size_t size);
// The Sec-WebSocket-Accept value that answers a key.
std::string AcceptFor(const std::string& key);
// Adds a PEM certificate to what wss connections trust, for this process only.
bool TrustCertificate(const std::string& pem);

}  // namespace Host::WebSocket
