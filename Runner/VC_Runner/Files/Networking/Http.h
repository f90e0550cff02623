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
    std::atomic<int32_t> httpStatus{200};
    // The entry's own map of response headers (-1 for none).
    int32_t headerMap = -1;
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
// Waits for every running thread and forgets the table (tests).
void HTTP_Shutdown();
// Shutdown and game change: joins finished threads; a request still running
// is left to its thread and taken off the request list, never freed.
void HTTP_ReleaseThreads();

// The http built-ins, registered by the file built-ins' registrar.
void HTTP_RegisterFunctions();
