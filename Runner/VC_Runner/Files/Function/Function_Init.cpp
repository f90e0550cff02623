/*
 * Empties the method and statics caches, frees the GIF state, then shuts video down.
 */
#include "Files/Function/Function_Init.h"

#include "Files/Code/Method.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Video/Video.h"

void Function_Shutdown()
{
    Method_ResetCache();
    Statics_ResetCache();
    Gif_FreeAll();
    Video_Shutdown();
}
