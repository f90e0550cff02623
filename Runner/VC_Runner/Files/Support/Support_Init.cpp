#include "Files/Support/Support_Init.h"

#include "Platform/Mutex.h"

void DS_RegisterFunctions() {}

void DS_FreeAll() {}

// Stand-in: the data-structure built-ins fill this when ds_grid exists.
void DS_SetReleaseMode(bool) {}


namespace
{
Mutex* g_pDsMutex = nullptr;
}

Mutex& DS_GetMutex()
{
    if (!g_pDsMutex) g_pDsMutex = new Mutex("DsMutex");
    return *g_pDsMutex;
}

int32_t DS_CreateProgressMap(int32_t, const char*, int64_t, int64_t)
{
    return -1;
}

void DS_MapDestroy(int32_t) {}

// Stand-in: the data-structure built-ins fill this with the real map table.
int32_t DS_CreateMapFromArgs(const std::vector<DSMapArg>&)
{
    return -1;
}
