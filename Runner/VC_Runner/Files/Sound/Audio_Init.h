#pragma once
#include <cstdint>

// Audio start-up, preparation and shutdown: the entry points that the start-up
// sequence and the frame tick call. With -noaudio the engine is never
// started and each of them returns at once.

// Starts the audio engine; false stops PrepareGame.
bool AudioInterface_Init();
bool AudioInterface_PrepareSounds();
// Queues the asynchronous audio status event.
void AudioInterface_SendSystemStatus();
void AudioInterface_Shutdown();
// The audio built-ins, in their family's order.
void Audio_RegisterBuiltins();
// The main audio bus object, or null before the audio engine made it.
class KXObjectBase;
KXObjectBase* AudioBus_GetMain();

// Per frame, from the frame tick: the audio engine step, audio-group loads and
// the asynchronous sound events.
void AudioInterface_Tick();
// After every event phase: the streamed channels.
void Audio_UpdateStreams();
// Stops every voice (game end passes true: at once).
void Audio_StopAll(bool immediate);
