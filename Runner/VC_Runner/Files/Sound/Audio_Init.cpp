#include "Files/Sound/Audio_Init.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/Error.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/IO/DataReader.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/CommandLine.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sound/Audio_Data.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_ScriptBus.h"
#include "Files/Sound/Audio_Stream.h"
#include "Files/Support/Support_Data_Structures.h"

namespace
{
bool On()
{
    return g_RunnerOptions.audio;
}

// audio_group_load requests whose file was read, newest first.
struct AudioGroupLoadRequest
{
    AudioGroupLoadRequest* next = nullptr;
    std::string fileName;
    int32_t state = 0;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    int32_t group = 0;
};
AudioGroupLoadRequest* g_Requests = nullptr;

// An audio event on the asynchronous request list: its map is made when it
// is queued; a recording's buffer travels with it and goes with the map.
struct AudioEventRequest
{
    int32_t eventNumber = 0;
    int32_t map = -1;
    int32_t buffer = -1;
    uint64_t bufferStamp = 0; // the buffer goes only while its slot still holds it
};

int32_t CompleteEvent(HTTP_REQ_CONTEXT*, void* userData, int32_t* asyncMap)
{
    auto* e = static_cast<AudioEventRequest*>(userData);
    *asyncMap = e->map;
    e->map = -1;
    return e->eventNumber;
}

void CleanupEvent(HTTP_REQ_CONTEXT* entry)
{
    auto* e = static_cast<AudioEventRequest*>(entry->userData);
    // The event's code may have deleted the buffer, and a new buffer (or a
    // buffer table emptied since) may hold its index now.
    if (e->buffer >= 0) Buffer_FreeIfStamp(e->buffer, e->bufferStamp);
    delete e;
}

void Queue(int32_t eventNumber, const std::vector<DSMapArg>& entries, int32_t buffer = -1)
{
    auto* e = new AudioEventRequest();
    e->eventNumber = eventNumber;
    e->map = DS_CreateMapFromArgs(entries);
    e->buffer = buffer;
    e->bufferStamp = Buffer_Stamp(buffer);
    auto* entry = new HTTP_REQ_CONTEXT();
    entry->status = HTTP_STATUS_DONE;
    entry->completion = CompleteEvent;
    entry->cleanup = CleanupEvent;
    entry->userData = e;
    entry->id = HTTP_NextRequestId();
    HTTP_AddRequest(entry);
}

DSMapArg Num(const char* key, double v)
{
    DSMapArg a;
    a.key = key;
    a.number = v;
    return a;
}

DSMapArg Text(const char* key, const char* v)
{
    DSMapArg a;
    a.key = key;
    a.isString = true;
    a.text = v;
    return a;
}

void DrainFinished()
{
    std::vector<VoiceEndRecord> records(static_cast<size_t>(Audio_GetFinishedCount()));
    if (records.empty()) return;
    Audio_TakeFinished(records.data());
    for (const VoiceEndRecord& r : records)
        Queue(80, {Num("sound_id", r.instanceId), Num("asset_id", r.soundId), Num("was_stopped", r.wasStopped & 0xFF)});
}

void HandOverGroupFiles()
{
    for (AudioGroupLoadRequest** link = &g_Requests; *link;)
    {
        AudioGroupLoadRequest* r = *link;
        // A group still unloading keeps its old file until none of its sounds
        // plays; the new file waits for that, so the load asked for happens.
        if (r->state != 2 || Audio_GroupIsUnloading(r->group))
        {
            link = &r->next;
            continue;
        }
        DataReader file(r->data, r->size);
        const uint32_t tag = file.U32(8);
        const uint32_t size = file.U32(12);
        if (!file.ok() || size == 0 || std::memcmp(r->data + 8, "AUDO", 4) != 0)
        {
            g_pDebugConsole->Output("Format error loading %s, id=%08x, size=%08x\n", r->fileName.c_str(), tag,
                                    size);
            delete[] r->data;
        }
        else if (!Audio_GroupCanStartLoad(r->group))
            delete[] r->data; // never bound: the group's sounds must not point into it
        else
        {
            // The entry table starts at byte 16; offsets count from the file's start.
            Audio_BindAUDO(r->data + 16, r->size - 16, r->data, r->size, r->group);
            if (!Audio_GroupStartLoad(r->group, r->data)) delete[] r->data;
        }
        *link = r->next;
        delete r;
    }
}

void DrainRecordings()
{
    const int32_t slots = Audio_RecorderSlotCount();
    for (int32_t i = 0; i < slots; ++i)
    {
        const int32_t n = Audio_RecorderAvailable(i);
        if (n <= 0) continue;
        const int32_t index = Buffer_Create(n, BUFFER_FAST, 0);
        IBuffer* buffer = Buffer_Get(index);
        if (!buffer) continue;
        Audio_RecorderRead(i, buffer->Data(), std::min(n, buffer->Size()));
        buffer->SetUsedSize(std::min(n, buffer->Size()));
        Queue(73, {Num("buffer_id", index), Num("channel_index", i), Num("data_len", n)}, index);
    }
}
} // namespace

