/*
 * Checks buffers at two levels: first the buffer objects and block functions directly, then the
 * script built-ins that reach buffers through a table of indexes. The object tests build a small
 * buffer of one type (fixed, grow, wrap or fast), move its position, write or read, and compare
 * the result code, the position, the used size and the raw bytes. The bulk tests cover copying,
 * filling, compressing and hashing of regions, with the stress on what happens at either end of a
 * buffer. The built-in tests share the table that the fixture's calls work on, so the order in
 * which buffers are created and deleted decides their indexes.
 */
#include "DataTestSupport.h"

#include "Files/Buffer/Digest.h"

#include "Files/Base/CRC32.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>
#include <zlib.h>

using namespace data;

namespace
{
RValue Val(double d)
{
    return RValue(d);
}

// Copies the block up to Size(), used or not, so that tests also see the bytes that had to stay
// untouched.
std::vector<uint8_t> Bytes(const IBuffer& b)
{
    return std::vector<uint8_t>(b.Data(), b.Data() + b.Size());
}

TEST(BufferObject, AlignmentRule)
{
    // A value rounds up to the next power of two, so 3 gives 4 and 300 gives 512, but 512 and 1024
    // themselves fall back to 1, as 0 does.
    const int32_t cases[][2] = {{1, 1}, {3, 4}, {300, 512}, {512, 1}, {1024, 1}, {0, 1}, {8, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(Buffer_AlignmentFor(c[0]), c[1]) << c[0];
}

TEST(BufferObject, AlignedWriteSkipsToTheGrid)
{
    Buffer_Standard b(16, BUFFER_FIXED, 4);
    RValue v = Val(7);
    EXPECT_EQ(b.Write(BUFFER_U8, &v), 0);
    // The first write leaves the position at 1. Alignment 4 moves it on to 4 before the value goes
    // in, so it ends at 8.
    EXPECT_EQ(b.Write(BUFFER_U32, &v), 0);
    EXPECT_EQ(b.Position(), 8);
    // The three skipped bytes are ORed together, which gives 0 only if each of them is 0.
    EXPECT_EQ(Bytes(b)[1] | Bytes(b)[2] | Bytes(b)[3], 0);
    EXPECT_EQ(Bytes(b)[4], 7);
}

TEST(BufferObject, FixedBufferRefusesWritesPastTheEnd)
{
    Buffer_Standard b(4, BUFFER_FIXED, 1);
    RValue v = Val(0x11223344);
    b.Seek(0, 2);
    // 2 + 4 runs past the 4 bytes. The write is refused as a whole, so the used size stays 0 and
    // no partial value is left.
    EXPECT_EQ(b.Write(BUFFER_U32, &v), BUFFER_NO_SPACE);
    EXPECT_EQ(b.UsedSize(), 0);
    b.Seek(0, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b.Write(BUFFER_U8, &v), 0);
    EXPECT_EQ(b.Write(BUFFER_U8, &v), BUFFER_NO_SPACE);
    EXPECT_EQ(b.Write(99, &v), BUFFER_NO_SPACE); // the space check comes first
    b.Seek(0, 0);
    EXPECT_EQ(b.Write(99, &v), BUFFER_BAD_TYPE);
}

// Growth for typed values starts from 4 and doubles until the value fits, so the size is usually
// larger than the used part.
TEST(BufferObject, GrowBufferDoubles)
{
    Buffer_Standard b(0, BUFFER_GROW, 1);
    RValue one = Val(1);
    b.Write(BUFFER_U8, &one);
    EXPECT_EQ(b.Size(), 4);
    Buffer_Standard c(0, BUFFER_GROW, 1);
    RValue text = Str("abcd");
    // BUFFER_STRING adds a terminator: 4 characters become 5 bytes, which need a block of 8.
    c.Write(BUFFER_STRING, &text);
    EXPECT_EQ(c.Size(), 8);
    EXPECT_EQ(c.UsedSize(), 5);
    Buffer_Standard d(4, BUFFER_GROW, 1);
    d.Seek(0, 4);
    RValue big = Val(1);
    // Needs 4 + 8 = 12 bytes, so the size goes from 4 past 8 to 16.
    d.Write(BUFFER_F64, &big);
    EXPECT_EQ(d.Size(), 16);
}

TEST(BufferObject, WrapBufferWritesAcrossTheEnd)
{
    Buffer_Standard b(8, BUFFER_WRAP, 1);
    b.Seek(0, 6);
    RValue v = Val(double(0x04030201));
    // Bytes 1 and 2 go to offsets 6 and 7, and bytes 3 and 4 carry on at 0 and 1, least
    // significant byte first.
    EXPECT_EQ(b.Write(BUFFER_U32, &v), 0);
    EXPECT_EQ(b.Position(), 2);
    // The used size follows the wrapped position here and does not count the bytes at the end of
    // the block.
    EXPECT_EQ(b.UsedSize(), 2);
    const std::vector<uint8_t> expect = {3, 4, 0, 0, 0, 0, 1, 2};
    EXPECT_EQ(Bytes(b), expect);

    // The phase keeps aligned values aligned in the stream.
    Buffer_Standard w(6, BUFFER_WRAP, 4);
    w.Seek(0, 4);
    EXPECT_EQ(w.Write(BUFFER_U32, &v), 0);
    // Wrapping at 6 puts the alignment grid out of step with the block, by 6 mod 4 = 2. Position 2
    // plus phase 2 is 4, which is on the grid, so the second value follows directly at 2. Without
    // the phase it would skip to 4 and leave a gap.
    EXPECT_EQ(w.AlignPhase(), 2);
    EXPECT_EQ(w.Position(), 2);
    RValue second = Val(double(0x08070605));
    EXPECT_EQ(w.Write(BUFFER_U32, &second), 0);
    EXPECT_EQ(Bytes(w), (std::vector<uint8_t>{3, 4, 5, 6, 7, 8}));
    Buffer_Standard x(8, BUFFER_WRAP, 4);
    // 6 is aligned up to 8, which is the end, so the value starts again at 0 and the bytes at 6
    // and 7 are left alone.
    x.Seek(0, 6);
    x.Write(BUFFER_U32, &v);
    EXPECT_EQ(x.Position(), 4);
    EXPECT_EQ(Bytes(x)[0], 1);
    EXPECT_EQ(Bytes(x)[6], 0);
}

TEST(BufferObject, ReadsPastTheEnd)
{
    Buffer_Standard b(8, BUFFER_FIXED, 1);
    RValue out;
    b.Seek(0, 6);
    // A read that does not fit (6 + 4 > 8) returns the same code as an unknown type and puts -3 in
    // the result, so a caller has to look at the code before using the value.
    EXPECT_EQ(b.Read(BUFFER_U32, &out), BUFFER_BAD_TYPE);
    EXPECT_EQ(out.val, -3.0);
    Buffer_Standard s(4, BUFFER_FIXED, 1);
    RValue fill = Val('a');
    for (int i = 0; i < 4; ++i)
        s.Poke(i, BUFFER_U8, &fill);
    // The four bytes have no terminator, so the text stops at the end of the buffer. The position
    // still steps over the place where a terminator would be, which makes it 5 in a buffer of 4.
    EXPECT_EQ(s.Read(BUFFER_STRING, &out), 0);
    EXPECT_EQ(Text(out), "aaaa");
    EXPECT_EQ(s.Position(), 5);
    Buffer_Standard t(10, BUFFER_FIXED, 1);
    // Seeking in a fixed buffer does not clamp: the position may lie far outside, and it is the
    // read that refuses.
    t.Seek(0, 100);
    EXPECT_EQ(t.Position(), 100);
    EXPECT_EQ(t.Read(BUFFER_U8, &out), BUFFER_BAD_TYPE);
    EXPECT_EQ(out.val, -3.0);
}

TEST(BufferObject, TypedRoundTrip)
{
    struct Case
    {
        int32_t type;
        double in, out;
        uint32_t kind;
    };
    // Integers keep their low bits: 300 as one unsigned byte is 300 - 256 = 44, and 255 read back
    // as signed is -1. The real inputs were chosen to be exact in their type, so they compare with
    // plain equality. BUFFER_U32 comes back as a 64-bit value because its upper half does not fit
    // in 32 signed bits.
    const Case cases[] = {
        {BUFFER_U8, 300, 44, VALUE_INT32},
        {BUFFER_S8, 255, -1, VALUE_INT32},
        {BUFFER_U16, 65535, 65535, VALUE_INT32},
        {BUFFER_S16, 65535, -1, VALUE_INT32},
        {BUFFER_U32, 4294967295.0, 4294967295.0, VALUE_INT64},
        {BUFFER_S32, -5, -5, VALUE_INT32},
        {BUFFER_F16, 1.5, 1.5, VALUE_REAL},
        {BUFFER_F32, 0.25, 0.25, VALUE_REAL},
        {BUFFER_F64, 0.1, 0.1, VALUE_REAL},
        {BUFFER_BOOL, 2, 1, VALUE_INT32},
        {BUFFER_U64, 1e15, 1e15, VALUE_INT64},
    };
    for (const Case& c : cases)
    {
        Buffer_Standard b(16, BUFFER_FIXED, 1);
        RValue v = Val(c.in), out;
        ASSERT_EQ(b.Write(c.type, &v), 0) << c.type;
        // With alignment 1 nothing is skipped, so the position is exactly the size of the type.
        EXPECT_EQ(b.Position(), Buffer_SizeOf(c.type));
        b.Seek(0, 0);
        ASSERT_EQ(b.Read(c.type, &out), 0);
        EXPECT_EQ(out.Kind(), c.kind) << c.type;
        EXPECT_EQ(RValue_ToReal(&out), c.out) << c.type;
    }
}

TEST(BufferObject, HalfFloats)
{
    struct Case
    {
        double in;
        uint16_t bits;
    };
    // 65504 is the largest finite half, so 70000 becomes infinity. 1.00048828125 lies midway
    // between 1 and the next half and goes up to 0x3C01, where rounding ties to even would give
    // 0x3C00. The smallest subnormal, 2 to the power -24, is kept, while 2 to the power -50 is
    // flushed to 0.
    const Case cases[] = {{70000, 0x7C00},
                          {1.00048828125, 0x3C01},
                          {std::ldexp(1.0, -50), 0},
                          {-2, 0xC000},
                          {65504, 0x7BFF},
                          {std::ldexp(1.0, -24), 0x0001},
                          {NAN, 0x7E00},
                          {0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Buffer_FloatToHalf(c.in), c.bits) << c.in;
    // An exponent of all ones means NaN when mantissa bits are set and infinity when none are.
    EXPECT_TRUE(std::isnan(Buffer_HalfToFloat(0x7C01)));
    EXPECT_TRUE(std::isinf(Buffer_HalfToFloat(0xFC00)));
    EXPECT_EQ(Buffer_HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(Buffer_HalfToFloat(0x3C01), 1.0009765625f);
}

TEST(BufferObject, PeekPokeAndFastBuffers)
{
    Buffer_Standard b(4, BUFFER_FIXED, 1);
    RValue out;
    // A peek that does not fit gives undefined, unlike Read, which reports -3.
    b.Peek(2, BUFFER_U32, &out);
    EXPECT_EQ(out.Kind(), VALUE_UNDEFINED);
    RValue v = Val(9);
    b.Poke(3, BUFFER_U16, &v); // does not fit: nothing
    EXPECT_EQ(b.UsedSize(), 0);
    // Offsets 2 and 3 are now in use, so the used size rises to 4 although nothing was written in
    // front of them.
    b.Poke(2, BUFFER_U16, &v);
    EXPECT_EQ(b.UsedSize(), 4);

    Buffer_Fast f(2, BUFFER_FAST, 1);
    // A fast buffer takes single bytes and refuses a 16-bit value even where there is room for it.
    EXPECT_EQ(f.Write(BUFFER_U16, &v), BUFFER_TYPE_NOT_ALLOWED);
    EXPECT_EQ(f.Write(BUFFER_U8, &v), 0);
    EXPECT_EQ(f.Write(BUFFER_U8, &v), 0);
    EXPECT_EQ(f.Write(BUFFER_U8, &v), BUFFER_NO_SPACE);
    // Outside a fast buffer a peek gives a real 0, where the standard buffer gives undefined.
    f.Peek(5, BUFFER_U8, &out);
    EXPECT_EQ(out.Kind(), VALUE_REAL);
    EXPECT_EQ(out.val, 0);
}

TEST(BufferObject, SeekRelativeInAWrapBuffer)
{
    Buffer_Standard b(8, BUFFER_WRAP, 1);
    b.Seek(0, 1);
    // Relative seeks wrap both ways: 1 - 3 = -2 becomes 6, and then 6 + 17 = 23 becomes 7. Mode 2
    // counts back from the end, so 8 - 3 gives 5.
    EXPECT_EQ(b.Seek(1, -3), 6);
    EXPECT_EQ(b.Seek(1, 17), 7);
    EXPECT_EQ(b.Seek(2, 3), 5);
    EXPECT_EQ(b.Seek(7, 3), 5);
}

// With no bytes there is nothing to wrap into: a remainder by the size would divide by zero, and
// stepping round would not advance. Each call has to come back without either.
TEST(BufferObject, WrapBufferOfSizeZeroDoesNotLoop)
{
    Buffer_Standard b(0, BUFFER_WRAP, 4);
    RValue v = Val(1), out;
    EXPECT_EQ(b.Write(BUFFER_U32, &v), BUFFER_NO_SPACE);
    EXPECT_EQ(b.Read(BUFFER_U32, &out), BUFFER_BAD_TYPE);
    b.Poke(3, BUFFER_U8, &v);
    b.Seek(1, -5);
    EXPECT_EQ(b.WriteBytes("ab", 1, 2), 0);
}

TEST(BufferObject, ResizeKeepsBytesAndNeverCorrupts)
{
    Buffer_Standard b(4, BUFFER_FIXED, 1);
    RValue v = Val(0x01020304);
    b.Write(BUFFER_U32, &v);
    // The added bytes are zeroed. The old four stay in front, least significant byte first.
    b.Resize(8);
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{4, 3, 2, 1, 0, 0, 0, 0}));
    // A negative size counts as 0, and the position is pulled back with it.
    b.Resize(-5);
    EXPECT_EQ(b.Size(), 0);
    EXPECT_EQ(b.Position(), 0);

    // A buffer over memory it does not own gets its own block.
    uint8_t foreign[4] = {1, 2, 3, 4};
    // The final false says that the buffer does not own the memory. Even a smaller size must then
    // move the data to a new block, because the old one is not the buffer's to change or free.
    Buffer_Standard f(foreign, 4, BUFFER_FIXED, 1, false);
    f.Resize(2);
    EXPECT_NE(f.Data(), foreign);
    EXPECT_EQ(foreign[3], 4);
}

TEST(BufferObject, RawBytesAndStrings)
{
    Buffer_Standard b(0, BUFFER_GROW, 1);
    // Raw bytes make the block just as long as needed, 5 here, where a typed value would double it
    // to 8.
    EXPECT_EQ(b.WriteBytes("hello", 1, 5), 5);
    EXPECT_EQ(b.Size(), 5);
    // A null text is stored as the single character 0x04, which is what the first ReadString
    // returns.
    b.WriteString(nullptr);
    b.WriteString("x");
    b.Seek(0, 5);
    // ReadString hands over a block that the caller must release with VM_MemFree.
    char* s = b.ReadString();
    EXPECT_STREQ(s, "\x04");
    VM_MemFree(s);
    s = b.ReadString();
    EXPECT_STREQ(s, "x");
    VM_MemFree(s);
    char got[100] = {};
    b.Seek(0, 0);
    // The request for 100 is cut to the bytes that exist, and the return value says how many came.
    EXPECT_EQ(b.ReadBytes(got, 1, 100), b.Size());
}

// ---------------------------------------------------------------------------
// Bulk operations

TEST(BufferBulk, CopyFromMemoryWrapsTheDestination)
{
    Buffer_Standard b(8, BUFFER_WRAP, 1);
    const uint8_t src[4] = {1, 2, 3, 4};
    // The result is the offset after the last byte copied, wrapped round: 6 + 4 = 10, which is 2
    // in a block of 8.
    EXPECT_EQ(b.CopyFromMemory(src, 4, 0, 4, 6, false, true, false), 2);
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{3, 4, 0, 0, 0, 0, 1, 2}));
    uint8_t block[8] = {};
    EXPECT_EQ(Buffer_CopyBlock(block, 8, src, 4, 0, 4, 6, true, false), 2);
    EXPECT_EQ(block[7], 2);
    // Without wrapping, a destination at the very end has no room, and an empty source has nothing
    // to give. Both report -1.
    EXPECT_EQ(Buffer_CopyBlock(block, 8, src, 4, 0, 4, 8, false, false), -1);
    EXPECT_EQ(Buffer_CopyBlock(block, 8, src, 0, 0, 4, 0, false, false), -1);
}

TEST(BufferBulk, CopyUsesTheUsedPartAndGrows)
{
    Buffer_Standard src(8, BUFFER_FIXED, 1), grow(4, BUFFER_GROW, 1);
    src.Copy(0, -1, &grow, 0); // nothing used: nothing copied
    EXPECT_EQ(grow.UsedSize(), 0);
    RValue v = Val(0x0A0B0C0D);
    src.Write(BUFFER_U32, &v);
    // The destination grows to just 10 + 4 = 14 bytes, without doubling.
    src.Copy(0, 4, &grow, 10);
    EXPECT_EQ(grow.Size(), 14);
    EXPECT_EQ(grow.Data()[10], 0x0D);
}

TEST(BufferBulk, FillFollowsTheAlignmentGrid)
{
    Buffer_Standard a(8, BUFFER_FIXED, 1);
    std::memset(a.Data(), 0xEE, 8);
    RValue v = Val(double(0x01020304));
    // The region has 6 bytes and the value takes 4, so the last 2 cannot hold a whole value and
    // are zeroed. The two bytes beyond the region keep 0xEE.
    a.Fill(0, 6, BUFFER_U32, &v, -1, true);
    EXPECT_EQ(Bytes(a), (std::vector<uint8_t>{4, 3, 2, 1, 0, 0, 0xEE, 0xEE}));
    Buffer_Standard b(8, BUFFER_FIXED, 4);
    std::memset(b.Data(), 0xEE, 8);
    RValue one = Val(5);
    // With alignment 4 the single byte is repeated at 0 and 4, and the gaps between are zeroed.
    // The used size rises to cover the region, but the position does not move.
    b.Fill(0, 8, BUFFER_U8, &one, -1, true);
    EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{5, 0, 0, 0, 5, 0, 0, 0}));
    EXPECT_EQ(b.UsedSize(), 8);
    EXPECT_EQ(b.Position(), 0);
    // An empty text has nothing to repeat.
    RValue empty = Str("");
    b.Fill(0, 8, BUFFER_TEXT, &empty, -1, true);
}

