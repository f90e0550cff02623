// "File..": files, then INI files, JSON, zip archives and HTTP requests.
#include "Files/Base/IniFile.h"
#include "Files/Function/Families.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/Zip_Create.h"
#include "Files/Networking/Http.h"
#include "Files/Support/Support_JSON.h"

void File_RegisterFunctions()
{
    File_RegisterBuiltins();
    Ini_RegisterBuiltins();
    JSON_RegisterBuiltins();
    Zip_RegisterFunctions();
    HTTP_RegisterFunctions();
}
