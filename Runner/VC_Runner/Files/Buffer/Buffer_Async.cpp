/*
 * Queues buffer saves and loads as requests in the HTTP request list and does their file work when
 * that list polls them. A save copies its bytes out of the buffer at queue time; a load instead
 * takes a reference that the default completion gives back. Group-aware calls made while g_Group
 * is open add their entry there, and Buffer_AsyncGroupEnd turns the collected entries into one
 * request; other calls start a request with a single entry. For each request Work handles the
 * files, Complete builds the event map and Cleanup deletes the request.
 */
#include "Files/Buffer/Buffer_Async.h"

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Support/Support_Data_Structures.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace
{
// At most one of the two lists holds entries, because the load and save functions each refuse a
// group-aware call while the other list is filled. Assigning a default GroupState closes the group
// and drops its entries without giving back load references.
struct GroupState
{
    bool open = false;
    std::string name;
    std::vector<AsyncSaveLoadEntry> loads;
    std::vector<AsyncSaveLoadEntry> saves;
};
GroupState g_Group;

// Options stored for other platforms; only "temprloc" acts here.
std::map<std::string, std::string> g_TextOptions;
// Also holds "showdialog" as 0 or 1. Buffer_AsyncGroupEnd puts "accountindex" back to -1, while
// the other values last until they are set again or Buffer_AsyncReset runs.
std::map<std::string, int64_t> g_NumberOptions;

// Only a name of three or more characters is absolute: a drive and a
// separator, or a leading separator (so "\\?\" paths too).
bool IsAbsoluteName(const std::string& name)
{
    // The length test also keeps the reads of name[1] and name[2] inside the text. "C:/a" is
    // absolute; "C:a" and "/a" are not.
    if (name.size() < 3) return false;
    return (name[1] == ':' && (name[2] == '\\' || name[2] == '/')) || name[0] == '\\' || name[0] == '/';
}

// Puts a relative file into the request's folder: "default" and "a.sav" give "default/a.sav". With
// nameEmpty set the file name passes unchanged, even though the request then carries the name
// "default".
std::string EntryPath(const std::string& prefix, bool nameEmpty, const std::string& fileName)
{
    if (prefix.empty() || nameEmpty || IsAbsoluteName(fileName)) return fileName;
    return prefix + "/" + fileName;
}

// The save area wins over the bundle, so a saved file hides a bundled one of the same name. The
// caller owns the returned array.
uint8_t* ReadEitherPlace(const char* name, uint32_t* length)
{
    if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, length);
    return LoadSave_ReadBundleFile(name, length);
}

// A request outside a group is named "default", so its files live in that
// folder; only a group named "" puts them at the top of the save area.
const char* NameOrDefault(const char* name)
{
    // Null and "" both become "default", so StartRequest leaves nameEmpty false for these.
    // Buffer_AsyncGroupEnd passes its name on directly, which is how a group named "" gets
    // nameEmpty set.
    return name && *name ? name : "default";
}

int32_t DefaultComplete(AsyncSaveLoadRequest* request, int32_t* asyncMap)
{
    // Failed and skipped entries release their reference too, since each took one when queued.
    if (!request->isSave)
        for (const AsyncSaveLoadEntry& e : request->entries)
            if (e.BufferIsCurrent()) Buffer_ReleaseReference(e.index);
    *asyncMap = Buffer_MakeAsyncMap(request->id, request->status, true);
    return 72;
}

void Work(HTTP_REQ_CONTEXT* entry)
{
    auto* request = static_cast<AsyncSaveLoadRequest*>(entry->userData);
    // Guards against a second poll repeating the file work.
    if (entry->status == HTTP_STATUS_DONE) return;
    Buffer_AsyncWork(request);
    // The entry counts as done even if files failed; failure travels in request->status, so the
    // event is still raised.
    entry->status = HTTP_STATUS_DONE;
}

int32_t Complete(HTTP_REQ_CONTEXT* entry, void*, int32_t* asyncMap)
{
    auto* request = static_cast<AsyncSaveLoadRequest*>(entry->userData);
    return request->completion ? request->completion(request, asyncMap) : DefaultComplete(request, asyncMap);
}