TEST(BufferBulk, CompressAndDecompress)
{
    Buffer_Standard b(0, BUFFER_GROW, 1);
    int32_t n = 0;
    // Size -1 stands for the used part, which is still empty here, so there is no output.
    EXPECT_EQ(b.Compress(0, -1, &n), nullptr);
    std::string text(5000, 'z');
    b.WriteBytes(text.data(), 1, int32_t(text.size()));
    uint8_t* packed = b.Compress(0, -1, &n);
    ASSERT_NE(packed, nullptr);
    // The final true hands the packed block to the buffer, so it is not freed here, while the
    // unpacked one below is.
    Buffer_Standard p(packed, n, BUFFER_GROW, 1, true);
    p.SetUsedSize(n);
    int32_t out = 0;
    uint8_t* unpacked = p.Decompress(&out);
    ASSERT_NE(unpacked, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(unpacked), size_t(out)), text);
    MemoryManager::Free(unpacked);

    // Bytes that do not compress still fit the output block.
    Buffer_Standard noise(0, BUFFER_GROW, 1);
    uint32_t x = 1;
    for (int i = 0; i < 1000; ++i)
        noise.WriteBytes(&(x = x * 1103515245 + 12345), 1, 1);
    uint8_t* z = noise.Compress(0, -1, &n);
    EXPECT_NE(z, nullptr);
    MemoryManager::Free(z);
}

