#pragma once
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"

#include <cstdint>
#include <string>

// What the wallpaper built-ins share with the link: the configuration and
// subscription holders the host sees, and the JSON messages sent for them.
namespace WallpaperLink
{
// The other event the game gets when its configuration changes.
constexpr int32_t kEventConfigChanged = 79;

// The texts sent again when the host connects, and the defaults a reset goes back to.
extern std::string g_definitionText;
extern std::string g_defaultsText;
extern std::string g_subscriptionText;
// {"type": ..., "value": ...} structs kept alive as roots; null until set.
extern KXObjectBase* g_configHolder;
extern KXObjectBase* g_subscriptionHolder;

KXObjectBase* NewStruct();
std::string ToJSON(const RValue* value);
// {"type": type, "value": <value's JSON>} as one text.
std::string Message(const char* type, const std::string& valueJSON);
// A holder {"type": type, "value": values}, kept alive as a root.
// The caller keeps values alive until this returns.
KXObjectBase* MakeHolder(const char* type, KXObjectBase* values);
void DropHolder(KXObjectBase*& holder);
std::string HolderJSON(KXObjectBase* holder);
// Sends the text to the host when the link is up.
void SendText(const std::string& text);
// Fills into from a config definition; false with the error text on a malformed one.
bool ParseDefinition(RValueArray* items, KXObjectBase* into, std::string* error);
} // namespace WallpaperLink
