/*
 * Plays media with one thread per open video, which reads packets, decodes them, holds timed video
 * frames until they are due and hands pixels and samples to the sink. Host_VideoOpen sets up
 * streams and decoders before it starts the thread, which works on them until Host_VideoDestroy
 * joins it. Start, pause and close requests just set a flag under the lock and notify; the loop in
 * Run picks the flags up, changes its state and reports an event. A closed video still has its
 * thread and memory, so destroying it remains necessary.
 */
#include "Host/Video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Frames larger than this are refused rather than converted.
constexpr int32_t kMaxFrameSide = 16384;
} // namespace

struct HostVideo
{
    HostVideoSink sink;
    AVFormatContext* format = nullptr;
    AVCodecContext* videoCodec = nullptr;
    AVCodecContext* audioCodec = nullptr;
    // Stream indices; -1 means absent, and Host_VideoOpen also puts -1 here when a stream exists
    // but its decoder cannot be opened.
    int videoStream = -1;
    int audioStream = -1;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    // The sound the resampler was made for: a stream may change its layout,
    // rate or sample format from one frame to the next.
    AVChannelLayout resampledLayout{};
    int resampledRate = 0;
    int resampledFormat = -1;
    // Reused from frame to frame, so the pixels handed to the sink are valid just until its
    // callback returns.
    std::vector<uint8_t> rgba;
    int64_t duration = 0;
    bool seekable = false;
    // In microseconds. Atomic because the playback thread stores it while Host_VideoPosition reads
    // it without the lock.
    std::atomic<int64_t> position{0};

    // Commands from the engine, read by the thread under the lock.
    std::mutex lock;
    std::condition_variable wake;
    // The requests are flags, not a queue: two starts made before the thread looks merge into one,
    // and the later startAt wins.
    bool startRequested = false;
    int64_t startAt = -1;
    bool pauseRequested = false;
    bool closeRequested = false;
    bool quit = false;
    std::thread thread;
};

namespace
{
void Emit(HostVideo* v, int32_t event, uint32_t value = 0)
{
    if (v->sink.event) v->sink.event(v->sink.user, event, value);
}

// Converts a stream's own time units: pts 90000 in a time base of 1/90000 becomes 1000000. Callers
// take a negative result as "no usable time".
int64_t ToMicros(const HostVideo* v, int stream, int64_t pts)
{
    if (pts == AV_NOPTS_VALUE) return -1;
    return av_rescale_q(pts, v->format->streams[stream]->time_base, AVRational{1, 1000000});
}

// The caller owns the returned context. Null stands for every failure, and Host_VideoOpen then
// treats the stream as absent.
AVCodecContext* OpenDecoder(AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context) return nullptr;
    if (avcodec_parameters_to_context(context, stream->codecpar) < 0 || avcodec_open2(context, codec, nullptr) < 0)
    {
        avcodec_free_context(&context);
        return nullptr;
    }
    return context;
}

