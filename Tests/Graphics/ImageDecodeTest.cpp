/*
 * Runs the PNG, fioq, RAW, JPEG and GIF readers on small images built in memory, and on the
 * PngSuite files where they are present, and compares sizes and pixels with known values. Damaged
 * input must give no pixels. Tests that depend on process-wide state, such as the console hook or
 * the texture scale, use the ImageDecode fixture, which resets it afterwards. Fioq and Zoq build
 * encoded images byte by byte. The job test queues decodes whose completion writes through
 * g_jobResults, so that pointer must be set before the first job is queued and stay set until the
 * job manager has shut down.
 */
#include "Graphics/ImageTestSupport.h"

#include "Files/Base/Console.h"
#include "Files/Graphics/Image.h"
#include "Platform/JobManager.h"

#include <atomic>
#include <bzlib.h>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace ImageTest;

namespace
{
// Debug-console text printed while a test runs.
std::mutex g_consoleLock;
// The hook only appends, so the text grows from call to call. A test that compares the whole text
// has to clear it before each case.
std::string g_console;
void RecordConsole(const char* text)
{
    std::lock_guard<std::mutex> lock(g_consoleLock);
    g_console += text;
}

// Fixture for tests that touch state which outlives them: the console hook, the global texture
// scale and the PNG reader.
class ImageDecode : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_console.clear();
        Console_SetOutputHook(&RecordConsole);
    }
    void TearDown() override
    {
        Console_SetOutputHook(nullptr);
        // The scaling test and the job test change this scale. Left at 2, it would halve scalable
        // PNGs in whichever test runs next.
        Image_SetGlobalTextureScale(1);
        Image_ReleasePNGReader();
    }
    // Returns a copy made under the lock, so the caller can compare it while the hook is still
    // installed and may append more.
    static std::string Console()
    {
        std::lock_guard<std::mutex> lock(g_consoleLock);
        return g_console;
    }
};

// ---------------------------------------------------------------------------
// PngSuite

std::string PngSuiteDir()
{
    const char* root = std::getenv("ORVANE_CORPORA");
    return root ? std::string(root) + "/pngsuite" : std::string();
}

// Returns the names without ".png", because the caller builds both the image path and the oracle
// path from them. A directory that cannot be opened gives an empty list. readdir promises no
// order, so the sort makes runs visit the files in the same sequence.
std::vector<std::string> ListPNG(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            std::string name = e->d_name;
            // The length test keeps size() - 4 from wrapping below zero and passes over a file
            // called just ".png", which would leave an empty name.
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                names.push_back(name.substr(0, name.size() - 4));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The oracle: a flat JSON array of integers.
bool ReadOracle(const std::string& path, std::vector<int>& values)
{
    std::vector<uint8_t> text = ReadFile(path);
    if (text.empty()) return false;
    // The terminator ends the loop below and also stops strtol, which reads on until it meets
    // something that is not a digit.
    text.push_back(0);
    const char* p = reinterpret_cast<const char*>(text.data());
    while (*p)
    {
        // Brackets, commas and white space are stepped over one at a time. At a number, strtol
        // moves p past all of its digits, so "[12,255]" gives 12 and 255.
        if ((*p >= '0' && *p <= '9') || *p == '-')
        {
            char* end;
            values.push_back(int(std::strtol(p, &end, 10)));
            p = end;
        }
        else
            ++p;
    }
    return true;
}

// Whether an oracle exists decides what is expected. With one, the image must decode to its values
// and the size probe must agree; without one, the image counts as broken and must be refused. A
// failed ASSERT returns from the whole test, so the files after it are then not looked at.
TEST_F(ImageDecode, PngSuiteMatchesOraclesAndRejectsBrokenFiles)
{
    const std::string dir = PngSuiteDir();
    const std::vector<std::string> names = ListPNG(dir + "/png");
    if (names.empty()) GTEST_SKIP() << "PngSuite not present";
    int decoded = 0, rejected = 0;
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> png = ReadFile(dir + "/png/" + name + ".png");
        std::vector<int> oracle;
        // 16-bit images compare with their 8-bit reduction (given, or the
        // high byte of the 16-bit oracle), within 1.
        bool sixteen = ReadOracle(dir + "/json/" + name + "_to8.json", oracle);
        // ReadOracle appends to the vector, but the second call runs only if the first returned
        // false, and in that case nothing was added. The values therefore come from one file at
        // most.
        const bool hasOracle = sixteen || ReadOracle(dir + "/json/" + name + ".json", oracle);
        // No 8-bit oracle was found, so a name ending in 16 marks values that still have 16 bits:
        // 65535 >> 8 is 255 and 32768 >> 8 is 128.
        if (!sixteen && name.size() > 2 && name.compare(name.size() - 2, 2, "16") == 0)
        {
            sixteen = true;
            for (int& v : oracle)
                v >>= 8;
        }
        // Both start at 0, so the -1 expected on failure can only have been written by the
        // decoder.
        int32_t w = 0, h = 0;
        const uint8_t* pixels = Image_DecodePNG(png.data(), png.size(), w, h, false);
        if (!hasOracle)
        {
            EXPECT_EQ(pixels, nullptr);
            EXPECT_EQ(w, -1);
            EXPECT_EQ(h, -1);
            ++rejected;
            continue;
        }
        // Files whose only damage is a checksum may be refused.
        if (!pixels && name[0] == 'x') continue;
        ASSERT_NE(pixels, nullptr);
        // The oracle has four values for each pixel: a 32 x 32 image needs 32 * 32 * 4 = 4096.
        // This has to hold before the loop below, which indexes the pixels by the oracle's length.
        ASSERT_EQ(size_t(w) * size_t(h) * 4, oracle.size());
        int32_t probeW = 0, probeH = 0;
        EXPECT_TRUE(Image_GetPNGSize(png.data(), png.size(), probeW, probeH));
        EXPECT_EQ(probeW, w);
        EXPECT_EQ(probeH, h);
        // Counted first and checked once, so a wrong image gives one failure and not one for each
        // channel.
        size_t mismatches = 0;
        for (size_t i = 0; i < oracle.size(); ++i)
            if (std::abs(int(pixels[i]) - oracle[i]) > (sixteen ? 1 : 0)) ++mismatches;
        EXPECT_EQ(mismatches, 0u);
        ++decoded;
    }
    // Both outcomes must have occurred; a corpus of only good or only broken files would leave
    // half of this test unused.
    EXPECT_GT(decoded, 0);
    EXPECT_GT(rejected, 0);
}

