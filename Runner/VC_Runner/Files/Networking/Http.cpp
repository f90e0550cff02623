#include "Files/Networking/Http.h"

#include "Files/Base/Console.h"
#include "Files/Base/RValue.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Function.h"
#include "Files/IO/SaveArea.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"
#include "Host/Http.h"
#include "Platform/Mutex.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

HttpRequest::HttpRequest(HttpKind k, const char* u, HttpCompletionFn c, HttpCleanupFn cl, void* user) : kind(k)
{
    completion = c;
    cleanup = cl;
    userData = user;
    url = u ? String_Duplicate(u) : nullptr;
    body.reserve(kHttpInitialBuffer);
    // The map is made before the list is locked: "DsMutex" is never held
    // while waiting for "HttpMutex".
    headerMap = DS_MapCreate();
    id = HTTP_NextRequestId();
}

HttpRequest::~HttpRequest()
{
    if (headerMap >= 0) DS_MapDestroy(headerMap);
    VM_MemFree(url);
    url = nullptr;
}

namespace
{
struct RunningThread
{
    std::thread thread;
    HttpRequest* entry;
    std::shared_ptr<std::atomic<bool>> finished;
};

// Never destroyed: a request still running when the process ends must not
// take the process down with it.
std::vector<RunningThread>& g_threads = *new std::vector<RunningThread>();
// Extensions may start requests from threads of their own while the main
// thread polls: the table, and the choice between starting a thread and
// waiting, are made under this lock. The poll takes "HttpMutex" inside it;
// a request start never holds both.
std::mutex& g_threadsLock = *new std::mutex();
std::atomic<bool> g_httpUsed{false};

void RunRequest(HttpRequest* entry, std::shared_ptr<std::atomic<bool>> finished)
{
    Host::HttpTransfer t;
    t.url = entry->url ? entry->url : "";
    switch (entry->kind)
    {
    case HttpKind::Get:
        t.method = "GET";
        entry->status = HTTP_STATUS_SENT;
        break;
    case HttpKind::Post:
        t.method = "POST";
        t.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: */*"};
        t.sendBody = true;
        entry->status = HTTP_STATUS_SENT;
        break;
    case HttpKind::Request:
        t.method = entry->method;
        t.headers = entry->headers;
        if (t.method != "GET") t.headers.push_back("Accept: */*");
        t.sendBody = entry->sendBody;
        t.noCookies = entry->noCookies;
        if (t.method == "GET") entry->status = HTTP_STATUS_SENT;
        else if (t.method == "POST") entry->status = HTTP_STATUS_SENT_POST;
        break;
    }
    t.body = entry->requestBody.data();
    t.bodyLength = entry->requestBody.size();

    entry->httpStatus = 0;
    Host::HttpCallbacks callbacks;
    callbacks.response = [entry](int32_t status, const std::string& headers, int64_t length) {
        entry->httpStatus = status;
        HTTP_ParseResponseHeaders(entry->headerMap, headers);
        if (length >= 0)
        {
            entry->contentLength = length;
            if (entry->body.capacity() < size_t(length) + 1) entry->body.reserve(size_t(length) + 1);
        }
        entry->status = HTTP_STATUS_RECEIVING;
    };
    callbacks.data = [entry](const uint8_t* bytes, size_t count) {
        entry->body.insert(entry->body.end(), bytes, bytes + count);
        entry->downloaded = int64_t(entry->body.size());
    };
    entry->error = Host::Http_Perform(t, callbacks);
    finished->store(true, std::memory_order_release);
}

// False when eight threads run. A thread that cannot be made is reported
// as failure; the caller removes its entry once the table lock is released.
// Runs under g_threadsLock.
bool StartThread(HttpRequest* entry, bool* failed)
{
    *failed = false;
    if (g_threads.size() >= size_t(kHttpMaxThreads)) return false;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try
    {
        g_threads.push_back({std::thread(RunRequest, entry, finished), entry, finished});
    }
    catch (const std::system_error& e)
    {
        g_pDebugConsole->Output("Create Http Thread: %s\n", e.what());
        *failed = true;
    }
    return true;
}

void DropFailed(HttpRequest* entry)
{
    if (entry->cleanup) entry->cleanup(entry);
    HTTP_RemoveRequest(entry);
}

int32_t WaitingStatus(HttpKind kind)
{
    switch (kind)
    {
    case HttpKind::Get:
        return HTTP_STATUS_WAIT_GET;
    case HttpKind::Post:
        return HTTP_STATUS_WAIT_POST;
    case HttpKind::Request:
        break;
    }
    return HTTP_STATUS_WAIT_REQUEST;
}

bool Launch(HttpRequest* entry, int32_t* id)
{
    g_httpUsed.store(true);
    if (id) *id = entry->id;
    bool failed = false;
    HTTP_PushRequest(entry);
    {
        // A thread or the waiting mark is chosen under the table lock: a poll
        // that frees a thread either runs before (and the thread is free
        // here) or after (and sees the entry waiting).
        std::lock_guard<std::mutex> hold(g_threadsLock);
        if (!StartThread(entry, &failed)) entry->status = WaitingStatus(entry->kind);
    }
    if (failed) DropFailed(entry);
    return !failed;
}

bool IsWaiting(int32_t status)
{
    return status == HTTP_STATUS_WAIT_POST || status == HTTP_STATUS_WAIT_GET || status == HTTP_STATUS_WAIT_REQUEST;
}
} // namespace

