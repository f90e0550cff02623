#include "Files/Extension/Extension.h"

// No extension is loaded until the extension loader exists, so no name resolves.
int32_t Extension_FindFunctionByName(const char*)
{
    return -1;
}
