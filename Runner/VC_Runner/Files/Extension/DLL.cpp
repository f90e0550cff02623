/*
 * Loads native libraries from the game's folder and calls their exports with script values.
 * DLL_Define resolves the name to a path, opens the library, finds the symbol and records its
 * signature in a table; the index it returns is what DLL_Call takes. A plain export gets doubles
 * and text pointers through a function pointer type matching the recorded signature, while a
 * handler export gets the script values themselves. DLL_Free clears the module in the matching
 * records but keeps the records, so indices stay stable and a later DLL_Define can fill them
 * again. The initialisation functions at the end load and call directly, without using the table.
 */
#include "Files/Extension/DLL.h"

#include "Files/Base/Console.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Function.h"
#include "Files/Extension/Extension.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/CommandLine.h"
#include "Files/Support/Support_Data_Structures.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Grown in blocks, so slots from g_defined upward may be empty. Each record has its own
// allocation, so its address survives the vector's growth.
std::vector<std::unique_ptr<DLL_RFunction>> g_functions; // slot i = index i
int32_t g_defined = 0;                                   // slots below this are defined

// The last path whose load failed, and what was wrong with the file.
std::string g_inspectedPath;
// Kept so that repeated failures on one path inspect the file just once.
std::string g_inspectedText;

using Text = const char*;

