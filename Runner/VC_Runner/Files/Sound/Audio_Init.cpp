#include "Files/Sound/Audio_Init.h"

#include <vector>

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
    // Stand-in: the audio data area turns the finished records into
    // playback-ended events here; until then they are taken and dropped so
    // that the queue does not grow without end.
    static std::vector<VoiceEndRecord> finished;
    finished.resize(static_cast<size_t>(Audio_GetFinishedCount()));
    if (!finished.empty()) Audio_TakeFinished(finished.data());
}

// Stand-in: the stream front end updates its channels here.
void Audio_UpdateStreams() {}
