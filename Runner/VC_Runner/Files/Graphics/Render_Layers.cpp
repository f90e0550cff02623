// The layer passes inside a view: the layer pass draws every element of every
// visible layer; the draw-event passes perform one of the other draw events
// layer by layer. Both walk the room's layer list from its deepest end and run
// each layer's effect methods, shader and scripts around its content.

#include "Files/Background/Background.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Error.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Particle/Particle_Structs.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Shader/Shader.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_NineSlice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Masked with these bits, an instance must equal INST_VISIBLE exactly: the visible bit set and the
// dead, deactivated and rollback bits all clear.
constexpr uint32_t kDrawable = INST_DEAD | INST_DEACTIVATED | INST_VISIBLE | INST_ROLLBACK_DESTROY;

// Optional replacements for performing events and for clearing. The structure and each of its
// functions may be null, and the normal call is then made.
const RenderHooks* s_hooks = nullptr;

void Perform(CInstance* self, int32_t type, int32_t subtype)
{
    if (s_hooks && s_hooks->perform)
        s_hooks->perform(self, type, subtype);
    else
        Event_PerformGuarded(self, self, type, subtype);
}

bool IsMethod(const RValue& v)
{
    return v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

// Start of a walk. Without a room or layer data it is null, and the loops below then end at once.
CLayer* Deepest(CRoom* room)
{
    RoomLayers* layers = room ? Layer_RoomData(room) : nullptr;
    return layers ? layers->tail : nullptr;
}

// A forced depth overrides every layer's own and goes through the unclamped setter.
void SetLayerDepth(const CLayer* layer)
{
    if (g_LayerForceDrawDepth)
        Win32_SetCurrentDepthUnclamped(g_LayerForcedDepth);
    else
        Win32_SetCurrentDepth(float(layer->m_depth));
}

// What opening a layer started, kept so that closing ends it also when the
// layer's events destroyed the layer meanwhile: the effect whose "layer_begin"
// ran (held from the collector, since it may have been the dying layer's own)
// and whether a shader was set.
struct OpenedLayer
{
    OpenedLayer() = default;
    // A copy would release the same root a second time in its destructor.
    OpenedLayer(const OpenedLayer&) = delete;
    OpenedLayer& operator=(const OpenedLayer&) = delete;
    ~OpenedLayer()
    {
        // Runs on every way out, including an exception from an event, so the hold taken in
        // OpenLayer always ends.
        if (effect) GC_ReleaseRoot(effect);
    }
    int32_t id = -1;
    KXObjectBase* effect = nullptr;
    bool shader = false;
};

// The effect to run for a layer, or null when the layer is null, has no effect or has it disabled.
KXObjectBase* LayerEffect(const CLayer* layer)
{
    if (!layer || layer->m_effect.Kind() == VALUE_UNDEFINED || !layer->m_effectEnabled) return nullptr;
    return Effect_GetInstanceStruct(&layer->m_effect);
}

// Calls one method of an effect with the layer's id as its argument. During the call the event
// globals describe this layer and event, with the layer id in the place of the object. The old
// values come back afterwards, so an event that is already running finds its own again.
void CallEffect(KXObjectBase* effect, int32_t layerId, const char* method, int32_t type, int32_t subtype)
{
    // Lets CloseLayer call this without asking whether the layer had an effect.
    if (!effect) return;
    const int32_t savedObject = g_EventObject, savedType = g_EventType, savedNumber = g_EventNumber;
    g_EventObject = layerId;
    g_EventType = type;
    g_EventNumber = subtype;
    RValue id;
    // Clears all eight bytes of the value before the 32-bit id fills only part of them.
    id.v64 = 0;
    id.v32 = layerId;
    id.flags = 0;
    id.kind = VALUE_INT32;
    Effect_CallMethod(effect, method, 1, &id);
    g_EventObject = savedObject;
    g_EventType = savedType;
    g_EventNumber = savedNumber;
}

// Steps 1 to 3 of opening a layer. Each step may destroy the layer: what
// follows is skipped then.
void OpenLayer(const LayerWalk& walk, int32_t type, int32_t subtype, bool scripts, OpenedLayer& opened)
{
    CLayer* layer = walk.Layer();
    // Noted first, because "layer_end" needs the id even when the layer no longer exists.
    opened.id = layer->m_id;
    if (KXObjectBase* effect = LayerEffect(layer))
    {
        // Held and recorded before the call: if "layer_begin" destroys the layer, CloseLayer can
        // still end the effect and the destructor still releases it.
        GC_HoldRoot(effect);
        opened.effect = effect;
        CallEffect(effect, layer->m_id, "layer_begin", type, subtype);
        if (walk.LayerGone()) return;
    }
    // Recorded even if the layer later loses its shader, so that closing resets it. The shader is
    // set before the begin script, which therefore draws with it.
    opened.shader = layer->m_shaderId != -1;
    if (opened.shader) Layer_ApplyShader(layer->m_shaderId);
    if (scripts) Layer_RunScript(layer->m_id, layer->m_beginScript, type, subtype);
}

// Steps 5 to 7 of closing. A layer given back to its pool has no end script
// any more: only the shader and effect that were opened are closed.
void CloseLayer(const LayerWalk& walk, int32_t type, int32_t subtype, bool scripts, const OpenedLayer& opened)
{
    // Closing goes in the reverse order of opening: script, shader, effect.
    if (scripts && !walk.LayerGone())
        Layer_RunScript(walk.Layer()->m_id, walk.Layer()->m_endScript, type, subtype);
    // The second test covers a shader that the layer was given while its own content ran.
    if (opened.shader || (!walk.LayerGone() && walk.Layer()->m_shaderId != -1)) Layer_ApplyShader(-1);
    CallEffect(opened.effect, opened.id, "layer_end", type, subtype);
}

bool ObjectHas(const CInstance* i, int32_t type, int32_t subtype)
{
    return i->m_pObject && Object_HasEvent(i->m_pObject, type, subtype);
}

// Draws one instance in the layer pass. An object with a draw event of its own draws itself
// entirely; otherwise its sprite is drawn. Instances that are hidden, dead or deactivated draw
// nothing.
void DrawInstanceElement(CInstance* i)
{
    if ((i->m_instanceFlags & kDrawable) != INST_VISIBLE) return;
    // Compared with the whole mask, so all of its bits must be set for the instance to be skipped.
    if ((i->m_instanceFlags & INST_LEFT_TO_SEQUENCE) == INST_LEFT_TO_SEQUENCE || !i->m_pObject) return;
    if (Object_HasEvent(i->m_pObject, 8, 0))
    {
        g_CurrentDrawInstance = i;
        Perform(i, 8, 0);
        g_CurrentDrawInstance = nullptr;
        // The event takes the place of the default sprite draw, even if it draws nothing.
        return;
    }
    CSprite* sprite = Sprite_Get(i->m_spriteIndex);
    if (!sprite) return;
    g_CurrentDrawInstance = i;
    // Untransformed instances take the simpler draw path.
    if (i->m_instanceFlags & INST_UNTRANSFORMED)
        sprite->DrawInstanceSimple(i);
    else
        sprite->DrawInstance(i);
    g_CurrentDrawInstance = nullptr;
}

// The cull of a tile: a NaN position fails every comparison and is skipped.
bool TileMeets(const ViewClipRect& r, float x, float y, float right, float bottom)
{
    // A negative scale puts the far edge before the near one: x 100, width 16 and xscale -1 give a
    // right edge of 84. Taking min and max puts them in order. A tile that only touches the
    // rectangle's edge still counts.
    return std::min(x, right) <= r.right && std::min(y, bottom) <= r.bottom && std::max(x, right) >= r.left &&
           std::max(y, bottom) >= r.top;
}

// A legacy tile, of a tile block or an element of its own: the part of frame
// 0 of its sprite, culled where its layer's offset puts it, so that a layer
// scrolled onto the view shows its tiles there.
void DrawLegacyTile(const ViewClipRect& rect, const CLayer* layer, bool visible, int32_t spriteIndex, float x,
                    float y, int32_t left, int32_t top, int32_t width, int32_t height, float xscale, float yscale,
                    uint32_t blend, float alpha)
{
    // A hidden tile leaves by the same exit as a missing sprite.
    CSprite* sprite = visible ? Sprite_Get(spriteIndex) : nullptr;
    if (!sprite) return;
    x += layer->m_xoffset;
    y += layer->m_yoffset;
    if (!TileMeets(rect, x, y, x + float(width) * xscale, y + float(height) * yscale)) return;
    sprite->DrawPart(0, float(left), float(top), float(width), float(height), x, y, xscale, yscale, blend, alpha);
}

// Draws a particle system with the element's scale, rotation and offset applied around the
// system's own position. Systems that are gone or not drawn automatically are skipped.
void DrawParticleElement(CLayerParticleElement* e)
{
    if (!ParticleSystem_Exists(e->m_systemID)) return;
    ParticleSystem* ps = ParticleSystem_Get(e->m_systemID);
    if (!ps || !ps->automaticDraw) return;
    float world[16], r[16], s[16], t[16], sr[16], m[16];
    Matrix_Get(MATRIX_WORLD, world);
    Matrix_BuildRotationZ(r, ps->angle + e->m_angle);
    Matrix_Identity(s);
    s[0] = e->m_xscale;
    s[5] = e->m_yscale;
    Matrix_Identity(t);
    // The system is moved to the origin, scaled and turned there, then moved back with the
    // element's offset added. With the system at (100, 50), scale 2, no angle and an offset of
    // (10, 0), a particle at (110, 50) goes to (10, 0), then (20, 0), and ends at (130, 50).
    t[12] = -ps->x;
    t[13] = -ps->y;
    Matrix_Multiply(sr, s, r);
    Matrix_Multiply(m, t, sr);
    m[12] += e->m_x + ps->x;
    m[13] += e->m_y + ps->y;
    // Replaces the world matrix instead of combining with it. The old one is put back below, and
    // the view is marked dirty after each of the two changes.
    Matrix_Set(MATRIX_WORLD, m);
    Graphics_SetViewDirty();
    ParticleSystem_SetMatrix(e->m_systemID, m);
    ParticleSystem_Draw(e->m_systemID, e->m_blend, e->m_alpha);
    Matrix_Set(MATRIX_WORLD, world);
    Graphics_SetViewDirty();
}

// Draws any element other than an instance; Render_DrawLayers handles those itself because they
// can end its walk. Types without a case draw nothing.
void DrawElement(const ViewClipRect& rect, CLayer* layer, CLayerElement* el)
{
    switch (el->m_type)
    {
    case LAYER_ELEMENT_BACKGROUND:
        Render_DrawBackground(rect, layer, el);
        break;
    case LAYER_ELEMENT_TILEBLOCK:
        // The blocks form a chain, and no more than 32 tiles are read from each, whatever its
        // count says.
        for (LegacyTileBlock* b = static_cast<CLayerTileBlockElement*>(el)->m_blocksHead; b; b = b->m_pNext)
            for (int32_t i = 0; i < b->used && i < 32; ++i)
            {
                const LegacyTile& t = b->tiles[i];
                DrawLegacyTile(rect, layer, t.visible != 0, t.background, t.x, t.y, t.left, t.top, t.width, t.height,
                               t.xscale, t.yscale, t.blend, t.alpha);
            }
        break;
    case LAYER_ELEMENT_SPRITE:
    {
        auto* s = static_cast<CLayerSpriteElement*>(el);
        // Sprite elements move with their layer's offset, as tiles do. An element whose sprite is
        // missing is passed over.
        if (CSprite* sprite = Sprite_Get(s->m_spriteIndex))
            sprite->Draw(s->m_imageIndex, s->m_x + layer->m_xoffset, s->m_y + layer->m_yoffset, s->m_xscale,
                         s->m_yscale, s->m_angle, s->m_blend, s->m_alpha);
        break;
    }
    case LAYER_ELEMENT_TILEMAP:
        Render_DrawTilemap(&rect, layer, static_cast<CLayerTilemapElement*>(el), 0, 0, 0);
        break;
    case LAYER_ELEMENT_PARTICLE:
        DrawParticleElement(static_cast<CLayerParticleElement*>(el));
        break;
    case LAYER_ELEMENT_TILE:
    {
        auto* t = static_cast<CLayerTileElement*>(el);
        DrawLegacyTile(rect, layer, t->m_visible != 0, t->m_tilesetIndex, t->m_x, t->m_y, t->m_xo, t->m_yo,
                       t->m_width, t->m_height, t->m_xscale, t->m_yscale, t->m_blend, t->m_alpha);
        break;
    }
    case LAYER_ELEMENT_SEQUENCE:
        Render_DrawSequenceElement(rect, layer, el);
        break;
    default:
        break;
    }
}

// The general path of the draw-event passes: every instance of every
// visible layer that has the event.
void EventThroughLayers(CRoom* room, int32_t type, int32_t subtype, bool scripts, bool setDepth, bool* clear)
{
    // Events may destroy layers and elements while the loop runs. The walk is therefore asked for
    // each next step, and no link is read from a layer or element that may be gone.
    LayerWalk walk(Deepest(room));
    for (CLayer* layer = walk.Layer(); layer; layer = walk.NextLayer())
    {
        if (!layer->m_visible) continue;
        // Lives for one layer only, so the hold on its effect ends before the next layer opens.
        OpenedLayer opened;
        OpenLayer(walk, type, subtype, scripts, opened);
        // Pre-draw passes false here and leaves the current depth as it is.
        if (setDepth && !walk.LayerGone()) SetLayerDepth(layer);
        // Stops at the first element that is not an instance: this pass draws nothing else, and a
        // layer that starts with another type of element only gets its opening and closing.
        for (CLayerElement* el = walk.FirstElement(); el && el->m_type == LAYER_ELEMENT_INSTANCE;
             el = walk.NextElement())
        {
            CInstance* i = static_cast<CLayerInstanceElement*>(el)->m_pInstance;
            // Deactivated instances come last in a layer, so the first one ends it. A hidden or
            // dead one, tested next, is only passed over.
            if (!i || (i->m_instanceFlags & INST_DEACTIVATED)) break;
            if ((i->m_instanceFlags & kDrawable) != INST_VISIBLE || !ObjectHas(i, type, subtype)) continue;
            // The clear waits for the first event that really runs and happens once. If none runs,
            // *clear stays true and the caller knows that the window is still to be cleared.
            if (clear && *clear)
            {
                Render_ClearWindowColour();
                *clear = false;
            }
            Perform(i, type, subtype);
        }
        // Called even when the layer is gone, to end the effect and shader that were opened.
        CloseLayer(walk, type, subtype, scripts, opened);
    }
}

// The draw-event passes without layer scripts: 1 when one instance of one
// object has the event (that instance is returned), 2 for the general path,
// 0 when nothing has it.
int32_t Candidates(int32_t type, int32_t subtype, CInstance** single)
{
    const std::vector<int32_t>& objects = ObjectLists_Get(type, subtype);
    if (objects.empty()) return 0;
    // Counts objects, not instances, and looks only at the first instance of each. It serves just
    // to tell "nothing" from "something".
    int32_t counting = 0;
    for (int32_t index : objects)
    {
        CObjectDef* def = Object_FindByIndex(index);
        CInstance* first = def && def->m_instances.head ? def->m_instances.head->instance : nullptr;
        if (first && !(first->m_instanceFlags & (INST_DEAD | INST_ROLLBACK_DESTROY))) ++counting;
    }
    if (counting == 0) return 0;
    // Only a single object in the list can take the short path. With two objects listed, one of
    // them without instances, the answer is 2 even if a single instance exists.
    if (objects.size() == 1)
    {
        CObjectDef* def = Object_FindByIndex(objects[0]);
        if (def && def->m_instances.count == 1)
        {
            *single = def->m_instances.head->instance;
            return 1;
        }
    }
    return 2;
}

// Performs one draw event, other than the layer pass itself, by the cheapest path that gives the
// right result: nothing, one instance on its layer, or all layers. Returns true only when a clear
// was asked for and carried out here.
bool DrawEvent(const ViewClipRect& rect, int32_t type, int32_t subtype, bool preDraw, bool clear)
{
    Graphics_SetViewClipRect(rect);
    Graphics_SetViewDirty();
    CRoom* room = Room_GetCurrent();
    if (!room) return false;
    bool pendingClear = clear;
    // Once a script instance exists, layers may have scripts to run even where no instance has the
    // event, so every visible layer has to be walked.
    if (g_LayerScriptInstance)
    {
        EventThroughLayers(room, type, subtype, true, !preDraw, &pendingClear);
        return clear && !pendingClear;
    }
    CInstance* single = nullptr;
    const int32_t path = Candidates(type, subtype, &single);
    // No clear has happened either, so the caller still has to do it.
    if (path == 0) return false;
    if (path == 2)
    {
        // Only the Pre-draw pass runs layer scripts when no script instance
        // exists (they are then all -1 or methods).
        EventThroughLayers(room, type, subtype, preDraw, !preDraw, &pendingClear);
        return clear && !pendingClear;
    }
    CLayer* layer = Layer_FindById(room, single->m_layer);
    // An instance on a hidden layer, or on none that can be found, performs nothing.
    if (!layer || !layer->m_visible) return false;
    // Only Pre-draw runs the layer's scripts on this path.
    LayerWalk walk(layer);
    OpenedLayer opened;
    OpenLayer(walk, type, subtype, preDraw, opened);
    // Checked after opening, because the effect or the begin script may have destroyed the layer,
    // hidden the instance or changed its object.
    if (!walk.LayerGone() && (single->m_instanceFlags & kDrawable) == INST_VISIBLE && ObjectHas(single, type, subtype))
    {
        if (!preDraw) SetLayerDepth(layer);
        if (pendingClear)
        {
            Render_ClearWindowColour();
            pendingClear = false;
        }
        Perform(single, type, subtype);
    }
    CloseLayer(walk, type, subtype, preDraw, opened);
    return clear && !pendingClear;
}
} // namespace

