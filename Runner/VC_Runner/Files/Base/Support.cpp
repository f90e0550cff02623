#include "Files/Base/Support.h"

#include <cstdlib>
#include <cstring>

uint32_t Math_NextPowerOfTwo(uint32_t v)
{
    // 0 wraps to 0xFFFFFFFF and back to 0; above 2^31 everything ors up to the top and wraps to 0.
    --v;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

std::string IO_ExtractFilePath(std::string_view path, bool keepSeparator)
{
    // Both separators are ASCII, so a byte search is safe inside UTF-8 text.
    size_t at = path.find_last_of("\\/");
    if (at == std::string_view::npos) return {};
    size_t length = at + (keepSeparator ? 1 : 0);
    if (length < 1) return {};
    return std::string(path.substr(0, length));
}

std::optional<std::string> Platform_GetEnvironmentVariable(const char* name)
{
    if (!name || !*name) return std::nullopt;
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}