// Copies with the terminator; the caller owns the new[] array.
char* Copy(const char* text)
{
    const size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

// Calls through a pointer of exactly the prototype the argument types name:
// each argument is a double or a text pointer, chosen one position at a time.
template <typename R, typename... A>
R CallMixed(void* f, int32_t n, const int32_t* types, const double* numbers, Text const* pointers, A... a)
{
    // The number of arguments already chosen; each recursion adds one. Types {1, 0} end in a call
    // through R (*)(const char*, double).
    constexpr int32_t i = int32_t(sizeof...(A));
    // The compile-time bound ends the template recursion at four arguments. Since each position
    // has two possible types, every further one would double the prototypes generated.
    if constexpr (i < 4)
    {
        if (i < n)
        {
            if (types[i] == 1) return CallMixed<R>(f, n, types, numbers, pointers, a..., pointers[i]);
            return CallMixed<R>(f, n, types, numbers, pointers, a..., numbers[i]);
        }
    }
    return reinterpret_cast<R (*)(A...)>(f)(a...);
}

// Ignores its index, so expanding it over N positions spells a prototype of N doubles.
template <size_t>
using Number = double;

template <typename R, size_t... I>
R CallNumbersN(void* f, const double* numbers, std::index_sequence<I...>)
{
    return reinterpret_cast<R (*)(Number<I>...)>(f)(numbers[I]...);
}

// The 5- to 16-number prototypes.
template <typename R, size_t... N>
constexpr auto NumberTable(std::index_sequence<N...>)
{
    using Fn = R (*)(void*, const double*);
    // Slot N calls with N + 5 numbers, so slot 0 takes 5 and slot 11 takes 16.
    return std::array<Fn, sizeof...(N)>{
        [](void* f, const double* numbers) { return CallNumbersN<R>(f, numbers, std::make_index_sequence<N + 5>{}); }...};
}

void StoreResult(RValue* result, const DLL_RFunction& r, double number, Text text)
{
    if (r.resultType == 1)
        RValue_AssignString(result, text ? text : ""); // a null text reads as empty text
    else
        *result = RValue(number);
}

// Picks the prototype by count: up to four arguments may mix numbers and text, while five to
// sixteen are all numbers, which DLL_Define has already enforced.
void CallPlain(const DLL_RFunction& r, int32_t argc, const double* numbers, Text const* pointers, RValue* result)
{
    // -ext: native calls are switched off; the answer stays the number 0.
    if (!g_RunnerOptions.extensionCalls) return;
    double number = 0;
    Text text = nullptr;
    if (argc <= 4)
    {
        if (r.resultType == 1)
            text = CallMixed<Text>(r.address, argc, r.argumentTypes, numbers, pointers);
        else
            number = CallMixed<double>(r.address, argc, r.argumentTypes, numbers, pointers);
    }
    else if (argc <= 16)
    {
        // Twelve entries cover 5 to 16 arguments, indexed by argc - 5: a call with 7 uses slot 2.
        // Both tables are built once.
        static const auto numberCalls = NumberTable<double>(std::make_index_sequence<12>{});
        static const auto textCalls = NumberTable<Text>(std::make_index_sequence<12>{});
        if (r.resultType == 1)
            text = textCalls[size_t(argc - 5)](r.address, numbers);
        else
            number = numberCalls[size_t(argc - 5)](r.address, numbers);
    }
    else
        return;
    StoreResult(result, r, number, text);
}

bool IsNumberKind(uint32_t kind)
{
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF;
}

// A name the game may load: relative, inside its folder, no "..".
bool NameStaysInGame(const char* name)
{
    // Refusing a colon rules out drive letters such as "C:".
    if (!name || !*name || name[0] == '/' || name[0] == '\\' || std::strchr(name, ':')) return false;
    const char* p = name;
    while (*p)
    {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\')
            ++end;
        // Only a whole component of two dots is refused: "a/../b.so" fails, while "a..b/c.so"
        // passes.
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
        p = *end ? end + 1 : end;
    }
    return true;
}

// A symlink in the bundle must not lead the loader out of it.
bool StaysInGame(const std::string& path)
{
    const std::string& bundle = Win32_GetBundleFolder();
    return !bundle.empty() && Path_StaysInside(path, bundle);
}

// The library's path in the game's folder, or empty when the name leads out.
std::string GamePath(const char* name)
{
    if (!NameStaysInGame(name)) return {};
    std::string relative(name);
    // Names written with backslashes work too: "ext\a.dll" under a bundle at /game is joined as
    // /game/ext/a.dll.
    for (char& c : relative)
        if (c == '\\') c = '/';
    const std::string& bundle = Win32_GetBundleFolder();
    if (bundle.empty()) return {};
    std::string path = Path_Normalise(bundle + "/" + relative);
    return StaysInGame(path) ? path : std::string();
}

void ReportLoadFailure(const std::string& path, const char* function, int code, const std::string& systemText,
                       const std::string& explanation)
{
    g_pReleaseConsole->Output("dlopen(\"%s\") for function \"%s\" failed with error code %d (\"%s\")%s%s\n", path.c_str(),
                              function ? function : "", code, systemText.empty() ? "?" : systemText.c_str(),
                              explanation.empty() ? "" : ". ", explanation.c_str());
}

void CallRegisterCallbacks(void* address)
{
    using MapFromArgs = int32_t (*)(int32_t, ...);
    using MapAddReal = bool (*)(int32_t, const char*, double);
    using MapAddString = bool (*)(int32_t, const char*, const char*);
    using Register = void (*)(void*, void*, void*, void*);
    // Assigning to typed pointers first makes a changed signature fail to compile here, before the
    // casts to void* hide it. The library receives the four pointers in this fixed order.
    void (*createEvent)(int32_t, int32_t) = Async_CreateEvent;
    MapFromArgs fromArgs = DS_CreateMapFromArgs;
    MapAddReal addReal = DS_MapAddReal;
    MapAddString addString = DS_MapAddString;
    reinterpret_cast<Register>(address)(reinterpret_cast<void*>(createEvent), reinterpret_cast<void*>(fromArgs),
                                        reinterpret_cast<void*>(addReal), reinterpret_cast<void*>(addString));
}
} // namespace

// For "foo" this writes _Z3fooR6RValueP9CInstanceS2_iPS_, where S2_ stands for the repeated
// CInstance* and S_ for RValue. The result is snprintf's length, so it can exceed outSize when the
// name was cut.
int DLL_HandlerSymbol(char* out, int outSize, const char* function)
{
    // void name(RValue&, CInstance*, CInstance*, int, RValue*) as the C++
    // compiler names it.
    return std::snprintf(out, size_t(outSize), "_Z%zu%sR6RValueP9CInstanceS2_iPS_", std::strlen(function), function);
}

