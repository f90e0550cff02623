// The overlay's log (everything the consoles write) and its command line.
#include "Files/Base/Console.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/DebugOverlay/OverlayInternal.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Object.h"
#include "Files/Runner/Asset.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>

namespace
{
// Consoles write from any thread: the log has its own lock.
std::recursive_mutex g_logMutex;
// Created by the first write or draw. Each use below holds g_logMutex, since the pointer and the
// text can both change from another thread.
ImGuiTextBuffer* g_log = nullptr;

// The caller must hold g_logMutex, and keep it for as long as it uses the reference.
ImGuiTextBuffer& Log()
{
    if (!g_log) g_log = new ImGuiTextBuffer();
    return *g_log;
}

// Drops whole lines from the front until the log is within its limit; a
// log without a line break past the excess keeps everything.
void TrimLog(ImGuiTextBuffer& log)
{
    const int32_t length = log.size();
    if (length <= kLogLimit) return;
    // The fewest characters that have to go. The cut then falls at the first line end at or past
    // that point: with an excess of 10 and breaks at 7 and 14, the first 15 characters are
    // dropped.
    const int32_t excess = length - kLogLimit;
    const char* text = log.c_str();
    int32_t cut = -1;
    for (int32_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        // Two different break characters in a row ("\r\n") are one line end and are stepped over
        // together, so a cut can't leave half a pair at the front. Two equal ones are two line
        // ends.
        if (i + 1 < length && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c) ++i;
        if (i + 1 > excess)
        {
            cut = i + 1;
            break;
        }
    }
    if (cut <= 0) return;
    ImVector<char>& buf = log.Buf;
    // The extra byte is the terminating zero, which ImGuiTextBuffer keeps inside Buf and counts in
    // Buf.Size but not in size(). Both this move and the new size must include it.
    std::memmove(buf.Data, buf.Data + cut, size_t(length - cut) + 1);
    buf.Size = length - cut + 1;
}

// A fixed set instead of the locale's: bytes above 127, as in UTF-8 text, don't split a word.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Walks the line once: with out null only counting.
int32_t Split(char* line, std::vector<char*>* out)
{
    int32_t count = 0;
    char* p = line;
    while (*p)
    {
        while (*p && IsBlank(*p))
            ++p;
        if (!*p) break;
        char* start = p;
        bool quoted = false;
        // A quote switches quoting on or off anywhere in a word, and blanks inside quotes don't
        // end it: f "a b" c gives f, a b and c. An unclosed quote runs to the end of the line.
        while (*p && (quoted || !IsBlank(*p)))
        {
            if (*p == '"') quoted = !quoted;
            ++p;
        }
        ++count;
        if (out)
        {
            // Must be read before the zero is written over the blank. Otherwise p would stay on
            // that zero and the outer loop would stop after the first token.
            const bool more = *p != 0;
            *p = 0;
            const size_t n = size_t(p - start);
            // Only a pair round the whole token is removed; quotes inside it stay. The length test
            // keeps a lone quote from counting as both ends.
            if (n >= 2 && start[0] == '"' && start[n - 1] == '"')
            {
                start[n - 1] = 0;
                ++start;
            }
            out->push_back(start);
            if (more) ++p;
        }
    }
    return count;
}

// Writes the fields directly, without freeing what v held, so v must be a fresh value.
void SetGlobal(RValue* v)
{
    v->pObj = g_pGlobal;
    v->flags = 0;
    v->kind = VALUE_OBJECT;
}

// One command argument from its text.
void ArgumentFromToken(RValue* v, const char* token)
{
    int32_t kind = 0;
    double number = 0.0;
    // The order of the tests decides: an asset's name wins over true, false and numbers, and
    // whatever is left is a string. The quotes are gone by now, so "12" in quotes still arrives as
    // the number 12.
    if (std::strcmp(token, "global") == 0 && g_pGlobal)
        SetGlobal(v);
    else if (const int32_t asset = Asset_FindByName(token, &kind); asset >= 0)
        RValue_SetRef(v, asset, ASSET_REF_BASE + kind);
    else if (std::strcmp(token, "true") == 0 || std::strcmp(token, "false") == 0)
    {
        v->val = token[0] == 't' ? 1.0 : 0.0;
        v->flags = 0;
        v->kind = VALUE_BOOL;
    }
    else if (String_ParseReal(token, &number))
    {
        v->val = number;
        v->flags = 0;
        v->kind = VALUE_REAL;
    }
    else
        RValue_SetString(v, token);
}

std::string ExceptionText(const KXTSLException& e)
{
    std::string text = "ERROR : ";
    // Three sources, the fullest first: the engine's report with its script stack, then a thrown
    // struct's message and stacktrace members, and last the text of what(). Members of another
    // type are passed over, as a script can throw any struct.
    if (const KXTSLException::Report* report = e.GetReport())
    {
        text += report->message + "\n";
        for (const std::string& line : report->stack)
            text += line + "\n";
        return text;
    }
    const RValue& value = e.Value();
    if (value.Kind() == VALUE_OBJECT && value.pObj)
    {
        const RValue* message = value.pObj->FindMember("message");
        if (message && message->Kind() == VALUE_STRING) text += RValue_StringOrEmpty(message);
        text += "\n";
        const RValue* stack = value.pObj->FindMember("stacktrace");
        if (stack && stack->Kind() == VALUE_ARRAY && stack->pArray)
            for (int32_t i = 0; i < RValueArray_Length(stack->pArray); ++i)
            {
                const RValue* line = RValueArray_Item(stack->pArray, i);
                if (line->Kind() == VALUE_STRING) text += std::string(RValue_StringOrEmpty(line)) + "\n";
            }
        return text;
    }
    return text + e.what() + "\n";
}

bool Contains(const char* name, const char* word)
{
    return name && std::strstr(name, word) != nullptr;
}
} // namespace