TEST(BufferBulk, DecompressRefusesDamageAndBombs)
{
    ConsoleCapture console;
    Buffer_Standard junk(0, BUFFER_GROW, 1);
    junk.WriteBytes("not zlib", 1, 8);
    int32_t n = 0;
    EXPECT_EQ(junk.Decompress(&n), nullptr);
    // -3 is zlib's Z_DATA_ERROR, given here because the bytes do not begin with a valid header.
    EXPECT_NE(console.debug.Text().find("inflate failed with error:-3"), std::string::npos);

    // A stream that would inflate past the limit is refused, not followed.
    Buffer_SetDecompressLimit(1 << 20);
    // 1024 bytes over the limit of 1 MiB. Zeros pack so tightly that the input itself stays tiny.
    std::vector<uint8_t> zeros(size_t(1 << 20) + 1024, 0);
    uLongf packedSize = compressBound(uLong(zeros.size()));
    std::vector<uint8_t> packed(packedSize);
    ASSERT_EQ(compress2(packed.data(), &packedSize, zeros.data(), uLong(zeros.size()), 9), Z_OK);
    zeros.clear();
    zeros.shrink_to_fit();
    Buffer_Standard bomb(0, BUFFER_GROW, 1);
    bomb.WriteBytes(packed.data(), 1, int32_t(packedSize));
    EXPECT_EQ(bomb.Decompress(&n), nullptr);
    EXPECT_EQ(n, 0);
    // At the limit itself the stream still inflates.
    bomb.Seek(0, 0);
    std::vector<uint8_t> exact(size_t(1 << 20), 0);
    // compress2 takes the room available through packedSize and returns the length through it, so
    // it is set anew. The vector was sized for the longer input and is large enough for this one.
    packedSize = compressBound(uLong(exact.size()));
    ASSERT_EQ(compress2(packed.data(), &packedSize, exact.data(), uLong(exact.size()), 9), Z_OK);
    Buffer_Standard fits(0, BUFFER_GROW, 1);
    fits.WriteBytes(packed.data(), 1, int32_t(packedSize));
    uint8_t* out = fits.Decompress(&n);
    EXPECT_EQ(n, 1 << 20);
    MemoryManager::Free(out);
    // 0 brings back the default. The limit is global, so without this line later tests would run
    // with 1 MiB.
    Buffer_SetDecompressLimit(0);
    EXPECT_EQ(Buffer_GetDecompressLimit(), kBufferDecompressLimit);
}

