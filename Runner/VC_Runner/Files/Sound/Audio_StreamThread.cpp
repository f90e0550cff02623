/*
 * Decodes Ogg Vorbis sounds on a worker thread into two AL buffers per channel, refilling each one
 * after the source has played it. The game thread leaves command bits and pending values in a
 * channel under m_mutex, and Update collects them once per round before it starts, stops, seeks or
 * services channels. Each filled buffer has a segment list in c.segments, kept in queue order,
 * from which Position turns the source's offset into a place in the sound even across loop jumps.
 * When playback ends for whatever reason, the worker clears inUse, which the game thread polls
 * through IsPlaying.
 */
#include "Files/Sound/Audio_StreamThread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Sound/Audio_Engine.h"

namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;

ALint SourceInt(ALuint source, ALenum param)
{
    // A failing query leaves v untouched, so the answer is then 0.
    ALint v = 0;
    alGetSourcei(source, param, &v);
    return v;
}
} // namespace

COggThread::~COggThread()
{
    // A std::thread that is still joinable when destroyed ends the program, so the join in
    // Shutdown has to happen first.
    Shutdown();
}

// Called from the worker, so the text is only stored; Poll prints it on the caller's thread. One
// message is cut to 255 characters.
void COggThread::Record(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Lock lock(m_mutex);
    // Bounds the text when nobody polls: a message that would reach 2048 bytes is dropped, though
    // the flag is still set.
    if (m_error.size() + std::strlen(text) < 2048) m_error += text;
    m_errorFlag = true;
}

bool COggThread::Start(int32_t firstVoice, int32_t stride, int32_t channelCount)
{
    if (m_started) return true;
    // The last channel's source must exist: first voice 2, stride 4 and 32 channels need source 2
    // + 31 * 4 = 126.
    if (channelCount < 1 || firstVoice + (channelCount - 1) * stride >= Audio_SourceCount()) return false;
    m_firstVoice = firstVoice;
    for (int32_t i = 0; i < channelCount; ++i)
    {
        auto* c = new SOggChannel();
        c->source = Audio_SourceId(firstVoice + i * stride);
        alGenBuffers(2, c->buffers);
        m_channels.push_back(c);
    }
    m_snapshot.assign(static_cast<size_t>(channelCount), 0);
    m_stop.store(false);
    m_started = true;
    // Has to come last, since the worker walks m_channels and m_snapshot without a lock on the
    // assumption that their size is fixed.
    if (threaded) m_thread = std::thread(&COggThread::ThreadMain, this);
    return true;
}

void COggThread::Shutdown()
{
    if (!m_started) return;
    m_stop.store(true);
    // The worker sees m_stop in its next round, stops its channels and returns. Without a thread,
    // one direct Update does the same.
    if (m_thread.joinable()) m_thread.join();
    else
        Update(); // stops every channel
    for (SOggChannel* c : m_channels)
    {
        if (c->fileOpen) ov_clear(&c->file);
        // Possible only after the channels were stopped, because AL refuses to delete buffers
        // still queued on a source.
        alDeleteBuffers(2, c->buffers);
        delete c;
    }
    m_channels.clear();
    m_snapshot.clear();
    m_started = false;
}

// The sound must not be null, as its name is read here; the voice may be. A new request replaces
// one that the worker has not taken yet.
void COggThread::Play(int32_t i, AudioSound* sound, AudioVoice* voice)
{
    Lock lock(m_mutex);
    SOggChannel* c = Channel(i);
    if (!c) return;
    // The voice's own offset, else the sound's start offset: a playback of a
    // sound whose track position was set starts there, streamed or not.
    const float offset = voice ? Audio_VoiceOffset(voice) : 0.0f;
    // A looping voice with an offset of 2.5 seconds gives 0x01 + 0x10 + 0x02 = 0x13.
    uint8_t command = 0x01;
    if (offset > 0.0f) command |= 0x10;
    if (voice && voice->loop) command |= 0x02;
    c->command = command;
    // Kept apart from c->sound, which the worker reads without the lock while it opens a file.
    c->pendingSound = sound;
    c->pendingVoice = voice;
    c->listenerMask = voice ? voice->listenerMask : 1;
    c->offsetSeconds = offset > 0.0f ? offset : 0.0f;
    c->voiceLoopStart = voice ? voice->loopStart : 0.0;
    c->voiceLoopEnd = voice ? voice->loopEnd : 0.0;
    c->buffersPlayed = 0;
    // Set now and not when the file opens; otherwise AudioStreams_Update would release the voice
    // before the worker reached it.
    c->inUse = true;
    alBufferSetLabel(c->buffers[0], sound->name.c_str());
    alBufferSetLabel(c->buffers[1], sound->name.c_str());
}

