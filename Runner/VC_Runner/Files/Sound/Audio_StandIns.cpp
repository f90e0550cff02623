// Stand-in: the audio data area (audio groups, play queues, recording and the
// stream front end) fills every function of this file; until then the engine
// behaves as one with no groups, queues, recorders or streams.
#include <cstdio>

#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Stream.h"

// Stand-in: the stream front end.
void AudioStreams_Init(int32_t, int32_t) {}
// Stand-in: the stream front end.
void AudioStreams_Update() {}
// Stand-in: the stream front end.
void AudioStreams_Shutdown() {}
// Stand-in: the stream front end; a streamed sound cannot start yet.
int32_t AudioStreams_Play(AudioVoice*, AudioSound*)
{
    return -1;
}
// Stand-in: the stream front end.
void AudioStreams_Stop(AudioVoice*) {}
// Stand-in: the stream front end.
void AudioStreams_Pause(AudioVoice*) {}
// Stand-in: the stream front end.
void AudioStreams_Resume(AudioVoice*) {}
// Stand-in: the stream front end.
void AudioStreams_Seek(AudioVoice*, float) {}
// Stand-in: the stream front end.
void AudioStreams_SetLoopStart(AudioVoice*, double) {}
// Stand-in: the stream front end.
void AudioStreams_SetLoopEnd(AudioVoice*, double) {}
// Stand-in: the stream front end.
void AudioStreams_SetLooping(AudioVoice*, bool) {}
// Stand-in: the stream front end.
float AudioStreams_GetPosition(AudioVoice*)
{
    return 0.0f;
}
// Stand-in: script streams; no stream can be made yet.
int32_t AudioStreams_CreateStream(const char*)
{
    return -1;
}
// Stand-in: script streams.
int32_t AudioStreams_DestroyStream(int32_t id)
{
    printf("audio_destroy_stream : Invalid stream id: %d\n", id);
    return -1;
}
// Stand-in: sync groups; none can be made yet.
int32_t AudioSync_Create(bool)
{
    return -1;
}
// Stand-in: sync groups.
void AudioSync_Destroy(int32_t) {}
// Stand-in: sync groups.
int32_t AudioSync_Add(int32_t, int32_t)
{
    return -1;
}
// Stand-in: sync groups.
void AudioSync_Play(int32_t) {}
// Stand-in: sync groups.
void AudioSync_Pause(int32_t) {}
// Stand-in: sync groups.
void AudioSync_Resume(int32_t) {}
// Stand-in: sync groups.
void AudioSync_Stop(int32_t) {}
// Stand-in: sync groups.
double AudioSync_GetPosition(int32_t)
{
    return 0.0;
}
// Stand-in: sync groups.
bool AudioSync_IsPlaying(int32_t)
{
    return false;
}
// Stand-in: sync groups.
bool AudioSync_IsPaused(int32_t)
{
    return false;
}
// Stand-in: sync groups.
void AudioSync_SetDebugGroup(int32_t) {}
