#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Error.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_JSON.h"

#include <json-c/json.h>

#include <string>

// Any bytes read as JSON text or as the ds text form of every kind must give a
// value or a clean refusal; what was built must convert back and free cleanly.
// The first byte chooses the reader (below 64 JSON; else bits 0-2: list, map,
// grid, queue, stack, priority; bit 3 the legacy layout), the rest is the text.
namespace
{
struct Silent final : tagIConsole
{
    void Output(const char*, ...) override {}
} g_silent;

void ReadJson(const std::string& text)
{
    if (json_object* json = JSON_ParseText(text.data(), text.size()))
    {
        RValue value;
        JSON_ToValue(&value, json);
        json_object* back = JSON_FromValue(&value);
        (void)json_object_to_json_string_ext(back, JSON_C_TO_STRING_PRETTY);
        json_object_put(back);
        json_object_put(json);
        RValue_FreeIfRefCounted(&value);
    }
    const int32_t map = JSON_DecodeToMap(text.c_str(), -1);
    std::string again;
    JSON_MapToString(map, again);
}

void ReadDs(uint8_t kind, const std::string& text)
{
    const bool legacy = kind & 8;
    switch (kind & 7)
    {
    case 0:
    {
        CDS_List list;
        DS_ListRead(&list, text.c_str(), legacy);
        (void)DS_ListWrite(&list);
        break;
    }
    case 1:
    {
        CDS_Map map;
        DS_MapRead(&map, text.c_str());
        (void)DS_MapWrite(&map);
        break;
    }
    case 2:
    {
        CDS_Grid grid(1, 1);
        DS_GridRead(&grid, text.c_str(), legacy);
        (void)DS_GridWrite(&grid);
        break;
    }
    case 3:
    {
        CDS_Queue queue;
        DS_QueueRead(&queue, text.c_str(), legacy);
        RValue v;
        while (queue.Dequeue(&v))
            RValue_FreeIfRefCounted(&v);
        (void)DS_QueueWrite(&queue);
        break;
    }
    case 4:
    {
        CDS_Stack stack;
        DS_StackRead(&stack, text.c_str(), legacy);
        (void)DS_StackWrite(&stack);
        break;
    }
    default:
    {
        CDS_Priority priority;
        DS_PriorityRead(&priority, text.c_str(), legacy);
        (void)DS_PriorityWrite(&priority);
        break;
    }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    g_pDebugConsole = g_pReleaseConsole = g_pStartupConsole = &g_silent;
    if (!g_pGlobal)
    {
        ObjectModel_CreateGlobal();
        Error_SetThrowBeforeBinding(true);
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try
    {
        if (data[0] < 64)
            ReadJson(text);
        else
            ReadDs(data[0], text);
    }
    catch (const ScriptErrorRaised&)
    {
        // A clear script error is a clean refusal.
    }
    DS_FreeAll();
    GC_CollectAll();
    return 0;
}