TEST(BufferBulk, HashesOfRegions)
{
    Buffer_Standard b(3, BUFFER_FIXED, 1);
    std::memcpy(b.Data(), "abc", 3);
    RValue out;
    b.CRC32(&out, 0, -1);
    // This is the usual CRC-32 of "abc" without its final inversion: 4294967295 - 891568578 =
    // 3403398717. That is also why an empty buffer gives 4294967295 at the end of the test, the
    // untouched starting value.
    EXPECT_EQ(out.val, 3403398717.0);
    b.CRC32(&out, 10, -1); // the start is clamped to the last byte
    EXPECT_EQ(out.val, double(CRC32_Buffer("c", 1)));
    // The bytes were put in with memcpy, so the used size is still 0. For hashes -1 therefore
    // means up to the size, not up to the used part.
    b.MD5(&out, 0, -1);
    EXPECT_EQ(Text(out), "900150983cd24fb0d6963f7d28e17f72");
    b.SHA1(&out, 0, 3);
    EXPECT_EQ(Text(out), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A wrap region runs on from the start.
    Buffer_Standard w(3, BUFFER_WRAP, 1);
    std::memcpy(w.Data(), "bca", 3);
    // Starts at the "a" and wraps to "b" and "c", so the digest equals that of "abc".
    w.MD5(&out, 2, 3);
    EXPECT_EQ(Text(out), "900150983cd24fb0d6963f7d28e17f72");
    w.CRC32(&out, 2, 3);
    EXPECT_EQ(out.val, 3403398717.0);
    Buffer_Standard empty(0, BUFFER_FIXED, 1);
    RValue untouched = Val(7);
    // With nothing to hash, MD5 leaves the result alone, while CRC32 does set it.
    empty.MD5(&untouched, 0, -1);
    EXPECT_EQ(untouched.val, 7);
    empty.CRC32(&out, 0, -1);
    EXPECT_EQ(out.val, 4294967295.0);
}

// ---------------------------------------------------------------------------
// The table and the built-ins

class BufferBuiltins : public DataFixture
{
};

TEST_F(BufferBuiltins, TableReusesTheLowestSlot)
{
    RValue a = Call("buffer_create", {Val(8), Val(BUFFER_FIXED), Val(1)});
    ASSERT_EQ(a.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&a), REFTYPE_BUFFER);
    EXPECT_EQ(Index(a), 0);
    int32_t highest = 0, capacity = 0;
    EXPECT_EQ(Buffer_CountUsed(&highest, &capacity), 1);
    EXPECT_EQ(capacity, 32);
    Call("buffer_delete", {a});
    EXPECT_EQ(Index(Call("buffer_create", {Val(8), Val(BUFFER_GROW), Val(1)})), 0);
    // A refused type must not use up a slot: index 1 is still free afterwards and goes to the next
    // buffer.
    EXPECT_EQ(Raised("buffer_create", {Val(16), Val(7), Val(1)}),
              "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
              "buffer_vbuffer");
    EXPECT_EQ(Real("buffer_exists", {Val(1)}), 0);
    EXPECT_EQ(Index(Call("buffer_create", {Val(8), Val(BUFFER_GROW), Val(1)})), 1);
}

