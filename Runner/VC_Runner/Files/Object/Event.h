#pragma once
#include "Files/Object/Object.h"

#include <cstdint>
#include <utility>
#include <vector>

// Event dispatch: every event an instance receives goes through PerformEvent.

class CInstance;
class KXObjectBase;

constexpr int32_t EVENT_MAX_DEPTH = 32;

// The running event, read by event_type, event_number and event_object.
extern int32_t g_EventType;
extern int32_t g_EventNumber;
extern int32_t g_EventObject;
extern int32_t g_EventDepth;
// The ds_map of the sequence or sprite event being run (event_data); -1
// none. async_load's map is the asynchronous phase's g_AsyncLoad.
extern int32_t g_EventDataMap;

void PerformEvent(KXObjectBase* self, KXObjectBase* other, int32_t objectIndex, int32_t type,
                  int32_t subtype);
void Event_PerformGuarded(CInstance* self, CInstance* other, int32_t type, int32_t subtype);
// Performs the parent's handler of the running event (event_inherited).
void Event_PerformInherited(CInstance* self, CInstance* other);
void Event_PerformForObjectIndex(KXObjectBase* self, KXObjectBase* other, int32_t objectIndex, int32_t type,
                                 int32_t subtype);
void Event_PerformAllInstances(int32_t type, int32_t subtype);

// Per-event object lists: for type 0..14 and subtype 0..255, the objects whose
// map has that event with code (alarms: with or without code).
constexpr int32_t EVENT_LIST_TYPES = 15;
constexpr int32_t EVENT_LIST_SUBTYPES = 256;
const std::vector<int32_t>& ObjectLists_Get(int32_t type, int32_t subtype);
void ObjectLists_Build();
void ObjectLists_BuildForType(int32_t type, int32_t maxSubtype);
void ObjectLists_Free();
void CreateColPairs();
// The collision-pair set: (larger index << 32) | smaller index.
bool ObjectLists_HasColPair(int32_t a, int32_t b);
int32_t ObjectLists_ColPairCount();
// The set's pairs as (smaller, larger) object indices, in table order.
std::vector<std::pair<int32_t, int32_t>> ObjectLists_ColPairs();
