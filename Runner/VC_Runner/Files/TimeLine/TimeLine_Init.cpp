/*
 * Four sequence entry points with empty bodies, so calling them does nothing.
 */
#include "Files/TimeLine/TimeLine_Init.h"

void Sequence_StepEvent(const char*) {}

void Sequence_Update() {}

void Sequence_ProcessQueuedEvents() {}

void Sequence_OfferAsyncEvent(int32_t) {}

