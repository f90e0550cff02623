#pragma once
#include <cstdint>

// The path table and paths, for start-up, the run loop and shutdown.

#include "Files/Path/Path.h"