bool AudioInterface_IsOn()
{
    return On();
}

void Audio_BufferRef(int32_t index, int32_t delta)
{
    IBuffer* b = Buffer_Get(index);
    if (!b) return;
    if (b->m_RefCount + delta < 0)
    {
        g_pDebugConsole->Output("Decrementing buffer ref count to less than zero\n");
        return;
    }
    b->m_RefCount += delta;
}

// ---------------------------------------------------------------------------
// The sound chunks

bool AudioInterface_LoadSOND(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    if (!On()) return false;
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List list = r.CountedList(0);
    if (!r.ok()) return WAD_ReportDamage("SOND", "sound table runs past the chunk");
    DataReader file(r.File(), r.FileSize());
    for (uint32_t i = 0; i < list.count; ++i)
    {
        if (list[i] == 0) continue;
        DataReader rec = file.Record(list[i], 36);
        AudioSoundInput in;
        in.kind = rec.I32(4);
        in.name = rec.ok() ? file.String(rec.U32(12)) : nullptr;
        in.gain = rec.F32(20);
        in.group = rec.I32(28);
        in.audioIndex = rec.I32(32);
        if (!rec.ok() || !file.ok())
        {
            WAD_ReportDamage("SOND", "sound record outside the file");
            return false;
        }
        std::string path;
        if (in.kind == 100)
        {
            LoadSave_MakeBundlePath(in.name ? in.name : "", path);
            if (path.size() > 1024) path.resize(1024);
            if (path.empty() || !File_Exists(path.c_str()))
            {
                Error_Raise("Failed to find streamed sound with path '%s'\n", path.c_str());
                continue;
            }
            in.fileName = path.c_str();
        }
        Audio_RegisterSound(in);
    }
    return true;
}

bool AudioInterface_LoadAUDO(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    if (!On()) return false;
    DataReader r = WAD_ChunkReader(payload, size);
    if (!r.ok() || !Audio_BindAUDO(payload, size, r.File(), r.FileSize(), 0))
        return WAD_ReportDamage("AUDO", "audio table runs past the chunk");
    return true;
}

bool AudioInterface_LoadAGRP(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    if (!On()) return false;
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List list = r.CountedList(0);
    if (!r.ok()) return WAD_ReportDamage("AGRP", "group table runs past the chunk");
    DataReader file(r.File(), r.FileSize());
    for (uint32_t i = 0; i < list.count; ++i)
    {
        DataReader rec = file.Record(list[i], 4);
        const char* name = rec.ok() ? file.String(rec.U32(0)) : nullptr;
        Audio_GroupCreate(name ? name : "");
    }
    return true;
}

bool AudioInterface_GroupLoad(int32_t group)
{
    if (!On() || group <= 0 || group >= Audio_GroupCount()) return false;
    if (Audio_GroupIsLoaded(group) || Audio_GroupIsLoading(group)) return false;
    // A file read for the group and not yet handed over counts as loading:
    // a second one would be bound to the same sounds and then dropped.
    for (const AudioGroupLoadRequest* r = g_Requests; r; r = r->next)
        if (r->group == group) return false;
    char name[128];
    std::snprintf(name, sizeof name, "audiogroup%d.dat", group);
    auto* request = new AudioGroupLoadRequest();
    request->fileName = name;
    request->group = group;
    request->data = LoadSave_ReadBundleFile(name, &request->size);
    if (!request->data)
    {
        g_pDebugConsole->Output("Failed to load %s\n", name);
        delete[] request->data;
        delete request;
        return false;
    }
    request->state = 2;
    request->next = g_Requests;
    g_Requests = request;
    return true;
}

int32_t AudioInterface_PlaySound(const AudioPlayParams& p)
{
    if (!On() || !Audio_IsRunning()) return -1;
    AudioPlayRequest r;
    r.kind = p.kind;
    r.soundId = p.sound;
    r.sound = Audio_GetSound(p.sound);
    r.priority = static_cast<float>(p.priority);
    r.loop = p.loop;
    r.gain = static_cast<float>(p.gain);
    r.offset = static_cast<float>(p.offset);
    r.pitch = static_cast<float>(p.pitch);
    r.listenerMask = p.listenerMask;
    r.x = p.x;
    r.y = p.y;
    r.z = p.z;
    r.falloffReference = p.falloffRef;
    r.falloffMaximum = p.falloffMax;
    r.falloffFactor = p.falloffFactor;
    r.emitterIndex = p.emitter;
    r.emitter = p.kind == 2 ? Audio_GetEmitter(p.emitter) : nullptr;
    return Audio_PlaySound(r);
}

bool AudioInterface_SoundExists(int32_t id)
{
    return On() && Audio_IsRunning() && Audio_SoundExists(id);
}

int32_t AudioInterface_FindSound(const char* name)
{
    return On() && Audio_IsRunning() && name ? Audio_FindSoundByName(name) : -1;
}

