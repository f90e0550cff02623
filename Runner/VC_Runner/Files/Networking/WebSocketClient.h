#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Host::WebSocket { class Stream; }

// The parts of a ws:// or wss:// URL.
struct WebSocketUrl
{
    int secure = 0;  // 0 ws, 1 wss
    std::string host;
    int port = 0;
    std::string path;
};

// False with "Invalid WebSocket URL '<url>'" in *error when the URL cannot be used.
bool WebSocket_ParseUrl(const char* url, bool secureByDefault, WebSocketUrl* out, std::string* error);

// Complete messages a client keeps waiting for the game at most; its reader
// then leaves the rest in the peer's stream until the game catches up.
constexpr size_t kWebSocketMaxWaiting = 16384;

// A WebSocket client connection as the socket sees it.
class WebSocketClient
{
public:
    enum State { Connecting = 0, Open = 1, Failed = 2 };
    virtual ~WebSocketClient() = default;
    virtual int GetState() = 0;
    // Waits until open or failed, at most ms milliseconds (no limit when negative).
    virtual int WaitUntilOpen(int ms) = 0;
    // Queues one message; false when it is not accepted.
    virtual bool Send(const uint8_t* bytes, size_t size, bool text) = 0;
    // Hands out the next complete message; its bytes stay valid until the next call.
    virtual bool Pump(const uint8_t** bytes, size_t* size, bool* text) = 0;
    // Complete messages waiting to be handed out.
    virtual size_t Waiting() = 0;
    // The peer closed the connection (or it broke).
    virtual bool IsClosed() = 0;
};

// The engine's client: one thread per connection runs the connect, the
// upgrade and all I/O; the main thread queues messages and takes complete ones.
class NetWebSocketClient final : public WebSocketClient
{
public:
    NetWebSocketClient(int socketIndex, const WebSocketUrl& url, const char* protocol);
    ~NetWebSocketClient() override;
    NetWebSocketClient(const NetWebSocketClient&) = delete;
    NetWebSocketClient& operator=(const NetWebSocketClient&) = delete;

    int GetState() override;
    int WaitUntilOpen(int ms) override;
    bool Send(const uint8_t* bytes, size_t size, bool text) override;
    bool Pump(const uint8_t** bytes, size_t* size, bool* text) override;
    size_t Waiting() override;
    bool IsClosed() override;

private:
    struct Message
    {
        std::vector<uint8_t> bytes;
        bool text = false;
    };

    void Run();
    void RunConnection();
    bool Connect();
    // Sends what is queued; false when the connection broke.
    bool Flush();
    // Reads and takes apart what arrived; false when the connection ended.
    bool Receive();
    // Takes apart the frames read so far, until the backlog is full.
    bool Decode();
    bool BacklogFull();
    bool BacklogFullLocked() const;  // with m_receiveMutex held
    bool WriteFrame(int opcode, const uint8_t* bytes, size_t size);
    void MarkClosed();
    void MarkFailed();
    void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int m_index;
    WebSocketUrl m_url;
    std::string m_protocol;
    // The connect time-out when the client was made: the setting belongs to
    // the main thread, which may change it while the open runs.
    int m_openTimeoutMs;
    std::unique_ptr<Host::WebSocket::Stream> m_stream;

    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    bool m_open = false;
    bool m_failed = false;

    std::mutex m_receiveMutex;
    std::deque<Message> m_received;
    // What the waiting messages cost in memory, their bookkeeping included:
    // a peer sending tiny messages must be held back as one sending big ones is.
    size_t m_receivedCost = 0;
    Message m_current;  // the message last handed out by Pump
    bool m_closed = false;

    std::mutex m_sendMutex;
    std::deque<Message> m_sendQueue;

    // Worker-only state: undecoded bytes and the message being reassembled.
    std::vector<uint8_t> m_in;
    bool m_decodePending = false;  // m_in holds frames left while the backlog was full
    Message m_partial;
    bool m_inFragment = false;
    bool m_closing = false;  // our close frame is out
    bool m_stop = false;  // guarded by m_sendMutex
    std::atomic<bool> m_done{false};  // the worker has finished
    std::thread m_thread;
};

// Parses the URL as a socket of the kind sees it and starts a client. A secure
// socket given a ws:// URL is upgraded to wss:// (port 80 becoming 443), and a
// port other than 0 replaces the URL's. Logs "Unable to parse WebSocket URL '<url>'"
// and gives null for a bad URL; *parts (when given) receives what was used.
std::unique_ptr<WebSocketClient> WebSocketClient_Connect(int socketIndex, const char* url, bool secureSocket, int port,
                                                         const char* protocol, WebSocketUrl* parts = nullptr);