// ---------------------------------------------------------------------------
// Log.

void DebugView_LogOutput(const char* text)
{
    // Appending and trimming happen under one lock, so a reader never sees the log above its limit
    // merely because a trim is still to come.
    if (!text) return;
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    ImGuiTextBuffer& log = Log();
    log.append(text);
    TrimLog(log);
}

std::string DebugView_GetLog()
{
    // Returns a copy made under the lock, so the caller can use the text while other threads go on
    // writing. Before the first write it is empty, and no buffer is made for it.
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    return g_log ? std::string(g_log->c_str(), size_t(g_log->size())) : std::string();
}

void DebugView_ClearLog()
{
    std::lock_guard<std::recursive_mutex> lock(g_logMutex);
    if (g_log) g_log->clear();
}

// ---------------------------------------------------------------------------
// Commands.

std::vector<char*> Console_Tokenize(char* line)
{
    // The tokens point into line, which Split changes by writing zeros into it. The caller has to
    // pass a writable buffer and keep it alive as long as the tokens. The first Split only counts,
    // to reserve the space.
    std::vector<char*> tokens;
    if (!line) return tokens;
    tokens.reserve(size_t(Split(line, nullptr)));
    Split(line, &tokens);
    return tokens;
}

std::string Console_Execute(int32_t count, char** tokens, bool suppress)
{
    if (count < 1 || !tokens || !tokens[0]) return std::string();
    const char* name = tokens[0];
    int32_t id = -1;
    // Names are looked up as a built-in function, then as a script, and last as a built-in
    // variable, whose value is printed; arguments after a variable are ignored.
    if (!Function_Find(name, &id)) id = Script_FindByName(name);
    if (id < 0)
    {
        const int32_t variable = Variable_FindBuiltin(name);
        if (variable < 0)
        {
            g_pDebugConsole->Output("ERROR : unknown command \"%s\"\n", name);
            return "ERROR : unknown command";
        }
        RValue value;
        std::string text;
        try
        {
            // Reading a variable can run engine code that throws, and the exception has to end
            // here so that it doesn't pass through the middle of the overlay's frame.
            Variable_GetBuiltin(reinterpret_cast<CInstance*>(g_pGlobal), variable, 0, &value);
            text = ValueText().Append(&value).Text();
        }
        catch (const KXTSLException& e)
        {
            text = ExceptionText(e);
        }
        if (!suppress) g_pDebugConsole->Output("%s\n", text.c_str());
        return text;
    }

    // script_execute expects the function's id followed by its arguments. The id takes the place
    // of the command's name, so the count stays that of the tokens: "f 1 2" becomes {id, 1, 2}
    // with a count of 3.
    std::vector<RValue> args(static_cast<size_t>(count));
    args[0] = RValue(double(id));
    for (int32_t i = 1; i < count; ++i)
        ArgumentFromToken(&args[size_t(i)], tokens[i]);
    std::string text;
    try
    {
        int32_t execute = -1;
        RValue result;
        if (Function_Find("script_execute", &execute))
        {
            // The command runs with the global object as both self and other.
            auto* global = reinterpret_cast<CInstance*>(g_pGlobal);
            Function_CallByIndex(execute, result, global, global, count, args.data());
        }
        ValueText out(256);
        out.Append(&result);
        text = out.Text();
    }
    catch (const KXTSLException& e)
    {
        text = ExceptionText(e);
    }
    catch (...)
    {
        text = "ERROR : unhandled exception";
    }
    if (!suppress) g_pDebugConsole->Output("%s\n", text.c_str());
    return text;
}

