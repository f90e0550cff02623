/*
 * Calls the zip built-ins by name through a fixture and checks what they leave on disk, with
 * libzip for archives and plain reads for extracted files. Input archives are built in the bundle
 * folder, and output is looked for under the save folder. The asynchronous built-ins hand back an
 * id at once; their outcome arrives as an event when RunAsyncUntilEvents runs, and the tests match
 * its map against that id and a status of 0 or -1. The sandbox switch and the debug console are
 * global, so tests that change them put them back.
 */
#include "DataTestSupport.h"

#include "Files/IO/Zip_Create.h"

#include <json-c/json.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

using namespace data;

namespace
{
class ZipBuiltins : public DataFixture
{
  protected:
    // This body runs before the base fixture is destroyed, so the roots are dropped while the
    // base's state still exists.
    ~ZipBuiltins() override
    {
        for (KXObjectBase* o : m_rooted)
            GC_RemoveFromRootContainer(o);
    }
    RValue NewZip(std::vector<RValue> args = {})
    {
        // With no arguments zip_create picks its own level; NewZip({Num(9)}) passes 9.
        RValue z = Call("zip_create", std::move(args));
        // A result of another kind carries no object pointer, so it is returned without being
        // rooted.
        if (z.Kind() == VALUE_OBJECT)
        {
            GC_AddToRootContainer(z.pObj);
            m_rooted.push_back(z.pObj);
        }
        return z;
    }
    // The entries of an archive file: name -> content.
    static std::map<std::string, std::string> Entries(const std::string& path)
    {
        std::map<std::string, std::string> out;
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
        // An archive that cannot be opened gives an empty map, so a comparison with expected
        // entries fails instead of crashing.
        if (!archive) return out;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i)
        {
            zip_stat_t st;
            zip_stat_index(archive, zip_uint64_t(i), 0, &st);
            // st.size is the uncompressed size and zip_fread delivers uncompressed bytes, so 3000
            // repeated letters fill 3000 characters however small they were packed.
            std::string bytes(size_t(st.size), '\0');
            zip_file_t* f = zip_fopen_index(archive, zip_uint64_t(i), 0);
            zip_fread(f, bytes.data(), st.size);
            zip_fclose(f);
            // The name belongs to the archive, so it is copied into the map before the archive is
            // released. Entries sharing a name would collapse into the last one.
            out[st.name] = bytes;
        }
        zip_discard(archive);
        return out;
    }
    std::vector<KXObjectBase*> m_rooted;
};

TEST_F(ZipBuiltins, SaveBuildsTheArchive)
{
    // One source lies in the save area and the other in the bundle; the adds below name both
    // without saying which.
    root.Write("save/Game/a.txt", std::string("alpha"));
    root.Write("bundle/b.bin", std::string(3000, 'b'));
    const RValue z = NewZip({Num(9)});
    EXPECT_EQ(Real("zip_add_file", {z, Str("docs/a.txt"), Str("a.txt")}), 0);
    EXPECT_EQ(Real("zip_add_file", {z, Str("b.bin"), Str("b.bin"), Num(5)}), 0);
    const double id = Real("zip_save", {z, Str("out.zip")});
    ASSERT_GE(id, 0);
    // Must come before the events are run: zip_save has returned, but the save is still pending,
    // and that is when adding is refused.
    EXPECT_EQ(Raised("zip_add_file", {z, Str("c"), Str("c")}),
              "zip_add_file() - can't add new file as specified zip file is currently being saved");
    std::vector<AsyncEvent> events = RunAsyncUntilEvents(); // loads, archive built, saved
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, 72);
    EXPECT_EQ(events[0].map, (std::map<std::string, double>{{"id", id}, {"status", 0}}));
    // The saved archive lands in "default/" below the save folder, while the extraction tests find
    // their target folders directly below it.
    const std::map<std::string, std::string> entries = Entries(save + "default/out.zip");
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"docs/a.txt", "alpha"},
                                                           {"b.bin", std::string(3000, 'b')}}));
    // Once the save has ended, the same object accepts entries again.
    EXPECT_EQ(Real("zip_add_file", {z, Str("c"), Str("a.txt")}), 0);
}

