#include "Files/Video/Video.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"

namespace
{
BUILTIN(F_VideoOpen)
{
    SetReal(result, 0.0);
    Video_Open(Arg_GetString(args, 0));
}

BUILTIN(F_VideoClose)
{
    SetReal(result, 0.0);
    Video_Close();
}

BUILTIN(F_VideoDraw)
{
    SetReal(result, 0.0);
    int32_t error = -1, surface = -1;
    Video_Draw(&error, &surface);
    const int32_t values[3] = {error, surface, -1};
    SetRealArray(result, values, 3);
}

BUILTIN(F_VideoSetVolume)
{
    SetReal(result, 0.0);
    Video_SetVolume(Arg_GetReal(args, 0));
}

BUILTIN(F_VideoGetVolume)
{
    SetReal(result, Video_GetVolume());
}

BUILTIN(F_VideoPause)
{
    SetReal(result, 0.0);
    Video_Pause();
}

BUILTIN(F_VideoResume)
{
    SetReal(result, 0.0);
    Video_Resume();
}

BUILTIN(F_VideoEnableLoop)
{
    SetReal(result, 0.0);
    Video_SetLooping(Arg_GetReal(args, 0) > 0.5);
}

BUILTIN(F_VideoIsLooping)
{
    SetReal(result, Video_IsLooping() ? 1.0 : 0.0);
}

BUILTIN(F_VideoSeekTo)
{
    SetReal(result, 0.0);
    Video_SeekTo(Arg_GetReal(args, 0));
}

BUILTIN(F_VideoGetDuration)
{
    SetReal(result, Video_GetDuration());
}

BUILTIN(F_VideoGetPosition)
{
    SetReal(result, Video_GetPosition());
}

BUILTIN(F_VideoGetStatus)
{
    SetReal(result, Video_GetStatus());
}

BUILTIN(F_VideoGetFormat)
{
    SetReal(result, 0.0);
}

const BuiltinFunctionEntry kVideoBuiltins[] = {
    {"video_open", F_VideoOpen, 1},
    {"video_close", F_VideoClose, 0},
    {"video_draw", F_VideoDraw, 0},
    {"video_set_volume", F_VideoSetVolume, 1},
    {"video_get_volume", F_VideoGetVolume, 0},
    {"video_pause", F_VideoPause, 0},
    {"video_resume", F_VideoResume, 0},
    {"video_enable_loop", F_VideoEnableLoop, 1},
    {"video_is_looping", F_VideoIsLooping, 0},
    {"video_seek_to", F_VideoSeekTo, 1},
    {"video_get_duration", F_VideoGetDuration, 0},
    {"video_get_position", F_VideoGetPosition, 0},
    {"video_get_status", F_VideoGetStatus, 0},
    {"video_get_format", F_VideoGetFormat, 0},
};
} // namespace

void Video_RegisterBuiltins()
{
    Function_AddTable(kVideoBuiltins);
}
