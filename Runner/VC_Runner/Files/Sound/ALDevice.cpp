/*
 * Opens the sound output, keeps it fed from the mixer and records microphone input as 16-bit mono
 * samples. ALC_OpenPlaybackDevice tries the host output first: its format picks the speaker
 * layout, then playback starts and the host callback pulls blocks through ALMixer_Mix and
 * ALMixer_Advance. If a step raises an AL error, a silent device mixes into a discarded buffer on
 * its own thread, so sources still progress. Capture packets are converted and put in a ring
 * buffer that the caller drains later. The file-wide state holds the open device, the time of the
 * last mix and the marks for a changed default output.
 */
#include "Files/Sound/ALDevice.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Sound/AL.h"
#include "Files/Sound/ALMixer.h"
#include "Files/Sound/Audio_Memory.h"
#include "Host/Audio.h"

namespace
{
// The one playback device in use. While it is set, ALC_OpenDeviceAndContext refuses to open
// another.
ALCdevice_struct* g_OpenDevice = nullptr;

// Both marks are inverted: 0 means a change is waiting, 1 means none. ALC_TakeDeviceChange
// consumes this one.
std::atomic<int32_t> g_DeviceChanged{1};
// Consumed by ALCdevice_host::StartPlayback. It is separate from the mark above so that one reader
// taking the change does not hide it from the other.
std::atomic<int32_t> g_ChangedSinceStart{1};

// Nanoseconds on the Audio_Now clock, written by ALC_SetClockBase and read when a new device
// catches up.
std::atomic<int64_t> g_ClockLastMix{0};
// The part of a frame left over by ALC_FramesSinceLastMix, added to its next result.
double g_ClockCarry = 0.0; // render thread only

// Holds the capture device names one after another, each with its terminating zero. alcGetString
// hands out a pointer to it, so its content changes with the next listing.
char g_CaptureList[1025] = {};

constexpr float kHalf = 0.7071f;

// One speaker of a layout: angles are 0 straight ahead, negative to the left and positive to the
// right.
struct Speaker
{
    uint32_t role;
    float degrees;
};

// Sends a share of one role to another, used to fold roles the layout lacks into speakers it has.
void SetMatrix(ALCdevice_struct* d, uint32_t from, uint32_t to, float gain)
{
    d->matrix[from][to] = gain;
}
} // namespace

// ---------------------------------------------------------------------------
ALCdevice_struct::~ALCdevice_struct()
{
    // A std::thread destroyed while still joinable ends the process, so the thread is joined here
    // at the latest.
    StopThread();
}

// Asks the mixing thread to end and waits for it. Calling it with no thread running does nothing,
// so stop, close and destructor may each call it. The flag is cleared after the join so that a
// later start does not end at once. It must not be called from the thread itself, which cannot
// join itself.
void ALCdevice_struct::StopThread()
{
    if (!thread.joinable()) return;
    stop.store(true);
    thread.join();
    stop.store(false);
}

// Fills channelOrder so that entry i is the role heard on interleaved channel i; with 6 channels,
// entry 3 is the low frequency role. It relies on channels being set already. A count without a
// layout leaves the order as it was.
void ALCdevice_struct::SetDefaultChannelOrder()
{
    static constexpr uint32_t kQuad[] = {Role_FrontLeft, Role_FrontRight, Role_BackLeft, Role_BackRight};
    static constexpr uint32_t k51[] = {Role_FrontLeft,    Role_FrontRight, Role_FrontCentre,
                                       Role_LowFrequency, Role_BackLeft,   Role_BackRight};
    static constexpr uint32_t k61[] = {Role_FrontLeft,   Role_FrontRight, Role_FrontCentre, Role_LowFrequency,
                                       Role_BackCentre,  Role_SideLeft,   Role_SideRight};
    static constexpr uint32_t k71[] = {Role_FrontLeft, Role_FrontRight, Role_FrontCentre, Role_LowFrequency,
                                       Role_BackLeft,  Role_BackRight,  Role_SideLeft,    Role_SideRight};
    static constexpr uint32_t kMono[] = {Role_FrontCentre};
    static constexpr uint32_t kStereo[] = {Role_FrontLeft, Role_FrontRight};
    const uint32_t* order = nullptr;
    uint32_t n = 0;
    switch (channels)
    {
    case 1: order = kMono, n = 1; break;
    case 2: order = kStereo, n = 2; break;
    case 4: order = kQuad, n = 4; break;
    case 6: order = k51, n = 6; break;
    case 7: order = k61, n = 7; break;
    case 8: order = k71, n = 8; break;
    default: break;
    }
    for (uint32_t i = 0; i < n; ++i) channelOrder[i] = order[i];
}

