// The layer pass while a Draw event changes the layers under it: a room of
// the data file with three layers of instances, whose Draw events destroy,
// create and move layers and instances through the built-ins. The walk goes
// on with the layers and elements still there, and what a layer opened (its
// shader, its effect's capture) is closed also when the layer is gone.
#include "Object/ObjectTestSupport.h"

#include "Files/Base/GCRootScope.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Object/Object_Init.h"
#include "Files/Room/Room_Init.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/Shader.h"
#include "Host/GraphicsRecording.h"
#include "Orvane.h"
#include "Support/BuiltinCall.h"
#include "Support/GraphicsFixture.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/TexturedQuad.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Platform/MemoryManager.h"

#include <cstring>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
const char kVertex[] = R"(#version 330 core
layout(std140) uniform VertexBlock { mat4 ov_Matrices[5]; };
in vec3 in_Position;
in vec4 in_Colour;
in vec2 in_TextureCoord;
out vec2 v_Coord;
out vec4 v_Colour;
void main() { v_Coord = in_TextureCoord; v_Colour = in_Colour; gl_Position = ov_Matrices[4] * vec4(in_Position, 1.0); }
)";
const char kPixel[] = R"(#version 330 core
uniform sampler2D ov_BaseTexture;
in vec2 v_Coord;
in vec4 v_Colour;
out vec4 o_Colour;
void main() { vec4 t = texture(ov_BaseTexture, v_Coord) * v_Colour; o_Colour = vec4((1.0 - t.rgb) * t.a, t.a); }
)";

RValue Str(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}

RValue Num(double d)
{
    return RValue(d);
}

class LayerWalkTest : public ObjectTest::Fixture
{
  protected:
    void SetUp() override
    {
        ObjectTest::Fixture::SetUp();
        m_globals = g_RunGlobals;
        m_device = new HostRecordingDevice;
        g_pGraphicsDevice = m_device;
        StateManager_SetDefaults();
        g_RenderStateManager.SetDefaults();
        Vertex_CreateBuiltinShaders();
        int32_t id;
        if (!Function_Find("layer_create", &id)) Layer_RegisterBuiltins();
        if (!Function_Find("instance_destroy", &id)) Instance_RegisterChangeBuiltins();
        if (!Function_Find("fx_create", &id)) Effect_RegisterBuiltins();

        // oDrawn has Draw and Draw end; oSolo, of one instance, Draw GUI.
        std::vector<std::optional<DataFile::ObjectDef>> o(2);
        o[0] = DataFile::ObjectDef{};
        o[0]->name = "oDrawn";
        o[0]->events = {{8, 0, 0}, {8, 73, 1}};
        o[1] = DataFile::ObjectDef{};
        o[1]->name = "oSolo";
        o[1]->events = {{8, 64, 1}};
        DataFile::RoomDef r;
        r.name = "rLayers";
        r.version = 2;
        r.showColour = 0;
        int32_t layerId = 900001;
        for (const auto& [name, depth] : {std::pair{"Far", 300}, {"Mid", 200}, {"Near", 100}})
        {
            DataFile::LayerDef l;
            l.name = name;
            l.id = layerId++;
            l.type = 2;
            l.depth = depth;
            r.layers.push_back(l);
        }
        DataFile::ShaderDef s;
        s.name = "_filter_invert_shader";
        s.glslVertex = kVertex;
        s.glslPixel = kPixel;
        s.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
        DataFile::ShaderStageDef vs;
        vs.buffers = {{"VertexBlock", 0, 320}};
        vs.uniforms = {{"ov_Matrices", 0, 0, 320, 5, 4, 4, 5}};
        vs.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
        DataFile::ShaderStageDef ps;
        ps.samplers = {{"ov_BaseTexture", 0}};
        s.vertex = vs;
        s.pixel = ps;
        ASSERT_TRUE(Load(
            15,
            [&](DataFile::Writer& w)
            {
                w.AddObjects(o, 15);
                w.AddRooms({r});
                w.AddShaders({s});
            },
            {0}));
        ObjectLists_Build();
        m_run = UseRoom();
        m_run->CopyFrom(Room_Get(0), false, true);
        // Instances a and b on Far, c on Mid, d on Near.
        for (const auto& [name, layer] : {std::pair{'a', "Far"}, {'b', "Far"}, {'c', "Mid"}, {'d', "Near"}})
        {
            CInstance* i = m_run->CreateInstanceAtDepth(0, 0, 0, 0);
            CallBuiltin("layer_add_instance", {Str(layer), Num(i->m_id)});
            m_names[i] = name;
            m_made[name] = i;
        }
        // Instances are added at the head of their layer: make a the first.
        CallBuiltin("layer_add_instance", {Str("Far"), Num(m_made['a']->m_id)});
        CInstance* solo = m_run->CreateInstanceAtDepth(0, 0, 0, 1);
        CallBuiltin("layer_add_instance", {Str("Mid"), Num(solo->m_id)});
        m_names[solo] = 's';
        ObjectTest::g_Hooks[0] = ObjectTest::g_Hooks[1] = [this](CInstance* self, CInstance*)
        {
            m_log += m_names[self];
            auto action = m_actions.find(m_names[self]);
            if (action == m_actions.end()) return;
            auto run = action->second;
            m_actions.erase(action); // once
            run(self);
        };
    }
    void TearDown() override
    {
        while (Surface_GetStackDepth() > 0)
            Surface_PopTarget();
        Shader_SetPending(nullptr);
        Shader_Commit();
        g_EffectsManager.Shutdown();
        g_EffectsManager.ClearDefinitions();
        Surface_FreeAll();
        g_RunGlobals = m_globals;
        Layer_ClearRoomLayers(m_run);
        Shader_FreeAll();
        Vertex_FlushBatch();
        Vertex_ReleaseDeviceObjects();
        StateManager_ReleaseObjects();
        // Device copies made on this device go with it; the white texture of
        // empty stages outlives the test, not its views.
        Texture_FlushAll(true);
        Graphics_ReleaseTextureViews(Graphics_GetWhiteTexture());
        g_pGraphicsDevice = nullptr;
        delete m_device;
        ObjectTest::Fixture::TearDown();
    }
    // The instances drawn by one layer pass, in order.
    std::string DrawLayers()
    {
        m_log.clear();
        Render_DrawLayers(Graphics_GetViewClip());
        return m_log;
    }

