// "Interaction..": keyboard, mouse, dialogs, the high-score table, device
// mice and input playback; new-generation games also get the virtual
// keyboard and the gesture settings.
#include "Files/Function/Families.h"
#include "Files/IO/IO_Init.h"
#include "Files/Runner/Header.h"

void Function_Interaction_Register()
{
    IO_RegisterBuiltins();
    if (g_Header.newGeneration) IO_RegisterNewGenerationBuiltins();
}
