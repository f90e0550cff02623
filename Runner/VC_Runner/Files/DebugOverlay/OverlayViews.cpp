// Script-built debug views: debug references, the view / section / control
// tree, the controls' drawing, JSON copy and paste, and the dbg_* built-ins.
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/DebugOverlay/OverlayInternal.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/IO/SaveArea.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Run/Run_Event.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_JSON.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Host/Dialogs.h"

#include <imgui.h>
#include <json-c/json.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace
{
// The handle table: handles are never released.
std::vector<DebugRef*> g_refs;
int32_t g_controlCounter = 0;
int32_t g_callbackCounter = 0;
OVDebugViewControl* g_root = nullptr;

struct FontRequest
{
    uint8_t* data;
    uint32_t size;
    float pixelSize;
    int32_t kind;
};
std::vector<FontRequest> g_fontRequests;

KXObjectBase* OwnerTarget(const DebugRef* ref)
{
    if (!ref->owner || !ref->owner->m_pWeakRef) return nullptr;
    KXObjectBase* target = ref->owner->m_pWeakRef;
    // A destroyed instance may not be collected yet; it is gone all the same.
    if (target->m_kind == OBJECT_KIND_CINSTANCE &&
        (static_cast<CInstance*>(target)->m_instanceFlags & INST_DEAD) != 0)
        return nullptr;
    return target;
}

CWeakRef* MakeOwner(KXObjectBase* target)
{
    auto* weak = new CWeakRef();
    weak->SetTarget(target);
    target->AddWeakRef(weak);
    GC_AddToRootContainer(weak);
    return weak;
}

bool IndexOf(DebugRef* ref, int32_t* index)
{
    if (!ref->indexRef)
    {
        *index = ref->arrayIndex;
        return true;
    }
    RValue v;
    if (!DebugRef_Get(ref->indexRef, &v)) return false;
    *index = RValue_ToInt32(&v);
    return true;
}

bool IsObject(const RValue& v)
{
    return v.Kind() == VALUE_OBJECT && v.pObj;
}

bool IsCallable(const RValue& v)
{
    return IsObject(v) && JS_IsMethodObject(v.pObj);
}

void SetPointer(RValue& result, void* pointer)
{
    RValue_FreeIfRefCounted(&result);
    result.ptr = pointer;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

void OpenDebugView()
{
    g_DebugOverlayVisible |= kOverlayOpenBit | kOverlayDebugViewBit;
}

// A dbgref argument: validated against the table's size; null (nothing to
// add) for a handle not in use.
DebugRef* RefArgument(const RValue* args, int32_t i)
{
    const int32_t handle =
        Arg_GetResource(args, i, REFTYPE_DBGREF, int32_t(g_refs.size()), nullptr, false, false);
    return DebugRef_FromHandle(handle);
}

bool IsDbgRef(const RValue& v)
{
    return v.Kind() == VALUE_REF && RValue_RefType(&v) == REFTYPE_DBGREF;
}

const char* LabelOr(const RValue* args, int32_t argc, int32_t i, const DebugRef* ref)
{
    if (i < argc && args[i].Kind() != VALUE_UNDEFINED) return Arg_GetString(args, i);
    return ref ? ref->name.c_str() : "";
}

// The "##%p" id of a control's widget.
struct WidgetId
{
    char text[32];
    explicit WidgetId(const void* control) { std::snprintf(text, sizeof text, "##%p", control); }
};
} // namespace

// ---------------------------------------------------------------------------
// References.

int32_t DebugRef_Register(DebugRef* ref)
{
    for (size_t i = 0; i < g_refs.size(); ++i)
        if (!g_refs[i])
        {
            g_refs[i] = ref;
            return int32_t(i);
        }
    g_refs.push_back(ref);
    return int32_t(g_refs.size() - 1);
}

void DebugRef_FreeAll()
{
    for (DebugRef* ref : g_refs)
    {
        if (ref && ref->owner) GC_RemoveFromRootContainer(ref->owner);
        delete ref;
    }
    g_refs.clear();
    g_controlCounter = g_callbackCounter = 0;
}

DebugRef* DebugRef_FromHandle(int32_t handle)
{
    return handle >= 0 && size_t(handle) < g_refs.size() ? g_refs[size_t(handle)] : nullptr;
}

int32_t DebugRef_Count()
{
    return int32_t(g_refs.size());
}

bool DebugRef_Get(DebugRef* ref, RValue* out)
{
    if (!ref) return false;
    RValue_FreeIfRefCounted(out);
    RValue_SetUndefined(out);
    if (!ref->parent)
    {
        int32_t index = 0;
        if (!IndexOf(ref, &index)) return false;
        KXObjectBase* target = OwnerTarget(ref);
        if (!target) return false;
        return Variable_GetFromObject(target, ref->variable, index, out, false, false) &&
               out->Kind() != VALUE_UNSET;
    }
    RValue parent;
    if (!DebugRef_Get(ref->parent, &parent)) return false;
    if (ref->indexRef)
    {
        int32_t index = 0;
        if (parent.Kind() != VALUE_ARRAY || !IndexOf(ref, &index)) return false;
        if (index < 0 || index >= RValueArray_Length(parent.pArray)) return false;
        VM_CopyValue(out, RValueArray_Item(parent.pArray, index));
        return true;
    }
    if (ref->variable < 0 && ref->arrayIndex == ARRAY_INDEX_NONE)
    {
        // A reference made from another alone follows it (read as the other reads).
        VM_CopyValue(out, &parent);
        return true;
    }
    if (parent.Kind() == VALUE_ARRAY)
    {
        const int32_t index = ref->arrayIndex;
        if (index < 0 || index >= RValueArray_Length(parent.pArray)) return false;
        VM_CopyValue(out, RValueArray_Item(parent.pArray, index));
        return true;
    }
    if (IsObject(parent))
        return Variable_GetFromObject(parent.pObj, ref->variable, ref->arrayIndex, out, false, false) &&
               out->Kind() != VALUE_UNSET;
    return false;
}

bool DebugRef_Set(DebugRef* ref, const RValue* value)
{
    if (!ref) return false;
    if (!ref->parent)
    {
        int32_t index = 0;
        KXObjectBase* target = OwnerTarget(ref);
        if (!target || !IndexOf(ref, &index)) return false;
        return Variable_SetOnObject(target, ref->variable, index, value);
    }
    if (!ref->indexRef && ref->variable < 0 && ref->arrayIndex == ARRAY_INDEX_NONE)
        return DebugRef_Set(ref->parent, value);
    RValue parent;
    if (!DebugRef_Get(ref->parent, &parent)) return false;
    int32_t index = ref->arrayIndex;
    if (ref->indexRef || parent.Kind() == VALUE_ARRAY)
    {
        if (parent.Kind() != VALUE_ARRAY || !IndexOf(ref, &index) || index < 0) return false;
        Array_SetValue(&parent, value, nullptr, index);
        return true;
    }
    if (IsObject(parent)) return Variable_SetOnObject(parent.pObj, ref->variable, index, value);
    return false;
}

// ---------------------------------------------------------------------------
// Controls.

DBGControl::DBGControl(bool single) : singleColumn(single ? 1 : 0), id(g_controlCounter++) {}

namespace
{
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
        state = ok && RValue_ToBool(&v);
        ImGui::BeginDisabled(!ok);
        if (ImGui::Checkbox(WidgetId(this).text, &state) && ok)
        {
            RValue b;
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
        const uint32_t c = ok ? uint32_t(RValue_ToInt32(&v)) : 0xFFFFFFFFu;
        float rgba[4];
        for (int32_t i = 0; i < 4; ++i)
            rgba[i] = float((c >> (8 * i)) & 0xFF) / 255.0f;
        ImGui::BeginDisabled(!ok);
        if (ImGui::ColorEdit4(WidgetId(this).text, rgba) && ok)
        {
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

class DBGSameLine : public DBGControl
{
  public:
    DBGSameLine() : DBGControl(true) {}
    void Draw() override { ImGui::SameLine(); }
};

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
        float f = ok ? float(RValue_ToReal(&v)) : 0.0f;
        ImGui::BeginDisabled(!ok);
        if (ImGui::SliderFloat(WidgetId(this).text, &f, float(lo), float(hi), "%.3f") && ok)
        {
            RValue n(static_cast<double>(f));
            DebugRef_Set(ref, &n);
        }
        ImGui::EndDisabled();
    }
    double lo, hi;
};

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
        if (ImGui::SliderInt(WidgetId(this).text, &i, int(lo), int(hi), "%d") && ok)
        {
            RValue n(static_cast<double>(i));
            DebugRef_Set(ref, &n);
        }
        ImGui::EndDisabled();
    }
};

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
        if (!sprite || sprite->m_numFrames <= 0) return;
        const int32_t count = sprite->m_numFrames;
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
                ImGui::SetCursorPos(ImVec2(at.x + float(e.xOffset), at.y + float(e.yOffset)));
                ImGui::Image(reinterpret_cast<ImTextureID>(texture), ImVec2(float(e.cropWidth), float(e.cropHeight)),
                             ImVec2(float(e.x) / tw, float(e.y) / th),
                             ImVec2(float(e.x + e.width) / tw, float(e.y + e.height) / th));
            }
        }
        ImGui::SetCursorPos(at);
        ImGui::Dummy(ImVec2(float(sprite->m_width), float(sprite->m_height)));
    }
    DebugRef* frame;
};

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
            RValue s;
            RValue_SetString(&s, buffer);
            DebugRef_Set(ref, &s);
        }
        ImGui::EndDisabled();
    }
    char buffer[1024] = {};
};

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

} // namespace

