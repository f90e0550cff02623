#pragma once
#include "Files/DebugOverlay/DebugOverlay.h"

#include "Files/Base/RValue.h"

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

// What the overlay's parts share: the windows' classes, the debug views'
// tree and references, the console and the log.

// ---------------------------------------------------------------------------
// FPS and audio windows.

// A ring of (x, y) points: appended while below the maximum, then the
// oldest point (at offset) is overwritten.
struct ScrollingBuffer
{
    int32_t maxSize = 2000;
    int32_t offset = 0;
    std::vector<ImVec2> points;
    ScrollingBuffer() { points.reserve(size_t(maxSize)); }
    void Add(float x, float y)
    {
        if (int32_t(points.size()) < maxSize)
            points.push_back(ImVec2(x, y));
        else
        {
            points[size_t(offset)] = ImVec2(x, y);
            offset = (offset + 1) % maxSize;
        }
    }
};

class OVFPSWindow : public OVDebugWindowBase
{
  public:
    OVFPSWindow() : OVDebugWindowBase("FPS", kOverlayFPSBit) {}
    void Draw() override;

    std::vector<ScrollingBuffer> buffers;
    double yMax = 0.0;
    float time = 0.0f;
    float history = 10.0f;
    bool stacked = false;
    int32_t bufferCount = 0;
    int32_t colourMap = -1;
};

class OVAudioWindow : public OVDebugWindowBase
{
  public:
    OVAudioWindow() : OVDebugWindowBase("Audio", kOverlayAudioBit) {}
    void Draw() override;
    // The plotted sample range starts inverted, so the first samples set it.
    static void ResetSampleRange();
    static float s_minSample, s_maxSample;
};

// ---------------------------------------------------------------------------
// Debug views.

class CWeakRef;
class KXObjectBase;

struct DebugRef
{
    DebugRef* parent = nullptr;
    DebugRef* indexRef = nullptr;
    CWeakRef* owner = nullptr;
    int32_t variable = -1;
    int32_t arrayIndex = static_cast<int32_t>(0x80000000u);
    std::string name;
};

bool DebugRef_Get(DebugRef* ref, RValue* out);
bool DebugRef_Set(DebugRef* ref, const RValue* value);
DebugRef* DebugRef_FromHandle(int32_t handle);
int32_t DebugRef_Count();
// A new record in the first free entry; returns its handle.
int32_t DebugRef_Register(DebugRef* ref);
// Frees every reference (shutdown: script handles to them are gone by then).
void DebugRef_FreeAll();

class DBGControl
{
  public:
    DBGControl(bool singleColumn);
    virtual ~DBGControl() = default;
    virtual void Draw() = 0;
    virtual void SaveToJSON(struct json_object*) {}
    virtual void LoadFromJSON(const char*, struct json_object*) {}

    DBGControl* next = nullptr;
    DBGControl* previous = nullptr;
    int32_t singleColumn;
    int32_t id;
    int32_t layout = 1;
};

// A control bound to one reference, with its label.
class DBGRefControl : public DBGControl
{
  public:
    DBGRefControl(bool single, const char* label, DebugRef* ref) : DBGControl(single), label(label), ref(ref) {}
    void SaveToJSON(struct json_object* object) override;
    void LoadFromJSON(const char* key, struct json_object* json) override;
    void Label();

    std::string label;
    DebugRef* ref;
};

// A combo box over named items: values kept as script values or as integers.
class DBGDropDown : public DBGRefControl
{
  public:
    using DBGRefControl::DBGRefControl;
    ~DBGDropDown() override;
    void Draw() override;
    // Keeps a copy of an item value; arrays and structs stay alive while held.
    void AddValue(const RValue& value);
    // The first item equal to the value, or -1.
    int32_t Selected(const RValue& v) const;
    // Writes item i's value through the reference.
    void Choose(int32_t i);
    // "P,Q:5,R": names with optional values; a missing value is the previous + 1.
    void ParseItems(const char* items);

