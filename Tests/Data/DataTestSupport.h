/*
 * Gives each test a save area and a bundle of its own on disk, and wrappers that call built-ins by
 * name. The constructor points XDG_DATA_HOME and the working directory into the temporary folder
 * before it resets the shared state; the destructor frees buffers and queued requests and resets
 * that state again, because it belongs to the whole process. Asynchronous results come through
 * RunAsyncPhase, which polls the global request list, unlinks finished entries and turns their
 * maps into plain records.
 */
#pragma once
#include "Runner/ConsoleCapture.h"
#include "Runner/TempFolder.h"
#include "Support/BuiltinCall.h"

#include "Files/Code/Code.h"
#include "Files/Base/ScriptError.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Buffer/Digest.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"

#include <chrono>
#include <thread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The file and buffer built-ins called through the function table, over a
// save area and a bundle of their own in a fresh temporary folder.
namespace data
{
inline RValue Num(double d)
{
    return RValue(d);
}
inline RValue Str(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    v.flags = 0;
    return v;
}
// Any other kind, or a null string pointer, also gives "", so an empty result does not tell an
// empty string from a value that is no string.
inline std::string Text(const RValue& v)
{
    return (v.Kind() == VALUE_STRING && v.pString && v.pString->m_thing) ? v.pString->m_thing : "";
}
// A reference keeps its number in the low 32 bits of v64: 0x0000000500000007 gives 7.
inline int32_t Index(const RValue& v)
{
    return v.Kind() == VALUE_REF ? int32_t(uint32_t(v.v64)) : int32_t(RValue_ToReal(&v));
}

class DataFixture : public ::testing::Test
{
  protected:
    // The function table outlives a suite, so one name of each family is looked up first and
    // stands for the whole family.
    static void SetUpTestSuite()
    {
        int32_t id;
        if (!Function_Find("buffer_create", &id)) Buffer_RegisterBuiltins();
        if (!Function_Find("md5_file", &id)) Digest_RegisterBuiltins();
        if (!Function_Find("file_exists", &id)) File_RegisterFunctions();
    }
    DataFixture() : m_data("XDG_DATA_HOME", root / "save")
    {
        mkdir((root / "save").c_str(), 0755);
        mkdir((root / "save/Game").c_str(), 0755);
        mkdir((root / "bundle").c_str(), 0755);
        root.Write("bundle/data.win", std::string("FORM"));
        char buf[4096];
        // If getcwd fails, "/" gives the destructor a folder that exists to return to.
        m_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir((root / "bundle").c_str()), 0);
        Header_Reset();
        g_Header.projectName = "Game";
        SaveArea_Reset();
        IO_AllowListClear();
        IO_SetSandboxOff(false);
        SaveArea_SetGameFilePath(root / "bundle/data.win");
        SaveArea_SetWorkingDirectory(root / "bundle");
        save = root / "save/Game/";
        bundle = root / "bundle/";
    }
    ~DataFixture() override
    {
        Buffer_FreeAll();
        Buffer_AsyncReset();
        DrainRequests();
        EXPECT_EQ(chdir(m_cwd.c_str()), 0);
        SaveArea_Reset();
        IO_AllowListClear();
        Header_Reset();
        Nursery_Reset();
    }
    // Forgets queued asynchronous requests without running them.
    static void DrainRequests()
    {
        while (HTTP_REQ_CONTEXT* e = g_pHttpRequests)
        {
            // The head moves on before cleanup and delete, so next is not read from a freed entry.
            g_pHttpRequests = e->next;
            if (e->cleanup) e->cleanup(e);
            delete e;
        }
    }

    // One asynchronous phase as the engine runs it: every request whose work
    // finishes in this pass completes; the events it names are recorded with
    // the numbers of their maps.
    struct AsyncEvent
    {
        int32_t event;
        std::map<std::string, double> map;
    };
    std::vector<AsyncEvent> RunAsyncPhase()
    {
        // Finished entries are collected first and completed after the walk, so a completion may
        // queue a new request without disturbing the loop.
        std::vector<HTTP_REQ_CONTEXT*> done;
        for (HTTP_REQ_CONTEXT** link = &g_pHttpRequests; *link;)
        {
            HTTP_REQ_CONTEXT* e = *link;
            if (e->poll) e->poll(e);
            if (e->status == HTTP_STATUS_DONE)
            {
                done.push_back(HTTP_UnlinkRequest(link));
                // After the unlink the same link already leads to the following entry; stepping
                // through e would follow an entry that has left the list.
                continue;
            }
            link = &e->next;
        }
        std::vector<AsyncEvent> events;
        for (HTTP_REQ_CONTEXT* e : done)
        {
            int32_t map = -1;
            const int32_t n = e->completion ? e->completion(e, e->userData, &map) : 0;
            if (n >= 60)
            {
                AsyncEvent ev{n, {}};
                // The values are copied out here because the map is destroyed a few lines below.
                if (CDS_Map* m = map >= 0 ? DS_GetMap(map) : nullptr)
                    for (CDS_Map::Entry* x = m->First(); x; x = m->Next(x))
                        ev.map[Text(x->key)] = RValue_ToReal(&x->value);
                events.push_back(ev);
            }
            if (map >= 0) DS_MapDestroy(map);
            if (e->cleanup) e->cleanup(e);
            delete e;
        }
        return events;
    }

    // Runs asynchronous phases until one delivers events (work on worker
    // threads finishes in its own time), at most for a few seconds.
    std::vector<AsyncEvent> RunAsyncUntilEvents()
    {
        for (int i = 0; i < 5000; ++i)
        {
            std::vector<AsyncEvent> events = RunAsyncPhase();
            if (!events.empty()) return events;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return {};
    }

    RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        return CallBuiltin(name, std::move(args), error);
    }
    std::string Raised(const char* name, std::vector<RValue> args)
    {
        std::string error;
        Call(name, std::move(args), &error);
        return error;
    }
    double Real(const char* name, std::vector<RValue> args)
    {
        const RValue r = Call(name, std::move(args));
        return RValue_ToReal(&r);
    }
    std::string Txt(const char* name, std::vector<RValue> args) { return Text(Call(name, std::move(args))); }

    static std::string ReadFile(const std::string& path)
    {
        // A missing file also reads as "", so use Exists where the difference matters.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static bool Exists(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    class EnvVar
    {
      public:
        EnvVar(const char* name, const std::string& value) : m_name(name)
        {
            // The old value is copied before setenv, which may invalidate the pointer getenv
            // returned.
            if (const char* old = std::getenv(name)) m_old = old, m_had = true;
            setenv(name, value.c_str(), 1);
        }
        ~EnvVar()
        {
            if (m_had)
                setenv(m_name, m_old.c_str(), 1);
            else
                unsetenv(m_name);
        }

      private:
        const char* m_name;
        std::string m_old;
        bool m_had = false;
    };

    // Must stay the first member: the initialiser of m_data builds its path from it, and members
    // are constructed in the order of declaration.
    TempFolder root;
    EnvVar m_data;
    std::string save, bundle;
    ConsoleCapture console;

  private:
    std::string m_cwd;
};
} // namespace data