TEST_F(ZipBuiltins, FailuresAndErrors)
{
    const RValue empty = NewZip();
    // With no entries the save fails at once with -1 and queues no request, so no event is waited
    // for here.
    EXPECT_EQ(Real("zip_save", {empty, Str("e.zip")}), -1);
    EXPECT_EQ(g_pHttpRequests, nullptr);

    const RValue z = NewZip({Num(12)});
    EXPECT_NE(console.debug.Text().find(
                  "zip_create() - compression level must be between 0 and 9 but specified value "
                  "was 12 - reverting to default"),
              std::string::npos);
    // A missing source does not stop zip_save from returning a valid id. The failure shows later
    // as status -1, and no output file is left.
    Call("zip_add_file", {z, Str("x"), Str("missing.txt")});
    EXPECT_GE(Real("zip_save", {z, Str("bad.zip")}), 0);
    std::vector<AsyncEvent> events = RunAsyncUntilEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].map["status"], -1);
    EXPECT_FALSE(Exists(save + "default/bad.zip"));

    struct Case
    {
        const char* fn;
        std::vector<RValue> args;
        const char* message;
    };
    // A destination with a "." or ".." part, such as "a/./b", raises the same message as one that
    // is not a string.
    const Case cases[] = {
        {"zip_add_file", {z, Str("a")}, "zip_add_file() - wrong number of arguments passed to function"},
        {"zip_add_file",
         {Num(1), Str("a"), Str("b")},
         "zip_add_file() - first argument should be zip file object"},
        {"zip_add_file",
         {z, Num(1), Str("b")},
         "zip_add_file() - second argument should be path to destination location in zip file"},
        {"zip_add_file",
         {z, Str("../up.txt"), Str("b")},
         "zip_add_file() - second argument should be path to destination location in zip file"},
        {"zip_add_file",
         {z, Str("a/./b"), Str("b")},
         "zip_add_file() - second argument should be path to destination location in zip file"},
        {"zip_add_file",
         {z, Str("a"), Num(2)},
         "zip_add_file() - third argument should be path to source file"},
        {"zip_save", {z}, "zip_save() - wrong number of arguments passed to function"},
        {"zip_save", {Num(3), Str("o")}, "zip_save() - first argument should be zip file object"},
        {"zip_save", {z, Num(3)}, "zip_save() - second argument should be output path"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Raised(c.fn, c.args), c.message) << c.fn;

    // Opened last, because inside the group zip_save and zip_unzip_async raise whatever their
    // arguments are.
    Call("buffer_async_group_begin", {Str("g")});
    EXPECT_EQ(Raised("zip_save", {z, Str("o.zip")}),
              "zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
    EXPECT_EQ(
        Raised("zip_unzip_async", {Str("a.zip"), Str("out")}),
        "zip_unzip_async() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
}

TEST_F(ZipBuiltins, UnzipBothWays)
{
    // An archive made here: two files and an entry that climbs out.
    zip_error_t error;
    zip_error_init(&error);
    const std::string path = bundle + "made.zip";
    int e = 0;
    // ZIP_TRUNCATE discards what an existing file held, so the archive has just the entries added
    // below.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
    ASSERT_NE(archive, nullptr);
    const char* texts[] = {"one", "two", "evil"};
    const char* names[] = {"a.txt", "d/b.txt", "../evil.txt"};
    for (int i = 0; i < 3; ++i)
        zip_file_add(archive, names[i], zip_source_buffer(archive, texts[i], std::strlen(texts[i]), 0), 0);
    // The sources refer to the texts without copying them, and the data is read only here, so the
    // texts must live until this call. String literals do.
    ASSERT_EQ(zip_close(archive), 0);
    zip_error_fini(&error);

    // The result counts the archive's entries, not the files written: three, although
    // "../evil.txt" is skipped. Joined to "sync" that name would be evil.txt in the save folder,
    // which is where the test looks for it.
    EXPECT_EQ(Real("zip_unzip", {Str("made.zip"), Str("sync")}), 3);
    EXPECT_EQ(ReadFile(save + "sync/d/b.txt"), "two");
    EXPECT_FALSE(Exists(save + "evil.txt"));
    EXPECT_EQ(Real("zip_unzip", {Str("absent.zip"), Str("x")}), 0);

    // The extraction runs on a worker: the suspicious entry is reported
    // there, and the files are written there too (a failed write is
    // reported by its writer).
    struct ThreadSink final : tagIConsole
    {
        // The worker and the main thread may both write to the console, so the ids are set under a
        // lock.
        std::mutex lock;
        // A default id stands for no thread, so comparing with it tells whether the message came
        // at all.
        std::thread::id reportedOn, writeFailedOn;
        void Output(const char* format, ...) override
        {
            std::lock_guard<std::mutex> hold(lock);
            // The format itself is searched, so the arguments need no formatting.
            if (std::strstr(format, "Suspicious zip entry")) reportedOn = std::this_thread::get_id();
            if (std::strstr(format, "Couldn't write file")) writeFailedOn = std::this_thread::get_id();
        }
    } sink;
    tagIConsole* const debug = g_pDebugConsole;
    g_pDebugConsole = &sink;
    const double id = Real("zip_unzip_async", {Str("made.zip"), Str("async")});
    ASSERT_GE(id, 0);
    std::vector<AsyncEvent> events = RunAsyncUntilEvents();
    // Put back only after the events have run, since the worker reports through the sink until
    // then. The sink is a local and must not stay installed past this function.
    g_pDebugConsole = debug;
    EXPECT_NE(sink.reportedOn, std::thread::id());
    EXPECT_NE(sink.reportedOn, std::this_thread::get_id());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].map, (std::map<std::string, double>{{"id", id}, {"status", 0}}));
    EXPECT_EQ(ReadFile(save + "async/a.txt"), "one");
    EXPECT_EQ(ReadFile(save + "async/d/b.txt"), "two");
    EXPECT_FALSE(Exists(save + "evil.txt"));
    // The count of 0 shows that the extraction left no buffer allocated; the highest index is not
    // checked.
    int32_t highest = 0;
    EXPECT_EQ(Buffer_CountUsed(&highest, nullptr), 0);

    // A folder where a file should go: that file alone fails.
    std::filesystem::create_directories(save + "blocked/a.txt");
    // The directory named a.txt makes that one write fail. The status becomes -1, yet d/b.txt is
    // still written.
    g_pDebugConsole = &sink;
    const double blocked = Real("zip_unzip_async", {Str("made.zip"), Str("blocked")});
    events = RunAsyncUntilEvents();
    g_pDebugConsole = debug;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].map, (std::map<std::string, double>{{"id", blocked}, {"status", -1}}));
    EXPECT_EQ(ReadFile(save + "blocked/d/b.txt"), "two");
    EXPECT_NE(sink.writeFailedOn, std::thread::id());
    EXPECT_NE(sink.writeFailedOn, std::this_thread::get_id());
    EXPECT_EQ(Buffer_CountUsed(&highest, nullptr), 0);

    // For an absent archive the synchronous call returns 0, while this one reports -1 in its
    // event.
    Call("zip_unzip_async", {Str("absent.zip"), Str("y")});
    EXPECT_EQ(RunAsyncUntilEvents().at(0).map["status"], -1);
}

