#include "Files/Debug/Profiler.h"

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Code/Code.h"
#include "Files/Code/Function.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

Profiler g_Profiler;
uint8_t g_ProfilerActive = 0;

namespace
{
constexpr size_t kMarkerStackStart = 10;
constexpr size_t kNodeTableStart = 128;
constexpr size_t kFrameRecordStart = 32768;
constexpr int32_t kLineBytes = 1022;

const char* const kSectionNames[PROFILE_SECTION_COUNT] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision",
    "HandleStep", "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists",
    "HandleAlarm", "HandleMouse", "HandleOther", "ParticleSystem_UpdateAll",
    "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process",
    "RoomSpeedSync", "DoAStep", "RoundTrip", "ProfileCode",
    "TickDebugger", "Start_Frame", "End_Frame",
};

uint64_t Now()
{
    return uint64_t(Timing_GetTime());
}

void ResetTree(Profiler* p)
{
    p->markers.clear();
    p->nodes.clear();
    p->nodes.push_back(ProfilerNode{});
    p->currentNode = 0;
}

uint32_t FindOrAddNode(Profiler* p, uint32_t kind, uint32_t index)
{
    const uint32_t id = (index & 0x0FFFFFFFu) | kind << 28;
    if (p->currentNode >= p->nodes.size()) p->currentNode = 0;
    int32_t last = -1;
    for (int32_t n = p->nodes[p->currentNode].firstChild; n >= 0; n = p->nodes[size_t(n)].nextSibling)
    {
        if (p->nodes[size_t(n)].id == id) return uint32_t(n);
        last = n;
    }
    // The table doubles before it would become full, as a fixed array would.
    if (p->nodes.size() + 1 >= p->nodes.capacity()) p->nodes.reserve(p->nodes.capacity() * 2);
    ProfilerNode node;
    node.id = id;
    p->nodes.push_back(node);
    const int32_t added = int32_t(p->nodes.size() - 1);
    if (last < 0)
        p->nodes[p->currentNode].firstChild = added;
    else
        p->nodes[size_t(last)].nextSibling = added;
    return uint32_t(added);
}

void Line(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(FILE* f, const char* format, ...)
{
    char text[kLineBytes + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, f);
    std::fputc('\n', f);
}

void FillCodeNames(Profiler* p)
{
    if (p->codeNamesFilled) return;
    p->codeNamesFilled = true;
    const int32_t n = Code_Count();
    p->codeNames.assign(size_t(std::max(n, 0)), std::string());
    for (int32_t i = 0; i < n; ++i)
        if (CCode* code = Code_GetByIndex(i); code && code->m_name) p->codeNames[size_t(i)] = code->m_name;
}

template <typename T> int32_t Put(IBuffer* b, T value)
{
    return b->WriteBytes(&value, int32_t(sizeof value), 1);
}
} // namespace

void Profiler_Init(Profiler* p, const char* dumpPath, int32_t dumpInterval)
{
    const bool remote = p->remote;
    *p = Profiler{};
    p->remote = remote;
    p->initialised = true;
    p->dumpEnabled = dumpPath && *dumpPath;
    p->recordFrames = !p->dumpEnabled && g_Header.major < 2;
    p->dumpInterval = dumpInterval;
    p->markers.reserve(kMarkerStackStart);
    p->nodes.reserve(kNodeTableStart);
    g_ProfilerActive = 0;
    ResetTree(p);
    if (p->recordFrames) p->frameRecords.reserve(kFrameRecordStart);
    if (p->dumpEnabled)
    {
        p->enabled = true;
        const std::string given = dumpPath;
        if (given.find('/') != std::string::npos || given.find('\\') != std::string::npos)
            p->dumpPath = given;
        else
        {
            // A bare name lands in the save area, like any file the game writes.
            std::string mapped;
            if (LoadSave_MakeSavePath(dumpPath, mapped) == 0 && !mapped.empty() && mapped.size() < 1024)
                p->dumpPath = mapped;
        }
    }
}

void Profiler_Free(Profiler* p)
{
    if (!p->initialised) return;
    const bool remote = p->remote;
    *p = Profiler{};
    p->remote = remote;
    g_ProfilerActive = 0;
}

