#pragma once
#include <cstdint>

#include <set>

// Networking start-up, the per-step machines and shutdown.

// The network_ built-ins, in their family's order (the socket table starts
// empty).
void Network_RegisterBuiltins();
// Closes all sockets (shutdown).
void Network_Shutdown();

// Per step: sockets, servers and reliable UDP.
void Network_Process();
// Rebuilds the set of interfaces with an IPv6 link-local address after a
// change; false when nothing changed.
bool Network_RefreshInterfaces(std::set<uint32_t>* interfaces);
