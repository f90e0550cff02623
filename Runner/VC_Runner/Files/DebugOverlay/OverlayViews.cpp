// Script-built debug views: debug references, the view / section / control
// tree, the controls' drawing, JSON copy and paste (the dbg_* built-ins that
// make them are in DebugOverlay_Builtins.cpp).
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RootHold.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"
#include "Files/Debug/Debug_Expression.h"
#include "Files/DebugOverlay/OverlayInternal.h"
#include "Files/DebugOverlay/OverlayViews.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run_Event.h"
#include "Files/Support/Support_JSON.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Host/Dialogs.h"

#include <imgui.h>
#include <json-c/json.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Starts again from 0 in DebugRef_FreeAll, together with the control ids.
int32_t g_callbackCounter = 0;
// Each request owns its data array until DebugView_ProcessFontRequests merges it or
// DebugView_FreeViews drops it.
std::vector<FontRequest> g_fontRequests;

namespace
{
// The handle table: handles are never released.
std::vector<DebugRef*> g_refs;
// The source of DBGControl::id, which DBGSection::Draw pushes to keep widgets with equal labels
// apart.
int32_t g_controlCounter = 0;
OVDebugViewControl* g_root = nullptr;

// Gives null once the target is gone, so RefGet and RefSet fail instead of touching it. The cast
// to CInstance is valid only after the kind check.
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

// The index is either fixed or read anew through another reference at each access, so it follows a
// changing variable. If that reference can't be read, the whole access fails.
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
} // namespace

// The root container keeps the weak reference object itself from being collected, as a DebugRef
// holds only a plain pointer to it. DebugRef_FreeAll takes that root away again.
CWeakRef* MakeOwner(KXObjectBase* target)
{
    auto* weak = new CWeakRef();
    weak->SetTarget(target);
    target->AddWeakRef(weak);
    GC_AddToRootContainer(weak);
    return weak;
}

bool IsObject(const RValue& v)
{
    return v.Kind() == VALUE_OBJECT && v.pObj;
}

bool IsCallable(const RValue& v)
{
    return IsObject(v) && JS_IsMethodObject(v.pObj);
}

void OpenDebugView()
{
    // Adds the two bits and leaves the flags of the other overlay windows as they are.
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
    // An argument passed as undefined counts as left out. The fallback points into the reference's
    // own name, so it is valid only while that reference lives.
    if (i < argc && args[i].Kind() != VALUE_UNDEFINED) return Arg_GetString(args, i);
    return ref ? ref->name.c_str() : "";
}

// ---------------------------------------------------------------------------
// References.

int32_t DebugRef_Register(DebugRef* ref)
{
    // The table takes ownership: the record must come from new, since DebugRef_FreeAll deletes it.
    for (size_t i = 0; i < g_refs.size(); ++i)
        if (!g_refs[i])
        {
            g_refs[i] = ref;
            return int32_t(i);
        }
    g_refs.push_back(ref);
    return int32_t(g_refs.size() - 1);
}

// Controls hold bare pointers to these records, so they must be gone first, as DebugView_FreeViews
// arranges. Owners are only unrooted here, not deleted. Handles and control ids then start from 0
// again.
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