void Cleanup(HTTP_REQ_CONTEXT* entry)
{
    delete static_cast<AsyncSaveLoadRequest*>(entry->userData);
    entry->userData = nullptr;
}

void ReleaseLoadReferences(const std::vector<AsyncSaveLoadEntry>& entries)
{
    for (const AsyncSaveLoadEntry& e : entries)
        if (e.BufferIsCurrent()) Buffer_ReleaseReference(e.index);
}

// Takes over the entries and returns the request id, or -1 when a load group is refused.
int32_t StartRequest(std::vector<AsyncSaveLoadEntry> entries, bool isSave, bool group, const char* name,
                     int32_t option, BufferAsyncCompleteFn completion)
{
    if (!isSave)
    {
        const size_t count = entries.size();
        // A single load skips this check and may come from either place.
        if (count > 1)
        {
            bool bundle = false;
            for (const AsyncSaveLoadEntry& e : entries)
            {
                g_pDebugConsole->Output("LOAD: checking file %s\n", e.fileName.c_str());
                bundle = bundle || LoadSave_BundleFileExists(e.fileName.c_str());
            }
            if (bundle)
            {
                g_pDebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", int(count), 1);
                // The refused loads give back the references they took, so
                // their buffers can still be deleted.
                ReleaseLoadReferences(entries);
                Error_Raise("Do not mix buffer loads from bundle and savedata in one group.");
                return -1;
            }
        }
        g_pDebugConsole->Output("LOAD: numFiles %d, numBundleFiles %d\n", int(count), 0);
    }
    auto* request = new AsyncSaveLoadRequest;
    request->entries = std::move(entries);
    request->isSave = isSave;
    request->group = group;
    request->nameEmpty = !name || !*name;
    request->name = request->nameEmpty ? "default" : name;
    request->option = option;
    request->completion = completion;
    // The id comes from the same counter as web requests, so a script can tell this request's
    // event from theirs by id.
    request->id = HTTP_NextRequestId();

    auto* entry = new HTTP_REQ_CONTEXT;
    entry->poll = Work;
    entry->completion = Complete;
    entry->cleanup = Cleanup;
    // From here the list entry owns the request, and Cleanup deletes it.
    entry->userData = request;
    entry->id = request->id;
    HTTP_AddRequest(entry);
    return request->id;
}
} // namespace

bool AsyncSaveLoadEntry::BufferIsCurrent() const
{
    return generation == Buffer_Generation();
}

bool Buffer_InAsyncGroup()
{
    return g_Group.open;
}

int32_t Buffer_LoadAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         BufferAsyncCompleteFn completion, void* userData, int32_t option, bool groupAware,
                         const char* requestName, bool)
{
    if (groupAware && !g_Group.saves.empty())
    {
        Error_Raise("mixing async save and loads in the same group");
        return -1;
    }
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer)
    {
        Error_Raise("Illegal Buffer Index %d", index);
        return -1;
    }
    // Taken after both refusals above, so an error leaves no reference behind.
    ++buffer->m_RefCount;
    AsyncSaveLoadEntry e;
    e.index = index;
    e.generation = Buffer_Generation();
    e.fileName = fileName ? fileName : "";
    e.size = size;
    e.offset = offset;
    e.userData = userData;
    if (groupAware && g_Group.open)
    {
        // A grouped entry keeps its userData, but completion, option and requestName are dropped:
        // the group's request uses the default completion, option 0 and the group's name.
        g_Group.loads.push_back(std::move(e));
        return -1;
    }
    std::vector<AsyncSaveLoadEntry> one;
    one.push_back(std::move(e));
    if (groupAware)
    {
        g_Group.loads.clear();
        g_Group.saves.clear();
    }
    return StartRequest(std::move(one), false, false, NameOrDefault(requestName), option, completion);
}

