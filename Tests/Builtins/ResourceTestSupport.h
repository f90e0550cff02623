/*
 * Builds a small game data file in memory, loads it through the engine's own chunk reader and
 * gives tests short ways to call built-ins against it and read what comes back. A test calls
 * LoadGame first and checks its result, then makes its calls by name. The table of built-ins is
 * shared by the whole process, so SetUp saves and clears it, and TearDown frees what the load
 * created before putting the saved entries back. Results that are objects or arrays are rooted
 * with the collector until TearDown, so a test may hold them across further calls.
 */
#pragma once
// A small data file for the resource built-in tests: objects, sprites, a
// tileset, a path, scripts, rooms with layers and instances, and tags.
#include "DataFile/Writer.h"
#include "Files/Base/GC.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/Shader.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Method.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Object/Object.h"
#include "Files/Path/Path.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Background/Background.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Conversions.h"
#include "Object/ObjectTestSupport.h"
#include "Runner/ConsoleCapture.h"
#include "Support/BuiltinCall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>


namespace ResourceTest
{
inline RValue Num(double d)
{
    return RValue(d);
}
inline RValue Str(const char* s)
{
    RValue v;
    RValue_SetString(&v, s);
    return v;
}
inline RValue Ref(int32_t index, int32_t type)
{
    RValue v;
    RValue_SetRef(&v, index, type);
    return v;
}
inline RValue Bool(bool b)
{
    RValue v;
    v.v64 = b ? 1 : 0;
    // The kind is set by hand so that a built-in receives a bool, not the plain number that Num(1)
    // would give it.
    v.kind = VALUE_BOOL;
    return v;
}

// The last call's arguments of the test built-in.
inline std::vector<double> g_Seen;
// Starts at -1 so that a call with no arguments, which stores 0, differs from no call at all.
inline int g_SeenCount = -1;
// Records the argument count and each argument converted to a real, then returns the count. A call
// with (4, 5) leaves g_Seen as {4, 5}, g_SeenCount as 2 and gives 2.
inline void F_TestArgs(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    g_SeenCount = argc;
    g_Seen.clear();
    for (int i = 0; i < argc; ++i)
        g_Seen.push_back(RValue_ToReal(&args[i]));
    result = RValue(double(argc));
}

class ResourceBuiltins : public ObjectTest::Fixture
{
protected:
    // The function table of the tests before these is put back afterwards.
    void SetUp() override
    {
        ObjectTest::Fixture::SetUp();
        // The copy has to be taken before Function_Free, because TearDown rebuilds the table from
        // it.
        m_saved.assign(g_BuiltinFunctions, g_BuiltinFunctions + g_BuiltinFunctionCount);
        Function_Free();
    }
    void TearDown() override
    {
        // Undoes each root that Keep added; one left behind would keep its object reachable into
        // later tests.
        for (KXObjectBase* o : m_rooted)
            GC_RemoveFromRootContainer(o);
        m_rooted.clear();
        m_keep.clear();
        Sprite_Shutdown();
        Background_Shutdown();
        g_EffectsManager.ClearDefinitions();
        Shader_FreeAll();
        Path_FreeAll();
        Script_Free();
        ObjectTest::Fixture::TearDown();
        WAD_Free();
        Header_Reset();
        // The test's own registrations, test_args among them, must go before the saved entries are
        // added back, or both sets would share the table.
        Function_Free();
        for (const BuiltinFunctionEntry& e : m_saved)
            Function_Add(e.name, e.handler, e.argumentCount, true);
    }
    std::vector<BuiltinFunctionEntry> m_saved;
    // Results and arguments the test goes on reading stay reachable (the
    // collector runs on every registration under stress).
    void Keep(const RValue& v)
    {
        m_keep.push_back(v);
        // An array is rooted through its holder object, as the collector tracks objects and not
        // the array itself. A null array, or a value of another kind, gives no object and is only
        // copied into m_keep.
        KXObjectBase* o = v.Kind() == VALUE_OBJECT ? v.pObj
                          : v.Kind() == VALUE_ARRAY && v.pArray ? static_cast<KXObjectBase*>(v.pArray->m_pHolder)
                                                                : nullptr;
        if (o)
        {
            GC_AddToRootContainer(o);
            m_rooted.push_back(o);
        }
    }
    std::vector<KXObjectBase*> m_rooted;

