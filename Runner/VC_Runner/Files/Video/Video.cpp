#include "Files/Video/Video.h"

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Sound/AL.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Video.h"
#include "Platform/Mutex.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace
{
// One player at a time. Session events and frames arrive on the playback
// thread; the state is exchanged atomically, the frame buffer and the queued
// sound and script events are guarded by "VIDEOMutex".
struct VideoPlayer
{
    HostVideo* session = nullptr;
    std::atomic<uint32_t> state{VIDEO_CREATED};
    int64_t durationMicros = 0;
    std::atomic<bool> looping{false};
    double appliedVolume = -1.0;
    double requestedVolume = 1.0;
    std::atomic<uint32_t> frameHeight{720};
    std::atomic<uint32_t> frameWidth{1280};
    std::atomic<uint32_t> capabilities{0};

    // Guarded by the lock.
    std::vector<uint8_t> frame; // frameWidth * frameHeight * 4 bytes once a frame arrived
    std::vector<std::string> scriptEvents;
    struct Chunk
    {
        std::vector<int16_t> samples;
        int32_t channels;
        int32_t rate;
    };
    std::deque<Chunk> sound;

    // The sound's streaming source in the audio engine (main thread).
    ALuint source = 0;
};

constexpr size_t kMaxQueuedSound = 64; // chunks; older ones are dropped when the game stalls
constexpr int32_t kMaxQueuedBuffers = 16;

VideoPlayer* g_player = nullptr;
Mutex* g_videoMutex = nullptr;
std::once_flag g_videoMutexOnce;

Mutex& VideoMutex()
{
    std::call_once(g_videoMutexOnce, [] { g_videoMutex = new Mutex("VIDEOMutex"); });
    return *g_videoMutex;
}

// video_draw's surface, staging buffer and frame size, kept for the run.
int32_t g_drawSurface = -4, g_drawBuffer = -4, g_drawWidth = -4, g_drawHeight = -4;

bool IsOpen()
{
    return g_player && g_player->state.load() != VIDEO_SHUT_DOWN;
}

// ---------------------------------------------------------------------------
// The playback thread's side.

void OnEvent(void* user, int32_t event, uint32_t value)
{
    auto* player = static_cast<VideoPlayer*>(user);
    switch (event)
    {
    case HOST_VIDEO_STARTED:
    {
        player->state.exchange(VIDEO_PLAYING);
        MutexLock lock(VideoMutex());
        player->scriptEvents.emplace_back("video_start");
        break;
    }
    case HOST_VIDEO_PAUSED: player->state.exchange(VIDEO_PAUSED); break;
    case HOST_VIDEO_STOPPED: player->state.exchange(VIDEO_STOPPED); break;
    case HOST_VIDEO_CLOSED: player->state.exchange(VIDEO_CLOSED); break;
    case HOST_VIDEO_CAPABILITIES: player->capabilities.store(value); break;
    case HOST_VIDEO_END_OF_MEDIA:
        if (player->looping.load()) Host_VideoStart(player->session, 0);
        else player->state.exchange(VIDEO_FINISHED);
        break;
    case HOST_VIDEO_ERROR: player->state.exchange(VIDEO_FINISHED); break;
    default: break;
    }
}

void OnFrame(void* user, const uint8_t* rgba, int32_t width, int32_t height)
{
    auto* player = static_cast<VideoPlayer*>(user);
    MutexLock lock(VideoMutex());
    const size_t size = size_t(width) * size_t(height) * 4;
    player->frameWidth.store(uint32_t(width));
    player->frameHeight.store(uint32_t(height));
    // Sized for this frame; the copy is bounded by what arrived.
    if (player->frame.size() != size) player->frame.assign(size, 0);
    std::memcpy(player->frame.data(), rgba, size);
}

void OnAudio(void* user, const int16_t* samples, int32_t frames, int32_t channels, int32_t rate)
{
    auto* player = static_cast<VideoPlayer*>(user);
    MutexLock lock(VideoMutex());
    if (player->sound.size() >= kMaxQueuedSound) player->sound.pop_front();
    player->sound.push_back({std::vector<int16_t>(samples, samples + size_t(frames) * size_t(channels)), channels,
                             rate});
}

// ---------------------------------------------------------------------------
// The main thread's side.

void ApplyVolume(VideoPlayer* p, double volume)
{
    p->requestedVolume = volume;
    if (!p->source) return;
    p->appliedVolume = volume;
    alSourcef(p->source, AL_GAIN, float(volume));
}

// Moves decoded sound into the audio engine: a streaming source fed with
// one buffer per chunk. Without an audio context the sound is dropped.
void FeedSound(VideoPlayer* p)
{
    std::deque<VideoPlayer::Chunk> chunks;
    {
        MutexLock lock(VideoMutex());
        chunks.swap(p->sound);
    }
    if (!alcGetCurrentContext()) return;
    if (!p->source)
    {
        alGenSources(1, &p->source);
        if (!p->source) return;
        alSourcef(p->source, AL_GAIN, float(p->requestedVolume));
        p->appliedVolume = p->requestedVolume;
    }
    ALint processed = 0;
    alGetSourcei(p->source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0)
    {
        ALuint done = 0;
        alSourceUnqueueBuffers(p->source, 1, &done);
        if (done) alDeleteBuffers(1, &done);
    }
    for (const VideoPlayer::Chunk& c : chunks)
    {
        ALint queued = 0;
        alGetSourcei(p->source, AL_BUFFERS_QUEUED, &queued);
        if (queued >= kMaxQueuedBuffers) break;
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        if (!buffer) break;
        alBufferData(buffer, c.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, c.samples.data(),
                     int32_t(c.samples.size() * sizeof(int16_t)), c.rate);
        alSourceQueueBuffers(p->source, 1, &buffer);
    }
    ALint state = 0;
    alGetSourcei(p->source, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING && p->state.load() == VIDEO_PLAYING) alSourcePlay(p->source);
    else if (state == AL_PLAYING && p->state.load() == VIDEO_PAUSED) alSourcePause(p->source);
}

void ReleaseSound(VideoPlayer* p)
{
    if (!p->source || !alcGetCurrentContext()) return;
    alSourceStop(p->source);
    ALint queued = 0;
    alGetSourcei(p->source, AL_BUFFERS_QUEUED, &queued);
    while (queued-- > 0)
    {
        ALuint b = 0;
        alSourceUnqueueBuffers(p->source, 1, &b);
        if (b) alDeleteBuffers(1, &b);
    }
    alDeleteSources(1, &p->source);
    p->source = 0;
}

// Queues asynchronous event 70 with a map {"type": type}, as every event of
// the request list is queued (with its own id).
void QueueScriptEvent(const char* type)
{
    Async_CreateEvent(DS_CreateMapFromArgs(1, "type", 0.0, type), VIDEO_ASYNC_EVENT);
}

void FlushScriptEvents(VideoPlayer* p)
{
    std::vector<std::string> events;
    {
        MutexLock lock(VideoMutex());
        events.swap(p->scriptEvents);
    }
    for (const std::string& e : events)
        QueueScriptEvent(e.c_str());
}

void FreePlayer()
{
    g_pDebugConsole->Output("Video player being freed\n");
    if (!g_player) return;
    Host_VideoDestroy(g_player->session);
    ReleaseSound(g_player);
    delete g_player;
    g_player = nullptr;
}

void FreeDrawTargets()
{
    if (g_drawBuffer >= 0) Buffer_Free(g_drawBuffer);
    if (g_drawSurface >= 0) Video_FrameToSurface(&g_drawSurface, -1, 0, 0);
    g_drawSurface = g_drawBuffer = g_drawWidth = g_drawHeight = -1;
}

} // namespace