TEST_F(BufferBuiltins, Errors)
{
    const RValue b = Call("buffer_create", {Val(8), Val(BUFFER_FIXED), Val(1)});
    const RValue fast = Call("buffer_create", {Val(8), Val(BUFFER_FAST), Val(1)});
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    // Plain numbers serve as handles just like references. 0 and 1 name the two buffers made
    // above, while 5 and 9 name none.
    const Case cases[] = {
        {"buffer_create", {Val(-1), Val(0), Val(1)}, "buffer_create: Illegal size -1"},
        {"buffer_create", {Val(8), Val(0), Val(0)}, "buffer_create: Illegal alignment size 0"},
        {"buffer_create", {Val(8), Val(0), Val(2000)}, "buffer_create: Illegal alignment size 2000"},
        {"buffer_read", {b, Val(BUFFER_F64)}, ""},
        {"buffer_set_used_size", {b, Val(-2)}, "Illegal size passed to buffer_set_used_size -2"},
        {"buffer_copy", {b, Val(0), Val(1), b, Val(0)}, "Source and Destination buffers can't be the same"},
        {"buffer_copy_stride",
         {Val(0), Val(0), Val(-1), Val(1), Val(1), Val(1), Val(0), Val(1)},
         "Size cannot be a negative number"},
        {"buffer_copy_stride",
         {Val(0), Val(0), Val(1), Val(1), Val(-1), Val(1), Val(0), Val(1)},
         "Count cannot be a negative number"},
        {"buffer_copy_stride",
         {Val(9), Val(0), Val(1), Val(1), Val(1), Val(1), Val(0), Val(1)},
         "Illegal Source Buffer Index 9"},
        {"buffer_write", {Val(5), Val(1), Val(1)}, "Illegal Buffer Index 5"},
        {"buffer_async_group_end", {}, "no matching buffer_group_begin"},
    };
    for (const Case& c : cases)
    {
        if (!*c.message) continue;
        EXPECT_EQ(Raised(c.name, c.args), c.message) << c.name;
    }
    // From 4 an 8-byte value would end at 12 in a buffer of 8, so the built-in raises an error.
    // The fast buffer at its end gives 0 instead.
    Call("buffer_seek", {b, Val(0), Val(4)});
    EXPECT_EQ(Raised("buffer_read", {b, Val(BUFFER_F64)}),
              "Attempting to read from outside the buffer, returning 0");
    Call("buffer_seek", {fast, Val(0), Val(8)});
    EXPECT_EQ(Real("buffer_read", {fast, Val(BUFFER_U8)}), 0);
}

