#pragma once
#include <cstdint>

// Streams made by scripts (ids 300,000 + n) and sync groups.
int32_t AudioStreams_CreateStream(const char* path);
// 1, or -1 when the id is not a stream.
int32_t AudioStreams_DestroyStream(int32_t id);

class COggThread;
// Stream thread k of the front end, or null (tests and the benchmark).
COggThread* AudioStreams_Thread(int32_t index);

int32_t AudioSync_Create(bool loop);
void AudioSync_Destroy(int32_t group);
int32_t AudioSync_Add(int32_t group, int32_t sound);
void AudioSync_Play(int32_t group);
void AudioSync_Pause(int32_t group);
void AudioSync_Resume(int32_t group);
void AudioSync_Stop(int32_t group);
double AudioSync_GetPosition(int32_t group);
bool AudioSync_IsPlaying(int32_t group);
bool AudioSync_IsPaused(int32_t group);
void AudioSync_SetDebugGroup(int32_t group);

// One track of the debug group, as the sync-group panel reads it.
struct SyncTrackDebug
{
    uint32_t track = 0;
    const char* name = nullptr; // the sound's name, or "NULL"
    uint32_t channels = 1;
    uint32_t rate = 44100;
    int64_t position = 0; // decoder position (frames) once the source has started, else 0
    int64_t length = 0;   // frames
    uint8_t muted = 0;    // the sound's gain is 0 now
};
static_assert(sizeof(SyncTrackDebug) == 48);

struct SyncGroupDebugInfo
{
    int32_t groupCount = 0;
    int32_t group = -1;
    int32_t state = 0; // the group's source: 0 initial, 1 playing, 2 paused, 3 stopped
    int64_t position = 0;
    int32_t queued = 0;
    int32_t fails = 0;
    float played = 0.0f; // the part of a queued 16 KiB block already played
    int32_t trackCount = 0;
};
// The debug group's track count; 0 when it names no group.
int32_t AudioSync_DebugTrackCount();
// The group count always; the rest and up to `capacity` track records for
// the debug group. 1 when the debug group names no group, else 0.
int32_t AudioSync_GetDebugInfo(SyncGroupDebugInfo& info, SyncTrackDebug* tracks, int32_t capacity);
// True while a sync group may still decode a sound of the audio group, whose
// file data must then stay.
bool AudioSync_HoldsAudioGroup(int32_t audioGroup);
// True while a sync group has a track of the sound: a destroyed stream's
// record must stay until the group goes.
struct AudioSound;
bool AudioSync_HoldsSound(const AudioSound* sound);
// The tick frees finished groups; shutdown frees them all.
void AudioSync_Update();
void AudioSync_Shutdown();
