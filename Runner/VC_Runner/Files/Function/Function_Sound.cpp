// "Sound..": sounds, groups, emitters, listeners, queues, recording, sync
// groups and buses.
#include "Files/Function/Families.h"
#include "Files/Sound/Audio_Init.h"

void Audio_RegisterFunctions()
{
    Audio_RegisterBuiltins();
}
