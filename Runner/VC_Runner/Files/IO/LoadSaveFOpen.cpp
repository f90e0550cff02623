#include "Files/IO/LoadSaveFOpen.h"

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/IO/SaveArea.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

// ---------------------------------------------------------------------------
// File streams

namespace
{
// The whole file: as a bundle file first, else as a save-area file.
uint8_t* ReadForStream(const char* name, uint32_t* length)
{
    if (uint8_t* data = LoadSave_ReadBundleFile(name, length)) return data;
    return LoadSave_ReadSaveFile(name, length);
}

bool IsNumberChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
           c == '-' || c == '.' || c == '(' || c == ')' || c == '_';
}
} // namespace

LoadSaveFile* LoadSave_FOpen(const char* name, const char* mode)
{
    if (!name || !mode) return nullptr;
    bool text = false, read = false, write = false, append = false;
    for (const char* m = mode; *m; ++m)
        switch (*m)
        {
        case 't':
            text = true;
            break;
        case 'r':
            read = true;
            break;
        case 'w':
            write = true;
            break;
        case 'a':
            read = write = append = true;
            break;
        case '+':
            write = true;
            break;
        default:
            break;
        }

    // A writing stream would replace the save-area entry at its close; one
    // that is no regular file is refused now, as a reading open refuses it.
    if (write && LoadSave_SaveNameIsSpecial(name)) return nullptr;
    std::unique_ptr<LoadSaveFile> stream;
    if (read)
    {
        uint32_t length = 0;
        std::unique_ptr<uint8_t[]> data(ReadForStream(name, &length));
        if (data && length <= uint32_t(INT32_MAX))
        {
            stream = std::make_unique<LoadSaveFile>();
            auto* buffer = new Buffer_Standard(int32_t(length), BUFFER_GROW, 1);
            if (length) std::memcpy(buffer->Data(), data.get(), length);
            stream->buffer = buffer;
            if (text && length >= 3 && std::memcmp(data.get(), "\xEF\xBB\xBF", 3) == 0) buffer->Seek(0, 3);
        }
    }
    if (write)
    {
        if (stream && append) stream->buffer->Seek(2, 0);
        if (!stream)
        {
            stream = std::make_unique<LoadSaveFile>();
            stream->buffer = new Buffer_Standard(0, BUFFER_GROW, 1);
        }
        IBuffer* b = stream->buffer;
        // A stream that reads and writes keeps the loaded bytes past the
        // furthest write: writing one byte into a file must not cut it short.
        const int32_t used = read ? b->Size() : b->Position();
        b->SetUsedSize(std::min(std::max(b->UsedSize(), used), b->Size()));
        stream->name = String_Duplicate(name);
        stream->writeBack = true;
    }
    if (!stream) return nullptr;
    stream->text = text;
    return stream.release();
}

LoadSaveFile* LoadSave_FOpenFromBytes(const void* bytes, int32_t size)
{
    auto* stream = new LoadSaveFile;
    auto* buffer = new Buffer_Standard(std::max(size, 0), BUFFER_GROW, 1);
    if (bytes && size > 0) std::memcpy(buffer->Data(), bytes, size_t(size));
    stream->buffer = buffer;
    return stream;
}

void LoadSave_FClose(LoadSaveFile* stream)
{
    if (!stream) return;
    if (stream->writeBack && stream->name) stream->buffer->Save(stream->name, 0, -1);
    VM_MemFree(stream->name);
    delete stream->buffer;
    delete stream;
}

int LoadSave_FGetC(LoadSaveFile* stream)
{
    IBuffer* b = stream->buffer;
    if (b->Position() < b->Size())
    {
        uint8_t c = 0;
        b->ReadBytes(&c, 1, 1);
        return c;
    }
    b->Seek(1, 1);
    return 255;
}

int LoadSave_FPuts(LoadSaveFile* stream, const char* text)
{
    if (!text || !*text) return 0;
    const size_t n = std::strlen(text);
    std::string converted;
    converted.reserve(n + 8);
    for (size_t i = 0; i < n; ++i)
    {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) converted += '\r';
        converted += text[i];
    }
    return stream->buffer->WriteBytes(converted.data(), 1, int32_t(converted.size()));
}

