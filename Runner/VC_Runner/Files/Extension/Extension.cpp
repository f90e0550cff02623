#include "Files/Extension/Extension.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Base/Random.h"
#include "Files/Buffer/Digest.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"
#include "Files/Extension/DLL.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Script/Script.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
// Packages with this origin are the engine's own: no ids, no native binding.
constexpr const char* kReservedOrigin = "OrvaneRuntime";

struct CExtensionFunction
{
    std::string name;
    std::string externalName;
    int32_t kind = 0;
    int32_t id = 0;
    int32_t argumentCount = -1;
    int32_t argumentTypes[16] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int32_t returnType = 2;
    int32_t ArgumentType(int32_t i) const { return i >= 0 && i < 16 ? argumentTypes[i] : 2; }
};

struct CExtensionFile
{
    std::string fileName;
    bool hasName = false;
    int32_t kind = 0;
    std::string initFunction;
    std::string finalFunction;
    std::vector<std::unique_ptr<CExtensionFunction>> functions;
};

struct CExtensionOption
{
    std::string name;
    std::string value; // base64
    int32_t type = 0;  // 0 bool, 1 number, 2 string
};

struct CExtensionPackage
{
    std::string name;
    std::string version;
    std::string origin;
    std::string fourthName;
    std::vector<std::unique_ptr<CExtensionFile>> files;
    std::vector<std::unique_ptr<CExtensionOption>> options;

    CExtensionPackage()
    {
        // A placeholder until the loader sets the origin (advances the
        // random generator once, as every package construction does).
        char text[32];
        std::snprintf(text, sizeof text, "temp%u", unsigned(Random_IRandom(999)));
        origin = text;
    }

    const CExtensionFunction* FindFunction(const char* n) const
    {
        for (const auto& f : files)
            for (const auto& fn : f->functions)
                if (fn->name == n) return fn.get();
        return nullptr;
    }
    const CExtensionOption* FindOption(const char* n) const
    {
        for (const auto& o : options)
            if (o->name == n) return o.get();
        return nullptr;
    }
};

std::vector<std::unique_ptr<CExtensionPackage>> g_packages; // null where the chunk's offset was 0
int32_t g_maxId = 0;
// Per id of a native function: its native function index (-1 when its
// definition failed); an id not held here has none. Held by id rather than as
// a table of max id + 1 entries, so a data file naming one id near 2^31 does
// not make the engine fill gigabytes.
std::unordered_map<int32_t, int32_t> g_nativeIndex;

// The native function index of an id, or false when the id has none.
bool NativeIndexOf(int32_t id, int32_t* index)
{
    if (id < 0 || id > g_maxId) return false;
    const auto it = g_nativeIndex.find(id);
    if (it == g_nativeIndex.end()) return false;
    *index = it->second;
    return true;
}

std::string Text(DataReader& r, uint32_t offset)
{
    const char* s = r.String(offset);
    return s ? s : "";
}

const CExtensionPackage* Package(int32_t index)
{
    if (index < 0 || size_t(index) >= g_packages.size()) return nullptr;
    return g_packages[size_t(index)].get();
}

// A script file's functions are scripts, not native functions.
bool IsScriptFile(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot + 1, 3, "tsl") == 0;
}

void DecodeOption(const CExtensionOption& o, RValue* result)
{
    std::vector<uint8_t> buffer(o.value.size() * 3 / 4 + 4, 0);
    Base64_Decode(o.value.c_str(), int32_t(buffer.size() - 1), buffer.data(), true);
    const char* text = reinterpret_cast<const char*>(buffer.data());
    RValue_FreeIfRefCounted(result);
    switch (o.type)
    {
    case 0:
        result->val = std::strcmp(text, "True") == 0 ? 1.0 : 0.0;
        result->flags = 0;
        result->kind = VALUE_BOOL;
        break;
    case 1:
        *result = RValue(double(std::strtof(text, nullptr)));
        break;
    case 2:
        RValue_SetString(result, text);
        break;
    default:
        RValue_SetUndefined(result);
        break;
    }
}

