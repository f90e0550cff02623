#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/Function.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Function/Function_Init.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Sound/AL.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/ALDevice.h"
#include "Files/Video/Video.h"
#include "Host/Video.h"
#include "Support/Wait.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// A short clip made here with FFmpeg's own encoder: FFV1 in Matroska,
// 64 x 48 at 25 frames a second; the first half red, the second blue.
constexpr int kWidth = 64, kHeight = 48, kFrames = 10, kRate = 25;

bool WriteClip(const std::string& path, bool withSound)
{
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) < 0) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
    bool ok = codec && stream && enc;
    if (ok)
    {
        enc->width = kWidth;
        enc->height = kHeight;
        enc->pix_fmt = AV_PIX_FMT_YUV444P;
        enc->time_base = AVRational{1, kRate};
        stream->time_base = enc->time_base;
        if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(enc, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
    }
    // Optional sound: 16-bit mono at 48 kHz, one video frame's worth at a time.
    const AVCodec* pcm = withSound ? avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE) : nullptr;
    AVStream* soundStream = nullptr;
    AVCodecContext* soundEnc = nullptr;
    if (withSound && ok)
    {
        soundStream = avformat_new_stream(out, nullptr);
        soundEnc = pcm ? avcodec_alloc_context3(pcm) : nullptr;
        ok = soundStream && soundEnc;
        if (ok)
        {
            soundEnc->sample_fmt = AV_SAMPLE_FMT_S16;
            soundEnc->sample_rate = 48000;
            av_channel_layout_default(&soundEnc->ch_layout, 1);
            soundEnc->time_base = AVRational{1, 48000};
            soundStream->time_base = soundEnc->time_base;
            ok = avcodec_open2(soundEnc, pcm, nullptr) >= 0 &&
                 avcodec_parameters_from_context(soundStream->codecpar, soundEnc) >= 0;
        }
    }
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (ok) ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    auto writeSound = [&](int i) {
        AVFrame* sf = av_frame_alloc();
        sf->format = AV_SAMPLE_FMT_S16;
        sf->sample_rate = 48000;
        av_channel_layout_default(&sf->ch_layout, 1);
        sf->nb_samples = 48000 / kRate;
        bool good = av_frame_get_buffer(sf, 0) >= 0;
        if (good)
        {
            auto* samples = reinterpret_cast<int16_t*>(sf->data[0]);
            for (int n = 0; n < sf->nb_samples; ++n)
                samples[n] = int16_t((n % 100) * 200 - 10000);
            sf->pts = int64_t(i) * sf->nb_samples;
            good = avcodec_send_frame(soundEnc, sf) >= 0;
            while (good && avcodec_receive_packet(soundEnc, packet) == 0)
            {
                av_packet_rescale_ts(packet, soundEnc->time_base, soundStream->time_base);
                packet->stream_index = soundStream->index;
                av_interleaved_write_frame(out, packet);
            }
        }
        av_frame_free(&sf);
        return good;
    };
    auto flush = [&](AVFrame* f) {
        if (avcodec_send_frame(enc, f) < 0) return false;
        while (avcodec_receive_packet(enc, packet) == 0)
        {
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(out, packet);
        }
        return true;
    };
    if (ok)
    {
        frame->format = enc->pix_fmt;
        frame->width = kWidth;
        frame->height = kHeight;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    for (int i = 0; ok && i < kFrames; ++i)
    {
        ok = av_frame_make_writable(frame) >= 0;
        // Full-range-ish studio values: red (81, 90, 240) and blue (41, 240, 110) as Y, Cb, Cr.
        const uint8_t y = i < kFrames / 2 ? 81 : 41, cb = i < kFrames / 2 ? 90 : 240, cr = i < kFrames / 2 ? 240 : 110;
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c)
            {
                frame->data[0][r * frame->linesize[0] + c] = y;
                frame->data[1][r * frame->linesize[1] + c] = cb;
                frame->data[2][r * frame->linesize[2] + c] = cr;
            }
        frame->pts = i;
        ok = ok && flush(frame) && (!soundEnc || writeSound(i));
    }
    if (ok) ok = flush(nullptr) && av_write_trailer(out) >= 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    avcodec_free_context(&soundEnc);
    if (out && out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

// A sound without pictures: 16-bit mono PCM at 48 kHz in a WAV file.
bool WriteSoundOnly(const std::string& path, int32_t samples)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(samples) * 2;
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(48000);
    u32(96000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (int32_t i = 0; i < samples; ++i)
        u16(uint16_t(int16_t((i % 100) * 200 - 10000)));
    return bool(out);
}

// MPEG audio (layer II) frames one after another, as a broadcast recording
// holds them: each run of frames has its own channel count and rate, and the
// decoder's frames change with them mid-stream.
struct SoundRun
{
    int32_t channels, rate, frames;
};
bool WriteChangingSound(const std::string& path, const std::vector<SoundRun>& runs)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!codec) return false;
    std::ofstream out(path, std::ios::binary);
    bool ok = bool(out);
    for (const SoundRun& run : runs)
    {
        AVCodecContext* enc = avcodec_alloc_context3(codec);
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        ok = ok && enc && frame && packet;
        if (ok)
        {
            enc->sample_fmt = AV_SAMPLE_FMT_S16;
            enc->sample_rate = run.rate;
            enc->bit_rate = 128000;
            av_channel_layout_default(&enc->ch_layout, run.channels);
            ok = avcodec_open2(enc, codec, nullptr) >= 0;
        }
        auto drain = [&] {
            while (avcodec_receive_packet(enc, packet) == 0)
            {
                out.write(reinterpret_cast<const char*>(packet->data), packet->size);
                av_packet_unref(packet);
            }
        };
        for (int32_t i = 0; ok && i < run.frames; ++i)
        {
            av_frame_unref(frame);
            frame->format = AV_SAMPLE_FMT_S16;
            frame->sample_rate = run.rate;
            frame->nb_samples = enc->frame_size;
            av_channel_layout_default(&frame->ch_layout, run.channels);
            ok = av_frame_get_buffer(frame, 0) >= 0;
            if (!ok) break;
            auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
            for (int32_t n = 0; n < frame->nb_samples * run.channels; ++n)
                samples[n] = int16_t((n % 64) * 300 - 9600);
            frame->pts = int64_t(i) * enc->frame_size;
            ok = avcodec_send_frame(enc, frame) >= 0;
            drain();
        }
        if (ok && avcodec_send_frame(enc, nullptr) >= 0) drain();
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&enc);
    }
    return ok && bool(out);
}