// ---------------------------------------------------------------------------
void ALC_InitPanning(ALCdevice_struct* d)
{
    // The layout options ("stereodup", "layout", "scalemix") have no
    // configuration source here; their defaults apply.
    d->duplicateStereo = 0;
    // The format must be known before this point, because the layout is chosen from it. Both
    // tables are cleared first, so a repeated call leaves nothing from an earlier layout.
    std::memset(d->matrix, 0, sizeof(d->matrix));
    // Each role starts by passing to itself at full gain; the cases below add the folding on top.
    for (uint32_t i = 0; i < 9; ++i) d->matrix[i][i] = 1.0f;
    std::memset(d->panning, 0, sizeof(d->panning));

    // Speakers are listed by rising angle, which the search for a neighbouring pair below depends
    // on. The low frequency role has no angle and is in none of the lists, so panning never feeds
    // it.
    static constexpr Speaker kMono[] = {{Role_FrontCentre, 0}};
    static constexpr Speaker kStereo[] = {{Role_FrontLeft, -90}, {Role_FrontRight, 90}};
    static constexpr Speaker kQuad[] = {
        {Role_BackLeft, -135}, {Role_FrontLeft, -45}, {Role_FrontRight, 45}, {Role_BackRight, 135}};
    static constexpr Speaker k51[] = {{Role_BackLeft, -110},
                                      {Role_FrontLeft, -30},
                                      {Role_FrontCentre, 0},
                                      {Role_FrontRight, 30},
                                      {Role_BackRight, 110}};
    static constexpr Speaker k61[] = {{Role_SideLeft, -90},  {Role_FrontLeft, -30}, {Role_FrontCentre, 0},
                                      {Role_FrontRight, 30}, {Role_SideRight, 90},  {Role_BackCentre, 180}};
    static constexpr Speaker k71[] = {{Role_BackLeft, -150},  {Role_SideLeft, -90},  {Role_FrontLeft, -30},
                                      {Role_FrontCentre, 0},  {Role_FrontRight, 30}, {Role_SideRight, 90},
                                      {Role_BackRight, 150}};
    const Speaker* speakers = nullptr;
    uint32_t count = 0;
    // The channel count is taken from the format, and each case writes it back to the device so
    // the two agree.
    const uint32_t groupChannels = AL_FormatChannels(d->format);
    switch (groupChannels)
    {
    case 1:
        for (uint32_t r : {Role_FrontLeft, Role_FrontRight, Role_SideLeft, Role_SideRight, Role_BackLeft, Role_BackRight})
            SetMatrix(d, r, Role_FrontCentre, kHalf);
        SetMatrix(d, Role_BackCentre, Role_FrontCentre, 1.0f);
        speakers = kMono, count = 1, d->channels = 1;
        break;
    case 2:
        SetMatrix(d, Role_SideLeft, Role_FrontLeft, 1.0f);
        SetMatrix(d, Role_SideRight, Role_FrontRight, 1.0f);
        SetMatrix(d, Role_BackLeft, Role_FrontLeft, 1.0f);
        SetMatrix(d, Role_BackRight, Role_FrontRight, 1.0f);
        for (uint32_t r : {Role_FrontCentre, Role_BackCentre})
        {
            SetMatrix(d, r, Role_FrontLeft, kHalf);
            SetMatrix(d, r, Role_FrontRight, kHalf);
        }
        speakers = kStereo, count = 2, d->channels = 2;
        break;
    case 4:
        SetMatrix(d, Role_FrontCentre, Role_FrontLeft, kHalf);
        SetMatrix(d, Role_FrontCentre, Role_FrontRight, kHalf);
        SetMatrix(d, Role_SideLeft, Role_FrontLeft, kHalf);
        SetMatrix(d, Role_SideLeft, Role_BackLeft, kHalf);
        SetMatrix(d, Role_SideRight, Role_FrontRight, kHalf);
        SetMatrix(d, Role_SideRight, Role_BackRight, kHalf);
        SetMatrix(d, Role_BackCentre, Role_BackLeft, kHalf);
        SetMatrix(d, Role_BackCentre, Role_BackRight, kHalf);
        speakers = kQuad, count = 4, d->channels = 4;
        break;
    case 6:
        SetMatrix(d, Role_SideLeft, Role_FrontLeft, kHalf);
        SetMatrix(d, Role_SideLeft, Role_BackLeft, kHalf);
        SetMatrix(d, Role_SideRight, Role_FrontRight, kHalf);
        SetMatrix(d, Role_SideRight, Role_BackRight, kHalf);
        SetMatrix(d, Role_BackCentre, Role_BackLeft, kHalf);
        SetMatrix(d, Role_BackCentre, Role_BackRight, kHalf);
        // Five speakers for six channels: the sixth is the low frequency channel, which has no
        // direction.
        speakers = k51, count = 5, d->channels = 6;
        break;
    case 7:
        SetMatrix(d, Role_BackLeft, Role_BackCentre, kHalf);
        SetMatrix(d, Role_BackLeft, Role_SideLeft, kHalf);
        SetMatrix(d, Role_BackRight, Role_BackCentre, kHalf);
        SetMatrix(d, Role_BackRight, Role_SideRight, kHalf);
        speakers = k61, count = 6, d->channels = 7;
        break;
    case 8:
        SetMatrix(d, Role_BackCentre, Role_BackLeft, kHalf);
        SetMatrix(d, Role_BackCentre, Role_BackRight, kHalf);
        speakers = k71, count = 7, d->channels = 8;
        break;
    // With an unknown format the panning table stays silent and the channel order is not touched.
    default: return;
    }

    const float pi = 3.14159265f;
    // Builds 512 directions around the listener, each with the gain per role, so that panning is a
    // table lookup.
    for (int32_t p = 0; p < 512; ++p)
    {
        float* gains = d->panning[p];
        // A single speaker takes every direction at full gain; there is no pair to fade between.
        if (count == 1)
        {
            gains[Role_FrontCentre] = 1.0f;
            continue;
        }
        const float fp = static_cast<float>(p);
        float theta;
        // Each quarter of the table covers 90 degrees, going right from the front: entry 0 is 0
        // degrees, 64 is 45, 128 is 90, 256 is -180 and 384 is -90. Within a quarter the position
        // is a ratio turned into an angle by atan, so the steps are not equal angles. The divisor
        // stays at 1 or more, as p never reaches the end of its quarter.
        if (p < 128) theta = std::atan(fp / (128.0f - fp));
        else if (p < 256) theta = std::atan((fp - 128.0f) / (256.0f - fp)) + pi / 2.0f;
        else if (p < 384) theta = std::atan((fp - 256.0f) / (384.0f - fp)) - pi;
        else theta = std::atan((fp - 384.0f) / (512.0f - fp)) - pi / 2.0f;
        bool placed = false;
        // Looks for the two neighbouring speakers around the angle. The lower bound is included
        // and the upper is not, so an angle exactly on a speaker belongs to one pair.
        for (uint32_t k = 0; k + 1 < count; ++k)
        {
            const float a0 = speakers[k].degrees * pi / 180.0f;
            const float a1 = speakers[k + 1].degrees * pi / 180.0f;
            if (a0 <= theta && theta < a1)
            {
                // Stretches the gap between the pair to a quarter turn, so cosine and sine fade
                // from one to the other with constant power. In stereo, angle 0 lies halfway
                // between -90 and 90, x is 45 degrees and both sides get 0.7071.
                const float x = (theta - a0) * (pi / 2.0f) / (a1 - a0);
                gains[speakers[k].role] = std::cos(x);
                gains[speakers[k + 1].role] = std::sin(x);
                placed = true;
                break;
            }
        }
        if (placed) continue;
        const float first = speakers[0].degrees * pi / 180.0f;
        const float last = speakers[count - 1].degrees * pi / 180.0f;
        // What is left lies behind, between the last speaker and the first. Angles left of the
        // first speaker get a full turn added so that the gap is continuous. In stereo, entry 256
        // goes from -180 to 180, which is 90 past the last speaker in a gap of 180, so both sides
        // get 0.7071.
        if (theta < first) theta += 2.0f * pi;
        const float x = (theta - last) * (pi / 2.0f) / (first + 2.0f * pi - last);
        gains[speakers[count - 1].role] = std::cos(x);
        gains[speakers[0].role] = std::sin(x);
    }
    d->SetDefaultChannelOrder();
}

