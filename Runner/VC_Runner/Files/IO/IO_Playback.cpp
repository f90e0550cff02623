/*
 * Records the frame input of successive steps into a byte buffer, saves it compressed, and replays
 * it by writing the values back into g_FrameInput and g_FrameInputExtra; it also turns touches on
 * screen rectangles into key and button states. A recording runs from IO_RecordStart through
 * IO_RecordFrame to IO_RecordSave, a replay from IO_PlaybackLoad through IO_PlaybackStart to
 * IO_PlaybackFrame. Both work on g_pb, so each start call refuses while the other is running. The
 * virtual key table is separate state, made by IO_InitVirtualKeys or on demand by
 * IO_LoadVirtualKeys.
 */
#include "Files/Graphics/Render.h"
#include "Files/IO/IO_Playback.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Orvane.h"

#include "Files/Base/Console.h"
#include "Files/Base/Random.h"
#include "Files/IO/DataReader.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/SaveArea.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Win32/InputHooks.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace
{
// ---------------------------------------------------------------------------
// Recording and replay

struct InputPlayback
{
    std::string name;
    bool hasName = false;
    int32_t header = 0;
    bool hasRecordBuffer = false;
    std::vector<uint8_t> record;
    bool hasPlayBuffer = false;
    std::vector<uint8_t> play;
    // Next byte of play to read. A load puts it just past the name's terminator, and each replayed
    // frame moves it on by one whole frame.
    size_t readPos = 0;
    int32_t frameCount = 0;
    // Offset of the frame count inside record. The count is not known until the recording ends, so
    // IO_RecordSave patches it there.
    size_t frameCountPos = 0;
    int32_t playSize = 0;
    // Decides the size and content of a frame. Recording and replay share this field, as they do
    // frameCount and framesDone.
    int32_t flags = 0;
    int32_t framesDone = 0;
    bool playing = false;
    bool recording = false;
    bool full = false; // the recording reached the limit
};
InputPlayback g_pb;

// Decompressed recordings larger than this are refused rather than grown
// into, and recording stops adding frames there, so that what it saves loads.
constexpr size_t kMaxRecording = size_t(256) << 20;
size_t g_maxRecording = kMaxRecording;

// Appends v as four bytes, lowest first, whatever the byte order of the machine: 852 becomes 54 03
// 00 00.
void PutI32(std::vector<uint8_t>& out, int32_t v)
{
    const uint32_t u = uint32_t(v);
    out.insert(out.end(), {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)});
}

// Number of 32-bit values WalkFrame visits for these flags. The two must change together, because
// the size limit, the load check and the end of a replay are all worked out from this count. A
// device takes 4 ints, 3 flags per button and 2 wheel flags, which makes 21 with five buttons.
int32_t FrameInts(int32_t flags)
{
    int32_t n = 0;
    if (flags & IO_RECORD_ALL_DEVICES)
        n += IO_DEVICES * 21;
    else if (flags & IO_RECORD_MOUSE)
        n += 21;
    if (flags & IO_RECORD_KEYBOARD) n += 2 + IO_KEYS * 3 + 3;
    return n;
}

// One frame's fields in their order, each visited with a reference to the
// value it stands for, so writing and reading walk the same list.
template <typename Visit> void WalkFrame(int32_t flags, Visit&& visit)
{
    FrameInput& f = g_FrameInput;
    FrameInputExtra& e = g_FrameInputExtra;
    // All devices wins over mouse when both bits are set, in the same order as FrameInts.
    const int32_t devices = (flags & IO_RECORD_ALL_DEVICES) ? IO_DEVICES : (flags & IO_RECORD_MOUSE) ? 1 : 0;
    for (int32_t d = 0; d < devices; ++d)
    {
        visit.Int(e.deviceX[d]);
        visit.Int(e.deviceY[d]);
        visit.Int(f.lastButton[d]);
        visit.Int(f.currentButton[d]);
        for (int32_t b = 0; b < IO_BUTTONS; ++b)
        {
            // The button tables are flat, with IO_BUTTONS entries per device: with five buttons,
            // button 1 of device 2 is entry 11.
            const int32_t s = d * IO_BUTTONS + b;
            visit.Flag(f.buttonDown[s]);
            visit.Flag(f.buttonReleased[s]);
            visit.Flag(f.buttonPressed[s]);
        }
        visit.Flag(f.wheelUp[d]);
        visit.Flag(f.wheelDown[d]);
    }
    if (!(flags & IO_RECORD_KEYBOARD)) return;
    visit.Int(f.lastKey);
    visit.Int(f.currentKey);
    for (int32_t k = 0; k < IO_KEYS; ++k)
    {
        visit.Flag(f.keyDown[k]);
        visit.Flag(f.keyReleased[k]);
        visit.Flag(f.keyPressed[k]);
    }
    visit.Flag(e.anyPressed);
    visit.Flag(e.anyReleased);
    visit.Flag(e.anyDown);
}