std::vector<const char*> Console_BuildCandidates(const char* word)
{
    std::vector<const char*> names;
    if (!word) return names;
    // Holds views of the names, not copies. Only the data file's strings are tested against it, so
    // a name shared by the first three sources can be listed twice.
    std::unordered_set<std::string_view> seen;
    auto add = [&](const char* name)
    {
        if (!Contains(name, word)) return;
        names.push_back(name);
        seen.insert(name);
    };
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
    {
        const char* name = g_BuiltinFunctions[i].name;
        // Names with '@' as first or second character are left out of the completion list.
        if (!name || name[0] == '@' || (name[0] && name[1] == '@')) continue;
        add(name);
    }
    for (int32_t i = 0; i < g_BuiltinVariableCount; ++i)
        add(g_BuiltinVariables[i].name);
    for (int32_t i = 0; i < g_ObjectCount; ++i)
        add(Object_GetName(uint32_t(i)));
    // The data file's strings, read through the bounds-checked reader.
    if (g_WAD.base && g_WAD.stringTable && g_WAD.stringCount)
    {
        DataReader file(g_WAD.base, g_WAD.size);
        // The table holds 32-bit offsets from the start of the file, and the text begins 4 bytes
        // past each. The first failed read ends the scan and keeps what was found so far.
        const size_t tableAt = size_t(g_WAD.stringTable - g_WAD.base);
        for (uint32_t i = 0; i < g_WAD.stringCount; ++i)
        {
            const uint32_t at = file.U32(tableAt + size_t(i) * 4);
            if (!file.ok()) break;
            const char* text = file.String(at + 4);
            if (!file.ok() || !text) break;
            // A string with a blank, a line break or '@' is no use as a name on the command line.
            if (std::strpbrk(text, " \r\n@") || !Contains(text, word) || seen.count(text)) continue;
            names.push_back(text);
            seen.insert(text);
        }
    }
    const size_t wordLength = std::strlen(word);
    std::stable_sort(names.begin(), names.end(),
                     [&](const char* a, const char* b)
                     {
                         // Names that begin with the word come first, then shorter ones, then
                         // alphabetical order. For "draw", "draw_text" comes before "my_draw"
                         // although it is longer.
                         const bool pa = std::strncmp(a, word, wordLength) == 0;
                         const bool pb = std::strncmp(b, word, wordLength) == 0;
                         if (pa != pb) return pa;
                         const size_t la = std::strlen(a), lb = std::strlen(b);
                         if (la != lb) return la < lb;
                         return std::strcmp(a, b) < 0;
                     });
    return names;
}

// ---------------------------------------------------------------------------
// The log window.

