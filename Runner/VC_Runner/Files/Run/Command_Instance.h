#pragma once
#include <cstdint>

// Creating, changing and destroying instances of the current room (the
// instance built-ins and the sequence player).

class CInstance;
class KXObjectBase;

CInstance* Command_InstanceCreateDepth(int32_t objectIndex, float x, float y, int32_t depth,
                                       KXObjectBase* sequenceOwner, KXObjectBase* variables);
CInstance* Command_InstanceCreateLayer(int32_t objectIndex, float x, float y, int32_t layerId,
                                       KXObjectBase* sequenceOwner, KXObjectBase* variables);
CInstance* Command_InstanceCreateLayerByName(int32_t objectIndex, float x, float y, const char* layerName,
                                             KXObjectBase* sequenceOwner, KXObjectBase* variables);
void Command_ApplyCreateVariables(CInstance* instance, KXObjectBase* variables);
void Command_InstanceDestroy(KXObjectBase* instance);
void Command_InstanceChange(KXObjectBase* instance, int32_t objectIndex, bool performEvents);

// The compiled code's entries of instance_destroy (argc 0: self) and
// instance_activate_object.
struct RValue;
void Instance_DestroyFromCode(CInstance* self, CInstance* other, int argc, RValue* args);
void Instance_Activate(CInstance* self, CInstance* other, int32_t target);

// The active and deactivated lists hold destroyed instances to sweep.
extern bool g_SweepActiveList;
extern bool g_SweepDeactivatedList;
