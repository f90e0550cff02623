#include "Files/Sound/Audio_Decode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/IO/DataReader.h"
#include "Files/IO/SaveArea.h"
#include "Files/Sound/AL.h"
#include "Files/Sound/Audio_Engine.h"

namespace
{
bool Tag(const uint8_t* p, const char* tag)
{
    return std::memcmp(p, tag, 4) == 0;
}
} // namespace

bool WAV_Parse(const uint8_t* image, uint32_t size, WavInfo& out)
{
    out = WavInfo{};
    DataReader r(image, size);
    if (!r.Has(0, 12) || !Tag(image, "RIFF") || !Tag(image + 8, "WAVE")) return false;
    size_t pos = 12;
    while (true)
    {
        if (!r.Has(pos, 8)) return false;
        const uint8_t* id = image + pos;
        const uint32_t length = r.U32(pos + 4);
        pos += 8;
        if (Tag(id, "fmt "))
        {
            if (length < 16 || !r.Has(pos, 16)) return false;
            out.format = r.U16(pos);
            out.channels = r.U16(pos + 2);
            out.rate = r.U32(pos + 4);
            out.bits = r.U16(pos + 14);
            out.hasFormat = true;
        }
        else if (Tag(id, "data"))
        {
            // A size that claims more than the image holds is cut to what is
            // there, and then to whole frames.
            uint64_t bytes = length;
            if (bytes > size - pos) bytes = size - pos;
            const uint32_t frame = out.hasFormat ? uint32_t(out.channels) * ((out.bits + 7u) / 8u) : 0u;
            if (frame) bytes -= bytes % frame;
            out.data = image + pos;
            out.size = static_cast<uint32_t>(bytes);
            return true;
        }
        // Skip the body and the pad byte of an odd size, counted in 64 bits.
        const uint64_t next = uint64_t(pos) + length + (length & 1u);
        if (next > size) return false;
        pos = static_cast<size_t>(next);
    }
}

