/*
 * Tests file access at two levels: FileStreams calls the stream functions directly with full
 * paths, while FileBuiltins calls the built-ins with names that are resolved through the save area
 * and the bundle. Starting files are written straight to disk with root.Write, and ReadFile and
 * Exists look at the disk afterwards, so these checks do not lean on the code under test. Text
 * written through a stream reaches the disk at the close, so its contents are compared only after
 * that. Text and binary files sit in numbered slots that outlast a single test, and FileBuiltins
 * closes them in its destructor.
 */
#include "DataTestSupport.h"

#include "Files/Base/IniFile.h"

#include <fcntl.h>
#include <future>

using namespace data;

namespace
{
class FileStreams : public DataFixture
{
};

// Reads the stream's buffer from its start, whatever the current position, and must be called
// before LoadSave_FClose.
std::string All(LoadSaveFile* f)
{
    return std::string(reinterpret_cast<const char*>(f->buffer->Data()), size_t(f->buffer->Size()));
}

TEST_F(FileStreams, OpenModes)
{
    root.Write("save/Game/empty.txt", std::string());
    LoadSaveFile* f = LoadSave_FOpen((save + "empty.txt").c_str(), "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(LoadSave_FEof(f));
    // Reading at the end gives 255, the same as a real 0xFF byte, and still moves the position on
    // to 1. A caller has to ask LoadSave_FEof first to tell the two apart.
    EXPECT_EQ(LoadSave_FGetC(f), 255);
    EXPECT_EQ(LoadSave_FTell(f), 1);
    LoadSave_FClose(f);

    root.Write("save/Game/bom.txt", std::string("\xEF\xBB\xBFhi"));
    f = LoadSave_FOpen((save + "bom.txt").c_str(), "rt");
    // Text mode starts behind the three bytes of the byte-order mark; binary mode, below, delivers
    // the mark as data, starting with 0xEF.
    EXPECT_EQ(LoadSave_FTell(f), 3);
    LoadSave_FClose(f);
    f = LoadSave_FOpen((save + "bom.txt").c_str(), "rb");
    EXPECT_EQ(LoadSave_FGetC(f), 0xEF);
    LoadSave_FClose(f);

    EXPECT_EQ(LoadSave_FOpen((save + "missing.txt").c_str(), "r"), nullptr);
}

TEST_F(FileStreams, WritesReachTheDiskAtClose)
{
    const std::string path = save + "log.txt";
    // Appending to a file that does not exist starts an empty stream, and nothing appears on disk
    // before the close.
    LoadSaveFile* a = LoadSave_FOpen(path.c_str(), "a+");
    LoadSave_FPuts(a, "one\n");
    EXPECT_FALSE(Exists(path));
    LoadSave_FClose(a);
    EXPECT_EQ(ReadFile(path), "one\r\n");
    a = LoadSave_FOpen(path.c_str(), "a+");
    LoadSave_FPuts(a, "two");
    LoadSave_FClose(a);
    EXPECT_EQ(ReadFile(path), "one\r\ntwo");

    // Opening with "w" drops the old contents from the buffer, and closing without a single write
    // still leaves an empty file behind.
    LoadSaveFile* w = LoadSave_FOpen(path.c_str(), "w");
    EXPECT_EQ(w->buffer->Size(), 0);
    LoadSave_FClose(w);
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(FileStreams, ReadWriteKeepsTheRestOfTheFile)
{
    const std::string path = save + "data.bin";
    root.Write("save/Game/data.bin", std::string("abcdef"));
    // This mode loads the existing bytes, so one byte written at offset 1 turns "abcdef" into
    // "aXcdef" and the rest survives the close.
    LoadSaveFile* f = LoadSave_FOpen(path.c_str(), "rw");
    LoadSave_FSeek(f, 1, 0);
    LoadSave_FWrite("X", 1, 1, f);
    LoadSave_FClose(f);
    EXPECT_EQ(ReadFile(path), "aXcdef");
}

TEST_F(FileStreams, PutsConvertsLoneLineFeeds)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    // A line feed that already follows a CR stays as it is; any other gets a CR in front. The
    // returned count is that of the converted text: the first case takes 6 characters and writes
    // 7.
    const Case cases[] = {{"a\r\nb\nc", "a\r\nb\r\nc"}, {"\n", "\r\n"}, {"", ""}, {"x\n\n", "x\r\n\r\n"}};
    for (const Case& c : cases)
    {
        LoadSaveFile* f = LoadSave_FOpenFromBytes(nullptr, 0);
        EXPECT_EQ(LoadSave_FPuts(f, c.in), int(std::strlen(c.out)));
        EXPECT_EQ(All(f), c.out);
        LoadSave_FClose(f);
    }
}

TEST_F(FileStreams, SeekScanAndLineEnds)
{
    // The offsets used below: "12.5" at 0, the blank at 4, "word" at 5, CR and LF at 9 and 10,
    // "-3e2" at 11, and the end at 15.
    LoadSaveFile* f = LoadSave_FOpenFromBytes("12.5 word\r\n-3e2", 15);
    double v = 0;
    EXPECT_EQ(LoadSave_FScanReal(f, &v), 4);
    EXPECT_EQ(v, 12.5);
    EXPECT_EQ(LoadSave_FTell(f), 4);
    // The scan skips the blank and stops at the "w". It returns 0 and sets the value to 0, but the
    // position stays behind the blank.
    EXPECT_EQ(LoadSave_FScanReal(f, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(LoadSave_FTell(f), 5);
    LoadSave_FSeek(f, 9, 0);
    EXPECT_TRUE(LoadSave_FEoln(f));
    // The line end before the number is skipped and not counted: only the four characters of
    // "-3e2" are.
    EXPECT_EQ(LoadSave_FScanReal(f, &v), 4);
    EXPECT_EQ(v, -300);
    // Seeking past the end is not clamped; the stream then reports its end and reads nothing.
    EXPECT_EQ(LoadSave_FSeek(f, 100, 0), 100);
    EXPECT_TRUE(LoadSave_FEof(f));
    char c;
    EXPECT_EQ(LoadSave_FRead(&c, 1, 1, f), 0);
    // Origin 2 counts backwards from the end, so a positive 2 gives 15 - 2 = 13. An unknown
    // origin, as in the next call, leaves the position where it was.
    EXPECT_EQ(LoadSave_FSeek(f, 2, 2), 13);
    EXPECT_EQ(LoadSave_FSeek(f, 5, 9), 13);
    LoadSave_FClose(f);
}

TEST_F(FileStreams, ParentDirectoryCutsAtTheLastBackslash)
{
    // The last backslash wins over the later slash, so the folder made is "a/b" and not "a/b\c".
    File_CreateParentDirectory((save + "a/b\\c/d.txt").c_str());
    EXPECT_TRUE(File_DirectoryExists((save + "a/b").c_str()));
    EXPECT_FALSE(File_DirectoryExists((save + "a/b\\c").c_str()));
    // A name without any separator has no parent to create; the call only has to return.
    File_CreateParentDirectory("plain.txt");
}

// ---------------------------------------------------------------------------
// Built-ins

class FileBuiltins : public DataFixture
{
  protected:
    // Runs before the destructor of DataFixture, while the save area is still set up, so that text
    // files a test left open are closed in their proper place.
    ~FileBuiltins() override
    {
        for (int i = 1; i < 32; ++i)
        {
            Call("file_text_close", {Num(i)});
            std::string ignored;
            // Closing a binary slot that is not open raises an error, so the message is caught in
            // a string and dropped.
            Call("file_bin_close", {Num(i)}, &ignored);
        }
    }
};

TEST_F(FileBuiltins, SaveAreaCopyWins)
{
    root.Write("bundle/both.txt", std::string("bundle"));
    root.Write("save/Game/both.txt", std::string("save"));
    EXPECT_EQ(Real("file_exists", {Str("both.txt")}), 1);
    const double f = Real("file_text_open_read", {Str("both.txt")});
    EXPECT_EQ(Txt("file_text_read_string", {Num(f)}), "save");
    Call("file_text_close", {Num(f)});
    // Deleting touches only the save area. The bundle's copy then shows through again, which is
    // why the second delete returns 0 while file_exists still returns 1.
    EXPECT_EQ(Real("file_delete", {Str("both.txt")}), 1);
    EXPECT_TRUE(Exists(bundle + "both.txt"));
    EXPECT_EQ(Real("file_delete", {Str("both.txt")}), 0);
    EXPECT_EQ(Real("file_exists", {Str("both.txt")}), 1);
}

TEST_F(FileBuiltins, AppendCopiesTheBundleFileFirst)
{
    root.Write("bundle/notes.txt", std::string("old\r\n"));
    const double f = Real("file_text_open_append", {Str("notes.txt")});
    Call("file_text_write_string", {Num(f), Str("new")});
    Call("file_text_close", {Num(f)});
    EXPECT_EQ(ReadFile(save + "notes.txt"), "old\r\nnew");
    EXPECT_EQ(ReadFile(bundle + "notes.txt"), "old\r\n");
}

TEST_F(FileBuiltins, ReadingTextLines)
{
    root.Write("save/Game/t.txt", std::string("ab\r\n12.5 word\r\nlast"));
    const RValue f = Num(Real("file_text_open_read", {Str("t.txt")}));
    // file_text_read_string stops in front of the line end and leaves it there, so the readln
    // after it returns just "\r\n".
    EXPECT_EQ(Txt("file_text_read_string", {f}), "ab");
    EXPECT_EQ(Real("file_text_eoln", {f}), 1);
    EXPECT_EQ(Txt("file_text_readln", {f}), "\r\n");
    EXPECT_EQ(Real("file_text_read_real", {f}), 12.5);
    // Scanning for a number at " word" gives 0 but uses up the blank, so the following string is
    // "word" without it.
    EXPECT_EQ(Real("file_text_read_real", {f}), 0);
    EXPECT_EQ(Txt("file_text_read_string", {f}), "word");
    Call("file_text_readln", {f});
    EXPECT_EQ(Txt("file_text_readln", {f}), "last");
    EXPECT_EQ(Real("file_text_eof", {f}), 1);
    EXPECT_EQ(Txt("file_text_readln", {f}), "");
    EXPECT_EQ(Raised("file_text_write_string", {f, Str("x")}), "File not opened for writing.");
}

// Files as other programs leave them: a byte-order mark, no line end at
// the end, nothing at all, old line ends of a lone CR.
TEST_F(FileBuiltins, ReadingTextAsOthersWriteIt)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines; // file_text_read_string, then readln, to the end
    };
    // In the lone CR case file_text_read_string stops at the first CR with "a", and readln then
    // runs to the end of the file, so "b" never becomes a line of its own.
    const Case cases[] = {
        {"bom.txt",
         "\xEF\xBB\xBF"
         "first\r\nsecond",
         {"first", "second"}},
        {"open.txt", "a\nb", {"a", "b"}},
        {"empty.txt", "", {}},
        {"cr.txt", "a\rb\r", {"a"}}, // a lone CR ends no line for readln
        {"blank.txt", "\r\n\r\nz\r\n", {"", "", "z"}},
    };
    for (const Case& c : cases)
    {
        root.Write(std::string("bundle/") + c.name, c.bytes);
        const RValue f = Num(Real("file_text_open_read", {Str(c.name)}));
        std::vector<std::string> lines;
        // The limit of ten lines ends the loop even if the end of the file is never reported.
        while (Real("file_text_eof", {f}) == 0 && lines.size() < 10)
        {
            lines.push_back(Txt("file_text_read_string", {f}));
            Call("file_text_readln", {f});
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        // Past the end the readers raise no error: strings are empty, numbers are 0 and the end of
        // line is reported.
        EXPECT_EQ(Txt("file_text_read_string", {f}), "") << c.name;
        EXPECT_EQ(Real("file_text_read_real", {f}), 0) << c.name;
        EXPECT_EQ(Real("file_text_eoln", {f}), 1) << c.name;
        Call("file_text_close", {f});
    }
}

TEST_F(FileBuiltins, WritingText)
{
    // The folder "sub" does not exist yet; writing the file creates it.
    const RValue f = Num(Real("file_text_open_write", {Str("sub/out.txt")}));
    Call("file_text_write_real", {f, Num(0.1)});
    Call("file_text_write_real", {f, Num(1234567)});
    Call("file_text_writeln", {f});
    Call("file_text_write_string", {f, Str("x")});
    EXPECT_EQ(Raised("file_text_read_string", {f}), "File is not opened for reading.");
    Call("file_text_close", {f});
    // Each number is written with six significant digits and a blank behind it, so 1234567 becomes
    // "1.23457e+06 ".
    EXPECT_EQ(ReadFile(save + "sub/out.txt"), "0.1 1.23457e+06 \r\nx");
    const RValue s = Num(Real("file_text_open_from_string", {Str("a\nb")}));
    EXPECT_EQ(Txt("file_text_readln", {s}), "a\n");
    // An argument of the wrong type gives -1 and a console message.
    EXPECT_EQ(Real("file_text_open_from_string", {Num(3)}), -1);
    EXPECT_NE(console.debug.Text().find("ERROR!!! :: wrong type for filename"), std::string::npos);
    EXPECT_EQ(Real("file_text_open_read", {Str("nope.txt")}), -1);
    EXPECT_EQ(Raised("file_text_close", {Num(40)}), "Trying to close text file that has not been opened.");
}

TEST_F(FileBuiltins, SlotTablesFill)
{
    // Slots are handed out from 1 upwards and there are 31 of them; the next open raises an error
    // instead of returning -1.
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(Real("file_text_open_from_string", {Str("x")}), i);
    EXPECT_EQ(Raised("file_text_open_from_string", {Str("x")}),
              "Cannot open another file (maximum exceeded).");
    // The binary table is separate.
    EXPECT_EQ(Real("file_bin_open", {Str("b.bin"), Num(1)}), 1);
}

TEST_F(FileBuiltins, BinaryFiles)
{
    const RValue w = Num(Real("file_bin_open", {Str("d/b.bin"), Num(1)}));
    ASSERT_EQ(w.val, 1);
    // Only the low byte is stored: 300 - 256 = 44, which is 0x2c.
    for (int b : {1, 2, 300})
        Call("file_bin_write_byte", {w, Num(b)});
    EXPECT_EQ(Raised("file_bin_read_byte", {w}), "Error reading byte.");
    EXPECT_EQ(Real("file_bin_size", {w}), 3);
    Call("file_bin_close", {w});
    EXPECT_EQ(ReadFile(save + "d/b.bin"), std::string("\x01\x02\x2c", 3));

    const RValue r = Num(Real("file_bin_open", {Str("d/b.bin"), Num(2)}));
    Call("file_bin_seek", {r, Num(2)});
    EXPECT_EQ(Real("file_bin_position", {r}), 2);
    EXPECT_EQ(Real("file_bin_read_byte", {r}), 0x2c);
    Call("file_bin_write_byte", {r, Num(9)});
    // Rewriting throws away all four bytes and goes back to the start, so the single 7 written
    // next is the whole file.
    Call("file_bin_rewrite", {r});
    Call("file_bin_write_byte", {r, Num(7)});
    Call("file_bin_close", {r});
    EXPECT_EQ(ReadFile(save + "d/b.bin"), "\x07");

    struct Case
    {
        const char* name;
        const char* message;
    };
    const Case cases[] = {{"file_bin_close", "Trying to close unopened file."},
                          {"file_bin_rewrite", "Trying to rewrite unopened file."},
                          {"file_bin_position", "File is not opened."},
                          {"file_bin_read_byte", "File is not opened."}};
    // Slot 0 is never handed out, so it stands for an unopened file; the wording of the error
    // depends on the function.
    for (const Case& c : cases)
        EXPECT_EQ(Raised(c.name, {Num(0)}), c.message) << c.name;
    // Writing a file that only the bundle has lands in the save area.
    root.Write("bundle/shipped.bin", std::string("orig"));
    const RValue s = Num(Real("file_bin_open", {Str("shipped.bin"), Num(2)}));
    // Offset 4 is the end of "orig", so the byte is added to the copy and replaces nothing.
    Call("file_bin_seek", {s, Num(4)});
    Call("file_bin_write_byte", {s, Num('!')});
    Call("file_bin_close", {s});
    EXPECT_EQ(ReadFile(bundle + "shipped.bin"), "orig");
    EXPECT_EQ(ReadFile(save + "shipped.bin"), "orig!");
    EXPECT_EQ(Real("file_bin_open", {Str("none.bin"), Num(0)}), -1);
    EXPECT_NE(console.debug.Text().find("Error opening binary file none.bin"), std::string::npos);
}

TEST_F(FileBuiltins, CopyRenameAndFolders)
{
    root.Write("bundle/src.txt", std::string("content"));
    // file_copy reports success with 0 and failure with -1, unlike file_rename and file_delete,
    // where 1 means success. The missing target folder is created on the way.
    EXPECT_EQ(Real("file_copy", {Str("src.txt"), Str("copies/dst.txt")}), 0);
    EXPECT_EQ(ReadFile(save + "copies/dst.txt"), "content");
    EXPECT_EQ(Real("file_copy", {Str("absent.txt"), Str("x.txt")}), -1);
    EXPECT_EQ(Real("file_rename", {Str("copies/dst.txt"), Str("copies/moved.txt")}), 1);
    EXPECT_TRUE(Exists(save + "copies/moved.txt"));
    // A missing source gives undefined and not 0, so the kind is checked here; Real would hide it
    // behind a number.
    EXPECT_EQ(Call("file_rename", {Str("gone.txt"), Str("b.txt")}).Kind(), VALUE_UNDEFINED);

    EXPECT_EQ(Real("directory_create", {Str("a/b/c")}), 1);
    EXPECT_EQ(Real("directory_exists", {Str("a/b")}), 1);
    // The folder goes with everything below it, here "b" and "b/c".
    Call("directory_destroy", {Str("a")});
    EXPECT_EQ(Real("directory_exists", {Str("a")}), 0);
}

// A folder cannot be made where a file of that name is: the game learns it
// did not get its folder, and the file stays.
TEST_F(FileBuiltins, DirectoryCreateOverAFileFails)
{
    root.Write("save/Game/slot.sav", std::string("kept"));
    struct Case
    {
        const char* name;
        double result;
    };
    // The second "fresh" finds the folder already there, and that counts as success.
    // "slot.sav/inner" fails because its parent is a file.
    const Case cases[] = {{"slot.sav", 0}, {"slot.sav/inner", 0}, {"fresh", 1}, {"fresh", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(Real("directory_create", {Str(c.name)}), c.result) << c.name;
    EXPECT_EQ(Real("directory_exists", {Str("slot.sav")}), 0);
    EXPECT_EQ(ReadFile(save + "slot.sav"), "kept");
    EXPECT_NE(console.debug.Text().find("Error creating directory " + save + "slot.sav"), std::string::npos);
}

// A rename never replaces a file already at the new name: the game keeps
// both, as the system the games are written for keeps them.
TEST_F(FileBuiltins, RenameOntoAnExistingFileKeepsBoth)
{
    root.Write("save/Game/new.sav", std::string("new"));
    root.Write("save/Game/old.sav", std::string("old"));
    EXPECT_EQ(Real("file_rename", {Str("new.sav"), Str("old.sav")}), 0);
    EXPECT_EQ(ReadFile(save + "old.sav"), "old");
    EXPECT_EQ(ReadFile(save + "new.sav"), "new");
    // Only the bundle has the target: the save area's file still moves.
    root.Write("bundle/shipped.sav", std::string("shipped"));
    // Only a file in the save area blocks the new name. Afterwards the moved file hides the
    // bundle's copy, which stays unchanged.
    EXPECT_EQ(Real("file_rename", {Str("new.sav"), Str("shipped.sav")}), 1);
    EXPECT_EQ(ReadFile(save + "shipped.sav"), "new");
    EXPECT_EQ(ReadFile(bundle + "shipped.sav"), "shipped");
    // Renaming a file to its own name must not be taken for a clash with an existing file: it
    // succeeds and the contents stay.
    EXPECT_EQ(Real("file_rename", {Str("shipped.sav"), Str("shipped.sav")}), 1);
    EXPECT_EQ(ReadFile(save + "shipped.sav"), "new");
}

TEST_F(FileBuiltins, DirectoryDestroyKeepsTheRootAndSymlinkTargets)
{
    mkdir((root / "outside").c_str(), 0755);
    root.Write("outside/keep.txt", std::string("k"));
    // The link sits inside the save area but leads out of it, so following it while deleting would
    // take keep.txt along.
    ASSERT_EQ(symlink((root / "outside").c_str(), (save + "link").c_str()), 0);
    Call("directory_destroy", {Str("link")});
    EXPECT_TRUE(Exists(root / "outside/keep.txt"));
    root.Write("save/Game/mine.txt", std::string("m"));
    // "." and the full path are two ways to name the save area itself, and neither may empty it.
    Call("directory_destroy", {Str(".")});
    Call("directory_destroy", {Str(save.c_str())});
    EXPECT_TRUE(Exists(save + "mine.txt"));
}

TEST_F(FileBuiltins, SandboxEscapesAreRefused)
{
    mkdir((root / "outside").c_str(), 0755);
    root.Write("outside/secret.txt", std::string("s"));
    const std::string outside = root / "outside/secret.txt";
    // One relative and one absolute name for the same file: from save/Game, two steps up lead to
    // the temporary root.
    const char* names[] = {"../../outside/secret.txt", outside.c_str()};
    for (const char* name : names)
    {
        EXPECT_EQ(Real("file_exists", {Str(name)}), 0) << name;
        EXPECT_EQ(Real("file_text_open_read", {Str(name)}), -1) << name;
        EXPECT_EQ(Real("file_delete", {Str(name)}), 0) << name;
        EXPECT_EQ(Txt("md5_file", {Str(name)}), "") << name;
        EXPECT_EQ(Real("buffer_load", {Str(name)}), -1) << name;
        // With "/.." added, the name stands for the folder around the file; the last check of this
        // test is that this folder still exists.
        Call("directory_destroy", {Str((std::string(name) + "/..").c_str())});
        const RValue f = Num(Real("file_text_open_write", {Str(name)}));
        // The open may fail or give a slot for some other place. Either is accepted, as long as
        // the outside file still holds "s" at the end.
        if (f.val >= 0)
        {
            Call("file_text_write_string", {f, Str("x")});
            Call("file_text_close", {f});
        }
    }
    EXPECT_EQ(ReadFile(outside), "s");
    EXPECT_TRUE(Exists(root / "outside"));
}

// Only regular files open: a FIFO in the save area would hold a reading open
// until some writer came, and a writing open would replace it at the close.
TEST_F(FileBuiltins, EntriesThatAreNotRegularFilesAreRefusedAtOnce)
{
    const std::string pipe = save + "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(mkdir((save + "folder").c_str(), 0755), 0);
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        double result;
    };
    // Opens report refusal with -1, zip_unzip with 0. The folder cases check that a directory is
    // turned down in the same way as the FIFO.
    const Case cases[] = {
        {"file_bin_open", {Str("pipe"), Num(0)}, -1},
        {"file_bin_open", {Str("pipe"), Num(1)}, -1},
        {"file_bin_open", {Str("pipe"), Num(2)}, -1},
        {"file_text_open_read", {Str("pipe")}, -1},
        {"file_text_open_write", {Str("pipe")}, -1},
        {"file_text_open_append", {Str("pipe")}, -1},
        {"zip_unzip", {Str("pipe"), Str("out/")}, 0},
        {"file_bin_open", {Str("folder"), Num(2)}, -1},
        {"file_text_open_append", {Str("folder")}, -1},
    };
    for (const Case& c : cases)
    {
        // On a thread of its own, so that an open stuck on the FIFO fails
        // this case alone: opening the writing end then releases it.
        std::promise<double> done;
        std::future<double> got = done.get_future();
        // The lambda holds references to done and c, so the thread has to be joined before this
        // round of the loop ends.
        std::thread call([&] { done.set_value(Real(c.name, c.args)); });
        if (got.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        {
            ADD_FAILURE() << c.name << " waits on the FIFO";
            close(open(pipe.c_str(), O_WRONLY));
        }
        call.join();
        EXPECT_EQ(got.get(), c.result) << "case " << (&c - cases) << ": " << c.name;
        // Frees any text slot a case may have taken, so that one wrong result does not carry over
        // into the next case.
        for (int i = 1; i < 32; ++i)
            Call("file_text_close", {Num(i)});
    }
    struct stat st;
    ASSERT_EQ(stat(pipe.c_str(), &st), 0);
    // Still being a FIFO shows that no write replaced the entry with a regular file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(File_DirectoryExists((save + "folder").c_str()));
}

// A game may turn a file's name into a folder while the file is open, or ship
// a file whose save-area name is already a folder: the opens that would
// write there fail with -1 or an error, never a crash.
TEST_F(FileBuiltins, AFolderInPlaceOfTheFileFailsTheOpen)
{
    root.Write("save/Game/scores.bin", std::string("abc"));
    const RValue f = Num(Real("file_bin_open", {Str("scores.bin"), Num(0)}));
    ASSERT_EQ(f.val, 1);
    // The file is deleted while slot 1 still has it open, and a folder then takes its name, so the
    // rewrite cannot open it again.
    EXPECT_EQ(Real("file_delete", {Str("scores.bin")}), 1);
    EXPECT_EQ(Real("directory_create", {Str("scores.bin")}), 1);
    // The failed rewrite raises no script error: it writes to the console and gives up the slot.
    EXPECT_EQ(Raised("file_bin_rewrite", {f}), "");
    EXPECT_NE(console.debug.Text().find("Error opening binary file"), std::string::npos);
    // The slot is free again: the number names no open file.
    EXPECT_EQ(Raised("file_bin_write_byte", {f, Num(1)}), "File is not opened.");
    EXPECT_EQ(Raised("file_bin_close", {f}), "Trying to close unopened file.");
    // Getting number 1 again proves that the slot was released.
    EXPECT_EQ(Real("file_bin_open", {Str("other.bin"), Num(1)}), 1);
    EXPECT_TRUE(File_DirectoryExists((save + "scores.bin").c_str()));

    root.Write("bundle/notes.txt", std::string("old"));
    // The bundle has the file but the save area has a folder of that name, so the copy that
    // appending needs has nowhere to go.
    EXPECT_EQ(Real("directory_create", {Str("notes.txt")}), 1);
    EXPECT_EQ(Real("file_text_open_append", {Str("notes.txt")}), -1);
    EXPECT_TRUE(File_DirectoryExists((save + "notes.txt").c_str()));
    EXPECT_EQ(ReadFile(bundle + "notes.txt"), "old");
}

// The end of a run closes the text files a game left open without writing
// them back, and frees what they held.
TEST_F(FileBuiltins, TheEndOfARunClosesTextFilesWithoutWritingThem)
{
    root.Write("save/Game/in.txt", std::string("line"));
    const RValue in = Num(Real("file_text_open_read", {Str("in.txt")}));
    const RValue out = Num(Real("file_text_open_write", {Str("out.txt")}));
    Call("file_text_write_string", {out, Str("unsaved")});
    // Both files are open here, one for reading and one with unsaved text. Each slot must be empty
    // afterwards, and out.txt must not appear, since only a normal close writes it.
    File_CloseAll();
    EXPECT_EQ(Raised("file_text_eof", {in}), "File is not opened for reading.");
    EXPECT_EQ(Raised("file_text_writeln", {out}), "File not opened for writing.");
    EXPECT_FALSE(Exists(save + "out.txt"));

    // The INI and a folder scan left open go too, the INI unwritten.
    root.Write("save/Game/in2.txt", std::string());
    EXPECT_NE(Txt("file_find_first", {Str("in*.txt"), Num(0)}), "");
    Call("ini_open", {Str("cfg.ini")});
    Call("ini_write_string", {Str("a"), Str("b"), Str("unsaved")});
    File_CloseAll();
    EXPECT_EQ(Raised("ini_read_string", {Str("a"), Str("b"), Str("")}),
              "Trying to read from undefined INI file");
    // Opening and closing another INI shows that the dropped one is not written late, when the
    // next INI takes its place.
    Call("ini_open_from_string", {Str("")});
    Call("ini_close", {});
    EXPECT_FALSE(Exists(save + "cfg.ini"));
    EXPECT_EQ(Txt("file_find_next", {}), "");
}

TEST_F(FileBuiltins, FileNames)
{
    struct Case
    {
        const char* fn;
        std::vector<const char*> args;
        const char* out;
    };
    // Both slash and backslash separate folders. Changing the extension cuts at a dot even inside
    // a folder name, so "dir.v1/file" becomes "dir.png". A dot is added only where the name had
    // none: "file" with "png" gives "file.png", but "a.txt" with "png" gives "apng".
    const Case cases[] = {
        {"filename_name", {"a/b\\c.txt"}, "c.txt"},
        {"filename_name", {"plain"}, "plain"},
        {"filename_ext", {"a.b/c.tar.gz"}, ".gz"},
        {"filename_ext", {"noext"}, ""},
        {"filename_path", {"a/b/c.txt"}, "a/b/"},
        {"filename_path", {""}, ""},
        {"filename_dir", {"a/b/c.txt"}, "a/b"},
        {"filename_drive", {"a/b.txt"}, ""},
        {"filename_change_ext", {"dir.v1/file", ".png"}, "dir.png"},
        {"filename_change_ext", {"file", "png"}, "file.png"},
        {"filename_change_ext", {"file", ".png"}, "file.png"},
        {"filename_change_ext", {"a.txt", "png"}, "apng"},
    };
    for (const Case& c : cases)
    {
        std::vector<RValue> args;
        for (const char* a : c.args)
            args.push_back(Str(a));
        EXPECT_EQ(Txt(c.fn, args), c.out) << c.fn << " " << c.args[0];
    }
    root.Write("save/Game/here.txt", std::string());
    // The file exists in the save area, so its full folder comes back although only the bare name
    // was passed; substr takes off the closing slash of save.
    EXPECT_EQ(Txt("filename_dir", {Str("here.txt")}), save.substr(0, save.size() - 1));
    // The folder found through the save area gets the separator the engine
    // always appended; the path resolver reads it as "/".
    EXPECT_EQ(Txt("filename_path", {Str("here.txt")}), save.substr(0, save.size() - 1) + "\\");
}

TEST_F(FileBuiltins, FindFirstFiltersByAttributes)
{
    root.Write("save/Game/a.txt", std::string());
    root.Write("bundle/b.txt", std::string());
    root.Write("bundle/a.txt", std::string());
    root.Write("save/Game/ro.txt", std::string());
    chmod((save + "ro.txt").c_str(), 0444);
    mkdir((save + "folder.txt").c_str(), 0755);
    // Runs one scan to its end and closes it. The names are sorted because the order in which a
    // folder lists its entries is not fixed.
    auto scan = [&](int attributes, const char* mask = "*.txt")
    {
        std::vector<std::string> names;
        for (std::string n = Txt("file_find_first", {Str(mask), Num(attributes)}); !n.empty();
             n = Txt("file_find_next", {}))
            names.push_back(n);
        Call("file_find_close", {});
        std::sort(names.begin(), names.end());
        return names;
    };
    // a.txt exists in both places but is listed once.
    EXPECT_EQ(scan(0), (std::vector<std::string>{"a.txt", "b.txt", "ro.txt"}));
    // 0x10 adds folders to the plain files, whereas 1, below, narrows the scan to the read-only
    // one.
    EXPECT_EQ(scan(0x10), (std::vector<std::string>{"a.txt", "b.txt", "folder.txt", "ro.txt"}));
    // Permission bits do not keep root from writing, so the read-only check is left out for that
    // user.
    if (getuid() != 0)
    {
        EXPECT_EQ(scan(1), (std::vector<std::string>{"ro.txt"}));
    }
    EXPECT_EQ(Txt("file_find_next", {}), "");
    root.Write("save/Game/noext", std::string());
    // "*.*" as a whole matches names without a dot too, but in a longer mask the dot has to be
    // there, so "noext" is not found.
    EXPECT_EQ(scan(0, "noe*.*"), (std::vector<std::string>{}));
    EXPECT_EQ(scan(0, "*.*"), (std::vector<std::string>{"a.txt", "b.txt", "data.win", "noext", "ro.txt"}));
    chmod((save + "ro.txt").c_str(), 0644);
}

// Masks hold only the wildcards "*" and "?": brackets are part of names.
TEST_F(FileBuiltins, FindMasksTakeBracketsLiterally)
{
    root.Write("save/Game/slot[1].sav", std::string());
    root.Write("save/Game/slot1.sav", std::string());
    root.Write("bundle/[x].txt", std::string());
    struct Case
    {
        const char* mask;
        std::vector<std::string> names;
    };
    // "slot[?].sav" has one free character between real brackets. "slot?.sav" allows a single
    // character after "slot", so it finds "slot1.sav" but not "slot[1].sav", which has three.
    const Case cases[] = {
        {"slot[1].sav", {"slot[1].sav"}},
        {"slot[?].sav", {"slot[1].sav"}},
        {"slot?.sav", {"slot1.sav"}},
        {"[x]*", {"[x].txt"}},
        {"[*", {"[x].txt"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> names;
        for (std::string n = Txt("file_find_first", {Str(c.mask), Num(0)}); !n.empty();
             n = Txt("file_find_next", {}))
            names.push_back(n);
        Call("file_find_close", {});
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.mask;
    }
}

// Files carry the archive bit, as every file written on the system games
// are made for carries it: a scan for archived files finds the saves.
TEST_F(FileBuiltins, FilesCarryTheArchiveBit)
{
    root.Write("save/Game/a.sav", std::string());
    root.Write("bundle/b.sav", std::string());
    mkdir((save + "dir.sav").c_str(), 0755);
    EXPECT_EQ(Real("file_attributes", {Str("a.sav"), Num(0x20)}), 0x20);
    // The result holds only those bits of the mask that the file has: from 0x37 just 0x20 remains.
    // A folder has 0x10 and not the archive bit.
    EXPECT_EQ(Real("file_attributes", {Str("b.sav"), Num(0x37)}), 0x20);
    EXPECT_EQ(Real("file_attributes", {Str("dir.sav"), Num(0x30)}), 0x10);
    std::vector<std::string> names;
    // The mask asks for 0x20 without 0x10, so dir.sav is left out although its name matches.
    for (std::string n = Txt("file_find_first", {Str("*.sav"), Num(0x20)}); !n.empty();
         n = Txt("file_find_next", {}))
        names.push_back(n);
    Call("file_find_close", {});
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.sav", "b.sav"}));
}

TEST_F(FileBuiltins, ParametersAndEnvironment)
{
    EXPECT_GE(Real("parameter_count", {}), 0);
    // An index far beyond the last parameter gives an empty string.
    EXPECT_EQ(Txt("parameter_string", {Num(100000)}), "");
    setenv("ORVANE_FILE_TEST", "v\xC3\xA9", 1);
    // The UTF-8 bytes of the value must come back unchanged; once unset, the variable reads as "".
    EXPECT_EQ(Txt("environment_get_variable", {Str("ORVANE_FILE_TEST")}), "v\xC3\xA9");
    unsetenv("ORVANE_FILE_TEST");
    EXPECT_EQ(Txt("environment_get_variable", {Str("ORVANE_FILE_TEST")}), "");
}

TEST_F(FileBuiltins, RegistrarKeepsItsOrder)
{
    const char* first[] = {"file_bin_open", "file_bin_rewrite", "file_bin_close"};
    const char* tail[] = {"http_get",
                          "http_get_file",
                          "http_post_string",
                          "http_request",
                          "http_get_request_crossorigin",
                          "http_set_request_crossorigin"};
    // Numbers are compared relative to the first function, because other families may be
    // registered before this one.
    int32_t base = -1, id = -1;
    ASSERT_TRUE(Function_Find(first[0], &base));
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(Function_Find(first[i], &id));
        EXPECT_EQ(id, base + i);
    }
    for (int i = 0; i < 6; ++i)
    {
        ASSERT_TRUE(Function_Find(tail[i], &id));
        // The HTTP functions start 62 places after file_bin_open. Adding, removing or moving a
        // registration in between shifts them and fails here.
        EXPECT_EQ(id, base + 62 + i) << tail[i];
    }
    EXPECT_EQ(Real("http_get", {Str("ftp://example.invalid/")}), -1);
}

// Entries still queued at shutdown (a run without a main loop never has an
// asynchronous phase) are freed with their data, not dropped.
TEST_F(FileBuiltins, UndeliveredEntriesAreFreedWithTheirData)
{
    // Static, because a lambda used as a plain function pointer cannot capture a local variable.
    // It is set to 0 again for runs that repeat the test.
    static int cleaned = 0;
    cleaned = 0;
    const int32_t buffer = Buffer_Create(8, 1, 1);
    // The queued event takes the buffer along, so freeing the request must free the buffer too;
    // Buffer_Get returning null checks that.
    Async_CreateEventWithBuffer(DS_MapCreate(), buffer, 75);
    auto* entry = new HTTP_REQ_CONTEXT;
    entry->cleanup = [](HTTP_REQ_CONTEXT*) { ++cleaned; };
    HTTP_AddRequest(entry);
    HTTP_FreeRequests();
    EXPECT_EQ(g_pHttpRequests, nullptr);
    EXPECT_EQ(cleaned, 1);
    EXPECT_EQ(Buffer_Get(buffer), nullptr);
}
} // namespace