// ---------------------------------------------------------------------------
ALCdevice_null::~ALCdevice_null()
{
    // Run works on this object as an ALCdevice_null, so the thread has to end here; in the base
    // destructor this part would already be gone.
    StopThread();
}

// Sizes the buffer for exactly one update before the thread starts, because Run mixes into it
// without checking. A format with no known sample size counts as 2 bytes.
void ALCdevice_null::StartPlayback()
{
    const uint32_t bytes = AL_FormatBytesPerSample(format) ? AL_FormatBytesPerSample(format) : 2;
    mixBuffer.assign(static_cast<size_t>(channels) * bytes * updateSize, 0);
    thread = std::thread([this] { Run(); });
}

void ALCdevice_null::StopPlayback()
{
    StopThread();
}

// Stands in for a sound card's clock: it works out how many frames should have played since t and
// mixes that many in whole updates, so sources keep moving although nothing is heard.
void ALCdevice_null::Run()
{
    int64_t t = Audio_Now();
    const double period = static_cast<double>(updateSize) / static_cast<double>(frequency);
    while (!stop.load())
    {
        // Counted afresh from t in each pass. As t moves on only for updates that were mixed,
        // frames short of a full update are not lost but show up in the next pass.
        int64_t due = static_cast<int64_t>(static_cast<double>(Audio_Now() - t) / 1e9 * frequency);
        bool mixed = false;
        // After a delay several updates are mixed in a row to catch up. The stop flag is tested
        // here too, so a long backlog does not hold up StopThread.
        while (due >= updateSize && !stop.load())
        {
            ALMixer_Mix(this, mixBuffer.data(), updateSize, true);
            ALMixer_Advance(this, updateSize);
            // The step is cut to whole microseconds: 1024 frames at 44100 Hz move t by 23219
            // microseconds.
            t += static_cast<int64_t>(period * 1000000.0) * 1000;
            due -= updateSize;
            mixed = true;
        }
        // Sleeps only when nothing was due, which keeps the loop from spinning.
        if (!mixed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// ---------------------------------------------------------------------------
namespace
{
// The host hands back the pointer given to HostAudio_OpenOutput, so that must be the
// ALCdevice_host itself.
void RenderCallback(void* user, uint8_t* data, int32_t bytes)
{
    static_cast<ALCdevice_host*>(user)->Render(data, bytes);
}

// Picks the AL format for what the host delivers. The columns are stereo, quad, 5.1, 6.1, 7.1 and,
// for other counts, mono; 16 bits with 6 channels gives column 2, 0x120B, which is
// AL_FORMAT_51CHN16.
uint32_t FormatFor(bool isFloat, int32_t bits, int32_t channels)
{
    static constexpr uint32_t kFloat[] = {0x10011, 0x1206, 0x120C, 0x120F, 0x1212, 0x10010};
    static constexpr uint32_t k16[] = {0x1103, 0x1205, 0x120B, 0x120E, 0x1211, 0x1101};
    static constexpr uint32_t k8[] = {0x1102, 0x1204, 0x120A, 0x120D, 0x1210, 0x1100};
    const int column = channels == 2 ? 0 : channels == 4 ? 1 : channels == 6 ? 2 : channels == 7 ? 3 : channels == 8 ? 4 : 5;
    if (isFloat) return kFloat[column];
    if (bits == 16) return k16[column];
    if (bits == 8) return k8[column];
    return 0x10011;
}
} // namespace

ALCdevice_host::~ALCdevice_host()
{
    // The output refers to this object through its callback, so it is stopped and closed before
    // the members go.
    StopPlayback();
    ClosePlayback();
}

// Asks for 48 kHz stereo float but takes over what the host reports in its place. The name is
// ignored. The frequency, channels and format set here are what ALC_InitPanning and Render work
// from.
void ALCdevice_host::OpenPlayback(const char*)
{
    HostAudioFormat wanted;
    wanted.frequency = 48000;
    wanted.channels = 2;
    wanted.bitsPerSample = 32;
    wanted.isFloat = true;
    HostAudioFormat have;
    output = HostAudio_OpenOutput(wanted, 512, true, RenderCallback, this, &have);
    // The speaker layouts cover 1, 2, 4, 6, 7 and 8 channels; for any other
    // count the host converts from stereo.
    if (output && (have.channels < 1 || have.channels > 8 || have.channels == 3 || have.channels == 5))
    {
        HostAudio_Close(output);
        output = HostAudio_OpenOutput(wanted, 512, false, RenderCallback, this, &have);
    }
    if (!output)
    {
        // ALC_OpenPlaybackDevice learns of the failure only through alGetError, so this is what
        // makes it choose the silent device.
        AL_SetError(nullptr, AL_INVALID_VALUE);
        return;
    }
    frequency = static_cast<uint32_t>(have.frequency);
    channels = static_cast<uint32_t>(have.channels);
    numUpdates = 1;
    format = FormatFor(have.isFloat, have.bitsPerSample, have.channels);
}

// Clearing the handle matters because ALC_CloseDevice closes and then deletes, and the destructor
// comes through here again.
void ALCdevice_host::ClosePlayback()
{
    HostAudio_Close(output);
    output = nullptr;
}

void ALCdevice_host::StartPlayback()
{
    if (!output) return;
    // The device opened after a change of the default output first moves the
    // sources on by the time that passed since the last mix; the change is
    // taken with it, so a device started later begins where its sources are.
    catchUp = g_ChangedSinceStart.exchange(1) == 0;
    // Started last, since Render may run as soon as the output does and reads catchUp.
    HostAudio_Start(output);
}

void ALCdevice_host::StopPlayback()
{
    HostAudio_Pause(output);
}

// Fills one host buffer, whose size may differ from call to call; the frame count comes from the
// byte count, rounded down to whole frames.
void ALCdevice_host::Render(uint8_t* data, int32_t bytes)
{
    const uint32_t frameBytes = channels * AL_FormatBytesPerSample(format);
    if (frameBytes == 0) return;
    const auto n = static_cast<uint32_t>(bytes) / frameBytes;
    if (n == 0) return;
    if (catchUp)
    {
        // If the last mix was 100 ms ago at 48000 Hz, 4800 frames have passed; with a block of 512
        // the sources skip 4288. A result of zero or less skips nothing.
        const int32_t k = ALC_FramesSinceLastMix(n, frequency);
        if (k > 0) ALMixer_Advance(this, static_cast<uint32_t>(k));
        catchUp = false;
    }
    // Clears the whole buffer, including bytes after the last full frame, which the mixer is not
    // told about.
    std::memset(data, 0, static_cast<size_t>(bytes));
    // Mixing comes before advancing, because the advance uses the pitch factor that the mix of the
    // same block left on each source.
    ALMixer_Mix(this, data, n, true);
    ALMixer_Advance(this, n);
}

// ---------------------------------------------------------------------------
CaptureRingBuffer::CaptureRingBuffer(int32_t capacity) : bytes(static_cast<size_t>(capacity)) {}

// Stores as much as fits and returns that count; the rest is not kept. One byte always stays free,
// so that equal positions can only mean empty. With 8 bytes, read at 2 and write at 6, the space
// is 3: two bytes go to the end, one to the start, and write becomes 1.
int32_t CaptureRingBuffer::Write(const uint8_t* source, int32_t count)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto capacity = static_cast<int32_t>(bytes.size());
    const int32_t space = (read - write - 1 + capacity) % capacity;
    const int32_t n = std::min(count, space);
    const int32_t first = std::min(n, capacity - write);
    std::memcpy(bytes.data() + write, source, static_cast<size_t>(first));
    std::memcpy(bytes.data(), source + first, static_cast<size_t>(n - first));
    write = (write + n) % capacity;
    return n;
}

// Takes up to count bytes in the order they were written and returns how many there were, 0 when
// empty. With 8 bytes, read at 6 and write at 1, three are available, two before the wrap and one
// after.
int32_t CaptureRingBuffer::Read(uint8_t* destination, int32_t count)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto capacity = static_cast<int32_t>(bytes.size());
    const int32_t available = (write - read + capacity) % capacity;
    const int32_t n = std::min(count, available);
    const int32_t first = std::min(n, capacity - read);
    std::memcpy(destination, bytes.data() + read, static_cast<size_t>(first));
    std::memcpy(destination + first, bytes.data(), static_cast<size_t>(n - first));
    read = (read + n) % capacity;
    return n;
}

// The count can grow right after the lock is released, as the capture callback goes on writing.
int32_t CaptureRingBuffer::Available()
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto capacity = static_cast<int32_t>(bytes.size());
    return (write - read + capacity) % capacity;
}