void DBGRefControl::SaveToJSON(json_object* object)
{
    RValue v;
    if (ref && DebugRef_Get(ref, &v)) json_object_object_add(object, ref->name.c_str(), JSON_FromValue(&v));
}

void DBGRefControl::LoadFromJSON(const char* key, json_object* json)
{
    if (!ref || ref->name != key) return;
    RValue v;
    JSON_ToValue(&v, json);
    DebugRef_Set(ref, &v);
}

void DBGRefControl::Label()
{
    ImGui::TextUnformatted(label.c_str());
}

namespace
{
// Item values the drop-downs hold, kept from the collector; counted, since
// two controls may hold one object.
std::unordered_map<KXObjectBase*, int32_t> g_heldValues;

KXObjectBase* Collected(const RValue& v)
{
    if (v.Kind() == VALUE_OBJECT) return v.pObj;
    if (v.Kind() == VALUE_ARRAY && v.pArray) return v.pArray->m_pHolder;
    return nullptr;
}
} // namespace

void DBGDropDown::AddValue(const RValue& value)
{
    values.push_back(value);
    if (KXObjectBase* o = Collected(value))
        if (g_heldValues[o]++ == 0) GC_AddToRootContainer(o);
}

DBGDropDown::~DBGDropDown()
{
    for (const RValue& v : values)
        if (KXObjectBase* o = Collected(v))
        {
            auto it = g_heldValues.find(o);
            if (it != g_heldValues.end() && --it->second == 0)
            {
                GC_RemoveFromRootContainer(o);
                g_heldValues.erase(it);
            }
        }
}

