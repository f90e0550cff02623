#include "Files/Networking/Network_Init.h"

void Network_RegisterFunctions() {}

void Network_Shutdown() {}

void Network_Process() {}
