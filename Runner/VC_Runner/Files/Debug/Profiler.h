#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The frame profiler: instrumented places open and close timing markers,
// which nest into a call tree of nodes (one per distinct marker under a
// distinct parent) with call counts and accumulated microseconds. The time
// spent inside the marker calls themselves is kept as the frame's overhead and
// taken off every later timestamp of the frame. Main thread only.

enum ProfilerKind : uint32_t
{
    PROFILE_BUILTIN = 0, // index: built-in function index
    PROFILE_CODE = 1,    // index: code-block index
    PROFILE_ENGINE = 6,  // index: ProfilerSection
};

enum ProfilerSection : uint32_t
{
    PROFILE_HANDLE_COLLISION = 0,
    PROFILE_COLLISION_INSTANCE = 1,
    PROFILE_COMPUTE_BBOX = 2,
    PROFILE_PRECISE_COLLISION = 3,
    PROFILE_HANDLE_STEP = 4,
    PROFILE_INSTANCE_MOVEMENT = 5,
    PROFILE_PHYSICS_UPDATE = 6,
    PROFILE_UPDATE_ACTIVE_LISTS = 7,
    PROFILE_HANDLE_ALARM = 8,
    PROFILE_HANDLE_MOUSE = 9,
    PROFILE_HANDLE_OTHER = 10,
    PROFILE_PARTICLES = 11,
    PROFILE_DRAW_ROOM = 12,
    PROFILE_DRAW_THE_ROOM = 13,
    PROFILE_GRAPHICS_FLUSH = 14,
    PROFILE_SPRITE_DRAW = 15,
    PROFILE_SPRITE_DRAW_SIMPLE = 16,
    PROFILE_SOUND_TICK = 17,
    PROFILE_PROCESS_MESSAGES = 18,
    PROFILE_MAINLOOP = 19,
    PROFILE_ROOM_SPEED_SYNC = 20,
    PROFILE_DO_A_STEP = 21,
    PROFILE_ROUND_TRIP = 22,
    PROFILE_PROFILE_CODE = 23,
    PROFILE_TICK_DEBUGGER = 24,
    PROFILE_START_FRAME = 25,
    PROFILE_END_FRAME = 26,
    PROFILE_SECTION_COUNT = 27,
};

struct ProfilerNode
{
    uint32_t id = 0; // kind << 28 | index & 0x0FFFFFFF
    uint64_t calls = 0;
    uint64_t time = 0;
    int32_t firstChild = -1;
    int32_t nextSibling = -1;
    uint32_t frameTime = 0;
};

struct ProfilerMarker
{
    uint32_t kind;
    uint32_t index;
    uint32_t node;
    uint64_t start;
};

struct Profiler
{
    uint64_t overhead = 0;
    std::vector<ProfilerMarker> markers;
    std::vector<ProfilerNode> nodes;
    bool initialised = false;
    bool enabled = false;
    bool paused = false;
    bool inFrame = false;
    bool recordFrames = false;
    bool dumpEnabled = false;
    std::string dumpPath;
    uint64_t lastDumpTime = 0;
    std::vector<std::string> codeNames;
    bool codeNamesFilled = false;
    int32_t dumpInterval = 0;
    uint32_t frameCount = 0;
    uint64_t frameStart = 0;
    uint64_t totalFrameTime = 0;
    uint64_t totalWallTime = 0;
    uint64_t stepStart = 0;
    uint64_t totalStepTime = 0;
    uint64_t lastStepTime = 0;
    uint32_t currentNode = 0;
    std::vector<uint32_t> frameRecords;
    // The debugger asked for profiling (Profiler_SetRemote).
    bool remote = false;
};

extern Profiler g_Profiler;
// 1 while the current frame is profiled: every marker site tests it first.
extern uint8_t g_ProfilerActive;

// dumpPath null or empty: no dump file.
void Profiler_Init(Profiler* p, const char* dumpPath, int32_t dumpInterval);
void Profiler_Free(Profiler* p);
void Profiler_StartFrame(Profiler* p);
void Profiler_Begin(Profiler* p, uint32_t kind, uint32_t index);
void Profiler_End(Profiler* p);
void Profiler_BeginFrameMarker(Profiler* p);
void Profiler_EndFrameMarker(Profiler* p);
void Profiler_EndFrame(Profiler* p);
void Profiler_SetRemote(Profiler* p, bool on);
void Profiler_SetPaused(Profiler* p, bool paused);
void Profiler_Dump(Profiler* p);
void Profiler_DumpIfEnabled(Profiler* p);
class IBuffer;
// Hands the collected data to the debugger and resets the tree; returns the
// last write's result.
int32_t Profiler_WriteToBuffer(Profiler* p, IBuffer* buffer);
// The marker's name in the dump.
std::string Profiler_MarkerName(Profiler* p, uint32_t id);

// A marker for a scope; does nothing while the frame is not profiled.
class ProfileScope
{
public:
    ProfileScope(uint32_t kind, uint32_t index) : m_on(g_ProfilerActive != 0)
    {
        if (m_on) Profiler_Begin(&g_Profiler, kind, index);
    }
    ~ProfileScope()
    {
        if (m_on && g_ProfilerActive) Profiler_End(&g_Profiler);
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    bool m_on;
};
