/*
 * Builds small archives, damages some of them, unpacks them and compares the files on disk and the
 * debug console text with what is expected. The fixture gives each test a private root folder with
 * the archive beside the destination, so a file that lands outside the destination but under the
 * root can be seen. It also changes global extraction settings and puts them back afterwards. The
 * last test does the same with a folder of ready-made archives and JSON listings, named by an
 * environment variable, and is skipped without it.
 */
#include "ConsoleCapture.h"
#include "TempFolder.h"

#include "Files/IO/SaveArea.h"
#include "Files/IO/Zip_Extract.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace
{
// A file that cannot be opened reads as an empty string, so tests that care about absence check it
// separately.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below folder, as paths relative to it, with contents.
std::map<std::string, std::string> FilesBelow(const std::string& folder)
{
    std::map<std::string, std::string> files;
    // is_regular_file follows links, so a link to a file would count as a file without the first
    // test.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_symlink() && e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = ReadFile(e.path().string());
    return files;
}

// Filled by position in the tests: {"damaged.txt", text, false, true} is a stored entry that is no
// link.
struct Entry
{
    std::string name;
    std::string data;
    bool symlink = false;
    bool stored = false;
};

// Writes an archive with libzip; returns its bytes.
std::string MakeZip(const std::string& path, const std::vector<Entry>& entries)
{
    int error = 0;
    // ZIP_TRUNCATE drops an archive already at this path, so a test can build several under the
    // same name.
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(za, nullptr);
    for (const Entry& e : entries)
    {
        // libzip does not copy this buffer and reads it only in zip_close, so entries must live
        // until then.
        zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
        const zip_int64_t index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
        EXPECT_GE(index, 0) << e.name;
        zip_set_file_compression(za, zip_uint64_t(index), e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        // Unix modes sit in the upper 16 bits of the external attributes. The entry's data is then
        // the link's target.
        if (e.symlink)
            zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    // libzip writes the archive here, so its bytes can be read back only after this call.
    EXPECT_EQ(zip_close(za), 0);
    return ReadFile(path);
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Lowest byte first, as zip stores numbers: 0x01020304 becomes 04 03 02 01. The four bytes must
// already exist in the string.
void Put32(std::string& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// The only entry's sizes, in its local header and its central record.
void SetSizes(std::string& bytes, uint32_t compressed, uint32_t size)
{
    // The local header must be at offset 0, which holds for the first entry only. The CRC fields
    // stay as they are.
    ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    Put32(bytes, 18, compressed);
    Put32(bytes, 22, size);
    const size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // The central record has one more two-byte field ahead of the sizes, so they sit at 20 and 24
    // instead of 18 and 22.
    Put32(bytes, central + 20, compressed);
    Put32(bytes, central + 24, size);
}

class ZipExtractTest : public testing::Test
{
  protected:
    // The old setting is saved before the body changes it, and the destructor restores it for
    // later tests.
    ZipExtractTest() : m_sandbox(IO_GetSandboxOff())
    {
        // Destinations here are plain folders; the save-area mapping has its own tests.
        IO_SetSandboxOff(true);
        mkdir(dest.c_str(), 0755);
    }
    ~ZipExtractTest() override
    {
        IO_SetSandboxOff(m_sandbox);
        // ExtractionLimit lowers this global limit; without the reset, later tests would run into
        // it.
        Zip_SetExtractLimit(kZipDefaultExtractLimit);
    }

    // Declared before dest and archive because both are built from its path.
    TempFolder root;
    std::string dest = root / "dest";
    std::string archive = root / "a.zip";
    ConsoleCapture console;

  private:
    bool m_sandbox;
};

TEST_F(ZipExtractTest, EntryInsideFolder)
{
    struct Case
    {
        const char* folder;
        const char* path;
        bool inside;
    };
    // Each path is a folder with an entry name already joined on, so the absolute name
    // "/etc/passwd" shows up as a double slash. Only a whole ".." component climbs: "..a", "b.."
    // and "..." are ordinary names. The folder itself is not inside itself, unless a separator
    // follows.
    const Case cases[] = {
        {"/save/out", "/save/out/a.txt", true},
        {"/save/out", "/SAVE/Out/a.txt", true}, // case is ignored
        {"/save/out", "/save/out\\a.txt", true},
        {"/save/out", "/save/outside/a.txt", false}, // only begins like the folder
        {"/save/out", "/save/out", false},
        {"/save/out", "/save/out/", true},
        {"/save/out", "/save/out/../x", false},
        {"/save/out", "/save/out/a/../../x", false},
        {"/save/out", "/save/out/..\\x", false}, // mixed separators
        {"/save/out", "/save/out/a\\..\\..\\x", false},
        {"/save/out", "/save/out/..", false},
        {"/save/out", "/save/out//etc/passwd", false}, // an absolute name
        {"/save/out", "/save/out/\\x", false},
        {"/save/out", "/save/out/..a/b..", true},
        {"/save/out", "/save/out/.../x", true},
        {"/save/out/", "/save/out//a.txt", true}, // a folder ending in "/"
    };
    for (const Case& c : cases)
        EXPECT_EQ(Zip_IsEntryInsideFolder(c.folder, c.path), c.inside) << c.folder << " | " << c.path;
    EXPECT_FALSE(Zip_IsEntryInsideFolder(nullptr, "/x"));
}

TEST_F(ZipExtractTest, RefusedEntriesAreSkippedAndLogged)
{
    // The folder must exist, or "sub/../../up.txt" would fail in the file system by itself and the
    // test would not show that the name is refused.
    fs::create_directories(root / "dest/sub");
    MakeZip(archive, {{"good.txt", "good"},
                      {"../evil.txt", "evil"},
                      {"/abs.txt", "abs"},
                      {"sub/../../up.txt", "up"},
                      {"..\\win.txt", "win"},
                      {"sub\\..\\..\\win2.txt", "win2"},
                      {"link", "../target", true},
                      {"sub/ok.txt", "ok"}});
    // The result counts the archive's entries, refused ones included: 8 here, though two files are
    // written.
    EXPECT_EQ(Command_ZipUnzip(archive.c_str(), dest.c_str()), 8);

    std::map<std::string, std::string> expected{
        {"a.zip", ReadFile(archive)}, {"dest/good.txt", "good"}, {"dest/sub/ok.txt", "ok"}};
    // Compares everything below the root and not just dest, so "../evil.txt" written one level up
    // would appear as an extra file.
    EXPECT_EQ(FilesBelow(root.path), expected);
    // FilesBelow passes over links, so the link needs its own check.
    EXPECT_FALSE(fs::is_symlink(root / "dest/link"));
    for (const char* name : {"../evil.txt", "/abs.txt", "sub/../../up.txt", "..\\win.txt", "link"})
        EXPECT_NE(
            console.debug.Text().find("UNZIP: Suspicious zip entry file will be ignored: " + dest + "/" + name),
            std::string::npos)
            << name;
}

TEST_F(ZipExtractTest, SymlinkOnDiskDoesNotCarryFilesOut)
{
    fs::create_directories(root / "outside");
    // The name "out/x.txt" has no ".." and looks harmless; only the link already on disk leads out
    // of the destination.
    ASSERT_EQ(symlink((root / "outside").c_str(), (root / "dest/out").c_str()), 0);
    MakeZip(archive, {{"out/x.txt", "x"}, {"in.txt", "in"}});
    EXPECT_EQ(Command_ZipUnzip(archive.c_str(), dest.c_str()), 2);
    EXPECT_FALSE(fs::exists(root / "outside/x.txt"));
    EXPECT_EQ(ReadFile(root / "dest/in.txt"), "in");
    EXPECT_NE(console.debug.Text().find("Suspicious zip entry file will be ignored: " + dest + "/out/x.txt"),
              std::string::npos);
}

TEST_F(ZipExtractTest, MissingArchive)
{
    const std::string missing = root / "missing.zip";
    EXPECT_EQ(Command_ZipUnzip(missing.c_str(), dest.c_str()), 0);
    EXPECT_EQ(console.debug.Text(), "Unable to open " + missing + " for decompression\n");
}

TEST_F(ZipExtractTest, EmptyEntriesAndFoldersAreNotWritten)
{
    MakeZip(archive, {{"folder/", ""}, {"empty.txt", ""}, {"folder/full.txt", "data"}});
    // All three entries count, but neither the folder entry nor the empty file is written.
    // "folder" comes into being through the file inside it.
    EXPECT_EQ(Command_ZipUnzip(archive.c_str(), dest.c_str()), 3);
    EXPECT_EQ(FilesBelow(dest), (std::map<std::string, std::string>{{"folder/full.txt", "data"}}));
    EXPECT_FALSE(fs::exists(root / "dest/empty.txt"));
}

// A damaged entry is refused alone: it is logged and not written, and the
// archive's sound entries still are.
TEST_F(ZipExtractTest, DamagedEntriesAreRefusedAlone)
{
    const std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";
    struct Case
    {
        const char* label;
        // Changes the archive bytes in place. dataAt is where the entry's stored data begins and
        // dataSize is its length.
        void (*damage)(std::string& bytes, size_t dataAt, size_t dataSize);
        const char* log;
    };
    // A changed byte no longer fits the recorded CRC. Cutting 30 bytes removes the 22-byte end
    // record, without which the archive does not open at all.
    const Case cases[] = {
        {"data byte changed", [](std::string& b, size_t at, size_t) { b[at + 3] ^= 0x20; }, ": CRC error\n"},
        {"declared size shorter than the data",
         [](std::string& b, size_t, size_t n) { SetSizes(b, uint32_t(n), uint32_t(n - 10)); },
         ": data longer than its declared size\n"},
        {"declared size longer than the data",
         [](std::string& b, size_t, size_t n) { SetSizes(b, uint32_t(n), uint32_t(n + 10)); },
         "UNZIP: Damaged zip entry "},
        {"truncated", [](std::string& b, size_t, size_t) { b.resize(b.size() - 30); }, "Unable to open "},
    };
    // The truncated case must stay last in the table, as it is recognised by its index and is the
    // one that returns 0.
    const size_t truncated = std::size(cases) - 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Without this, a message from the case before could satisfy the search for this one.
        console.debug.Clear();
        // One stored entry, so that its data sits at a known place.
        std::string bytes = MakeZip(archive, {{"damaged.txt", text, false, true}});
        // A local header has 30 fixed bytes followed by the name. The next line confirms that the
        // data really starts there.
        const size_t dataAt = 30 + std::strlen("damaged.txt");
        ASSERT_EQ(bytes.compare(dataAt, text.size(), text), 0);
        c.damage(bytes, dataAt, text.size());
        WriteBytes(archive, bytes);
        // Reports go to the debug console only: nothing on standard output.
        testing::internal::CaptureStdout();
        // The entry count, unless the archive cannot be opened at all.
        EXPECT_EQ(Command_ZipUnzip(archive.c_str(), dest.c_str()), &c - cases == ptrdiff_t(truncated) ? 0 : 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(FilesBelow(dest).empty());
        EXPECT_NE(console.debug.Text().find(c.log), std::string::npos) << console.debug.Text();
    }
    // A damaged entry between two sound ones: both sound ones are written.
    std::string bytes = MakeZip(
        archive, {{"sound.txt", "sound"}, {"damaged.txt", text, false, true}, {"after.txt", "after"}});
    // Other entries come before this one, so its data is searched for; that works because it is
    // stored uncompressed.
    const size_t at = bytes.find(text);
    ASSERT_NE(at, std::string::npos);
    bytes[at] ^= 1;
    WriteBytes(archive, bytes);
    EXPECT_EQ(Command_ZipUnzip(archive.c_str(), dest.c_str()), 3);
    EXPECT_EQ(FilesBelow(dest),
              (std::map<std::string, std::string>{{"sound.txt", "sound"}, {"after.txt", "after"}}));
    EXPECT_NE(console.debug.Text().find("UNZIP: Damaged zip entry " + dest + "/damaged.txt"), std::string::npos);
}

TEST_F(ZipExtractTest, ExtractionLimit)
{
    // The limit applies to the sum: 600 fits by itself, but 600 + 600 = 1200 does not, and then
    // not even the first file is written.
    Zip_SetExtractLimit(1000);
    // Deflated zeros: a few bytes of archive, a lot of output.
    MakeZip(archive, {{"a.bin", std::string(600, '\0')}, {"b.bin", std::string(600, '\0')}});
    EXPECT_EQ(Command_ZipUnzip(archive.c_str(), dest.c_str()), 0);
    EXPECT_TRUE(FilesBelow(dest).empty());
    EXPECT_NE(console.debug.Text().find("would write more than 1000 bytes; nothing extracted"),
              std::string::npos);

    // Exactly 1000 bytes is still allowed.
    MakeZip(archive, {{"a.bin", std::string(1000, '\0')}});
    EXPECT_EQ(Command_ZipUnzip(archive.c_str(), dest.c_str()), 1);
    EXPECT_EQ(FilesBelow(dest).at("a.bin").size(), 1000u);
}

TEST_F(ZipExtractTest, OverwritesWholeFiles)
{
    // Longer than the new text, so a file that was not cut to length would keep a visible tail.
    std::ofstream(root / "dest/a.txt") << "an older and much longer text";
    MakeZip(archive, {{"a.txt", "new"}});
    EXPECT_EQ(Command_ZipUnzip(archive.c_str(), dest.c_str()), 1);
    EXPECT_EQ(ReadFile(root / "dest/a.txt"), "new");
}

// ---------------------------------------------------------------------------
// The public zip corpus: each archive against its expected listing.

std::string Base64Decode(const std::string& text)
{
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    // Characters outside the alphabet, such as line breaks and "=" padding, are skipped.
    for (char c : text)
    {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        // Six bits go in per character and a byte comes out once eight are waiting. "TW" gives 19
        // and 22: acc is 19 * 64 + 22 = 1238 with 12 bits, and 1238 >> 4 is 77, "M"; four bits
        // wait for the next character. Used bits stay in acc until they shift out at the top,
        // hence the mask.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

// Takes two digits at a time, so "2e2e" gives ".."; a single digit left at the end is ignored.
std::string FromHex(const char* hex)
{
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(char(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// Null when the key is absent. The text belongs to the JSON object and is gone once that is
// released with json_object_put.
const char* Str(json_object* o, const char* key)
{
    json_object* v = nullptr;
    return json_object_object_get_ex(o, key, &v) ? json_object_get_string(v) : nullptr;
}

TEST_F(ZipExtractTest, Corpus)
{
    const char* corpora = std::getenv("ORVANE_CORPORA");
    const fs::path base = fs::path(corpora ? corpora : "") / "zip";
    if (!fs::is_directory(base / "expected")) GTEST_SKIP() << "no zip corpus";
    int checked = 0;
    for (const auto& side : fs::directory_iterator(base / "expected"))
        for (const auto& listing : fs::directory_iterator(side.path()))
        {
            const std::string name = listing.path().filename().string();
            if (listing.path().extension() != ".json") continue;
            // Cutting the five characters of ".json" gives the archive's name:
            // expected/S/a.zip.json describes S/a.zip.
            const fs::path input = base / side.path().filename() / name.substr(0, name.size() - 5);
            if (!fs::exists(input)) continue;
            SCOPED_TRACE(input.string());
            // Starts each archive with an empty destination, since the number of files found is
            // compared exactly.
            fs::remove_all(dest);
            fs::create_directories(dest);

            std::string bytes = ReadFile(input.string());
            if (input.extension() == ".base64") bytes = Base64Decode(bytes);
            json_object* expected = json_object_from_file(listing.path().c_str());
            ASSERT_NE(expected, nullptr);
            const bool opens = std::string(Str(expected, "open")) == "ok";
            json_object* entries = nullptr;
            json_object_object_get_ex(expected, "entries", &entries);
            const size_t count = entries ? json_object_array_length(entries) : 0;

            // Archives are read from memory here; the file path is covered above.
            zip* za = Zip_OpenFromMemory(bytes.data(), bytes.size());
            const bool badDirectorySize = name == "test-baddirsz.zip.json";
            if (!opens && !badDirectorySize)
            {
                EXPECT_EQ(za, nullptr);
                // Reached only when the expectation above has failed; the archive is closed so
                // that the loop can go on.
                if (za) zip_discard(za);
                json_object_put(expected);
                ++checked;
                continue;
            }
            if (badDirectorySize)
            {
                // libzip, like CPython, refuses a directory whose size does
                // not match the end record: it is damaged, and nothing is
                // written from it.
                EXPECT_EQ(za, nullptr);
                if (za) zip_discard(za);
                json_object_put(expected);
                ++checked;
                continue;
            }
            ASSERT_NE(za, nullptr);
            const int32_t result = Zip_ExtractArchive(za, input.c_str(), dest.c_str());
            zip_discard(za);
            // Entries that are refused or damaged count too, so the result is the length of the
            // listing.
            EXPECT_EQ(result, int32_t(count));
            std::map<std::string, std::string> written = FilesBelow(dest);
            size_t expectedFiles = 0;
            for (size_t i = 0; i < count; ++i)
            {
                json_object* e = json_object_array_get_idx(entries, i);
                // Names are listed as hex and compared byte for byte, so no text encoding comes
                // into it.
                const std::string raw = FromHex(Str(e, "name_bytes_hex"));
                json_object* v = nullptr;
                json_object_object_get_ex(e, "size", &v);
                const int64_t size = json_object_get_int64(v);
                const char* mode = Str(e, "unix_mode");
                // The mode is octal text; a link has file type 0120000, as in "0o120777".
                const bool symlink = mode && std::string(mode).rfind("0o120", 0) == 0;
                // An entry that cannot be read is refused alone.
                const bool damaged = std::string(Str(e, "read")) != "ok";
                if (symlink || size == 0 || damaged)
                {
                    // Links, empty entries and damaged entries must leave no file, and they are
                    // not added to expectedFiles.
                    EXPECT_FALSE(fs::is_regular_file(dest + "/" + raw)) << raw;
                    continue;
                }
                ++expectedFiles;
                auto it = written.find(raw);
                ASSERT_NE(it, written.end()) << raw;
                EXPECT_EQ(int64_t(it->second.size()), size) << raw;
                char crc[16];
                // Eight lowercase digits with leading zeros, to match the listing's text: 0x1a2b
                // becomes "00001a2b".
                std::snprintf(
                    crc, sizeof crc, "%08lx",
                    crc32(0, reinterpret_cast<const Bytef*>(it->second.data()), uInt(it->second.size())));
                EXPECT_STREQ(crc, Str(e, "crc32")) << raw;
                json_object* content = nullptr;
                json_object* utf8 = nullptr;
                if (json_object_object_get_ex(e, "content", &content) &&
                    json_object_object_get_ex(content, "utf8", &utf8))
                {
                    // The length is passed along so that content with a zero byte inside is
                    // compared to its end.
                    EXPECT_EQ(it->second, std::string(json_object_get_string(utf8),
                                                      size_t(json_object_get_string_len(utf8))))
                        << raw;
                }
            }
            // Each expected file was found above, so equal counts mean that nothing else was
            // written.
            EXPECT_EQ(written.size(), expectedFiles);
            // A .base64 input is text on disk and was decoded only in memory, so it cannot be
            // unpacked by its path.
            if (input.extension() != ".base64")
            {
                // The file form gives the same files.
                fs::remove_all(dest);
                fs::create_directories(dest);
                EXPECT_EQ(Command_ZipUnzip(input.c_str(), dest.c_str()), int32_t(count));
                EXPECT_EQ(FilesBelow(dest), written);
            }
            json_object_put(expected);
            ++checked;
        }
    // A corpus folder in which no listing matches an archive fails here instead of passing with
    // nothing checked.
    EXPECT_GT(checked, 0);
}
} // namespace