void Profiler_StartFrame(Profiler* p)
{
    uint64_t now = 0;
    if (p->initialised && p->enabled && !p->paused)
    {
        g_ProfilerActive = 1;
        p->inFrame = true;
        p->overhead = 0;
        p->markers.clear();
        p->currentNode = 0;
        now = Now();
        if (p->frameStart != 0) p->totalWallTime += now - p->frameStart;
    }
    else
        g_ProfilerActive = 0;
    p->frameStart = now;
}

void Profiler_Begin(Profiler* p, uint32_t kind, uint32_t index)
{
    const uint64_t t0 = Now();
    const uint32_t node = FindOrAddNode(p, kind, index);
    p->currentNode = node;
    p->markers.push_back(ProfilerMarker{kind, index, node, 0});
    const uint64_t t1 = Now();
    p->overhead += t1 - t0;
    p->markers.back().start = t1 - p->overhead;
}

void Profiler_End(Profiler* p)
{
    // An End without an open marker (a caller that lost its pair) changes nothing.
    if (p->markers.empty()) return;
    const uint64_t t = Now() - p->overhead;
    const ProfilerMarker m = p->markers.back();
    p->markers.pop_back();
    const uint32_t d = uint32_t(t - m.start);
    if (m.node < p->nodes.size())
    {
        ProfilerNode& node = p->nodes[m.node];
        node.calls += 1;
        node.time += d;
        node.frameTime += d;
    }
    p->currentNode = p->markers.empty() ? 0 : p->markers.back().node;
}

void Profiler_BeginFrameMarker(Profiler* p)
{
    p->stepStart = Now() - p->overhead;
    p->lastStepTime = 0;
    Profiler_Begin(p, PROFILE_ENGINE, PROFILE_DO_A_STEP);
}

void Profiler_EndFrameMarker(Profiler* p)
{
    Profiler_End(p);
    const uint64_t d = Now() - p->overhead - p->stepStart;
    p->totalStepTime += d;
    p->lastStepTime = d;
}

void Profiler_EndFrame(Profiler* p)
{
    p->inFrame = false;
    if (!g_ProfilerActive) return;
    // The frame is no longer profiled: a second end of it counts nothing.
    g_ProfilerActive = 0;
    p->frameCount += 1;
    const uint64_t now = Now();
    const uint64_t frameTime = now - p->frameStart - p->overhead;
    p->totalFrameTime += frameTime;
    if (p->recordFrames)
    {
        const size_t nodeCount = p->nodes.size();
        std::vector<uint32_t>& r = p->frameRecords;
        while (r.size() + 3 * (nodeCount + 1) > r.capacity())
            r.reserve(std::max<size_t>(r.capacity() * 2, kFrameRecordStart));
        r.push_back(uint32_t(frameTime));
        r.push_back(uint32_t(p->lastStepTime));
        r.push_back(uint32_t(nodeCount));
        if (nodeCount >= 2)
            for (ProfilerNode& node : p->nodes)
            {
                r.push_back((node.id >> 28) * 100000u + (node.id & 0x0FFFFFFFu));
                r.push_back(node.frameTime);
                node.frameTime = 0;
                r.push_back(uint32_t(node.nextSibling & 0xFFFF) << 16 | uint32_t(node.firstChild & 0xFFFF));
            }
    }
    if (p->dumpEnabled && p->dumpInterval > 0)
    {
        if (p->lastDumpTime == 0)
            p->lastDumpTime = now;
        else if (now - p->lastDumpTime > uint64_t(p->dumpInterval) * 1000000u)
        {
            Profiler_Dump(p);
            p->lastDumpTime = now;
        }
    }
}

void Profiler_SetRemote(Profiler* p, bool on)
{
    p->remote = on;
    // Dump mode keeps profiling whatever the debugger asks.
    if (!p->dumpEnabled) p->enabled = on;
    if (!on && !p->dumpEnabled) g_ProfilerActive = 0;
}

void Profiler_SetPaused(Profiler* p, bool paused)
{
    p->paused = paused;
    if (paused) g_ProfilerActive = 0;
}

std::string Profiler_MarkerName(Profiler* p, uint32_t id)
{
    const uint32_t kind = id >> 28;
    const uint32_t index = id & 0x0FFFFFFFu;
    switch (kind)
    {
    case PROFILE_BUILTIN:
        if (int64_t(index) < int64_t(g_BuiltinFunctionCount) && g_BuiltinFunctions)
            return Function_GetName(&g_BuiltinFunctions[index]);
        return "<?>";
    case PROFILE_CODE:
        FillCodeNames(p);
        if (index < p->codeNames.size() && !p->codeNames[index].empty()) return p->codeNames[index];
        return "<?>";
    case PROFILE_ENGINE:
        if (index < PROFILE_SECTION_COUNT) return std::string("[") + kSectionNames[index] + "]";
        return "<?>";
    default:
        return "<?>";
    }
}