void DBGDropDown::Draw()
{
    Label();
    ImGui::TableNextColumn();
    RValue v;
    const bool ok = DebugRef_Get(ref, &v);
    int32_t selected = ok ? Selected(v) : -1;
    std::vector<const char*> items;
    for (const std::string& n : names)
        items.push_back(n.c_str());
    ImGui::BeginDisabled(!ok);
    if (ImGui::Combo(WidgetId(this).text, &selected, items.data(), int32_t(items.size()), 4) && ok) Choose(selected);
    ImGui::EndDisabled();
}

int32_t DBGDropDown::Selected(const RValue& v) const
{
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (!values.empty())
        {
            if (RValue_Compare(&values[i], &v, g_GMLMathEpsilon, false) == 0) return int32_t(i);
        }
        else if (RValue_ToReal(&v) == static_cast<double>(integers[i]))
            return int32_t(i);
    }
    return -1;
}

void DBGDropDown::Choose(int32_t i)
{
    if (i < 0 || size_t(i) >= names.size()) return;
    if (!values.empty())
        DebugRef_Set(ref, &values[size_t(i)]);
    else
    {
        RValue n(static_cast<double>(integers[size_t(i)]));
        DebugRef_Set(ref, &n);
    }
}

void DBGDropDown::ParseItems(const char* items)
{
    itemText = items;
    int64_t next = 0;
    const char* p = items;
    while (true)
    {
        const char* end = std::strchr(p, ',');
        std::string part = end ? std::string(p, size_t(end - p)) : std::string(p);
        const size_t colon = part.find(':');
        int64_t value = next;
        if (colon != std::string::npos)
        {
            value = std::strtoll(part.c_str() + colon + 1, nullptr, 10);
            part.resize(colon);
        }
        names.push_back(part);
        integers.push_back(value);
        next = value + 1;
        if (!end) break;
        p = end + 1;
    }
}

