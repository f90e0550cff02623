#pragma once
#include <cstdint>
#include <mutex>
#include <string>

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
void Network_LockSockets();
void Network_UnlockSockets();

// The slot of an id, or null when the id is outside the table.
SocketTableEntry* Network_GetSlot(int index);
// The socket in a used slot, or null.
kxSocket* Network_GetSocket(int index);
// The socket of a used slot, or the listening socket of its server; null otherwise.
kxSocket* Network_GetSocketOrListener(int index);
// Reserves the lowest free slot; raises "Cannot allocate any more sockets" when none is left.
int Network_AllocSocketSlot();
// The same without the error: -1 when the table is full (a server's accept).
int Network_TryAllocSocketSlot();
// Closes and deletes what the slot holds (a server with every client it
// owns) and frees it; false for an unused slot or an id outside the table.
bool Network_DestroySocket(int index);
// Destroys the slot that holds the socket; its index, or -1 when none does.
int Network_DestroySocketObject(kxSocket* socket);
// Empties every slot, closing what they hold.
void Network_ClearTable();
// Lets the table's servers run while a blocking connect waits.
void Network_PumpServerDuringConnect();

// Networking events (asynchronous Other 68).
void Network_QueueConnectEvent(int type, int serverIndex, int clientIndex, int port, int otherPort,
                               const std::string& ip);
void Network_QueueDataEvent(int socketIndex, int32_t buffer, int size, int messageType);
void Network_QueueConnectResultEvent(int socketIndex, bool succeeded);
