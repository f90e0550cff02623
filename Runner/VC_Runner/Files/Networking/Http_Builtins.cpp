/*
 * Gives scripts their HTTP functions: each request built-in checks its arguments, starts a request
 * through the HTTP layer and returns its id, or -1 when none was started. The answer itself does
 * not come back as the return value; the completion handed over with the request deals with it as
 * a string, a file or a buffer. The request built-ins set g_httpUsed before they look at their
 * arguments, so a refused call sets it too.
 */
#include "Files/Networking/Http.h"

#include "Files/Base/Console.h"
#include "Files/Base/RValue.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/Builtin.h"
#include "Files/IO/SaveArea.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
// A URL the requests accept: "http://" or "https://", exact case.
const char* UrlArg(int argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_STRING) return nullptr;
    const char* url = RValue_StringOrEmpty(&args[0]);
    if (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0) return nullptr;
    return url;
}

BUILTIN(F_HttpGet)
{
    g_httpUsed = true;
    int32_t id = -1;
    const char* url = UrlArg(argc, args);
    // The id is put back to -1 on failure, whatever the call may have left in it.
    if (!url || !HTTP_Get(url, HTTP_StringCompletion, nullptr, nullptr, &id)) id = -1;
    SetReal(result, id);
}

BUILTIN(F_HttpGetFile)
{
    g_httpUsed = true;
    SetReal(result, -1);
    const char* url = UrlArg(argc, args);
    if (!url || argc < 2 || args[1].Kind() != VALUE_STRING) return;
    std::string path;
    // Zero means success here. An empty path or one longer than 1024 bytes is refused as well,
    // before any directory is created or request made.
    if (LoadSave_MakeSavePath(RValue_StringOrEmpty(&args[1]), path) != 0 || path.empty() || path.size() > 1024)
    {
        g_pDebugConsole->Output("http_get_file: cannot save to \"%s\"\n", RValue_StringOrEmpty(&args[1]));
        return;
    }
    File_CreateParentDirectory(path.c_str());
    // The body is written as it arrives, never held whole.
    auto* entry =
        new HttpRequest(HttpKind::Get, url, HTTP_FileCompletion, HTTP_FreeUserText, String_Duplicate(path.c_str()));
    // The path travels twice: as filePath in the entry, and as a duplicated C string that is the
    // completion's user data, paired with HTTP_FreeUserText.
    entry->filePath = path;
    int32_t id = -1;
    if (HTTP_Launch(entry, &id)) SetReal(result, id);
}

BUILTIN(F_HttpPostString)
{
    g_httpUsed = true;
    SetReal(result, -1);
    const char* url = UrlArg(argc, args);
    if (!url) return;
    const char* body = argc >= 2 ? RValue_StringOrEmpty(&args[1]) : "";
    int32_t id = -1;
    if (HTTP_Post(url, body, HTTP_StringCompletion, nullptr, nullptr, &id)) SetReal(result, id);
}

BUILTIN(F_HttpRequest)
{
    g_httpUsed = true;
    SetReal(result, -1);
    if (argc < 4) return;

    // The body: a string, a buffer to send, or an empty buffer for the answer.
    const uint8_t* body = nullptr;
    int64_t bodyLength = -1;
    HttpBufferTarget* target = nullptr;
    if (args[3].Kind() == VALUE_STRING)
    {
        body = reinterpret_cast<const uint8_t*>(RValue_StringOrEmpty(&args[3]));
        // Known now, so a "Content-Length" entry can only shorten it.
        bodyLength = int64_t(std::strlen(reinterpret_cast<const char*>(body)));
    }
    else
    {
        const int32_t index = int32_t(RValue_ToReal(&args[3]));
        if (IBuffer* buffer = Buffer_Get(index))
        {
            // The used size decides the buffer's role: 20 used bytes are sent as the body, while 0
            // makes the buffer the place for the answer. The target holds the index and the buffer
            // generation, not a pointer.
            bodyLength = buffer->UsedSize();
            if (bodyLength > 0)
                body = buffer->Data();
            else
                target = new HttpBufferTarget{index, Buffer_Generation()};
        }
    }

    std::vector<std::string> headers;
    bool hasCookie = false;
    std::string refused;
    // A string in place of the header map counts as no map and is passed as -1.
    const int32_t map = args[2].Kind() == VALUE_STRING ? -1 : int32_t(RValue_ToReal(&args[2]));
    const int64_t givenLength = bodyLength;
    if (!HTTP_BuildRequestHeaders(map, &bodyLength, &hasCookie, &headers, &refused))
    {
        g_pDebugConsole->Output("http_request: header \"%s\" holds a line break; request refused\n",
                                refused.c_str());
        delete target;
        return;
    }
    // With a 5-byte body, a header length of 100 is cut back to 5, while 3 stays 3. Without this
    // the request could read past the end of the body. A givenLength of -1 means there was no body
    // or buffer to measure.
    if (givenLength >= 0 && bodyLength > givenLength) bodyLength = givenLength;

    const char* url = UrlArg(argc, args);
    if (!url)
    {
        // Until the request is handed over, this function owns the target, so each refusal before
        // that point has to delete it.
        delete target;
        return;
    }
    const char* method = args[1].Kind() == VALUE_STRING ? RValue_StringOrEmpty(&args[1]) : "GET";
    if (!*method) method = "GET";
    if (!HTTP_MethodIsToken(method))
    {
        g_pDebugConsole->Output("http_request: method \"%s\" is not a token; request refused\n", method);
        delete target;
        return;
    }
    int32_t id = -1;
    bool started;
    if (target)
    {
        // The extra reference is taken before the request starts, so it is already in place when
        // HTTP_BufferCompletion or HTTP_BufferCleanup runs.
        if (IBuffer* buffer = Buffer_Get(target->index)) ++buffer->m_RefCount;
        started = HTTP_Request(url, method, headers, nullptr, 0, hasCookie, HTTP_BufferCompletion,
                               HTTP_BufferCleanup, target, &id);
    }
    else
        started = HTTP_Request(url, method, headers, body, body ? bodyLength : 0, hasCookie,
                               HTTP_StringCompletion, nullptr, nullptr, &id);
    if (started) SetReal(result, id);
}

BUILTIN(F_HttpGetRequestCrossOrigin)
{
    // Cross-origin mode is not stored: reading it gives an empty string and setting it does
    // nothing.
    RValue_AssignString(&result, "");
    result.flags = 0;
}

BUILTIN(F_HttpSetRequestCrossOrigin) {}

constexpr BuiltinFunctionEntry kHttpBuiltins[] = {
    {"http_get", F_HttpGet, 1},
    {"http_get_file", F_HttpGetFile, 2},
    {"http_post_string", F_HttpPostString, 2},
    {"http_request", F_HttpRequest, 4},
    {"http_get_request_crossorigin", F_HttpGetRequestCrossOrigin, 0},
    {"http_set_request_crossorigin", F_HttpSetRequestCrossOrigin, 1},
};
} // namespace

void HTTP_RegisterFunctions()
{
    Function_AddTable(kHttpBuiltins);
}
