// The "FPS" and "Audio" overlay windows.
#include "Files/DebugOverlay/OverlayInternal.h"
#include "Files/DebugOverlay/OverlayPlot.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Sound/AudioBus.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Interface.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <mutex>

// ---------------------------------------------------------------------------
// FPS.

void OVFPSWindow::Draw()
{
    int32_t count = 0;
    const DebugTimingMarker* markers = DebugView_GetMarkers(&count);
    // There is one history per marker, matched by position. When the count changes, a position may
    // mean another marker, so all histories start again.
    if (count != bufferCount)
    {
        buffers.assign(size_t(std::max(count, 0)), ScrollingBuffer());
        bufferCount = count;
    }
    // Built on the first draw and reached by its index afterwards. Entry 0 stays white for the
    // frame total, and marker i gets entry i.
    if (colourMap == -1)
    {
        std::vector<ImU32> colours(1024, IM_COL32_WHITE);
        for (int32_t i = 1; i < count && i < 1023; ++i)
            colours[size_t(i)] = markers[i].colour;
        if (count < 1023) colours[size_t(std::max(count, 1))] = IM_COL32_WHITE;
        colourMap = Plot_AddColormap("FPS", colours.data(), int32_t(colours.size()));
    }

    // Samples are added before Begin, so the history goes on growing while the window is
    // collapsed.
    time += ImGui::GetIO().DeltaTime;
    double sum = 0.0;
    if (count > 0)
    {
        const double total = double(markers[0].end - markers[0].start) / 1000000.0;
        buffers[0].Add(time, float(total));
        sum = total;
        double running = 0.0;
        for (int32_t i = 1; i < count; ++i)
        {
            // Each line holds the sum of the markers up to it, which makes the lines stack:
            // durations of 2, 3 and 4 are plotted at 2, 5 and 9.
            running += double(markers[i].end - markers[i].start) / 1000000.0;
            buffers[size_t(i)].Add(time, float(running));
        }
        sum += running;
    }
    // Rounds up to a power of ten and never shrinks here, so the axis does not jump from frame to
    // frame. A sum of 28 gives 10 to the power 2, so 100. The check keeps log10 away from zero.
    if (sum > 0.0) yMax = std::max(yMax, std::pow(10.0, std::ceil(std::log10(sum))));

    ImGui::SetNextWindowSize(ImVec2(ImGui::GetIO().DisplaySize.x * 0.8f, 0.0f), ImGuiCond_FirstUseEver);
    // ImGui takes the window's id from "###" onward, so the changing numbers before it do not
    // create a new window each frame.
    char title[160];
    // The batch does not count texture swaps apart from its draws: 0.
    std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", 0,
                  g_VertexBatch.batchesThisFrame, int32_t(DebugView_GetFrameStats().realFPS), name);
    // ImGui requires End even after Begin returns false, hence the call on both paths.
    if (!ImGui::Begin(title, &open))
    {
        StoreCollapsed();
        ImGui::End();
        return;
    }

    // The frame bar: the whole width stands for the frame budget.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    // At least one pixel, so a very narrow window cannot give a negative width.
    const float width = std::max(ImGui::GetContentRegionAvail().x - 50.0f, 1.0f);
    const float height = ImGui::GetTextLineHeight();
    const double budget = DebugView_GetFrameBudget();
    if (count > 0)
    {
        const int64_t frameStart = markers[0].start;
        for (int32_t i = 1; i < count; ++i)
        {
            // With a width of 1000 and a budget of 16000, a marker from 4000 to 6000 after the
            // frame's start covers pixels 250 to 375. Time beyond the budget is drawn past the
            // last tick.
            const float x0 = float(double(markers[i].start - frameStart) * width / budget);
            const float x1 = float(double(markers[i].end - frameStart) * width / budget);
            dl->AddRectFilled(ImVec2(origin.x + x0, origin.y), ImVec2(origin.x + x1, origin.y + height),
                              markers[i].colour);
        }
    }
    // Five ticks, at 0, 25, 50, 75 and 100 percent of the budget.
    for (int32_t q = 0; q <= 4; ++q)
    {
        const float x = origin.x + width * float(q) / 4.0f;
        dl->AddLine(ImVec2(x, origin.y), ImVec2(x, origin.y + height), IM_COL32_WHITE);
    }
    // Drawing through the draw list does not move ImGui's cursor, so the bar's space is reserved
    // here.
    ImGui::Dummy(ImVec2(width, height));

    ImGui::Checkbox("Stacked", &stacked);
    ImGui::SameLine();
    ImGui::TextUnformatted("       ");
    ImGui::SameLine();
    // Leaves room for the "History" text, which ImGui draws to the right of the slider.
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("History").x - 8.0f, 50.0f));
    ImGui::SliderFloat("History", &history, 1.0f, 30.0f, "%.1f s");

    const ImU32 grey = ImGui::GetColorU32(ImVec4(0.2f, 0.2f, 0.2f, g_DebugOverlayAlpha));
    Plot_PushBackground(grey);
    if (Plot_Begin("##Scrolling", ImVec2(-1.0f, 200.0f)))
    {
        // The visible span ends at the current time and reaches back by the chosen number of
        // seconds.
        Plot_SetupAxes(time - history, time, 0.0, yMax);
        if (stacked)
        {
            Plot_PushColormap(colourMap);
            Plot_SkipColour(); // the map's first (white) entry stands for "Total"
            for (int32_t i = 1; i < count; ++i)
            {
                const ScrollingBuffer& b = buffers[size_t(i)];
                // Taking the address of the first point needs a point to exist. The 8 passed below
                // is the byte distance between points, so the point type must keep that size.
                if (b.points.empty()) continue;
                Plot_Line(markers[i].label ? markers[i].label : "", &b.points[0].x, &b.points[0].y, int32_t(b.points.size()),
                          b.offset, 8);
            }
            Plot_PopColormap();
        }
        // The total is drawn in both modes, after the marker colours have been popped.
        if (count > 0 && !buffers[0].points.empty())
            Plot_Line("FrameTime", &buffers[0].points[0].x, &buffers[0].points[0].y, int32_t(buffers[0].points.size()),
                      buffers[0].offset, 8);
        Plot_End();
    }
    Plot_PopBackground();
    StoreCollapsed();
    ImGui::End();
}