namespace
{
// The word before the cursor: the text after the input's last blank.
int32_t WordStart(const char* buf, int32_t cursor)
{
    // In "show_debug_message dra" with the cursor at 22 the word starts at 19, so just "dra" is
    // completed. Text after the cursor is not looked at.
    int32_t start = cursor;
    while (start > 0 && !IsBlank(buf[start - 1]))
        --start;
    return start;
}

void ReplaceRange(ImGuiInputTextCallbackData* data, int32_t start, int32_t count, const char* text)
{
    data->DeleteChars(start, count);
    data->InsertChars(start, text);
}

int InputCallback(ImGuiInputTextCallbackData* data)
{
    // Draw passes its window as the user data. While the input is active ImGui edits a buffer of
    // its own, so changes to the text have to go through these callbacks.
    auto* window = static_cast<OVLogWindow*>(data->UserData);
    switch (data->EventFlag)
    {
    case ImGuiInputTextFlags_CallbackCompletion: window->Complete(data); break;
    case ImGuiInputTextFlags_CallbackHistory:
        window->HistoryMove(data, data->EventKey == ImGuiKey_UpArrow);
        break;
    case ImGuiInputTextFlags_CallbackAlways: window->ApplyChosen(data); break;
    default: break;
    }
    return 0;
}
} // namespace

OVLogWindow::~OVLogWindow()
{
    // The window owns its history entries, which are linked through next from the oldest on.
    while (historyFirst)
    {
        LogText* next = historyFirst->next;
        delete historyFirst;
        historyFirst = next;
    }
}

void OVLogWindow::Complete(ImGuiInputTextCallbackData* data)
{
    const int32_t start = WordStart(data->Buf, data->CursorPos);
    const int32_t length = data->CursorPos - start;
    if (length < 2 || length == lastCompletionLength) return;
    lastCompletionLength = length;
    const std::string word(data->Buf + start, size_t(length));
    candidates = Console_BuildCandidates(word.c_str());
    if (candidates.empty()) return;
    popupOpen = true;
    highlighted = 0;
    focusRequest = true;
}

void OVLogWindow::HistoryMove(ImGuiInputTextCallbackData* data, bool up)
{
    // The arrow keys serve the popup while it is open and the history otherwise. Adding n - 1
    // steps back without going negative: with 5 candidates, up from 0 gives 4, and down from 4
    // gives 0.
    if (popupOpen)
    {
        const int32_t n = int32_t(candidates.size());
        if (n == 0) return;
        highlighted = ((highlighted < 0 ? 0 : highlighted) + (up ? n - 1 : 1)) % n;
        highlightScroll = true;
        return;
    }
    if (!historyLast) return;
    // The first key press after a command shows the newest entry, whichever arrow it was. After
    // that both directions wrap round at the ends.
    if (!historyCursor)
        historyCursor = historyLast;
    else if (up)
        historyCursor = historyCursor->previous ? historyCursor->previous : historyLast;
    else
        historyCursor = historyCursor->next ? historyCursor->next : historyFirst;
    ReplaceRange(data, 0, data->BufTextLen, historyCursor->text.c_str());
}

void OVLogWindow::ApplyChosen(ImGuiInputTextCallbackData* data)
{
    // Called while the input is active, so a choice made in Draw takes effect on a later pass. The
    // popup closes only here, once the word has been replaced, and both indexes go back to -1 so
    // it isn't applied twice.
    if (!popupOpen || chosen < 0 || chosen >= int32_t(candidates.size())) return;
    const int32_t start = WordStart(data->Buf, data->CursorPos);
    ReplaceRange(data, start, data->CursorPos - start, candidates[size_t(chosen)]);
    popupOpen = false;
    chosen = highlighted = -1;
}

void OVLogWindow::Submit()
{
    scrollToBottom = true;
    auto* entry = new LogText();
    entry->text = input;
    // A copy for the tokenizer to cut up; the history entry keeps the line as typed. It must
    // outlive Console_Execute, whose tokens point into it.
    std::string line = input;
    std::vector<char*> tokens = Console_Tokenize(line.data());
    if (!tokens.empty())
    {
        entry->previous = historyLast;
        if (historyLast)
            historyLast->next = entry;
        else
            historyFirst = entry;
        historyLast = entry;
        g_pDebugConsole->Output(">%s\n", entry->text.c_str());
        Console_Execute(int32_t(tokens.size()), tokens.data(), false);
    }
    else
        delete entry;
    input[0] = 0;
    focusRequest = true;
    historyCursor = nullptr;
    popupOpen = false;
    highlighted = -1;
}

