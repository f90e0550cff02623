#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The capture devices the recorders open: the device layer's, or one that a
// test puts in their place.
struct ALCdevice_struct;
struct AudioCaptureBackend
{
    std::vector<std::string> (*list)();
    ALCdevice_struct* (*open)(const char* name);
    void (*start)(ALCdevice_struct* device);
    void (*stop)(ALCdevice_struct* device);
    uint32_t (*available)(ALCdevice_struct* device); // 16-bit samples waiting
    void (*read)(ALCdevice_struct* device, void* destination, uint32_t samples);
    bool (*close)(ALCdevice_struct* device);
};
// Null restores the device layer's.
void Audio_SetCaptureBackend(const AudioCaptureBackend* backend);
