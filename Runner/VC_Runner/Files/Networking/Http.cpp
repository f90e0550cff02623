#include "Files/Networking/Http.h"

#include "Files/Base/Console.h"
#include "Files/Base/RValue.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/IO/WholeFileWriter.h"
#include "Files/Option/CommandLine.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"
#include "Host/Http.h"
#include "Platform/Mutex.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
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
    id = HTTP_NextRequestId();
}

HttpRequest::~HttpRequest()
{
    VM_MemFree(url);
    url = nullptr;
}

std::atomic<bool> g_httpUsed{false};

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

// Runs a callback's work so that no exception crosses curl's frames: a
// failure ends the transfer with its text.
template <typename Work>
bool Guarded(std::string& refused, Work work)
{
    try
    {
        return work();
    }
    catch (const std::exception& e)
    {
        refused = e.what();
    }
    return false;
}

// Whether a header line of that name (any case) is among the lines.
bool HasHeader(const std::vector<std::string>& lines, const char* name)
{
    const size_t n = std::strlen(name);
    for (const std::string& line : lines)
        if (line.size() > n && line[n] == ':' && strncasecmp(line.c_str(), name, n) == 0) return true;
    return false;
}

void Transfer(HttpRequest* entry)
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
        // Any type is accepted unless the game says which it wants: a second
        // Accept line would widen the game's own to everything.
        if (t.method != "GET" && !HasHeader(t.headers, "Accept")) t.headers.push_back("Accept: */*");
        // A body goes with the game's own headers only: no content type of
        // the transfer's choosing, by which a server would read it.
        if (entry->sendBody && !HasHeader(t.headers, "Content-Type")) t.headers.push_back("Content-Type:");
        t.sendBody = entry->sendBody;
        t.noCookies = entry->noCookies;
        if (t.method == "GET") entry->status = HTTP_STATUS_SENT;
        else if (t.method == "POST") entry->status = HTTP_STATUS_SENT_POST;
        break;
    }
    // A body is sent at once, not held back for a "100 Continue" that
    // servers of our games need not know.
    if (t.sendBody && !HasHeader(t.headers, "Expect")) t.headers.push_back("Expect:");
    if (!HTTP_MethodIsToken(t.method.c_str()))
    {
        entry->httpStatus = 0;
        entry->error = "method \"" + t.method + "\" is not a token";
        return;
    }
    t.body = entry->requestBody.data();
    t.bodyLength = entry->requestBody.size();
    t.timeoutSeconds = std::max<int32_t>(g_RunnerOptions.httpTimeoutSeconds, 0);
    // A download to a file is not held in memory, but a server with no end
    // must not fill the disk: past the limit the request fails and the
    // partial file goes.
    const int64_t fileLimit = g_RunnerOptions.httpDownloadLimit;
    auto overFileLimit = [&](int64_t bytes) { return fileLimit > 0 && bytes > fileLimit; };

    entry->httpStatus = 0;
    // Set by a callback that ends the transfer; it says more than curl's text.
    std::string refused;
    WholeFileWriter file;
    const bool toFile = !entry->filePath.empty();
    auto Response = [&](int32_t status, const std::string& headers, int64_t length) {
        entry->httpStatus = status;
        HTTP_ParseResponseHeaders(entry->headerMap, headers);
        if (length >= 0) entry->contentLength = length;
        entry->status = HTTP_STATUS_RECEIVING;
        if (toFile)
        {
            if (length >= 0 && overFileLimit(length))
            {
                refused = "download of " + std::to_string(length) + " bytes is over the limit";
                return false;
            }
            if (file.Open(entry->filePath.c_str())) return true;
            refused = "cannot write \"" + entry->filePath + "\"";
            return false;
        }
        // The stated length sizes the buffer ahead only up to the cap: a
        // peer's number alone must not make us reserve gigabytes.
        if (length >= 0 && uint64_t(length) > kHttpMaxBody)
        {
            refused = "response body of " + std::to_string(length) + " bytes is over the limit";
            return false;
        }
        if (length >= 0 && entry->body.capacity() < size_t(length) + 1) entry->body.reserve(size_t(length) + 1);
        return true;
    };
    auto Data = [&](const uint8_t* bytes, size_t count) {
        if (toFile)
        {
            if (overFileLimit(entry->downloaded + int64_t(count)))
            {
                refused = "download is over the limit of " + std::to_string(fileLimit) + " bytes";
                return false;
            }
            if (!file.Write(bytes, count))
            {
                refused = "cannot write \"" + entry->filePath + "\"";
                return false;
            }
            entry->downloaded = entry->downloaded + int64_t(count);
            return true;
        }
        if (entry->body.size() + count > kHttpMaxBody)
        {
            refused = "response body is over the limit of " + std::to_string(kHttpMaxBody) + " bytes";
            return false;
        }
        entry->body.insert(entry->body.end(), bytes, bytes + count);
        entry->downloaded = int64_t(entry->body.size());
        return true;
    };
    Host::HttpCallbacks callbacks;
    callbacks.response = [&](int32_t status, const std::string& headers, int64_t length) {
        return Guarded(refused, [&] { return Response(status, headers, length); });
    };
    callbacks.data = [&](const uint8_t* bytes, size_t count) {
        return Guarded(refused, [&] { return Data(bytes, count); });
    };
    entry->error = Host::Http_Perform(t, callbacks);
    if (!refused.empty()) entry->error = refused;
    if (toFile && entry->error.empty()) entry->fileWritten = file.Commit();
    // A body cut short, by a limit or by a failed or timed-out transfer, is
    // not delivered in part: "status" would report it as a success.
    if (!entry->error.empty()) std::vector<uint8_t>().swap(entry->body);
}

