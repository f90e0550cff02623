#pragma once
#include <cstdint>

#include <set>

// Networking start-up, the per-step machines and shutdown.

// "Networking.."
void Network_RegisterFunctions();
// Closes all sockets (shutdown).
void Network_Shutdown();

// Per step: sockets, servers and reliable UDP.
void Network_Process();
// Rebuilds the set of interfaces with an IPv6 link-local address after a
// change; false when nothing changed.
bool Network_RefreshInterfaces(std::set<uint32_t>* interfaces);
