// Image decoding. PNG: a 1024 x 1024 RGBA image decoded by the engine's
// decoder and by libpng called directly (same transforms, rows into one
// buffer), alternately in the same iteration; the counter "vs_libpng" is the
// engine's total time / libpng's, aimed at 1.1 or less. fioq and 2zoq: the
// same image in the engine's own encodings, decoded; throughput in decoded
// bytes per second.
// Ogg Vorbis: a stereo 44,100 Hz file of the corpora decoded whole through the
// engine's stream channel (the stream thread's buffer fills) and through
// libvorbisfile called directly, in turn in the same iteration;
// "vs_vorbisfile" (aim: 1.1 or less) is the engine's time over the peer's.
#include "Files/Base/Console.h"
#include "Files/Graphics/Image.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

#include "Files/Sound/AL.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_StreamThread.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <bzlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <vector>

namespace
{
constexpr int kSize = 1024;
using Bytes = std::vector<uint8_t>;

// A deterministic picture with smooth areas, edges and noise, so neither
// encoder sees only runs.
std::vector<uint32_t> MakePicture()
{
    std::vector<uint32_t> px(size_t(kSize) * kSize);
    uint32_t seed = 12345;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            // A fixed seed and wrapping 32-bit arithmetic give the same picture on every run. The
            // noise is taken from two high bits and so ranges from 0 to 3.
            seed = seed * 1664525u + 1013904223u;
            const uint32_t noise = (seed >> 28) & 3;
            // Marks flat 64 x 64 tiles where the tile column and row add up to a multiple of 3,
            // for example column 1, row 2.
            const bool block = ((x / 64) + (y / 64)) % 3 == 0;
            const uint32_t r = block ? 200 : uint32_t(x * 255 / kSize) + noise;
            const uint32_t g = block ? 40 : uint32_t(y * 255 / kSize);
            const uint32_t b = uint32_t((x ^ y) & 0xFF) / 4 + noise;
            const uint32_t a = (x / 128) % 2 ? 255 : 128 + noise;
            // Red goes in the lowest byte, so on a little-endian machine the bytes lie in memory
            // as R, G, B, A, the order the PNG rows and the later compares rely on. The masks stop
            // a channel from spilling into the next: at x = 1023 red can reach 254 + 3 = 257,
            // which wraps to 1.
            px[size_t(y) * kSize + size_t(x)] = (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16 | a << 24;
        }
    return px;
}

// libpng calls this many times with pieces of the file; each is appended to the vector that
// EncodePNG registered as the I/O pointer.
void AppendPNG(png_structp png, png_bytep bytes, png_size_t count)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + count);
}
// Nothing needs flushing for a vector, but a function must still be given: with a null one libpng
// falls back to its default flush, which treats the I/O pointer as a FILE.
void NoFlush(png_structp) {}

Bytes EncodePNG(const std::vector<uint32_t>& px)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, &AppendPNG, &NoFlush);
    png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < kSize; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(px.data() + size_t(y) * kSize));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// libpng called directly, as a program without the engine would.
struct Cursor
{
    // Borrowed from the caller's file bytes, which must outlive the read.
    const uint8_t* data;
    size_t size, pos;
};
void ReadFromCursor(png_structp png, png_bytep out, png_size_t count)
{
    Cursor* c = static_cast<Cursor*>(png_get_io_ptr(png));
    // `pos` never passes `size`, so the subtraction cannot wrap. png_error does not return; it
    // jumps back to the setjmp in DirectLibpng.
    if (count > c->size - c->pos) png_error(png, "short");
    std::memcpy(out, c->data + c->pos, count);
    c->pos += count;
}

uint8_t* DirectLibpng(const Bytes& file, int& w, int& h)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Cursor cursor{file.data(), file.size(), 0};
    // Assigned after setjmp and read after a longjmp, so it must be volatile to have a defined
    // value there. It starts null so that an error before the allocation frees nothing.
    uint8_t* volatile pixels = nullptr;
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(pixels);
        return nullptr;
    }
    png_set_read_fn(png, &cursor, &ReadFromCursor);
    png_read_info(png, info);
    // The transforms must be set between reading the header and png_read_update_info, which
    // applies them to the reported row layout. Together they bring other PNG types to 8-bit RGBA,
    // which the 4 bytes per pixel below depend on; the benchmark's own image already has that
    // form.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    w = int(png_get_image_width(png, info));
    h = int(png_get_image_height(png, info));
    pixels = static_cast<uint8_t*>(std::malloc(size_t(w) * size_t(h) * 4));
    // png_read_image writes through a table of row pointers; they all point into the one pixel
    // block, so the result is contiguous. The table is freed here, the pixels by the caller.
    png_bytep* rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * size_t(h)));
    for (int y = 0; y < h; ++y)
        rows[y] = pixels + size_t(y) * size_t(w) * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels;
}

