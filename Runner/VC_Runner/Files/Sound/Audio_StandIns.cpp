// Stand-in: the audio data area (audio groups, play queues, recording and the
// stream front end) fills every function of this file; until then the engine
// behaves as one with no groups, queues, recorders or streams.
#include "Files/Sound/Audio_Engine.h"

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
