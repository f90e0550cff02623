/*
 * Checks the WAV parser and loader, the in-memory Ogg source and the full Ogg decode, both against
 * recorded corpora and against images built or damaged in memory. The corpus tests walk a
 * directory found through an environment variable, read each sound file whole, and compare the
 * result with a JSON file that mirrors its path under "expected". Where the corpora are absent
 * those tests skip instead of failing, while the built WAV layouts, the seek table and the error
 * texts run everywhere. Images reach the code under test as a pointer and a 32-bit size.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <string>
#include <vector>

#include "AudioFixture.h"
#include "Files/Sound/Audio_Decode.h"

namespace fs = std::filesystem;

namespace
{
// A file that can't be opened gives an empty vector, not an error, because the two stream
// iterators then compare equal at once.
std::vector<uint8_t> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An unset variable gives an empty path, which the corpus tests take as the sign to skip.
fs::path Corpora(const char* sub)
{
    const char* root = std::getenv("ORVANE_CORPORA");
    return root ? fs::path(root) / sub : fs::path();
}

// Owns the one reference to the parsed tree and drops it on destruction. Pointers from Get are
// borrowed from that tree, so they must not be released or outlive this object, and the object
// must not be copied, or the tree would be released twice. A file that is missing or malformed
// leaves root null.
struct Json
{
    explicit Json(const fs::path& path) : root(json_object_from_file(path.c_str())) {}
    ~Json() { json_object_put(root); }
    // Null stands for both a missing key and a missing tree. json-c's integer getters read null as
    // 0, so an absent number shows up as a mismatch against 0 and not as a crash.
    json_object* Get(const char* key) const
    {
        json_object* v = nullptr;
        return root && json_object_object_get_ex(root, key, &v) ? v : nullptr;
    }
    json_object* root;
};

// A WAV image from its chunks.
struct WavBuilder
{
    std::vector<uint8_t> bytes;
    WavBuilder()
    {
        const char head[] = "RIFF\0\0\0\0WAVE";
        // The length is given explicitly because the literal holds zero bytes. The RIFF size field
        // stays 0 however many chunks follow, so the images expected to parse also require a
        // parser that doesn't depend on it.
        bytes.assign(head, head + 12);
    }
    // Appends one chunk. sizeDelta skews only the size written in the header, never the body, and
    // pad = false leaves out the alignment byte, which is how the malformed images are made. The
    // returned reference allows chaining; reading bytes at the end of a chain copies it before the
    // temporary builder dies.
    WavBuilder& Chunk(const char* id, const std::vector<uint8_t>& body, int32_t sizeDelta = 0, bool pad = true)
    {
        bytes.insert(bytes.end(), id, id + 4);
        // A negative sum wraps on purpose: 2 body bytes with a delta of -3 give -1, written as
        // 0xFFFFFFFF.
        const uint32_t n = static_cast<uint32_t>(int64_t(body.size()) + sizeDelta);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
        bytes.insert(bytes.end(), body.begin(), body.end());
        // The pad byte isn't counted in the size field: a 3-byte body is written with size 3 but
        // takes 12 bytes with its 8-byte header.
        if (pad && (body.size() & 1)) bytes.push_back(0);
        return *this;
    }
    // Builds the 16-byte "fmt " body, deriving byte rate and frame size from the other fields: 2
    // channels at 22050 Hz and 16 bits give 88200 bytes per second and 4 bytes per frame.
    static std::vector<uint8_t> Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
    {
        std::vector<uint8_t> f(16, 0);
        // Writes the low n bytes of v, least significant first, as WAV fields require on any host.
        auto put = [&](size_t at, uint32_t v, int n)
        {
            for (int i = 0; i < n; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(0, tag, 2);
        put(2, channels, 2);
        put(4, rate, 4);
        put(8, rate * channels * bits / 8, 4);
        put(12, channels * bits / 8, 2);
        put(14, bits, 2);
        return f;
    }
};
} // namespace

// The corpus: the header fields and the first samples come out as recorded;
// only 8 and 16 bits become buffers, wider samples fail cleanly.
class WavCorpus : public ALFixture
{
};

TEST_F(WavCorpus, EveryFileParsesAndOnlyEightAndSixteenBitsLoad)
{
    const fs::path dir = Corpora("wav");
    if (dir.empty() || !fs::is_directory(dir)) GTEST_SKIP() << "no corpora";
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir))
    {
        if (e.path().extension() != ".wav") continue;
        SCOPED_TRACE(e.path().filename().string());
        ++files;
        const std::vector<uint8_t> image = ReadFile(e.path());
        Json expected(dir / "expected" / (e.path().filename().string() + ".json"));
        ASSERT_TRUE(expected.root);
        WavInfo info;
        ASSERT_TRUE(WAV_Parse(image.data(), static_cast<uint32_t>(image.size()), info));
        const int width = json_object_get_int(expected.Get("sample_width_bytes"));
        EXPECT_EQ(info.channels, json_object_get_int(expected.Get("channels")));
        EXPECT_EQ(info.rate, static_cast<uint32_t>(json_object_get_int(expected.Get("frame_rate"))));
        EXPECT_EQ(info.bits, width * 8);
        // A frame is one sample for each channel, so 16-bit stereo divides the byte count by 4.
        EXPECT_EQ(info.size / (info.channels * width), static_cast<uint32_t>(json_object_get_int(expected.Get("frames"))));
        json_object* first = expected.Get("first_16_samples_signed");
        // The width test sits in the loop condition, so wider files skip the sample comparison
        // altogether.
        for (size_t i = 0; width <= 2 && i < json_object_array_length(first); ++i)
        {
            const int want = json_object_get_int(json_object_array_get_idx(first, i));
            // WAV stores 8-bit samples unsigned around 128, so byte 0 means -128. The 16-bit ones
            // are signed and little-endian: bytes FF FF join to 0xFFFF, and the int16_t cast turns
            // that into -1.
            const int got = width == 1 ? int(info.data[i]) - 128
                                       : int(int16_t(info.data[2 * i] | info.data[2 * i + 1] << 8));
            EXPECT_EQ(got, want) << "sample " << i;
        }
        const uint32_t buffer = WAV_Load(image.data(), static_cast<uint32_t>(image.size()));
        if (width <= 2)
        {
            ASSERT_NE(buffer, 0u);
            ALint frequency = 0, size = 0;
            alGetBufferi(buffer, AL_FREQUENCY, &frequency);
            alGetBufferi(buffer, AL_SIZE, &size);
            // The rate is a constant here, not the recorded frame_rate, so adding an 8 or 16 bit
            // file with another rate to the corpus fails this line.
            EXPECT_EQ(frequency, 11025);
            EXPECT_EQ(static_cast<uint32_t>(size), info.size);
            alDeleteBuffers(1, &buffer);
        }
        else
        {
            EXPECT_EQ(buffer, 0u);
        }
    }
    if (files == 0) GTEST_SKIP() << "no WAV files in the corpora";
}

TEST_F(WavCorpus, ChunkLayouts)
{
    const std::vector<uint8_t> samples(8, 0x10);
    const auto fmt16 = WavBuilder::Format(1, 2, 22050, 16);
    // Parsing and loading are expected separately, since a well-formed image can still hold a
    // format that gets no buffer. dataBytes counts only when the image parses.
    struct Case
    {
        const char* what;
        std::vector<uint8_t> image;
        bool parses;
        bool loads;
        uint32_t dataBytes;
    };
    // The claimed 1010 bytes are cut to the 10 present and then to 8, as a frame is 4 bytes; 7
    // bytes become 4 in the same way. In the case near 4 GiB the body starts at offset 20, and 20
    // + 0xFFFFFFFF wraps to 19 in 32 bits, back inside the image, so the bounds check must not be
    // fooled by that sum.
    const std::vector<Case> cases = {
        {"plain", WavBuilder().Chunk("fmt ", fmt16).Chunk("data", samples).bytes, true, true, 8},
        {"LIST before fmt, odd chunk before data",
         WavBuilder().Chunk("LIST", {1, 2, 3, 4}).Chunk("fmt ", fmt16).Chunk("junk", {9, 9, 9}).Chunk("data", samples).bytes,
         true, true, 8},
        {"float samples", WavBuilder().Chunk("fmt ", WavBuilder::Format(3, 2, 22050, 32)).Chunk("data", samples).bytes,
         true, false, 8},
        {"three channels", WavBuilder().Chunk("fmt ", WavBuilder::Format(1, 3, 22050, 16)).Chunk("data", std::vector<uint8_t>(12)).bytes,
         true, false, 12},
        // The data size claims more than the file holds: cut to the file, then to whole frames.
        {"data size past the end", WavBuilder().Chunk("fmt ", fmt16).Chunk("data", std::vector<uint8_t>(10), 1000).bytes,
         true, true, 8},
        {"data cut mid-frame", WavBuilder().Chunk("fmt ", fmt16).Chunk("data", std::vector<uint8_t>(7), 0, false).bytes,
         true, true, 4},
        {"no fmt", WavBuilder().Chunk("data", samples).bytes, true, false, 8},
        {"short fmt", WavBuilder().Chunk("fmt ", std::vector<uint8_t>(12)).Chunk("data", samples).bytes, false, false, 0},
        {"chunk size past the end", WavBuilder().Chunk("LIST", {1, 2}, 0x7FFFFFF0).bytes, false, false, 0},
        {"chunk size near 4 GiB", WavBuilder().Chunk("LIST", {1, 2}, -3).Chunk("fmt ", fmt16).bytes, false, false, 0},
        {"not RIFF", std::vector<uint8_t>{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, false, 0},
        {"too short", std::vector<uint8_t>{'R', 'I'}, false, false, 0},
        {"no data chunk", WavBuilder().Chunk("fmt ", fmt16).bytes, false, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WavInfo info;
        const bool parsed = WAV_Parse(c.image.data(), static_cast<uint32_t>(c.image.size()), info);
        EXPECT_EQ(parsed, c.parses);
        if (parsed)
        {
            EXPECT_EQ(info.size, c.dataBytes);
        }
        // Called even when parsing failed, so that refused images are also shown to give no
        // buffer.
        const uint32_t buffer = WAV_Load(c.image.data(), static_cast<uint32_t>(c.image.size()));
        EXPECT_EQ(buffer != 0, c.loads);
        if (buffer) alDeleteBuffers(1, &buffer);
    }
}

// Every Ogg file of the corpus decodes to the recorded parameters, frame
// counts and levels, or fails cleanly; streams of more than two channels, or
// with a rate past 32 bits, are refused.
TEST(OggCorpus, EveryFileDecodesOrFailsCleanly)
{
    const fs::path dir = Corpora("vorbis");
    if (dir.empty() || !fs::is_directory(dir)) GTEST_SKIP() << "no corpora";
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
    {
        // The walk is recursive and the recorded results live below the same root, so that subtree
        // has to be left out.
        if (e.path().extension() != ".ogg" || e.path().string().find("/expected/") != std::string::npos) continue;
        const std::string rel = fs::relative(e.path(), dir).string();
        SCOPED_TRACE(rel);
        ++files;
        const std::vector<uint8_t> image = ReadFile(e.path());
        std::vector<int16_t> pcm;
        const OggDecodeResult r = Ogg_DecodeAll(image.data(), static_cast<uint32_t>(image.size()), pcm);
        // Holds for failed decodes too: whatever the outcome, the sample count must match the
        // reported frames and channels.
        EXPECT_EQ(pcm.size(), static_cast<size_t>(r.framesDecoded) * static_cast<size_t>(r.channels));
        if (rel.rfind("lewton-fuzzed", 0) == 0) continue; // any clean end will do
        Json expected(dir / "expected" / (rel + ".json"));
        ASSERT_TRUE(expected.root);
        if (std::string(json_object_get_string(expected.Get("open"))) != "ok")
        {
            // Single-entry codebooks are a matter of policy; everything else must fail.
            if (rel.find("single-code") == std::string::npos)
            {
                EXPECT_NE(r.error, 0);
            }
            continue;
        }
        json_object* links = expected.Get("links");
        json_object* link0 = json_object_array_get_idx(links, 0);
        const int channels = json_object_get_int(json_object_object_get(link0, "channels"));
        const int64_t rate = json_object_get_int64(json_object_object_get(link0, "rate"));
        // The limit is the largest signed 32-bit value, so a rate of 0x80000000 already counts as
        // too high.
        if (channels > 2 || rate > 0x7FFFFFFF)
        {
            EXPECT_EQ(r.error, OV_EIMPL);
            EXPECT_TRUE(pcm.empty());
            continue;
        }
        ASSERT_EQ(r.error, 0);
        EXPECT_EQ(r.channels, channels);
        EXPECT_EQ(r.rate, rate);
        const int64_t total = json_object_get_int64(expected.Get("pcm_total"));
        const int64_t decoded = json_object_get_int64(expected.Get("frames_decoded"));
        if (json_object_array_length(links) > 1)
        {
            // Decoding ends where the format changes.
            EXPECT_GT(r.framesDecoded, 0);
            // Strictly less: a file with several links that decodes in full fails here.
            EXPECT_LT(r.framesDecoded, decoded);
            continue;
        }
        if (decoded == total)
        {
            EXPECT_EQ(r.framesDecoded, decoded);
        }
        else
        {
            // Where the recorded total and decoded counts disagree there is no exact figure to
            // match, so only the upper bound is checked.
            EXPECT_LE(r.framesDecoded, total);
        }
        // Also keeps the mean below from dividing by zero when nothing was decoded.
        if (decoded != total || r.framesDecoded == 0) continue;
        double sum = 0.0;
        // Samples are scaled to the range -1 to 1 and all channels are summed together. A signal
        // of constant 16384 gives an RMS of 0.5, for which the tolerance is about 0.00053.
        for (int16_t s : pcm) sum += (s / 32768.0) * (s / 32768.0);
        const double rms = std::sqrt(sum / static_cast<double>(pcm.size()));
        // The reference decoder's float output against our 16-bit samples:
        // the level agrees to 1e-3 relative (plus a 16-bit step for silence).
        const double want = json_object_get_double(expected.Get("rms"));
        EXPECT_NEAR(rms, want, 1e-3 * want + 1.0 / 32768.0);
    }
    if (files == 0) GTEST_SKIP() << "no Ogg files in the corpora";
}

// The memory source: reads stop at the end, seeks from the end count back
// from the size, and positions outside the data are refused.
TEST(OggMemory, ReadAndSeek)
{
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    OggMemorySource s{data, 10, 0};
    uint8_t out[16] = {};
    // The result counts bytes, not items: 2 items of 4 bytes give 8, where fread would return 2.
    EXPECT_EQ(g_OggMemoryCallbacks.read_func(out, 4, 2, &s), 8u);
    EXPECT_EQ(g_OggMemoryCallbacks.read_func(out, 1, 16, &s), 2u);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(g_OggMemoryCallbacks.read_func(out, 1, 16, &s), 0u);
    struct Seek
    {
        int64_t offset;
        int whence;
        int result;
        long position;
    };
    // The rows share one source and run in order, each starting where the last one ended;
    // reordering them changes the SEEK_CUR result. A refused seek still moves the position to the
    // nearer end: -1 from the start leaves 0, and 4 past the end leaves 10. The unknown whence 7
    // leaves it at 10.
    const Seek seeks[] = {
        {3, SEEK_SET, 0, 3}, {2, SEEK_CUR, 0, 5}, {-4, SEEK_END, 0, 6}, {0, SEEK_END, 0, 10},
        {11, SEEK_SET, -1, 10}, {-1, SEEK_SET, -1, 0}, {4, SEEK_END, -1, 10}, {1, 7, -1, 10},
    };
    for (const Seek& k : seeks)
    {
        EXPECT_EQ(g_OggMemoryCallbacks.seek_func(&s, k.offset, k.whence), k.result) << k.offset << " " << k.whence;
        EXPECT_EQ(g_OggMemoryCallbacks.tell_func(&s), k.position) << k.offset << " " << k.whence;
    }
    std::vector<int16_t> pcm;
    EXPECT_NE(Ogg_DecodeAll(data, 10, pcm).error, 0);
    EXPECT_NE(Ogg_DecodeAll(nullptr, 0, pcm).error, 0);
}

// Images whose first pages are sound but whose headers then fail, in the
// first link or in a later link of a chained image, are refused with the
// decoder library's own error, and nothing stays allocated (the library's
// open loses its list of a link's serial numbers on such an image).
TEST(OggMemory, DamagedHeadersAreRefusedWithoutLeaking)
{
    const fs::path vorbis = Corpora("vorbis");
    if (!fs::is_regular_file(vorbis / "libnogg" / "square.ogg")) GTEST_SKIP() << "no corpora";
    const std::vector<uint8_t> image = ReadFile(vorbis / "libnogg" / "square.ogg");
    const std::vector<uint8_t> other = ReadFile(vorbis / "xiph" / "test-short.ogg");
    // Finds the next Ogg page by its "OggS" mark at or after from, or returns the size when there
    // is none.
    auto next = [](const std::vector<uint8_t>& v, size_t from) {
        for (size_t i = from; i + 4 <= v.size(); ++i)
            if (std::memcmp(&v[i], "OggS", 4) == 0) return i;
        return v.size();
    };
    // Searching from 4 bytes past a page's start steps over that page's own mark.
    const size_t second = next(image, 4), third = next(image, second + 4), otherSecond = next(other, 4);
    ASSERT_LT(third, image.size());
    ASSERT_NE(std::memcmp(&image[14], &other[14], 4), 0); // two streams' serial numbers
    // Appends the first n bytes of b to a copy of a, so the source images stay intact for the
    // other cases. n must not exceed b's size.
    auto join = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b, size_t n) {
        a.insert(a.end(), b.begin(), b.begin() + long(n));
        return a;
    };
    const std::vector<uint8_t> none;
    std::vector<uint8_t> damaged = join(none, image, third);
    // An Ogg page carries a checksum over its whole content, so one changed byte spoils the page.
    // XOR with a nonzero value is sure to change it.
    damaged[second + 40] ^= 0x5A;
    std::vector<uint8_t> damagedLink = join(image, other, next(other, otherSecond + 4));
    // The damaged byte lies in the second page of the appended link, so its offset counts from the
    // end of the first image.
    damagedLink[image.size() + otherSecond + 40] ^= 0x5A;
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t error;
    };
    const Case cases[] = {
        {"intact", image, 0},
        {"first page alone", join(none, image, second), OV_ENOTVORBIS},
        {"second page damaged", damaged, OV_ENOTVORBIS},
        {"a second link of one page", join(image, other, otherSecond), OV_EREAD},
        {"a second link with its second page damaged", damagedLink, OV_EREAD},
    };
    for (const Case& c : cases)
    {
        // Measured after a first decode, which fills the pools it uses.
        size_t before = 0;
        for (int i = 0; i < 101; ++i)
        {
            // Taken at the second pass, so 100 decodes lie between this figure and the final one.
            // Even 16 bytes lost per decode would add up to 1600, over the 1024 allowed for noise.
            if (i == 1) before = mallinfo2().uordblks;
            std::vector<int16_t> pcm;
            EXPECT_EQ(Ogg_DecodeAll(c.bytes.data(), uint32_t(c.bytes.size()), pcm).error, c.error) << c.name;
        }
        // (A decoded image's samples go through the engine's pools, which keep
        // what they grew by: only the refused images are measured.)
        if (c.error != 0)
        {
            EXPECT_LT(mallinfo2().uordblks, before + 1024) << c.name;
        }
    }
}

TEST(OggMemory, ErrorTexts)
{
    EXPECT_STREQ(Ogg_ErrorText(-133), "Invalid Vorbis bitstream header.");
    EXPECT_STREQ(Ogg_ErrorText(-1), "The call returned a 'false' status.");
    // A code without a text of its own gets the general fallback.
    EXPECT_STREQ(Ogg_ErrorText(-2), "Unknown return/error code.");
}