// The engine's own run-length and delta encoding.
Bytes EncodeFioq(const std::vector<uint32_t>& px)
{
    // A 12-byte header: four tag characters, width and height as 16-bit little-endian values (1024
    // becomes the bytes 0, 4), and four bytes for the payload length, filled in at the end.
    Bytes out = {'f', 'i', 'o', 'q', uint8_t(kSize), uint8_t(kSize >> 8), uint8_t(kSize), uint8_t(kSize >> 8),
                 0,   0,   0,   0};
    // The table of recent pixels and the previous pixel are the coder's whole state. A decoder has
    // to start from the same values and update them in the same way, or later codes mean other
    // pixels.
    uint32_t index[64] = {};
    uint32_t prev = 0xFF000000u;
    size_t run = 0;
    // Writes the pending repeats. Up to 32 fit in one byte, 0x40 to 0x5F; longer runs take two
    // bytes, with 13 bits for the length less 33.
    auto flushRun = [&]
    {
        while (run > 0)
        {
            if (run <= 32)
            {
                out.push_back(uint8_t(0x40 | (run - 1)));
                run = 0;
            }
            else
            {
                // 8224 is 33 + 8191, the most that 13 bits can hold. A run of 10000 is split into
                // 8224 and 1776; the second part has v = 1743 and is written as 0x66, 0xCF.
                const size_t n = std::min<size_t>(run, 8224);
                const size_t v = n - 33;
                out.push_back(uint8_t(0x60 | (v >> 8)));
                out.push_back(uint8_t(v & 0xFF));
                run -= n;
            }
        }
    };
    for (uint32_t p : px)
    {
        if (p == prev)
        {
            ++run;
            continue;
        }
        // The repeats come before this pixel in the picture, so their code has to be written
        // first.
        flushRun();
        const uint8_t r = uint8_t(p), g = uint8_t(p >> 8), b = uint8_t(p >> 16), a = uint8_t(p >> 24);
        const int slot = (r ^ g ^ b ^ a) & 63;
        // Differences wrap at 256 and are then read as signed: going from 250 to 3 counts as +9,
        // not -247, so more pixels fit the short forms.
        const int dr = int8_t(uint8_t(r - uint8_t(prev))), dg = int8_t(uint8_t(g - uint8_t(prev >> 8)));
        const int db = int8_t(uint8_t(b - uint8_t(prev >> 16))),
                  da = int8_t(uint8_t(a - uint8_t(prev >> 24)));
        // The forms are tried from shortest to longest. Their first bytes do not overlap: 0x00 to
        // 0x3F is a table slot, 0x80 to 0xBF a tiny difference, 0xC0 to 0xDF two bytes, 0xE0 to
        // 0xEF three, and 0xF0 upward raw channels. On a slot hit the table already holds the
        // pixel, so no store is needed.
        bool stores = true;
        if (index[slot] == p)
        {
            out.push_back(uint8_t(slot));
            stores = false;
        }
        else if (da == 0 && dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1)
            out.push_back(uint8_t(0x80 | (dr & 3) << 4 | (dg & 3) << 2 | (db & 3)));
        else if (da == 0 && dr >= -16 && dr <= 15 && dg >= -8 && dg <= 7 && db >= -8 && db <= 7)
        {
            // Red gets five bits, green and blue four each: differences of 5, -3 and 2 become
            // 0xC5, 0xD2.
            out.push_back(uint8_t(0xC0 | (dr & 0x1F)));
            out.push_back(uint8_t((dg & 0xF) << 4 | (db & 0xF)));
        }
        else if (dr >= -16 && dr <= 15 && dg >= -16 && dg <= 15 && db >= -16 && db <= 15 && da >= -16 &&
                 da <= 15)
        {
            // Four differences of five bits make 20 bits, the top four of which share the first
            // byte. A difference of 1 in every channel gives 0x8421 and the bytes 0xE0, 0x84,
            // 0x21.
            const uint32_t bits = uint32_t(dr & 0x1F) << 15 | uint32_t(dg & 0x1F) << 10 |
                                  uint32_t(db & 0x1F) << 5 | uint32_t(da & 0x1F);
            out.push_back(uint8_t(0xE0 | bits >> 16));
            out.push_back(uint8_t(bits >> 8));
            out.push_back(uint8_t(bits));
        }
        else
        {
            // Only channels that changed are written, as full values and not differences, in the
            // order R, G, B, A. At least one flag is set, since a pixel equal to the previous one
            // was counted as a run.
            const uint8_t flags = uint8_t((dr ? 8 : 0) | (dg ? 4 : 0) | (db ? 2 : 0) | (da ? 1 : 0));
            out.push_back(uint8_t(0xF0 | flags));
            for (auto [bit, v] : {std::pair{8, r}, {4, g}, {2, b}, {1, a}})
                if (flags & bit) out.push_back(v);
        }
        if (stores) index[slot] = p;
        prev = p;
    }
    // A picture that ends in repeats still has them pending here; without this they would be lost.
    flushRun();
    const uint32_t length = uint32_t(out.size() - 12);
    std::memcpy(out.data() + 8, &length, 4);
    return out;
}