// ---------------------------------------------------------------------------
// Sections and views.

DBGSection::~DBGSection()
{
    while (first)
    {
        DBGControl* next = first->next;
        delete first;
        first = next;
    }
}

void DBGSection::Append(DBGControl* control)
{
    control->previous = last;
    if (last)
        last->next = control;
    else
        first = control;
    last = control;
}

std::string DBGSection::SaveText()
{
    json_object* object = json_object_new_object();
    for (DBGControl* c = first; c; c = c->next)
        c->SaveToJSON(object);
    std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY);
    json_object_put(object);
    return text;
}

bool DBGSection::LoadText(const char* text)
{
    json_object* json = text ? json_tokener_parse(text) : nullptr;
    if (!json) return false;
    if (json_object_is_type(json, json_type_object))
    {
        json_object_object_foreach(json, key, value)
        {
            for (DBGControl* c = first; c; c = c->next)
                c->LoadFromJSON(key, value);
        }
    }
    json_object_put(json);
    return true;
}

void DBGSection::CopyToClipboard()
{
    Host_Dialogs().SetClipboardText(SaveText().c_str());
}

void DBGSection::PasteFromClipboard()
{
    if (!Host_Dialogs().HasClipboardText()) return;
    LoadText(Host_Dialogs().GetClipboardText().c_str());
}

void DBGSection::Draw()
{
    const float right = ImGui::GetWindowContentRegionMax().x;
    const bool isOpen = ImGui::CollapsingHeader(name.c_str(), ImGuiTreeNodeFlags_DefaultOpen |
                                                                  ImGuiTreeNodeFlags_AllowItemOverlap);
    ImGui::SameLine(right - 122.0f);
    if (ImGui::Button("Copy##foo", ImVec2(60.0f, 20.0f))) CopyToClipboard();
    ImGui::SameLine(right - 60.0f);
    if (ImGui::Button("Paste##foo", ImVec2(60.0f, 20.0f))) PasteFromClipboard();
    if (!isOpen) return;
    // Label-and-widget controls sit in a two-column table; the others span the width.
    bool inTable = false;
    for (DBGControl* c = first; c; c = c->next)
    {
        if (c->layout && !c->singleColumn && !inTable)
            inTable = ImGui::BeginTable("##columns", 2, ImGuiTableFlags_SizingStretchProp);
        else if (c->layout && c->singleColumn && inTable)
        {
            ImGui::EndTable();
            inTable = false;
        }
        if (inTable) ImGui::TableNextRow(), ImGui::TableNextColumn();
        ImGui::PushID(c->id);
        c->Draw();
        ImGui::PopID();
    }
    if (inTable) ImGui::EndTable();
}

DBGView::~DBGView()
{
    while (first)
    {
        DBGSection* next = first->next;
        delete first;
        first = next;
    }
}

void DBGView::Append(DBGSection* section)
{
    section->previous = last;
    if (last)
        last->next = section;
    else
        first = section;
    last = section;
}

