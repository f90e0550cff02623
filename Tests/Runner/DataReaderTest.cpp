/*
 * Exercises DataReader on small in-memory files, where a reader sees a window of the file and
 * turns its bytes into numbers, strings, lists and records. A read that does not fit yields zero,
 * null or an empty result and clears ok(), which later good reads do not set again. Callers can
 * therefore make several reads and check ok() once at the end.
 */
#include "Files/IO/DataReader.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
std::vector<uint8_t> Bytes(std::initializer_list<int> b)
{
    std::vector<uint8_t> v;
    for (int x : b)
        v.push_back(uint8_t(x));
    return v;
}
} // namespace

TEST(DataReader, ReadsLittleEndianFieldsInsideItsWindow)
{
    // The leading 0xAA lies before the window, so position 0 is file offset 1. U16(0) joins 1 and
    // 2 into 0x0201, and the last four bytes form 0x3F800000, which is 1.0f.
    std::vector<uint8_t> f = Bytes({0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x80, 0x3F});
    DataReader r(f.data(), f.size(), f.data() + 1, 12);
    EXPECT_EQ(r.U8(0), 1);
    EXPECT_EQ(r.U16(0), 0x0201);
    EXPECT_EQ(r.U32(0), 0x04030201u);
    EXPECT_EQ(r.U64(0), 0x0807060504030201ull);
    EXPECT_EQ(r.F32(8), 1.0f);
    // Window position 3 plus the window's start at 1 gives file offset 4.
    EXPECT_EQ(r.FileOffset(3), 4u);
    EXPECT_TRUE(r.ok());
}

TEST(DataReader, ReadsPastTheWindowFailAndStayFailed)
{
    std::vector<uint8_t> f(16, 0x11);
    struct Case
    {
        const char* what;
        bool (*read)(DataReader&);
    };
    // The window covers file offsets 4 to 11 of 16, so the first three reads would still fit in
    // the file and must be stopped by the window. In the next two, position plus size wraps round
    // to a small number, for example 4 + SIZE_MAX to 3, so a plain sum check would let them
    // through.
    const Case cases[] = {
        {"u8 at the end", [](DataReader& r) { return r.U8(8) == 0; }},
        {"u32 straddling the end", [](DataReader& r) { return r.U32(6) == 0; }},
        {"f64 straddling the end", [](DataReader& r) { return r.F64(4) == 0.0; }},
        {"huge position", [](DataReader& r) { return r.U16(SIZE_MAX - 1) == 0; }},
        {"bytes that wrap", [](DataReader& r) { return r.Bytes(4, SIZE_MAX) == nullptr; }},
        {"negative count", [](DataReader& r) { r.U32(0); return true; }},
    };
    for (const Case& c : cases)
    {
        DataReader r(f.data(), f.size(), f.data() + 4, 8);
        // This case needs bytes of its own and never calls its table function. Four 0xFF bytes are
        // -1 as a signed count, which must read as 0 and fail.
        if (std::string(c.what) == "negative count")
        {
            std::vector<uint8_t> g = Bytes({0xFF, 0xFF, 0xFF, 0xFF});
            DataReader n(g.data(), g.size());
            EXPECT_EQ(n.Count(0), 0u);
            EXPECT_FALSE(n.ok()) << c.what;
            continue;
        }
        EXPECT_TRUE(c.read(r)) << c.what;
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.U8(0), 0x11) << c.what;  // later good reads still read
        EXPECT_FALSE(r.ok()) << c.what;
    }
}

TEST(DataReader, WindowOutsideTheFileFails)
{
    std::vector<uint8_t> f(8);
    // 4 + 5 passes the end of 8 bytes. An empty window may start exactly at the end, but not
    // beyond it.
    EXPECT_FALSE(DataReader(f.data(), f.size(), f.data() + 4, 5).ok());
    EXPECT_FALSE(DataReader(f.data(), f.size(), f.data() + 9, 0).ok());
    EXPECT_TRUE(DataReader(f.data(), f.size(), f.data() + 8, 0).ok());
    EXPECT_FALSE(DataReader(nullptr, 0).ok());
}

TEST(DataReader, StringsAreAbsoluteAndMustEndInTheFile)
{
    std::vector<uint8_t> f = Bytes({'x', 'a', 'b', 0, 'c', 'd'});
    // The window holds only the last two bytes, yet String(1) finds "ab" before it, because string
    // offsets count from the start of the file. Offset 0 stands for no string and is not a
    // failure.
    DataReader r(f.data(), f.size(), f.data() + 4, 2);
    EXPECT_STREQ(r.String(1), "ab");
    EXPECT_EQ(r.String(0), nullptr);  // none
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.String(4), nullptr);  // runs off the end
    EXPECT_FALSE(r.ok());
    DataReader s(f.data(), f.size());
    EXPECT_EQ(s.String(6), nullptr);
    EXPECT_FALSE(s.ok());
}

TEST(DataReader, CountedListsAndRecords)
{
    // A count of 2, the offsets 8 and 12, then the four bytes that the second offset points to.
    std::vector<uint8_t> f = Bytes({2, 0, 0, 0, 8, 0, 0, 0, 12, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});
    DataReader r(f.data(), f.size());
    DataReader::List l = r.CountedList(0);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(l.count, 2u);
    EXPECT_EQ(l[1], 12u);
    EXPECT_EQ(l[2], 0u);  // outside the list
    DataReader rec = r.Record(l[1], 4);
    EXPECT_EQ(rec.U32(0), 0x7FFFFFFFu);
    EXPECT_TRUE(r.ok());

    // 12 + 5 is one byte past the end of 16, and the failure is recorded on the reader that was
    // asked for the record.
    r.Record(12, 5);
    EXPECT_FALSE(r.ok());

    DataReader big(f.data(), f.size());
    EXPECT_EQ(big.CountedList(12).count, 0u);  // 0x7FFFFFFF entries do not fit
    EXPECT_FALSE(big.ok());
}
