/*
 * Draws line plots straight onto the current ImGui window's draw list, with the one open plot held
 * in the shared state p. Plot_Begin claims the layout space and opens the plot, Plot_SetupAxes
 * stores the ranges, and Plot_End draws the legend and closes. Points are converted to pixels as
 * each line is drawn, so the axes must be set before the lines. Colour maps and backgrounds sit on
 * stacks that outlast a plot, while the record of drawn lines grows until Plot_NewFrame.
 */
#include "Files/DebugOverlay/OverlayPlot.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
struct Colormap
{
    std::string name;
    std::vector<ImU32> colours;
};

// The default line colours when no map is pushed.
const ImU32 kDefaultColours[] = {IM_COL32(0, 114, 189, 255), IM_COL32(217, 83, 25, 255),
                                 IM_COL32(237, 177, 32, 255), IM_COL32(126, 47, 142, 255),
                                 IM_COL32(119, 172, 48, 255), IM_COL32(77, 190, 238, 255),
                                 IM_COL32(162, 20, 47, 255)};

struct PlotState
{
    std::vector<Colormap> maps;
    // Indices into maps rather than pointers, so adding a map (which may move the vector's
    // storage) leaves the stack valid.
    std::vector<int32_t> mapStack;
    std::vector<ImU32> backgrounds;
    std::vector<OverlayPlotLine> frameLines;
    // The plot being drawn.
    bool open = false;
    std::string id;
    ImRect frame, area;
    // Plot_Begin does not reset these: a plot that skips Plot_SetupAxes is scaled by the previous
    // plot's ranges.
    double xMin = 0, xMax = 1, yMin = 0, yMax = 1;
    int32_t lineIndex = 0;
    std::vector<std::pair<std::string, ImU32>> legend;
};
PlotState p;

// Colours repeat when they run out: with the seven defaults, the eighth line (index 7) takes the
// first one again. An empty map falls back to the defaults, which also avoids a modulo by zero.
ImU32 NextColour()
{
    const int32_t i = p.lineIndex++;
    if (!p.mapStack.empty())
    {
        const Colormap& m = p.maps[size_t(p.mapStack.back())];
        if (!m.colours.empty()) return m.colours[size_t(i) % m.colours.size()];
    }
    return kDefaultColours[size_t(i) % (sizeof kDefaultColours / sizeof kDefaultColours[0])];
}

// Screen y grows downwards, so the value is subtracted from the bottom edge: with a range of 0 to
// 10 and an area from 4 to 104, y = 5 lands at 54. A range of zero width maps to the left or
// bottom edge instead of dividing by zero.
ImVec2 ToScreen(float x, float y)
{
    const double dx = p.xMax - p.xMin, dy = p.yMax - p.yMin;
    const double tx = dx != 0 ? (double(x) - p.xMin) / dx : 0.0;
    const double ty = dy != 0 ? (double(y) - p.yMin) / dy : 0.0;
    return ImVec2(float(p.area.Min.x + tx * p.area.GetWidth()), float(p.area.Max.y - ty * p.area.GetHeight()));
}
} // namespace

