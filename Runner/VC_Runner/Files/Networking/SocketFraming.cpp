/*
 * Builds and checks the fixed messages of the connection handshake, and cuts received bytes into
 * packets. A Feed call joins new bytes to those held over, passes complete pieces to the deliver
 * callback, then has Keep store what was not consumed. Join and Keep work as a pair on one Run, so
 * the held bytes must stay untouched between them, also by the callback.
 */
#include "Files/Networking/SocketFraming.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/IO/DataReader.h"

namespace NetFraming
{

// The closing 0 belongs to the greeting and is compared with the rest.
const uint8_t kGreeting[kGreetingSize] = {'O', 'V', ':', 'V', 'a', 'n', 't', 'o', 'r',
                                          '-', 'C', 'o', 'n', 'n', 'e', 'c', 't', 0};
const char kRefusal[] = "OV:BYE";

namespace
{

// Writes the low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

} // namespace

std::vector<uint8_t> BuildPacket(const uint8_t* payload, size_t size)
{
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + size);
    PutU32(out, kPacketMagic);
    PutU32(out, kHeaderSize);
    PutU32(out, uint32_t(size));
    // An empty payload gives a packet of just the header, and its pointer is not used.
    if (size) out.insert(out.end(), payload, payload + size);
    return out;
}

std::vector<uint8_t> BuildReply()
{
    std::vector<uint8_t> out;
    PutU32(out, kSignature1);
    PutU32(out, kSignature2);
    PutU32(out, 16);
    PutU32(out, 0);
    return out;
}

std::vector<uint8_t> BuildAnswer()
{
    std::vector<uint8_t> out;
    PutU32(out, kSignature3);
    PutU32(out, kSignature4);
    PutU32(out, 12);
    return out;
}

bool GreetingMatches(const uint8_t* bytes, size_t size)
{
    return size == kGreetingSize && std::memcmp(bytes, kGreeting, kGreetingSize) == 0;
}

// The words are filled in even when the answer does not match, so a caller can look at what came
// instead.
bool AnswerMatches(const uint8_t* bytes, size_t size, AnswerWords* words)
{
    DataReader r(bytes, size);
    AnswerWords w{r.U32(0), r.U32(4), r.U32(8)};
    if (words) *words = w;
    return r.ok() && size == kAnswerSize && w.sig1 == kSignature3 && w.sig2 == kSignature4 && w.size == 12;
}

bool ReplyMatches(const uint8_t* bytes, size_t size)
{
    DataReader r(bytes, size);
    bool match = r.U32(0) == kSignature1 && r.U32(4) == kSignature2 && r.U32(8) == 16 && r.U32(12) == 0;
    return r.ok() && size == kReplySize && match;
}

// With nothing held, the run is the caller's own memory and no copy is made. Otherwise it points
// into m_bytes and is good until that vector next changes.
HeldBytes::Run HeldBytes::Join(const uint8_t* bytes, size_t size)
{
    if (Size() == 0) return {bytes, size};
    if (size) m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    return {m_bytes.data() + m_start, m_bytes.size() - m_start};
}

void HeldBytes::Keep(const Run& run, size_t used)
{
    // The pointer tells which memory Join returned: a caller's run has its unused tail copied, a
    // held one just moves the start forward.
    const bool held = Size() > 0 && run.data == m_bytes.data() + m_start;
    if (!held)
    {
        m_bytes.assign(run.data + used, run.data + run.size);
        m_start = 0;
        return;
    }
    m_start += used;
    if (m_start == m_bytes.size())
        Clear();
    else if (m_start > m_bytes.size() / 2)
    {
        // Moving the rest down costs no more than the bytes already passed over.
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + ptrdiff_t(m_start));
        m_start = 0;
    }
}

void HeldBytes::Clear()
{
    m_bytes.clear();
    m_start = 0;
}

int PacketCutter::Feed(const uint8_t* bytes, size_t size, const Deliver& deliver, int limit)
{
    m_backlogged = false;
    // Held bytes of an earlier read come first.
    const HeldBytes::Run run = m_held.Join(bytes, size);
    const uint8_t* data = run.data;
    const size_t total = run.size;
    DataReader r(data, total);
    size_t pos = 0;
    int delivered = 0;
    while (pos < total)
    {
        // Tested while bytes remain: three packets with a limit of 2 deliver two and hold the
        // third, but exactly two packets leave no backlog.
        if (delivered >= limit)
        {
            m_backlogged = true;
            break;
        }
        size_t left = total - pos;
        // The state is read again on each pass, so a change made inside deliver applies to the
        // bytes that follow.
        if (m_replyAwaited || (m_state && *m_state == 1))
        {
            if (left < kReplySize) break;
            deliver(data + pos, kReplySize);
            ++delivered;
            pos += kReplySize;
            continue;
        }
        // Raw stream bytes have no boundaries, so all that is left counts as one delivery.
        if (m_raw && m_stream)
        {
            deliver(data + pos, left);
            ++delivered;
            pos = total;
            break;
        }
        if (left >= kHeaderSize)
        {
            uint32_t magic = r.U32(pos);
            uint32_t word = r.U32(pos + 4);
            uint32_t sizeWord = r.U32(pos + 8);
            // The size word of a packet leaves out the header, while that of a debug message
            // includes it. A packet with size word 5 delivers 5 bytes and advances by kHeaderSize
            // + 5; a debug message is delivered header and all.
            const bool packet = magic == kPacketMagic && word == kHeaderSize && sizeWord <= kMaxPacketSize;
            const bool debug = magic == kDebugMagic && word == kDebugHeaderSize && sizeWord >= kDebugHeaderSize &&
                               sizeWord <= kMaxPacketSize;
            if (packet && r.Has(pos + kHeaderSize, sizeWord))
            {
                deliver(data + pos + kHeaderSize, sizeWord);
                ++delivered;
                pos += kHeaderSize + sizeWord;
                continue;
            }
            if (debug && r.Has(pos, sizeWord))
            {
                deliver(data + pos, sizeWord);
                ++delivered;
                pos += sizeWord;
                continue;
            }
            // A stream waits for the rest of its packet; a datagram has no
            // rest to wait for, so one that promises more than it holds is
            // delivered whole below.
            if (m_stream && (packet || debug)) break;
            if (m_stream)
            {
                g_pDebugConsole->Output("WARNING: Discarding malformed data on socket %d - are you mixing "
                                        "raw/non-raw network APIs?\n",
                                        m_index);
                // With no known header there is no way to find the next packet's start, so
                // everything left is dropped. Packets delivered before it still count.
                m_held.Clear();
                return delivered;
            }
        }
        // Less than a header has arrived, so the stream holds these bytes until more come.
        if (m_stream) break;
        // A datagram without a complete packet left is delivered whole.
        deliver(data + pos, left);
        ++delivered;
        pos = total;
    }
    // Unused datagram bytes are kept just for a backlog, since the next datagram does not continue
    // this one.
    if (m_stream || m_backlogged)
        m_held.Keep(run, pos);
    else
        m_held.Clear();
    return delivered;
}

} // namespace NetFraming
