#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Support/Support_Data_Structures.h"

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

// One asynchronous event: its Other event number and the keys of its map;
// event 73 carries the recorded bytes for its buffer.
struct AudioAsyncEvent
{
    int32_t eventNumber = 0;
    std::vector<DSMapArg> entries;
    std::vector<uint8_t> buffer;
};
// Stand-in: the asynchronous event queue (Async_CreateEvent and the buffer
// that travels with event 73) takes these when it exists; until then the
// events wait here, the oldest dropped beyond 4,096.
std::vector<AudioAsyncEvent> AudioInterface_TakeEvents();
// The play-queue events, drained at once (also after audio_free_play_queue).
void AudioInterface_DrainQueueEvents();

// A script buffer as buffer sounds see it.
struct AudioScriptBuffer
{
    const uint8_t* data = nullptr;
    int32_t type = 0; // 1: grow
    int32_t usedSize = 0;
    int32_t refCount = 0;
};
struct AudioBufferAccess
{
    bool (*find)(int32_t index, AudioScriptBuffer& out);
    void (*setRefCount)(int32_t index, int32_t count);
};
// Stand-in: the buffer area installs its access here when it lands; until
// then no buffer index names a buffer. Tests put their own in place.
void Audio_SetBufferAccess(const AudioBufferAccess* access);
const AudioBufferAccess& Audio_GetBufferAccess();
// Raises or lowers a buffer's count; below zero it stays and a line is written.
void Audio_BufferRef(int32_t index, int32_t delta);