uint32_t WAV_CreateBuffer(const void* samples, uint32_t size, uint32_t channels, uint32_t bits, uint32_t rate)
{
    if ((channels != 1 && channels != 2) || (bits != 8 && bits != 16)) return 0;
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR) return 0;
    const uint32_t format = channels == 1 ? (bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16)
                                          : (bits == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16);
    alBufferData(buffer, format, samples, static_cast<int32_t>(size), static_cast<int32_t>(rate));
    if (alGetError() != AL_NO_ERROR)
    {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

uint32_t WAV_Load(const uint8_t* image, uint32_t size)
{
    WavInfo info;
    if (!image || !WAV_Parse(image, size, info) || !info.hasFormat || !info.data) return 0;
    if (info.format != 1) return 0;
    return WAV_CreateBuffer(info.data, info.size, info.channels, info.bits, info.rate);
}

// ---------------------------------------------------------------------------
// Ogg Vorbis

namespace
{
size_t MemRead(void* destination, size_t size, size_t count, void* datasource)
{
    auto* s = static_cast<OggMemorySource*>(datasource);
    if (s->position >= s->size || size == 0)
    {
        // libvorbisfile takes a read of nothing with errno set for a read
        // error, whatever set errno before: the end of memory is the end.
        errno = 0;
        return 0;
    }
    uint64_t want = uint64_t(size) * count;
    const uint64_t left = s->size - s->position;
    if (want > left) want = left;
    std::memcpy(destination, s->data + s->position, static_cast<size_t>(want));
    s->position += static_cast<uint32_t>(want);
    return static_cast<size_t>(want);
}

int MemSeek(void* datasource, ogg_int64_t offset, int whence)
{
    auto* s = static_cast<OggMemorySource*>(datasource);
    int64_t target = 0;
    switch (whence)
    {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = int64_t(s->position) + offset; break;
    case SEEK_END: target = int64_t(s->size) + offset; break; // offsets from the end are negative
    default: return -1;
    }
    if (target < 0)
    {
        s->position = 0;
        return -1;
    }
    if (target > int64_t(s->size))
    {
        s->position = s->size;
        return -1;
    }
    s->position = static_cast<uint32_t>(target);
    return 0;
}

int MemClose(void*)
{
    return 0;
}

long MemTell(void* datasource)
{
    return static_cast<long>(static_cast<OggMemorySource*>(datasource)->position);
}

// libvorbisfile's seekable open reads a chained image link by link and loses
// what it read of a link (its headers and its list of stream serial numbers)
// when the link, or any link after it, fails to open: every such damaged image
// would leak. The walk below reads the image as that open does (the same page
// search, chunk and boundary sizes, the same header packets, the same pages
// taken for a link's first sample offset), and an image it refuses never
// reaches the library.

// The pages of an image from an offset, in order, as the library's page search
// finds them: at most `window` bytes on from the start of each search (0: no
// limit), read in 2 KiB pieces.
class OggPages
{
  public:
    OggPages(const uint8_t* data, uint32_t size, int64_t start)
        : m_data(data), m_size(size), m_position(uint32_t(std::min<int64_t>(start, size))), m_offset(start)
    {
        ogg_sync_init(&m_sync);
    }
    ~OggPages() { ogg_sync_clear(&m_sync); }
    OggPages(const OggPages&) = delete;
    OggPages& operator=(const OggPages&) = delete;

    // The page's offset, or OV_FALSE, OV_EOF or OV_EREAD.
    int64_t Next(ogg_page* page, int64_t window = 0)
    {
        const int64_t boundary = window > 0 ? m_offset + window : 0;
        for (;;)
        {
            if (boundary > 0 && m_offset >= boundary) return OV_FALSE;
            const long more = ogg_sync_pageseek(&m_sync, page);
            if (more < 0)
                m_offset -= more;
            else if (more == 0)
            {
                const uint32_t n = std::min<uint32_t>(2048, m_size - m_position);
                if (n == 0) return OV_EOF;
                char* into = ogg_sync_buffer(&m_sync, 2048);
                if (!into) return OV_EREAD;
                std::memcpy(into, m_data + m_position, n);
                m_position += n;
                ogg_sync_wrote(&m_sync, long(n));
            }
            else
            {
                const int64_t at = m_offset;
                m_offset += more;
                return at;
            }
        }
    }
    // Where the next search starts: past the last page found.
    int64_t Offset() const { return m_offset; }

  private:
    const uint8_t* m_data;
    uint32_t m_size;
    uint32_t m_position;
    int64_t m_offset;
    ogg_sync_state m_sync;
};

// One link's first pages and header packets from the link's first page.
class OggLinkHeaders
{
  public:
    OggLinkHeaders(const uint8_t* data, uint32_t size, int64_t start) : m_pages(data, size, start)
    {
        ogg_stream_init(&m_stream, -1);
        vorbis_info_init(&m_info);
        vorbis_comment_init(&m_comment);
    }
    ~OggLinkHeaders()
    {
        vorbis_comment_clear(&m_comment);
        vorbis_info_clear(&m_info);
        ogg_stream_clear(&m_stream);
    }
    OggLinkHeaders(const OggLinkHeaders&) = delete;
    OggLinkHeaders& operator=(const OggLinkHeaders&) = delete;

    // 0, or the library's error code for the link.
    int32_t Read()
    {
        constexpr int64_t kWindow = 65536;
        ogg_page page;
        ogg_packet packet;
        int64_t got = m_pages.Next(&page, kWindow);
        if (got < 0) return got == OV_EREAD ? OV_EREAD : OV_ENOTVORBIS;
        bool streamSet = false;
        while (ogg_page_bos(&page))
        {
            const long serial = ogg_page_serialno(&page);
            if (std::find(m_streams.begin(), m_streams.end(), serial) != m_streams.end()) return OV_EBADHEADER;
            m_streams.push_back(serial);
            if (!streamSet)
            {
                ogg_stream_reset_serialno(&m_stream, int(serial));
                ogg_stream_pagein(&m_stream, &page);
                if (ogg_stream_packetout(&m_stream, &packet) > 0 && vorbis_synthesis_idheader(&packet))
                {
                    streamSet = true;
                    if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet)) return OV_EBADHEADER;
                }
            }
            got = m_pages.Next(&page, kWindow);
            if (got < 0) return got == OV_EREAD ? OV_EREAD : OV_ENOTVORBIS;
            if (streamSet && m_stream.serialno == ogg_page_serialno(&page))
            {
                ogg_stream_pagein(&m_stream, &page);
                break;
            }
        }
        if (!streamSet) return OV_ENOTVORBIS;
        // The comment and setup headers, from pages of the same stream.
        bool allBos = false;
        for (int i = 0; i < 2;)
        {
            while (i < 2)
            {
                const int result = ogg_stream_packetout(&m_stream, &packet);
                if (result == 0) break;
                if (result == -1) return OV_EBADHEADER;
                if (const int e = vorbis_synthesis_headerin(&m_info, &m_comment, &packet)) return e;
                ++i;
            }
            while (i < 2)
            {
                if (m_pages.Next(&page, kWindow) < 0) return OV_EBADHEADER;
                if (m_stream.serialno == ogg_page_serialno(&page))
                {
                    ogg_stream_pagein(&m_stream, &page);
                    break;
                }
                if (ogg_page_bos(&page))
                {
                    if (allBos) return OV_EBADHEADER;
                    allBos = true;
                }
            }
        }
        return 0;
    }

    // After a successful read: past the pages the library takes for the
    // link's first sample offset (up to the first page of the Vorbis stream
    // with a granule position, or the next first page of any stream).
    int64_t SkipToFirstSample()
    {
        ogg_page page;
        while (m_pages.Next(&page) >= 0)
            if (ogg_page_bos(&page) ||
                (ogg_page_serialno(&page) == m_stream.serialno && ogg_page_granulepos(&page) != -1))
                break;
        return m_pages.Offset();
    }
    int64_t End() const { return m_pages.Offset(); }
    const std::vector<long>& Streams() const { return m_streams; }
    long VorbisStream() const { return m_stream.serialno; }

  private:
    OggPages m_pages;
    ogg_stream_state m_stream;
    vorbis_info m_info;
    vorbis_comment m_comment;
    std::vector<long> m_streams;
};