// Keeps the pointer and not a copy, so the structure must live as long as it is set. Null brings
// back the normal calls.
void Render_SetHooks(const RenderHooks* hooks)
{
    s_hooks = hooks;
}

// A clear hook replaces the device clear completely and gets the same colour and flags.
void Render_ClearTarget(uint32_t colour, uint32_t flags)
{
    if (s_hooks && s_hooks->clear)
    {
        s_hooks->clear(colour, flags);
        return;
    }
    Graphics_Clear(colour, 1.0f, 0, flags);
}

void Render_ClearWindowColour()
{
    if (s_hooks && s_hooks->clear)
    {
        s_hooks->clear(Window_GetColour(), 1);
        return;
    }
    // The window colour without its alpha byte, as the clears pass it.
    Draw_Clear(Window_GetColour());
}

// Runs a layer's begin or end script, which is either a method value or a script index, with the
// event globals describing the layer. An index of -1 means no script. Whatever the script returns
// is dropped.
void Layer_RunScript(int32_t layerId, const RValue& script, int32_t type, int32_t subtype)
{
    const int32_t savedObject = g_EventObject, savedType = g_EventType, savedNumber = g_EventNumber;
    g_EventObject = layerId;
    g_EventType = type;
    g_EventNumber = subtype;
    RValue result;
    if (IsMethod(script))
    {
        // The camera-script instance is gone outside a room's life: the
        // layer-script instance stands in as self.
        CInstance* self = g_CameraManager.scriptInstance;
        if (!self)
        {
            Layer_EnsureScriptInstance();
            self = g_LayerScriptInstance;
        }
        JS_CallRValue(self, &result, &script, 0, nullptr);
    }
    else
    {
        const int32_t index = int32_t(RValue_AsReal(&script));
        if (index != -1)
        {
            // Created only when a script is really to run. From then on DrawEvent takes its
            // general path.
            Layer_EnsureScriptInstance();
            CInstance* self = g_LayerScriptInstance;
            // The one shared instance is put on this layer for the length of the call, so that the
            // script can tell which layer it runs for, and taken off again afterwards.
            self->m_instanceFlags |= INST_ON_LAYER;
            self->m_layer = layerId;
            Script_Execute(index, self, self, 0, &result, nullptr);
            self->m_instanceFlags &= ~INST_ON_LAYER;
            self->m_layer = -1;
        }
    }
    g_EventObject = savedObject;
    g_EventType = savedType;
    g_EventNumber = savedNumber;
}