bool HTTP_Get(const char* url, HttpCompletionFn completion, HttpCleanupFn cleanup, void* userData, int32_t* id)
{
    return Launch(new HttpRequest(HttpKind::Get, url, completion, cleanup, userData), id);
}

bool HTTP_Post(const char* url, const char* body, HttpCompletionFn completion, HttpCleanupFn cleanup,
               void* userData, int32_t* id)
{
    auto* entry = new HttpRequest(HttpKind::Post, url, completion, cleanup, userData);
    if (body) entry->requestBody.assign(body, body + std::strlen(body));
    return Launch(entry, id);
}

bool HTTP_Request(const char* url, const char* method, const std::vector<std::string>& headers, const uint8_t* body,
                  int64_t bodyLength, bool noCookies, HttpCompletionFn completion, HttpCleanupFn cleanup,
                  void* userData, int32_t* id)
{
    auto* entry = new HttpRequest(HttpKind::Request, url, completion, cleanup, userData);
    entry->method = method ? method : "GET";
    entry->headers = headers;
    entry->noCookies = noCookies;
    if (body)
    {
        const size_t length = bodyLength < 0 ? std::strlen(reinterpret_cast<const char*>(body)) : size_t(bodyLength);
        entry->requestBody.assign(body, body + length);
        // An empty body goes only with methods that carry one.
        entry->sendBody = length > 0 || (entry->method != "GET" && entry->method != "HEAD");
    }
    return Launch(entry, id);
}

void HTTP_Poll()
{
    std::vector<HttpRequest*> dropped;
    {
        std::lock_guard<std::mutex> hold(g_threadsLock);
        bool freed = false;
        for (size_t i = 0; i < g_threads.size();)
        {
            RunningThread& t = g_threads[i];
            if (!t.finished->load(std::memory_order_acquire))
            {
                ++i;
                continue;
            }
            t.thread.join();
            if (g_httpUsed && !t.entry->error.empty()) g_pDebugConsole->Output("HttpError:%s\n", t.entry->error.c_str());
            t.entry->status = HTTP_STATUS_DONE;
            if (i + 1 != g_threads.size()) g_threads[i] = std::move(g_threads.back());
            g_threads.pop_back();
            freed = true;
        }
        if (!freed) return;
        // Waiting requests take the free threads, oldest first (requests are
        // pushed at the head, so the oldest stands last).
        while (g_threads.size() < size_t(kHttpMaxThreads))
        {
            HttpRequest* oldest = nullptr;
            {
                MutexLock lock(HTTP_GetMutex());
                for (HTTP_REQ_CONTEXT* e = g_pHttpRequests; e; e = e->next)
                    if (e->active && IsWaiting(e->status)) oldest = static_cast<HttpRequest*>(e);
            }
            if (!oldest) break;
            oldest->status = HTTP_STATUS_RUNNING;
            bool failed = false;
            StartThread(oldest, &failed);
            if (failed) dropped.push_back(oldest);
        }
    }
    for (HttpRequest* entry : dropped)
        DropFailed(entry);
}

