// orvane-pack: writes the shooter's data file (data.win), its streamed music
// and the game code's index header from Game/Assets/manifest.txt.
//
//   orvane-pack <manifest> <output folder> [--header <path>]
#include "Pack/Manifest.h"

#include "Assets/Art.h"
#include "Assets/Sounds.h"
#include "DataFile/Writer.h"

#include <png.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
using namespace DataFile;

// Side of the square page in pixels. PackPage fits every frame inside it, and BuildDataFile later
// narrows positions and sizes to uint16_t, so the value has to stay within 16 bits.
constexpr int32_t kPageSize = 1024;
constexpr uint32_t kKeepAspect = 0x10, kShowCursor = 0x20, kResizable = 0x40;
// The options' switches: the mouse cursor shows over the window; arrays
// copy on write.
constexpr uint64_t kOptionShowCursor = 1ull << 4, kOptionCopyOnWrite = 1ull << 29;

// Returns false when the temporary cannot be opened or written, or when the rename fails. The
// target is touched only by the rename, so a failed open or write leaves the earlier file as it
// was.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Whole-file writes go through a temporary that replaces the old file.
    const std::string temp = path + ".tmp";
    {
        std::ofstream f(temp, std::ios::binary);
        if (!f) return false;
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!f) return false;
    }
    // The block above ends the stream's life, so its buffer is flushed and the file closed before
    // the rename.
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Leaves an unchanged file alone, so the game code is not rebuilt for nothing.
bool WriteIfChanged(const std::string& path, const std::string& text)
{
    // Binary mode makes the comparison byte for byte, with no line-ending translation. A file that
    // cannot be opened counts as changed and is written.
    std::ifstream in(path, std::ios::binary);
    if (in)
    {
        std::ostringstream old;
        old << in.rdbuf();
        if (old.str() == text) return true;
    }
    return WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Encodes in memory: libpng hands its output to the callback below, which appends to out. On a
// libpng error the result is empty, not the part written so far.
std::vector<uint8_t> EncodePng(const Art::Image& img)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler given above, libpng reports an error by jumping back to this point, so
    // the setjmp must come before the other png calls that can fail.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n)
        {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows go in top to bottom as they lie in memory, so each pixel must be four bytes in the
    // order red, green, blue, alpha.
    for (int32_t y = 0; y < img.height; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(&img.pixels[size_t(y) * size_t(img.width)]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Ogg Vorbis of mono samples (the streamed boss music).
std::vector<uint8_t> EncodeOgg(const std::vector<int16_t>& samples, int32_t rate)
{
    std::vector<uint8_t> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    // One channel, variable bit rate at quality 0.4. An empty result tells MakeSounds that the
    // encoder refused the settings.
    if (vorbis_encode_init_vbr(&vi, 1, rate, 0.4f) != 0)
    {
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "ENCODER", "orvane-pack");
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x4F525631); // a fixed serial keeps the file the same on every build
    ogg_packet header, comment, code;
    // A Vorbis stream must begin with these three packets in this order: identification, comment,
    // setup.
    vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comment);
    ogg_stream_packetin(&os, &code);
    ogg_page page;
    auto put = [&](const ogg_page& p)
    {
        out.insert(out.end(), p.header, p.header + p.header_len);
        out.insert(out.end(), p.body, p.body + p.body_len);
    };
    // Flushing forces the header packets out even though they do not fill a page, so the audio
    // data starts on a fresh page as the format requires.
    while (ogg_stream_flush(&os, &page))
        put(page);
    size_t pos = 0;
    bool eos = false;
    while (!eos)
    {
        // Feeds at most 4096 samples a turn: 10000 samples go in as 4096, 4096 and 1808, and the
        // next turn finds n at 0.
        const size_t n = std::min<size_t>(4096, samples.size() - pos);
        // Writing zero samples tells the encoder that the input has ended. It then releases what
        // it still holds and marks the last packet, which in turn sets the end-of-stream flag that
        // stops the outer loop.
        if (n == 0)
            vorbis_analysis_wrote(&vd, 0);
        else
        {
            float** buffer = vorbis_analysis_buffer(&vd, int(n));
            // Scales 16-bit samples to the encoder's float range: -32768 becomes -1.0 and 16384
            // becomes 0.5.
            for (size_t i = 0; i < n; ++i)
                buffer[0][i] = samples[pos + i] / 32768.0f;
            vorbis_analysis_wrote(&vd, int(n));
            pos += n;
        }
        // Each finished block is analysed, passed through the bitrate manager and drained as
        // packets. Packets are then gathered into pages, and pageout gives a page only once enough
        // data has collected or the stream has ended.
        while (vorbis_analysis_blockout(&vd, &vb) == 1)
        {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op))
            {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &page))
                {
                    put(page);
                    if (ogg_page_eos(&page)) eos = true;
                }
            }
        }
    }
    // Torn down in reverse order of set-up, with vi last because the analysis state refers to it.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// Shelf packing of every sprite frame onto one page, tallest first.
