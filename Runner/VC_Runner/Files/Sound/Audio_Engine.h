#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Files/Sound/AL.h"
#include "Files/Sound/AudioEffect.h"

// The audio engine core: sound records, the voices that play them (voice i
// always uses AL source i), emitters, the one listener, falloff, play
// positions and loop points, and the engine's start-up, tick and shutdown.
// Everything here runs on the main thread. The one structure shared with the
// mixer thread is the voice map, through which the mixer reports finished
// sources; its lock is never held together with another lock.

class AudioBus;
struct AudioEmitter;

// A value moving linearly to a target over time (ns of the audio clock).
struct GainRamp
{
    float current = 1.0f;
    float start = 1.0f;
    float target = 1.0f;
    float delta = 0.0f;
    int64_t startTime = 0;
    int64_t endTime = 0;
    float inverseDuration = 0.0f;
    void Init(float value);
    void Set(float value, int64_t milliseconds);
    void Advance();
    // The value as a sync group's thread reads it while the tick moves it.
    float Current() const
    {
        return std::atomic_ref<float>(const_cast<float&>(current)).load(std::memory_order_relaxed);
    }

  private:
    void SetCurrent(float value) { std::atomic_ref<float>(current).store(value, std::memory_order_relaxed); }
};

struct AudioSound
{
    std::string name;
    GainRamp gain;
    float pitch = 1.0f;
    double loopStart = 0.0;
    double loopEnd = 0.0; // 0: the end of the sound
    const void* data = nullptr;
    int32_t bufferId = 0;
    int32_t audioIndex = 0;
    uint32_t alBuffer = 0; // 0 or 0xFFFFFFFF: none
    bool streamed = false;
    bool compressed = false;
    bool decodeOnLoad = false;
    bool destroyPending = false;
    const void* compressedData = nullptr;
    int32_t compressedSize = 0;
    std::string fileName;
    float length = -1.0f;
    int32_t sampleRate = 0;
    int32_t channels = 1;
    float startOffset = 0.0f;
    int32_t audioGroup = 0;
    int32_t queueFormat = 0;
    int32_t queueLayout = 0;
    struct AudioVoice* queueVoice = nullptr;
    bool isQueue = false;
    bool queueEvents = false;
};

struct AudioVoice
{
    bool active = false;
    int32_t stopping = 0; // ticks since a deferred stop was asked; 0 when none
    bool streamed = false;
    bool stopRequested = false;
    int32_t sourceIndex = -1;
    int32_t instanceId = 0;
    int32_t soundId = 0;
    float priority = 1.0f;
    bool loop = false;
    GainRamp gain;
    float offset = -1.0f; // -1: the sound's start offset
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    AudioEmitter* emitter = nullptr;
    double loopStart = 0.0;
    double loopEnd = 0.0;
};

struct AudioEmitter
{
    float position[3] = {};
    float velocity[3] = {};
    bool active = false;
    float falloffReference = 100.0f;
    float falloffMaximum = 100000.0f;
    float falloffFactor = 1.0f;
    float gain = 1.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    std::vector<AudioVoice*> voices; // a slot may be empty
    AudioBus* bus = nullptr;
};

struct AudioListener
{
    float position[3] = {};
    float velocity[3] = {};
    float at[3] = {0.0f, 0.0f, 1.0f};
    float up[3] = {0.0f, 1.0f, 0.0f};
    float gain = 1.0f;
    bool changed = false;
};

// The engine's play record.
struct AudioPlayRequest
{
    int32_t kind = 0; // 0 plain, 1 at a position, 2 on an emitter
    float x = 0, y = 0, z = 0;
    float falloffReference = 0.0f;
    float falloffMaximum = 1.0f;
    float falloffFactor = 1.0f;
    AudioSound* sound = nullptr;
    int32_t soundId = 0;
    AudioEmitter* emitter = nullptr;
    int32_t emitterIndex = -1;
    float priority = 0.0f;
    bool loop = false;
    float gain = 1.0f;
    float offset = -1.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
};

// One finished playback, as Audio_TakeFinished hands it out (12 bytes).
struct VoiceEndRecord
{
    int32_t instanceId;
    int32_t soundId;
    uint32_t wasStopped; // the flag in the low byte
};
static_assert(sizeof(VoiceEndRecord) == 12);

class AudioVoiceMap
{
public:
    void RecordStart(uint32_t sourceId, int32_t instanceId, int32_t soundId);
    void MarkStopped(uint32_t sourceId);
    void ReportEnded(const uint32_t* ids, size_t count);
    void Drain();
    void Clear();
    // Empties everything, the finished queue included (shutdown).
    void Reset();
    size_t FinishedCount();
    size_t TakeFinished(VoiceEndRecord* out, size_t capacity);

private:
    size_t CountEnded(uint32_t id) const;
    std::mutex lock;
    std::map<uint32_t, std::deque<VoiceEndRecord>> records;
    std::deque<uint32_t> ended;
    std::deque<VoiceEndRecord> finished;
};

