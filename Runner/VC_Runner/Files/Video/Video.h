#pragma once
#include <cstdint>

// Video playback: one video at a time, decoded on a thread of the host
// layer; video_draw hands the newest frame to scripts as a surface, and
// "video_start" / "video_end" arrive as asynchronous event 70.

enum VideoState : uint32_t
{
    VIDEO_CREATED = 0,
    VIDEO_PREPARING = 1, // started, waiting for the session
    VIDEO_PLAYING = 2,
    VIDEO_STOPPED = 4,
    VIDEO_PAUSED = 5,
    VIDEO_FINISHED = 6,  // at the end, after an error, or closing requested
    VIDEO_CLOSING = 7,
    VIDEO_CLOSED = 8,    // closed by the session
    VIDEO_SHUT_DOWN = 9, // a new video may be opened
};
constexpr int32_t VIDEO_ASYNC_EVENT = 70;

// video_open / video_close.
void Video_Open(const char* nameOrUrl);
void Video_Close();
// The current player's state, -1 without one; the status video_get_status
// reports (1 preparing, 2 playing, 3 paused, else 0).
int32_t Video_GetState();
int32_t Video_GetStatus();
// Copies the newest frame (RGBA rows), at most width * height * 4 bytes and
// never more than the frame holds (nothing before the first); false without
// a player.
bool Video_CopyFrame(uint8_t* destination, int32_t width, int32_t height);
// video_draw: error 0 and the surface while a video is open, else -1 and -1.
void Video_Draw(int32_t* error, int32_t* surface);
// The staging buffer video_draw copies frames into (-1 / -4 without one).
int32_t Video_GetDrawBuffer();
// Writes the staging buffer into the surface, (re)making it at the size;
// with buffer -1 frees it. False when no surface could be written.
bool Video_FrameToSurface(int32_t* surface, int32_t buffer, int32_t width, int32_t height);
// The step's update: queued script events and sound, the volume asked for,
// the close of a finished video.
void Video_Update();
// The other built-ins' controls; without a player they do nothing and the
// queries give 1 (volume), false or 0.
void Video_SetVolume(double volume);
double Video_GetVolume();
void Video_Pause();
void Video_Resume();
void Video_SetLooping(bool looping);
bool Video_IsLooping();
// video_seek_to: milliseconds from the start; a video that cannot seek says so on the console.
void Video_SeekTo(double ms);
// Duration and position in milliseconds.
double Video_GetDuration();
double Video_GetPosition();
// Frees the player and video_draw's surface and buffer (game end).
void Video_Shutdown();
// The fourteen video_* built-ins.
void Video_RegisterBuiltins();