TEST_F(BufferBuiltins, UsedSizeOnlyRises)
{
    const RValue b = Call("buffer_create", {Val(100), Val(BUFFER_FIXED), Val(1)});
    // 10 is taken, 0 is ignored because it is lower, and 1000 is cut to the size of 100.
    Call("buffer_set_used_size", {b, Val(10)});
    Call("buffer_set_used_size", {b, Val(0)});
    EXPECT_EQ(Buffer_Get(Index(b))->UsedSize(), 10);
    Call("buffer_set_used_size", {b, Val(1000)});
    EXPECT_EQ(Buffer_Get(Index(b))->UsedSize(), 100);
}

TEST_F(BufferBuiltins, CopyStrideWithANegativeOffset)
{
    const RValue src = Call("buffer_create", {Val(10), Val(BUFFER_FIXED), Val(1)});
    const RValue dst = Call("buffer_create", {Val(0), Val(BUFFER_GROW), Val(1)});
    for (int i = 0; i < 10; ++i)
        Call("buffer_poke", {src, Val(i), Val(BUFFER_U8), Val(i * 10)});
    // Offset -1 counts from the end and means byte 9, which holds 90. Source stride 0 reads that
    // byte three times, and destination stride 2 puts the copies at 0, 2 and 4, so the buffer ends
    // up 5 bytes long.
    Call("buffer_copy_stride",
         {Val(Index(src)), Val(-1), Val(1), Val(0), Val(3), Val(Index(dst)), Val(0), Val(2)});
    IBuffer* d = Buffer_Get(Index(dst));
    ASSERT_EQ(d->Size(), 5);
    EXPECT_EQ(d->Data()[0], 90);
    EXPECT_EQ(d->Data()[4], 90);
    EXPECT_EQ(d->UsedSize(), 5);
}

