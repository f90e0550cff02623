#pragma once
#include <cstdint>

#include "Host/Library.h"

struct RValue;
class CInstance;

// Native functions defined by scripts (external_define) and by extension
// packages. Indices are handed out in order and never reused: a freed
// library's functions keep their index and answer 0.

// How the symbol was found and how it is called.
enum DLLCallForm : uint32_t
{
    DLL_FORM_PLAIN = 0,   // plain export, arguments converted to doubles/texts
    DLL_FORM_HANDLER = 2, // exported with the built-in handler signature
};

struct DLL_RFunction
{
    char* libraryPath = nullptr; // as DLL_Load resolved it
    HostLibrary module = nullptr; // null once DLL_Free released it
    char* functionName = nullptr;
    void* address = nullptr;
    uint32_t callForm = DLL_FORM_PLAIN;
    int32_t argumentCount = 0;
    int32_t argumentTypes[16] = {}; // 0 number, 1 text
    int32_t resultType = 0;         // 0 number, 1 text

    DLL_RFunction() = default;
    DLL_RFunction(const DLL_RFunction&) = delete;
    DLL_RFunction& operator=(const DLL_RFunction&) = delete;
    // Frees the texts; the library stays loaded.
    ~DLL_RFunction()
    {
        delete[] libraryPath;
        delete[] functionName;
    }
};

// Index of the defined function, or -1 (after a console message).
int32_t DLL_Define(const char* library, const char* function, int32_t callType, int32_t argumentCount,
                   const int32_t* argumentTypes, int32_t resultType);
DLL_RFunction* DLL_GetFunction(int32_t index);
// Always leaves an answer in result (the number 0 when nothing was called).
void DLL_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result);
void DLL_Free(const char* library);
// Looks the symbol up: the plain name, then the handler signature's name.
void* DLL_FindFunction(HostLibrary module, const char* libraryPath, const char* function, uint32_t* callForm,
                       int32_t argumentCount, const int32_t* argumentTypes);

// Loads a library from the game's own folder (reusing a module a defined
// function holds when reuse is set); null after one release-console message.
HostLibrary DLL_Load(const char* name, const char* function, bool reuse, char* resolvedPath, int32_t pathSize);
// Calls function(argument) of the library once; 0, or -1 when the library or
// the function cannot be found.
int32_t DLL_CallExtensionInit(const char* file, const char* function, const char* argument);
// Calls the function of the first library of the "|"-separated list that
// exists in the game's folder.
void DLL_LoadExtensions(const char* fileList, const char* function, const char* argument);
// The libraries options.ini asks to start before the graphics device.
void DLL_RunPreGraphicsInit();

// The decorated name under which a library exports a built-in handler.
int DLL_HandlerSymbol(char* out, int outSize, const char* function);

// Forgets every definition and the inspection cache (tests; the engine keeps
// its table for the whole run).
void DLL_ResetForTests();
