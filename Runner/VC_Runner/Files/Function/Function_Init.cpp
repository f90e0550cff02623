#include "Files/Extension/Extension.h"
#include "Files/Function/Function_Init.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_Gif.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Runner/Header.h"
#include "Files/Function/Function_OS.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Video.h"
#include "Files/Function/Function_Struct.h"
#include "Orvane.h"


void Function_Shutdown()
{
    Method_ResetCache();
    Statics_ResetCache();
    Gif_FreeAll();
    Video_Shutdown();
}

