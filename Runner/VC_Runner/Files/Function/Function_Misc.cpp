#include "Files/Function/Function_Misc.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/GameClock.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Code/VM.h"
#include "Files/Debug/Debug_Init.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Extension/Extension.h"
#include "Files/Font/Font.h"
#include "Files/Function/Families.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Function/Function_OS.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Struct.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/TimeSource.h"
#include "Files/Option/CommandLine.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Path/Path.h"
#include "Files/Physics/Physics_Init.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/Variable/Conversions.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

bool g_BreakOnError = false;

namespace
{
constexpr uint32_t kOverlayOpen = 1u << 30;
constexpr uint32_t kOverlayMain = 1u << 1;
constexpr uint32_t kOverlayLog = 1u << 2;

inline void SetInt64(RValue& result, int64_t v)
{
    RValue_FreeIfRefCounted(&result);
    result.v64 = v;
    result.flags = 0;
    result.kind = VALUE_INT64;
}

// Debug runs of new-generation games mirror output to the debugger link.
bool DebuggerLinked()
{
    return g_Header.major >= 2 && g_Header.debugOff == 0;
}

bool IsInstance(CInstance* self)
{
    auto* object = reinterpret_cast<KXObjectBase*>(self);
    return object && object->m_kind == OBJECT_KIND_CINSTANCE;
}

// ---------------------------------------------------------------------------
// Events and alarms.

BUILTIN(F_EventInherited) { Event_PerformInherited(self, other); }

BUILTIN(F_EventPerform)
{
    const int32_t type = Arg_GetInt32(args, 0);
    const int32_t number = Arg_GetInt32(args, 1);
    Event_PerformGuarded(self, other, type, number);
}

BUILTIN(F_EventUser)
{
    const int32_t n = Arg_GetInt32(args, 0);
    Event_PerformGuarded(self, other, 7, n + 10);
}

BUILTIN(F_EventPerformObject)
{
    const int32_t object = Arg_GetInt32(args, 0);
    const int32_t type = Arg_GetInt32(args, 1);
    const int32_t number = Arg_GetInt32(args, 2);
    PerformEvent(reinterpret_cast<KXObjectBase*>(self), reinterpret_cast<KXObjectBase*>(other), object, type, number);
}

// The map is queued as the request list's own events are: a finished entry,
// with an id from the counter every entry takes one from.
BUILTIN(F_EventPerformAsync)
{
    Async_CreateEvent(Arg_GetInt32(args, 1), Arg_GetInt32(args, 0));
}

BUILTIN(F_AlarmGet)
{
    Arg_RequireInstance(self);
    if (!IsInstance(self)) return;
    const int32_t n = Arg_GetInt32(args, 0);
    SetReal(result, self->GetAlarm(static_cast<uint32_t>(n)));
}

BUILTIN(F_AlarmSet)
{
    Arg_RequireInstance(self);
    if (!IsInstance(self)) return;
    const int32_t n = Arg_GetInt32(args, 0);
    const int32_t steps = Arg_GetInt32(args, 1);
    self->SetAlarm(static_cast<uint32_t>(n), steps);
}

// ---------------------------------------------------------------------------
// Game speed.

BUILTIN(F_GameGetSpeed)
{
    if (!(g_GameClock.GetTargetFPS() > 0.0))
    {
        SetReal(result, 0.0);
        return;
    }
    const double fps = g_GameClock.GetFPS();
    SetReal(result, Arg_GetInt32(args, 0) == 0 ? fps : 1000000.0 / fps);
}

BUILTIN(F_GameSetSpeed)
{
    const double value = Arg_GetReal(args, 0);
    const int32_t kind = Arg_GetInt32(args, 1);
    if (value < 0.0)
    {
        Error_Raise("game_set_speed() - game time can't run backwards");
        return;
    }
    if (value == 0.0)
        g_GameClock.SetFPS(0.0);
    else if (kind == 0)
        g_GameClock.SetFPS(value);
    else if (kind == 1)
        g_GameClock.SetFPS(1000000.0 / value);
}

// ---------------------------------------------------------------------------
// Collector.

BUILTIN(F_GCCollect)
{
    g_GC.collectRequest = true;
    g_GC.nextGeneration = 3;
}

BUILTIN(F_GCEnable) { g_GC.scriptEnable = Arg_GetBool(args, 0); }

BUILTIN(F_GCIsEnabled) { SetReal(result, g_GC.scriptEnable ? 1.0 : 0.0); }

BUILTIN(F_GCTargetFrameTime)
{
    const int64_t us = Arg_GetInt64(args, 0);
    g_GC.targetFrameTime = us < 0 ? 0 : us;
}

BUILTIN(F_GCGetTargetFrameTime) { SetInt64(result, g_GC.targetFrameTime); }

// A new struct in the result, kept by the owner stack while it is filled.
KXObjectBase* NewStruct(RValue& result)
{
    RValue made;
    made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    made.flags = 0;
    made.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&made);
    RValue_FreeIfRefCounted(&result);
    result = made;
    return made.pObj;
}

