#include "Files/Sound/Audio_Init.h"

#include "Files/Option/CommandLine.h"
#include "Files/Sound/Audio_Engine.h"

bool AudioInterface_Init()
{
    if (!g_RunnerOptions.audio) return true; // -noaudio: the engine is never started
    Audio_Init();
    return true;
}

// Stand-in: the audio data area registers the sounds and prepares their samples.
bool AudioInterface_PrepareSounds()
{
    return true;
}

// Stand-in: the audio data area queues the system status event.
void AudioInterface_SendSystemStatus() {}

void AudioInterface_Shutdown()
{
    Audio_Shutdown();
}

// Stand-in: the audio data area registers the audio built-ins.
void Audio_RegisterFunctions() {}

// Stand-in: the audio data area makes the script bus objects.
KXObjectBase* AudioBus_GetMain()
{
    return nullptr;
}

void AudioInterface_Tick()
{
    if (!Audio_IsRunning()) return;
    Audio_Tick();
    // Stand-in: the audio data area turns the finished records
    // (Audio_TakeFinished) into playback-ended events here.
}

// Stand-in: the stream front end updates its channels here.
void Audio_UpdateStreams() {}
