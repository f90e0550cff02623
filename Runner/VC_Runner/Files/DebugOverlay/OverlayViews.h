/*
 * Defines the controls a debug view is made of, each drawing one ImGui widget or layout step for a
 * reference to a game value. The editing controls read the reference afresh in Draw, hand ImGui a
 * local copy and write back through DebugRef_Set only when the widget reports a change, so the
 * game's value stays the master. When the read fails, those controls are still drawn but disabled,
 * and nothing is written. A control whose value should not persist overrides SaveToJSON and
 * LoadFromJSON with empty bodies.
 */
#pragma once
#include "Files/DebugOverlay/OverlayInternal.h"

#include "Files/Code/Function.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Run/Run_Event.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_JSON.h"
#include "Files/Variable/Conversions.h"

#include <json-c/json.h>

#include <cstdint>
#include <cstdio>
#include <vector>

// What the debug views' built-ins (DebugOverlay_Builtins.cpp) share with the
// views (OverlayViews.cpp): the controls they make, the argument and result
// helpers, and the counters and queue the views keep.

// Numbers the names of callables given to dbg_button (reset with the views).
extern int32_t g_callbackCounter;

// A font dbg_add_font_glyphs asked for; the atlas takes the queue before a frame.
struct FontRequest
{
    uint8_t* data;
    uint32_t size;
    float pixelSize;
    int32_t kind;
};
extern std::vector<FontRequest> g_fontRequests;

// A weak hold on a reference's owner, kept as a collector root.
CWeakRef* MakeOwner(KXObjectBase* target);
bool IsObject(const RValue& v);
bool IsCallable(const RValue& v);
// Shows the overlay with the views' window open.
void OpenDebugView();
// A dbgref argument: validated against the table's size; null (nothing to
// add) for a handle not in use.
DebugRef* RefArgument(const RValue* args, int32_t i);
bool IsDbgRef(const RValue& v);
// The label argument i, or the reference's name when it is absent.
const char* LabelOr(const RValue* args, int32_t argc, int32_t i, const DebugRef* ref);

// The "##%p" id of a control's widget.
struct WidgetId
{
    // ImGui hides what follows "##" but still hashes it, so controls with equal or empty labels
    // keep separate ids as long as their objects have different addresses. The text lives inside
    // the object, so a temporary WidgetId lasts just to the end of the expression that uses it.
    char text[32];
    explicit WidgetId(const void* control) { std::snprintf(text, sizeof text, "##%p", control); }
};

// A button whose reference holds something to call rather than a setting, so it writes nothing to
// the saved JSON and reads nothing from it.
class DBGButton : public DBGRefControl
{
  public:
    DBGButton(const char* label, DebugRef* ref, int32_t w, int32_t h) : DBGRefControl(true, label, ref), w(w), h(h) {}
    void SaveToJSON(json_object*) override {}
    void LoadFromJSON(const char*, json_object*) override {}
    void Draw() override
    {
        RValue v;
        const bool callable = DebugRef_Get(ref, &v) && IsCallable(v);
        // BeginDisabled and EndDisabled must pair up in every frame, so the state is pushed even
        // for a callable, with false. A reference that cannot be read, or holds something else,
        // leaves a greyed button.
        ImGui::BeginDisabled(!callable);
        // The call runs later on the main thread, never inside the overlay's drawing.
        if (ImGui::Button(label.c_str(), ImVec2(float(w), float(h))) && callable) Event_QueueCallback(&v, nullptr);
        ImGui::EndDisabled();
    }
    int32_t w, h;
};

class DBGCheckBox : public DBGRefControl
{
  public:
    using DBGRefControl::DBGRefControl;
    void Draw() override
    {
        Label();
        ImGui::TableNextColumn();
        RValue v;
        const bool ok = DebugRef_Get(ref, &v);
        // Refreshed from the reference on each draw, so a change made by the game shows in the
        // next frame. An unreadable reference shows as unticked.
        state = ok && RValue_ToBool(&v);
        ImGui::BeginDisabled(!ok);
        if (ImGui::Checkbox(WidgetId(this).text, &state) && ok)
        {
            RValue b;
            // A bool value keeps its truth as a real number in val; the kind alone marks it as
            // bool.
            b.val = state ? 1.0 : 0.0;
            b.kind = VALUE_BOOL;
            DebugRef_Set(ref, &b);
        }
        ImGui::EndDisabled();
    }
    bool state = false;
};