    std::string itemText; // the items as given, for the text form
    std::vector<std::string> names;
    std::vector<RValue> values;
    std::vector<int64_t> integers;
};

class DBGSection
{
  public:
    explicit DBGSection(const char* name) : name(name) {}
    ~DBGSection();
    void Draw();
    void Append(DBGControl* control);
    void CopyToClipboard();
    void PasteFromClipboard();
    // The JSON text of the section's values (what Copy puts on the clipboard).
    std::string SaveText();
    // Writes the values of a JSON text through the controls; false when it is not JSON.
    bool LoadText(const char* text);

    DBGSection* next = nullptr;
    DBGSection* previous = nullptr;
    std::string name;
    DBGControl* first = nullptr;
    DBGControl* last = nullptr;
};

class DBGView
{
  public:
    DBGView(const char* name, bool visible, int32_t x, int32_t y, int32_t w, int32_t h)
        : name(name), visible(visible), x(x), y(y), width(w), height(h)
    {
    }
    ~DBGView();
    void Draw();
    void Append(DBGSection* section);

    DBGView* next = nullptr;
    DBGView* previous = nullptr;
    std::string name;
    bool visible;
    bool collapsed = false;
    int32_t x, y, width, height;
    bool placed = false; // the position and size are applied once per run
    DBGSection* first = nullptr;
    DBGSection* last = nullptr;
};

class OVDebugViewControl : public OVDebugWindowBase
{
  public:
    OVDebugViewControl() : OVDebugWindowBase("DebugView", kOverlayDebugViewBit) {}
    ~OVDebugViewControl() override;
    // The views are windows of their own, each set up by its own draw.
    void BeforeBegin() override {}
    void Draw() override;
    void Append(DBGView* view);
    bool Remove(DBGView* view);
    bool RemoveSection(DBGSection* section);

    DBGView* first = nullptr;
    DBGView* last = nullptr;
};
// The views' root (made by DebugView_Init, or on first use by a built-in).
OVDebugViewControl* DebugView_GetViewRoot();
void DebugView_AddControl(DBGControl* control);
// Merges the queued dbg_add_font_glyphs requests into the atlas; true when
// the atlas changed (its texture must be made again).
bool DebugView_ProcessFontRequests();
void DebugView_FreeViews();

// ---------------------------------------------------------------------------
// Console and log.

constexpr int32_t kLogLimit = 10240;

struct LogText
{
    LogText* next = nullptr;
    LogText* previous = nullptr;
    std::string text;
};

class OVLogWindow : public OVDebugWindowBase
{
  public:
    OVLogWindow() : OVDebugWindowBase("Log", kOverlayLogBit) {}
    ~OVLogWindow() override;
    void Draw() override;
    // Enter on the input line while the popup is closed.
    void Submit();
    // Tab: completion; Up and Down: history or highlight.
    void Complete(ImGuiInputTextCallbackData* data);
    void HistoryMove(ImGuiInputTextCallbackData* data, bool up);
    // Every frame: a chosen candidate replaces the word before the cursor.
    void ApplyChosen(ImGuiInputTextCallbackData* data);

    bool scrollToBottom = true;
    bool focusRequest = true;
    char input[1024] = {};
    bool highlightScroll = false;
    bool popupOpen = false;
    int32_t chosen = -1;
    int32_t highlighted = -1;
    int32_t lastCompletionLength = -1;
    std::vector<const char*> candidates;
    LogText* historyFirst = nullptr;
    LogText* historyLast = nullptr;
    LogText* historyCursor = nullptr;
};

// The console output hook: appends to the log, trimming on line breaks.
void DebugView_LogOutput(const char* text);
// The log's text (a copy) and its emptying.
std::string DebugView_GetLog();
void DebugView_ClearLog();
// Splits a line in place into tokens (quotes group and are dropped).
std::vector<char*> Console_Tokenize(char* line);
// Runs one command; the result text (also written to the debug console unless suppressed).
std::string Console_Execute(int32_t count, char** tokens, bool suppress);
// The completion candidates for a word, in their order.
std::vector<const char*> Console_BuildCandidates(const char* word);
