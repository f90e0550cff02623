#pragma once
#include <cstdint>

// Turns a target id into the instances it selects: -1 self, -2 other, -3 all
// (the room's active list), -5 the global object, 100000 and above an
// instance id, any other value an object index with its descendants.
// Usage: init; while (Get) { act; Next; }. Each instance comes once (one
// changed this step into another object the target selects comes from the
// changed-object list only). No other flags are checked: callers skip dead,
// deactivated or rollback-pending instances themselves.

class CInstance;
class CObjectDef;
class KXObjectBase;
struct InstanceListNode;

struct InstanceIterator
{
    InstanceListNode* node;
    CInstance* roomCursor;
    CInstance* inactiveCursor;
    CObjectDef* object;
    KXObjectBase* single;
    int32_t target;
    int32_t
        state; // -2 all, -1 single, 0 object list, 1 changed objects, 2 activation changes, 3 inactive list
    int32_t index;
    uint8_t includeInactive;
};

void InstanceIter_Init(InstanceIterator& it, int32_t target, KXObjectBase* self, KXObjectBase* other,
                       bool includeInactive);
KXObjectBase* InstanceIter_Get(InstanceIterator& it);
void InstanceIter_Next(InstanceIterator& it);

// Visits the live instances a target selects (dead, deactivated and
// rollback-pending ones left out); the visitor returns false to stop. -1 for
// -3 without a room, else the number visited. Variable access by target uses it.
int32_t Instance_ForEachTarget(int32_t target, bool (*visit)(KXObjectBase* instance, void* context),
                               void* context);
