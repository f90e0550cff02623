/*
 * Each image is built in memory as a byte vector and saved under the first argument's folder,
 * replacing a file of the same name. The PNGs are copied byte for byte, two formats are assembled
 * by hand, one wraps another in bzip2, and libjpeg and giflib encode the rest. Main adds up the
 * successful writes, and that count decides the exit code.
 */
#include <bzlib.h>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <string>
#include <vector>

// Writes the image fuzzer's starting corpus: the PNG files of the corpora,
// and small "RAW ", "fioq", "2zoq", JPEG and GIF images made here.
//   fuzz_image_seeds <seed folder> <corpora folder>
namespace
{
using Bytes = std::vector<uint8_t>;

// The file is closed even after a short write, and a failing close counts as failure because
// buffered bytes may reach the disk only then.
bool Write(const std::string& path, const Bytes& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
Bytes Read(const std::string& path)
{
    Bytes bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        uint8_t buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// Low byte first whatever the host's byte order: 258 is appended as 2, 1, 0, 0.
void PutU32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// A 12-byte header, with sizes low byte first, then the stream: 16 stream bytes give 28 in all.
Bytes Fioq(uint16_t w, uint16_t h, const Bytes& stream)
{
    Bytes out = {'f', 'i', 'o', 'q', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
    PutU32(out, uint32_t(stream.size()));
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

Bytes Zoq(uint16_t w, uint16_t h, const Bytes& inner)
{
    // Small input can grow under bzip2, so the room is generous: 28 bytes get 656. The call takes
    // n as the capacity and leaves the packed size in it.
    Bytes packed(inner.size() * 2 + 600);
    unsigned int n = unsigned(packed.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &n,
                             const_cast<char*>(reinterpret_cast<const char*>(inner.data())),
                             unsigned(inner.size()), 9, 0, 0);
    Bytes out = {'2', 'z', 'o', 'q', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)};
    // This is the length before packing, not the number of bytes that follow.
    PutU32(out, uint32_t(inner.size()));
    out.insert(out.end(), packed.begin(), packed.begin() + n);
    return out;
}

Bytes JPEG(int components)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 16;
    info.image_height = 8;
    info.input_components = components;
    // The colour space must be set before jpeg_set_defaults, which derives its settings from it.
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(16 * components));
    while (info.next_scanline < info.image_height)
    {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(i * 13 + info.next_scanline * 29);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    // Finishing flushes the last data and sets buffer and size, so they are read only afterwards.
    // The library allocated the buffer with malloc, hence free.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

int GifWrite(GifFileType* gif, const GifByteType* bytes, int count)
{
    static_cast<Bytes*>(gif->UserData)
        ->insert(static_cast<Bytes*>(gif->UserData)->end(), bytes, bytes + count);
    // giflib takes any other count as a failed write.
    return count;
}

Bytes GIF(bool local)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, &GifWrite, &error);
    EGifSetGifVersion(gif, true);
    GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifPutScreenDesc(gif, 8, 4, 8, 0, map);
    GifByteType control[4] = {1, 0, 0, 2};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    EGifPutImageDesc(gif, local ? 2 : 0, 0, local ? 4 : 8, 4, false, local ? map : nullptr);
    const int w = local ? 4 : 8;
    for (int y = 0; y < 4; ++y)
    {
        GifPixelType line[8];
        // The mask keeps each index inside the four-colour map: x 3, y 2 gives 1.
        for (int x = 0; x < w; ++x)
            line[x] = GifPixelType((x + y) & 3);
        EGifPutLine(gif, line, w);
    }
    // Closing writes the trailer through GifWrite, so the bytes are complete only now.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <seed folder> <corpora folder>\n", argv[0]);
        return 2;
    }
    const std::string out = std::string(argv[1]) + "/";
    int written = 0;
    const std::string png = std::string(argv[2]) + "/pngsuite/png/";
    // If this folder cannot be opened, the generated images are still written.
    if (DIR* d = opendir(png.c_str()))
    {
        while (dirent* e = readdir(d))
            if (std::strstr(e->d_name, ".png")) written += Write(out + e->d_name, Read(png + e->d_name));
        closedir(d);
    }
    Bytes raw = {'R', 'A', 'W', ' '};
    PutU32(raw, 2);
    PutU32(raw, 2);
    PutU32(raw, 0);
    raw.resize(raw.size() + 16, 0x7F);
    const Bytes stream = {0x40, 0xFE, 1,    2,    3,    0xB6, 0xDF, 0x78,
                          0xE7, 0xC0, 0x3F, 0xF1, 0x80, 0x04, 0x61, 0x10};
    const std::pair<const char*, Bytes> made[] = {
        {"raw", raw},
        {"fioq", Fioq(16, 20, stream)},
        {"2zoq", Zoq(16, 20, Fioq(16, 20, stream))},
        {"grey.jpg", JPEG(1)},
        {"colour.jpg", JPEG(3)},
        {"global.gif", GIF(false)},
        {"local.gif", GIF(true)},
    };
    for (const auto& [name, bytes] : made)
        written += Write(out + name, bytes);
    std::printf("%d seeds\n", written);
    return written > 0 ? 0 : 1;
}
