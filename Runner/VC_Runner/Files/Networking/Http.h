#pragma once
#include "Files/IO/LoadSaveFOpen.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// HTTP requests: each runs on a thread of its own, at most eight at once;
// the rest wait in the request list until a thread is free. The thread fills
// its entry's body, status code and response headers; the asynchronous phase
// then delivers Other event 62.

// Waiting statuses (no free thread yet) and the "request sent" ones.
enum HttpRequestStatus : int32_t
{
    HTTP_STATUS_SENT = 5,
    HTTP_STATUS_SENT_POST = 6,
    HTTP_STATUS_WAIT_POST = 8,
    HTTP_STATUS_WAIT_GET = 9,
    HTTP_STATUS_WAIT_REQUEST = 10,
};

enum class HttpKind : uint8_t
{
    Get,
    Post,
    Request,
};

constexpr int32_t kHttpMaxThreads = 8;
constexpr size_t kHttpInitialBuffer = 0x20000;
// A response held in memory ends the request with an error past this size
// (whatever length the server states); a download to a file has its own
// limit, a setting (RunnerOptions::httpDownloadLimit).
constexpr size_t kHttpMaxBody = 64u * 1024u * 1024u;

struct HttpRequest : HTTP_REQ_CONTEXT
{
    HttpRequest(HttpKind kind, const char* url, HttpCompletionFn completion, HttpCleanupFn cleanup, void* userData);
    ~HttpRequest() override;

    HttpKind kind;
    std::string method;
    // Whole "Name: value" lines.
    std::vector<std::string> headers;
    std::vector<uint8_t> requestBody;
    bool sendBody = false;
    bool noCookies = false;

    // Written by the request thread; read by the main thread once the poll
    // has seen the thread end.
    std::vector<uint8_t> body;
    std::string error;
    // http_get_file: the body goes to this save-area path as it arrives.
    std::string filePath;
    bool fileWritten = false;
    std::atomic<int32_t> httpStatus{200};
};

// Starts (or queues) requests; false when nothing was started or queued, and
// the entry is then gone.
bool HTTP_Get(const char* url, HttpCompletionFn completion, HttpCleanupFn cleanup, void* userData,
              int32_t* id = nullptr);
bool HTTP_Post(const char* url, const char* body, HttpCompletionFn completion, HttpCleanupFn cleanup,
               void* userData, int32_t* id = nullptr);
bool HTTP_Request(const char* url, const char* method, const std::vector<std::string>& headers,
                  const uint8_t* body, int64_t bodyLength, bool noCookies, HttpCompletionFn completion,
                  HttpCleanupFn cleanup, void* userData, int32_t* id = nullptr);

// Whether the method is an HTTP token (letters, digits and !#$%&'*+-.^_`|~),
// so it cannot change the request line.
bool HTTP_MethodIsToken(const char* method);

// Parses a raw header block into the map: "Name: value" lines, the first
// value of a repeated name kept; other lines skipped.
void HTTP_ParseResponseHeaders(int32_t map, const std::string& block);

// Turns a ds_map into header lines. *bodyLength is lowered (never raised) by
// a "Content-Length" entry; *hasCookie tells a "Cookie" entry. False, with
// *refused naming it, when a name or value holds a line break.
bool HTTP_BuildRequestHeaders(int32_t map, int64_t* bodyLength, bool* hasCookie, std::vector<std::string>* out,
                              std::string* refused);

// Threads running now (main thread).
int32_t HTTP_RunningThreads();
// Ends every running transfer, waits for its thread and forgets the table
// (engine shutdown, tests).
void HTTP_Shutdown();

// Set once a script has asked for a request: transfer errors then go to the
// console.
extern std::atomic<bool> g_httpUsed;

// Starts (or queues) a made entry; false when it could not start, and the
// entry is then gone.
bool HTTP_Launch(HttpRequest* entry, int32_t* id);

// What the built-ins' requests deliver as Other event 62. Each completion
// fills the result map: the body as text, the save-area file written, or the
// body copied into a buffer (the buffer, held by its index and the buffer
// table's generation, is let go by the cleanup).
int32_t HTTP_StringCompletion(HTTP_REQ_CONTEXT* base, void*, int32_t* asyncMap);
int32_t HTTP_FileCompletion(HTTP_REQ_CONTEXT* base, void* userData, int32_t* asyncMap);
void HTTP_FreeUserText(HTTP_REQ_CONTEXT* entry);
struct HttpBufferTarget
{
    int32_t index;
    uint32_t generation;
};
int32_t HTTP_BufferCompletion(HTTP_REQ_CONTEXT* base, void* userData, int32_t* asyncMap);
void HTTP_BufferCleanup(HTTP_REQ_CONTEXT* entry);

// The http built-ins (Http_Builtins.cpp), registered by the file built-ins'
// registrar.
void HTTP_RegisterFunctions();
