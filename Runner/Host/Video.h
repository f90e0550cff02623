#pragma once
#include <cstdint>
#include <string>

// Video playback on FFmpeg: a file is demuxed and decoded on a thread of its
// own, paced by its timestamps; frames arrive as RGBA rows and sound as
// interleaved 16-bit samples. Progress is reported as session events with the
// numbers the engine's player knows.

enum HostVideoEvent : int32_t
{
    HOST_VIDEO_ERROR = 1,
    HOST_VIDEO_STARTED = 103,
    HOST_VIDEO_PAUSED = 104,
    HOST_VIDEO_STOPPED = 105,
    HOST_VIDEO_CLOSED = 106,        // the last event; the thread has finished its work
    HOST_VIDEO_CAPABILITIES = 110,  // value: capability bits
    HOST_VIDEO_END_OF_MEDIA = 211,
};
// Capability bit: the source can seek.
constexpr uint32_t kHostVideoCanSeek = 0x2;

struct HostVideoSink
{
    void* user = nullptr;
    // On the playback thread.
    void (*event)(void* user, int32_t event, uint32_t value) = nullptr;
    // Rows of width * 4 bytes, top row first, red first in each pixel.
    void (*frame)(void* user, const uint8_t* rgba, int32_t width, int32_t height) = nullptr;
    // Interleaved signed 16-bit samples.
    void (*audio)(void* user, const int16_t* samples, int32_t frames, int32_t channels, int32_t rate) = nullptr;
};

struct HostVideo;

// Opens the file or URL and prepares its streams; nothing plays until
// Host_VideoStart. Null with *error when it cannot be opened or holds no
// video or audio stream.
HostVideo* Host_VideoOpen(const char* url, const HostVideoSink& sink, std::string* error);
// Starts (or resumes) playing; at positionMicros when it is 0 or more, else
// where it stands. STARTED follows.
void Host_VideoStart(HostVideo* video, int64_t positionMicros);
// PAUSED follows.
void Host_VideoPause(HostVideo* video);
// Stops playing; CLOSED follows.
void Host_VideoClose(HostVideo* video);
// Ends the thread and frees everything; no sink call follows.
void Host_VideoDestroy(HostVideo* video);

// The length in microseconds (0 when unknown), the position of the newest
// presented frame or sound, and the first video stream's frame size (0 x 0
// without one).
int64_t Host_VideoDuration(const HostVideo* video);
int64_t Host_VideoPosition(const HostVideo* video);
void Host_VideoFrameSize(const HostVideo* video, int32_t* width, int32_t* height);