std::vector<std::string> g_printed;
void Capture(const char* text)
{
    g_printed.emplace_back(text);
}

// The "type" texts of the video events waiting in the asynchronous list, in
// order; the entries are taken off the list.
std::vector<std::string> TakeVideoEvents()
{
    std::vector<std::string> types;
    HTTP_REQ_CONTEXT** link = &g_pHttpRequests;
    while (*link)
    {
        HTTP_REQ_CONTEXT* e = *link;
        int32_t map = -1;
        if (e->completion && e->completion(e, e->userData, &map) == VIDEO_ASYNC_EVENT)
        {
            CDS_Map* m = DS_GetMap(map);
            RValue key;
            RValue_SetString(&key, "type");
            const auto* entry = m ? m->Find(&key) : nullptr;
            RValue_Free(&key);
            types.push_back(entry && entry->value.pString ? entry->value.pString->m_thing : "?");
            DS_MapDestroy(map);
            HTTP_UnlinkRequest(link);
            if (e->cleanup) e->cleanup(e);
            delete e;
            continue;
        }
        link = &e->next;
    }
    return types;
}

class VideoPlayback : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_path = (std::filesystem::temp_directory_path() /
                  ("orvane_video_clip_" + std::to_string(getpid()) + ".mkv"))
                     .string();
        s_made = WriteClip(s_path, false);
        s_soundPath = (std::filesystem::temp_directory_path() /
                       ("orvane_video_sound_" + std::to_string(getpid()) + ".mkv"))
                          .string();
        s_soundMade = WriteClip(s_soundPath, true);
        int32_t id;
        if (!Function_Find("video_open", &id)) Video_RegisterBuiltins();
    }
    static void TearDownTestSuite()
    {
        std::filesystem::remove(s_path);
        std::filesystem::remove(s_soundPath);
    }
    void SetUp() override
    {
        if (!s_made) GTEST_SKIP() << "FFmpeg has no FFV1 encoder here";
        g_printed.clear();
        Console_SetOutputHook(Capture);
    }
    void TearDown() override
    {
        Video_Shutdown();
        TakeVideoEvents();
        Console_SetOutputHook(nullptr);
    }
    // Steps the player's update until the state is reached, however long a
    // busy host takes to decode; every state seen on the way is recorded.
    bool StepUntil(int32_t state)
    {
        return TestWait::Until(
            [&] {
                Video_Update();
                const int32_t s = Video_GetState();
                if (m_seen.empty() || m_seen.back() != s) m_seen.push_back(s);
                return s == state;
            });
    }
    // Steps the player's update until at least n video events have come,
    // gathering them in order.
    static bool StepForEvents(size_t n, std::vector<std::string>* events)
    {
        return TestWait::Until(
            [&] {
                Video_Update();
                for (std::string& e : TakeVideoEvents())
                    events->push_back(std::move(e));
                return events->size() >= n;
            });
    }
    static RValue CallBuiltin(const char* name, std::vector<RValue> args = {})
    {
        int32_t id = -1;
        Function_Find(name, &id);
        RValue result;
        Function_CallByIndex(id, result, nullptr, nullptr, int32_t(args.size()), args.data());
        return result;
    }
    static double CallReal(const char* name, std::vector<RValue> args = {}) { return CallBuiltin(name, args).val; }
    bool Printed(const std::string& line) const
    {
        for (const std::string& p : g_printed)
            if (p == line) return true;
        return false;
    }
    static std::string s_path, s_soundPath;
    static bool s_made, s_soundMade;
    std::vector<int32_t> m_seen;
};
std::string VideoPlayback::s_path, VideoPlayback::s_soundPath;
bool VideoPlayback::s_made = false, VideoPlayback::s_soundMade = false;