AudioVoiceMap& Audio_VoiceMap();
// Mixer thread, after it released the context lock.
void AudioVoiceMap_ReportEnded(const uint32_t* ids, size_t count);

struct AudioSourceStats
{
    uint32_t sourceId;
    int32_t bufferId;
    const char* label;
    uint32_t buffersProcessed;
    uint32_t buffersQueued;
    int32_t gain; // applied gain x 65535
    uint32_t offset;
    float position; // offset / frame count
    int32_t state;  // 0 initial, 1 playing, 2 paused, 3 stopped
};

// ---------------------------------------------------------------------------
// Start-up, tick, shutdown.
void Audio_Init();
void Audio_GenerateSources(int32_t n);
void Audio_Tick();
void Audio_Shutdown();
bool Audio_IsRunning();
int32_t Audio_CheckALError(const char* tag);
DeviceInfo Audio_GetDeviceInfo();
uint32_t Audio_GetDeviceFrequency();
int32_t Audio_GetFinishedCount();
void Audio_TakeFinished(VoiceEndRecord* out);
int32_t Audio_GetSourceInfo(std::vector<AudioSourceStats>& out);
int32_t Audio_GetSourceCount();
int32_t Audio_SourceCount();
uint32_t Audio_SourceId(int32_t index);

// Sound tables: 0 asset, 1 buffer sounds, 2 play queues, 3 streams.
enum AudioSoundTable : int32_t
{
    AudioTable_Asset = 0,
    AudioTable_Buffer = 1,
    AudioTable_Queue = 2,
    AudioTable_Stream = 3,
};
// Sound ids fall in spaces of AUDIO_ID_SPACE ids: entry i of table t is
// t * AUDIO_ID_SPACE + i (assets, buffer sounds, queues, streams), and the
// ids of playing voices count up from AUDIO_VOICE_ID_BASE.
constexpr int32_t AUDIO_ID_SPACE = 100000;
constexpr int32_t AUDIO_BUFFER_ID_BASE = AudioTable_Buffer * AUDIO_ID_SPACE; // 100000
constexpr int32_t AUDIO_QUEUE_ID_BASE = AudioTable_Queue * AUDIO_ID_SPACE;   // 200000
constexpr int32_t AUDIO_STREAM_ID_BASE = AudioTable_Stream * AUDIO_ID_SPACE; // 300000
constexpr int32_t AUDIO_VOICE_ID_BASE = 4 * AUDIO_ID_SPACE;                  // 400000
inline bool Audio_IsVoiceId(int32_t id)
{
    return id >= AUDIO_VOICE_ID_BASE;
}
// Appends a record (taking ownership) and returns its id. The registration of
// sounds from the game data fills the tables through it.
int32_t Audio_AddSound(int32_t table, AudioSound* sound);
AudioSound* Audio_GetSound(int32_t id);
AudioVoice* Audio_FindInstance(int32_t instanceId);
const std::vector<AudioVoice*>& Audio_Voices();

// Playback.
int32_t Audio_PlaySound(const AudioPlayRequest& request);
AudioVoice* Audio_AllocVoice(int32_t soundId, float priority);
// Gives a voice its instance id and the request's settings without playing.
void Audio_InitVoice(AudioVoice* voice, const AudioPlayRequest& request);
void Audio_StopSound(int32_t id);
void Audio_StopAll(bool immediate);
void Audio_PauseSound(int32_t id);
void Audio_ResumeSound(int32_t id);
void Audio_PauseAll();
void Audio_ResumeAll();
void Audio_StopVoice(AudioVoice* voice, bool immediate);
void Audio_PauseVoice(AudioVoice* voice);
void Audio_ResumeVoice(AudioVoice* voice);
void Audio_ReleaseVoice(AudioVoice* voice);
void Audio_ChannelNum(int32_t n);

// Settings and queries.
void Audio_SoundGain(int32_t id, float gain, int64_t milliseconds);
float Audio_GetSoundGain(int32_t id);
void Audio_SoundPitch(int32_t id, float pitch);
float Audio_GetSoundPitch(int32_t id);
void Audio_SetListenerMask(int32_t id, uint32_t mask);
uint32_t Audio_GetListenerMask(int32_t id);
int32_t Audio_GetSoundGroup(int32_t id);
const char* Audio_GetSoundName(int32_t id);
int32_t Audio_GetSoundType(int32_t id);
bool Audio_SoundExists(int32_t id);
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);
std::vector<int32_t> Audio_ListSounds();
int32_t Audio_FindSoundByName(const char* name);
float Audio_VoiceGain(const AudioVoice* voice);
float Audio_VoicePitch(const AudioVoice* voice);
float Audio_VoiceOffset(const AudioVoice* voice);

