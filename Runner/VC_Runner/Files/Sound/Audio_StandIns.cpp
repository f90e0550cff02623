// Stand-in: sync groups fill every function of this file; until then no sync
// group can be made and every query answers as for a missing group.
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Stream.h"

// Stand-in: sync groups; none can be made yet.
int32_t AudioSync_Create(bool)
{
    return -1;
}
// Stand-in: sync groups.
void AudioSync_Destroy(int32_t) {}
// Stand-in: sync groups.
int32_t AudioSync_Add(int32_t, int32_t)
{
    return -1;
}
// Stand-in: sync groups.
void AudioSync_Play(int32_t) {}
// Stand-in: sync groups.
void AudioSync_Pause(int32_t) {}
// Stand-in: sync groups.
void AudioSync_Resume(int32_t) {}
// Stand-in: sync groups.
void AudioSync_Stop(int32_t) {}
// Stand-in: sync groups.
double AudioSync_GetPosition(int32_t)
{
    return 0.0;
}
// Stand-in: sync groups.
bool AudioSync_IsPlaying(int32_t)
{
    return false;
}
// Stand-in: sync groups.
bool AudioSync_IsPaused(int32_t)
{
    return false;
}
// Stand-in: sync groups.
void AudioSync_SetDebugGroup(int32_t) {}