// A target folder the save area refuses, or an empty one, is no folder: the
// archive's entries must not become paths from the root of the file system,
// where an entry could name any place. Without the sandbox the entry below
// would land in this test's own folder, outside the save area.
TEST_F(ZipBuiltins, UnzipIntoARefusedFolderWritesNothing)
{
    const std::string escaped = root / "escaped.txt";
    const std::string path = bundle + "climb.zip";
    int e = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
    ASSERT_NE(archive, nullptr);
    // If the test folder were /tmp/t, the entry would be "tmp/t/escaped.txt"; an empty folder
    // joined with "/" would turn it back into the absolute path.
    const std::string entry = escaped.substr(1); // the absolute path without its first "/"
    zip_file_add(archive, entry.c_str(), zip_source_buffer(archive, "x", 1, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);

    struct Case
    {
        bool sandboxOff;
        const char* folder;
    };
    const Case cases[] = {{false, ""}, {false, "../../../elsewhere"}, {true, ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.sandboxOff ? "sandbox off, " : "sandbox on, ") + "'" + c.folder + "'");
        IO_SetSandboxOff(c.sandboxOff);
        EXPECT_EQ(Real("zip_unzip", {Str("climb.zip"), Str(c.folder)}), 0);
        const double id = Real("zip_unzip_async", {Str("climb.zip"), Str(c.folder)});
        ASSERT_GE(id, 0);
        std::vector<AsyncEvent> events = RunAsyncUntilEvents();
        // Switched back before the assertion below, which leaves the function when it fails.
        IO_SetSandboxOff(false);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].map, (std::map<std::string, double>{{"id", id}, {"status", -1}}));
        EXPECT_FALSE(Exists(escaped));
        // Removes a file that a failing case wrote, so the next case does not fail because of it.
        // Normally there is nothing to remove.
        unlink(escaped.c_str());
    }
}

