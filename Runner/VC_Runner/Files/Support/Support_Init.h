#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The data-structure built-ins.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Data-structure built-ins ("DS..").
void DS_RegisterFunctions();
void DS_FreeAll();
// Switches ds_grid_set and ds_grid_get between their checking and unchecked
// handlers.
void DS_SetReleaseMode(bool checked);

class Mutex;

// "DsMutex": held while ds_maps are made and destroyed for asynchronous events.
Mutex& DS_GetMutex();
// The map of a receiving request's progress event: "id", "status" 1, "url",
// "contentLength" and "sizeDownloaded"; -1 until data structures exist.
int32_t DS_CreateProgressMap(int32_t id, const char* url, int64_t contentLength, int64_t downloaded);
// One entry of a new ds_map: a real, or a string when isString is set.
struct DSMapArg
{
    std::string key;
    bool isString = false;
    double number = 0.0;
    std::string text;
};
// Makes a ds_map holding the entries, in order; its index, or -1 until data
// structures exist.
int32_t DS_CreateMapFromArgs(const std::vector<DSMapArg>& entries);
// Destroys a ds_map (an id that names none is ignored).
void DS_MapDestroy(int32_t id);