namespace
{
void CaptureCallback(void* user, uint8_t* data, int32_t bytes)
{
    auto* device = static_cast<ALCdevice_capture_host*>(user);
    const uint32_t frameBytes = device->captureChannels * device->captureBits / 8;
    // A frame size of zero is dropped here, because TakePacket divides by it.
    if (frameBytes) device->TakePacket(data, bytes / static_cast<int32_t>(frameBytes));
}
} // namespace

ALCdevice_capture_host::~ALCdevice_capture_host()
{
    // The input goes first, since its packets are written to the ring.
    CloseCapture();
    delete ring;
}

// Asks for mono float at the given rate and then keeps what the host really delivers, which
// ALC_ConvertCapture needs.
void ALCdevice_capture_host::OpenCapture(uint32_t frequency, uint32_t bufferSamples)
{
    HostAudioFormat wanted;
    wanted.frequency = static_cast<int32_t>(frequency);
    wanted.channels = 1;
    wanted.bitsPerSample = 32;
    wanted.isFloat = true;
    HostAudioFormat have;
    input = HostAudio_OpenCapture(name.c_str(), wanted, CaptureCallback, this, &have);
    if (!input)
    {
        g_pDebugConsole->Output("m_pDevice->Activate failed with return 0x%08x\n", 0x80004005u);
        return;
    }
    captureRate = static_cast<uint32_t>(have.frequency);
    captureChannels = static_cast<uint32_t>(have.channels);
    captureBits = static_cast<uint32_t>(have.bitsPerSample);
    // Two bytes per 16-bit sample. The ring and the format fields are set before the start, so the
    // first packet finds them ready.
    ring = new CaptureRingBuffer(static_cast<int32_t>(2 * bufferSamples));
    HostAudio_Start(input);
}

