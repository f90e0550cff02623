#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Devices: what the AL context mixes into, or takes sound from. An output
// device runs one thread (the host's render callback, or the null device's
// own thread that keeps wall time without a sound card) which calls the
// mixer's mix and then its advance for every block. The speaker layout and
// the panning table are built for every new output device.

struct HostAudioDevice;

// Channel roles: the index of per-channel gains, matrix entries and pan gains.
enum AudioChannelRole : uint32_t
{
    Role_FrontLeft = 0,
    Role_FrontRight = 1,
    Role_FrontCentre = 2,
    Role_LowFrequency = 3,
    Role_BackLeft = 4,
    Role_BackRight = 5,
    Role_BackCentre = 6,
    Role_SideLeft = 7,
    Role_SideRight = 8,
};

struct ALCdevice_struct
{
    uint32_t format = 0x1103;
    uint32_t frequency = 48000;
    uint32_t updateSize = 1600;
    uint32_t numUpdates = 1;
    uint32_t listenerMask = 1;
    uint8_t duplicateStereo = 0;
    uint32_t channels = 2;
    float matrix[9][9] = {};
    uint32_t channelOrder[9] = {};
    float panning[512][9] = {};
    std::thread thread;
    std::atomic<bool> stop{false};

    virtual ~ALCdevice_struct();
    virtual void SetDefaultChannelOrder();
    virtual void OpenPlayback(const char* name) { (void)name; }
    virtual void ClosePlayback() {}
    virtual void ResetPlayback() {}
    virtual void StartPlayback() {}
    virtual void StopPlayback() {}
    virtual void Lock() {}
    virtual void Unlock() {}
    virtual void OpenCapture(uint32_t frequency, uint32_t bufferSamples) { (void)frequency, (void)bufferSamples; }
    virtual void CloseCapture() {}
    virtual void StartCapture() {}
    virtual void StopCapture() {}
    virtual void CaptureSamples(void* destination, uint32_t samples) { (void)destination, (void)samples; }
    virtual uint32_t AvailableSamples() { return 0; }

protected:
    // Sets the stop flag, joins the thread, clears the flag.
    void StopThread();
};

// Keeps wall time without a sound card: mixes update-size blocks as they fall
// due and discards them.
struct ALCdevice_null : ALCdevice_struct
{
    ~ALCdevice_null() override;
    void StartPlayback() override;
    void StopPlayback() override;

private:
    void Run();
    std::vector<uint8_t> mixBuffer;
};

// The system's default output, through the host layer's render callback.
struct ALCdevice_host : ALCdevice_struct
{
    ~ALCdevice_host() override;
    void OpenPlayback(const char* name) override;
    void ClosePlayback() override;
    void StartPlayback() override;
    void StopPlayback() override;
    void Render(uint8_t* data, int32_t bytes);

private:
    HostAudioDevice* output = nullptr;
    bool catchUp = false;
};

// Byte ring between the capture thread and the game thread; one byte always
// stays free.
class CaptureRingBuffer
{
public:
    explicit CaptureRingBuffer(int32_t capacity);
    int32_t Write(const uint8_t* source, int32_t count);
    int32_t Read(uint8_t* destination, int32_t count);
    int32_t Available();

private:
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    int32_t read = 0;
    int32_t write = 0;
};

// A recording device: 16-bit mono samples at 16000 Hz into a ring.
struct ALCdevice_capture_host : ALCdevice_struct
{
    ~ALCdevice_capture_host() override;
    void OpenCapture(uint32_t frequency, uint32_t bufferSamples) override;
    void CloseCapture() override;
    void StartCapture() override { capturing.store(true); }
    void StopCapture() override { capturing.store(false); }
    void CaptureSamples(void* destination, uint32_t samples) override;
    uint32_t AvailableSamples() override;
    // One packet from the device: frames of the negotiated format.
    void TakePacket(const uint8_t* data, int32_t frames);
    bool IsOpen() const { return input != nullptr; }

    std::string name;
    uint32_t captureRate = 16000;
    uint32_t captureChannels = 1;
    uint32_t captureBits = 32;

private:
    HostAudioDevice* input = nullptr;
    std::atomic<bool> capturing{false};
    CaptureRingBuffer* ring = nullptr;
    uint8_t staging[8192] = {};
    int16_t output[2048] = {};
};

// One capture packet to 16-bit mono at 16000 Hz; the samples produced.
int32_t ALC_ConvertCapture(const uint8_t* input, int32_t frames, uint32_t channels, uint32_t bits, uint32_t rate,
                           int16_t* output);

// Speaker layout, channel matrix and panning table for the device's format.
void ALC_InitPanning(ALCdevice_struct* device);

// Entry points of the engine's start-up, tick and shutdown.
bool ALC_OpenDeviceAndContext(const char* name, const int32_t* attributes);
ALCdevice_struct* ALC_OpenPlaybackDevice();
void ALC_CloseDevice(ALCdevice_struct* device);
// Stops the open playback device's mixing and keeps everything else as it
// is: for an end of the process that frees nothing after it.
void ALC_StopOpenDevice();
void alcGetIntegerv(ALCdevice_struct* device, int32_t parameter, int32_t size, int32_t* values);
const char* alcGetString(ALCdevice_struct* device, int32_t parameter);
ALCdevice_struct* ALC_CaptureOpenDevice(const char* name);
void ALC_CaptureStart(ALCdevice_struct* device);
void ALC_CaptureStop(ALCdevice_struct* device);
void ALC_CaptureSamples(ALCdevice_struct* device, void* destination, uint32_t samples);
bool ALC_CaptureCloseDevice(ALCdevice_struct* device);

// The device clock the mixer keeps.
void ALC_SetClockBase(int64_t time, uint32_t frames, uint32_t frequency);
int32_t ALC_FramesSinceLastMix(uint32_t frames, uint32_t frequency);

// The default output changed (from whatever notices it); the tick takes it.
void ALC_MarkDeviceChanged();
bool ALC_TakeDeviceChange();
