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
// The tick frees finished groups; shutdown frees them all.
void AudioSync_Update();
void AudioSync_Shutdown();
