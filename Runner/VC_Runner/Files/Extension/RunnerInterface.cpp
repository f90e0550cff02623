#include "Files/Extension/RunnerInterface.h"

#include "Files/Base/Console.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Buffer/Digest.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Extension/DLL.h"
#include "Files/Extension/Extension.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Networking/Http.h"
#include "Files/Runner/Header.h"
#include "Files/Script/Script.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace
{
int32_t g_extensionData = 0; // slot 54: the extension module's own integer

void DebugPrintf(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_pDebugConsole->Output("%s", text);
}

// Release output passes whole, however long.
void ReleasePrintf(const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length >= 0)
    {
        std::string text(size_t(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        g_pReleaseConsole->Output("%s", text.c_str());
    }
    va_end(again);
}

void ValueFree(RValue* value)
{
    RValue_FreeIfRefCounted(value);
    RValue_SetUndefined(value);
}

void CreateArrayOfReals(RValue* result, int32_t count, const double* values)
{
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, count < 0 ? 0 : count);
    for (int32_t i = 0; i < count; ++i)
        *RValueArray_Item(array, i) = RValue(values[i]);
    RValue_FreeIfRefCounted(result);
    RValue_SetArray(result, array);
}

// HTTP requests of a library: the same request threads and events as the
// http built-ins', with the library's own completion and clean-up.
bool HttpGet(const char* url, int32_t, HttpCompletionFn completion, HttpCleanupFn cleanup, void* userData)
{
    return HTTP_Get(url, completion, cleanup, userData);
}
bool HttpPost(const char* url, const char* body, HttpCompletionFn completion, HttpCleanupFn cleanup,
              void* userData)
{
    return HTTP_Post(url, body, completion, cleanup, userData);
}
// The header text is a block of "Name: value" lines, each ending in "\r\n";
// a negative body length takes the body's text length.
bool HttpFullRequest(const char* url, const char* method, const char* headerText, const void* body,
                     HttpCompletionFn completion, HttpCleanupFn cleanup, void* userData, int32_t bodyLength)
{
    std::vector<std::string> headers;
    for (const char* p = headerText ? headerText : ""; *p;)
    {
        const size_t n = std::strcspn(p, "\r\n");
        if (n > 0) headers.emplace_back(p, n);
        p += n;
        while (*p == '\r' || *p == '\n')
            ++p;
    }
    return HTTP_Request(url, method, headers, static_cast<const uint8_t*>(body), bodyLength, false,
                        completion, cleanup, userData);
}
// A new empty sprite that a download through slot 33 (with slots 36 and 37)
// fills; the answer is that download's user data.
void* SpriteReserve(int32_t* index, int32_t xorigin, int32_t yorigin, int32_t frames, int32_t flags)
{
    int32_t made = -1;
    void* context = Sprite_PrepareAsyncAdd(&made, xorigin, yorigin, frames, uint32_t(flags));
    if (index) *index = made;
    return context;
}

void* MutexCreate(const char* name)
{
    return new Mutex(name ? name : "");
}
void MutexDestroy(void* m)
{
    delete static_cast<Mutex*>(m);
}
void MutexLockFn(void* m)
{
    if (m) static_cast<Mutex*>(m)->Lock();
}
void MutexUnlockFn(void* m)
{
    if (m) static_cast<Mutex*>(m)->Unlock();
}

void MapAddInt64(int32_t map, const char* key, int64_t value)
{
    DS_MapAddInt64(map, key, value);
}
void MapAddBool(int32_t map, const char* key, bool value)
{
    DS_MapAddBool(map, key, value);
}
// A library may call from its own threads: a bad map index or key is passed
// over, never raised (an error could not cross back into the library), and an
// existing key keeps its value.
void MapAddValue(int32_t map, const char* key, RValue* value)
{
    MutexLock lock(DS_GetMutex());
    if (!key || !value || !DS_GetMap(map)) return;
    DS_MapAddValue(map, key, value);
}
void MapDestroy(int32_t map)
{
    DS_MapDestroy(map);
}

bool BufferGetContent(int32_t index, void** data, int32_t* size)
{
    MutexLock lock(Run_GetBufferMutex());
    IBuffer* b = Buffer_Get(index);
    if (!b || !data || !size) return false;
    const int32_t n = b->UsedSize();
    void* copy = nullptr;
    if (n > 0)
    {
        copy = Code_MemAlloc(n);
        std::memcpy(copy, b->Data(), size_t(n));
    }
    *data = copy;
    *size = n;
    return true;
}

int32_t BufferSetContent(int32_t index, int32_t offset, const void* data, uint32_t size, bool grow, bool wrap)
{
    MutexLock lock(Run_GetBufferMutex());
    IBuffer* b = Buffer_Get(index);
    if (!b || !data) return -1;
    return b->CopyFromMemory(static_cast<const uint8_t*>(data), int32_t(size), 0, int32_t(size), offset, grow, wrap,
                             false);
}

bool CopyOut(char* out, size_t outSize, const std::string& text)
{
    if (!out || text.empty() || text.size() + 1 > outSize) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}
bool MakeBundlePath(char* out, size_t outSize, const char* name)
{
    std::string path;
    return LoadSave_MakeBundlePath(name, path) == 0 && CopyOut(out, outSize, path);
}
bool SaveFileExists(const char* name)
{
    return LoadSave_SaveFileExists(name);
}
bool MakeSavePath(char* out, size_t outSize, const char* name)
{
    std::string path;
    return LoadSave_MakeSavePath(name, path) == 0 && CopyOut(out, outSize, path);
}
// The output needs room for the encoded text and at least 4 more bytes.
bool Base64Encode(const void* data, size_t length, char* out, size_t outSize)
{
    if (!out || outSize < 4 || outSize / 4 - 1 < (length + 2) / 3) return false;
    const std::string text = Base64_Encode(data, length);
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

void AllowReadDirectory(const char* path)
{
    if (!IO_AllowListHasDirectory(IO_READ_LIST, path)) IO_AllowListAdd(IO_READ_LIST, path, true);
}
void AllowReadFile(const char* path)
{
    if (!IO_AllowListContains(IO_READ_LIST, path)) IO_AllowListAdd(IO_READ_LIST, path, false);
}
void AllowWriteDirectory(const char* path)
{
    if (!IO_AllowListHasDirectory(IO_WRITE_LIST, path)) IO_AllowListAdd(IO_WRITE_LIST, path, true);
}
void AllowWriteFile(const char* path)
{
    if (!IO_AllowListContains(IO_WRITE_LIST, path)) IO_AllowListAdd(IO_WRITE_LIST, path, false);
}
bool ReadDirectoryAllowed(const char* path)
{
    return IO_AllowListHasDirectory(IO_READ_LIST, path);
}
bool WriteAllowed(const char* path)
{
    return IO_AllowListContains(IO_WRITE_LIST, path);
}
void AllowListAdd(const char* path, bool directory)
{
    IO_AllowListAdd(IO_READ_LIST, path, directory);
}
bool DirectoryExists(const char* path)
{
    return File_DirectoryExists(path);
}

void* BufferGet(int32_t index)
{
    return Buffer_Get(index);
}
int32_t BufferTell(void* buffer)
{
    return buffer ? static_cast<IBuffer*>(buffer)->Position() : 0;
}
void* BufferData(void* buffer)
{
    return buffer ? static_cast<IBuffer*>(buffer)->Data() : nullptr;
}
const char* GetSavePrefix()
{
    return Win32_GetSavePrefix().c_str();
}

KXObjectBase* StructOf(RValue* value)
{
    return value && value->Kind() == VALUE_OBJECT ? value->pObj : nullptr;
}
void StructCreate(RValue* result)
{
    RValue made;
    made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    made.flags = 0;
    made.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&made);
    RValue_FreeIfRefCounted(result);
    *result = made;
}
void StructAddBool(RValue* s, const char* name, bool v)
{
    if (KXObjectBase* o = StructOf(s)) o->SetMemberBool(name, v, 0);
}
void StructAddReal(RValue* s, const char* name, double v)
{
    if (KXObjectBase* o = StructOf(s)) o->SetMemberReal(name, v, 0);
}
void StructAddInt32(RValue* s, const char* name, int32_t v)
{
    if (KXObjectBase* o = StructOf(s)) o->SetMemberReal(name, double(v), 0);
}
void StructAddValue(RValue* s, const char* name, RValue* v)
{
    if (KXObjectBase* o = StructOf(s)) o->SetMemberRValue(name, v, 0);
}
void StructAddString(RValue* s, const char* name, const char* v)
{
    if (KXObjectBase* o = StructOf(s)) o->SetMemberString(name, v ? v : "", 0);
}
void StructAddUInt32(RValue* s, const char* name, uint32_t v)
{
    if (KXObjectBase* o = StructOf(s)) o->SetMemberReal(name, double(v), 0);
}
void StructAddInt64(RValue* s, const char* name, int64_t v)
{
    if (KXObjectBase* o = StructOf(s)) o->SetMemberInt64(name, v, 0);
}
RValue* StructGetMember(RValue* s, const char* name)
{
    KXObjectBase* o = StructOf(s);
    return o && name ? o->FindMember(name) : nullptr;
}
// Names of the struct's members, at most *count of them; the member total.
int32_t StructGetKeys(RValue* s, const char** names, int32_t* count)
{
    KXObjectBase* o = StructOf(s);
    if (!o || !o->m_yyvarsMap) return 0;
    PropertyMap* map = o->m_yyvarsMap;
    if (count)
    {
        int32_t written = 0;
        for (int32_t i = 0; i < map->GetSize() && written < *count; ++i)
        {
            const auto& e = map->GetEntries()[i];
            if (e.hash == 0) continue;
            names[written++] = Variable_GetName(int32_t(e.k));
        }
        *count = written;
    }
    return map->GetCount();
}
RValue* ArgGetStruct(RValue* args, int32_t i)
{
    if (args[i].Kind() == VALUE_OBJECT) return &args[i];
    Error_Raise("%s argument %d incorrect type (%s) expecting a struct (object)",
                g_pCurrentBuiltin ? g_pCurrentBuiltin->name : "Unknown Function", i + 1, RValue_KindName(&args[i]));
    return nullptr;
}
bool GetHeaderFlag()
{
    return (g_Header.flags & 0x10000) != 0;
}
int32_t ArrayLength(RValue* value)
{
    return value && value->Kind() == VALUE_ARRAY && value->pArray ? value->pArray->m_Length : -1;
}
} // namespace

