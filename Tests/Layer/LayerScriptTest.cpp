// Layer begin/end scripts and effects: the values a layer holds stay alive
// through its collector proxy while the layer lives, and no longer.
#include "Core/GCTestSupport.h"

#include "Files/Code/Method.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"

namespace
{
class LayerScripts : public GCFixture
{
  protected:
    void TearDown() override
    {
        // The room belongs to the fixture and still holds the layer made last, so it goes while
        // the base fixture is still up.
        delete m_room;
        GCFixture::TearDown();
    }
    CRoom* m_room = new CRoom();
};

TEST_F(LayerScripts, TheProxyKeepsScriptAndEffectObjectsAliveWhileTheLayerLives)
{
    CLayer* layer = Layer_CreateNamed(m_room, 0, "Scripted");
    RValue number(-1.0);
    Layer_SetBeginScript(layer, &number);
    EXPECT_EQ(layer->m_pGCProxy, nullptr); // numbers need no proxy
    EXPECT_FALSE(Layer_HasBeginScript(layer));

    RValue method;
    Method_CreateEmpty(&method);
    // The root keeps the method reachable until the layer holds it. The weak reference lets the
    // test ask later whether it survived, without keeping it alive itself.
    KXObjectBase* scriptObject = Root(method.pObj);
    CWeakRef* script = Watch(scriptObject);
    Layer_SetBeginScript(layer, &method);
    Unroot(scriptObject);
    EXPECT_NE(layer->m_pGCProxy, nullptr);
    EXPECT_TRUE(Layer_HasBeginScript(layer));

    KXObjectBase* first = NewStruct();
    CWeakRef* firstEffect = Watch(first);
    RValue effect;
    effect.kind = VALUE_OBJECT;
    effect.pObj = first;
    Layer_SetEffect(layer, &effect);
    Unroot(first);
    KXObjectBase* second = NewStruct();
    // The same RValue now points at the second struct, so the next call replaces the effect when
    // the first struct has no root left.
    effect.pObj = second;
    Layer_SetEffect(layer, &effect);
    CWeakRef* secondEffect = Watch(second);
    Unroot(second);

    // With the roots gone and both locals cleared, the layer is the only holder left in the test,
    // so whatever survives the collection survives through it.
    RValue_SetUndefined(&method);
    RValue_SetUndefined(&effect);
    GC_CollectAll();
    EXPECT_TRUE(Alive(script));
    EXPECT_FALSE(Alive(firstEffect)); // replaced
    EXPECT_TRUE(Alive(secondEffect));

    Layer_Destroy(m_room, layer->m_id);
    GC_CollectAll();
    EXPECT_FALSE(Alive(script));
    EXPECT_FALSE(Alive(secondEffect));

    // The end script setter raises on a string, while the begin script setter above took -1
    // quietly and left no script.
    CLayer* other = Layer_CreateNamed(m_room, 0, "Other");
    RValue text;
    RValue_SetString(&text, "script");
    EXPECT_EQ(RaisedBy([&] { Layer_SetEndScript(other, &text); }),
              "layer_script_end :: invalid script reference");
    RValue_Free(&text);
}
} // namespace
