#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Sound output and capture over the system's audio library. An output device
// pulls blocks through a render callback, which runs on the library's audio
// thread: that thread is the engine's mixing thread. A capture device pushes
// each packet it records through a callback on its own thread. Nothing here
// knows the engine; it only moves bytes in the format agreed at open.

struct HostAudioFormat
{
    int32_t frequency = 48000;
    int32_t channels = 2;
    int32_t bitsPerSample = 32; // 8, 16 or 32
    bool isFloat = true;
};

// bytes = frames x channels x bits / 8. Output fills it; capture reads it.
using HostAudioCallback = void (*)(void* user, uint8_t* data, int32_t bytes);

struct HostAudioDevice; // opaque

// Brings the audio subsystem up once; false when no driver can start (the
// engine then runs on its null device).
bool HostAudio_Init();
void HostAudio_Quit();

// Opens the default output device, paused. The obtained format may differ
// from the wanted one in frequency, and in channel count when allowed. Null
// on failure.
HostAudioDevice* HostAudio_OpenOutput(const HostAudioFormat& wanted, int32_t blockFrames, bool allowChannelChange,
                                      HostAudioCallback callback, void* user, HostAudioFormat* obtained);
// Names of the capture devices present now.
std::vector<std::string> HostAudio_ListCaptureDevices();
// Opens the named capture device, paused. Null on failure.
HostAudioDevice* HostAudio_OpenCapture(const char* name, const HostAudioFormat& wanted, HostAudioCallback callback,
                                       void* user, HostAudioFormat* obtained);
// Starts or pauses the callbacks; pausing waits for a callback in progress.
void HostAudio_Start(HostAudioDevice* device);
void HostAudio_Pause(HostAudioDevice* device);
// Called (from whichever thread notices) when an output device goes away, so
// that the engine can move to the system's default output. Null removes it.
void HostAudio_SetOutputLostCallback(void (*callback)());

// Stops the callbacks for good (waiting for one in progress) and closes.
void HostAudio_Close(HostAudioDevice* device);