void ALCdevice_capture_host::CloseCapture()
{
    HostAudio_Close(input);
    input = nullptr;
}

void ALCdevice_capture_host::TakePacket(const uint8_t* data, int32_t frames)
{
    const int32_t frameBytes = static_cast<int32_t>(captureChannels * captureBits / 8);
    // Packets larger than the staging area are taken in pieces.
    const int32_t maxFrames = static_cast<int32_t>(sizeof(staging)) / frameBytes;
    while (frames > 0)
    {
        const int32_t n = std::min(frames, maxFrames);
        const size_t bytes = static_cast<size_t>(n) * frameBytes;
        if (capturing.load()) std::memcpy(staging, data, bytes);
        else std::memset(staging, 0, bytes); // silence is stored while capturing is stopped
        // The result is counted in 16-bit samples, hence twice as many bytes for the ring.
        const int32_t produced = ALC_ConvertCapture(staging, n, captureChannels, captureBits, captureRate, output);
        if (ring && produced > 0) ring->Write(reinterpret_cast<const uint8_t*>(output), produced * 2);
        data += bytes;
        frames -= n;
    }
}

// Turns a packet into 16-bit mono and returns the number of samples, at most 2048, which output
// must have room for. Input with 32 bits is read as float in the range -1 to 1 and brought to
// 16000 Hz by picking the nearest earlier frame. Other layouts are reported and give nothing.
int32_t ALC_ConvertCapture(const uint8_t* input, int32_t frames, uint32_t channels, uint32_t bits, uint32_t rate,
                           int16_t* output)
{
    if (channels == 1 && bits == 16)
    {
        const int32_t produced = std::min(frames, 2048);
        std::memcpy(output, input, static_cast<size_t>(produced) * 2);
        return produced;
    }
    if ((channels == 1 || channels == 2) && bits == 32)
    {
        // Input frames per output sample with 14 fraction bits. At 48000 Hz the step is 49152,
        // exactly 3 frames, so 480 frames give 160 samples; at 8000 Hz it is 8192 and each frame
        // is used twice.
        const auto step = static_cast<uint32_t>(static_cast<double>(rate) / 16000.0 * 16384.0);
        // With a step of zero the index would never move on.
        if (step == 0) return 0;
        const auto* in = reinterpret_cast<const float*>(input);
        uint32_t index = 0, fraction = 0;
        int32_t produced = 0;
        while (index < static_cast<uint32_t>(frames))
        {
            if (produced == 2048) return 0; // a packet that would give more gives none
            const float v = channels == 1 ? in[index] * 32767.0f
                                          : (in[index * 2] * 32767.0f + in[index * 2 + 1] * 32767.0f) * 0.5f;
            output[produced++] = static_cast<int16_t>(v);
            fraction += step;
            index += fraction >> 14;
            fraction &= 16383;
        }
        return produced;
    }
    g_pDebugConsole->Output("Unhandled input format : %d channels, %d bits per sample\n",
                            static_cast<int>(channels), static_cast<int>(bits));
    return 0;
}

