/*
 * Routes each voice to a stream thread by arithmetic on its source index, and keeps the table of
 * streams that scripts create and destroy. AudioStreams_Init builds the thread objects, and each
 * one starts only when a voice first needs it. Most calls just leave a command or value in the
 * voice's channel for the thread to pick up, while pause and resume act on the AL source directly.
 * AudioStreams_Update must run each tick: it prints thread errors, releases voices whose channel
 * has ended, and then deletes destroyed streams that nothing reads any more.
 */
#include "Files/Sound/Audio_Stream.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Sound/Audio_Decode.h"
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_StreamThread.h"

// The stream front end: four stream threads, voice i playing through thread
// i mod 4, channel i div 4; streams made by scripts.

namespace
{
struct StreamFrontEnd
{
    int32_t threadCount = 0;
    int32_t channels = 0;
    std::vector<std::unique_ptr<COggThread>> threads;
};
StreamFrontEnd g_Front;

AudioEngineState& S()
{
    return Audio_State();
}

// Does not start the thread, and writes channel only on success. With four threads, source 6 gives
// thread 2 (6 % 4) and channel 1 (6 / 4).
COggThread* ThreadOf(const AudioVoice* voice, int32_t* channel)
{
    if (!voice || g_Front.threadCount <= 0 || voice->sourceIndex < 0) return nullptr;
    const auto t = static_cast<size_t>(voice->sourceIndex % g_Front.threadCount);
    if (t >= g_Front.threads.size()) return nullptr;
    *channel = voice->sourceIndex / g_Front.threadCount;
    return g_Front.threads[t].get();
}

// The voice's thread, started when it is not running; null when it cannot start.
COggThread* RunningThreadOf(const AudioVoice* voice, int32_t* channel)
{
    COggThread* t = ThreadOf(voice, channel);
    if (!t) return nullptr;
    if (!t->Started())
    {
        const int32_t k = voice->sourceIndex % g_Front.threadCount;
        // Thread k serves sources k, k + threadCount, k + 2 * threadCount and so on, which matches
        // the split in ThreadOf.
        if (!t->Start(k, g_Front.threadCount, g_Front.channels / g_Front.threadCount)) return nullptr;
    }
    return t;
}
} // namespace

void AudioStreams_Init(int32_t threads, int32_t sources)
{
    // Clearing first makes a repeated call harmless and leaves the front end empty when threads is
    // 0 or less; ThreadOf then answers null.
    AudioStreams_Shutdown();
    if (threads <= 0) return;
    g_Front.threadCount = threads;
    // Rounded down so that all threads get the same number of channels: 130 sources on 4 threads
    // give 128, or 32 per thread.
    g_Front.channels = sources - sources % threads;
    for (int32_t i = 0; i < threads; ++i)
    {
        g_Front.threads.push_back(std::make_unique<COggThread>());
        g_Front.threads.back()->index = i;
    }
}

void AudioStreams_Shutdown()
{
    AudioSync_Shutdown();
    // Each Shutdown joins its thread before the objects are destroyed on the next line.
    for (auto& t : g_Front.threads) t->Shutdown();
    g_Front.threads.clear();
    g_Front.threadCount = 0;
}

// Only posts the request: the file is opened in the thread's next round, so a bad file shows up
// later as a recorded error and a channel no longer in use.
int32_t AudioStreams_Play(AudioVoice* voice, AudioSound* sound)
{
    if (sound->streamed && sound->fileName.empty() && !sound->compressedData)
    {
        g_pDebugConsole->Output("COggAudio::PlaySound- could not find audio file for sound %s\n",
                                sound->name.c_str());
        return -1;
    }
    int32_t channel = 0;
    COggThread* t = ThreadOf(voice, &channel);
    if (!t) return -1;
    if (!t->Started() && !RunningThreadOf(voice, &channel)) return channel;
    t->Play(channel, sound, voice);
    return channel;
}

void AudioStreams_Stop(AudioVoice* voice)
{
    int32_t channel = 0;
    if (COggThread* t = ThreadOf(voice, &channel)) t->Stop(channel);
}

// Needs no command to the thread, because ServiceChannel restarts only a stopped source and leaves
// a paused one alone.
void AudioStreams_Pause(AudioVoice* voice)
{
    const ALuint source = Audio_VoiceSource(voice);
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) alSourcePause(source);
    else if (state != AL_PAUSED)
    {
        int32_t channel = 0;
        RunningThreadOf(voice, &channel);
    }
}

void AudioStreams_Resume(AudioVoice* voice)
{
    const ALuint source = Audio_VoiceSource(voice);
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state != AL_PAUSED) return;
    alSetDefaultListenerMask(voice->listenerMask);
    alSourcePlay(source);
}

void AudioStreams_Seek(AudioVoice* voice, float seconds)
{
    int32_t channel = 0;
    if (COggThread* t = ThreadOf(voice, &channel)) t->Seek(channel, seconds);
}

void AudioStreams_SetLoopStart(AudioVoice* voice, double seconds)
{
    int32_t channel = 0;
    if (COggThread* t = ThreadOf(voice, &channel)) t->SetLoopStart(channel, seconds);
}