// ---------------------------------------------------------------------------
// Audio.

float OVAudioWindow::s_minSample = FLT_MAX;
float OVAudioWindow::s_maxSample = FLT_MIN;

void OVAudioWindow::ResetSampleRange()
{
    // Starting from the largest float lets the first plotted sample take its place.
    s_minSample = FLT_MAX;
    s_maxSample = FLT_MIN;
}

namespace
{
// Plots one bus with a line per channel. Nothing is drawn for a buffer without data.
void PlotBus(int32_t index, AudioBuffer& buffer)
{
    const int32_t channels = buffer.Channels(), frames = buffer.Frames();
    const float* data = buffer.Data();
    if (!data || channels <= 0 || frames <= 0) return;
    char label[32];
    std::snprintf(label, sizeof label, "mix%d", index);
    // A closed header returns before the samples are read, so a hidden bus does not widen the
    // range.
    if (!ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_DefaultOpen)) return;
    // The range grows with every sample plotted, so it is taken from the
    // samples before the axes are set.
    std::vector<std::vector<float>> lines(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int32_t c = 0; c < channels; ++c)
        for (int32_t i = 0; i < frames; ++i)
        {
            // Samples are interleaved by channel: in stereo, frame 3 of channel 1 is at 3 * 2 + 1
            // = 7. They are split up because each line is passed as one contiguous run.
            const float v = data[size_t(i) * size_t(channels) + size_t(c)];
            lines[size_t(c)][size_t(i)] = v;
            // The range is shared by all buses and kept between frames, so the plots have one
            // scale that only widens until ResetSampleRange.
            OVAudioWindow::s_minSample = std::min(OVAudioWindow::s_minSample, v);
            OVAudioWindow::s_maxSample = std::max(OVAudioWindow::s_maxSample, v);
        }
    // The "##" hides the plot's title and gives it an id different from the header's.
    std::snprintf(label, sizeof label, "##mix%d", index);
    if (!Plot_Begin(label, ImVec2(-1.0f, 200.0f))) return;
    Plot_SetupAxes(0.0, double(frames - 1), OVAudioWindow::s_minSample, OVAudioWindow::s_maxSample);
    for (int32_t c = 0; c < channels; ++c)
    {
        std::snprintf(label, sizeof label, "ch%d", c);
        Plot_LineValues(label, lines[size_t(c)].data(), frames);
    }
    Plot_End();
}
} // namespace

