#include "Files/Sound/Audio_Init.h"

bool AudioInterface_Init()
{
    return true;
}

bool AudioInterface_PrepareSounds()
{
    return true;
}

void AudioInterface_SendSystemStatus() {}

void AudioInterface_Shutdown() {}

void Audio_RegisterFunctions() {}

KXObjectBase* AudioBus_GetMain()
{
    return nullptr;
}

void Audio_Tick() {}

void Audio_UpdateStreams() {}

void Audio_StopAll() {}
