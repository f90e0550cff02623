#pragma once
#include <imgui.h>

#include <string>
#include <vector>

// The few plots the overlay draws (frame times, mixer buses), made on Dear
// ImGui's draw lists: a framed area with fixed axes, line series, named
// colour maps and a legend. Every line drawn in a UI frame is recorded, so
// a headless frame can be checked without pixels.

struct OverlayPlotLine
{
    std::string plot;  // the plot's id
    std::string name;  // the line's legend name
    int32_t points = 0;
    ImU32 colour = 0;
};

// Starts a plot of the given size (x or y <= 0: the available width, or 300
// pixels high); false when it is clipped away (then no Plot_End).
bool Plot_Begin(const char* id, ImVec2 size);
// The axes' ranges (set every frame).
void Plot_SetupAxes(double xMin, double xMax, double yMin, double yMax);
// A line through count points starting at offset (a ring buffer read from
// there), stride bytes apart; its colour is the next one of the colour map.
void Plot_Line(const char* name, const float* xs, const float* ys, int32_t count, int32_t offset, int32_t stride);
// Values only: x is the point's index.
void Plot_LineValues(const char* name, const float* ys, int32_t count);
void Plot_End();
// The next line takes the colour after the next one.
void Plot_SkipColour();

// The background colours of the next plots (frame, plot area), until popped.
void Plot_PushBackground(ImU32 colour);
void Plot_PopBackground();
// Named colour maps: adding returns the map's index (the name of an existing
// map returns that one).
int32_t Plot_AddColormap(const char* name, const ImU32* colours, int32_t count);
int32_t Plot_FindColormap(const char* name);
void Plot_PushColormap(int32_t index);
void Plot_PopColormap();

// The lines drawn since the last Plot_NewFrame (called at every UI frame's start).
void Plot_NewFrame();
const std::vector<OverlayPlotLine>& Plot_FrameLines();
// Forgets the colour maps (shutdown).
void Plot_Shutdown();
