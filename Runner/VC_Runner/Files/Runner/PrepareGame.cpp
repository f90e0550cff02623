#include "Files/Runner/PrepareGame.h"

#include "Files/Base/Console.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/SaveArea.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Orvane.h"

namespace
{
bool Failed(const char* text)
{
    Win32_ShowMessage(text);
    return false;
}
} // namespace

bool PrepareGame()
{
    tagIConsole& out = *g_pReleaseConsole;
    out.Output("Audio_Init()\n");
    if (!AudioInterface_Init()) return Failed("Failed to initialise audio.");
    out.Output("Game_Prepare()\n");
    Game_Prepare();
    out.Output("Script_Prepare() \n");
    if (!Script_Prepare()) return Failed("Failed to compile the scripts.");
    out.Output("TimeLine_Prepare() \n");
    if (!TimeLine_Prepare()) return Failed("Failed to compile the actions in the time lines.");
    out.Output("Object_Prepare() \n");
    if (!Object_Prepare()) return Failed("Failed to compile the actions in the objects.");
    out.Output("Room_Prepare() \n");
    if (!Room_Prepare()) return Failed("Failed to compile the actions in the objects.");
    if (!Sequence_Prepare()) return Failed("Failed to prepare Sequences");
    if (!AudioInterface_PrepareSounds()) return Failed("Failed to prepare the sounds.");
    g_RenderStateManager.Push();
    out.Output("Finished PrepareGame() \n");
    return true;
}
