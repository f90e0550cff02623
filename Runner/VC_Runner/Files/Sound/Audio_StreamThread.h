#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files/Sound/AL.h"
#include "Files/Sound/Audio_Decode.h"

// Stream threads: each decodes the streamed sounds of its voices, block by
// block, into two AL buffers per channel queued on the voice's source.

struct AudioSound;
struct AudioVoice;

struct OggSegment
{
    int64_t frameInBuffer; // where the segment starts inside its buffer
    int64_t position;      // the sound's frame there
};

constexpr int32_t kStreamHalfBytes = 16384;

struct SOggChannel
{
    OggVorbis_File file{};
    bool fileOpen = false;
    int32_t channels = 0;
    int32_t rate = 0;
    std::vector<uint8_t> pcm = std::vector<uint8_t>(2 * kStreamHalfBytes);
    int32_t half = 0;
    ALuint buffers[2] = {0, 0};
    ALuint source = 0xFFFFFFFFu;
    OggMemorySource memory;
    AudioSound* sound = nullptr;
    AudioVoice* voice = nullptr;
    // Both also written by the game thread (looping on or off).
    std::atomic<int32_t> state{0}; // 0 idle, 1 opening, 2 opened, 3 playing, 4 looping, 5 finished
    std::atomic<bool> loop{false};
    int32_t startOffsetMs = 0;
    int64_t decodePosition = 0;
    int64_t totalFrames = 0;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    std::deque<std::vector<OggSegment>> segments; // one list per queued buffer
    bool inUse = false;
    uint8_t command = 0; // 0x01 start, 0x02 loop, 0x10 offset or seek; 8 stop
    AudioSound* pendingSound = nullptr;
    AudioVoice* pendingVoice = nullptr;
    // Also written by the game thread (the playback's listeners changed).
    std::atomic<uint32_t> listenerMask{1};
    int32_t buffersPlayed = 0;
    float offsetSeconds = 0.0f;
    int32_t offsetMs = 0;
    double voiceLoopStart = 0.0;
    double voiceLoopEnd = 0.0;
};

class COggThread
{
public:
    ~COggThread();
    bool Start(int32_t firstVoice, int32_t stride, int32_t channelCount);
    bool Started() const { return m_started; }
    void Play(int32_t i, AudioSound* sound, AudioVoice* voice);
    void Stop(int32_t i);
    void Seek(int32_t i, float seconds);
    void SetLoopStart(int32_t i, double seconds);
    void SetLoopEnd(int32_t i, double seconds);
    void SetLooping(int32_t i, bool loop);
    void SetListenerMask(int32_t i, uint32_t mask);
    void Poll();
    void Shutdown();
    // One round of the thread; true when it is to end. Tests call it directly.
    bool Update();
    bool IsPlaying(int32_t i);
    bool PlaysSound(int32_t i, const AudioSound* sound);
    // Seconds into the sound at the source's play position; -1 without data.
    float Position(int32_t i);
    int32_t ChannelCount() const { return static_cast<int32_t>(m_channels.size()); }
    SOggChannel* Channel(int32_t i) { return i >= 0 && i < ChannelCount() ? m_channels[static_cast<size_t>(i)] : nullptr; }
    // Runs rounds on the thread (false: the caller drives Update itself).
    bool threaded = true;
    int32_t index = 0;
    // Filling one AL buffer from the current half; the bytes filled.
    int32_t FillBuffer(SOggChannel& c, ALuint buffer, bool looping);

private:
    void ThreadMain();
    void Record(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool Open(SOggChannel& c);
    void StartChannel(SOggChannel& c);
    void ServiceChannel(SOggChannel& c, bool looping);
    void StopChannel(SOggChannel& c);
    void ApplyLoopPoints(SOggChannel& c);
    void QueueFirstBuffers(SOggChannel& c, bool looping, bool restorePause, bool wasPaused);

    std::recursive_mutex m_mutex;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_started = false;
    std::vector<SOggChannel*> m_channels;
    std::vector<uint8_t> m_snapshot;
    std::string m_error;
    bool m_errorFlag = false;
    int32_t m_firstVoice = 0;
};