Bytes Compress(const Bytes& fioq)
{
    // bzip2 asks for room of 1% more than the input plus 600 bytes in the worst case; this leaves
    // more than that. `n` goes in as the capacity and comes back as the compressed size.
    Bytes packed(fioq.size() + fioq.size() / 50 + 1024);
    unsigned int n = unsigned(packed.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &n,
                             const_cast<char*>(reinterpret_cast<const char*>(fioq.data())),
                             unsigned(fioq.size()), 9, 0, 0);
    Bytes out(12 + n);
    // Keeps the size fields of the inner header and changes only the first two tag characters. The
    // last header field holds the uncompressed size, which includes the inner 12-byte header,
    // because the whole fioq image is packed.
    std::memcpy(out.data(), fioq.data(), 8);
    out[0] = '2';
    out[1] = 'z';
    const uint32_t inner = uint32_t(fioq.size());
    std::memcpy(out.data() + 8, &inner, 4);
    std::memcpy(out.data() + 12, packed.data(), n);
    return out;
}

struct Inputs
{
    // Members are initialised in the order of declaration and each one uses an earlier one, so the
    // order must stay.
    std::vector<uint32_t> picture = MakePicture();
    Bytes png = EncodePNG(picture);
    Bytes fioq = EncodeFioq(picture);
    Bytes zoq = Compress(fioq);
};
const Inputs& GetInputs()
{
    // Built on the first call; the benchmarks call this before their loops, so encoding is not
    // timed.
    static Inputs inputs;
    return inputs;
}

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void BM_PNGDecode(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    int64_t engineTotal = 0, libpngTotal = 0;
    for (auto _ : state)
    {
        int w = 0, h = 0;
        int64_t t0 = Now();
        uint8_t* direct = DirectLibpng(in.png, w, h);
        int64_t t1 = Now();
        int32_t ew = 0, eh = 0;
        const uint8_t* engine = Image_DecodePNG(in.png.data(), in.png.size(), ew, eh, false);
        int64_t t2 = Now();
        // Done after the last clock reading, so the compare costs neither decoder anything. Both
        // outputs must match byte for byte.
        if (!direct || !engine || std::memcmp(direct, engine, size_t(kSize) * kSize * 4) != 0)
            state.SkipWithError("the decoders disagree");
        std::free(direct);
        // Has to follow the compare, which still reads the engine's pixels.
        Image_ReleasePNGReader();
        libpngTotal += t1 - t0;
        engineTotal += t2 - t1;
        // Only the engine's share counts as the iteration's time; libpng's appears in the counters
        // alone.
        state.SetIterationTime(double(t2 - t1) / 1e9);
    }
    state.counters["vs_libpng"] = libpngTotal ? double(engineTotal) / double(libpngTotal) : 0;
    state.counters["libpng_ms"] = double(libpngTotal) / 1e6 / double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

void DecodeOwn(benchmark::State& state, const Bytes& image)
{
    // Both encodings come from this picture, so one reference serves either image. No manual time
    // is set, so the compare and the release are part of the measured loop.
    const Inputs& in = GetInputs();
    for (auto _ : state)
    {
        int32_t w = 0, h = 0;
        uint8_t* pixels = Image_DecodeFioq(image.data(), image.size(), w, h, false);
        if (!pixels || std::memcmp(pixels, in.picture.data(), size_t(kSize) * kSize * 4) != 0)
            state.SkipWithError("the decode differs from the picture");
        Image_FreePixels(pixels);
    }
    state.counters["encoded_KB"] = double(image.size()) / 1024.0;
    state.SetBytesProcessed(int64_t(state.iterations()) * kSize * kSize * 4);
}

void BM_FioqDecode(benchmark::State& state)
{
    DecodeOwn(state, GetInputs().fioq);
}

void BM_2zoqDecode(benchmark::State& state)
{
    DecodeOwn(state, GetInputs().zoq);
}
// ---------------------------------------------------------------------------
// Ogg Vorbis

ALint BufferSize(ALuint buffer)
{
    ALint size = 0;
    alGetBufferi(buffer, AL_SIZE, &size);
    return size;
}

Bytes OggInput()
{
    const char* env = std::getenv("ORVANE_CORPORA");
    // Tries each file under the first root before moving to the second. A file that cannot be
    // opened reads as empty and is passed over; if none has data, the result is empty and the
    // benchmark is skipped.
    for (const std::filesystem::path& root : {std::filesystem::path(env ? env : ""),
                                             std::filesystem::path("../shared/corpora")})
        for (const char* name : {"xiph/rc3-test.ogg", "xiph/lsp-test.ogg", "xiph/test-short2.ogg"})
        {
            std::ifstream in(root / "vorbis" / name, std::ios::binary);
            Bytes b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!b.empty()) return b;
        }
    return {};
}