// Copies at most what is stored. The rest of the destination stays untouched and no count is
// returned, so AvailableSamples should be asked first.
void ALCdevice_capture_host::CaptureSamples(void* destination, uint32_t samples)
{
    if (ring) ring->Read(static_cast<uint8_t*>(destination), static_cast<int32_t>(samples * 2));
}

uint32_t ALCdevice_capture_host::AvailableSamples()
{
    return ring ? static_cast<uint32_t>(ring->Available() / 2) : 0;
}

// ---------------------------------------------------------------------------
ALCdevice_struct* ALC_OpenPlaybackDevice()
{
    auto* device = new ALCdevice_host();
    device->OpenPlayback("null");
    if (alGetError() == 0)
    {
        ALC_InitPanning(device);
        if (alGetError() == 0)
        {
            device->ResetPlayback();
            if (alGetError() == 0)
            {
                device->StartPlayback();
                if (alGetError() == 0) return g_OpenDevice = device;
            }
        }
    }
    delete device;
    g_pDebugConsole->Output("Could not initialize audio output device.  Falling back to use dummy output.\n");
    fflush(stdout);
    auto* fallback = new ALCdevice_null();
    fallback->OpenPlayback("null");
    ALC_InitPanning(fallback);
    fallback->ResetPlayback();
    fallback->StartPlayback();
    return g_OpenDevice = fallback;
}