namespace
{
// Reads by recursion: a reference without a parent reads a variable of its owner, any other first
// reads its parent and then picks an element or a member from that value. The out value must
// already be initialised, since its old content is freed first.
bool RefGet(DebugRef* ref, RValue* out)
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
    if (!RefGet(ref->parent, &parent)) return false;
    if (ref->indexRef)
    {
        // An index reference applies to arrays only. With a parent of [10, 20, 30], index 1 reads
        // 20 and index 3 fails.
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

// Mirrors RefGet's choice of cases, so that a control writes to the place it displays. Only the
// last step writes; the parent is read just to find the array or object.
bool RefSet(DebugRef* ref, const RValue* value)
{
    if (!ref) return false;
    if (!ref->parent)
    {
        int32_t index = 0;
        KXObjectBase* target = OwnerTarget(ref);
        if (!target || !IndexOf(ref, &index)) return false;
        return Variable_SetOnObject(target, ref->variable, index, value);
    }
    // A reference that adds neither variable nor index passes the write on, through as many such
    // links as there are, to the first one that names a place.
    if (!ref->indexRef && ref->variable < 0 && ref->arrayIndex == ARRAY_INDEX_NONE)
        return RefSet(ref->parent, value);
    RValue parent;
    if (!RefGet(ref->parent, &parent)) return false;
    int32_t index = ref->arrayIndex;
    if (ref->indexRef || parent.Kind() == VALUE_ARRAY)
    {
        // Only negative indices are refused here, while RefGet also refuses those at or past the
        // array's length.
        if (parent.Kind() != VALUE_ARRAY || !IndexOf(ref, &index) || index < 0) return false;
        Array_SetValue(&parent, value, nullptr, index);
        return true;
    }
    if (IsObject(parent)) return Variable_SetOnObject(parent.pObj, ref->variable, index, value);
    return false;
}

// The overlay reads and writes while it draws, where no script error can be
// raised: a variable that refuses a write (a built-in without a setter), a
// getter or setter that raises, fail silently (and stop at no breakpoint).
template <typename Fn> bool Quietly(Fn&& fn)
{
    // Both must hold: the call ran to its end without raising, and the access itself reported
    // success. If it raises, ok stays false.
    bool ok = false;
    return Debug_RunQuietly([&] { ok = fn(); }) && ok;
}
} // namespace

bool DebugRef_Get(DebugRef* ref, RValue* out)
{
    if (Quietly([&] { return RefGet(ref, out); })) return true;
    if (ref)
    {
        // A failed read may have left something in out, such as an unset value, so callers get
        // undefined instead. With a null reference out is left untouched.
        RValue_FreeIfRefCounted(out);
        RValue_SetUndefined(out);
    }
    return false;
}

bool DebugRef_Set(DebugRef* ref, const RValue* value)
{
    return Quietly([&] { return RefSet(ref, value); });
}

// ---------------------------------------------------------------------------
// Controls.

float SliderBound(double bound)
{
    // ImGui's sliders accept bounds only within half of the type's range. NaN is tested first
    // because std::clamp would hand it back unchanged.
    constexpr double kLimit = double(FLT_MAX / 2.0f);
    if (std::isnan(bound)) return 0.0f;
    return float(std::clamp(bound, -kLimit, kLimit));
}

int SliderBound(int32_t bound)
{
    // The same half-range limit for integers: 2000000000 becomes 1073741823.
    return std::clamp(bound, INT32_MIN / 2, INT32_MAX / 2);
}

DBGControl::DBGControl(bool single) : singleColumn(single ? 1 : 0), id(g_controlCounter++) {}

void DBGRefControl::SaveToJSON(json_object* object)
{
    RValue v;
    // The key is the reference's name, not the label. An unreadable value is left out, and of two
    // controls with the same name the later one's value stays.
    if (ref && DebugRef_Get(ref, &v)) json_object_object_add(object, ref->name.c_str(), JSON_FromValue(&v));
}

void DBGRefControl::LoadFromJSON(const char* key, json_object* json)
{
    // The section offers each key to every control; this test lets only those whose reference has
    // that name take the value.
    if (!ref || ref->name != key) return;
    RValue v;
    JSON_ToValue(&v, json);
    DebugRef_Set(ref, &v);
}

void DBGRefControl::Label()
{
    ImGui::TextUnformatted(label.c_str());
}

// Item values are kept from the collector by the drop-down that holds them;
// holds nest, so two controls (or a control and the object's owner) holding
// one object never take each other's root away.
void DBGDropDown::AddValue(const RValue& value)
{
    values.push_back(value);
    Root_HoldValue(value);
}

DBGDropDown::~DBGDropDown()
{
    // One release for each hold taken in AddValue, so a value that was added twice is released
    // twice.
    for (const RValue& v : values)
        Root_ReleaseValue(v);
}

void DBGDropDown::Draw()
{
    Label();
    // The label fills the first column and the combo the second; this relies on DBGSection::Draw
    // having opened the table and started a row.
    ImGui::TableNextColumn();
    RValue v;
    const bool ok = DebugRef_Get(ref, &v);
    // With -1 the box shows no item: the value is unreadable or matches none of the items.
    int32_t selected = ok ? Selected(v) : -1;
    std::vector<const char*> items;
    for (const std::string& n : names)
        items.push_back(n.c_str());
    ImGui::BeginDisabled(!ok);
    if (ImGui::Combo(WidgetId(this).text, &selected, items.data(), int32_t(items.size()), 4) && ok) Choose(selected);
    ImGui::EndDisabled();
}

// Items use either values or integers, and the list in use must run parallel to names. Script
// values are compared within the math epsilon, integers exactly.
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
    // Guards the lookups below against -1 and against an index past the end of the list.
    if (i < 0 || size_t(i) >= names.size()) return;
    if (!values.empty())
        DebugRef_Set(ref, &values[size_t(i)]);
    else
    {
        RValue n(static_cast<double>(integers[size_t(i)]));
        DebugRef_Set(ref, &n);
    }
}

// "P,Q:5,R" gives P = 0, Q = 5 and R = 6. Empty parts count as items too: an empty text makes one
// nameless item with value 0, and a trailing comma adds another.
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
            // Text after the colon that is not a number reads as 0, so the item after it gets 1.
            value = std::strtoll(part.c_str() + colon + 1, nullptr, 10);
            part.resize(colon);
        }
        names.push_back(part);
        integers.push_back(value);
        // The next value wraps past the largest, as a 64-bit add does (no overflow).
        next = int64_t(uint64_t(value) + 1u);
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

