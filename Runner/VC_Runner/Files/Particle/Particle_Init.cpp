#include "Files/Particle/Particle_Init.h"

void Particle_Reset() {}

void Particle_CreateShapeTextures() {}

void Particle_RegisterFunctions() {}

void Particle_Shutdown() {}

void Particle_UpdateSystems() {}

void Particle_RoomStart() {}

void Particle_RoomEnd() {}

void Particle_ClearEffects() {}

void ParticleSystem_FollowDepth(int32_t) {}