// ---------------------------------------------------------------------------

void Video_Open(const char* name)
{
    // A file of the save area, else of the bundle, by its full path (as the
    // file built-ins look names up); anything else (a URL or a path of its
    // own) as given.
    std::string url = name ? name : "";
    std::string path;
    if (LoadSave_SaveFileExists(url.c_str())) LoadSave_MakeSavePath(url.c_str(), path);
    else if (LoadSave_BundleFileExists(url.c_str())) LoadSave_MakeBundlePath(url.c_str(), path);
    if (!path.empty() && path.size() <= 1024) url = path;
    if (g_player && g_player->state.load() != VIDEO_SHUT_DOWN)
    {
        g_pDebugConsole->Output("Please close video player before attempting to play a new one");
        return;
    }
    // The player of a video that is over plays the next one: its looping
    // setting carries over; the rest starts afresh.
    const bool looping = g_player && g_player->looping.load();
    if (g_player)
    {
        Host_VideoDestroy(g_player->session);
        ReleaseSound(g_player);
        delete g_player;
    }
    g_player = new VideoPlayer;
    g_player->looping.store(looping);
    HostVideoSink sink;
    sink.user = g_player;
    sink.event = OnEvent;
    sink.frame = OnFrame;
    sink.audio = OnAudio;
    std::string why;
    g_player->session = Host_VideoOpen(url.c_str(), sink, &why);
    if (!g_player->session)
    {
        FreePlayer();
        return;
    }
    g_player->durationMicros = Host_VideoDuration(g_player->session);
    g_player->state.exchange(VIDEO_PREPARING);
    Host_VideoStart(g_player->session, -1);
}

