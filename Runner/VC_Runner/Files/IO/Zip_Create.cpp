#include "Files/IO/Zip_Create.h"

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/Error.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/IO/Zip_Extract.h"
#include "Files/Support/Support_Data_Structures.h"

#include <zip.h>

#include <memory>
#include <system_error>
#include <thread>


// Deletes a buffer this archive made, unless the table was emptied since.
void Zip_DropBuffer(KXZipFile* zip, int32_t& index)
{
    if (index >= 0 && zip->m_generation == Buffer_Generation()) Buffer_Free(index);
    index = -1;
}

void Zip_DropSaveReference(const KXZipFile* zip, int32_t index)
{
    if (index >= 0 && zip->m_generation == Buffer_Generation()) Buffer_ReleaseReference(index);
}

namespace
{
// The end of a save: the event map, the references and the root.
int32_t FinishSave(KXZipFile* zip, int32_t* asyncMap)
{
    *asyncMap = Buffer_MakeAsyncMap(zip->m_requestId, zip->m_status == -1 ? -1 : zip->m_status, false);
    Zip_DropSaveReference(zip, zip->m_inputBuffer);
    Zip_DropSaveReference(zip, zip->m_outputBuffer);
    zip->m_saving = false;
    GC_RemoveFromRootContainer(zip);
    return 72;
}

int32_t SaveComplete(AsyncSaveLoadRequest* request, int32_t* asyncMap)
{
    const AsyncSaveLoadEntry& e = request->entries.front();
    auto* zip = static_cast<KXZipFile*>(e.userData);
    const bool exists = e.BufferIsCurrent() && Buffer_Get(e.index) != nullptr;
    if (e.failed)
    {
        if (exists)
            g_pDebugConsole->Output("Couldn't write file: %s\n", e.fileName.c_str());
        else
            g_pDebugConsole->Output("Couldn't write file: %s - buffer %d no longer exists\n",
                                    e.fileName.c_str(), e.index);
        zip->m_status = -1;
    }
    else if (!exists)
    {
        g_pDebugConsole->Output("File %s written, but buffer %d no longer exists\n", e.fileName.c_str(),
                                e.index);
        zip->m_status = -1;
    }
    return FinishSave(zip, asyncMap);
}

// One entry's bytes for the archive: a loaded buffer's memory.
struct ZipInput
{
    std::string name;
    const uint8_t* bytes;
    size_t size;
};

// Builds an archive in memory; touches neither the buffer table nor the
// consoles, so it runs on a worker. Null on success, else the start of the
// message that names the output path.
const char* BuildArchive(const std::vector<ZipInput>& inputs, int32_t level, std::vector<uint8_t>* out)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = target ? zip_open_from_source(target, ZIP_TRUNCATE, &error) : nullptr;
    if (!archive)
    {
        if (target) zip_source_free(target);
        zip_error_fini(&error);
        return "Couldn't start creation of zip: ";
    }
    zip_source_keep(target);
    for (const ZipInput& input : inputs)
    {
        zip_source_t* source = zip_source_buffer(archive, input.bytes, zip_uint64_t(input.size), 0);
        if (!source) continue;
        const zip_int64_t at = zip_file_add(archive, input.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (at < 0)
            zip_source_free(source);
        else if (level > 0)
            zip_set_file_compression(archive, zip_uint64_t(at), ZIP_CM_DEFLATE, zip_uint32_t(level));
    }
    const char* failure = nullptr;
    if (zip_close(archive) != 0)
    {
        zip_discard(archive);
        failure = "Couldn't finish creation of zip: ";
    }
    else if (zip_source_open(target) == 0)
    {
        zip_source_seek(target, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(target);
        zip_source_seek(target, 0, SEEK_SET);
        if (size > 0 && size < INT32_MAX)
        {
            out->resize(static_cast<size_t>(size));
            if (zip_source_read(target, out->data(), zip_uint64_t(size)) != size)
                failure = "Couldn't finish creation of zip: ";
        }
        zip_source_close(target);
    }
    zip_source_free(target);
    zip_error_fini(&error);
    return failure;
}

// A request-list entry whose work runs on a thread of its own: the thread
// marks it done, and the next asynchronous phase runs its completion on the
// main thread. The entry joins its thread before its completion, its
// clean-up or its deletion, so nothing frees what the thread still uses.
struct WorkerEntry : HTTP_REQ_CONTEXT
{
    ~WorkerEntry() override
    {
        Join();
    }
    void Join()
    {
        if (worker.joinable()) worker.join();
    }
    std::thread worker;
};

// Adds the entry to the request list and starts its work.
template <class Entry> void StartWorker(Entry* entry, void (*work)(Entry*))
{
    HTTP_AddRequest(entry);
    try
    {
        entry->worker = std::thread(work, entry);
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the work runs here instead.
        work(entry);
    }
}

// The compression of one zip_save: the worker builds the archive; the
// completion saves it on the main thread (ArchiveBuilt). The archive object
// stays rooted and its buffers referenced until then.
struct ZipSaveJob : WorkerEntry
{
    std::vector<ZipInput> inputs;
    std::vector<int32_t> held; // the entries' buffers, referenced while the worker reads them
    uint32_t generation = 0;
    int32_t level = 0;
    const char* failure = nullptr;
    std::vector<uint8_t> archive;
};

void ReleaseInputs(ZipSaveJob* job)
{
    if (job->generation == Buffer_Generation())
        for (int32_t index : job->held)
            if (Buffer_Get(index)) Buffer_ReleaseReference(index);
    job->held.clear();
}

void BuildOnWorker(ZipSaveJob* job)
{
    job->failure = BuildArchive(job->inputs, job->level, &job->archive);
    job->status = HTTP_STATUS_DONE;
}

int32_t ArchiveBuilt(HTTP_REQ_CONTEXT* entry, void* userData, int32_t* asyncMap)
{
    auto* job = static_cast<ZipSaveJob*>(entry);
    auto* zip = static_cast<KXZipFile*>(userData);
    job->userData = nullptr;
    job->Join();
    ReleaseInputs(job);
    IBuffer* out = zip->m_generation == Buffer_Generation() ? Buffer_Get(zip->m_outputBuffer) : nullptr;
    if (job->failure || !out)
    {
        g_pDebugConsole->Output("%s%s\n", job->failure ? job->failure : "Couldn't save buffers for zip: ",
                                zip->m_outputPath.c_str());
        zip->m_status = -1;
        return FinishSave(zip, asyncMap);
    }
    if (!job->archive.empty()) out->WriteArray(BUFFER_U8, job->archive.data(), int32_t(job->archive.size()));
    if (Buffer_SaveAsync(zip->m_outputBuffer, zip->m_outputPath.c_str(), 0, -1, SaveComplete, zip, 0, false,
                         nullptr) < 0)
    {
        g_pDebugConsole->Output("Unable to start job to write zip file %s\n", zip->m_outputPath.c_str());
        zip->m_status = -1;
        return FinishSave(zip, asyncMap);
    }
    return 0;
}

// A run that ends before the archive was taken up.
void ArchiveDropped(HTTP_REQ_CONTEXT* entry)
{
    auto* job = static_cast<ZipSaveJob*>(entry);
    job->Join();
    ReleaseInputs(job);
    if (auto* zip = static_cast<KXZipFile*>(job->userData))
    {
        int32_t unused = -1;
        FinishSave(zip, &unused);
        if (unused >= 0) DS_MapDestroy(unused);
    }
    job->userData = nullptr;
}

// Starts the compression of the loaded entries on a worker.
bool StartBuild(KXZipFile* zip)
{
    const bool current = zip->m_generation == Buffer_Generation();
    if (!current || !Buffer_Get(zip->m_inputBuffer) || !Buffer_Get(zip->m_outputBuffer))
    {
        g_pDebugConsole->Output("Couldn't save buffers for zip: %s\n", zip->m_outputPath.c_str());
        return false;
    }
    auto* job = new ZipSaveJob;
    job->id = zip->m_requestId;
    job->completion = ArchiveBuilt;
    job->cleanup = ArchiveDropped;
    job->userData = zip;
    job->level = zip->m_level;
    job->generation = zip->m_generation;
    for (const ZipEntry& entry : zip->m_entries)
        if (IBuffer* b = Buffer_Get(entry.buffer))
        {
            ++b->m_RefCount;
            job->held.push_back(entry.buffer);
            job->inputs.push_back({entry.name, b->Data(), size_t(std::max(b->Size(), 0))});
        }
    StartWorker(job, BuildOnWorker);
    return true;
}

} // namespace

int32_t Zip_SaveLoadComplete(AsyncSaveLoadRequest* request, int32_t* asyncMap)
{
    const AsyncSaveLoadEntry& e = request->entries.front();
    auto* zip = static_cast<KXZipFile*>(e.userData);
    if (e.BufferIsCurrent()) Buffer_ReleaseReference(e.index);
    if (!zip)
    {
        g_pDebugConsole->Output("Couldn't load file <unknown> to add to zip\n");
        return 0;
    }
    if (e.failed)
    {
        g_pDebugConsole->Output("Couldn't load file: %s to add to zip: %s\n", e.fileName.c_str(),
                                zip->m_outputPath.c_str());
        zip->m_status = -1;
    }
    else if (!e.BufferIsCurrent() || !Buffer_Get(e.index))
    {
        g_pDebugConsole->Output("Couldn't load file: %s, as buffer %d no longer exists\n", e.fileName.c_str(),
                                e.index);
        zip->m_status = -1;
    }
    if (--zip->m_pendingLoads > 0) return 0;
    if (zip->m_status != 0) return FinishSave(zip, asyncMap);
    if (!StartBuild(zip))
    {
        zip->m_status = -1;
        return FinishSave(zip, asyncMap);
    }
    return 0;
}

namespace
{
// ---------------------------------------------------------------------------
// Asynchronous extraction

struct UnzipRequest
{
    int32_t id = -1;
    std::string archive;
    std::string destination;
    int32_t archiveBuffer = -1;
    int32_t status = 0;
    uint32_t generation = 0;
};

int32_t UnzipFinish(UnzipRequest* request, int32_t* asyncMap)
{
    *asyncMap = Buffer_MakeAsyncMap(request->id, request->status, false);
    delete request;
    return 72;
}

// The extraction of one archive: the worker reads every entry (UnzipJob),
// then another writes the files (UnzipWriteJob), so neither the copying nor
// the writing of a large entry holds up the main thread. The main thread
// only maps the paths between the two and reports the end.
struct UnzipJob : WorkerEntry
{
    int32_t archiveBuffer = -1;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    bool opened = false;
    bool ok = false;
    std::vector<ZipExtractedFile> files;
};

struct UnzipFile
{
    std::string path;   // the entry path, for messages
    std::string mapped; // where it is written; empty when the save area refuses it
    std::vector<uint8_t> bytes;
    bool written = false;
};

struct UnzipWriteJob : WorkerEntry
{
    std::vector<UnzipFile> files;
};

void ExtractOnWorker(UnzipJob* job)
{
    const auto* request = static_cast<const UnzipRequest*>(job->userData);
    if (zip* archive = Zip_OpenFromMemory(job->bytes, job->size))
    {
        job->opened = true;
        job->ok = Zip_ReadEntries(archive, request->archive.c_str(), request->destination.c_str(), SIZE_MAX,
                                  &job->files);
        zip_discard(archive);
    }
    job->status = HTTP_STATUS_DONE;
}

void WriteOnWorker(UnzipWriteJob* job)
{
    for (UnzipFile& file : job->files)
    {
        file.written = LoadSave_WriteMappedFile(file.mapped, file.bytes.data(), file.bytes.size());
        if (!file.written) g_pDebugConsole->Output("Couldn't write file: %s\n", file.path.c_str());
        file.bytes = std::vector<uint8_t>();
    }
    job->status = HTTP_STATUS_DONE;
}

void ReleaseArchive(UnzipRequest* request, int32_t index)
{
    if (request->generation == Buffer_Generation() && Buffer_Get(index))
    {
        Buffer_ReleaseReference(index);
        Buffer_Free(index);
    }
    request->archiveBuffer = -1;
}

// A run that ends before the entry was taken up: the request goes with it.
void UnzipDropped(HTTP_REQ_CONTEXT* entry)
{
    auto* job = static_cast<WorkerEntry*>(entry);
    job->Join();
    delete static_cast<UnzipRequest*>(job->userData);
    job->userData = nullptr;
}

void UnzipReadDropped(HTTP_REQ_CONTEXT* entry)
{
    auto* job = static_cast<UnzipJob*>(entry);
    job->Join();
    if (auto* request = static_cast<UnzipRequest*>(job->userData)) ReleaseArchive(request, job->archiveBuffer);
    UnzipDropped(entry);
}

// Main thread: every file is written; a failure was reported by the writer.
int32_t UnzipWritten(HTTP_REQ_CONTEXT* entry, void* userData, int32_t* asyncMap)
{
    auto* job = static_cast<UnzipWriteJob*>(entry);
    auto* request = static_cast<UnzipRequest*>(userData);
    job->userData = nullptr;
    job->Join();
    for (const UnzipFile& file : job->files)
        if (!file.written) request->status = -1;
    return UnzipFinish(request, asyncMap);
}

// Main thread: the archive buffer goes, and the extracted files are handed
// to a writer with the paths the save area maps them to.
int32_t UnzipExtracted(HTTP_REQ_CONTEXT* entry, void* userData, int32_t* asyncMap)
{
    auto* job = static_cast<UnzipJob*>(entry);
    auto* request = static_cast<UnzipRequest*>(userData);
    job->userData = nullptr; // the request goes on, or is freed, from here
    job->Join();
    ReleaseArchive(request, job->archiveBuffer);
    if (!job->opened) g_pDebugConsole->Output("Unable to open %s for decompression\n", request->archive.c_str());
    if (!job->opened || !job->ok)
    {
        request->status = -1;
        return UnzipFinish(request, asyncMap);
    }
    // No file with data: nothing is saved, and the event comes at once.
    if (job->files.empty()) return UnzipFinish(request, asyncMap);
    auto* write = new UnzipWriteJob;
    write->id = request->id;
    write->completion = UnzipWritten;
    write->cleanup = UnzipDropped;
    write->userData = request;
    write->files.reserve(job->files.size());
    std::string folder;
    LoadSave_MakeSavePath(request->destination.c_str(), folder);
    for (ZipExtractedFile& file : job->files)
    {
        UnzipFile out{std::move(file.path), {}, std::move(file.bytes)};
        if (!Zip_MapEntryPath(folder, out.path, &out.mapped)) continue;
        // Each file's save takes a request id, as a buffer save does, so
        // later requests get the ids they would get anyway.
        HTTP_NextRequestId();
        write->files.push_back(std::move(out));
    }
    StartWorker(write, WriteOnWorker);
    return 0;
}

int32_t UnzipLoadComplete(AsyncSaveLoadRequest* load, int32_t* asyncMap)
{
    const AsyncSaveLoadEntry& e = load->entries.front();
    auto* request = static_cast<UnzipRequest*>(e.userData);
    IBuffer* buffer = e.BufferIsCurrent() ? Buffer_Get(e.index) : nullptr;
    if (buffer) Buffer_ReleaseReference(e.index);
    // A target the save area refused (or none) is no folder: "/" and an
    // entry's name would make a path from the root, which the entry chose.
    const bool noFolder = request->destination.empty();
    if (e.failed || !buffer || noFolder)
    {
        if (noFolder && buffer && !e.failed)
            g_pDebugConsole->Output("UNZIP: no folder to extract %s into\n", request->archive.c_str());
        else
            g_pDebugConsole->Output("Couldn't load zip file: %s\n", request->archive.c_str());
        if (!buffer)
            g_pDebugConsole->Output("Couldn't load zip file: %s, as buffer %d no longer exists\n",
                                    request->archive.c_str(), e.index);
        request->status = -1;
        if (buffer && request->generation == Buffer_Generation()) Buffer_Free(e.index);
        request->archiveBuffer = -1;
        return UnzipFinish(request, asyncMap);
    }
    request->id = load->id;
    // The archive is extracted on a worker thread. The buffer is held by a
    // reference until the extraction is done, so no script can delete it
    // under the worker; the worker reads its bytes and touches nothing else.
    ++buffer->m_RefCount;
    auto* job = new UnzipJob;
    job->id = request->id;
    job->completion = UnzipExtracted;
    job->cleanup = UnzipReadDropped;
    job->userData = request;
    job->archiveBuffer = e.index;
    job->bytes = buffer->Data();
    job->size = size_t(std::max(buffer->UsedSize(), 0));
    StartWorker(job, ExtractOnWorker);
    return 0;
}

} // namespace

KXZipFile::KXZipFile()
{
    m_kind = OBJECT_KIND_ZIPFILE;
    m_class = "ZipFile";
    Register();
}

KXZipFile::~KXZipFile()
{
    for (ZipEntry& entry : m_entries)
        Zip_DropBuffer(this, entry.buffer);
    Zip_DropBuffer(this, m_inputBuffer);
    Zip_DropBuffer(this, m_outputBuffer);
}

void KXZipFile::Free(bool freeMap)
{
    ClearWeakRefs();
    ReleaseContents(freeMap, nullptr);
    delete this;
}

void KXZipFile::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    delete this;
}

int32_t Command_ZipUnzipAsync(const char* archiveName, const char* destination)
{
    if (Buffer_InAsyncGroup())
    {
        Error_Raise("zip_unzip_async() not supported within "
                    "buffer_async_group_begin()/buffer_async_group_end() block");
        return -1;
    }
    auto* request = new UnzipRequest;
    request->archive = archiveName ? archiveName : "";
    request->destination = destination ? destination : "";
    request->generation = Buffer_Generation();
    request->archiveBuffer = Buffer_Create(0, BUFFER_GROW, 1);
    const int32_t id = Buffer_LoadAsync(request->archiveBuffer, request->archive.c_str(), 0, -1,
                                        UnzipLoadComplete, request, 0, false, nullptr, false);
    if (id < 0)
    {
        Buffer_Free(request->archiveBuffer);
        delete request;
        return -1;
    }
    request->id = id;
    return id;
}