TEST_F(ImageDecode, PNGFailuresGiveNoPixelsAndSayWhy)
{
    // The third argument is PNG's colour type: 2 is RGB, so 2 * 2 pixels take 12 bytes. The
    // scaling test passes 6, RGBA, with 4 bytes a pixel.
    const std::vector<uint8_t> good = EncodePNG(2, 2, 2, std::vector<uint8_t>(12, 7));
    struct Case
    {
        const char* what;
        std::vector<uint8_t> data;
        const char* message;
    };
    // Cut inside the end chunk: the header and pixels survive.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 6);
    // Only the second byte changes, so the signature is the one thing the decoder can object to.
    std::vector<uint8_t> noSignature = good;
    noSignature[1] = 'X';
    const Case cases[] = {
        {"no signature", noSignature, "Not a PNG\n"},
        {"too short for a signature", {0x89, 'P', 'N'}, "Not a PNG\n"},
        {"cut in the middle", truncated, "ReadPNG :: a PNG error occured\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_console.clear();
        int32_t w = 0, h = 0;
        EXPECT_EQ(Image_DecodePNG(c.data.data(), c.data.size(), w, h, false), nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
        EXPECT_EQ(Console(), c.message);
        // The probe reads only the header, which survives the cut.
        const bool headerIntact = c.message[0] == 'R';
        // headerIntact is read off the expected message: "ReadPNG" starts with R and belongs to
        // the cut file, while the two "Not a PNG" cases start with N. The sizes go back to 0 so
        // that the decoder's -1 is not mistaken for the probe's.
        w = h = 0;
        EXPECT_EQ(Image_GetPNGSize(c.data.data(), c.data.size(), w, h), headerIntact);
        EXPECT_EQ(w, headerIntact ? 2 : -1);
    }
}

// A scale of 4 asks for two halvings, so 64 becomes 32 and then 16. A 5 x 3 image becomes 2 x 1,
// rounded down, and stays there. With scalable false the scale has no effect.
TEST_F(ImageDecode, ScalablePNGIsHalvedByTheGlobalTextureScale)
{
    struct Case
    {
        int32_t width, height, scale;
        bool scalable;
        int32_t outWidth, outHeight;
    };
    const Case cases[] = {
        {5, 3, 4, true, 2, 1},  // the second halving stops: height below 2
        {5, 3, 4, false, 5, 3}, // not scalable
        {64, 64, 4, true, 16, 16},
        {64, 64, 1, true, 64, 64},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " scale " << c.scale);
        ASSERT_TRUE(Image_SetGlobalTextureScale(c.scale));
        const std::vector<uint8_t> png =
            EncodePNG(c.width, c.height, 6, std::vector<uint8_t>(size_t(c.width * c.height * 4), 200));
        int32_t w = 0, h = 0;
        ASSERT_NE(Image_DecodePNG(png.data(), png.size(), w, h, c.scalable), nullptr);
        EXPECT_EQ(w, c.outWidth);
        EXPECT_EQ(h, c.outHeight);
    }
    // Refused values leave the stored scale alone. The 1 read back is the one set by the last case
    // above, so reordering the cases would change what is expected here.
    EXPECT_FALSE(Image_SetGlobalTextureScale(3));
    EXPECT_FALSE(Image_SetGlobalTextureScale(0));
    EXPECT_EQ(Image_GetGlobalTextureScale(), 1);
}

TEST(ImageDownscale, BoxFilterAveragesFourPixelsPerChannelRoundingDown)
{
    // 2 x 2 to 1 x 1: each channel (a + b + c + d) / 4, rounded down.
    uint8_t px[16] = {10, 0, 255, 255, 20, 1, 255, 0, 30, 1, 255, 255, 41, 1, 254, 0};
    // Source and destination are the same buffer, so the filter must read its four pixels before
    // it overwrites the first. The channel sums are 101, 3, 1019 and 510; divided by 4 they give
    // 25, 0, 254 and 127.
    Image_DownscaleBox(1, 1, px, 2, 2, px);
    EXPECT_EQ(px[0], 25);
    EXPECT_EQ(px[1], 0);
    EXPECT_EQ(px[2], 254);
    EXPECT_EQ(px[3], 127);
    // An odd source keeps its last column inside the image.
    std::vector<uint8_t> src(3 * 1 * 4, 100), dst(4 * 4, 0);
    // The destination comes first in the arguments, then the source. Four columns are drawn from
    // three, and src holds just those 12 bytes. dst starts at 0, so a pixel left unwritten shows
    // up as something other than 100.
    Image_DownscaleBox(4, 1, dst.data(), 3, 1, src.data());
    for (uint8_t v : dst)
        EXPECT_EQ(v, 100);
}

// ---------------------------------------------------------------------------
// "fioq" and "2zoq"

std::vector<uint8_t> Fioq(uint16_t width, uint16_t height, const std::vector<uint8_t>& stream)
{
    // The header is 12 bytes, little-endian: magic, width and height in two bytes each, then the
    // stream length in four. A width of 300 (0x012C) is stored as 2C 01.
    std::vector<uint8_t> out = {
        'f', 'i', 'o', 'q', uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8)};
    const uint32_t n = uint32_t(stream.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(n >> (8 * i)));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

// Packs a complete fioq image, header included, with bzip2 behind a second 12-byte header. The
// length field there holds the unpacked size; sizeDelta shifts it to make a header that disagrees
// with its content.
std::vector<uint8_t> Zoq(uint16_t width, uint16_t height, const std::vector<uint8_t>& inner,
                         int32_t sizeDelta = 0)
{
    // bzip2 can make data grow by about 1% plus 600 bytes, so even a tiny input that expands still
    // fits.
    std::vector<uint8_t> packed(inner.size() * 2 + 600);
    // Goes in as the capacity of the buffer and comes back as the number of bytes written; only
    // that many are appended below.
    unsigned int packedSize = unsigned(packed.size());
    // This has to be EXPECT: gtest's ASSERT macros return without a value, which does not compile
    // in a function that returns a vector.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &packedSize,
                                       const_cast<char*>(reinterpret_cast<const char*>(inner.data())),
                                       unsigned(inner.size()), 9, 0, 0),
              BZ_OK);
    std::vector<uint8_t> out = {
        '2', 'z', 'o', 'q', uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8)};
    // The sum is made in signed 64 bits, so a negative delta works: an inner image of 13 bytes
    // with -1 is stated as 12.
    const uint32_t n = uint32_t(int64_t(inner.size()) + sizeDelta);
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(n >> (8 * i)));
    out.insert(out.end(), packed.begin(), packed.begin() + packedSize);
    return out;
}

