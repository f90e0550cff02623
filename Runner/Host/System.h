#pragma once
#include <string>

// What the engine asks of the system beyond files and processes.

// The machine's identifier (/etc/machine-id, else /var/lib/dbus/machine-id),
// without its line end; empty when neither can be read.
std::string Host_GetMachineId();
