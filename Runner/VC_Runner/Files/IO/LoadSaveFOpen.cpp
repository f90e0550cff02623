#include "Files/IO/LoadSaveFOpen.h"

#include "Platform/Mutex.h"

#include <atomic>

void File_RegisterFunctions() {}

void File_CloseAll() {}

// ---------------------------------------------------------------------------
// The asynchronous request list.


HTTP_REQ_CONTEXT* g_pHttpRequests = nullptr;

namespace
{
Mutex* g_pHttpMutex = nullptr;
}

Mutex& HTTP_GetMutex()
{
    if (!g_pHttpMutex) g_pHttpMutex = new Mutex("HttpMutex");
    return *g_pHttpMutex;
}

int32_t HTTP_NextRequestId()
{
    static std::atomic<int32_t> s_next{0};
    return s_next.fetch_add(1);
}

void HTTP_AddRequest(HTTP_REQ_CONTEXT* entry)
{
    MutexLock lock(HTTP_GetMutex());
    entry->next = nullptr;
    HTTP_REQ_CONTEXT** tail = &g_pHttpRequests;
    while (*tail)
        tail = &(*tail)->next;
    *tail = entry;
}

void HTTP_Poll() {}