// Tries the plain name first and the handler's mangled name second, and reports through callForm
// which one matched. On failure callForm is left as it was.
void* DLL_FindFunction(HostLibrary module, const char* libraryPath, const char* function, uint32_t* callForm,
                       int32_t argumentCount, const int32_t* argumentTypes)
{
    if (void* f = Host_LibrarySymbol(module, function))
    {
        *callForm = DLL_FORM_PLAIN;
        return f;
    }
    char name[512];
    DLL_HandlerSymbol(name, sizeof name, function);
    if (void* f = Host_LibrarySymbol(module, name))
    {
        *callForm = DLL_FORM_HANDLER;
        return f;
    }
    // Null types mean no message is printed here; the caller still gets null.
    if (!argumentTypes) return nullptr;
    std::string list;
    // Stops adding types once the list reaches 480 characters, which bounds the message.
    for (int32_t i = 0; i < argumentCount && list.size() < 480; ++i)
        list += (i ? ", " : "") + std::to_string(argumentTypes[i]);
    g_pReleaseConsole->Output("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", function,
                              libraryPath, list.c_str());
    return nullptr;
}

// Opens a library by its name in the game's folder. The resolved path is written out before
// anything is opened, and DLL_Define uses it as the key for its records.
HostLibrary DLL_Load(const char* name, const char* function, bool reuse, char* resolvedPath, int32_t pathSize)
{
    if (g_RunnerOptions.wallpaper)
    {
        g_pReleaseConsole->Output("Unable to load DLL %s in Live Wallpaper\n", name ? name : "");
        return nullptr;
    }
    // Libraries come only from the game's own read-only folder: never from
    // the save area (which the game writes), an absolute path, a ".." that
    // leads out, or the system's search path.
    const std::string path = GamePath(name);
    const std::string shown = path.empty() ? std::string(name ? name : "") : path;
    if (resolvedPath && pathSize > 0)
    {
        // strncpy adds no terminator when the text fills the buffer, so the last byte is set by
        // hand.
        std::strncpy(resolvedPath, shown.c_str(), size_t(pathSize) - 1);
        resolvedPath[pathSize - 1] = 0;
    }
    if (path.empty())
    {
        ReportLoadFailure(shown, function, EACCES, std::strerror(EACCES),
                          "Libraries load only from the game's own folder.");
        return nullptr;
    }

    // A library already held by a record is returned without opening it again, so functions from
    // one path share a handle. After DLL_Free the record's module is null and the load goes ahead.
    if (reuse)
    {
        HostLibrary last = nullptr;
        bool seen = false;
        for (int32_t i = 0; i < g_defined; ++i)
            if (DLL_RFunction* r = g_functions[size_t(i)].get(); r && path == r->libraryPath)
            {
                last = r->module;
                seen = true;
            }
        if (seen && last) return last;
    }

    // The name itself, then for "x.dll" the shared-object names beside it.
    std::vector<std::string> candidates{path};
    const size_t slash = path.rfind('/');
    const std::string folder = path.substr(0, slash + 1);
    const std::string file = path.substr(slash + 1);
    // For /game/ext/foo.dll this adds /game/ext/libfoo.so and /game/ext/foo.so, in that order. A
    // file name without a dot has no alternatives.
    if (const size_t dot = file.rfind('.'); dot != std::string::npos)
    {
        const std::string stem = file.substr(0, dot);
        candidates.push_back(folder + "lib" + stem + ".so");
        candidates.push_back(folder + stem + ".so");
    }
    std::string error;
    int code = 0;
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        // The named file is always tried, so that a failure yields the loader's own reason.
        // Derived names must exist and pass the folder check again, since each may be a symlink of
        // its own.
        if (i > 0 && !(LoadSave_FileExists(candidates[i].c_str()) && StaysInGame(candidates[i]))) continue;
        std::string why;
        // Cleared so that an old code from an earlier call is not reported.
        errno = 0;
        if (HostLibrary module = Host_LibraryOpen(candidates[i], &why)) return module;
        // Only the failure of the file that was asked for is reported, not that of a derived name.
        if (i == 0)
        {
            error = why;
            code = errno;
        }
    }

    if (path != g_inspectedPath)
    {
        g_inspectedPath = path;
        g_inspectedText = Host_LibraryInspect(path);
    }
    // The loader's own text names the path again; keep only its reason.
    if (const size_t colon = error.rfind(": "); colon != std::string::npos) error = error.substr(colon + 2);
    ReportLoadFailure(path, function, code, error, g_inspectedText);
    return nullptr;
}

