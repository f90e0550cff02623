/*
 * Builds small games in memory and calls built-ins on them by name, keeping collected results
 * rooted until the test ends. A test loads its rooms first, then goes through Call or one of its
 * wrappers, which turn the outcome into a number, an error message or console text. The free
 * functions flatten arrays and linked lists into vectors, so that a test can compare whole
 * sequences at once.
 */
#pragma once
// Shared by the layer suite: a data file with objects and rooms loaded in
// process, a current run-time room, and the layer built-ins called by name.
#include "Object/ObjectTestSupport.h"
#include "Runner/ConsoleCapture.h"

#include "Files/Base/GC.h"
#include "Files/Base/GCRootScope.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Room/Room_Init.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite_Init.h"

#include <deque>
#include <string>
#include <vector>

namespace LayerTest
{
inline RValue Num(double d)
{
    return RValue(d);
}

inline RValue Str(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}

inline std::vector<double> Numbers(const RValue& v)
{
    std::vector<double> out;
    // A value that is not an array gives an empty vector, the same as an empty array does, so a
    // test that must tell them apart checks the kind itself.
    if (v.Kind() != VALUE_ARRAY || !v.pArray) return out;
    for (int32_t i = 0; i < v.pArray->m_Length; ++i)
        out.push_back(RValue_AsReal(&v.pArray->m_Array[i]));
    return out;
}

// The ids of a layer's elements, head to tail.
inline std::vector<int32_t> ElementIds(const CLayer* l)
{
    std::vector<int32_t> out;
    for (CLayerElement* e = l->m_elementsHead; e; e = e->m_pNext)
        out.push_back(e->m_id);
    return out;
}

// Same walk as ElementIds, so index i in both vectors means the same element as long as the list
// is unchanged between the calls.
inline std::vector<int32_t> ElementTypes(const CLayer* l)
{
    std::vector<int32_t> out;
    for (CLayerElement* e = l->m_elementsHead; e; e = e->m_pNext)
        out.push_back(e->m_type);
    return out;
}

// Depths come in the order of the room's list and are not sorted here, so a test can check the
// order itself.
inline std::vector<int32_t> LayerDepths(CRoom* room)
{
    std::vector<int32_t> out;
    for (CLayer* l = Layer_GetFirst(room); l; l = l->m_pNext)
        out.push_back(l->m_depth);
    return out;
}

class Fixture : public ObjectTest::Fixture
{
  protected:
    void SetUp() override
    {
        ObjectTest::Fixture::SetUp();
        int32_t id;
        // The function table can outlive a single test, so the built-ins are registered only when
        // a lookup fails. The globals below are reset for the same reason: a value set by one test
        // would otherwise reach the next.
        if (!Function_Find("layer_create", &id)) Layer_RegisterBuiltins();
        Layer_SetTargetRoomIndex(-1);
        g_LayerForceDrawDepth = false;
        g_LayerForcedDepth = 0;
        g_TilemapGlobalMask = 0x7FFFFFFF;
    }
    void TearDown() override
    {
        // Call adds one root for each entry here, so an object returned twice is listed twice and
        // removed twice. This runs before the base teardown, while the collector is still in use.
        for (KXObjectBase* o : m_held)
            GC_RemoveFromRootContainer(o);
        m_held.clear();
        m_results.clear();
        Layer_SetTargetRoomIndex(-1);
        ObjectTest::Fixture::TearDown();
        Sprite_Shutdown();
        Background_Shutdown();
    }

    // Objects 0 (oThing) and 1 (oChild, a child of 0), and the rooms given;
    // with assets also sprite 0 (four frames) and tileset 0 (ten 16 x 16 tiles).
    void LoadRooms(std::vector<std::optional<DataFile::RoomDef>> rooms, bool assets = false)
    {
        std::vector<std::optional<DataFile::ObjectDef>> o(2);
        o[0] = DataFile::ObjectDef{};
        o[0]->name = "oThing";
        o[1] = DataFile::ObjectDef{};
        o[1]->name = "oChild";
        o[1]->parent = 0;
        std::vector<uint32_t> order;
        // Empty slots keep their index but stay out of the room order: rooms {A, none, B} give the
        // order {0, 2}.
        for (size_t i = 0; i < rooms.size(); ++i)
            if (rooms[i]) order.push_back(uint32_t(i));
        ASSERT_TRUE(Load(
            15,
            [&](DataFile::Writer& w)
            {
                if (assets)
                {
                    std::vector<DataFile::Ref> entries;
                    // One page of 160 x 32 serves both assets: ten tiles of 16 pixels fill its
                    // width exactly, in a single row.
                    w.AddTexturePages({{0, 0, 160, 32, 0, 0, 160, 32, 160, 32, 0}}, &entries);
                    DataFile::SpriteDef s;
                    s.name = "sFour";
                    s.width = s.height = 16;
                    s.frames = {0, 0, 0, 0};
                    w.AddSprites({s}, 2, entries);
                    DataFile::TilesetDef t;
                    t.name = "tTen";
                    t.entry = 0;
                    t.tileWidth = t.tileHeight = 16;
                    t.columns = 10;
                    t.framesPerTile = 1;
                    t.tileCount = 10;
                    // With one frame per tile, entry i names tile i, so each tile shows itself.
                    for (uint32_t i = 0; i < 10; ++i)
                        t.frames.push_back(i);
                    w.AddTilesets({t}, 2, entries);
                }
                w.AddObjects(o, 15);
                w.AddRooms(rooms);
            },
            order));
    }

    RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        // Arguments and results stay reachable as a script's stack and
        // locals would keep them: any allocation may collect.
        std::deque<GCRootScope> holdArgs;
        // Only arguments with a collected object get a scope. A deque grows at its end without
        // moving the scopes already made, and they all end when Call returns or raises.
        for (const RValue& a : args)
            if (KXObjectBase* o = Collected(a)) holdArgs.emplace_back(o);
        RValue result;
        Function_CallByIndex(id, result, self, self, static_cast<int>(args.size()), args.data());
        // The result is rooted before it is handed back, so a test can keep it across later calls.
        // When the call raises, nothing is added to either list.
        if (KXObjectBase* o = Collected(result))
        {
            GC_AddToRootContainer(o);
            m_held.push_back(o);
        }
        m_results.push_back(result);
        return result;
    }
    double N(const char* name, std::vector<RValue> args)
    {
        RValue r = Call(name, std::move(args));
        return RValue_AsReal(&r);
    }
    // The message raised by the call, or "".
    std::string Error(const char* name, std::vector<RValue> args)
    {
        // Only a script error is turned into text; another exception passes through to the test.
        try
        {
            Call(name, std::move(args));
        }
        catch (const ScriptErrorRaised& e)
        {
            return e.what();
        }
        return "";
    }
    // The debug console lines written by the call.
    std::string Printed(const char* name, std::vector<RValue> args)
    {
        ConsoleCapture capture;
        Call(name, std::move(args));
        return capture.debug.Text();
    }

    // For an array the object to root is its holder, not the array itself. Null means there is
    // nothing to root, and Call then skips the value.
    static KXObjectBase* Collected(const RValue& v)
    {
        if (v.Kind() == VALUE_OBJECT) return v.pObj;
        if (v.Kind() == VALUE_ARRAY && v.pArray) return v.pArray->m_pHolder;
        return nullptr;
    }

    std::vector<RValue> m_results;
    std::vector<KXObjectBase*> m_held;
};
} // namespace LayerTest