void COggThread::Stop(int32_t i)
{
    Lock lock(m_mutex);
    // Assigned and not or-ed, so it also cancels a start that the worker has not taken yet.
    if (SOggChannel* c = Channel(i)) c->command = 8;
}

void COggThread::Seek(int32_t i, float seconds)
{
    Lock lock(m_mutex);
    if (SOggChannel* c = Channel(i))
    {
        c->offsetSeconds = seconds;
        // Or-ed in, so a start still waiting keeps its bit and begins at this offset: 0x01 becomes
        // 0x11.
        c->command |= 0x10;
    }
}

void COggThread::SetLoopStart(int32_t i, double seconds)
{
    Lock lock(m_mutex);
    SOggChannel* c = Channel(i);
    if (!c) return;
    // A start still to come takes the voice's loop points as they are then.
    c->voiceLoopStart = seconds;
    // Frames can be worked out only while a file is open; until then the seconds kept above are
    // enough, as StartChannel applies them.
    if (!c->fileOpen || c->rate <= 0) return;
    const int64_t end = c->loopEnd > 0 ? c->loopEnd : c->totalFrames;
    const auto frames = static_cast<int64_t>(std::floor(c->rate * seconds));
    // Keeps the start at least one frame before the end: 1.5 seconds at 44100 Hz is frame 66150,
    // but with an end of 50000 it becomes 49999.
    c->loopStart = std::clamp<int64_t>(frames, 0, std::max<int64_t>(end - 1, 0));
}

void COggThread::SetLoopEnd(int32_t i, double seconds)
{
    Lock lock(m_mutex);
    SOggChannel* c = Channel(i);
    if (!c) return;
    c->voiceLoopEnd = seconds;
    if (!c->fileOpen || c->rate <= 0) return;
    auto frames = static_cast<int64_t>(std::floor(c->rate * seconds));
    // An end of 0 stands for the end of the sound.
    if (frames == 0) frames = c->totalFrames;
    // The end stays at least one frame after the start: with a start of 44100, an end at frame
    // 22050 becomes 44101. The inner min keeps the lower bound from passing the upper one, which
    // std::clamp does not allow.
    c->loopEnd = std::clamp<int64_t>(frames, std::min(c->totalFrames, c->loopStart + 1), c->totalFrames);
}

void COggThread::SetListenerMask(int32_t i, uint32_t mask)
{
    Lock lock(m_mutex);
    if (SOggChannel* c = Channel(i)) c->listenerMask = mask;
}

void COggThread::SetLooping(int32_t i, bool loop)
{
    Lock lock(m_mutex);
    SOggChannel* c = Channel(i);
    if (!c) return;
    // Buffers already queued keep what was decoded into them, so a change is heard only from the
    // next refill on.
    c->loop = loop;
    // The start command carries the looping the channel starts with.
    if (c->command & 0x01) c->command = static_cast<uint8_t>(loop ? c->command | 0x02 : c->command & ~0x02);
    if (c->state == 3 || c->state == 4) c->state = 3 + (loop ? 1 : 0);
}

void COggThread::Poll()
{
    Lock lock(m_mutex);
    if (!m_errorFlag) return;
    g_pDebugConsole->Output("Error (thread index %d): ", index);
    // Passed as an argument, because a file name in the text may contain percent signs.
    g_pDebugConsole->Output("%s", m_error.c_str());
    m_error.clear();
    m_errorFlag = false;
}

bool COggThread::IsPlaying(int32_t i)
{
    Lock lock(m_mutex);
    SOggChannel* c = Channel(i);
    // True from Play onwards, so also while the start is pending, the file is opening or the
    // source is paused.
    return c && c->inUse;
}

bool COggThread::PlaysSound(int32_t i, const AudioSound* sound)
{
    Lock lock(m_mutex);
    SOggChannel* c = Channel(i);
    // Both are tested because, until the next round, the worker may still decode the old sound
    // while the new one waits.
    return c && c->inUse && (c->sound == sound || c->pendingSound == sound);
}

float COggThread::Position(int32_t i)
{
    Lock lock(m_mutex);
    SOggChannel* c = Channel(i);
    if (!c || c->rate <= 0 || c->segments.empty()) return -1.0f;
    const auto processed = static_cast<size_t>(std::max(0, SourceInt(c->source, AL_BUFFERS_PROCESSED)));
    // Processed buffers not yet unqueued still have their lists at the front, so their count is
    // the index of the playing one. If all are processed, the last list is used.
    const std::vector<OggSegment>& list = c->segments[std::min(processed, c->segments.size() - 1)];
    const int64_t offset = SourceInt(c->source, AL_SAMPLE_OFFSET);
    const OggSegment* at = &list.front();
    for (const OggSegment& s : list)
        if (s.frameInBuffer <= offset) at = &s;
    // Takes the last segment starting at or before the offset. With segments {0, 90000} and {2000,
    // 0}, offset 2500 lies 500 frames after the loop jump, so the result is frame 500.
    return static_cast<float>(double(at->position + (offset - at->frameInBuffer)) / c->rate);
}

