#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

// The engine's own AL layer: one context holding the listener, the source list
// and the buffer list, driven through entry points with the classic AL names
// and enumerant values. Every entry point takes the context mutex for its whole
// body and never calls another entry point while holding it, so each call is
// atomic with respect to the mixer thread. Records are found by walking their
// lists; ids are never reused for buffers, while deleted sources wait on a free
// list and come back with their old id.

using ALuint = uint32_t;
using ALint = int32_t;
using ALenum = int32_t;

enum : int32_t
{
    AL_NO_ERROR = 0,
    AL_SOURCE_RELATIVE = 0x0202,
    AL_CONE_INNER_ANGLE = 0x1001,
    AL_CONE_OUTER_ANGLE = 0x1002,
    AL_PITCH = 0x1003,
    AL_POSITION = 0x1004,
    AL_DIRECTION = 0x1005,
    AL_VELOCITY = 0x1006,
    AL_LOOPING = 0x1007,
    AL_BUFFER = 0x1009,
    AL_GAIN = 0x100A,
    AL_MIN_GAIN = 0x100D,
    AL_MAX_GAIN = 0x100E,
    AL_ORIENTATION = 0x100F,
    AL_SOURCE_STATE = 0x1010,
    AL_INITIAL = 0x1011,
    AL_PLAYING = 0x1012,
    AL_PAUSED = 0x1013,
    AL_STOPPED = 0x1014,
    AL_BUFFERS_QUEUED = 0x1015,
    AL_BUFFERS_PROCESSED = 0x1016,
    AL_LOOP_START = 0x1018, // the engine's own: loop points of the current buffer
    AL_LOOP_END = 0x1019,
    AL_REFERENCE_DISTANCE = 0x1020,
    AL_ROLLOFF_FACTOR = 0x1021,
    AL_CONE_OUTER_GAIN = 0x1022,
    AL_MAX_DISTANCE = 0x1023,
    AL_SEC_OFFSET = 0x1024,
    AL_SAMPLE_OFFSET = 0x1025,
    AL_BYTE_OFFSET = 0x1026,
    AL_SOURCE_TYPE = 0x1027,
    AL_UNDETERMINED = 0x1030,
    AL_FREQUENCY = 0x2001,
    AL_BITS = 0x2002,
    AL_CHANNELS = 0x2003,
    AL_SIZE = 0x2004,
    AL_DOPPLER_FACTOR = 0xC000,
    AL_DISTANCE_MODEL = 0xD000,
    AL_INVERSE_DISTANCE = 0xD001,
    AL_INVERSE_DISTANCE_CLAMPED = 0xD002,
    AL_LINEAR_DISTANCE = 0xD003,
    AL_LINEAR_DISTANCE_CLAMPED = 0xD004,
    AL_EXPONENT_DISTANCE = 0xD005,
    AL_EXPONENT_DISTANCE_CLAMPED = 0xD006,
    AL_INVERSE_DISTANCE_CLAMPED_FADE = 0xD007, // the engine's own: faded to silence at the maximum
    AL_EXPONENT_DISTANCE_CLAMPED_FADE = 0xD008,
    AL_NO_SPATIALISATION = 0xE000, // the engine's own: unpanned, no doppler
    AL_INVALID_NAME = 0xA001,
    AL_INVALID_ENUM = 0xA002,
    AL_INVALID_VALUE = 0xA003,
};

// Sample formats.
enum : uint32_t
{
    AL_FORMAT_MONO8 = 0x1100,
    AL_FORMAT_MONO16 = 0x1101,
    AL_FORMAT_STEREO8 = 0x1102,
    AL_FORMAT_STEREO16 = 0x1103,
    AL_FORMAT_QUAD8 = 0x1204,
    AL_FORMAT_QUAD16 = 0x1205,
    AL_FORMAT_QUAD32 = 0x1206,
    AL_FORMAT_51CHN8 = 0x120A,
    AL_FORMAT_51CHN16 = 0x120B,
    AL_FORMAT_51CHN32 = 0x120C,
    AL_FORMAT_61CHN8 = 0x120D,
    AL_FORMAT_61CHN16 = 0x120E,
    AL_FORMAT_61CHN32 = 0x120F,
    AL_FORMAT_71CHN8 = 0x1210,
    AL_FORMAT_71CHN16 = 0x1211,
    AL_FORMAT_71CHN32 = 0x1212,
    AL_FORMAT_QUAD8_LOKI = 0x10004,
    AL_FORMAT_QUAD16_LOKI = 0x10005,
    AL_FORMAT_MONO_FLOAT32 = 0x10010,
    AL_FORMAT_STEREO_FLOAT32 = 0x10011,
    AL_FORMAT_MONO_DOUBLE = 0x10012,
    AL_FORMAT_STEREO_DOUBLE = 0x10013,
};

// Channel count and bytes per sample of a format; 0 and 0 for anything else.
uint32_t AL_FormatChannels(uint32_t format);
uint32_t AL_FormatBytesPerSample(uint32_t format);

struct ALCdevice_struct;
class AudioBus;

// The spatial result for one block: a gain per output channel and a pitch factor.
struct ALSourceParams
{
    float gains[9] = {};
    float pitchFactor = 1.0f;
};

