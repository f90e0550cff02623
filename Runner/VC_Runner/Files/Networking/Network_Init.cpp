/*
 * Drives networking once per step and tears it down at shutdown. Each step refreshes the multicast
 * interfaces, lets every used slot's socket or server do its work, reads what has arrived, and
 * finishes with reliable UDP, so acknowledgements for datagrams just read are already recorded.
 */
#include "Files/Networking/Network_Init.h"

#include <mutex>
#include <set>

#include "Files/Networking/ReliableUdp.h"
#include "Files/Networking/Server.h"
#include "Files/Networking/Socket.h"
#include "Files/Networking/SocketTable.h"
#include "Host/Net.h"

void Network_Shutdown()
{
    Network_ClearTable();
    ReliableUdp_Reset();
}

bool Network_RefreshInterfaces(std::set<uint32_t>* interfaces)
{
    if (!Host::Net::InterfacesChanged()) return false;
    *interfaces = Host::Net::LinkLocalInterfaces();
    return true;
}

void Network_Process()
{
    // The set lives across steps because it is refilled only after a change.
    static std::set<uint32_t> s_interfaces;
    const bool changed = Network_RefreshInterfaces(&s_interfaces);
    std::lock_guard<std::recursive_mutex> lock(Network_SocketMutex());
    for (int i = 0; i < kSocketTableSize; ++i)
    {
        SocketTableEntry* e = Network_GetSlot(i);
        if (!e->inUse) continue;
        if (kxSocket* s = e->socket)
        {
            if (changed && s->multicast) s->SetMulticast(s_interfaces);
            s->Process();
        }
        else if (kxServer* server = e->server)
        {
            if (changed && server->listening && server->listening->multicast)
                server->listening->SetMulticast(s_interfaces);
            server->Process();
        }
        // The slot may have been emptied by what ran above.
        kxSocket* s = e->inUse && !e->server ? e->socket : nullptr;
        // Sockets marked serverClient are not read here, and neither are sockets still connecting.
        if (!s || !s->hasReceiveBuffer || e->serverClient || s->Connecting()) continue;
        if (s->IsStream())
            s->ReadStream(static_cast<kxServer*>(nullptr));
        else
            s->ReadDatagrams();
    }
    // Acknowledgement flushes, then resends.
    ReliableUdp_Process();
}