TEST_F(VideoPlayback, SoundGoesToTheAudioEngine)
{
    ASSERT_TRUE(s_soundMade);
    ALCdevice_null device;
    device.frequency = 48000;
    device.updateSize = 480;
    ALC_InitPanning(&device);
    ALContext* context = alcCreateContext(&device);
    alcMakeContextCurrent(context);
    AudioBusManager* manager = AudioBusManager_Create();
    AudioBusManager_Set(manager);
    Video_Open(s_soundPath.c_str());
    ASSERT_TRUE(StepUntil(VIDEO_PLAYING));
    // Once sound has arrived the video has its own source, whose gain the
    // volume built-ins set and read.
    CallReal("video_set_volume", {RValue(0.25)});
    EXPECT_TRUE(TestWait::Until([] { return CallReal("video_get_volume") == 0.25; }, Video_Update));
    EXPECT_DOUBLE_EQ(CallReal("video_get_volume"), 0.25);
    ASSERT_TRUE(StepUntil(VIDEO_SHUT_DOWN));
    Video_Shutdown();
    AudioBusManager_Destroy(manager);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
}

TEST_F(VideoPlayback, PlaysThroughItsStatesToTheEndEvent)
{
    const int32_t ids = HTTP_PeekRequestId();
    Video_Open(s_path.c_str());
    EXPECT_GE(Video_GetState(), VIDEO_PREPARING);
    // Ten frames at 25 a second: the container counts to the last frame's start or its end.
    const double duration = CallReal("video_get_duration");
    EXPECT_GE(duration, 360.0);
    EXPECT_LE(duration, 400.0);
    ASSERT_TRUE(StepUntil(VIDEO_PLAYING));
    EXPECT_DOUBLE_EQ(CallReal("video_get_status"), 2.0);

    // A second video waits for the first.
    Video_Open(s_path.c_str());
    EXPECT_TRUE(Printed("Please close video player before attempting to play a new one"));

    // video_draw copies the newest frame into its staging buffer, sized to the frame.
    bool red = false, blue = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(red && blue) && std::chrono::steady_clock::now() < deadline && Video_GetState() == VIDEO_PLAYING)
    {
        int32_t error = 0, surface = 0;
        Video_Draw(&error, &surface);
        IBuffer* b = Buffer_Get(Video_GetDrawBuffer());
        ASSERT_NE(b, nullptr);
        if (b->Size() == kWidth * kHeight * 4)
        {
            const uint8_t* p = b->Data() + (kHeight / 2 * kWidth + kWidth / 2) * 4;
            if (p[0] > 200 && p[1] < 50 && p[2] < 50) red = true;
            if (p[0] < 50 && p[1] < 50 && p[2] > 200) blue = true;
            EXPECT_EQ(p[3], 255);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(red);
    EXPECT_TRUE(blue);

    ASSERT_TRUE(StepUntil(VIDEO_SHUT_DOWN));
    EXPECT_EQ(TakeVideoEvents(), (std::vector<std::string>{"video_start", "video_end"}));
    // Each event took an id from the counter every entry of the list takes one from.
    EXPECT_EQ(HTTP_PeekRequestId(), ids + 2);
    // Playing, then through finished / closing / closed to shut down.
    ASSERT_GE(m_seen.size(), 2u);
    EXPECT_EQ(m_seen.back(), VIDEO_SHUT_DOWN);
    EXPECT_DOUBLE_EQ(CallReal("video_get_status"), 0.0);

    // Without a video video_draw gives nothing and frees its staging buffer.
    int32_t error = 0, surface = 0;
    Video_Draw(&error, &surface);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(Video_GetDrawBuffer(), -1);
    // Now a new one may be opened.
    Video_Open(s_path.c_str());
    EXPECT_TRUE(StepUntil(VIDEO_PLAYING));
}

TEST_F(VideoPlayback, LoopsUntilClosed)
{
    Video_Open(s_path.c_str());
    CallReal("video_enable_loop", {RValue(1.0)});
    EXPECT_DOUBLE_EQ(CallReal("video_is_looping"), 1.0);
    ASSERT_TRUE(StepUntil(VIDEO_PLAYING));
    // Past the clip's end twice, as slowly as a busy host decodes: still
    // playing, no end event. Every restart is a new start of the session.
    std::vector<std::string> looped;
    EXPECT_TRUE(StepForEvents(2, &looped));
    EXPECT_EQ(Video_GetState(), VIDEO_PLAYING);
    for (const std::string& e : looped)
        EXPECT_EQ(e, "video_start");
    CallReal("video_close");
    ASSERT_TRUE(StepUntil(VIDEO_SHUT_DOWN));
    const std::vector<std::string> events = TakeVideoEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "video_end");
}