int32_t LoadSave_FRead(void* dst, int32_t size, int32_t count, LoadSaveFile* stream)
{
    return stream->buffer->ReadBytes(dst, size, count);
}

int32_t LoadSave_FWrite(const void* src, int32_t size, int32_t count, LoadSaveFile* stream)
{
    return stream->buffer->WriteBytes(src, size, count);
}

int32_t LoadSave_FScanReal(LoadSaveFile* stream, double* out)
{
    IBuffer* b = stream->buffer;
    const uint8_t* data = b->Data();
    const int32_t size = b->Size();
    int32_t p = b->Position();
    while (p >= 0 && p < size && data[p] != 0 && std::strchr(" \t\n\v\f\r", data[p]))
        p = b->Seek(1, 1);
    *out = 0.0;
    if (p < 0 || p >= size) return 0;
    // The number can only run over these characters; the conversion sees
    // them as a terminated text.
    int32_t end = p;
    while (end < size && IsNumberChar(char(data[end])))
        ++end;
    const std::string token(reinterpret_cast<const char*>(data + p), size_t(end - p));
    char* stop = nullptr;
    const double value = std::strtod(token.c_str(), &stop);
    const int32_t used = int32_t(stop - token.c_str());
    if (used == 0) return 0;
    *out = value;
    b->Seek(1, used);
    return used;
}

int32_t LoadSave_FSeek(LoadSaveFile* stream, int32_t offset, int32_t whence)
{
    if (whence < 0 || whence > 2) return stream->buffer->Position();
    return stream->buffer->Seek(whence, offset);
}

int32_t LoadSave_FTell(LoadSaveFile* stream)
{
    return stream->buffer->Position();
}

bool LoadSave_FEof(LoadSaveFile* stream)
{
    return stream->buffer->Position() >= stream->buffer->Size();
}

bool LoadSave_FEoln(LoadSaveFile* stream)
{
    if (LoadSave_FEof(stream)) return true;
    const uint8_t c = stream->buffer->Data()[stream->buffer->Position()];
    return c == '\r' || c == '\n';
}

void File_CreateParentDirectory(const char* path)
{
    if (!path) return;
    std::string folder = path;
    size_t cut = folder.find_last_of('\\');
    if (cut == std::string::npos) cut = folder.find_last_of('/');
    if (cut == std::string::npos) return;
    folder.resize(cut);
    if (!folder.empty()) File_CreateDirectory(folder.c_str());
}

// ---------------------------------------------------------------------------
// The asynchronous request list.

HTTP_REQ_CONTEXT* g_pHttpRequests = nullptr;

Mutex& HTTP_GetMutex()
{
    // Made once even when the first users are on different threads.
    static Mutex* mutex = new Mutex("HttpMutex");
    return *mutex;
}

namespace
{
std::atomic<int32_t> s_nextRequestId{0};
// The link that ends the list, so appending costs the same however long it
// is. Kept by every link and unlink here; an emptied list resets it.
HTTP_REQ_CONTEXT** s_tail = &g_pHttpRequests;
} // namespace

// The map is made before the list is locked: "DsMutex" is never held while
// waiting for "HttpMutex".
HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT() : headerMap(DS_MapCreate()), headerMapStamp(DS_MapStamp(headerMap)) {}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT()
{
    // Only the entry's own map: a handler that destroyed it may have made one
    // of its own at the same index since.
    if (headerMap >= 0) DS_MapDestroyIfStamp(headerMap, headerMapStamp);
}

int32_t HTTP_NextRequestId()
{
    return s_nextRequestId.fetch_add(1);
}

int32_t HTTP_PeekRequestId()
{
    return s_nextRequestId.load();
}

namespace
{
// This thread's open burst: its depth and the chain its entries wait in.
struct Burst
{
    int depth = 0;
    HTTP_REQ_CONTEXT* head = nullptr;
    HTTP_REQ_CONTEXT* last = nullptr;
};
thread_local Burst t_burst;

// Links a chain of entries (first to last) at the end of the list.
void LinkAtTail(HTTP_REQ_CONTEXT* first, HTTP_REQ_CONTEXT* last)
{
    MutexLock lock(HTTP_GetMutex());
    last->next = nullptr;
    if (!g_pHttpRequests) s_tail = &g_pHttpRequests;
    *s_tail = first;
    s_tail = &last->next;
}
} // namespace

