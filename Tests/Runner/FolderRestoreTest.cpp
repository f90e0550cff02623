#include "Win32/Win32.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
class FolderRestore : public testing::Test
{
  protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array.
        char templ[] = "/tmp/orvane-restore-XXXXXX";
        root = mkdtemp(templ);
    }
    void TearDown() override
    {
        // Most tests create no "ro@file"; the error code swallows that failure instead of
        // throwing.
        std::error_code ec;
        fs::permissions(root / "ro@file", fs::perms::owner_all, ec);
        fs::remove_all(root);
    }
    void File(const fs::path& p, const char* text = "x") { std::ofstream(root / p) << text; }
    std::string Read(const fs::path& p)
    {
        std::ifstream in(root / p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path root;
};

TEST_F(FolderRestore, MovesFilesIntoTheirFolders)
{
    File("gfx@big@ship", "ship");
    File("gfx@logo.png", "logo");
    File("plain.txt");
    EXPECT_EQ(Win32_RestoreFolders(root.c_str()), 2);
    EXPECT_EQ(Read("gfx/big/ship"), "ship");
    EXPECT_EQ(Read("gfx/logo.png"), "logo");
    EXPECT_TRUE(fs::is_directory(root / "gfx/big"));
    EXPECT_FALSE(fs::exists(root / "gfx@big@ship"));
    EXPECT_TRUE(fs::exists(root / "plain.txt"));
}

TEST_F(FolderRestore, RefusesNamesThatLeaveTheFolderOrAreEmpty)
{
    // Splitting at "@" gives each name a "..", "." or empty part: "a@@b" has an empty middle,
    // "trail@" an empty end.
    const char* refused[] = {"..@..@escape", "a@..@b", ".@x", "@lead", "trail@", "a@@b", "x@.."};
    for (const char* n : refused)
        File(n);
    EXPECT_EQ(Win32_RestoreFolders(root.c_str()), 0);
    for (const char* n : refused)
        EXPECT_TRUE(fs::exists(root / n)) << n;
    EXPECT_FALSE(fs::exists(root.parent_path() / "escape"));
    // "a@..@b" and "a@@b" start with a good part, yet not even that first folder may be created.
    EXPECT_FALSE(fs::exists(root / "a"));
}

TEST_F(FolderRestore, LeavesLinksHiddenReadOnlyAndFoldersAlone)
{
    const fs::path outside = root / "outside";
    fs::create_directory(outside);
    fs::create_directory(root / "inside");
    // A link named like a flattened path, and a folder link on the way.
    File("target");
    fs::create_symlink(root / "target", root / "link@file");
    fs::create_directory_symlink(outside, root / "via");
    File("via@planted", "p");
    File(".hidden@file");
    File("ro@file");
    fs::permissions(root / "ro@file", fs::perms::owner_read);
    fs::create_directory(root / "dir@name");
    File("inside@kept", "new");
    File("inside/kept", "old"); // never replaced

    // Every candidate here has its own obstacle, so a count above 0 means that one of the checks
    // let a file through.
    EXPECT_EQ(Win32_RestoreFolders(root.c_str()), 0);
    EXPECT_TRUE(fs::is_symlink(root / "link@file"));
    EXPECT_FALSE(fs::exists(outside / "planted"));
    EXPECT_TRUE(fs::exists(root / "via@planted"));
    EXPECT_TRUE(fs::exists(root / ".hidden@file"));
    EXPECT_TRUE(fs::exists(root / "ro@file"));
    EXPECT_TRUE(fs::is_directory(root / "dir@name"));
    EXPECT_EQ(Read("inside/kept"), "old");
    EXPECT_EQ(Read("inside@kept"), "new");
}

TEST_F(FolderRestore, MissingFolderDoesNothing)
{
    EXPECT_EQ(Win32_RestoreFolders((root / "none").c_str()), 0);
    EXPECT_EQ(Win32_RestoreFolders(""), 0);
    EXPECT_EQ(Win32_RestoreFolders(nullptr), 0);
}
} // namespace