bool Plot_Begin(const char* id, ImVec2 size)
{
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    if (size.x <= 0) size.x = std::max(avail.x, 50.0f);
    if (size.y <= 0) size.y = 300.0f;
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect frame(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    // The space is claimed before the clipping test, so a plot scrolled out of view still takes
    // its room and the layout below does not jump.
    ImGui::ItemSize(frame);
    if (!ImGui::ItemAdd(frame, window->GetID(id))) return false;
    p.open = true;
    p.id = id;
    p.frame = frame;
    // Room for the axes' labels on the left and below.
    const float pad = ImGui::GetFontSize();
    // With a 13-pixel font this leaves 39 pixels on the left and 17 below.
    p.area = ImRect(ImVec2(frame.Min.x + pad * 3.0f, frame.Min.y + 4.0f), ImVec2(frame.Max.x - 4.0f, frame.Max.y - pad - 4.0f));
    p.lineIndex = 0;
    p.legend.clear();
    ImDrawList* dl = window->DrawList;
    const ImU32 bg = p.backgrounds.empty() ? ImGui::GetColorU32(ImGuiCol_FrameBg) : p.backgrounds.back();
    dl->AddRectFilled(frame.Min, frame.Max, bg);
    dl->AddRect(p.area.Min, p.area.Max, ImGui::GetColorU32(ImGuiCol_Border));
    return true;
}

void Plot_SetupAxes(double xMin, double xMax, double yMin, double yMax)
{
    if (!p.open) return;
    p.xMin = xMin;
    p.xMax = xMax;
    p.yMin = yMin;
    p.yMax = yMax;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    char label[32];
    std::snprintf(label, sizeof label, "%.3g", yMax);
    dl->AddText(ImVec2(p.frame.Min.x + 2, p.area.Min.y), text, label);
    std::snprintf(label, sizeof label, "%.3g", yMin);
    dl->AddText(ImVec2(p.frame.Min.x + 2, p.area.Max.y - ImGui::GetFontSize()), text, label);
    std::snprintf(label, sizeof label, "%.3g", xMin);
    dl->AddText(ImVec2(p.area.Min.x, p.area.Max.y + 2), text, label);
    std::snprintf(label, sizeof label, "%.3g", xMax);
    dl->AddText(ImVec2(p.area.Max.x - ImGui::CalcTextSize(label).x, p.area.Max.y + 2), text, label);
}

void Plot_Line(const char* name, const float* xs, const float* ys, int32_t count, int32_t offset, int32_t stride)
{
    if (!p.open) return;
    // Colour, legend and record come before the count check, so a line with fewer than two points
    // still holds its place and the later lines keep their colours.
    const ImU32 colour = NextColour();
    p.legend.emplace_back(name, colour);
    p.frameLines.push_back({p.id, name, count, colour});
    if (count < 2) return;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PushClipRect(p.area.Min, p.area.Max, true);
    auto at = [&](int32_t i)
    {
        // Unrolls the ring, oldest point first: count 5 and offset 3 read entries 3, 4, 0, 1, 2.
        // The offset must not be negative.
        const int32_t k = (offset + i) % count;
        const float x = *reinterpret_cast<const float*>(reinterpret_cast<const char*>(xs) + size_t(k) * size_t(stride));
        const float y = *reinterpret_cast<const float*>(reinterpret_cast<const char*>(ys) + size_t(k) * size_t(stride));
        return ToScreen(x, y);
    };
    ImVec2 previous = at(0);
    for (int32_t i = 1; i < count; ++i)
    {
        const ImVec2 point = at(i);
        dl->AddLine(previous, point, colour, 1.0f);
        previous = point;
    }
    dl->PopClipRect();
}

void Plot_LineValues(const char* name, const float* ys, int32_t count)
{
    if (!p.open) return;
    // A negative count gives an empty array, and Plot_Line then returns before it reads any point.
    std::vector<float> xs(size_t(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i)
        xs[size_t(i)] = float(i);
    Plot_Line(name, xs.data(), ys, count, 0, sizeof(float));
}

void Plot_SkipColour()
{
    ++p.lineIndex;
}

void Plot_End()
{
    if (!p.open) return;
    // The legend in the plot area's top-right corner.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float y = p.area.Min.y + 2.0f;
    for (const auto& [name, colour] : p.legend)
    {
        // The legend hides whatever follows "##" in a name, so "Bus##2" shows as "Bus"; the
        // recorded name keeps the whole text.
        const char* end = ImGui::FindRenderedTextEnd(name.c_str());
        const float w = ImGui::CalcTextSize(name.c_str(), end).x;
        const float x = p.area.Max.x - w - 16.0f;
        dl->AddRectFilled(ImVec2(x - 12.0f, y + 3.0f), ImVec2(x - 4.0f, y + 11.0f), colour);
        dl->AddText(ImVec2(x, y), ImGui::GetColorU32(ImGuiCol_Text), name.c_str(), end);
        y += ImGui::GetFontSize();
    }
    p.open = false;
}

void Plot_PushBackground(ImU32 colour)
{
    p.backgrounds.push_back(colour);
}

void Plot_PopBackground()
{
    if (!p.backgrounds.empty()) p.backgrounds.pop_back();
}

int32_t Plot_FindColormap(const char* name)
{
    for (size_t i = 0; i < p.maps.size(); ++i)
        if (p.maps[i].name == name) return int32_t(i);
    return -1;
}

// A known name keeps its first colours; the ones passed now are ignored.
int32_t Plot_AddColormap(const char* name, const ImU32* colours, int32_t count)
{
    const int32_t found = Plot_FindColormap(name);
    if (found >= 0) return found;
    p.maps.push_back({name, std::vector<ImU32>(colours, colours + std::max(count, 0))});
    return int32_t(p.maps.size() - 1);
}

// An index out of range, such as the -1 of a failed search, pushes nothing, so it must not be
// paired with a pop, which would remove an outer map.
void Plot_PushColormap(int32_t index)
{
    if (index >= 0 && size_t(index) < p.maps.size()) p.mapStack.push_back(index);
}

void Plot_PopColormap()
{
    if (!p.mapStack.empty()) p.mapStack.pop_back();
}

void Plot_NewFrame()
{
    p.frameLines.clear();
}

// A reference to the live list: the next line drawn or Plot_NewFrame changes it.
const std::vector<OverlayPlotLine>& Plot_FrameLines()
{
    return p.frameLines;
}

void Plot_Shutdown()
{
    p = PlotState{};
}
