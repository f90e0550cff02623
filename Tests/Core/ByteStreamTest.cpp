/*
 * Exercises typed writes and reads, hex conversion, seeking, view mode and zlib inflation on
 * CByteStream. The tests fill a stream by writing or from hex text, move it to a known position,
 * then check values together with the position and the failure flag. A failed read yields zero or
 * null, as a stored zero can, so the flag is what tells the two apart. The decompression tests
 * compress generated bytes and place them after or before a length word.
 */
#include "Files/Base/ByteStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace
{
// ToHexString gives null when nothing was written, and a std::string must not be built from null,
// so that case becomes a marker text.
std::string Hex(const CByteStream& s)
{
    auto text = s.ToHexString();
    return text ? std::string(text.get()) : std::string("<null>");
}
} // namespace

TEST(ByteStreamTest, WritesLittleEndianValues)
{
    // Expected texts list the lowest byte first: -2 is 0xFFFFFFFE and appears as FEFFFFFF, and 1.0
    // is 0x3FF0000000000000, so its F03F comes last. A string is a four-byte length followed by
    // its bytes without a terminator: AB gives 02000000, then 4142.
    struct Case
    {
        const char* name;
        void (*write)(CByteStream&);
        const char* hex;
    } cases[] = {
        {"int 1", [](CByteStream& s) { s.WriteInteger(1); }, "01000000"},
        {"int -2", [](CByteStream& s) { s.WriteInteger(-2); }, "FEFFFFFF"},
        {"int64", [](CByteStream& s) { s.WriteInt64(0x0102030405060708); }, "0807060504030201"},
        {"real 1.0", [](CByteStream& s) { s.WriteReal(1.0); }, "000000000000F03F"},
        {"real -0.5", [](CByteStream& s) { s.WriteReal(-0.5); }, "000000000000E0BF"},
        {"string", [](CByteStream& s) { s.WriteString("AB"); }, "020000004142"},
        {"null string", [](CByteStream& s) { s.WriteString(nullptr); }, "00000000"},
        {"nothing", [](CByteStream&) {}, "<null>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CByteStream s(0);
        c.write(s);
        EXPECT_EQ(Hex(s), c.hex);
    }
}

TEST(ByteStreamTest, GrowthDoublesOrFitsTheWrite)
{
    CByteStream s(0);
    s.WriteInteger(7);
    EXPECT_EQ(s.GetSize(), 4);
    s.WriteInteger(8);
    EXPECT_EQ(s.GetSize(), 8);
    s.WriteInt64(9);
    EXPECT_EQ(s.GetSize(), 16);
    // Doubling 16 gives only 32, too little for 16 + 100 bytes, so the buffer takes exactly the
    // 116 needed. In the earlier writes the doubled size was enough: 4 to 8, then 8 to 16.
    std::vector<char> big(100, 'x');
    EXPECT_EQ(s.Write(big.data(), 100), 100);
    EXPECT_EQ(s.GetSize(), 116);
    EXPECT_EQ(s.Write(nullptr, 4), 0);
    EXPECT_EQ(s.Write(big.data(), 0), 0);
    EXPECT_EQ(s.GetPosition(), 116);
}

TEST(ByteStreamTest, RoundTripThroughHex)
{
    CByteStream w(0);
    w.WriteInteger(-123456);
    w.WriteInt64(-0x123456789A);
    w.WriteReal(3.25);
    w.WriteString("héllo");
    w.WriteString("");
    w.WriteInteger(42);
    auto hex = w.ToHexString();
    ASSERT_TRUE(hex);

    CByteStream r;
    r.FromHexString(hex.get());
    EXPECT_EQ(r.GetPosition(), 0);
    EXPECT_EQ(r.ReadInteger(), -123456);
    EXPECT_EQ(r.ReadInt64(), -0x123456789A);
    EXPECT_EQ(r.ReadReal(), 3.25);
    auto text = r.ReadString();
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.get(), "héllo");
    EXPECT_EQ(r.ReadString(), nullptr); // length 0
    EXPECT_EQ(r.ReadInteger(), 42);
    EXPECT_FALSE(r.ReadFailed());
    // The writes total 4 + 8 + 8 + 10 + 4 + 4 = 38 bytes, with é taking two in UTF-8. The hex text
    // must end there and leave out spare capacity, or this read would find bytes and not fail.
    EXPECT_EQ(r.ReadInteger(), 0);
    EXPECT_TRUE(r.ReadFailed());
}

