// The room's layer animation walk, over a stand-in of the layer area: one
// layer whose first element is a deactivated instance's.
#include "ObjectTestSupport.h"

#include "Files/Room/Room_Layers.h"

namespace
{
// The walk handles elements only as opaque pointers passed to the functions below, so this layout
// need not match the real one.
struct FakeElement
{
    CInstance* instance;
    int animated;
    FakeElement* next;
};
struct FakeLayer
{
    int scrolled;
    FakeElement* first;
};
FakeLayer* g_FakeLayer = nullptr;

FakeElement* AsFake(CLayerElement* e)
{
    return reinterpret_cast<FakeElement*>(e);
}
} // namespace

// Strong definitions: this test binary's layer area.
CLayer* Layer_GetFirst(CRoom*)
{
    return reinterpret_cast<CLayer*>(g_FakeLayer);
}
CLayer* Layer_GetNext(CLayer*)
{
    // Ends the walk after the single layer.
    return nullptr;
}
void Layer_ScrollOffset(CLayer* layer)
{
    ++reinterpret_cast<FakeLayer*>(layer)->scrolled;
}
CLayerElement* Layer_GetFirstElement(CLayer* layer)
{
    return reinterpret_cast<CLayerElement*>(reinterpret_cast<FakeLayer*>(layer)->first);
}
CLayerElement* LayerElement_GetNext(CLayerElement* e)
{
    return reinterpret_cast<CLayerElement*>(AsFake(e)->next);
}
CInstance* LayerElement_GetInstance(CLayerElement* e)
{
    return AsFake(e)->instance;
}
void LayerElement_Animate(CLayerElement* e, double)
{
    // Counts calls instead of animating, so the test can see which elements were reached.
    ++AsFake(e)->animated;
}

TEST(LayerAnimation, ADeactivatedInstanceDoesNotStopTheLayersOtherElements)
{
    CRoom room;
    CInstance* inst = room.AddNewInstance(0, 0, -1);
    inst->m_instanceFlags |= INST_DEACTIVATED;
    // Built back to front because each element points to the next: the walk meets the instance,
    // then the background, then the sprite.
    FakeElement sprite{nullptr, 0, nullptr};
    FakeElement background{nullptr, 0, &sprite};
    FakeElement instance{inst, 0, &background};
    FakeLayer layer{0, &instance};
    g_FakeLayer = &layer;
    room.UpdateLayerAnimation();
    // The layer and its elements live on the stack, so the global must not keep pointing to them
    // after the test.
    g_FakeLayer = nullptr;
    EXPECT_EQ(layer.scrolled, 1);
    // The deactivated instance's element is passed over, while the two behind it are still
    // animated once each.
    EXPECT_EQ(instance.animated, 0);
    EXPECT_EQ(background.animated, 1);
    EXPECT_EQ(sprite.animated, 1);
    room.Clear();
}