struct Placed
{
    // sprite is the manifest index and frame counts from 0 within it. x and y stay 0 until
    // PackPage finds the place on the page.
    int32_t sprite, frame, x, y;
    Art::Image image;
};

// Paints every frame, gives each a position, then copies all of them to the page. placed is left
// in sprite and frame order, which BuildDataFile relies on when it lists each sprite's frames. On
// false, error holds the message.
bool PackPage(const Manifest::Game& game, std::vector<Placed>& placed, Art::Image& page, std::string& error)
{
    for (size_t s = 0; s < game.sprites.size(); ++s)
    {
        if (!game.sprites[s]) continue;
        const Manifest::Sprite& sp = *game.sprites[s];
        for (int32_t f = 0; f < sp.frames; ++f)
        {
            Placed p{int32_t(s), f, 0, 0, {}};
            if (!Art::Paint(sp.painter, sp.width, sp.height, f, sp.frames, p.image))
            {
                error = "no painter '" + sp.painter + "' for " + sp.name;
                return false;
            }
            placed.push_back(std::move(p));
        }
    }
    // Sorts indices instead of placed itself, so the order of placed survives. Heights 16, 32, 32
    // give the order 1, 2, 0; the stable sort keeps equal heights in manifest order, so the layout
    // is repeatable.
    std::vector<size_t> order(placed.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return placed[a].image.height > placed[b].image.height; });
    int32_t x = 0, y = 0, shelf = 0;
    for (size_t i : order)
    {
        // When a frame 32 wide comes at x = 1000, 1032 passes 1024, so it starts a new shelf. If
        // the old shelf began at y = 0 and was 64 high, the new one begins at 65.
        Placed& p = placed[i];
        // One pixel apart, so filtering never reads a neighbour.
        if (x + p.image.width > kPageSize)
        {
            x = 0;
            y += shelf + 1;
            shelf = 0;
        }
        // Touching the bottom edge exactly is allowed; only a frame that would pass it fails the
        // pack.
        if (y + p.image.height > kPageSize)
        {
            error = "the sprites do not fit on one texture page";
            return false;
        }
        p.x = x;
        p.y = y;
        x += p.image.width + 1;
        shelf = std::max(shelf, p.image.height);
    }
    page.width = page.height = kPageSize;
    // Zero pixels have zero alpha, so the gaps and the unused area are fully transparent.
    page.pixels.assign(size_t(kPageSize) * kPageSize, 0);
    // Copies row by row because the page and the frame have different row lengths. The 4 is the
    // bytes per pixel.
    for (const Placed& p : placed)
        for (int32_t row = 0; row < p.image.height; ++row)
            std::memcpy(&page.pixels[size_t(p.y + row) * kPageSize + size_t(p.x)],
                        &p.image.pixels[size_t(row) * size_t(p.image.width)], size_t(p.image.width) * 4);
    return true;
}

// defs has one slot per manifest sound, empty ones included. audio holds only the embedded sounds,
// so its positions differ from the sound indices and are reached through audioIndex.
struct SoundSet
{
    std::vector<std::optional<SoundDef>> defs;
    std::vector<std::vector<uint8_t>> audio;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> streamed; // file name, Ogg bytes
};

bool MakeSounds(const Manifest::Game& game, SoundSet& out, std::string& error)
{
    for (const auto& s : game.sounds)
    {
        if (!s)
        {
            // An empty slot still takes a place, or every later sound's index would shift.
            out.defs.emplace_back();
            continue;
        }
        std::vector<int16_t> pcm;
        if (!Sounds::Synthesize(s->synth, pcm))
        {
            error = "no synth '" + s->synth + "' for " + s->name;
            return false;
        }
        SoundDef d;
        d.name = s->name;
        d.group = 0;
        if (s->streamed)
        {
            // Streamed from a file beside the data file, named by the record.
            d.name = s->name + ".ogg";
            d.kind = 100;
            d.audioIndex = -1;
            out.streamed.push_back({d.name, EncodeOgg(pcm, Sounds::kRate)});
            if (out.streamed.back().second.empty())
            {
                error = "cannot encode " + d.name;
                return false;
            }
        }
        else
        {
            d.kind = 101;
            // Taken before the push, so it names the entry about to be added. An embedded, a
            // streamed and another embedded sound get 0, -1 and 1.
            d.audioIndex = int32_t(out.audio.size());
            out.audio.push_back(Sounds::EncodeWav(pcm, Sounds::kRate));
        }
        out.defs.push_back(d);
    }
    return true;
}

