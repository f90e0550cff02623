#include "Files/TimeLine/TimeLine_Init.h"

bool TimeLine_Prepare()
{
    return true;
}

bool Sequence_Prepare()
{
    return true;
}

void Sequence_FreeAll() {}

void TimeLine_FreeAll() {}

const char* TimeLine_GetName(int32_t)
{
    return "<undefined>";
}