struct FioqCase
{
    const char* what;
    uint16_t width, height;
    std::vector<uint8_t> stream;
    std::vector<uint32_t> pixels; // empty: every pixel is the first entry repeated
};

std::vector<uint32_t> Repeat(uint32_t p, size_t n)
{
    return std::vector<uint32_t>(n, p);
}

// Decoding starts with opaque black as the previous pixel and an index full of zeros, which the
// first cases rely on. Differences are signed fields added to the previous pixel, wrapping at 256.
// In 0xB6 the fields 11, 01 and 10 mean -1, +1 and -2, so (10, 10, 10) becomes (9, 11, 8).
TEST(ImageFioq, EveryInstructionDecodesAsTabled)
{
    const uint32_t black = RGBA(0, 0, 0, 255);
    // The two differ only in alpha, so after a the instruction 0xF1 0x80 gives b. The 0x04 that
    // follows picks slot 4 of the index, which must still hold a.
    const uint32_t a = RGBA(1, 2, 3, 4), b = RGBA(1, 2, 3, 128);
    // A long run stores its length less 33 in the 13 bits after 011: 0x7F 0xFF is 8191 + 33 =
    // 8224. The large difference 0xE7 0xC0 0x3F reads 1110, then 01111 10000 00001 11111, which is
    // +15, -16, +1 and -1 for red, green, blue and alpha. The low four bits of a colour
    // instruction say which channels follow: 0xF1 brings alpha alone, 0xFE red, green and blue.
    const FioqCase cases[] = {
        {"index 0 of the zeroed index: transparent black", 1, 1, {0x00}, {0}},
        {"short run of 1: opaque black", 1, 1, {0x40}, {black}},
        {"short run of 32", 32, 1, {0x5F}, Repeat(black, 32)},
        {"long run 011 00000, 0x00: 33 pixels", 33, 1, {0x60, 0x00}, Repeat(black, 33)},
        {"long run of the most: 8224 pixels", 8224, 1, {0x7F, 0xFF}, Repeat(black, 8224)},
        {"small difference 10 11 01 10 on (10, 10, 10)",
         2,
         1,
         {0xFE, 10, 10, 10, 0xB6},
         {RGBA(10, 10, 10, 255), RGBA(9, 11, 8, 255)}},
        {"medium difference -1, +7, -8 wraps", 1, 1, {0xDF, 0x78}, {RGBA(255, 7, 248, 255)}},
        {"large difference +15, -16, +1, -1", 1, 1, {0xE7, 0xC0, 0x3F}, {RGBA(15, 240, 1, 254)}},
        {"colour 1111 0001 changes only alpha", 1, 1, {0xF1, 0x80}, {RGBA(0, 0, 0, 128)}},
        {"colour with every channel, then the index recalls it",
         3,
         1,
         {0xFF, 1, 2, 3, 4, 0xF1, 0x80, 0x04},
         {a, b, a}},
        {"a run repeats a recalled pixel without storing it",
         3,
         1,
         {0xFF, 1, 2, 3, 4, 0x00, 0x41},
         {a, 0, 0}},
        {"a run past the end is clipped to the image", 2, 2, {0x7F, 0xFF}, Repeat(black, 4)},
    };
    for (const FioqCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> image = Fioq(c.width, c.height, c.stream);
        int32_t w = 0, h = 0;
        Pixels pixels(Image_DecodeFioq(image.data(), image.size(), w, h, false));
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, c.height);
        // Pixels are listed row by row: in an image 2 wide, entry 3 is column 1 of row 1.
        for (size_t i = 0; i < c.pixels.size(); ++i)
            EXPECT_EQ(PixelAt(pixels.get(), w, int32_t(i % c.width), int32_t(i / c.width)), c.pixels[i]) << i;
    }
}