// The player stays once its video is over, and the next video_open plays on
// it: looping asked for once goes on for the videos after.
TEST_F(VideoPlayback, LoopingOutlastsTheVideoItWasAskedFor)
{
    Video_Open(s_path.c_str());
    CallReal("video_enable_loop", {RValue(1.0)});
    ASSERT_TRUE(StepUntil(VIDEO_PLAYING));
    CallReal("video_close");
    ASSERT_TRUE(StepUntil(VIDEO_SHUT_DOWN));
    EXPECT_DOUBLE_EQ(CallReal("video_is_looping"), 1.0);
    TakeVideoEvents();

    Video_Open(s_path.c_str());
    EXPECT_DOUBLE_EQ(CallReal("video_is_looping"), 1.0);
    ASSERT_TRUE(StepUntil(VIDEO_PLAYING));
    // Past its end twice: restarted each time, never ended.
    std::vector<std::string> events;
    EXPECT_TRUE(StepForEvents(3, &events));
    for (const std::string& e : events)
        EXPECT_EQ(e, "video_start");
    EXPECT_EQ(Video_GetState(), VIDEO_PLAYING);
}

TEST_F(VideoPlayback, PauseResumeAndSeek)
{
    Video_Open(s_path.c_str());
    ASSERT_TRUE(StepUntil(VIDEO_PLAYING));
    CallReal("video_pause");
    ASSERT_TRUE(StepUntil(VIDEO_PAUSED));
    EXPECT_DOUBLE_EQ(CallReal("video_get_status"), 3.0);
    const double at = CallReal("video_get_position");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_DOUBLE_EQ(CallReal("video_get_position"), at);
    CallReal("video_seek_to", {RValue(0.0)});
    EXPECT_FALSE(Printed("Error seeking video (No capability)\n"));
    ASSERT_TRUE(StepUntil(VIDEO_PLAYING));
    CallReal("video_resume");
    ASSERT_TRUE(StepUntil(VIDEO_SHUT_DOWN));
}

// While paused video_draw hands back the surface it drew into, as long as
// that surface exists: one the game freed is not handed out again.
TEST_F(VideoPlayback, APausedVideoHandsOutItsSurfaceOnlyWhileItExists)
{
    Video_Open(s_path.c_str());
    ASSERT_TRUE(StepUntil(VIDEO_PLAYING));
    auto draw = [] {
        RValue drawn = CallBuiltin("video_draw");
        std::vector<double> out;
        for (int32_t i = 0; drawn.Kind() == VALUE_ARRAY && i < drawn.pArray->m_Length; ++i)
            out.push_back(drawn.pArray->m_Array[i].val);
        RValue_Free(&drawn);
        return out;
    };
    const std::vector<double> playing = draw();
    ASSERT_EQ(playing.size(), 3u);
    ASSERT_EQ(playing[0], 0.0);
    const int32_t surface = int32_t(playing[1]);
    ASSERT_TRUE(Surface_Exists(surface));
    CallReal("video_pause");
    ASSERT_TRUE(StepUntil(VIDEO_PAUSED));
    EXPECT_EQ(draw(), (std::vector<double>{0, double(surface), -1}));
    Surface_Free(surface, false);
    EXPECT_EQ(draw(), (std::vector<double>{-1, -1, -1}));
    // Playing again, it draws into a surface of its own.
    CallReal("video_resume");
    ASSERT_TRUE(StepUntil(VIDEO_PLAYING));
    const std::vector<double> resumed = draw();
    ASSERT_EQ(resumed.size(), 3u);
    EXPECT_EQ(resumed[0], 0.0);
    EXPECT_TRUE(Surface_Exists(int32_t(resumed[1])));
}

