/*
 * Runs queued HTTP requests through the asynchronous event dispatch and checks what becomes of the
 * map each completion makes. The completion runs inside the dispatch and records in g_Seen what it
 * saw, since the map is destroyed and async_load is back at -1 once the dispatch returns.
 */
#include "DSTestSupport.h"

#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/Run_Event.h"

using namespace ds;

namespace
{
std::string g_Seen;

// A completion as the asynchronous loaders write them: it fills a map and
// hands its index over as async_load.
int32_t MakeMap(HTTP_REQ_CONTEXT* entry, void*, int32_t* asyncMap)
{
    *asyncMap = DS_CreateMapFromArgs(2, "id", double(entry->id), static_cast<const char*>(nullptr), "status", 0.0,
                                     static_cast<const char*>(nullptr));
    RValue ref;
    RValue_SetRef(&ref, *asyncMap, REFTYPE_DS_MAP);
    // The text is whether async_load already names this map, then the map's size: 1:2 means yes,
    // with the two entries id and status.
    g_Seen = std::to_string(g_AsyncLoad == *asyncMap) + ":" + std::to_string(g_DSMaps.Get(*asyncMap)->Size());
    return 72;
}

class DsAsyncLoad : public DsFixture
{
};
} // namespace

TEST_F(DsAsyncLoad, EachAsynchronousResultGetsAMapThatGoesAfterItsEvent)
{
    auto* done = new HTTP_REQ_CONTEXT;
    done->status = HTTP_STATUS_DONE;
    done->id = 12;
    done->completion = &MakeMap;
    HTTP_AddRequest(done);
    auto* receiving = new HTTP_REQ_CONTEXT;
    receiving->status = HTTP_STATUS_RECEIVING;
    receiving->completion = &MakeMap;
    receiving->contentLength = 100;
    receiving->downloaded = 40;
    HTTP_AddRequest(receiving);

    Event_DispatchAsyncHttp();
    EXPECT_EQ(g_Seen, "1:2");
    EXPECT_EQ(g_AsyncLoad, -1);
    EXPECT_EQ(DS_CountMaps(nullptr, nullptr), 1) << "the event's maps are destroyed after it; the receiving "
                                                      "entry keeps its own";

    // The progress map's keys.
    const int32_t progress = DS_CreateProgressMap(3, "http://x", 100, 40);
    RValue ref;
    RValue_SetRef(&ref, progress, REFTYPE_DS_MAP);
    for (auto [key, value] : std::vector<std::pair<const char*, const char*>>{
             {"id", "3"}, {"status", "1"}, {"url", "'http://x'"}, {"contentLength", "100"}, {"sizeDownloaded", "40"}})
        EXPECT_EQ(S("ds_map_find_value", {ref, Str(key)}), value) << key;

    // The second dispatch completes the remaining entry. The test deletes neither request itself,
    // and the list has to end up empty.
    receiving->status = HTTP_STATUS_DONE;
    Event_DispatchAsyncHttp();
    EXPECT_EQ(g_pHttpRequests, nullptr);
}
