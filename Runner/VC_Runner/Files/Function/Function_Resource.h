#pragma once
#include <cstdint>

// Families of other areas, called at their places in the order.
void Texture_RegisterGroupBuiltins();