class DBGColour : public DBGRefControl
{
  public:
    using DBGRefControl::DBGRefControl;
    void Draw() override
    {
        Label();
        ImGui::TableNextColumn();
        RValue v;
        const bool ok = DebugRef_Get(ref, &v);
        // An unreadable reference shows as opaque white.
        const uint32_t c = ok ? uint32_t(RValue_ToInt32(&v)) : 0xFFFFFFFFu;
        float rgba[4];
        // Red sits in the lowest byte and alpha in the highest. For example 0x800000FF gives red
        // 1.0, green and blue 0.0 and alpha 128/255, about 0.5.
        for (int32_t i = 0; i < 4; ++i)
            rgba[i] = float((c >> (8 * i)) & 0xFF) / 255.0f;
        ImGui::BeginDisabled(!ok);
        if (ImGui::ColorEdit4(WidgetId(this).text, rgba) && ok)
        {
            // Built in 64 bits so an alpha of 128 or more does not turn the number negative: alpha
            // 255 alone gives 4278190080. Each channel is cut toward zero, so 0.5 becomes 127.
            int64_t out = 0;
            for (int32_t i = 0; i < 4; ++i)
                out |= int64_t(int32_t(rgba[i] * 255.0f) & 0xFF) << (8 * i);
            RValue n;
            n.v64 = out;
            n.kind = VALUE_INT64;
            DebugRef_Set(ref, &n);
        }
        ImGui::EndDisabled();
    }
};

// A layout step with no value: it puts the next control on the line of the one drawn before it, so
// its place in the list matters.
class DBGSameLine : public DBGControl
{
  public:
    DBGSameLine() : DBGControl(true) {}
    void Draw() override { ImGui::SameLine(); }
};

// The UI library stops the program on slider bounds beyond half its type's
// range (the float slider's defaults run to the largest double), so the
// bounds it is handed are held inside that range; the control keeps its own.
float SliderBound(double bound);
int SliderBound(int32_t bound);

class DBGSlider : public DBGRefControl
{
  public:
    DBGSlider(const char* label, DebugRef* ref, double lo, double hi) : DBGRefControl(false, label, ref), lo(lo), hi(hi)
    {
    }
    void Draw() override
    {
        Label();
        ImGui::TableNextColumn();
        RValue v;
        const bool ok = DebugRef_Get(ref, &v);
        // The slider works in float, so the value loses precision on display, but the reference
        // keeps its own double until the user moves the slider.
        float f = ok ? float(RValue_ToReal(&v)) : 0.0f;
        ImGui::BeginDisabled(!ok);
        if (ImGui::SliderFloat(WidgetId(this).text, &f, SliderBound(lo), SliderBound(hi), "%.3f") && ok)
        {
            // Widened back from float, so picking 0.1 stores about 0.10000000149.
            RValue n(static_cast<double>(f));
            DebugRef_Set(ref, &n);
        }
        ImGui::EndDisabled();
    }
    double lo, hi;
};

// Shares the constructor and the double bounds of DBGSlider. The casts in Draw cut the bounds
// toward zero, so a range of 0.5 to 9.9 slides from 0 to 9.
class DBGSliderInt : public DBGSlider
{
  public:
    using DBGSlider::DBGSlider;
    void Draw() override
    {
        Label();
        ImGui::TableNextColumn();
        RValue v;
        const bool ok = DebugRef_Get(ref, &v);
        int i = ok ? RValue_ToInt32(&v) : 0;
        ImGui::BeginDisabled(!ok);
        if (ImGui::SliderInt(WidgetId(this).text, &i, SliderBound(int32_t(lo)), SliderBound(int32_t(hi)), "%d") && ok)
        {
            // The whole number is stored as a real, not as an integer kind.
            RValue n(static_cast<double>(i));
            DebugRef_Set(ref, &n);
        }
        ImGui::EndDisabled();
    }
};