void DBGView::Draw()
{
    // A hidden view sets nothing up: the next-window state would reach
    // whichever window begins next.
    if (!visible) return;
    if (!placed)
    {
        if (x != -1 || y != -1) ImGui::SetNextWindowPos(ImVec2(float(x), float(y)));
        ImGui::SetNextWindowSize(ImVec2(float(width), float(height)));
        placed = true;
    }
    ImGui::SetNextWindowCollapsed(collapsed);
    ImGui::SetNextWindowBgAlpha(g_DebugOverlayAlpha);
    const bool shown = ImGui::Begin(name.c_str(), &visible);
    collapsed = ImGui::IsWindowCollapsed();
    if (shown)
    {
        ImGui::BeginChild("##Sections");
        int32_t n = 0;
        for (DBGSection* s = first; s; s = s->next)
        {
            ImGui::PushID(n++);
            s->Draw();
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    ImGui::End();
}

OVDebugViewControl::~OVDebugViewControl()
{
    while (first)
    {
        DBGView* next = first->next;
        delete first;
        first = next;
    }
}

void OVDebugViewControl::Append(DBGView* view)
{
    view->previous = last;
    if (last)
        last->next = view;
    else
        first = view;
    last = view;
}

bool OVDebugViewControl::Remove(DBGView* view)
{
    for (DBGView* v = first; v; v = v->next)
        if (v == view)
        {
            (v->previous ? v->previous->next : first) = v->next;
            (v->next ? v->next->previous : last) = v->previous;
            delete v;
            return true;
        }
    return false;
}

bool OVDebugViewControl::RemoveSection(DBGSection* section)
{
    for (DBGView* v = first; v; v = v->next)
        for (DBGSection* s = v->first; s; s = s->next)
            if (s == section)
            {
                (s->previous ? s->previous->next : v->first) = s->next;
                (s->next ? s->next->previous : v->last) = s->previous;
                delete s;
                return true;
            }
    return false;
}

void OVDebugViewControl::Draw()
{
    // The views are windows of their own; this window has no contents.
    for (DBGView* v = first; v; v = v->next)
        v->Draw();
}

OVDebugViewControl* DebugView_GetViewRoot()
{
    if (!g_root) g_root = new OVDebugViewControl();
    return g_root;
}

void DebugView_AddControl(DBGControl* control)
{
    OVDebugViewControl* root = DebugView_GetViewRoot();
    if (!root->last) root->Append(new DBGView("Default", true, -1, -1, 500, 400));
    if (!root->last->last) root->last->Append(new DBGSection("Default"));
    root->last->last->Append(control);
}

void DebugView_FreeViews()
{
    delete g_root;
    g_root = nullptr;
    DebugRef_FreeAll();
    for (FontRequest& r : g_fontRequests)
        delete[] r.data;
    g_fontRequests.clear();
}

bool DebugView_ProcessFontRequests()
{
    if (g_fontRequests.empty()) return false;
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (atlas->Fonts.empty()) atlas->AddFontDefault();
    static const ImWchar kGreek[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};
    for (FontRequest& r : g_fontRequests)
    {
        const ImWchar* ranges;
        switch (r.kind)
        {
        case 0: ranges = kGreek; break;
        case 1: ranges = atlas->GetGlyphRangesKorean(); break;
        case 2: ranges = atlas->GetGlyphRangesJapanese(); break;
        case 3: ranges = atlas->GetGlyphRangesChineseFull(); break;
        case 4: ranges = atlas->GetGlyphRangesChineseSimplifiedCommon(); break;
        case 5: ranges = atlas->GetGlyphRangesCyrillic(); break;
        case 6: ranges = atlas->GetGlyphRangesThai(); break;
        case 7: ranges = atlas->GetGlyphRangesVietnamese(); break;
        default: ranges = atlas->GetGlyphRangesDefault(); break;
        }
        // The atlas keeps reading the font data whenever it is built again,
        // so it takes its own copy rather than pointing at freed memory.
        void* copy = IM_ALLOC(r.size);
        std::memcpy(copy, r.data, r.size);
        ImFontConfig config;
        config.MergeMode = true;
        config.FontDataOwnedByAtlas = true;
        atlas->AddFontFromMemoryTTF(copy, int(r.size), r.pixelSize, &config, ranges);
        delete[] r.data;
    }
    g_fontRequests.clear();
    atlas->Build();
    return true;
}

// ---------------------------------------------------------------------------
// Built-ins.

namespace
{
template <typename T> void AddControl(T* control)
{
    DebugView_AddControl(control);
    OpenDebugView();
}

void F_DbgView(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 2) return;
    const char* name = Arg_GetString(args, 0);
    const bool visible = Arg_GetBool(args, 1);
    auto opt = [&](int32_t i, int32_t fallback) { return i < argc ? Arg_GetInt32(args, i) : fallback; };
    auto* view = new DBGView(name, visible, opt(2, -1), opt(3, -1), opt(4, 500), opt(5, 400));
    DebugView_GetViewRoot()->Append(view);
    OpenDebugView();
    SetPointer(result, view);
}

void F_DbgViewDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc >= 1 && args[0].Kind() == VALUE_PTR) DebugView_GetViewRoot()->Remove(static_cast<DBGView*>(args[0].ptr));
}

