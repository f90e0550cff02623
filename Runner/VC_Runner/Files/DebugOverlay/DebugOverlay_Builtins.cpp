/*
 * Gives scripts the functions that build debug panels: a call reads its RValue arguments, makes a
 * view, section or control and hangs it on the tree under DebugView_GetViewRoot. Placement follows
 * call order, since a new section goes into the last view of the tree. A control bound to a value
 * holds a DebugRef, which names a variable, a member or an array element, as ref_create makes
 * them. A dbg_ call with too few arguments, or with a ref that does not resolve, returns without
 * adding anything. Fonts stay outside the tree: their bytes are checked here and queued in
 * g_fontRequests.
 */
#include "Files/DebugOverlay/OverlayViews.h"

#include "Files/Base/Console.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/IO/SaveArea.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// The common last step of the control built-ins: the tree gets the control first, then
// OpenDebugView is called, just as after a new view or section.
template <typename T> void AddControl(T* control)
{
    DebugView_AddControl(control);
    OpenDebugView();
}

BUILTIN(F_DbgView)
{
    if (argc < 2) return;
    const char* name = Arg_GetString(args, 0);
    const bool visible = Arg_GetBool(args, 1);
    // Optional argument i, or the fallback when the call is shorter: dbg_view("Stats", true, 10)
    // passes 10, -1, 500 and 400 on to the view.
    auto opt = [&](int32_t i, int32_t fallback) { return i < argc ? Arg_GetInt32(args, i) : fallback; };
    auto* view = new DBGView(name, visible, opt(2, -1), opt(3, -1), opt(4, 500), opt(5, 400));
    DebugView_GetViewRoot()->Append(view);
    OpenDebugView();
    // The script gets the bare pointer as its handle, which is the form dbg_view_delete takes
    // back.
    SetPtr(result, view);
}

BUILTIN(F_DbgViewDelete)
{
    // The pointer is cast as it stands, so the argument has to be a handle from dbg_view; the kind
    // test keeps numbers and strings from being read as one.
    if (argc >= 1 && args[0].Kind() == VALUE_PTR) DebugView_GetViewRoot()->Remove(static_cast<DBGView*>(args[0].ptr));
}

BUILTIN(F_DbgSection)
{
    if (argc < 1) return;
    OVDebugViewControl* root = DebugView_GetViewRoot();
    // A section needs a view to live in. With an empty tree a view named "Default" is made first,
    // with the position and size dbg_view falls back to, so scripts may start with dbg_section.
    if (!root->last) root->Append(new DBGView("Default", true, -1, -1, 500, 400));
    auto* section = new DBGSection(Arg_GetString(args, 0));
    root->last->Append(section);
    OpenDebugView();
    SetPtr(result, section);
}

BUILTIN(F_DbgSectionDelete)
{
    if (argc >= 1 && args[0].Kind() == VALUE_PTR)
        DebugView_GetViewRoot()->RemoveSection(static_cast<DBGSection*>(args[0].ptr));
}