TEST(ByteStreamTest, FromHexStringTakesTheLeadingPairs)
{
    struct Case
    {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"0aFfZ1", {0x0A, 0xFF}}, // the pair beginning with Z stops the scan
        {"ABC", {0xAB}},          // a lone final digit is ignored
        {"G0", {}},
        {"00ff7E", {0x00, 0xFF, 0x7E}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        CByteStream s;
        s.FromHexString(c.text);
        ASSERT_EQ(s.GetSize(), int32_t(c.bytes.size()));
        EXPECT_EQ(s.GetPosition(), 0);
        std::vector<uint8_t> got(c.bytes.size());
        // Asks for five bytes more than the stream holds, and Read returns the number copied: the
        // first case asks for 7 and gets 2.
        EXPECT_EQ(s.Read(got.data(), int32_t(got.size()) + 5), int32_t(got.size()));
        EXPECT_EQ(got, c.bytes);
    }

    CByteStream keep(0);
    keep.WriteInteger(5);
    keep.FromHexString("");
    keep.FromHexString(nullptr);
    EXPECT_EQ(Hex(keep), "05000000");
}

TEST(ByteStreamTest, EmptyAndExhaustedReads)
{
    CByteStream empty(0);
    EXPECT_EQ(empty.ReadInteger(), 0);
    EXPECT_EQ(empty.ReadInt64(), 0);
    EXPECT_EQ(empty.ReadReal(), 0.0);
    EXPECT_EQ(empty.ReadString(), nullptr);
    char buf[4];
    EXPECT_EQ(empty.Read(buf, 4), 0);
    EXPECT_EQ(empty.GetPosition(), 0);
    EXPECT_TRUE(empty.ReadFailed());

    CByteStream s;
    s.FromHexString("01000000");
    EXPECT_EQ(s.ReadInteger(), 1);
    EXPECT_EQ(s.ReadInteger(), 0); // exhausted: 0 and the position stays
    EXPECT_EQ(s.GetPosition(), 4);
    EXPECT_EQ(s.Read(nullptr, 4), 0);
}

TEST(ByteStreamTest, TruncatedValuesYieldZeroAndConsumeTheRest)
{
    struct Case
    {
        const char* hex;
        int which; // 0 integer, 1 int64, 2 real
    } cases[] = {{"0102", 0},
                 {"01020304", 1},
                 {"0102030405060708"
                  "0A",
                  2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hex);
        CByteStream s;
        s.FromHexString(c.hex);
        // The text for the real is nine bytes long, so starting at 8 leaves one byte where eight
        // are needed. The partial bytes are consumed, which is why the position ends at the size,
        // but they do not show up in the value.
        if (c.which == 2) s.Seek(8, 0);
        switch (c.which)
        {
        case 0:
            EXPECT_EQ(s.ReadInteger(), 0);
            break;
        case 1:
            EXPECT_EQ(s.ReadInt64(), 0);
            break;
        case 2:
            EXPECT_EQ(s.ReadReal(), 0.0);
            break;
        }
        EXPECT_TRUE(s.ReadFailed());
        EXPECT_EQ(s.GetPosition(), s.GetSize());
    }
}

TEST(ByteStreamTest, StringLengthBeyondTheDataTakesWhatIsThere)
{
    // Length 10 with three bytes present.
    CByteStream s;
    s.FromHexString("0A000000414243");
    auto text = s.ReadString();
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.get(), "ABC");
    EXPECT_TRUE(s.ReadFailed());
    EXPECT_EQ(s.GetPosition(), 7);

    // A damaged length of 4 GB allocates nothing like it.
    CByteStream huge;
    huge.FromHexString("FFFFFFFF41");
    text = huge.ReadString();
    ASSERT_TRUE(text);
    EXPECT_STREQ(text.get(), "A");

    // A length word cut short.
    CByteStream cut;
    cut.FromHexString("0300");
    EXPECT_EQ(cut.ReadString(), nullptr);
    EXPECT_TRUE(cut.ReadFailed());
}

TEST(ByteStreamTest, SeekStaysInsideTheBuffer)
{
    CByteStream s;
    s.FromHexString("0001020304050607");
    // Origin 0 counts from the start, 1 from the current position and 2 from the end, so -1 from
    // the end of 8 bytes is 7. Results are clamped to 0..8, and at 8 nothing is left to read.
    EXPECT_EQ(s.Seek(3, 0), 3);
    EXPECT_EQ(s.Seek(2, 1), 5);
    EXPECT_EQ(s.Seek(-1, 2), 7);
    EXPECT_EQ(s.Seek(5, 7), 7); // unknown origin leaves it
    EXPECT_EQ(s.Seek(-100, 0), 0);
    EXPECT_EQ(s.Seek(100, 1), 8);
    EXPECT_EQ(s.ReadInteger(), 0);
}