// The cut streams are valid up to the point where they stop: 0x40 fills one pixel of four, 0x60
// lacks the rest of its length, and 0xFF announces four channel bytes but brings two. The decoder
// has to check what is left before it takes another byte.
TEST(ImageFioq, DamagedImagesGiveNoPixels)
{
    std::vector<uint8_t> wrongMagic = Fioq(1, 1, {0x40});
    wrongMagic[0] = 'x';
    // Without a stream the image is exactly its 12-byte header, so 11 bytes is one too few.
    std::vector<uint8_t> shortHeader = Fioq(1, 1, {});
    shortHeader.resize(11);
    const struct
    {
        const char* what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"stream ends before the image is full", Fioq(4, 1, {0x40})},
        {"empty stream", Fioq(1, 1, {})},
        {"long run without its second byte", Fioq(40, 1, {0x60})},
        {"medium difference without its second byte", Fioq(1, 1, {0xC0})},
        {"large difference cut short", Fioq(1, 1, {0xE0, 0x00})},
        {"colour instruction cut short", Fioq(1, 1, {0xFF, 1, 2})},
        {"zero width", Fioq(0, 1, {0x40})},
        {"zero height", Fioq(1, 0, {0x40})},
        {"header shorter than 12 bytes", shortHeader},
        {"wrong magic", wrongMagic},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        int32_t w = 0, h = 0;
        EXPECT_EQ(Image_DecodeFioq(c.data.data(), c.data.size(), w, h, false), nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
    }
    int32_t w = 0, h = 0;
    EXPECT_EQ(Image_DecodeFioq(nullptr, 0, w, h, false), nullptr);
}

TEST(ImageFioq, SizeProbeReadsTheHeader)
{
    const std::vector<uint8_t> image = Fioq(300, 7, {0x40});
    int32_t w = 0, h = 0;
    EXPECT_TRUE(Image_GetFioqSize(image.data(), image.size(), w, h));
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 7);
    // Width lies at offsets 4 and 5 and height at 6 and 7, so 6 bytes end just before the height.
    EXPECT_FALSE(Image_GetFioqSize(image.data(), 6, w, h));
}

TEST(ImageFioq, CompressedFormDecodesLikeThePlainOne)
{
    // One colour and then 0x42, a run of three, fill the four pixels. The outer header repeats the
    // inner size, as it must; the next test makes them differ.
    const std::vector<uint8_t> inner = Fioq(2, 2, {0xFE, 10, 20, 30, 0x42});
    const std::vector<uint8_t> packed = Zoq(2, 2, inner);
    int32_t w = 0, h = 0;
    Pixels pixels(Image_DecodeFioq(packed.data(), packed.size(), w, h, false));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(PixelAt(pixels.get(), 2, i % 2, i / 2), RGBA(10, 20, 30, 255));
}