    // Writes the data file, loads it and registers test_args. The custom tags replace the default
    // ones only when withTags is set; otherwise they are ignored. Returns false if a chunk fails
    // or the file is marked damaged, so callers should assert on it.
    bool LoadGame(int32_t major, bool withTags = true, const DataFile::TagsDef* custom = nullptr, bool withEffects = false)
    {
        DataFile::Writer w;
        DataFile::Header h;
        h.major = major;
        h.projectName = "Resources";
        // Above 100001, the id of the one instance placed in a room below.
        h.lastInstanceId = 100100;
        w.AddHeader(h);
        std::vector<DataFile::Ref> entries;
        DataFile::PageEntry page;
        page.width = page.height = page.cropWidth = page.cropHeight = page.frameWidth = page.frameHeight = 8;
        // Fills entries, which the sprites and tilesets below need to refer to the texture page,
        // so this comes before them.
        w.AddTexturePages({page}, &entries);
        std::vector<std::optional<DataFile::ObjectDef>> objects(4);
        objects[0] = DataFile::ObjectDef{};
        objects[0]->name = "oParent";
        objects[1] = DataFile::ObjectDef{};
        objects[1]->name = "oChild";
        objects[1]->parent = 0;
        objects[1]->solid = true;
        objects[1]->sprite = 1;
        objects[2] = DataFile::ObjectDef{};
        // Sprite 0 has this name too, so a lookup by name meets an object and a sprite that share
        // it.
        objects[2]->name = "shared";
        objects[3] = DataFile::ObjectDef{};
        objects[3]->name = "oOrphan";
        // There are only objects 0 to 3, so this parent index names no object.
        objects[3]->parent = 40;
        w.AddObjects(objects, 9);
        std::vector<std::optional<DataFile::SpriteDef>> sprites(2);
        for (int i = 0; i < 2; ++i)
        {
            sprites[size_t(i)] = DataFile::SpriteDef{};
            sprites[size_t(i)]->name = i == 0 ? "shared" : "sOnly";
            sprites[size_t(i)]->width = sprites[size_t(i)]->height = 8;
            sprites[size_t(i)]->frames = {0};
        }
        w.AddSprites(sprites, major, entries);
        DataFile::TilesetDef tiles;
        tiles.name = "tiles";
        w.AddTilesets({tiles}, major, entries);
        DataFile::PathDef path;
        path.name = "pth";
        path.points = {{0, 0, 100}, {100, 0, 50}, {100, 100, 100}};
        // The empty second slot gives an index, 1, that is within the list but has no path. The
        // rooms below end with such a slot too, at index 2.
        w.AddPaths({path, std::nullopt});
        std::vector<std::optional<DataFile::Script>> scripts = {DataFile::Script{"scr_a", 0, false},
                                                                DataFile::Script{"scr_b", 1, false}};
        // The constructor of a script effect, run as code 2.
        if (withEffects) scripts.push_back(DataFile::Script{"effect_wave", 2, true});
        w.AddScripts(scripts);

        DataFile::RoomDef full;
        full.name = "rmFull";
        full.version = 2;
        full.width = 320;
        full.persistent = true;
        full.colour = 0x112233;
        full.views.resize(8);
        full.views[1].visible = 1;
        full.views[1].portX = 5;
        DataFile::RoomInstanceDef inst;
        inst.x = 10;
        inst.y = 20;
        inst.object = 1;
        inst.id = 100001;
        inst.creationCode = 3;
        full.instances = {inst};
        DataFile::LayerDef instances;
        instances.name = "Instances";
        instances.id = 7;
        instances.type = 2;
        instances.depth = 100;
        // Must match the id of the instance in full.instances, since the layer refers to it by id
        // and not by position.
        instances.instances = {100001};
        DataFile::LayerDef map;
        map.name = "Map";
        map.id = 8;
        map.type = 4;
        map.depth = 200;
        map.mapWidth = 2;
        map.mapHeight = 1;
        // One word per cell, 2 * 1 = 2 in all. The first has its top bit set besides the low value
        // 1; the second is a plain 2.
        map.tileWords = {0x80000001u, 2};
        DataFile::LayerDef empty;
        empty.name = "Empty";
        empty.id = 9;
        empty.type = 2;
        empty.depth = 300;
        full.layers = {instances, map, empty};
        DataFile::RoomDef bare;
        bare.name = "rmBare";
        bare.version = 2;
        if (withEffects)
        {
            // A layer with the tint filter and stored parameters, and an
            // effect layer with the same filter over everything below it.
            DataFile::LayerDef tint;
            tint.name = "Tint";
            tint.id = 20;
            tint.type = 2;
            tint.effectType = "_filter_tint";
            // Stored values are text whatever the parameter's type. g_Noise and g_Sprite are not
            // among the parameters the filter declares below, and g_Steps is declared an int but
            // stored as 2.5.
            tint.effectProperties = {{0, "g_Amount", std::string("0.25")},
                                     {1, "g_Colour", std::string("#FF00FF00")},
                                     {2, "g_Noise", std::string("noise.png")},
                                     {2, "g_Sprite", std::string("sOnly")},
                                     {0, "g_Steps", std::string("2.5")}};
            DataFile::LayerDef grade;
            grade.name = "Grade";
            grade.id = 21;
            grade.type = 6;
            grade.depth = -10;
            // No properties are stored here, so the filter's declared defaults, such as 0.5 for
            // g_Amount, are the only values given for this layer.
            grade.effectType = "_filter_tint";
            DataFile::LayerDef plain;
            plain.name = "Plain";
            plain.id = 22;
            plain.type = 2;
            plain.depth = 10;
            bare.layers = {tint, grade, plain};
        }
        w.AddRooms({full, bare, std::nullopt});
        if (withTags)
        {
            DataFile::TagsDef tags;
            tags.tags = {"enemy", "boss"};
            // A key holds the kind of asset from bit 24 up and its index below: 0x01000000 is kind
            // 1, index 0, and 1 is kind 0, index 1.
            tags.assets = {{(1u << 24) | 0u, {"enemy"}}, {(0u << 24) | 1u, {"enemy", "boss"}}};
            w.AddTags(custom ? *custom : tags);
        }
        if (withEffects)
        {
            // A filter with a float, a four-float and an int parameter, and its shader.
            DataFile::ShaderDef shader;
            // The filter's name with _shader added; the definition below does not mention the
            // shader itself.
            shader.name = "_filter_tint_shader";
            w.AddShaders({shader});
            // The effect_wave entry has the same name as the constructor script added above, and
            // no shader is written for it.
            w.AddEffects({{"_filter_tint",
                           R"({"name": "_filter_tint", "type": "filter", "parameters": [)"
                           R"({"name": "g_Amount", "type": "float", "elements": 1, "default": 0.5},)"
                           R"({"name": "g_Colour", "type": "float", "elements": 4, "defaults": [1, 0, 0, 1]},)"
                           R"({"name": "g_Steps", "type": "int", "elements": 1, "default": 1}]})"},
                          {"effect_wave",
                           R"({"name": "effect_wave", "type": "effect", "parameters": [)"
                           R"({"name": "g_Speed", "type": "int", "elements": 1, "default": 3}]})"}});
        }
        // Kept in a member rather than a local, so the bytes outlive this call for anything loaded
        // that points into them.
        m_bytes = w.Build();
        WAD_PreScan(m_bytes.data(), uint32_t(m_bytes.size()));
        const bool ok = WAD_ProcessChunks(m_bytes.data(), uint32_t(m_bytes.size())) && !g_WAD.damaged;
        Function_Add("test_args", F_TestArgs, -1, true);
        return ok;
    }

    // Calls a built-in by name and roots an object or array result before returning it, so a later
    // collection cannot take it while the test still reads it.
    RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        RValue result = CallBuiltin(name, std::move(args), error);
        if (result.Kind() == VALUE_OBJECT || result.Kind() == VALUE_ARRAY)
            Keep(result);
        return result;
    }
    // Gives the message of the error the call raised, or an empty string if none was reported. The
    // result itself is dropped.
    std::string Raised(const char* name, std::vector<RValue> args)
    {
        std::string error;
        Call(name, std::move(args), &error);
        return error;
    }
    // Reads val directly with no check or conversion of the kind, so it suits only calls that
    // return a real.
    double Real(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
    // A value of another kind gives a marker text, so a failed comparison shows the wrong kind
    // instead of looking like an empty string.
    static std::string Text(const RValue& v)
    {
        return v.Kind() == VALUE_STRING ? std::string(RValue_StringOrEmpty(&v)) : std::string("<not a string>");
    }
    ConsoleCapture consoles;
    std::vector<RValue> m_keep;
};

} // namespace ResourceTest
