#include "Files/TimeLine/TimeLine_Init.h"

void Sequence_StepEvent(const char*) {}

void Sequence_Update() {}

void Sequence_ProcessQueuedEvents() {}

void Sequence_OfferAsyncEvent(int32_t) {}

// Stand-in: sprites driven by a sequence of their own come with the sequence
// work; until then no sprite has a frames track.
bool Sequence_MapSpriteFrame(int32_t, float, float*, float*)
{
    return false;
}