TEST(ImageFioq, DamagedCompressedImagesGiveNoPixels)
{
    // 0x41 is a run of two, which fills the 2 x 1 image. The inner image is good by itself, so a
    // case built on it fails through its one change.
    const std::vector<uint8_t> inner = Fioq(2, 1, {0x41});
    std::vector<uint8_t> corrupt = Zoq(2, 1, inner);
    // The header takes 12 bytes and even an empty bzip2 stream takes 14, so the middle byte always
    // lies in the packed data.
    corrupt[corrupt.size() / 2] ^= 0x5A;
    std::vector<uint8_t> cut = Zoq(2, 1, inner);
    // A bzip2 stream closes with an end mark and a checksum, and this removes bytes from there.
    cut.resize(cut.size() - 8);
    std::vector<uint8_t> notFioq = inner;
    // Together with the next line this turns the inner magic into "2zoq". The decoder has to
    // refuse it and not unpack a second level.
    notFioq[0] = '2';
    notFioq[1] = 'z';
    const struct
    {
        const char* what;
        std::vector<uint8_t> data;
    } cases[] = {
        {"inner image of another size", Zoq(2, 1, Fioq(3, 1, {0x42}))},
        {"inner image that is itself compressed", Zoq(2, 1, notFioq)},
        {"stated size larger than the content", Zoq(2, 1, inner, +5)},
        {"stated size smaller than the content", Zoq(2, 1, inner, -1)},
        {"corrupt bzip2 stream", corrupt},
        {"bzip2 stream cut short", cut},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        int32_t w = 0, h = 0;
        EXPECT_EQ(Image_DecodeFioq(c.data.data(), c.data.size(), w, h, false), nullptr);
        EXPECT_EQ(w, -1);
    }
}

// ---------------------------------------------------------------------------
// "RAW "

TEST(ImageRaw, HeaderGivesSizeFormatAndPixelsInPlace)
{
    // Builds a 16-byte header, the magic and three little-endian 32-bit values, followed by
    // filler. Kind 0 needs 4 bytes a pixel (2 * 3 * 4 = 24) and kind 1 needs 2 (12), so the cases
    // lie exactly on the limit and one byte below it.
    auto raw = [](uint32_t w, uint32_t h, uint32_t kind, size_t pixelBytes)
    {
        std::vector<uint8_t> out = {'R', 'A', 'W', ' '};
        for (uint32_t v : {w, h, kind})
            for (int i = 0; i < 4; ++i)
                out.push_back(uint8_t(v >> (8 * i)));
        out.resize(out.size() + pixelBytes, 0xAB);
        return out;
    };
    // In the overflow case 0x10000 * 0x10000 * 4 is 2^34, which is 0 when cut to 32 bits.
    // Calculated that way, 16 bytes of pixels would seem to be enough.
    const struct
    {
        const char* what;
        std::vector<uint8_t> data;
        bool ok;
        int32_t format;
    } cases[] = {
        {"32-bit", raw(2, 3, 0, 24), true, 6},
        {"16-bit", raw(2, 3, 1, 12), true, 11},
        {"32-bit one byte short", raw(2, 3, 0, 23), false, 0},
        {"16-bit one byte short", raw(2, 3, 1, 11), false, 0},
        {"size that overflows 32 bits", raw(0x10000, 0x10000, 0, 16), false, 0},
        {"zero width", raw(0, 3, 0, 0), false, 0},
        {"header cut", std::vector<uint8_t>{'R', 'A', 'W', ' ', 1, 0, 0}, false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RawImageInfo info;
        ASSERT_EQ(Image_GetRawInfo(c.data.data(), c.data.size(), info), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(info.width, 2);
        EXPECT_EQ(info.height, 3);
        EXPECT_EQ(info.format, c.format);
        // Nothing is copied: info.pixels points into the input, right behind the header, so the
        // input has to outlive it.
        EXPECT_EQ(info.pixels, c.data.data() + 16);
    }
}

// Three bytes are enough to recognise a JPEG, but the third must be FF as well. The other magics
// need four, so "RAW" without its space is unknown.
TEST(ImageKinds, MagicChoosesTheDecoder)
{
    const struct
    {
        std::vector<uint8_t> head;
        ImageKind kind;
    } cases[] = {
        {{'R', 'A', 'W', ' '}, ImageKind::Raw},      {{0x89, 'P', 'N', 'G'}, ImageKind::PNG},
        {{'f', 'i', 'o', 'q'}, ImageKind::Fioq},     {{'2', 'z', 'o', 'q'}, ImageKind::Fioq},
        {{'G', 'I', 'F', '8'}, ImageKind::GIF},      {{0xFF, 0xD8, 0xFF}, ImageKind::JPEG},
        {{0xFF, 0xD8, 0xFE, 0}, ImageKind::Unknown}, {{'B', 'M', 0, 0}, ImageKind::Unknown},
        {{'R', 'A', 'W'}, ImageKind::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Image_GetKind(c.head.data(), c.head.size()), c.kind);
    EXPECT_EQ(Image_GetKind(nullptr, 4), ImageKind::Unknown);
}

// ---------------------------------------------------------------------------
// JPEG

TEST(ImageJPEG, GreyAndColourImagesDecodeOpaque)
{
    const std::vector<uint8_t> grey = EncodeJPEG(8, 8, 1, std::vector<uint8_t>(64, 128));
    int32_t w = 0, h = 0;
    Pixels pixels(Image_DecodeJPEG(grey.data(), grey.size(), w, h, false));
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 8);
    // A grey image still comes out with four bytes a pixel, its one value repeated in red, green
    // and blue. JPEG is lossy, hence the tolerance.
    for (int i = 0; i < 64; ++i)
    {
        const uint8_t* p = pixels.get() + i * 4;
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
        EXPECT_NEAR(p[0], 128, 1);
        EXPECT_EQ(p[3], 255);
    }

    std::vector<uint8_t> rgb;
    for (int i = 0; i < 16 * 16; ++i)
        rgb.insert(rgb.end(), {200, 40, 90});
    const std::vector<uint8_t> colour = EncodeJPEG(16, 16, 3, rgb);
    Pixels colourPixels(Image_DecodeJPEG(colour.data(), colour.size(), w, h, false));
    ASSERT_NE(colourPixels, nullptr);
    EXPECT_EQ(w, 16);
    // Pixel (8, 8) is number 8 * 16 + 8 = 136, at byte 544. The tolerance is wider than for grey
    // because converting the colours rounds as well.
    const uint8_t* p = colourPixels.get() + (8 * 16 + 8) * 4;
    EXPECT_NEAR(p[0], 200, 3);
    EXPECT_NEAR(p[1], 40, 3);
    EXPECT_NEAR(p[2], 90, 3);
    EXPECT_EQ(p[3], 255);

    int32_t pw = 0, ph = 0;
    EXPECT_TRUE(Image_GetJPEGSize(colour.data(), colour.size(), pw, ph));
    EXPECT_EQ(pw, 16);
    EXPECT_EQ(ph, 16);
}

// Shared tables (a tables-only stream) ahead of an image that leaves them
// out decode as one image; either part alone decodes nothing.
TEST(ImageJPEG, TablesAheadOfAnAbbreviatedImageDecodeAsOne)
{
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 16 * 8; ++i)
        rgb.insert(rgb.end(), {30, 160, 220});
    std::vector<uint8_t> tables;
    const std::vector<uint8_t> image = EncodeAbbreviatedJPEG(16, 8, 3, rgb, &tables);
    // Each part is a JPEG stream with its own start and end markers, so the decoder must carry on
    // past the first end marker and keep the tables it has read.
    std::vector<uint8_t> joined = tables;
    joined.insert(joined.end(), image.begin(), image.end());
    int32_t w = 0, h = 0;
    Pixels pixels(Image_DecodeJPEG(joined.data(), joined.size(), w, h, false));
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 16);
    ASSERT_EQ(h, 8);
    const uint8_t* p = pixels.get() + (4 * 16 + 9) * 4;
    EXPECT_NEAR(p[0], 30, 3);
    EXPECT_NEAR(p[1], 160, 3);
    EXPECT_NEAR(p[2], 220, 3);
    EXPECT_EQ(p[3], 255);
    int32_t pw = 0, ph = 0;
    EXPECT_TRUE(Image_GetJPEGSize(joined.data(), joined.size(), pw, ph));
    EXPECT_EQ(pw, 16);
    EXPECT_EQ(ph, 8);
    for (const std::vector<uint8_t>* part : std::vector<const std::vector<uint8_t>*>{&tables, &image})
    {
        EXPECT_EQ(Image_DecodeJPEG(part->data(), part->size(), w, h, false), nullptr);
        EXPECT_EQ(w, -1);
    }
}