// ---------------------------------------------------------------------------
// The thread's side

bool COggThread::Open(SOggChannel& c)
{
    c.state = 1;
    AudioSound* s = c.sound;
    int32_t e = 0;
    // A file name wins over data in memory.
    if (!s->fileName.empty())
    {
        e = Ogg_OpenFile(c.file, s->fileName.c_str());
        if (e == OV_EREAD)
        {
            Record("Could not open Ogg file %s\n", s->fileName.c_str());
            c.state = 0;
            return false;
        }
        if (e != 0)
        {
            Record("ov_open returned %d -> %s\n", e, Ogg_ErrorText(e));
            c.state = 0;
            return false;
        }
    }
    else
    {
        c.memory = OggMemorySource{static_cast<const uint8_t*>(s->compressedData),
                                   static_cast<uint32_t>(std::max(s->compressedSize, 0)), 0};
        e = Ogg_OpenMemory(c.file, c.memory);
        if (e != 0)
        {
            Record("ov_open_callbacks returned %d -> %s\n", e, Ogg_ErrorText(e));
            c.state = 0;
            return false;
        }
    }
    {
        // The lock covers only the flag, so the game thread does not wait while a file is opened.
        Lock lock(m_mutex);
        c.fileOpen = true;
    }
    c.state = 2;
    return true;
}

// Fills up to 16384 bytes, jumping back at the loop end as often as needed. Returns 0 at the end
// of the data or on a read error, even if some bytes were read before the error; the callers then
// end the channel.
int32_t COggThread::FillBuffer(SOggChannel& c, ALuint buffer, bool looping)
{
    // Bytes per frame at 16 bits a sample: a stereo frame has 4, so a full buffer holds 4096
    // frames.
    const int32_t b = c.channels * 2;
    uint8_t* target = c.pcm.data() + c.half * kStreamHalfBytes;
    int64_t p, end, start;
    {
        // The game thread moves the loop points under the lock.
        Lock lock(m_mutex);
        p = c.decodePosition;
        end = c.loopEnd > 0 ? c.loopEnd : c.totalFrames;
        start = c.loopStart;
    }
    // The first segment begins at the buffer's start; each loop jump below adds another.
    std::vector<OggSegment> list{{0, p}};
    int32_t filled = 0;
    int32_t emptyReads = 0;
    bool failed = false;
    while (filled < kStreamHalfBytes)
    {
        const bool inRegion = looping && p >= start && p < end;
        int32_t want = kStreamHalfBytes - filled;
        // Stops the read at the loop end: with 1000 stereo frames left in the region, at most 4000
        // bytes are asked for.
        if (inRegion) want = static_cast<int32_t>(std::min<int64_t>(want / b, end - p) * b);
        if (want <= 0) want = b;
        int section = 0;
        const long n = Ogg_Read(c.file, reinterpret_cast<char*>(target + filled), want, &section);
        if (n < 0)
        {
            Record("ov_read returned %ld -> %s\n", n, Ogg_ErrorText(static_cast<int32_t>(n)));
            failed = true;
            break;
        }
        if (n == 0)
        {
            // A loop region that gives nothing twice running would spin.
            if (!inRegion || ++emptyReads > 1) break;
            const int r = ov_pcm_seek(&c.file, start);
            if (r != 0)
            {
                Record("ov_raw_seek returned %d -> %s\n", r, Ogg_ErrorText(r));
                break;
            }
            p = ov_pcm_tell(&c.file);
            list.push_back({filled / b, p});
            continue;
        }
        emptyReads = 0;
        filled += static_cast<int32_t>(n);
        const int64_t before = p;
        p = ov_pcm_tell(&c.file);
        // Catches a read that reached or crossed the end, including one that began before the loop
        // start. A position already past the end, as after the end was moved back, does not jump
        // and plays on.
        if (looping && p >= end && before < end)
        {
            const int r = ov_pcm_seek(&c.file, start);
            if (r != 0)
            {
                Record("ov_pcm_seek returned %d -> %s\n", r, Ogg_ErrorText(r));
                break;
            }
            p = ov_pcm_tell(&c.file);
            // After 6000 bytes of stereo, the jump is noted at frame 1500 of this buffer.
            list.push_back({filled / b, p});
        }
    }
    c.half ^= 1;
    if (failed || filled == 0) return 0;
    Lock lock(m_mutex);
    alBufferData(buffer, c.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, target, filled, c.rate);
    c.decodePosition = ov_pcm_tell(&c.file);
    // Callers queue buffers in the order they fill them, which keeps this list parallel to the
    // source's queue.
    c.segments.push_back(std::move(list));
    return filled;
}