void F_DbgSection(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1) return;
    OVDebugViewControl* root = DebugView_GetViewRoot();
    if (!root->last) root->Append(new DBGView("Default", true, -1, -1, 500, 400));
    auto* section = new DBGSection(Arg_GetString(args, 0));
    root->last->Append(section);
    OpenDebugView();
    SetPointer(result, section);
}

void F_DbgSectionDelete(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc >= 1 && args[0].Kind() == VALUE_PTR)
        DebugView_GetViewRoot()->RemoveSection(static_cast<DBGSection*>(args[0].ptr));
}

void F_DbgButton(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 2) return;
    const char* label = Arg_GetString(args, 0);
    const int32_t w = argc > 2 ? Arg_GetInt32(args, 2) : 150;
    const int32_t h = argc > 3 ? Arg_GetInt32(args, 3) : 25;
    DebugRef* ref = nullptr;
    if (IsDbgRef(args[1]))
    {
        ref = RefArgument(args, 1);
        if (!ref) return;
    }
    else if (IsObject(args[1]))
    {
        if (!JS_IsMethodObject(args[1].pObj))
        {
            Error_Raise("argument 1 needs to be function");
            return;
        }
        // The method lives in a hidden global variable the button's reference reads.
        char name[48];
        std::snprintf(name, sizeof name, "@@DbgRef%d@@", g_callbackCounter++);
        const int32_t slot = Variable_GetSlot(name);
        Variable_SetOnObject(g_pGlobal, slot, ARRAY_INDEX_NONE, &args[1]);
        ref = new DebugRef();
        ref->owner = MakeOwner(g_pGlobal);
        ref->variable = slot;
        ref->name = name;
        DebugRef_Register(ref);
    }
    else
        return;
    AddControl(new DBGButton(label, ref, w, h));
}

template <typename T> void SimpleRefControl(int argc, RValue* args)
{
    if (argc < 1) return;
    DebugRef* ref = RefArgument(args, 0);
    if (!ref) return;
    AddControl(new T(false, LabelOr(args, argc, 1, ref), ref));
}

void F_DbgCheckbox(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    SimpleRefControl<DBGCheckBox>(argc, args);
}

void F_DbgColour(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    SimpleRefControl<DBGColour>(argc, args);
}

void F_DbgTextInput(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    SimpleRefControl<DBGTextInput>(argc, args);
}

void F_DbgWatch(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    SimpleRefControl<DBGWatch>(argc, args);
}

void F_DbgDropDown(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 2) return;
    DebugRef* ref = RefArgument(args, 0);
    if (!ref) return;
    if (args[1].Kind() == VALUE_ARRAY && args[1].pArray)
    {
        const bool named = argc > 2 && args[2].Kind() == VALUE_ARRAY && args[2].pArray;
        auto* d = new DBGDropDown(false, LabelOr(args, argc, named ? 3 : 2, ref), ref);
        RValueArray* items = args[1].pArray;
        for (int32_t i = 0; i < RValueArray_Length(items); ++i)
        {
            const RValue* item = RValueArray_Item(items, i);
            d->AddValue(*item);
            if (named)
            {
                RValueArray* names = args[2].pArray;
                d->names.push_back(i < RValueArray_Length(names)
                                       ? std::string(ValueText().Append(RValueArray_Item(names, i)).Text())
                                       : std::string());
            }
            else
                d->names.push_back(ValueText().Append(item).Text());
        }
        AddControl(d);
        return;
    }
    auto* d = new DBGDropDown(false, LabelOr(args, argc, 2, ref), ref);
    d->ParseItems(Arg_GetString(args, 1));
    AddControl(d);
}