    HostRecordingDevice* m_device = nullptr;
    CRoom* m_run = nullptr;
    RunnerGlobals m_globals;
    std::map<CInstance*, char> m_names;
    std::map<char, CInstance*> m_made;
    std::map<char, std::function<void(CInstance*)>> m_actions;
    std::string m_log;
};

TEST_F(LayerWalkTest, TheWalkGoesOnWithWhatADrawEventLeaves)
{
    ASSERT_EQ(DrawLayers(), "abcd");
    struct Case
    {
        const char* what;
        std::function<void(CInstance*)> action; // a's Draw event
        const char* drawn;
    };
    const Case cases[] = {
        // The nearer layers are still drawn; b went with its layer.
        {"layer_destroy of its own layer", [](CInstance*) { CallBuiltin("layer_destroy", {Str("Far")}); }, "acd"},
        {"layer_destroy of the next layer", [](CInstance*) { CallBuiltin("layer_destroy", {Str("Mid")}); }, "abd"},
        {"instance_destroy of the next instance",
         [this](CInstance*) { CallBuiltin("instance_destroy", {Num(m_made['b']->m_id)}); }, "acd"},
        // The record of the destroyed layer is taken again at once.
        {"layer_destroy of its own layer, then layer_create at its depth",
         [](CInstance*)
         {
             CallBuiltin("layer_destroy", {Str("Far")});
             CallBuiltin("layer_create", {Num(300)});
         },
         "acd"},
        // Placed after the layers of equal depth: not reached this frame.
        {"layer_create at the same depth", [](CInstance*) { CallBuiltin("layer_create", {Num(300)}); }, "abcd"},
        // Its element leaves Far and comes back at Near's head: Far goes on
        // with b, and a is drawn again with Near.
        {"layer_add_instance of itself to a nearer layer",
         [](CInstance* self) { CallBuiltin("layer_add_instance", {Str("Near"), Num(self->m_id)}); }, "abcad"},
    };
    for (const Case& c : cases)
    {
        // Each case starts from the room as the data file has it.
        TearDown();
        SetUp();
        m_actions['a'] = c.action;
        EXPECT_EQ(DrawLayers(), c.drawn) << c.what;
        EXPECT_EQ(Surface_GetStackDepth(), 0) << c.what;
    }
}