TEST_F(BufferBuiltins, SaveLoadAndBase64)
{
    const RValue b = Call("buffer_create", {Val(16), Val(BUFFER_FIXED), Val(1)});
    // Only the used part is saved. Nothing has been written yet, so the file exists but is empty,
    // without 16 zeros.
    Call("buffer_save", {b, Str("empty.bin")});
    EXPECT_TRUE(Exists(save + "empty.bin"));
    EXPECT_EQ(ReadFile(save + "empty.bin"), "");
    Call("buffer_write", {b, Val(BUFFER_TEXT), Str("Man")});
    Call("buffer_save", {b, Str("dir/man.bin")});
    EXPECT_EQ(ReadFile(save + "dir/man.bin"), "Man");
    EXPECT_EQ(Txt("buffer_base64_encode", {b, Val(0), Val(-1)}), "TWFu");
    EXPECT_EQ(Txt("buffer_md5", {b, Val(0), Val(3)}), Digest_MD5Hex("Man", 3));

    const RValue loaded = Call("buffer_load", {Str("dir/man.bin")});
    IBuffer* l = Buffer_Get(Index(loaded));
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Size(), 3);
    EXPECT_EQ(l->UsedSize(), 3);
    EXPECT_EQ(l->Type(), uint32_t(BUFFER_GROW));
    EXPECT_EQ(Real("buffer_load", {Str("nothing.bin")}), -1);
    EXPECT_NE(console.debug.Text().find("ERROR!!! :: Failed to open file: nothing.bin for buffer_load()"),
              std::string::npos);

    // A fixed buffer takes what fits; a grow buffer grows.
    const RValue fixed = Call("buffer_create", {Val(4), Val(BUFFER_FIXED), Val(1)});
    // Only 2 of the 3 bytes fit behind offset 2, and the "n" is dropped without an error.
    Call("buffer_load_ext", {fixed, Str("dir/man.bin"), Val(2)});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(Index(fixed))->Data()), 4),
              std::string("\0\0Ma", 4));
    Call("buffer_load_ext", {fixed, Str("dir/man.bin"), Val(4)});
    // Takes 2 bytes from offset 1 of the file, "an", and puts them at 5, so the loaded buffer
    // grows from 3 to 7. Its data is fetched again below because growing may move the block.
    Call("buffer_load_partial", {loaded, Str("dir/man.bin"), Val(1), Val(2), Val(5)});
    EXPECT_EQ(l->Size(), 7);
    EXPECT_EQ(l->Data()[5], 'a');

    const RValue decoded = Call("buffer_base64_decode", {Str("TWE=")});
    IBuffer* d = Buffer_Get(Index(decoded));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d->Data()), size_t(d->Size())), "Ma");
    EXPECT_EQ(Real("buffer_base64_decode", {Str("")}), -1);
}