void RunRequest(HttpRequest* entry, std::shared_ptr<std::atomic<bool>> finished)
{
    // Nothing may leave a thread: an escaping exception ends the process.
    try
    {
        Transfer(entry);
    }
    catch (const std::exception& e)
    {
        std::vector<uint8_t>().swap(entry->body);
        entry->error = e.what();
    }
    catch (...)
    {
        std::vector<uint8_t>().swap(entry->body);
        entry->error = "the request failed";
    }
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

} // namespace

bool HTTP_Launch(HttpRequest* entry, int32_t* id)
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

namespace
{
bool IsWaiting(int32_t status)
{
    return status == HTTP_STATUS_WAIT_POST || status == HTTP_STATUS_WAIT_GET || status == HTTP_STATUS_WAIT_REQUEST;
}
} // namespace

bool HTTP_Get(const char* url, HttpCompletionFn completion, HttpCleanupFn cleanup, void* userData, int32_t* id)
{
    return HTTP_Launch(new HttpRequest(HttpKind::Get, url, completion, cleanup, userData), id);
}

bool HTTP_Post(const char* url, const char* body, HttpCompletionFn completion, HttpCleanupFn cleanup,
               void* userData, int32_t* id)
{
    auto* entry = new HttpRequest(HttpKind::Post, url, completion, cleanup, userData);
    if (body) entry->requestBody.assign(body, body + std::strlen(body));
    return HTTP_Launch(entry, id);
}

bool HTTP_Request(const char* url, const char* method, const std::vector<std::string>& headers, const uint8_t* body,
                  int64_t bodyLength, bool noCookies, HttpCompletionFn completion, HttpCleanupFn cleanup,
                  void* userData, int32_t* id)
{
    auto* entry = new HttpRequest(HttpKind::Request, url, completion, cleanup, userData);
    // No method, or an empty one, is a GET.
    entry->method = method && *method ? method : "GET";
    entry->headers = headers;
    entry->noCookies = noCookies;
    if (body)
    {
        const size_t length = bodyLength < 0 ? std::strlen(reinterpret_cast<const char*>(body)) : size_t(bodyLength);
        entry->requestBody.assign(body, body + length);
        // An empty body goes only with methods that carry one.
        entry->sendBody = length > 0 || (entry->method != "GET" && entry->method != "HEAD");
    }
    return HTTP_Launch(entry, id);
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

int32_t HTTP_RunningThreads()
{
    std::lock_guard<std::mutex> hold(g_threadsLock);
    return int32_t(g_threads.size());
}

void HTTP_Shutdown()
{
    std::lock_guard<std::mutex> hold(g_threadsLock);
    // Running transfers end within about a second instead of at their peers' pace.
    Host::Http_AbortTransfers();
    for (RunningThread& t : g_threads)
    {
        if (t.thread.joinable()) t.thread.join();
        t.entry->status = HTTP_STATUS_DONE;
    }
    g_threads.clear();
    Host::Http_AllowTransfers();
}

bool HTTP_MethodIsToken(const char* method)
{
    // The request line is the method, a space and the path: anything but a
    // token would let the method add lines of its own.
    static const char kExtras[] = "!#$%&'*+-.^_`|~";
    if (!method || !*method) return false;
    for (const char* p = method; *p; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && !std::strchr(kExtras, c)) return false;
    }
    return true;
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
        // In whatever case the game spells it, the length sent is the length
        // of the body that goes: a larger one would keep the server waiting.
        if (e->key.Kind() == VALUE_STRING && strcasecmp(name.c_str(), "Content-Length") == 0)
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
// What the built-ins' requests deliver.

namespace
{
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
} // namespace

int32_t HTTP_StringCompletion(HTTP_REQ_CONTEXT* base, void*, int32_t* asyncMap)
{
    auto* entry = static_cast<HttpRequest*>(base);
    const int32_t map = ResultMap(entry);
    const std::string text(entry->body.begin(), entry->body.end());
    DS_MapAddString(map, "result", text.c_str());
    DS_MapAddReal(map, "status", entry->body.empty() ? -1 : 0);
    *asyncMap = map;
    return 62;
}

void HTTP_FreeUserText(HTTP_REQ_CONTEXT* entry)
{
    VM_MemFree(entry->userData);
    entry->userData = nullptr;
}

int32_t HTTP_FileCompletion(HTTP_REQ_CONTEXT* base, void* userData, int32_t* asyncMap)
{
    auto* entry = static_cast<HttpRequest*>(base);
    const char* path = static_cast<const char*>(userData);
    const bool written = path && entry->fileWritten;
    const int32_t map = ResultMap(entry);
    DS_MapAddString(map, "result", path ? path : "");
    DS_MapAddReal(map, "status", written ? 0 : -1);
    *asyncMap = map;
    return 62;
}

int32_t HTTP_BufferCompletion(HTTP_REQ_CONTEXT* base, void* userData, int32_t* asyncMap)
{
    auto* entry = static_cast<HttpRequest*>(base);
    auto* target = static_cast<HttpBufferTarget*>(userData);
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

void HTTP_BufferCleanup(HTTP_REQ_CONTEXT* entry)
{
    auto* target = static_cast<HttpBufferTarget*>(entry->userData);
    if (target && target->generation == Buffer_Generation()) Buffer_ReleaseReference(target->index);
    delete target;
    entry->userData = nullptr;
}
