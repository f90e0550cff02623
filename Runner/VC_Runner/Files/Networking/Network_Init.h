#pragma once
#include <cstdint>

// Networking start-up and shutdown.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// "Networking.."
void Network_RegisterFunctions();
// Closes all sockets (shutdown).
void Network_Shutdown();

// Per step: sockets, servers and reliable UDP.
void Network_Process();