void HTTP_ReleaseThreads()
{
    std::vector<HTTP_REQ_CONTEXT*> abandoned;
    {
        std::lock_guard<std::mutex> hold(g_threadsLock);
        for (RunningThread& t : g_threads)
        {
            if (t.finished->load(std::memory_order_acquire))
            {
                t.thread.join();
                continue;
            }
            // Nothing can stop a transfer in progress: its thread keeps the
            // entry, which leaves the list and is never freed.
            t.thread.detach();
            abandoned.push_back(t.entry);
        }
        g_threads.clear();
    }
    MutexLock lock(HTTP_GetMutex());
    for (HTTP_REQ_CONTEXT* entry : abandoned)
        for (HTTP_REQ_CONTEXT** link = &g_pHttpRequests; *link; link = &(*link)->next)
            if (*link == entry)
            {
                *link = entry->next;
                entry->next = nullptr;
                break;
            }
}

int32_t HTTP_RunningThreads()
{
    std::lock_guard<std::mutex> hold(g_threadsLock);
    return int32_t(g_threads.size());
}

void HTTP_Shutdown()
{
    std::lock_guard<std::mutex> hold(g_threadsLock);
    for (RunningThread& t : g_threads)
        if (t.thread.joinable()) t.thread.join();
    g_threads.clear();
}

void HTTP_ParseResponseHeaders(int32_t map, const std::string& block)
{
    MutexLock ds(DS_GetMutex());
    if (!DS_GetMap(map)) return;
    size_t at = 0;
    while (at < block.size())
    {
        size_t end = block.find("\r\n", at);
        if (end == std::string::npos) end = block.size();
        const std::string line = block.substr(at, end - at);
        at = end + 2;
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        // AddString keeps the first value of a repeated name.
        DS_MapAddString(map, line.substr(0, colon).c_str(), line.substr(colon + 2).c_str());
    }
}

bool HTTP_BuildRequestHeaders(int32_t map, int64_t* bodyLength, bool* hasCookie, std::vector<std::string>* out,
                              std::string* refused)
{
    MutexLock ds(DS_GetMutex());
    out->clear();
    *hasCookie = false;
    CDS_Map* m = DS_GetMap(map);
    if (!m) return true;
    for (CDS_Map::Entry* e = m->First(); e; e = m->Next(e))
    {
        if (e->key.Kind() != VALUE_STRING) continue;
        const char* key = RValue_StringOrEmpty(&e->key);
        if (strcasecmp(key, "Content-Length") == 0)
        {
            const double n = RValue_ToReal(&e->value);
            if (n >= 0 && (*bodyLength < 0 || int64_t(n) < *bodyLength)) *bodyLength = int64_t(n);
        }
        else if (strcasecmp(key, "Cookie") == 0)
            *hasCookie = true;
    }
    for (CDS_Map::Entry* e = m->First(); e; e = m->Next(e))
    {
        ValueText key;
        key.Append(&e->key);
        std::string name(key.Text(), key.Length());
        std::string value;
        if (name == "Content-Length")
            value = std::to_string(*bodyLength < 0 ? 0 : *bodyLength);
        else
        {
            ValueText v;
            v.Append(&e->value);
            value.assign(v.Text(), v.Length());
        }
        // A line break would let the value start headers (or a body) of
        // its own.
        if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        {
            *refused = name;
            out->clear();
            return false;
        }
        out->push_back(name + ": " + value);
    }
    return true;
}

// ---------------------------------------------------------------------------
// The built-ins and their results.

