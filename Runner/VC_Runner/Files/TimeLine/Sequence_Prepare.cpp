#include "Files/Base/GC.h"
#include "Files/Code/Function.h"
#include "Files/Function/Function_Method.h"
#include "Files/Room/Room_Layers.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/TimeLine_Init.h"

// Game preparation of the loaded sequences, and the sequence instances of
// room layer elements.

namespace
{
const char* const kEventMembers[7] = {"event_create",   "event_destroy",  "event_clean_up",    "event_step",
                                      "event_step_begin", "event_step_end", "event_async_system"};
} // namespace

bool Sequence_Prepare()
{
    Sequence_RootTables();
    for (int32_t i = 0; i < Sequence_Count(); ++i)
    {
        CSequence* s = Sequence_Get(i);
        if (!s) continue;
        for (auto& e : s->m_eventMap)
        {
            if (e.k < 0 || e.k > 6) continue;
            RValue method;
            if (Method_FromFunctionIndex(&method, e.v) && method.Kind() == VALUE_OBJECT)
                s->SetMemberRValue(kEventMembers[e.k], &method, 0);
            RValue_FreeIfRefCounted(&method);
        }
        for (Keyframe* k : s->m_moments->m_keys)
        {
            auto* key = static_cast<CMomentEventKey*>(k->GetFirstKey());
            if (!key || !key->m_method) continue;
            int32_t function = -1;
            RValue method;
            if (Function_Find(key->m_method, &function) && Method_FromFunctionIndex(&method, function))
            {
                key->SetMemberRValue("event", &method, 0);
                if (method.Kind() == VALUE_OBJECT) GC_WriteBarrier(key, method.pObj);
            }
            RValue_FreeIfRefCounted(&method);
            // Resolved once: the name is not needed again.
            delete[] key->m_method;
            key->m_method = nullptr;
        }
    }
    return true;
}

bool Sequence_SetupLayerElement(CRoom*, CLayerSequenceElement* element)
{
    if (!element || !Sequence_Exists(element->m_sequenceIndex)) return false;
    if (Sequence_GetInstance(element->m_instanceIndex)) return true;
    CSequenceInstance* instance = Sequence_AllocInstance();
    if (!instance) return false;
    instance->m_sequenceIndex = element->m_sequenceIndex;
    instance->m_elementId = element->m_id;
    instance->m_headPosition = element->m_headPosition;
    instance->m_lastHeadPosition = element->m_headPosition;
    instance->m_speedScale = element->m_imageSpeed;
    element->m_instanceIndex = instance->m_index;
    return true;
}

void Sequence_ShutdownLayerElement(CRoom*, CLayerSequenceElement* element)
{
    if (!element) return;
    Sequence_DestroyInstance(Sequence_GetInstance(element->m_instanceIndex));
    element->m_instanceIndex = -1;
}