void Profiler_Dump(Profiler* p)
{
    g_pDebugConsole->Output("Dumping profile data to %s\n", p->dumpPath.c_str());
    FILE* f = p->dumpPath.empty() ? nullptr : LoadSave_WFOpen(p->dumpPath.c_str(), "w");
    if (!f)
    {
        g_pDebugConsole->Output("...FAILED to open file\n");
        return;
    }
    FillCodeNames(p);
    // With no frame counted the averages print as 0 rather than as a division by zero.
    const uint32_t frames = p->frameCount;
    const float frameTotalMs = float(p->totalFrameTime / 1000);
    const float averageFrame = frames ? frameTotalMs / float(frames) : 0.0f;
    const float averageStep = frames ? float(p->totalStepTime / 1000) / float(frames) : 0.0f;

    struct Entry
    {
        uint32_t id;
        uint64_t calls;
        uint64_t time;
    };
    std::vector<Entry> entries;
    for (size_t i = 1; i < p->nodes.size(); ++i)
    {
        const ProfilerNode& n = p->nodes[i];
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == n.id; });
        if (it == entries.end())
            entries.push_back({n.id, n.calls, n.time});
        else
        {
            it->calls += n.calls;
            it->time += n.time;
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });

    Line(f, "%s (%s)\n", g_WAD.gameFile.c_str(), "Win32");
    Line(f, "%-30s %d", "Frame Count:", int32_t(frames));
    Line(f, "%-30s %d", "Frame total ms:", int32_t(frameTotalMs));
    Line(f, "%-30s %.2f", "Average frame time(ms):", double(averageFrame));
    Line(f, "%-30s %.2f", "Average step time(ms):", double(averageStep));
    Line(f, "%s", "");
    Line(f, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    for (const Entry& e : entries)
    {
        const float perFrame = frames ? float(double(e.time) / double(frames) * 0.001) : 0.0f;
        const float perCall = e.calls ? float(double(e.time) / double(e.calls) * 0.001) : 0.0f;
        const float callsPerFrame = frames ? float(double(e.calls) / double(frames)) : 0.0f;
        Line(f, "%-50s %-12.3f %-12.3f %.3f", Profiler_MarkerName(p, e.id).c_str(), double(perFrame),
             double(perCall), double(callsPerFrame));
    }
    std::fclose(f);
}

void Profiler_DumpIfEnabled(Profiler* p)
{
    if (p->initialised && p->dumpEnabled && !p->dumpPath.empty()) Profiler_Dump(p);
}

int32_t Profiler_WriteToBuffer(Profiler* p, IBuffer* b)
{
    if (p->inFrame || p->frameCount == 0) return Put<int32_t>(b, 0);
    Put<int32_t>(b, int32_t(p->frameCount));
    Put<float>(b, float(p->totalFrameTime) / 1000.0f);
    Put<float>(b, float(p->totalStepTime) / 1000.0f);
    Put<float>(b, float(p->totalWallTime) / 1000.0f);
    Put<int32_t>(b, int32_t(p->nodes.size()));
    if (p->nodes.size() >= 2)
        for (const ProfilerNode& n : p->nodes)
        {
            Put<uint32_t>(b, (n.id >> 28) * 100000u + (n.id & 0x0FFFFFFFu));
            Put<uint32_t>(b, uint32_t(n.calls));
            Put<uint32_t>(b, uint32_t(n.time));
            Put<int32_t>(b, n.firstChild);
            Put<int32_t>(b, n.nextSibling);
        }
    int32_t result;
    if (p->recordFrames)
    {
        Put<uint32_t>(b, 1);
        result = p->frameRecords.empty()
                     ? BUFFER_OK
                     : b->WriteBytes(p->frameRecords.data(), 4, int32_t(p->frameRecords.size()));
        p->frameRecords.clear();
    }
    else
        result = Put<uint32_t>(b, 0);
    p->frameCount = 0;
    p->totalFrameTime = p->totalStepTime = p->totalWallTime = 0;
    ResetTree(p);
    return result;
}