namespace
{
#define HTTP_BUILTIN(name)                                                                                   \
    void name([[maybe_unused]] RValue& result, CInstance*, CInstance*, [[maybe_unused]] int argc,            \
              [[maybe_unused]] RValue* args)

// The keys every final result has.
int32_t ResultMap(HttpRequest* entry)
{
    const int32_t map = DS_MapCreate();
    DS_MapAddReal(map, "id", entry->id);
    DS_MapAddString(map, "url", entry->url ? entry->url : "");
    DS_MapAddReal(map, "http_status", entry->httpStatus.load());
    DS_MapAddReal(map, "response_headers", entry->headerMap);
    return map;
}

int32_t StringCompletion(HTTP_REQ_CONTEXT* base, void*, int32_t* asyncMap)
{
    auto* entry = static_cast<HttpRequest*>(base);
    const int32_t map = ResultMap(entry);
    const std::string text(entry->body.begin(), entry->body.end());
    DS_MapAddString(map, "result", text.c_str());
    DS_MapAddReal(map, "status", entry->body.empty() ? -1 : 0);
    *asyncMap = map;
    return 62;
}

void FreeUserText(HTTP_REQ_CONTEXT* entry)
{
    VM_MemFree(entry->userData);
    entry->userData = nullptr;
}

int32_t FileCompletion(HTTP_REQ_CONTEXT* base, void* userData, int32_t* asyncMap)
{
    auto* entry = static_cast<HttpRequest*>(base);
    const char* path = static_cast<const char*>(userData);
    const bool written = entry->error.empty() && path &&
                         LoadSave_WriteWholeFile(path, entry->body.data(), entry->body.size());
    const int32_t map = ResultMap(entry);
    DS_MapAddString(map, "result", path ? path : "");
    DS_MapAddReal(map, "status", written ? 0 : -1);
    *asyncMap = map;
    return 62;
}

struct BufferTarget
{
    int32_t index;
    uint32_t generation;
};

int32_t BufferCompletion(HTTP_REQ_CONTEXT* base, void* userData, int32_t* asyncMap)
{
    auto* entry = static_cast<HttpRequest*>(base);
    auto* target = static_cast<BufferTarget*>(userData);
    const int32_t map = ResultMap(entry);
    double position = -1;
    IBuffer* buffer = target->generation == Buffer_Generation() ? Buffer_Get(target->index) : nullptr;
    if (buffer)
    {
        const int32_t count = int32_t(entry->body.size());
        const int32_t end = buffer->CopyFromMemory(entry->body.data(), count, 0, count, buffer->Position(),
                                                   buffer->Grows(), buffer->Wraps(), false);
        if (end >= 0) buffer->Seek(0, end);
        position = buffer->Position();
    }
    DS_MapAddReal(map, "result", position);
    DS_MapAddReal(map, "contentLength", double(entry->body.size()));
    DS_MapAddReal(map, "sizeDownloaded", double(entry->body.size()));
    DS_MapAddReal(map, "status", entry->body.empty() ? -1 : 0);
    *asyncMap = map;
    return 62;
}

void BufferCleanup(HTTP_REQ_CONTEXT* entry)
{
    auto* target = static_cast<BufferTarget*>(entry->userData);
    if (target && target->generation == Buffer_Generation()) Buffer_ReleaseReference(target->index);
    delete target;
    entry->userData = nullptr;
}

// A URL the requests accept: "http://" or "https://", exact case.
const char* UrlArg(int argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_STRING) return nullptr;
    const char* url = RValue_StringOrEmpty(&args[0]);
    if (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0) return nullptr;
    return url;
}

HTTP_BUILTIN(F_HttpGet)
{
    g_httpUsed = true;
    int32_t id = -1;
    const char* url = UrlArg(argc, args);
    if (!url || !HTTP_Get(url, StringCompletion, nullptr, nullptr, &id)) id = -1;
    SetReal(result, id);
}

