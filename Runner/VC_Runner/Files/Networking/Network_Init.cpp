#include "Files/Networking/Network_Init.h"

#include "Files/Networking/ReliableUdp.h"
#include "Files/Networking/SocketTable.h"

void Network_RegisterFunctions()
{
    Network_ClearTable();
    // Stand-in: the network_ built-ins are registered here once they are built.
}

void Network_Shutdown()
{
    Network_ClearTable();
    ReliableUdp_Reset();
}

// Stand-in: the per-step socket and server machines run here once they are built.
void Network_Process() { ReliableUdp_Process(); }