bool ReadFunction(DataReader& r, uint32_t offset, CExtensionFunction& f)
{
    DataReader rec = r.Record(offset, 24);
    if (!rec.ok()) return false;
    f.name = Text(r, rec.U32(0));
    f.id = rec.I32(4);
    // Scripts call the function by id + 500000, which must stay a 32-bit id.
    if (f.id > INT32_MAX - EXTENSION_FUNCTION_BASE) return false;
    f.kind = rec.I32(8);
    f.returnType = rec.I32(12);
    f.externalName = Text(r, rec.U32(16));
    f.argumentCount = rec.I32(20);
    const int32_t stored = f.argumentCount < 0 ? 0 : f.argumentCount > 16 ? 16 : f.argumentCount;
    if (stored > 0)
    {
        DataReader types = r.Record(offset + 24, size_t(stored) * 4);
        if (!types.ok()) return false;
        for (int32_t i = 0; i < stored; ++i)
            f.argumentTypes[i] = types.I32(size_t(i) * 4);
    }
    return r.ok();
}

bool ReadFile(DataReader& r, uint32_t offset, CExtensionFile& file)
{
    DataReader rec = r.Record(offset, 20);
    if (!rec.ok()) return false;
    const char* name = r.String(rec.U32(0));
    file.hasName = name != nullptr;
    file.fileName = name ? name : "";
    file.finalFunction = Text(r, rec.U32(4));
    file.initFunction = Text(r, rec.U32(8));
    file.kind = rec.I32(12);
    DataReader list = r.Record(offset + 16, 4);
    const uint32_t m = list.Count(0);
    DataReader table = r.Record(offset + 20, size_t(m) * 4);
    if (!list.ok() || !table.ok()) return false;
    file.functions.resize(m);
    for (uint32_t i = 0; i < m; ++i)
    {
        file.functions[i] = std::make_unique<CExtensionFunction>();
        if (const uint32_t fo = table.U32(size_t(i) * 4); fo != 0 && !ReadFunction(r, fo, *file.functions[i]))
            return false;
    }
    return r.ok();
}

// A counted list of record offsets at an absolute offset (0: empty).
bool ReadOffsets(DataReader& r, uint32_t offset, std::vector<uint32_t>& out)
{
    out.clear();
    if (offset == 0) return true;
    DataReader head = r.Record(offset, 4);
    const uint32_t n = head.Count(0);
    DataReader table = r.Record(offset + 4, size_t(n) * 4);
    if (!head.ok() || !table.ok()) return false;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(table.U32(size_t(i) * 4));
    return true;
}

CInstance* NewCallInstance(int32_t objectIndex)
{
    return new CInstance(0, 0, 0, objectIndex, false);
}

// Runs the init (or final) function of every file; false after a script error.
bool RunFunctions(bool init)
{
    for (const auto& p : g_packages)
    {
        if (!p) continue;
        for (const auto& file : p->files)
        {
            const std::string& name = init ? file->initFunction : file->finalFunction;
            if (name.empty()) continue;
            std::unique_ptr<CInstance> self(NewCallInstance(init ? g_InternalObjectIndex : 0));
            RValue result;
            const int32_t script = Script_FindIndex(("tsl_Script_" + name).c_str());
            if (script >= 0)
            {
                if (!Script_Execute(script, self.get(), self.get(), 0, &result, nullptr))
                {
                    RValue text;
                    Error_GetLastText(&text);
                    Error_Raise("%s", Arg_GetString(&text, 0));
                    return false;
                }
                continue;
            }
            const CExtensionFunction* f = p->FindFunction(name.c_str());
            if (!f)
            {
                Error_Raise(init ? "Could not locate initialization function %s" : "Could not locate finalization function %s",
                            name.c_str());
                return false;
            }
            if (int32_t index; NativeIndexOf(f->id, &index))
                DLL_Call(self.get(), self.get(), index, 0, nullptr, &result);
        }
    }
    return true;
}
} // namespace