void OVAudioWindow::Draw()
{
    ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_Once);
    if (!ImGui::Begin("Audio", &open))
    {
        StoreCollapsed();
        ImGui::End();
        return;
    }
    ImGui::BeginChild("##Audio");
    if (AudioBusManager* manager = AudioBusManager_Get())
    {
        // Held while the list is walked and plotted, so a thread that takes the same mutex cannot
        // change the list meanwhile. It is released before the table is drawn.
        std::lock_guard<std::mutex> lock(AudioBus_RegistryMutex());
        // Counts only buses that exist, so a null entry leaves no gap in the "mix" numbers. The
        // main bus, if present, is mix0.
        int32_t index = 0;
        if (manager->mainBus) PlotBus(index++, AudioBus_GetBuffer(manager->mainBus.get()));
        for (AudioBus* bus : manager->buses)
            if (bus) PlotBus(index++, AudioBus_GetBuffer(bus));
    }
    if (ImGui::BeginTable("##AudioTable", 8))
    {
        static const char* const kHeaders[] = {"source", "buffer", "numProcessed", "numQueued", "gain"};
        for (const char* h : kHeaders)
            ImGui::TableSetupColumn(h, ImGuiTableColumnFlags_WidthFixed, 50.0f);
        ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("pos", ImGuiTableColumnFlags_WidthFixed, 100.0f);
        ImGui::TableHeadersRow();
        int32_t count = 0;
        // The array belongs to this function and is released with delete[] after the rows.
        AudioSourceStats* stats = AudioInterface_GetStats(&count);
        for (int32_t i = 0; stats && i < count; ++i)
        {
            const AudioSourceStats& st = stats[i];
            ImU32 colour;
            // The colours are packed with red in the lowest byte, so state 2 is yellow and state 3
            // is red. Other states go to the next source before the style push, which keeps push
            // and pop balanced.
            switch (st.state)
            {
            case 1: colour = IM_COL32_WHITE; break;
            case 2: colour = 0xFF00FFFFu; break;
            case 3: colour = 0xFF0000FFu; break;
            default: continue;
            }
            ImGui::PushStyleColor(ImGuiCol_Text, colour);
            ImGui::TableNextColumn();
            ImGui::Text("%d", int32_t(st.sourceId));
            ImGui::TableNextColumn();
            ImGui::Text("%d", st.bufferId);
            ImGui::TableNextColumn();
            ImGui::Text("%d", int32_t(st.buffersProcessed));
            ImGui::TableNextColumn();
            ImGui::Text("%d", int32_t(st.buffersQueued));
            ImGui::TableNextColumn();
            ImGui::Text("%d", st.gain);
            ImGui::TableNextColumn();
            ImGui::Text("%-10s", st.label ? st.label : "");
            ImGui::TableNextColumn();
            ImGui::Text("%08x", st.offset);
            // Moves to the eighth, empty column, so the next source's first TableNextColumn wraps
            // to a new row.
            ImGui::TableNextColumn();
            ImGui::PopStyleColor();
        }
        delete[] stats;
        ImGui::EndTable();
    }
    // ImGui needs EndChild whatever BeginChild returned.
    ImGui::EndChild();
    StoreCollapsed();
    ImGui::End();
}
