#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The engine's packet protocol on a byte stream or datagram: a 12-byte header
// (magic, header size, payload size) before every payload, the debugger's
// packets sharing the stream, and the three handshake messages.
namespace NetFraming
{

constexpr uint32_t kPacketMagic = 0xDEADC0DEu;
constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kDebugMagic = 0xBE11C0DEu;
constexpr uint32_t kDebugHeaderSize = 44;
// A peer names the payload size; anything larger is treated as malformed so a
// hostile peer cannot make us hold gigabytes while we wait for the rest.
constexpr uint32_t kMaxPacketSize = 64u * 1024u * 1024u;

// What one step takes from one peer: bytes out of the system's buffer, and
// items (packets delivered, WebSocket frames and messages taken). Whatever
// is beyond waits, in order, for the next step, so no peer can make a step
// long or make us hold more than this much of its backlog.
constexpr size_t kStepReadBytes = 256u * 1024u;
constexpr int kStepItems = 2048;

// Fixed words that tell a genuine engine peer from anything else connecting.
constexpr uint32_t kSignature1 = 0xCAFEBABEu;
constexpr uint32_t kSignature2 = 0xDEADB00Bu;
constexpr uint32_t kSignature3 = 0xDEAFBEADu;
constexpr uint32_t kSignature4 = 0xF00DBEEBu;

constexpr size_t kGreetingSize = 18;
constexpr size_t kReplySize = 16;
constexpr size_t kAnswerSize = 12;
extern const uint8_t kGreeting[kGreetingSize]; // "OV:Vantor-Connect" and a zero byte
extern const char kRefusal[];                  // "OV:BYE"
constexpr size_t kRefusalSize = 6;

// Header and payload as one buffer ready to send.
std::vector<uint8_t> BuildPacket(const uint8_t* payload, size_t size);
std::vector<uint8_t> BuildReply();
std::vector<uint8_t> BuildAnswer();

bool GreetingMatches(const uint8_t* bytes, size_t size);
// The three words of a received answer, for the failure log.
struct AnswerWords
{
    uint32_t sig1 = 0, sig2 = 0, size = 0;
};
bool AnswerMatches(const uint8_t* bytes, size_t size, AnswerWords* words);
bool ReplyMatches(const uint8_t* bytes, size_t size);

// Bytes held from one read for the next: new bytes are appended to a growing
// buffer and finished ones are passed over with a read offset, so a large
// packet arriving in small reads is copied once, not once per read.
class HeldBytes
{
  public:
    struct Run
    {
        const uint8_t* data;
        size_t size;
    };
    // The held bytes followed by these, as one run: the given bytes
    // themselves when nothing is held.
    Run Join(const uint8_t* bytes, size_t size);
    // After Join: the run's first `used` bytes are done; the rest is held.
    void Keep(const Run& run, size_t used);
    void Clear();
    size_t Size() const { return m_bytes.size() - m_start; }

  private:
    std::vector<uint8_t> m_bytes;
    size_t m_start = 0;
};

// Cuts packets out of received bytes, holding an incomplete packet of a stream
// for the next read.
class PacketCutter
{
  public:
    using Deliver = std::function<void(const uint8_t* payload, size_t size)>;

    PacketCutter(bool stream, bool raw, int socketIndex) : m_stream(stream), m_raw(raw), m_index(socketIndex)
    {
    }

    void SetRaw(bool raw) { m_raw = raw; }
    void SetIndex(int socketIndex) { m_index = socketIndex; }
    // A server's client whose handshake reply is awaited: the first 16 bytes are one packet.
    void SetReplyAwaited(bool awaited) { m_replyAwaited = awaited; }
    // The same, read from the client's state before every cut (1: reply awaited),
    // so the packets that follow the reply in one read are framed again.
    void SetStateProbe(const int* state) { m_state = state; }

    // Cuts every complete packet from the held bytes plus these, at most
    // `limit` of them; returns how many were delivered. Stopping at the limit
    // holds the rest, and Backlogged() tells until a Feed takes it all.
    int Feed(const uint8_t* bytes, size_t size, const Deliver& deliver, int limit = INT_MAX);
    size_t Held() const { return m_held.Size(); }
    bool Backlogged() const { return m_backlogged; }
    // Forgets the held bytes (a message's incomplete tail).
    void Clear()
    {
        m_held.Clear();
        m_backlogged = false;
    }

  private:
    bool m_stream;
    bool m_raw;
    bool m_replyAwaited = false;
    bool m_backlogged = false;
    const int* m_state = nullptr;
    int m_index;
    HeldBytes m_held;
};

} // namespace NetFraming
