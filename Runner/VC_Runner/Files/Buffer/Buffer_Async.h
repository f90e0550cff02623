#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Asynchronous buffer saves and loads. Each becomes a request in the
// asynchronous request list; the list's pass in the asynchronous phase of
// the game step does the file work on the main thread and then raises event
// 72 with an async_load map {"id", "status", "error"}. Saves copy their bytes
// when queued; loads hold a reference on their buffer until completion, so
// buffer_delete refuses it meanwhile. A named group gathers saves or loads
// (never both) into one request whose files live in a folder of that name.

struct AsyncSaveLoadEntry
{
    int32_t index = -1; // buffer
    std::string fileName;
    std::vector<uint8_t> data; // a save's bytes
    int32_t size = -1;
    int32_t offset = 0;
    void* userData = nullptr; // for custom completions
    bool skip = false;        // loads pass over it
    bool failed = false;      // this entry's file could not be written or read
    // The buffer table's generation when queued: after the table was emptied
    // the index may name another buffer, which must not be touched.
    uint32_t generation = 0;
    bool BufferIsCurrent() const;
};

struct AsyncSaveLoadRequest;
// A custom completion replaces the default one (reference release and the
// event map); it may fill *asyncMap and returns the event to raise (below
// 60: none).
using BufferAsyncCompleteFn = int32_t (*)(AsyncSaveLoadRequest* request, int32_t* asyncMap);

struct AsyncSaveLoadRequest
{
    std::vector<AsyncSaveLoadEntry> entries;
    std::string name = "default";
    bool isSave = false;
    int32_t status = 1; // 0 once any file fails
    int32_t error = 0;
    bool group = false;
    bool nameEmpty = true;
    int32_t option = 0;
    int32_t id = -1;
    BufferAsyncCompleteFn completion = nullptr;
};

bool Buffer_InAsyncGroup();
// Request id, or -1 (queued in the open group, or refused with an error).
int32_t Buffer_LoadAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         BufferAsyncCompleteFn completion, void* userData, int32_t option, bool groupAware,
                         const char* requestName, bool flag);
int32_t Buffer_SaveAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                         BufferAsyncCompleteFn completion, void* userData, int32_t option, bool groupAware,
                         const char* requestName);
void Buffer_AsyncGroupBegin(const char* name);
int32_t Buffer_AsyncGroupEnd();
int32_t Buffer_AsyncGroupOption(const char* option, const struct RValue* value);
// The file work of a request (main thread); exposed for tests.
void Buffer_AsyncWork(AsyncSaveLoadRequest* request);
// A new ds_map {"id", "status"} (and "error" 0) for an asynchronous event.
int32_t Buffer_MakeAsyncMap(int32_t id, double status, bool withError);
// Forgets the open group and what it queued (every buffer is being freed).
void Buffer_AsyncForgetGroup();
// Forgets the open group and the stored options (tests).
void Buffer_AsyncReset();