// libvorbisfile called as a program would: memory callbacks, reads of 16 KiB
// until the end.
int64_t DirectVorbisFile(const Bytes& image, std::vector<char>& out)
{
    OggMemorySource source{image.data(), uint32_t(image.size()), 0};
    OggVorbis_File vf;
    if (ov_open_callbacks(&source, &vf, nullptr, 0, g_OggMemoryCallbacks) != 0) return -1;
    int64_t total = 0;
    int section = 0;
    // ov_read usually returns less than the buffer holds, so it is called until it gives 0 at the
    // end or a negative error. The arguments ask for little-endian, signed 16-bit samples; each
    // read overwrites the last, and only the byte count is kept.
    long n;
    while ((n = ov_read(&vf, out.data(), int(out.size()), 0, 2, 1, &section)) > 0) total += n;
    ov_clear(&vf);
    return total;
}

// The engine: one stream channel opened and started as the stream thread
// does, then filled buffer after buffer until the data ends.
int64_t EngineStream(COggThread& thread, AudioSound& sound, AudioVoice& voice, ALuint spare)
{
    thread.Play(0, &sound, &voice);
    // With threading off, the caller has to run the update itself for the play request to be
    // handled.
    thread.Update();
    SOggChannel* c = thread.Channel(0);
    // The channel's two starting buffers are filled before this function sees it, so their bytes
    // are read back from OpenAL. Later fills all go into the one spare buffer and report their own
    // size.
    int64_t total = int64_t(BufferSize(c->buffers[0])) + BufferSize(c->buffers[1]);
    int32_t n;
    while ((n = thread.FillBuffer(*c, spare, false)) > 0)
    {
        total += n;
        c->segments.clear();
    }
    thread.Stop(0);
    // Handles the stop request before returning, so that the next iteration can start channel 0
    // again.
    thread.Update();
    return total;
}

void BM_OggDecode(benchmark::State& state)
{
    static const Bytes image = OggInput();
    if (image.empty())
    {
        state.SkipWithError("no Ogg file in the corpora");
        return;
    }
    // The last argument, 0, keeps a driver already chosen in the environment. It has to be set
    // before the audio system starts.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Audio_Init();
    COggThread thread;
    // Set before Start, since EngineStream drives the updates from the benchmark's own thread.
    thread.threaded = false;
    thread.Start(0, 4, 1);
    AudioSound sound;
    sound.name = "bench";
    sound.compressed = true;
    // Points into the static image, which outlives the sound.
    sound.compressedData = image.data();
    sound.compressedSize = int32_t(image.size());
    AudioVoice voice;
    ALuint spare = 0;
    alGenBuffers(1, &spare);
    std::vector<char> out(16384);
    int64_t engineTotal = 0, vorbisfileTotal = 0, bytes = 0;
    for (auto _ : state)
    {
        const int64_t t0 = Now();
        const int64_t direct = DirectVorbisFile(image, out);
        const int64_t t1 = Now();
        const int64_t engine = EngineStream(thread, sound, voice, spare);
        const int64_t t2 = Now();
        // Equal byte counts show that both sides decoded the same length of audio; the samples
        // themselves are not compared.
        if (direct <= 0 || engine != direct) state.SkipWithError("the decodes differ in length");
        vorbisfileTotal += t1 - t0;
        engineTotal += t2 - t1;
        bytes += engine;
        state.SetIterationTime(double(t2 - t1) / 1e9);
    }
    state.counters["vs_vorbisfile"] = vorbisfileTotal ? double(engineTotal) / double(vorbisfileTotal) : 0;
    state.counters["vorbisfile_ms"] = double(vorbisfileTotal) / 1e6 / double(state.iterations());
    state.SetBytesProcessed(bytes);
    // The spare buffer and the stream channels go before the audio system they belong to.
    alDeleteBuffers(1, &spare);
    thread.Shutdown();
    Audio_Shutdown();
}
} // namespace

// Manual time is needed because each iteration runs both decoders and only one of them is to be
// counted.
BENCHMARK(BM_OggDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);
BENCHMARK(BM_PNGDecode)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_FioqDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_2zoqDecode)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv)
{
    // Runs before any benchmark calls into the engine; this step is why the file has its own main.
    MemoryManager::Init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
