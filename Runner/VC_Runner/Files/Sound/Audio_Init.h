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

// Per frame, from the frame tick: the audio engine step, audio-group loads and
// the asynchronous sound events.
void Audio_Tick();
// After every event phase: the streamed channels.
void Audio_UpdateStreams();
// Game end.
void Audio_StopAll();
