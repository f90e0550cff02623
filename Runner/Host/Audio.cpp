/*
 * Opens SDL output and capture devices behind a heap-allocated handle and passes their sample
 * buffers to the caller's callback. Both kinds go through one helper, which takes a reference on
 * SDL's audio subsystem that closing the device gives back. A new device is paused, so its
 * callback runs only once it has been started. Removal of an output device is reported separately,
 * through an SDL event watch and one process-wide callback.
 */
#include "Host/Audio.h"

#include <SDL.h>

#include <atomic>
#include <mutex>

// The caller owns this until HostAudio_Close. SDL holds its address as callback data, so it must
// outlive the SDL device.
struct HostAudioDevice
{
    SDL_AudioDeviceID id = 0;
    HostAudioCallback callback = nullptr;
    void* user = nullptr;
};

namespace
{
std::mutex g_InitMutex;
// Successful inits not yet matched by a quit; guarded by g_InitMutex.
int g_InitCount = 0;
std::atomic<void (*)()> g_OutputLost{nullptr};

int SDLCALL WatchEvents(void*, SDL_Event* event)
{
    // A watch can run on whichever thread adds the event, hence the atomic. One load serves both
    // the null test and the call.
    if (event->type == SDL_AUDIODEVICEREMOVED && !event->adevice.iscapture)
        if (void (*callback)() = g_OutputLost.load()) callback();
    return 0;
}

void SDLCALL Trampoline(void* user, Uint8* stream, int len)
{
    // Runs on SDL's audio thread. len is in bytes: 1024 frames of 16-bit stereo are 4096.
    auto* device = static_cast<HostAudioDevice*>(user);
    device->callback(device->user, stream, len);
}

SDL_AudioFormat ToSDL(const HostAudioFormat& f)
{
    // isFloat wins over the bit count, and any integer size other than 8 becomes 16-bit, so a
    // request for 24 is opened as 16.
    if (f.isFloat) return AUDIO_F32SYS;
    if (f.bitsPerSample == 8) return AUDIO_U8;
    return AUDIO_S16SYS;
}

HostAudioFormat FromSDL(const SDL_AudioSpec& spec)
{
    HostAudioFormat f;
    f.frequency = spec.freq;
    f.channels = spec.channels;
    f.bitsPerSample = SDL_AUDIO_BITSIZE(spec.format);
    f.isFloat = SDL_AUDIO_ISFLOAT(spec.format);
    return f;
}

HostAudioDevice* Open(const char* name, bool capture, const HostAudioFormat& wanted, int32_t blockFrames,
                      bool allowChannelChange, HostAudioCallback callback, void* user, HostAudioFormat* obtained)
{
    if (!HostAudio_Init()) return nullptr;
    auto* device = new HostAudioDevice();
    device->callback = callback;
    device->user = user;
    SDL_AudioSpec want{};
    want.freq = wanted.frequency;
    want.format = ToSDL(wanted);
    want.channels = static_cast<Uint8>(wanted.channels);
    want.samples = static_cast<Uint16>(blockFrames);
    want.callback = Trampoline;
    want.userdata = device;
    SDL_AudioSpec have{};
    // The sample format stays as asked (the library converts); rate and
    // channel count follow the device, as a shared-mode mix format would.
    const int allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | (allowChannelChange ? SDL_AUDIO_ALLOW_CHANNELS_CHANGE : 0);
    device->id = SDL_OpenAudioDevice(name, capture ? 1 : 0, &want, &have, allowed);
    if (device->id == 0)
    {
        // An id of 0 means the open failed. The init reference is returned and obtained is left
        // unwritten.
        delete device;
        HostAudio_Quit();
        return nullptr;
    }
    if (obtained) *obtained = FromSDL(have);
    return device;
}
} // namespace

bool HostAudio_Init()
{
    std::lock_guard<std::mutex> lock(g_InitMutex);
    // A failed start leaves the count at 0, so the next call tries again.
    if (g_InitCount == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    ++g_InitCount;
    return true;
}

void HostAudio_Quit()
{
    std::lock_guard<std::mutex> lock(g_InitMutex);
    if (g_InitCount > 0 && --g_InitCount == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

HostAudioDevice* HostAudio_OpenOutput(const HostAudioFormat& wanted, int32_t blockFrames, bool allowChannelChange,
                                      HostAudioCallback callback, void* user, HostAudioFormat* obtained)
{
    return Open(nullptr, false, wanted, blockFrames, allowChannelChange, callback, user, obtained);
}

std::vector<std::string> HostAudio_ListCaptureDevices()
{
    std::vector<std::string> names;
    if (!HostAudio_Init()) return names;
    // SDL may return -1 when it cannot tell the count; the loop then adds nothing.
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 1)) names.emplace_back(name);
    HostAudio_Quit();
    return names;
}

HostAudioDevice* HostAudio_OpenCapture(const char* name, const HostAudioFormat& wanted, HostAudioCallback callback,
                                       void* user, HostAudioFormat* obtained)
{
    return Open(name, true, wanted, 1024, true, callback, user, obtained);
}

void HostAudio_SetOutputLostCallback(void (*callback)())
{
    static std::once_flag watching;
    // The watch is added once; later calls just swap the callback, and null turns reporting off.
    std::call_once(watching, [] { SDL_AddEventWatch(WatchEvents, nullptr); });
    g_OutputLost.store(callback);
}

void HostAudio_Start(HostAudioDevice* device)
{
    if (device) SDL_PauseAudioDevice(device->id, 0);
}

void HostAudio_Pause(HostAudioDevice* device)
{
    if (device) SDL_PauseAudioDevice(device->id, 1);
}

void HostAudio_Close(HostAudioDevice* device)
{
    if (!device) return;
    // The device closes before the delete because Trampoline reads the handle until then.
    SDL_CloseAudioDevice(device->id);
    delete device;
    HostAudio_Quit();
}
