/*
 * Fills g_Options, the shared record of the game's switches and named constants, from the payload
 * of the options chunk, and passes some values on to the window, drawing, file and timing code as
 * they are read. Option_SetDefaults puts the record back to its initial state first, which matters
 * because a load overwrites just the fields that its form of the chunk carries. Option_LoadChunk
 * tells the two forms apart by the sign of the first word, and both end in ReadConstants. The
 * constants come last, so a load that returns false may already have stored switches.
 */
#include "Files/Base/RValue.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Draw.h"
#include "Files/Option/Option.h"

#include "Files/IO/DataReader.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/LoadGame.h"
#include "Platform/Timing.h"

#include <cstdlib>
#include <cstring>

GameOptions g_Options;

void Option_SetDefaults()
{
    // A whole new record also drops the constants and version numbers of an earlier load. The
    // calls below bring the copies held outside the record into line with it.
    g_Options = GameOptions{};
    g_fCopyOnWriteEnabled = g_Options.copyOnWrite;
    IO_SetSandboxOff(false);
    // The -noerrors switch covers only errors raised before the chunk loop.
    g_RunnerOptions.noErrors = false;
}

namespace
{
void ApplyWindowColour(uint32_t colour)
{
    // The window takes it at once, alpha forced to 255.
    g_Options.windowColour = colour;
    g_Options.windowColourApplied = true;
    Window_SetColour(colour);
}

bool IsSpecial(const char* name)
{
    return std::strcmp(name, "@@SleepMargin") == 0 || std::strcmp(name, "@@DrawColour") == 0;
}

// Gives the field that a version constant fills, or null for any other name. ReadConstants takes
// null to mean that the constant needs a table slot.
int32_t* VersionField(const char* name)
{
    if (std::strcmp(name, "@@VersionMajor") == 0)
        return &g_Options.versionMajor;
    if (std::strcmp(name, "@@VersionMinor") == 0)
        return &g_Options.versionMinor;
    if (std::strcmp(name, "@@VersionBuild") == 0)
        return &g_Options.versionBuild;
    if (std::strcmp(name, "@@VersionRevision") == 0)
        return &g_Options.versionRevision;
    return nullptr;
}

// The constants: count pairs of string offsets {name, value} at pos.
bool ReadConstants(DataReader& r, size_t countAt)
{
    // A 32-bit count is followed by 8 bytes for each pair. With countAt 60 and a count of 3, the
    // table covers bytes 64 to 87.
    uint32_t count = r.Count(countAt);
    const uint8_t* table = r.Bytes(countAt + 4, size_t(count) * 8);
    // The vectors below are sized by count, so the reader's state is checked first.
    if (!r.ok())
        return false;
    std::vector<const char*> names(count), values(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        names[i] = r.String(DataReader::LoadU32(table + 8 * size_t(i)));
        values[i] = r.String(DataReader::LoadU32(table + 8 * size_t(i) + 4));
        // A null string becomes an empty one because strcmp and strtol must not be given null. The
        // ok() test after the loop still decides whether the load goes on.
        if (!names[i])
            names[i] = "";
        if (!values[i])
            values[i] = "";
    }
    if (!r.ok())
        return false;

    // First pass: the two constants that act at once take no table slot.
    uint32_t tableCount = count;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (std::strcmp(names[i], "@@SleepMargin") == 0)
        {
            g_Options.sleepMargin = int32_t(std::strtol(values[i], nullptr, 10));
            g_Options.sleepMarginSet = true;
            // The frame wait sleeps short by it; -sleepmargin still wins.
            if (!g_RunnerOptions.sleepMarginFromCommandLine) Timing_SetSleepMargin(g_Options.sleepMargin);
            --tableCount;
        }
        else if (std::strcmp(names[i], "@@DrawColour") == 0)
        {
            // Decimal, 0x hexadecimal or 0 octal, as strtoul reads them.
            g_Options.drawColour = uint32_t(std::strtoul(values[i], nullptr, 0));
            g_Options.drawColourSet = true;
            Draw_SetDefaultColour(g_Options.drawColour);
            Draw_SetColourWord(g_Options.drawColour);
            --tableCount;
        }
    }

    // Second pass: version numbers (no slot either, so the last slots stay
    // empty), every other constant into the next slot.
    g_Options.constants.assign(tableCount, {});
    // For example, @@SleepMargin, @@VersionMajor and two ordinary constants make count 4 and
    // tableCount 3. The ordinary ones take slots 0 and 1, and slot 2 stays empty.
    uint32_t slot = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (IsSpecial(names[i]))
            continue;
        if (int32_t* field = VersionField(names[i]))
            *field = int32_t(std::strtol(values[i], nullptr, 10));
        else if (slot < tableCount)
            g_Options.constants[slot++] = {names[i], values[i]};
    }
    return true;
}
} // namespace

bool Option_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    GameOptions& o = g_Options;
    int32_t marker = r.I32(0);
    if (!r.ok())
        return WAD_ReportDamage("OPTN", "chunk too short");

    // A negative first word marks the new form, which packs its switches into one 64-bit word. In
    // the old form the same word is itself the full-screen switch.
    if (marker < 0)
    {
        // Another format number returns false without a damage report and leaves g_Options as it
        // was. A failed read is reported, since the number then means nothing.
        if (r.I32(4) != 2)
            return r.ok() ? false : WAD_ReportDamage("OPTN", "chunk too short");
        uint64_t bits = r.U64(8);
        uint32_t colour = r.U32(20);
        if (!r.ok())
            return WAD_ReportDamage("OPTN", "chunk too short");
        // The runner's own options clear bits before any flag is stored, so the record and the
        // code that is told of it below agree.
        if (g_RunnerOptions.inAWindow)
            bits &= ~OPTION_FULLSCREEN;
        if (g_RunnerOptions.wallpaper)
            bits &= ~OPTION_SANDBOX_OFF;
        o.fullScreen = bits & OPTION_FULLSCREEN;
        o.showCursor = bits & OPTION_SHOW_CURSOR;
        o.altEnter = bits & OPTION_ALT_ENTER;
        o.freeze = bits & OPTION_FREEZE;
        o.errorsFatal = bits & OPTION_ERRORS_FATAL;
        o.collisionCompat = bits & OPTION_COLLISION_COMPAT;
        o.sandboxOff = bits & OPTION_SANDBOX_OFF;
        o.copyOnWrite = bits & OPTION_COPY_ON_WRITE;
        IO_SetSandboxOff(o.sandboxOff);
        g_fCopyOnWriteEnabled = o.copyOnWrite;
        ApplyWindowColour(colour);
        if (!ReadConstants(r, 60))
            return WAD_ReportDamage("OPTN", "bad option constants");
        return true;
    }

    // Old form: one 32-bit word per switch.
    bool fullScreen = r.U32(0) != 0;
    o.showCursor = r.U32(16) != 0;
    uint32_t colour = r.U32(32);
    o.altEnter = r.U32(60) != 0;
    o.freeze = r.U32(88) != 0;
    o.errorsFatal = r.U32(128) != 0;
    if (!r.ok())
        return WAD_ReportDamage("OPTN", "chunk too short");
    // Full screen waited in a local until the reads were known to be good. This form has no switch
    // for collision, sandbox or copy on write, so those keep their present values.
    o.fullScreen = fullScreen && !g_RunnerOptions.inAWindow;
    ApplyWindowColour(colour);
    if (!ReadConstants(r, 140))
        return WAD_ReportDamage("OPTN", "bad option constants");
    return true;
}