// Opens the device, then creates the context and makes it current. Name and attributes must be
// both given or both null, and neither is used further. Playback already runs when the context is
// created, so the mixer can be called before one is current.
bool ALC_OpenDeviceAndContext(const char* name, const int32_t* attributes)
{
    if (g_OpenDevice || ((name == nullptr) != (attributes == nullptr))) return false;
    ALCdevice_struct* device = ALC_OpenPlaybackDevice();
    ALContext* context = alcCreateContext(device);
    if (!alcMakeContextCurrent(context))
    {
        // Undone in reverse order: the context refers to the device, so it goes first.
        alcDestroyContext(context);
        ALC_CloseDevice(device);
        return false;
    }
    g_OpenDevice = device;
    return true;
}

// Stops and closes before deleting, so no block is rendered into a device that is going away. Null
// is accepted.
void ALC_CloseDevice(ALCdevice_struct* device)
{
    if (!device) return;
    device->StopPlayback();
    device->ClosePlayback();
    delete device;
    if (device == g_OpenDevice) g_OpenDevice = nullptr;
}

// Ends the mixing but leaves the device open, so it still counts as the open one.
void ALC_StopOpenDevice()
{
    if (g_OpenDevice) g_OpenDevice->StopPlayback();
}

// Answers one parameter, the number of captured samples waiting. Without a device or room for a
// value, nothing is written.
void alcGetIntegerv(ALCdevice_struct* device, int32_t parameter, int32_t size, int32_t* values)
{
    if (parameter == 0x312)
    {
        if (device && values && size >= 1) values[0] = static_cast<int32_t>(device->AvailableSamples());
        return;
    }
    g_pDebugConsole->Output("KXOpenAl alcGetIntegerv currently does not support parameter %d\n", parameter);
}