// For effect methods other than the begin and end pair. A null layer or a disabled effect does
// nothing, since LayerEffect then returns null and the layer's id is not read.
void Layer_CallEffectMethod(CLayer* layer, const char* method, int32_t type, int32_t subtype)
{
    if (KXObjectBase* effect = LayerEffect(layer)) CallEffect(effect, layer->m_id, method, type, subtype);
}

// Makes a shader current for what is drawn next; -1 goes back to none. The commit is skipped when
// the change does not need it.
void Layer_ApplyShader(int32_t shader)
{
    Shader_SetPending(shader == -1 ? nullptr : Shader_Get(shader));
    if (Shader_CommitNeeded()) Shader_Commit();
}

// The main pass of Render_DrawView: draws all the content of each visible layer from the deepest
// forwards, with layer scripts always run. The rectangle is the clip in room coordinates, used to
// cull tiles and to limit tiled backgrounds.
void Render_DrawLayers(const ViewClipRect& rect)
{
    LayerWalk walk(Deepest(Room_GetCurrent()));
    for (CLayer* layer = walk.Layer(); layer; layer = walk.NextLayer())
    {
        if (!layer->m_visible) continue;
        // Set before opening, so that the layer's effect and begin script also draw at its depth.
        SetLayerDepth(layer);
        OpenedLayer opened;
        OpenLayer(walk, 8, 0, true, opened);
        for (CLayerElement* el = walk.FirstElement(); el; el = walk.NextElement())
        {
            if (el->m_type == LAYER_ELEMENT_INSTANCE)
            {
                CInstance* i = static_cast<CLayerInstanceElement*>(el)->m_pInstance;
                // Deactivated instances sit at the tail: the walk ends there.
                if (!i || (i->m_instanceFlags & INST_DEACTIVATED)) break;
                DrawInstanceElement(i);
                continue;
            }
            DrawElement(rect, layer, el);
        }
        CloseLayer(walk, 8, 0, true, opened);
    }
    // Sends out what the last layer batched before the following passes change any state.
    Vertex_FlushBatch();
}

