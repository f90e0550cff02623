#include "Files/Physics/Physics.h"

// No physics world exists yet, so no instance holds a physics object.

void Physics_DestroyObject(void*) {}