BUILTIN(F_GCGetStats)
{
    KXObjectBase* stats = NewStruct(result);
    GCOwnerScope owner(stats);
    const int32_t g = g_GC.lastGenerationCollected;
    const bool valid = g_GC.statsValid && g >= 0 && g < GC_GENERATIONS;
    stats->SetMemberReal("objects_touched", valid ? g_GCGenerations[g].m_marked : 0, 0);
    stats->SetMemberReal("objects_collected", valid ? g_GCGenerations[g].m_collected : 0, 0);
    stats->SetMemberReal("traversal_time", valid ? static_cast<double>(g_GCGenerations[g].m_traversalTime) : 0.0, 0);
    stats->SetMemberReal("collection_time", GC_GetCollectionTime(), 0);
    stats->SetMemberReal("gc_frame", g_GC.frame, 0);
    stats->SetMemberReal("generation_collected", g, 0);
    stats->SetMemberReal("num_generations", GC_GENERATIONS, 0);
    int32_t counts[GC_GENERATIONS] = {};
    for (int32_t s = 0; s < g_GCObjectTable.capacity; ++s)
    {
        const KXObjectBase* o = g_GCObjectTable.objects[s];
        if (o && o->m_generation >= 0 && o->m_generation < GC_GENERATIONS) ++counts[o->m_generation];
    }
    RValue array;
    RValue_SetArray(&array, Array_Create());
    for (int32_t i = GC_GENERATIONS - 1; i >= 0; --i)
    {
        RValue n(static_cast<double>(counts[i]));
        Array_SetElement(&array, &n, nullptr, i);
    }
    stats->SetMemberRValue("num_objects_in_generation", &array, 0);
    RValue_FreeIfRefCounted(&array);
}

// ---------------------------------------------------------------------------
// Debug output.

void PrintLong(const char* text, size_t length)
{
    if (length <= 1024)
    {
        g_pReleaseConsole->Output("%s\n", text);
        return;
    }
    constexpr size_t kPiece = 1023;
    const size_t pieces = (length - 1) / kPiece;
    for (size_t i = 0; i < pieces; ++i)
        g_pReleaseConsole->Output("%.*s", static_cast<int>(kPiece), text + i * kPiece);
    g_pReleaseConsole->Output("%s\n", text + pieces * kPiece);
}

void ShowText(const char* text)
{
    if (!text) text = "";
    PrintLong(text, strlen(text));
    if (DebuggerLinked()) Debug_QueueMessage(1, text);
}

BUILTIN(F_ShowDebugMessage)
{
    if (argc >= 2 && args[0].kind == VALUE_STRING)
    {
        std::vector<const char*> texts;
        texts.reserve(static_cast<size_t>(argc - 1));
        for (int i = 1; i < argc; ++i)
            texts.push_back(Arg_GetString(args, i));
        const std::string text =
            String_FormatPlaceholders(Arg_GetString(args, 0), texts.data(), static_cast<int32_t>(texts.size()));
        ShowText(text.c_str());
        return;
    }
    if (argc >= 1) Misc_ShowDebugText(&args[0]);
}

BUILTIN(F_ShowDebugMessageExt)
{
    if (argc < 1 || args[0].Kind() != VALUE_STRING)
    {
        Error_Raise("string_build_ext :: argument 0 is not a string");
        return;
    }
    if (argc < 2 || args[1].Kind() != VALUE_ARRAY)
    {
        Error_Raise("string_build_ext :: argument 1 is not an array");
        return;
    }
    RValueArray* array = args[1].pArray;
    const int32_t count = RValueArray_Length(array);
    std::vector<std::string> items;
    items.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        items.emplace_back(Arg_GetString(RValueArray_Item(array, i), 0));
    std::vector<const char*> texts;
    texts.reserve(items.size());
    for (const std::string& item : items)
        texts.push_back(item.c_str());
    const std::string text = String_FormatPlaceholders(Arg_GetString(args, 0), texts.data(), count);
    ShowText(text.c_str());
}

