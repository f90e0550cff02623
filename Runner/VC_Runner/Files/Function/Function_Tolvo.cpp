// "Tolvo..": the platform services, the video player, the names of other
// platforms (those that answer nothing, then the win8_* and uwp_* ones) and
// the room layers.
#include "Files/Function/Families.h"
#include "Files/Function/Function_Init.h"
#include "Files/Function/Function_OS.h"
#include "Files/Function/Function_Stubs.h"
#include "Files/Room/Room_Init.h"
#include "Files/Video/Video.h"

void Tolvo_RegisterBuiltins()
{
    OS_RegisterBuiltins();
    Video_RegisterBuiltins();
    Stubs_RegisterSilent();
    Stubs_RegisterBuiltins();
    Layer_RegisterBuiltins();
}