// Visitor that appends each value to out. It takes references only to match FrameReader, and
// widens a flag to four bytes so that every field has the same size.
struct FrameWriter
{
    std::vector<uint8_t>& out;
    void Int(int32_t& v) { PutI32(out, v); }
    void Flag(uint8_t& v) { PutI32(out, v); }
};

// Visitor that overwrites each value from the data. It does not check the length itself;
// IO_PlaybackFrame makes sure a whole frame remains first.
struct FrameReader
{
    DataReader& in;
    size_t pos;
    void Int(int32_t& v)
    {
        v = in.I32(pos);
        pos += 4;
    }
    // A flag is 0 or 1 in the tables, whatever the file holds.
    void Flag(uint8_t& v)
    {
        v = in.I32(pos) != 0 ? 1 : 0;
        pos += 4;
    }
};

// Unpacks a whole zlib stream into out. True only when the stream's end was reached within
// g_maxRecording; on false, out may hold a partial result that must not be used.
bool Inflate(const uint8_t* bytes, size_t size, std::vector<uint8_t>& out)
{
    out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = uInt(size);
    uint8_t chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK)
    {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        // Tested after each chunk, so out passes the limit by at most one chunk before the data is
        // refused. This also overrides a stream that has just ended.
        if (out.size() > g_maxRecording) rc = Z_MEM_ERROR;
        // With the input used up and room left in the chunk, inflate has nothing more to give. A
        // full chunk is different: output may still be pending, so the loop goes round again.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) rc = Z_DATA_ERROR; // cut short
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// Completion of the queued entry: hands over a new map holding the event's type and returns the
// event number, the same contract as QueuedEventComplete.
int32_t StoppedMap(HTTP_REQ_CONTEXT*, void*, int32_t* asyncMap)
{
    DSMapArg type;
    type.key = "type";
    type.isString = true;
    type.text = "ReplayPlaybackStopped";
    *asyncMap = DS_CreateMapFromArgs({type});
    return 75;
}

// The system event that ends a replay, delivered by the next asynchronous phase.
void QueuePlaybackStopped()
{
    // The request list owns the entry once it is added, so it is not deleted here.
    auto* entry = new HTTP_REQ_CONTEXT;
    entry->id = HTTP_NextRequestId();
    entry->completion = StoppedMap;
    entry->status = HTTP_STATUS_DONE;
    HTTP_AddRequest(entry);
}

// ---------------------------------------------------------------------------
// Virtual keys

VirtualKey* g_virtualKeys = nullptr;
// Held keys of the last step, one bit per record: all 128 records can be held.
uint64_t g_heldMask[2] = {0, 0};
} // namespace

// ---------------------------------------------------------------------------

void IO_RecordStart(int32_t flags)
{
    tagIConsole& out = *g_pReleaseConsole;
    if (g_pb.playing) return out.Output("Input already playing back, can't record\n");
    if (g_pb.recording) return out.Output("Input already recording, can't record\n");
    // The buffer outlives the recording flag when a save fails to compress. A new recording is
    // then refused until a save succeeds or the state is reset.
    if (g_pb.hasRecordBuffer) return out.Output("Record buffer already set, can't record\n");
    g_pb.record.clear();
    g_pb.record.reserve(1024);
    g_pb.hasRecordBuffer = true;
    g_pb.recording = true;
    g_pb.full = false;
    g_pb.flags = flags;

    // Header layout, which IO_PlaybackLoad reads by fixed offsets: version at 0, seed at 4, index
    // at 8, sixteen state words from 12, header at 76, frame count at 80, flags at 84, then the
    // zero-terminated name from 88. Any change here needs the same change there.
    std::vector<uint8_t>& b = g_pb.record;
    PutI32(b, IO_RECORDING_VERSION);
    RandomState rs;
    Random_SaveState(&rs);
    PutI32(b, int32_t(rs.seed));
    PutI32(b, int32_t(rs.index));
    for (uint32_t w : rs.state)
        PutI32(b, int32_t(w));
    PutI32(b, g_pb.header);
    g_pb.frameCountPos = b.size();
    g_pb.frameCount = 0;
    PutI32(b, 0);
    PutI32(b, flags);
    // A name taken over from an earlier load is written into the new recording too.
    const std::string name = g_pb.hasName ? g_pb.name : std::string("\x04");
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    g_pb.framesDone = 0;
}