BUILTIN(F_ShowDebugOverlay)
{
    BUILTIN_ARGS_AT_LEAST(1);
    if (!Arg_GetBool(args, 0))
    {
        g_DebugOverlayVisible &= ~kOverlayOpen;
        return;
    }
    g_DebugOverlayVisible |= kOverlayOpen | kOverlayMain;
    g_DebugOverlayCollapsed |= kOverlayOpen | kOverlayMain;
    if (argc >= 2 && args[1].Kind() != VALUE_UNDEFINED)
    {
        if (Arg_GetBool(args, 1))
            g_DebugOverlayCollapsed |= kOverlayOpen | kOverlayMain;
        else
            g_DebugOverlayCollapsed &= ~kOverlayMain;
    }
    // A value that is no number keeps the setting: the overlay cannot be
    // laid out at a scale of NaN.
    if (argc >= 3 && args[2].Kind() != VALUE_UNDEFINED)
        if (const float scale = Arg_GetFloat(args, 2); !std::isnan(scale))
            g_DebugOverlayScale = std::clamp(scale, 0.5f, 4.0f);
    if (argc >= 4 && args[3].Kind() != VALUE_UNDEFINED)
        if (const float alpha = Arg_GetFloat(args, 3); !std::isnan(alpha))
            g_DebugOverlayAlpha = std::clamp(alpha, 0.0f, 1.0f);
}

