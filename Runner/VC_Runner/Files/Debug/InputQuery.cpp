#include "Files/Debug/InputQuery.h"
#include "Files/Debug/Debug_Link.h"

#include "Files/Base/Console.h"
#include "Files/Debug/Debug_Messages.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Runner/Header.h"
#include "Host/Dialogs.h"
#include "Platform/Mutex.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>

namespace
{
// One queued asynchronous dialog. It rides on its request-list entry as the
// entry's user data and is freed by the entry's clean-up.
struct DialogRequest
{
    int32_t kind = DIALOG_INPUT;
    int32_t id = -1;
    std::string caption, prompt, text; // login: text = user name, prompt = password
    bool shown = false;
    // The answer, filled when the dialog is answered.
    std::string answer;
    int32_t status = 0;
    size_t dataLength = 0;
};

std::deque<DialogRequest*> g_queue; // oldest first
std::vector<std::vector<DSMapArg>> g_completed;

// Cuts text to at most max bytes without splitting a UTF-8 character.
std::string Bounded(const std::string& text, size_t max)
{
    if (text.size() <= max) return text;
    size_t n = max;
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}
constexpr size_t kTextMax = INPUT_QUERY_TEXT_BYTES - 1;

DialogRequest* FindQueued(int32_t id)
{
    for (DialogRequest* r : g_queue)
        if (r->id == id) return r;
    return nullptr;
}

// The request is done: the entry is looked up under the request list's lock
// and marked done with the answer. An id that is no longer listed is ignored.
void Finish(int32_t id, int32_t status, std::string answer, size_t dataLength)
{
    MutexLock lock(HTTP_GetMutex());
    HTTP_REQ_CONTEXT* entry = g_pHttpRequests;
    while (entry && entry->id != id)
        entry = entry->next;
    if (!entry || !entry->userData) return;
    auto* r = static_cast<DialogRequest*>(entry->userData);
    r->status = status;
    r->answer = std::move(answer);
    r->dataLength = dataLength;
    entry->status = HTTP_STATUS_DONE;
}

void Answered(void* user, int button, const std::string& text, const std::string& password)
{
    const int32_t id = int32_t(intptr_t(user));
    DialogRequest* r = FindQueued(id);
    if (!r) return;
    const bool ok = button == HOST_DIALOG_OK;
    switch (r->kind)
    {
    case DIALOG_INPUT:
        if (ok)
        {
            std::string t = Bounded(text, kTextMax);
            const size_t n = t.size();
            Finish(id, 1, std::move(t), n);
        }
        else
            Finish(id, 0, {}, 0);
        break;
    case DIALOG_QUESTION:
        g_pDebugConsole->Output(ok ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
        Finish(id, ok ? 1 : 0, ok ? "1" : "", ok ? 1 : 0);
        break;
    case DIALOG_MESSAGE:
        Finish(id, 1, "OK", 2);
        break;
    default:
    {
        if (!ok)
        {
            Finish(id, 0, {}, 0);
            break;
        }
        // User name, "#", password, within the one text buffer.
        const std::string user = Bounded(text, kTextMax - 1);
        const std::string pass = Bounded(password, kTextMax - 1 - user.size());
        const size_t n = user.size();
        Finish(id, n ? int32_t(n + 1) : 0, user + '\0' + pass, n);
        break;
    }
    }
}

void ShowNext()
{
    if (g_queue.empty()) return;
    DialogRequest* r = g_queue.front();
    if (r->shown) return;
    HostTextDialog d;
    d.caption = r->caption;
    switch (r->kind)
    {
    case DIALOG_INPUT:
        d.kind = HostTextDialogKind::Input;
        d.prompt = r->prompt;
        d.text = Bounded(r->text, kTextMax);
        break;
    case DIALOG_QUESTION:
        d.kind = HostTextDialogKind::Question;
        d.prompt = r->prompt;
        break;
    case DIALOG_MESSAGE:
        d.kind = HostTextDialogKind::Message;
        d.prompt = r->prompt;
        break;
    default:
        d.kind = HostTextDialogKind::Login;
        d.caption = "Login";
        d.text = Bounded(r->text, kTextMax);
        d.password = Bounded(r->prompt, kTextMax);
        break;
    }
    // A dialog that cannot be opened leaves its request running and the queue
    // where it is.
    r->shown = Host_Dialogs().OpenModeless(d, Answered, reinterpret_cast<void*>(intptr_t(r->id)));
}

DSMapArg Num(const char* key, double v)
{
    DSMapArg a;
    a.key = key;
    a.number = v;
    return a;
}
DSMapArg Str(const char* key, std::string text)
{
    DSMapArg a;
    a.key = key;
    a.isString = true;
    a.text = std::move(text);
    return a;
}

int32_t Complete(HTTP_REQ_CONTEXT* entry, void* user, int32_t* asyncMap)
{
    auto* r = static_cast<DialogRequest*>(user);
    std::vector<DSMapArg> m;
    m.push_back(Num("id", entry->id));
    switch (r->kind)
    {
    case DIALOG_INPUT:
    case DIALOG_QUESTION:
    {
        const std::string result = r->answer.substr(0, r->dataLength);
        m.push_back(Str("result", result));
        m.push_back(Num("value", InputQuery_ReadNumber(result.c_str())));
        break;
    }
    case DIALOG_LOGIN:
    {
        const std::string all = r->answer;
        m.push_back(Str("username", all.substr(0, std::min(r->dataLength, all.size()))));
        m.push_back(
            Str("password", all.size() > r->dataLength + 1 ? all.substr(r->dataLength + 1) : std::string()));
        break;
    }
    default:
        break;
    }
    m.push_back(Num("status", r->status));
    *asyncMap = DS_CreateMapFromArgs(m);
    g_completed.push_back(std::move(m));
    if (g_completed.size() > 16) g_completed.erase(g_completed.begin());
    std::erase(g_queue, r);
    ShowNext();
    return 63;
}

void CleanUp(HTTP_REQ_CONTEXT* entry)
{
    auto* r = static_cast<DialogRequest*>(entry->userData);
    std::erase(g_queue, r);
    delete r;
    entry->userData = nullptr;
}

int32_t Queue(int32_t kind, const char* caption, const char* prompt, const char* text)
{
    auto* r = new DialogRequest;
    r->kind = kind;
    r->caption = caption ? caption : "";
    r->prompt = prompt ? prompt : "";
    r->text = text ? text : "";
    auto* entry = new HTTP_REQ_CONTEXT;
    entry->id = r->id = HTTP_NextRequestId();
    entry->completion = Complete;
    entry->cleanup = CleanUp;
    entry->userData = r;
    HTTP_AddRequest(entry);
    const bool wasEmpty = g_queue.empty();
    g_queue.push_back(r);
    if (wasEmpty) ShowNext();
    return r->id;
}
} // namespace

// ---------------------------------------------------------------------------

bool InputQuery_GetString(const char* caption, const char* prompt, const char* defaultText, std::string* out)
{
    HostTextDialog d;
    d.kind = HostTextDialogKind::Input;
    d.caption = caption ? caption : "";
    d.prompt = prompt ? prompt : "";
    d.text = Bounded(defaultText ? defaultText : "", kTextMax);
    // Escape, closing the box and a box that cannot be shown all cancel.
    DebuggerThreadScope debugger;
    if (Host_Dialogs().ShowTextDialog(d) != HOST_DIALOG_OK) return false;
    if (out) *out = Bounded(d.text, kTextMax);
    return true;
}

namespace
{
// Why the game stopped answering, for a connected debugger.
void AnnounceModal()
{
    if (Debug_IsConnected() && g_Header.newGeneration && g_Header.debugOff == 0)
        Debug_QueueMessage(1, "Show modal dialog");
}
} // namespace

void InputQuery_ShowMessage(const char* caption, const char* text)
{
    AnnounceModal();
    DebuggerThreadScope debugger;
    Host_ShowMessageBox(caption, text);
}

bool InputQuery_ShowQuestion(const char* caption, const char* text)
{
    AnnounceModal();
    HostMessageBox box;
    box.caption = caption ? caption : "";
    box.text = text ? text : "";
    enum : int
    {
        kYes = 1066,
        kNo = 1067,
    };
    box.buttons = {{kYes, "Yes", true, false}, {kNo, "No", false, false}};
    DebuggerThreadScope debugger;
    for (;;)
    {
        const int answer = Host_Dialogs().ShowMessageBox(box);
        // Only Yes or No end the question; anything that is not Yes, a box
        // that cannot be shown included, is No.
        if (answer == HOST_DIALOG_DISMISSED) continue;
        const bool yes = answer == kYes;
        g_pDebugConsole->Output(yes ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
        return yes;
    }
}

int32_t InputQuery_GetStringAsync(const char* caption, const char* prompt, const char* defaultText)
{
    return Queue(DIALOG_INPUT, caption, prompt, defaultText);
}

int32_t InputQuery_ShowQuestionAsync(const char* caption, const char* text)
{
    return Queue(DIALOG_QUESTION, caption, text, nullptr);
}

int32_t InputQuery_ShowMessageAsync(const char* caption, const char* text)
{
    return Queue(DIALOG_MESSAGE, caption, text, nullptr);
}

int32_t InputQuery_GetLoginAsync(const char* userName, const char* password)
{
    return Queue(DIALOG_LOGIN, "Login", password, userName);
}

double InputQuery_ReadNumber(const char* text)
{
    if (!text) return 0.0;
    const char* p = text;
    while (*p && std::isspace(uint8_t(*p)))
        ++p;
    const char* start = p;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (std::isdigit(uint8_t(*p)))
        ++p;
    bool any = p > digits;
    if (*p == '.')
    {
        const char* frac = ++p;
        while (std::isdigit(uint8_t(*p)))
            ++p;
        any = any || p > frac;
    }
    if (!any) return 0.0;
    if (*p == 'e' || *p == 'E')
    {
        const char* e = p + 1;
        if (*e == '+' || *e == '-') ++e;
        if (std::isdigit(uint8_t(*e)))
        {
            p = e;
            while (std::isdigit(uint8_t(*p)))
                ++p;
        }
    }
    // The span holds only a plain decimal number, which strtod reads exactly.
    const std::string number(start, p);
    return std::strtod(number.c_str(), nullptr);
}

const std::vector<std::vector<DSMapArg>>& InputQuery_CompletedMaps()
{
    return g_completed;
}

int32_t InputQuery_QueueLength()
{
    return int32_t(g_queue.size());
}

void InputQuery_Reset()
{
    g_queue.clear();
    g_completed.clear();
}