int32_t Buffer_SaveAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         BufferAsyncCompleteFn completion, void* userData, int32_t option, bool groupAware,
                         const char* requestName)
{
    if (groupAware && !g_Group.loads.empty())
    {
        Error_Raise("mixing async save and loads in the same group");
        return -1;
    }
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer)
    {
        Error_Raise("Illegal Buffer Index %d", index);
        return -1;
    }
    const int32_t used = buffer->UsedSize();
    // Cuts the range to the used part. With 100 bytes used, offset 40 and size 80 give start 40
    // and length 60, as does size -1; offset 200 gives length 0. The 64-bit sum keeps a huge size
    // from overflowing.
    const int32_t start = std::min(std::max(offset, 0), used);
    const int32_t length = (size >= 0 && int64_t(start) + size <= used) ? size : used - start;
    AsyncSaveLoadEntry e;
    e.index = index;
    e.generation = Buffer_Generation();
    e.fileName = fileName ? fileName : "";
    // With its own copy the entry needs no reference, so the buffer may be changed or deleted
    // before the file is written.
    e.data.assign(buffer->Data() + start, buffer->Data() + start + length);
    e.size = length;
    e.offset = offset;
    e.userData = userData;
    if (groupAware && g_Group.open)
    {
        g_Group.saves.push_back(std::move(e));
        return -1;
    }
    std::vector<AsyncSaveLoadEntry> one;
    one.push_back(std::move(e));
    if (groupAware)
    {
        g_Group.loads.clear();
        g_Group.saves.clear();
    }
    return StartRequest(std::move(one), true, false, NameOrDefault(requestName), option, completion);
}

void Buffer_AsyncGroupBegin(const char* name)
{
    if (g_Group.open)
    {
        Error_Raise("only one buffer group at a time");
        return;
    }
    const char* text = name ? name : "";
    if (std::strpbrk(text, " \t\r\n\\/"))
    {
        Error_Raise("Group name should not contain whitespace or slash characters.");
        return;
    }
    // The group is a folder of the save area: "." and ".." would name the
    // save area itself or the folder above it.
    if (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0)
    {
        Error_Raise("Group name should not be \".\" or \"..\".");
        return;
    }
    g_Group.open = true;
    g_Group.name = text;
}

int32_t Buffer_AsyncGroupEnd()
{
    if (!g_Group.open)
    {
        Error_Raise("no matching buffer_group_begin");
        return -1;
    }
    // This error comes before the group is closed, so an empty group stays open and can still
    // receive entries.
    if (g_Group.loads.empty() && g_Group.saves.empty())
    {
        Error_Raise("no content in group to save");
        return -1;
    }
    // The group is closed before its request starts: a refused load group
    // raises an error that a script may catch, and it must find no group
    // left open with nothing in it.
    const bool isSave = g_Group.loads.empty();
    // isSave is worked out before this move empties the list, and list and name are both moved out
    // before the reset wipes them.
    std::vector<AsyncSaveLoadEntry> entries = std::move(isSave ? g_Group.saves : g_Group.loads);
    const std::string name = std::move(g_Group.name);
    g_Group = GroupState();
    g_NumberOptions["accountindex"] = -1;
    return StartRequest(std::move(entries), isSave, true, name.c_str(), 0, nullptr);
}