BUILTIN(F_IsDebugOverlayOpen)
{
    RValue_FreeIfRefCounted(&result);
    result.val = (g_DebugOverlayVisible & kOverlayOpen) ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

BUILTIN(F_ShowDebugLog)
{
    if (Arg_GetBool(args, 0))
        g_DebugOverlayVisible |= kOverlayOpen | kOverlayLog;
    else
        g_DebugOverlayVisible &= 0xBFFFFFFBu;
}

// ---------------------------------------------------------------------------
// debug_event.

struct DumpTarget
{
    KXObjectBase* object;
};

void DumpMember(void* context, const char* name, int64_t value)
{
    static_cast<DumpTarget*>(context)->object->SetMemberInt64(name, value, 0);
}

// The process's private bytes; -1 when they cannot be read.
int64_t PrivateBytes()
{
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    int64_t kib = -1;
    while (fgets(line, sizeof line, f))
    {
        long long v;
        if (sscanf(line, "RssAnon: %lld kB", &v) == 1)
        {
            kib = v;
            break;
        }
    }
    fclose(f);
    return kib < 0 ? -1 : kib * 1024;
}

// Lists the current room's active instances with their objects' names.
void DumpInstances()
{
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    int32_t n = 0;
    for (CInstance* inst = room->m_active.head; inst; inst = inst->m_pNext, ++n)
    {
        if (inst->m_pObject && inst->m_pObject->m_name)
            g_pDebugConsole->Output("Instance %d of type %s\n", n, inst->m_pObject->m_name);
        else
            g_pDebugConsole->Output("Instance %d of unknown type \n", n);
    }
}

// What an owner of numbered resources reports: live entries, the highest
// index in use (-1 for none) and the table's allocated size.
struct ResourceCount
{
    int32_t count = 0;
    int32_t maxIndex = -1;
    int32_t allocated = 0;
};

// Each owner's counting routine, by the struct member it fills.
ResourceCount OwnerCount(const char* member)
{
    using TableCounter = int32_t (*)(int32_t*, int32_t*);
    static const struct
    {
        const char* member;
        TableCounter count;
    } kTables[] = {
        {"list", DS_CountLists},
        {"map", DS_CountMaps},
        {"queue", DS_CountQueues},
        {"grid", DS_CountGrids},
        {"priority", DS_CountPriorities},
        {"stack", DS_CountStacks},
        {"mpGrid", MotionGrid_CountLive},
        {"buffer", Buffer_CountUsed},
        {"audioEmitter", AudioInterface_CountEmitters},
    };
    ResourceCount c;
    for (const auto& t : kTables)
        if (std::strcmp(member, t.member) == 0)
        {
            c.count = t.count(&c.maxIndex, &c.allocated);
            return c;
        }
    if (std::strcmp(member, "partSystem") == 0)
    {
        c.maxIndex = Particle_FindLastSystem(&c.count);
        c.allocated = ParticleSystem_Count();
    }
    else if (std::strcmp(member, "partType") == 0)
    {
        c.maxIndex = Particle_FindLastType(&c.count);
        c.allocated = ParticleType_Count();
    }
    else if (std::strcmp(member, "partEmitterCount") == 0)
        c.count = g_ParticleEmitterCount;
    else if (std::strcmp(member, "surfaceCount") == 0)
        c.count = Surface_GetCount();
    else if (std::strcmp(member, "timeSourceCount") == 0)
        c.count = TimeSource_CountLive();
    else if (std::strcmp(member, "spriteCount") == 0)
        c.count = Sprite_Count();
    else if (std::strcmp(member, "pathCount") == 0)
        c.count = Path_CountLive();
    else if (std::strcmp(member, "fontCount") == 0)
        for (int32_t i = 0; i < Font_Count(); ++i)
            c.count += Font_Exists(i) ? 1 : 0;
    else if (std::strcmp(member, "timelineCount") == 0)
        c.count = TimeLine_CountUsed();
    return c;
}

int32_t RoomsInTable()
{
    int32_t n = 0;
    for (int32_t i = 0; i < Room_Count(); ++i)
        n += Room_Exists(i) ? 1 : 0;
    return n;
}

// debug_event("ResourceCounts"): the counts into the struct, and the block
// on the debug console unless quiet.
void ResourceCounts(KXObjectBase* out, bool quiet)
{
    struct Kind
    {
        const char* member;  // prefix of the three members, or the one member
        const char* label;   // the printed line
        bool triple;
    };
    static const Kind kKinds[] = {
        {"list", "DS Lists: %d\n", true},
        {"map", "DS Maps: %d\n", true},
        {"queue", "DS Queues: %d\n", true},
        {"grid", "DS Grids: %d\n", true},
        {"priority", "DS Priority: %d\n", true},
        {"stack", "DS Stacks: %d\n", true},
        {"mpGrid", "MP Grids: %d\n", true},
        {"buffer", "Buffers: %d\n", true},
        {"surfaceCount", "Surfaces: %d\n", false},
        {"audioEmitter", "Audio Emitters: %d\n", true},
        {"partSystem", "Particle Systems: %d\n", true},
        {"partEmitterCount", "Particle Emitters: %d\n", false},
        {"partType", "Particle Types: %d\n", true},
        {"timeSourceCount", "Time Sources: %d\n", false},
        {"spriteCount", "Sprites: %d\n", false},
        {"pathCount", "Paths: %d\n", false},
        {"fontCount", "Fonts: %d\n", false},
        {"roomCount", "Rooms: %d\n", false},
        {"timelineCount", "Timelines: %d\n", false},
    };
    std::vector<int32_t> printed;
    for (const Kind& k : kKinds)
    {
        ResourceCount c = OwnerCount(k.member);
        if (std::strcmp(k.member, "roomCount") == 0) c.count = RoomsInTable();
        if (k.triple)
        {
            const std::string m = k.member;
            out->SetMemberReal((m + "Count").c_str(), c.count, 0);
            out->SetMemberReal((m + "MaxIndex").c_str(), c.maxIndex, 0);
            out->SetMemberReal((m + "ArrayAllocatedSize").c_str(), c.allocated, 0);
        }
        else
            out->SetMemberReal(k.member, c.count, 0);
        printed.push_back(c.count);
    }
    CRoom* room = Room_GetCurrent();
    if (room) out->SetMemberReal("instanceCount", room->m_active.count, 0);
    if (quiet) return;
    g_pDebugConsole->Output("Resource Counts\n");
    for (size_t i = 0; i < std::size(kKinds); ++i)
        g_pDebugConsole->Output(kKinds[i].label, printed[i]);
    if (room) g_pDebugConsole->Output("Instances: %d\n", room->m_active.count);
}

// Words compare over their first n characters only, so a word matches when
// it begins with them.
bool Matches(const char* word, const char* known, size_t n)
{
    return strncmp(word, known, n) == 0;
}

BUILTIN(F_DebugEvent)
{
    KXObjectBase* out = NewStruct(result);
    GCOwnerScope owner(out);
    const std::string word = argc >= 1 ? Arg_GetString(args, 0) : "";
    const char* w = word.c_str();
    const bool quiet = argc == 2 && Arg_GetBool(args, 1);
    MemoryManager::LogEvent("%s", w);
    if (Matches(w, "DumpMemory", 6))
    {
        DumpTarget target{out};
        MemoryManager::DumpMemory(DumpMember, &target, quiet);
    }
    else if (Matches(w, "CrashNow", 8))
    {
        // Hands over to the crash handling as an unhandled fault would.
        abort();
    }
    else if (Matches(w, "gg_callback", 11) || Matches(w, "glDebug", 7))
    {
    }
    else if (Matches(w, "VMTraceOn", 9))
        g_RunnerOptions.vmTrace = true;
    else if (Matches(w, "VMTraceOff", 10))
        g_RunnerOptions.vmTrace = false;
    else if (Matches(w, "VMBadRefsIgnore", 15))
        g_VMBadRefsIgnore = true;
    else if (Matches(w, "VMBadRefsCrash", 14))
        g_VMBadRefsIgnore = false;
    else if (Matches(w, "MultithreadGCOn", 15))
        g_GC.requestedMultithreaded = true;
    else if (Matches(w, "MultithreadGCOff", 15))
        g_GC.requestedMultithreaded = false;
    else if (Matches(w, "OutputDebugOn", 13))
        Console_SetOutputDebugString(true);
    else if (Matches(w, "OutputDebugOff", 14))
        Console_SetOutputDebugString(false);
    else if (Matches(w, "BreakOnError", 12))
        g_BreakOnError = true;
    else if (Matches(w, "ResourceCounts", 14))
        ResourceCounts(out, quiet);
    else if (Matches(w, "DumpInstances", 10))
        DumpInstances();
    else if (Matches(w, "GetUsedMem", 10))
    {
        const int64_t used = PrivateBytes();
        if (used < 0)
            out->SetMemberReal("usedMem", -1.0, 0);
        else
            out->SetMemberInt64("usedMem", used, 0);
    }
    if (DebuggerLinked()) Debug_QueueMessage(1, w);
}
} // namespace

