/*
 * Builds small data-file images by hand and checks how texture records are read from them and how
 * texture page entries are renumbered in place. Each piece appended to a FileImage returns its
 * absolute offset, so the targets are made first and the lists that point at them last. Console
 * text is caught in a string through the output hook, since a skipped entry shows itself only
 * there.
 */
#include "Files/Base/Console.h"
#include "Files/Graphics/TextureChunk.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
std::string g_console;
void Record(const char* text)
{
    g_console += text;
}

// A file image built piece by piece; offsets are absolute.
struct FileImage
{
    // Eight bytes of padding keep every piece away from offset 0, which stands for "nothing there"
    // in lists and records.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);
    uint32_t Here() const { return uint32_t(bytes.size()); }
    uint32_t U32(uint32_t v)
    {
        const uint32_t at = Here();
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return at;
    }
    void U16(uint16_t v)
    {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    // Ten filler fields of 16 bits, then the texture index at byte 20: 22 bytes in all.
    uint32_t Entry(int16_t texture)
    {
        const uint32_t at = Here();
        for (int i = 0; i < 10; ++i)
            U16(uint16_t(i + 1));
        U16(uint16_t(texture));
        return at;
    }
    // A counted list of offsets; returns where it starts.
    uint32_t List(const std::vector<uint32_t>& offsets)
    {
        const uint32_t at = U32(uint32_t(offsets.size()));
        for (uint32_t o : offsets)
            U32(o);
        return at;
    }
    // The reader holds pointers into bytes, and appending may move them, so the image must be
    // complete before this is called.
    DataReader Reader(uint32_t at)
    {
        return DataReader(bytes.data(), bytes.size(), bytes.data() + at, bytes.size() - at);
    }
    // The cast to 16 signed bits brings 0xFFFD back as -3.
    int16_t Texture(uint32_t entry) const { return int16_t(bytes[entry + 20] | bytes[entry + 21] << 8); }
};

TEST(ImageTextureChunk, RecordsAreReadWithTheirImageData)
{
    FileImage f;
    const uint32_t image = f.U32(0x474E5089); // four bytes of image data
    const uint32_t withData = f.U32(1);
    // After the flags come mip count, data size, width, height, file number and the offset of the
    // image data.
    for (uint32_t v : {2u, 4u, 0x10040u, 32u, 7u, image})
        f.U32(v);
    const uint32_t external = f.U32(0);
    for (uint32_t v : {0u, 0u, 300u, 200u, 3u, 0u})
        f.U32(v);
    const uint32_t chunk = f.List({withData, external});
    std::vector<TextureRecord> records;
    ASSERT_TRUE(TextureChunk_ReadRecords(f.Reader(chunk), records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].flags, 1u);
    EXPECT_EQ(records[0].mipCount, 2u);
    EXPECT_EQ(records[0].width, 0x40); // used as 16 bits
    EXPECT_EQ(records[0].height, 32);
    EXPECT_EQ(records[0].fileNumber, 7u);
    // The record points into the file image itself, so it is good only as long as those bytes are.
    EXPECT_EQ(records[0].data, f.bytes.data() + image);
    // Size 0 at offset 0 is a valid record without image data, not a damaged one.
    EXPECT_EQ(records[1].data, nullptr);
    EXPECT_EQ(records[1].width, 300);
    EXPECT_EQ(records[1].fileNumber, 3u);
}

TEST(ImageTextureChunk, DamagedRecordsAreRefused)
{
    struct Case
    {
        const char* what;
        uint32_t recordAt; // 0: the record made below
        uint32_t dataSize;
    };
    const Case cases[] = {
        {"a zero record offset", 1, 4},
        {"a record past the end", 100000, 4},
        {"image data past the end", 0, 1000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FileImage f;
        const uint32_t image = f.U32(0);
        const uint32_t record = f.U32(0);
        for (uint32_t v : {0u, c.dataSize, 4u, 4u, 0u, image})
            f.U32(v);
        // A recordAt of 1 stands for a real zero offset, because 0 already means the good record;
        // 100000 is used as it is.
        const uint32_t chunk = f.List({c.recordAt == 1 ? 0 : c.recordAt ? c.recordAt : record});
        // Starts with three records to show that a refusal also empties the list.
        std::vector<TextureRecord> records(3);
        EXPECT_FALSE(TextureChunk_ReadRecords(f.Reader(chunk), records));
        EXPECT_TRUE(records.empty());
    }
}

TEST(ImageTextureChunk, PageEntriesTakeTheirTextureIds)
{
    FileImage f;
    const uint32_t first = f.Entry(0), tooBig = f.Entry(1), pastRecords = f.Entry(2), negative = f.Entry(-3);
    const uint32_t tpag = f.List({first, 0, tooBig, pastRecords, negative});
    g_console.clear();
    Console_SetOutputHook(&Record);
    // Index 0 becomes 5. Index 1 maps to 40000, which as 16 signed bits would be -25536, so the
    // entry gets -1. Indices 2 and -3 lie outside the two ids: they stay and log a line each,
    // while the zero offset is passed over silently.
    ASSERT_TRUE(TextureChunk_RemapPageEntries(f.Reader(tpag), f.bytes.data(), {5, 40000}));
    Console_SetOutputHook(nullptr);
    EXPECT_EQ(f.Texture(first), 5);
    EXPECT_EQ(f.Texture(tooBig), -1); // 40000 would read back as another id
    EXPECT_EQ(f.Texture(pastRecords), 2);
    EXPECT_EQ(f.Texture(negative), -3);
    EXPECT_EQ(g_console, "Texture id 40000 does not fit a texture page entry\nwhat!!!!\nwhat!!!!\n");
}

TEST(ImageTextureChunk, DamagedPageTableChangesNothing)
{
    FileImage f;
    const uint32_t good = f.Entry(0);
    // The list takes 12 bytes; the second entry starts 10 bytes before the
    // end of the file, so its last 12 bytes lie past it.
    const uint32_t tpag = f.List({good, f.Here() + 12 - 10});
    EXPECT_FALSE(TextureChunk_RemapPageEntries(f.Reader(tpag), f.bytes.data(), {9}));
    // Still 0 and not 9: the good entry is left alone although it comes before the damaged one.
    EXPECT_EQ(f.Texture(good), 0);
}
} // namespace
