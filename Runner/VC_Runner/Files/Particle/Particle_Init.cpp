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

// Stand-in: the particle systems of room layer elements are made by the
// particle area when it is built; until then a particle element has none.
int32_t ParticleSystem_CreateFromAsset(int32_t, int32_t, CLayerParticleElement*)
{
    return -1;
}