void Misc_ShowDebugText(const RValue* value)
{
    if (value->Kind() == VALUE_STRING && value->pString && value->pString->m_thing)
    {
        ShowText(value->pString->m_thing);
        return;
    }
    ValueText text;
    text.Append(value);
    ShowText(text.Text());
}

const BuiltinFunctionEntry kEventBuiltins[] = {
    {"event_inherited", F_EventInherited, 0},
    {"event_perform", F_EventPerform, 2},
    {"event_perform_async", F_EventPerformAsync, 2},
    {"event_user", F_EventUser, 1},
    {"event_perform_object", F_EventPerformObject, 3},
    {"alarm_set", F_AlarmSet, 2},
    {"alarm_get", F_AlarmGet, 1},
    {"game_set_speed", F_GameSetSpeed, 2},
    {"game_get_speed", F_GameGetSpeed, 2},
    {"debug_event", F_DebugEvent, -1},
    {"show_debug_message", F_ShowDebugMessage, -1},
    {"show_debug_message_ext", F_ShowDebugMessageExt, 2},
    {"show_debug_overlay", F_ShowDebugOverlay, -1},
    {"is_debug_overlay_open", F_IsDebugOverlayOpen, 0},
    {"show_debug_log", F_ShowDebugLog, 1},
    {"debug_get_callstack", F_DebugGetCallstack, 0},
};

void Misc_RegisterEventBuiltins()
{
    Function_AddTable(kEventBuiltins);
}

const BuiltinFunctionEntry kCollectorBuiltins[] = {
    {"gc_collect", F_GCCollect, 0},
    {"gc_enable", F_GCEnable, 1},
    {"gc_is_enabled", F_GCIsEnabled, 0},
    {"gc_get_stats", F_GCGetStats, 0},
    {"gc_target_frame_time", F_GCTargetFrameTime, 1},
    {"gc_get_target_frame_time", F_GCGetTargetFrameTime, 1},
};

void Misc_RegisterCollectorBuiltins()
{
    Function_AddTable(kCollectorBuiltins);
}

void Misc_RegisterBuiltins()
{
    // Dates, variables and structs, then events, alarms, speed, debug output
    // and the collector, extensions, the clipboard and GIF capture.
    Date_RegisterBuiltins();
    Struct_RegisterBuiltins();
    Misc_RegisterEventBuiltins();
    if (g_Header.major >= 2) Misc_RegisterCollectorBuiltins();
    Extension_RegisterBuiltins();
    if (!g_RunnerOptions.steam) Extension_RegisterExternalBuiltins();
    Clipboard_RegisterBuiltins();
    if (g_Header.major >= 2) Gif_RegisterBuiltins();
}