// Until a picture arrives (here never: the media has none) video_draw hands
// out a 1 x 1 surface with no error, as for any open video; a game that
// takes an error for the end of its video must not close it.
TEST_F(VideoPlayback, DrawBeforeAnyPictureGivesOnePixel)
{
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("orvane_video_sound_only_" + std::to_string(getpid()) + ".wav"))
                                 .string();
    ASSERT_TRUE(WriteSoundOnly(path, 48000 / 5));
    // Open until the step's update shuts it down, whatever the decoder has
    // reached meanwhile.
    Video_Open(path.c_str());
    ASSERT_GE(Video_GetState(), VIDEO_PREPARING);
    RValue drawn = CallBuiltin("video_draw");
    ASSERT_EQ(drawn.Kind(), VALUE_ARRAY);
    ASSERT_EQ(drawn.pArray->m_Length, 3);
    EXPECT_EQ(drawn.pArray->m_Array[0].val, 0.0);
    const int32_t surface = int32_t(drawn.pArray->m_Array[1].val);
    EXPECT_TRUE(Surface_Exists(surface));
    EXPECT_EQ(Surface_GetWidth(surface), 1);
    EXPECT_EQ(Surface_GetHeight(surface), 1);
    EXPECT_EQ(drawn.pArray->m_Array[2].val, -1.0);
    RValue_Free(&drawn);
    ASSERT_TRUE(StepUntil(VIDEO_SHUT_DOWN));
    std::filesystem::remove(path);
}

