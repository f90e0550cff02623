/*
 * Script built-ins that make zip archives and extract them. An archive object collects entry names
 * and source paths; saving it queues one asynchronous load per entry, and the last load to
 * complete starts the compression and then the write of the output file. The saving flag set here
 * stays up until that chain ends, and while it is up new entries and a second save are refused.
 * Extraction maps the archive and target names through the save area first, then runs at once or
 * as a request whose id is returned.
 */
#include "Files/IO/Zip_Create.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/IO/Zip_Extract.h"

#include <string>

namespace
{
KXZipFile* ZipArg(const RValue* value)
{
    // The kind tag has to match before the cast below; a null result is what callers turn into a
    // script error.
    if (value->Kind() != VALUE_OBJECT || !value->pObj || value->pObj->m_kind != OBJECT_KIND_ZIPFILE)
        return nullptr;
    return static_cast<KXZipFile*>(value->pObj);
}

// A name stored in an archive may not climb out of the folder it is
// extracted into: no "." or ".." component, no absolute name.
bool SafeEntryName(const char* name)
{
    // An empty name is refused here too.
    if (!*name || name[0] == '/' || name[0] == '\\') return false;
    const char* part = name;
    // The loop also stops at the terminating zero, so the last component is tested like the
    // others: "a/.." fails on its second part, while "a..b" and "..." pass because only a whole
    // component of one or two dots counts.
    for (const char* p = name;; ++p)
        if (*p == '/' || *p == '\\' || *p == 0)
        {
            const size_t n = size_t(p - part);
            if ((n == 1 && part[0] == '.') || (n == 2 && part[0] == '.' && part[1] == '.')) return false;
            if (*p == 0) return true;
            part = p + 1;
        }
}

BUILTIN(F_ZipCreate)
{
    int32_t level = argc >= 1 ? Arg_GetInt32(args, 0) : 0;
    // Level 0 leaves the zip library's own compression setting in place, so an out-of-range value
    // such as 12 is reported and then treated as if no level was given.
    if (level < 0 || level > 9)
    {
        g_pDebugConsole->Output(
            "zip_create() - compression level must be between 0 and 9 but specified value was %d - "
            "reverting to default\n",
            level);
        level = 0;
    }
    auto* zip = new KXZipFile();
    zip->m_level = level;
    RValue made;
    made.kind = VALUE_OBJECT;
    made.pObj = zip;
    Value_AssignCopy(&result, &made);
}

BUILTIN(F_ZipAddFile)
{
    // Set first, so each error return below leaves -1 as the result.
    SetReal(result, -1);
    if (argc < 3)
    {
        Error_Raise("zip_add_file() - wrong number of arguments passed to function");
        return;
    }
    KXZipFile* zip = ZipArg(&args[0]);
    if (!zip)
    {
        Error_Raise("zip_add_file() - first argument should be zip file object");
        return;
    }
    if (args[1].Kind() != VALUE_STRING || !SafeEntryName(Arg_GetString(args, 1)))
    {
        Error_Raise("zip_add_file() - second argument should be path to destination location in zip file");
        return;
    }
    if (args[2].Kind() != VALUE_STRING)
    {
        Error_Raise("zip_add_file() - third argument should be path to source file");
        return;
    }
    // A running save took its load count from the entry list and walks the list again when the
    // loads are done, so the list must not change in between.
    if (zip->m_saving)
    {
        Error_Raise("zip_add_file() - can't add new file as specified zip file is currently being saved");
        return;
    }
    // Only the names are stored; the source is first opened by zip_save, so a missing file shows
    // up there. When two entries share a name, the later one replaces the earlier in the archive.
    ZipEntry entry;
    entry.name = Arg_GetString(args, 1);
    entry.source = Arg_GetString(args, 2);
    entry.value = argc >= 4 ? Arg_GetInt32(args, 3) : 0;
    zip->m_entries.push_back(std::move(entry));
    SetReal(result, 0);
}

BUILTIN(F_ZipSave)
{
    SetReal(result, -1);
    if (Buffer_InAsyncGroup())
    {
        Error_Raise(
            "zip_save() not supported within buffer_async_group_begin()/buffer_async_group_end() block");
        return;
    }
    if (argc != 2)
    {
        Error_Raise("zip_save() - wrong number of arguments passed to function");
        return;
    }
    KXZipFile* zip = ZipArg(&args[0]);
    if (!zip)
    {
        Error_Raise("zip_save() - first argument should be zip file object");
        return;
    }
    if (args[1].Kind() != VALUE_STRING)
    {
        Error_Raise("zip_save() - second argument should be output path");
        return;
    }
    if (zip->m_saving)
    {
        Error_Raise(
            "zip_save() - can't trigger save as a save of the specified zip file is currently in progress");
        return;
    }
    // The loads carry a bare pointer to the archive, so it is rooted until the save ends, even if
    // the script drops its last reference.
    GC_AddToRootContainer(zip);
    zip->m_outputPath = Arg_GetString(args, 1);
    zip->m_saving = true;
    // Each save starts clean: an earlier failure does not fail this one.
    zip->m_status = 0;
    zip->m_requestId = -1;
    // These two indices belong to the generation of the previous save, so they are dropped before
    // m_generation is renewed.
    Zip_DropBuffer(zip, zip->m_inputBuffer);
    Zip_DropBuffer(zip, zip->m_outputBuffer);
    zip->m_generation = Buffer_Generation();
    zip->m_inputBuffer = Buffer_Create(0, BUFFER_GROW, 1);
    zip->m_outputBuffer = Buffer_Create(0, BUFFER_GROW, 1);
    IBuffer* in = Buffer_Get(zip->m_inputBuffer);
    IBuffer* out = Buffer_Get(zip->m_outputBuffer);
    if (!in || !out)
    {
        zip->m_saving = false;
        GC_RemoveFromRootContainer(zip);
        Error_Raise("zip_save() - couldn't create buffer for output zip");
        return;
    }
    for (ZipEntry& entry : zip->m_entries)
        Zip_DropBuffer(zip, entry.buffer);
    // Both references are held until the save finishes, so the buffers outlast the loads and the
    // compression.
    ++in->m_RefCount;
    ++out->m_RefCount;
    // Each load completion takes one off, and the one that reaches zero goes on to build the
    // archive.
    zip->m_pendingLoads = int32_t(zip->m_entries.size());
    bool started = false;
    for (ZipEntry& entry : zip->m_entries)
    {
        entry.buffer = Buffer_Create(0, BUFFER_GROW, 1);
        const int32_t id = Buffer_LoadAsync(entry.buffer, entry.source.c_str(), 0, -1, Zip_SaveLoadComplete,
                                            zip, 0, false, nullptr, false);
        // No completion will come for a load that was not queued, so it leaves the count;
        // otherwise zero would not be reached.
        if (id < 0)
        {
            --zip->m_pendingLoads;
            Zip_DropBuffer(zip, entry.buffer);
            continue;
        }
        // The first queued load lends its id to the whole save: the script gets it now and the
        // final event carries it.
        if (!started) zip->m_requestId = id;
        started = true;
    }
    // Reached with no entries or when no load could be queued. No completion will run to finish
    // the save, so its state is undone here, the result stays -1 and no event follows.
    if (!started)
    {
        zip->m_saving = false;
        Zip_DropSaveReference(zip, zip->m_inputBuffer);
        Zip_DropSaveReference(zip, zip->m_outputBuffer);
        GC_RemoveFromRootContainer(zip);
        return;
    }
    SetReal(result, zip->m_requestId);
}

// The archive's path: the save area's copy, else the bundle's, else where
// the save area would have it.
std::string ArchivePath(const char* name)
{
    std::string path;
    if (!LoadSave_SaveFileExists(name) && LoadSave_BundleFileExists(name))
        LoadSave_MakeBundlePath(name, path);
    else
        LoadSave_MakeSavePath(name, path);
    return path;
}

BUILTIN(F_ZipUnzip)
{
    const char* name = Arg_GetString(args, 0);
    const char* folder = Arg_GetString(args, 1);
    const std::string archive = ArchivePath(name);
    std::string target;
    LoadSave_MakeSavePath(folder, target);
    // An empty target means the save area refused the folder; the result is 0 and nothing is
    // extracted.
    SetReal(result, target.empty() ? 0 : Command_ZipUnzip(archive.c_str(), target.c_str()));
}

BUILTIN(F_ZipUnzipAsync)
{
    SetReal(result, -1);
    const char* name = Arg_GetString(args, 0);
    const char* folder = Arg_GetString(args, 1);
    const std::string archive = ArchivePath(name);
    std::string target;
    LoadSave_MakeSavePath(folder, target);
    // A refused folder is passed on as an empty text; once the archive has loaded, the request
    // ends with status -1 instead of extracting.
    SetReal(result, Command_ZipUnzipAsync(archive.c_str(), target.c_str()));
}
} // namespace

// The functions listed with -1 look at argc themselves; the two listed with 2 read both arguments
// without a check.
const BuiltinFunctionEntry kZipBuiltins[] = {
    {"zip_create", F_ZipCreate, -1},
    {"zip_add_file", F_ZipAddFile, -1},
    {"zip_save", F_ZipSave, -1},
    {"zip_unzip", F_ZipUnzip, 2},
    {"zip_unzip_async", F_ZipUnzipAsync, 2},
};

void Zip_RegisterFunctions()
{
    Function_AddTable(kZipBuiltins);
}
