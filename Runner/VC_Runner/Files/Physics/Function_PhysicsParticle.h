#pragma once

// The liquid-particle and particle-group built-ins, registered by the physics
// registrar after the joint built-ins.
void PhysicsParticle_RegisterFunctions();