void Render_DrawEventThroughLayers(const ViewClipRect& rect, int32_t type, int32_t subtype)
{
    DrawEvent(rect, type, subtype, false, false);
}

// The Pre-draw form: the depth is left alone, layer scripts run on each path that opens a layer,
// and a wanted clear is done just before the first event. On false with clear set, the caller must
// clear the window itself.
bool Render_PreDrawThroughLayers(const ViewClipRect& rect, int32_t type, int32_t subtype, bool clear)
{
    return DrawEvent(rect, type, subtype, true, clear);
}

// Draws a layer's background, either as a sprite, tiled or stretched, or as a plain colour over
// the whole target when it has no sprite.
void Render_DrawBackground(const ViewClipRect& rect, CLayer* layer, CLayerElement* element)
{
    LayerBackgroundData* bg = static_cast<CLayerBackgroundElement*>(element)->m_pBackground;
    if (!bg || !bg->visible) return;
    if (CSprite* sprite = Sprite_Get(bg->index))
    {
        float xs = bg->xscale, ys = bg->yscale;
        CRoom* room = Room_GetCurrent();
        if (bg->stretch && room)
        {
            // Stretching ignores the background's own scale: a sprite 320 wide in a room 1280 wide
            // gets a scale of 4.
            xs = float(room->m_width) / float(sprite->m_width);
            ys = float(room->m_height) / float(sprite->m_height);
        }
        if (sprite->m_pNineSlice && sprite->m_pNineSlice->m_enabled)
        {
            Error_Raise("Background can't draw sprites that have nine-slice drawing enabled\n");
            return;
        }
        // The origin is (0, 0) for this draw only.
        const int32_t ox = sprite->m_xOrigin, oy = sprite->m_yOrigin;
        // The origin belongs to the shared sprite, so every other user of it would see the change.
        // It is put back on the normal way out and also when the draw throws.
        sprite->m_xOrigin = sprite->m_yOrigin = 0;
        try
        {
            sprite->DrawTiled(int32_t(bg->imageIndex), layer->m_xoffset, layer->m_yoffset, xs, ys, bg->htiled != 0,
                              bg->vtiled != 0, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                              bg->blend, bg->alpha);
        }
        catch (...)
        {
            sprite->m_xOrigin = ox;
            sprite->m_yOrigin = oy;
            throw;
        }
        sprite->m_xOrigin = ox;
        sprite->m_yOrigin = oy;
        return;
    }
    // No sprite: the whole target in the colour.
    g_RenderStateManager.Push();
    g_RenderStateManager.SetRenderState(8, 0);
    g_RenderStateManager.SetRenderState(13, 0);
    float world[16], view[16], proj[16], id[16];
    Matrix_Get(MATRIX_WORLD, world);
    Matrix_Get(MATRIX_VIEW, view);
    Matrix_Get(MATRIX_PROJECTION, proj);
    Matrix_Identity(id);
    // With all three matrices as identity, corners from -1 to 1 cover the target exactly, whatever
    // view or camera is active.
    Matrix_SetMatrices(id, id, id);
    // Cut and limited to one byte: an alpha of 0.5 gives 127.5 and becomes 127, which lands in the
    // top byte of the colour below. Values outside 0 to 1 end at 0 or 255.
    const float a = std::clamp(std::trunc(bg->alpha * 255.0f), 0.0f, 255.0f);
    const uint32_t colour = (bg->blend & 0xFFFFFF) | uint32_t(a) << 24;
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    DeviceTexture* white = Graphics_GetWhiteTexture();
    // A current shader may read a texture, so it gets texture coordinates and a white texture,
    // which leaves the colour unchanged. Without a shader the smaller untextured vertex is enough.
    if (Shader_GetCurrent() && white)
    {
        // Six fields of four bytes: the layout must match the 24 bytes per vertex asked for below.
        struct Textured
        {
            float u, v;
            uint32_t colour;
            float x, y, z;
        };
        const float uv[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        if (auto* v = static_cast<Textured*>(Vertex_AllocVerts(kPrimTriangleStrip, white, 24, 4)))
            for (int32_t i = 0; i < 4; ++i)
                v[i] = {uv[i][0], uv[i][1], colour, corners[i][0], corners[i][1], 1.0f};
    }
    else
    {
        // Four fields of four bytes, matching the 16 asked for below. If no room for the vertices
        // is given, nothing is written.
        struct Coloured
        {
            float x, y, z;
            uint32_t colour;
        };
        if (auto* v = static_cast<Coloured*>(Vertex_AllocVerts(kPrimTriangleStrip, nullptr, 16, 4)))
            for (int32_t i = 0; i < 4; ++i)
                v[i] = {corners[i][0], corners[i][1], 1.0f, colour};
    }
    // The quad has to go out before the matrices and states are put back, or it would be drawn
    // with the room's view.
    Vertex_FlushBatch();
    Matrix_SetMatrices(world, view, proj);
    g_RenderStateManager.Pop(true);
}