struct ALBuffer
{
    ALBuffer* next = nullptr; // buffer list
    ALBuffer* prev = nullptr;
    ALBuffer* queueNext = nullptr; // the queue of the one source holding it
    ALBuffer* queuePrev = nullptr;
    const void* data = nullptr; // the caller's samples; owned only with flag bit 0
    uint32_t size = 0;
    uint32_t format = 0;
    uint32_t frequency = 0;
    uint32_t frameSize = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t frameCount = 0;
    uint32_t flags = 0;
    uint32_t id = 0;
    char* label = nullptr;
};

struct ALSource
{
    ALSource* next = nullptr;
    ALSource* prev = nullptr;
    ALBuffer* queueHead = nullptr;
    ALBuffer* queueTail = nullptr;
    uint32_t buffersQueued = 0;
    uint32_t buffersProcessed = 0;
    uint32_t listenerMask = 1;
    uint32_t id = 0;
    uint32_t state = AL_INITIAL;
    uint8_t firstBlock = 0;
    uint8_t noSpatial = 0;
    ALSourceParams previous; // the last mixed block's gains: the next ramp starts here
    int64_t startTime = 0;
    uint32_t framesToAdvance = 0;
    float pitch = 1.0f;
    float appliedGain = 1.0f;
    float gain = 1.0f;
    float coneOuterGain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneInner = 360.0f;
    float coneOuter = 360.0f;
    float refDistance = 1.0f;
    float maxDistance = 3.40282347e+38f;
    float rolloff = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    uint8_t relative = 0;
    uint8_t looping = 0;
    uint32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t offset = 0;   // frames into the current buffer
    uint32_t fraction = 0; // 14 bits
    float dopplerFactor = 1.0f;
    ALBuffer* buffer = nullptr;
    uint32_t sourceType = AL_UNDETERMINED;
    float lastPitchFactor = 1.0f; // used by the advance of the block just mixed
    AudioBus* bus = nullptr;      // none: the main bus
    ALSource* freeNext = nullptr;
};

struct ALContext
{
    uint32_t lastError = 0;
    uint32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    float listenerPosition[3] = {};
    float listenerVelocity[3] = {};
    float listenerUp[3] = {0.0f, 1.0f, 0.0f};
    float listenerAt[3] = {0.0f, 0.0f, -1.0f};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
    uint32_t defaultListenerMask = 1;
    std::mutex mutex;
    ALSource* sourceHead = nullptr;
    ALSource* sourceTail = nullptr;
    uint32_t nextSourceId = 1;
    ALSource* freeHead = nullptr;
    ALBuffer* bufferHead = nullptr;
    ALBuffer* bufferTail = nullptr;
    uint32_t nextBufferId = 1;
    ALCdevice_struct* device = nullptr;
};

// The audio tick time (ns of the audio clock): alSourcePlay stamps it on a source.
extern std::atomic<int64_t> g_AudioTickTime;

// Context functions.
ALContext* alcCreateContext(ALCdevice_struct* device);
// Frees the context and every source and buffer record still listed.
void alcDestroyContext(ALContext* context);
bool alcMakeContextCurrent(ALContext* context);
ALContext* alcGetCurrentContext();
ALCdevice_struct* alcGetContextsDevice(ALContext* context);
void alcSetContextsDevice(ALContext* context, ALCdevice_struct* device);
void alSetDefaultListenerMask(uint32_t mask);

// Errors: the process-wide last error, read and cleared.
ALenum alGetError();
// Raised by the device layer when an output device cannot open.
void AL_SetError(ALContext* context, ALenum error);

// Sources.
void alGenSources(int32_t n, ALuint* ids);
void alDeleteSources(int32_t n, const ALuint* ids);
void alSourcePlay(ALuint id);
void alSourcePause(ALuint id);
void alSourceStop(ALuint id);
void alSourcef(ALuint id, ALenum param, float value);
void alSourcei(ALuint id, ALenum param, ALint value);
void alSource3f(ALuint id, ALenum param, float x, float y, float z);
void alGetSourcef(ALuint id, ALenum param, float* value);
void alGetSourcei(ALuint id, ALenum param, ALint* value);
void alSourceQueueBuffers(ALuint id, int32_t n, const ALuint* buffers);
void alSourceUnqueueBuffers(ALuint id, int32_t n, ALuint* buffers);
void alSourceLoopPointd(ALuint id, ALenum param, double seconds);
void alSourceSetListenerMask(ALuint id, uint32_t mask);
void alSourceSetBus(ALuint id, AudioBus* bus);

// Buffers.
void alGenBuffers(int32_t n, ALuint* ids);
void alDeleteBuffers(int32_t n, const ALuint* ids);
bool alIsBuffer(ALuint id);
void alBufferData(ALuint id, uint32_t format, const void* data, int32_t size, int32_t frequency);
void alGetBufferi(ALuint id, ALenum param, ALint* value);
void alBufferSetOwnsData(ALuint id);
void alBufferSetLabel(ALuint id, const char* text);

// Context and listener.
void alDistanceModel(ALenum model);
void alListenerf(ALenum param, float value);
void alListener3f(ALenum param, float x, float y, float z);
void alListenerfv(ALenum param, const float* values);

// Lookups for the mixer and the debug snapshot; the caller holds the mutex.
ALSource* AL_FindSource(ALContext* context, ALuint id);
ALBuffer* AL_FindBuffer(ALContext* context, ALuint id);
