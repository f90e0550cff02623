#pragma once
#include "Files/Code/Error.h"

// The raise and the native script exception live with the script-error
// machinery; this name of the exception stays for the catch sites that use it.
using ScriptErrorRaised = KXTSLException;