// Previews one frame of a sprite from two references: the base's ref names the sprite and frame
// holds the frame number. Both are saved, each under its own reference's name.
class DBGSprite : public DBGRefControl
{
  public:
    DBGSprite(const char* label, DebugRef* sprite, DebugRef* frame) : DBGRefControl(false, label, sprite), frame(frame) {}
    void SaveToJSON(json_object* object) override
    {
        DBGRefControl::SaveToJSON(object);
        RValue v;
        if (frame && DebugRef_Get(frame, &v)) json_object_object_add(object, frame->name.c_str(), JSON_FromValue(&v));
    }
    void LoadFromJSON(const char* key, json_object* json) override
    {
        DBGRefControl::LoadFromJSON(key, json);
        // The base sees the key first; the frame then takes the value only if the key is exactly
        // its own name.
        if (!frame || frame->name != key) return;
        RValue v;
        JSON_ToValue(&v, json);
        DebugRef_Set(frame, &v);
    }
    void Draw() override
    {
        Label();
        ImGui::TableNextColumn();
        RValue s, f;
        if (!DebugRef_Get(ref, &s) || !DebugRef_Get(frame, &f)) return;
        CSprite* sprite = Sprite_Get(RValue_ToInt32(&s));
        // The frame count is the divisor below, so a sprite without frames must leave here.
        if (!sprite || sprite->m_numFrames <= 0) return;
        const int32_t count = sprite->m_numFrames;
        // Wraps in both directions, as % keeps the sign of the left side. With 4 frames, -1 gives
        // (-1 + 4) % 4 = 3, and 9 gives 1.
        const int32_t index = ((RValue_ToInt32(&f) % count) + count) % count;
        ImGui::Text("%s - frame %d/%d", sprite->m_pName ? sprite->m_pName : "", index, count);
        const ImVec2 at = ImGui::GetCursorPos();
        if (sprite->m_ppTPE && index < sprite->m_numTPE && sprite->m_ppTPE[index])
        {
            const TexturePageEntry& e = *sprite->m_ppTPE[index];
            TexturePage* page = Texture_GetSlot(e.texture);
            DeviceTexture* texture = Texture_GetDeviceTexture(e.texture);
            if (page && texture && page->textureWidth && page->textureHeight)
            {
                const float tw = float(page->textureWidth), th = float(page->textureHeight);
                // The page holds just part of the sprite's area, so the image is moved by its
                // offset inside the full sprite.
                ImGui::SetCursorPos(ImVec2(at.x + float(e.xOffset), at.y + float(e.yOffset)));
                // Texture coordinates are fractions of the page: x 64 and width 32 on a page 512
                // wide run from 0.125 to 0.1875.
                ImGui::Image(reinterpret_cast<ImTextureID>(texture), ImVec2(float(e.cropWidth), float(e.cropHeight)),
                             ImVec2(float(e.x) / tw, float(e.y) / th),
                             ImVec2(float(e.x + e.width) / tw, float(e.y + e.height) / th));
            }
        }
        // Going back to the start and reserving the full sprite size keeps the layout steady while
        // frames with different offsets and crops are shown.
        ImGui::SetCursorPos(at);
        ImGui::Dummy(ImVec2(float(sprite->m_width), float(sprite->m_height)));
    }
    DebugRef* frame;
};

// Without a reference the label itself is the text; with one, the value is shown and the label is
// not drawn.
class DBGText : public DBGRefControl
{
  public:
    using DBGRefControl::DBGRefControl;
    void SaveToJSON(json_object*) override {}
    void LoadFromJSON(const char*, json_object*) override {}
    void Draw() override
    {
        if (!ref)
        {
            ImGui::TextUnformatted(label.c_str());
            return;
        }
        RValue v;
        if (DebugRef_Get(ref, &v))
            ImGui::TextUnformatted(ValueText().Append(&v).Text());
        else
            ImGui::TextUnformatted("Unable to evaluate");
    }
};

class DBGTextInput : public DBGRefControl
{
  public:
    using DBGRefControl::DBGRefControl;
    void Draw() override
    {
        Label();
        ImGui::TableNextColumn();
        RValue v;
        const bool ok = DebugRef_Get(ref, &v);
        if (!ImGui::IsItemActive())
        {
            const std::string text = ok ? std::string(ValueText().Append(&v).Text()) : std::string();
            std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
        }
        ImGui::BeginDisabled(!ok);
        if (ImGui::InputText(WidgetId(this).text, buffer, sizeof buffer) && ok)
        {
            // An edit is stored as a string, even where the reference held a number before.
            RValue s;
            RValue_SetString(&s, buffer);
            DebugRef_Set(ref, &s);
        }
        ImGui::EndDisabled();
    }
    // Holds 1023 bytes and the terminator; longer text is cut when it is copied in.
    char buffer[1024] = {};
};

// A labelled read-only value, evaluated on each draw and left out of the saved JSON.
class DBGWatch : public DBGRefControl
{
  public:
    using DBGRefControl::DBGRefControl;
    void SaveToJSON(json_object*) override {}
    void LoadFromJSON(const char*, json_object*) override {}
    void Draw() override
    {
        Label();
        ImGui::TableNextColumn();
        RValue v;
        if (DebugRef_Get(ref, &v))
            ImGui::TextUnformatted(ValueText().Append(&v).Text());
        else
            ImGui::TextUnformatted("Unable to evaluate");
    }
};
