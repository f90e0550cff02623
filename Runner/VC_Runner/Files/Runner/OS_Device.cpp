#include "Files/Runner/OS_Device.h"

#include "Files/Buffer/Digest.h"
#include "Files/Runner/Header.h"
#include "Host/System.h"

std::string OS_GetDeviceIdentifier()
{
    const std::string machine = Host_GetMachineId();
    if (machine.empty()) return "NOT SUPPORTED";
    const std::string keyed = machine + "/" + g_Header.projectName;
    return Digest_SHA1Hex(keyed.data(), keyed.size());
}