// A decoder that ended the process on bad data would take the whole test program down inside the
// call, so reaching the checks is itself part of the test.
TEST(ImageJPEG, DamagedDataFailsWithoutEndingTheProcess)
{
    const std::vector<uint8_t> good = EncodeJPEG(16, 16, 1, std::vector<uint8_t>(256, 90));
    std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() * 2 / 3);
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 20);
    std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0x01, 0x02, 0x03, 0x04};
    // A segment length that reaches past the end: the skip stops at the end.
    std::vector<uint8_t> longSkip = {0xFF, 0xD8, 0xFF, 0xE1, 0x7F, 0xFF, 0x00};
    // In longSkip the marker FF E1 states a length of 0x7FFF = 32767 while a single byte is left
    // after it.
    for (const auto* data : {&cut, &headerOnly, &garbage, &longSkip})
    {
        int32_t w = 0, h = 0;
        EXPECT_EQ(Image_DecodeJPEG(data->data(), data->size(), w, h, false), nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
    }
}

// ---------------------------------------------------------------------------
// GIF

TEST_F(ImageDecode, GIFColoursTransparencyAndBleed)
{
    const std::vector<uint8_t> global = {255, 0, 0, 0, 255, 0};             // red, green
    const std::vector<uint8_t> local = {0, 0, 255, 255, 255, 255, 9, 9, 9}; // blue, white, grey
    struct Case
    {
        const char* what;
        std::vector<GIFFrame> frames;
        bool bleed;
        std::vector<uint32_t> pixels; // 3 x 1
    };
    // The last two fields are the transparent index and the flag in the control block. An index of
    // -1 means that no colour is transparent; controlFlagClear names index 1 but sets the flag to
    // 0.
    GIFFrame plain{0, 0, 3, 1, {0, 1, 0}, {}, -1, -1};
    GIFFrame withLocal{0, 0, 3, 1, {0, 1, 2}, local, -1, -1};
    GIFFrame transparent{0, 0, 3, 1, {0, 1, 0}, {}, 1, -1};
    GIFFrame controlFlagClear{0, 0, 3, 1, {0, 1, 0}, {}, 1, 0};
    GIFFrame small{1, 0, 1, 1, {1}, {}, -1, -1};
    // The middle pixel is the one that varies. Bleed replaces its hidden green with the mean of
    // its two red neighbours and leaves its alpha at 0. The small frame covers column 1 only, so
    // columns 0 and 2 stay 0.
    const Case cases[] = {
        {"global table", {plain}, false, {RGBA(255, 0, 0, 255), RGBA(0, 255, 0, 255), RGBA(255, 0, 0, 255)}},
        {"the local table wins",
         {withLocal},
         false,
         {RGBA(0, 0, 255, 255), RGBA(255, 255, 255, 255), RGBA(9, 9, 9, 255)}},
        {"transparent index without bleed",
         {transparent},
         false,
         {RGBA(255, 0, 0, 255), RGBA(0, 255, 0, 0), RGBA(255, 0, 0, 255)}},
        {"bleed takes the opaque neighbours' mean",
         {transparent},
         true,
         {RGBA(255, 0, 0, 255), RGBA(255, 0, 0, 0), RGBA(255, 0, 0, 255)}},
        {"a control block with flag 0 makes nothing transparent",
         {controlFlagClear},
         false,
         {RGBA(255, 0, 0, 255), RGBA(0, 255, 0, 255), RGBA(255, 0, 0, 255)}},
        {"a frame smaller than the screen is read at its own size",
         {small},
         false,
         {0, RGBA(0, 255, 0, 255), 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> gif = EncodeGIF(3, 1, global, c.frames);
        ASSERT_FALSE(gif.empty());
        int32_t w = 0, h = 0;
        Pixels pixels(ReadGIF(gif.data(), gif.size(), w, h, false, c.bleed));
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, 3);
        ASSERT_EQ(h, 1);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(PixelAt(pixels.get(), 3, x, 0), c.pixels[size_t(x)]) << x;
        int32_t pw = 0, ph = 0;
        EXPECT_TRUE(Image_GetGIFSize(gif.data(), gif.size(), pw, ph));
        EXPECT_EQ(pw, 3);
    }
}

// With a code size of 2, codes start 3 bits wide, lowest bit first, 4 being clear and 5 the end.
// The bytes 0x44 0x0A therefore read 4, 0, 1, 5. Both pixels get an index, but no table gives it a
// colour, so they must come out as 0 in every channel, alpha included.
TEST_F(ImageDecode, GIFWithoutAnyColourTableIsCleared)
{
    // Made by hand: the library's encoder refuses a file without a table.
    // Screen 2 x 1 without a table; one frame, LZW codes clear, 0, 1, end.
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0,    0,    0, 0x2C, 0,
                                      0,   0,   0,   2,   0,   1,   0, 0, 2, 2, 0x44, 0x0A, 0, 0x3B};
    int32_t w = 0, h = 0;
    Pixels pixels(ReadGIF(gif.data(), gif.size(), w, h, false, true));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(PixelAt(pixels.get(), 2, 0, 0), 0u);
    EXPECT_EQ(PixelAt(pixels.get(), 2, 1, 0), 0u);
}