void OVLogWindow::Draw()
{
    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
    // False when the window is collapsed. ImGui still wants End called, and the collapsed state
    // has to be stored before it.
    if (!ImGui::Begin("console", &open))
    {
        StoreCollapsed();
        ImGui::End();
        return;
    }
    const float footer = ImGui::GetStyle().ItemSpacing.y + ImGui::GetFrameHeightWithSpacing();
    ImGui::BeginChild("scrolling", ImVec2(0.0f, -footer), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 1.0f));
    {
        // Held only while the text is handed to ImGui, so other threads can go on writing during
        // the rest of the window.
        std::lock_guard<std::recursive_mutex> lock(g_logMutex);
        ImGuiTextBuffer& log = Log();
        ImGui::TextUnformatted(log.begin(), log.end());
    }
    if (scrollToBottom) ImGui::SetScrollHereY(1.0f);
    scrollToBottom = false;
    ImGui::PopStyleVar();
    ImGui::EndChild();

    if (ImGui::IsWindowAppearing() || focusRequest)
    {
        ImGui::SetKeyboardFocusHere();
        focusRequest = false;
    }
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
    if (popupOpen) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
    ImGui::PushItemWidth(ImGui::GetWindowWidth() - ImGui::GetStyle().ItemSpacing.x * 12.0f);
    const bool entered = ImGui::InputText("##Console", input, sizeof input, flags, InputCallback, this);
    ImGui::PopItemWidth();
    // Taken right after the input, as the item rectangle belongs to the latest widget and the
    // buttons below would replace it.
    const ImVec2 popupAt(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
    const bool inputActive = ImGui::IsItemActive();
    // With the popup open, Enter picks the highlighted candidate instead of running the line; a
    // second Enter then submits it.
    if (entered)
    {
        if (!popupOpen)
        {
            // A command may open a dialog, which draws with a UI context of
            // its own: this window goes on drawing in the overlay's.
            ImGuiContext* overlay = ImGui::GetCurrentContext();
            Submit();
            ImGui::SetCurrentContext(overlay);
        }
        else
            chosen = highlighted;
    }
    // Enter takes the focus off the input. It has to come back, or ApplyChosen would not be called
    // and the choice would stay pending. The -1 means the previous widget, so this must stay ahead
    // of the buttons.
    if (chosen >= 0 || entered) ImGui::SetKeyboardFocusHere(-1);
    // Sends typing back to the input when the window has the focus but no widget is active. A
    // mouse click is left alone so that it can reach the buttons or the popup.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::IsAnyItemActive() &&
        !ImGui::IsMouseClicked(0))
    {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)))
        {
            popupOpen = false;
            chosen = highlighted = -1;
            input[0] = 0;
        }
        ImGui::SetKeyboardFocusHere(-1);
    }
    ImGui::SameLine();
    if (ImGui::Button("Clear")) DebugView_ClearLog();
    ImGui::SameLine();
    if (ImGui::Button("Copy"))
    {
        const std::string text = DebugView_GetLog();
        ImGui::SetClipboardText(text.c_str());
    }

    if (popupOpen)
    {
        ImGui::SetNextWindowPos(popupAt);
        ImGui::SetNextWindowSize(ImVec2(300.0f, 200.0f));
        const ImGuiWindowFlags popupFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                            ImGuiWindowFlags_Tooltip;
        ImGui::Begin("input_popup", nullptr, popupFlags);
        for (int32_t i = 0; i < int32_t(candidates.size()); ++i)
        {
            const bool isHighlighted = i == highlighted;
            if (isHighlighted)
                ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_PlotHistogramHovered));
            // Candidates can share a name, and ImGui tells widgets apart by label, so the index is
            // added to the ID.
            ImGui::PushID(i);
            if (ImGui::Selectable(candidates[size_t(i)], isHighlighted)) chosen = i;
            ImGui::PopID();
            if (isHighlighted)
            {
                ImGui::PopStyleColor();
                if (highlightScroll)
                {
                    ImGui::SetScrollHereY(0.5f);
                    highlightScroll = false;
                }
            }
        }
        const bool popupFocused = ImGui::IsWindowFocused();
        ImGui::End();
        // Closes the list once neither the input nor the popup has the focus. A fresh choice keeps
        // it open, because ApplyChosen ignores choices while the popup is closed.
        if (!inputActive && !popupFocused && chosen < 0) popupOpen = false;
    }
    StoreCollapsed();
    ImGui::End();
}