void IO_RecordFrame()
{
    if (!g_pb.recording) return g_pReleaseConsole->Output("Not recording, can't record frame\n");
    if (!g_pb.hasRecordBuffer)
        return g_pReleaseConsole->Output("Unable to find RecordBuffer, can't record frame\n");
    // Tested before anything is written, so the buffer holds whole frames only. A recording of
    // exactly the limit is still accepted, here and in Inflate.
    if (g_pb.record.size() + size_t(FrameInts(g_pb.flags)) * 4 > g_maxRecording)
    {
        // The message appears once per recording; later steps return silently while recording
        // stays on.
        if (!g_pb.full)
            g_pReleaseConsole->Output("Input recording is full, frames after %d are not recorded\n",
                                      g_pb.frameCount);
        g_pb.full = true;
        return;
    }
    ++g_pb.frameCount;
    ++g_pb.framesDone;
    WalkFrame(g_pb.flags, FrameWriter{g_pb.record});
}

// Ends the recording, completes its header and writes it out compressed. If compression fails the
// buffer is kept, so the save can be called again.
void IO_RecordSave(const char* name)
{
    g_pb.recording = false;
    if (!g_pb.hasRecordBuffer)
        return g_pReleaseConsole->Output("Unable to find RecordBuffer, can't save recording\n");
    // Must come before compression, since the count still holds the 0 that IO_RecordStart wrote.
    DataReader::StoreU32(g_pb.record.data() + g_pb.frameCountPos, uint32_t(g_pb.frameCount));
    // The worst-case packed size; compress2 then lowers size to the bytes really produced, and
    // only those are written.
    uLongf size = compressBound(uLong(g_pb.record.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, g_pb.record.data(), uLong(g_pb.record.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK ||
        size == 0)
        return g_pReleaseConsole->Output("Unable to Compress buffer\n");
    LoadSave_WriteSaveFile(name ? name : "", packed.data(), uint32_t(size));
    g_pb.record.clear();
    g_pb.hasRecordBuffer = false;
}

// Reads, unpacks and checks a recording, and only then changes the random generator and g_pb, so a
// refused file leaves both as they were.
bool IO_PlaybackLoad(const char* name)
{
    const char* n = name ? name : "";
    uint32_t size = 0;
    uint8_t* bytes = LoadSave_ReadBundleFile(n, &size);
    if (!bytes) bytes = LoadSave_ReadSaveFile(n, &size);
    if (!bytes)
    {
        g_pReleaseConsole->Output("Unable to load file unable to playback input %s\n", n);
        return false;
    }
    // Data that does not decompress is refused before anything is taken from it.
    std::vector<uint8_t> data;
    const bool inflated = Inflate(bytes, size, data);
    delete[] bytes;
    if (!inflated)
    {
        g_pReleaseConsole->Output("Unable to decompress input playback %s\n", n);
        return false;
    }
    DataReader in(data.data(), data.size());
    const int32_t version = in.I32(0);
    if (!in.ok() || version != IO_RECORDING_VERSION)
    {
        g_pReleaseConsole->Output("Version mismatch in input playback %d to %d \n", in.ok() ? version : 0,
                                  IO_RECORDING_VERSION);
        return false;
    }
    RandomState rs{};
    rs.seed = in.U32(4);
    rs.index = in.U32(8);
    for (int i = 0; i < 16; ++i)
        rs.state[i] = in.U32(12 + size_t(i) * 4);
    const int32_t frames = in.I32(80);
    const int32_t flags = in.I32(84);
    // The name runs from pos to its zero byte at end. If the terminator is missing, the scan
    // leaves the data and the ok() test below refuses the file.
    size_t pos = 88, end = pos;
    while (in.ok() && in.U8(end) != 0)
        ++end;
    // The frames must be there as the header counts them. The flags are kept
    // as recorded: a frame holds what their three low bits name.
    const size_t frameBytes = size_t(FrameInts(flags)) * 4;
    // Dividing avoids the overflow that frames * frameBytes could give. With mouse only, a frame
    // is 84 bytes: 929 bytes of data with an empty name leave 840 after offset 89, enough for 10
    // frames but not for 11. Flags that select nothing give empty frames, which need no bytes and
    // must not be divided by.
    if (!in.ok() || frames < 0 ||
        (frameBytes != 0 && (data.size() - (end + 1)) / frameBytes < size_t(frames)))
    {
        g_pReleaseConsole->Output("Damaged input playback %s\n", n);
        return false;
    }
    // The state has sixteen words, so the index from the file is brought into 0 to 15 before the
    // generator gets it.
    rs.index &= 15;
    // The generator is put back at load, not at IO_PlaybackStart, so numbers drawn between the two
    // calls move it on.
    Random_LoadState(&rs);
    // Copied out before data is moved into play, after which data can no longer be read.
    g_pb.name.assign(reinterpret_cast<const char*>(data.data() + pos), end - pos);
    g_pb.hasName = true;
    g_pb.frameCount = frames;
    g_pb.flags = flags;
    g_pb.play = std::move(data);
    g_pb.hasPlayBuffer = true;
    g_pb.readPos = end + 1;
    g_pb.playSize = int32_t(g_pb.play.size());
    g_pb.framesDone = 0;
    g_pReleaseConsole->Output("Found input playback of %d frames \n", frames);
    return true;
}

// Only switches the replay on; the position is set by the load. After a replay has run to its end,
// starting again without a new load ends it at the next frame.
void IO_PlaybackStart()
{
    if (g_pb.playing) return g_pReleaseConsole->Output("Input already playing back\n");
    if (g_pb.recording) return g_pReleaseConsole->Output("Input already recording, can't playback\n");
    // Only a buffer that a successful load filled is ever played.
    if (!g_pb.hasPlayBuffer)
        return g_pReleaseConsole->Output("Unable to find PlayBuffer, can't playback frame\n");
    g_pb.playing = true;
}

void IO_PlaybackFrame()
{
    if (g_pb.recording) return g_pReleaseConsole->Output("Recording, can't playback frame\n");
    if (!g_pb.hasPlayBuffer)
        return g_pReleaseConsole->Output("Unable to find PlayBuffer, can't playback frame\n");
    const size_t frameBytes = size_t(FrameInts(g_pb.flags)) * 4;
    // The replay ends once less than a whole frame remains.
    if (g_pb.framesDone >= g_pb.frameCount || g_pb.play.size() - g_pb.readPos < frameBytes)
    {
        g_pReleaseConsole->Output("Ending playback as we have reached the end of the buffer %d\n",
                                  g_pb.playSize);
        // Cleared before the event is queued, so the following steps do not come back here and
        // queue it again.
        g_pb.playing = false;
        QueuePlaybackStopped();
        return;
    }
    ++g_pb.framesDone;
    DataReader in(g_pb.play.data(), g_pb.play.size());
    FrameReader reader{in, g_pb.readPos};
    // Passed as a named object, so WalkFrame advances this reader's own pos, which is then kept
    // for the next frame.
    WalkFrame(g_pb.flags, reader);
    g_pb.readPos = reader.pos;
}

void IO_StepPlatformPlayback()
{
    if (g_pb.recording)
        IO_RecordFrame();
    else if (g_pb.playing)
        IO_PlaybackFrame();
}

bool IO_IsRecording()
{
    return g_pb.recording;
}

bool IO_IsPlaying()
{
    return g_pb.playing;
}

// Frees both buffers and clears every flag without queuing the stopped event. The recording limit
// is kept.
void IO_ResetPlatformPlayback()
{
    g_pb = InputPlayback{};
}

void IO_SetRecordingLimit(size_t bytes)
{
    g_maxRecording = bytes ? bytes : kMaxRecording;
}

// ---------------------------------------------------------------------------
// Virtual keys

void IO_InitVirtualKeys()
{
    if (!g_virtualKeys) g_virtualKeys = new VirtualKey[IO_VIRTUAL_KEYS];
    for (int32_t i = 0; i < IO_VIRTUAL_KEYS; ++i)
    {
        g_virtualKeys[i] = {};
        g_virtualKeys[i].index = int16_t(i);
    }
    g_heldMask[0] = g_heldMask[1] = 0;
}

void IO_FreeVirtualKeys()
{
    delete[] g_virtualKeys;
    g_virtualKeys = nullptr;
    g_heldMask[0] = g_heldMask[1] = 0;
}

int32_t IO_FindFreeVirtualKey()
{
    if (!g_virtualKeys) return -1;
    for (int32_t i = 0; i < IO_VIRTUAL_KEYS; ++i)
        if (!(g_virtualKeys[i].flags & VIRTUAL_KEY_IN_USE)) return i;
    return -1;
}

// Takes the first free record. The result is index + 1, while IO_DeleteVirtualKey and
// IO_GetVirtualKey take the index itself: result 1 is index 0.
int32_t IO_AddVirtualKey(int32_t x, int32_t y, int32_t w, int32_t h, int32_t key)
{
    // A key outside the key tables could never be pressed: refused.
    if (key < 0 || key >= IO_KEYS) return -1;
    const int32_t i = IO_FindFreeVirtualKey();
    if (i < 0) return -1;
    VirtualKey& v = g_virtualKeys[i];
    // Clears what a deleted key left in the record, so a new key starts invisible and with no
    // mouse button.
    v = {};
    v.flags = VIRTUAL_KEY_IN_USE;
    v.index = int16_t(i);
    v.left = x;
    v.top = y;
    v.width = w;
    v.height = h;
    // The 32-bit sums: a rectangle past the end of the range wraps and is empty.
    v.right = int32_t(uint32_t(x) + uint32_t(w));
    v.bottom = int32_t(uint32_t(y) + uint32_t(h));
    v.key = key;
    return i + 1;
}

void IO_DeleteVirtualKey(int32_t index)
{
    if (g_virtualKeys && index >= 0 && index < IO_VIRTUAL_KEYS)
        g_virtualKeys[index].flags &= ~VIRTUAL_KEY_IN_USE;
}

// Points into the table, so the pointer is valid only until IO_FreeVirtualKeys. It also returns
// records that are not in use.
VirtualKey* IO_GetVirtualKey(int32_t index)
{
    return g_virtualKeys && index >= 0 && index < IO_VIRTUAL_KEYS ? &g_virtualKeys[index] : nullptr;
}

void IO_ClearVirtualKeys()
{
    if (!g_virtualKeys) return;
    for (int32_t i = 0; i < IO_VIRTUAL_KEYS; ++i)
        g_virtualKeys[i].flags &= ~VIRTUAL_KEY_IN_USE;
}

void IO_WindowToGui(float x, float y, float* gx, float* gy)
{
    Render_WindowToGui(x, y, gx, gy);
}

// Works in two passes: the touches give a mask of held keys, then each key in use is compared with
// the previous step's mask to find presses and releases.
void IO_ProcessVirtualKeys()
{
    if (!g_virtualKeys) return;
    uint64_t mask[2] = {0, 0};
    for (Win32PointerSlot& touch : g_PointerSlotsPrevious)
    {
        // Only a negative state counts as a touch.
        if (touch.state >= 0) continue;
        float fx, fy;
        IO_WindowToGui(float(touch.x), float(touch.y), &fx, &fy);
        const int32_t gx = int32_t(fx), gy = int32_t(fy);
        for (int32_t i = 0; i < IO_VIRTUAL_KEYS; ++i)
        {
            const VirtualKey& v = g_virtualKeys[i];
            // Right and bottom are exclusive: left 10 and width 20 cover 10 to 29. The loop does
            // not stop at a hit, so one touch holds every overlapping key.
            if ((v.flags & VIRTUAL_KEY_IN_USE) && gx >= v.left && gx < v.right && gy >= v.top &&
                gy < v.bottom)
                mask[i >> 6] |= uint64_t(1) << (i & 63);
        }
        // The touch is used up here; it holds keys in the next call only if its state has been set
        // negative again by then.
        touch.state = 0;
    }
    FrameInput& f = g_FrameInput;
    for (int32_t i = 0; i < IO_VIRTUAL_KEYS; ++i)
    {
        const VirtualKey& v = g_virtualKeys[i];
        if (!(v.flags & VIRTUAL_KEY_IN_USE)) continue;
        const uint64_t bit = uint64_t(1) << (i & 63);
        const bool held = (mask[i >> 6] & bit) != 0;
        // XOR with the last mask marks a change: held with a change is a press, not held with a
        // change is a release.
        const bool edge = ((mask[i >> 6] ^ g_heldMask[i >> 6]) & bit) != 0;
        // The range is tested again because keys that come from a saved section or were changed
        // through IO_GetVirtualKey did not pass IO_AddVirtualKey's check. A negative key matches
        // neither branch and does nothing.
        if (v.key > 0 && v.key < IO_KEYS)
        {
            if (held)
            {
                f.keyDown[v.key] = 1;
                if (edge) f.keyPressed[v.key] = 1;
            }
            else if (edge)
            {
                f.keyDown[v.key] = 0;
                f.keyReleased[v.key] = 1;
            }
        }
        else if (v.key == 0 && v.mouseButton >= 1 && v.mouseButton <= IO_BUTTONS)
        {
            // Key 0 stands for a mouse button of device 0; button 0 has no entry.
            const int32_t s = v.mouseButton - 1;
            // Unlike a key, a button gets only its pressed flag on the first step, and its down
            // flag from the second held step on.
            if (held && edge)
                f.buttonPressed[s] = 1;
            else if (held)
                f.buttonDown[s] = 1;
            else if (edge)
                f.buttonReleased[s] = 1;
        }
    }
    // Stored last, since the loop above needs the previous step's mask.
    g_heldMask[0] = mask[0];
    g_heldMask[1] = mask[1];
}

// Visible keys as opaque white rectangles over the application surface's
// part of the window, placed through the GUI size.
void IO_DrawVirtualKeys()
{
    if (!g_virtualKeys) return;
    // Counted first because the vertex block is allocated at its exact size, six vertices per key.
    // The drawing loop must use the same test, or it would write too few or too many.
    int32_t visible = 0;
    for (int32_t i = 0; i < IO_VIRTUAL_KEYS; ++i)
        if ((g_virtualKeys[i].flags & (VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE)) ==
            (VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE))
            ++visible;
    if (visible == 0) return;
    int32_t W = 0, H = 0;
    Graphics_GetBackBufferSize(&W, &H);
    const RunnerGlobals& g = g_RunGlobals;
    // Without a GUI size the back buffer size is used. The check below keeps the mapping from
    // dividing by zero.
    const float gw = g.guiWidth > 0 ? float(g.guiWidth) : float(W), gh = g.guiHeight > 0 ? float(g.guiHeight) : float(H);
    if (gw <= 0 || gh <= 0) return;
    int32_t bx = 0, by = 0;
    Window_GetLetterbox(&bx, &by);
    // The keys are drawn in window pixels with the overlay's settings.
    DebugView_ApplyGraphicsSettings();
    struct V
    {
        float x, y, z;
        uint32_t colour;
    };
    // The stride of 16 is the size of V: three floats and a colour.
    auto* v = static_cast<V*>(Vertex_AllocVerts(kPrimTriangleList, nullptr, 16, 6 * visible));
    if (!v)
    {
        // The overlay settings must be undone on this exit too.
        DebugView_RestoreGraphicsSettings();
        return;
    }
    // Scales a GUI position into the area between the letterbox bars. With GUI width 640, W 1920
    // and bx 240, x 320 becomes 0.5 * 1440 + 240 = 960.
    auto mapX = [&](int32_t x) { return float(x) / gw * float(W - 2 * bx) + float(bx); };
    auto mapY = [&](int32_t y) { return float(y) / gh * float(H - 2 * by) + float(by); };
    for (int32_t i = 0; i < IO_VIRTUAL_KEYS; ++i)
    {
        const VirtualKey& k = g_virtualKeys[i];
        if ((k.flags & (VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE)) != (VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE))
            continue;
        const float l = mapX(k.left), t = mapY(k.top), r = mapX(k.right), b = mapY(k.bottom);
        const V quad[6] = {{l, t, 0.5f, 0xFFFFFFFFu}, {r, t, 0.5f, 0xFFFFFFFFu}, {r, b, 0.5f, 0xFFFFFFFFu},
                           {r, b, 0.5f, 0xFFFFFFFFu}, {l, b, 0.5f, 0xFFFFFFFFu}, {l, t, 0.5f, 0xFFFFFFFFu}};
        for (const V& q : quad) *v++ = q;
    }
    DebugView_RestoreGraphicsSettings();
}

// Writes the tag, the count and 44 bytes per record, free records included, so a full table takes
// 8 + 128 * 44 = 5640 bytes. Without a table the section is just the tag and a count of 0, which
// still loads.
void IO_SaveVirtualKeys(std::vector<uint8_t>& out)
{
    PutI32(out, IO_VIRTUAL_KEY_SECTION);
    PutI32(out, g_virtualKeys ? IO_VIRTUAL_KEYS : 0);
    if (!g_virtualKeys) return;
    for (int32_t i = 0; i < IO_VIRTUAL_KEYS; ++i)
    {
        const VirtualKey& v = g_virtualKeys[i];
        out.insert(out.end(), {uint8_t(v.flags), uint8_t(v.flags >> 8), uint8_t(v.index),
                               uint8_t(uint16_t(v.index) >> 8)});
        // This order is the file format; the fields list in IO_LoadVirtualKeys must match it.
        for (int32_t w : {v.left, v.top, v.right, v.bottom, v.width, v.height, v.reserved[0], v.reserved[1],
                          v.key, v.mouseButton})
            PutI32(out, w);
    }
}

namespace
{
// Two 16-bit values, flags and index, then ten 32-bit fields.
constexpr size_t kVirtualKeyRecord = 4 + 10 * 4;

// The section's key count, or -1 when its tag, count or length is wrong.
int32_t VirtualKeySectionCount(DataReader& in)
{
    // Shared by the check and the load, so both accept the same sections. Three keys need 8 + 3 *
    // 44 = 140 bytes; bytes after the section are allowed.
    if (in.I32(0) != IO_VIRTUAL_KEY_SECTION || !in.ok()) return -1;
    const int32_t count = in.I32(4);
    // A count beyond the table, or records past the end, fail the section.
    if (!in.ok() || count < 0 || count > IO_VIRTUAL_KEYS || !in.Has(8, size_t(count) * kVirtualKeyRecord))
        return -1;
    return count;
}
} // namespace

bool IO_CheckVirtualKeys(const uint8_t* bytes, size_t size, size_t* used)
{
    DataReader in(bytes, size);
    const int32_t count = VirtualKeySectionCount(in);
    if (count < 0) return false;
    // Lets the caller step over the section to whatever follows it.
    if (used) *used = 8 + size_t(count) * kVirtualKeyRecord;
    return true;
}

bool IO_LoadVirtualKeys(const uint8_t* bytes, size_t size, size_t* used)
{
    DataReader in(bytes, size);
    const int32_t count = VirtualKeySectionCount(in);
    if (count < 0) return false;
    constexpr size_t kRecord = kVirtualKeyRecord;
    // Made only after the section has passed, so a refused one changes nothing.
    if (!g_virtualKeys) IO_InitVirtualKeys();
    for (int32_t i = 0; i < count; ++i)
    {
        const size_t p = 8 + size_t(i) * kRecord;
        VirtualKey v;
        v.flags = in.U16(p);
        // The saved index is ignored: a record's place in the section decides its index.
        v.index = int16_t(i);
        int32_t* fields[] = {&v.left,   &v.top,         &v.right,       &v.bottom, &v.width,
                             &v.height, &v.reserved[0], &v.reserved[1], &v.key,    &v.mouseButton};
        for (size_t k = 0; k < 10; ++k)
            *fields[k] = in.I32(p + 4 + k * 4);
        // Records from count on keep their present content, so a shorter section does not clear
        // the rest of the table.
        g_virtualKeys[i] = v;
    }
    if (used) *used = 8 + size_t(count) * kRecord;
    return true;
}
