#pragma once
// JSON conversion: ds_map/ds_list trees (json_encode, json_decode, secure
// maps) and plain script values (json_stringify, json_parse) to and from
// json-c values. Values JSON cannot hold travel as marker strings:
// "@@nan$$", "@@infinity$$", "@@-infinity$$" and "@i64@<hex>$i64$".
// Everything that reads or builds ds structures holds "DsMutex".
#include "Files/Base/RValue.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct json_object;
class CDS_Map;

// Text with every byte sequence that is not valid UTF-8 replaced by U+FFFD,
// so the JSON written is always valid text.
std::string JSON_ValidUTF8(const char* text);
// One level of nesting while script values become JSON. Nesting deeper than
// 1000 levels is written as null (said once per conversion): the conversion,
// json-c's writer and its release all recurse once per level.
struct JSONLevel
{
    JSONLevel();
    ~JSONLevel();
    JSONLevel(const JSONLevel&) = delete;
    JSONLevel& operator=(const JSONLevel&) = delete;
    bool tooDeep;
};
// The conversion of json_stringify; null for the JSON null.
json_object* JSON_FromValue(const RValue* value);
// One map and what its marks own, as a JSON object.
json_object* JSON_FromMap(const CDS_Map* map);
// The map's JSON text in json-c's spaced form; false (out untouched) when
// the index names no map.
bool JSON_MapToString(int32_t mapIndex, std::string& out);
// Text to a new map (mapIndex < 0: its index) or into the existing map
// (then -1); -1 when the text does not parse.
int32_t JSON_DecodeToMap(const char* text, int32_t mapIndex);
// The conversion of json_parse.
void JSON_ToValue(RValue* out, json_object* json);
// out becomes undefined, then the value of the text; a null text is true
// (undefined), text that does not parse false.
bool JSON_Parse(RValue* out, const char* text);
// Parses a whole text as json-c reads it: null when it gives no value
// (invalid text, or the word null).
json_object* JSON_ParseText(const char* text);
// The same over length bytes; the text ends at a zero byte among them.
json_object* JSON_ParseText(const char* text, size_t length);
// json-c's text of the value in the given form (json-c's flags); empty when it gives none.
std::string JSON_ToText(json_object* json, int flags);
// {"default": value}: how a text that is no JSON object is taken as one.
json_object* JSON_WrapDefault(json_object* value);
// A new map filled from the object (nested objects and arrays become marked
// maps and lists); its index.
int32_t JSON_ToNewMap(json_object* object);

// json_encode, json_decode, json_stringify and json_parse, in their family's order.
void JSON_RegisterBuiltins();