// A symlink already on disk in the target folder does not carry an entry out
// of it, however the extraction runs; the archive's other entries are written.
TEST_F(ZipBuiltins, ASymlinkInTheTargetCarriesNoEntryOut)
{
    mkdir((root / "outside").c_str(), 0755);
    const std::string path = bundle + "through.zip";
    int e = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
    ASSERT_NE(archive, nullptr);
    // Through the link, this entry would be written to outside/x.txt, beside the save folder.
    zip_file_add(archive, "out/x.txt", zip_source_buffer(archive, "x", 1, 0), 0);
    zip_file_add(archive, "in.txt", zip_source_buffer(archive, "in", 2, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    // Without the sandbox the save area's mapping lets every path through:
    // the folder alone stands between the entry and the link's target.
    IO_SetSandboxOff(true);
    // Each way of extracting gets its own folder and link, so files written by one cannot pass for
    // the other's.
    for (const char* folder : {"sync", "async"})
    {
        SCOPED_TRACE(folder);
        mkdir((save + folder).c_str(), 0755);
        // Without the link "out" would be an ordinary folder and the test would prove nothing.
        ASSERT_EQ(symlink((root / "outside").c_str(), (save + folder + "/out").c_str()), 0);
    }
    // Again the ignored entry is counted: two entries, one file written.
    EXPECT_EQ(Real("zip_unzip", {Str("through.zip"), Str("sync")}), 2);
    const double id = Real("zip_unzip_async", {Str("through.zip"), Str("async")});
    ASSERT_GE(id, 0);
    std::vector<AsyncEvent> events = RunAsyncUntilEvents();
    IO_SetSandboxOff(false);
    ASSERT_EQ(events.size(), 1u);
    // An ignored entry is no failure, so the status is 0, unlike the failed write in
    // UnzipBothWays.
    EXPECT_EQ(events[0].map, (std::map<std::string, double>{{"id", id}, {"status", 0}}));
    EXPECT_FALSE(Exists(root / "outside/x.txt"));
    EXPECT_EQ(ReadFile(save + "sync/in.txt"), "in");
    EXPECT_EQ(ReadFile(save + "async/in.txt"), "in");
    EXPECT_NE(console.debug.Text().find("Suspicious zip entry file will be ignored: " + save + "async/out/x.txt"),
              std::string::npos);
}

// Every archive of the corpus extracts through the built-ins as its listing
// says: the readable ones give their entry count, the refused one gives 0,
// and nothing lands outside the target folder.
TEST_F(ZipBuiltins, Corpus)
{
    const char* corpora = std::getenv("ORVANE_CORPORA");
    const std::filesystem::path base = std::filesystem::path(corpora ? corpora : "") / "zip";
    // With the variable unset the base is the relative path "zip", and the test is skipped unless
    // that holds an "expected" folder.
    if (!std::filesystem::is_directory(base / "expected")) GTEST_SKIP() << "no zip corpus";
    int archives = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(base / "expected"))
    {
        if (e.path().extension() != ".json") continue;
        const std::string name = e.path().stem().string();
        // A listing expected/good/a.zip.json loses ".json" and keeps its parent folder's name,
        // which leads to good/a.zip under the base.
        const std::filesystem::path input = base / e.path().parent_path().filename() / name;
        if (!std::filesystem::exists(input) || input.extension() != ".zip") continue;
        json_object* manifest = json_object_from_file(e.path().c_str());
        ASSERT_NE(manifest, nullptr);
        json_object *open = nullptr, *list = nullptr;
        json_object_object_get_ex(manifest, "open", &open);
        json_object_object_get_ex(manifest, "entries", &list);
        const bool readable = open && std::string(json_object_get_string(open)) == "ok";
        const size_t count = list ? json_object_array_length(list) : 0;
        // Frees the whole tree, including the borrowed "open" and "list" nodes, so the flag and
        // the count are taken first.
        json_object_put(manifest);

        // Archives from different folders share the flat bundle folder, so an equal name replaces
        // the earlier copy.
        std::filesystem::copy_file(input, bundle + name, std::filesystem::copy_options::overwrite_existing);
        // The running number gives each archive a fresh target: corpus_0, corpus_1 and so on.
        const std::string folder = "corpus_" + std::to_string(archives);
        const double n = Real("zip_unzip", {Str(name.c_str()), Str(folder.c_str())});
        // The wrong directory size is tolerated by libzip's reader.
        if (readable)
        {
            EXPECT_EQ(n, double(count)) << name;
        }
        else if (name != "test-baddirsz.zip")
        {
            EXPECT_EQ(n, 0) << name;
        }
        ++archives;
    }
    // Fails when listings exist but none led to an archive, which would otherwise pass with
    // nothing tested.
    EXPECT_GT(archives, 0);
    // The test root should hold only these two folders, so another name there means an entry
    // climbed out of the save area.
    for (const auto& f : std::filesystem::directory_iterator(root.path))
        EXPECT_TRUE(f.path().filename() == "save" || f.path().filename() == "bundle") << f.path();
}
} // namespace