// Returns the index for DLL_Call, or -1 on failure. The unnamed fourth argument is ignored.
int32_t DLL_Define(const char* library, const char* function, int32_t, int32_t argumentCount,
                   const int32_t* argumentTypes, int32_t resultType)
{
    if (!library || !function) return -1;
    if (argumentCount > 16)
    {
        g_pDebugConsole->Output("ERROR :: DLL_Define :: function %s has too many parameters (limit 16) - has %d\n",
                                function, argumentCount);
        return -1;
    }
    // A count below 0 is kept: it matches no call of a plain export.
    if (argumentCount > 4)
        for (int32_t i = 0; i < argumentCount; ++i)
            if (argumentTypes && argumentTypes[i] != 0)
            {
                g_pDebugConsole->Output(
                    "ERROR :: DLL_Define :: function %s has more than 4 parameters and they are not all numbers\n",
                    function);
                return -1;
            }

    char resolved[1024];
    HostLibrary module = DLL_Load(library, function, true, resolved, sizeof resolved);
    if (!module) return -1;

    // Path and function name together identify a record. Defining the same pair again returns the
    // same index with the new signature, so holders of that index must then pass the new argument
    // count.
    int32_t index = -1;
    for (int32_t i = 0; i < g_defined; ++i)
    {
        const DLL_RFunction* r = g_functions[size_t(i)].get();
        if (r && std::strcmp(r->libraryPath, resolved) == 0 && std::strcmp(r->functionName, function) == 0) index = i;
    }
    DLL_RFunction* record = nullptr;
    if (index >= 0)
    {
        record = g_functions[size_t(index)].get();
        // A redefinition after DLL_Free loads the library again and looks the
        // symbol up anew, so the old address of a freed module is never used.
        if (!record->module)
        {
            uint32_t form = DLL_FORM_PLAIN;
            void* address = DLL_FindFunction(module, resolved, function, &form, argumentCount, argumentTypes);
            if (!address) return -1;
            record->module = module;
            record->address = address;
            record->callForm = form;
        }
    }
    else
    {
        // Grows five slots at a time: when the sixth function is defined, g_defined is 5 and the
        // table goes to 10.
        if (size_t(g_defined) >= g_functions.size()) g_functions.resize(size_t(g_defined) + 5);
        auto fresh = std::make_unique<DLL_RFunction>();
        fresh->module = module;
        fresh->libraryPath = Copy(resolved);
        fresh->functionName = Copy(function);
        fresh->address = DLL_FindFunction(module, resolved, function, &fresh->callForm, argumentCount, argumentTypes);
        g_functions[size_t(g_defined)] = std::move(fresh);
        record = g_functions[size_t(g_defined)].get();
        // g_defined has not moved yet, so the slot of a function that was not found is overwritten
        // by the next new definition.
        if (!record->address) return -1;
        index = g_defined++;
    }

    record->argumentCount = argumentCount;
    // Without a type list every argument counts as a number. The limit checked above keeps this to
    // 16 entries.
    for (int32_t i = 0; i < argumentCount; ++i)
        record->argumentTypes[i] = argumentTypes ? argumentTypes[i] : 0;
    record->resultType = resultType;

    // Any name containing this text matches, and the call happens on each successful definition, a
    // repeated one included.
    if (std::strstr(function, "RegisterCallbacks")) CallRegisterCallbacks(record->address);
    return index;
}

// Accepts any slot the table has grown to, so an unused one gives null and callers must check for
// it.
DLL_RFunction* DLL_GetFunction(int32_t index)
{
    if (index < 0 || size_t(index) >= g_functions.size()) return nullptr;
    return g_functions[size_t(index)].get();
}

