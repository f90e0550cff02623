#include "Host/System.h"

#include <fstream>

std::string Host_GetMachineId()
{
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
    {
        std::ifstream in(path);
        std::string id;
        if (in && std::getline(in, id) && !id.empty()) return id;
    }
    return std::string();
}
