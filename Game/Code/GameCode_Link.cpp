// The program's hand-over of the compiled shooter to the engine.
#include "GameCode.h"

void GameCode_Link(CodeLinkRecord* record)
{
    Shooter::Link(record);
}
