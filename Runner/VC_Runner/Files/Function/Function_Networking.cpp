// "Networking..": sockets, servers, packets and the network configuration.
#include "Files/Function/Families.h"
#include "Files/Networking/Network_Init.h"

void Network_RegisterFunctions()
{
    Network_RegisterBuiltins();
}