// Sprites, sounds, objects and rooms keep their manifest indices, with gaps left as empty
// optionals, because the game code and the records here refer to them by number.
std::vector<uint8_t> BuildDataFile(const Manifest::Game& game, const std::vector<Placed>& placed,
                                   const Art::Image& page, const SoundSet& sounds)
{
    Writer w;
    Header h;
    h.projectName = "OrvaneShooter";
    h.displayName = "Orvane Shooter";
    h.gameName = "OrvaneShooter";
    h.configName = "Default";
    h.major = 2;
    h.version = 15;
    h.width = 640;
    h.height = 384;
    h.flags = kKeepAspect | kShowCursor | kResizable;
    h.gameSpeed = 60.0f;
    // The highest placed id, or 100000 when nothing is placed.
    uint32_t lastId = Manifest::kFirstInstanceId;
    for (const Manifest::Placement& p : game.placements)
        lastId = std::max(lastId, uint32_t(p.id));
    h.lastInstanceId = lastId;
    // Rooms are listed by rising index and empty slots are left out: with slot 1 empty, slots 0
    // and 2 give {0, 2}.
    for (size_t r = 0; r < game.rooms.size(); ++r)
        if (game.rooms[r]) h.roomOrder.push_back(uint32_t(r));
    w.AddHeader(h);
    OptionsNew o;
    o.switches = kOptionShowCursor | kOptionCopyOnWrite;
    o.constants = {{"@@DrawColour", "16777215"}};
    w.AddOptions(o);
    w.StringChunk();
    w.AddAudioGroups({"audiogroup_default"});
    w.AddSounds(sounds.defs);

    // Texture page entries: one per frame, in placement order.
    std::vector<PageEntry> entries;
    // For each sprite, the indices of its page entries. A first sprite with two frames and a
    // second with one give {0, 1} and {2}.
    std::vector<std::vector<int32_t>> frames(game.sprites.size());
    for (const Placed& p : placed)
    {
        PageEntry e;
        e.x = uint16_t(p.x);
        e.y = uint16_t(p.y);
        // Frames are stored untrimmed, so all three widths are the same, and likewise the heights
        // below.
        e.width = e.cropWidth = e.frameWidth = uint16_t(p.image.width);
        e.height = e.cropHeight = e.frameHeight = uint16_t(p.image.height);
        frames[size_t(p.sprite)].push_back(int32_t(entries.size()));
        entries.push_back(e);
    }
    std::vector<std::optional<SpriteDef>> sprites(game.sprites.size());
    for (size_t i = 0; i < game.sprites.size(); ++i)
    {
        if (!game.sprites[i]) continue;
        const Manifest::Sprite& s = *game.sprites[i];
        SpriteDef d;
        d.name = s.name;
        d.width = s.width;
        d.height = s.height;
        d.bboxLeft = 0;
        d.bboxTop = 0;
        // The box edges are inclusive: a sprite 32 wide runs from 0 to 31.
        d.bboxRight = s.width - 1;
        d.bboxBottom = s.height - 1;
        d.collisionKind = 0; // rectangle
        d.xorigin = s.xorigin;
        d.yorigin = s.yorigin;
        d.speed = 15.0f;
        d.frames = frames[i];
        sprites[i] = d;
    }
    // Handed to AddTexturePages to be filled and then needed by AddSprites, so the pages must be
    // added first.
    std::vector<Ref> entryRefs;
    w.AddTexturePages(entries, &entryRefs);
    w.AddSprites(sprites, 2, entryRefs);

    // Scripts name code indices (the code chunk is present and empty); the
    // script files' top-level code runs at start-up, in code order.
    w.AddCode({}, true);
    std::vector<std::optional<Script>> scripts;
    std::vector<int32_t> globalInit;
    for (size_t i = 0; i < game.code.size(); ++i)
    {
        const std::string& name = game.code[i];
        // rfind with position 0 can match only at the start, so this is a prefix test. Event
        // functions match neither prefix; objects reach them through their events' code indices.
        if (name.rfind("tsl_Script_", 0) == 0) scripts.push_back(Script{name, uint32_t(i)});
        if (name.rfind("tsl_GlobalScript_", 0) == 0) globalInit.push_back(int32_t(i));
    }
    w.AddScripts(scripts);
    w.AddGlobalInit(globalInit);
    w.AddGameEnd({});

    std::vector<std::optional<ObjectDef>> objects(game.objects.size());
    for (size_t i = 0; i < game.objects.size(); ++i)
    {
        if (!game.objects[i]) continue;
        const Manifest::Object& m = *game.objects[i];
        ObjectDef d;
        d.name = m.name;
        // A negative index means no sprite and is stored as all ones.
        d.sprite = m.sprite < 0 ? 0xFFFFFFFFu : uint32_t(m.sprite);
        d.visible = true;
        d.parent = m.parent;
        d.mask = -1;
        for (const Manifest::Event& e : m.events)
            d.events.push_back({e.type, e.subtype, e.code});
        objects[i] = d;
    }
    w.AddObjects(objects, 9);

    const int32_t stars = game.FindSprite("sprStars");
    std::vector<std::optional<RoomDef>> rooms(game.rooms.size());
    for (size_t r = 0; r < game.rooms.size(); ++r)
    {
        if (!game.rooms[r]) continue;
        RoomDef d;
        d.name = game.rooms[r]->name;
        d.width = 640;
        d.height = 384;
        d.speed = 60;
        d.version = 2;
        LayerDef instances;
        instances.name = "Instances";
        instances.id = 1;
        instances.type = 2;
        instances.depth = 0;
        for (const Manifest::Placement& p : game.placements)
        {
            if (p.room != int32_t(r)) continue;
            RoomInstanceDef i;
            i.x = p.x;
            i.y = p.y;
            i.object = p.object;
            i.id = p.id;
            i.xscale = p.xscale;
            i.yscale = p.yscale;
            d.instances.push_back(i);
            // The instance's data goes into the room's list above; the layer holds only its id, so
            // both must receive the same one.
            instances.instances.push_back(p.id);
        }
        LayerDef background;
        background.name = "Background";
        background.id = 2;
        background.type = 1;
        background.depth = 100;
        background.hspeed = -1;
        background.bgSprite = stars;
        background.bgHtiled = 1;
        background.bgVtiled = 1;
        d.layers = {instances, background};
        rooms[r] = d;
    }
    w.AddRooms(rooms);

    Texture t;
    t.width = uint32_t(page.width);
    t.height = uint32_t(page.height);
    t.data = EncodePng(page);
    w.AddTextures({t});
    w.AddAudio(sounds.audio);
    return w.Build();
}
} // namespace