void AudioStreams_SetLoopEnd(AudioVoice* voice, double seconds)
{
    int32_t channel = 0;
    if (COggThread* t = ThreadOf(voice, &channel)) t->SetLoopEnd(channel, seconds);
}

void AudioStreams_SetLooping(AudioVoice* voice, bool loop)
{
    int32_t channel = 0;
    if (COggThread* t = ThreadOf(voice, &channel)) t->SetLooping(channel, loop);
}

void AudioStreams_SetListenerMask(AudioVoice* voice, uint32_t mask)
{
    int32_t channel = 0;
    if (COggThread* t = ThreadOf(voice, &channel)) t->SetListenerMask(channel, mask);
}

float AudioStreams_GetPosition(AudioVoice* voice)
{
    int32_t channel = 0;
    COggThread* t = ThreadOf(voice, &channel);
    if (!t || !t->Started()) return 0.0f;
    const float p = t->Position(channel);
    // Position answers -1 while there is no data, which callers of this function see as 0.
    return p >= 0.0f ? p : 0.0f;
}

COggThread* AudioStreams_Thread(int32_t index)
{
    return index >= 0 && index < static_cast<int32_t>(g_Front.threads.size()) ? g_Front.threads[static_cast<size_t>(index)].get()
                                                                                : nullptr;
}

void AudioStreams_Update()
{
    const std::vector<AudioVoice*>& voices = S().voices;
    for (auto& t : g_Front.threads)
    {
        if (!t->Started()) continue;
        t->Poll();
        for (int32_t i = 0; i < t->ChannelCount(); ++i)
        {
            // The reverse of ThreadOf: thread 2, channel 3 with four threads is voice 2 + 3 * 4 =
            // 14. The index grows with i, so the first one past the table ends the loop.
            const auto v = static_cast<size_t>(t->index + i * g_Front.threadCount);
            if (v >= voices.size()) break;
            AudioVoice* voice = voices[v];
            // The thread only clears the channel's inUse flag; the voice itself is released here.
            // The active and streamed tests spare voices that are idle or play without a stream.
            if (voice->active && voice->streamed && !t->IsPlaying(i)) Audio_ReleaseVoice(voice);
        }
    }
    std::vector<AudioSound*>& streams = S().sounds[AudioTable_Stream];
    for (size_t k = streams.size(); k-- > 0;)
    {
        AudioSound* s = streams[k];
        // A destroyed stream can wait here for several ticks, since a thread may still be decoding
        // from its record.
        if (!s || !s->destroyPending) continue;
        bool playing = false;
        for (auto& t : g_Front.threads)
            for (int32_t i = 0; t->Started() && i < t->ChannelCount() && !playing; ++i) playing = t->PlaysSound(i, s);
        // A sync group's tracks read the record too, until the group goes.
        if (playing || AudioSync_HoldsSound(s)) continue;
        delete s;
        // The slot is emptied and not erased, because a stream's id is its slot number plus the
        // base and erasing would shift the ids after it.
        streams[k] = nullptr;
    }
    AudioSync_Update();
}

// ---------------------------------------------------------------------------
// Streams made by scripts

int32_t AudioStreams_CreateStream(const char* path)
{
    std::vector<AudioSound*>& table = S().sounds[AudioTable_Stream];
    size_t slot = table.size();
    // Takes the lowest empty slot, so ids are reused: if slot 1 of 3 is empty, the new id is the
    // base plus 1. A stream waiting for deletion still fills its slot.
    for (size_t i = 0; i < table.size(); ++i)
        if (!table[i])
        {
            slot = i;
            break;
        }
    if (slot == table.size()) table.push_back(nullptr);
    // The path is only stored; nothing checks here that the file exists or can be decoded.
    auto* s = new AudioSound();
    s->alBuffer = 0;
    s->channels = 1;
    s->length = 0.0f;
    s->streamed = true;
    s->compressed = true;
    s->name = path;
    s->fileName = path;
    s->gain.Init(1.0f);
    table[slot] = s;
    return AUDIO_STREAM_ID_BASE + static_cast<int32_t>(slot);
}

// An id outside the stream range prints a message; an empty slot or a stream already destroyed
// gives -1 silently.
int32_t AudioStreams_DestroyStream(int32_t id)
{
    if (id < AUDIO_STREAM_ID_BASE || id >= AUDIO_VOICE_ID_BASE)
    {
        g_pDebugConsole->Output("audio_destroy_stream : Invalid stream id: %d\n", id);
        return -1;
    }
    std::vector<AudioSound*>& table = S().sounds[AudioTable_Stream];
    const auto slot = static_cast<size_t>(id - AUDIO_STREAM_ID_BASE);
    if (slot >= table.size() || !table[slot] || table[slot]->destroyPending) return -1;
    for (AudioVoice* voice : S().voices)
        if (voice->soundId == id) Audio_StopVoice(voice, true);
    // Marked only, as the stop above is carried out by the thread in a later round.
    // AudioStreams_Update deletes the record once no channel holds it.
    table[slot]->destroyPending = true;
    return 1;
}
