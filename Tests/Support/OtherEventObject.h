#pragma once
// A one-object game for suites that need instances to receive Other events:
// object 0 of the given name, each Other subtype running the compiled
// function of its index in g_pCompiledFunctions.
#include "Files/Code/Code.h"
#include "Files/Object/Event.h"
#include "Files/Object/Object.h"

#include <initializer_list>
#include <memory>
#include <utility>

// Pairs of (Other subtype, compiled function index). The object table is
// made afresh; the caller links the functions first and frees the table.
inline CObjectDef* TestObject_WithOtherEvents(const char* name, std::initializer_list<std::pair<int32_t, int32_t>> events)
{
    Object_InitTable();
    auto* def = new CObjectDef(0);
    def->m_name = String_Duplicate(name);
    for (auto [subtype, code] : events)
    {
        auto event = std::make_unique<CEvent>();
        event->m_owner = 0;
        event->LoadCode(code);
        def->m_events.Insert(Event_Key(EV_OTHER, subtype), event.get());
        def->m_ownEvents.push_back(std::move(event));
    }
    Object_Insert(def);
    g_ObjectCount = 1;
    Object_PrepareAll();
    return def;
}
