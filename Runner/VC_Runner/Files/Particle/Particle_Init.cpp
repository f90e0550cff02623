#include "Files/Particle/Particle_Init.h"

void Particle_Reset() {}

void Particle_CreateShapeTextures() {}

void Particle_RegisterFunctions() {}

void Particle_Shutdown() {}