TEST(ByteStreamTest, WritingToAViewLeavesTheOwnersBytes)
{
    uint8_t owner[4] = {1, 2, 3, 4};
    CByteStream view(owner, 4);
    EXPECT_EQ(view.GetMode(), CByteStream::kView);
    EXPECT_EQ(view.ReadInteger(), 0x04030201);
    view.Seek(0, 0);
    // The first write turns the view into an owned copy, so the mode changes and owner[0] keeps
    // its 1.
    view.WriteInteger(0x7F);
    EXPECT_EQ(owner[0], 1);
    EXPECT_EQ(view.GetMode(), CByteStream::kOwned);
    EXPECT_EQ(Hex(view), "7F000000");
}

namespace
{
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data)
{
    uLongf size = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(size);
    // On entry size is the worst case from compressBound; compress replaces it with the bytes
    // produced. EXPECT is used because ASSERT needs a function returning void.
    EXPECT_EQ(compress(out.data(), &size, data.data(), uLong(data.size())), Z_OK);
    out.resize(size);
    return out;
}

std::vector<uint8_t> Sample(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (auto& b : v)
    {
        x = x * 1103515245u + 12345u;
        b = uint8_t((x >> 16) % 7); // compressible but not trivially
    }
    return v;
}

void WriteBytes(CByteStream& s, const std::vector<uint8_t>& b)
{
    s.Write(b.data(), int32_t(b.size()));
}

void ExpectInflated(const std::unique_ptr<CByteStream>& out, const std::vector<uint8_t>& expected)
{
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetPosition(), 0);
    // The buffer may be larger than the inflated data, so only the expected prefix is compared.
    ASSERT_GE(out->GetSize(), int32_t(expected.size()));
    EXPECT_EQ(std::memcmp(out->GetBuffer(), expected.data(), expected.size()), 0);
}
} // namespace

TEST(ByteStreamTest, DecompressLengthPrefixedBlock)
{
    auto data = Sample(100000); // several 16 KB pieces each way
    auto packed = Compress(data);
    CByteStream src(0);
    src.WriteInteger(99); // something before the block
    src.WriteInteger(int32_t(packed.size()));
    WriteBytes(src, packed);
    src.WriteInteger(77); // and after it
    // Position 4 is the length word and the block starts at 8. The stream must end up just behind
    // the block, so that 77 can be read next.
    src.Seek(4, 0);
    auto out = ZDecompressStream(&src);
    ExpectInflated(out, data);
    EXPECT_EQ(src.GetPosition(), 8 + int64_t(packed.size()));
    EXPECT_EQ(src.ReadInteger(), 77);
}

TEST(ByteStreamTest, DecompressZeroLengthTakesTheWholeStream)
{
    auto data = Sample(300);
    auto packed = Compress(data);
    CByteStream src(0);
    WriteBytes(src, packed);
    src.WriteInteger(0); // the length word read is 0: inflate from the first byte
    // Growth can leave GetSize above the number of bytes written, so the position is saved to find
    // the length word, the last four bytes written.
    int32_t written = int32_t(src.GetPosition());
    src.Seek(written - 4, 0);
    auto out = ZDecompressStream(&src);
    ExpectInflated(out, data);
    EXPECT_EQ(src.GetPosition(), src.GetSize());
}

TEST(ByteStreamTest, DecompressFailures)
{
    auto packed = Compress(Sample(5000));
    // Builds a length word followed by the bytes, rewound to the start. The length is a separate
    // argument so that it can disagree with the bytes. In the calls below, the temporary stream
    // lives until ZDecompressStream has returned.
    auto withLength = [](int32_t length, const std::vector<uint8_t>& bytes)
    {
        auto s = std::make_unique<CByteStream>(0);
        s->WriteInteger(length);
        s->Write(bytes.data(), int32_t(bytes.size()));
        s->Seek(0, 0);
        return s;
    };
    std::vector<uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
    std::vector<uint8_t> corrupt = packed;
    corrupt[packed.size() / 2] ^= 0x55;
    corrupt[packed.size() / 2 + 1] ^= 0xAA;

    EXPECT_EQ(ZDecompressStream(withLength(int32_t(truncated.size()), truncated).get()), nullptr);
    EXPECT_EQ(ZDecompressStream(withLength(int32_t(corrupt.size()), corrupt).get()), nullptr);
    // A length beyond the bytes present, and a negative one.
    EXPECT_EQ(ZDecompressStream(withLength(int32_t(packed.size()) + 1, packed).get()), nullptr);
    EXPECT_EQ(ZDecompressStream(withLength(-5, packed).get()), nullptr);

    CByteStream empty(0);
    EXPECT_EQ(ZDecompressStream(&empty), nullptr);
    // Only two of the four length bytes are there. ReadInteger yields 0 for such a word, yet it
    // must not be taken for the zero length that selects the whole stream.
    CByteStream cutWord;
    cutWord.FromHexString("0500");
    EXPECT_EQ(ZDecompressStream(&cutWord), nullptr);
    EXPECT_EQ(ZDecompressStream(nullptr), nullptr);
}