void F_DbgSlider(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1) return;
    DebugRef* ref = RefArgument(args, 0);
    if (!ref) return;
    const double lo = argc > 1 ? Arg_GetReal(args, 1) : DBL_MIN;
    const double hi = argc > 2 ? Arg_GetReal(args, 2) : DBL_MAX;
    AddControl(new DBGSlider(LabelOr(args, argc, 3, ref), ref, lo, hi));
}

// Bounds truncated to integers; the defaults truncate through 64 bits and
// keep the low 32 (0 and 0), as the engine always has.
int32_t TruncateBound(double d)
{
    if (!(d >= -9.2e18 && d <= 9.2e18)) return 0;
    return int32_t(uint32_t(uint64_t(int64_t(d))));
}

void F_DbgSliderInt(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1) return;
    DebugRef* ref = RefArgument(args, 0);
    if (!ref) return;
    const double lo = argc > 1 ? Arg_GetReal(args, 1) : DBL_MIN;
    const double hi = argc > 2 ? Arg_GetReal(args, 2) : DBL_MAX;
    AddControl(new DBGSliderInt(LabelOr(args, argc, 3, ref), ref, TruncateBound(lo), TruncateBound(hi)));
}

void F_DbgSprite(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 2) return;
    DebugRef* sprite = RefArgument(args, 0);
    DebugRef* frame = RefArgument(args, 1);
    if (!sprite || !frame) return;
    AddControl(new DBGSprite(LabelOr(args, argc, 2, sprite), sprite, frame));
}

void F_DbgText(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1) return;
    if (IsDbgRef(args[0]))
    {
        DebugRef* ref = RefArgument(args, 0);
        if (ref) AddControl(new DBGText(true, ref->name.c_str(), ref));
        return;
    }
    const char* text = Arg_GetString(args, 0);
    if (!text) return;
    AddControl(new DBGText(true, text, nullptr));
}

void F_DbgSameLine(RValue&, CInstance*, CInstance*, int, RValue*)
{
    AddControl(new DBGSameLine());
}

