#pragma once
#include <atomic>
#include <cstdint>

// File streams and the files the built-ins hold open. A stream never keeps
// an operating-system file open: opening reads the whole file into a grow
// buffer, reads, writes and seeks work on that buffer, and closing a stream
// opened for writing writes the buffer's used part back as a whole file in
// the save area. Nothing reaches the disk before the close.

class IBuffer;

struct LoadSaveFile
{
    IBuffer* buffer = nullptr; // always present; its position is the stream's
    bool text = false;         // "t": a UTF-8 byte-order mark is skipped at open
    char* name = nullptr;      // write-back name (null: never written back)
    bool writeBack = false;
};

// Mode characters that count: "r", "w", "a", "+" and "t", anywhere. Null
// when reading was asked, the file is found nowhere and writing is not.
LoadSaveFile* LoadSave_FOpen(const char* name, const char* mode);
// A stream over a copy of the bytes, never written back.
LoadSaveFile* LoadSave_FOpenFromBytes(const void* bytes, int32_t size);
void LoadSave_FClose(LoadSaveFile* stream);
// The next byte, or 255 at the end (the position still moves on).
int LoadSave_FGetC(LoadSaveFile* stream);
// Writes the text with each lone LF as CR LF; the bytes written.
int LoadSave_FPuts(LoadSaveFile* stream, const char* text);
int32_t LoadSave_FRead(void* dst, int32_t size, int32_t count, LoadSaveFile* stream);
int32_t LoadSave_FWrite(const void* src, int32_t size, int32_t count, LoadSaveFile* stream);
// Skips white space, then reads a number as strtod does; the characters it
// took (0 and 0.0 when no number starts there).
int32_t LoadSave_FScanReal(LoadSaveFile* stream, double* out);
int32_t LoadSave_FSeek(LoadSaveFile* stream, int32_t offset, int32_t whence);
int32_t LoadSave_FTell(LoadSaveFile* stream);
bool LoadSave_FEof(LoadSaveFile* stream);
bool LoadSave_FEoln(LoadSaveFile* stream);
// Creates the folder that holds a file path (cut at its last "\", else its
// last "/"; nothing without either).
void File_CreateParentDirectory(const char* path);

// The file built-ins, in their family's order; clears the open-file slots first.
void File_RegisterBuiltins();
// Closes (and writes back) every binary file the game opened (shutdown).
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
    // Every entry owns a ds_map from its creation to its deletion (an HTTP
    // request's response headers), so it takes a map slot while pending.
    HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;
    // Kinds with fields of their own release them in their destructors.
    virtual ~HTTP_REQ_CONTEXT();

    HTTP_REQ_CONTEXT* next = nullptr;
    uint8_t active = 1;
    // Status and counts are written by request threads while the main
    // thread reads them.
    std::atomic<int32_t> status{HTTP_STATUS_RUNNING};
    HttpPollFn poll = nullptr;
    HttpCompletionFn completion = nullptr;
    HttpCleanupFn cleanup = nullptr;
    void* userData = nullptr;
    char* url = nullptr; // owned by the entry's clean-up
    int32_t id = 0;
    int32_t headerMap = -1; // the entry's own map (-1 for none)
    uint64_t headerMapStamp = 0;
    std::atomic<int64_t> downloaded{0};
    std::atomic<int64_t> contentLength{-1};
};

// "HttpMutex", created on first use.
Mutex& HTTP_GetMutex();
// The head of the list (read and changed under HttpMutex).
extern HTTP_REQ_CONTEXT* g_pHttpRequests;
// The next request id, shared by every kind of asynchronous request.
int32_t HTTP_NextRequestId();
// The id the next request will receive, without taking it.
int32_t HTTP_PeekRequestId();
// Appends an entry, in constant time.
void HTTP_AddRequest(HTTP_REQ_CONTEXT* entry);
// While one lives, the entries this thread appends wait in a chain of their
// own, and all of them join the list at once, in order, under one lock when
// the outermost ends: a burst of packets takes the lock once. Nothing
// delivers entries in between, since only this thread's walk would.
class HTTP_RequestBurst
{
  public:
    HTTP_RequestBurst();
    ~HTTP_RequestBurst();
    HTTP_RequestBurst(const HTTP_RequestBurst&) = delete;
    HTTP_RequestBurst& operator=(const HTTP_RequestBurst&) = delete;
};
// Puts an entry in front of the list (HTTP requests).
void HTTP_PushRequest(HTTP_REQ_CONTEXT* entry);
// Unlinks the entry that link (the head or an entry's next) points to and
// returns it. Entries leave the list only through this, the removal below,
// or an emptied list: the list keeps its tail.
HTTP_REQ_CONTEXT* HTTP_UnlinkRequest(HTTP_REQ_CONTEXT** link);
// Unlinks the entry wherever it stands and deletes it; an entry not in the
// list is left alone.
void HTTP_RemoveRequest(HTTP_REQ_CONTEXT* entry);
// Runs every entry's clean-up and deletes it, emptying the list (shutdown
// and game change, once no request thread holds an entry in it).
void HTTP_FreeRequests();
// Reaps finished request threads and marks their entries done.
void HTTP_Poll();
// Queues asynchronous event eventNumber with the ds_map (async_load) for the
// next asynchronous phase; any thread.
void Async_CreateEvent(int32_t map, int32_t eventNumber);
// The same, with a buffer that is freed once the event has run.
void Async_CreateEventWithBuffer(int32_t map, int32_t buffer, int32_t eventNumber);
// The address of the request id counter (handed to native extensions).
void* HTTP_RequestIdAddress();