// A video the game keeps in its save area (one it fetched, say) opens by its
// name as a bundled one does.
TEST_F(VideoPlayback, OpensByNameFromTheSaveArea)
{
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("orvane_video_save_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "save/VideoTest");
    std::filesystem::create_directories(root / "bundle");
    std::filesystem::copy_file(s_path, root / "save/VideoTest/fetched.mkv");
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string oldData = old ? old : "";
    setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
    const std::string oldProject = g_Header.projectName;
    g_Header.projectName = "VideoTest";
    SaveArea_Reset();
    SaveArea_SetGameFilePath((root / "bundle/data.win").string());

    RValue name;
    RValue_SetString(&name, "fetched.mkv");
    CallReal("video_open", {name});
    RValue_Free(&name);
    const bool opened = Video_GetState() >= int32_t(VIDEO_PREPARING);
    EXPECT_TRUE(opened);
    if (opened)
    {
        EXPECT_TRUE(StepUntil(VIDEO_PLAYING));
    }

    Video_Shutdown();
    old ? setenv("XDG_DATA_HOME", oldData.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    g_Header.projectName = oldProject;
    SaveArea_Reset();
    std::filesystem::remove_all(root);
}

TEST_F(VideoPlayback, OpenFailuresFreeThePlayer)
{
    Video_Open("/nonexistent/clip.mkv");
    EXPECT_TRUE(Printed("Video player being freed\n"));
    EXPECT_EQ(Video_GetState(), -1);
    EXPECT_DOUBLE_EQ(CallReal("video_get_status"), 0.0);
    EXPECT_DOUBLE_EQ(CallReal("video_get_duration"), 0.0);
    // Without a player every built-in is quiet.
    for (const char* name : {"video_close", "video_pause", "video_resume", "video_get_position", "video_get_format"})
        EXPECT_DOUBLE_EQ(CallReal(name), 0.0) << name;
    EXPECT_DOUBLE_EQ(CallReal("video_get_volume"), 1.0);
    CallReal("video_seek_to", {RValue(10.0)});
    EXPECT_FALSE(Printed("Error seeking video (No capability)\n"));
}

// Sound whose channel count or rate changes between frames plays on to its
// end: each frame is converted as it is, not as the first one was.
TEST_F(VideoPlayback, SoundThatChangesItsChannelsOrRateMidwayPlaysToTheEnd)
{
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("orvane_video_changing_" + std::to_string(getpid()) + ".mp2"))
                                 .string();
    const std::vector<std::vector<SoundRun>> cases = {
        {{2, 48000, 8}, {1, 48000, 8}},
        {{1, 48000, 8}, {2, 48000, 8}},
        {{2, 48000, 8}, {1, 32000, 8}, {2, 44100, 8}},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(WriteChangingSound(path, cases[i]));
        RValue name;
        RValue_SetString(&name, path.c_str());
        CallReal("video_open", {name});
        RValue_Free(&name);
        ASSERT_GE(Video_GetState(), int32_t(VIDEO_PREPARING));
        ASSERT_TRUE(StepUntil(VIDEO_SHUT_DOWN));
        EXPECT_EQ(TakeVideoEvents(), (std::vector<std::string>{"video_start", "video_end"}));
    }
    std::filesystem::remove(path);
}

// Damaged copies of the clip are refused at the open or play as far as they
// go and end with "video_end"; video_draw meanwhile hands out nothing or a
// surface, never an error of its own.
TEST_F(VideoPlayback, DamagedFilesAreRefusedOrPlayAsFarAsTheyGo)
{
    std::ifstream in(s_path, std::ios::binary);
    const std::vector<char> clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(clip.size(), 400u);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("orvane_video_damaged_" + std::to_string(getpid()) + ".mkv"))
                                 .string();
    struct Case
    {
        const char* what;
        std::function<std::vector<char>()> make;
    };
    const Case cases[] = {
        {"empty", [] { return std::vector<char>(); }},
        {"its first 64 bytes", [&] { return std::vector<char>(clip.begin(), clip.begin() + 64); }},
        {"cut in half", [&] { return std::vector<char>(clip.begin(), clip.begin() + clip.size() / 2); }},
        {"every 37th byte after the header flipped",
         [&] {
             std::vector<char> d = clip;
             for (size_t i = 200; i < d.size(); i += 37)
                 d[i] = char(~d[i]);
             return d;
         }},
        {"its second half zeros",
         [&] {
             std::vector<char> d = clip;
             std::fill(d.begin() + std::ptrdiff_t(d.size() / 2), d.end(), 0);
             return d;
         }},
        {"noise",
         [&] {
             std::vector<char> d(clip.size());
             uint32_t x = 12345;
             for (char& c : d)
                 c = char((x = x * 1103515245u + 12345u) >> 24);
             return d;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        g_printed.clear();
        {
            const std::vector<char> bytes = c.make();
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
        }
        Video_Open(path.c_str());
        if (Video_GetState() < 0)
        {
            EXPECT_TRUE(Printed("Video player being freed\n"));
            continue;
        }
        EXPECT_TRUE(TestWait::Until(
            [] {
                Video_Update();
                int32_t error = 0, surface = 0;
                Video_Draw(&error, &surface);
                EXPECT_TRUE((error == 0 && surface >= 0) || (error == -1 && surface == -1));
                return Video_GetState() == VIDEO_SHUT_DOWN;
            }));
        const std::vector<std::string> events = TakeVideoEvents();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "video_end");
    }
    std::filesystem::remove(path);
}

TEST_F(VideoPlayback, CopiesAreBoundedByBothSizes)
{
    Video_Open(s_path.c_str());
    ASSERT_TRUE(StepUntil(VIDEO_PLAYING));
    // Wait for a frame.
    std::vector<uint8_t> probe(kWidth * kHeight * 4 + 64, 0xAB);
    ASSERT_TRUE(TestWait::Until([&] {
        Video_CopyFrame(probe.data(), kWidth, kHeight);
        return probe[3] == 255;
    }));
    // Asking for more than the frame holds copies only the frame.
    std::vector<uint8_t> big(kWidth * kHeight * 4 * 4, 0xCD);
    EXPECT_TRUE(Video_CopyFrame(big.data(), kWidth * 2, kHeight * 2));
    EXPECT_EQ(big[kWidth * kHeight * 4], 0xCD);
    EXPECT_EQ(big[3], 255);
    // Asking for less copies less.
    std::vector<uint8_t> small(8, 0xCD);
    EXPECT_TRUE(Video_CopyFrame(small.data(), 1, 1));
    EXPECT_EQ(small[4], 0xCD);
    EXPECT_FALSE(Video_CopyFrame(small.data(), 0, 1));
}
} // namespace