HTTP_BUILTIN(F_HttpGetFile)
{
    g_httpUsed = true;
    SetReal(result, -1);
    const char* url = UrlArg(argc, args);
    if (!url || argc < 2 || args[1].Kind() != VALUE_STRING) return;
    std::string path;
    if (LoadSave_MakeSavePath(RValue_StringOrEmpty(&args[1]), path) != 0 || path.empty() || path.size() > 1024)
    {
        g_pDebugConsole->Output("http_get_file: cannot save to \"%s\"\n", RValue_StringOrEmpty(&args[1]));
        return;
    }
    File_CreateParentDirectory(path.c_str());
    int32_t id = -1;
    if (HTTP_Get(url, FileCompletion, FreeUserText, String_Duplicate(path.c_str()), &id)) SetReal(result, id);
}

HTTP_BUILTIN(F_HttpPostString)
{
    g_httpUsed = true;
    SetReal(result, -1);
    const char* url = UrlArg(argc, args);
    if (!url) return;
    const char* body = argc >= 2 ? RValue_StringOrEmpty(&args[1]) : "";
    int32_t id = -1;
    if (HTTP_Post(url, body, StringCompletion, nullptr, nullptr, &id)) SetReal(result, id);
}

HTTP_BUILTIN(F_HttpRequest)
{
    g_httpUsed = true;
    SetReal(result, -1);
    if (argc < 4) return;

    // The body: a string, a buffer to send, or an empty buffer for the answer.
    const uint8_t* body = nullptr;
    int64_t bodyLength = -1;
    BufferTarget* target = nullptr;
    if (args[3].Kind() == VALUE_STRING)
    {
        body = reinterpret_cast<const uint8_t*>(RValue_StringOrEmpty(&args[3]));
        // Known now, so a "Content-Length" entry can only shorten it.
        bodyLength = int64_t(std::strlen(reinterpret_cast<const char*>(body)));
    }
    else
    {
        const int32_t index = int32_t(RValue_ToReal(&args[3]));
        if (IBuffer* buffer = Buffer_Get(index))
        {
            bodyLength = buffer->UsedSize();
            if (bodyLength > 0)
                body = buffer->Data();
            else
                target = new BufferTarget{index, Buffer_Generation()};
        }
    }

    std::vector<std::string> headers;
    bool hasCookie = false;
    std::string refused;
    const int32_t map = args[2].Kind() == VALUE_STRING ? -1 : int32_t(RValue_ToReal(&args[2]));
    const int64_t givenLength = bodyLength;
    if (!HTTP_BuildRequestHeaders(map, &bodyLength, &hasCookie, &headers, &refused))
    {
        g_pDebugConsole->Output("http_request: header \"%s\" holds a line break; request refused\n",
                                refused.c_str());
        delete target;
        return;
    }
    if (givenLength >= 0 && bodyLength > givenLength) bodyLength = givenLength;

    const char* url = UrlArg(argc, args);
    if (!url)
    {
        delete target;
        return;
    }
    const char* method = args[1].Kind() == VALUE_STRING ? RValue_StringOrEmpty(&args[1]) : "GET";
    int32_t id = -1;
    bool started;
    if (target)
    {
        if (IBuffer* buffer = Buffer_Get(target->index)) ++buffer->m_RefCount;
        started = HTTP_Request(url, method, headers, nullptr, 0, hasCookie, BufferCompletion, BufferCleanup, target,
                               &id);
    }
    else
        started = HTTP_Request(url, method, headers, body, body ? bodyLength : 0, hasCookie, StringCompletion,
                               nullptr, nullptr, &id);
    if (started) SetReal(result, id);
}

HTTP_BUILTIN(F_HttpGetRequestCrossOrigin)
{
    RValue_AssignString(&result, "");
    result.flags = 0;
}

HTTP_BUILTIN(F_HttpSetRequestCrossOrigin) {}
} // namespace

void HTTP_RegisterFunctions()
{
    Function_Add("http_get", F_HttpGet, 1, true);
    Function_Add("http_get_file", F_HttpGetFile, 2, true);
    Function_Add("http_post_string", F_HttpPostString, 2, true);
    Function_Add("http_request", F_HttpRequest, 4, true);
    Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossOrigin, 0, true);
    Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossOrigin, 1, true);
}
