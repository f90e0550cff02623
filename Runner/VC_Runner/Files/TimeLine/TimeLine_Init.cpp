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

void Sequence_StepEvent(const char*) {}

void Sequence_Update() {}

void Sequence_ProcessQueuedEvents() {}

void Sequence_OfferAsyncEvent(int32_t) {}

// No timeline is loaded yet: none has moments.
int32_t TimeLine_GetMomentCount(int32_t)
{
    return 0;
}

double TimeLine_GetMomentTime(int32_t, int32_t)
{
    return 0.0;
}

int32_t TimeLine_FindMoment(int32_t, double)
{
    return 0;
}

int32_t TimeLine_FindMomentAtOrBefore(int32_t, double)
{
    return -1;
}

void TimeLine_RunMoment(CInstance*, int32_t, int32_t) {}

// Stand-in: sequence instances of room layer elements are made by the
// sequence area when it is built; until then the element is set up without one.
bool Sequence_SetupLayerElement(CRoom*, CLayerSequenceElement*)
{
    return true;
}
void Sequence_ShutdownLayerElement(CRoom*, CLayerSequenceElement*) {}

// Stand-in: sprites driven by a sequence of their own come with the sequence
// work; until then no sprite has a frames track.
bool Sequence_MapSpriteFrame(int32_t, float, float*, float*)
{
    return false;
}
