#include "Files/Networking/SocketTable.h"

#include "Files/Code/Error.h"
#include "Files/Networking/Socket.h"

namespace {
SocketTableEntry g_table[kSocketTableSize];
}

std::recursive_mutex& Network_SocketMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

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

int Network_AllocSocketSlot()
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    for (int i = 0; i < kSocketTableSize; ++i) {
        if (!g_table[i].inUse) {
            g_table[i] = SocketTableEntry{};
            g_table[i].inUse = true;
            return i;
        }
    }
    Error_Raise("Cannot allocate any more sockets");
    return -1;
}

bool Network_FreeSlot(int index)
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    SocketTableEntry* e = Network_GetSlot(index);
    if (!e || !e->inUse) return false;
    if (e->socket) {
        e->socket->Close();
        e->socket->state = 3;
        delete e->socket;
    }
    // Stand-in: servers are not built yet; a server slot is only emptied.
    *e = SocketTableEntry{};
    return true;
}

void Network_ClearTable()
{
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    for (int i = 0; i < kSocketTableSize; ++i)
        if (g_table[i].inUse) Network_FreeSlot(i);
}