// The last page before `end` as the open looks for it, a window of 64 KiB at a
// time back from the end: the last page of `preferred`'s stream unless a page
// of a stream outside `link` follows it, else the last page. Its offset (or
// -1) and its stream.
int64_t LastOggPage(const uint8_t* data, uint32_t size, const std::vector<long>& link, long preferred, long* serial)
{
    const int64_t end = size;
    int64_t begin = end, offset = -1, kept = -1;
    long lastSerial = 0;
    while (offset == -1 && begin > 0)
    {
        begin = std::max<int64_t>(begin - 65536, 0);
        OggPages pages(data, size, begin);
        ogg_page page;
        while (pages.Offset() < end)
        {
            const int64_t at = pages.Next(&page, end - pages.Offset());
            if (at < 0) break;
            lastSerial = ogg_page_serialno(&page);
            offset = at;
            if (lastSerial == preferred) kept = at;
            if (std::find(link.begin(), link.end(), lastSerial) == link.end()) kept = -1;
        }
    }
    *serial = kept >= 0 ? preferred : lastSerial;
    return kept >= 0 ? kept : offset;
}

// The first link's headers, then the later links the open reads, found as it
// finds them: while the last page's stream is not one of the current link's,
// the next link begins at the first page of another stream that a bisection
// of the rest finds (from the end of the first link's headers, or from past a
// later link's first sample page, up to the last page). A link there that
// fails makes the open fail with a read error.
int32_t CheckOggHeaders(const uint8_t* data, uint32_t size)
{
    OggLinkHeaders first(data, size, 0);
    if (const int32_t e = first.Read()) return e;
    std::vector<long> link = first.Streams();
    auto inLink = [&link](long serial) { return std::find(link.begin(), link.end(), serial) != link.end(); };
    long endSerial = 0;
    const int64_t end = LastOggPage(data, size, link, first.VorbisStream(), &endSerial);
    if (end < 0) return 0; // the open fails on its own, keeping nothing
    int64_t searched = first.End();
    while (!inLink(endSerial))
    {
        int64_t endSearched = end, next = end;
        while (searched < endSearched)
        {
            const int64_t bisect = endSearched - searched < 65536 ? searched : (searched + endSearched) / 2;
            OggPages pages(data, size, bisect);
            ogg_page page;
            const int64_t at = pages.Next(&page);
            if (at < 0 || !inLink(ogg_page_serialno(&page)))
            {
                endSearched = bisect;
                if (at >= 0) next = at;
            }
            else
                searched = pages.Offset();
        }
        OggLinkHeaders headers(data, size, next);
        if (headers.Read() != 0) return OV_EREAD;
        link = headers.Streams();
        searched = headers.SkipToFirstSample();
    }
    return 0;
}

int32_t RefuseWide(OggVorbis_File& file)
{
    vorbis_info* info = ov_info(&file, 0);
    // The rate must also fit the engine's 32-bit rates.
    if (info && info->channels >= 1 && info->channels <= 2 && info->rate > 0 && info->rate <= 0x7FFFFFFFL) return 0;
    ov_clear(&file);
    return OV_EIMPL;
}
} // namespace

const ov_callbacks g_OggMemoryCallbacks = {MemRead, MemSeek, MemClose, MemTell};

const char* Ogg_ErrorText(int32_t code)
{
    switch (code)
    {
    case -138: return "Bitstream is not seekable.";
    case -137: return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.";
    case -136: return "Invalid packet submitted to vorbis_synthesis.";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.";
    case -134: return "Vorbis version mismatch.";
    case -133: return "Invalid Vorbis bitstream header.";
    case -132: return "Bitstream/page/packet is not Vorbis data.";
    case -131: return "Invalid argument value.";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.";
    case -128: return "A read from media returned an error.";
    case -3:
        return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
               "recapture, or a corrupt page)";
    case -1: return "The call returned a 'false' status.";
    default: return "Unknown return/error code.";
    }
}

