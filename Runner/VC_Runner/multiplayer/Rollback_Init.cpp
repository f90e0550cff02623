/*
 * Two start-up hooks with empty bodies, so calling them changes nothing.
 */
#include "multiplayer/Rollback_Init.h"

void Rollback_RegisterFunctions() {}

void Rollback_RegisterVariables() {}