void Video_Close()
{
    if (!g_player) return;
    const uint32_t s = g_player->state.load();
    if (s == VIDEO_PLAYING || s == VIDEO_PAUSED) g_player->state.exchange(VIDEO_FINISHED);
}

int32_t Video_GetState()
{
    return g_player ? int32_t(g_player->state.load()) : -1;
}

int32_t Video_GetStatus()
{
    switch (g_player ? g_player->state.load() : VIDEO_SHUT_DOWN)
    {
    case VIDEO_PREPARING: return 1;
    case VIDEO_PLAYING: return 2;
    case VIDEO_PAUSED: return 3;
    default: return 0;
    }
}

bool Video_CopyFrame(uint8_t* destination, int32_t width, int32_t height)
{
    MutexLock lock(VideoMutex());
    if (!g_player || !destination || width <= 0 || height <= 0) return false;
    // Before the first picture there is nothing to copy, and the copy still
    // succeeds: video_draw hands out its 1 x 1 surface as it stands.
    const size_t n = std::min(size_t(width) * size_t(height) * 4, g_player->frame.size());
    if (n) std::memcpy(destination, g_player->frame.data(), n);
    return true;
}

void Video_Draw(int32_t* error, int32_t* surface)
{
    *error = -1;
    *surface = -1;
    if (Video_GetStatus() == 3)
    {
        // A surface the game freed meanwhile is not handed out again.
        if (g_drawSurface >= 0 && Surface_Exists(g_drawSurface))
        {
            *error = 0;
            *surface = g_drawSurface;
        }
        return;
    }
    if (!IsOpen())
    {
        FreeDrawTargets();
        return;
    }
    if (g_drawBuffer < 0 || !Buffer_Get(g_drawBuffer))
    {
        g_drawWidth = g_drawHeight = 1;
        if (g_drawBuffer >= 0) Buffer_Free(g_drawBuffer);
        g_drawBuffer = Buffer_Create(4, 0, 1);
    }
    const int32_t w = int32_t(g_player->frameWidth.load()), h = int32_t(g_player->frameHeight.load());
    bool hasFrame;
    {
        MutexLock lock(VideoMutex());
        hasFrame = g_player->frame.size() == size_t(w) * size_t(h) * 4;
    }
    // The size follows the frames that arrived; before the first one the
    // copy stays 1 x 1.
    if (hasFrame && w > 0 && h > 0 && (w != g_drawWidth || h != g_drawHeight))
    {
        g_drawWidth = w;
        g_drawHeight = h;
        if (g_drawBuffer >= 0) Buffer_Free(g_drawBuffer);
        g_drawBuffer = Buffer_Create(w * h * 4, 0, 1);
    }
    IBuffer* b = Buffer_Get(g_drawBuffer);
    if (!b || !Video_CopyFrame(b->Data(), g_drawWidth, g_drawHeight)) return;
    if (!Video_FrameToSurface(&g_drawSurface, g_drawBuffer, g_drawWidth, g_drawHeight)) return;
    *error = 0;
    *surface = g_drawSurface;
}