// Exits with 2 for a wrong command line, 1 for a failure and 0 for success.
int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: orvane-pack <manifest> <output folder> [--header <path>]\n";
        return 2;
    }
    const std::string manifestPath = argv[1], outDir = argv[2];
    std::string headerPath;
    // The bound leaves room for a value after the option, and the inner ++i steps over that value.
    // If the option is repeated, the last path wins.
    for (int i = 3; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--header") == 0) headerPath = argv[++i];

    Manifest::Game game;
    std::string error;
    if (!Manifest::Load(manifestPath, game, error))
    {
        std::cerr << "orvane-pack: " << error << "\n";
        return 1;
    }
    // With a header path, only the header is made: nothing is painted, synthesized or written to
    // the output folder.
    if (!headerPath.empty())
    {
        if (!WriteIfChanged(headerPath, Manifest::MakeHeader(game)))
        {
            std::cerr << "orvane-pack: cannot write " << headerPath << "\n";
            return 1;
        }
        return 0;
    }

    std::vector<Placed> placed;
    Art::Image page;
    SoundSet sounds;
    // MakeSounds runs only if packing succeeded, so error describes the first failure.
    if (!PackPage(game, placed, page, error) || !MakeSounds(game, sounds, error))
    {
        std::cerr << "orvane-pack: " << error << "\n";
        return 1;
    }
    const std::vector<uint8_t> data = BuildDataFile(game, placed, page, sounds);
    bool ok = WriteFile(outDir + "/data.win", data);
    // Once a write has failed, ok short-circuits the remaining ones.
    for (const auto& [name, bytes] : sounds.streamed)
        ok = ok && WriteFile(outDir + "/" + name, bytes);
    if (!ok)
    {
        std::cerr << "orvane-pack: cannot write into " << outDir << "\n";
        return 1;
    }
    return 0;
}