namespace
{
// Writes the names back to back, so "Mic" and "Line" become "Mic", zero, "Line", zero, zero. The
// extra zero marks the end of the list.
void ListCaptureDevices()
{
    std::memset(g_CaptureList, 0, sizeof(g_CaptureList));
    size_t used = 0;
    for (const std::string& n : HostAudio_ListCaptureDevices())
    {
        const std::string text = n.substr(0, 1023);
        // An accepted name leaves at least two zero bytes at the end, which keeps the list
        // terminated. The first name that does not fit ends the listing, even if a later one
        // would.
        if (used + text.size() + 1 >= sizeof(g_CaptureList) - 1)
        {
            g_pDebugConsole->Output("out of space for device string %d\n", static_cast<int>(text.size()));
            break;
        }
        std::memcpy(g_CaptureList + used, text.c_str(), text.size() + 1);
        used += text.size() + 1;
    }
}
} // namespace

// The list is asked for with a null device. The returned text is static storage: the caller must
// not free it, and should copy it to keep it past the next call.
const char* alcGetString(ALCdevice_struct* device, int32_t parameter)
{
    if (parameter == 0x310)
    {
        if (!device)
        {
            ListCaptureDevices();
            return g_CaptureList;
        }
        g_pDebugConsole->Output(
            "KXOpenAl alcGetString currently does not support getting the name of a device\n");
        return nullptr;
    }
    if (parameter == 0x1005) return device ? "KXOpenAL Device" : nullptr;
    g_pDebugConsole->Output("KXOpenAl alcGetIntegerv currently does not support parameter %d\n", parameter);
    return nullptr;
}

// Opens a capture device whose name exactly matches one the host lists now; the caller closes it
// with ALC_CaptureCloseDevice.
ALCdevice_struct* ALC_CaptureOpenDevice(const char* name)
{
    if (!name) return nullptr;
    bool found = false;
    for (const std::string& n : HostAudio_ListCaptureDevices())
        if (n == name) found = true;
    if (!found)
    {
        g_pDebugConsole->Output("could not find device %s\n", name);
        return nullptr;
    }
    auto* device = new ALCdevice_capture_host();
    device->name = name;
    // Room for 32000 samples at 16000 Hz, so about two seconds can wait before new sound is
    // dropped.
    device->OpenCapture(16000, 32000);
    if (!device->IsOpen())
    {
        delete device;
        return nullptr;
    }
    return device;
}

void ALC_CaptureStart(ALCdevice_struct* device)
{
    if (device) device->StartCapture();
}

void ALC_CaptureStop(ALCdevice_struct* device)
{
    if (device) device->StopCapture();
}

void ALC_CaptureSamples(ALCdevice_struct* device, void* destination, uint32_t samples)
{
    if (device) device->CaptureSamples(destination, samples);
}

bool ALC_CaptureCloseDevice(ALCdevice_struct* device)
{
    if (!device) return true;
    device->StopCapture();
    device->CloseCapture();
    delete device;
    return true;
}

// Records when the last mix took place. Only whole seconds of the frame count are added: 96000
// frames at 48000 Hz add two, 512 add none. A frequency of zero adds nothing and avoids the
// division.
void ALC_SetClockBase(int64_t time, uint32_t frames, uint32_t frequency)
{
    const int64_t whole = frequency ? static_cast<int64_t>(frames / frequency) : 0;
    g_ClockLastMix.store(time + whole * 1000000000);
}

// Converts the time since the last mix to frames and takes off the block about to be mixed. Of
// 480.48 frames, 480 are used and 0.48 is carried to the next call. The result is negative when
// less time has passed than the block lasts.
int32_t ALC_FramesSinceLastMix(uint32_t frames, uint32_t frequency)
{
    const double e = static_cast<double>(Audio_Now() - g_ClockLastMix.load()) / 1e9 * frequency + g_ClockCarry;
    const auto k = static_cast<int64_t>(e);
    g_ClockCarry = e - static_cast<double>(k);
    return static_cast<int32_t>(k - static_cast<int64_t>(frames));
}

// Called when the default output changes; repeated calls before a reader comes count as one
// change.
void ALC_MarkDeviceChanged()
{
    g_DeviceChanged.store(0);
    g_ChangedSinceStart.store(0);
}

// Exchange reads and resets in one step, so a change is reported to one caller only.
bool ALC_TakeDeviceChange()
{
    return g_DeviceChanged.exchange(1) == 0;
}