bool Extension_LoadChunk(DataReader& r)
{
    g_packages.clear();
    const uint32_t n = r.Count(0);
    if (!r.Has(4, size_t(n) * 4)) r.Fail();
    if (!r.ok()) return false;
    g_packages.resize(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t po = r.U32(4 + size_t(i) * 4);
        if (po == 0) continue;
        auto p = std::make_unique<CExtensionPackage>();
        DataReader rec = r.Record(po, 24);
        if (!rec.ok()) return false;
        p->origin = Text(r, rec.U32(0));
        p->name = Text(r, rec.U32(4));
        p->version = Text(r, rec.U32(8));
        p->fourthName = Text(r, rec.U32(12));
        std::vector<uint32_t> offsets;
        if (!ReadOffsets(r, rec.U32(16), offsets)) return false;
        for (uint32_t fo : offsets)
        {
            auto file = std::make_unique<CExtensionFile>();
            if (fo != 0 && !ReadFile(r, fo, *file)) return false;
            p->files.push_back(std::move(file));
        }
        if (!ReadOffsets(r, rec.U32(20), offsets)) return false;
        for (uint32_t oo : offsets)
        {
            auto o = std::make_unique<CExtensionOption>();
            if (oo != 0)
            {
                DataReader orec = r.Record(oo, 12);
                if (!orec.ok()) return false;
                o->name = Text(r, orec.U32(0));
                o->value = Text(r, orec.U32(4));
                o->type = orec.I32(8);
            }
            p->options.push_back(std::move(o));
        }
        if (!r.ok()) return false;
        g_packages[i] = std::move(p);
    }
    return true;
}

void Extension_InitialiseAll()
{
    g_maxId = 0;
    for (const auto& p : g_packages)
        if (p && p->origin != kReservedOrigin)
            for (const auto& file : p->files)
                for (const auto& f : file->functions)
                    if (f->id > g_maxId) g_maxId = f->id;
    g_nativeIndex.clear();

    for (const auto& p : g_packages)
    {
        if (!p || p->origin == kReservedOrigin) continue;
        for (const auto& file : p->files)
        {
            if (IsScriptFile(file->fileName)) continue;
            for (const auto& f : file->functions)
            {
                int32_t flags[17] = {};
                for (int32_t i = 0; i < 16; ++i)
                    flags[i] = f->argumentTypes[i] == 1 ? 1 : 0;
                const int32_t index = DLL_Define(file->fileName.c_str(), f->externalName.c_str(), f->kind == 12 ? 0 : 1,
                                                 f->argumentCount, flags, f->returnType == 1 ? 1 : 0);
                if (f->id >= 0) g_nativeIndex[f->id] = index;
            }
            Extension_CallLibraryEntry(file->fileName.c_str());
        }
    }
}

void Extension_Reset()
{
    g_packages.clear();
    g_maxId = 0;
    g_nativeIndex.clear();
}

int32_t Extension_FindByName(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < g_packages.size(); ++i)
        if (g_packages[i] && g_packages[i]->name == name) return int32_t(i);
    return -1;
}

int32_t Extension_FindFunctionByName(const char* name)
{
    if (!name) return -1;
    for (const auto& p : g_packages)
        if (p)
            if (const CExtensionFunction* f = p->FindFunction(name); f && f->id >= 0) return f->id;
    return -1;
}

void Extension_GetVersion(int32_t package, RValue* result)
{
    RValue_FreeIfRefCounted(result);
    if (const CExtensionPackage* p = Package(package))
        RValue_SetString(result, p->version.c_str());
    else
        RValue_SetUndefined(result);
}

