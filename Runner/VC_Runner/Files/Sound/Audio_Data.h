#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Asset sounds from the game data (the SOND, AUDO and AGRP chunks and the
// audio-group files), their preparation into samples, audio groups, buffer
// sounds, play queues and recorders.

struct AudioSound;

// One SOND record as the chunk reader hands it over.
struct AudioSoundInput
{
    const char* name = nullptr;
    const char* fileName = nullptr; // kind 100 only: the external file's path
    int32_t kind = 0;
    float gain = 1.0f;
    int32_t group = 0;
    int32_t audioIndex = 0;
};
int32_t Audio_RegisterSound(const AudioSoundInput& input);
void Audio_BindAudioData(int32_t group, int32_t audioIndex, const uint8_t* entry);
// Binds the entries of an AUDO payload (count, then offsets from base). Each
// entry's length must fit inside [base, base + baseSize); one that does not
// is left unbound. False when the table itself runs past the payload.
bool Audio_BindAUDO(const uint8_t* payload, uint32_t payloadSize, const uint8_t* base, uint64_t baseSize,
                    int32_t group);
void Audio_PrepareSounds();
void Audio_PrepareSoundData(AudioSound* sound, int32_t group);
uint32_t Audio_DecodeOgg(AudioSound* sound);

// Audio groups.
int32_t Audio_GroupCreate(const char* name);
int32_t Audio_GroupCount();
bool Audio_GroupIsLoading(int32_t id);
double Audio_GroupLoadProgress(int32_t id);
const char* Audio_GroupName(int32_t id);
float Audio_GroupGetGain(int32_t id);
void Audio_GroupSetGain(int32_t id, float gain, int32_t milliseconds);
int32_t Audio_GroupSoundCount(int32_t id);
std::vector<int32_t> Audio_GroupSounds(int32_t id);
// A group that exists, has sounds and is unloaded: a file handed over now
// would start loading.
bool Audio_GroupCanStartLoad(int32_t id);
bool Audio_GroupIsUnloading(int32_t id);
// Takes ownership of data (new[]) when it answers true.
bool Audio_GroupStartLoad(int32_t id, uint8_t* data);
bool Audio_GroupUnload(int32_t id);
void Audio_GroupStopAll(int32_t id);
int32_t Audio_GroupNextLoaded();
uint8_t* Audio_GroupNextDataToFree();
// Waits for the load thread of a group (tests and shutdown).
void Audio_GroupWaitForLoad(int32_t id);

// Buffer sounds and play queues.
int32_t Audio_CreateBufferSound(const uint8_t* base, int32_t bufferId, int32_t bytesPerSample, int32_t rate,
                                int32_t offset, int32_t length, int32_t layout);
int32_t Audio_FreeBufferSound(int32_t id);
int32_t Audio_CreatePlayQueue(int32_t bytesPerSample, int32_t rate, int32_t layout, bool events);
int32_t Audio_QueueSound(int32_t queueId, const uint8_t* base, int32_t bufferId, int32_t offset, int32_t length);
void Audio_FreePlayQueue(int32_t queueId);
struct AudioQueueEvent
{
    int32_t queueId;
    int32_t bufferId;
    uint8_t shutdown;
};
int32_t Audio_QueueEventCount();
std::vector<AudioQueueEvent> Audio_TakeQueueEvents();

// Recording.
int32_t Audio_RefreshCaptureDevices();
int32_t Audio_RecorderCount();
// 0 with the name, or 1 with the line written for a missing device.
int32_t Audio_RecorderInfo(int32_t index, std::string& name);
int32_t Audio_StartRecording(int32_t index);
int32_t Audio_StopRecording(int32_t index);
int32_t Audio_RecorderSlotCount();
int32_t Audio_RecorderAvailable(int32_t index);
void Audio_RecorderRead(int32_t index, void* destination, int32_t bytes);
