/*
 * Maps script socket ids to sockets and servers, and turns network activity into asynchronous
 * event maps. An id is an index into one static table: a caller reserves a slot, fills in its
 * pointer, and later gives the id back to be destroyed, which deletes what the slot owns. One
 * recursive mutex covers reserving, destroying and pumping, so these may nest on the same thread.
 * The event functions at the end build a map of keys and values and pass it to the asynchronous
 * queue.
 */
#include "Files/Networking/SocketTable.h"

#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Networking/Server.h"
#include "Files/Networking/Socket.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"
#include "Platform/Mutex.h"

namespace
{
SocketTableEntry g_table[kSocketTableSize];
constexpr int kNetworkingEvent = 68;
} // namespace

std::recursive_mutex& Network_SocketMutex()
{
    // Built on first call, which the language makes thread-safe, so the lock also works for
    // callers that run during static initialisation.
    static std::recursive_mutex mutex;
    return mutex;
}

void Network_LockSockets()
{
    Network_SocketMutex().lock();
}
void Network_UnlockSockets()
{
    Network_SocketMutex().unlock();
}

// Takes no lock itself. The pointer stays valid because the table never moves, but the entry's
// contents hold still only while the caller has the socket mutex.
SocketTableEntry* Network_GetSlot(int index)
{
    if (index < 0 || index >= kSocketTableSize) return nullptr;
    return &g_table[index];
}

kxSocket* Network_GetSocket(int index)
{
    SocketTableEntry* e = Network_GetSlot(index);
    return e && e->inUse ? e->socket : nullptr;
}

kxSocket* Network_GetSocketOrListener(int index)
{
    SocketTableEntry* e = Network_GetSlot(index);
    if (!e || !e->inUse) return nullptr;
    if (e->socket) return e->socket;
    return e->server ? e->server->listening : nullptr;
}

int Network_TryAllocSocketSlot()
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    for (int i = 0; i < kSocketTableSize; ++i)
    {
        if (!g_table[i].inUse)
        {
            // The slot is wiped and marked used under the lock, so two threads cannot get the same
            // one. Until the caller fills it in, both pointers are null and lookups by this id
            // find no socket.
            g_table[i] = SocketTableEntry{};
            g_table[i].inUse = true;
            return i;
        }
    }
    return -1;
}

int Network_AllocSocketSlot()
{
    int slot = Network_TryAllocSocketSlot();
    if (slot < 0) Error_Raise("Cannot allocate any more sockets");
    return slot;
}

bool Network_DestroySocket(int index)
{
    if (index < 0 || index >= kSocketTableSize)
    {
        g_pDebugConsole->Output("FreeSocket: Specified socket %d invalid\n", index);
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    SocketTableEntry* e = &g_table[index];
    if (!e->inUse) return false;
    // The pointers are taken out and the slot is cleared before anything is deleted, so a lookup
    // of this id during the teardown below finds an unused slot, not a dying object.
    kxSocket* socket = e->socket;
    kxServer* server = e->server;
    *e = SocketTableEntry{};
    if (server)
    {
        for (SocketTableEntry& c : g_table)
        {
            // Accepted clients have slots of their own. Only those this server gives up are
            // deleted here; clients of other servers stay.
            if (!c.inUse || !c.serverClient || !c.socket || !server->RemoveClientCounted(c.socket)) continue;
            c.socket->Close();
            delete c.socket;
            c = SocketTableEntry{};
        }
        delete server;
    }
    if (socket)
    {
        // Servers drop the socket before it is deleted, so none is left with a dangling pointer.
        for (SocketTableEntry& s : g_table)
            if (s.inUse && s.server) s.server->RemoveClientCounted(socket);
        socket->CloseHandle();
        socket->state = 3;
        socket->Close();
        delete socket;
    }
    return true;
}

int Network_DestroySocketObject(kxSocket* socket)
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    for (int i = 0; i < kSocketTableSize; ++i)
    {
        if (g_table[i].inUse && g_table[i].socket == socket)
        {
            Network_DestroySocket(i);
            return i;
        }
    }
    return -1;
}

