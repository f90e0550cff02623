#pragma once
// Shared by the object suite: compiled event functions that log their calls,
// the compiled code table holding them (events run as the code area's
// blocks), and loading a data file built in memory.
#include "DataFile/Writer.h"
#include "Files/Code/Code.h"
#include "Files/IO/SaveArea.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Run/Run.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ObjectTest
{
constexpr int kFunctions = 16;

struct Call
{
    int code;
    CInstance* self;
    CInstance* other;
};
inline std::vector<Call> g_Calls;
inline std::function<void(CInstance*, CInstance*)> g_Hooks[kFunctions];

template <int N> void Fn(CInstance* self, CInstance* other)
{
    g_Calls.push_back({N, self, other});
    if (g_Hooks[N]) g_Hooks[N](self, other);
}

template <int... N> CompiledFunctionEntry* MakeEntries(std::integer_sequence<int, N...>)
{
    static CompiledFunctionEntry entries[] = {
        {"gml_Object_event", reinterpret_cast<void (*)()>(&Fn<N>), nullptr}...};
    return entries;
}

// The compiled game's code table: code index N calls Fn<N>.
inline CompiledFunctionEntry* CodeTable()
{
    return MakeEntries(std::make_integer_sequence<int, kFunctions>{});
}

// Codes called, in order, optionally only those run on one instance.
inline std::vector<int> Codes(CInstance* self = nullptr)
{
    std::vector<int> out;
    for (const Call& c : g_Calls)
        if (!self || c.self == self) out.push_back(c.code);
    return out;
}

class Fixture : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!g_pGlobal) ObjectModel_CreateGlobal();
        g_pCompiledFunctions = CodeTable();
        g_CompiledFunctionCount = kFunctions;
        g_Calls.clear();
        for (auto& h : g_Hooks)
            h = nullptr;
        PendingRoom = -1;
        g_EventDepth = 0;
    }
    void TearDown() override
    {
        Room_SetCurrent(nullptr);
        delete m_room;
        m_room = nullptr;
        Room_FreeAll();
        Object_FreeAll();
        ObjectLists_Free();
        Instance_DeleteAll();
        Code_FreeTable();
        g_pCompiledFunctions = nullptr;
        g_CompiledFunctionCount = 0;
        g_WAD.base = nullptr;
        g_WAD.size = 0;
        for (auto& h : g_Hooks)
            h = nullptr;
        PendingRoom = -1;
        // The loaded game's header and save area go with it: a later test
        // that loads nothing must not read or write there.
        Header_Reset();
        SaveArea_Reset();
    }

    // Builds and loads a data file: GEN8 of that version, then what add() writes.
    bool Load(uint8_t version, const std::function<void(DataFile::Writer&)>& add,
              std::vector<uint32_t> order = {})
    {
        DataFile::Writer w;
        DataFile::Header h;
        h.version = version;
        h.projectName = "ObjectTest";
        h.lastInstanceId = 100100;
        h.roomOrder = std::move(order);
        w.AddHeader(h);
        add(w);
        m_bytes = w.Build();
        WAD_PreScan(m_bytes.data(), uint32_t(m_bytes.size()));
        return WAD_ProcessChunks(m_bytes.data(), uint32_t(m_bytes.size()));
    }

    // A current run-time room to put instances in.
    CRoom* UseRoom()
    {
        if (!m_room) m_room = new CRoom();
        Room_SetCurrent(m_room);
        return m_room;
    }

    std::vector<uint8_t> m_bytes;
    CRoom* m_room = nullptr;
};
} // namespace ObjectTest