// Returns 1 for the text options and "showdialog", and 0 for the other names, known or not.
int32_t Buffer_AsyncGroupOption(const char* option, const RValue* value)
{
    static const char* const kTextOptions[] = {"subtitle",    "ps4_titleid",     "ps4_fingerprint",
                                               "ps5_titleid", "ps5_fingerprint", "slottitle"};
    static const char* const kNumberOptions[] = {
        "savepadindex",     "saveslotsize",       "vita_outofspace_msg",     "accountindex",
        "ps_create_backup", "ps5_nospace_dialog", "ps5_retrysavewhennospace"};
    const std::string name = option ? option : "";
    for (const char* o : kTextOptions)
        if (name == o)
        {
            g_TextOptions[name] = Arg_GetString(value, 0) ? Arg_GetString(value, 0) : "";
            return 1;
        }
    if (name == "showdialog")
    {
        g_NumberOptions[name] = Arg_GetBool(value, 0) ? 1 : 0;
        return 1;
    }
    for (const char* o : kNumberOptions)
        if (name == o)
        {
            g_NumberOptions[name] = Arg_GetInt64(value, 0);
            return 0;
        }
    if (name == "temprloc")
    {
        // A script may only open a canonical folder inside the save area or
        // the temporary folder to save-path mapping, never one outside them.
        const char* path = Arg_GetString(value, 0);
        const std::string folder = path ? path : "";
        const std::string normal = Path_Normalise(folder);
        const std::string& save = Win32_GetSavePrefix();
        const char* temp = File_GetTempDirectory();
        std::string trimmed = folder;
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        // The folder must start with a slash and already equal its normalised form. Trailing
        // slashes are forgiven: "/a/b//" is compared as "/a/b".
        const bool canonical = !folder.empty() && folder[0] == '/' && trimmed == normal;
        // An empty save prefix or a null temporary folder matches nothing.
        const bool inside =
            (!save.empty() && Path_IsInside(normal, save) && Path_StaysInside(normal, save)) ||
            (temp && Path_IsInside(normal, temp) && Path_StaysInside(normal, temp));
        if (canonical && inside)
            IO_AllowListAdd(IO_WRITE_LIST, normal.c_str(), true);
        else
            g_pDebugConsole->Output("Error! not allowing save location '%s'.\n", folder.c_str());
        // Stored even when the folder was refused above.
        g_TextOptions[name] = folder;
        return 0;
    }
    g_pDebugConsole->Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", name.c_str());
    return 0;
}

// One failed file sets the status to 0 for the whole request, but the remaining entries are still
// processed.
void Buffer_AsyncWork(AsyncSaveLoadRequest* request)
{
    std::string prefix;
    if (request->isSave)
    {
        LoadSave_MakeSavePath(request->name.c_str(), prefix);
        if (prefix.size() > 1024) prefix.resize(1024);
    }
    else
        prefix = request->name;
    for (AsyncSaveLoadEntry& e : request->entries)
    {
        if (!request->isSave && e.skip) continue;
        const std::string path = EntryPath(prefix, request->nameEmpty, e.fileName);
        if (request->isSave)
        {
            if (!LoadSave_WriteSaveFile(path.c_str(), e.data.data(), uint32_t(e.data.size())))
            {
                request->status = 0;
                e.failed = true;
            }
            continue;
        }
        uint32_t length = 0;
        uint8_t* data = ReadEitherPlace(path.c_str(), &length);
        // A file not found in the request's folder is looked for again under its bare name. The
        // comparison avoids repeating an identical lookup.
        if (!data && path != e.fileName) data = ReadEitherPlace(e.fileName.c_str(), &length);
        if (!data)
        {
            request->status = 0;
            e.failed = true;
            continue;
        }
        std::unique_ptr<uint8_t[]> hold(data);
        // If the buffer is gone or the table was emptied, the bytes are dropped without marking a
        // failure. Growth is allowed whatever the buffer's type, and neither side wraps.
        if (IBuffer* buffer = e.BufferIsCurrent() ? Buffer_Get(e.index) : nullptr)
            buffer->CopyFromMemory(data, int32_t(std::min<uint32_t>(length, INT32_MAX)), 0, e.size, e.offset,
                                   true, false, false);
    }
}

int32_t Buffer_MakeAsyncMap(int32_t id, double status, bool withError)
{
    // The leading count must match the number of name, number, text triples that follow.
    if (withError)
        return DS_CreateMapFromArgs(3, "id", double(id), static_cast<const char*>(nullptr), "status", status,
                                    static_cast<const char*>(nullptr), "error", 0.0,
                                    static_cast<const char*>(nullptr));
    return DS_CreateMapFromArgs(2, "id", double(id), static_cast<const char*>(nullptr), "status", status,
                                static_cast<const char*>(nullptr));
}

void Buffer_AsyncForgetGroup()
{
    // Stored options survive this, unlike in Buffer_AsyncReset.
    g_Group = GroupState();
}

void Buffer_AsyncReset()
{
    g_Group = GroupState();
    g_TextOptions.clear();
    g_NumberOptions.clear();
}
