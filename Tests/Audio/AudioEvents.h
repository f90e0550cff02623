#pragma once
#include <functional>
#include <string>
#include <vector>

#include "Files/Base/RValue.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"
#include "Platform/Mutex.h"

// One asynchronous event as a script would see it in async_load: the event
// number, the keys of its map, and the bytes of the buffer named by
// "buffer_id" while the event ran (event 73 frees its buffer afterwards).
struct AudioAsyncEvent
{
    int32_t eventNumber = 0;
    std::vector<DSMapArg> entries;
    std::vector<uint8_t> buffer;
    int32_t map = -1;
};

// Takes every finished entry off the asynchronous request list and runs it
// as the asynchronous phase does, without instances: completion, the map
// read, then the map destroyed and the entry's clean-up.
// The done audio events, as the asynchronous phase runs them: handler (the
// game's event code) sees each before its map and buffer go.
inline std::vector<AudioAsyncEvent> TakeAudioEvents(const std::function<void(const AudioAsyncEvent&)>& handler = {})
{
    std::vector<HTTP_REQ_CONTEXT*> done;
    {
        MutexLock lock(HTTP_GetMutex());
        for (HTTP_REQ_CONTEXT** link = &g_pHttpRequests; *link;)
        {
            HTTP_REQ_CONTEXT* entry = *link;
            if (entry->status != HTTP_STATUS_DONE)
            {
                link = &entry->next;
                continue;
            }
            done.push_back(HTTP_UnlinkRequest(link));
        }
    }
    std::vector<AudioAsyncEvent> out;
    for (HTTP_REQ_CONTEXT* entry : done)
    {
        AudioAsyncEvent e;
        e.eventNumber = entry->completion ? entry->completion(entry, entry->userData, &e.map) : 0;
        if (CDS_Map* map = DS_GetMap(e.map))
            for (CDS_Map::Entry* m = map->First(); m; m = map->Next(m))
            {
                DSMapArg a;
                a.key = ValueText().Append(&m->key).Text();
                a.isString = m->value.Kind() == VALUE_STRING;
                if (a.isString)
                    a.text = ValueText().Append(&m->value).Text();
                else
                    a.number = RValue_ToReal(&m->value);
                if (a.key == "buffer_id" && e.eventNumber == 73)
                    if (IBuffer* b = Buffer_Get(static_cast<int32_t>(a.number)))
                        e.buffer.assign(b->Data(), b->Data() + b->UsedSize());
                e.entries.push_back(a);
            }
        if (handler) handler(e);
        if (e.map >= 0) DS_MapDestroy(e.map);
        if (entry->cleanup) entry->cleanup(entry);
        delete entry;
        out.push_back(std::move(e));
    }
    return out;
}

inline const DSMapArg* Key(const AudioAsyncEvent& e, const char* key)
{
    for (const DSMapArg& a : e.entries)
        if (a.key == key) return &a;
    return nullptr;
}