void HTTP_AddRequest(HTTP_REQ_CONTEXT* entry)
{
    if (t_burst.depth > 0)
    {
        entry->next = nullptr;
        (t_burst.head ? t_burst.last->next : t_burst.head) = entry;
        t_burst.last = entry;
        return;
    }
    LinkAtTail(entry, entry);
}

HTTP_RequestBurst::HTTP_RequestBurst()
{
    ++t_burst.depth;
}

HTTP_RequestBurst::~HTTP_RequestBurst()
{
    if (--t_burst.depth > 0 || !t_burst.head) return;
    HTTP_REQ_CONTEXT* first = std::exchange(t_burst.head, nullptr);
    LinkAtTail(first, std::exchange(t_burst.last, nullptr));
}

void HTTP_PushRequest(HTTP_REQ_CONTEXT* entry)
{
    MutexLock lock(HTTP_GetMutex());
    if (!g_pHttpRequests) s_tail = &entry->next;
    entry->next = g_pHttpRequests;
    g_pHttpRequests = entry;
}

HTTP_REQ_CONTEXT* HTTP_UnlinkRequest(HTTP_REQ_CONTEXT** link)
{
    MutexLock lock(HTTP_GetMutex());
    HTTP_REQ_CONTEXT* entry = *link;
    *link = entry->next;
    if (s_tail == &entry->next) s_tail = link;
    entry->next = nullptr;
    return entry;
}

void HTTP_RemoveRequest(HTTP_REQ_CONTEXT* entry)
{
    {
        MutexLock lock(HTTP_GetMutex());
        HTTP_REQ_CONTEXT** link = &g_pHttpRequests;
        while (*link && *link != entry)
            link = &(*link)->next;
        if (!*link) return;
        HTTP_UnlinkRequest(link);
    }
    delete entry;
}

void HTTP_FreeRequests()
{
    HTTP_REQ_CONTEXT* entry;
    {
        MutexLock lock(HTTP_GetMutex());
        entry = g_pHttpRequests;
        g_pHttpRequests = nullptr;
    }
    while (entry)
    {
        HTTP_REQ_CONTEXT* next = entry->next;
        entry->next = nullptr;
        if (entry->cleanup) entry->cleanup(entry);
        delete entry;
        entry = next;
    }
}

namespace
{
struct QueuedEvent
{
    int32_t map;
    int32_t event;
    int32_t buffer; // freed with the map after the event; -1 for none
    // The buffer's stamp when queued: a handler that deleted the buffer, or
    // a restart, lets the index name another buffer, which must not be freed.
    uint64_t bufferStamp;
};
int32_t QueuedEventComplete(HTTP_REQ_CONTEXT*, void* userData, int32_t* asyncMap)
{
    const QueuedEvent* e = static_cast<const QueuedEvent*>(userData);
    *asyncMap = e->map;
    return e->event;
}
// The event's data lives in its entry: one allocation per event.
struct QueuedEventEntry : HTTP_REQ_CONTEXT
{
    QueuedEvent data;
};
void QueuedEventCleanup(HTTP_REQ_CONTEXT* entry)
{
    const QueuedEvent* e = static_cast<const QueuedEvent*>(entry->userData);
    if (e && e->buffer >= 0) Buffer_FreeIfStamp(e->buffer, e->bufferStamp);
    entry->userData = nullptr;
}
} // namespace

void Async_CreateEvent(int32_t map, int32_t eventNumber)
{
    Async_CreateEventWithBuffer(map, -1, eventNumber);
}

void Async_CreateEventWithBuffer(int32_t map, int32_t buffer, int32_t eventNumber)
{
    // A finished entry: the next asynchronous phase performs the event with
    // the map as async_load and then destroys the map. Any thread may queue.
    auto* entry = new QueuedEventEntry;
    entry->id = HTTP_NextRequestId();
    entry->status = HTTP_STATUS_DONE;
    entry->completion = QueuedEventComplete;
    entry->cleanup = QueuedEventCleanup;
    entry->data = {map, eventNumber, buffer, Buffer_Stamp(buffer)};
    entry->userData = &entry->data;
    HTTP_AddRequest(entry);
}

void* HTTP_RequestIdAddress()
{
    return &s_nextRequestId;
}
