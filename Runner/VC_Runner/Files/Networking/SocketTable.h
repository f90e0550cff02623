#pragma once
#include <cstdint>
#include <mutex>

class kxSocket;
class kxServer;

// One global table of script socket ids: a slot holds a socket or a server.
constexpr int kSocketTableSize = 1024;

struct SocketTableEntry
{
    bool inUse = false;
    bool serverClient = false;
    kxSocket* socket = nullptr;
    kxServer* server = nullptr;
};

// Guards the table and everything reached from it; recursive because a
// blocking connect lets the servers run while it holds it.
std::recursive_mutex& Network_SocketMutex();

// The slot of an id, or null when the id is outside the table.
SocketTableEntry* Network_GetSlot(int index);
// The socket in a used slot, or null.
kxSocket* Network_GetSocket(int index);
// Reserves the lowest free slot; raises "Cannot allocate any more sockets" when none is left.
int Network_AllocSocketSlot();
// Closes and deletes what the slot holds and frees it; false for an id outside the table or unused.
bool Network_FreeSlot(int index);
// Empties every slot, closing what they hold.
void Network_ClearTable();