AudioSourceStats* AudioInterface_GetStats(int32_t* count)
{
    *count = Audio_IsRunning() ? Audio_GetSourceCount() : 0;
    if (*count <= 0)
    {
        *count = 0;
        return nullptr;
    }
    std::vector<AudioSourceStats> stats;
    if (Audio_GetSourceInfo(stats) != 0 || stats.empty())
    {
        *count = 0;
        return nullptr;
    }
    *count = static_cast<int32_t>(stats.size());
    auto* block = new AudioSourceStats[stats.size()];
    std::copy(stats.begin(), stats.end(), block);
    return block;
}

void AudioInterface_SyncGroupDebug()
{
    if (!On() || !Audio_IsRunning()) return;
    constexpr uint32_t kOutline = 0xff000000u, kWhite = 0xffffffffu, kRed = 0xff0000ffu;
    const int32_t count = AudioSync_DebugTrackCount();
    std::vector<SyncTrackDebug> tracks(static_cast<size_t>(std::max(count, 0)));
    SyncGroupDebugInfo info;
    const bool filled = AudioSync_GetDebugInfo(info, tracks.data(), count) == 0;
    if (!filled)
    {
        DebugView_DrawTextOutlined(10, 100, kOutline, kWhite, "Audio Sync Count %d", info.groupCount);
        return;
    }
    DebugView_DrawTextOutlined(10, 100, kOutline, kWhite, "Audio Sync Count %d Debug %d, %d channels, %d fails",
                               info.groupCount, info.group, count, info.fails);
    const auto h = static_cast<float>(DebugView_GetTextLineHeight());
    const float y = 100 + 2 * h;
    for (int32_t i = 0; i < info.queued; ++i)
    {
        DebugView_FillRect(10 + 105 * static_cast<float>(i), y, 100, h, kWhite);
        if (i == 0) DebugView_FillRect(10 + 100 * info.played, y, 1, h, kRed);
    }
    DebugView_DrawTextOutlined(10, y, kOutline, kWhite, "%d buffers queued", info.queued);
    // The track count may have grown since the records were sized.
    const int32_t shown = std::min(count, info.trackCount);
    for (int32_t i = 0; i < shown; ++i)
    {
        const SyncTrackDebug& t = tracks[static_cast<size_t>(i)];
        uint32_t colour = t.muted ? kRed : 0xff00ff00u; // a silent track is not ready to be heard
        if (info.state == 0) colour = 0xff00ffffu;
        else if (info.state == 2) colour = 0xffff0000u;
        else if (info.state == 3) colour = 0xffff00ffu;
        const int64_t bytes = t.position * static_cast<int64_t>(t.channels) * 2;
        DebugView_DrawTextOutlined(10, y + 2 * h + h * static_cast<float>(i), kOutline, colour,
                                   "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)",
                                   static_cast<int32_t>(t.track), t.name, static_cast<long long>(bytes),
                                   static_cast<int32_t>(t.channels), static_cast<int32_t>(t.rate),
                                   static_cast<long long>(t.length), static_cast<long long>(t.position));
    }
}

int32_t AudioInterface_CountEmitters(int32_t* highest, int32_t* size)
{
    const AudioEmitterStats e = Audio_EmitterStats();
    *highest = e.highest;
    *size = e.size;
    return e.allocated;
}

// ---------------------------------------------------------------------------
// Life cycle

bool AudioInterface_Init()
{
    if (!On()) return true; // -noaudio: the engine is never started
    Audio_Init();
    AudioBus_CreateMain();
    return true;
}

bool AudioInterface_PrepareSounds()
{
    if (!On() || !Audio_IsRunning()) return true;
    Audio_PrepareSounds();
    return true;
}

void AudioInterface_SendSystemStatus()
{
    Queue(75, {Text("event_type", "audio_system_status"), Text("status", On() ? "available" : "unavailable")});
}

void AudioInterface_Shutdown()
{
    while (g_Requests)
    {
        AudioGroupLoadRequest* next = g_Requests->next;
        delete[] g_Requests->data;
        delete g_Requests;
        g_Requests = next;
    }
    AudioBus_ReleaseMain();
    Audio_Shutdown();
    // Releases made by the shutdown itself must not become events of a
    // restarted run.
    Audio_TakeQueueEvents();
}

void AudioInterface_DrainQueueEvents()
{
    for (const AudioQueueEvent& q : Audio_TakeQueueEvents())
    {
        Audio_BufferRef(q.bufferId, -1);
        Queue(74, {Num("queue_id", q.queueId), Num("buffer_id", q.bufferId), Num("queue_shutdown", q.shutdown)});
    }
}

void AudioInterface_Tick()
{
    if (!On() || !Audio_IsRunning()) return;
    Audio_Tick();
    AudioBus_ReleasePending();
    DrainFinished();
    AudioInterface_DrainQueueEvents();
    HandOverGroupFiles();
    for (int32_t id = Audio_GroupNextLoaded(); id >= 0; id = Audio_GroupNextLoaded())
        Queue(72, {Text("type", "audiogroup_load"), Num("group_id", id)});
    while (uint8_t* data = Audio_GroupNextDataToFree()) delete[] data;
    DrainRecordings();
}

// Streams are serviced by their threads and by the tick; this hook between
// event phases has nothing to do.
void Audio_UpdateStreams() {}