void Network_ClearTable()
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    // Use is tested afresh at each step, because destroying a server also frees its clients' slots
    // further along.
    for (int i = 0; i < kSocketTableSize; ++i)
        if (g_table[i].inUse) Network_DestroySocket(i);
}

void Network_PumpServerDuringConnect()
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    // The table is a fixed array, so slots taken or freed while a server runs do not upset this
    // loop.
    for (SocketTableEntry& e : g_table)
        if (e.inUse && e.server) e.server->Process();
}

// ---------------------------------------------------------------------------
// Events: each map is built under "DsMutex", which is left before the event is
// queued (queuing takes "HttpMutex" first).

void Network_QueueConnectEvent(int type, int serverIndex, int clientIndex, int port, int otherPort,
                               const std::string& ip)
{
    int32_t map;
    {
        MutexLock ds(DS_GetMutex());
        map = DS_MapCreate();
        DS_MapAddReal(map, "type", type);
        DS_MapAddReal(map, "id", serverIndex);
        DS_MapAddReal(map, "socket", clientIndex);
        DS_MapAddReal(map, "port", port);
        DS_MapAddReal(map, "other_port", otherPort);
        DS_MapAddString(map, "ip", ip.c_str());
    }
    Async_CreateEvent(map, kNetworkingEvent);
}

void Network_QueueDataEvent(int socketIndex, int32_t buffer, int size, int messageType)
{
    // One event per received packet: the keys are shared, not copied.
    static const DSMapKey kType("type"), kId("id"), kSize("size"), kBuffer("buffer"), kIp("ip"), kPort("port"),
        kMessageType("message_type");
    // Held to the end so the socket cannot be destroyed while its address and port are read.
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    kxSocket* from = Network_GetSocketOrListener(socketIndex);
    // Built before it has a slot, so no one else can see it yet: one lock to store it.
    auto* m = new CDS_Map();
    const RValue type{3.0}, id{double(socketIndex)}, bytes{double(size)},
        port{from ? double(from->port) : 0.0};
    RValue ref, none;
    RValue_SetRef(&ref, buffer, REFTYPE_BUFFER);
    if (!from) RValue_SetString(&none, "");
    const RValue& ip = from ? from->AddressValue() : none;
    m->Add(kType, &type);
    m->Add(kId, &id);
    m->Add(kSize, &bytes);
    m->Add(kBuffer, &ref);
    m->Add(kIp, &ip);
    m->Add(kPort, &port);
    // Without a positive message type the key is left out of the map altogether.
    if (messageType > 0)
    {
        const RValue kind{double(messageType)};
        m->Add(kMessageType, &kind);
    }
    const int32_t map = DS_MapStore(m);
    Async_CreateEventWithBuffer(map, buffer, kNetworkingEvent);
}

void Network_QueueConnectResultEvent(int socketIndex, bool succeeded)
{
    // The socket mutex is taken before "DsMutex" here, so code holding "DsMutex" must not wait for
    // the socket mutex, or the two threads could deadlock.
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    kxSocket* s = Network_GetSocket(socketIndex);
    int32_t map;
    {
        MutexLock ds(DS_GetMutex());
        map = DS_MapCreate();
        DS_MapAddReal(map, "type", 4);
        DS_MapAddReal(map, "socket", socketIndex);
        DS_MapAddReal(map, "id", socketIndex);
        DS_MapAddReal(map, "succeeded", succeeded ? 1 : 0);
        // A slot already freed still yields an event, with an empty ip and port 0.
        DS_MapAddString(map, "ip", s ? s->addressText.c_str() : "");
        DS_MapAddReal(map, "port", s ? s->port : 0);
    }
    Async_CreateEvent(map, kNetworkingEvent);
}