TEST_F(LayerWalkTest, ADestroyedLayersShaderAndEffectCaptureAreClosed)
{
    CallBuiltin("layer_shader", {Str("Far"), Num(0)});
    RValue fx = CallBuiltin("fx_create", {Str("_filter_invert")});
    ASSERT_EQ(fx.Kind(), VALUE_OBJECT);
    GCRootScope keep(fx.pObj);
    CallBuiltin("fx_set_single_layer", {fx, Num(1)});
    CallBuiltin("layer_set_fx", {Str("Far"), fx});
    // On its own the layer opens and closes its capture.
    ASSERT_EQ(DrawLayers(), "abcd");
    EXPECT_EQ(Surface_GetStackDepth(), 0);
    EXPECT_EQ(Shader_GetCurrent(), nullptr);

    m_actions['a'] = [](CInstance*) { CallBuiltin("layer_destroy", {Str("Far")}); };
    std::string error;
    m_log.clear();
    try
    {
        Render_DrawAllViews();
    }
    catch (const ScriptErrorRaised& e)
    {
        error = e.what();
    }
    EXPECT_EQ(error, "");
    // a went with its layer: oDrawn's first instance is dead, so Draw end
    // counts it out; then s's Draw GUI.
    EXPECT_EQ(m_log, "acds");
    EXPECT_EQ(Surface_GetStackDepth(), 0);
    EXPECT_EQ(Shader_GetCurrent(), nullptr);
    for (const TempSurfaceEntry* t : g_EffectsManager.m_tempSurfaces)
        EXPECT_FALSE(t->inUse);
}
// The draw-event passes: the general one walks on to the nearer layers, and
// both reset the shader of a layer that an event destroyed.
TEST_F(LayerWalkTest, ADrawEventPassWalksOnAndResetsAGoneLayersShader)
{
    CallBuiltin("layer_shader", {Str("Far"), Num(0)});
    m_actions['a'] = [](CInstance*) { CallBuiltin("layer_destroy", {Str("Far")}); };
    Render_DrawEventThroughLayers(Graphics_GetViewClip(), 8, 73);
    EXPECT_EQ(m_log, "acd");
    EXPECT_EQ(Shader_GetCurrent(), nullptr);

    // One instance of one object has Draw GUI: its layer alone is opened.
    m_log.clear();
    CallBuiltin("layer_shader", {Str("Mid"), Num(0)});
    m_actions['s'] = [](CInstance*) { CallBuiltin("layer_destroy", {Str("Mid")}); };
    Render_DrawEventThroughLayers(Graphics_GetViewClip(), 8, 64);
    EXPECT_EQ(m_log, "s");
    EXPECT_EQ(Shader_GetCurrent(), nullptr);
}
// On OpenGL: what the layer drew before its Draw event destroyed it comes
// through its single-layer effect into the target.
class LayerWalkGL : public OffscreenGLTest
{
  protected:
    // The object suite's data-file loading, held beside the GL fixture.
    struct Game : ObjectTest::Fixture
    {
        using Fixture::Load;
        using Fixture::SetUp;
        using Fixture::TearDown;
        using Fixture::UseRoom;
        void TestBody() override {}
    };
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        if (!device) return;
        BindTarget();
        float identity[16];
        Matrix_Identity(identity);
        Matrix_Set(MATRIX_WORLD, identity);
        Vertex_CreateBuiltinShaders();
        Win32_SetCurrentDepth(0);
        game.SetUp();
        int32_t id;
        if (!Function_Find("layer_create", &id)) Layer_RegisterBuiltins();
        if (!Function_Find("fx_create", &id)) Effect_RegisterBuiltins();
        std::vector<std::optional<DataFile::ObjectDef>> o(1);
        o[0] = DataFile::ObjectDef{};
        o[0]->name = "oDrawn";
        o[0]->events = {{8, 0, 0}};
        DataFile::RoomDef r;
        r.name = "rLayers";
        r.version = 2;
        DataFile::LayerDef l;
        l.name = "Far";
        l.id = 900001;
        l.type = 2;
        l.depth = 300;
        r.layers = {l};
        DataFile::ShaderDef sh;
        sh.name = "_filter_invert_shader";
        sh.glslVertex = kVertex;
        sh.glslPixel = kPixel;
        sh.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
        DataFile::ShaderStageDef vs;
        vs.buffers = {{"VertexBlock", 0, 320}};
        vs.uniforms = {{"ov_Matrices", 0, 0, 320, 5, 4, 4, 5}};
        vs.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
        DataFile::ShaderStageDef ps;
        ps.samplers = {{"ov_BaseTexture", 0}};
        sh.vertex = vs;
        sh.pixel = ps;
        ASSERT_TRUE(game.Load(
            15,
            [&](DataFile::Writer& w)
            {
                w.AddObjects(o, 15);
                w.AddRooms({r});
                w.AddShaders({sh});
            },
            {0}));
        ObjectLists_Build();
        room = game.UseRoom();
        room->CopyFrom(Room_Get(0), false, true);
        const uint32_t white = 0xFFFFFFFF;
        whiteSlot = Texture_CreateFromData(1, 1, reinterpret_cast<const uint8_t*>(&white), 4, 6);
    }
    void TearDown() override
    {
        if (device)
        {
            while (Surface_GetStackDepth() > 0)
                Surface_PopTarget();
            g_EffectsManager.Shutdown();
            g_EffectsManager.ClearDefinitions();
            Surface_FreeAll();
            Texture_Free(whiteSlot);
            Layer_ClearRoomLayers(room);
            game.TearDown();
            Shader_SetPending(nullptr);
            Shader_Commit();
            Shader_FreeAll();
            Vertex_ReleaseDeviceObjects();
        }
        OffscreenGLTest::TearDown();
    }
    std::vector<uint32_t> Read(int32_t id)
    {
        DeviceTexture* t = Texture_GetSlot(Surface_GetTexture(id))->texture;
        uint8_t* p = Graphics_ReadTexturePixels(t, 0, 0, 16, 16);
        std::vector<uint32_t> out(256);
        if (p) std::memcpy(out.data(), p, 1024);
        MemoryManager::Free(p);
        return out;
    }
    Game game;
    CRoom* room = nullptr;
    int32_t whiteSlot = -1;
};