// ref_create forms: (ref) follows ref; (ref, ref2) the element of ref's array
// at ref2's value; (ref, name, [index]) a member of ref's struct or instance;
// (ref, number, [number]) an element of ref's array; (target, variable,
// [index]) a variable of a struct, instance or the first instance of an id.
void F_RefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    if (argc < 1) return;
    auto* ref = new DebugRef();
    auto finish = [&]()
    {
        const int32_t handle = DebugRef_Register(ref);
        RValue_FreeIfRefCounted(&result);
        RValue_SetRef(&result, handle, REFTYPE_DBGREF);
    };
    if (args[0].Kind() == VALUE_REF && !IsDbgRef(args[0]) && RValue_RefType(&args[0]) != REFTYPE_INSTANCE &&
        RValue_RefType(&args[0]) != REFTYPE_OBJECT)
    {
        delete ref;
        Error_Raise("argument 0 invalid handle, expecting dbgref got %s", RefType_GetName(RValue_RefType(&args[0])));
        return;
    }
    if (IsDbgRef(args[0]))
    {
        DebugRef* parent = RefArgument(args, 0);
        ref->parent = parent;
        ref->name = parent ? parent->name : std::string();
        if (argc >= 2)
        {
            const RValue& second = args[1];
            if (second.Kind() == VALUE_REF && !IsDbgRef(second))
            {
                delete ref;
                Error_Raise("argument 1 invalid handle, expecting dbgref got %s",
                            RefType_GetName(RValue_RefType(&second)));
                return;
            }
            if (IsDbgRef(second))
            {
                ref->indexRef = RefArgument(args, 1);
                if (ref->indexRef) ref->name += "[" + ref->indexRef->name + "]";
            }
            else if (second.Kind() == VALUE_STRING)
            {
                const char* member = Arg_GetString(args, 1);
                ref->variable = Variable_GetSlot(member);
                ref->name = member;
                if (argc >= 3) ref->arrayIndex = Arg_GetInt32(args, 2);
            }
            else
            {
                int32_t index = Arg_GetInt32(args, 1);
                if (argc >= 3) index = Arg_GetInt32(args, 2);
                ref->arrayIndex = index < 0 ? ARRAY_INDEX_NONE : index;
                ref->name += "[" + std::to_string(index) + "]";
            }
        }
        finish();
        return;
    }

    // A target and a variable.
    KXObjectBase* target = nullptr;
    if (IsObject(args[0]))
        target = args[0].pObj;
    else
    {
        const int32_t id = args[0].Kind() == VALUE_REF ? args[0].v32 : Arg_GetInt32(args, 0);
        InstanceIterator it;
        InstanceIter_Init(it, id, reinterpret_cast<KXObjectBase*>(self), reinterpret_cast<KXObjectBase*>(other),
                          false);
        target = InstanceIter_Get(it);
    }
    if (argc >= 2)
    {
        if (args[1].Kind() == VALUE_STRING)
        {
            ref->name = Arg_GetString(args, 1);
            ref->variable = Variable_GetSlot(ref->name.c_str());
        }
        else
        {
            ref->variable = Arg_GetInt32(args, 1);
            ref->name = Variable_GetName(ref->variable);
        }
    }
    if (argc >= 3)
    {
        if (IsDbgRef(args[2]))
            ref->indexRef = RefArgument(args, 2);
        else
            ref->arrayIndex = Arg_GetInt32(args, 2);
    }
    if (!target && argc < 3)
    {
        delete ref;
        Error_Raise("Unable to create a ref");
        return;
    }
    if (target) ref->owner = MakeOwner(target);
    finish();
}

void F_DbgAddFontGlyphs(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    if (argc < 1) return;
    const char* name = Arg_GetString(args, 0);
    const float size = argc > 1 ? Arg_GetFloat(args, 1) : 8.0f;
    const int32_t kind = argc > 2 ? Arg_GetInt32(args, 2) : -1;
    uint32_t bytes = 0;
    uint8_t* data = nullptr;
    if (LoadSave_SaveFileExists(name))
        data = LoadSave_ReadSaveFile(name, &bytes);
    else if (LoadSave_BundleFileExists(name))
        data = LoadSave_ReadBundleFile(name, &bytes);
    if (!data) return;
    if (bytes == 0 || !(size > 0.0f))
    {
        delete[] data;
        return;
    }
    g_fontRequests.insert(g_fontRequests.begin(), FontRequest{data, bytes, size, kind});
}
} // namespace

void DebugView_RegisterBuiltins()
{
    Function_Add("dbg_view", F_DbgView, -1, true);
    Function_Add("dbg_view_delete", F_DbgViewDelete, 1, true);
    Function_Add("dbg_section", F_DbgSection, 1, true);
    Function_Add("dbg_section_delete", F_DbgSectionDelete, 1, true);
    Function_Add("dbg_button", F_DbgButton, -1, true);
    Function_Add("dbg_checkbox", F_DbgCheckbox, -1, true);
    Function_Add("dbg_colour", F_DbgColour, -1, true);
    Function_Add("dbg_color", F_DbgColour, -1, true);
    Function_Add("dbg_drop_down", F_DbgDropDown, -1, true);
    Function_Add("dbg_slider", F_DbgSlider, -1, true);
    Function_Add("dbg_slider_int", F_DbgSliderInt, -1, true);
    Function_Add("dbg_sprite", F_DbgSprite, -1, true);
    Function_Add("dbg_text", F_DbgText, 1, true);
    Function_Add("dbg_text_input", F_DbgTextInput, -1, true);
    Function_Add("dbg_watch", F_DbgWatch, -1, true);
    Function_Add("dbg_same_line", F_DbgSameLine, 0, true);
    Function_Add("ref_create", F_RefCreate, -1, true);
    Function_Add("dbg_add_font_glyphs", F_DbgAddFontGlyphs, -1, true);
}