void COggThread::QueueFirstBuffers(SOggChannel& c, bool looping, bool seek, bool wasPaused)
{
    c.half = 0;
    // Expects an empty queue and a decoder already at the wanted position. If even the first
    // buffer gets no data, the channel is closed at once.
    if (FillBuffer(c, c.buffers[0], looping) == 0)
    {
        StopChannel(c);
        Lock lock(m_mutex);
        c.inUse = false;
        return;
    }
    // A short sound may fit into one buffer; then only that one is queued.
    const bool second = FillBuffer(c, c.buffers[1], looping) > 0;
    {
        Lock lock(m_mutex);
        alSourceQueueBuffers(c.source, second ? 2 : 1, c.buffers);
    }
    alSetDefaultListenerMask(c.listenerMask);
    alSourcePlay(c.source);
    if (seek)
    {
        alSourcef(c.source, AL_SAMPLE_OFFSET, 0.0f);
        // AL pauses only a playing source, so a seek on a paused channel plays first and pauses
        // right after.
        if (wasPaused) alSourcePause(c.source);
    }
}

void COggThread::StartChannel(SOggChannel& c)
{
    c.state = c.loop ? 4 : 3;
    vorbis_info* info = ov_info(&c.file, -1);
    {
        Lock lock(m_mutex);
        c.channels = info->channels;
        c.rate = static_cast<int32_t>(info->rate);
    }
    c.buffersPlayed = 0;
    alSourcei(c.source, AL_BUFFER, 0);
    if (const ALenum e = alGetError()) Record("AL Error %x detaching buffer", e);
    // Loops are made by seeking in FillBuffer; a looping source would repeat its queued buffers
    // instead.
    alSourcei(c.source, AL_LOOPING, 0);
    if (const ALenum e = alGetError()) Record("AL Error %x set looping to false", e);
    if (c.startOffsetMs > 0)
    {
        const int64_t total = Ogg_TimeTotalMs(c.file);
        const int64_t offset = std::min<int64_t>(c.startOffsetMs, total);
        // An offset at or past the length goes to the end of the data: 5000 ms into a 3000 ms
        // sound is first cut to 3000.
        if (offset >= total) ov_raw_seek(&c.file, ov_raw_total(&c.file, -1));
        else Ogg_TimeSeekMs(c.file, offset);
    }
    {
        Lock lock(m_mutex);
        c.decodePosition = ov_pcm_tell(&c.file);
        c.totalFrames = ov_pcm_total(&c.file, -1);
        // Cleared before the setters run, or the new start would be clamped against the previous
        // sound's end.
        c.loopStart = 0;
        c.loopEnd = 0;
    }
    const int32_t i = static_cast<int32_t>(std::find(m_channels.begin(), m_channels.end(), &c) - m_channels.begin());
    {
        // The game thread may set the voice's loop points meanwhile.
        Lock lock(m_mutex);
        const double loopStart = c.voiceLoopStart, loopEnd = c.voiceLoopEnd;
        // The start goes first because the end is clamped against it. Both setters lock again,
        // which the recursive mutex permits.
        SetLoopStart(i, loopStart);
        SetLoopEnd(i, loopEnd);
        // An end of zero or less is kept as 0, which FillBuffer reads as the full length.
        if (loopEnd <= 0.0) c.loopEnd = 0;
    }
    QueueFirstBuffers(c, c.state == 4, false, false);
}

// Leaves inUse alone, since a restart also passes through here; callers that end the playback
// clear it themselves.
void COggThread::StopChannel(SOggChannel& c)
{
    if (c.state == 0) return;
    // Has to precede the unqueueing: AL gives back only processed buffers, and stopping marks all
    // of them as processed.
    alSourceStop(c.source);
    {
        Lock lock(m_mutex);
        const ALint queued = SourceInt(c.source, AL_BUFFERS_QUEUED);
        for (ALint k = 0; k < queued; ++k)
        {
            ALuint b = 0;
            alSourceUnqueueBuffers(c.source, 1, &b);
        }
        c.segments.clear();
    }
    {
        Lock lock(m_mutex);
        if (c.fileOpen) ov_clear(&c.file);
        // From here on the loop setters only store seconds, as there is no file to measure
        // against.
        c.fileOpen = false;
    }
    c.state = 0;
    c.buffersPlayed = 0;
}