int32_t Ogg_OpenMemory(OggVorbis_File& file, OggMemorySource& source)
{
    source.position = 0;
    std::memset(&file, 0, sizeof file);
    if (const int32_t bad = CheckOggHeaders(source.data, source.size)) return bad;
    const int32_t e = ov_open_callbacks(&source, &file, nullptr, 0, g_OggMemoryCallbacks);
    if (e != 0) return e;
    return RefuseWide(file);
}

int32_t Ogg_OpenFile(OggVorbis_File& file, const char* path)
{
    std::memset(&file, 0, sizeof file);
    FILE* f = LoadSave_WFOpen(path, "rb");
    if (!f) return OV_EREAD;
    const int32_t e = ov_open(f, &file, nullptr, 0);
    if (e != 0)
    {
        std::fclose(f);
        return e;
    }
    return RefuseWide(file);
}

long Ogg_Read(OggVorbis_File& file, char* out, int bytes, int* section)
{
    return ov_read(&file, out, bytes, 0, 2, 1, section);
}

int64_t Ogg_TimeTotalMs(OggVorbis_File& file)
{
    int64_t total = 0;
    for (long i = 0; i < ov_streams(&file); ++i)
    {
        const vorbis_info* info = ov_info(&file, int(i));
        const int64_t frames = ov_pcm_total(&file, int(i));
        if (!info || info->rate <= 0 || frames < 0) return OV_EINVAL;
        total += frames * 1000 / info->rate;
    }
    return total;
}

int Ogg_TimeSeekMs(OggVorbis_File& file, int64_t ms)
{
    return ov_time_seek(&file, double(ms) / 1000.0);
}

OggDecodeResult Ogg_DecodeAll(const uint8_t* image, uint32_t size, std::vector<int16_t>& out)
{
    OggDecodeResult result;
    out.clear();
    OggMemorySource source{image, size, 0};
    OggVorbis_File file;
    result.error = Ogg_OpenMemory(file, source);
    if (result.error != 0) return result;
    vorbis_info* info = ov_info(&file, 0);
    result.channels = info->channels;
    result.rate = static_cast<int32_t>(info->rate);
    result.totalFrames = ov_pcm_total(&file, -1);
    if (result.totalFrames > 0 && result.totalFrames < (int64_t(1) << 28))
        out.reserve(static_cast<size_t>(result.totalFrames) * result.channels);
    const int32_t frameBytes = result.channels * 2;
    char block[4096];
    int section = 0;
    int32_t holes = 0;
    while (true)
    {
        const long n = Ogg_Read(file, block, sizeof block, &section);
        if (n == 0) break;
        if (n < 0)
        {
            // A hole in the data is reported once and decoding goes on; a
            // stream made only of holes ends.
            if (n == OV_HOLE && ++holes < 64) continue;
            result.error = static_cast<int32_t>(n);
            break;
        }
        holes = 0;
        vorbis_info* now = ov_info(&file, section);
        if (!now || now->channels != result.channels || now->rate != info->rate) break;
        const size_t samples = static_cast<size_t>(n) / 2;
        const size_t at = out.size();
        out.resize(at + samples);
        std::memcpy(out.data() + at, block, samples * 2);
        result.framesDecoded += n / frameBytes;
    }
    ov_clear(&file);
    return result;
}

void Ogg_GetStreamInfo(AudioSound* sound)
{
    if (!sound) return;
    OggVorbis_File file;
    OggMemorySource source;
    int32_t e = 0;
    if (sound->streamed && !sound->compressedData)
    {
        if (sound->fileName.empty())
        {
            g_pDebugConsole->Output("Warning: No path found for asset '%s'\n", sound->name.c_str());
            return;
        }
        e = Ogg_OpenFile(file, sound->fileName.c_str());
    }
    else
    {
        if (!sound->compressedData || sound->compressedSize <= 0) return;
        source = OggMemorySource{static_cast<const uint8_t*>(sound->compressedData),
                                 static_cast<uint32_t>(sound->compressedSize), 0};
        e = Ogg_OpenMemory(file, source);
    }
    if (e != 0) return;
    vorbis_info* info = ov_info(&file, -1);
    const int64_t total = ov_pcm_total(&file, -1);
    sound->sampleRate = static_cast<int32_t>(info->rate);
    sound->channels = info->channels;
    sound->length = total > 0 ? static_cast<float>(double(total) / double(info->rate)) : 0.0f;
    ov_clear(&file);
}

void AudioStreams_FillInfo(AudioSound* sound)
{
    Ogg_GetStreamInfo(sound);
}