TEST_F(ImageDecode, DamagedGIFFailsWithItsMessage)
{
    GIFFrame frame{0, 0, 4, 4, std::vector<uint8_t>(16, 1), {}, -1, -1};
    const std::vector<uint8_t> good = EncodeGIF(4, 4, {1, 2, 3, 4, 5, 6}, {frame});
    // Signature, screen descriptor and a table of two colours take 6 + 7 + 6 = 19 bytes, so 20
    // bytes hold almost nothing of the frame.
    std::vector<uint8_t> cut(good.begin(), good.begin() + 20);
    // Begins with the four bytes that Image_GetKind takes for a GIF, and still has to fail in the
    // reader.
    std::vector<uint8_t> notGif = {'G', 'I', 'F', '8', '0', 'a'};
    for (const auto* data : {&cut, &notGif})
    {
        g_console.clear();
        int32_t w = 0, h = 0;
        EXPECT_EQ(ReadGIF(data->data(), data->size(), w, h, false, true), nullptr);
        EXPECT_EQ(w, -1);
        EXPECT_EQ(Console(), "ReadGIF :: a GIF error occured\n");
    }
}

// ---------------------------------------------------------------------------
// Decode jobs

struct JobResults
{
    std::mutex lock;
    std::vector<std::tuple<intptr_t, bool, int32_t, int32_t, uint32_t>>
        done; // tag, pixels?, w, h, first pixel
};

// A completion receives only its tag, so it finds the results through this pointer, which is null
// except during the job test.
JobResults* g_jobResults = nullptr;