BUILTIN(F_DbgButton)
{
    if (argc < 2) return;
    const char* label = Arg_GetString(args, 0);
    const int32_t w = argc > 2 ? Arg_GetInt32(args, 2) : 150;
    const int32_t h = argc > 3 ? Arg_GetInt32(args, 3) : 25;
    DebugRef* ref = nullptr;
    // The second argument decides how the callback is found: a dbgref is used directly, a method
    // object is first stored in a variable, and other kinds end the call with no button.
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
        // The counter gives each method its own variable, so a later button can't overwrite an
        // earlier one's callback: at 3 the name is "@@DbgRef3@@" and the counter moves on to 4.
        std::snprintf(name, sizeof name, "@@DbgRef%d@@", g_callbackCounter++);
        const int32_t slot = Variable_GetSlot(name);
        Variable_SetOnObject(g_pGlobal, slot, ARRAY_INDEX_NONE, &args[1]);
        // This ref is put together by hand instead of through ref_create: the owner is the global
        // object, the variable is the slot just written, and it is registered like any other ref.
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

// Shared body of the controls that need just a ref and an optional label in argument 1. T must
// have a constructor taking a bool, a label and a ref.
template <typename T> void SimpleRefControl(int argc, RValue* args)
{
    if (argc < 1) return;
    DebugRef* ref = RefArgument(args, 0);
    if (!ref) return;
    AddControl(new T(false, LabelOr(args, argc, 1, ref), ref));
}

BUILTIN(F_DbgCheckbox)
{
    SimpleRefControl<DBGCheckBox>(argc, args);
}

BUILTIN(F_DbgColour)
{
    SimpleRefControl<DBGColour>(argc, args);
}

BUILTIN(F_DbgTextInput)
{
    SimpleRefControl<DBGTextInput>(argc, args);
}

BUILTIN(F_DbgWatch)
{
    SimpleRefControl<DBGWatch>(argc, args);
}

BUILTIN(F_DbgDropDown)
{
    if (argc < 2) return;
    DebugRef* ref = RefArgument(args, 0);
    if (!ref) return;
    if (args[1].Kind() == VALUE_ARRAY && args[1].pArray)
    {
        // An array of names in argument 2 moves the label from argument 2 to 3. Without it, the
        // texts shown are the values themselves turned into text.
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
                // Value i and name i must stay paired, so a names array that is too short is
                // filled up with empty strings: 3 values with 2 names give a third name of "". The
                // text is copied into a std::string before the temporary ValueText dies.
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
    // The string form: the values and their names come out of one text, which the control splits
    // up itself.
    d->ParseItems(Arg_GetString(args, 1));
    AddControl(d);
}

BUILTIN(F_DbgSlider)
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
    // Written as a negated range so that NaN gives 0 too. The limit lies just under 2^63 (about
    // 9.22e18), which keeps the cast to int64_t defined.
    if (!(d >= -9.2e18 && d <= 9.2e18)) return 0;
    // Going through 64 bits drops the fraction and then the high half: 3.9 gives 3, -2.5 gives -2,
    // and 4294967301.0 (2^32 + 5) gives 5.
    return int32_t(uint32_t(uint64_t(int64_t(d))));
}

BUILTIN(F_DbgSliderInt)
{
    if (argc < 1) return;
    DebugRef* ref = RefArgument(args, 0);
    if (!ref) return;
    const double lo = argc > 1 ? Arg_GetReal(args, 1) : DBL_MIN;
    const double hi = argc > 2 ? Arg_GetReal(args, 2) : DBL_MAX;
    AddControl(new DBGSliderInt(LabelOr(args, argc, 3, ref), ref, TruncateBound(lo), TruncateBound(hi)));
}

BUILTIN(F_DbgSprite)
{
    if (argc < 2) return;
    DebugRef* sprite = RefArgument(args, 0);
    DebugRef* frame = RefArgument(args, 1);
    if (!sprite || !frame) return;
    AddControl(new DBGSprite(LabelOr(args, argc, 2, sprite), sprite, frame));
}

BUILTIN(F_DbgText)
{
    if (argc < 1) return;
    if (IsDbgRef(args[0]))
    {
        DebugRef* ref = RefArgument(args, 0);
        // A ref given alone is labelled with its own name; plain text makes the same control with
        // no ref.
        if (ref) AddControl(new DBGText(true, ref->name.c_str(), ref));
        return;
    }
    const char* text = Arg_GetString(args, 0);
    if (!text) return;
    AddControl(new DBGText(true, text, nullptr));
}

BUILTIN(F_DbgSameLine)
{
    AddControl(new DBGSameLine());
}

// ref_create forms: (ref) follows ref; (ref, ref2) the element of ref's array
// at ref2's value; (ref, name, [index]) a member of ref's struct or instance;
// (ref, number, [number]) an element of ref's array; (target, variable,
// [index]) a variable of a struct, instance or the first instance of an id.
BUILTIN(F_RefCreate)
{
    if (argc < 1) return;
    auto* ref = new DebugRef();
    // Turns the finished ref into the script's result. The handle exists only from here on, so the
    // error paths before it can simply delete the ref. The old result is freed before being
    // overwritten, as it may hold a counted value.
    auto finish = [&]()
    {
        const int32_t handle = DebugRef_Register(ref);
        RValue_FreeIfRefCounted(&result);
        RValue_SetRef(&result, handle, REFTYPE_DBGREF);
    };
    // Instance and object references are let through because they name a target for the second
    // form below; other kinds of handle can't lead to a variable.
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
                // The index is itself a ref, so the element followed can change with its value. A
                // ref "items" indexed by a ref "i" is named "items[i]".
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
                // A third argument replaces the second as index: (ref, 2) on "items" is named
                // "items[2]", while (ref, 2, 5) takes element 5. A negative index means no element
                // at all.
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
        // A reference gives its number directly, other values are converted; the iterator then
        // yields the first match, or null if there is none.
        const int32_t id = args[0].Kind() == VALUE_REF ? args[0].v32 : Arg_GetInt32(args, 0);
        InstanceIterator it;
        InstanceIter_Init(it, id, reinterpret_cast<KXObjectBase*>(self), reinterpret_cast<KXObjectBase*>(other),
                          false);
        target = InstanceIter_Get(it);
    }
    if (argc >= 2)
    {
        // The variable may be given by name or by slot number; the missing half is looked up, so
        // the ref ends up with both.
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

// The overlay's font builder reads a font's tables without checking them
// against the data (and stops the program on data that is no font at all), so
// a font is handed to it only when its table directory and the tables the
// builder reads lie inside the file: a TrueType-outline font (glyf and loca)
// alone or as the first of a collection.
bool IsTrueTypeFont(const uint8_t* data, uint32_t size)
{
    // Font files are big-endian: the bytes 00 01 00 00 read as 0x00010000. Neither lambda checks
    // bounds, so each use must follow a size test. Positions are 64-bit so that adding to a large
    // offset can't wrap round.
    auto u16 = [&](uint64_t at) { return uint32_t(data[at]) << 8 | data[at + 1]; };
    auto u32 = [&](uint64_t at) { return u16(at) << 16 | u16(at + 2); };
    if (!data || size < 12) return false;
    uint64_t start = 0;
    if (std::memcmp(data, "ttcf", 4) == 0)
    {
        // A collection starts with a header of its own: its version, the number of fonts and then
        // their offsets, the first of them at byte 12.
        if (size < 16 || (u32(4) != 0x00010000u && u32(4) != 0x00020000u) || int32_t(u32(8)) < 1) return false;
        start = u32(12);
    }
    if (start + 12 > size) return false;
    const uint8_t* version = data + start;
    // Both marks stand for fonts with TrueType outlines; an "OTTO" font, whose outlines are in CFF
    // form, is refused here.
    const bool sfnt = std::memcmp(version, "\0\1\0\0", 4) == 0 || std::memcmp(version, "true", 4) == 0;
    if (!sfnt) return false;
    const uint32_t tables = u16(start + 4);
    // The directory is 12 bytes and 16 more per table, so 10 tables need 172 bytes from start.
    if (start + 12 + uint64_t(tables) * 16 > size) return false;
    // The first table of each tag is the one the builder uses; each needs at
    // least the bytes it reads at fixed places.
    struct Need
    {
        const char* tag;
        uint32_t bytes;
        bool found;
    } needs[] = {{"cmap", 4, false}, {"head", 54, false}, {"hhea", 36, false},
                 {"hmtx", 4, false}, {"loca", 2, false}, {"glyf", 1, false}};
    for (uint32_t i = 0; i < tables; ++i)
    {
        const uint64_t entry = start + 12 + uint64_t(i) * 16;
        const uint64_t offset = u32(entry + 8), length = u32(entry + 12);
        // Applies to every table, also those not in the list below: one that reaches past the end
        // refuses the whole file.
        if (offset + length > size) return false;
        for (Need& n : needs)
            if (!n.found && std::memcmp(data + entry, n.tag, 4) == 0)
            {
                if (length < n.bytes) return false;
                n.found = true;
            }
    }
    for (const Need& n : needs)
        if (!n.found) return false;
    return true;
}

BUILTIN(F_DbgAddFontGlyphs)
{
    if (argc < 1) return;
    const char* name = Arg_GetString(args, 0);
    const float size = argc > 1 ? Arg_GetFloat(args, 1) : 8.0f;
    const int32_t kind = argc > 2 ? Arg_GetInt32(args, 2) : -1;
    uint32_t bytes = 0;
    uint8_t* data = nullptr;
    // The save area comes first, so a font saved there is taken before one of the same name in the
    // bundle. The buffer is ours until it is queued, and each refusal below has to delete it.
    if (LoadSave_SaveFileExists(name))
        data = LoadSave_ReadSaveFile(name, &bytes);
    else if (LoadSave_BundleFileExists(name))
        data = LoadSave_ReadBundleFile(name, &bytes);
    if (!data) return;
    // The negated test refuses a NaN size as well as zero and negative ones.
    if (bytes == 0 || !(size > 0.0f))
    {
        delete[] data;
        return;
    }
    if (!IsTrueTypeFont(data, bytes))
    {
        g_pDebugConsole->Output("dbg_add_font_glyphs :: %s is not a TrueType font\n", name);
        delete[] data;
        return;
    }
    // From here the buffer belongs to the request and must not be deleted. New requests go in at
    // the front, so the latest one comes first.
    g_fontRequests.insert(g_fontRequests.begin(), FontRequest{data, bytes, size, kind});
}

// The last number is the argument count; -1 is used for the functions with optional arguments,
// which check argc themselves. Both spellings of colour lead to one function.
constexpr BuiltinFunctionEntry kDebugViewBuiltins[] = {
    {"dbg_view", F_DbgView, -1},
    {"dbg_view_delete", F_DbgViewDelete, 1},
    {"dbg_section", F_DbgSection, 1},
    {"dbg_section_delete", F_DbgSectionDelete, 1},
    {"dbg_button", F_DbgButton, -1},
    {"dbg_checkbox", F_DbgCheckbox, -1},
    {"dbg_colour", F_DbgColour, -1},
    {"dbg_color", F_DbgColour, -1},
    {"dbg_drop_down", F_DbgDropDown, -1},
    {"dbg_slider", F_DbgSlider, -1},
    {"dbg_slider_int", F_DbgSliderInt, -1},
    {"dbg_sprite", F_DbgSprite, -1},
    {"dbg_text", F_DbgText, 1},
    {"dbg_text_input", F_DbgTextInput, -1},
    {"dbg_watch", F_DbgWatch, -1},
    {"dbg_same_line", F_DbgSameLine, 0},
    {"ref_create", F_RefCreate, -1},
    {"dbg_add_font_glyphs", F_DbgAddFontGlyphs, -1},
};
} // namespace

void DebugView_RegisterBuiltins()
{
    Function_AddTable(kDebugViewBuiltins);
}
