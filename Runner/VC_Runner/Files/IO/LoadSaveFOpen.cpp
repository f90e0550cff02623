#include "Files/IO/LoadSaveFOpen.h"

#include "Files/Base/CSV.h"
#include "Files/Code/Function.h"
#include "Files/Support/Support_JSON.h"

#include "Platform/Mutex.h"

// Stand-in: the file family fills this registrar; until then it offers the
// JSON built-ins and load_csv, which belong to its list.
void File_RegisterFunctions()
{
    Function_Add("load_csv", F_LoadCsv, 1, true);
    JSON_RegisterFunctions();
}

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