// The section now owns the control and deletes it in its destructor. The control's next pointer is
// not reset, so it must be new and not linked into another list.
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
    // The returned text belongs to the JSON object, so it is copied into a string before
    // json_object_put frees both.
    std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PRETTY);
    json_object_put(object);
    return text;
}

bool DBGSection::LoadText(const char* text)
{
    json_object* json = text ? json_tokener_parse(text) : nullptr;
    if (!json) return false;
    // Valid JSON of another type, such as [1, 2], writes nothing but still returns true.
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
    // Both buttons lie over the header, which AllowItemOverlap permits. With a right edge of 500,
    // Copy spans 378 to 438 and Paste 440 to 500. They come before the isOpen test, so a collapsed
    // section can be copied and pasted too.
    ImGui::SameLine(right - 122.0f);
    if (ImGui::Button("Copy##foo", ImVec2(60.0f, 20.0f))) CopyToClipboard();
    ImGui::SameLine(right - 60.0f);
    if (ImGui::Button("Paste##foo", ImVec2(60.0f, 20.0f))) PasteFromClipboard();
    if (!isOpen) return;
    // Label-and-widget controls sit in a two-column table; the others span the width.
    bool inTable = false;
    for (DBGControl* c = first; c; c = c->next)
    {
        // The table opens at the first two-column control and closes at the next single-column
        // one, so a mixed section gets several tables in turn. A control with layout 0 leaves the
        // table state as it is.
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

// Begin gets a pointer to visible, so the window's close button clears it and the view stops
// drawing from the next frame on.
void DBGView::Draw()
{
    // A hidden view sets nothing up: the next-window state would reach
    // whichever window begins next.
    if (!visible) return;
    if (!placed)
    {
        // Only -1 for both coordinates leaves the position to ImGui; (-1, 40) is still applied.
        if (x != -1 || y != -1) ImGui::SetNextWindowPos(ImVec2(float(x), float(y)));
        ImGui::SetNextWindowSize(ImVec2(float(width), float(height)));
        placed = true;
    }
    // The state is set before Begin and read back after it, so a value set from outside takes
    // effect and a user's click on the title bar is kept.
    ImGui::SetNextWindowCollapsed(collapsed);
    ImGui::SetNextWindowBgAlpha(g_DebugOverlayAlpha);
    // The UI library stops the program on a window without a name: an empty
    // one is given a hidden id, so the title stays empty.
    const bool shown = ImGui::Begin(name.empty() ? "##DebugView" : name.c_str(), &visible);
    collapsed = ImGui::IsWindowCollapsed();
    if (shown)
    {
        ImGui::BeginChild("##Sections");
        int32_t n = 0;
        for (DBGSection* s = first; s; s = s->next)
        {
            // The index keeps sections apart that share a name, and also their Copy and Paste
            // buttons, whose ids are the same in every section.
            ImGui::PushID(n++);
            s->Draw();
            ImGui::PopID();
        }
        ImGui::EndChild();
    }
    // ImGui requires End after every Begin, even when the window is collapsed and Begin returned
    // false.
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

// The argument is only compared with the linked views, so a pointer that is not in the list just
// gives false. Deleting a view also deletes its sections and their controls.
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
    // Made again on the next call after DebugView_FreeViews, which sets the pointer back to null.
    if (!g_root) g_root = new OVDebugViewControl();
    return g_root;
}

// New controls go to the last section of the last view. The checks run from the outside in: a
// missing view is made first, then a missing section, so the final line has both.
void DebugView_AddControl(DBGControl* control)
{
    OVDebugViewControl* root = DebugView_GetViewRoot();
    if (!root->last) root->Append(new DBGView("Default", true, -1, -1, 500, 400));
    if (!root->last->last) root->last->Append(new DBGSection("Default"));
    root->last->last->Append(control);
}

// The views go first because their controls still point at the references.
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
    // Merging adds glyphs to a font that is already in the atlas, so there must be at least one.
    if (atlas->Fonts.empty()) atlas->AddFontDefault();
    // Pairs of first and last character, ended by 0: Latin and Greek. It is static because the
    // atlas keeps only the pointer and reads the ranges in Build.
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
        // The atlas frees the copy itself with ImGui's allocator, which is why it comes from
        // IM_ALLOC and not from new.
        config.FontDataOwnedByAtlas = true;
        atlas->AddFontFromMemoryTTF(copy, int(r.size), r.pixelSize, &config, ranges);
        delete[] r.data;
    }
    g_fontRequests.clear();
    // Built once after all requests are merged, since every build rasterises the whole atlas
    // again.
    atlas->Build();
    return true;
}