// The completion owns the pixels and must free them, so the first pixel is copied out beforehand.
// A failed decode arrives as null, and its first pixel is recorded as 0.
void RecordCompletion(uint8_t* pixels, int32_t width, int32_t height, void* tag)
{
    uint32_t first = 0;
    if (pixels) std::memcpy(&first, pixels, 4);
    Image_FreePixels(pixels);
    std::lock_guard<std::mutex> lock(g_jobResults->lock);
    g_jobResults->done.emplace_back(reinterpret_cast<intptr_t>(tag), pixels != nullptr, width, height, first);
}

// Tags 5 and 6 carry data that their decoder cannot read. Queueing them succeeds all the same; the
// failure shows only in the completion, as null pixels and -1 for both sizes.
TEST_F(ImageDecode, DecodeJobsHandTheirPixelsToTheCompletion)
{
    JobResults results;
    g_jobResults = &results;
    JobManager_Startup(4);
    // The PNG shrinks from 4 x 4 to 2 x 2. The JPEG is queued with the same last argument and is
    // still expected to be 8 wide.
    Image_SetGlobalTextureScale(2);
    const std::vector<uint8_t> png = EncodePNG(4, 4, 6, std::vector<uint8_t>(64, 50));
    const std::vector<uint8_t> fioq = Fioq(3, 1, {0xFE, 1, 2, 3, 0x41});
    const std::vector<uint8_t> jpeg = EncodeJPEG(8, 8, 1, std::vector<uint8_t>(64, 128));
    GIFFrame frame{0, 0, 2, 1, {0, 1}, {}, -1, -1};
    const std::vector<uint8_t> gif = EncodeGIF(2, 1, {7, 8, 9, 1, 1, 1}, {frame});
    const std::vector<uint8_t> broken = Fioq(4, 1, {0x40});

    EXPECT_TRUE(Image_QueuePNGDecode(png.data(), png.size(), &RecordCompletion, reinterpret_cast<void*>(1),
                                     -1, true));
    EXPECT_TRUE(Image_QueueFioqDecode(fioq.data(), fioq.size(), &RecordCompletion, reinterpret_cast<void*>(2),
                                      -1, true));
    EXPECT_TRUE(Image_QueueJPEGDecode(jpeg.data(), jpeg.size(), &RecordCompletion, reinterpret_cast<void*>(3),
                                      -1, true));
    EXPECT_TRUE(Image_QueueGIFDecode(gif.data(), gif.size(), &RecordCompletion, reinterpret_cast<void*>(4),
                                     -1, true));
    EXPECT_TRUE(Image_QueueFioqDecode(broken.data(), broken.size(), &RecordCompletion,
                                      reinterpret_cast<void*>(5), -1, false));
    EXPECT_TRUE(Image_QueuePNGDecode(fioq.data(), fioq.size(), &RecordCompletion, reinterpret_cast<void*>(6),
                                     -1, false));
    // Nothing to decode or nobody to tell: nothing is queued.
    EXPECT_FALSE(Image_QueuePNGDecode(nullptr, 10, &RecordCompletion, nullptr, -1, false));
    EXPECT_FALSE(Image_QueuePNGDecode(png.data(), 0, &RecordCompletion, nullptr, -1, false));
    EXPECT_FALSE(Image_QueueGIFDecode(gif.data(), gif.size(), nullptr, nullptr, -1, false));

    // If a job is lost, the deadline ends the loop and the size check below fails, where the test
    // would otherwise hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;)
    {
        {
            // Held for this check only. RecordCompletion takes the same mutex, so a completion run
            // on this thread with the lock held would deadlock.
            std::lock_guard<std::mutex> lock(results.lock);
            if (results.done.size() == 6 || std::chrono::steady_clock::now() > deadline) break;
        }
        g_pJobManager->RunMainThreadJobs(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Comes before g_jobResults is cleared, since a completion running after that would go through
    // a null pointer.
    JobManager_Shutdown();
    g_jobResults = nullptr;
    // Jobs may finish in any order. The tag is the first member of the tuple, so sorting puts tag
    // 1 at index 0, and so on.
    std::sort(results.done.begin(), results.done.end());
    ASSERT_EQ(results.done.size(), 6u);
    using R = std::tuple<intptr_t, bool, int32_t, int32_t, uint32_t>;
    EXPECT_EQ(results.done[0], R(1, true, 2, 2, RGBA(50, 50, 50, 50))); // halved by the scale
    EXPECT_EQ(results.done[1], R(2, true, 3, 1, RGBA(1, 2, 3, 255)));
    EXPECT_EQ(std::get<1>(results.done[2]), true);
    EXPECT_EQ(std::get<2>(results.done[2]), 8);
    EXPECT_EQ(results.done[3], R(4, true, 2, 1, RGBA(7, 8, 9, 255)));
    EXPECT_EQ(results.done[4], R(5, false, -1, -1, 0u));
    EXPECT_EQ(results.done[5], R(6, false, -1, -1, 0u));
}
} // namespace
