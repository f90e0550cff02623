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

// What every play asks for: the play built-ins and the sequences' audio
// tracks fill one from these defaults.
struct AudioPlayParams
{
    int32_t kind = 0; // 0 plain, 1 at a position, 2 on an emitter
    int32_t sound = -1;
    double priority = 0.0;
    bool loop = false;
    double gain = 1.0;
    double offset = -1.0; // -1: the sound's own start offset
    double pitch = 1.0;
    uint32_t listenerMask = 1;
    float x = 0, y = 0, z = 0; // kind 1
    float falloffRef = 0.0f, falloffMax = 0.0f, falloffFactor = 1.0f;
    int32_t emitter = -1; // kind 2
};
// The new instance id, or -1 (always with no audio).
int32_t AudioInterface_PlaySound(const AudioPlayParams& p);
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