// Regions that start past the end are clamped to the last byte, or copy
// nothing; none of them reads or writes outside a buffer.
TEST_F(BufferBuiltins, RegionsPastTheEnd)
{
    const RValue g = Call("buffer_create", {Val(0), Val(BUFFER_GROW), Val(1)});
    Call("buffer_write", {g, Val(BUFFER_TEXT), Str("0123456789")});
    Call("buffer_save", {g, Str("digits.bin")});
    // Start 100 becomes 9, the last used byte, and the length is cut to the 1 byte left. The
    // base64 call keeps its start of 8 and only has its length cut, giving "89". A negative start
    // becomes 0.
    Call("buffer_save_ext", {g, Str("last.bin"), Val(100), Val(5)});
    EXPECT_EQ(ReadFile(save + "last.bin"), "9");
    EXPECT_EQ(Txt("buffer_base64_encode", {g, Val(8), Val(100)}), "ODk=");
    EXPECT_EQ(Txt("buffer_sha1", {g, Val(-100), Val(3)}), Txt("sha1_string_utf8", {Str("012")}));

    const RValue f = Call("buffer_create", {Val(4), Val(BUFFER_FIXED), Val(1)});
    struct Case
    {
        int32_t source, length, dest;
        const char* bytes; // the fixed buffer afterwards
    };
    // The cases run on the same buffer without clearing it, so each expected text includes what
    // the earlier ones left. In the last one -1 means the rest of the file, "23456789", of which 4
    // bytes fit.
    const Case loads[] = {
        {100, 5, 0, "9\0\0\0"}, // the source start is clamped to the last byte
        {0, 5, 10, "9\0\0\0"},  // a destination past the end copies nothing
        {2, -1, -5, "2345"},    // a negative destination is the start
    };
    for (const Case& c : loads)
    {
        Call("buffer_load_partial", {f, Str("digits.bin"), Val(c.source), Val(c.length), Val(c.dest)});
        EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(Index(f))->Data()), 4),
                  std::string(c.bytes, 4))
            << c.source << " " << c.dest;
    }
    // Unlike a save or a hash, a copy from past the end does nothing. The next copy has room for
    // one byte at offset 3, which turns "2345" into "2340".
    Call("buffer_copy", {g, Val(20), Val(5), f, Val(0)});
    Call("buffer_copy", {g, Val(0), Val(100), f, Val(3)});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(Index(f))->Data()), 4), "2340");
    // Neither of the two fills nor the poke may touch the fixed buffer, so a negative fill offset
    // is not taken as the start here.
    Call("buffer_fill", {f, Val(-2), Val(BUFFER_U8), Val('x'), Val(4)});
    Call("buffer_fill", {f, Val(4), Val(BUFFER_U8), Val('x'), Val(4)});
    Call("buffer_poke", {f, Val(4), Val(BUFFER_U8), Val('x')});
    EXPECT_EQ(Call("buffer_peek", {f, Val(1), Val(BUFFER_U32)}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(Index(f))->Data()), 4), "2340");

    // A wrap buffer takes offsets past either end round to its start.
    const RValue w = Call("buffer_create", {Val(4), Val(BUFFER_WRAP), Val(1)});
    // -2 becomes 2, and the three bytes land at 2, 3 and 0. The poke at 9 goes to 9 mod 4 = 1, and
    // the peek at 6 reads offset 2.
    Call("buffer_fill", {w, Val(-2), Val(BUFFER_U8), Val(7), Val(3)});
    Call("buffer_poke", {w, Val(9), Val(BUFFER_U8), Val(5)});
    EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(Index(w))->Data()), 4), "\x07\x05\x07\x07");
    EXPECT_EQ(Real("buffer_peek", {w, Val(6), Val(BUFFER_U8)}), 7);
}

TEST_F(BufferBuiltins, CompressBuiltins)
{
    const RValue empty = Call("buffer_create", {Val(8), Val(BUFFER_FAST), Val(1)});
    // Nothing has been written, so there is no used part to compress and the result is -1 instead
    // of a buffer.
    EXPECT_EQ(Real("buffer_compress", {empty, Val(0), Val(-1)}), -1);
    for (int i = 0; i < 8; ++i)
        Call("buffer_write", {empty, Val(BUFFER_U8), Val(65)});
    const RValue packed = Call("buffer_compress", {empty, Val(0), Val(-1)});
    ASSERT_EQ(packed.Kind(), VALUE_REF);
    // The packed buffer takes over the type of its source.
    EXPECT_EQ(Real("buffer_get_type", {packed}), BUFFER_FAST);
    const RValue back = Call("buffer_decompress", {packed});
    ASSERT_EQ(back.Kind(), VALUE_REF);
    EXPECT_EQ(Real("buffer_get_size", {back}), 8);
    EXPECT_EQ(Txt("buffer_base64_encode", {back, Val(0), Val(-1)}), "QUFBQUFBQUE=");
    const RValue junk = Call("buffer_create", {Val(4), Val(BUFFER_GROW), Val(1)});
    Call("buffer_write", {junk, Val(BUFFER_U32), Val(12345)});
    EXPECT_EQ(Real("buffer_decompress", {junk}), -1);
    // A stream cut short is refused too, with zlib's report.
    Call("buffer_resize", {packed, Val(Real("buffer_get_size", {packed}) - 3)});
    EXPECT_EQ(Real("buffer_decompress", {packed}), -1);
    EXPECT_NE(console.debug.Text().find("inflate failed with error:-5"), std::string::npos);
}
} // namespace
