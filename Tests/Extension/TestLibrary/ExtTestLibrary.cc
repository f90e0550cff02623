// A native library the extension tests load: every prototype the engine
// calls, a built-in-style handler, callback registration, an extension entry
// point and initialisation functions. Each function leaves a trace the tests
// read back.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Length of a text, or 0.5 for a null one, so a test sees which it received.
double TextWeight(const char* text)
{
    return text ? double(std::strlen(text)) : 0.5;
}

const char* TextOf(double value)
{
    static char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}
} // namespace

#include "Prototypes.inc"

// The handler signature: values arrive unconverted.
struct RValue
{
    double val;
    unsigned flags;
    unsigned kind;
};
class CInstance;

void handler_echo(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    result.val = argc * 1000.0 + (argc > 0 ? double(args[0].kind) : 0.0);
    result.flags = 0;
    result.kind = 0;
}

extern "C"
{
void* g_registered[4];
int g_registerCalls;
double RegisterCallbacks(void* a, void* b, void* c, void* d)
{
    g_registered[0] = a;
    g_registered[1] = b;
    g_registered[2] = c;
    g_registered[3] = d;
    ++g_registerCalls;
    return 0;
}

const char* null_text()
{
    return nullptr;
}

// The pointer a text parameter received, as a number.
double pointer_of(const char* p)
{
    return double(reinterpret_cast<std::size_t>(p));
}

int g_initCalls, g_finalCalls;
double ext_init()
{
    return ++g_initCalls;
}
double ext_final()
{
    return ++g_finalCalls;
}

char g_preGraphicsArg[256];
int g_preGraphicsCalls;
void PreGraphicsInitialisation(const char* arg)
{
    std::snprintf(g_preGraphicsArg, sizeof g_preGraphicsArg, "%s", arg);
    ++g_preGraphicsCalls;
}

// The runner interface as KXExtensionInitialise received it.
const void* g_table[100];
std::size_t g_tableSize;
int g_entryCalls;
}

struct KXRunnerInterface;
void KXExtensionInitialise(const KXRunnerInterface* table, std::size_t size)
{
    std::memcpy(g_table, table, sizeof g_table);
    g_tableSize = size;
    ++g_entryCalls;
}

// Calls back through the kept table: slot 18 reads a value as a number.
extern "C" double kx_as_real(double value)
{
    RValue v{value, 0, 0};
    return reinterpret_cast<double (*)(const RValue*)>(const_cast<void*>(g_table[18]))(&v);
}

// HTTP through slots 33 to 35 with this library's own completion and
// clean-up, which count their calls and keep the user data they received.
extern "C"
{
    struct HttpEntry;
    int g_httpCompletions, g_httpCleanups;
    void* g_httpUser;
    int kx_http_done(HttpEntry*, void* user, int* map)
    {
        ++g_httpCompletions;
        g_httpUser = user;
        *map = -1;
        return 0;
    }
    void kx_http_cleanup(HttpEntry*)
    {
        ++g_httpCleanups;
    }

    using Done = int (*)(HttpEntry*, void*, int*);
    using Cleanup = void (*)(HttpEntry*);
}

template <typename F> F Slot(int i)
{
    return reinterpret_cast<F>(const_cast<void*>(g_table[i]));
}

extern "C"
{

    // kind 0 a GET, 1 a form POST of "a=1", 2 a PUT with two headers and the
    // first 3 bytes of "abcdef".
    double kx_http(const char* url, double kind)
    {
        void* user = reinterpret_cast<void*>(std::size_t(0x5EED));
        bool started = false;
        if (kind == 0)
            started = Slot<bool (*)(const char*, int, Done, Cleanup, void*)>(33)(url, 7, kx_http_done,
                                                                                 kx_http_cleanup, user);
        else if (kind == 1)
            started = Slot<bool (*)(const char*, const char*, Done, Cleanup, void*)>(34)(
                url, "a=1", kx_http_done, kx_http_cleanup, user);
        else
            started =
                Slot<bool (*)(const char*, const char*, const char*, const void*, Done, Cleanup, void*, int)>(
                    35)(url, "PUT", "X-One: 1\r\nX-Two: two\r\n", "abcdef", kx_http_done, kx_http_cleanup,
                        user, 3);
        return started ? 1 : 0;
    }

    // A sprite filled from a URL: reserved through slot 38, downloaded through
    // slot 33 with the engine's own completion and clean-up (slots 36 and 37).
    double kx_sprite_from_url(const char* url)
    {
        int index = -1;
        void* context = Slot<void* (*)(int*, int, int, int, int)>(38)(&index, 1, 2, 1, 0);
        Slot<bool (*)(const char*, int, void*, void*, void*)>(33)(url, 0, const_cast<void*>(g_table[36]),
                                                                  const_cast<void*>(g_table[37]), context);
        return index;
    }
}