void PresentVideo(HostVideo* v, AVFrame* frame)
{
    const int w = frame->width, h = frame->height;
    // The limit also bounds the buffer: 16384 x 16384 x 4 bytes is 1 GiB, and a row of 65536 bytes
    // fits an int.
    if (w <= 0 || h <= 0 || w > kMaxFrameSide || h > kMaxFrameSide) return;
    // The cached context is reused while size and format stay the same and replaced when they
    // change, so the result has to be stored back. Source and target sizes are equal; the pixel
    // format is what gets converted.
    v->scaler = sws_getCachedContext(v->scaler, w, h, AVPixelFormat(frame->format), w, h, AV_PIX_FMT_RGBA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!v->scaler) return;
    v->rgba.resize(size_t(w) * size_t(h) * 4);
    uint8_t* planes[4] = {v->rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {w * 4, 0, 0, 0};
    sws_scale(v->scaler, frame->data, frame->linesize, 0, h, planes, strides);
    if (v->sink.frame) v->sink.frame(v->sink.user, v->rgba.data(), w, h);
}

void PresentAudio(HostVideo* v, AVFrame* frame)
{
    if (!v->sink.audio) return;
    // Mono stays mono, and anything above two channels is mixed down: a 5.1 frame with 6 channels
    // comes out as 2.
    const int channels = std::min(frame->ch_layout.nb_channels, 2);
    if (channels <= 0) return;
    // swr_free also nulls the pointer, which makes the next block build a resampler for the new
    // sound.
    if (v->resampler && (frame->sample_rate != v->resampledRate || frame->format != v->resampledFormat ||
                         av_channel_layout_compare(&frame->ch_layout, &v->resampledLayout) != 0))
        swr_free(&v->resampler);
    if (!v->resampler)
    {
        AVChannelLayout out{};
        av_channel_layout_default(&out, channels);
        // The rate is the same on both sides, so this converts the sample format and the layout
        // without changing the speed.
        if (swr_alloc_set_opts2(&v->resampler, &out, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(v->resampler) < 0 || av_channel_layout_copy(&v->resampledLayout, &frame->ch_layout) < 0)
        {
            // Leaves a null resampler, so this frame's sound is dropped and the next frame tries
            // again.
            swr_free(&v->resampler);
            return;
        }
        v->resampledRate = frame->sample_rate;
        v->resampledFormat = frame->format;
    }
    // An upper bound per channel, including samples the resampler still holds. A capacity of 1024
    // in stereo needs 2048 values; swr_convert then tells how many were really written.
    const int capacity = swr_get_out_samples(v->resampler, frame->nb_samples);
    if (capacity <= 0) return;
    std::vector<int16_t> samples(size_t(capacity) * size_t(channels));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data())};
    const int got = swr_convert(v->resampler, out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    if (got > 0) v->sink.audio(v->sink.user, samples.data(), got, channels, frame->sample_rate);
}

// Waits until the command state changes or the deadline passes; true when a
// command is pending.
bool WaitUntil(HostVideo* v, Clock::time_point deadline)
{
    std::unique_lock<std::mutex> guard(v->lock);
    // The predicate is tested before sleeping, so a command set earlier is not missed. The flags
    // are left set for Run to handle.
    return v->wake.wait_until(guard, deadline, [v] {
        return v->quit || v->closeRequested || v->pauseRequested || v->startRequested;
    });
}

// The playback thread's body. The lock is held while flags are read and released before any sink
// call, so a callback may itself request a start, pause or close without deadlock.
void Run(HostVideo* v)
{
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool playing = false;
    bool atEnd = false;
    Clock::time_point origin = Clock::now(); // wall time of media time 0
    // The media time at which a start without a position resumes.
    int64_t pausedAt = 0;

    // Hands on every frame the decoder can give now. It must run without the lock, since WaitUntil
    // takes it.
    auto drain = [&](AVCodecContext* codec, int stream) {
        while (avcodec_receive_frame(codec, frame) == 0)
        {
            const int64_t t = ToMicros(v, stream, frame->best_effort_timestamp);
            if (stream == v->videoStream && t >= 0)
            {
                // Paced by its timestamp; a command cuts the wait short and
                // the frame is still shown.
                WaitUntil(v, origin + std::chrono::microseconds(t));
            }
            // A frame without a timestamp is presented at once and leaves the position as it was.
            if (t >= 0) v->position.store(t);
            if (stream == v->videoStream) PresentVideo(v, frame);
            else PresentAudio(v, frame);
            av_frame_unref(frame);
        }
    };

    for (;;)
    {
        {
            std::unique_lock<std::mutex> guard(v->lock);
            // While idle the thread sleeps here. A pause does not wake it, as there is nothing to
            // pause; the flag is cleared without an event at the next wake.
            if (!playing)
                v->wake.wait(guard, [v] { return v->quit || v->closeRequested || v->startRequested; });
            // Tested first so that destroying the video wins over any other pending command.
            if (v->quit) break;
            if (v->closeRequested)
            {
                v->closeRequested = false;
                guard.unlock();
                Emit(v, HOST_VIDEO_CLOSED);
                // Nothing more happens until the thread is ended.
                guard.lock();
                v->wake.wait(guard, [v] { return v->quit; });
                break;
            }
            // Handled before a start: when both are pending during play, PAUSED is reported and
            // the next pass takes the start.
            if (v->pauseRequested)
            {
                v->pauseRequested = false;
                if (playing)
                {
                    playing = false;
                    pausedAt = v->position.load();
                    guard.unlock();
                    Emit(v, HOST_VIDEO_PAUSED);
                    continue;
                }
            }
            if (v->startRequested)
            {
                v->startRequested = false;
                const int64_t at = v->startAt;
                guard.unlock();
                // A negative position resumes in place without touching the decoders, except after
                // the end, where it rewinds to 0.
                if (at >= 0 || atEnd)
                {
                    const int64_t target = at >= 0 ? at : 0;
                    // Seeks to a key frame at or before the target. With a target of 5 s and a key
                    // frame at 4 s, the frames in between are already overdue and pass without a
                    // wait.
                    av_seek_frame(v->format, -1, av_rescale(target, AV_TIME_BASE, 1000000), AVSEEK_FLAG_BACKWARD);
                    // Without the flush the decoders could still give out frames from the old
                    // position.
                    if (v->videoCodec) avcodec_flush_buffers(v->videoCodec);
                    if (v->audioCodec) avcodec_flush_buffers(v->audioCodec);
                    pausedAt = target;
                    v->position.store(target);
                    atEnd = false;
                }
                // Resuming at 5 s puts the origin 5 s in the past, so a frame stamped 5.04 s is
                // due in 40 ms.
                origin = Clock::now() - std::chrono::microseconds(pausedAt);
                playing = true;
                Emit(v, HOST_VIDEO_STARTED);
                continue;
            }
        }
        if (!playing) continue;

        // Reads without the lock, so a slow source does not block the engine's calls; their
        // commands take effect after the read.
        const int read = av_read_frame(v->format, packet);
        if (read < 0)
        {
            // The end: what the decoders still hold, then the end event.
            for (AVCodecContext* codec : {v->videoCodec, v->audioCodec})
                if (codec)
                {
                    // A null packet tells the decoder to give out its delayed frames. It then
                    // accepts no more packets until the flush below, which a replay depends on.
                    avcodec_send_packet(codec, nullptr);
                    drain(codec, codec == v->videoCodec ? v->videoStream : v->audioStream);
                    avcodec_flush_buffers(codec);
                }
            playing = false;
            // Set after a read error as well, so the next start without a position seeks back to 0
            // in both cases.
            atEnd = true;
            pausedAt = 0;
            Emit(v, read == AVERROR_EOF ? HOST_VIDEO_END_OF_MEDIA : HOST_VIDEO_ERROR);
            continue;
        }
        AVCodecContext* codec = packet->stream_index == v->videoStream   ? v->videoCodec
                                : packet->stream_index == v->audioStream ? v->audioCodec
                                                                         : nullptr;
        // A packet the decoder rejects is skipped and play goes on. Draining after each accepted
        // packet keeps the decoder ready for the next.
        if (codec && avcodec_send_packet(codec, packet) >= 0) drain(codec, packet->stream_index);
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
}
} // namespace

HostVideo* Host_VideoOpen(const char* url, const HostVideoSink& sink, std::string* error)
{
    auto* v = new HostVideo;
    v->sink = sink;
    // Cleans up through Host_VideoDestroy, which copes with a half-built object: the thread is not
    // joinable yet and the pointers not reached are null.
    auto fail = [&](const char* why) {
        if (error) *error = why;
        Host_VideoDestroy(v);
        return nullptr;
    };
    if (!url || avformat_open_input(&v->format, url, nullptr, nullptr) < 0) return fail("cannot open the media");
    if (avformat_find_stream_info(v->format, nullptr) < 0) return fail("cannot read the media's streams");
    v->videoStream = av_find_best_stream(v->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    v->audioStream = av_find_best_stream(v->format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (v->videoStream >= 0) v->videoCodec = OpenDecoder(v->format->streams[v->videoStream]);
    if (v->audioStream >= 0) v->audioCodec = OpenDecoder(v->format->streams[v->audioStream]);
    // Dropping the index lets a file with undecodable video still play its sound, and the reverse.
    if (!v->videoCodec) v->videoStream = -1;
    if (!v->audioCodec) v->audioStream = -1;
    if (v->videoStream < 0 && v->audioStream < 0) return fail("no stream can be decoded");
    if (v->format->duration != AV_NOPTS_VALUE && v->format->duration > 0)
        v->duration = av_rescale(v->format->duration, 1000000, AV_TIME_BASE);
    v->seekable = v->format->pb && (v->format->pb->seekable & AVIO_SEEKABLE_NORMAL);
    // Started after all the fields above are set, because Run reads them without the lock.
    v->thread = std::thread(Run, v);
    // Sent on the caller's thread, before the pointer is returned. The playback thread is waiting
    // for a command and none can come yet, so this is the first event.
    Emit(v, HOST_VIDEO_CAPABILITIES, v->seekable ? kHostVideoCanSeek : 0);
    return v;
}

void Host_VideoStart(HostVideo* v, int64_t positionMicros)
{
    if (!v) return;
    std::lock_guard<std::mutex> guard(v->lock);
    v->startRequested = true;
    v->startAt = positionMicros;
    v->wake.notify_all();
}

void Host_VideoPause(HostVideo* v)
{
    if (!v) return;
    std::lock_guard<std::mutex> guard(v->lock);
    v->pauseRequested = true;
    v->wake.notify_all();
}

void Host_VideoClose(HostVideo* v)
{
    if (!v) return;
    std::lock_guard<std::mutex> guard(v->lock);
    v->closeRequested = true;
    v->wake.notify_all();
}

void Host_VideoDestroy(HostVideo* v)
{
    if (!v) return;
    {
        std::lock_guard<std::mutex> guard(v->lock);
        // Set under the lock so that the thread cannot test the flag, miss the change and then
        // sleep through the notify.
        v->quit = true;
        v->wake.notify_all();
    }
    // The join must precede the frees below, as the thread uses those objects. A sink callback
    // must not destroy its own video, since the thread would be joining itself.
    if (v->thread.joinable()) v->thread.join();
    sws_freeContext(v->scaler);
    swr_free(&v->resampler);
    av_channel_layout_uninit(&v->resampledLayout);
    avcodec_free_context(&v->videoCodec);
    avcodec_free_context(&v->audioCodec);
    avformat_close_input(&v->format);
    delete v;
}

int64_t Host_VideoDuration(const HostVideo* v)
{
    return v ? v->duration : 0;
}

int64_t Host_VideoPosition(const HostVideo* v)
{
    return v ? v->position.load() : 0;
}

void Host_VideoFrameSize(const HostVideo* v, int32_t* width, int32_t* height)
{
    *width = *height = 0;
    // Both pointers must be valid even for a null video, as they have been written by now.
    if (!v || v->videoStream < 0) return;
    *width = v->videoCodec->width;
    *height = v->videoCodec->height;
}
