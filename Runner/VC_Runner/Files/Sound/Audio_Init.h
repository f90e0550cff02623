#pragma once
#include <cstdint>

// Audio start-up, preparation and shutdown.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Starts the audio engine; false stops PrepareGame.
bool AudioInterface_Init();
bool AudioInterface_PrepareSounds();
// Queues the asynchronous audio status event.
void AudioInterface_SendSystemStatus();
void AudioInterface_Shutdown();
// Audio built-ins ("Sound..").
void Audio_RegisterFunctions();
// The main audio bus object, or null before the audio engine made it.
class KXObjectBase;
KXObjectBase* AudioBus_GetMain();
