// The test game as a program: the engine's own entry with the test game's
// compiled code as the game code, for runs in a window.
#include "Support/TestGame.h"

void GameCode_Link(CodeLinkRecord* record)
{
    TestGame::Link(record);
}
