#include "Files/Sound/Audio_Decode.h"

#include <cstdio>
#include <cstring>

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
    if (s->position >= s->size || size == 0) return 0;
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
            std::printf("Warning: No path found for asset '%s'\n", sound->name.c_str());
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