TEST_F(LayerWalkGL, ALayerDestroyedByItsDrawEventStillShowsThroughItsEffect)
{
    if (!device) GTEST_SKIP() << "no OpenGL device";
    constexpr uint32_t kRed = 0xFF0000FF, kYellow = 0xFF00FFFF;
    RValue fx = CallBuiltin("fx_create", {Str("_filter_invert")});
    ASSERT_EQ(fx.Kind(), VALUE_OBJECT);
    GCRootScope keep(fx.pObj);
    CallBuiltin("fx_set_single_layer", {fx, Num(1)});
    CallBuiltin("layer_set_fx", {Str("Far"), fx});
    CInstance* a = room->CreateInstanceAtDepth(0, 0, 0, 0);
    CallBuiltin("layer_add_instance", {Str("Far"), Num(a->m_id)});
    // a's Draw: blue over the top half, then its layer goes.
    ObjectTest::g_Hooks[0] = [this](CInstance*, CInstance*)
    {
        g_RenderStateManager.SetRenderState(12, 1);
        Texture_DrawExt(whiteSlot, 0, 0, 0, 0, 16, 8, 0, 0xFF0000, 1);
        Vertex_FlushBatch();
        CallBuiltin("layer_destroy", {Str("Far")});
    };
    const int32_t target = Surface_Create(16, 16, -1, 6);
    ASSERT_TRUE(Surface_PushTarget(0, target));
    Graphics_Clear(kRed, 1.0f, 0, 1);
    Win32_SetView2D(0, 0, 16, 16, 0);
    Render_DrawLayers(Graphics_GetViewClip());
    EXPECT_EQ(Surface_GetTarget(), target);
    EXPECT_EQ(Surface_GetStackDepth(), 1);
    ASSERT_TRUE(Surface_PopTarget());
    const std::vector<uint32_t> p = Read(target);
    EXPECT_TRUE(ColourNear(p[0], kYellow)) << std::hex << p[0];           // the layer, inverted
    EXPECT_TRUE(ColourNear(p[15 * 16 + 15], kRed)) << std::hex << p[255]; // untouched below
}
} // namespace