// Play position, length and loop points.
void Audio_SetTrackPosition(int32_t id, float seconds);
float Audio_GetTrackPosition(int32_t id);
float Audio_SoundLength(int32_t id);
void Audio_SoundLoopStart(int32_t id, double seconds);
void Audio_SoundLoopEnd(int32_t id, double seconds);
double Audio_GetSoundLoopStart(int32_t id);
double Audio_GetSoundLoopEnd(int32_t id);
void Audio_SoundLoop(int32_t id, bool loop);
bool Audio_GetSoundLoop(int32_t id);

// Emitters (status 0, or 1 when the emitter does not exist).
int32_t Audio_EmitterCreate();
AudioEmitter* Audio_GetEmitter(int32_t index);
bool Audio_EmitterExists(int32_t index);
int32_t Audio_EmitterFree(int32_t index);
int32_t Audio_EmitterSetPosition(int32_t index, float x, float y, float z);
int32_t Audio_EmitterSetVelocity(int32_t index, float x, float y, float z);
int32_t Audio_EmitterFalloff(int32_t index, float reference, float maximum, float factor);
int32_t Audio_EmitterGain(int32_t index, float gain);
int32_t Audio_EmitterPitch(int32_t index, float pitch);
int32_t Audio_EmitterSetListenerMask(int32_t index, uint32_t mask);
int32_t Audio_EmitterSetBus(int32_t index, int32_t busId);
int32_t Audio_EmitterGetBus(int32_t index);
struct AudioEmitterStats
{
    int32_t allocated;
    int32_t highest;
    int32_t size;
};
AudioEmitterStats Audio_EmitterStats();

// The listener (index 0 only).
int32_t Audio_ListenerCount();
int32_t Audio_ListenerGetData(int32_t index, float out[12]);
int32_t Audio_ListenerGetInfo(int32_t index, const char** name, uint32_t* mask);
void Audio_ListenerSetPosition(int32_t index, float x, float y, float z);
void Audio_ListenerSetVelocity(int32_t index, float x, float y, float z);
void Audio_ListenerSetOrientation(int32_t index, float ax, float ay, float az, float ux, float uy, float uz);
float Audio_ListenerGetGain(int32_t index);
void Audio_ListenerSetGain(int32_t index, float gain);
uint32_t Audio_GetDefaultListenerMask();
void Audio_SetDefaultListenerMask(uint32_t mask);
void Audio_PushListener();

// Falloff.
void Audio_FalloffSetModel(int32_t model);
int32_t Audio_FalloffGetModel();
int32_t Audio_FalloffToALModel();

// Buses and effects, for the script objects.
int32_t Audio_BusCreate();
void Audio_BusRemove(int32_t id);
int32_t Audio_BusGetParam(int32_t id, int32_t which, double* value);
void Audio_BusSetParam(int32_t id, int32_t which, double value);
void Audio_BusSetEffect(int32_t busId, int32_t slot, int32_t effectId);
int32_t Audio_BusTakeEffect(int32_t busId, int32_t slot);
std::vector<int32_t> Audio_BusEmitters(int32_t busId);
int32_t Audio_BusEmitterCount(int32_t busId);
void Audio_BusClearEmitters(int32_t busId);
int32_t Audio_EffectCreate(int32_t type, const double* parameters, int32_t count);
void Audio_EffectRemove(int32_t id);
void Audio_EffectSetParam(int32_t id, int32_t index, double value);
void Audio_EffectSetEQBand(int32_t eqId, int32_t band, int32_t effectId);
double Audio_DecibelsToLinear(double x);
double Audio_LinearToDecibels(double x);

// ---------------------------------------------------------------------------
// Neighbours: audio groups, play queues, recording and the stream front end,
// defined in Audio_Data.cpp, Audio_Queue.cpp and Audio_Stream.cpp.
bool Audio_GroupIsLoaded(int32_t group);
float Audio_GroupGain(int32_t group);
void Audio_GroupStep();
void Audio_GroupsClear();
void Audio_RecordersShutdown();
void Audio_ReleaseQueuedBuffers(AudioVoice* voice, int32_t soundId, bool shutdown);
void AudioStreams_Init(int32_t threads, int32_t sources);
void AudioStreams_Update();
void AudioStreams_Shutdown();
int32_t AudioStreams_Play(AudioVoice* voice, AudioSound* sound);
void AudioStreams_Stop(AudioVoice* voice);
void AudioStreams_Pause(AudioVoice* voice);
void AudioStreams_Resume(AudioVoice* voice);
void AudioStreams_Seek(AudioVoice* voice, float seconds);
void AudioStreams_SetLoopStart(AudioVoice* voice, double seconds);
void AudioStreams_SetLoopEnd(AudioVoice* voice, double seconds);
void AudioStreams_SetLooping(AudioVoice* voice, bool loop);
// The mask the stream thread hands on when it plays the voice's source again.
void AudioStreams_SetListenerMask(AudioVoice* voice, uint32_t mask);
void AudioStreams_FillInfo(AudioSound* sound);
float AudioStreams_GetPosition(AudioVoice* voice);
