#pragma once
// Shared by the sequence suite: a data file loaded in process, the sequence,
// curve and timeline tables freed after each test, and property reads and
// writes through the objects' accessors.
#include "Object/ObjectTestSupport.h"
#include "Runner/ConsoleCapture.h"

#include "Files/Base/GC.h"
#include "Files/Base/ScriptError.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Room/Room_Layers.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/Sequence_Draw.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Variable.h"

#include <string>
#include <vector>

namespace SequenceTest
{
using namespace DataFile;

// What a test makes in C++ is held by no script value: the fixture roots it
// until the test ends, so that collections (one at every allocation under
// stress) leave it be.
inline std::vector<KXObjectBase*>& Kept()
{
    static std::vector<KXObjectBase*> kept;
    return kept;
}
template <typename T> T* Keep(T* object)
{
    if (object && g_pRootContainer)
    {
        GC_AddToRootContainer(object);
        Kept().push_back(object);
    }
    return object;
}
inline void ReleaseKept()
{
    for (KXObjectBase* o : Kept())
        GC_RemoveFromRootContainer(o);
    Kept().clear();
}

// Evaluates the sequence at the head into the instance's nodes (forced, from
// the identity) and draws it as an element at the origin.
inline void EvaluateAndDraw(CSequence* sequence, CSequenceInstance* instance, CLayerSequenceElement* element, float head)
{
    instance->m_headPosition = instance->m_lastHeadPosition = head;
    SequenceEvaluation e;
    e.element = element;
    e.sequence = sequence;
    e.instance = instance;
    e.head = e.previousHead = head;
    float world[16];
    Matrix_Identity(world);
    Sequence_EvaluateTracks(e, &instance->m_rootNode, instance, world, nullptr, sequence->m_firstTrack, true);
    ::SequenceDraw d;
    d.element = element;
    d.head = d.previousHead = head;
    d.sequence = sequence;
    Sequence_DrawElement(d, instance->m_rootNode, false);
}

class Fixture : public ObjectTest::Fixture
{
  protected:
    void TearDown() override
    {
        ReleaseKept();
        Sequence_FreeAll();
        TimeLine_Free();
        ObjectTest::Fixture::TearDown();
        GC_CollectAll();
    }

    static int32_t Id(const char* name)
    {
        const int32_t id = Variable_FindBuiltin(name);
        return id >= 0 ? id : Variable_GetSlot(name);
    }
    static KXObjectBase* Accessor(KXObjectBase* o, const char* name)
    {
        RValue* slot = o->m_prototype ? o->m_prototype->FindSlot(Id(name)) : nullptr;
        if (!slot) slot = o->FindSlot(Id(name));
        return slot && slot->Kind() == VALUE_OBJECT ? slot->pObj : nullptr;
    }
    RValue Get(KXObjectBase* o, const char* name, int32_t index = ARRAY_INDEX_NONE, std::string* error = nullptr)
    {
        RValue result;
        KXObjectBase* accessor = Accessor(o, name);
        EXPECT_NE(accessor, nullptr) << name;
        if (!accessor) return result;
        try
        {
            Property_Get(accessor, o, &result, index);
        }
        catch (const ScriptErrorRaised& e)
        {
            if (error) *error = e.what();
        }
        return result;
    }
    double Num(KXObjectBase* o, const char* name)
    {
        RValue v = Get(o, name);
        return RValue_AsReal(&v);
    }
    std::string Text(KXObjectBase* o, const char* name)
    {
        RValue v = Get(o, name);
        return v.Kind() == VALUE_STRING ? RValue_StringOrEmpty(&v) : "<none>";
    }
    std::string Set(KXObjectBase* o, const char* name, RValue value, int32_t index = ARRAY_INDEX_NONE)
    {
        KXObjectBase* accessor = Accessor(o, name);
        EXPECT_NE(accessor, nullptr) << name;
        if (!accessor) return "<no accessor>";
        try
        {
            Property_Set(accessor, o, &value, index);
        }
        catch (const ScriptErrorRaised& e)
        {
            return e.what();
        }
        return "";
    }
    // The objects of an array value, in order.
    template <typename T = KXObjectBase> static std::vector<T*> Objects(const RValue& v)
    {
        std::vector<T*> out;
        if (v.Kind() != VALUE_ARRAY || !v.pArray) return out;
        for (int32_t i = 0; i < v.pArray->m_Length; ++i)
        {
            const RValue& item = v.pArray->m_Array[i];
            out.push_back(item.Kind() == VALUE_OBJECT ? dynamic_cast<T*>(item.pObj) : nullptr);
        }
        return out;
    }
    static RValue ArrayOf(const std::vector<RValue>& items)
    {
        RValue v;
        RValueArray* array = Array_Create();
        Keep(array->m_pHolder);
        RValue_SetArray(&v, array);
        RValueArray_Resize(array, int32_t(items.size()));
        for (size_t i = 0; i < items.size(); ++i)
            array->m_Array[i] = items[i];
        return v;
    }
    static RValue Obj(KXObjectBase* o)
    {
        RValue v;
        v.kind = VALUE_OBJECT;
        v.flags = 0;
        v.pObj = o;
        return v;
    }
    bool LoadWith(const std::function<void(Writer&)>& add) { return Load(15, add); }
};
} // namespace SequenceTest