int32_t Video_GetDrawBuffer()
{
    return g_drawBuffer;
}

void Video_Update()
{
    VideoPlayer* p = g_player;
    if (!p) return;
    FlushScriptEvents(p);
    FeedSound(p);
    if (p->requestedVolume != p->appliedVolume) ApplyVolume(p, p->requestedVolume);
    const uint32_t s = p->state.load();
    if (s == VIDEO_FINISHED && p->session)
    {
        p->state.exchange(VIDEO_CLOSING);
        Host_VideoClose(p->session);
    }
    else if (s == VIDEO_CLOSED)
    {
        p->state.exchange(VIDEO_SHUT_DOWN);
        Host_VideoDestroy(p->session);
        p->session = nullptr;
        ReleaseSound(p);
        {
            MutexLock lock(VideoMutex());
            p->frame.clear();
            p->frame.shrink_to_fit();
        }
        FlushScriptEvents(p);
        QueueScriptEvent("video_end");
    }
}

void Video_Shutdown()
{
    if (g_player) FreePlayer();
    FreeDrawTargets();
}

// Makes or remakes *surface at width x height in format 6 (with a depth
// buffer whatever surface_depth_disable says) and writes the buffer into it;
// with buffer -1 it frees *surface.
bool Video_FrameToSurface(int32_t* surface, int32_t buffer, int32_t width, int32_t height)
{
    if (buffer < 0)
    {
        if (*surface >= 0) Surface_Free(*surface, false);
        *surface = -1;
        return false;
    }
    if (!Surface_Exists(*surface) || Surface_GetWidth(*surface) != width || Surface_GetHeight(*surface) != height)
    {
        if (Surface_Exists(*surface)) Surface_Free(*surface, false);
        const bool depth = Texture_GetSurfaceDepth();
        Texture_SetSurfaceDepth(true);
        *surface = Surface_Create(width, height, -1, 6);
        Texture_SetSurfaceDepth(depth);
    }
    IBuffer* b = Buffer_Get(buffer);
    if (*surface < 0 || !b) return false;
    b->SetSurface(*surface, 0);
    return true;
}

void Video_SetVolume(double volume)
{
    if (!g_player || volume == g_player->appliedVolume) return;
    ApplyVolume(g_player, volume);
}

double Video_GetVolume()
{
    // The volume set on the video's sound source; 1 while it has none.
    return g_player && g_player->source ? g_player->appliedVolume : 1.0;
}

void Video_Pause()
{
    if (g_player) Host_VideoPause(g_player->session);
}

void Video_Resume()
{
    if (g_player) Host_VideoStart(g_player->session, -1);
}

void Video_SetLooping(bool looping)
{
    if (g_player) g_player->looping.store(looping);
}

bool Video_IsLooping()
{
    return g_player && g_player->looping.load();
}

void Video_SeekTo(double ms)
{
    if (!g_player) return;
    if (!(g_player->capabilities.load() & kHostVideoCanSeek))
    {
        g_pDebugConsole->Output("Error seeking video (No capability)\n");
        return;
    }
    Host_VideoStart(g_player->session, ms > 0.0 ? int64_t(ms * 1000.0) : 0);
}

double Video_GetDuration()
{
    return g_player ? double(g_player->durationMicros) / 1000.0 : 0.0;
}

double Video_GetPosition()
{
    return g_player && g_player->session ? double(Host_VideoPosition(g_player->session)) / 1000.0 : 0.0;
}
