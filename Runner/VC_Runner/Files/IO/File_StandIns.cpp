#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"

// Stand-in: ds28a's JSON conversion fills this (json_encode, json_decode,
// json_stringify and json_parse at their place in the file family).
void JSON_RegisterFunctions() {}

// Stand-in: ds28a's CSV_Load fills this; until ds_grid exists no grid can be
// made, so a file name gives -1.
void F_LoadCsv(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    RValue_FreeIfRefCounted(&result);
    result = RValue(-1.0);
    if (args[0].Kind() != VALUE_STRING) Error_Raise("load_csv - parameter should be a filename");
}