void COggThread::ServiceChannel(SOggChannel& c, bool looping)
{
    const ALint processed = SourceInt(c.source, AL_BUFFERS_PROCESSED);
    for (ALint k = 0; k < processed && c.state != 5; ++k)
    {
        ALuint b = 0;
        {
            Lock lock(m_mutex);
            alSourceUnqueueBuffers(c.source, 1, &b);
            if (!c.segments.empty()) c.segments.pop_front();
        }
        ++c.buffersPlayed;
        // With no more data the buffer stays off the queue, and state 5 lets what is still queued
        // play out.
        if (FillBuffer(c, b, looping) == 0) c.state = 5;
        else
        {
            Lock lock(m_mutex);
            alSourceQueueBuffers(c.source, 1, &b);
        }
    }
    if (SourceInt(c.source, AL_SOURCE_STATE) != AL_STOPPED) return;
    // Stopped without state 5 means that the source ran dry before the refill came, so it is
    // started again with the new data.
    if (c.state != 5)
    {
        alSetDefaultListenerMask(c.listenerMask);
        alSourcePlay(c.source);
        return;
    }
    StopChannel(c);
    Lock lock(m_mutex);
    c.inUse = false;
}

bool COggThread::Update()
{
    {
        Lock lock(m_mutex);
        for (size_t i = 0; i < m_channels.size(); ++i)
        {
            SOggChannel& c = *m_channels[i];
            m_snapshot[i] = c.command;
            // Taken and cleared under one lock, so a command posted during this round waits for
            // the next one and is not lost.
            c.command = 0;
            if (c.pendingSound)
            {
                c.sound = c.pendingSound;
                c.voice = c.pendingVoice;
                c.pendingSound = nullptr;
                c.pendingVoice = nullptr;
            }
            c.offsetMs = static_cast<int32_t>(c.offsetSeconds * 1000.0f);
        }
    }
    if (m_stop.load())
    {
        for (SOggChannel* c : m_channels)
        {
            StopChannel(*c);
            Lock lock(m_mutex);
            c->inUse = false;
        }
        return true;
    }
    for (size_t i = 0; i < m_channels.size(); ++i)
    {
        SOggChannel& c = *m_channels[i];
        const uint8_t command = m_snapshot[i];
        if (c.state == 1) continue;
        if (c.state == 2) StartChannel(c);
        if ((command & 0x01) || command == 8)
        {
            // A start stops the previous playback first, which empties the queue and closes its
            // file.
            StopChannel(c);
            if (command == 8)
            {
                Lock lock(m_mutex);
                c.inUse = false;
            }
        }
        if (command & 0x01)
        {
            c.loop = (command & 0x02) != 0;
            c.startOffsetMs = (command & 0x10) ? c.offsetMs : 0;
            if (c.sound && Open(c)) StartChannel(c);
            else
            {
                c.state = 0;
                Lock lock(m_mutex);
                c.inUse = false;
            }
        }
        else if ((command & 0x10) && command != 8 && c.state != 0)
        {
            // Must be read before the stop below, which would wipe out the paused state.
            const bool paused = SourceInt(c.source, AL_SOURCE_STATE) == AL_PAUSED;
            alSourceStop(c.source);
            {
                Lock lock(m_mutex);
                const ALint queued = SourceInt(c.source, AL_BUFFERS_QUEUED);
                for (ALint k = 0; k < queued; ++k)
                {
                    ALuint b = 0;
                    alSourceUnqueueBuffers(c.source, 1, &b);
                }
                c.segments.clear();
            }
            c.buffersPlayed = 0;
            Ogg_TimeSeekMs(c.file, c.offsetMs);
            {
                Lock lock(m_mutex);
                c.decodePosition = ov_pcm_tell(&c.file);
            }
            QueueFirstBuffers(c, c.state == 4, true, paused);
        }
        // Runs for channels just started too; the looping is read from the state again, since the
        // game thread may have switched it.
        if (c.state != 0) ServiceChannel(c, c.state == 4);
    }
    return false;
}

void COggThread::ThreadMain()
{
    using Clock = std::chrono::steady_clock;
    while (true)
    {
        const Clock::time_point begin = Clock::now();
        if (Update()) return;
        // Measured from the start of the round, so a round of 5 ms sleeps 11 and one over 16 does
        // not sleep. A full stereo buffer at 44100 Hz lasts about 93 ms, which leaves several
        // rounds to refill it.
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(16));
    }
}
