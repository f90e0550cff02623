/*
 * Turns atlas text into pages and regions with texture coordinates, and lets a renderer attach its
 * own data to pages through two process-wide hooks. Parse walks the text line by line, keeping a
 * current page and a current region that decide where each entry is stored. The create hook must
 * be registered before Parse to take effect, and it runs after a page's own entries are read. The
 * Atlas owns its pages and regions, so pointers to them are valid only while it lives.
 */
#include "Libs/Skeleton/Skeleton.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Atlas text: a page is a name line followed by "key: values" lines; a
// region is a name line followed by indented "key: values" lines; a blank
// line ends a page's regions. Older atlases give "xy", "orig" and "offset"
// in place of "bounds" and "offsets"; both are read.

namespace skel
{
namespace
{
PageCreateFn g_create = nullptr;
PageDisposeFn g_dispose = nullptr;

std::string Trim(const std::string& s)
{
    // Stripping the carriage return lets text with CRLF line ends parse, since a line holding only
    // that character then counts as blank. All-whitespace input leaves a equal to b and gives an
    // empty string.
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r'))
        ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r'))
        --b;
    return s.substr(a, b - a);
}

// Splits "key: a, b, c" into the key and up to four trimmed values.
bool SplitEntry(const std::string& line, std::string& key, std::vector<std::string>& values)
{
    // Lack of a colon is what marks a name line for Parse. Splitting at the first colon leaves
    // later ones inside the values.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    key = Trim(line.substr(0, colon));
    values.clear();
    std::string rest = line.substr(colon + 1);
    size_t start = 0;
    // At least one value is pushed, even if empty, so callers may read values[0] after a true
    // return.
    while (true)
    {
        const size_t comma = rest.find(',', start);
        values.push_back(
            Trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

int32_t ToInt(const std::vector<std::string>& v, size_t i)
{
    // A missing or non-numeric value reads as 0, and a fraction is cut off, so "1.5" gives 1.
    return i < v.size() ? int32_t(std::strtol(v[i].c_str(), nullptr, 10)) : 0;
}
} // namespace

void Color::Clamp()
{
    r = std::clamp(r, 0.0f, 1.0f);
    g = std::clamp(g, 0.0f, 1.0f);
    b = std::clamp(b, 0.0f, 1.0f);
    a = std::clamp(a, 0.0f, 1.0f);
}

void SetPageCallbacks(PageCreateFn create, PageDisposeFn dispose)
{
    g_create = create;
    g_dispose = dispose;
}

Atlas::~Atlas()
{
    // The hook registered at destruction time is used. It runs in the destructor body, while the
    // page objects still exist.
    if (g_dispose)
        for (auto& page : pages)
            g_dispose(page.get());
}

AtlasRegion* Atlas::FindRegion(const std::string& name) const
{
    // Linear scan; with duplicate names the region listed first wins.
    for (const auto& r : regions)
        if (r->name == name) return r.get();
    return nullptr;
}

bool Atlas::IsPremultiplied() const
{
    // The first page answers for the whole atlas; an atlas without pages reports false.
    return !pages.empty() && pages[0]->pma;
}

std::unique_ptr<Atlas> Atlas::Parse(const char* text, size_t length, const char* folder, void* rendererObject)
{
    auto atlas = std::make_unique<Atlas>();
    // Set before parsing so that a create hook can already reach it through the page's atlas
    // pointer.
    atlas->rendererObject = rendererObject;
    std::vector<std::string> lines;
    {
        size_t start = 0;
        // Running to i == length flushes a last line that has no newline. That test comes first,
        // so text needs no terminator.
        for (size_t i = 0; i <= length; ++i)
            if (i == length || text[i] == '\n')
            {
                lines.emplace_back(text + start, i - start);
                start = i + 1;
            }
    }
    AtlasPage* page = nullptr;
    AtlasRegion* region = nullptr;
    std::string key;
    std::vector<std::string> values;
    bool pagePending = false; // a page's hook runs once its keys are read
    auto finishPage = [&]()
    {
        if (page && pagePending && g_create)
        {
            // No separator is inserted, so folder must end with one. The string dies after the
            // call, so a hook that keeps the path must copy it.
            const std::string path = std::string(folder ? folder : "") + page->name;
            g_create(page, path.c_str());
        }
        pagePending = false;
    };
    auto finishRegion = [&]()
    {
        if (!region || !region->page) return;
        AtlasPage* p = region->page;
        // Without an original size the region is taken as untrimmed and its packed size is used.
        if (region->originalWidth == 0 && region->originalHeight == 0)
        {
            region->originalWidth = region->width;
            region->originalHeight = region->height;
        }
        // An unknown page size divides by 1, which leaves pixel values in the UVs until the final
        // refresh.
        const float pw = p->width > 0 ? float(p->width) : 1.0f, ph = p->height > 0 ? float(p->height) : 1.0f;
        region->u = float(region->x) / pw;
        region->v = float(region->y) / ph;
        // A quarter turn swaps the sides on the page. On a 256 by 128 page, bounds 64, 32, 16, 48
        // give u2 = (64 + 48) / 256 = 0.4375 and v2 = (32 + 16) / 128 = 0.375. Other angles take
        // the unswapped branch.
        if (region->degrees == 90)
        {
            region->u2 = float(region->x + region->height) / pw;
            region->v2 = float(region->y + region->width) / ph;
        }
        else
        {
            region->u2 = float(region->x + region->width) / pw;
            region->v2 = float(region->y + region->height) / ph;
        }
    };
    bool blank = true;
    for (const std::string& raw : lines)
    {
        const std::string line = Trim(raw);
        if (line.empty())
        {
            finishRegion();
            region = nullptr;
            finishPage();
            blank = true;
            continue;
        }
        // raw[0] exists because the trimmed line is not empty.
        const bool indented = raw[0] == ' ' || raw[0] == '\t';
        if (SplitEntry(line, key, values))
        {
            if (region && (indented || !pagePending))
            {
                if (key == "bounds" || key == "xy" || key == "size")
                {
                    if (key == "bounds" || key == "xy")
                    {
                        region->x = ToInt(values, 0);
                        region->y = ToInt(values, 1);
                    }
                    if (key == "bounds")
                    {
                        region->width = ToInt(values, 2);
                        region->height = ToInt(values, 3);
                    }
                    else if (key == "size")
                    {
                        region->width = ToInt(values, 0);
                        region->height = ToInt(values, 1);
                    }
                }
                else if (key == "offsets")
                {
                    region->offsetX = float(ToInt(values, 0));
                    region->offsetY = float(ToInt(values, 1));
                    region->originalWidth = ToInt(values, 2);
                    region->originalHeight = ToInt(values, 3);
                }
                else if (key == "orig")
                {
                    region->originalWidth = ToInt(values, 0);
                    region->originalHeight = ToInt(values, 1);
                }
                else if (key == "offset")
                {
                    region->offsetX = float(ToInt(values, 0));
                    region->offsetY = float(ToInt(values, 1));
                }
                else if (key == "rotate")
                {
                    const std::string& v = values[0];
                    // Accepts both the boolean form and a number of degrees: "true" gives 90,
                    // "270" gives 270.
                    region->degrees = v == "true" ? 90 : v == "false" ? 0 : ToInt(values, 0);
                }
                else if (key == "index")
                    region->index = ToInt(values, 0);
            }
            else if (page)
            {
                if (key == "size")
                {
                    page->width = ToInt(values, 0);
                    page->height = ToInt(values, 1);
                }
                else if (key == "format")
                    page->format = values[0];
                else if (key == "filter")
                {
                    page->minFilter = values[0];
                    // A single filter name serves for both minification and magnification.
                    page->magFilter = values.size() > 1 ? values[1] : values[0];
                }
                else if (key == "repeat")
                {
                    const std::string& v = values[0];
                    // "x" repeats u and clamps v; a value other than x, y or xy clamps both.
                    page->uWrap = (v == "x" || v == "xy") ? "Repeat" : "ClampToEdge";
                    page->vWrap = (v == "y" || v == "xy") ? "Repeat" : "ClampToEdge";
                }
                else if (key == "pma")
                    page->pma = values[0] == "true";
            }
            else
            {
                atlas->error = "Atlas entry before any page: " + line;
                // The caller still gets an atlas, with no pages or regions, and must check error
                // to notice the failure.
                return atlas;
            }
            continue;
        }
        if (blank)
        {
            finishPage();
            atlas->pages.push_back(std::make_unique<AtlasPage>());
            // The raw pointer stays good as the vector grows, because the page itself is held by
            // unique_ptr.
            page = atlas->pages.back().get();
            page->name = line;
            page->atlas = atlas.get();
            pagePending = true;
            region = nullptr;
            blank = false;
            continue;
        }
        // The first region name ends the page's entries, so the hook fires here; for later regions
        // pagePending is false and the call does nothing. The previous region must be finished
        // before region is reassigned.
        finishPage();
        finishRegion();
        atlas->regions.push_back(std::make_unique<AtlasRegion>());
        region = atlas->regions.back().get();
        region->name = line;
        region->page = page;
    }
    // Text may end without a blank line, so the last region and page are closed here.
    finishRegion();
    finishPage();
    // A page's size may come from its hook (decoded image); refresh the UVs.
    for (auto& r : atlas->regions)
    {
        // finishRegion works on the captured region variable, so assigning it selects the target.
        // Repeating the call is harmless because the UVs are recomputed from the stored pixel
        // values.
        region = r.get();
        finishRegion();
    }
    return atlas;
}

} // namespace skel