void DLL_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result)
{
    // The old value is released first and replaced by 0, so each early return below answers the
    // number 0.
    RValue_FreeIfRefCounted(result);
    *result = RValue(0.0);
    if (index < 0 || index >= g_defined) return;
    const DLL_RFunction* r = g_functions[size_t(index)].get();
    if (!r || !r->module || !r->address) return;
    // A handler receives the script values unconverted, and the recorded argument count is not
    // compared.
    if (r->callForm == DLL_FORM_HANDLER)
    {
        reinterpret_cast<TRoutine>(r->address)(*result, self, other, argc, args);
        return;
    }
    // The prototype is built from the argument count, so a plain export is called only with
    // exactly the number it was defined with.
    if (r->callForm != DLL_FORM_PLAIN || argc != r->argumentCount || argc > 16) return;

    // Each argument fills at most one of the two arrays, and the recorded type decides which one
    // is read. A string given for a number therefore arrives as 0, and a number given for a text
    // as null.
    double numbers[16] = {};
    Text pointers[16] = {};
    for (int32_t i = 0; i < argc; ++i)
    {
        const RValue& v = args[i];
        const uint32_t kind = v.Kind();
        if (IsNumberKind(kind)) numbers[i] = Arg_GetReal(args, i);
        // Text pointers are borrowed from the arguments and not copied here.
        if (kind == VALUE_PTR)
            pointers[i] = static_cast<Text>(v.ptr);
        else if (kind == VALUE_STRING)
            pointers[i] = v.pString ? v.pString->m_thing : nullptr;
    }
    CallPlain(*r, argc, numbers, pointers, result);
}

void DLL_Free(const char* library)
{
    if (!library) return;
    // A short name is matched through the path it resolves to, as defined.
    const std::string path = GamePath(library);
    HostLibrary first = nullptr;
    // Every record of the library is cleared, because a remaining module pointer would let
    // DLL_Call jump into unloaded code.
    for (int32_t i = 0; i < g_defined; ++i)
    {
        DLL_RFunction* r = g_functions[size_t(i)].get();
        if (!r || !r->module) continue;
        if (std::strcmp(r->libraryPath, library) != 0 && path != r->libraryPath) continue;
        // The records share one handle through the reuse in DLL_Load, so one close is enough.
        if (!first) first = r->module;
        r->module = nullptr;
    }
    Host_LibraryClose(first);
}

// Opens the library afresh and adds no record, so the function gets no index and DLL_Free does not
// find it here. Returns 0 once the function has been called, otherwise -1.
int32_t DLL_CallExtensionInit(const char* file, const char* function, const char* argument)
{
    char resolved[1024];
    HostLibrary module = DLL_Load(file, function, false, resolved, sizeof resolved);
    if (!module) return -1;
    // Used only for the message when the symbol is missing; the call itself is fixed to one text.
    const int32_t types[1] = {1};
    uint32_t form = DLL_FORM_PLAIN;
    void* address = DLL_FindFunction(module, resolved, function, &form, 1, types);
    if (!address) return -1;
    // An initialisation function takes one text; one exported with the
    // handler signature would read it as values, so it is not called.
    if (form != DLL_FORM_PLAIN)
    {
        g_pReleaseConsole->Output("Could not find function \"%s\" in \"%s\" with argument types [1].\n", function,
                                  resolved);
        return -1;
    }
    reinterpret_cast<void (*)(const char*)>(address)(argument ? argument : "");
    return 0;
}

// Takes names separated by "|" and uses the first one that exists in the game's folder.
void DLL_LoadExtensions(const char* fileList, const char* function, const char* argument)
{
    if (!fileList) return;
    const std::string list(fileList);
    size_t start = 0;
    // For "a.dll|b.so" the pieces start at 0 and 6; after the last, start is one past the length
    // and the loop ends. Empty pieces are skipped.
    while (start <= list.size())
    {
        size_t end = list.find('|', start);
        if (end == std::string::npos) end = list.size();
        const std::string piece = list.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        // The game's folder only: the save area is never a source of code.
        const std::string path = GamePath(piece.c_str());
        if (path.empty() || !LoadSave_FileExists(path.c_str())) continue;
        // The search ends here even if the initialisation fails; the message below is only for a
        // list with no usable file.
        DLL_CallExtensionInit(piece.c_str(), function, argument);
        return;
    }
    g_pDebugConsole->Output("Failed to initialized extension, tried files: %s.\n", fileList);
}

void DLL_RunPreGraphicsInit()
{
    // Entries run in their configured order, and a failure in one does not stop the next.
    for (const RunnerOptions::PreGraphicsInit& init : g_RunnerOptions.preGraphicsInits)
        DLL_LoadExtensions(init.file.c_str(), "PreGraphicsInitialisation", init.argument.c_str());
}

void DLL_ResetForTests()
{
    // Destroys the records, so pointers from DLL_GetFunction and indices handed out earlier no
    // longer hold; numbering starts again at 0.
    g_functions.clear();
    g_defined = 0;
    g_inspectedPath.clear();
    g_inspectedText.clear();
}
