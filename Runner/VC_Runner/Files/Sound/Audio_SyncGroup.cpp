/*
 * Plays several Ogg Vorbis sounds in step as one mixed stream, with an OpenAL source and a thread
 * for each group. Callers name a group by its slot number; play, stop, pause and resume only leave
 * a command behind, which the group's thread picks up in its next 16 ms round before it decodes,
 * mixes and refills the queue. Positions, play state and error text come back through the group's
 * mutex or through atomics. A group whose start fails marks itself finished, and AudioSync_Update
 * prints its errors and destroys it, so that function has to be called regularly.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Files/Sound/AL.h"
#include "Files/Base/Console.h"
#include "Files/Sound/Audio_Data.h"
#include "Files/Sound/Audio_Decode.h"
#include "Files/Sound/Audio_Internal.h"
#include "Files/Sound/Audio_Stream.h"

// Sync groups: several streamed sounds decoded in step and mixed, 16 KiB at
// a time, into two halves queued on the group's own source.

namespace
{
// In bytes. A half holds 16384 / 4 = 4096 stereo frames, about 93 ms at 44100 Hz, or 8192 mono
// frames, so several 16 ms rounds pass while one half plays.
constexpr int32_t kHalf = 16384;

// One sound's decoder and progress. The group's thread works on these fields without the lock. The
// sound is borrowed, not owned: it has to outlive the track, and HoldsSound tells whether a group
// still refers to it.
struct SyncTrack
{
    OggVorbis_File file{};
    bool fileOpen = false;
    OggMemorySource memory;
    AudioSound* sound = nullptr;
    // True while the track still yields audio. Close clears it, and the mixer then skips the track
    // until the next start reopens it.
    bool inUse = false;
    // The gain reached at the end of the last block. The next block ramps from here, so a volume
    // change does not jump.
    float lastGain = 1.0f;
    int64_t position = 0;
    // In frames; INT64_MAX means not read yet, and the looping code tests for that before it wraps
    // a position.
    int64_t length = INT64_MAX;
    // Copies of position and length for other threads, under the group's lock.
    int64_t shownPosition = 0;
    int64_t shownLength = INT64_MAX;
    std::vector<uint8_t> half = std::vector<uint8_t>(kHalf);
};

// Only the group's thread adds to m_tracks, and it does so under m_mutex, so it may walk the list
// without locking while other threads must lock. The mutex is not recursive: a method that holds
// it must not call Record, UpdatePosition or another method that locks.
class COggSyncGroup
{
public:
    bool loop = false;
    // The thread starts last, once the source and buffers it uses exist. The gain stays 0 until a
    // start has queued both halves.
    bool Init(int32_t index, int32_t maxTracks)
    {
        m_index = index;
        m_maxTracks = maxTracks;
        alGenSources(1, &m_source);
        alSourcef(m_source, AL_GAIN, 0.0f);
        alSourcei(m_source, AL_DISTANCE_MODEL, 0);
        alSourcei(m_source, AL_SOURCE_RELATIVE, 1);
        alGenBuffers(2, m_buffers);
        m_thread = std::thread(&COggSyncGroup::ThreadMain, this);
        return true;
    }
    // The sound only waits in m_pending here; the thread makes a SyncTrack of it in its next
    // round. The returned index counts both lists: with two tracks taken and one waiting, the new
    // one gets 2 + 2 - 1 = 3. The first sound also fixes the rate and format that AudioSync_Add
    // holds later ones to.
    int32_t AddTrack(AudioSound* sound)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (static_cast<int32_t>(m_tracks.size()) >= m_maxTracks)
        {
            g_pDebugConsole->Output("Warning: Audio sync groups cannot contain more than %d tracks.\n",
                                    m_maxTracks);
            return -1;
        }
        m_pending.push_back(sound);
        if (m_rate == 0)
        {
            m_rate = sound->sampleRate;
            m_format = sound->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        }
        return static_cast<int32_t>(m_tracks.size() + m_pending.size() - 1);
    }
    // 1 stops, 2 plays, 3 pauses, 4 resumes. There is room for one command, so a second call
    // before the next round replaces the first: pause and then stop acts as stop alone. A play on
    // a group without tracks is dropped.
    void Command(int32_t c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (c == 2 && m_tracks.empty() && m_pending.empty()) return;
        m_command = c;
    }
    // 0 is stopped, 1 playing, 2 paused. A command shows here only after the thread has carried it
    // out.
    int32_t State() const { return m_playState.load(); }
    // True while the group's thread may read a track of a sound of the audio
    // group: a start asked for or under way, playing, paused, or finished
    // with its tracks not yet closed.
    // A track of the sound, started or not: the thread reads the record.
    bool HoldsSound(const AudioSound* sound)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const SyncTrack* t : m_tracks)
            if (t->sound == sound) return true;
        for (const AudioSound* s : m_pending)
            if (s == sound) return true;
        return false;
    }
    bool HoldsAudioGroup(int32_t audioGroup)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The order of these tests matters. Round takes the command and raises m_opening under
        // this same lock, then sets the play state or m_finished before it lowers m_opening, so
        // reading m_opening first leaves no moment in which a start goes unseen.
        if (m_command == 0 && !m_opening.load() && m_playState.load() == 0 && !m_finished.load()) return false;
        for (const SyncTrack* t : m_tracks)
            if (t->sound && t->sound->audioGroup == audioGroup) return true;
        for (const AudioSound* s : m_pending)
            if (s->audioGroup == audioGroup) return true;
        return false;
    }
    bool Poll()
    {
        PrintError();
        return m_finished.load();
    }
    void Shutdown()
    {
        // The thread has to be joined before anything is freed, since it uses the tracks and the
        // source. Its last round stops the source and unqueues the buffers, which lets them be
        // deleted here.
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        PrintError();
        for (SyncTrack* t : m_tracks) Close(*t), delete t;
        m_tracks.clear();
        alDeleteBuffers(2, m_buffers);
        alDeleteSources(1, &m_source);
    }
    int32_t Rate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_rate;
    }
    int32_t Channels()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_format == AL_FORMAT_MONO16 ? 1 : m_format == AL_FORMAT_STEREO16 ? 2 : 0;
    }
    int32_t TrackCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int32_t>(m_tracks.size() + m_pending.size());
    }
    // Seconds heard so far; -1 before the group has a rate.
    double Position()
    {
        int64_t p, longest;
        int32_t rate, format;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            p = m_position;
            longest = m_longest;
            rate = m_rate;
            format = m_format;
        }
        if (rate <= 0) return -1.0;
        ALint offset = 0, queued = 0, processed = 0;
        alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
        alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
        // Every queued buffer is one whole half: twice the frames for mono.
        const int32_t perBuffer = kHalf / (format == AL_FORMAT_MONO16 ? 2 : 4);
        // Frames decoded, less those still waiting to be heard. In stereo, with 12288 decoded, two
        // halves queued, none processed and an offset of 1000, this gives 12288 - (2 * 4096 -
        // 1000) = 5096 frames.
        auto q = static_cast<int32_t>(p) - (std::max(queued - processed, 0) * perBuffer - offset);
        // After a wrap the decoder is ahead in the next pass while the end of the last one is
        // still heard. With 2000 decoded and 7192 unheard, q is -5192; a longest track of 10000
        // frames turns that into 4808.
        if (loop && q < 0) q += static_cast<int32_t>(longest);
        return static_cast<float>(q) / static_cast<float>(rate);
    }
    void DebugInfo(SyncGroupDebugInfo& info, SyncTrackDebug* out, int32_t capacity)
    {
        ALint state = AL_INITIAL, offset = 0, queued = 0;
        alGetSourcei(m_source, AL_SOURCE_STATE, &state);
        alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
        alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
        info.state = state == AL_PLAYING ? 1 : state == AL_PAUSED ? 2 : state == AL_STOPPED ? 3 : 0;
        info.queued = queued;
        info.fails = m_restarts.load();
        std::lock_guard<std::mutex> lock(m_mutex);
        info.position = m_position;
        // Tracks the thread has taken first, then those still waiting for it.
        std::vector<std::pair<AudioSound*, const SyncTrack*>> tracks;
        for (const SyncTrack* t : m_tracks) tracks.emplace_back(t->sound, t);
        for (AudioSound* sound : m_pending) tracks.emplace_back(sound, nullptr);
        info.trackCount = static_cast<int32_t>(tracks.size());
        const AudioSound* first = tracks.empty() ? nullptr : tracks[0].first;
        const int32_t channels = first ? first->channels : 1;
        // Share of the half already played: a stereo offset of 2048 frames is 8192 bytes, which
        // gives 0.5.
        info.played = queued > 0 ? static_cast<float>(offset * channels * 2) / static_cast<float>(kHalf) : 0.0f;
        for (int32_t i = 0; i < info.trackCount && i < capacity; ++i)
        {
            AudioSound* sound = tracks[static_cast<size_t>(i)].first;
            const SyncTrack* t = tracks[static_cast<size_t>(i)].second;
            SyncTrackDebug& d = out[i];
            d = SyncTrackDebug{};
            d.track = static_cast<uint32_t>(i);
            d.name = "NULL";
            if (sound)
            {
                if (sound->sampleRate <= 0) Ogg_GetStreamInfo(sound);
                d.name = sound->name.c_str();
                d.channels = static_cast<uint32_t>(sound->channels);
                d.rate = static_cast<uint32_t>(sound->sampleRate);
                d.muted = sound->gain.current == 0.0f ? 1 : 0;
            }
            d.position = t && info.state != 0 ? t->shownPosition : 0;
            d.length = t ? t->shownLength : INT64_MAX;
        }
    }

private:
    // The thread stores its messages here for Poll or Shutdown to print on the caller's thread.
    // One message is cut at 255 characters, and it is dropped whole if the stored text would reach
    // 2048. In the attribute, the format counts as argument 2 because the object itself is
    // argument 1.
    void Record(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_error.size() + std::strlen(text) < 2048) m_error += text;
    }
    void PrintError()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_error.empty()) return;
        g_pDebugConsole->Output("%s", m_error.c_str());
        m_error.clear();
    }
    // May be called again on a closed track, because fileOpen guards ov_clear. Position and length
    // are left as they were.
    static void Close(SyncTrack& t)
    {
        if (t.fileOpen) ov_clear(&t.file);
        t.fileOpen = false;
        t.inUse = false;
    }
    uint8_t* CurrentHalf() { return m_mix.data() + m_half * kHalf; }

    // Decodes a block of one track and mixes it into the current half.
    int32_t DecodeTrack(SyncTrack& t)
    {
        // Returns the bytes decoded; 0 means an error or no more audio, and callers then close the
        // track. A Vorbis read may deliver less than asked for, hence the loop until the half is
        // full.
        int32_t filled = 0;
        int section = 0;
        while (filled < kHalf)
        {
            const long n = Ogg_Read(t.file, reinterpret_cast<char*>(t.half.data()) + filled, kHalf - filled, &section);
            if (n < 0)
            {
                Record("ov_read returned %ld -> %s\n", n, Ogg_ErrorText(static_cast<int32_t>(n)));
                return 0;
            }
            if (n == 0)
            {
                if (!loop || t.length <= 0 || t.length == INT64_MAX) break;
                // At the end of the stream the decoder stands at the length, so the remainder is 0
                // and reading goes on from the start within the same block.
                const int r = ov_pcm_seek(&t.file, ov_pcm_tell(&t.file) % t.length);
                if (r != 0)
                {
                    Record("ov_pcm_seek returned %d -> %s\n", r, Ogg_ErrorText(r));
                    break;
                }
                // A track that gives nothing even from frame 0 would otherwise seek back and read
                // again without end.
                if (filled == 0 && ov_pcm_tell(&t.file) == 0 && t.position == 0) break;
                continue;
            }
            filled += static_cast<int32_t>(n);
        }
        const float g0 = t.lastGain;
        const float g1 = t.sound ? t.sound->gain.Current() : 1.0f;
        const auto* in = reinterpret_cast<const int16_t*>(t.half.data());
        auto* out = reinterpret_cast<int16_t*>(CurrentHalf());
        const int32_t samples = filled / 2;
        for (int32_t j = 0; j < samples; ++j)
        {
            // Moves in a straight line from the old gain to the new: from 1.0 to 0.0 over 8192
            // samples, sample 4096 gets 0.5. With no samples the loop does not run, so nothing is
            // divided by zero.
            const float g = g0 + (g1 - g0) * static_cast<float>(j) / static_cast<float>(samples);
            const auto v = static_cast<int32_t>(g * in[j] + out[j]);
            // The half already holds the tracks mixed before this one, so sums can pass the 16-bit
            // range: 30000 + 10000 is held at 32767.
            out[j] = static_cast<int16_t>(std::clamp(v, -32767, 32767));
        }
        t.lastGain = g1;
        const int32_t frameBytes = (m_format == AL_FORMAT_MONO16 ? 1 : 2) * 2;
        t.position += filled / frameBytes;
        // Keeps the position in line with the decoder, which has wrapped as well: with a length of
        // 10000 frames, the third stereo block ends at 12288 % 10000 = 2288.
        if (loop && t.length > 0 && t.length != INT64_MAX) t.position %= t.length;
        return filled;
    }

    // Opens each track and mixes its first block into the current half, which Round has zeroed. On
    // failure the tracks opened so far stay open; the next round sees m_finished and closes them.
    bool OpenTracks()
    {
        for (SyncTrack* t : m_tracks)
        {
            AudioSound* s = t->sound;
            t->lastGain = s->gain.Current();
            int32_t e;
            if (!s->fileName.empty()) e = Ogg_OpenFile(t->file, s->fileName.c_str());
            else
            {
                t->memory = OggMemorySource{static_cast<const uint8_t*>(s->compressedData),
                                            static_cast<uint32_t>(std::max(s->compressedSize, 0)), 0};
                e = Ogg_OpenMemory(t->file, t->memory);
            }
            if (e != 0)
            {
                Record("failed to open stream file!");
                return false;
            }
            t->fileOpen = true;
            t->inUse = true;
            t->position = 0;
            t->length = ov_pcm_total(&t->file, -1);
            if (DecodeTrack(*t) == 0) Close(*t);
        }
        if (!m_tracks.empty())
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            vorbis_info* info = m_tracks[0]->fileOpen ? ov_info(&m_tracks[0]->file, -1) : nullptr;
            if (info)
            {
                m_format = info->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
                m_rate = static_cast<int32_t>(info->rate);
            }
        }
        UpdatePosition();
        return true;
    }

    // Publishes the thread's progress for other threads. The group stands where its furthest track
    // is: tracks at 5000 of 5000 and 8192 of 20000 frames give position 8192 and longest 20000.
    void UpdatePosition()
    {
        int64_t largest = 0, longest = 0;
        for (SyncTrack* t : m_tracks)
        {
            largest = std::max(largest, t->position);
            if (t->length != INT64_MAX) longest = std::max(longest, t->length);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_position = std::min(longest, largest);
        m_longest = longest;
        for (SyncTrack* t : m_tracks)
        {
            t->shownPosition = t->position;
            t->shownLength = t->length;
        }
    }

    void MixBlock()
    {
        for (SyncTrack* t : m_tracks)
        {
            if (!t->inUse) continue;
            // Brings back a decoder that disagrees with the counted position. A looping track that
            // ended exactly on its last frame has position 0 while the decoder still stands at the
            // end, and is sent to the start here.
            if (ov_pcm_tell(&t->file) != t->position && t->position <= t->length) ov_pcm_seek(&t->file, t->position);
            if (DecodeTrack(*t) == 0) Close(*t);
        }
        UpdatePosition();
    }

    bool AnyActive() const
    {
        for (const SyncTrack* t : m_tracks)
            if (t->inUse) return true;
        return false;
    }

    // OpenAL gives back only processed buffers. A stopped source counts its whole queue as
    // processed, so the source must be stopped first.
    void UnqueueAll()
    {
        ALint queued = 0;
        alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
        for (ALint i = 0; i < queued; ++i)
        {
            ALuint b = 0;
            alSourceUnqueueBuffers(m_source, 1, &b);
        }
    }

    // A played source takes the context's default listener mask, which is
    // whatever the game's last played sound asked for; the tracks are for the
    // default listener.
    void PlaySource()
    {
        alSourcePlay(m_source);
        // This has to follow the play call, which would overwrite it.
        alSourceSetListenerMask(m_source, 1);
    }

    void FillAL(ALuint buffer, int32_t half)
    {
        alBufferData(buffer, m_format, m_mix.data() + half * kHalf, kHalf, m_rate);
    }

    void ThreadMain()
    {
        using Clock = std::chrono::steady_clock;
        while (true)
        {
            const Clock::time_point begin = Clock::now();
            if (Round()) return;
            // Counted from the start of the round, so decoding time is part of the 16 ms; a longer
            // round is followed by the next without a pause.
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(16));
        }
    }

    // One round; true when the thread ends.
    bool Round()
    {
        int32_t command;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            command = m_command;
            m_command = 0;
            m_opening.store(command == 2);
            for (AudioSound* s : m_pending)
            {
                auto* t = new SyncTrack();
                t->sound = s;
                m_tracks.push_back(t);
            }
            m_pending.clear();
        }
        ALint state = 0;
        alGetSourcei(m_source, AL_SOURCE_STATE, &state);
        // A failed start comes here one round later, so files are closed on the thread that opened
        // them.
        if (m_stop.load() || m_finished.load())
        {
            if (state == AL_PLAYING || state == AL_PAUSED) alSourceStop(m_source);
            UnqueueAll();
            for (SyncTrack* t : m_tracks) Close(*t);
            return true;
        }
        // A play is ignored while the source is playing or paused; only resume continues a paused
        // group.
        if (command == 2 && (state == AL_INITIAL || state == AL_STOPPED))
        {
            std::fill(m_mix.begin(), m_mix.end(), 0);
            for (SyncTrack* t : m_tracks) t->position = 0;
            m_half = 0;
            UnqueueAll();
            if (!OpenTracks())
            {
                m_finished.store(true);
                m_opening.store(false);
                return false;
            }
            FillAL(m_buffers[0], 0);
            m_half = 1;
            MixBlock();
            FillAL(m_buffers[1], 1);
            alSourceQueueBuffers(m_source, 2, m_buffers);
            alSourcef(m_source, AL_GAIN, 1.0f);
            PlaySource();
            // Half 0 went to the buffer queued first, which also finishes first, so the refills
            // begin with it.
            m_half = 0;
            m_playState.store(1);
        }
        else if (command == 1)
        {
            alSourceStop(m_source);
            UnqueueAll();
            for (SyncTrack* t : m_tracks)
            {
                Close(*t);
                t->position = 0;
            }
            UpdatePosition();
            m_playState.store(0);
        }
        else if (command == 3 && m_playState.load() == 1)
        {
            alSourcePause(m_source);
            m_playState.store(2);
        }
        else if (command == 4 && m_playState.load() == 2)
        {
            PlaySource();
            m_playState.store(1);
        }
        m_opening.store(false);
        if (m_playState.load() != 1) return false;
        ALint processed = 0;
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
        if (AnyActive())
        {
            for (ALint i = 0; i < processed; ++i)
            {
                ALuint b = 0;
                alSourceUnqueueBuffers(m_source, 1, &b);
                // Tracks add to what is in the half, so old audio has to go first. Where a track
                // ends early, the zeros remain as silence.
                std::memset(CurrentHalf(), 0, kHalf);
                MixBlock();
                FillAL(b, m_half);
                alSourceQueueBuffers(m_source, 1, &b);
                m_half ^= 1;
            }
            alGetSourcei(m_source, AL_SOURCE_STATE, &state);
            // The source ran dry before a refill came, and has to be started again. The first such
            // restart only sets the flag; later ones are counted, so three restarts show as 2.
            if (state != AL_PLAYING)
            {
                if (m_restarted) ++m_restarts;
                m_restarted = true;
                PlaySource();
            }
        }
        else
        {
            for (ALint i = 0; i < processed; ++i)
            {
                ALuint b = 0;
                alSourceUnqueueBuffers(m_source, 1, &b);
            }
            ALint queued = 0;
            alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
            // The tracks have ended but queued audio may still sound, so the group counts as
            // playing until the queue is empty.
            if (queued == 0) m_playState.store(0);
        }
        return false;
    }

    int32_t m_index = 0;
    int32_t m_maxTracks = 0;
    std::mutex m_mutex;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::atomic<int32_t> m_playState{0};
    std::atomic<bool> m_opening{false};
    int32_t m_command = 0;
    std::vector<SyncTrack*> m_tracks;
    std::vector<AudioSound*> m_pending;
    int64_t m_position = 0;
    int64_t m_longest = 0; // the longest track, in frames
    int32_t m_rate = 0;
    int32_t m_format = 0;
    std::atomic<int32_t> m_restarts{0};
    bool m_restarted = false;
    std::string m_error;
    std::vector<uint8_t> m_mix = std::vector<uint8_t>(2 * kHalf);
    ALuint m_buffers[2] = {0, 0};
    ALuint m_source = 0;
    int32_t m_half = 0;
};

// Slot numbers are the group ids. A destroyed group leaves a null entry, so the other ids stay
// valid, and Create fills the first such gap.
std::vector<COggSyncGroup*> g_Groups;
int32_t g_DebugGroup = -1;

COggSyncGroup* Group(int32_t id)
{
    return id >= 0 && id < static_cast<int32_t>(g_Groups.size()) ? g_Groups[static_cast<size_t>(id)] : nullptr;
}

void Destroy(size_t slot)
{
    g_Groups[slot]->Shutdown();
    delete g_Groups[slot];
    g_Groups[slot] = nullptr;
}
} // namespace

int32_t AudioSync_Create(bool loop)
{
    size_t slot = g_Groups.size();
    for (size_t i = 0; i < g_Groups.size(); ++i)
        if (!g_Groups[i])
        {
            slot = i;
            break;
        }
    if (slot == g_Groups.size()) g_Groups.push_back(nullptr);
    auto* g = new COggSyncGroup();
    // Has to be set before Init, which starts the thread that reads it.
    g->loop = loop;
    g_Groups[slot] = g;
    // Each group holds as many tracks as a stream thread has channels.
    g->Init(static_cast<int32_t>(slot), std::max(Audio_SourceCount() / 4, 1));
    Audio_CheckALError("KXAL_SyncGroupCreate");
    return static_cast<int32_t>(slot);
}

void AudioSync_Destroy(int32_t id)
{
    if (Group(id)) Destroy(static_cast<size_t>(id));
}

int32_t AudioSync_Add(int32_t id, int32_t soundId)
{
    AudioSound* sound = Audio_GetSound(soundId);
    if (!sound)
    {
        g_pDebugConsole->Output("Error: no sound exists for soundid %d\n", soundId);
        return -1;
    }
    if (!sound->streamed && !sound->compressed)
    {
        g_pDebugConsole->Output("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    const std::vector<std::string>& names = Audio_State().assetNames;
    const char* name = soundId >= 0 && soundId < static_cast<int32_t>(names.size()) ? names[static_cast<size_t>(soundId)].c_str()
                                                                                     : sound->name.c_str();
    if (!Audio_GroupIsLoaded(sound->audioGroup))
    {
        g_pDebugConsole->Output("%s: Audio Group %d is not loaded\n", name, sound->audioGroup);
        return -1;
    }
    COggSyncGroup* g = Group(id);
    if (!g) return 0;
    if (sound->sampleRate <= 0) Ogg_GetStreamInfo(sound);
    const int32_t rate = g->Rate();
    // A rate of 0 means the group has no sound yet, so the first one is accepted at its own rate;
    // the channel test below works the same way.
    if (rate > 0 && rate != sound->sampleRate)
    {
        g_pDebugConsole->Output("Error: Cannot mix assets of differing sample rates in a sync group.\nNote: "
                                "Sync group %d uses assets "
                                "with a sample rate of %dHz, but asset %s has a sample rate of %dHz\n",
                                id, rate, name, sound->sampleRate);
        return -1;
    }
    const int32_t channels = g->Channels();
    if (channels > 0 && channels != sound->channels)
    {
        g_pDebugConsole->Output("Error: Cannot mix assets of differing channel formats in a sync "
                                "group.\nNote: Sync group %d uses "
                                "assets with %d channel(s), but asset %s has %d channel(s)\n",
                                id, channels, name, sound->channels);
        return -1;
    }
    return g->AddTrack(sound);
}

void AudioSync_Play(int32_t id)
{
    if (COggSyncGroup* g = Group(id)) g->Command(2);
}
void AudioSync_Stop(int32_t id)
{
    if (COggSyncGroup* g = Group(id)) g->Command(1);
}
void AudioSync_Pause(int32_t id)
{
    if (COggSyncGroup* g = Group(id)) g->Command(3);
}
void AudioSync_Resume(int32_t id)
{
    if (COggSyncGroup* g = Group(id)) g->Command(4);
}
bool AudioSync_IsPlaying(int32_t id)
{
    COggSyncGroup* g = Group(id);
    // A paused group counts as playing too.
    return g && (g->State() == 1 || g->State() == 2);
}
bool AudioSync_IsPaused(int32_t id)
{
    COggSyncGroup* g = Group(id);
    return g && g->State() == 2;
}
double AudioSync_GetPosition(int32_t id)
{
    COggSyncGroup* g = Group(id);
    return g ? g->Position() : -1.0;
}
void AudioSync_SetDebugGroup(int32_t id)
{
    g_DebugGroup = id;
}

int32_t AudioSync_DebugTrackCount()
{
    COggSyncGroup* g = Group(g_DebugGroup);
    return g ? g->TrackCount() : 0;
}

// Returns 1 if no debug group is chosen or it is gone, with only groupCount filled in. trackCount
// may exceed capacity; no more than capacity entries are written.
int32_t AudioSync_GetDebugInfo(SyncGroupDebugInfo& info, SyncTrackDebug* tracks, int32_t capacity)
{
    info = SyncGroupDebugInfo{};
    info.groupCount = static_cast<int32_t>(std::count_if(g_Groups.begin(), g_Groups.end(), [](auto* g) { return g; }));
    COggSyncGroup* g = Group(g_DebugGroup);
    if (!g) return 1;
    info.group = g_DebugGroup;
    g->DebugInfo(info, tracks, capacity);
    return 0;
}

bool AudioSync_HoldsAudioGroup(int32_t audioGroup)
{
    for (COggSyncGroup* g : g_Groups)
        if (g && g->HoldsAudioGroup(audioGroup)) return true;
    return false;
}

bool AudioSync_HoldsSound(const AudioSound* sound)
{
    for (COggSyncGroup* g : g_Groups)
        if (g && g->HoldsSound(sound)) return true;
    return false;
}

void AudioSync_Update()
{
    // Finished is set only by a failed start, so a group that simply played to its end stays and
    // can be played again.
    for (size_t i = 0; i < g_Groups.size(); ++i)
        if (g_Groups[i] && g_Groups[i]->Poll()) Destroy(i);
}

void AudioSync_Shutdown()
{
    for (size_t i = 0; i < g_Groups.size(); ++i)
        if (g_Groups[i]) Destroy(i);
    g_Groups.clear();
}
