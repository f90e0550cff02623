#pragma once
#include <cstdint>

// The file built-ins and the files they hold open.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// File built-ins ("File..").
void File_RegisterFunctions();
// Closes every file the game opened (shutdown).
void File_CloseAll();

// ---------------------------------------------------------------------------
// The asynchronous request list (HTTP and other delayed results). Request
// threads change an entry's status under "HttpMutex"; only the main thread
// links and unlinks entries.

class Mutex;
struct HTTP_REQ_CONTEXT;
// Called on every asynchronous phase while the entry is active.
using HttpPollFn = void (*)(HTTP_REQ_CONTEXT* entry);
// Completion: may create a ds_map (its id into *asyncMap); returns the
// asynchronous event number to perform (below 60: none).
using HttpCompletionFn = int32_t (*)(HTTP_REQ_CONTEXT* entry, void* userData, int32_t* asyncMap);
using HttpCleanupFn = void (*)(HTTP_REQ_CONTEXT* entry);

enum HttpStatus : int32_t
{
    HTTP_STATUS_RUNNING = 1,
    HTTP_STATUS_RECEIVING = 3,
    HTTP_STATUS_DONE = 7,
};

struct HTTP_REQ_CONTEXT
{
    HTTP_REQ_CONTEXT* next = nullptr;
    uint8_t active = 1;
    int32_t status = HTTP_STATUS_RUNNING;
    HttpPollFn poll = nullptr;
    HttpCompletionFn completion = nullptr;
    HttpCleanupFn cleanup = nullptr;
    void* userData = nullptr;
    char* url = nullptr; // owned by the entry's clean-up
    int32_t id = 0;
    int64_t downloaded = 0;
    int64_t contentLength = -1;
};

// "HttpMutex", created on first use.
Mutex& HTTP_GetMutex();
// The head of the list (read and changed under HttpMutex).
extern HTTP_REQ_CONTEXT* g_pHttpRequests;
// The next request id, shared by every kind of asynchronous request.
int32_t HTTP_NextRequestId();
// Appends an entry (main thread).
void HTTP_AddRequest(HTTP_REQ_CONTEXT* entry);
// Reaps finished request threads and marks their entries done.
void HTTP_Poll();
