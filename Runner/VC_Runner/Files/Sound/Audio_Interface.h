#pragma once
#include <cstdint>
#include <string>

// The audio interface: the game data's sound chunks, audio-group file
// requests, the per-frame drains that turn engine reports into asynchronous
// events, and the script buffers that buffer sounds and queues use.

bool AudioInterface_LoadSOND(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool AudioInterface_LoadAUDO(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool AudioInterface_LoadAGRP(const uint8_t* payload, uint32_t size, const uint8_t* base);
// audio_group_load: reads "audiogroup%d.dat" from the bundle folder.
bool AudioInterface_GroupLoad(int32_t group);
bool AudioInterface_SoundExists(int32_t id);
// The name lookup of the asset built-ins: the highest asset index whose name
// (without extension) matches exactly, or -1.
int32_t AudioInterface_FindSound(const char* name);

// For the debug overlay and debug statistics; both run with no audio too.
struct AudioSourceStats;
// A new[] block of count records, one per source, or null (count 0).
AudioSourceStats* AudioInterface_GetStats(int32_t* count);
// Emitters in use, the highest index in use (-1: none) and the table size.
int32_t AudioInterface_CountEmitters(int32_t* highest, int32_t* size);
bool AudioInterface_IsOn();
// The sync-group panel of the debug overlay (state bit 0x20), on the debug
// font at the window's top left; draws nothing with no audio.
void AudioInterface_SyncGroupDebug();

// The play-queue events, drained at once (also after audio_free_play_queue).
void AudioInterface_DrainQueueEvents();

// Raises or lowers a script buffer's count of pending audio users; below
// zero it stays and a line is written.
void Audio_BufferRef(int32_t index, int32_t delta);