void RunnerInterface_Fill(KXRunnerInterface* t)
{
    void** s = t->slots;
    for (size_t i = 0; i < RUNNER_INTERFACE_SLOTS; ++i)
        s[i] = nullptr;
#define SLOT(n, f) s[n] = reinterpret_cast<void*>(f)
    SLOT(0, DebugPrintf);
    SLOT(1, ReleasePrintf);
    SLOT(2, Win32_ShowMessage);
    SLOT(3, Error_Raise);
    SLOT(4, Code_MemAlloc);
    SLOT(5, Code_MemRealloc);
    SLOT(6, Code_MemFree);
    SLOT(7, String_Duplicate);
    SLOT(8, Arg_GetBool);
    SLOT(9, Arg_GetFloat);
    SLOT(10, Arg_GetReal);
    SLOT(11, Arg_GetInt32);
    SLOT(12, Arg_GetUInt32);
    SLOT(13, Arg_GetInt64);
    SLOT(14, Arg_GetPtr);
    SLOT(15, Arg_GetPtrOrNumber);
    SLOT(16, Arg_GetString);
    SLOT(17, RValue_ToBool);
    SLOT(18, RValue_AsReal);
    SLOT(19, RValue_ToPtr);
    SLOT(20, RValue_ToInt64);
    SLOT(21, RValue_ToInt32);
    SLOT(22, RValue_ToHash);
    SLOT(23, Array_SetValue);
    SLOT(24, RValue_GetIndexed);
    SLOT(25, Value_AssignCopy);
    SLOT(26, RValue_GetKind);
    SLOT(27, ValueFree);
    SLOT(28, RValue_AssignString);
    SLOT(29, CreateArrayOfReals);
    SLOT(30, Script_FindByName);
    SLOT(32, static_cast<bool (*)(const char*, int32_t*)>(Function_Find));
    SLOT(33, HttpGet);
    SLOT(34, HttpPost);
    SLOT(35, HttpFullRequest);
    SLOT(36, Sprite_AsyncLoadComplete);
    SLOT(37, Sprite_AsyncLoadFree);
    SLOT(38, SpriteReserve);
    SLOT(39, Timing_GetTime);
    SLOT(40, Timing_Sleep);
    SLOT(41, MutexCreate);
    SLOT(42, MutexDestroy);
    SLOT(43, MutexLockFn);
    SLOT(44, MutexUnlockFn);
    SLOT(45, Async_CreateEvent);
    SLOT(46, Async_CreateEventWithBuffer);
    SLOT(47, static_cast<int32_t (*)(int32_t, ...)>(DS_CreateMapFromArgs));
    SLOT(48, DS_MapAddReal);
    SLOT(49, DS_MapAddString);
    SLOT(50, MapAddInt64);
    SLOT(51, BufferGetContent);
    SLOT(52, BufferSetContent);
    SLOT(53, Buffer_Create);
    s[54] = &g_extensionData;
    s[55] = HTTP_RequestIdAddress();
    SLOT(56, DS_ListCreate);
    SLOT(57, DS_MapAddList);
    SLOT(58, DS_ListAddMap);
    SLOT(59, DS_MapClear);
    SLOT(60, DS_ListClear);
    SLOT(61, LoadSave_BundleFileExists);
    SLOT(62, MakeBundlePath);
    SLOT(63, SaveFileExists);
    SLOT(64, MakeSavePath);
    SLOT(65, Base64Encode);
    SLOT(66, DS_ListAddInt64);
    SLOT(67, AllowReadDirectory);
    SLOT(68, AllowReadFile);
    SLOT(69, AllowWriteDirectory);
    SLOT(70, AllowWriteFile);
    SLOT(71, RValue_KindName);
    SLOT(72, MapAddBool);
    SLOT(73, MapAddValue);
    SLOT(74, MapDestroy);
    SLOT(75, StructCreate);
    SLOT(76, StructAddBool);
    SLOT(77, StructAddReal);
    SLOT(78, StructAddInt32);
    SLOT(79, StructAddValue);
    SLOT(80, StructAddString);
    SLOT(81, ReadDirectoryAllowed);
    SLOT(82, WriteAllowed);
    SLOT(83, AllowListAdd);
    SLOT(84, DirectoryExists);
    SLOT(85, BufferGet);
    SLOT(86, BufferTell);
    SLOT(87, BufferData);
    SLOT(88, GetSavePrefix);
    SLOT(89, StructAddUInt32);
    SLOT(90, StructAddInt64);
    SLOT(91, StructGetMember);
    SLOT(92, StructGetKeys);
    SLOT(93, ArgGetStruct);
    SLOT(94, Misc_ExtensionOptionValue);
    SLOT(95, Misc_ExtensionOptionString);
    SLOT(96, Misc_ExtensionOptionReal);
    SLOT(97, GetHeaderFlag);
    SLOT(98, ArrayLength);
    SLOT(99, Misc_ExtensionVersionString);
#undef SLOT
}

void Extension_CallLibraryEntry(const char* file)
{
    // The entry point becomes a defined function of its library; a library
    // without one gets no table (its missing name prints nothing). This is
    // the C++ name of void KXExtensionInitialise(const KXRunnerInterface*,
    // size_t); a result type does not change it.
    const int32_t index = DLL_Define(file, "_Z21KXExtensionInitialisePK17KXRunnerInterfacem", 0, 0, nullptr, 0);
    const DLL_RFunction* entry = DLL_GetFunction(index);
    if (index < 0 || !entry || !entry->module) return;
    KXRunnerInterface table;
    RunnerInterface_Fill(&table);
    // Whatever the entry point returns is not looked at.
    reinterpret_cast<void (*)(const KXRunnerInterface*, size_t)>(entry->address)(&table, sizeof table);
}