void Extension_GetOptionCount(int32_t package, RValue* result)
{
    RValue_FreeIfRefCounted(result);
    if (const CExtensionPackage* p = Package(package))
        *result = RValue(double(p->options.size()));
    else
        RValue_SetUndefined(result);
}

void Extension_GetOptionName(int32_t package, RValue* result)
{
    RValue_FreeIfRefCounted(result);
    const CExtensionPackage* p = Package(package);
    if (!p)
    {
        RValue_SetUndefined(result);
        return;
    }
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, int32_t(p->options.size()));
    for (size_t i = 0; i < p->options.size(); ++i)
        RValue_SetString(RValueArray_Item(array, int32_t(i)), p->options[i]->name.c_str());
    RValue_SetArray(result, array);
}

void Extension_GetOptions(int32_t package, RValue* result)
{
    RValue_FreeIfRefCounted(result);
    const CExtensionPackage* p = Package(package);
    if (!p)
    {
        RValue_SetUndefined(result);
        return;
    }
    RValue made;
    made.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    made.flags = 0;
    made.kind = VALUE_OBJECT;
    JS_InitGenericStruct(&made);
    *result = made;
    GCOwnerScope owner(made.pObj);
    for (const auto& o : p->options)
    {
        RValue value;
        // Looked up again by name: with duplicates every member takes the first.
        DecodeOption(*p->FindOption(o->name.c_str()), &value);
        made.pObj->SetMemberRValue(o->name.c_str(), &value, 0);
        RValue_FreeIfRefCounted(&value);
    }
}

void Extension_GetOptionValue(int32_t package, const char* option, RValue* result)
{
    const CExtensionPackage* p = Package(package);
    const CExtensionOption* o = p && option ? p->FindOption(option) : nullptr;
    if (!o)
    {
        RValue_FreeIfRefCounted(result);
        RValue_SetUndefined(result);
        return;
    }
    DecodeOption(*o, result);
}

bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result)
{
    int32_t index;
    if (!NativeIndexOf(id, &index)) return false;
    DLL_Call(self, other, index, argc, args, result);
    return true;
}

bool Extension_CallFunctionById(CInstance* self, CInstance* other, int32_t functionId, int32_t argc, RValue* args,
                                RValue* result)
{
    return Extension_CallFunction(self, other, functionId - EXTENSION_FUNCTION_BASE, argc, args, result);
}

bool Extension_RunInitFunctions()
{
    return RunFunctions(true);
}

bool Extension_RunFinalFunctions()
{
    return RunFunctions(false);
}

namespace
{
// The texts handed to a library stay valid for the rest of the run: each
// distinct text is kept once (a set's nodes never move), so a library may hold
// every answer it was given. A library may ask from its own threads.
const char* KeepText(const char* text)
{
    static std::mutex lock;
    static std::unordered_set<std::string> kept;
    std::lock_guard<std::mutex> hold(lock);
    return kept.emplace(text ? text : "").first->c_str();
}
} // namespace

void Misc_ExtensionOptionValue(RValue* result, const char* extension, const char* option)
{
    Extension_GetOptionValue(Extension_FindByName(extension), option, result);
}

const char* Misc_ExtensionVersionString(const char* extension)
{
    RValue v;
    Extension_GetVersion(Extension_FindByName(extension), &v);
    return KeepText(Arg_GetString(&v, 0));
}

double Misc_ExtensionOptionReal(const char* extension, const char* option)
{
    RValue v;
    Misc_ExtensionOptionValue(&v, extension, option);
    const double d = v.Kind() == VALUE_REAL || v.Kind() == VALUE_BOOL ? v.val : 0.0;
    RValue_FreeIfRefCounted(&v);
    return d;
}

const char* Misc_ExtensionOptionString(const char* extension, const char* option)
{
    RValue v;
    Misc_ExtensionOptionValue(&v, extension, option);
    return KeepText(Arg_GetString(&v, 0));
}
